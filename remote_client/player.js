// The PC's player as the state's `player` record holds it, with the
// panel's controls sent back as player commands, and the audio.
import { el, setText } from "./ui.js";
import { run } from "./questions.js";
import { member } from "./state.js";
import { AudioPlayer } from "./audio.js";
import { FRAME_AUDIO_PCM16, FRAME_FLAG_MARKER } from "./frames.js";

const SKIPS = [-30, -10, -5, 5, 10, 30];
const ZOOMS = [1, 2, 4];

// One slider of the record ({value, min, max, step, disabled}) sending
// its value with `command` when the user lets go of it.
function slider(connection, label, command) {
  const input = el("input", { attrs: { type: "range" } });
  const text = el("span", { className: "pl-label" });
  input.addEventListener("change", () => run(connection, command, { value: Number(input.value) }));
  const row = el("div", { className: "pl-row" }, el("span", { className: "pl-label", text: label }), input, text);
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

export class PlayerView {
  constructor(connection) {
    this.connection = connection;
    this.audio = new AudioPlayer();
    this.listening = false;
    const send = (name, args) => () => run(connection, name, args);
    this.frequency = el("div", { className: "pl-frequency" });
    this.lock = el("span");
    this.time = el("div", { className: "pl-time mono" });
    this.playButton = el("button", { text: "Play", on: { click: send("player.play_pause") } });
    this.listenButton = el("button", { text: "Listen here", on: { click: () => this.toggleListening() } });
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
    document.getElementById("player").replaceChildren(
      this.frequency, el("div", {}, this.lock), this.time,
      el("div", { className: "pl-row" }, this.playButton, this.listenButton, this.muteButton),
      this.skips, this.demodulators.node, this.bandwidths.node, this.zooms.node,
      this.volume.row, this.highpass.row, this.blanker.row,
      el("div", { className: "pl-row" }, this.recorder), this.status);
  }

  update(state) {
    const player = member(state, "player") || {};
    setText(this.frequency, player.frequency_text);
    setText(this.lock, player.lock_mark);
    setText(this.time, player.time_text);
    setText(this.playButton, player.playing ? "Pause" : "Play");
    const buttons = (list) => (Array.isArray(list) ? list.filter((item) => item && typeof item === "object") : []);
    this.demodulators.show(buttons(player.demodulator_buttons));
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
    setText(this.recorder, player.recorder?.text || "Recorder");
    this.recorder.classList.toggle("down", this.recorderOn);
    setText(this.status, player.status);
  }

  async toggleListening() {
    const on = !this.listening;
    if (on) this.audio.start();
    const result = await run(this.connection, "audio.listen", { on });
    this.listening = result?.listening === true;
    if (!this.listening) this.audio.stop();
    this.listenButton.classList.toggle("down", this.listening);
  }

  frame(frame) {
    if (frame.type === FRAME_AUDIO_PCM16 && this.listening) this.audio.play(frame, (frame.flags & FRAME_FLAG_MARKER) !== 0);
  }
}
