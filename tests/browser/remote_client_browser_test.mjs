// The browser client in headless Chromium against remote_serve: pairing,
// the cookie, the state as text, the side panels and carrier views, the
// order of deltas. One browser for all;
// every test has a fresh browser context (its own cookies).
// Environment: REMOTE_SERVE (the program), CLIENT_DIR (the built client),
// CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launchChromium, quitRemoteServe } from "./real_program.mjs";

const MARKUP = "<img src=x onerror=alert(1)>";
let server, lines, info, browser, dir;

function nextLine(prefix) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("remote_serve said no " + prefix + " within 60 s")), 60000);
    const look = (line) => {
      if (!line.startsWith(prefix)) return;
      clearTimeout(timer);
      lines.off("line", look);
      resolve(line.slice(prefix.length).trim());
    };
    lines.on("line", look);
  });
}

async function setState(state) {
  const rev = nextLine("rev ");
  server.stdin.write("state " + JSON.stringify(state) + "\n");
  return Number(await rev);
}

function pairedDevices() {
  const file = join(dir, "remote_devices.json");
  if (!existsSync(file)) return [];
  const stored = JSON.parse(readFileSync(file, "utf8"));
  return Array.isArray(stored) ? stored : stored.devices;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "ostrela-browser-"));
  server = spawn(process.env.REMOTE_SERVE, [dir, "--client-dir", process.env.CLIENT_DIR,
    "--devices", join(dir, "remote_devices.json")], { stdio: ["pipe", "pipe", "inherit"] });
  lines = createInterface({ input: server.stdout });
  const wanted = ["https_port ", "token ", "ca "].map((prefix) => nextLine(prefix));
  await nextLine("ready");
  const [port, token, ca] = await Promise.all(wanted);
  info = { origin: "https://127.0.0.1:" + port, token, ca };
  browser = await launchChromium(ca);
});

after(async () => {
  await browser?.close();
  await quitRemoteServe(server);
  rmSync(dir, { recursive: true, force: true });
});

// A page in a fresh context that records dialogs the page opens.
async function openPage(hash) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(info.origin + "/" + hash);
  return page;
}

const status = (page) => page.locator("#status");

test("the link's token pairs one device, leaves the address and the cookie reconnects", async () => {
  const page = await openPage("#token=" + info.token);
  await assert.doesNotReject(status(page).filter({ hasText: /^Connected$/ }).waitFor());
  assert.equal(new URL(page.url()).hash, "");
  assert.ok(!page.url().includes(info.token));
  assert.equal(pairedDevices().length, 1);
  await page.reload();
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  assert.equal(pairedDevices().length, 1, "a reload connects on the cookie, no second device");

  // The connection ends: the client connects again by itself.
  await page.evaluate(() => window.ostrela.socket.close());
  await status(page).filter({ hasText: /reconnecting/ }).waitFor();
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  assert.equal(pairedDevices().length, 1);
  await page.context().close();
});

// A page of the earlier protocol (its hello asks for version 1, as a tab
// kept open across an update does) is refused by the PC: it loads the PC's
// page once, says to reload should that not help, and starts afresh once
// the versions agree.
test("a page the PC does not speak with loads the PC's page once, then says to reload", async () => {
  const context = await browser.newContext();
  let earlier = true;
  await context.routeWebSocket(/\/ws$/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => {
      const hello = earlier && typeof message === "string" ? JSON.parse(message) : null;
      server.send(hello?.kind === "hello" ? JSON.stringify({ ...hello, versions: [1] }) : message);
    });
  });
  const page = await context.newPage();
  let loads = 0;
  page.on("load", () => { ++loads; });
  await page.goto(info.origin + "/#token=" + info.token);
  await status(page).filter({ hasText: "This page is of another version than Ostrela on the PC: reload the page." }).waitFor();
  assert.equal(loads, 2, "loaded once more, then told");
  earlier = false;
  await page.reload();
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  assert.equal(await page.evaluate(() => sessionStorage.length), 0, "a page that connected may reload again later");
  await context.close();
});

test("a wrong token pairs nothing and says so", async () => {
  const before = pairedDevices().length;
  for (const hash of ["#token=wrong" + info.token, "#token=%E2%82%AC", "#token=%zz", ""]) {
    const page = await openPage(hash);
    await status(page).filter({ hasText: /not valid|not paired/ }).waitFor();
    assert.equal(new URL(page.url()).hash, "", hash);
    await page.context().close();
  }
  assert.equal(pairedDevices().length, before);
});

