// The PC's Live Listening dialog on the page, against the real program
// whose receiver is the SoapySDR test module standing in for a Perseus:
// its pages at three sizes with no axe-core violation and no control too
// small, the dialog drawn in the screenshot, its session button tapped there
// starting a session, the window kept across a reload and gone once the
// page has stayed away longer than the PC waits for it.
// Environment: OSTRELA, SOAPY_SDR_PLUGIN_PATH, SOAPY_SDR_ROOT (the test
// modules), CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TOKEN, launchChromium, pairedPage, connected, sleep, startOstrela, startX, waitFor, writeHomeLocation } from "./real_program.mjs";
import { axeViolations, leastTarget, smallControls } from "./page_checks.mjs";

// How long the PC keeps a paired tablet's dialog after it has gone.
const GRACE_SECONDS = 60;

let dir, x, program, browser;
const buffer = () => join(dir, "buffer");

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "ostrela-live-browser-"));
  mkdirSync(buffer(), { recursive: true });
  mkdirSync(join(dir, "recordings"));
  writeHomeLocation(dir, { locator: "JO62" });
  x = await startX();
  program = await startOstrela({
    home: dir,
    x,
    preferences: {
      update: { enable: "no" },
      gui: { size: [1200, 800] },
      import: { parameters: { f10k: { time_interval_ms: 2500 } } },
      sdr: {
        device: "PERSEUS",
        device_settings: { PERSEUS: { center_frequency_mhz: 1.0, bandwidth_mhz: 0.125, attenuation: 0 } },
        recording: { recording_enabled: false, buffer_in_ram: false, buffer_folder: buffer(), buffer_limit_gb: 1.0, buffer_file_minutes: 0.5, recording_folder: join(dir, "recordings") },
      },
    },
    env: { OSTRELA_TEST_SOAPY_ARGS: "paced=1&log=" + join(dir, "receiver.log") },
  });
  browser = await launchChromium(program.ca);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await x?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const mirror = (page) => page.locator("#mirror");
const windowShown = (page) => page.evaluate(() => {
  const root = document.getElementById("mirror");
  return root.hidden ? null : Number(root.dataset.window);
});
const button = (page, text) => page.locator("#mirror .ui-button", { hasText: text });

// The Live button of the page; resolves with the window shown.
async function openLive(page) {
  await page.locator("#open-live").click();
  await mirror(page).locator(".ui-layer").first().waitFor({ timeout: 20000 });
  return windowShown(page);
}

// What a screenshot of the page shows inside a box: the share of pixels of
// the popup's panel colour, and the number of bright ones.
async function screenshotShares(page, box, shot) {
  const picture = shot.toString("base64");
  return page.evaluate(async ({ picture, box }) => {
    const load = async (src) => { const image = new Image(); image.src = src; await image.decode(); return image; };
    const pixels = (image) => {
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height);
    };
    const panel = pixels(await load("/qt/theme/modalview-background.png")).data.slice(0, 3);
    const shot = pixels(await load("data:image/png;base64," + picture));
    let inside = 0, panelled = 0, bright = 0;
    for (let y = Math.floor(box.y); y < box.y + box.height; y++)
      for (let x = Math.floor(box.x); x < box.x + box.width; x++) {
        const at = 4 * (y * shot.width + x);
        const [r, g, b] = shot.data.slice(at, at + 3);
        inside++;
        if (Math.abs(r - panel[0]) <= 2 && Math.abs(g - panel[1]) <= 2 && Math.abs(b - panel[2]) <= 2) panelled++;
        if (r > 200 && g > 200 && b > 200) bright++;
      }
    return { panel: panelled / Math.max(1, inside), bright };
  }, { picture, box });
}

const rawFiles = () => readdirSync(buffer()).filter((name) => name.endsWith(".raw") && statSync(join(buffer(), name)).size > 0);

test("the Live dialog on a tablet either way and on a phone: no axe-core violation and no control too small on any of its pages", async () => {
  for (const [viewport, touch] of [[{ width: 1280, height: 800 }, false], [{ width: 800, height: 1280 }, true], [{ width: 390, height: 844 }, true]]) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1, hasTouch: touch, isMobile: touch });
    const page = await context.newPage();
    await page.goto(program.origin + "/#token=" + TOKEN);
    await connected(page);
    await openLive(page);
    const least = await leastTarget(page);
    for (const name of ["Overview", "Presets", "SDR Device", "Frequency", "Input", "SDR Calibration", "Recording", "RX QTH"]) {
      await page.locator("#mirror .ui-toggle", { hasText: new RegExp("^" + name + "$") }).click();
      await page.locator("#mirror .ui-toggle[data-state='down']", { hasText: new RegExp("^" + name + "$") }).waitFor();
      // the PC lays the page out again once it is magnified for the pointer
      const what = JSON.stringify(viewport) + " " + name;
      let small = [];
      await waitFor(async () => (small = await smallControls(page, least)).length === 0, 10, what).catch(() => assert.deepEqual(small, [], what));
      assert.deepEqual(await axeViolations(page), [], what);
    }
    assert.equal(await page.locator("#mirror .ui-text", { hasText: "Press F1" }).count(), touch ? 0 : 1, "the PC's F1 hint only where there are keys");
    await page.keyboard.press("Escape");
    await mirror(page).waitFor({ state: "hidden" });
    await context.close();
  }
});

