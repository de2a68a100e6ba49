// Plays the PC's audio frames (16-bit PCM) through Web Audio, each frame
// queued right after the one before; a frame marking a new stream, or one
// that comes too late, starts the queue again a little ahead of now.
const LEAD_SECONDS = 0.15;

export class AudioPlayer {
  constructor() {
    this.context = null;
    this.next = 0;
  }

  // Must run inside a user gesture the first time (browsers' autoplay rule).
  // Resolves whether the audio runs: a browser may refuse to start it.
  async start() {
    this.next = 0;
    try {
      if (!this.context) this.context = new AudioContext();
      await this.context.resume();
    } catch {
      return false;
    }
    return this.context.state === "running";
  }

  stop() {
    if (this.context) this.context.suspend();
  }

  play(frame, newStream) {
    const context = this.context;
    if (!context || context.state !== "running") return;
    const rate = Number(frame.meta.rate);
    const channels = Number(frame.meta.channels) || 2;
    const bytes = frame.payload;
    const count = Math.floor(bytes.byteLength / 2 / channels);
    if (!(rate >= 3000 && rate <= 768000) || count === 0) return;
    const samples = new DataView(bytes.buffer, bytes.byteOffset, count * channels * 2);
    const buffer = context.createBuffer(channels, count, rate);
    for (let c = 0; c < channels; ++c) {
      const out = buffer.getChannelData(c);
      for (let i = 0; i < count; ++i) out[i] = samples.getInt16((i * channels + c) * 2, true) / 32768;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    if (newStream || this.next < context.currentTime) this.next = context.currentTime + LEAD_SECONDS;
    source.start(this.next);
    this.next += buffer.duration;
  }
}
