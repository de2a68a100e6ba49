// An export of many logs from the page against the real program under Xvfb:
// logs whose QTHs lack a user name, each name 4 KiB long, are exported and
// the answer's warning names the first few and how many more, so the answer
// reaches the page and the connection stays for the next command; the
// export form lists none of the names too long to be given back, and tells
// how many there are.
// Environment: as real_program.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, missingTool, pairedPage, startOstrela, startX, stopAll, workFolder } from "./real_program.mjs";

const LOGS = 30000;
let x, work, ostrela, browser;
const missing = missingTool();
const needsX = { skip: missing ? "no " + missing + " here" : false };

// A QTH name of 4 KiB, its number first.
const qthName = (i) => String(i).padEnd(4096, "q");

before(async () => {
  if (missing) return;
  work = workFolder();
  const home = join(work.dir, "home");
  mkdirSync(join(home, ".ostrela"), { recursive: true });
  const logs = [];
  for (let i = 0; i < LOGS; ++i)
    logs.push({ date: "2024-03-15 18:07", frequency_khz: 531 + (i % 1000), station: "Station " + i, country: "D",
      language: "German", qth: qthName(i), last_modified_date: "2024-03-15 18:07" });
  writeFileSync(join(home, ".ostrela", "logbook.json"), JSON.stringify(logs));
  writeFileSync(join(home, ".ostrela", "qth.json"), "[]");
  x = await startX();
  ostrela = await startOstrela({ home, x });
  browser = await launchChromium(ostrela.ca);
});

after(() => stopAll({ browser, ostrela, x, work }));

test("an export whose QTHs lack a user name is answered and the connection stays", needsX, async () => {
  const page = await pairedPage(browser, ostrela.origin);
  const answer = await page.evaluate(() => window.ostrela.command("logbook.export", {
    format: "CSV", user_id_source: "qth", user_id: "x", date_begin: "2024-01-01", date_end: "2024-12-31",
    frequency_min: 0, frequency_max: 30000, qth_filter: [], location_filter: [],
  }));
  assert.equal(answer.count, LOGS);
  const lines = answer.warning.split("\n");
  assert.equal(lines[0], "The following QTH entries did not have an associated user name:");
  assert.equal(lines.length, 12);
  assert.ok(lines[1].startsWith("0qqq") && lines[1].endsWith("\u2026"), lines[1].slice(0, 40));
  assert.equal(lines[11], "\u2026 and " + (LOGS - 10) + " more");

  const form = await page.evaluate(() => window.ostrela.command("logbook.export_form", {}));
  assert.deepEqual(form.qths, []);
  assert.equal(form.qths_count, LOGS);
  assert.equal(await page.locator("#status").textContent(), "Connected");
});
