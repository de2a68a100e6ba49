// The browser client by keyboard in headless Chromium against remote_serve,
// the PC stood in inside the page: Tab kept inside every box and the
// mirrored dialog with what lies behind inert, the focus back where it was
// however a box closes; the phone's panel and a carrier view over the
// overview leaving it out of reach; the overview's cursor moved by the
// PC's keys and Enter playing there as a tap does; a listing of 100 000
// files drawn where it is in view and walked by the keys; and the
// Logbook's and the Database's rows picked by the keys for their buttons,
// 100 000 of them drawn where they are in view.
// Environment: REMOTE_SERVE (the program), CLIENT_DIR (the built client),
// CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startRemoteServe, waitFor } from "./real_program.mjs";
import { SIZES, axeViolations, sentArgs } from "./page_checks.mjs";
import { ANSWERS, BOXES, NOON, STATE, openPage as openStoodIn, tab, topBox } from "./stood_in.mjs";

let browser, origin, token, stop;

before(async () => {
  ({ origin, token, browser, stop } = await startRemoteServe("ostrela-keyboard-browser-"));
});

after(() => stop?.());

const openPage = (shape, options) => openStoodIn({ browser, origin, token }, shape, options);
const PHONE = SIZES[0][1];
const PC = SIZES[4][1];

// Keeps, in the page, every element that takes the focus, in order.
const recordFocus = (page) => page.evaluate(() => {
  window.focused = [];
  document.addEventListener("focusin", (event) => window.focused.push(event.target), true);
});

// The focus is passed round the layer `selector` with Tab until it comes
// back, then the other way with Shift+Tab: answers whether every stop lay
// inside it, how many there were and whether Shift+Tab met them in reverse.
async function tabRound(page, selector) {
  await page.evaluate(() => { window.round = []; });
  const step = async (key) => {
    await page.keyboard.press(key);
    return page.evaluate((selector) => {
      const layer = [...document.querySelectorAll(selector)].at(-1);
      window.round.push(document.activeElement);
      return { inside: layer.contains(document.activeElement) && document.activeElement !== document.body, at: window.round.length - 1 };
    }, selector);
  };
  const inside = [];
  for (let i = 0; i < 200; ++i) {
    const { inside: within, at } = await step("Tab");
    inside.push(within);
    if (at > 0 && await page.evaluate((at) => window.round.indexOf(window.round[at]) < at, at)) break;
  }
  const forward = await page.evaluate(() => window.round.length);
  for (let i = 0; i < forward - 1; ++i) inside.push((await step("Shift+Tab")).inside);
  const reversed = await page.evaluate((forward) => {
    const ahead = window.round.slice(0, forward), back = window.round.slice(forward);
    return back.every((node, i) => node === ahead[forward - 2 - i]);
  }, forward);
  return { inside: inside.every(Boolean), stops: forward - 1, reversed };
}

// Whether the element of `selector` (the first) cannot be reached: inert.
const unreachable = (page, selector) => page.locator(selector).first().evaluate((node) => node.closest("[inert]") !== null);

// The element that had the focus before the top box took it (of what is
// still on the page: a box closed on the way has gone).
const opener = (page) => page.evaluate(() => {
  const box = [...document.querySelectorAll("#dialogs .scrim")].at(-1);
  window.opener = window.focused.findLast((node) => node.isConnected && !box.contains(node));
  return window.opener?.textContent ?? null;
});
const focusIsBack = (page) => page.evaluate(() => document.activeElement === window.opener && window.opener.isConnected);

