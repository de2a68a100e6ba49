// The mirrored dialog's tree as the page reads it, under node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_module.mjs";

const { viewportOf, rectOf, placement, childOrigin, fillOrigin, cssColor, textStyle, tapTarget, tapArgs, FieldEcho, sliderRange, layersOf,
  layoutViewport, treeScale, fieldNames, MIN_LAYOUT, MAX_SCALE } = await loadModule("dialog_tree.js");

test("the viewport sent is whole CSS pixels within 200 to 8192", () => {
  const cases = [
    [[1280, 800], { width: 1280, height: 800 }],
    [[1e9, 150], { width: 8192, height: 200 }],
    [[1023.7, 767.2], { width: 1023, height: 767 }],
    [[NaN, undefined], { width: 200, height: 200 }],
  ];
  for (const [[w, h], expected] of cases) assert.deepEqual(viewportOf(w, h), expected, String([w, h]));
});

test("nodes lie in their parent's element; a scroll view's content starts a frame", () => {
  // a popup at [0,0,400,200] in its layer, a column inside, a label in the
  // column, all measured from the popup; a scroll view whose content is
  // measured against itself
  const popup = { id: 1, t: "box", r: [0, 0, 400, 200] };
  const column = { id: 2, t: "box", r: [12, 12, 376, 176] };
  const label = { id: 3, t: "label", r: [12, 50, 376, 38] };
  const scroll = { id: 4, t: "scroll", r: [20, 60, 300, 100] };
  const content = { id: 5, t: "box", r: [0, 0, 300, 900] };
  const inside = { id: 6, t: "button", r: [10, 700, 100, 40] };
  assert.deepEqual(placement(popup.r, [0, 0]), { left: 0, top: 0, width: 400, height: 200 });
  assert.deepEqual(placement(column.r, childOrigin(popup)), { left: 12, top: 12, width: 376, height: 176 });
  assert.deepEqual(placement(label.r, childOrigin(column)), { left: 0, top: 38, width: 376, height: 38 });
  assert.deepEqual(placement(content.r, childOrigin(scroll)), { left: 0, top: 0, width: 300, height: 900 });
  assert.deepEqual(placement(inside.r, childOrigin(content)), { left: 10, top: 700, width: 100, height: 40 });
  // fills are measured like their node, also a scroll view's own
  assert.deepEqual(placement([12, 51, 376, 2], fillOrigin(column)), { left: 0, top: 39, width: 376, height: 2 });
  assert.deepEqual(fillOrigin(scroll), [20, 60]);
  // outside the frame is kept, malformed parts are zeros
  assert.deepEqual(placement([-10, 5, 20, 20], [0, 0]), { left: -10, top: 5, width: 20, height: 20 });
  assert.deepEqual(rectOf([1, "x", -3]), [1, 0, 0, 0]);
  assert.deepEqual(rectOf(null), [0, 0, 0, 0]);
});

test("colours are taken only in the PC's rgba form", () => {
  const cases = [
    ["rgba(255,255,255,1.0)", "rgba(255,255,255,1.0)"],
    ["rgba(255,128,0,1)", "rgba(255,128,0,1)"],
    ["rgba(255,0,128,1.5)", "rgba(255,0,128,1.5)"],
    ["red;background:url(x)", "F"],
    ["rgba(1,2,3,4) ", "F"],
    [7, "F"],
  ];
  for (const [value, expected] of cases) assert.equal(cssColor(value, "F"), expected, String(value));
});

test("a label's keys become its text style", () => {
  const style = textStyle({ halign: "right", valign: "bottom", wrap: true, size: 14, pad: [1, 2, 3, 4], color: "rgba(1,2,3,1.0)", font: "mono", bold: true });
  assert.deepEqual(style, {
    "text-align": "right", "align-items": "flex-end", "white-space": "pre-wrap", "font-size": "14px", "font-weight": "bold",
    "font-style": "normal", padding: "2px 3px 4px 1px", color: "rgba(1,2,3,1.0)", "font-family": "RobotoMono, OstrelaSymbols, monospace",
  });
  const plain = textStyle({ halign: "nonsense", valign: "center", wrap: false, size: "big", color: "url(x)" });
  assert.equal(plain["text-align"], "left");
  assert.equal(plain["align-items"], "center");
  assert.equal(plain["white-space"], "pre");
  assert.equal(plain["font-size"], "15px");
  assert.equal(plain.color, "");
  assert.equal(plain["font-family"], "");
});

test("a tap goes to the innermost tappable node, at the finger's place in it", () => {
  const box = { id: 1, t: "box" }, button = { id: 2, t: "button" }, label = { id: 3, t: "label" };
  const toggle = { id: 4, t: "toggle", state: "down" }, image = { id: 5, t: "box", tap: true };
  const cases = [
    [[box, button, label], button],
    [[box, toggle], toggle],
    [[image, label], image],
    [[box, label], label],
    [[], null],
  ];
  for (const [path, expected] of cases) assert.equal(tapTarget(path), expected, JSON.stringify(path));
  assert.deepEqual(tapArgs(3, 2, { left: 100.25, top: 50 }, 110.31, 70, 1), { window: 3, type: "tap", id: 2, x: 10.1, y: 20 });
  assert.equal(tapArgs(3, 2, { left: 0, top: 0 }, 0, 0, 2).double, true, "the second click is the double tap");
  assert.equal(tapArgs(3, 2, { left: 0, top: 0 }, 0, 0, 3).double, undefined);
  assert.deepEqual(tapArgs(3, 2, { left: 100, top: 50 }, 130, 90, 1, 2), { window: 3, type: "tap", id: 2, x: 15, y: 20 }, "magnified twice: dp are half");
});

