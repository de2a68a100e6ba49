// The overview as tiles and scale pieces that the PC draws on request,
// placed by their meta; a tap plays that channel from that moment. With
// the focus on the picture the keys move a cursor over channels and time
// as the PC's keys move its player, and Enter plays there as a tap does.
import { el, newId, setText } from "./ui.js";
import { member } from "./state.js";
import { run } from "./questions.js";
import { FRAME_SCALE, FRAME_TILE } from "./frames.js";
import { utcText } from "./panel_lists.js";
import { FULL_LEVEL, lineAtTime, movedCursor, picture, pointAt, timeAtLine, visibleTiles } from "./overview_geometry.js";

const MAX_TILES = 256;
// How far the cursor's box reaches beside its channel's column and above
// and below its line (CSS px; its edge is drawn inside it).
const CURSOR_BESIDE = 3;
const CURSOR_ABOVE = 6;

export class OverviewView {
  constructor(connection) {
    this.connection = connection;
    this.overview = null;
    this.zoom = FULL_LEVEL;
    this.xIndex = 1;
    this.tiles = new Map();   // key -> img, of the rendering on show
    this.asked = new Set();   // keys asked for and not answered yet
    this.scales = new Map();  // key -> img
    this.scalesAsked = new Set();
    this.runs = [];
    this.axisKey = "";
    this.lines = new Map();   // zoom -> lines, of the rendering on show
    this.density = Math.max(1, Math.min(3, Math.round(window.devicePixelRatio || 1)));
    const button = (text, action) => el("button", { text, on: { click: action } });
    this.method = el("span", { className: "ov-method" });
    const bar = el("div", { className: "ov-bar" },
      button("Time \u2212", () => this.stepZoom(-1, 0)), button("Time +", () => this.stepZoom(1, 0)),
      button("Freq \u2212", () => this.stepZoom(0, -1)), button("Freq +", () => this.stepZoom(0, 1)), this.method);
    this.picture = el("div", { className: "ov-picture", on: { click: (event) => this.tap(event) } });
    this.marker = el("div", { className: "ov-marker" });
    this.cursor = null;  // {channel, time} of the keys' cursor
    this.cursorBox = el("div", { className: "ov-cursor" });
    // where the cursor is, told to a screen reader as it moves
    this.said = el("div", { className: "visually-hidden", attrs: { role: "status" } });
    const hint = el("div", { className: "visually-hidden", attrs: { id: newId("overview-keys") },
      text: "Arrow keys, Page Up and Page Down move a cursor over the channels and the time; Enter plays there." });
    // scrolled by touch; with the focus, the keys move the cursor and the picture follows it
    this.scroll = el("div", { className: "ov-scroll",
      attrs: { role: "application", "aria-label": "Overview picture", "aria-describedby": hint.id, tabindex: "0" },
      on: {
        scroll: () => this.schedule(),
        keydown: (event) => this.key(event),
        focus: () => { if (this.scroll.matches(":focus-visible")) this.showCursor(); },
        blur: () => this.cursorBox.remove(),
        // after a tap the keys start again from the player
        pointerdown: () => { this.cursorBox.remove(); this.cursor = null; },
      } }, this.picture);
    this.top = el("div", { className: "ov-top" });
    this.left = el("div", { className: "ov-left" });
    this.corner = el("div", { className: "ov-corner" });
    this.frameBox = el("div", { className: "ov-frame" }, this.corner, this.top, this.left, this.scroll);
    this.empty = el("div", { className: "ov-empty", text: "No analysis is on show on the PC." });
    document.getElementById("overview").replaceChildren(bar, this.frameBox, this.empty, this.said, hint);
    window.addEventListener("resize", () => this.schedule());
  }

