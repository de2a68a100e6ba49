// The PC's player as the state's `player` record holds it, with the
// panel's controls sent back as player commands, and the audio. On a
// phone the player is a sheet that folds to one row (Play, the frequency
// and the demodulator).
import { el, labelled, setLine, setText, touchScreen } from "./ui.js";
import { run } from "./questions.js";
import { member } from "./state.js";
import { AudioPlayer } from "./audio.js";
import { FRAME_AUDIO_PCM16, FRAME_FLAG_MARKER } from "./frames.js";
import { withoutKeyboardHints } from "./keyboard_hints.js";

const SKIPS = [-30, -10, -5, 5, 10, 30];
const ZOOMS = [1, 2, 4];

// What this device is told when playback it started is heard nowhere: the
// PC plays a tablet's playback only to that tablet, and pauses it when the
// tablet does not listen.
const NOT_LISTENING_TEXT = "Playback started on this device is heard only here, and this device is not listening: "
  + "tap \u201cListen here\u201d, or it pauses.";
const PAUSED_TEXT = "Paused: this device started playback but is not listening. Tap \u201cListen here\u201d to hear it here.";
const NO_AUDIO_TEXT = "The audio of this device did not start, so it cannot listen.";

// One slider of the record ({value, min, max, step, disabled}) sending
// its value with `command` when the user lets go of it.
function slider(connection, label, command) {
  const input = el("input", { attrs: { type: "range" } });
  const name = el("span", { className: "pl-label", text: label });
  const text = el("span", { className: "pl-label" });
  labelled(input, name);
  input.addEventListener("change", () => run(connection, command, { value: Number(input.value) }));
  const row = el("div", { className: "pl-row pl-slider" }, name, input, text);
  return {
    row,
    show(record, caption) {
      row.hidden = !record;
      if (!record) return;
      for (const name of ["min", "max", "step"]) if (Number.isFinite(record[name])) input[name] = String(record[name]);
      if (document.activeElement !== input && Number.isFinite(record.value)) input.value = String(record.value);
      input.disabled = record.disabled === true;
      setText(text, caption);
    },
  };
}

// A row of buttons made again only when their labels change.
class ButtonRow {
  constructor(onPress) {
    this.node = el("div", { className: "pl-row" });
    this.labels = "";
    this.onPress = onPress;
  }

  show(items) {
    const labels = JSON.stringify(items.map((item) => item.text));
    if (labels !== this.labels) {
      this.labels = labels;
      this.node.replaceChildren(...items.map((item, index) => el("button", { text: item.text, on: { click: () => this.onPress(index, item) } })));
    }
    items.forEach((item, index) => this.node.children[index].classList.toggle("down", item.down === true));
  }
}

// The demodulator buttons as one drop-down, the pressed one chosen.
class DemodulatorChoice {
  constructor(onChoose) {
    this.node = el("select", { className: "pl-demodulator", attrs: { "aria-label": "Demodulator" } });
    this.labels = "";
    this.node.addEventListener("change", () => onChoose(Number(this.node.value)));
  }

  show(items) {
    const labels = JSON.stringify(items.map((item) => item.text));
    if (labels !== this.labels) {
      this.labels = labels;
      this.node.replaceChildren(...items.map((item, index) => el("option", { text: item.text, attrs: { value: index } })));
    }
    if (document.activeElement !== this.node) this.node.selectedIndex = items.findIndex((item) => item.down === true);
    this.node.hidden = items.length === 0;
  }
}

// What this device should be told about its audio, or null: `owned` when
// the playback is this device's, `listening` whether it listens, `failed`
// when its audio would not start.
function audioNotice({ owned, listening, playing, failed }) {
  if (failed && !listening) return NO_AUDIO_TEXT;
  if (!owned || listening) return null;
  return playing ? NOT_LISTENING_TEXT : PAUSED_TEXT;
}

export class PlayerView {
  constructor(connection, root = document.getElementById("player")) {
    this.connection = connection;
    this.audio = new AudioPlayer();
    this.listening = false;
    this.audioFailed = false;
    const send = (name, args) => () => run(connection, name, args);
    this.frequency = el("div", { className: "pl-frequency" });
    this.lock = el("span");
    this.time = el("div", { className: "pl-time mono" });
    this.playButton = el("button", { className: "pl-play", text: "Play", on: { click: send("player.play_pause") } });
    this.listenButton = el("button", { text: "Listen here", attrs: { "aria-pressed": "false" }, on: { click: () => this.toggleListening() } });
    this.muteButton = el("button", { text: "Mute", on: { click: send("player.toggle_mute") } });
    this.demodulators = new ButtonRow((index) => run(connection, "player.press_demodulator", { index }));
    this.bandwidths = new ButtonRow((index) => run(connection, "player.set_bandwidth", { index }));
    this.zooms = new ButtonRow((index, item) => run(connection, "player.set_zoom", { zoom: item.zoom }));
    this.skips = el("div", { className: "pl-row" }, ...SKIPS.map((seconds) => el("button", {
      text: (seconds > 0 ? "+" : "\u2212") + Math.abs(seconds) + " s",
      on: {
        click: send("player.skip", { seconds }),
        contextmenu: (event) => { event.preventDefault(); run(connection, "player.loop", { seconds }); },
      },
    })));
    this.volume = slider(connection, "Volume", "player.set_volume");
    this.highpass = slider(connection, "High-pass", "player.set_highpass");
    this.blanker = slider(connection, "Blanker", "player.set_blanker");
    this.recorder = el("button", { on: { click: () => run(connection, "player.set_recorder", { on: !this.recorderOn }) } });
    this.status = el("div", { className: "pl-status" });

    this.noticeText = el("span", { className: "pl-notice-text" });
    this.noticeListen = el("button", { text: "Listen here", on: { click: () => this.listenFromNotice() } });
    // on the page only while it has something to say
    this.notice = el("div", { className: "pl-notice", attrs: { role: "alert" } }, this.noticeText, this.noticeListen);

    // the sheet's one row, shown on phones only
    this.sheetPlay = el("button", { text: "Play", on: { click: send("player.play_pause") } });
    this.sheetFrequency = el("span", { className: "pl-sheet-frequency" });
    this.sheetDemodulator = new DemodulatorChoice((index) => run(connection, "player.press_demodulator", { index }));
    this.foldButton = el("button", { className: "pl-fold", attrs: { "aria-label": "All player controls", "aria-expanded": "false" },
      on: { click: () => this.fold(root.dataset.folded !== "true") } });
    const head = el("div", { className: "pl-sheet-head" }, this.sheetPlay, this.sheetFrequency, this.sheetDemodulator.node, this.foldButton);

    this.root = root;
    const body = el("div", { className: "pl-body" },
      this.frequency, el("div", {}, this.lock), this.time,
      el("div", { className: "pl-row" }, this.playButton, this.listenButton, this.muteButton),
      this.skips, this.demodulators.node, this.bandwidths.node, this.zooms.node,
      this.volume.row, this.highpass.row, this.blanker.row,
      el("div", { className: "pl-row" }, this.recorder), this.status);
    root.replaceChildren(head, body);
    this.fold(true);
  }

