// What lies over the page, as layers: the boxes (`overlay`, `modal`), the
// mirrored dialog, a carrier view over the overview and, on a phone, an
// open side panel over it. While a layer is open what lies behind it is
// inert (no pointer, no focus, nothing for a screen reader): for a modal
// layer everything else on the page, for a panel the parts it covers. A
// modal layer keeps Tab and Shift+Tab inside itself; Escape is the top
// layer's (a box's dismissal, as the PC's Escape does its frontmost popup);
// a layer that closes, however it closes, gives the focus back to what had
// it when it opened.
import { el, labelled, newId } from "./ui.js";

// How the style stacks the layers: a higher level lies above a lower one,
// and of one level the one opened later.
export const LEVEL_CARRIER = 1;
export const LEVEL_PANEL = 2;
export const LEVEL_MIRROR = 3;
export const LEVEL_BOX = 4;

const layers = [];           // the open layers, bottom first
const madeInert = new Set(); // what this module made inert

// The elements beside the path from `node` up to the body: all the page
// but `node` and what holds it.
function outside(node) {
  const list = [];
  for (let at = node; at.parentElement && at !== document.body; at = at.parentElement)
    for (const sibling of at.parentElement.children) if (sibling !== at) list.push(sibling);
  return list;
}

// Makes inert what lies behind each layer and not under a layer above it,
// and lively again what no longer does.
function refresh() {
  const wanted = new Set();
  layers.forEach((layer, index) => {
    const above = layers.slice(index + 1).map((other) => other.node);
    for (const node of layer.modal ? outside(layer.node) : layer.behind())
      if (node && !above.some((other) => node.contains(other))) wanted.add(node);
  });
  for (const node of madeInert) {
    if (wanted.has(node)) continue;
    node.inert = false;
    madeInert.delete(node);
  }
  for (const node of wanted) {
    if (node.inert) continue;
    node.inert = true;
    madeInert.add(node);
  }
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

// What Tab stops at inside `root`, in document order.
function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((node) => node.tabIndex >= 0 && !node.disabled && !node.closest("[inert]")
    && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden");
}

// Tab or Shift+Tab to the next or previous stop inside `root`, round from
// the last to the first and back.
function keepInside(root, event) {
  event.preventDefault();
  const stops = tabStops(root);
  if (!stops.length) return;
  const at = document.activeElement;
  const inside = at && root.contains(at);
  let next;
  if (event.shiftKey)
    next = (inside && stops.findLast((node) => at.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING)) || stops.at(-1);
  else
    next = (inside && stops.find((node) => at.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING)) || stops[0];
  next.focus();
}

document.addEventListener("keydown", (event) => {
  const top = layers.at(-1);
  if (!top || event.defaultPrevented) return;
  if (event.key === "Escape" && top.dismiss) {
    event.preventDefault();
    top.dismiss();
  } else if (event.key === "Tab" && top.modal && !event.altKey && !event.ctrlKey && !event.metaKey) {
    keepInside(top.node, event);
  }
}, true);

// Gives the focus back to the first of `path` (what had it, then what held
// that) that is still on the page and may take it.
function giveBack(path) {
  const target = path.find((node, index) => node.isConnected && !node.closest("[inert]") && (index === 0 || node.tabIndex >= 0));
  target?.focus({ preventScroll: true });
}

// Opens `node` as a layer of `level`: `modal` (everything else inert,
// Tab kept inside), or not, with `behind()` naming what it covers.
// `dismiss` is what Escape does while it is on top (none: Escape is not
// its). `close(giveFocusBack = true)` ends it; the focus goes back when
// it was inside the layer or has been lost.
export function openLayer(node, { level, modal = true, behind = () => [], dismiss = null }) {
  const path = [];
  for (let at = document.activeElement; at && at !== document.body; at = at.parentElement) path.push(at);
  const layer = { node, level, modal, behind, dismiss };
  const index = layers.findIndex((other) => other.level > level);
  layers.splice(index < 0 ? layers.length : index, 0, layer);
  refresh();
  return {
    close(giveFocusBack = true) {
      const at = layers.indexOf(layer);
      if (at < 0) return;
      layers.splice(at, 1);
      refresh();
      const focus = document.activeElement;
      if (giveFocusBack && (!focus || focus === document.body || node.contains(focus) || focus.closest("[inert]"))) giveBack(path);
    },
  };
}

// A box over the page with a title; `close()` takes it away again. Boxes
// opened later lie above it. Escape calls `onEscape` (default: close).
// The box takes the focus.
export function overlay(title, className = "", onEscape = null) {
  const heading = el("div", { className: "dialog-title", text: title, attrs: { id: newId("dialog-title") } });
  const box = el("div", { className: ("dialog " + className).trim(),
    attrs: { role: "dialog", "aria-modal": "true", "aria-labelledby": heading.id, tabindex: "-1" } }, heading);
  const scrim = el("div", { className: "scrim" }, box);
  document.getElementById("dialogs").append(scrim);
  const layer = openLayer(scrim, { level: LEVEL_BOX, dismiss: () => (onEscape ? onEscape() : close()) });
  const close = () => {
    if (!scrim.isConnected) return;
    scrim.remove();
    layer.close();
  };
  box.focus({ preventScroll: true });
  return { box, close };
}

// A modal box with a title, a text and buttons; resolves with the index of
// the button pressed, or -1 when Escape dismissed it. `extra` is put
// between the text and the buttons.
export function modal(title, text, buttons, extra = null) {
  return new Promise((resolve) => {
    const done = (index) => { close(); resolve(index); };
    const { box, close } = overlay(title, "", () => done(-1));
    const words = el("div", { className: "dialog-text", text });
    box.append(words);
    // a field of its own is named by the box's text
    if (extra?.matches("input, select, textarea") && text) labelled(extra, words);
    if (extra) box.append(extra);
    const row = el("div", { className: "dialog-buttons" });
    buttons.forEach((label, index) => row.append(el("button", { text: label, on: { click: () => done(index) } })));
    box.append(row);
    row.lastChild?.focus();
  });
}
