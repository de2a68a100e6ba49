// The remote state as this client keeps it: a snapshot with the deltas
// applied as merge patches strictly in order of their revision.

// Sets a member, also one named "__proto__", as an own data member.
function setMember(object, name, value) {
  Object.defineProperty(object, name, { value, enumerable: true, writable: true, configurable: true });
}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// RFC 7396; the target is never changed, untouched members are shared.
export function mergePatch(target, patch) {
  if (!isObject(patch)) return patch;
  const result = {};
  if (isObject(target)) for (const [name, value] of Object.entries(target)) setMember(result, name, value);
  for (const [name, value] of Object.entries(patch)) {
    if (value === null) delete result[name];
    else setMember(result, name, mergePatch(Object.hasOwn(result, name) ? result[name] : null, value));
  }
  return result;
}

// Keeps the state from a snapshot and the deltas after it. A delta that
// arrives ahead of its predecessor waits for it; `wantsSnapshot` tells
// whether a gap is open, so the owner asks for a new snapshot.
export class RemoteState {
  constructor() {
    this.state = null;
    this.rev = -1;
    this.waiting = new Map();  // rev -> changes, each above rev + 1
  }

  get wantsSnapshot() { return this.state !== null && this.waiting.size > 0; }

  // Takes a snapshot; answers whether the state changed.
  snapshot(rev, state) {
    if (this.state !== null && rev < this.rev) return false;
    this.state = isObject(state) ? mergePatch({}, state) : {};
    this.rev = rev;
    this._drain();
    return true;
  }

  // Takes a delta; answers whether the state changed.
  delta(rev, changes) {
    if (this.state !== null && rev <= this.rev) return false;
    this.waiting.set(rev, changes);
    if (this.state === null || rev !== this.rev + 1) return false;
    this._drain();
    return true;
  }

  // Forgets everything (a new connection brings a new snapshot).
  reset() {
    this.state = null;
    this.rev = -1;
    this.waiting.clear();
  }

  _drain() {
    for (const rev of [...this.waiting.keys()]) if (rev <= this.rev) this.waiting.delete(rev);
    while (this.waiting.has(this.rev + 1)) {
      const changes = this.waiting.get(this.rev + 1);
      this.waiting.delete(this.rev + 1);
      this.state = mergePatch(this.state, changes);
      this.rev += 1;
    }
  }
}

// The member at a path of names, or undefined.
export function member(state, ...path) {
  let value = state;
  for (const name of path) {
    if (!isObject(value) || !Object.hasOwn(value, name)) return undefined;
    value = value[name];
  }
  return value;
}
