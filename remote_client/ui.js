// Small helpers that build elements. Texts always go in as text, never as
// markup, so whatever the PC sends shows as typed. A user's text (a name, a
// title, a log, a location: anything a store or a person gave) goes in as
// `line` (or through setLine): the one way such a text is shown.
import { oneLine } from "./one_line.js";

// The most characters a tooltip that shows a whole text holds, as the PC's.
const HOVER_CHARACTERS = 1000;

function hoverText(text) {
  const characters = [...text];
  if (characters.length <= HOVER_CHARACTERS) return text;
  return characters.slice(0, HOVER_CHARACTERS / 2).join("") + "\u2026" + characters.slice(-HOVER_CHARACTERS / 2).join("");
}

// A user's text on one line in `node`: its controls as their signs, at most
// a few marks on a letter (oneLine), its direction its own (the element
// isolates it, so it moves none of the words around it, and takes the
// text's own direction, so a right-to-left text is shortened at its own
// end), shortened with "…" where its room ends, and whole in its tooltip.
export function setLine(node, text) {
  const whole = text === undefined || text === null ? "" : String(text);
  node.classList.add("user-line");
  node.dir = "auto";
  const shown = oneLine(whole);
  if (node.textContent !== shown) node.textContent = shown;
  if (whole) node.title = hoverText(whole);
  else node.removeAttribute("title");
}

export function el(tag, options = {}, ...children) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = String(options.text);
  if (options.line !== undefined) setLine(node, options.line);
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

// A page-wide unique element id, for the labels and titles that name things.
export function newId(prefix = "el") {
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

// Where the pointer is a finger: no PC keyboard hints are shown there.
export function touchScreen() {
  return window.matchMedia("(pointer: coarse)").matches;
}
