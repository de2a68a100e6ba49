// The client's panel lists, the keys of its listboxes and the carrier-view
// geometry, under node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadModule } from "./load_module.mjs";

const { onAir, utcMinute, scheduleText, sortedBy, carrierMatches, toggledLocations, utcText, parseUtc, stationText, columnWidths } = await loadModule("panel_lists.js");
const { listKey, rowsInView } = await loadModule("virtual_list.js");
const { inLine, oneLine, textLines, MOST_MARKS } = await loadModule("one_line.js");
const { carrierTiles, offsetAt, xOfOffset, displayOffset, timeTicks, frequencyTicks } = await loadModule("carrier_geometry.js");

test("on air as the PC panel tells: both ends count, over midnight, no schedule always", () => {
  const cases = [
    // time_on, time_off, minute, on air
    [0, 0, 0, true], [0, 0, 1439, true],
    [600, 720, 599, false], [600, 720, 600, true], [600, 720, 720, true], [600, 720, 721, false],
    [1320, 120, 1400, true], [1320, 120, 0, true], [1320, 120, 120, true], [1320, 120, 121, false], [1320, 120, 1319, false],
    [600, 600, 600, true], [600, 600, 0, true],
  ];
  for (const [on, off, minute, expected] of cases)
    assert.equal(onAir({ time_on: on, time_off: off }, minute), expected, JSON.stringify([on, off, minute]));
  assert.equal(utcMinute(Date.UTC(2024, 2, 15, 23, 59, 59, 999)), 1439);
  assert.equal(utcMinute(Date.UTC(1969, 11, 31, 0, 1)), 1, "before 1970 too");
  assert.equal(scheduleText({ time_on: 0, time_off: 0 }), "");
  assert.equal(scheduleText({ time_on: 1320, time_off: 125 }), "2200-0205");
});

test("a column sort is stable, texts without case, numbers as numbers, blanks last", () => {
  const list = [
    { n: "b", k: 10, i: 0 }, { n: "", k: 9, i: 1 }, { n: "A", k: 100, i: 2 }, { n: "a", k: 10, i: 3 }, { k: 2, i: 4 },
  ];
  const ids = (records) => records.map((r) => r.i);
  assert.deepEqual(ids(sortedBy(list, "n")), [2, 3, 0, 1, 4]);
  assert.deepEqual(ids(sortedBy(list, "n", true)), [0, 2, 3, 1, 4], "descending keeps ties and blanks in place");
  assert.deepEqual(ids(sortedBy(list, "k")), [4, 1, 0, 3, 2], "100 after 10 and 9 after 2");
  assert.deepEqual(ids(list), [0, 1, 2, 3, 4], "the list itself is left as it was");
});

test("the carrier's mark: a station's range or its exact frequency within the tolerance", () => {
  const exact = { exact: 1440.01, exact_min: 1440.0, exact_max: 1440.02 };
  const cases = [
    [exact, 1440.015, 0, true], [exact, 1440.03, 5, false], [exact, 1440.024, 5, true], [exact, 1439.996, 5, true],
    [{ exact: 999 }, 999.004, 5, true], [{ exact: 999 }, 999.006, 5, false], [{ exact: 999 }, 999, undefined, true],
    [{ frequency: "999" }, 999, 5, false], [exact, undefined, 5, false],
  ];
  for (const [station, khz, tolerance, expected] of cases)
    assert.equal(carrierMatches(station, khz, tolerance), expected, JSON.stringify([station, khz, tolerance]));
});

test("location buttons: All alone, a tap adds or takes away, none left is All", () => {
  const cases = [
    [["All"], "Europe", ["Europe"]], [["Europe"], "Asia", ["Europe", "Asia"]], [["Europe", "Asia"], "Europe", ["Asia"]],
    [["Asia"], "Asia", ["All"]], [["Europe", "Asia"], "All", ["All"]],
  ];
  for (const [active, name, expected] of cases) {
    const before = [...active];
    assert.deepEqual(toggledLocations(active, name), expected, JSON.stringify([active, name]));
    assert.deepEqual(active, before);
  }
});