  update(state) {
    const overview = member(state, "overview");
    const valid = overview && typeof overview.id === "string" && Array.isArray(overview.levels) && overview.levels.length > 0;
    this.empty.hidden = !!valid;
    this.frameBox.hidden = !valid;
    if (!valid) {
      this.overview = null;
      return;
    }
    if (!this.overview || this.overview.id !== overview.id) {
      this.forget();
      this.cursor = null;
    } else {
      this.dropGrownRows(overview);
    }
    if (!this.overview || this.overview.scales?.id !== overview.scales?.id) this.scalesAsked.clear();
    this.overview = overview;
    for (const level of overview.levels) this.lines.set(level.zoom, level.lines);
    if (!overview.levels.some((level) => level.zoom === this.zoom))
      this.zoom = overview.levels.reduce((best, level) => (Math.abs(level.zoom - FULL_LEVEL) < Math.abs(best - FULL_LEVEL) ? level.zoom : best), overview.levels[0].zoom);
    setText(this.method, overview.method);
    this.position = member(state, "player", "position");
    this.layout();
    this.fetchAxis();
    this.schedule();
  }

  // A new rendering: nothing of the old one is shown any more.
  forget() {
    for (const img of this.tiles.values()) { URL.revokeObjectURL(img.src); img.remove(); }
    this.tiles.clear();
    this.asked.clear();
    this.lines.clear();
    this.runs = [];
    this.axisKey = "";
  }

  // Rows added below redraw the tile row that held the old last line.
  dropGrownRows(overview) {
    for (const level of overview.levels) {
      const before = this.lines.get(level.zoom);
      if (before === undefined || before === level.lines) continue;
      const firstRow = Math.floor(before / overview.tile.lines);
      for (const [key, img] of this.tiles) {
        const [zoom, , row] = key.split("/");
        if (Number(zoom) === level.zoom && Number(row) >= firstRow) { URL.revokeObjectURL(img.src); img.remove(); this.tiles.delete(key); }
      }
    }
  }

  stepZoom(dy, dx) {
    if (!this.overview) return;
    const zooms = this.overview.levels.map((level) => level.zoom).sort((a, b) => a - b);
    const y = Math.max(0, Math.min(zooms.length - 1, zooms.indexOf(this.zoom) + dy));
    const centre = { x: this.scroll.scrollLeft + this.scroll.clientWidth / 2, y: this.scroll.scrollTop + this.scroll.clientHeight / 2 };
    const before = this.shown();
    this.zoom = zooms[y];
    this.xIndex = Math.max(0, Math.min(this.overview.zoom_x.length - 1, this.xIndex + dx));
    this.layout();
    const after = this.shown();
    this.scroll.scrollLeft = centre.x * after.width / Math.max(1, before.width) - this.scroll.clientWidth / 2;
    this.scroll.scrollTop = centre.y * after.height / Math.max(1, before.height) - this.scroll.clientHeight / 2;
    this.schedule();
  }

  shown() { return picture(this.overview, this.zoom, this.xIndex); }

  layout() {
    const shown = this.shown();
    const scales = this.overview.scales || {};
    this.picture.style.width = shown.width + "px";
    this.picture.style.height = shown.height + "px";
    this.left.style.width = (scales.width || 0) + "px";
    this.top.style.height = (scales.height || 0) + "px";
    const factor = shown.kind === "narrow" ? 1 : shown.factor;
    for (const [key, img] of this.tiles) {
      img.hidden = !key.startsWith(this.tileKeyPrefix());
      if (!img.hidden) this.placeTile(img, img.meta, factor);
    }
    for (const [key, img] of this.scales) img.hidden = !this.scaleKeys().some((prefix) => key.startsWith(prefix));
    this.placeMarker();
    this.placeCursor();
  }

  tileKeyPrefix() { return this.zoom + "/" + this.shown().kind + "/"; }

