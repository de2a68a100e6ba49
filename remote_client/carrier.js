// Carrier views: the list of the analysis's views and generations from the
// state's `carrier_views`, the generation dialog with the PC's offers, and
// an opened view drawn from the PC's tiles with its time and frequency
// scales, this tablet's own zoom and position; a tap plays from there.
import { el, select, setText } from "./ui.js";
import { LEVEL_CARRIER, modal, openLayer } from "./dialog.js";
import { member } from "./state.js";
import { run } from "./questions.js";
import { FRAME_TILE } from "./frames.js";
import { lineAtTime, timeAtLine } from "./overview_geometry.js";
import { CARRIER_ZOOMS, carrierTiles, frequencyTicks, offsetAt, timeTicks, xOfOffset } from "./carrier_geometry.js";

const MAX_TILES = 256;
const LEFT_WIDTH = 50;
const TOP_HEIGHT = 22;

function field(label, input) {
  return el("label", { className: "cv-field" }, el("span", { text: label }), input);
}

// The opened view over the overview's place.
class CarrierViewer {
  constructor(connection) {
    this.connection = connection;
    this.model = null;
    this.runs = [];
    this.offsets = null;
    this.tiles = new Map();   // "row/col" -> img of the model on show
    this.asked = new Set();
    this.zoom = { x: 2, y: 2 };  // indices into CARRIER_ZOOMS
    this.layer = null;           // while a view is open
    const button = (text, action) => el("button", { text, on: { click: action } });
    this.title = el("span", { className: "cv-title" });
    this.choices = el("span", { className: "pl-row" });
    this.bar = el("div", { className: "ov-bar" },
      button("Time \u2212", () => this.stepZoom(0, -1)), button("Time +", () => this.stepZoom(0, 1)),
      button("Freq \u2212", () => this.stepZoom(-1, 0)), button("Freq +", () => this.stepZoom(1, 0)),
      this.choices, this.title, button("Close", () => this.close()));
    this.picture = el("div", { className: "ov-picture", on: { click: (event) => this.tap(event) } });
    this.marker = el("div", { className: "ov-marker" });
    this.scroll = el("div", { className: "ov-scroll", attrs: { role: "group", "aria-label": "Carrier view picture", tabindex: "0" },
      on: { scroll: () => this.schedule() } }, this.picture);
    // the scales' labels lie in strips moved with the picture, clipped by their boxes
    this.top = el("div", { className: "cv-strip" });
    this.left = el("div", { className: "cv-strip" });
    this.frameBox = el("div", { className: "ov-frame" }, el("div", { className: "ov-corner" }),
      el("div", { className: "ov-top cv-top" }, this.top), el("div", { className: "ov-left cv-left" }, this.left), this.scroll);
    this.root = document.getElementById("carrier");
    this.root.replaceChildren(this.bar, this.frameBox);
    this.root.hidden = true;
    window.addEventListener("resize", () => this.schedule());
  }

  // Opens a view of the list (key), with a channel and X-Ray choice.
  async open(key, choice = {}) {
    const asked = this.openKey = key + "\u0000" + JSON.stringify(choice);
    const args = { key };
    if (choice.channel) args.channel = choice.channel;
    if (choice.xray !== undefined) args.xray = choice.xray;
    const model = await run(this.connection, "carrier_view.open", args);
    if (!model || asked !== this.openKey || typeof model.id !== "string") return;
    if (!this.model || this.model.id !== model.id) this.forget();
    this.model = model;
    this.choice = choice;
    this.root.hidden = false;
    // the overview behind it is out of reach while it is open (its
    // contents: the page's main landmark itself stays)
    this.layer ??= openLayer(this.root, { level: LEVEL_CARRIER, modal: false, behind: () => [...document.getElementById("overview").children] });
    setText(this.title, model.khz + " kHz");
    this.showChoices();
    this.layout();
    const axis = await this.connection.command("carrier_view.get_time_axis", { id: model.id }).catch(() => null);
    if (this.model !== model || !axis || !Array.isArray(axis.runs)) return;
    this.runs = axis.runs;
    this.offsets = axis.left_offsets;
    this.drawScales();
    this.placeMarker();
  }

  showChoices() {
    const model = this.model;
    const nodes = [];
    if (Array.isArray(model.channels) && model.channels.length > 1) {
      const channel = select(model.channels, model.channel);
      channel.addEventListener("change", () => this.open(model.key, { ...this.choice, channel: channel.value }));
      nodes.push(channel);
    }
    if (model.xray_available === true) {
      const xray = el("button", { text: "X-Ray", on: { click: () => this.open(model.key, { ...this.choice, xray: !model.xray }) } });
      xray.classList.toggle("down", model.xray === true);
      nodes.push(xray);
    }
    this.choices.replaceChildren(...nodes);
  }

  close() {
    this.openKey = null;
    this.model = null;
    this.forget();
    this.root.hidden = true;
    this.layer?.close();
    this.layer = null;
  }

  forget() {
    for (const img of this.tiles.values()) { URL.revokeObjectURL(img.src); img.remove(); }
    this.tiles.clear();
    this.asked.clear();
    this.runs = [];
    this.offsets = null;
    this.left.replaceChildren();
    this.top.replaceChildren();
  }