for (const [name, shape] of [SIZES[0], SIZES[4]]) {
  test(`${name}: Tab stays inside every box, what lies behind is inert, and Escape gives the focus back to the box's opener`, async () => {
    const page = await openPage(shape);
    await recordFocus(page);
    if (await page.locator(".pl-fold").isVisible()) await page.locator(".pl-fold").click();
    for (const [title, open] of BOXES) {
      await open(page);
      await topBox(page).locator(".dialog-title", { hasText: title.trim() }).first().waitFor();
      const from = await opener(page);
      assert.ok(from !== null, title + ": opened from an element");
      const round = await tabRound(page, "#dialogs .scrim");
      assert.deepEqual(round, { inside: true, stops: round.stops, reversed: true }, title);
      assert.ok(round.stops >= 1, title);
      assert.equal(await unreachable(page, "#open-more"), true, title + ": the page behind");
      const count = await page.locator("#dialogs .scrim").count();
      await page.keyboard.press("Escape");
      await waitFor(async () => await page.locator("#dialogs .scrim").count() === count - 1, 10, "Escape to close " + title);
      assert.equal(await focusIsBack(page), true, title + ": the focus back on " + from);
      while (await page.locator("#dialogs .scrim").count() > 0) await page.keyboard.press("Escape");
      assert.equal(await unreachable(page, "#open-more"), false, title + ": the page again");
    }
    await page.context().close();
  });
}

test("a box closed by its own button, one over another and the mirrored dialog closed by the PC give the focus back where it was", async () => {
  const page = await openPage(PC);
  await recordFocus(page);
  // More Options' Close
  await page.locator("#open-more").click();
  await topBox(page).locator(".more-menu").waitFor();
  await opener(page);
  await topBox(page).locator("button", { hasText: /^Close$/ }).click();
  assert.equal(await focusIsBack(page), true, "More Options");
  // the log editor's Discard, and a box over it closed by its Cancel
  await tab(page, "Logbook");
  await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click();
  await topBox(page).locator("button", { hasText: "Add log" }).click();
  await page.locator(".log-editor").waitFor();
  await opener(page);
  await page.evaluate(() => { window.editorOpener = window.opener; });
  await topBox(page).locator("button", { hasText: "Add Resource" }).click();
  await topBox(page).locator(".dialog-title", { hasText: "Add Log Entry Resource" }).waitFor();
  assert.equal(await opener(page), "Add Resource");
  await topBox(page).locator("button", { hasText: "Cancel" }).click();
  assert.equal(await focusIsBack(page), true, "the resource's box");
  assert.equal(await unreachable(page, ".log-editor button"), false, "the editor again");
  await page.evaluate(() => { window.opener = window.editorOpener; });
  await topBox(page).locator("button", { hasText: "Discard" }).click();
  assert.equal(await focusIsBack(page), true, "the log editor");

  // the mirrored dialog: a modal layer too, Tab inside it, closed by the PC
  await page.locator("#open-more").focus();
  await page.evaluate(() => { window.opener = document.activeElement; });
  const label = (id, r, text, extra = {}) => ({ id, t: "label", r, text, color: "rgba(0,0,0,1.0)", size: 14.0, halign: "left", valign: "center",
    wrap: false, pad: [0.0, 0.0, 0.0, 0.0], ...extra });
  const node = { id: 1, t: "box", r: [0.0, 0.0, 400.0, 200.0], c: [
    label(2, [10.0, 10.0, 120.0, 40.0], "Start", { t: "button" }), label(3, [140.0, 10.0, 120.0, 40.0], "Stop", { t: "button" }),
    { id: 4, t: "input", r: [10.0, 60.0, 200.0, 30.0], text: "x", size: 15.0, font: "", color: "rgba(0,0,0,1.0)" }] };
  const deliver = (message) => page.evaluate((message) => window.ostrela._receive(JSON.stringify(message)), message);
  await deliver({ kind: "ui", window: 3, layers: [{ id: 1, rect: [100.0, 100.0, 400.0, 200.0], node }] });
  await page.locator("#mirror .ui-node[data-id='2']").waitFor();
  assert.equal(await unreachable(page, "#open-more"), true, "the page behind the mirrored dialog");
  const round = await tabRound(page, "#mirror");
  assert.deepEqual(round, { inside: true, stops: 4, reversed: true }, "Back, Start, Stop and the field");
  await page.keyboard.press("Escape");
  await waitFor(async () => (await sentArgs(page, "ui.close")).length === 1, 10, "Escape's ui.close");
  assert.deepEqual(await sentArgs(page, "ui.close"), [{ window: 3 }]);
  await deliver({ kind: "ui_closed", window: 3 });
  await page.locator("#mirror").waitFor({ state: "hidden" });
  assert.equal(await focusIsBack(page), true, "the button that had it");
  assert.equal(await unreachable(page, "#open-more"), false);
  await page.context().close();
});

