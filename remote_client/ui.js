// Small helpers that build elements. Texts always go in as text, never as
// markup, so whatever the PC sends shows as typed.

export function el(tag, options = {}, ...children) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = String(options.text);
  for (const [name, value] of Object.entries(options.attrs || {})) node.setAttribute(name, String(value));
  for (const [name, handler] of Object.entries(options.on || {})) node.addEventListener(name, handler);
  for (const child of children) if (child) node.append(child);
  return node;
}

export function setText(node, text) {
  const value = text === undefined || text === null ? "" : String(text);
  if (node.textContent !== value) node.textContent = value;
}

let lastId = 0;

// A page-wide unique element id, for labels that name a control.
function newId(prefix = "el") {
  return prefix + "-" + ++lastId;
}

// `control` named by the visible element `label` (which gets an id).
export function labelled(control, label) {
  if (!label.id) label.id = newId("label");
  control.setAttribute("aria-labelledby", label.id);
  return control;
}

// A drop-down of values, `chosen` selected; `label` gives an option's text.
export function select(values, chosen, label = (value) => String(value)) {
  const node = el("select", { className: "dialog-entry" });
  for (const value of values) {
    const option = el("option", { text: label(value) });
    option.value = String(value);
    node.append(option);
  }
  node.value = String(chosen);
  return node;
}

const layer = () => document.getElementById("dialogs");

// The boxes open, the last one on top; Escape dismisses the top one as the
// PC's Escape does its frontmost popup. Taken before the mirrored dialog's
// own Escape (capture), which then sees the key as used.
const boxes = [];
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" || event.defaultPrevented || !boxes.length) return;
  event.preventDefault();
  boxes[boxes.length - 1].dismiss();
}, true);

// A box over the page with a title; `close()` takes it away again. Boxes
// opened later lie above it. Escape calls `onEscape` (default: close).
// The box takes the focus, and gives it back to where it was on closing.
export function overlay(title, className = "", onEscape = null) {
  const heading = el("div", { className: "dialog-title", text: title, attrs: { id: newId("dialog-title") } });
  const box = el("div", { className: ("dialog " + className).trim(),
    attrs: { role: "dialog", "aria-modal": "true", "aria-labelledby": heading.id, tabindex: "-1" } }, heading);
  const scrim = el("div", { className: "scrim" }, box);
  const before = document.activeElement;
  const entry = { dismiss: () => (onEscape ? onEscape() : close()) };
  const close = () => {
    const index = boxes.indexOf(entry);
    if (index < 0) return;
    boxes.splice(index, 1);
    scrim.remove();
    if (before && before.isConnected && typeof before.focus === "function") before.focus({ preventScroll: true });
  };
  boxes.push(entry);
  layer().append(scrim);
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

// Where the pointer is a finger: no PC keyboard hints are shown there.
export function touchScreen() {
  return window.matchMedia("(pointer: coarse)").matches;
}
