// The PC's hints of its own keyboard ("Press F1 for help." on its status
// line, "Press F1 for Help" in its dialogs), which mean nothing on a touch
// screen. Imports nothing.

const KEYBOARD_HINTS = ["Press F1 for help.", "Press F1 for Help"];
const STATUS_SEPARATOR = "   |   ";  // between the PC's status line's parts

const isHint = (text) => KEYBOARD_HINTS.includes(text.trim());

// A text of the PC (a message, its status line) as a touch screen shows
// it: a line that is a hint, and a hint among a status line's parts, left
// out; everything else as it was. Elsewhere the text is kept whole.
export function withoutKeyboardHints(text, touch) {
  const value = text === undefined || text === null ? "" : String(text);
  if (!touch || !KEYBOARD_HINTS.some((hint) => value.includes(hint))) return value;
  const lines = [];
  for (const line of value.split("\n")) {
    const parts = line.split(STATUS_SEPARATOR);
    const kept = parts.filter((part) => !isHint(part));
    if (kept.length || !parts.some(isHint)) lines.push(kept.join(STATUS_SEPARATOR));
  }
  return lines.join("\n");
}
