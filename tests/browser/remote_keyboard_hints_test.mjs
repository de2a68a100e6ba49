// The PC's keyboard hints left out of its texts on a touch screen, under node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_module.mjs";

const { withoutKeyboardHints } = await loadModule("keyboard_hints.js");

test("a touch screen drops the hint lines and status parts; everything else stays as it was", () => {
  const cases = [
    ["Press F1 for help.", ""],
    ["Press F1 for Help", ""],
    ["Press F1 for help.   |   Importing 3 files", "Importing 3 files"],
    ["Importing 3 files   |   Press F1 for help.   |   Live", "Importing 3 files   |   Live"],
    ["Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help.", "Select a QTH with MWLIST ID when uploading to MWLIST."],
    ["First\n\nPress F1 for help.\nlast", "First\n\nlast"],
    ["Press F1 for help. Then F2.", "Press F1 for help. Then F2."],
    ["  Press F1 for help.  ", ""],
    ["", ""],
    [null, ""],
    [42, "42"],
  ];
  for (const [text, expected] of cases) assert.equal(withoutKeyboardHints(text, true), expected, JSON.stringify(text));
});

test("elsewhere the PC's texts are kept whole", () => {
  for (const text of ["Press F1 for help.", "Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help."])
    assert.equal(withoutKeyboardHints(text, false), text);
  assert.equal(withoutKeyboardHints(undefined, false), "");
});