  factors() { return { sx: CARRIER_ZOOMS[this.zoom.x], sy: CARRIER_ZOOMS[this.zoom.y] }; }

  stepZoom(dx, dy) {
    if (!this.model) return;
    const before = this.factors();
    const centre = { x: this.scroll.scrollLeft + this.scroll.clientWidth / 2, y: this.scroll.scrollTop + this.scroll.clientHeight / 2 };
    const clamp = (value) => Math.max(0, Math.min(CARRIER_ZOOMS.length - 1, value));
    this.zoom = { x: clamp(this.zoom.x + dx), y: clamp(this.zoom.y + dy) };
    const after = this.factors();
    this.layout();
    this.scroll.scrollLeft = centre.x * after.sx / before.sx - this.scroll.clientWidth / 2;
    this.scroll.scrollTop = centre.y * after.sy / before.sy - this.scroll.clientHeight / 2;
    this.drawScales();
  }

  layout() {
    const { sx, sy } = this.factors();
    this.picture.style.width = this.model.width * sx + "px";
    this.picture.style.height = this.model.lines * sy + "px";
    this.left.parentNode.style.width = LEFT_WIDTH + "px";
    this.top.parentNode.style.height = TOP_HEIGHT + "px";
    for (const img of this.tiles.values()) this.placeTile(img);
    this.placeMarker();
    this.schedule();
  }

  placeTile(img) {
    const { sx, sy } = this.factors();
    const meta = img.meta;
    Object.assign(img.style, { left: meta.x * sx + "px", top: meta.y * sy + "px", width: meta.width * sx + "px", height: meta.height * sy + "px" });
  }

  // The scales as text labels: the clock down the left, offsets in Hz across the top.
  drawScales() {
    if (!this.model) return;
    const { sx, sy } = this.factors();
    const model = this.model;
    const runs = this.runs;
    const ticks = runs.length ? timeTicks(model.lines, (line) => timeAtLine(runs, line), sy, 40, this.offsets) : [];
    this.left.replaceChildren(...ticks.map((tick) => {
      const label = el("div", { className: "cv-tick-left", text: tick.text });
      label.style.top = tick.line * sy + "px";
      return label;
    }));
    this.top.replaceChildren(...frequencyTicks(model, sx, 60).map((tick) => {
      const label = el("div", { className: "cv-tick-top", text: tick.text });
      label.style.left = tick.x * sx + "px";
      return label;
    }));
    this.syncScales();
  }

  syncScales() {
    this.top.style.transform = "translateX(" + -this.scroll.scrollLeft + "px)";
    this.left.style.transform = "translateY(" + -this.scroll.scrollTop + "px)";
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => { this.scheduled = false; this.request(); });
  }

  // Asks for the tiles in view that are not here yet; a model dropped on
  // the PC meanwhile is opened again.
  request() {
    if (!this.model || this.root.hidden) return;
    this.syncScales();
    const { sx, sy } = this.factors();
    const box = { left: this.scroll.scrollLeft, top: this.scroll.scrollTop, width: this.scroll.clientWidth, height: this.scroll.clientHeight };
    const wanted = carrierTiles(this.model, sx, sy, box).filter(([row, col]) => {
      const key = row + "/" + col;
      return !this.tiles.has(key) && !this.asked.has(key);
    }).slice(0, MAX_TILES);
    if (!wanted.length) return;
    const keys = wanted.map(([row, col]) => row + "/" + col);
    keys.forEach((key) => this.asked.add(key));
    const model = this.model;
    this.connection.command("carrier_view.get_tiles", { id: model.id, tiles: wanted }).then(
      () => keys.forEach((key) => this.asked.delete(key)),
      (error) => {
        keys.forEach((key) => this.asked.delete(key));
        if (error.code === "unavailable" && this.model === model) this.open(model.key, this.choice);
      });
  }

  frame(frame) {
    if (!this.model || frame.type !== FRAME_TILE || frame.meta.id !== this.model.id) return;
    const meta = frame.meta;
    const key = meta.row + "/" + meta.col;
    const img = el("img", { attrs: { alt: "", draggable: "false" } });
    img.src = URL.createObjectURL(new Blob([frame.payload], { type: "image/png" }));
    img.meta = meta;
    const old = this.tiles.get(key);
    if (old) { URL.revokeObjectURL(old.src); old.remove(); }
    this.tiles.set(key, img);
    this.picture.append(img);
    this.placeTile(img);
  }

  // The player's place while it plays this view's channel.
  update(state) {
    this.position = member(state, "player", "position");
    this.placeMarker();
  }

  placeMarker() {
    const position = this.position;
    if (!this.model || !position || position.khz !== this.model.khz || !this.runs.length) { this.marker.remove(); return; }
    const { sx, sy } = this.factors();
    const line = lineAtTime(this.runs, position.time);
    this.marker.style.left = xOfOffset(this.model, Number(position.offset_hz) || 0) * sx + "px";
    this.marker.style.top = (line + 0.5) * sy + "px";
    this.picture.append(this.marker);
  }

  tap(event) {
    if (!this.model || !this.runs.length) return;
    const box = this.picture.getBoundingClientRect();
    const { sx, sy } = this.factors();
    const x = (event.clientX - box.left) / sx, line = Math.floor((event.clientY - box.top) / sy);
    if (x < 0 || x >= this.model.width || line < 0 || line >= this.model.lines) return;
    run(this.connection, "carrier_view.play_at", { key: this.model.key, offset_hz: offsetAt(this.model, x), time: timeAtLine(this.runs, line) });
  }
}

