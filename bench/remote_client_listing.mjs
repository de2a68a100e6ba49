#!/usr/bin/env node
// The browser client on a phone (390 x 844, touch) in Chromium against the
// real program: the PC's listing of a folder of 100 000 files, from the
// path's Enter in the file browser to its first rows on the page (the
// listing asked for, answered, its rows laid out and painted), against the
// same for a folder of 10 files in the same run, which is the bound any
// listing's first rows come after; and of both the page's own part, from
// the answer's arrival to the rows. Rounds alternate the two folders;
// medians, the ratios, the rows the page made and, for the large folder,
// the answer alone (asked for without drawing it).
//
//   node bench/remote_client_listing.mjs [--build DIR] [--rounds N]
//
// Needs what the browser tests need (scripts/install-deps): Xvfb, openbox,
// wmctrl, chromium and the browser tests' playwright-core.
import { closeSync, mkdirSync, openSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { option } from "../tests/browser/script_options.mjs";

const rounds = Number(option("--rounds", "7"));
const { launchChromium, startOstrela, startX, workFolder, TOKEN } = await import("../tests/browser/real_program.mjs");

const FOLDERS = [["large", 100000], ["small", 10]];

// A folder of `count` empty logbook files, made in name order.
function folderOf(dir, name, count) {
  const folder = join(dir, name);
  mkdirSync(folder);
  for (let i = 0; i < count; ++i) closeSync(openSync(join(folder, name + "_" + String(i).padStart(6, "0") + ".json"), "w"));
  return folder;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = workFolder();
let x, ostrela, browser;
try {
  const folders = Object.fromEntries(FOLDERS.map(([name, count]) => [name, { path: folderOf(work.dir, name, count), count }]));
  x = await startX();
  ostrela = await startOstrela({ home: join(work.dir, "home"), x, preferences: { log: { logfile_import_path: folders.small.path } } });
  browser = await launchChromium(ostrela.ca);
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 1, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  await page.goto(ostrela.origin + "/#token=" + TOKEN);
  await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 30000 });
  await page.locator("#open-more").click();
  await page.locator("#dialogs .scrim button", { hasText: "Import Logbook" }).click();
  await page.locator("#dialogs [role='listbox'] [role='option']").first().waitFor({ timeout: 30000 });

  // One listing: the path typed and Enter; done when the first rows of
  // that listing (the containing folder and its files) are painted. Also
  // the page's own part: from the answer's arrival (its text not yet read)
  // to those rows.
  const list = (folder) => page.evaluate(async ({ path, count }) => {
    const connection = window.ostrela;
    const receive = connection._receive;
    let arrived = null;
    connection._receive = function (data) {
      if (typeof data === "string" && data.includes('"kind":"ack"')) arrived ??= performance.now();
      return receive.call(this, data);
    };
    try {
      const box = [...document.querySelectorAll("#dialogs .scrim")].at(-1);
      const field = box.querySelector(".fb-path-field");
      field.value = path;
      const t0 = performance.now();
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      const rows = () => box.querySelectorAll("[role='option']");
      const shown = () => rows().length > 0 && rows()[0].getAttribute("aria-setsize") === String(count + 1);
      while (!shown()) await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const end = performance.now();
      return { ms: end - t0, page: end - arrived, rows: rows().length, nodes: box.querySelectorAll("*").length };
    } finally {
      connection._receive = receive;
    }
  }, folder);
  // The large folder's answer alone, not drawn.
  const answerOnly = () => page.evaluate(async (path) => {
    const t0 = performance.now();
    const listing = await window.ostrela.command("files.browse", { purpose: "logbook", path });
    return { ms: performance.now() - t0, files: listing.files.length };
  }, folders.large.path);

  const times = { large: [], small: [] }, pageTimes = { large: [], small: [] };
  const answered = [];
  let drawn = null;
  for (let round = 0; round < rounds; ++round) {
    for (const name of round % 2 === 0 ? ["small", "large"] : ["large", "small"]) {
      const result = await list(folders[name]);
      times[name].push(result.ms);
      pageTimes[name].push(result.page);
      if (name === "large") drawn = result;
    }
    answered.push((await answerOnly()).ms);
  }
  const large = median(times.large), small = median(times.small);
  console.log(`# load average ${loadavg().map((v) => v.toFixed(2)).join(" ")}, ${cpus().length} cores; ${rounds} rounds, medians`);
  console.log(`# phone 390 x 844: ${drawn.rows} rows made for ${folders.large.count} files, ${drawn.nodes} elements in the file browser`);
  console.log("| what | ms |");
  console.log("|---|---|");
  console.log(`| first rows of 100 000 files (goal 1000) | ${large.toFixed(1)} |`);
  console.log(`| first rows of 10 files (bound) | ${small.toFixed(1)} |`);
  console.log(`| ratio 100 000 / 10 files | ${(large / small).toFixed(2)} |`);
  console.log(`| the 100 000 files' answer alone, not drawn | ${median(answered).toFixed(1)} |`);
  console.log(`| the page's part of 100 000 files: from the answer's arrival to the rows | ${median(pageTimes.large).toFixed(1)} |`);
  console.log(`| the page's part of 10 files | ${median(pageTimes.small).toFixed(1)} |`);
  console.log(`| ratio of the page's parts | ${(median(pageTimes.large) / median(pageTimes.small)).toFixed(2)} |`);
  await context.close();
} finally {
  await browser?.close();
  await ostrela?.stop();
  await x?.stop();
  work.remove();
}
