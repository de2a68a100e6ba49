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

// A box over the page with a title; `close()` takes it away again. Boxes
// opened later lie above it.
export function overlay(title, className = "") {
  const box = el("div", { className: ("dialog " + className).trim(), attrs: { role: "dialog", "aria-modal": "true" } },
    el("div", { className: "dialog-title", text: title }));
  const scrim = el("div", { className: "scrim" }, box);
  layer().append(scrim);
  return { box, close: () => scrim.remove() };
}

// A modal box with a title, a text and buttons; resolves with the index of
// the button pressed. `extra` is put between the text and the buttons.
export function modal(title, text, buttons, extra = null) {
  return new Promise((resolve) => {
    const { box, close } = overlay(title);
    box.append(el("div", { className: "dialog-text", text }));
    if (extra) box.append(extra);
    const row = el("div", { className: "dialog-buttons" });
    buttons.forEach((label, index) => row.append(el("button", { text: label, on: { click: () => { close(); resolve(index); } } })));
    box.append(row);
    row.lastChild?.focus();
  });
}
