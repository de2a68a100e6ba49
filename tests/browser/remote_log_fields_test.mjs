// The log editor's and Find in Logs' own logic, under node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadModule } from "./load_module.mjs";

const { editorState, saveArgs, offsetUsable, lastRecordingRefusal, pickerRows, withCountry, presetButtons, searchFields, fieldShown, fieldTyped } =
  await loadModule("log_fields.js");

const FIELDS = { station: "Radio X", location: "", date: "2024-03-15 12:00", language: "", lang_iso639_2: "", itu_country: "D",
  details: "", details2: "", frequency_khz_exact: "", snr: "" };
const MANUAL = { mode: "manual", viewer: false, title: " New Log for 999 kHz", frequency_khz: 999, fields: FIELDS,
  sinpo: ["-", "-", "-", "-", "-"], recording: "No recording selected", phasing_text: "", resources: [],
  mwlist: { allowed: false, on: false, offset_allowed: false } };

test("log.save's arguments: a new log by its channel and station, a stored one by its id", () => {
  const database = { ...MANUAL, mode: "database", fmlist_id: "123", rx_qth: "uuid-1", rx_qth_name: "Home",
    phasing: { phase: 10, balance: 1 }, mwlist: { allowed: true, on: true, offset_allowed: true } };
  const state = editorState(database);
  assert.equal(state.publish, true, "the switch starts as the PC says");
  state.fields.station = "Radio Y";
  state.sinpo[0] = "4";
  assert.deepEqual(saveArgs(database, state), {
    mode: "database", fields: { ...FIELDS, station: "Radio Y" }, sinpo: ["4", "-", "-", "-", "-"],
    recording: { text: "No recording selected", changed: false }, resources: [], frequency_khz: 999, fmlist_id: "123",
    rx_qth: "uuid-1", send_mwlist: true, send_offset: false, phasing: { phase: 10, balance: 1 },
  });
  assert.deepEqual(database.fields, FIELDS, "the PC's record is left as it was");

  const stored = { ...MANUAL, mode: "view", viewer: true, id: 42, sinpo: ["3", "4", "4", "3", "3"], recording: "a.wav",
    rx_qth_name: "Home", upload_text: "Log was not published", mwlist: { allowed: false, on: true, offset_allowed: true } };
  const viewed = editorState(stored);
  assert.equal(viewed.publish, false, "a log never offered the upload is not published");
  assert.deepEqual(saveArgs(stored, viewed), { mode: "view", fields: FIELDS, sinpo: ["3", "4", "4", "3", "3"],
    recording: { text: "a.wav", changed: false }, resources: [], id: 42 });
  // the log's fields as the PC found them at the open go back with the save
  const base = { station: "0123456789abcdef0123456789abcdef" };
  assert.deepEqual(saveArgs({ ...stored, base }, viewed).base, base);

  // no receiving location known: none sent, so the PC asks for one
  const manual = saveArgs(MANUAL, editorState(MANUAL));
  assert.equal(Object.hasOwn(manual, "rx_qth"), false);
  assert.equal(Object.hasOwn(manual, "fmlist_id"), false);
  assert.deepEqual(editorState({ ...MANUAL, sinpo: ["9", 3, null] }).sinpo, ["-", "-", "-", "-", "-"], "no five values: none");
});

test("Publish Offset only with the upload allowed and on, and the offset allowed", () => {
  const cases = [
    [{ allowed: true, on: true, offset_allowed: true }, true, true], [{ allowed: true, on: true, offset_allowed: true }, false, false],
    [{ allowed: true, on: true, offset_allowed: false }, true, false], [{ allowed: false, on: true, offset_allowed: true }, true, false],
  ];
  for (const [mwlist, publish, usable] of cases)
    assert.equal(offsetUsable({ mwlist }, { publish }), usable, JSON.stringify([mwlist, publish]));
  const args = saveArgs({ ...MANUAL, mwlist: { allowed: true } }, { ...editorState(MANUAL), publish: false, offset: true });
  assert.equal(args.send_offset, false, "no offset without the upload");
});

test("Last: a recording of this channel, in the PC editor's words otherwise", () => {
  const cases = [
    [{}, 999, "Make a recording first"], [null, 999, "Make a recording first"],
    [{ filename: "", frequency_khz: 999 }, 999, "Make a recording first"],
    [{ filename: "r.wav", frequency_khz: 1000, date: "2024-03-15 12:00" }, 999, "Last recording was made on a different frequency"],
    [{ filename: "r.wav", frequency_khz: 999, date: "2024-03-15 12:00" }, 999, null],
    [{ filename: "r.wav", frequency_khz: 999.5 }, 999.5, null],
  ];
  for (const [last, khz, refusal] of cases) assert.equal(lastRecordingRefusal(last, khz), refusal, JSON.stringify(last));
});