test("texts of the state show as typed, no markup is run", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  await setState({ player: { playing: false, frequency_text: MARKUP, status: MARKUP, demodulator_buttons: [{ text: MARKUP, down: true }] } });
  await page.locator(".pl-status").filter({ hasText: MARKUP }).waitFor();
  assert.equal(await page.locator(".pl-frequency").textContent(), MARKUP);
  assert.equal(await page.locator("button.down", { hasText: MARKUP }).count(), 1);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  // the PC's status and its recorder's text name files: on one line by the
  // one-line rule, the status whole
  const path = "\"/home/u/<b>a</b>\nb\u0081.wav\"";
  await setState({ player: { playing: false, status: "Recording continues in " + path, recorder: { text: "REC " + path, on: true } } });
  const line = "\"/home/u/<b>a</b>\u240ab\u2426.wav\"";
  await page.locator(".pl-status").filter({ hasText: "Recording continues in " + line }).waitFor();
  const recorder = page.locator("button.user-line", { hasText: "REC " });
  assert.equal(await recorder.textContent(), "REC " + line);
  assert.equal(await recorder.getAttribute("title"), "REC " + path);
  assert.equal(await page.locator(".pl-status b, button b").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

// The PC's answers to the panels', log editor's and carrier views' commands stood in
// inside the page (remote_serve has no parts); every command sent is kept.
async function standIn(page, answers) {
  await page.evaluate((answers) => {
    const connection = window.ostrela;
    connection.sent = [];
    connection.command = async (name, args) => {
      connection.sent.push({ name, args });
      // failNext: {name, code, message}, the next such command's refusal
      const fail = connection.failNext;
      if (fail && fail.name === name) {
        connection.failNext = null;
        throw Object.assign(new Error(fail.message), { code: fail.code });
      }
      if (name === "carrier_view.get_tiles") {
        // one PNG of 512 x 256 per tile, cut at the picture's edges as the PC cuts
        const model = answers["carrier_view.open"];
        for (const [row, col] of args.tiles) {
          const width = Math.min(512, model.width - col * 512), height = Math.min(256, model.lines - row * 256);
          const canvas = new OffscreenCanvas(width, height);
          const context = canvas.getContext("2d");
          context.fillStyle = "#204060";
          context.fillRect(0, 0, width, height);
          const png = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
          const meta = new TextEncoder().encode(JSON.stringify({ id: model.id, zoom: 8, kind: "wide", row, col, x: col * 512, y: row * 256, width, height }));
          const frame = new Uint8Array(24 + meta.length + png.length);
          const view = new DataView(frame.buffer);
          view.setUint16(0, 513, true);
          view.setUint32(12, meta.length, true);
          frame.set(meta, 24);
          frame.set(png, 24 + meta.length);
          connection._receive(frame.buffer);
        }
        return { sent: args.tiles.length };
      }
      if (!Object.hasOwn(answers, name)) return {};
      // {$sequence: [...]}: one answer after the other, the last kept
      const sequence = answers[name]?.$sequence;
      return sequence ? (sequence.length > 1 ? sequence.shift() : sequence[0]) : answers[name];
    };
  }, answers);
}

const sent = (page, name) => page.evaluate((name) => window.ostrela.sent.filter((command) => command.name === name), name);

const NOON = Date.UTC(2024, 2, 15, 12, 0, 0);
const station = (name, extra) => ({ frequency: "1440", itu: "D", station: name, location: "", area: "", language: "", time_on: 0, time_off: 0, description: [name, "line 2"], ...extra });

test("the panels show the PC's texts as typed, sorted, filtered and marked here", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  await standIn(page, {
    "database.get": {
      khz: 1440, database: "MWLIST", can_switch: true, have_language: true, station_space: 7,
      locations: ["Europe", "Asia", "All"], pc_locations: ["Europe"], pc_on_air_only: false,
      stations: [
        station("Zeta", { time_on: 600, time_off: 700 }),
        station(MARKUP, { exact: 1440.01, exact_min: 1440.0, exact_max: 1440.02, language: "German" }),
        station("alpha", { time_on: 1320, time_off: 780 }),
      ],
    },
    "logbook.get": { khz: 1440, station_location_length: 14, entries: [
      { id: 7, lead: "   1440.0", tail: "", details: "", whole: [MARKUP], date: NOON, itu: "D", station: MARKUP, location: "", frequency: 1440.01, recording: true, in_analysis: false },
    ] },
  });
  await setState({ player: { position: { khz: 1440, time: NOON, offset_hz: 0 } }, panels: { database: 1, logbook: 1, notes: 1, tolerance_hz: 5, exact_khz: 1440.015 } });
  await page.locator(".panel-tabs button", { hasText: "Database" }).click();
  const names = () => page.locator(".panel-database [role='option'] .db-station").allTextContents();
  await page.locator(".panel-database [role='option']").first().waitFor();
  assert.deepEqual(await names(), ["Zeta", MARKUP, "alpha"], "the PC's order first");
  assert.deepEqual((await sent(page, "database.get")).map((c) => c.args), [{}], "the PC's locations at first");
  assert.equal(await page.locator(".panel-database .db-carrier .db-station").textContent(), MARKUP, "the measured carrier marks its station");
  assert.equal(await page.locator(".panel-database .db-row.db-off-air").count(), 1, "Zeta (10:00 to 11:40) is off air at 12:00, alpha (22:00 to 13:00) on");

  await page.locator(".panel-database .db-head button", { hasText: "Station" }).click();
  assert.deepEqual(await names(), [MARKUP, "alpha", "Zeta"]);
  await page.locator(".panel-database button", { hasText: "On Air" }).click();
  assert.deepEqual(await names(), [MARKUP, "alpha"]);
  await page.locator(".panel-database [role='option']", { hasText: "alpha" }).click();
  assert.deepEqual(await page.locator(".panel-description div").allTextContents(), ["alpha", "line 2"]);

  // the location buttons are this tablet's: a tap asks with its own list
  await page.locator(".panel-database button", { hasText: "Locations" }).click();
  await page.locator(".panel-database button", { hasText: "Asia" }).click();
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "database.get").length === 2);
  assert.deepEqual((await sent(page, "database.get"))[1].args, { locations: ["Europe", "Asia"] });
  await page.locator(".panel-database button", { hasText: "Next List" }).click();
  assert.deepEqual((await sent(page, "database.next_source"))[0].args, { khz: 1440 });

  // a new revision asks again; a change elsewhere in the state does not
  const asked = (await sent(page, "database.get")).length;
  await setState({ player: { position: { khz: 1440, time: NOON, offset_hz: 0 } }, panels: { database: 1, logbook: 1, notes: 1, tolerance_hz: 5, exact_khz: 1440.015 }, other: 1 });
  await setState({ player: { position: { khz: 1440, time: NOON, offset_hz: 0 } }, panels: { database: 2, logbook: 1, notes: 1, tolerance_hz: 5, exact_khz: 1440.015 } });
  await page.waitForFunction((n) => window.ostrela.sent.filter((c) => c.name === "database.get").length === n, asked + 1);

  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  const line = page.locator(".panel-logbook [role='option']").first();
  await line.waitFor();
  assert.equal(await line.textContent(), "   1440.0D" + MARKUP);
  await line.click();
  assert.equal(await page.locator(".panel-logbook button", { hasText: "Set Player" }).isDisabled(), true, "the log is outside the analysis");
  await page.locator(".panel-logbook button", { hasText: "Recording" }).click();
  assert.deepEqual((await sent(page, "logbook.download_recording"))[0].args, { id: 7 });
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("a note changed here names the note as it was given, its date kept to the millisecond", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const note = { date: NOON + 250, text: "weak, " + MARKUP };
  await standIn(page, { "notes.get": { khz: 1440, can_add: true, entries: [note] } });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 5 } });
  await page.locator(".panel-tabs button", { hasText: "Notes" }).click();
  assert.equal(await page.locator(".note-text").textContent(), note.text);
  await page.locator(".note button", { hasText: "Edit" }).click();
  await page.locator(".note-form textarea").fill("strong");
  await page.locator(".dialog button", { hasText: "Save" }).click();
  await page.waitForFunction(() => window.ostrela.sent.some((c) => c.name === "notes.save"));
  assert.deepEqual((await sent(page, "notes.save"))[0].args, { khz: 1440, text: "strong", date: note.date, original: note });

  // a date that is no date is asked again, nothing is sent
  await page.locator(".panel-notes button", { hasText: "Add Note" }).click();
  await page.locator(".note-form input").fill("noon");
  await page.locator(".dialog button", { hasText: "Save" }).click();
  await page.locator(".dialog-text", { hasText: "YYYY-MM-DD" }).waitFor();
  await page.locator(".dialog button", { hasText: "OK" }).click();
  await page.locator(".note-form input").fill("2024-03-15 12:01:30");
  await page.locator(".dialog button", { hasText: "Save" }).click();
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "notes.save").length === 2);
  assert.deepEqual((await sent(page, "notes.save"))[1].args, { khz: 1440, text: "", date: NOON + 90000 });
  await page.context().close();
});

test("a carrier view opens from the list (again when the PC has dropped it), its tiles placed by their meta, and a tap plays its bin and line", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const model = { id: "0123456789ab", key: "k1", khz: 1440, width: 600, lines: 300, resolution_hz: 4, bandwidth_hz: 1000,
    resolution_seconds: 10, channel: "a", channels: ["a"], xray: false, xray_available: false, tile: { lines: 256, width: 512 } };
  await standIn(page, {
    "carrier_view.open": model,
    "carrier_view.get_time_axis": { lines: 300, from_line: 0, runs: [[0, NOON, 10000, 300]], left_offsets: null },
    "carrier_view.play_at": null,
  });
  await setState({ carrier_views: { analysis: "analysis_10k", views: [{ key: "k1", khz: 1440, desc: MARKUP }], pending: ["999"] } });
  await page.locator(".panel-tabs button", { hasText: "Carrier Views" }).click();
  await page.locator(".panel-carrier .panel-note", { hasText: "Generating: 999" }).waitFor();
  // the PC has dropped the view by the time the tiles are asked for: it is opened again
  await page.evaluate(() => {
    window.ostrela.failNext = { name: "carrier_view.get_tiles", code: "unavailable", message: "the carrier view is no longer open; open it again" };
  });
  await page.locator(".cv-entry", { hasText: MARKUP }).click();
  await page.locator("#carrier .ov-picture img").nth(3).waitFor({ state: "attached" });
  assert.deepEqual((await sent(page, "carrier_view.open")).map((c) => c.args), [{ key: "k1" }, { key: "k1" }]);
  const placed = await page.evaluate(() => [...document.querySelectorAll("#carrier .ov-picture img")]
    .map((img) => [img.style.left, img.style.top, img.style.width, img.style.height]).sort());
  assert.deepEqual(placed, [["0px", "0px", "512px", "256px"], ["0px", "256px", "512px", "44px"], ["512px", "0px", "88px", "256px"], ["512px", "256px", "88px", "44px"]]);
  assert.deepEqual((await sent(page, "carrier_view.get_tiles")).map((c) => c.args.tiles.length), [4, 4]);
  await page.locator("#carrier .cv-tick-left", { hasText: "12:" }).first().waitFor();

  // bin 130 is 5 bins above the channel (125 bins to its left), line 60 ten minutes on
  await page.locator("#carrier .ov-picture").click({ position: { x: 130.5, y: 60.5 } });
  await page.waitForFunction(() => window.ostrela.sent.some((c) => c.name === "carrier_view.play_at"));
  assert.deepEqual((await sent(page, "carrier_view.play_at"))[0].args, { key: "k1", offset_hz: 20, time: NOON + 600000 });
  // magnified twice across, the same bin lies twice as far
  await page.locator("#carrier button", { hasText: "Freq +" }).click();
  await page.locator("#carrier .ov-picture").click({ position: { x: 261, y: 60.5 } });
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "carrier_view.play_at").length === 2);
  assert.equal((await sent(page, "carrier_view.play_at"))[1].args.offset_hz, 20);
  await page.locator("#carrier button", { hasText: "Close" }).click();
  assert.equal(await page.locator("#carrier").isHidden(), true);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

