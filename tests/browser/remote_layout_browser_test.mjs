// The browser client's layouts and touch in headless Chromium against
// remote_serve, the PC's state and answers stood in inside the page: a
// layout for a tablet held either way and for a phone, rotation keeping
// the page as it was, controls and slider thumbs large enough for the
// pointer, no axe-core violation with any of the client's boxes open,
// Escape closing each, the tabs, a log's line and a recording's name whole
// on every screen, no PC keyboard hint on a touch screen, this device told
// why playback it started is paused and the notice's "Listen here"
// resuming it, and the page installed as an app.
// Environment: REMOTE_SERVE (the program), CLIENT_DIR (the built client),
// CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startRemoteServe, waitFor } from "./real_program.mjs";
import { SIZES, axeViolations, launchProfile, leastTarget, sentArgs, smallControls } from "./page_checks.mjs";
import { ANSWERS, BOXES, MARKUP, STATE, openEditor, openPage as openStoodIn, tab, topBox } from "./stood_in.mjs";

const LANDSCAPE = { viewport: { width: 1280, height: 800 }, touch: false };
const PORTRAIT = { viewport: { width: 800, height: 1280 }, touch: true };
const PHONE = { viewport: { width: 390, height: 844 }, touch: true };
let browser, origin, token, stop, ca;

before(async () => {
  ({ origin, token, browser, stop, ca } = await startRemoteServe("ostrela-layout-browser-"));
});

after(() => stop?.());

const openPage = (shape, options) => openStoodIn({ browser, origin, token }, shape, options);
const box = (page, selector) => page.locator(selector).first().boundingBox();

