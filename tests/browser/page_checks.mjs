// What the browser tests check of a whole page: axe-core's rules, the size
// of every control a pointer or finger takes, the overview's tiles drawn,
// and the PC's answers stood in inside the page; and Chromium with a
// profile of its own, which installs web apps (a fresh context cannot).
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { spki } from "./real_program.mjs";

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The five screens the client is checked at, as {viewport, touch}: a phone
// and a tablet held either way (touch), and a PC's screen (a mouse).
export const SIZES = [
  ["phone upright", { viewport: { width: 390, height: 844 }, touch: true }],
  ["phone sideways", { viewport: { width: 844, height: 390 }, touch: true }],
  ["tablet upright", { viewport: { width: 820, height: 1180 }, touch: true }],
  ["tablet sideways", { viewport: { width: 1180, height: 820 }, touch: true }],
  ["PC screen", { viewport: { width: 1920, height: 1080 }, touch: false }],
];

// axe-core's violations of the page as it is now: [{id, impact, nodes}],
// each node its selector and what fails there. The script goes in through
// the DevTools protocol, which the page's content security policy leaves
// alone.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((violation) => ({
      id: violation.id, impact: violation.impact,
      nodes: violation.nodes.map((node) => node.target.join(" ") + ": " + String(node.failureSummary ?? "").replace(/\s+/g, " ")),
    }));
  });
}

// The least size of a control for the page's pointer: 44 CSS px for a
// finger, 24 for a mouse.
export function leastTarget(page) {
  return page.evaluate(() => (matchMedia("(pointer: coarse)").matches ? 44 : 24));
}

// The controls shown on the page smaller than `least` CSS px either way:
// [what, width, height] each.
export function smallControls(page, least) {
  return page.evaluate((least) => {
    const controls = document.querySelectorAll("button, input, select, textarea, a[href], [role='button']");
    return [...controls].filter((node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility === "visible")
      .map((node) => {
        const box = node.getBoundingClientRect();
        return [node.tagName.toLowerCase() + "." + node.className + " " + (node.textContent || node.type || "").slice(0, 30), box.width, box.height];
      })
      .filter(([, width, height]) => width < least || height < least);
  }, least);
}

// Waits until every overview tile in view at zoom 8 has come and is
// decoded (`exact`: and no other tile is shown), then for two frames drawn.
export async function overviewTilesShown(page, { exact = false } = {}) {
  await page.waitForFunction((exact) => {
    const scroll = document.querySelector("#overview .ov-scroll");
    const overview = window.ostrela.state.overview;
    const lines = overview.levels.find((level) => level.zoom === 8).lines;
    const rows = Math.ceil(Math.min(lines, scroll.clientHeight) / overview.tile.lines);
    const cols = Math.ceil(Math.min(overview.channels * overview.cell, scroll.clientWidth) / (overview.tile.channels * overview.cell));
    const shown = [...document.querySelectorAll("#overview .ov-picture img")].filter((img) => !img.hidden);
    return (exact ? shown.length === rows * cols : shown.length >= rows * cols) && shown.every((img) => img.complete && img.naturalWidth > 0);
  }, exact, { timeout: 30000 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Stands in for the PC inside a connected page: each command sent gets
// the answer under its name (a list: one after the other, the last kept;
// {refuse: [code, message]}: a refusal; none: {}), and is kept in
// `window.ostrela.sent`. A state given is delivered as a snapshot.
export async function standIn(page, answers, state = null) {
  // after the PC's own snapshot, which would replace the one given
  await page.waitForFunction(() => window.ostrela.state !== null);
  await page.evaluate(({ answers, state }) => {
    const connection = window.ostrela;
    connection.sent = [];
    connection.command = async (name, args) => {
      connection.sent.push({ name, args });
      const given = answers[name];
      const answer = Array.isArray(given) ? (given.length > 1 ? given.shift() : given[0]) : given;
      if (answer?.refuse) throw Object.assign(new Error(answer.refuse[1]), { code: answer.refuse[0] });
      return answer === undefined ? {} : answer;
    };
    if (state) connection._receive(JSON.stringify({ kind: "snapshot", rev: connection.copy.rev + 1, state }));
  }, { answers, state });
}

// The commands a stood-in page has sent under `name`: their args.
export function sentArgs(page, name) {
  return page.evaluate((name) => window.ostrela.sent.filter((command) => command.name === name).map((command) => command.args), name);
}

// Chromium with a fresh profile of its own, trusting only the run's CA: a
// persistent context, whose pages can install web apps. `close()` ends it
// and removes the profile.
export async function launchProfile(caFile) {
  const dir = mkdtempSync(join(tmpdir(), "ostrela-browser-profile-"));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--ignore-certificate-errors-spki-list=" + spki(caFile), "--disable-background-networking", "--no-first-run",
      "--disable-component-update", "--disable-sync", "--no-sandbox"],
  });
  return { context, close: async () => { await context.close(); rmSync(dir, { recursive: true, force: true }); } };
}
