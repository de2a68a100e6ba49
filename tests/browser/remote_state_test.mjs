// The client's state keeping, frame reading and overview geometry, under node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_module.mjs";

const { mergePatch, RemoteState } = await loadModule("state.js");
const { decodeFrame } = await loadModule("frames.js");
const { picture, visibleTiles, timeAtLine, lineAtTime, pointAt, steppedTime, movedCursor } = await loadModule("overview_geometry.js");

test("merge patches as RFC 7396, the target untouched", () => {
  const cases = [
    [{ a: 1 }, 5, 5],
    [5, { a: 1 }, { a: 1 }],
    [{ a: 1, b: 2 }, { a: null }, { b: 2 }],
    [{ b: 2 }, { a: null }, { b: 2 }],
    [{}, { a: { b: null } }, { a: {} }],
    [{ a: 7 }, { a: { b: 1, c: null } }, { a: { b: 1 } }],
    [{ a: [1, 2] }, { a: [3] }, { a: [3] }],
    [{ a: { x: 1, y: 2 } }, { a: { y: 3 } }, { a: { x: 1, y: 3 } }],
    [{ l: [null, 1] }, {}, { l: [null, 1] }],
  ];
  for (const [target, patch, expected] of cases) {
    const before = JSON.stringify(target);
    assert.deepEqual(mergePatch(target, patch), expected, JSON.stringify([target, patch]));
    assert.equal(JSON.stringify(target), before);
  }
  const polluted = mergePatch({}, JSON.parse('{"__proto__": {"evil": 1}}'));
  assert.equal({}.evil, undefined);
  assert.equal(Object.getPrototypeOf(polluted), Object.prototype);
  assert.deepEqual(Object.keys(polluted), ["__proto__"]);
});

test("deltas apply in rev order: one ahead waits for its predecessor", () => {
  const copy = new RemoteState();
  assert.equal(copy.delta(3, { early: true }), false, "a delta before any snapshot is kept");
  assert.equal(copy.snapshot(2, { a: 1 }), true);
  assert.deepEqual(copy.state, { a: 1, early: true });
  assert.equal(copy.rev, 3);

  assert.equal(copy.delta(5, { a: 5 }), false);
  assert.deepEqual(copy.state, { a: 1, early: true }, "rev 5 not applied before rev 4");
  assert.equal(copy.wantsSnapshot, true);
  assert.equal(copy.delta(4, { a: 4, b: 4 }), true);
  assert.deepEqual(copy.state, { a: 5, b: 4, early: true });
  assert.equal(copy.rev, 5);
  assert.equal(copy.wantsSnapshot, false);

  assert.equal(copy.delta(5, { a: "again" }), false, "a rev not above the copy's is passed over");
  assert.equal(copy.delta(2, { a: "old" }), false);
  assert.deepEqual(copy.state, { a: 5, b: 4, early: true });
});

test("a snapshot closes a gap and keeps the deltas after it", () => {
  const copy = new RemoteState();
  copy.snapshot(0, { n: 0 });
  copy.delta(2, { n: 2 });
  copy.delta(4, { n: 4 });
  assert.equal(copy.wantsSnapshot, true);
  assert.equal(copy.snapshot(3, { n: 3 }), true);
  assert.deepEqual(copy.state, { n: 4 });
  assert.equal(copy.rev, 4);
  assert.equal(copy.wantsSnapshot, false);
  assert.equal(copy.snapshot(1, { n: 1 }), false, "an older snapshot is passed over");
  assert.deepEqual(copy.state, { n: 4 });
});

function frameBytes(type, flags, sequence, meta, payload, metaLen) {
  const metaText = new TextEncoder().encode(meta);
  const buffer = new ArrayBuffer(24 + metaText.length + payload.length);
  const view = new DataView(buffer);
  view.setUint16(0, type, true);
  view.setUint16(2, flags, true);
  view.setUint32(4, 0, true);
  view.setUint32(8, sequence, true);
  view.setUint32(12, metaLen ?? metaText.length, true);
  view.setFloat64(16, 1700000000.5, true);
  new Uint8Array(buffer).set(metaText, 24);
  new Uint8Array(buffer).set(payload, 24 + metaText.length);
  return buffer;
}

test("frames decode by their header; short or broken ones are refused", () => {
  const frame = decodeFrame(frameBytes(257, 1, 7, '{"rate":48000,"channels":2}', [1, 2, 3, 4]));
  assert.deepEqual([frame.type, frame.flags, frame.sequence, frame.pcTime], [257, 1, 7, 1700000000.5]);
  assert.deepEqual(frame.meta, { rate: 48000, channels: 2 });
  assert.deepEqual([...frame.payload], [1, 2, 3, 4]);
  const bare = decodeFrame(frameBytes(513, 0, 0, "", [], 0));
  assert.deepEqual([bare.meta, bare.payload.length], [{}, 0]);
  const cut = decodeFrame(frameBytes(513, 0, 0, "{}", [], 100));
  assert.deepEqual([cut.meta, cut.payload.length], [{}, 0], "meta_len past the end cuts the meta");
  assert.throws(() => decodeFrame(new ArrayBuffer(23)));
  assert.throws(() => decodeFrame(frameBytes(513, 0, 0, "{x", [])));
});

const OVERVIEW = {
  id: "0123456789ab", channels: 300, khz_first: 153, khz_step: 9, cell: 7, cell_narrow: 3,
  zoom_x: [0.42857142857142855, 1, 2, 3], levels: [{ zoom: 4, lines: 564 }, { zoom: 8, lines: 1128 }],
  tile: { lines: 256, channels: 128 },
};

