// What the mirrored dialog's widget tree means for the page, without the
// page itself: where a node lies, how a label is styled, what a tap sends,
// and which of the PC's texts may replace what is being typed here.
// Every length of the tree is in dp, which are this page's CSS pixels.

export const MIN_VIEWPORT = 200;
export const MAX_VIEWPORT = 8192;

// The viewport the PC lays the dialog out in: the page's size in CSS
// pixels, whole, within the range the PC accepts.
export function viewportOf(width, height) {
  const axis = (value) => Math.min(MAX_VIEWPORT, Math.max(MIN_VIEWPORT, Math.floor(Number(value) || 0)));
  return { width: axis(width), height: axis(height) };
}

// The PC lays a dialog out at least this large (dp), so that a narrow page
// squeezes none of its rows; the page then scrolls over it.
export const MIN_LAYOUT = { width: 640, height: 480 };
// The most the page magnifies a dialog to make its controls large enough.
export const MAX_SCALE = 2;

// The viewport a page of `width` x `height` CSS pixels asks for when it
// draws the dialog magnified by `scale`.
export function layoutViewport(width, height, scale = 1) {
  const s = Number.isFinite(scale) && scale > 0 ? scale : 1;
  return viewportOf(Math.max(MIN_LAYOUT.width, (Number(width) || 0) / s), Math.max(MIN_LAYOUT.height, (Number(height) || 0) / s));
}

const CONTROLS = new Set(["button", "toggle", "input", "slider"]);

// The magnification that makes the smallest control of the layers (its
// height; a vertical slider's width) `target` CSS pixels: never below 1,
// at most MAX_SCALE; 1 without controls.
export function treeScale(layers, target) {
  let least = Infinity;
  const visit = (node, depth) => {
    if (!node || typeof node !== "object" || depth > 64) return;
    if (CONTROLS.has(node.t) || node.tap === true) {
      const [, , width, height] = rectOf(node.r);
      const side = node.t === "slider" && node.orientation === "vertical" ? width : height;
      if (side > 0) least = Math.min(least, side);
    }
    if (Array.isArray(node.c)) for (const child of node.c) visit(child, depth + 1);
  };
  for (const layer of Array.isArray(layers) ? layers : []) visit(layer?.node, 0);
  if (!Number.isFinite(least) || !(target > 0)) return 1;
  return Math.min(MAX_SCALE, Math.max(1, target / least));
}

// The names of the layers' fields and sliders by widget id: the text of
// the last label before each in its layer's tree order (the PC puts a
// field's label before it), else its hint; none without either.
export function fieldNames(layers) {
  const names = new Map();
  let last;
  const visit = (node, depth) => {
    if (!node || typeof node !== "object" || depth > 64) return;
    if (node.t === "label" && typeof node.text === "string" && node.text.trim()) last = node.text.trim();
    if ((node.t === "input" || node.t === "slider") && Number.isInteger(node.id)) {
      const name = last || (typeof node.hint === "string" ? node.hint.trim() : "");
      if (name) names.set(node.id, name);
    }
    if (Array.isArray(node.c)) for (const child of node.c) visit(child, depth + 1);
  };
  for (const layer of Array.isArray(layers) ? layers : []) {
    last = "";
    visit(layer?.node, 0);
  }
  return names;
}