test("an open panel over the phone's overview and a carrier view over the overview leave what lies behind out of reach", async () => {
  const answers = { ...ANSWERS,
    "carrier_view.open": { id: "0123456789ab", key: "k1", khz: 999, width: 600, lines: 300, resolution_hz: 4, bandwidth_hz: 1000,
      resolution_seconds: 10, channel: "a", channels: ["a"], xray: false, xray_available: false, tile: { lines: 256, width: 512 } },
    "carrier_view.get_time_axis": { lines: 300, from_line: 0, runs: [[0, NOON, 10000, 300]], left_offsets: null },
    "carrier_view.get_tiles": { sent: 0 },
  };
  const page = await openPage(PHONE, { answers });
  const behind = () => Promise.all(["#overview .ov-bar button", ".pl-sheet-head button", ".panel-tabs button"].map((s) => unreachable(page, s)));
  assert.deepEqual(await behind(), [false, false, false], "nothing open");
  await tab(page, "Database");
  assert.deepEqual(await behind(), [true, false, false], "the panel over the overview: the player and the tabs stay");
  // turned sideways the panel lies beside the overview; upright over it again
  await page.setViewportSize(SIZES[1][1].viewport);
  await waitFor(async () => !(await unreachable(page, "#overview .ov-bar button")), 10, "the overview in reach beside the panel");
  await page.setViewportSize(PHONE.viewport);
  await waitFor(() => unreachable(page, "#overview .ov-bar button"), 10, "the overview behind the panel again");
  await page.locator(".panel-tabs button", { hasText: "Overview" }).click();
  assert.deepEqual(await behind(), [false, false, false], "the panel closed");
  // a carrier view over the overview, on every layout
  await page.setViewportSize(PC.viewport);
  await tab(page, "Carrier Views");
  await page.locator(".cv-entry").first().click();
  await page.locator("#carrier").waitFor();
  assert.equal(await unreachable(page, "#overview .ov-bar button"), true, "behind the carrier view");
  assert.equal(await unreachable(page, "#carrier .ov-bar button"), false);
  assert.deepEqual(await axeViolations(page), [], "the main landmark stays");
  await page.locator("#carrier button", { hasText: "Close" }).click();
  assert.equal(await unreachable(page, "#overview .ov-bar button"), false, "the carrier view closed");
  await page.context().close();
});

// An overview of 300 channels of 9 kHz from 153 kHz (999 kHz the 94th),
// 720 lines 10 s apart from 11:00 to 12:59:50 at zoom 8.
const OVERVIEW = { id: "0123456789ab", method: "MW 9 kHz", channels: 300, khz_first: 153, khz_step: 9, cell: 7, cell_narrow: 3,
  zoom_x: [0.42857142857142855, 1, 2, 3], levels: [{ zoom: 8, lines: 720 }], tile: { lines: 256, channels: 128 } };
const HOUR = 3600000;
const AXIS = { lines: 720, from_line: 0, runs: [[0, NOON - HOUR, 10000, 720]] };
const at = (khz, ms) => ({ khz, time: ms });

