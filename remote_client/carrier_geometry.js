// Where things lie on an opened carrier view: a pixel per frequency bin
// across, a line per spectrum down, tiles of 512 x 256, shown magnified by
// this tablet's own factors. Imports nothing.

export const CARRIER_ZOOMS = [0.25, 0.5, 1, 2, 4, 8];

// The [row, col] tiles of the model (its state from carrier_view.open) that
// meet a view box (CSS pixels) of the picture magnified by sx across, sy down.
export function carrierTiles(model, sx, sy, box) {
  const tileWidth = model.tile.width * sx, tileHeight = model.tile.lines * sy;
  const cols = Math.ceil(model.width / model.tile.width), rows = Math.ceil(model.lines / model.tile.lines);
  const tiles = [];
  if (!(rows > 0 && cols > 0 && tileWidth > 0 && tileHeight > 0)) return tiles;
  const clamp = (value, count) => Math.max(0, Math.min(count - 1, value));
  const row0 = clamp(Math.floor(box.top / tileHeight), rows), row1 = clamp(Math.floor((box.top + box.height - 1) / tileHeight), rows);
  const col0 = clamp(Math.floor(box.left / tileWidth), cols), col1 = clamp(Math.floor((box.left + box.width - 1) / tileWidth), cols);
  for (let row = row0; row <= row1; ++row) for (let col = col0; col <= col1; ++col) tiles.push([row, col]);
  return tiles;
}

// Bins left of the channel: the picture's column of offset 0.
function columnsLeft(model) {
  return Math.floor(model.bandwidth_hz / model.resolution_hz / 2);
}

// The offset in Hz from the view's channel of a picture x (unmagnified):
// the offset of the bin under it.
export function offsetAt(model, x) {
  return (Math.floor(x) - columnsLeft(model)) * model.resolution_hz;
}

// The picture x (unmagnified) of an offset: a bin's offset lies in its middle.
export function xOfOffset(model, offsetHz) {
  return offsetHz / model.resolution_hz + columnsLeft(model) + 0.5;
}

// The UTC offset in seconds that the left scale shows at a time, from the
// time axis's `left_offsets` (null: UTC).
export function displayOffset(offsets, time) {
  let seconds = 0;
  if (!Array.isArray(offsets)) return seconds;
  for (const [from, offset] of offsets) {
    if (from > time) break;
    seconds = offset;
  }
  return seconds;
}

const MINUTE = 60000;
const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440];

// Labels of the time scale: lines where the shown clock passes a whole step
// of minutes, the step the smallest that leaves `spacing` CSS pixels
// between labels at sy pixels a line (timeOf(line) in ms, offsets as in
// displayOffset).
export function timeTicks(lines, timeOf, sy, spacing, offsets) {
  if (lines < 1) return [];
  const clock = (line) => timeOf(line) + displayOffset(offsets, timeOf(line)) * 1000;
  const span = Math.abs(clock(lines - 1) - clock(0));
  const perPixel = span / Math.max(1, lines * sy);
  const step = (TIME_STEPS.find((minutes) => minutes * MINUTE >= perPixel * spacing) || TIME_STEPS.at(-1)) * MINUTE;
  const ticks = [];
  let last = Math.floor(clock(0) / step);
  for (let line = 1; line < lines; ++line) {
    const at = Math.floor(clock(line) / step);
    if (at === last) continue;
    last = at;
    const minutes = ((Math.floor(at * step / MINUTE) % 1440) + 1440) % 1440;
    const text = String(Math.floor(minutes / 60)).padStart(2, "0") + ":" + String(minutes % 60).padStart(2, "0");
    if (!ticks.length || (line - ticks.at(-1).line) * sy >= spacing) ticks.push({ line, text });
  }
  return ticks;
}

const HZ_STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

// Labels of the frequency scale: offsets in whole steps of Hz at least
// `spacing` CSS pixels apart, each with its picture x (unmagnified).
export function frequencyTicks(model, sx, spacing) {
  const perPixel = model.resolution_hz / sx;
  const step = HZ_STEPS.find((hz) => hz >= perPixel * spacing) || HZ_STEPS.at(-1);
  const ticks = [];
  const half = model.bandwidth_hz / 2;
  for (let k = Math.ceil(-half / step); k * step <= half; ++k) {
    const hz = Math.round(k * step * 1000) / 1000;
    ticks.push({ x: xOfOffset(model, hz), text: (hz > 0 ? "+" : "") + hz });
  }
  return ticks;
}
