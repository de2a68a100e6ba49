// A long list drawn only where it is in view: a listbox whose rows, all of
// one height, are made for the rows in view (and a few beside them) as it
// scrolls, so a folder of 100 000 files costs the page a screenful of
// rows. The keys move an active row (Up, Down, Page Up, Page Down, Home,
// End) told to a screen reader through aria-activedescendant, each row
// with its place in the whole (aria-posinset of aria-setsize); the active
// row is always drawn. Space on the active row is a tap on it, Enter
// chooses it. The rows' one height is that of the tallest row drawn, so
// rows that wrap show whole; another width measures them again.
import { el, newId } from "./ui.js";

// Rows drawn beyond either edge of the view.
const BESIDE = 8;

// The first and the last row to draw of `count` rows of `rowHeight` px
// with the view at `top` px, `height` px high; [0, -1] for none.
export function rowsInView(top, height, rowHeight, count, beside = BESIDE) {
  if (count === 0 || rowHeight <= 0) return [0, -1];
  const first = Math.max(0, Math.floor(top / rowHeight) - beside);
  const last = Math.min(count - 1, Math.ceil((top + height) / rowHeight) - 1 + beside);
  return [Math.min(first, last), last];
}

// The active row after a key among `count` rows, `page` rows a screen,
// or null for a key that moves nothing.
export function movedRow(active, key, count, page) {
  if (count === 0) return null;
  const step = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page }[key];
  if (step !== undefined) return Math.max(0, Math.min(count - 1, active < 0 ? 0 : active + step));
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

// What a key does with row `active` active (-1: none): {move: row},
// {tap: row} (Space), {choose: row} (Enter), or null for a key the list
// leaves alone.
export function listKey(key, active, count, page) {
  if (key === "Enter" || key === " ") return active >= 0 && active < count ? { [key === " " ? "tap" : "choose"]: active } : null;
  const next = movedRow(active, key, count, page);
  return next === null ? null : { move: next };
}

export class VirtualList {
  // `draw(row, item)` fills a new row's element for an item, `mark(row,
  // index)` shows what may change on it (selected or not); `tapped(index)`
  // is a tap on a row or Space on the active one, `chosen(index)` Enter on
  // the active row (a tap unless given), `moved(index)` follows the active
  // row as the keys move it.
  constructor({ className, label, draw, mark, tapped, chosen = tapped, moved = () => {} }) {
    this.draw = draw;
    this.mark = mark;
    this.tapped = tapped;
    this.chosen = chosen;
    this.moved = moved;
    this.items = [];
    this.active = -1;
    this.rowHeight = 0;
    this.width = -1;         // the list's width when the rows were measured
    this.drawn = new Map();  // index -> element
    this.idPrefix = newId("row") + "-";
    this.space = el("div", { className: "vl-space", attrs: { role: "none" } });
    this.node = el("div", { className: className + " vl-list", attrs: { role: "listbox", "aria-label": label, tabindex: "0" },
      on: { scroll: () => this.schedule(), keydown: (event) => this.key(event), click: (event) => this.clicked(event) } }, this.space);
    // a new size shows other rows
    this.resized = new ResizeObserver(() => this.schedule());
    this.resized.observe(this.node);
  }

  // Lets go of the list's size, for a list that leaves the page for good.
  release() {
    this.resized.disconnect();
  }

  // A new list of items (an array, or anything with `length` and
  // `at(index)`), drawn from the top with row `active` active (-1: none).
  show(items, active = -1) {
    this.rowHeight = 0;
    this.node.scrollTop = 0;
    this.clear(items);
    this.activate(active);
  }

  // The items (an array) changed, sorted or filtered: drawn again where
  // the list is scrolled, the active item still active where it is now.
  replace(items) {
    const item = this.active >= 0 ? this.items.at(this.active) : undefined;
    this.clear(items);
    this.setActive(item === undefined ? -1 : items.indexOf(item));
    this.render();
  }

  clear(items) {
    this.items = items;
    for (const row of this.drawn.values()) row.remove();
    this.drawn.clear();
  }

