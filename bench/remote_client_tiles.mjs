#!/usr/bin/env node
// The browser client in Chromium against the real program: a 1280 x 800
// screen of overview tiles at zoom 8, from the client's request to pixels
// on the page (the tiles received, decoded and painted), against fetching
// the same tiles in the same page without drawing them (frames counted as
// they come), which is the lower bound of any drawing. Rounds alternate the
// two; medians, the ratio, and the first (cold) drawing, whose tiles the PC
// still has to draw.
//
//   node bench/remote_client_tiles.mjs [--build DIR] [--rounds N]
//
// Needs what the browser tests need (scripts/install-deps): Xvfb, openbox,
// wmctrl, chromium and the browser tests' playwright-core.
import { writeFileSync } from "node:fs";
import { loadavg, cpus } from "node:os";
import { join } from "node:path";
import { option } from "../tests/browser/script_options.mjs";

const rounds = Number(option("--rounds", "15"));
const { launchChromium, pairedPage, startOstrela, startX, workFolder } = await import("../tests/browser/real_program.mjs");

const SCREEN = { width: 1280, height: 800 };
const ROWS = 2400, CHANNELS = 400;

// 2400 rows 30 s apart over twenty hours with a new block every 400 rows,
// 400 channels of 10 kHz: a picture larger than three screens down.
function writeDocument(dir) {
  const rows = [];
  const start = Date.UTC(2024, 2, 15, 8, 0, 0);
  for (let i = 0; i < ROWS; ++i) {
    const signal = [], noise = [];
    for (let c = 0; c < CHANNELS; ++c) {
      signal.push(((i * 7 + c * 13 + ((i * c) % 17)) % 41) - 120);
      noise.push(-120);
    }
    const date = new Date(start + i * 30000 + Math.floor(i / 400) * 600000).toISOString().replace("T", " ").replace("Z", "000");
    rows.push({ date, new_block: i > 0 && i % 400 === 0, signal, noise });
  }
  const document = {
    id: "ostrela data file v1", ostrela_version: 2434, analysis_list: ["analysis_10k"],
    general: {
      import_path: dir, source_file_format: "rcvr", qth_name: "Home", sampling_rate_hz: 2000000, center_frequency_hz: 1000000,
      num_iq_channels: 1, iq_channel_selection: "a", calibration_method: "OFF", calibration_version: 3,
      advanced_settings: { filenametime_mode: "UTC", ignore_wav_header_recording_length: false }, have_calibration: false, num_gaps: 0,
    },
    calibration: [],
    file_list: [{ name: "a.wav", date: "2024-03-15 08:00:00.000000", num_frames: 2000, time_gap_seconds: 0 }],
    averages: [],
    analysis_10k: {
      data: rows, khz_first: 530, khz_last: 530 + 10 * (CHANNELS - 1), khz_per_channel: 10,
      contrast_minimum: 3, contrast_highlight: 15, contrast_maximum: 30, hidden_channels_khz: [],
    },
  };
  const path = join(dir, "bench.orl");
  writeFileSync(path, JSON.stringify(document));
  return path;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = workFolder();
let x, ostrela, browser;
try {
  x = await startX("1920x1200x24");
  ostrela = await startOstrela({ home: join(work.dir, "home"), x, args: [writeDocument(work.dir)] });
  browser = await launchChromium(ostrela.ca);
  const page = await pairedPage(browser, ostrela.origin, { overview: true });
  // the overview's own scroll box made a screen of 1280 x 800
  const around = await page.evaluate(() => {
    const scroll = document.querySelector("#overview .ov-scroll");
    return { width: innerWidth - scroll.clientWidth, height: innerHeight - scroll.clientHeight };
  });
  await page.setViewportSize({ width: SCREEN.width + around.width, height: SCREEN.height + around.height });
  await page.waitForFunction(([w, h]) => {
    const scroll = document.querySelector("#overview .ov-scroll");
    return scroll.clientWidth === w && scroll.clientHeight === h && window.ostrela.views?.overview.overview;
  }, [SCREEN.width, SCREEN.height]);

  // One drawing: the view forgets its tiles and asks for the screen's; done
  // when every tile in view is decoded and a frame has been painted.
  // The screen measured lies below what the page showed so far, so the
  // first drawing is of tiles new to the PC.
  const draw = () => page.evaluate(async (top) => {
    const view = window.ostrela.views.overview;
    const t0 = performance.now();
    view.scroll.scrollTop = top;
    view.forget();
    view.request();
    const prefix = view.tileKeyPrefix();
    const box = { left: view.scroll.scrollLeft, top: view.scroll.scrollTop, width: view.scroll.clientWidth, height: view.scroll.clientHeight };
    const { visibleTiles } = await import("./overview_geometry.js");
    const keys = visibleTiles(view.overview, view.shown(), box).map(([row, col]) => prefix + row + "/" + col);
    while (!keys.every((key) => view.tiles.has(key))) await new Promise((resolve) => setTimeout(resolve, 0));
    await Promise.all(keys.map((key) => view.tiles.get(key).decode()));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return { ms: performance.now() - t0, tiles: keys.length };
  }, SCREEN.height * 2);
  // The same tiles fetched without drawing: frames counted, then the answer.
  const fetchOnly = () => page.evaluate(async () => {
    const connection = window.ostrela;
    const view = connection.views.overview;
    const box = { left: view.scroll.scrollLeft, top: view.scroll.scrollTop, width: view.scroll.clientWidth, height: view.scroll.clientHeight };
    const { visibleTiles } = await import("./overview_geometry.js");
    const tiles = visibleTiles(view.overview, view.shown(), box);
    const drawing = connection.handlers.frame;
    let frames = 0, bytes = 0;
    connection.handlers.frame = (frame) => { ++frames; bytes += frame.payload.byteLength; };
    try {
      const t0 = performance.now();
      const answer = await connection.command("overview.get_tiles", { id: view.overview.id, zoom: view.zoom, kind: view.shown().kind, tiles });
      return { ms: performance.now() - t0, tiles: frames, sent: answer.sent, bytes };
    } finally {
      connection.handlers.frame = drawing;
    }
  });

  const cold = await draw();
  const drawn = [], fetched = [];
  let size = null;
  for (let round = 0; round < rounds; ++round) {
    const pair = round % 2 === 0 ? [draw, fetchOnly] : [fetchOnly, draw];
    for (const measure of pair) {
      const result = await measure();
      if (measure === draw) drawn.push(result.ms);
      else { fetched.push(result.ms); size = result; }
    }
  }
  const d = median(drawn), f = median(fetched);
  console.log(`# load average ${loadavg().map((v) => v.toFixed(2)).join(" ")}, ${cpus().length} cores; ${rounds} rounds, medians`);
  console.log(`# screen ${SCREEN.width} x ${SCREEN.height} at zoom 8: ${size.tiles} tiles, ${(size.bytes / 1024).toFixed(0)} kB of PNG`);
  console.log("| what | ms |");
  console.log("|---|---|");
  console.log(`| first drawing, tiles new to the PC (cold) | ${cold.ms.toFixed(1)} |`);
  console.log(`| request to pixels (goal 1000) | ${d.toFixed(1)} |`);
  console.log(`| fetching the same tiles without drawing (lower bound) | ${f.toFixed(1)} |`);
  console.log(`| ratio drawing / fetching | ${(d / f).toFixed(2)} |`);
  await page.context().close();
} finally {
  await browser?.close();
  await ostrela?.stop();
  await x?.stop();
  work.remove();
}