test("tiles in view and the picture's size at each x zoom", () => {
  const wide = picture(OVERVIEW, 8, 1);
  assert.deepEqual([wide.kind, wide.width, wide.height], ["wide", 2100, 1128]);
  const narrow = picture(OVERVIEW, 8, 0);
  assert.deepEqual([narrow.kind, narrow.width], ["narrow", 900]);
  assert.equal(picture(OVERVIEW, 8, 3).width, 6300);
  assert.deepEqual(visibleTiles(OVERVIEW, wide, { left: 0, top: 0, width: 896, height: 256 }), [[0, 0]]);
  assert.deepEqual(visibleTiles(OVERVIEW, wide, { left: 890, top: 250, width: 20, height: 20 }), [[0, 0], [0, 1], [1, 0], [1, 1]]);
  assert.deepEqual(visibleTiles(OVERVIEW, wide, { left: 1800, top: 1000, width: 5000, height: 5000 }), [[3, 2], [4, 2]],
    "a view past the picture's end stops at its last tile");
  assert.deepEqual(visibleTiles(OVERVIEW, picture(OVERVIEW, 8, 2), { left: 0, top: 0, width: 1792, height: 1 }), [[0, 0]]);
});

test("times of lines from the time axis, gap bands interpolated", () => {
  // Two blocks of rows every 60 s; the second after a 64-line gap band.
  const runs = [[64, 1000000, 60000, 500], [628, 40000000, 60000, 500]];
  assert.equal(timeAtLine(runs, 64), 1000000);
  assert.equal(timeAtLine(runs, 0), 1000000, "the band before the first row has its time");
  assert.equal(timeAtLine(runs, 563), 1000000 + 499 * 60000);
  const last = 1000000 + 499 * 60000;
  assert.equal(timeAtLine(runs, 595), Math.round(last + 32 * (40000000 - last) / 65));
  assert.equal(timeAtLine(runs, 5000), 40000000 + 499 * 60000);
  assert.equal(timeAtLine([], 3), null);
  assert.equal(lineAtTime(runs, 1000000 + 10 * 60000 + 100), 74);
  assert.equal(lineAtTime(runs, 40000000 + 60000), 629);
  const point = pointAt(OVERVIEW, picture(OVERVIEW, 4, 1), 4, runs, 7 * 95 + 3, 37);
  assert.deepEqual(point, { khz: 153 + 95 * 9, time: 1000000 + 10 * 60000 }, "a line of level 4 maps to the full level");
  assert.equal(pointAt(OVERVIEW, picture(OVERVIEW, 8, 1), 8, runs, 2100, 64), null, "right of the last channel");
});

test("the PC's date keys: steps from the whole second, half hours to the margin point before them", () => {
  const utc = (text) => Date.parse("2024-03-15T" + text + "Z");
  for (const [from, key, modifiers, to] of [
    ["12:00:00.750", "ArrowDown", {}, "12:00:05"],
    ["12:00:00", "ArrowUp", {}, "11:59:55"],
    ["12:00:00", "ArrowUp", { shift: true }, "11:59:30"],
    ["12:00:00", "ArrowUp", { ctrl: true }, "11:59:00"],
    ["12:00:00", "ArrowUp", { ctrl: true, shift: true }, "11:55:00"],
    ["21:10:00", "PageUp", {}, "20:59:45"],
    ["21:00:00", "PageUp", {}, "20:59:45"],
    ["20:59:46", "PageUp", {}, "20:59:45"],
    ["20:59:45", "PageUp", {}, "20:29:45"],
    ["20:59:45.5", "PageUp", {}, "20:29:45"],
    ["20:45:00", "PageDown", {}, "20:59:45"],
    ["20:59:45", "PageDown", {}, "21:29:45"],
    ["21:29:44.999", "PageDown", {}, "21:29:45"],
  ]) assert.equal(steppedTime(utc(from), key, modifiers), utc(to), [from, key, JSON.stringify(modifiers)].join(" "));
  assert.equal(steppedTime(utc("00:05:00"), "PageUp"), Date.parse("2024-03-14T23:59:45Z"), "the day before");
  assert.equal(steppedTime(utc("12:00:00"), "Enter"), null);
});

test("the overview's cursor stays on the channels and between the first and the last line", () => {
  // lines from 1000000 ms, 60 s apart, two blocks
  const runs = [[64, 1000000, 60000, 500], [628, 40000000, 60000, 500]];
  const last = 40000000 + 499 * 60000;
  for (const [cursor, key, modifiers, moved] of [
    [{ channel: 5, time: 2000000 }, "ArrowRight", {}, { channel: 6, time: 2000000 }],
    [{ channel: 0, time: 2000000 }, "ArrowLeft", {}, { channel: 0, time: 2000000 }],
    [{ channel: 299, time: 2000000 }, "ArrowRight", {}, { channel: 299, time: 2000000 }],
    [{ channel: 5, time: 2000000 }, "ArrowRight", { ctrl: true }, null],
    [{ channel: 5, time: 1003000 }, "ArrowUp", {}, { channel: 5, time: 1000000 }],
    [{ channel: 5, time: last - 1000 }, "ArrowDown", { shift: true }, { channel: 5, time: last }],
    [{ channel: 5, time: 2000000 }, "ArrowDown", {}, { channel: 5, time: 2005000 }],
    [{ channel: 5, time: 2000000 }, "Home", {}, null],
  ]) assert.deepEqual(movedCursor(OVERVIEW, runs, cursor, key, modifiers), moved, JSON.stringify([cursor, key, modifiers]));
  assert.equal(movedCursor(OVERVIEW, [], { channel: 5, time: 0 }, "ArrowRight"), null, "no time axis yet");
});
