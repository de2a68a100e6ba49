// The PC's audio on the page, against the real program: a recording with a
// carrier on 999 kHz and a 1000 Hz tone on both its sidebands, played from
// the page with listening on, reaches a PulseAudio null sink (a private
// daemon) through Chromium's Web Audio as that tone.
// Environment: OSTRELA, OSTRELA_SYNTH (the program and its recording
// writer), CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { importedDocument, launchChromium, pairedPage, recordSink, sleep, startOstrela, startPulse, startX, strongestTone } from "./real_program.mjs";

const START_MS = Date.UTC(2024, 2, 15, 18, 0, 0);  // the recording's start
let dir, x, pulse, program, browser, documentPath;

// Two minutes at 48 kHz around 1 MHz: the carrier 1000 Hz below the middle,
// tones 1000 Hz beside it; imported with the 9 kHz raster.
const SYNTH = ["--format", "auxi-xml", "--rate", "48000", "--seconds", "120", "--tone", "-1000,0.5",
  "--tone", "-2000,0.125", "--tone", "0,0.125", "--noise", "0.001"];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "ostrela-audio-browser-"));
  pulse = await startPulse(join(dir, "pulse"));
  if (!pulse) return;
  documentPath = importedDocument(dir, SYNTH, "f9k");
  x = await startX();
  program = await startOstrela({ home: dir, x, args: [documentPath] });
  browser = await launchChromium(program.ca, { env: pulse.env, sound: true });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await x?.stop();
  await pulse?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test("with listening on, the page plays the 1000 Hz tone into the null sink", async (t) => {
  if (!pulse) return t.skip("a private pulseaudio daemon could not be started here");
  const page = await pairedPage(browser, program.origin);
  await page.locator("button", { hasText: "Listen here" }).click();
  await page.locator("button.down", { hasText: "Listen here" }).waitFor();
  await page.evaluate((time) => window.ostrela.command("overview.play_at", { khz: 999, time }), START_MS + 20000);
  await page.waitForFunction(() => window.ostrela.state?.player?.playing === true, null, { timeout: 20000 });
  await sleep(1500);
  const samples = await recordSink(pulse, 3);
  const rms = Math.sqrt(samples.reduce((sum, value) => sum + value * value, 0) / Math.max(1, samples.length));
  assert.ok(samples.length > 48000 && rms > 0.005, "the sink hears something: " + samples.length + " samples, rms " + rms);
  const tone = strongestTone(samples, 48000, 200, 4000);
  assert.ok(Math.abs(tone - 1000) <= 5, "the strongest tone is " + tone.toFixed(2) + " Hz");
  await page.context().close();
});