test("a dialog is magnified until its smallest control is a tap's size, and laid out no smaller than the PC's rows need", () => {
  const layer = (...children) => [{ id: 1, node: { id: 1, t: "box", r: [0, 0, 600, 400], c: children } }];
  const cases = [
    [layer({ id: 2, t: "input", r: [0, 0, 200, 22] }, { id: 3, t: "button", r: [0, 30, 80, 30] }), 44, 2],
    [layer({ id: 2, t: "input", r: [0, 0, 200, 22] }), 24, 24 / 22],
    [layer({ id: 2, t: "button", r: [0, 0, 80, 30] }), 24, 1],
    [layer({ id: 2, t: "box", r: [0, 0, 10, 10], tap: true }), 44, MAX_SCALE],
    [layer({ id: 2, t: "slider", r: [0, 0, 20, 300], orientation: "vertical" }), 44, MAX_SCALE],
    [layer({ id: 2, t: "slider", r: [0, 0, 20, 30], orientation: "vertical" }, { id: 3, t: "slider", r: [0, 0, 300, 40] }), 30, 1.5],
    [layer({ id: 2, t: "label", r: [0, 0, 80, 10] }, { id: 3, t: "box", r: [0, 0, 80, 10] }), 44, 1],
    [layer({ id: 2, t: "box", r: [0, 0, 80, 80], c: [{ id: 3, t: "toggle", r: [0, 0, 80, 0] }, { id: 4, t: "toggle", r: [0, 0, 80, 33] }] }), 44, 44 / 33],
    [[], 44, 1],
    [layer({ id: 2, t: "input", r: "x" }), 44, 1],
  ];
  for (const [layers, target, expected] of cases) assert.ok(Math.abs(treeScale(layers, target) - expected) < 1e-9, JSON.stringify([layers, target]));
  assert.deepEqual(layoutViewport(1280, 800, 24 / 22), { width: 1173, height: 733 });
  assert.deepEqual(layoutViewport(390, 844, 2), { width: MIN_LAYOUT.width, height: MIN_LAYOUT.height }, "422 dp high: the least");
  assert.deepEqual(layoutViewport(800, 1280, 2), { width: MIN_LAYOUT.width, height: 640 });
  assert.deepEqual(layoutViewport(1e9, 1e9, 0), { width: 8192, height: 8192 }, "no scale is 1");
});

test("a field or slider is named by the last label before it in the tree, else by its hint", () => {
  const label = (id, text) => ({ id, t: "label", r: [0, 0, 10, 10], text });
  const names = fieldNames([{ id: 1, node: { id: 1, t: "box", c: [
    label(2, "Center (MHz)"), { id: 3, t: "input" },
    { id: 4, t: "box", c: [label(5, "  "), { id: 6, t: "input" }, label(7, "Gain"), { id: 8, t: "box", c: [{ id: 9, t: "slider" }] }] },
    { id: 10, t: "button", text: "Apply" }, { id: 11, t: "input", hint: "ignored: a label came before" },
  ] } }, { id: 20, node: { id: 20, t: "box", c: [{ id: 21, t: "input", hint: " Search " }, { id: 22, t: "input" }] } }]);
  assert.deepEqual([...names], [[3, "Center (MHz)"], [6, "Center (MHz)"], [9, "Gain"], [11, "Gain"], [21, "Search"]],
    "a popup's fields take no label of the dialog below");
});

test("the PC's echo of a text typed here never takes back what was typed since", () => {
  const echo = new FieldEcho();
  for (const text of ["1", "12", "123"]) echo.typed(text);
  assert.equal(echo.takes("1", "123"), false, "an echo of an older text");
  assert.equal(echo.takes("12", "123"), false);
  assert.equal(echo.takes("123", "123"), false);
  assert.equal(echo.takes("1.230", "123"), true, "the PC set a text of its own (its validation)");
  echo.typed("9");
  assert.equal(echo.takes("12", "9"), true, "a text never typed here is the PC's own");
  const slider = new FieldEcho();
  slider.typed(3);
  slider.typed(7);
  assert.equal(slider.takes(3, 7), false);
  assert.equal(slider.takes(5, 7), true);
});

test("sliders and layers from a tree that may hold anything", () => {
  assert.deepEqual(sliderRange({ min: 0, max: 100, step: 1, value: 150 }), { min: 0, max: 100, step: 1, value: 100 });
  assert.deepEqual(sliderRange({ min: 10, max: 5, step: 0, value: "x" }), { min: 10, max: 10, step: "any", value: 10 });
  assert.deepEqual(layersOf({ layers: [{ id: 1, node: null }, null, { id: "2" }, 5] }), [{ id: 1, node: null }]);
  assert.deepEqual(layersOf({}), []);
});
