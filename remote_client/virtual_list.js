// A long list drawn only where it is in view: a listbox whose rows, all of
// one height, are made for the rows in view (and a few beside them) as it
// scrolls, so a folder of 100 000 files costs the page a screenful of
// rows. The keys move an active row (Up, Down, Page Up, Page Down, Home,
// End) told to a screen reader through aria-activedescendant, each row
// with its place in the whole (aria-posinset of aria-setsize); the active
// row is always drawn.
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
// or null for a key the list does not take.
export function movedRow(active, key, count, page) {
  if (count === 0) return null;
  const step = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page }[key];
  if (step !== undefined) return Math.max(0, Math.min(count - 1, active < 0 ? 0 : active + step));
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export class VirtualList {
  // `draw(row, item)` fills a new row's element for an item, `mark(row,
  // index)` shows what may change on it (selected or not); `chosen(index)`
  // is Enter on the active row, `moved(index)` follows the active row.
  constructor({ className, label, draw, mark, chosen, moved }) {
    this.draw = draw;
    this.mark = mark;
    this.chosen = chosen;
    this.moved = moved;
    this.items = [];
    this.active = -1;
    this.rowHeight = 0;
    this.drawn = new Map();  // index -> element
    this.idPrefix = newId("row") + "-";
    this.space = el("div", { className: "vl-space", attrs: { role: "none" } });
    this.node = el("div", { className: className + " vl-list", attrs: { role: "listbox", "aria-label": label, tabindex: "0" },
      on: { scroll: () => this.schedule(), keydown: (event) => this.key(event) } }, this.space);
    // a new size shows other rows; a list taken off the page is let go
    const resized = new ResizeObserver(() => (this.node.isConnected ? this.schedule() : resized.disconnect()));
    resized.observe(this.node);
  }

  // The list's items (an array, or anything with `length` and `at(index)`),
  // drawn from the top, no row active.
  show(items) {
    this.items = items;
    this.active = -1;
    this.node.removeAttribute("aria-activedescendant");
    for (const row of this.drawn.values()) row.remove();
    this.drawn.clear();
    this.node.scrollTop = 0;
    this.rowHeight = 0;
    this.render();
  }

  // Makes `index` the active row (-1: none) and brings it into view.
  activate(index) {
    this.active = index;
    if (index < 0) this.node.removeAttribute("aria-activedescendant");
    else this.node.setAttribute("aria-activedescendant", this.idPrefix + index);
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

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => { this.scheduled = false; this.render(); });
  }

  key(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "Enter") {
      if (this.active < 0) return;
      event.preventDefault();
      this.chosen(this.active);
      return;
    }
    const page = Math.max(1, Math.floor(this.node.clientHeight / Math.max(1, this.rowHeight)) - 1);
    const next = movedRow(this.active, event.key, this.items.length, page);
    if (next === null) return;
    event.preventDefault();
    this.activate(next);
    this.moved(next);
  }

  render() {
    const count = this.items.length;
    if (count > 0 && this.rowHeight === 0) {
      // the height of a row as the style makes it, from the first one
      const probe = this.drawn.get(0) ?? this.row(0);
      this.space.append(probe);
      this.rowHeight = probe.offsetHeight;
      this.drawn.set(0, probe);
    }
    this.space.style.height = count * this.rowHeight + "px";
    const [first, last] = rowsInView(this.node.scrollTop, this.node.clientHeight, this.rowHeight, count);
    const wanted = (index) => (index >= first && index <= last) || index === this.active;
    for (const [index, row] of this.drawn) if (!wanted(index)) { row.remove(); this.drawn.delete(index); }
    const add = (index) => {
      if (this.drawn.has(index)) return;
      const row = this.row(index);
      this.drawn.set(index, row);
      this.space.append(row);
    };
    for (let index = first; index <= last; ++index) add(index);
    if (this.active >= 0 && this.active < count) add(this.active);
    for (const [index, row] of this.drawn) this.fill(row, index);
  }

  row(index) {
    const row = el("div", { attrs: { role: "option", id: this.idPrefix + index } });
    this.draw(row, this.items.at(index));
    this.fill(row, index);
    return row;
  }

  fill(row, index) {
    row.style.top = index * this.rowHeight + "px";
    row.setAttribute("aria-posinset", String(index + 1));
    row.setAttribute("aria-setsize", String(this.items.length));
    row.classList.toggle("vl-active", index === this.active);
    this.mark(row, index);
  }
}