const LOG_FIELDS = { station: MARKUP, location: "Berlin", date: "2024-03-15 12:00", language: "", lang_iso639_2: "", itu_country: "D",
  details: "", details2: "", frequency_khz_exact: "", snr: "" };
const question = (key, title, choices) => ({ key, title, text: title + "?", choices });
const LISTS = {
  countries: [{ designation: "Germany", symbol: "D", location: "", search: "germany d" }, { designation: "France", symbol: "F", location: "", search: "france f" }],
  languages: [{ name: "German", alpha3b: "ger", search: "german ger" }], lru_countries: ["D"], lru_languages: [],
  qths: [{ uuid: "uuid-home", name: "Home", mwlist_id: "4711" }],
};

test("a station of the Database panel logged through the PC's questions: the player's readout, pickers, Last, a refusal kept open", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const details = "x".repeat(137);
  await standIn(page, {
    "database.get": { khz: 1440, database: "MWLIST", can_switch: false, have_language: false, station_space: 7, locations: ["All"],
      pc_locations: ["All"], pc_on_air_only: false, stations: [station(MARKUP, { location: "Berlin", fmlist_id: "123" })] },
    "log.open": { mode: "database", viewer: false, title: " New Log for 1440 kHz", frequency_khz: 1440, fields: LOG_FIELDS,
      sinpo: ["-", "-", "-", "-", "-"], recording: "No recording selected", phasing_text: "", resources: [], fmlist_id: "123",
      mwlist: { allowed: true, on: true, offset_allowed: false } },
    "log.player": { date: "2024-03-15 12:01", exact: "1440.0123", snr: "21", phasing: { phase: 5, balance: 1 }, phasing_text: "Phase=5" },
    "log.last_recording": { filename: MARKUP + ".wav", frequency_khz: 1440, date: "2024-03-15 11:58" },
    "log.lists": LISTS,
    "log.check_resource": { name: "https://example.org/schedule" },
    "log.save": { $sequence: [
      { saved: false, ask: question("override_details", "Error", [{ text: "Go back to Log widget" }, { text: "Upload to MWLIST with shortened Details field", value: true }]) },
      { saved: true, uploaded: false, ask: question("retry_upload", "Error while uploading log", [{ text: "Abort" }, { text: "Try again", value: { id: 9, offset: false, qth: "uuid-home" } }]) },
    ] },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Database" }).click();
  const addLog = page.locator(".panel-database button", { hasText: "Add Log" });
  assert.equal(await addLog.isDisabled(), true, "no station picked yet");
  await page.locator(".panel-database [role='option']").first().click();
  await addLog.click();
  const editor = page.locator(".log-editor");
  await editor.locator(".dialog-title", { hasText: "New Log for 1440 kHz" }).waitFor();
  assert.equal((await sent(page, "log.open"))[0].args.station.station, MARKUP, "the station as database.get gave it");
  assert.equal(await editor.locator(".le-station").inputValue(), MARKUP);

  await editor.locator(".le-row", { hasText: "Date:" }).locator("button", { hasText: "Now" }).click();
  await page.waitForFunction(() => document.querySelector(".le-date").value === "2024-03-15 12:01");
  await editor.locator(".le-row", { hasText: "Exact Frequency:" }).locator("button", { hasText: "Update" }).first().click();
  await editor.locator(".le-row", { hasText: "Exact Frequency:" }).locator("button", { hasText: "Update" }).last().click();
  await page.waitForFunction(() => document.querySelector(".le-phasing").value === "Phase=5");
  assert.equal(await editor.locator(".le-frequency_khz_exact").inputValue(), "1440.0123");
  assert.deepEqual([...new Set((await sent(page, "log.player")).map((c) => JSON.stringify(c.args)))], ['{"khz":1440}']);

  // the country picker: the recent pick first, a search, the pick remembered on the PC
  await editor.locator(".le-row", { hasText: "Country:" }).locator("button", { hasText: "..." }).last().click();
  assert.deepEqual(await page.locator(".picker-row").allTextContents(), ["D  Germany", "F  France"]);
  await page.locator(".picker input").fill("fra");
  await page.locator(".picker-row", { hasText: "France" }).click();
  assert.equal(await editor.locator(".le-itu_country").inputValue(), "F");
  await page.waitForFunction(() => window.ostrela.sent.some((c) => c.name === "log.used"));
  assert.deepEqual((await sent(page, "log.used"))[0].args, { country: "F" });
  await editor.locator(".le-details").fill(details);
  await editor.locator(".le-sinpo").first().selectOption("4");
  await editor.locator("button", { hasText: "Last" }).click();
  await editor.locator(".le-recording", { hasText: MARKUP + ".wav" }).waitFor();
  assert.equal(await editor.locator(".le-date").inputValue(), "2024-03-15 11:58", "the recording's start is the log's date");
  await editor.locator("button", { hasText: "Add Resource" }).click();
  await page.locator(".dialog button", { hasText: /^Add Resource$/ }).last().click();
  await editor.locator("button", { hasText: "Show Resources (1)" }).waitFor();
  await editor.locator("button", { hasText: "Click to select" }).click();
  await page.locator(".picker-row", { hasText: "Home" }).click();

  // a refusal shows the PC's words and leaves the editor as it was
  await page.evaluate(() => { window.ostrela.failNext = { name: "log.save", code: "bad_args", message: "Unknown ITU country code \"F\"" }; });
  await editor.locator("button", { hasText: "Save Log" }).click();
  await page.locator(".dialog-text", { hasText: "Unknown ITU country code \"F\"" }).waitFor();
  await page.locator(".dialog button", { hasText: "OK" }).click();
  assert.equal(await editor.count(), 1);

  // the details question answered, the failed post left: the log is saved, the editor closes
  await editor.locator("button", { hasText: "Save Log" }).click();
  await page.locator(".dialog button", { hasText: "Upload to MWLIST with shortened Details field" }).click();
  await page.locator(".dialog button", { hasText: "Abort" }).click();
  await editor.waitFor({ state: "detached" });
  const saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.equal(saves.length, 3);
  assert.deepEqual(saves[2], {
    mode: "database", fields: { ...LOG_FIELDS, date: "2024-03-15 11:58", itu_country: "F", details, frequency_khz_exact: "1440.0123" },
    sinpo: ["4", "-", "-", "-", "-"], recording: { text: MARKUP + ".wav", changed: true }, resources: ["https://example.org/schedule"],
    frequency_khz: 1440, fmlist_id: "123", rx_qth: "uuid-home", send_mwlist: true, send_offset: false, phasing: { phase: 5, balance: 1 },
    override_details: true,
  });
  assert.equal(await page.locator(".scrim").count(), 0);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("the Logbook panel's logs viewed, changed and deleted through the PC's questions; a typed frequency refused in the PC's words", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const entry = { id: 7, lead: "   1440.0", tail: "", details: "", whole: [MARKUP], date: NOON, itu: "D", station: MARKUP, location: "", frequency: 1440, recording: true, in_analysis: true };
  await standIn(page, {
    "logbook.get": { khz: 1440, station_location_length: 20, entries: [entry] },
    "log.open": { mode: "view", viewer: true, title: " View Log for 1440.0 kHz", frequency_khz: 1440.0, fields: LOG_FIELDS,
      sinpo: ["3", "4", "4", "3", "3"], recording: "a.wav", phasing_text: "", resources: [], id: 7, rx_qth_name: "Home",
      upload_text: "Log published to MWLIST ", mwlist: { allowed: false, on: false, offset_allowed: false } },
    "log.save": { $sequence: [
      { saved: false, ask: question("confirm", "Change log entry?", [{ text: "Discard the modifications" }, { text: "Yes, I want to save the changes", value: true }]) },
      { saved: true },
    ] },
    "log.delete": { $sequence: [
      { deleted: false, ask: question("confirm", "Delete log entry?", [{ text: "Abort and keep the log entry" }, { text: "Yes, delete the log entry", value: true }]) },
      { deleted: false, ask: question("delete_recording", "Unused recording", [{ text: "No, keep the recording", value: false }, { text: "Yes, delete the recording", value: true }]) },
      { deleted: true },
    ] },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook [role='option']").first().click();
  const open = async () => {
    await page.locator(".panel-logbook button", { hasText: "View/Edit Log" }).click();
    await page.locator(".log-editor .dialog-title", { hasText: "View Log for 1440.0 kHz" }).waitFor();
  };
  await open();
  const editor = page.locator(".log-editor");
  for (const text of ["\"Now\"", "Update", "Home"]) assert.equal(await editor.locator("button", { hasText: text }).first().isDisabled(), true, text);
  assert.equal(await editor.locator("button", { hasText: "Log published to MWLIST" }).isDisabled(), true);
  assert.deepEqual(await editor.locator(".le-sinpo").evaluateAll((selects) => selects.map((s) => s.value)), ["3", "4", "4", "3", "3"]);
  await editor.locator(".le-details2").fill("fading");
  await editor.locator("button", { hasText: "Save changes" }).click();
  await page.locator(".dialog button", { hasText: "Yes, I want to save the changes" }).click();
  await editor.waitFor({ state: "detached" });
  const saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.deepEqual(saves[1], { mode: "view", fields: { ...LOG_FIELDS, details2: "fading" }, sinpo: ["3", "4", "4", "3", "3"],
    recording: { text: "a.wav", changed: false }, resources: [], id: 7, confirm: true });

  const fetched = (await sent(page, "logbook.get")).length;
  await page.locator(".panel-logbook [role='option']").first().click();
  await open();
  await editor.locator("button", { hasText: "Delete Log" }).click();
  await page.locator(".dialog button", { hasText: "Yes, delete the log entry" }).click();
  await page.locator(".dialog button", { hasText: "No, keep the recording" }).click();
  await editor.waitFor({ state: "detached" });
  assert.deepEqual((await sent(page, "log.delete")).map((c) => c.args), [{ id: 7 }, { id: 7, confirm: true }, { id: 7, confirm: true, delete_recording: false }]);
  assert.ok((await sent(page, "logbook.get")).length > fetched, "the panel asks again after a change");

  // a log whose texts the tablet's editor could not send back: the PC's reason told, the connection kept
  const tooLong = "This log's texts are too long for the tablet's log editor (104857613 bytes, at most 131072): open it in the log editor on the PC.";
  await page.evaluate((message) => { window.ostrela.failNext = { name: "log.open", code: "unavailable", message }; }, tooLong);
  await page.locator(".panel-logbook [role='option']").first().click();
  await page.locator(".panel-logbook button", { hasText: "View/Edit Log" }).click();
  await page.locator(".dialog-title", { hasText: "Ostrela" }).waitFor();
  assert.equal(await page.locator(".dialog-text").textContent(), tooLong);
  await page.locator(".dialog button", { hasText: "OK" }).click();
  assert.equal(await editor.count(), 0, "no editor opened");
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();

  // Add new Log: the player's channel at first; a text that is no number is refused and asked again
  await page.evaluate(() => { window.ostrela.failNext = { name: "log.open", code: "bad_args", message: "nan is not a valid number." }; });
  await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click();
  const frequency = page.locator(".dialog input");
  assert.equal(await frequency.inputValue(), "1440");
  await frequency.fill("nan");
  await page.locator(".dialog button", { hasText: "Add log" }).click();
  await page.locator(".dialog-title", { hasText: "Illegal Input" }).waitFor();
  assert.equal(await page.locator(".dialog-text", { hasText: "is not a valid number" }).textContent(), "nan is not a valid number.");
  await page.locator(".dialog button", { hasText: "OK" }).click();
  assert.equal(await page.locator(".dialog input").inputValue(), "nan", "asked again with the text typed");
  await page.locator(".dialog button", { hasText: "Abort" }).click();
  assert.deepEqual((await sent(page, "log.open")).map((c) => c.args).slice(-1), [{ mode: "manual", frequency: "nan" }]);
  assert.equal(await page.locator(".scrim").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

// A stored log's texts as the stores hold them: line breaks (LF, CR, both),
// controls of C0 and C1, a line separator, a sign stored as a sign.
const STORED_TEXTS = { station: "Radio\nCairo", location: "Old\r\nTown", language: "Arabic\r", details: "fading\u0001 a\u0085b\u0091 \u240a",
  details2: "\nmine\n", snr: "12" };

test("a stored log's texts in the editor: line breaks in boxes of lines, controls as signs, each untouched field saved byte for byte", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const entry = { id: 8, lead: "   1440.0", tail: "", details: "", whole: ["x"], date: NOON, itu: "D", station: "x", location: "", frequency: 1440, recording: false, in_analysis: false };
  await standIn(page, {
    "logbook.get": { khz: 1440, station_location_length: 20, entries: [entry] },
    "log.open": { mode: "view", viewer: true, title: " View Log for 1440.0 kHz", frequency_khz: 1440.0, fields: { ...LOG_FIELDS, ...STORED_TEXTS },
      sinpo: ["3", "4", "4", "3", "3"], recording: "", phasing_text: "", resources: [], id: 8, rx_qth_name: "Home",
      upload_text: "Log was not published", mwlist: { allowed: false, on: false, offset_allowed: false } },
    "log.save": { saved: true },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  const editor = page.locator(".log-editor");
  const open = async () => {
    await page.locator(".panel-logbook [role='option']").first().click();
    await page.locator(".panel-logbook button", { hasText: "View/Edit Log" }).click();
    await editor.locator(".dialog-title", { hasText: "View Log for 1440.0 kHz" }).waitFor();
  };
  await open();
  // measured in the signs' own font: while it loads, the browser draws them
  // with a taller one, and the language's line with them
  await page.evaluate(async () => { await document.fonts.load("15px OstrelaSymbols", "\u240d"); await document.fonts.ready; });
  // a line break is one in its box, and the box shows both lines; every other control its sign
  const shown = await editor.evaluate((box) => {
    const field = (key) => box.querySelector(".le-" + key);
    const station = field("station");
    return { values: ["station", "location", "language", "details", "details2"].map((key) => field(key).value),
      // against the language's one line in a box of the same kind
      lines: station.clientHeight / field("language").clientHeight, whole: station.scrollHeight <= station.clientHeight };
  });
  assert.deepEqual(shown.values, ["Radio\nCairo", "Old\u240d\nTown", "Arabic\u240d", "fading\u2401 a\u2424b\u2426 \u240a", "\nmine\n"]);
  assert.ok(shown.lines > 1.6 && shown.whole, "the station's two lines shown: " + JSON.stringify(shown));

  // only SINPO changed: every text goes back as it was stored
  await editor.locator(".le-sinpo").first().selectOption("5");
  await editor.locator("button", { hasText: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  let saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.deepEqual(saves[0].fields, { ...LOG_FIELDS, ...STORED_TEXTS });
  assert.deepEqual(saves[0].sinpo, ["5", "4", "4", "3", "3"]);

  // an edited field keeps the controls its signs stand for, and a line typed is a line break
  await open();
  await editor.locator(".le-details").press("End");
  await editor.locator(".le-details").pressSequentially("!");
  await editor.locator(".le-station").press("End");
  await editor.locator(".le-station").press("Enter");
  await editor.locator(".le-station").pressSequentially("FM");
  await editor.locator("button", { hasText: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.deepEqual(saves[1].fields, { ...LOG_FIELDS, ...STORED_TEXTS, station: "Radio\nCairo\nFM", details: "fading\u0001 a\u0085b\u0091 \u240a!" });

  // controls pasted show as their signs at once, the caret after them, and are saved as the controls
  await open();
  await editor.locator(".le-details").press("End");
  await page.keyboard.insertText("x\u0002\ty\u0085");
  assert.equal(await editor.locator(".le-details").inputValue(), "fading\u2401 a\u2424b\u2426 \u240ax\u2402\u2409y\u2424");
  await editor.locator(".le-details").pressSequentially("!");
  await editor.locator(".le-location").press("End");
  await page.keyboard.insertText("\t\u0007");
  assert.equal(await editor.locator(".le-location").inputValue(), "Old\u240d\nTown\u2409\u2407");
  await editor.locator("button", { hasText: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.deepEqual(saves[2].fields, { ...LOG_FIELDS, ...STORED_TEXTS, location: "Old\r\nTown\t\u0007",
    details: "fading\u0001 a\u0085b\u0091 \u240ax\u0002\ty\u0085!" });
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

// A page refused for its version while the log editor is open asks before
// it loads the PC's page, and the editor opens again with what was typed.
test("a page of another version asks first with the log editor open, and opens it again with what it held", async () => {
  const context = await browser.newContext();
  let refuse = false;
  await context.routeWebSocket(/\/ws$/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => {
      const hello = refuse && typeof message === "string" ? JSON.parse(message) : null;
      if (hello?.kind === "hello") refuse = false;  // the PC's own page speaks its version
      server.send(hello?.kind === "hello" ? JSON.stringify({ ...hello, versions: [1] }) : message);
    });
  });
  const entry = { id: 9, lead: "   1440.0", tail: "", details: "", whole: ["x"], date: NOON, itu: "D", station: "x", location: "", frequency: 1440, recording: false, in_analysis: false };
  const answers = {
    "logbook.get": { khz: 1440, station_location_length: 20, entries: [entry] },
    "log.open": { mode: "view", viewer: true, title: " View Log for 1440.0 kHz", frequency_khz: 1440.0, fields: LOG_FIELDS,
      sinpo: ["3", "4", "4", "3", "3"], recording: "", phasing_text: "", resources: [], id: 9, rx_qth_name: "Home",
      upload_text: "Log was not published", mwlist: { allowed: false, on: false, offset_allowed: false } },
    "log.save": { saved: true },
  };
  // the PC stood in from the page's start, before and after its reload
  await context.addInitScript((answers) => {
    let connection = null;
    Object.defineProperty(window, "ostrela", { configurable: true, get: () => connection, set: (made) => {
      connection = made;
      made.sent = [];
      made.command = async (name, args) => { made.sent.push({ name, args }); return answers[name] ?? {}; };
    } });
  }, answers);
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(info.origin + "/#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook [role='option']").first().click();
  await page.locator(".panel-logbook button", { hasText: "View/Edit Log" }).click();
  const editor = page.locator(".log-editor");
  await editor.locator(".le-details").pressSequentially("typed here");
  await page.keyboard.insertText("\u0001");
  await editor.locator(".le-sinpo").first().selectOption("5");

  refuse = true;
  await page.evaluate(() => window.ostrela.socket.close());
  await page.locator(".dialog-text", { hasText: "The log editor is open" }).waitFor();
  assert.equal(await editor.locator(".le-details").inputValue(), "typed here\u2401", "nothing lost while asked");
  const reloaded = page.waitForEvent("load");
  await page.locator(".dialog button", { hasText: "Load the PC's page" }).click();
  await reloaded;
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  await editor.locator(".dialog-title", { hasText: "View Log for 1440.0 kHz" }).waitFor();
  assert.equal(await editor.locator(".le-details").inputValue(), "typed here\u2401");
  assert.deepEqual((await sent(page, "log.open")).map((c) => c.args), [{ mode: "view", id: 9 }]);
  await editor.locator("button", { hasText: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  const saves = (await sent(page, "log.save")).map((c) => c.args);
  assert.deepEqual(saves[0].fields, { ...LOG_FIELDS, details: "typed here\u0001" });
  assert.deepEqual(saves[0].sinpo, ["5", "4", "4", "3", "3"]);
  assert.equal(await page.evaluate(() => sessionStorage.length), 0, "nothing kept once taken back");
  assert.deepEqual(page.dialogs, []);
  await context.close();
});

test("Find in Logs: the PC's last search and presets, its tidied fields and lines, a preset saved, a found log opened", async () => {
  const page = await openPage("#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const empty = { stations: "", countries: "", details: "", frequencies: "" };
  const europe = { title: "Europe", fields: { ...empty, countries: "D,F" } };
  await standIn(page, {
    "logbook.search_parameters": { ...empty, frequencies: "600-700", presets: [europe, { title: "", fields: empty }, { title: "", fields: empty }, { title: "", fields: empty }] },
    "logbook.find": { fields: { ...empty, stations: "radio,x" }, station_location_length: 20, entries: [
      { id: 3, lead: "2024-03-15 12:00  ", date: NOON, frequency: 1440, itu: "D", station: MARKUP, location: "", language: "", details: "", whole: [MARKUP] },
      { id: 2, lead: "2024-03-14 22:00  ", date: NOON - 50400000, frequency: 999, itu: "F", station: "older", location: "", language: "", details: "", whole: ["older"] }] },
    "logbook.save_preset": { ...empty, presets: [europe, { title: "Mine", fields: { ...empty, stations: "radio,x" } }, { title: "", fields: empty }, { title: "", fields: empty }] },
    "log.open": { mode: "view", viewer: true, title: " View Log for 1440.0 kHz", frequency_khz: 1440.0, fields: LOG_FIELDS,
      sinpo: ["-", "-", "-", "-", "-"], recording: "No recording selected", phasing_text: "", resources: [], id: 3, rx_qth_name: "",
      upload_text: "Log was not published", mwlist: { allowed: false, on: false, offset_allowed: false } },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
  const find = page.locator(".find-logs");
  await find.waitFor();
  assert.equal(await find.locator(".fl-frequencies").inputValue(), "600-700", "the PC's last search");
  assert.deepEqual(await find.locator(".fl-presets button").allTextContents(), ["Europe", "Preset 2", "Preset 3", "Preset 4"]);
  assert.equal(await find.locator(".fl-presets button", { hasText: "Preset 2" }).isDisabled(), true, "a preset never saved");

  await find.locator(".fl-frequencies").fill("");
  await find.locator(".fl-stations").fill(" radio , x");
  await find.locator("button", { hasText: "Find Logs" }).click();
  await find.locator(".fl-list > div").nth(1).waitFor();
  assert.deepEqual((await sent(page, "logbook.find"))[0].args, { ...empty, stations: " radio , x" });
  assert.equal(await find.locator(".fl-stations").inputValue(), "radio,x", "the fields as the PC tidied them");
  assert.deepEqual(await find.locator(".fl-list > div").allTextContents(), ["2024-03-15 12:00  D" + MARKUP, "2024-03-14 22:00  Folder"]);

  await find.locator(".fl-presets button", { hasText: "Europe" }).click();
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "logbook.find").length === 2);
  assert.deepEqual((await sent(page, "logbook.find"))[1].args, europe.fields);

  // Save Preset: every preset button takes the fields (as the last answer tidied them), a tap names it
  assert.equal(await find.locator(".fl-countries").inputValue(), "", "the stand-in's tidied fields");
  await find.locator(".fl-details").fill("fading");
  await find.locator("button", { hasText: "Save Preset" }).click();
  await find.locator(".fl-presets button", { hasText: "Preset 2" }).click();
  const title = page.locator(".dialog input").last();
  assert.equal(await title.inputValue(), "Preset 2");
  await title.fill("Mine");
  await page.locator(".dialog button", { hasText: /^Save Preset$/ }).last().click();
  await find.locator(".fl-presets button", { hasText: "Mine" }).waitFor();
  assert.deepEqual((await sent(page, "logbook.save_preset"))[0].args, { ...empty, stations: "radio,x", details: "fading", index: 2, title: "Mine" });
  assert.equal(await find.locator(".fl-presets button", { hasText: "Preset 3" }).isDisabled(), true, "saving mode is over");

  await find.locator(".fl-list > div").nth(1).click();
  assert.equal(await find.locator(".fl-list > div.selected").textContent(), "2024-03-14 22:00  Folder");
  await find.locator(".fl-list > div").first().dblclick();
  await page.locator(".log-editor .dialog-title", { hasText: "View Log" }).waitFor();
  assert.deepEqual((await sent(page, "log.open"))[0].args, { mode: "view", id: 3 });
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

// Whether a text's first and last characters are drawn within its box.
function endsShown(locator) {
  return locator.evaluate((node) => {
    const text = node.firstChild, range = document.createRange(), box = node.getBoundingClientRect();
    const inside = (from) => {
      range.setStart(text, from);
      range.setEnd(text, from + 1);
      const rect = range.getBoundingClientRect();
      return rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5;
    };
    return [inside(0), inside(text.length - 1)];
  });
}

// A tap on the first row shows its log's texts (`first`) whole, within
// `around`; one on the second (a plain log's) shows its station alone.
async function tapsShowWhole(rows, whole, around, first) {
  await rows.first().tap();
  await whole.nth(first.length - 1).waitFor();
  assert.deepEqual(await whole.allTextContents(), first);
  const room = await around.boundingBox();
  for (const line of await whole.all()) {
    const box = await line.boundingBox();
    assert.ok(box.x >= room.x - 1 && box.x + box.width <= room.x + room.width + 1, "a whole text within its room: " + JSON.stringify(box));
  }
  await rows.nth(1).tap();
  assert.deepEqual(await whole.allTextContents(), ["plain"]);
}

// Find's lines on a phone: each user's text cut at its own end (a
// right-to-left location at its left, keeping its start), every line as
// tall as a plain one whatever its script, the line's rest a swipe away
// and a tapped line's texts shown whole below the list.
test("Find in Logs on a phone: each text cut at its own end, one height for every script, the rest a swipe or a tap away", async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true });
  const page = await context.newPage();
  await page.goto(info.origin + "/#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const empty = { stations: "", countries: "", details: "", frequencies: "" };
  const CAIRO = "\u0627\u0644\u0642\u0627\u0647\u0631\u0629";
  const TIBETAN = "\u0f56\u0f7c\u0f51\u0f0b\u0f40\u0fb1\u0f72\u0f0b\u0f62\u0f92\u0fb1\u0f44\u0f0b\u0f66\u0f92\u0fb2\u0f7c\u0f42";
  const DETAILS = "a long fading signal with music and a talk in between, heard well after sunset";
  const entry = (id, station, location, details) => ({ id, lead: "2024-Mar-15 12:00    1440      ", date: NOON, frequency: 1440, itu: "EGY",
    station, location, language: "Arabic", details, whole: [location ? station + ", \u2068" + location + "\u2069" : station, ...(details ? [details] : [])] });
  await standIn(page, {
    "logbook.search_parameters": { ...empty, presets: [1, 2, 3, 4].map(() => ({ title: "", fields: empty })) },
    "logbook.find": { fields: { ...empty, stations: "x" }, station_location_length: 40, entries: [
      entry(1, "Radio Misr Al Qahira International", CAIRO, DETAILS), entry(2, "plain", "", ""), entry(3, TIBETAN, "", ""),
      entry(4, "", CAIRO, "")] },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
  const find = page.locator(".find-logs");
  await find.locator("button", { hasText: "Find Logs" }).click();
  const rows = find.locator(".fl-list > div");
  await rows.nth(3).waitFor();
  await page.evaluate(() => document.fonts.ready);
  const shown = await rows.evaluateAll((all) => {
    const location = all[0].querySelector(".fl-line-location > .user-line");
    const list = all[0].parentElement;
    return {
      heights: all.map((row) => Math.round(row.getBoundingClientRect().height)),
      direction: getComputedStyle(location).direction,
      cut: location.scrollWidth > location.clientWidth,
      // the station's column as wide as the PC's, the line's rest a swipe away
      column: all.map((row) => Math.round(row.querySelector(".fl-line-station").getBoundingClientRect().width)),
      cell: Math.round(all[0].querySelector(".fl-line-itu").getBoundingClientRect().width / 3),
      swipe: list.scrollWidth > list.clientWidth,
      lone: all[3].querySelector(".fl-line-station").textContent,
      loneDirection: getComputedStyle(all[3].querySelector(".fl-line-location > .user-line")).direction,
      comma: ((row) => {
        // from the station's end to the location's start, in cells of the fixed font
        const box = (selector) => row.querySelector(selector).getBoundingClientRect();
        return Math.round((box(".fl-line-location > .user-line").left - box(".fl-line-station > .user-line").right) / (box(".fl-line-itu").width / 3));
      })(all[0]),
    };
  });
  assert.equal(shown.comma, 2, "\", \" drawn between station and location, its blank too");
  assert.equal(new Set(shown.heights).size, 1, "every line as tall as the others: " + shown.heights);
  assert.equal(shown.direction, "rtl");
  assert.ok(shown.cut, "the location is cut within the station's column");
  assert.deepEqual(await endsShown(rows.first().locator(".fl-line-location > .user-line")), [true, false], "a right-to-left location keeps its start");
  assert.deepEqual(await endsShown(rows.first().locator(".fl-line-station > .user-line").first()), [true, true], "the station whole before its cut location");
  assert.equal(new Set(shown.column).size, 1, "one column width: " + shown.column);
  assert.ok(Math.abs(shown.column[0] - 40 * shown.cell) <= 2, "the station's column of 40 cells: " + JSON.stringify(shown));
  assert.ok(shown.swipe, "a line wider than the phone scrolls sideways");
  assert.equal(shown.lone, ", " + CAIRO, "no station: the location after its comma");
  assert.equal(shown.loneDirection, "rtl");
  // the Tibetan line's glyphs drawn whole: not clipped at its own box
  assert.equal(await rows.nth(2).locator(".user-line").first().evaluate((node) => getComputedStyle(node).overflowY), "visible");

  // a tap on a line shows its texts whole, wrapped within the dialog
  const whole = find.locator(".fl-whole > div");
  assert.equal(await whole.count(), 0);
  await tapsShowWhole(rows, whole, find, ["Radio Misr Al Qahira International, \u2068" + CAIRO + "\u2069", DETAILS]);
  await context.close();
});

// The Logbook panel's lines on a phone as Find's: each user's text cut at
// its own end (a right-to-left location keeping its start), every row as
// tall as a plain one, the rest a swipe away and a tapped log's texts whole.
test("the Logbook panel on a phone: each text cut at its own end, one height for every script, the rest a swipe or a tap away", async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true });
  const page = await context.newPage();
  await page.goto(info.origin + "/#token=" + info.token);
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const CAIRO = "\u0627\u0644\u0642\u0627\u0647\u0631\u0629";
  const TIBETAN = "\u0f56\u0f7c\u0f51\u0f0b\u0f40\u0fb1\u0f72\u0f0b\u0f62\u0f92\u0fb1\u0f44\u0f0b\u0f66\u0f92\u0fb2\u0f7c\u0f42";
  const DETAILS = "a long fading signal with music and a talk in between, heard well after sunset";
  const entry = (id, station, location, details) => ({ id, lead: "   1440.0", itu: "EGY", station, location, tail: "2024-Mar-15 12:00  45444", details,
    whole: [location ? station + ", \u2068" + location + "\u2069" : station, ...(details ? [details] : [])], date: NOON, frequency: 1440, recording: false, in_analysis: false });
  await standIn(page, {
    "logbook.get": { khz: 1440, station_location_length: 26, entries: [entry(1, "Radio Misr Al Qahira", CAIRO, DETAILS), entry(2, "plain", "", ""),
      entry(3, TIBETAN, "", "")] },
  });
  await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  const rows = page.locator(".panel-logbook [role='option']");
  await rows.nth(2).waitFor();
  await page.evaluate(() => document.fonts.ready);
  const shown = await rows.evaluateAll((all) => {
    const location = all[0].querySelector(".fl-line-location > .user-line");
    const list = all[0].closest("[role='listbox']");
    const tail = all[0].querySelector(".pl-log-tail").getBoundingClientRect();
    return {
      heights: all.map((row) => Math.round(row.getBoundingClientRect().height)),
      direction: getComputedStyle(location).direction,
      column: Math.round(all[0].querySelector(".fl-line-station").getBoundingClientRect().width / all[0].querySelector(".fl-line-itu").getBoundingClientRect().width * 3),
      swipe: list.scrollWidth > list.clientWidth,
      // the date and SINPO whole on the line, past the phone's edge
      tail: all[0].querySelector(".pl-log-tail").scrollWidth <= Math.ceil(tail.width) && tail.right > list.getBoundingClientRect().right,
      tibetanOverflow: getComputedStyle(all[2].querySelector(".fl-line-station > .user-line")).overflowY,
      comma: ((row) => {
        // from the station's end to the location's start, in cells of the fixed font
        const box = (selector) => row.querySelector(selector).getBoundingClientRect();
        return Math.round((box(".fl-line-location > .user-line").left - box(".fl-line-station > .user-line").right) / (box(".fl-line-itu").width / 3));
      })(all[0]),
    };
  });
  assert.equal(shown.comma, 2, "\", \" drawn between station and location, its blank too");
  assert.equal(new Set(shown.heights).size, 1, "every row as tall as the others: " + shown.heights);
  assert.equal(shown.direction, "rtl");
  assert.deepEqual(await endsShown(rows.first().locator(".fl-line-location > .user-line")), [true, false], "a right-to-left location keeps its start");
  assert.ok(Math.abs(shown.column - 26) <= 1, "the station's column of 26 cells: " + JSON.stringify(shown));
  assert.ok(shown.swipe && shown.tail, "the line's rest a swipe away: " + JSON.stringify(shown));
  assert.equal(shown.tibetanOverflow, "visible", "the Tibetan station's glyphs not clipped at its box");

  // a tap on a row shows its log's texts whole, within the panel
  const whole = page.locator(".panel-logbook .fl-whole > div");
  assert.equal(await whole.count(), 0);
  await tapsShowWhole(rows, whole, page.locator(".panel-logbook"), ["Radio Misr Al Qahira, \u2068" + CAIRO + "\u2069", DETAILS]);
  await context.close();
});

// A picked log with a long text (a pasted note of 10 000 characters): its
// text scrolls in a box of its own below the list, which keeps its rows on
// a phone and on a tablet, so the channel's other logs can still be picked.
test("a picked log's long text leaves the Logbook panel's list its rows", async () => {
  const NOTE = "Heard with a fading signal and music. ".repeat(263).slice(0, 10000);
  for (const shape of [{ viewport: { width: 390, height: 844 }, hasTouch: true }, { viewport: { width: 1280, height: 800 }, hasTouch: false }]) {
    const context = await browser.newContext(shape);
    const page = await context.newPage();
    await page.goto(info.origin + "/#token=" + info.token);
    await status(page).filter({ hasText: /^Connected$/ }).waitFor();
    const entry = (id, station, details) => ({ id, lead: "   1440.0", itu: "D", station, location: "", tail: "2024-Mar-15 12:00  45444",
      details, whole: [station, ...(details ? [details] : [])], date: NOON, frequency: 1440, recording: false, in_analysis: false });
    await standIn(page, { "logbook.get": { khz: 1440, station_location_length: 20,
      entries: [entry(1, "Long Note", NOTE), entry(2, "Second", ""), entry(3, "Third", "")] } });
    await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
    await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
    const rows = page.locator(".panel-logbook [role='option']");
    await rows.nth(2).waitFor();
    await rows.first().click();
    await page.locator(".panel-logbook .fl-whole > div").nth(1).waitFor();
    const measured = await page.evaluate(() => {
      const list = document.querySelector(".panel-logbook [role='listbox']");
      const whole = document.querySelector(".panel-logbook .fl-whole");
      const row = list.querySelector("[role='option']");
      return { list: list.getBoundingClientRect().height, row: row.getBoundingClientRect().height,
        scrolls: whole.scrollHeight > whole.clientHeight && getComputedStyle(whole).overflowY === "auto" };
    });
    assert.ok(measured.list >= 2 * measured.row, JSON.stringify({ shape, measured }));
    assert.ok(measured.scrolls, "the long text scrolls in its own box: " + JSON.stringify(measured));
    await rows.nth(2).click();
    assert.deepEqual(await page.locator(".panel-logbook .fl-whole > div").allTextContents(), ["Third"]);
    await context.close();
  }
});

// A user's texts as stores hold them: a line break and a tab, 5000 marks on
// a letter, a right-to-left override, 200 characters and an Arabic name
// longer than a phone's row.
const MIXED = {
  breaks: "BBC\nWorld\tService",
  marks: "e" + "\u0301".repeat(5000) + "x",
  override: "\u202eOverride QTH\nx",
  long: "Radio ".repeat(33) + "End",
  arabic: "\u0625\u0630\u0627\u0639\u0629 \u0627\u0644\u0642\u0631\u0622\u0646 \u0627\u0644\u0643\u0631\u064a\u0645, \u0627\u0644\u0631\u064a\u0627\u0636 ".repeat(4),
};

test("a user's texts keep to one line, to their cells and to their own direction, in the program's fonts, on a phone and a tablet", async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 1024, height: 768 }]) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(info.origin + "/#token=" + info.token);
    await status(page).filter({ hasText: /^Connected$/ }).waitFor();
    const empty = { stations: "", countries: "", details: "", frequencies: "" };
    const log = (id, text) => ({ id, lead: "   1440.0", tail: "", details: text, whole: [text, text], date: NOON, itu: "D", station: text, location: "", frequency: 1440,
      recording: false, in_analysis: false });
    await standIn(page, {
      "logbook.get": { khz: 1440, station_location_length: 20, entries: [log(1, "plain log"), log(2, MIXED.long), log(3, MIXED.breaks),
        log(4, MIXED.marks), log(5, MIXED.override)] },
      "logbook.search_parameters": { ...empty, presets: [MIXED.marks, MIXED.long, MIXED.override, MIXED.breaks].map((title) => ({ title, fields: { ...empty, stations: "x" } })) },
      "log.open": { mode: "view", viewer: false, title: " View Log for 1440.0 kHz", frequency_khz: 1440.0, fields: LOG_FIELDS,
        sinpo: ["-", "-", "-", "-", "-"], recording: MIXED.breaks, phasing_text: "", resources: [MIXED.breaks, "https://example.invalid/" + MIXED.override], id: 3, rx_qth_name: MIXED.breaks,
        upload_text: "Log was not published", mwlist: { allowed: false, on: false, offset_allowed: false } },
      "log.lists": { ...LISTS, qths: [{ uuid: "q1", name: MIXED.breaks, mwlist_id: "" }, { uuid: "q2", name: MIXED.override, mwlist_id: "" },
        { uuid: "q3", name: MIXED.long, mwlist_id: "" }] },
    });
    // Every user's text shown: its signs and no control, within its cell, isolated.
    const checkTexts = async (scope, what) => {
      const problems = await page.evaluate(([scope, mixed]) => {
        const found = [];
        if (!document.querySelector(scope + " .user-line")) found.push("no user's text in " + scope);
        for (const node of document.querySelectorAll(scope + " .user-line")) {
          const text = node.textContent;
          if (/[\u0000-\u001f\u007f\u0085\u2028\u2029]/u.test(text)) found.push("a raw control in " + JSON.stringify(text.slice(0, 40)));
          if (/[\u0300-\u036f]{5}/u.test(text)) found.push("more than four marks on a letter");
          if (getComputedStyle(node).unicodeBidi !== "isolate") found.push("not isolated: " + JSON.stringify(text.slice(0, 40)));
          const box = node.getBoundingClientRect(), room = node.parentElement.getBoundingClientRect();
          if (box.width > 0 && (box.right > room.right + 1 || box.left < room.left - 1)) found.push("outside its cell: " + JSON.stringify(text.slice(0, 40)));
          // the recording's name alone is shown whole, wrapped at any character, never past its cell
          const wraps = node.classList.contains("le-recording") || node.parentElement.classList.contains("fl-whole") ? "pre-wrap" : "pre";
          if (box.height > 0 && getComputedStyle(node).whiteSpace !== wraps) found.push("may wrap: " + JSON.stringify(text.slice(0, 40)));
          // its own direction decides where it is cut: a right-to-left one at its left
          if (node.dir !== "auto") found.push("not in its own direction: " + JSON.stringify(text.slice(0, 40)));
          if (/^[\u0600-\u06ff]/u.test(text) && getComputedStyle(node).direction !== "rtl") found.push("an Arabic text laid out left to right");
          // an override inside the text ends with it: none reaches the program's ", " after it
          const overridden = [false];
          for (const c of text) {
            if (/[\u2066-\u2068]/u.test(c)) overridden.push(false);
            else if (c === "\u2069" && overridden.length > 1) overridden.pop();
            else if (/[\u202a-\u202e]/u.test(c)) overridden[overridden.length - 1] = true;
            else if (c === "," && overridden[overridden.length - 1]) found.push("an override reaches the words after it: " + JSON.stringify(text.slice(0, 40)));
          }
        }
        // nowhere on the page a user's text as stored, but in its fields and tooltips
        for (const raw of mixed) if (document.body.innerText.includes(raw)) found.push("shown raw: " + JSON.stringify(raw.slice(0, 40)));
        // rows of a list as tall as one another, whatever signs they hold
        for (const list of document.querySelectorAll(scope + " .fl-presets, " + scope + " .picker-list")) {
          const heights = new Set([...list.children].map((row) => Math.round(row.getBoundingClientRect().height)));
          if (heights.size > 1) found.push("rows of unlike heights: " + [...heights]);
        }
        return found;
      }, [scope, [MIXED.breaks, MIXED.marks, MIXED.override]]);
      assert.deepEqual(problems, [], what + " at " + viewport.width + "x" + viewport.height);
    };

    await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 1, logbook: 1, notes: 1 } });
    await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
    const rows = page.locator(".panel-logbook [role='option']");
    await rows.nth(4).waitFor();
    const heights = await rows.evaluateAll((all) => all.map((row) => Math.round(row.getBoundingClientRect().height)));
    assert.equal(new Set(heights).size, 1, "every log's row as tall as a plain one's: " + heights);
    await checkTexts(".panel-logbook", "the Logbook");
    // the signs in the program's own symbols font, none of the machine's,
    // once the page has it (the browser draws with another while it loads)
    await page.evaluate(async () => { await document.fonts.load("15px OstrelaSymbols", "\u240a"); await document.fonts.ready; });
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: ".panel-logbook .user-line" });
    const fonts = [];
    for (const nodeId of nodeIds) fonts.push(...(await cdp.send("CSS.getPlatformFontsForNode", { nodeId })).fonts);
    const signs = fonts.filter((font) => /Symbols/.test(font.familyName));
    assert.ok(signs.length && signs.every((font) => font.isCustomFont), "the signs' font: " + JSON.stringify(fonts));

    await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click();
    const find = page.locator(".find-logs");
    await find.locator(".fl-presets button").nth(3).waitFor();
    for (const button of await find.locator(".fl-presets button, button:text-is('Save Preset')").all()) {
      const box = await button.boundingBox();
      assert.ok(box && box.width > 20 && box.height > 10, "a preset button and Save Preset drawn: " + JSON.stringify(box));
      const dialog = await find.boundingBox();
      assert.ok(box.x >= dialog.x - 1 && box.x + box.width <= dialog.x + dialog.width + 1, "within the dialog");
    }
    const fields = await find.locator(".fl-fields").boundingBox();
    const presets = await find.locator(".fl-presets").boundingBox();
    assert.ok(presets.y >= fields.y + fields.height - 1 || presets.x >= fields.x + fields.width - 1, "the presets draw over no field");
    await checkTexts(".find-logs", "Find in Logs' presets");
    await page.locator(".find-logs button", { hasText: "Close" }).click().catch(() => page.keyboard.press("Escape"));
    await page.locator(".find-logs").waitFor({ state: "detached" });

    await rows.first().click();
    await page.locator(".panel-logbook button", { hasText: "View/Edit Log" }).click();
    const editor = page.locator(".log-editor");
    await editor.waitFor();
    await checkTexts(".log-editor", "the log editor's RX QTH and recording");
    await editor.locator("button", { hasText: "Show Resources" }).click();
    const resources = page.locator(".dialog", { hasText: "Log Entry Resources" });
    await resources.locator(".le-resource").nth(1).waitFor();
    await checkTexts(".scrim:last-child .dialog", "a log's resources");
    await page.keyboard.press("Escape");
    await resources.waitFor({ state: "detached" });
    await editor.locator("button", { hasText: "BBC" }).click();
    await page.locator(".picker .picker-row").nth(2).waitFor();
    await checkTexts(".picker", "the RX QTH picker");
    await page.keyboard.press("Escape");
    await page.locator(".picker").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });

    // the Database panel's stations, their notices and description, and a note of several lines
    const listed = (name, extra) => station(name, { location: MIXED.override, language: MIXED.marks, description: [name, MIXED.breaks, MIXED.arabic], ...extra });
    await standIn(page, {
      "database.get": { khz: 1440, database: "MWLIST", can_switch: true, have_language: true, station_space: 7,
        locations: [MIXED.breaks, "All"], pc_locations: [MIXED.breaks], pc_on_air_only: false,
        stations: [listed("plain"), listed(MIXED.breaks), listed(MIXED.marks), listed(MIXED.arabic), listed(MIXED.long),
          { notice: true, station: MIXED.override }, { notice: true, station: MIXED.breaks }] },
      "notes.get": { khz: 1440, can_add: true, entries: [{ date: NOON, text: [MIXED.breaks, "\u202eOverride note", MIXED.marks, MIXED.arabic].join("\n") }] },
    });
    await setState({ player: { position: { khz: 1440, time: NOON } }, panels: { database: 2, logbook: 1, notes: 2 } });
    await page.locator(".panel-tabs button", { hasText: "Database" }).click();
    const stationRows = page.locator(".panel-database [role='option']");
    await stationRows.nth(4).waitFor();
    await stationRows.nth(3).click();
    await page.locator(".panel-description div").nth(2).waitFor();
    const stationHeights = await stationRows.evaluateAll((all) => all.map((row) => Math.round(row.getBoundingClientRect().height)));
    assert.equal(new Set(stationHeights).size, 1, "every station's row as tall as a plain one's: " + stationHeights);
    await checkTexts(".panel-database", "the Database panel");
    await page.locator(".panel-tabs button", { hasText: "Notes" }).click();
    await page.locator(".note-text div").nth(3).waitFor();
    await checkTexts(".panel-notes", "the Notes");
    await context.close();
  }
});

test("a delta ahead of its predecessor waits for it and asks for a snapshot", async () => {
  const page = await openPage("#token=" + info.token);
  const sent = [];
  page.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(String(frame.payload))));
  await status(page).filter({ hasText: /^Connected$/ }).waitFor();
  const rev = await setState({ order: "first" });
  await page.waitForFunction((want) => window.ostrela.state?.order === want, "first");
  // Deltas delivered to the client out of order, as if one were late.
  const applied = await page.evaluate((base) => {
    const deliver = (message) => window.ostrela._receive(JSON.stringify(message));
    deliver({ kind: "delta", rev: base + 2, changes: { order: "third" } });
    const early = window.ostrela.state.order;
    deliver({ kind: "delta", rev: base + 1, changes: { order: "second", extra: 1 } });
    return [early, window.ostrela.state.order, window.ostrela.state.extra];
  }, rev);
  assert.deepEqual(applied, ["first", "third", 1]);
  assert.ok(sent.some((text) => JSON.parse(text).name === "session.get_snapshot"), "the gap asked for a snapshot");
  await page.context().close();
});
