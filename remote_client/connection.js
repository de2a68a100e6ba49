// Pairing with the PC and the protocol connection: hello and welcome,
// commands with their answers, the state kept from snapshot and deltas,
// frames, and reconnecting after the connection ends.
import { RemoteState } from "./state.js";
import { decodeFrame } from "./frames.js";

const CLIENT = { name: "Ostrela browser client", version: "1" };
// The protocol's version this page speaks; a PC that speaks another closes
// with NO_COMMON_VERSION.
export const PROTOCOL_VERSION = 2;
export const NO_COMMON_VERSION = 4426;
const REFUSED = new Set([4400, NO_COMMON_VERSION]);
const NOT_PAIRED = 4401;

// Takes the pairing token out of the address (at once, so it never stays
// in the history) and pairs with it unless this browser is paired already.
// Answers {device} or {error: "not_paired" | "bad_token" | "unreachable"}.
export async function pairDevice(loc = window.location, hist = window.history) {
  const match = /(?:^|[#&])token=([^&]*)/.exec(loc.hash);
  if (match) hist.replaceState(null, "", loc.pathname + loc.search);
  try {
    const known = await fetch("/device", { cache: "no-store" });
    if (known.ok) return { device: (await known.json()).device };
    if (!match) return { error: "not_paired" };
    let answer;
    try {
      answer = await fetch("/pair", { cache: "no-store", headers: { Authorization: "Bearer " + decodeURIComponent(match[1]) } });
    } catch (error) {
      if (error instanceof TypeError || error instanceof URIError) return { error: "bad_token" };
      throw error;
    }
    if (answer.ok) return { device: (await answer.json()).device };
    return { error: answer.status === 401 ? "bad_token" : "unreachable" };
  } catch {
    return { error: "unreachable" };
  }
}

export class CommandError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// One connection at a time to the page's own origin. Handlers, all optional:
// welcome(message), state(state, rev), message(message), ui(message) (a
// mirrored dialog's "ui" and "ui_closed"), frame(frame), status(kind, detail) with kind "connecting", "connected", "closed",
// "refused", "not_paired" or "shutdown".
export class Connection {
  constructor(handlers) {
    this.handlers = handlers;
    this.copy = new RemoteState();
    this.pending = new Map();
    this.nextId = 1;
    this.socket = null;
    this.welcome = null;
    this.retryDelay = 1000;
    this.snapshotAsked = false;
  }

  open() {
    this._emit("status", "connecting");
    const socket = new WebSocket("wss://" + window.location.host + "/ws");
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    socket.onopen = () => socket.send(JSON.stringify({ kind: "hello", protocol: "ostrela-remote", versions: [PROTOCOL_VERSION], client: CLIENT }));
    socket.onmessage = (event) => this._receive(event.data);
    socket.onclose = (event) => this._closed(socket, event.code, event.reason);
  }

  // Sends a command; resolves with its result or rejects with a CommandError.
  command(name, args = {}) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN || !this.welcome)
      return Promise.reject(new CommandError("unavailable", "Not connected to the Ostrela PC."));
    const id = this.nextId++;
    const text = JSON.stringify({ kind: "cmd", id, name, args });
    if (text.length > 1048576) return Promise.reject(new CommandError("bad_args", "The command is too long to send."));
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(text);
    });
  }

  get state() { return this.copy.state; }

  _emit(name, ...args) {
    const handler = this.handlers[name];
    if (handler) handler(...args);
  }

  _receive(data) {
    if (typeof data !== "string") {
      let frame;
      try { frame = decodeFrame(data); } catch { return; }
      this._emit("frame", frame);
      return;
    }
    let message;
    try { message = JSON.parse(data); } catch { return; }
    if (message === null || typeof message !== "object") return;
    switch (message.kind) {
      case "welcome":
        this.welcome = message;
        this.retryDelay = 1000;
        this._emit("welcome", message);
        this._emit("status", "connected");
        break;
      case "snapshot":
        this.snapshotAsked = false;
        if (this.copy.snapshot(message.rev, message.state)) this._emit("state", this.copy.state, this.copy.rev);
        this._askSnapshotOnGap();
        break;
      case "delta":
        if (this.copy.delta(message.rev, message.changes)) this._emit("state", this.copy.state, this.copy.rev);
        this._askSnapshotOnGap();
        break;
      case "ack":
      case "error": {
        const waiter = this.pending.get(message.id);
        if (!waiter) break;
        this.pending.delete(message.id);
        if (message.kind === "ack") waiter.resolve(message.result);
        else waiter.reject(new CommandError(message.code, message.message));
        break;
      }
      case "message":
        this._emit("message", message);
        break;
      case "ui":
      case "ui_closed":
        this._emit("ui", message);
        break;
      case "shutdown":
        this.shutdown = message.reason;
        this._emit("status", "shutdown", message.reason);
        break;
    }
  }

  // A delta ahead of its predecessor means one was lost: a new snapshot
  // holds everything up to now.
  _askSnapshotOnGap() {
    if (!this.copy.wantsSnapshot || this.snapshotAsked) return;
    this.snapshotAsked = true;
    this.command("session.get_snapshot").catch(() => { this.snapshotAsked = false; });
  }

  async _closed(socket, code, reason) {
    if (socket !== this.socket) return;
    this.socket = null;
    this.welcome = null;
    this.snapshotAsked = false;
    this.copy.reset();
    for (const waiter of this.pending.values()) waiter.reject(new CommandError("unavailable", "The connection to the Ostrela PC ended."));
    this.pending.clear();
    if (REFUSED.has(code)) {
      this._emit("status", "refused", code);
      return;
    }
    if (code === NOT_PAIRED) {
      const paired = await fetch("/device", { cache: "no-store" }).then((answer) => answer.ok, () => true);
      if (!paired) {
        this._emit("status", "not_paired", reason);
        return;
      }
    }
    const shutdown = this.shutdown;
    this.shutdown = undefined;
    this._emit("status", "closed", shutdown || code);
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, 10000);
    setTimeout(() => this.open(), delay);
  }
}