test("note dates in UTC, read back with their milliseconds kept", () => {
  const noon = Date.UTC(2024, 2, 15, 12, 0, 0, 250);
  assert.equal(utcText(noon), "2024-03-15 12:00:00");
  assert.equal(parseUtc(utcText(noon), noon), noon, "an unchanged date stays the same moment");
  const cases = [
    ["2024-03-15 12:00", 0, Date.UTC(2024, 2, 15, 12, 0)], ["2024-3-5T9:05:07.5", 0, Date.UTC(2024, 2, 5, 9, 5, 7, 500)],
    [" 2024-03-15 12:00:01 ", 999, Date.UTC(2024, 2, 15, 12, 0, 1, 999)], ["2024-02-30 12:00", 0, null],
    ["2024-13-01 12:00", 0, null], ["2024-03-15 24:00", 0, null], ["15.03.2024 12:00", 0, null], ["", 0, null],
  ];
  for (const [text, keep, expected] of cases)
    assert.equal(parseUtc(text, keep), expected, text);
  assert.equal(new Date(parseUtc("0099-01-01 00:00:00")).getUTCFullYear(), 99, "a year below 100 is that year");
  assert.equal(utcText(Number.NaN), "");
});

test("the Database's columns as wide as their longest text or title and a blank, over every station given", () => {
  const columns = [["frequency", "kHz"], ["station", "Station"], ["time_on", "Time"]];
  const stations = [
    { frequency: "1440", station: "Radio Luxembourg", time_on: 1320, time_off: 125 },
    { frequency: 999.5, station: null, time_on: 0, time_off: 0 },
    {},
  ];
  assert.deepEqual(stations.map((s) => columns.map(([name]) => stationText(s, name))),
    [["1440", "Radio Luxembourg", "2200-0205"], ["999.5", "", ""], ["", "", ""]]);
  assert.deepEqual(columnWidths(stations, columns, stationText), [6, 17, 10]);
  assert.deepEqual(columnWidths([], columns, stationText), [4, 8, 5], "the titles without a station");
});

// The PC's table of one-line texts: a text is its parts joined, a part
// [text, n] the text n times.
const ONE_LINE = JSON.parse(readFileSync(new URL("../one_line_cases.json", import.meta.url), "utf8")).cases;
const caseText = (parts) => parts.map((part) => (typeof part === "string" ? part : part[0].repeat(part[1]))).join("");

test("a text on one line by the PC's rule: a control as its sign, a line separator as the newline sign, few marks on a letter", () => {
  assert.ok(ONE_LINE.length > 0);
  for (const c of ONE_LINE) {
    const text = caseText(c.text), line = caseText(c.line);
    assert.equal(oneLine(text), line, c.what);
    assert.equal(oneLine(line), line, "shown once is shown: " + c.what);
  }
  assert.ok(ONE_LINE.some((c) => c.line.some((part) => Array.isArray(part) && part[1] === MOST_MARKS)), "the PC's most marks on a letter");
  for (const [value, line] of [[null, ""], [undefined, ""], [1440.5, "1440.5"]]) assert.equal(oneLine(value), line, String(value));
  assert.equal(stationText({ station: "BBC\nWorld\tService" }, "station"), "BBC\u240AWorld\u2409Service", "the Database's rows too");
  assert.equal(stationText({ station: "R\u0081dio\u009d" }, "station"), "R\u2426dio\u2426", "a station list's undefined windows-1252 bytes");
});

test("a user's text in a text of the page's own (a title) is isolated on one line; a note of several lines is each of them", () => {
  assert.equal(inLine("\u202eabc\ndef"), "\u2068\u202eabc\u240adef\u2069");
  assert.equal("Ostrela \u2013 " + inLine(null), "Ostrela \u2013 \u2068\u2069");
  assert.deepEqual(textLines("one\r\ntwo\rthree\nfour\u2028five\u0085six"), ["one", "two", "three", "four", "five", "six"]);
  assert.deepEqual(textLines(undefined), [""]);
});

test("a listbox's keys: the arrows, the page keys, Home and End move the active row inside the list; Space taps it, Enter chooses it", () => {
  const cases = [
    // key, active, count, page rows, what it does
    ["ArrowDown", -1, 10, 4, { move: 0 }], ["ArrowUp", -1, 10, 4, { move: 0 }], ["ArrowDown", 3, 10, 4, { move: 4 }],
    ["ArrowDown", 9, 10, 4, { move: 9 }], ["ArrowUp", 0, 10, 4, { move: 0 }], ["PageDown", 3, 10, 4, { move: 7 }],
    ["PageDown", 8, 10, 4, { move: 9 }], ["PageUp", 2, 10, 4, { move: 0 }], ["Home", 5, 10, 4, { move: 0 }],
    ["End", 5, 10, 4, { move: 9 }], ["End", -1, 100000, 4, { move: 99999 }],
    [" ", 5, 10, 4, { tap: 5 }], ["Enter", 5, 10, 4, { choose: 5 }],
    [" ", -1, 10, 4, null], ["Enter", -1, 10, 4, null], ["Enter", 10, 10, 4, null],
    ["ArrowDown", -1, 0, 4, null], ["Home", -1, 0, 4, null], ["a", 5, 10, 4, null], ["Tab", 5, 10, 4, null],
  ];
  for (const [key, active, count, page, expected] of cases)
    assert.deepEqual(listKey(key, active, count, page), expected, JSON.stringify([key, active, count, page]));
});