  scaleKeys() {
    const id = this.overview.scales?.id;
    return [id + "/left/" + this.zoom + "/" + this.density + "/", id + "/top/" + this.overview.zoom_x[this.xIndex] + "/" + this.density + "/"];
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => { this.scheduled = false; this.request(); });
  }

  // Asks for the tiles and scale pieces in view that are not here yet.
  request() {
    if (!this.overview || !this.connection.welcome) return;
    this.syncScales();
    const shown = this.shown();
    const box = { left: this.scroll.scrollLeft, top: this.scroll.scrollTop, width: this.scroll.clientWidth, height: this.scroll.clientHeight };
    const prefix = this.tileKeyPrefix();
    const wanted = visibleTiles(this.overview, shown, box).filter(([row, col]) => {
      const key = prefix + row + "/" + col;
      return !this.tiles.has(key) && !this.asked.has(key);
    }).slice(0, MAX_TILES);
    if (wanted.length) {
      const keys = wanted.map(([row, col]) => prefix + row + "/" + col);
      keys.forEach((key) => this.asked.add(key));
      const forget = () => keys.forEach((key) => this.asked.delete(key));
      this.connection.command("overview.get_tiles", { id: this.overview.id, zoom: this.zoom, kind: shown.kind, tiles: wanted })
        .then(forget, forget);
    }
    const scales = this.overview.scales;
    if (!scales) return;
    const tileWidth = this.overview.tile.channels * shown.channelWidth;
    const rows = [...new Set(visibleTiles(this.overview, shown, box).map(([row]) => row))];
    const cols = [];
    for (let col = Math.floor(box.left / tileWidth); col * tileWidth < Math.min(shown.width, box.left + box.width); ++col) cols.push(col);
    this.askScale("left", this.zoom, rows);
    this.askScale("top", this.overview.zoom_x[this.xIndex], cols);
  }

  askScale(side, zoom, indices) {
    const prefix = this.overview.scales.id + "/" + side + "/" + zoom + "/" + this.density + "/";
    const wanted = indices.filter((index) => !this.scalesAsked.has(prefix + index));
    if (!wanted.length) return;
    wanted.forEach((index) => this.scalesAsked.add(prefix + index));
    this.connection.command("overview.get_scale", { id: this.overview.id, side, zoom, density: this.density, tiles: wanted })
      .catch(() => wanted.forEach((index) => this.scalesAsked.delete(prefix + index)));
  }

  syncScales() {
    this.top.style.transform = "translateX(" + -this.scroll.scrollLeft + "px)";
    this.left.style.transform = "translateY(" + -this.scroll.scrollTop + "px)";
  }

  fetchAxis() {
    const key = this.overview.id + "/" + this.lines.get(FULL_LEVEL);
    if (key === this.axisKey) return;
    this.axisKey = key;
    this.connection.command("overview.get_time_axis", { id: this.overview.id, from_line: 0 }).then((axis) => {
      if (this.axisKey === key && axis && Array.isArray(axis.runs)) { this.runs = axis.runs; this.placeMarker(); this.placeCursor(); }
    }, () => { if (this.axisKey === key) this.axisKey = ""; });
  }

  frame(frame) {
    if (!this.overview || (frame.type !== FRAME_TILE && frame.type !== FRAME_SCALE)) return;
    const meta = frame.meta;
    if (meta.id !== this.overview.id) return;
    const img = el("img", { attrs: { alt: "", draggable: "false" } });
    img.src = URL.createObjectURL(new Blob([frame.payload], { type: "image/png" }));
    if (frame.type === FRAME_TILE) {
      const key = meta.zoom + "/" + meta.kind + "/" + meta.row + "/" + meta.col;
      const factor = meta.kind === "narrow" ? 1 : this.overview.zoom_x[this.xIndex];
      img.meta = meta;
      this.replace(this.tiles, key, img, this.picture);
      this.placeTile(img, meta, factor);
      img.hidden = !key.startsWith(this.tileKeyPrefix());
    } else {
      const key = meta.scales_id + "/" + meta.side + "/" + meta.zoom + "/" + meta.density + "/" + meta.index;
      if (meta.side !== "left" && meta.side !== "top") return;
      this.replace(this.scales, key, img, meta.side === "left" ? this.left : this.top);
      const d = meta.density;
      Object.assign(img.style, { left: meta.x / d + "px", top: meta.y / d + "px", width: meta.width / d + "px", height: meta.height / d + "px" });
      img.hidden = !this.scaleKeys().some((prefix) => key.startsWith(prefix));
    }
  }

  replace(map, key, img, parent) {
    const old = map.get(key);
    if (old) { URL.revokeObjectURL(old.src); old.remove(); }
    map.set(key, img);
    parent.append(img);
  }

  placeTile(img, meta, factor) {
    Object.assign(img.style, { left: meta.x * factor + "px", top: meta.y + "px", width: meta.width * factor + "px", height: meta.height + "px" });
  }

  placeMarker() {
    const position = this.position;
    if (!this.overview || !position || !this.runs.length) { this.marker.remove(); return; }
    const line = lineAtTime(this.runs, position.time);
    const channel = Math.round((position.khz - this.overview.khz_first) / this.overview.khz_step);
    const shown = this.shown();
    this.marker.style.left = (channel + 0.5) * shown.channelWidth + "px";
    this.marker.style.top = Math.floor(line * this.zoom / FULL_LEVEL) + "px";
    this.picture.append(this.marker);
  }

  tap(event) {
    if (!this.overview) return;
    const box = this.picture.getBoundingClientRect();
    this.playAt(pointAt(this.overview, this.shown(), this.zoom, this.runs, event.clientX - box.left, event.clientY - box.top));
  }

  // What a tap and Enter do: that channel played from that moment.
  playAt(point) {
    if (point) run(this.connection, "overview.play_at", point);
  }

  // A key over the picture: the cursor shown and moved, or Enter playing
  // where it is shown.
  key(event) {
    if (!this.overview || event.altKey || event.metaKey) return;
    if (event.key === "Enter") {
      if (!this.cursor || !this.cursorBox.isConnected) return this.showCursor();
      event.preventDefault();
      this.playAt({ khz: this.cursorKhz(), time: this.cursor.time });
      return;
    }
    const cursor = this.cursor ?? this.firstCursor();
    const moved = cursor && movedCursor(this.overview, this.runs, cursor, event.key, { shift: event.shiftKey, ctrl: event.ctrlKey });
    if (!moved) return;
    event.preventDefault();
    this.cursor = moved;
    this.showCursor();
  }

  cursorKhz() { return this.overview.khz_first + this.cursor.channel * this.overview.khz_step; }

  // Where the cursor starts: at the player when it is on the analysis's
  // channels, else amid what is in view; none before the time axis came.
  firstCursor() {
    if (!this.runs.length) return null;
    const overview = this.overview;
    const position = this.position;
    if (Number.isFinite(position?.khz) && Number.isFinite(position?.time)) {
      const channel = Math.round((position.khz - overview.khz_first) / overview.khz_step);
      if (channel >= 0 && channel < overview.channels) return { channel, time: position.time };
    }
    const shown = this.shown();
    const x = this.scroll.scrollLeft + Math.min(this.scroll.clientWidth, shown.width) / 2;
    const y = this.scroll.scrollTop + Math.min(this.scroll.clientHeight, shown.height) / 2;
    const channel = Math.max(0, Math.min(overview.channels - 1, Math.floor(x / shown.channelWidth)));
    return { channel, time: timeAtLine(this.runs, Math.floor(y * FULL_LEVEL / this.zoom)) };
  }

  // The cursor drawn, in view and told.
  showCursor() {
    this.cursor ??= this.firstCursor();
    if (!this.cursor) return;
    this.picture.append(this.cursorBox);
    const { left, top, width, height } = this.placeCursor();
    const scroll = this.scroll, margin = 12;
    if (left < scroll.scrollLeft) scroll.scrollLeft = left - margin;
    else if (left + width > scroll.scrollLeft + scroll.clientWidth) scroll.scrollLeft = left + width + margin - scroll.clientWidth;
    if (top < scroll.scrollTop) scroll.scrollTop = top - margin;
    else if (top + height > scroll.scrollTop + scroll.clientHeight) scroll.scrollTop = top + height + margin - scroll.clientHeight;
    setText(this.said, Math.round(this.cursorKhz() * 1000) / 1000 + " kHz, " + utcText(this.cursor.time) + " UTC");
  }

  // The cursor's box on the picture: its channel's column and a little
  // beside it, around its line, within the picture.
  placeCursor() {
    if (!this.cursor || !this.cursorBox.isConnected || !this.runs.length) return null;
    const shown = this.shown();
    const x = this.cursor.channel * shown.channelWidth;
    const y = Math.floor(lineAtTime(this.runs, this.cursor.time) * this.zoom / FULL_LEVEL);
    const left = Math.max(0, x - CURSOR_BESIDE), right = Math.min(shown.width, x + shown.channelWidth + CURSOR_BESIDE);
    const top = Math.max(0, y - CURSOR_ABOVE), bottom = Math.min(shown.height, y + CURSOR_ABOVE + 1);
    Object.assign(this.cursorBox.style, { left: left + "px", width: right - left + "px", top: top + "px", height: bottom - top + "px" });
    return { left, top, width: right - left, height: bottom - top };
  }
}
