// The browser client against the real program under Xvfb: the page's
// overview at zoom 8 is ostrela-render's picture of the same document pixel
// for pixel, a tap on it plays there on the PC, so do the overview's cursor
// and Enter reached by the keys alone, the PC's station list and
// notes show in the panels (a station named with markup as typed), a
// carrier view asked for on the page is generated, opened and played from,
// a log written on the page for a typed frequency is the PC's, two pages
// editing one log each keep the other's change, and the overview's
// contrast typed in More Options is set on the PC.
// Environment: as real_program.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { importedDocument, launchChromium, missingTool, pairedPage, readJson, renderedPicture, startOstrela, startX, stopAll, waitFor, workFolder, writeHomeLocation, writeStationList } from "./real_program.mjs";
import { overviewTilesShown } from "./page_checks.mjs";

const NOON = Date.UTC(2024, 2, 15, 12, 0, 0);
const MARKUP = "<img src=x onerror=alert(1)>";
// A log whose texts hold line breaks, as the PC's editor keeps them.
const STORED_LOG = { date: "2024-03-14 20:00", frequency_khz: 1500, station: "Radio\nCairo", location: "Old\r\nTown", country: "D",
  language: "Arabic\r", details: "fading\nthen \u0001 gone ", details2: "\nmine\n", sinpo: "3-3-3", qth: "Home" };
// A log two pages open at once.
const SHARED_LOG = { date: "2024-03-14 21:00", frequency_khz: 1600, station: "Radio Shared", country: "D", language: "",
  details: "as stored", qth: "Home" };
let x, work, ostrela, browser, rendered;
const missing = missingTool();
const needsX = { skip: missing ? "no " + missing + " here" : false };

before(async () => {
  if (missing) return;
  work = workFolder();
  // two minutes around noon at 1 MHz: a carrier with a 1000 Hz tone, two more beside it
  const document = importedDocument(work.dir, ["--format", "rcvr", "--rate", "125000", "--seconds", "120",
    "--start", "2024-03-15T11:59:00", "--tone", "0,0.3", "--tone", "1000,0.05", "--tone", "-1000,0.05",
    "--tone", "20000,0.05", "--tone", "-40000,0.02", "--noise", "0.001"]);
  rendered = renderedPicture(work.dir, document, 8);
  writeStationList(join(work.dir, "home"), ["1000;D;" + MARKUP + ",Berlin", "1000;F;Radio Mille,Paris"]);
  writeHomeLocation(join(work.dir, "home"));
  writeFileSync(join(work.dir, "home", ".ostrela", "logbook.json"), JSON.stringify([STORED_LOG, SHARED_LOG]));
  x = await startX();
  ostrela = await startOstrela({ home: join(work.dir, "home"), x, args: [document] });
  browser = await launchChromium(ostrela.ca);
});

after(() => stopAll({ browser, ostrela, x, work }));

// Every tile in view has come and is decoded, and no other.
const tilesShown = (page) => overviewTilesShown(page, { exact: true });

// A tap on 1000 kHz at 12:00, where the time axis puts that moment; answers
// the player's position once it plays there.
async function playNoonAt1000(page) {
  const point = await page.evaluate(async (noon) => {
    const overview = window.ostrela.state.overview;
    const axis = await window.ostrela.command("overview.get_time_axis", { id: overview.id });
    let line = null;
    for (const [start, time, step, count] of axis.runs)
      for (let k = 0; k < count; ++k) if (line === null || Math.abs(time + k * step - noon) < Math.abs(line.time - noon)) line = { line: start + k, time: time + k * step };
    const channel = Math.round((1000 - overview.khz_first) / overview.khz_step);
    return { x: (channel + 0.5) * overview.cell, y: line.line + 0.5, time: line.time };
  }, NOON);
  assert.equal(point.time, NOON, "a row begins at 12:00");
  await page.locator("#overview .ov-picture").click({ position: { x: point.x, y: point.y } });
  return page.waitForFunction((noon) => {
    const player = window.ostrela.state.player;
    const at = player?.position;
    return at && at.khz === 1000 && player.playing === true && at.time >= noon - 1000 && at.time < noon + 30000 ? at : null;
  }, NOON, { timeout: 30000 }).then((handle) => handle.jsonValue());
}

