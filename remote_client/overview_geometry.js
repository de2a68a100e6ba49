// Where things lie on the overview picture as the state's `overview`
// member describes it: tiles of 256 lines by 128 channels, x zoom 0 the
// narrow picture (3 px a channel), 1 to 3 the wide one (7 px) magnified.

export const FULL_LEVEL = 8;

// The picture of y level `zoom` at x zoom `xIndex` in CSS pixels.
export function picture(overview, zoom, xIndex) {
  const narrow = xIndex === 0;
  const cell = narrow ? overview.cell_narrow : overview.cell;
  const factor = narrow ? 1 : overview.zoom_x[xIndex];
  const level = overview.levels.find((entry) => entry.zoom === zoom);
  return {
    kind: narrow ? "narrow" : "wide",
    cell,
    factor,
    channelWidth: cell * factor,
    width: overview.channels * cell * factor,
    height: level ? level.lines : 0,
    lines: level ? level.lines : 0,
  };
}

// The [row, col] tiles that meet a view box of the picture (CSS pixels).
export function visibleTiles(overview, shown, box) {
  const lines = overview.tile.lines;
  const channels = overview.tile.channels;
  const rows = Math.ceil(shown.lines / lines);
  const cols = Math.ceil(overview.channels / channels);
  const tileWidth = channels * shown.channelWidth;
  const clamp = (value, count) => Math.max(0, Math.min(count - 1, value));
  const tiles = [];
  if (rows === 0 || cols === 0) return tiles;
  const row0 = clamp(Math.floor(box.top / lines), rows);
  const row1 = clamp(Math.floor((box.top + box.height - 1) / lines), rows);
  const col0 = clamp(Math.floor(box.left / tileWidth), cols);
  const col1 = clamp(Math.floor((box.left + box.width - 1) / tileWidth), cols);
  for (let row = row0; row <= row1; ++row) for (let col = col0; col <= col1; ++col) tiles.push([row, col]);
  return tiles;
}

// The time in ms of a line of the full level from the time axis's runs:
// on a row its time, between rows (a gap band) the straight line between
// the rows on either side, before the first or after the last row theirs.
export function timeAtLine(runs, line) {
  if (!runs.length) return null;
  let before = null;
  for (const [start, time, step, count] of runs) {
    const last = start + count - 1;
    if (line < start) {
      if (!before) return time;
      return Math.round(before.time + (line - before.line) * (time - before.time) / (start - before.line));
    }
    if (line <= last) return time + (line - start) * step;
    before = { line: last, time: time + (count - 1) * step };
  }
  return before.time;
}

// The line of the full level whose time is nearest `time`, or null.
export function lineAtTime(runs, time) {
  let best = null;
  let bestDistance = Infinity;
  for (const [start, first, step, count] of runs) {
    const k = step > 0 ? Math.max(0, Math.min(count - 1, Math.round((time - first) / step))) : 0;
    const distance = Math.abs(first + k * step - time);
    if (distance < bestDistance) { best = start + k; bestDistance = distance; }
  }
  return best;
}

// The channel frequency and time of a point (CSS pixels) of the picture of
// y level `zoom`; its line maps to the full level by the ratio of zooms.
export function pointAt(overview, shown, zoom, runs, x, y) {
  const channel = Math.floor(x / shown.channelWidth);
  if (channel < 0 || channel >= overview.channels) return null;
  const time = timeAtLine(runs, Math.floor(y * FULL_LEVEL / zoom));
  if (time === null) return null;
  return { khz: overview.khz_first + channel * overview.khz_step, time };
}

const SECOND_MS = 1000;
const MARGIN_MS = 15 * SECOND_MS;
const HALF_HOUR_MS = 1800 * SECOND_MS;

// The PC's date keys on a moment (ms since 1970 UTC), or null for another
// key: Up and Down one step earlier or later from the whole second (5 s;
// 30 s with Shift, 60 s with Ctrl, 300 s with both), Page Up and Page Down
// to the margin point 15 s before the half-hour boundary before or after.
export function steppedTime(time, key, { shift = false, ctrl = false } = {}) {
  const whole = Math.floor(time / SECOND_MS) * SECOND_MS;
  const step = (shift && ctrl ? 300 : ctrl ? 60 : shift ? 30 : 5) * SECOND_MS;
  const halfHour = (ms) => Math.floor(ms / HALF_HOUR_MS) * HALF_HOUR_MS;
  if (key === "ArrowUp") return whole - step;
  if (key === "ArrowDown") return whole + step;
  if (key === "PageUp") return halfHour(whole + MARGIN_MS - SECOND_MS) - MARGIN_MS;
  if (key === "PageDown") return halfHour(whole + MARGIN_MS) + HALF_HOUR_MS - MARGIN_MS;
  return null;
}

// The overview's keyboard cursor {channel, time} after a key, or null for
// a key it does not take: Left and Right (without Ctrl, which the PC keeps
// for paging) a channel down or up, the date keys as steppedTime; it stays
// on the analysis's channels and between the times of its first and last
// lines, as the PC keeps its player there.
export function movedCursor(overview, runs, cursor, key, modifiers = {}) {
  if (!runs.length) return null;
  let { channel, time } = cursor;
  if (key === "ArrowLeft" || key === "ArrowRight") {
    if (modifiers.ctrl) return null;
    channel = Math.max(0, Math.min(overview.channels - 1, channel + (key === "ArrowRight" ? 1 : -1)));
  } else {
    time = steppedTime(time, key, modifiers);
    if (time === null) return null;
    const [, first] = runs[0];
    const [, start, step, count] = runs[runs.length - 1];
    time = Math.max(first, Math.min(start + (count - 1) * step, time));
  }
  return { channel, time };
}
