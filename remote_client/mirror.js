// The PC's dialog mirrored on this page (the Live Listening dialog): drawn
// from the widget tree of each "ui" message over the page, one element per
// widget kept by its id, so focus, typing and scrolling survive a redraw.
// Taps, text, Enter, leaving a field and slider values go back as
// `ui.event`; the page's size as `ui.viewport`; Escape or Back as `ui.close`.
// While it is shown it is a modal layer over the page (dialog.js).
// The dialog is drawn magnified until its smallest control is as large as
// a tap needs (a finger's on a touch screen), and laid out by the PC for
// the page's size at that magnification; the page scrolls over the rest.
import { el, setText, touchScreen } from "./ui.js";
import { LEVEL_MIRROR, openLayer } from "./dialog.js";
import { showMessage } from "./questions.js";
import { withoutKeyboardHints } from "./keyboard_hints.js";
import { FieldEcho, childOrigin, cssColor, fieldNames, fillOrigin, layersOf, layoutViewport, placement, sliderRange, tapArgs, tapTarget, textStyle,
  treeScale } from "./dialog_tree.js";

const TEXT_KINDS = new Set(["label", "button", "toggle"]);
const RESIZE_DELAY_MS = 150;

// The least size (CSS px) of what takes a tap here, as the style says.
function tapSize() {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--target")) || 24;
}

function place(element, box) {
  element.style.left = box.left + "px";
  element.style.top = box.top + "px";
  element.style.width = box.width + "px";
  element.style.height = box.height + "px";
}

export class DialogView {
  constructor(connection, root = document.getElementById("mirror")) {
    this.connection = connection;
    this.root = root;
    this.number = null;          // the window shown, a number of the PC's
    this.layers = new Map();     // layer id -> element
    this.nodes = new Map();      // widget id -> {kind, element, control, text, fills, node}
    this.echoes = new Map();     // widget id -> FieldEcho
    this.names = new Map();      // field or slider id -> the label it has
    this.scale = 1;              // the magnification the tree is drawn at, kept for the next window
    this.resizeTimer = null;
    this.stage = el("div", { className: "ui-stage" });
    const back = el("button", { className: "ui-back", text: "\u2039 Back", attrs: { title: "Back (Escape)" }, on: { click: () => this.close() } });
    this.layer = null;           // the layer while the dialog is shown
    this.root.tabIndex = -1;
    this.root.replaceChildren(this.stage, back);
    this.stage.addEventListener("click", (event) => this._clicked(event));
    window.addEventListener("resize", () => this._resized());
  }

  viewport() {
    return layoutViewport(window.innerWidth, window.innerHeight, this.scale);
  }

  // Asks the PC for its Live Listening dialog; a refusal is shown.
  async open() {
    try {
      const result = await this.connection.command("ui.open", { dialog: "live", viewport: this.viewport() });
      if (Number.isInteger(result?.window) && this.number !== result.window) {
        this._clear();
        this.number = result.window;
        this.root.dataset.window = String(result.window);
      }
    } catch (error) {
      await showMessage("Live Listening", error.message);
    }
  }

  // What Escape is on the PC, for the top layer.
  close() {
    if (this.number === null) return;
    const number = this.number;
    this.connection.command("ui.close", { window: number }).catch((error) => this._refused(number, error));
  }

  // A "ui" or "ui_closed" message of the PC.
  message(message) {
    if (!Number.isInteger(message.window)) return;
    if (message.kind === "ui_closed") {
      if (message.window === this.number) this._clear();
      return;
    }
    if (message.kind !== "ui") return;
    // a window taken back after a reload: laid out for this page's size
    const taken = message.window !== this.number;
    if (taken) {
      this._clear();
      this.number = message.window;
      this.root.dataset.window = String(message.window);
    }
    if (this._draw(layersOf(message)) || taken) this._sendViewport();
  }

  // The connection ended: the PC sends the window again when it is back.
  disconnected() {
    this._clear();
  }

  _clear() {
    this.number = null;
    delete this.root.dataset.window;
    this.layers.clear();
    this.nodes.clear();
    this.echoes.clear();
    this.names.clear();
    this.stage.replaceChildren();
    this._show(false);
  }

  // Shown over the page as a modal layer, the focus in it; or taken away.
  _show(shown) {
    this.root.hidden = !shown;
    if (shown === (this.layer !== null)) return;
    if (shown) {
      this.layer = openLayer(this.root, { level: LEVEL_MIRROR, dismiss: () => this.close() });
      this.root.focus({ preventScroll: true });
    } else {
      this.layer.close();
      this.layer = null;
    }
  }

  setScale(scale) {
    this.scale = scale;
    this.stage.style.zoom = scale === 1 ? "" : String(scale);
  }

