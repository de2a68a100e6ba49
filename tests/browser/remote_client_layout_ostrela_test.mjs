// The browser client on phones, tablets and a PC's screen against the real
// program under Xvfb: no axe-core violation and no control too small for
// the pointer with More Options, the log editor and the PC's file listing
// open, the phone's overview a third of its height or more, turning the
// device keeping the connection, the state and the tiles, a log whose
// recording is chosen from the PC's listing (in the PC's order, hidden
// folders too), one whose recording the PC has no room for failing in the
// copy's words, a logbook imported from the listing, and playback started
// here without listening paused by the PC with the page saying why, then
// going on, heard here, after the notice's "Listen here".
// Environment: as real_program.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, statfsSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { TOKEN, connected, importedDocument, launchChromium, missingTool, readJson, startOstrela, startX, stopAll, waitFor, workFolder, writeHomeLocation } from "./real_program.mjs";
import { SIZES, axeViolations, leastTarget, overviewTilesShown, smallControls } from "./page_checks.mjs";

const NOON = Date.UTC(2024, 2, 15, 12, 0, 0);
const SHAPES = [
  ["landscape", { width: 1280, height: 800 }, false],
  ["portrait", { width: 800, height: 1280 }, true],
  ...SIZES.map(([name, shape]) => [name, shape.viewport, shape.touch]),
];
const FOLDERS = ["a", "clips", ".hidden", "B"];  // made in this order; listed in byte order
let x, work, ostrela, browser, clip;
const missing = missingTool();
const needsX = { skip: missing ? "no " + missing + " here" : false };

before(async () => {
  if (missing) return;
  work = workFolder();
  // two minutes around noon at 1 MHz: a carrier with a tone
  const document = importedDocument(work.dir, ["--format", "rcvr", "--rate", "125000", "--seconds", "120",
    "--start", "2024-03-15T11:59:00", "--tone", "0,0.3", "--tone", "1000,0.05", "--noise", "0.001"]);
  // the PC's recording folder is the analysis's: folders in it, and a short recording in one
  const recordings = join(work.dir, "rec");
  for (const name of FOLDERS) mkdirSync(join(recordings, name));
  execFileSync(process.env.OSTRELA_SYNTH, ["--format", "rcvr", "--rate", "125000", "--seconds", "1", "--start", "2024-03-15T12:01:00",
    "--out", join(recordings, "clips")], { stdio: ["ignore", "ignore", "inherit"] });
  [clip] = readdirSync(join(recordings, "clips"));
  // another logbook to import, where the PC's import browser starts
  const other = join(work.dir, "other");
  mkdirSync(other);
  writeFileSync(join(other, "friend.json"), JSON.stringify([{ date: "2024-03-14 21:30", frequency_khz: 1440, station: "Radio Friend",
    country: "LUX", language: "", qth: "Cabin" }]));
  const home = join(work.dir, "home");
  writeHomeLocation(home);
  x = await startX();
  ostrela = await startOstrela({ home, x, args: [document], preferences: { log: { logfile_import_path: other } } });
  browser = await launchChromium(ostrela.ca);
});

after(() => stopAll({ browser, ostrela, x, work }));

// A page of a fresh context of that size (a touch screen's or a mouse's),
// paired, connected and showing the PC's overview.
async function openPage(viewport, touch) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, hasTouch: touch, isMobile: touch });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(ostrela.origin + "/#token=" + TOKEN);
  await connected(page);
  await page.waitForFunction(() => typeof window.ostrela.state?.overview?.id === "string", null, { timeout: 30000 });
  return page;
}

const topBox = (page) => page.locator("#dialogs .scrim").last();

async function tab(page, name) {
  const button = page.locator(".panel-tabs button", { hasText: name });
  if (await button.getAttribute("aria-pressed") !== "true") await button.click();
  await page.locator(".panel-body").waitFor();
}

// The log editor for a typed frequency, from the Logbook panel.
async function newLog(page, khz) {
  await tab(page, "Logbook");
  await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click();
  await topBox(page).locator("input").fill(khz);
  await topBox(page).locator("button", { hasText: "Add log" }).click();
  const editor = page.locator(".log-editor");
  await editor.locator(".dialog-title", { hasText: "New Log for " + khz + " kHz" }).waitFor({ timeout: 30000 });
  return editor;
}

// The PC's recording listing opened from the log editor's Select.
async function selectRecording(page, editor) {
  await editor.getByRole("button", { name: "Select", exact: true }).click();
  const browserBox = topBox(page);
  await browserBox.locator(".dialog-title", { hasText: "Select a Recording" }).waitFor();
  await browserBox.locator(".fb-row", { hasText: "[dir] clips" }).waitFor({ timeout: 30000 });
  return browserBox;
}

const tilesShown = (page) => overviewTilesShown(page);

