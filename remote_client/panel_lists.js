// How the side panels' lists are looked at on this tablet: which stations
// are on air, their order and columns, the carrier's mark, the location
// buttons, and dates as the panels write them (UTC). Imports only the rule
// of a line's text.

import { oneLine } from "./one_line.js";

const DAY_MINUTES = 24 * 60;

// Whether a station is on air at a minute of the UTC day, as the PC panel
// tells: both ends count, an end not after the start runs over midnight
// (so no schedule, on and off both 0, is always on).
export function onAir(station, minute) {
  const on = Number(station.time_on), off = Number(station.time_off);
  if (!Number.isFinite(on) || !Number.isFinite(off)) return true;
  const m = ((Math.floor(minute) % DAY_MINUTES) + DAY_MINUTES) % DAY_MINUTES;
  return off > on ? on <= m && m <= off : m >= on || m <= off;
}

// The minute of the UTC day of milliseconds since 1970.
export function utcMinute(ms) {
  return Math.floor((((ms % 86400000) + 86400000) % 86400000) / 60000);
}

// "HHMM-HHMM" of a station's schedule, "" without one.
export function scheduleText(station) {
  const on = Number(station.time_on), off = Number(station.time_off);
  if (!Number.isFinite(on) || !Number.isFinite(off) || (on === 0 && off === 0)) return "";
  const hhmm = (minutes) => {
    const m = ((Math.trunc(minutes) % DAY_MINUTES) + DAY_MINUTES) % DAY_MINUTES;
    return String(Math.floor(m / 60)).padStart(2, "0") + String(m % 60).padStart(2, "0");
  };
  return hhmm(on) + "-" + hhmm(off);
}

// The text of a station's column as the Database panel shows it, on one
// line.
export function stationText(station, column) {
  if (column === "time_on") return scheduleText(station);
  return oneLine(station[column]);
}

// The width in characters of each of `columns` ([name, title] each) over
// `records`: the column's longest text (`text(record, name)`) or its
// title, and one blank, so the columns line up as the PC's fixed-width
// rows do.
export function columnWidths(records, columns, text) {
  return columns.map(([name, title]) => records.reduce((width, record) => Math.max(width, text(record, name).length), title.length) + 1);
}

// The records sorted by one column, a stable sort that leaves the list as
// it is; texts by their lower-case form, numbers as numbers, missing last.
export function sortedBy(records, column, descending = false) {
  const value = (record) => {
    const v = record[column];
    return typeof v === "string" ? v.toLowerCase() : v;
  };
  const order = records.map((record, index) => ({ record, index, key: value(record) }));
  order.sort((a, b) => {
    const missingA = a.key === undefined || a.key === null || a.key === "";
    const missingB = b.key === undefined || b.key === null || b.key === "";
    if (missingA !== missingB) return missingA ? 1 : -1;
    let c = 0;
    if (!missingA) {
      if (typeof a.key === "number" && typeof b.key === "number") c = a.key - b.key;
      else c = String(a.key) < String(b.key) ? -1 : String(a.key) > String(b.key) ? 1 : 0;
    }
    if (descending) c = -c;
    return c !== 0 ? c : a.index - b.index;
  });
  return order.map((entry) => entry.record);
}

// Whether the carrier measured at `exactKhz` falls on a station that the
// list gives exactly: within its range, or within the tolerance (Hz) of
// its exact frequency.
export function carrierMatches(station, exactKhz, toleranceHz) {
  if (!Number.isFinite(exactKhz) || !Number.isFinite(station.exact)) return false;
  const tolerance = Number.isFinite(toleranceHz) ? Math.abs(toleranceHz) / 1000 : 0;
  const low = Number.isFinite(station.exact_min) ? Math.min(station.exact_min, station.exact) : station.exact;
  const high = Number.isFinite(station.exact_max) ? Math.max(station.exact_max, station.exact) : station.exact;
  return exactKhz >= low - tolerance && exactKhz <= high + tolerance;
}

// The active locations after a tap on a location button: "All" stands
// alone; a location is added or taken away, and none left means "All".
export function toggledLocations(active, name) {
  if (name === "All") return ["All"];
  const chosen = active.filter((entry) => entry !== "All");
  const at = chosen.indexOf(name);
  if (at >= 0) chosen.splice(at, 1);
  else chosen.push(name);
  return chosen.length ? chosen : ["All"];
}

const pad = (n, width = 2) => String(n).padStart(width, "0");

// "YYYY-MM-DD HH:MM:SS" of milliseconds since 1970 UTC.
export function utcText(ms) {
  const date = new Date(ms);
  if (!Number.isFinite(date.getTime())) return "";
  return pad(date.getUTCFullYear(), 4) + "-" + pad(date.getUTCMonth() + 1) + "-" + pad(date.getUTCDate()) + " "
    + pad(date.getUTCHours()) + ":" + pad(date.getUTCMinutes()) + ":" + pad(date.getUTCSeconds());
}

// Milliseconds since 1970 UTC of "YYYY-MM-DD HH:MM[:SS]" (a "T" between
// date and time too), or null when the text is no such date. The
// milliseconds of `keep` stay when the text has no fraction, so a note's
// date written back unchanged stays the same moment.
export function parseUtc(text, keep = 0) {
  const match = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?\s*$/.exec(String(text));
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map((part) => Number(part ?? 0));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const fraction = match[7] !== undefined ? Number(match[7].padEnd(3, "0")) : ((keep % 1000) + 1000) % 1000;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, fraction);
  if (date.getUTCDate() !== day || date.getUTCMonth() !== month - 1) return null;
  return date.getTime();
}