test("the Live dialog opened from the page: drawn, typed into, its session button starts a session, kept across a reload, gone after the grace time", async () => {
  const page = await pairedPage(browser, program.origin);
  const before = await page.screenshot();
  const first = await openLive(page);
  assert.ok(Number.isInteger(first), "a window is shown");
  const start = button(page, "Start Live Listening Session");
  await start.waitFor();

  // the dialog shows in the screenshot: its panel fills its layer's place,
  // which the page did not show before, and the session button is drawn
  const layer = await mirror(page).locator(".ui-layer").first().boundingBox();
  const shot = await page.screenshot();
  const shown = await screenshotShares(page, layer, shot);
  const earlier = await screenshotShares(page, layer, before);
  assert.ok(shown.panel > 0.5 && earlier.panel < 0.2, "the dialog's panel: " + JSON.stringify([shown, earlier]));
  const startShown = await screenshotShares(page, await start.boundingBox(), shot);
  assert.ok(startShown.bright > 0.5 * (await start.boundingBox()).width, "the session button is drawn: " + JSON.stringify(startShown));

  // a viewport of 1e9 dp is held to 8192: the dialog is centred in it
  const [width, height] = [layer.width, layer.height];
  await page.evaluate((number) => window.ostrela.command("ui.viewport", { window: number, viewport: { width: 1e9, height: 800 } }), first);
  await page.waitForFunction((width) => {
    const layer = document.querySelector("#mirror .ui-layer");
    return Math.abs(2 * parseFloat(layer.style.left) + parseFloat(layer.style.width) - 8192) < 0.5 && Math.abs(parseFloat(layer.style.width) - width) < 0.5;
  }, width, { timeout: 10000 });
  await page.evaluate((number) => window.ostrela.command("ui.viewport", { window: number, viewport: { width: window.innerWidth, height: window.innerHeight } }), first);
  await page.waitForFunction(({ width, height }) => {
    const layer = document.querySelector("#mirror .ui-layer");
    return Math.abs(2 * parseFloat(layer.style.left) + width - window.innerWidth) < 0.5 && Math.abs(2 * parseFloat(layer.style.top) + height - window.innerHeight) < 0.5;
  }, { width, height }, { timeout: 10000 });

  // typing and Enter on the page go through the PC's own checks: its
  // frequency page works out the range from the centre typed
  await page.locator("#mirror .ui-toggle", { hasText: /^Frequency$/ }).click();
  const centre = page.locator("#mirror input.ui-field").first();
  const range = () => page.locator("#mirror input.ui-field").nth(1).inputValue();
  for (const [typed, start] of [["1.5", "1.4375"], ["1", "0.9375"]]) {
    await centre.fill(typed);
    await centre.press("Enter");
    await waitFor(async () => (await range()) === start, 10, "the range's start " + start);
  }
  await page.locator("#mirror .ui-toggle", { hasText: /^Overview$/ }).click();
  await start.waitFor();

  // the session button tapped on the page starts a session on the receiver
  await start.click();
  await waitFor(() => rawFiles().length > 0, 30, "files in the buffer folder: " + program.log());

  // the dialog again (it closes as the session starts), then a reload:
  // the same window comes back by itself
  if (await windowShown(page) === null) await openLive(page);
  const held = await windowShown(page);
  await button(page, "Halt Live Listening Session").waitFor({ timeout: 20000 });
  await page.reload();
  await connected(page);
  await page.waitForFunction((held) => !document.getElementById("mirror").hidden && Number(document.getElementById("mirror").dataset.window) === held, held, { timeout: 20000 });
  await button(page, "Halt Live Listening Session").waitFor();

  // away longer than the PC waits: gone, and the dialog free again
  assert.deepEqual(page.dialogs, []);
  const context = page.context();
  await page.close();
  // a second more than the test's 61 s: the PC's timer may run late on a busy machine
  await sleep((GRACE_SECONDS + 2) * 1000);
  const back = await context.newPage();
  await back.goto(program.origin + "/");
  await connected(back);
  await sleep(1500);
  assert.equal(await windowShown(back), null, "no window comes back");
  const refused = await back.evaluate((held) => window.ostrela.command("ui.close", { window: held }).then(() => "", (error) => error.message), held);
  assert.equal(refused, "That dialog is not open any more.");
  const again = await openLive(back);
  assert.ok(again > held, "a new window: " + again + " after " + held);
  await context.close();
});
