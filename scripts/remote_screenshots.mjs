#!/usr/bin/env node
// Screenshots of the browser client's layouts for docs/remote.md, taken
// from the real program under Xvfb: a recording by ostrela-synth (carriers
// of several strengths across 250 kHz around 1 MHz) imported by the batch
// import, played from the page with listening on, and the page at 1280 x
// 800 (a tablet held sideways), 800 x 1280 (upright, a touch screen) and
// 390 x 844 (a phone, its player folded and unfolded).
//
//   node scripts/remote_screenshots.mjs [--build DIR] [--out DIR]
//
// Needs what the browser tests need (scripts/install-deps).
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { option, root } from "../tests/browser/script_options.mjs";

const out = resolve(option("--out", join(root, "docs")));
const { TOKEN, connected, importedDocument, launchChromium, startOstrela, startX, workFolder } = await import("../tests/browser/real_program.mjs");
const { overviewTilesShown } = await import("../tests/browser/page_checks.mjs");

// carriers: offset Hz, amplitude
const CARRIERS = [[-120000, 0.02], [-90000, 0.2], [-70000, 0.005], [-40000, 0.08], [-20000, 0.01], [0, 0.3], [10000, 0.003],
  [30000, 0.05], [60000, 0.15], [80000, 0.008], [110000, 0.03]];
const SHOTS = [
  ["remote-landscape.png", { width: 1280, height: 800 }, false, false],
  ["remote-portrait.png", { width: 800, height: 1280 }, true, false],
  ["remote-phone.png", { width: 390, height: 844 }, true, false],
  ["remote-phone-player.png", { width: 390, height: 844 }, true, true],
];

const work = workFolder();
let x, ostrela, browser;
try {
  // a line every 2.5 s (the least), so that sixteen minutes fill a screen
  mkdirSync(join(work.dir, ".ostrela"), { recursive: true });
  writeFileSync(join(work.dir, ".ostrela", "preferences.json"), JSON.stringify({ import: { parameters: { f10k: { time_interval_ms: 2500 } } } }));
  const document = importedDocument(work.dir, ["--format", "rcvr", "--rate", "250000", "--seconds", "960", "--start", "2024-03-15T21:00:00",
    ...CARRIERS.flatMap(([hz, amplitude]) => ["--tone", hz + "," + amplitude]), "--tone", "1000,0.05", "--noise", "0.002"]);
  x = await startX("1920x1400x24");
  ostrela = await startOstrela({ home: join(work.dir, "home"), x, args: [document] });
  browser = await launchChromium(ostrela.ca);
  mkdirSync(out, { recursive: true });
  for (const [name, viewport, touch, unfolded] of SHOTS) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1, hasTouch: touch, isMobile: touch });
    const page = await context.newPage();
    await page.goto(ostrela.origin + "/#token=" + TOKEN);
    await connected(page);
    await page.waitForFunction(() => typeof window.ostrela.state?.overview?.id === "string", null, { timeout: 30000 });
    if (unfolded) await page.locator(".pl-fold").click();
    await page.locator(".pl-body button", { hasText: "Listen here" }).evaluate((button) => button.click());
    await page.locator(".pl-body button.down", { hasText: "Listen here" }).waitFor({ state: "attached" });
    await page.evaluate(() => window.ostrela.command("overview.play_at", { khz: 1000, time: Date.UTC(2024, 2, 15, 21, 6, 0) }));
    await page.waitForFunction(() => window.ostrela.state.player?.playing === true, null, { timeout: 30000 });
    // lines and channels magnified as far as they go
    for (const button of ["Time +", "Freq +"])
      for (let step = 0; step < 4; ++step) await page.locator("#overview .ov-bar button", { hasText: button }).click();
    await overviewTilesShown(page);
    await page.screenshot({ path: join(out, name) });
    console.log("wrote " + join(out, name));
    await context.close();
  }
} finally {
  await browser?.close();
  await ostrela?.stop();
  await x?.stop();
  work.remove();
}