test("the overview at zoom 8 is ostrela-render's picture, and a tap on 1000 kHz at 12:00 plays there", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await tilesShown(page);
  // the part of the picture in view, in page pixels; the player's marker is no part of the picture
  const clip = await page.evaluate(() => {
    for (const marker of document.querySelectorAll("#overview .ov-marker")) marker.style.visibility = "hidden";
    const scroll = document.querySelector("#overview .ov-scroll");
    const picture = document.querySelector("#overview .ov-picture").getBoundingClientRect();
    const box = scroll.getBoundingClientRect();
    return { x: picture.left, y: picture.top, width: Math.min(picture.width, scroll.clientWidth), height: Math.min(picture.height, scroll.clientHeight),
      inView: picture.left >= box.left && picture.top >= box.top, scroll: [scroll.scrollLeft, scroll.scrollTop] };
  });
  assert.ok(clip.inView && clip.scroll[0] === 0 && clip.scroll[1] === 0, JSON.stringify(clip));
  const shot = await page.screenshot({ clip: { x: clip.x, y: clip.y, width: clip.width, height: clip.height } });
  const compared = await page.evaluate(async ([shotText, renderedText]) => {
    const pixels = async (text) => {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const a = await pixels(shotText), b = await pixels(renderedText);
    let differ = 0, first = null;
    for (let y = 0; y < a.height; ++y)
      for (let x = 0; x < a.width; ++x) {
        const i = (y * a.width + x) * 4, j = (y * b.width + x) * 4;
        if (x >= b.width || y >= b.height || a.data[i] !== b.data[j] || a.data[i + 1] !== b.data[j + 1] || a.data[i + 2] !== b.data[j + 2]) {
          ++differ;
          first ??= { x, y, shown: [...a.data.slice(i, i + 3)], rendered: [...b.data.slice(j, j + 3)] };
        }
      }
    return { shot: [a.width, a.height], rendered: [b.width, b.height], differ, first };
  }, [shot.toString("base64"), readFileSync(rendered).toString("base64")]);
  assert.deepEqual(compared.shot, compared.rendered, "the whole picture is in view");
  assert.equal(compared.differ, 0, JSON.stringify(compared));

  const position = await playNoonAt1000(page);
  assert.equal(position.khz, 1000);
  assert.equal(await page.locator(".scrim").count(), 0, "no refusal was shown");
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("by keyboard alone: Tab to the overview, the arrows to 1000 kHz at 12:00 and Enter play there", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await page.waitForFunction(() => window.ostrela.views.overview.runs.length > 0, null, { timeout: 30000 });
  for (let presses = 0; !(await page.evaluate(() => document.activeElement?.matches("#overview .ov-scroll"))); ++presses) {
    assert.ok(presses < 40, "Tab reaches the overview");
    await page.keyboard.press("Tab");
  }
  const said = () => page.locator("#overview [role='status']").textContent();
  const cursor = async () => {
    const [khz, time] = (await said()).match(/^([\d.]+) kHz, (.+) UTC$/).slice(1);
    return { khz: Number(khz), time: Date.parse(time.replace(" ", "T") + "Z") };
  };
  // to the first channel and line, then up the channels and down the time
  const overview = await page.evaluate(() => window.ostrela.state.overview);
  for (let i = 0; i < overview.channels; ++i) await page.keyboard.press("ArrowLeft");
  for (let i = 0; i < 5; ++i) await page.keyboard.press("Control+Shift+ArrowUp");
  while ((await cursor()).khz < 1000) await page.keyboard.press("ArrowRight");
  // Page Down to 15 s before the half hour, then 5 s steps
  await page.keyboard.press("PageDown");
  while ((await cursor()).time < NOON) await page.keyboard.press("ArrowDown");
  assert.deepEqual(await cursor(), { khz: 1000, time: NOON });
  assert.equal(await page.locator("#overview .ov-cursor").isVisible(), true);
  await page.keyboard.press("Enter");
  await page.waitForFunction((noon) => {
    const player = window.ostrela.state.player;
    return player?.position?.khz === 1000 && player.position.time === noon && player.playing === true;
  }, NOON, { timeout: 30000 });
  assert.equal(await page.locator(".scrim").count(), 0, "no refusal was shown");
  await page.context().close();
});

test("a carrier view asked for on the page is generated on the PC, opens from its tiles, and a tap plays there", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await playNoonAt1000(page);
  await page.locator(".panel-tabs button", { hasText: "Carrier Views" }).click();
  await page.locator(".panel-carrier .panel-note", { hasText: "No carrier views" }).waitFor();
  await page.locator(".panel-carrier button", { hasText: "New Carrier View" }).click();
  await page.locator(".dialog-title", { hasText: "Carrier view configuration for 1000 kHz" }).waitFor();
  await page.locator(".cv-field", { hasText: "Time resolution" }).locator("select").selectOption("5");
  await page.locator(".cv-field", { hasText: "Frequency resolution" }).locator("select").selectOption("2");
  await page.locator(".dialog button", { hasText: "Generate" }).click();
  await page.waitForFunction(() => window.ostrela.state.carrier_views?.views.length === 1, null, { timeout: 120000 });
  assert.equal(await page.locator(".scrim").count(), 0, "the PC took the request");

  await page.locator(".cv-entry", { hasText: "1000 kHz" }).click();
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll("#carrier .ov-picture img")];
    return !document.getElementById("carrier").hidden && shown.length > 0 && shown.every((img) => img.complete && img.naturalWidth > 0);
  }, null, { timeout: 30000 });
  const model = await page.evaluate(() => window.ostrela.views.carrier.viewer.model);
  assert.equal(model.khz, 1000);
  assert.equal(model.resolution_hz, 2);
  assert.ok(model.lines >= 20 && model.lines <= 25, "two minutes at 5 s a line: " + model.lines);

  // the channel's column, on the line at 12:00, leaves the carrier where it is
  const line = await page.evaluate((noon) => window.ostrela.views.carrier.viewer.runs.reduce((best, [start, time, step, count]) => {
    for (let k = 0; k < count; ++k) if (best === null || Math.abs(time + k * step - noon) < Math.abs(best.time - noon)) best = { line: start + k, time: time + k * step };
    return best;
  }, null), NOON);
  const column = Math.floor(model.bandwidth_hz / model.resolution_hz / 2);
  await page.locator("#carrier .ov-picture").click({ position: { x: column + 0.5, y: line.line + 0.5 } });
  const position = await page.waitForFunction((time) => {
    const at = window.ostrela.state.player?.position;
    return at && at.khz === 1000 && at.offset_hz === 0 && at.time >= time - 1000 && at.time < time + 30000 ? at : null;
  }, line.time, { timeout: 30000 }).then((handle) => handle.jsonValue());
  assert.equal(position.offset_hz, 0);
  assert.equal(await page.locator(".scrim").count(), 0, "no refusal was shown");
  await page.context().close();
});