for (const [name, shape] of SIZES) {
  test(`${name}: the overview's cursor moves with the PC's keys, stays in view and is told; Enter plays there as a tap does`, async () => {
    const page = await openPage(shape, { state: { ...STATE, overview: OVERVIEW }, answers: { ...ANSWERS, "overview.get_time_axis": AXIS } });
    await page.waitForFunction(() => window.ostrela.views.overview.runs.length > 0);
    const scroll = page.locator("#overview .ov-scroll");
    const cursor = page.locator("#overview .ov-cursor");
    await scroll.focus();
    // [keys, where the cursor is then]
    const many = (count, key) => Array(count).fill(key);
    for (const [keys, expected] of [
      [["ArrowRight"], at(1008, NOON)],  // from the player
      [["ArrowDown"], at(1008, NOON + 5000)],
      [["Shift+ArrowDown"], at(1008, NOON + 35000)],
      [["Control+ArrowUp"], at(1008, NOON - 25000)],
      [["Control+Shift+ArrowUp"], at(1008, NOON - 325000)],
      [["PageUp"], at(1008, NOON - HOUR / 2 - 15000)],
      [["PageDown"], at(1008, NOON - 15000)],
      [["PageDown", "PageDown", "PageDown"], at(1008, NOON + HOUR - 10000)],  // the last line's time at most
      [many(40, "ArrowRight"), at(1368, NOON + HOUR - 10000)],
      [many(300, "ArrowRight"), at(153 + 299 * 9, NOON + HOUR - 10000)],  // the last channel at most
    ]) {
      for (const key of keys) await page.keyboard.press(key);
      const what = keys.length > 3 ? keys.length + " x " + keys[0] : keys.join();
      const said = await page.locator("#overview [role='status']").textContent();
      const time = new Date(expected.time).toISOString().slice(0, 19).replace("T", " ");
      assert.equal(said, expected.khz + " kHz, " + time + " UTC", what);
      const [box, view] = [await cursor.boundingBox(), await scroll.boundingBox()];
      assert.ok(box.x >= view.x && box.x + box.width <= view.x + view.width && box.y >= view.y && box.y + box.height <= view.y + view.height,
        what + ": the cursor in view " + JSON.stringify([box, view]));
    }
    assert.deepEqual(await axeViolations(page), [], "the cursor shown and told");
    for (const key of [...many(300, "ArrowLeft"), ...many(30, "Control+Shift+ArrowUp")]) await page.keyboard.press(key);
    assert.equal(await page.locator("#overview [role='status']").textContent(), "153 kHz, 2024-03-15 11:00:00 UTC", "the first channel and line at least");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await sentArgs(page, "overview.play_at")).length === 1, 10, "Enter's play_at");
    // a tap on the cursor's channel and line (the picture's first) sends the same
    const [box, picture] = [await cursor.boundingBox(), await page.locator("#overview .ov-picture").boundingBox()];
    await page.mouse.click(box.x + box.width / 2, picture.y + 0.5);
    await waitFor(async () => (await sentArgs(page, "overview.play_at")).length === 2, 10, "the tap's play_at");
    assert.deepEqual(await sentArgs(page, "overview.play_at"), [at(153, NOON - HOUR), at(153, NOON - HOUR)]);
    assert.equal(await cursor.count(), 0, "a tap puts the cursor away");
    await page.context().close();
  });
}

