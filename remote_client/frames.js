// Binary frames: a 24-byte little-endian header, the JSON meta, the payload.

export const FRAME_AUDIO_PCM16 = 257;
export const FRAME_TILE = 513;
export const FRAME_SCALE = 514;
export const FRAME_SPECTRUM = 769;
export const FRAME_CARRIER = 770;
export const FRAME_FLAG_MARKER = 1;
const HEADER = 24;

// The frame in an ArrayBuffer; throws on fewer than 24 bytes or meta that
// is not JSON. A meta_len past the end cuts the meta there.
export function decodeFrame(buffer) {
  if (buffer.byteLength < HEADER) throw new Error("frame shorter than its header");
  const view = new DataView(buffer);
  const metaLen = view.getUint32(12, true);
  const metaEnd = Math.min(buffer.byteLength, HEADER + metaLen);
  const metaBytes = new Uint8Array(buffer, HEADER, metaEnd - HEADER);
  const meta = metaBytes.length === 0 ? {} : JSON.parse(new TextDecoder().decode(metaBytes));
  const payloadStart = Math.min(buffer.byteLength, HEADER + metaLen);
  return {
    type: view.getUint16(0, true),
    flags: view.getUint16(2, true),
    stream: view.getUint32(4, true),
    sequence: view.getUint32(8, true),
    pcTime: view.getFloat64(16, true),
    meta,
    payload: new Uint8Array(buffer, payloadStart),
  };
}