test("the PC's stations and notes of the channel show in the panels, a station named with markup as typed", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await playNoonAt1000(page);
  await page.locator(".panel-tabs button", { hasText: "Database" }).click();
  const names = page.locator(".panel-database [role='option'] .db-station");
  await names.nth(1).waitFor({ timeout: 30000 });
  assert.deepEqual((await names.allTextContents()).sort(), [MARKUP, "Radio Mille"].sort());
  assert.equal(await page.locator("img[src='x']").count(), 0);

  // a note written here is the PC's: the panel lists what the PC answers then
  await page.locator(".panel-tabs button", { hasText: "Notes" }).click();
  await page.locator(".panel-notes button", { hasText: "Add Note" }).click();
  await page.locator(".note-form input").fill("2024-03-15 12:00:30");
  await page.locator(".note-form textarea").fill(MARKUP + " heard");
  await page.locator(".dialog button", { hasText: "Save" }).click();
  await page.locator(".panel-notes .note-text", { hasText: "heard" }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(".panel-notes .note .mono").first().textContent(), "2024-03-15 12:00:30");
  const listed = await page.evaluate(() => window.ostrela.command("notes.get"));
  assert.deepEqual(listed.entries, [{ date: Date.UTC(2024, 2, 15, 12, 0, 30), text: MARKUP + " heard" }]);
  assert.equal(await page.locator(".scrim").count(), 0, "no refusal was shown");
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("a log written on the page for a typed frequency is in the PC's logbook, and Find in Logs finds it", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await playNoonAt1000(page);
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click();
  await page.locator(".dialog input").fill("999");
  await page.locator(".dialog button", { hasText: "Add log" }).click();
  const editor = page.locator(".log-editor");
  await editor.locator(".dialog-title", { hasText: /^ New Log for 999 kHz$/ }).waitFor({ timeout: 30000 });
  await editor.locator(".le-station").fill("Radio Tablet " + MARKUP);
  await editor.locator(".le-sinpo").first().selectOption("4");
  await editor.locator("button", { hasText: "Click to select" }).click();
  await page.locator(".picker-row", { hasText: "Home" }).click();
  await editor.locator("button", { hasText: "Save Log" }).click();
  await editor.waitFor({ state: "detached", timeout: 30000 });

  const file = join(ostrela.folder, "logbook.json");
  const stored = await waitFor(() => {
    const logs = existsSync(file) ? readJson(file) : [];
    return (Array.isArray(logs) ? logs : []).find((log) => log.station === "Radio Tablet " + MARKUP);
  }, 10, "the log in logbook.json");
  assert.ok(stored, "the log is in logbook.json");
  assert.equal(stored.frequency_khz, 999);
  assert.equal(stored.sinpo, "4----");
  assert.equal(stored.qth, "Home");

  await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
  const find = page.locator(".find-logs");
  for (const key of ["frequencies", "countries", "details"]) await find.locator(".fl-" + key).fill("");
  await find.locator(".fl-stations").fill(" tablet ");
  await find.locator("button", { hasText: "Find Logs" }).click();
  // the line's station cell holds the name as it is, shown cut at its room's end
  await find.locator(".fl-list .fl-line-station", { hasText: "Radio Tablet " + MARKUP }).waitFor({ timeout: 30000 });
  assert.equal(await find.locator(".fl-stations").inputValue(), "tablet");
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("a stored log's texts with line breaks, changed only in its SINPO on the page, are in logbook.json byte for byte", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
  const find = page.locator(".find-logs");
  for (const key of ["stations", "countries", "details"]) await find.locator(".fl-" + key).fill("");
  await find.locator(".fl-frequencies").fill("1500");
  await find.locator("button", { hasText: "Find Logs" }).click();
  await find.locator(".fl-list > div").first().click({ timeout: 30000 });
  await find.locator("button", { hasText: "View/Edit Log" }).click();
  const editor = page.locator(".log-editor");
  await editor.locator(".dialog-title", { hasText: "View Log for 1500.0 kHz" }).waitFor({ timeout: 30000 });
  await editor.locator(".le-sinpo").nth(1).selectOption("4");
  await editor.locator("button", { hasText: "Save changes" }).click();
  await page.locator(".dialog button", { hasText: "Yes, I want to save the changes" }).click();
  await editor.waitFor({ state: "detached", timeout: 30000 });
  const file = join(ostrela.folder, "logbook.json");
  const stored = await waitFor(() => readJson(file).find((log) => log.frequency_khz === 1500 && log.sinpo === "343-3"), 10, "the changed log in logbook.json");
  for (const key of ["station", "location", "language", "details", "details2"]) assert.equal(stored[key], STORED_LOG[key], key);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

// The log of that channel opened in the page's editor from Find in Logs.
async function openStoredLog(page, khz) {
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
  const find = page.locator(".find-logs");
  for (const key of ["stations", "countries", "details"]) await find.locator(".fl-" + key).fill("");
  await find.locator(".fl-frequencies").fill(String(khz));
  await find.locator("button", { hasText: "Find Logs" }).click();
  await find.locator(".fl-list > div").first().click({ timeout: 30000 });
  await find.locator("button", { hasText: "View/Edit Log" }).click();
  const editor = page.locator(".log-editor");
  await editor.locator(".dialog-title", { hasText: "View Log for " + khz + ".0 kHz" }).waitFor({ timeout: 30000 });
  return editor;
}

test("two pages edit one log, the first its details and the second its private details: both are in logbook.json", needsX, async () => {
  const first = await pairedPage(browser, ostrela.origin, { overview: true });
  const second = await pairedPage(browser, ostrela.origin, { overview: true });
  const editors = [await openStoredLog(first, 1600), await openStoredLog(second, 1600)];
  await editors[0].locator(".le-details").fill("from the first page");
  await editors[1].locator(".le-details2").fill("from the second page");
  for (const [index, page] of [first, second].entries()) {
    await editors[index].locator("button", { hasText: "Save changes" }).click();
    await page.locator(".dialog button", { hasText: "Yes, I want to save the changes" }).click();
    await editors[index].waitFor({ state: "detached", timeout: 30000 });
  }
  const file = join(ostrela.folder, "logbook.json");
  const stored = await waitFor(() => readJson(file).find((log) => log.frequency_khz === 1600 && log.details2 === "from the second page"),
    10, "the second page's change in logbook.json");
  assert.equal(stored.details, "from the first page", "the first page's change is kept");
  assert.equal(stored.station, SHARED_LOG.station);
  for (const page of [first, second]) {
    assert.deepEqual(page.dialogs, []);
    await page.context().close();
  }
});

test("the overview's contrast typed in the page's More Options is the PC's", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  const before = await page.evaluate(() => window.ostrela.command("more.contrast", {}));
  const wanted = { min: Math.round(before.min) - 3, hil: Math.round(before.hil) + 1, max: Math.round(before.max) + 2 };
  await page.locator("#open-more").click();
  await page.locator("#dialogs .more-menu button", { hasText: "Contrast" }).click();
  const fields = page.locator("#dialogs .more-form input[type='text']");
  for (const [index, key] of ["min", "hil", "max"].entries()) await fields.nth(index).fill(String(wanted[key]));
  await page.locator("#dialogs .more-form button", { hasText: "Apply" }).click();
  await page.waitForFunction(() => document.querySelectorAll("#dialogs .scrim").length === 0, null, { timeout: 30000 });
  const after = await page.evaluate(() => window.ostrela.command("more.contrast", {}));
  assert.deepEqual({ min: after.min, hil: after.hil, max: after.max }, wanted);
  await page.context().close();
});