test("landscape: the overview beside the player and the panels; portrait: above them; a phone: on top, the player a sheet folding to one row", async () => {
  let page = await openPage(LANDSCAPE);
  let overview = await box(page, "#overview"), player = await box(page, "#player"), panels = await box(page, "#panels");
  assert.ok(overview.x + overview.width <= player.x && Math.abs(player.x - panels.x) < 1 && player.y + player.height <= panels.y + 1, "side by side");
  assert.ok(overview.height >= 800 - 60, "the overview is as tall as the page below its top row: " + overview.height);
  await page.context().close();

  page = await openPage(PORTRAIT);
  overview = await box(page, "#overview"), player = await box(page, "#player"), panels = await box(page, "#panels");
  assert.ok(overview.y + overview.height <= player.y + 1 && overview.width >= 799, "the overview above, the page wide: " + JSON.stringify(overview));
  assert.ok(Math.abs(player.y - panels.y) < 1 && player.x + player.width <= panels.x + 1, "player and panels side by side under it");
  assert.ok(overview.height >= 0.5 * 1280, "the overview takes half the screen or more: " + overview.height);
  await page.context().close();

  page = await openPage(PHONE);
  const share = async () => (await box(page, "#overview")).height / 844;
  assert.ok(await share() >= 0.35, "the overview: " + await share());
  // folded: one row of Play, the frequency and the demodulator
  const head = page.locator(".pl-sheet-head");
  assert.equal(await page.locator(".pl-body").isVisible(), false);
  assert.deepEqual(await head.locator("button, .pl-sheet-frequency, select").evaluateAll((nodes) => nodes.map((node) => node.value || node.textContent)),
    ["Play", "999 kHz", "0", "\u25b4"]);
  const middles = await page.locator(".pl-sheet-head > *").evaluateAll((nodes) => nodes.map((node) => {
    const box = node.getBoundingClientRect();
    return Math.round(box.top + box.height / 2);
  }));
  assert.ok(Math.max(...middles) - Math.min(...middles) <= 2, "one row: " + middles);
  await page.locator(".pl-demodulator").selectOption("1");
  assert.deepEqual(await sentArgs(page, "player.press_demodulator"), [{ index: 1 }]);
  await page.locator(".pl-fold").click();
  assert.equal(await page.locator(".pl-fold").getAttribute("aria-expanded"), "true");
  await page.locator(".pl-slider", { hasText: "Volume" }).waitFor();
  assert.ok(await share() >= 0.35, "unfolded the overview keeps its share: " + await share());
  await page.locator(".pl-fold").click();
  assert.equal(await page.locator(".pl-body").isVisible(), false);
  // the panels and carrier views as tabs over the overview's place
  await page.locator(".panel-tabs button", { hasText: "Database" }).click();
  const body = await box(page, ".panel-body");
  overview = await box(page, "#overview");
  assert.ok(Math.abs(body.x - overview.x) < 1 && Math.abs(body.width - overview.width) < 1 && Math.abs(body.y + body.height - overview.y - overview.height) < 1,
    "the panel lies over the overview: " + JSON.stringify([body, overview]));
  await page.locator(".panel-database [role='option'] span", { hasText: MARKUP }).waitFor();
  await page.locator(".panel-tabs button", { hasText: "Overview" }).click();
  assert.equal(await page.locator(".panel-body").isVisible(), false);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("turning the device keeps the connection, the state, the open panel and the player sheet", async () => {
  const page = await openPage(PHONE);
  await page.locator(".panel-tabs button", { hasText: "Logbook" }).click();
  await page.locator(".panel-logbook [role='option']", { hasText: "Radio X" }).click();
  await page.locator(".pl-fold").click();
  const before = await page.evaluate(() => {
    window.kept = { welcome: window.ostrela.welcome, socket: window.ostrela.socket, state: window.ostrela.state };
    return window.ostrela.copy.rev;
  });
  for (const viewport of [PORTRAIT.viewport, LANDSCAPE.viewport, PHONE.viewport]) {
    await page.setViewportSize(viewport);
    const kept = await page.evaluate(() => ({
      same: window.kept.welcome === window.ostrela.welcome && window.kept.socket === window.ostrela.socket && window.kept.state === window.ostrela.state,
      rev: window.ostrela.copy.rev,
    }));
    assert.deepEqual(kept, { same: true, rev: before }, "at " + JSON.stringify(viewport));
    assert.equal(await page.locator(".panel-logbook [role='option'].selected").textContent(), "    999.0DRadio X2024-Mar-15 12:00       ");
    await page.locator(".panel-logbook").waitFor();
  }
  assert.equal(await page.locator(".pl-fold").getAttribute("aria-expanded"), "true", "the sheet as it was");
  assert.equal((await sentArgs(page, "logbook.get")).length, 1, "nothing asked again");
  await page.context().close();
});

for (const [name, shape] of [["landscape", LANDSCAPE], ["portrait", PORTRAIT], ...SIZES]) {
  test(`${name}: no axe-core violation and no control too small for the pointer, on the page and in every box; Escape closes each box`, async () => {
    const page = await openPage(shape);
    const least = await leastTarget(page);
    assert.equal(least, shape.touch ? 44 : 24);
    const check = async (what) => {
      assert.deepEqual(await axeViolations(page), [], what);
      assert.deepEqual(await smallControls(page, least), [], what);
    };
    await check("the page");
    if (await page.locator(".pl-fold").isVisible()) await page.locator(".pl-fold").click();
    for (const panel of ["Database", "Logbook", "Notes", "Carrier Views"]) {
      await tab(page, panel);
      await check("the " + panel + " panel, the player unfolded");
    }
    for (const [title, open] of BOXES) {
      await open(page);
      const shown = topBox(page).locator(".dialog-title").first();
      await shown.waitFor();
      assert.equal(await shown.textContent(), title);
      assert.equal(await topBox(page).locator("[role='dialog']").getAttribute("aria-labelledby"), await shown.getAttribute("id"), title + " is named");
      await check(title);
      const count = await page.locator("#dialogs .scrim").count();
      await page.keyboard.press("Escape");
      await waitFor(async () => await page.locator("#dialogs .scrim").count() === count - 1, 10, "Escape to close " + title);
      while (await page.locator("#dialogs .scrim").count() > 0) await page.keyboard.press("Escape");
    }
    assert.deepEqual(await sentArgs(page, "log.save"), [], "Escape saves nothing");
    assert.deepEqual(await sentArgs(page, "carrier_view.generate"), []);
    assert.deepEqual(await sentArgs(page, "logbook.import"), []);
    assert.deepEqual(page.dialogs, []);
    await page.context().close();
  });
}

// What of a shown element's text lies outside its box, or its box outside
// the box of `within` (a selector of an element around it): [what, how far] each.
function cutText(page, selector, within) {
  return page.evaluate(({ selector, within }) => [...document.querySelectorAll(selector)].filter((node) => node.getClientRects().length).flatMap((node) => {
    const box = node.getBoundingClientRect(), outer = node.closest(within).getBoundingClientRect();
    const cut = [];
    if (node.scrollWidth > node.clientWidth + 1) cut.push(["text wider than its box", node.scrollWidth - node.clientWidth]);
    if (node.scrollHeight > node.clientHeight + 1) cut.push(["text taller than its box", node.scrollHeight - node.clientHeight]);
    if (box.left < outer.left - 1 || box.right > outer.right + 1) cut.push(["beyond " + within, Math.max(outer.left - box.left, box.right - outer.right)]);
    return cut.map(([how, by]) => [node.textContent.slice(0, 30) + ": " + how, Math.round(by)]);
  }), { selector, within });
}

const LONG_LOG = { lead: "   1440.0", itu: "LUX", station: "Radio Luxembourg", location: "Junglinster", tail: "2024-Mar-15 12:00  45444",
  details: "fading in and out, German, 30dB" };
const RECORDING = "perseus_20240315_120000Z_999kHz_ch1_antenna-north.wav";

for (const [name, shape] of SIZES) {
  test(`${name}: the panels' tabs, the Logbook panel's lines and the log editor's recording name show whole`, async () => {
    const answers = structuredClone(ANSWERS);
    Object.assign(answers["logbook.get"].entries[0], LONG_LOG);
    answers["logbook.get"].station_location_length = 29;
    answers["log.last_recording"] = { filename: RECORDING, frequency_khz: 999, date: "2024-03-15 11:58" };
    const page = await openPage(shape, { answers });
    assert.deepEqual(await cutText(page, ".panel-tabs button", ".panel-tabs"), [], "the tabs");
    assert.equal(await page.locator(".panel-tabs").evaluate((bar) => bar.scrollWidth <= bar.clientWidth), true, "no tab lies to the side");
    await tab(page, "Logbook");
    await page.locator(".panel-logbook [role='option']", { hasText: "Junglinster" }).waitFor();
    assert.deepEqual(await cutText(page, ".panel-logbook [role='option'] > *", "[role='option']"), [], "the log's line, each text in its cell");
    assert.equal(await page.locator(".panel-body").evaluate((body) => body.scrollWidth <= body.clientWidth), true, "nothing to the side in the panel");
    await openEditor(page);
    await topBox(page).locator("button", { hasText: "Last" }).click();
    const recording = topBox(page).locator(".le-recording");
    await recording.filter({ hasText: RECORDING }).waitFor();
    assert.equal(await recording.textContent(), RECORDING);
    assert.deepEqual(await cutText(page, ".le-recording", ".log-editor"), [], "the recording's name");
    assert.ok((await recording.boundingBox()).width >= 150, "room for the name: " + (await recording.boundingBox()).width);
    assert.deepEqual(await axeViolations(page), []);
    await page.context().close();
  });
}

test("with no receiving location on the PC the RX QTH button says to define one in the PC's QTH Manager, and no empty picker opens", async () => {
  const answers = structuredClone(ANSWERS);
  answers["log.lists"].qths = [];
  const page = await openPage(PHONE, { answers });
  await openEditor(page);
  await topBox(page).locator("button", { hasText: "Click to select" }).click();
  const told = topBox(page);
  await told.locator(".dialog-title", { hasText: "Select RX QTH" }).waitFor();
  assert.equal(await told.locator(".dialog-text").textContent(),
    "No receiving location (RX QTH) is defined yet: define one on the PC in its QTH Manager (More Options, Manage QTHs).");
  assert.equal(await page.locator(".picker").count(), 0);
  await told.locator("button", { hasText: "OK" }).click();
  assert.equal(await page.locator(".log-editor").count(), 1, "the editor stays");
  await page.context().close();
});

// The drawn thumb of a slider: the longest runs of its light pixels across
// and down (the track is darker, the thumb's rim blue).
async function thumbSize(page, slider) {
  const shot = (await slider.screenshot()).toString("base64");
  return page.evaluate(async (shot) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(shot), (c) => c.charCodeAt(0))], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const { data, width, height } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    const light = (x, y) => data[(y * width + x) * 4] > 180 && data[(y * width + x) * 4 + 2] > 180;
    const longest = (count, along) => {
      let best = 0;
      for (let line = 0; line < (along ? height : width); ++line)
        for (let at = 0, run = 0; at < count; ++at) {
          run = (along ? light(at, line) : light(line, at)) ? run + 1 : 0;
          best = Math.max(best, run);
        }
      return best;
    };
    return { across: longest(width, true), down: longest(height, false) };
  }, shot);
}

