// The browser client in headless Chromium against remote_serve: pairing,
// the cookie, the state as text, the order of deltas. One browser for all;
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
import { launchChromium } from "./real_ostrela.mjs";

const MARKUP = "<img src=x onerror=alert(1)>";
let server, lines, info, browser, dir;

function nextLine(prefix) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("remote_serve said no " + prefix)), 10000);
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
  server?.stdin.end("quit\n");
  await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.on("exit", resolve)));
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
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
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
