// The real program for browser tests: a private X server with a window
// manager, a home whose preferences switch the Web Interface on at free
// ports with a known pairing token, and headless Chromium trusting only the
// run's certificate authority.
// Environment: OSTRELA (the program), CHROMIUM (default /usr/bin/chromium).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const TOKEN = "browser-pairing-token-0123456789";

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until done() holds (it may be async), at most `seconds`.
export async function waitFor(done, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    if (await done()) return;
    if (Date.now() > deadline) throw new Error("waited " + seconds + " s for " + what);
    await sleep(200);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function stopped(child) {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
}

async function stop(child, seconds = 10) {
  // a program that never started has no pid and sends no exit
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), seconds * 1000);
  await stopped(child);
  clearTimeout(timer);
}

// Xvfb on a display it picks itself, and openbox on it.
export async function startX() {
  const server = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 20000);
    server.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) { clearTimeout(timer); resolve(); }
    });
    server.once("exit", () => reject(new Error("Xvfb ended")));
  });
  const display = ":" + text.trim();
  const manager = spawn("openbox", [], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  return { display, stop: async () => { await stop(manager); await stop(server); } };
}

// Starts the program in `home` (a folder that becomes HOME) with these
// preferences, the Web Interface added; resolves once its HTTPS port
// answers. `env` is added to the environment.
export async function startOstrela({ home, preferences, args = [], env = {}, display }) {
  const https = await freePort();
  let http = await freePort();
  while (http === https) http = await freePort();
  const folder = join(home, ".ostrela");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "preferences.json"), JSON.stringify({
    ...preferences, remote: { enabled: true, https_port: https, http_port: http, token: TOKEN },
  }));
  const environment = { ...process.env, HOME: home, DISPLAY: display, ...env };
  delete environment.QT_QPA_PLATFORM;
  const log = [];
  const child = spawn(process.env.OSTRELA, args, { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => { log.push(String(chunk)); if (log.length > 400) log.shift(); });
  const ca = join(folder, "remote_tls", "ostrela-ca.crt");
  const program = {
    child, ca, folder, origin: "https://127.0.0.1:" + https, log: () => log.join(""),
    stop: () => stop(child, 20),
  };
  await waitFor(async () => {
    if (child.exitCode !== null) throw new Error("ostrela ended: " + program.log());
    if (!existsSync(ca)) return false;
    try {
      execFileSync("curl", ["-s", "-o", "/dev/null", "--cacert", ca, program.origin + "/"], { timeout: 5000 });
      return true;
    } catch {
      return false;
    }
  }, 40, "the Web Interface of ostrela");
  return program;
}

// The SHA-256 of the CA's SubjectPublicKeyInfo, base64, as Chromium takes it.
export function spki(caFile) {
  const key = execFileSync("openssl", ["x509", "-in", caFile, "-pubkey", "-noout"]);
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: key });
  return execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString("base64");
}

// Headless Chromium with a fresh profile that trusts only the run's CA;
// `sound` keeps its audio on (Playwright mutes it by default).
export function launchChromium(caFile, { env = {}, sound = false } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--ignore-certificate-errors-spki-list=" + spki(caFile), "--disable-background-networking", "--no-first-run",
      "--disable-component-update", "--disable-sync", "--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
    ignoreDefaultArgs: sound ? ["--mute-audio"] : [],
    env: { ...process.env, ...env },
  });
}

// A paired page in its own context: the pairing link opened, connected.
export async function pairedPage(browser, origin, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(origin + "/#token=" + TOKEN);
  await connected(page);
  return page;
}

export function connected(page) {
  return page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 30000 });
}

export function readJson(path) {
  return JSON.parse(readFileSync(path, "utf8"));
}

// A private PulseAudio daemon whose default sink is a null sink, "tablet",
// for Chromium to play to (PULSE_SERVER in `env`); none when it cannot start.
export async function startPulse(folder) {
  mkdirSync(folder, { recursive: true });
  const socket = join(folder, "native");
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_SERVER: "unix:" + socket };
  let daemon;
  try {
    daemon = spawn("pulseaudio", ["--system=false", "--exit-idle-time=-1", "-n", "--daemonize=no", "--use-pid-file=no",
      "--disable-shm=yes", "--load=module-null-sink sink_name=tablet",
      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"], { env, stdio: "ignore" });
    daemon.on("error", () => {});
    await waitFor(() => {
      if (daemon.exitCode !== null) throw new Error("pulseaudio ended");
      try { execFileSync("pactl", ["info"], { env, stdio: "ignore", timeout: 5000 }); return true; } catch { return false; }
    }, 10, "pulseaudio");
  } catch {
    await stop(daemon);
    return null;
  }
  return { env: { PULSE_SERVER: env.PULSE_SERVER }, stop: () => stop(daemon) };
}

// `seconds` of what the null sink plays, 48 kHz mono: the samples in -1..1.
export function recordSink(pulse, seconds) {
  return new Promise((resolve, reject) => {
    const recorder = spawn("parec", ["-d", "tablet.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1"],
      { env: { ...process.env, ...pulse.env }, stdio: ["ignore", "pipe", "ignore"] });
    const chunks = [];
    recorder.stdout.on("data", (chunk) => chunks.push(chunk));
    recorder.on("error", reject);
    setTimeout(() => recorder.kill("SIGTERM"), seconds * 1000);
    recorder.on("exit", () => {
      const bytes = Buffer.concat(chunks);
      const samples = new Float64Array(Math.floor(bytes.length / 2));
      for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(2 * i) / 32768;
      resolve(samples);
    });
  });
}

// Power of the samples at `hz` (Goertzel).
export function powerAt(samples, rate, hz) {
  const k = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0, s2 = 0;
  for (const x of samples) {
    const s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest tone between `low` and `high` Hz: a scan of the first
// second in steps of half its resolution, then 0.05 Hz steps over all of it.
export function strongestTone(samples, rate, low, high) {
  const best = (part, from, to, step) => {
    let at = from, power = -1;
    for (let hz = from; hz <= to; hz += step) {
      const p = powerAt(part, rate, hz);
      if (p > power) { power = p; at = hz; }
    }
    return at;
  };
  const coarse = best(samples.subarray(0, rate), low, high, 0.5);
  return best(samples, coarse - 1, coarse + 1, 0.05);
}