test("pickers: recent picks first in their order, then the list's, found by their search text", () => {
  const countries = [
    { symbol: "D", designation: "Germany", search: "germany d" }, { symbol: "F", designation: "France", search: "france f" },
    { symbol: "G", designation: "United Kingdom", search: "united kingdom g" }, { designation: "no symbol" },
  ];
  const symbols = (rows) => rows.map((row) => row.symbol);
  assert.deepEqual(symbols(pickerRows(countries, ["G", "X", "G", "D"], "symbol")), ["G", "D", "F"], "unknown and repeated picks are passed over");
  assert.deepEqual(symbols(pickerRows(countries, ["G"], "symbol", " FRA ")), ["F"]);
  assert.deepEqual(symbols(pickerRows(countries, ["G"], "symbol", "d")), ["G", "D"], "the query in any part of the search text");
  assert.deepEqual(pickerRows(undefined, undefined, "symbol"), []);
});

test("Find: a country added once, presets from the PC's titles", () => {
  const cases = [["", "D", "D"], ["F", "D", "F,D"], ["F, d ", "D", "F, d "], ["F,, ", "D", "F,D"], ["DL", "D", "DL,D"]];
  for (const [countries, symbol, expected] of cases) assert.equal(withCountry(countries, symbol), expected, JSON.stringify(countries));

  const parameters = { stations: "radio", presets: [{ title: "Europe", fields: { countries: "D,F" } }, { title: "", fields: {} }] };
  const presets = presetButtons(parameters);
  assert.deepEqual(presets.map((p) => [p.index, p.title, p.usable]), [[1, "Europe", true], [2, "Preset 2", false], [3, "Preset 3", false], [4, "Preset 4", false]]);
  assert.deepEqual(presets[0].fields, { stations: "", countries: "D,F", details: "", frequencies: "" });
  assert.deepEqual(searchFields(parameters), { stations: "radio", countries: "", details: "", frequencies: "" });
});

// A field's controls as their signs, and what is saved of what it holds:
// the stored text where nothing was edited, the controls back where their
// signs were kept, a sign typed as a sign.
test("a log's field shows its controls as signs and gives them back", () => {
  const cases = [
    // [stored, box of lines, shown, typed (null: as shown), saved]
    ["Radio\r\nX", true, "Radio\u240d\nX", null, "Radio\r\nX"],
    ["Radio\r\nX", false, "Radio\u240d\u240aX", null, "Radio\r\nX"],
    ["a\u0085b\u2028c\u0091\u007f", true, "a\u2424b\u2424c\u2426\u2421", null, "a\u0085b\u2028c\u0091\u007f"],
    ["e\u0301\u0301\u0301\u0301\u0301\u0301", false, "e\u0301\u0301\u0301\u0301\u0301\u0301", null, "e\u0301\u0301\u0301\u0301\u0301\u0301"],
    // a word added at the end, in the middle, the first of two C1 signs taken out
    ["one\ttwo", true, "one\u2409two", "one\u2409two three", "one\ttwo three"],
    ["a\u0080b\u0081c", false, "a\u2426b\u2426c", "a\u2426bXb\u2426c", "a\u0080bXb\u0081c"],
    ["a\u0080b\u0081c", false, "a\u2426b\u2426c", "ab\u2426c", "ab\u0081c"],
    // signs moved within an edit stand for the controls they stood for
    ["\u0001x\u0002", false, "\u2401x\u2402", "\u2402y\u2401", "\u0002y\u0001"],
    // a sign the user typed, and one stored as a sign, stay signs
    ["plain", false, "plain", "plain \u240a", "plain \u240a"],
    ["\u240a\n", false, "\u240a\u240a", null, "\u240a\n"],
    ["\u240a\n", false, "\u240a\u240a", "\u240a\u240a!", "\u240a\n!"],
    // a line typed in a box of lines is a line break
    ["a", true, "a", "a\nb", "a\nb"],
  ];
  for (const [stored, lines, shown, typed, saved] of cases) {
    assert.equal(fieldShown(stored, lines), shown, JSON.stringify(stored));
    assert.equal(fieldTyped(stored, typed ?? shown, lines), saved, JSON.stringify([stored, typed]));
  }
});