for (const [name, viewport, touch] of SHAPES) {
  test(`${name}: no axe-core violation and no control too small, with More Options, the log editor and the PC's listing open`, needsX, async () => {
    const page = await openPage(viewport, touch);
    const least = await leastTarget(page);
    const check = async (what) => {
      assert.deepEqual(await axeViolations(page), [], what);
      assert.deepEqual(await smallControls(page, least), [], what);
    };
    await tilesShown(page);
    await check("the page");
    if (name === "phone upright") {
      const overview = await page.locator("#overview").boundingBox();
      assert.ok(overview.height >= 0.35 * viewport.height, "the overview: " + overview.height);
    }
    await page.locator("#open-more").click();
    await topBox(page).locator(".more-menu").waitFor();
    await check("More Options");
    await page.keyboard.press("Escape");
    const editor = await newLog(page, "999");
    await check("the log editor");
    await selectRecording(page, editor);
    await check("the PC's listing");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator("#dialogs .scrim").first().waitFor({ state: "detached" });
    assert.deepEqual(page.dialogs, []);
    await page.context().close();
  });
}

test("turning the device keeps the connection, the state and the tiles drawn", needsX, async () => {
  const page = await openPage({ width: 800, height: 1280 }, true);
  await tilesShown(page);
  await page.evaluate(() => {
    window.kept = { welcome: window.ostrela.welcome, socket: window.ostrela.socket,
      tiles: [...document.querySelectorAll("#overview .ov-picture img")] };
  });
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }, { width: 800, height: 1280 }]) {
    await page.setViewportSize(viewport);
    await tilesShown(page);
    const kept = await page.evaluate(() => ({
      connection: window.kept.welcome === window.ostrela.welcome && window.kept.socket === window.ostrela.socket,
      tiles: window.kept.tiles.every((img) => img.isConnected && img.complete),
      state: typeof window.ostrela.state?.overview?.id === "string",
    }));
    assert.deepEqual(kept, { connection: true, tiles: true, state: true }, JSON.stringify(viewport));
  }
  await page.context().close();
});