  setActive(index) {
    this.active = index;
    if (index < 0) this.node.removeAttribute("aria-activedescendant");
    else this.node.setAttribute("aria-activedescendant", this.idPrefix + index);
  }

  // Makes `index` the active row (-1: none) and brings it into view.
  activate(index) {
    this.setActive(index);
    if (index >= 0 && this.rowHeight === 0) this.render();
    if (index >= 0 && this.rowHeight > 0) {
      const top = index * this.rowHeight;
      if (top < this.node.scrollTop) this.node.scrollTop = top;
      else if (top + this.rowHeight > this.node.scrollTop + this.node.clientHeight) this.node.scrollTop = top + this.rowHeight - this.node.clientHeight;
    }
    this.render();
  }

  // Shows again what may have changed on the rows drawn.
  refresh() {
    for (const [index, row] of this.drawn) this.fill(row, index);
  }

  // The index of the row that holds `target`, or -1.
  indexAt(target) {
    const row = target instanceof Element ? target.closest("[role='option']") : null;
    return row && this.space.contains(row) ? Number(row.getAttribute("aria-posinset")) - 1 : -1;
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => { this.scheduled = false; this.render(); });
  }

  clicked(event) {
    const index = this.indexAt(event.target);
    if (index < 0) return;
    this.activate(index);
    this.tapped(index);
  }

  key(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const page = Math.max(1, Math.floor(this.node.clientHeight / Math.max(1, this.rowHeight)) - 1);
    const action = listKey(event.key, this.active, this.items.length, page);
    if (action === null) return;
    event.preventDefault();
    if ("tap" in action) this.tapped(action.tap);
    else if ("choose" in action) this.chosen(action.choose);
    else {
      this.activate(action.move);
      this.moved(action.move);
    }
  }

  render() {
    const count = this.items.length;
    const previous = this.rowHeight;
    const fresh = [];  // rows to measure
    if (this.node.clientWidth !== this.width) {
      // another width wraps the rows anew
      this.width = this.node.clientWidth;
      this.rowHeight = 0;
      fresh.push(...this.drawn.values());
    }
    const add = (index) => {
      if (this.drawn.has(index)) return;
      const row = this.row(index);
      this.drawn.set(index, row);
      this.space.append(row);
      fresh.push(row);
    };
    if (count > 0 && this.rowHeight === 0) {
      // a first height, from the first row
      add(0);
      this.rowHeight = this.measure(fresh.splice(0));
    }
    const [first, last] = rowsInView(this.node.scrollTop, this.node.clientHeight, this.rowHeight, count);
    const wanted = (index) => (index >= first && index <= last) || index === this.active;
    for (const [index, row] of this.drawn) if (!wanted(index)) { row.remove(); this.drawn.delete(index); }
    for (let index = first; index <= last; ++index) add(index);
    if (this.active >= 0 && this.active < count) add(this.active);
    this.rowHeight = Math.max(this.rowHeight, this.measure(fresh));
    this.space.style.height = count * this.rowHeight + "px";
    // rows of another height: the same rows stay in view
    if (previous > 0 && this.rowHeight !== previous) this.node.scrollTop = this.node.scrollTop * this.rowHeight / previous;
    for (const [index, row] of this.drawn) this.fill(row, index);
  }

  // The greatest height of `rows` as the style makes them (the rows made
  // since the last measure, or all of them), 0 for none.
  measure(rows) {
    for (const row of rows) row.style.height = "";
    return rows.reduce((tallest, row) => Math.max(tallest, row.offsetHeight), 0);
  }

  row(index) {
    const row = el("div", { attrs: { role: "option", id: this.idPrefix + index } });
    this.draw(row, this.items.at(index));
    this.fill(row, index);
    return row;
  }

  fill(row, index) {
    row.style.top = index * this.rowHeight + "px";
    if (this.rowHeight > 0) row.style.height = this.rowHeight + "px";
    row.setAttribute("aria-posinset", String(index + 1));
    row.setAttribute("aria-setsize", String(this.items.length));
    row.classList.toggle("vl-active", index === this.active);
    this.mark(row, index);
  }
}