test("a listing of 100 000 files draws only the rows in view, each told its place, and the keys walk it to the file taken", async () => {
  const files = Array.from({ length: 100000 }, (_, i) => ({ name: "f" + String(i).padStart(6, "0") + ".json", path: "/big/f" + i + ".json", description: "" }));
  const listing = { path: "/big", drives: [{ path: "/", title: "/" }], parent: "/", dirs: [{ name: "sub", path: "/big/sub" }], files };
  const page = await openPage(PHONE, { answers: { ...ANSWERS, "files.browse": listing, "logbook.import": { added: 1 } } });
  await page.locator("#open-more").click();
  await topBox(page).locator("button", { hasText: "Import Logbook" }).click();
  const list = topBox(page).locator("[role='listbox']");
  await list.locator("[role='option']", { hasText: "f000000.json" }).waitFor();
  const rows = () => list.locator("[role='option']").count();
  const shown = async () => list.evaluate((node) => {
    const view = node.getBoundingClientRect();
    return [...node.querySelectorAll("[role='option']")].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    }).map((row) => [Number(row.getAttribute("aria-posinset")), row.getAttribute("aria-setsize"), row.textContent]);
  });
  assert.ok(await rows() < 60, "rows made: " + await rows());
  assert.deepEqual((await shown()).slice(0, 3), [[1, "100002", "[dir] .."], [2, "100002", "[dir] sub"], [3, "100002", "f000000.json"]]);
  // scrolled half way: the rows there, and still few
  await list.evaluate((node) => { node.scrollTop = node.scrollHeight / 2; });
  await page.waitForFunction(() => [...document.querySelectorAll("[role='option']")].some((row) => Number(row.getAttribute("aria-posinset")) > 50000));
  const middle = await shown();
  assert.ok(middle.length > 3 && middle.every(([place, , text]) => text === "f" + String(place - 3).padStart(6, "0") + ".json"), JSON.stringify(middle));
  assert.ok(await rows() < 60);
  // the keys: End to the last file, chosen as it goes; Home and Down; Enter takes a file
  await list.focus();
  await page.keyboard.press("End");
  const active = () => list.evaluate((node) => document.getElementById(node.getAttribute("aria-activedescendant"))?.textContent ?? null);
  assert.equal(await active(), "f099999.json");
  assert.equal(await list.locator("[role='option'][aria-selected='true']").textContent(), "f099999.json");
  assert.equal(await topBox(page).getByRole("button", { name: "Import Logs" }).isDisabled(), false);
  assert.deepEqual((await shown()).at(-1), [100002, "100002", "f099999.json"], "the last row in view");
  assert.deepEqual(await axeViolations(page), [], "the long listing walked by the keys");
  await page.keyboard.press("Home");
  assert.equal(await active(), "[dir] ..");
  assert.equal(await topBox(page).getByRole("button", { name: "Import Logs" }).isDisabled(), true, "a folder is no file to take");
  for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "PageDown", "PageUp"]) await page.keyboard.press(key);
  assert.equal(await active(), "f000001.json");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await sentArgs(page, "logbook.import")).length === 1, 10, "the file taken");
  assert.deepEqual(await sentArgs(page, "logbook.import"), [{ path: "/big/f1.json" }]);
  await page.context().close();
});

// Presses `key` until the focus is on an element of `selector` (whose text
// is `text`, where given), at most `most` times.
async function pressUntil(page, key, selector, text, most = 200) {
  const there = () => page.evaluate(({ selector, text }) => {
    const at = document.activeElement;
    return at.matches(selector) && (text === undefined || at.textContent === text);
  }, { selector, text });
  for (let i = 0; i < most; ++i) {
    await page.keyboard.press(key);
    if (await there()) return;
  }
  assert.fail(key + " never reached " + selector + " " + (text ?? ""));
}

// Opens a panel's tab reached by `key` with Enter and goes into its list
// (named `label`) by Tab: the list.
async function listByKeys(page, key, tabName, label) {
  await pressUntil(page, key, ".panel-tabs button", tabName);
  await page.keyboard.press("Enter");
  const list = page.locator(".panel-body").getByRole("listbox", { name: label });
  await list.locator("[role='option']").first().waitFor();
  await pressUntil(page, "Tab", ".panel-body [role='listbox']");
  return list;
}

// What a listbox shows: its active row ({place, text}, null for none) and
// the texts of its picked rows.
const activeRow = (list) => list.evaluate((node) => {
  const row = document.getElementById(node.getAttribute("aria-activedescendant"));
  return row ? { place: Number(row.getAttribute("aria-posinset")), text: row.textContent } : null;
});
const pickedRows = (list) => list.locator("[role='option'][aria-selected='true']").allTextContents();