  // Folds the phone's sheet to its one row, or unfolds it.
  fold(folded) {
    this.root.dataset.folded = String(folded);
    this.foldButton.setAttribute("aria-expanded", String(!folded));
    setText(this.foldButton, folded ? "\u25b4" : "\u25be");
  }

  update(state) {
    this.state = state;
    const player = member(state, "player") || {};
    setText(this.frequency, player.frequency_text);
    setText(this.sheetFrequency, player.frequency_text);
    setText(this.lock, player.lock_mark);
    setText(this.time, player.time_text);
    setText(this.playButton, player.playing ? "Pause" : "Play");
    setText(this.sheetPlay, player.playing ? "Pause" : "Play");
    const buttons = (list) => (Array.isArray(list) ? list.filter((item) => item && typeof item === "object") : []);
    this.demodulators.show(buttons(player.demodulator_buttons));
    this.sheetDemodulator.show(buttons(player.demodulator_buttons));
    this.bandwidths.show(buttons(player.bandwidths));
    this.zooms.show(ZOOMS.map((zoom) => ({ text: "\u00d7" + zoom, zoom, down: player.zoom === zoom })));
    const volume = player.volume;
    this.volume.show(volume, volume?.muted ? "muted" : "");
    this.muteButton.classList.toggle("down", volume?.muted === true);
    this.highpass.show(player.highpass, player.highpass?.text);
    this.blanker.show(player.blanker, player.blanker?.text);
    this.blanker.row.classList.toggle("pl-warning", player.blanker?.warning === true);
    const loop = Number.isInteger(player.loop) ? player.loop : null;
    SKIPS.forEach((seconds, index) => this.skips.children[index].classList.toggle("down", seconds === loop));
    this.recorderOn = player.recorder?.on === true;
    this.recorder.hidden = !player.recorder;
    setLine(this.recorder, player.recorder?.text || "Recorder");
    this.recorder.classList.toggle("down", this.recorderOn);
    setLine(this.status, withoutKeyboardHints(player.status, touchScreen()));
    this.showNotice();
  }

  // Whether what plays is this device's: the PC names the owner of the
  // audio by the session it gave this connection.
  owned() {
    const owner = member(this.state, "audio", "owner");
    const session = this.connection.welcome?.session;
    return typeof owner === "string" && owner !== "" && owner === session;
  }

  showNotice() {
    const text = audioNotice({ owned: this.owned(), listening: this.listening, playing: member(this.state, "player", "playing") === true,
      failed: this.audioFailed });
    if (text === null) {
      this.notice.remove();
      return;
    }
    this.noticeListen.hidden = text === NO_AUDIO_TEXT;
    setText(this.noticeText, text);
    if (!this.notice.isConnected) this.root.prepend(this.notice);
  }

  showListening() {
    this.listenButton.classList.toggle("down", this.listening);
    this.listenButton.setAttribute("aria-pressed", String(this.listening));
    this.showNotice();
  }

  toggleListening() { return this.setListening(!this.listening); }

  // Listening is asked for only once this device's audio runs; answers
  // whether this device listens.
  async setListening(on) {
    if (on) {
      this.audioFailed = !(await this.audio.start());
      if (this.audioFailed) {
        this.showListening();
        return false;
      }
    }
    const result = await run(this.connection, "audio.listen", { on });
    this.listening = result?.listening === true;
    if (!this.listening) this.audio.stop();
    this.showListening();
    return this.listening;
  }

  // The notice's "Listen here": this device's playback heard here. What
  // the PC paused because nobody heard it goes on, once the audio here
  // runs and the PC has been told that this device listens (its pause
  // reached this page before that answer).
  async listenFromNotice() {
    if (!(await this.setListening(true))) return;
    if (this.owned() && member(this.state, "player", "playing") !== true) await run(this.connection, "player.play_pause");
  }

  // A new connection: the PC knows nothing of this device's listening.
  rejoined() {
    if (!this.listening) return;
    this.connection.command("audio.listen", { on: true }).catch(() => {
      this.listening = false;
      this.audio.stop();
      this.showListening();
    });
  }

  frame(frame) {
    if (frame.type === FRAME_AUDIO_PCM16 && this.listening) this.audio.play(frame, (frame.flags & FRAME_FLAG_MARKER) !== 0);
  }
}
