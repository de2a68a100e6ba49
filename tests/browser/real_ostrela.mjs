// The real program for browser tests and benchmarks: a private X server
// with a window manager, a home whose preferences switch the Web Interface
// on at free loopback ports with a known pairing token, documents made by
// the program's own tools (ostrela-synth and the batch import) or written
// here, and Chromium trusting only the run's certificate authority.
// Environment: OSTRELA, OSTRELA_SYNTH, OSTRELA_RENDER, STATION_LISTS (the
// programs), CHROMIUM (default /usr/bin/chromium).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const TOKEN = "browser-pairing-token-0123456789ab";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(done, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await done();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("waited in vain for " + what);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function ended(child) {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
}

async function stop(child, seconds = 5) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await Promise.race([ended(child), sleep(seconds * 1000)]);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGKILL");
    await ended(child);
  }
}

// The first of the X tools that is not installed (scripts/install-deps
// installs them), or null.
export function missingTool() {
  for (const tool of ["Xvfb", "openbox", "wmctrl"]) {
    try { execFileSync("sh", ["-c", 'command -v "$0"', tool], { stdio: "ignore" }); } catch { return tool; }
  }
  return null;
}

// Xvfb, which picks its display itself, and openbox on it.
export async function startX(screen = "1600x1000x24") {
  const server = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  let number = "";
  server.stdout.on("data", (data) => { number += data; });
  await waitFor(() => number.includes("\n"), 20, "Xvfb's display");
  const display = ":" + number.trim();
  const env = { ...process.env, DISPLAY: display };
  delete env.QT_QPA_PLATFORM;
  const manager = spawn("openbox", [], { env, stdio: "ignore" });
  await waitFor(() => {
    try { return execFileSync("wmctrl", ["-m"], { env, stdio: ["ignore", "pipe", "ignore"] }).length > 0; } catch { return false; }
  }, 10, "openbox");
  return { display, env, stop: async () => { await stop(manager); await stop(server); } };
}

// A folder for one run; removed by the returned function.
export function workFolder() {
  const dir = mkdtempSync(join(tmpdir(), "ostrela-browser-real-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A recording written by ostrela-synth into dir/rec and its 10 kHz analysis
// made by the program's batch import; answers the document's path.
export function importedDocument(dir, synthArgs) {
  const folder = join(dir, "rec");
  mkdirSync(folder, { recursive: true });
  execFileSync(process.env.OSTRELA_SYNTH, [...synthArgs, "--out", folder], { stdio: ["ignore", "ignore", "inherit"] });
  execFileSync(process.env.OSTRELA, ["--nogui", "--logfile=" + join(dir, "batch.log"), "-import=f10k,path=" + folder],
    { env: { ...process.env, HOME: dir }, stdio: ["ignore", "ignore", "ignore"] });
  const document = readdirSync(folder).find((name) => name.endsWith(".orl"));
  if (!document) throw new Error("the batch import made no document");
  return join(folder, document);
}

// ostrela-render's pictures of a document in dir/render; answers the path
// of the wide picture of y zoom `zoom`.
export function renderedPicture(dir, document, zoom) {
  const out = join(dir, "render");
  execFileSync(process.env.OSTRELA_RENDER, [document, out], { stdio: ["ignore", "ignore", "ignore"] });
  const name = readdirSync(out).find((file) => file.endsWith("-y" + zoom + "-wide.png"));
  if (!name) throw new Error("ostrela-render made no y" + zoom + " wide picture");
  return join(out, name);
}

// An MWLIST station list of the entries ("CHANNEL;ITU;STATION,LOCATION,AREA")
// written by the project's station list writer into the program data folder
// of the home startOstrela makes in dir.
export function writeStationList(dir, entries) {
  const data = join(dir, "home", ".ostrela");
  mkdirSync(data, { recursive: true });
  execFileSync(process.env.STATION_LISTS, [data, ...entries.flatMap((entry) => ["--turtle", entry])], { stdio: "ignore" });
}

// The program under X with `document` on screen and the Web Interface on
// loopback; answers {origin, ca, child, stop}. The home's sound device is
// ALSA's null device, so the player plays where the machine has none.
export async function startOstrela(x, dir, document) {
  const home = join(dir, "home");
  mkdirSync(join(home, ".ostrela"), { recursive: true });
  const https = await freePort();
  let http = await freePort();
  while (http === https) http = await freePort();
  writeFileSync(join(home, ".ostrela", "preferences.json"), JSON.stringify({
    update: { enable: "no" }, gui: { size: [1200, 800] },
    remote: { enabled: true, https_port: https, http_port: http, token: TOKEN },
  }));
  writeFileSync(join(home, ".asoundrc"), "pcm.!default { type null }\n");
  const env = { ...x.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ostrela-test-bus" };
  const child = spawn(process.env.OSTRELA, [document], { env, stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (data) => { errors = (errors + data).slice(-4000); });
  const ca = join(home, ".ostrela", "remote_tls", "ostrela-ca.crt");
  const origin = "https://127.0.0.1:" + https;
  try {
    await waitFor(() => child.exitCode === null && existsSync(ca), 60, "the Web Interface's certificate");
    await waitFor(() => fetchable(origin), 60, "the Web Interface");
  } catch (error) {
    await stop(child);
    throw new Error(error.message + "; the program said: " + errors);
  }
  const close = async () => {
    try { execFileSync("wmctrl", ["-c", "Ostrela"], { env: x.env, stdio: "ignore" }); } catch { /* gone already */ }
    await Promise.race([ended(child), sleep(10000)]);
    await stop(child);
  };
  return { origin, ca, child, stop: close };
}

// Whether the HTTPS port takes connections (the browser checks the
// certificate against the run's authority).
function fetchable(origin) {
  return new Promise((resolve) => {
    const probe = connect(Number(new URL(origin).port), "127.0.0.1", () => { probe.destroy(); resolve(true); });
    probe.on("error", () => resolve(false));
  });
}

// The SHA-256 of the CA's SubjectPublicKeyInfo, base64, as Chromium takes it.
export function spki(caFile) {
  const key = execFileSync("openssl", ["x509", "-in", caFile, "-pubkey", "-noout"]);
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: key });
  return execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString("base64");
}

export function launchChromium(caFile) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--ignore-certificate-errors-spki-list=" + spki(caFile), "--disable-background-networking", "--no-first-run",
      "--disable-component-update", "--disable-sync", "--no-sandbox"],
  });
}

// A page of a fresh context (1280 x 800 at device scale 1) paired by the
// link's token and connected, with the state holding an overview.
export async function pairedPage(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(origin + "/#token=" + TOKEN);
  await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 30000 });
  await page.waitForFunction(() => typeof window.ostrela.state?.overview?.id === "string", null, { timeout: 30000 });
  return page;
}