const LONG_LOG = "fading in and out, German, 30dB, heard on the roof antenna after sunset";
// a log told apart from the others by its details
const log = (id, details, extra) => ({ id, lead: "    999.0", tail: "2024-Mar-15 12:00       ", details, whole: ["Radio", details], date: NOON, frequency: 999,
  itu: "D", station: "Radio", location: "", recording: false, in_analysis: false, ...extra });
// a log's row as the panel shows it, cell after cell
const rowText = (entry) => entry.lead + entry.itu + entry.station + entry.tail + entry.details;
const LOGS = [log(1, "2024-03-15 12:00  999  Radio X"), log(2, "2024-03-14 20:00  999  Radio Y", { recording: true, in_analysis: true }),
  log(3, LONG_LOG, { in_analysis: true })];
const station = (name) => ({ frequency: "999", itu: "D", station: name, location: "Berlin", area: "", language: "G", time_on: 0, time_off: 0,
  description: [name + " line 1", name + " line 2"] });
const STATIONS = [station("Bravo"), station("Charlie"), station("Alpha")];

for (const [name, shape] of [SIZES[0], SIZES[4]]) {
  test(`${name}: the Logbook's and the Database's rows by keyboard alone: the arrows move, Space and Enter pick, and the buttons act on the row picked`, async () => {
    const answers = { ...ANSWERS,
      "logbook.get": { khz: 999, station_location_length: 20, entries: LOGS },
      "database.get": { ...ANSWERS["database.get"], stations: STATIONS },
      "logbook.download_recording": {},
    };
    const page = await openPage(shape, { answers });
    const logs = await listByKeys(page, "Tab", "Logbook", "Logs");
    const logbook = page.locator(".panel-logbook");
    const buttons = () => Promise.all(["View/Edit Log", "Set Player", "Recording"].map((text) => logbook.getByRole("button", { name: text, exact: true }).isDisabled()));
    assert.equal(await activeRow(logs), null);
    assert.deepEqual(await buttons(), [true, true, true], "no log picked");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await activeRow(logs), { place: 1, text: rowText(LOGS[0]) });
    assert.deepEqual([await pickedRows(logs), await buttons()], [[], [true, true, true]], "the active row is not picked yet");
    await page.keyboard.press("Space");
    assert.deepEqual([await pickedRows(logs), await buttons()], [[rowText(LOGS[0])], [false, true, true]], "Space: outside the analysis, no recording");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual([await activeRow(logs), await pickedRows(logs)], [{ place: 2, text: rowText(LOGS[1]) }, [rowText(LOGS[0])]]);
    await page.keyboard.press("Enter");
    assert.deepEqual([await pickedRows(logs), await buttons()], [[rowText(LOGS[1])], [false, false, false]], "Enter");
    for (const [key, place] of [["End", 3], ["ArrowDown", 3], ["Home", 1], ["ArrowUp", 1], ["PageDown", null], ["End", 3], ["ArrowUp", 2]]) {
      await page.keyboard.press(key);
      const active = await activeRow(logs);
      if (place === null) assert.ok(active.place > 1, key + ": " + active.place);
      else assert.deepEqual(active, { place, text: rowText(LOGS[place - 1]) }, key);
    }
    // every row as high as the tallest, so the long one shows whole
    assert.deepEqual(await logs.locator("[role='option']").evaluateAll((rows) => rows.filter((row) => row.scrollHeight > row.clientHeight + 1
      || row.scrollWidth > row.clientWidth + 1).map((row) => row.textContent)), []);
    assert.deepEqual(await axeViolations(page), [], "the Logbook's list walked by the keys");

    // the buttons, reached by the keys, act on the log picked; the panel asked again keeps the focus
    await pressUntil(page, "Shift+Tab", ".panel-logbook button", "Recording");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await sentArgs(page, "logbook.download_recording")).length === 1, 10, "Recording");
    assert.deepEqual(await sentArgs(page, "logbook.download_recording"), [{ id: 2 }]);
    await pressUntil(page, "Shift+Tab", ".panel-logbook button", "Set Player");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await sentArgs(page, "logbook.get")).length === 2, 10, "the logs asked again after Set Player");
    assert.deepEqual(await sentArgs(page, "logbook.set_player"), [{ khz: 999, id: 2 }]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Set Player", "the focus stays");
    assert.deepEqual(await pickedRows(logs), [rowText(LOGS[1])]);
    await pressUntil(page, "Shift+Tab", ".panel-logbook button", "View/Edit Log");
    await page.keyboard.press("Enter");
    await page.locator(".log-editor").waitFor();
    assert.deepEqual(await sentArgs(page, "log.open"), [{ mode: "view", id: 2 }]);
    await page.keyboard.press("Escape");
    await page.locator(".log-editor").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "View/Edit Log", "the focus back");

    // the Database: a station picked, the list sorted by a head reached by the keys, another picked
    const stations = await listByKeys(page, "Shift+Tab", "Database", "Stations");
    const database = page.locator(".panel-database");
    const addLog = database.getByRole("button", { name: "Add Log", exact: true });
    const description = () => database.locator(".panel-description div").allTextContents();
    const stationOf = (list) => list.evaluate((node) => document.getElementById(node.getAttribute("aria-activedescendant"))?.querySelector(".db-station").textContent);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual([await stationOf(stations), await addLog.isDisabled(), await description()], ["Charlie", true, []], "moved, nothing picked");
    await page.keyboard.press("Space");
    assert.deepEqual([await addLog.isDisabled(), await description()], [false, ["Charlie line 1", "Charlie line 2"]], "Space");
    await pressUntil(page, "Shift+Tab", ".panel-database .db-head button", "Station");
    await page.keyboard.press("Enter");
    await database.locator("[role='option'][aria-posinset='1'] .db-station", { hasText: "Alpha" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Station", "the focus stays on the head");
    await pressUntil(page, "Tab", ".panel-database [role='listbox']");
    assert.deepEqual([await stationOf(stations), (await activeRow(stations)).place], ["Charlie", 3], "the active station where the sort put it");
    assert.equal(await stations.locator("[role='option'][aria-selected='true'] .db-station").textContent(), "Charlie");
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    assert.deepEqual([await stations.locator("[role='option'][aria-selected='true'] .db-station").textContent(), await description()],
      ["Alpha", ["Alpha line 1", "Alpha line 2"]], "Enter");
    assert.deepEqual(await axeViolations(page), [], "the Database's list walked by the keys");
    await pressUntil(page, "Shift+Tab", ".panel-database button", "Add Log");
    await page.keyboard.press("Enter");
    await page.locator(".log-editor").waitFor();
    assert.deepEqual((await sentArgs(page, "log.open")).at(-1), { mode: "database", station: STATIONS[2] }, "the station as database.get gave it");
    await page.context().close();
  });
}

