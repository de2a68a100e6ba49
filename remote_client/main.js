// The page: pairs, connects, and shows what the PC's state holds.
import { Connection, NO_COMMON_VERSION, PROTOCOL_VERSION, pairDevice } from "./connection.js";
import { showMessage } from "./questions.js";
import { setLine } from "./ui.js";
import { inLine } from "./one_line.js";
import { OverviewView } from "./overview.js";
import { PlayerView } from "./player.js";
import { PanelsView } from "./panels.js";
import { CarrierViews } from "./carrier.js";
import { DialogView } from "./mirror.js";
import { MoreMenu } from "./more.js";
import { editorOpen, keepOpenEditor, reopenKeptEditor } from "./log_editor.js";
import { modal } from "./dialog.js";

const statusLine = document.getElementById("status");
const page = document.getElementById("page");
const liveButton = document.getElementById("open-live");
const moreButton = document.getElementById("open-more");

const STATUS = {
  connecting: () => "Connecting\u2026",
  connected: () => "Connected",
  closed: (detail) => (detail === "exit" ? "Ostrela was closed; waiting for it\u2026"
    : detail === "off" ? "The Web Interface was switched off; waiting for it\u2026"
      : detail === "crash" ? "Ostrela stopped; waiting for it\u2026" : "Connection lost; reconnecting\u2026"),
  refused: (code) => (code === NO_COMMON_VERSION ? "This page is of another version than Ostrela on the PC: reload the page."
    : "The Ostrela PC refused this client (another protocol version)."),
  not_paired: () => "This device is not paired (any more): open the pairing link that Ostrela's Setup shows.",
  shutdown: () => "Ostrela is stopping the connection.",
};

function show(text) { setLine(statusLine, text); }

// A page of another version than the PC's (a tab kept open across an
// update) loads the PC's own page once; should that not help, it says so.
// With the log editor open it asks first, and keeps what the editor holds
// for a page that takes it back (this one's kind; an older PC's may not).
const RELOADED = "ostrela-reloaded-for-version";
const ASK_RELOAD = "This page is of another version than Ostrela on the PC and has to load the PC's page. "
  + "The log editor is open: stay to copy what it holds, or load the PC's page now.";
let asking = false;

function reload() {
  sessionStorage.setItem(RELOADED, String(PROTOCOL_VERSION));
  keepOpenEditor();
  window.location.reload();
}

async function askBeforeReload() {
  if (asking) return;
  asking = true;
  const answer = await modal("Ostrela", ASK_RELOAD, ["Stay on this page", "Load the PC's page"]);
  asking = false;
  if (answer === 1) reload();
}

function reloadForVersion() {
  if (sessionStorage.getItem(RELOADED) === String(PROTOCOL_VERSION)) return false;
  if (editorOpen()) {
    askBeforeReload();
    return false;
  }
  reload();
  return true;
}

async function start() {
  const pairing = await pairDevice();
  if (pairing.error === "bad_token") return show("The pairing link is not valid (any more): open the one Ostrela's Setup shows now.");
  if (pairing.error === "not_paired") return show(STATUS.not_paired());
  if (pairing.error) return show("The Ostrela PC cannot be reached.");
  let views = null;
  let dialog = null;
  const connection = new Connection({
    status: (kind, detail) => {
      if (kind === "refused" && detail === NO_COMMON_VERSION && reloadForVersion()) return;
      show(STATUS[kind](detail));
      if (kind !== "connected") { liveButton.hidden = moreButton.hidden = true; dialog?.disconnected(); }
    },
    welcome: (message) => {
      sessionStorage.removeItem(RELOADED);
      const layout = message.layout || {};
      page.dataset.player = layout.player === "left" ? "left" : "right";
      page.dataset.buttons = layout.buttons === "right" ? "right" : "left";
      if (Number.isInteger(layout.mono_font_size)) document.documentElement.style.setProperty("--mono-size", layout.mono_font_size + "px");
      document.title = "Ostrela \u2013 " + inLine(message.device?.name ?? "");
      const offers = (name) => Array.isArray(message.capabilities) && message.capabilities.includes(name);
      liveButton.hidden = !offers("ui");
      moreButton.hidden = !offers("more");
      views?.player.rejoined();
      reopenKeptEditor(connection);
    },
    state: (state) => {
      if (!views) {
        const carrier = new CarrierViews(connection);
        views = { overview: new OverviewView(connection), player: new PlayerView(connection), carrier, panels: new PanelsView(connection, [carrier]) };
        connection.views = views;  // for the browser benchmarks
      }
      views.overview.update(state);
      views.player.update(state);
      views.panels.update(state);
    },
    frame: (frame) => { if (views) { views.overview.frame(frame); views.player.frame(frame); views.carrier.frame(frame); } },
    message: (message) => showMessage(message.title, message.text),
    ui: (message) => dialog.message(message),
  });
  dialog = new DialogView(connection);
  liveButton.addEventListener("click", () => dialog.open());
  const more = new MoreMenu(connection, () => views?.carrier.model ?? null);
  moreButton.addEventListener("click", () => more.open());
  window.ostrela = connection;  // for the browser tests and the console
  connection.open();
}

start();