test("a listbox draws the rows in view and eight beside them", () => {
  const cases = [
    // top, height, row height, count, [first, last]
    [0, 100, 24, 100000, [0, 12]], [2400, 100, 24, 100000, [92, 112]], [0, 100, 24, 3, [0, 2]],
    [24 * 99990, 240, 24, 100000, [99982, 99999]], [0, 100, 0, 10, [0, -1]], [0, 100, 24, 0, [0, -1]],
  ];
  for (const [top, height, rowHeight, count, expected] of cases)
    assert.deepEqual(rowsInView(top, height, rowHeight, count), expected, JSON.stringify([top, height, rowHeight, count]));
});

const MODEL = { width: 600, lines: 300, resolution_hz: 4, bandwidth_hz: 1000, tile: { width: 512, lines: 256 } };

test("carrier-view tiles in a view box at the tablet's magnification", () => {
  const cases = [
    [1, 1, { left: 0, top: 0, width: 100, height: 100 }, [[0, 0]]],
    [1, 1, { left: 0, top: 0, width: 1000, height: 1000 }, [[0, 0], [0, 1], [1, 0], [1, 1]]],
    [1, 1, { left: 512, top: 256, width: 10, height: 10 }, [[1, 1]]],
    [2, 0.5, { left: 1000, top: 0, width: 100, height: 200 }, [[0, 0], [0, 1], [1, 0], [1, 1]]],
    [0.25, 0.25, { left: 0, top: 0, width: 5000, height: 5000 }, [[0, 0], [0, 1], [1, 0], [1, 1]]],
  ];
  for (const [sx, sy, box, expected] of cases) assert.deepEqual(carrierTiles(MODEL, sx, sy, box), expected, JSON.stringify([sx, sy, box]));
  assert.deepEqual(carrierTiles({ ...MODEL, lines: 0 }, 1, 1, { left: 0, top: 0, width: 10, height: 10 }), []);
});

test("a tap's offset is its bin's, the channel at the middle column", () => {
  // 1000 Hz at 4 Hz a bin: 125 bins left of the channel
  const cases = [[125, 0], [125.9, 0], [126, 4], [124.99, -4], [0, -500], [250.5, 500]];
  for (const [x, offset] of cases) assert.equal(offsetAt(MODEL, x), offset, String(x));
  assert.equal(xOfOffset(MODEL, 0), 125.5);
  assert.equal(xOfOffset(MODEL, offsetAt(MODEL, 200.2)), 200.5, "the marker in the middle of the tapped bin");
});

test("scale labels: whole steps of the clock as the left scale shows it, offsets in round Hz", () => {
  const start = Date.UTC(2024, 2, 15, 11, 58, 30);
  const timeOf = (line) => start + line * 10000;  // a line each 10 s
  assert.deepEqual(timeTicks(30, timeOf, 1, 1, null).map((t) => [t.line, t.text]), [[3, "11:59"], [9, "12:00"], [15, "12:01"], [21, "12:02"], [27, "12:03"]]);
  const wide = timeTicks(360, timeOf, 1, 40, null);
  assert.ok(wide.length > 1 && wide.every((t, i) => i === 0 || t.line - wide[i - 1].line >= 40), "at least 40 px apart");
  assert.deepEqual(wide.map((t) => t.text).slice(0, 2), ["12:00", "12:10"]);
  // two hours ahead of UTC from the first line on, and an hour from line 9
  const offsets = [[start, 7200], [timeOf(9), 3600]];
  assert.equal(displayOffset(offsets, start - 1), 0);
  assert.equal(displayOffset(offsets, timeOf(20)), 3600);
  assert.deepEqual(timeTicks(12, timeOf, 1, 0, offsets).map((t) => [t.line, t.text]), [[3, "13:59"], [9, "13:00"]]);

  // 4 Hz a pixel: 60 px are 240 Hz, so labels every 500 Hz; magnified 8 times, every 50 Hz
  assert.deepEqual(frequencyTicks(MODEL, 1, 60).map((t) => [t.text, t.x]), [["-500", 0.5], ["0", 125.5], ["+500", 250.5]]);
  const close = frequencyTicks(MODEL, 8, 60);
  assert.equal(close.length, 21);
  assert.deepEqual([close[9].text, close[10].text, close[11].text], ["-50", "0", "+50"]);
});