test("the Database's notices are read, never picked: outside the listbox, no stop of the keys, and Add Log never takes their text", async () => {
  const notice = (text) => ({ frequency: "999", itu: "", station: text, location: "", area: "", language: "", time_on: 0, time_off: 0,
    description: ["", ""], notice: true });
  const NOTICES = [notice("The MWLIST database /home/dx/.ostrela/turtle.txt cannot be read: line 2: not a decimal number."),
    notice("The damaged file is kept as /home/dx/.ostrela/turtle_corrupted1.txt.")];
  for (const [what, stations] of [["notices alone", NOTICES], ["notices and a station", [NOTICES[0], STATIONS[0], NOTICES[1]]]]) {
    const answers = { ...ANSWERS, "database.get": { ...ANSWERS["database.get"], stations } };
    const page = await openPage(PC, { answers });
    await recordFocus(page);
    await pressUntil(page, "Tab", ".panel-tabs button", "Database");
    await page.keyboard.press("Enter");
    const database = page.locator(".panel-database");
    const notes = database.getByRole("note", { name: "Notices" });
    await notes.locator("p").first().waitFor();
    assert.deepEqual(await notes.locator("p").allTextContents(), NOTICES.map((n) => n.station), what + ": the notices read whole, in order");
    const options = await database.locator("[role='option']").allTextContents();
    assert.ok(options.every((text) => !NOTICES.some((n) => text.includes(n.station))), what + ": no notice is an option: " + options);
    const addLog = database.getByRole("button", { name: "Add Log", exact: true });
    // the keys walk the whole page once round: no stop on a notice; Space and Enter pick no notice
    for (let i = 0; i < 24; ++i) {
      await page.keyboard.press("Tab");
      if (await page.evaluate(() => document.activeElement.matches(".panel-database [role='listbox']"))) {
        for (const key of ["Home", "Space", "End", "Enter"]) await page.keyboard.press(key);
      }
    }
    const stops = await page.evaluate(() => window.focused.map((node) => node.closest(".db-notices") !== null));
    assert.ok(stops.every((inNotice) => !inNotice), what + ": the focus never stood on a notice");
    const picked = await database.locator("[role='option'][aria-selected='true'] .db-station").allTextContents();
    if (stations.length === NOTICES.length) {
      assert.equal(await database.locator("[role='listbox']").isHidden(), true, what + ": no listbox without stations");
      assert.equal(await addLog.isDisabled(), true, what + ": nothing to log");
    } else {
      assert.deepEqual(picked, [STATIONS[0].station], what + ": only the station is picked");
      await addLog.click();
      await page.locator(".log-editor").waitFor();
      assert.deepEqual((await sentArgs(page, "log.open")).at(-1), { mode: "database", station: STATIONS[0] }, what + ": the station logged");
    }
    assert.deepEqual(await axeViolations(page), [], what);
    await page.context().close();
  }
});