test("the sliders' thumbs are as large as a target: a finger's on a touch screen", async () => {
  for (const [shape, least] of [[LANDSCAPE, 24], [PHONE, 44]]) {
    const page = await openPage(shape);
    if (shape === PHONE) await page.locator(".pl-fold").click();
    const volume = page.getByRole("slider", { name: "Volume" });
    const size = await thumbSize(page, volume);
    // within the 2 px rim on either side, less a pixel of its smoothing
    assert.ok(size.across >= least - 6 && size.across <= least && size.down >= least - 6 && size.down <= least, JSON.stringify(size));
    assert.equal((await volume.boundingBox()).height, least);
    await page.context().close();
  }
});

test("a touch screen shows no PC keyboard hint; a mouse's does", async () => {
  const status = "Press F1 for help.   |   Importing 3 files";
  const state = { ...STATE, player: { ...STATE.player, status } };
  for (const [shape, shown] of [[PHONE, "Importing 3 files"], [LANDSCAPE, status]]) {
    const page = await openPage(shape, { state });
    if (shape === PHONE) await page.locator(".pl-fold").click();
    assert.equal(await page.locator(".pl-status").textContent(), shown);
    await page.evaluate(() => window.ostrela._receive(JSON.stringify({ kind: "message", title: "Error", text: "Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help." })));
    const text = await topBox(page).locator(".dialog-text").textContent();
    assert.equal(text, shape.touch ? "Select a QTH with MWLIST ID when uploading to MWLIST." : "Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help.");
    await page.context().close();
  }
});