  _resized() {
    if (this.number === null) return;
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => this._sendViewport(), RESIZE_DELAY_MS);
  }

  _sendViewport() {
    const number = this.number;
    if (number === null) return;
    this.connection.command("ui.viewport", { window: number, viewport: this.viewport() }).catch((error) => this._refused(number, error));
  }

  // An event for a widget, sent at once: the PC takes them in order.
  _send(args) {
    if (args.type === "text" || args.type === "value") this._echo(args.id).typed(args.value);
    this.connection.command("ui.event", args).catch((error) => this._refused(args.window, error));
  }

  // A window the PC no longer has is taken away; a failure of the dialog's
  // own code is told; a refused event (a view behind the PC's) is not.
  _refused(number, error) {
    if (error.code === "unavailable" && number === this.number) this._clear();
    else if (error.code === "internal") showMessage("Live Listening", error.message);
  }

  _echo(id) {
    let echo = this.echoes.get(id);
    if (!echo) this.echoes.set(id, (echo = new FieldEcho()));
    return echo;
  }

  // Draws the layers; answers whether the magnification grew, so that the
  // PC lays the dialog out again.
  _draw(layers) {
    // magnified further only, so the PC's layout settles
    const scale = treeScale(layers, tapSize());
    const grown = scale > this.scale + 0.01;
    if (grown) this.setScale(scale);
    this.names = fieldNames(layers);
    // shown first: a hidden field cannot take the focus
    this._show(layers.length > 0);
    const seenLayers = new Set();
    const seen = new Set();
    layers.forEach((layer, index) => {
      let element = this.layers.get(layer.id);
      if (!element) {
        element = el("div", { className: "ui-layer" });
        this.layers.set(layer.id, element);
      }
      seenLayers.add(layer.id);
      if (this.stage.children[index] !== element) this.stage.insertBefore(element, this.stage.children[index] ?? null);
      // a dialog larger than the page starts at its top left, and the page scrolls
      const box = placement(layer.rect, [0, 0]);
      place(element, { ...box, left: Math.max(0, box.left), top: Math.max(0, box.top) });
      // the top layer's scrim keeps the ones below from being touched
      element.inert = index !== layers.length - 1;
      if (layer.node && typeof layer.node === "object") this._place(layer.node, element, 0, [0, 0], seen);
      else element.replaceChildren();
    });
    for (const [id, element] of this.layers) if (!seenLayers.has(id)) { element.remove(); this.layers.delete(id); }
    for (const [id, entry] of this.nodes) {
      if (seen.has(id)) continue;
      entry.element.remove();
      this.nodes.delete(id);
      this.echoes.delete(id);
    }
    return grown;
  }

  // Places node as child number `index` of `parent` (after its fixed parts).
  _place(node, parent, index, origin, seen) {
    if (!Number.isInteger(node.id) || seen.has(node.id)) return false;
    seen.add(node.id);
    let entry = this.nodes.get(node.id);
    if (!entry || entry.kind !== node.t) {
      entry?.element.remove();
      entry = this._make(node);
      this.nodes.set(node.id, entry);
    }
    const element = entry.element;
    const at = (parent.fixedParts ?? 0) + index;
    if (parent.children[at] !== element) parent.insertBefore(element, parent.children[at] ?? null);
    place(element, placement(node.r, origin));
    this._update(entry, node);
    const own = childOrigin(node);
    let placed = 0;
    if (Array.isArray(node.c) && entry.control === null)
      for (const child of node.c)
        if (child && typeof child === "object" && this._place(child, element, placed, own, seen)) placed++;
    return true;
  }

  _make(node) {
    const element = el("div", { className: "ui-node ui-" + String(node.t).replace(/[^a-z]/g, "") });
    element.dataset.id = String(node.id);
    const fills = el("div", { className: "ui-fills" });
    element.append(fills);
    const entry = { kind: node.t, element, control: null, text: null, fills, fillsKey: "", node };
    if (TEXT_KINDS.has(node.t)) {
      entry.text = el("span", { className: "ui-text" });
      element.append(entry.text);
      if (node.t !== "label") this._button(element, node.id);
    } else if (node.t === "input") {
      entry.control = this._field(node);
      element.append(entry.control);
    } else if (node.t === "slider") {
      entry.control = this._slider(node);
      element.append(entry.control);
    }
    element.fixedParts = element.children.length;
    return entry;
  }

  // A button or toggle of the PC as one for this page: Enter or Space taps
  // it in its middle.
  _button(element, id) {
    element.setAttribute("role", "button");
    element.addEventListener("keydown", (event) => {
      if ((event.key !== "Enter" && event.key !== " ") || this.number === null) return;
      event.preventDefault();
      const box = element.getBoundingClientRect();
      this._send(tapArgs(this.number, id, box, box.left + box.width / 2, box.top + box.height / 2, 1, this.scale));
    });
  }

  _field(node) {
    const control = node.multiline === true ? el("textarea", { className: "ui-field" }) : el("input", { className: "ui-field", attrs: { type: "text" } });
    const id = node.id;
    control.addEventListener("input", () => this._send({ window: this.number, type: "text", id, value: control.value }));
    control.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || control.tagName === "TEXTAREA") return;
      event.preventDefault();
      this._send({ window: this.number, type: "validate", id });
    });
    control.addEventListener("blur", () => { if (this.nodes.has(id)) this._send({ window: this.number, type: "blur", id }); });
    return control;
  }

  _slider(node) {
    const control = el("input", { className: "ui-range", attrs: { type: "range" } });
    const id = node.id;
    control.addEventListener("input", () => this._send({ window: this.number, type: "value", id, value: Number(control.value) }));
    return control;
  }

  _update(entry, node) {
    entry.node = node;
    const element = entry.element;
    element.classList.toggle("ui-disabled", node.disabled === true);
    element.classList.toggle("ui-tap", node.tap === true || node.t === "button" || node.t === "toggle");
    if (node.t === "toggle") {
      element.dataset.state = node.state === "down" ? "down" : "normal";
      element.setAttribute("aria-pressed", String(node.state === "down"));
    }
    if (node.t === "button" || node.t === "toggle") {
      element.setAttribute("aria-disabled", String(node.disabled === true));
      element.tabIndex = node.disabled === true ? -1 : 0;
    }
    this._fills(entry, node);
    if (entry.control) {
      const name = this.names.get(node.id);
      if (name) entry.control.setAttribute("aria-label", name);
      else entry.control.setAttribute("aria-label", node.t === "slider" ? "Slider" : "Text field");
    }
    if (entry.text) {
      setText(entry.text, withoutKeyboardHints(node.text, touchScreen()));
      const style = textStyle(node);
      for (const [name, value] of Object.entries(style)) element.style.setProperty(name, value);
    } else if (node.t === "input") {
      this._updateField(entry.control, node);
    } else if (node.t === "slider") {
      this._updateSlider(entry.control, node);
    }
  }

  // Plain coloured areas under the widget's children, measured like it.
  _fills(entry, node) {
    const list = Array.isArray(node.f) ? node.f : [];
    const key = JSON.stringify(list);
    if (key === entry.fillsKey) return;
    entry.fillsKey = key;
    const origin = fillOrigin(node);
    const areas = list.filter(Array.isArray).map((fill) => {
      const area = el("div", { className: "ui-fill" });
      place(area, placement(fill.slice(0, 4), origin));
      area.style.background = cssColor(fill[4], "transparent");
      return area;
    });
    entry.fills.replaceChildren(...areas);
  }

  _updateField(control, node) {
    const text = typeof node.text === "string" ? node.text : "";
    const echo = this._echo(node.id);
    if (document.activeElement === control) {
      if (echo.takes(text, control.value)) control.value = text;
    } else {
      echo.takes(text, text);
      if (control.value !== text) control.value = text;
    }
    control.readOnly = node.readonly === true;
    control.disabled = node.disabled === true;
    if (control.tagName === "INPUT") control.type = node.password === true ? "password" : "text";
    control.placeholder = typeof node.hint === "string" ? node.hint : "";
    control.inputMode = node.filter === "int" ? "numeric" : node.filter === "float" ? "decimal" : "text";
    control.style.fontSize = Math.max(1, Number(node.size) || 15) + "px";
    control.style.color = cssColor(node.color, "");
    control.classList.toggle("mono", node.font === "mono");
    if (node.focus === true && document.activeElement !== control) control.focus({ preventScroll: true });
  }

  _updateSlider(control, node) {
    const range = sliderRange(node);
    control.min = String(range.min);
    control.max = String(range.max);
    control.step = String(range.step);
    control.disabled = node.disabled === true;
    control.classList.toggle("ui-vertical", node.orientation === "vertical");
    const echo = this._echo(node.id);
    const local = Number(control.value);
    let take;
    if (document.activeElement === control) {
      take = echo.takes(range.value, local);
    } else {
      echo.takes(range.value, range.value);
      take = local !== range.value;
    }
    if (take) control.value = String(range.value);
  }

  // A tap: the tappable widget under the finger, at the finger's place in it.
  _clicked(event) {
    if (this.number === null || event.target.closest(".ui-field, .ui-range")) return;
    const path = [];
    for (let at = event.target.closest(".ui-node"); at && this.stage.contains(at); at = at.parentElement?.closest(".ui-node")) {
      const entry = this.nodes.get(Number(at.dataset.id));
      if (entry) path.unshift(entry.node);
    }
    const target = tapTarget(path);
    if (!target) return;
    const element = this.nodes.get(target.id).element;
    this._send(tapArgs(this.number, target.id, element.getBoundingClientRect(), event.clientX, event.clientY, event.detail, this.scale));
  }
}