function finite(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// [left, top, width, height] of a wire rectangle, or zeros where it is
// malformed (a width or height below 0 counts as 0).
export function rectOf(value) {
  const rect = Array.isArray(value) ? value : [];
  return [finite(rect[0]), finite(rect[1]), Math.max(0, finite(rect[2])), Math.max(0, finite(rect[3]))];
}

// A node's box inside the element of its parent, whose own box in the same
// frame is `origin` ([left, top]). A scroll view's content is measured
// against itself, so it lies at the scroll view's top left.
export function placement(rect, origin) {
  const [left, top, width, height] = rectOf(rect);
  return { left: left - origin[0], top: top - origin[1], width, height };
}

// The origin the children of a node are placed from: the node's own box
// in its frame; the content of a scroll view starts a frame of its own.
export function childOrigin(node) {
  const [left, top] = rectOf(node.r);
  return node.t === "scroll" ? [0, 0] : [left, top];
}

// The origin a node's fills are placed from: its own box in its frame.
export function fillOrigin(node) {
  const [left, top] = rectOf(node.r);
  return [left, top];
}

const HALIGN = { left: "left", center: "center", right: "right", justify: "justify" };
const VALIGN = { top: "flex-start", center: "center", bottom: "flex-end" };

// A colour of the tree as CSS: only the "rgba(r,g,b,a)" form the PC writes
// is taken, anything else gives `fallback`.
export function cssColor(value, fallback = "") {
  return typeof value === "string" && /^rgba\(\d{1,3},\d{1,3},\d{1,3},-?\d+(?:\.\d+)?\)$/.test(value) ? value : fallback;
}

function dpList(value) {
  return Array.isArray(value) ? [0, 1, 2, 3].map((i) => Math.max(0, finite(value[i]))) : [0, 0, 0, 0];
}

// The style of a label, button or toggle's text: CSS property to value,
// "" for a property the node leaves to the page.
export function textStyle(node) {
  const [left, top, right, bottom] = dpList(node.pad);
  return {
    "text-align": HALIGN[node.halign] ?? "left",
    "align-items": VALIGN[node.valign] ?? "center",
    "white-space": node.wrap === true ? "pre-wrap" : "pre",
    "font-size": Math.max(1, finite(node.size) || 15) + "px",
    "font-weight": node.bold === true ? "bold" : "normal",
    "font-style": node.italic === true ? "italic" : "normal",
    padding: `${top}px ${right}px ${bottom}px ${left}px`,
    color: cssColor(node.color),
    "font-family": node.font === "mono" ? "RobotoMono, OstrelaSymbols, monospace" : "",
  };
}

// Where the tablet's input goes: the innermost node of `path` (the nodes
// from the layer down to the one under the finger) that the PC treats as
// tappable (a button, a toggle, a box with "tap"); the innermost node when
// none is.
export function tapTarget(path) {
  for (let i = path.length - 1; i >= 0; i--) {
    const t = path[i].t;
    if (t === "button" || t === "toggle" || path[i].tap === true) return path[i];
  }
  return path.length ? path[path.length - 1] : null;
}

// The args of a tap at a page point on a node whose element's box on the
// page is `box` ({left, top}), the tree drawn magnified by `scale`: the
// point from the node's top left in dp; the second click of a double
// click is the double tap.
export function tapArgs(windowNumber, id, box, clientX, clientY, clicks, scale = 1) {
  const args = { window: windowNumber, type: "tap", id, x: round1((clientX - box.left) / scale), y: round1((clientY - box.top) / scale) };
  if (clicks >= 2 && clicks % 2 === 0) args.double = true;
  return args;
}

function round1(value) {
  return Math.round(value * 10) / 10;
}

// A field the user types into here while the PC echoes each text back a
// little later: an echo of something typed here must not replace what has
// been typed since; a text the PC set itself does.
export class FieldEcho {
  constructor() {
    this.sent = [];
  }

  // Something typed here, sent to the PC.
  typed(value) {
    this.sent.push(value);
    if (this.sent.length > 64) this.sent.shift();
  }

  // The PC's value for the field arrives while it shows `local`: answers
  // whether the field takes it.
  takes(value, local) {
    if (value === local) {
      this.sent = [];
      return false;
    }
    const at = this.sent.indexOf(value);
    if (at >= 0) {
      this.sent = this.sent.slice(at + 1);
      return false;
    }
    this.sent = [];
    return true;
  }
}

// A slider's numbers, sane whatever the tree holds: min below max, the
// step above 0, the value within.
export function sliderRange(node) {
  const min = finite(node.min);
  const max = Math.max(min, finite(node.max));
  const step = finite(node.step) > 0 ? node.step : "any";
  return { min, max, step, value: Math.min(max, Math.max(min, finite(node.value))) };
}

// The layers of a "ui" message that can be drawn.
export function layersOf(message) {
  return Array.isArray(message?.layers) ? message.layers.filter((layer) => layer && typeof layer === "object" && Number.isInteger(layer.id)) : [];
}
