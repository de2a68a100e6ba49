// The real program for browser tests and benchmarks: a private X server
// with a window manager, a home whose preferences switch the Web Interface
// on at free loopback ports with a known pairing token, documents made by
// the program's own tools (ostrela-synth and the batch import), Chromium
// trusting only the run's certificate authority, and a private PulseAudio
// daemon for what the page plays.
// Environment: OSTRELA, OSTRELA_SYNTH, OSTRELA_RENDER, STATION_LISTS (the
// programs), CHROMIUM (default /usr/bin/chromium).
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const TOKEN = "browser-pairing-token-0123456789ab";

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until done() (it may be async) gives a true value, which it
// answers; at most `seconds`.
export async function waitFor(done, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await done();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("waited " + seconds + " s in vain for " + what);
    await sleep(100);
  }
}

// A loopback port for a program to listen on, as tests/free_port.h picks
// one: below the range the kernel gives outgoing connections (so none of
// theirs takes it before the program binds it), nothing listening on it,
// and claimed for as long as this process lives by the machine-wide name
// tests/machine_lock.h gives it (an abstract Unix socket, which leaves
// nothing behind when the process ends).
const claims = [];

function listens(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(true));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(false)));
  });
}

function claim(port) {
  return new Promise((resolve) => {
    const holder = createServer();
    holder.once("error", () => resolve(false));
    holder.listen({ path: "\0ostrela-test-port-" + port }, () => {
      holder.unref();
      claims.push(holder);
      resolve(true);
    });
  });
}

export async function freePort() {
  let low = 32768;
  try { low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]); } catch { /* the usual range */ }
  const first = 20000, end = Math.max(first + 1000, low);
  const start = first + Math.floor(Math.random() * (end - first));
  for (let i = 0; i < end - first; i++) {
    const port = first + ((start - first + i) % (end - first));
    if (!(await listens(port)) && (await claim(port)) && !(await listens(port))) return port;
  }
  throw new Error("no free loopback port below the ephemeral range");
}

function ended(child) {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
}

async function stop(child, seconds = 10) {
  // a program that never started has no pid and sends no exit
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), seconds * 1000);
  await ended(child);
  clearTimeout(timer);
}

// The first of the X tools that is not installed (scripts/install-deps
// installs them), or null.
export function missingTool() {
  for (const tool of ["Xvfb", "openbox", "wmctrl"]) {
    try { execFileSync("sh", ["-c", 'command -v "$0"', tool], { stdio: "ignore" }); } catch { return tool; }
  }
  return null;
}

// Xvfb, which picks its display itself, and openbox on it. Now and then a
// new pair never comes up (openbox runs, the screen stays unmanaged): one
// that has not within 20 s gives way to a new one, three times at most.
export async function startX(screen = "1600x1000x24") {
  const problems = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    try {
      return await startXOnce(screen);
    } catch (error) {
      problems.push("attempt " + attempt + ": " + error.message);
    }
  }
  throw new Error(problems.join("; "));
}

async function startXOnce(screen) {
  const server = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  let number = "";
  server.stdout.on("data", (data) => { number += data; });
  try {
    await waitFor(() => {
      if (server.exitCode !== null) throw new Error("Xvfb ended");
      return number.includes("\n");
    }, 30, "Xvfb's display");
  } catch (error) {
    await stop(server);
    throw error;
  }
  const display = ":" + number.trim();
  const env = { ...process.env, DISPLAY: display };
  delete env.QT_QPA_PLATFORM;
  // openbox's decorations in a font named here (as tests/app/x_session.h
  // has them), not the machine's default, which a font package changes
  const config = mkdtempSync(join(tmpdir(), "ostrela-openbox-"));
  let managerArguments = [];
  try {
    const rc = readFileSync("/etc/xdg/openbox/rc.xml", "utf8").replaceAll("<name>sans</name>", "<name>Nimbus Sans</name>");
    writeFileSync(join(config, "rc.xml"), rc);
    managerArguments = ["--config-file", join(config, "rc.xml")];
  } catch { /* openbox's own defaults */ }
  // openbox again should it end before it manages the screen; what it said
  // goes into the failure
  let manager = null, said = "", starts = 0;
  const startManager = () => {
    manager = spawn("openbox", managerArguments, { env, stdio: ["ignore", "ignore", "pipe"] });
    manager.stderr.on("data", (data) => { said += data; });
    ++starts;
  };
  startManager();
  const stopBoth = async () => { await stop(manager); await stop(server); rmSync(config, { recursive: true, force: true }); };
  try {
    await waitFor(() => {
      if (manager.exitCode !== null || manager.signalCode !== null) {
        if (starts >= 3) throw new Error("openbox ended " + starts + " times: " + said.trim());
        startManager();
        return false;
      }
      try { return execFileSync("wmctrl", ["-m"], { env, stdio: ["ignore", "pipe", "ignore"] }).length > 0; } catch { return false; }
    }, 20, "openbox on " + display);
  } catch (error) {
    // nothing left running that would keep the test's process alive
    await stopBoth();
    throw said.trim() ? new Error(error.message + "; openbox said: " + said.trim()) : error;
  }
  return { display, env, stop: stopBoth };
}