test("playback this device started while it does not listen: it is told why it pauses, and listening from the notice", async () => {
  const page = await openPage(PHONE);
  const session = await page.evaluate(() => window.ostrela.welcome.session);
  const deliver = (changes) => page.evaluate((changes) => {
    const copy = window.ostrela.copy;
    window.ostrela._receive(JSON.stringify({ kind: "delta", rev: copy.rev + 1, changes }));
  }, changes);
  const notice = page.locator(".pl-notice");
  assert.equal(await notice.isVisible(), false, "the PC's playback");
  await deliver({ audio: { owner: session }, player: { playing: true } });
  await notice.filter({ hasText: "is not listening: tap \u201cListen here\u201d, or it pauses." }).waitFor();
  assert.equal(await notice.getAttribute("role"), "alert");
  await deliver({ player: { playing: false } });
  await notice.filter({ hasText: "Paused: this device started playback but is not listening." }).waitFor();
  // another tablet's playback is no business of this one
  await deliver({ audio: { owner: "0123456789abcdef" } });
  await notice.waitFor({ state: "hidden" });
  await deliver({ audio: { owner: session } });
  await notice.locator("button", { hasText: "Listen here" }).click();
  await notice.waitFor({ state: "hidden" });
  assert.deepEqual(await sentArgs(page, "audio.listen"), [{ on: true }]);
  await page.locator(".pl-fold").click();
  assert.equal(await page.locator(".pl-body button", { hasText: "Listen here" }).getAttribute("aria-pressed"), "true");
  // a new connection is told again that this device listens
  await page.evaluate(() => window.ostrela.socket.close());
  await waitFor(async () => (await sentArgs(page, "audio.listen")).length === 2, 30, "listening asked again after the reconnection");
  assert.deepEqual(await sentArgs(page, "audio.listen"), [{ on: true }, { on: true }]);
  await page.context().close();
});