test("a Logbook of 100 000 logs and a Database of 100 000 stations draw only the rows in view, and the keys walk them to the last row picked", async () => {
  const count = 100000;
  const name = (i) => "s" + String(i).padStart(6, "0");
  const answers = { ...ANSWERS,
    "logbook.get": { khz: 999, station_location_length: 20, entries: Array.from({ length: count }, (_, i) => log(i + 1, "log " + name(i))) },
    "database.get": { ...ANSWERS["database.get"], stations: Array.from({ length: count }, (_, i) => station(name(i))) },
  };
  const page = await openPage(PHONE, { answers });
  for (const [panel, label, button] of [["Logbook", "Logs", "View/Edit Log"], ["Database", "Stations", "Add Log"]]) {
    await tab(page, panel);
    const list = page.getByRole("listbox", { name: label });
    await list.locator("[role='option']").first().waitFor();
    const made = () => list.evaluate((node) => [node.querySelectorAll("[role='option']").length, node.querySelectorAll("*").length]);
    let [rows, nodes] = await made();
    assert.ok(rows < 60 && nodes < 400, panel + ": " + rows + " rows, " + nodes + " elements");
    await list.focus();
    await page.keyboard.press("End");
    await page.keyboard.press("Space");
    const active = await activeRow(list);
    assert.equal(active.place, count, panel);
    assert.ok(active.text.includes(name(count - 1)), active.text);
    assert.equal(await list.locator("[role='option'][aria-posinset='100000']").getAttribute("aria-setsize"), "100000");
    assert.deepEqual(await pickedRows(list), [active.text]);
    assert.equal(await page.getByRole("button", { name: button, exact: true }).isDisabled(), false, panel);
    [rows, nodes] = await made();
    assert.ok(rows < 60 && nodes < 400, panel + " at the end: " + rows + " rows, " + nodes + " elements");
  }
  await page.context().close();
});
