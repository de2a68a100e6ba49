// What the log editor and Find in Logs work out on this tablet: the
// editor's own state from the PC's editor record, the arguments of
// log.save made from it, the Last button's checks, the pickers' order
// and the presets' buttons.
import { oneLine } from "./one_line.js";

export const FIELD_KEYS = ["station", "location", "date", "language", "lang_iso639_2", "itu_country", "details", "details2",
  "frequency_khz_exact", "snr"];
// The fields edited in a box of several lines, where a line break stays one.
export const LINES_KEYS = ["station", "location", "language", "details", "details2"];
export const NO_RECORDING_TEXT = "No recording selected";
export const SINPO_VALUES = ["-", "1", "2", "3", "4", "5"];
export const SEARCH_KEYS = ["stations", "countries", "details", "frequencies"];

const text = (value) => (value === undefined || value === null ? "" : String(value));
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// What the tablet's editor holds between log.open and log.save.
export function editorState(editor) {
  const fields = {};
  for (const key of FIELD_KEYS) fields[key] = text(editor.fields?.[key]);
  const sinpo = Array.isArray(editor.sinpo) && editor.sinpo.length === 5
    ? editor.sinpo.map((value) => (SINPO_VALUES.includes(text(value)) ? text(value) : "-")) : ["-", "-", "-", "-", "-"];
  const mwlist = isObject(editor.mwlist) ? editor.mwlist : {};
  return {
    fields,
    sinpo,
    recording: { text: text(editor.recording) || NO_RECORDING_TEXT, changed: false },
    phasing: isObject(editor.phasing) ? editor.phasing : null,
    phasingText: text(editor.phasing_text),
    resources: Array.isArray(editor.resources) ? editor.resources.map(text) : [],
    rxQth: typeof editor.rx_qth === "string" ? editor.rx_qth : null,
    rxQthName: typeof editor.rx_qth_name === "string" ? editor.rx_qth_name : null,
    publish: mwlist.allowed === true && mwlist.on === true,
    offset: false,
  };
}

// A character as its field shows it: a control as its sign, as the lists
// show it (oneLine); a line break stays one in a box of lines.
const shownAs = (c, lines) => (lines && c === "\n" ? c : oneLine(c));

// A stored text as its field shows it: each control character as its
// sign, every other character (marks too) as it is.
export function fieldShown(text, lines) {
  return [...String(text)].map((c) => shownAs(c, lines)).join("");
}

// The text to save of a field that was loaded with `loaded` and holds
// `typed` now: the loaded text byte for byte when it was not edited;
// otherwise what was typed, the unedited start and end as they were loaded
// and a sign in the edited part the control it stood for there (in order),
// so that no control becomes its sign. A sign the user typed stays a sign.
export function fieldTyped(loaded, typed, lines) {
  const before = [...String(loaded)].map((c) => [shownAs(c, lines), c]);
  const now = [...String(typed)];
  const most = Math.min(before.length, now.length);
  let start = 0;
  while (start < most && now[start] === before[start][0]) ++start;
  let end = 0;
  while (end < most - start && now[now.length - 1 - end] === before[before.length - 1 - end][0]) ++end;
  const replaced = before.slice(start, before.length - end).filter(([shown, c]) => shown !== c);
  const middle = now.slice(start, now.length - end).map((c) => {
    const at = replaced.findIndex(([shown]) => shown === c);
    return at < 0 ? c : replaced.splice(at, 1)[0][1];
  });
  return [...before.slice(0, start).map(([, c]) => c), ...middle, ...before.slice(before.length - end).map(([, c]) => c)].join("");
}

// Whether the Publish Offset switch may be used now.
export function offsetUsable(editor, state) {
  return editor.mwlist?.allowed === true && editor.mwlist?.offset_allowed === true && state.publish;
}

// The arguments of log.save: a stored log by its id, a new one by its
// channel (and station identifier); the PC checks everything again.
export function saveArgs(editor, state) {
  const args = { mode: editor.mode, fields: { ...state.fields }, sinpo: [...state.sinpo],
    recording: { ...state.recording }, resources: [...state.resources] };
  if (editor.viewer === true) {
    args.id = editor.id;
    // the log as log.open found it: the PC applies only what was changed since
    if (isObject(editor.base)) args.base = editor.base;
  } else {
    args.frequency_khz = editor.frequency_khz;
    if (Object.hasOwn(editor, "fmlist_id")) args.fmlist_id = editor.fmlist_id;
    if (state.rxQth !== null) args.rx_qth = state.rxQth;
    args.send_mwlist = state.publish;
    args.send_offset = state.publish && state.offset;
  }
  if (state.phasing) args.phasing = state.phasing;
  return args;
}

// The PC editor's refusal of its Last button for log.last_recording's
// answer, or null when the recording may be taken.
export function lastRecordingRefusal(last, khz) {
  if (!isObject(last) || !text(last.filename)) return "Make a recording first";
  if (Number(last.frequency_khz) !== Number(khz)) return "Last recording was made on a different frequency";
  return null;
}

// A picker's rows: the recent ones first, in their order, then the rest
// in the list's; with a query only those whose search text holds it.
export function pickerRows(items, recent, key, query = "") {
  const wanted = String(query).trim().toLowerCase();
  const usable = (Array.isArray(items) ? items : []).filter((item) => isObject(item) && typeof item[key] === "string");
  const byKey = new Map(usable.map((item) => [item[key], item]));
  const first = (Array.isArray(recent) ? recent : []).filter((k, i, all) => byKey.has(k) && all.indexOf(k) === i).map((k) => byKey.get(k));
  const rows = [...first, ...usable.filter((item) => !first.includes(item))];
  return wanted ? rows.filter((item) => text(item.search).includes(wanted)) : rows;
}

// A country symbol added to Find's comma-separated countries, unless it
// is there already.
export function withCountry(countries, symbol) {
  const items = String(countries).split(",").map((item) => item.trim().toUpperCase()).filter(Boolean);
  if (items.includes(String(symbol).toUpperCase())) return String(countries);
  let base = String(countries).trimEnd();
  while (base.endsWith(",")) base = base.slice(0, -1).trimEnd();
  return base ? base + "," + symbol : String(symbol);
}

// Find's four preset buttons from the PC's search parameters: the title,
// or "Preset N" for one never saved (then not usable), and its fields.
export function presetButtons(parameters) {
  const presets = Array.isArray(parameters?.presets) ? parameters.presets : [];
  return [1, 2, 3, 4].map((n) => {
    const preset = isObject(presets[n - 1]) ? presets[n - 1] : {};
    const title = text(preset.title);
    const fields = {};
    for (const key of SEARCH_KEYS) fields[key] = text(preset.fields?.[key]);
    return { index: n, title: title || "Preset " + n, usable: title !== "", fields };
  });
}

// The four search fields of an answer (search parameters, or find's fields).
export function searchFields(record) {
  const fields = {};
  for (const key of SEARCH_KEYS) fields[key] = text(record?.[key]);
  return fields;
}