// A folder for one run; removed by the returned function.
export function workFolder() {
  const dir = mkdtempSync(join(tmpdir(), "ostrela-browser-real-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A recording written by ostrela-synth into dir/rec and its analysis (10 kHz
// unless `method` says another) made by the program's batch import; answers
// the document's path.
export function importedDocument(dir, synthArgs, method = "f10k") {
  const folder = join(dir, "rec");
  mkdirSync(folder, { recursive: true });
  execFileSync(process.env.OSTRELA_SYNTH, [...synthArgs, "--out", folder], { stdio: ["ignore", "ignore", "inherit"] });
  execFileSync(process.env.OSTRELA, ["--nogui", "--logfile=" + join(dir, "batch.log"), "-import=" + method + ",path=" + folder],
    { env: { ...process.env, HOME: dir }, stdio: ["ignore", "ignore", "ignore"], timeout: 120000 });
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
// of `home`.
export function writeStationList(home, entries) {
  const data = join(home, ".ostrela");
  mkdirSync(data, { recursive: true });
  execFileSync(process.env.STATION_LISTS, [data, ...entries.flatMap((entry) => ["--turtle", entry])], { stdio: "ignore" });
}

// The one location "Home" (with `fields` beside its uuid and name) in the
// program data folder of `home`, so the PC's log editor has an RX QTH.
export function writeHomeLocation(home, fields = { mwlist_id: "" }) {
  const data = join(home, ".ostrela");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "qth.json"), JSON.stringify([{ uuid: "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b", name: "Home", ...fields }]));
}

// Starts the program under X in `home` (a folder that becomes HOME) with
// these preferences, the Web Interface added, and `args`; its sound device
// is ALSA's null device, so the player plays where the machine has none.
// Resolves once its HTTPS port answers with {child, ca, folder, origin,
// log(), stop()}; stop closes its window and ends it if it stays.
export async function startOstrela({ home, preferences = {}, args = [], env = {}, x }) {
  const https = await freePort();
  let http = await freePort();
  while (http === https) http = await freePort();
  const folder = join(home, ".ostrela");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "preferences.json"), JSON.stringify({
    update: { enable: "no" }, gui: { size: [1200, 800] },
    ...preferences, remote: { enabled: true, https_port: https, http_port: http, token: TOKEN },
  }));
  if (!existsSync(join(home, ".asoundrc"))) writeFileSync(join(home, ".asoundrc"), "pcm.!default { type null }\n");
  const environment = { ...x.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ostrela-test-bus", ...env };
  const log = [];
  const child = spawn(process.env.OSTRELA, args, { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => { log.push(String(chunk)); if (log.length > 400) log.shift(); });
  const ca = join(folder, "remote_tls", "ostrela-ca.crt");
  const program = {
    child, ca, folder, origin: "https://127.0.0.1:" + https, log: () => log.join(""),
    stop: async () => {
      try { execFileSync("wmctrl", ["-c", "Ostrela"], { env: x.env, stdio: "ignore" }); } catch { /* gone already */ }
      await Promise.race([ended(child), sleep(10000)]);
      await stop(child, 20);
    },
  };
  try {
    await waitFor(() => {
      if (child.exitCode !== null) throw new Error("ostrela ended");
      if (!existsSync(ca)) return false;
      try {
        execFileSync("curl", ["-s", "-o", "/dev/null", "--cacert", ca, program.origin + "/"], { timeout: 5000 });
        return true;
      } catch {
        return false;
      }
    }, 60, "the Web Interface of ostrela");
  } catch (error) {
    await stop(child);
    throw new Error(error.message + "; the program said: " + program.log().slice(-4000));
  }
  return program;
}

// The SHA-256 of the CA's SubjectPublicKeyInfo, base64, as Chromium takes it.
// Ends what a real-program test started, the page's browser first; any of
// them may be missing when its start failed.
export async function stopAll({ browser, ostrela, x, work }) {
  await browser?.close();
  await ostrela?.stop();
  await x?.stop();
  work?.remove();
}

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

// Ends remote_serve: "quit" on its input, then a termination signal should
// it not have ended within 20 s (stop's own deadline follows).
export async function quitRemoteServe(server) {
  if (!server || server.pid === undefined) return;
  server.stdin.end("quit\n");
  await Promise.race([ended(server), sleep(20000)]);
  await stop(server, 20);
}

// remote_serve (REMOTE_SERVE, serving CLIENT_DIR) in a fresh folder, and
// Chromium trusting its CA: {origin, token, ca, browser, stop}. A start that
// fails leaves nothing running.
export async function startRemoteServe(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const server = spawn(process.env.REMOTE_SERVE, [dir, "--client-dir", process.env.CLIENT_DIR, "--devices", join(dir, "devices.json")],
    { stdio: ["pipe", "pipe", "inherit"] });
  const said = {};
  let browser;
  const stopAll = async () => {
    await browser?.close();
    await quitRemoteServe(server);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("remote_serve did not start within 60 s")), 60000);
      server.once("exit", () => { clearTimeout(timer); reject(new Error("remote_serve ended")); });
      createInterface({ input: server.stdout }).on("line", (line) => {
        const [key, ...rest] = line.split(" ");
        said[key] = rest.join(" ").trim();
        if (key === "ready") { clearTimeout(timer); resolve(); }
      });
    });
    browser = await launchChromium(said.ca);
  } catch (error) {
    await stopAll();
    throw error;
  }
  return { origin: "https://127.0.0.1:" + said.https_port, token: said.token, ca: said.ca, browser, stop: stopAll };
}

export function connected(page) {
  return page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 30000 });
}

// A page of a fresh context (device scale 1) paired by the link's token and
// connected; with `overview`, once the state holds an overview.
export async function pairedPage(browser, origin, { viewport = { width: 1280, height: 800 }, overview = false } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(origin + "/#token=" + TOKEN);
  await connected(page);
  if (overview)
    await page.waitForFunction(() => typeof window.ostrela.state?.overview?.id === "string", null, { timeout: 30000 });
  return page;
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