test("\u201cListen here\u201d in the notice resumes what the PC paused once this device's audio runs and the PC knows it listens; what plays goes on", async () => {
  for (const [playing, audioStarts, sent] of [
    [false, true, ["audio.listen", "player.play_pause"]],
    [true, true, ["audio.listen"]],
    [false, false, []],
  ]) {
    const what = JSON.stringify({ playing, audioStarts });
    const page = await openPage(PHONE);
    // the audio here starts when the test lets it
    await page.evaluate((starts) => {
      const resume = AudioContext.prototype.resume;
      AudioContext.prototype.resume = function () {
        return new Promise((resolve, reject) => {
          window.startAudio = () => (starts ? resolve(resume.call(this)) : reject(new Error("no audio device")));
        });
      };
    }, audioStarts);
    const session = await page.evaluate(() => window.ostrela.welcome.session);
    await page.evaluate(({ session, playing }) => window.ostrela._receive(JSON.stringify({ kind: "delta", rev: window.ostrela.copy.rev + 1,
      changes: { audio: { owner: session }, player: { playing } } })), { session, playing });
    await page.locator(".pl-notice button", { hasText: "Listen here" }).click();
    await page.waitForFunction(() => typeof window.startAudio === "function");
    assert.deepEqual(await page.evaluate(() => window.ostrela.sent.map((command) => command.name)), [], what + ": nothing before the audio runs");
    await page.evaluate(() => window.startAudio());
    if (audioStarts) await waitFor(async () => (await page.evaluate(() => window.ostrela.sent.length)) >= sent.length, 10, what + ": the commands");
    else await page.locator(".pl-notice", { hasText: "The audio of this device did not start" }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.ostrela.sent.map((command) => command.name)), sent, what);
    await page.context().close();
  }
});

test("audio that does not start here is said so, and listening is not asked for", async () => {
  const page = await openPage(LANDSCAPE);
  await page.evaluate(() => { AudioContext.prototype.resume = () => Promise.reject(new Error("no audio device")); });
  await page.locator(".pl-body button", { hasText: "Listen here" }).click();
  await page.locator(".pl-notice", { hasText: "The audio of this device did not start, so it cannot listen." }).waitFor();
  assert.deepEqual(await sentArgs(page, "audio.listen"), []);
  assert.equal(await page.locator(".pl-notice button").isVisible(), false);
  await page.context().close();
});

test("the page installs as an app with its manifest and icons, and the app connects as the paired device", async () => {
  const profile = await launchProfile(ca);
  try {
    const page = await profile.context.newPage();
    await page.goto(origin + "/#token=" + token);
    await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor();
    const cdp = await profile.context.newCDPSession(page);
    assert.deepEqual((await cdp.send("Page.getInstallabilityErrors")).installabilityErrors, []);
    const { errors, manifest } = await cdp.send("Page.getAppManifest");
    assert.deepEqual(errors, []);
    assert.equal(manifest.name, "Ostrela");
    assert.equal(manifest.display, "kStandalone");
    assert.equal(manifest.themeColor, "rgba(43,43,43,1)");
    assert.deepEqual(manifest.icons.map((icon) => [new URL(icon.url).pathname, icon.sizes, icon.type]),
      [["/icon-192.png", "192x192", "image/png"], ["/icon-512.png", "512x512", "image/png"]]);
    const drawn = await page.evaluate(async () => {
      const size = async (path) => {
        const answer = await fetch(path);
        const image = await createImageBitmap(await answer.blob());
        return [path, answer.headers.get("content-type"), image.width, image.height];
      };
      const favicon = document.querySelector("link[rel='icon']").getAttribute("href");
      return Promise.all(["/icon-192.png", "/icon-512.png", "/" + favicon].map(size));
    });
    assert.deepEqual(drawn, [["/icon-192.png", "image/png", 192, 192], ["/icon-512.png", "image/png", 512, 512], ["/favicon.png", "image/png", 32, 32]]);
    // installed and started as the app: its start page connects without a token
    const app = await profile.context.browser().newBrowserCDPSession();
    await app.send("PWA.install", { manifestId: origin + "/", installUrlOrBundleUrl: origin + "/" });
    const started = profile.context.waitForEvent("page");
    await app.send("PWA.launch", { manifestId: origin + "/" });
    const launched = await started;
    await launched.locator("#status").filter({ hasText: /^Connected$/ }).waitFor();
    assert.equal(new URL(launched.url()).hash, "", "no token in the app's address");
  } finally {
    await profile.close();
  }
});