test("a log's recording chosen from the PC's listing, in the PC's order with hidden folders, is copied to the logbook's recordings", needsX, async () => {
  const page = await openPage({ width: 390, height: 844 }, true);
  const editor = await newLog(page, "998");
  await editor.locator(".le-station").fill("Radio Listing");
  const listing = await selectRecording(page, editor);
  assert.deepEqual((await listing.locator(".fb-places button").allTextContents()).slice(0, 2), ["Recordings", "Log Recordings"]);
  assert.equal(await listing.locator(".fb-places button.down").textContent(), "Recordings");
  const dirs = (await listing.locator(".fb-row .fb-name").allTextContents()).filter((text) => text.startsWith("[dir] "));
  assert.deepEqual(dirs, ["[dir] ..", "[dir] .hidden", "[dir] B", "[dir] a", "[dir] clips"]);
  await listing.locator(".fb-row", { hasText: "[dir] clips" }).click();
  await listing.locator(".fb-row", { hasText: clip }).click();
  await listing.getByRole("button", { name: "Select", exact: true }).click();
  await editor.locator(".le-recording", { hasText: clip }).waitFor();
  await editor.locator("button", { hasText: "Click to select" }).click();
  await page.locator(".picker-row", { hasText: "Home" }).click();
  await editor.locator("button", { hasText: "Save Log" }).click();
  await editor.waitFor({ state: "detached", timeout: 30000 });
  const file = join(ostrela.folder, "logbook.json");
  const stored = await waitFor(() => (existsSync(file) ? readJson(file) : []).find((log) => log.station === "Radio Listing"), 10, "the log in logbook.json");
  assert.equal(stored.recording, clip);
  assert.ok(existsSync(join(ostrela.folder, "logbook_recordings", clip)), "the recording copied for the log");
  assert.equal(await page.locator("#dialogs .scrim").count(), 0, "no refusal");
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("a log whose recording the PC has no room for fails on the page in the copy's words, and nothing is stored", needsX, async () => {
  // a WAV head and then nothing written: larger than the room of the PC's data folder
  const { bavail, bsize } = statfsSync(ostrela.folder);
  const huge = join(work.dir, "rec", "clips", "huge.wav");
  writeFileSync(huge, Buffer.from("RIFF\0\0\0\0WAVE", "latin1"));
  truncateSync(huge, bavail * bsize + 1e12);
  try {
    const page = await openPage({ width: 1280, height: 800 }, false);
    const editor = await newLog(page, "997");
    await editor.locator(".le-station").fill("Radio Roomless");
    const listing = await selectRecording(page, editor);
    await listing.locator(".fb-row", { hasText: "[dir] clips" }).click();
    await listing.locator(".fb-row", { hasText: "huge.wav" }).click();
    await listing.getByRole("button", { name: "Select", exact: true }).click();
    await editor.locator(".le-recording", { hasText: "huge.wav" }).waitFor();
    // the RX QTH of the log saved before, or none yet
    const qth = editor.locator(".le-row", { hasText: "RX QTH:" }).locator("button").first();
    if (await qth.textContent() !== "Home") {
      await qth.click();
      await page.locator(".picker-row", { hasText: "Home" }).click();
    }
    await editor.locator("button", { hasText: "Save Log" }).click();
    const told = topBox(page).locator(".dialog-text", { hasText: "Not enough room:" });
    await told.waitFor({ timeout: 30000 });
    const folder = join(ostrela.folder, "logbook_recordings");
    const text = await told.textContent();
    assert.ok(text.startsWith("Failed to copy\n" + huge + "\nto\n" + join(folder, "huge.wav") + "\nNot enough room: "), text);
    assert.ok(text.endsWith(" free on " + folder + "."), text);
    await topBox(page).locator("button", { hasText: "OK" }).click();
    assert.equal(await editor.count(), 1, "the editor stays open");
    const file = join(ostrela.folder, "logbook.json");
    assert.equal((existsSync(file) ? readJson(file) : []).filter((log) => log.station === "Radio Roomless").length, 0);
    assert.deepEqual(readdirSync(folder).filter((name) => name !== clip), [], "nothing left in the logbook's recordings");
    assert.deepEqual(page.dialogs, []);
    await page.context().close();
  } finally {
    rmSync(huge);
  }
});

test("a logbook chosen from the PC's listing is imported", needsX, async () => {
  const page = await openPage({ width: 800, height: 1280 }, true);
  await page.locator("#open-more").click();
  await topBox(page).locator("button", { hasText: "Import Logbook" }).click();
  const listing = topBox(page);
  await listing.locator(".dialog-title", { hasText: "Import logs from another logbook and add it to this logbook" }).waitFor();
  await listing.locator(".fb-row", { hasText: "friend.json" }).click();
  await listing.locator("button", { hasText: "Import Logs" }).click();
  await topBox(page).locator(".dialog-text", { hasText: "added: 1" }).waitFor({ timeout: 30000 });
  await topBox(page).locator("button", { hasText: "OK" }).click();
  const file = join(ostrela.folder, "logbook.json");
  const imported = await waitFor(() => (existsSync(file) ? readJson(file) : []).find((log) => log.station === "Radio Friend"), 10, "the imported log");
  assert.equal(imported.frequency_khz, 1440);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("playback started here while this device does not listen is paused by the PC, the page says why, and its \u201cListen here\u201d resumes it", needsX, async () => {
  const page = await openPage({ width: 390, height: 844 }, true);
  // every text the notice shows, as it shows it (the pause may come soon after the start)
  await page.evaluate(() => {
    window.notices = [];
    new MutationObserver(() => {
      const text = document.querySelector("#player .pl-notice")?.textContent ?? null;
      if (text !== null && window.notices.at(-1) !== text) window.notices.push(text);
    }).observe(document.getElementById("player"), { childList: true, subtree: true, characterData: true });
  });
  await page.evaluate((time) => window.ostrela.command("overview.play_at", { khz: 1000, time }), NOON);
  // the PC's grace for a tablet to listen is 3 s
  await page.waitForFunction(() => window.ostrela.state.player?.playing === false && window.notices.length >= 2, null, { timeout: 30000 });
  const notices = await page.evaluate(() => window.notices);
  assert.match(notices[0], /is heard only here, and this device is not listening: tap \u201cListen here\u201d, or it pauses\./);
  assert.match(notices.at(-1), /^Paused: this device started playback but is not listening\./);
  assert.equal(await page.evaluate(() => window.ostrela.state.audio.owner === window.ostrela.welcome.session), true, "the playback is this device's");
  assert.equal(await page.locator(".pl-sheet-head button", { hasText: "Play" }).count(), 1);

  // "Listen here" in the notice: once this device's audio runs, the playback goes on, heard here
  await page.evaluate(() => {
    window.audioFrames = 0;
    const frame = window.ostrela.handlers.frame;
    window.ostrela.handlers.frame = (decoded) => { if (decoded.type === 257) ++window.audioFrames; frame(decoded); };
  });
  await page.locator(".pl-notice button", { hasText: "Listen here" }).click();
  await page.locator(".pl-notice").waitFor({ state: "detached" });
  await page.waitForFunction(() => window.ostrela.state.player?.playing === true && window.ostrela.state.audio.listeners === 1, null, { timeout: 30000 });
  // four seconds of audio on, past the PC's 3 s for a tablet to listen: still playing, heard here
  await page.waitForFunction(() => window.audioFrames >= 80, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.ostrela.state.player.playing), true);
  assert.equal(await page.locator(".pl-notice").count(), 0);
  await page.context().close();
});