// The list of views and generations, a tab of the side panels.
export class CarrierViews {
  constructor(connection) {
    this.connection = connection;
    this.title = "Carrier Views";
    this.viewer = new CarrierViewer(connection);
    this.newButton = el("button", { text: "New Carrier View", on: { click: () => this.generate() } });
    this.list = el("div", { className: "panel-list" });
    this.pending = el("div", { className: "panel-list" });
    this.node = el("div", { className: "panel panel-carrier" }, el("div", { className: "pl-row" }, this.newButton), this.list, this.pending);
    this.shown = "";
  }

  update(state) {
    this.state = state;
    this.viewer.update(state);
    const views = member(state, "carrier_views");
    const shown = JSON.stringify(views ?? null);
    if (shown === this.shown) return;
    this.shown = shown;
    this.newButton.disabled = !views;
    const listed = Array.isArray(views?.views) ? views.views.filter((v) => v && typeof v.key === "string") : [];
    this.list.replaceChildren(...listed.map((view) => el("div", { className: "cv-entry", on: { click: () => this.viewer.open(view.key) } },
      el("span", { className: "mono", text: view.khz + " kHz" }), el("span", { text: " " + String(view.desc ?? "") }))));
    if (!views) this.list.append(el("div", { className: "panel-note", text: "No analysis is on show on the PC." }));
    else if (!listed.length) this.list.append(el("div", { className: "panel-note", text: "No carrier views in this analysis." }));
    const pending = Array.isArray(views?.pending) ? views.pending : [];
    this.pending.replaceChildren(...pending.map((text, index) => el("div", { className: "panel-note", text: (index === 0 ? "Generating: " : "Waiting: ") + String(text) })));
  }

  frame(frame) { this.viewer.frame(frame); }

  // The generation dialog: the PC's offers for the player's channel.
  async generate() {
    const khz = member(this.state, "player", "position", "khz") ?? member(this.state, "overview", "khz_first");
    const options = await run(this.connection, "carrier_view.options", { khz: Number.isFinite(khz) ? khz : 0 });
    if (!options) return;
    const times = (list, chosen) => select(list.includes(chosen) || chosen === undefined ? list : [chosen, ...list], chosen);
    const frequency = el("input", { className: "dialog-entry", attrs: { type: "number", step: "0.1" } });
    frequency.value = String(options.khz);
    frequency.disabled = options.frequency_editable !== true;
    if (Array.isArray(options.khz_range)) { frequency.min = String(options.khz_range[0]); frequency.max = String(options.khz_range[1]); }
    const begin = times(options.start_times || [], options.begin);
    const end = times(options.end_times || [], options.end);
    const channel = select(["ab", "a", "b"], options.iq_channel_selection);
    const resolution = select(options.resolutions_hz || [], options.resolution_hz, (hz) => hz + " Hz");
    const seconds = select(options.resolutions_seconds || [], options.resolution_seconds, (s) => s + " s");
    const bandwidth = select(options.bandwidths_hz || [], options.bandwidth_hz, (hz) => hz + " Hz");
    const background = el("input", { attrs: { type: "checkbox" } });
    background.checked = true;
    background.disabled = options.background_only === true;
    const existing = Array.isArray(options.existing) ? options.existing.filter((v) => v && typeof v.key === "string") : [];
    const existingList = select(existing.map((v) => v.key), existing[0]?.key, (key) => String(existing.find((v) => v.key === key).desc ?? key));
    const form = el("div", { className: "cv-form" },
      field("Frequency (kHz)", frequency), field("Start", begin), field("End", end),
      options.dual_channel === true ? field("Channels", channel) : null,
      field("Frequency resolution", resolution), field("Time resolution", seconds), field("Bandwidth", bandwidth),
      field("In the background", background),
      existing.length ? field("Open instead", existingList) : null);
    const buttons = existing.length ? ["Cancel", "Open", "Generate"] : ["Cancel", "Generate"];
    for (;;) {
      const pressed = buttons[await modal(String(options.title ?? ""), "", buttons, form)];
      if (pressed === "Open") return this.viewer.open(existingList.value);
      if (pressed !== "Generate") return;
      const args = {
        khz: Number(frequency.value), resolution_hz: Number(resolution.value), resolution_seconds: Number(seconds.value),
        bandwidth_hz: Number(bandwidth.value), begin: begin.value, end: end.value, background: background.checked,
      };
      if (options.dual_channel === true) args.iq_channel_selection = channel.value;
      const result = await run(this.connection, "carrier_view.generate", args);
      if (!result) continue;
      if (result.existing === true) this.viewer.open(result.key);
      return;
    }
  }
}
