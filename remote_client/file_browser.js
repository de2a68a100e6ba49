// A file on the PC chosen from the PC's listings (`files.browse`), one
// folder at a time, as the PC's own file browser shows them: the path,
// the browser's folders and the drives, the containing folder, the
// subfolders and then the matching files, oldest first with what the PC
// says of them. The order and the names are the PC's (hidden ones too).
// The rows are drawn only where they are in view, so a folder of any size
// opens at once.
import { el, labelled } from "./ui.js";
import { overlay } from "./dialog.js";
import { showMessage } from "./questions.js";
import { VirtualList } from "./virtual_list.js";

// Opens the browser for `purpose` ("recording", "logbook", ...); resolves
// with the chosen file's listing record ({name, path, ...}) or null.
export function chooseFile(connection, { purpose, title, action }) {
  return new Promise((resolve) => new FileBrowser(connection, purpose, title, action, resolve));
}

// The place of a listing's folders and drives that holds its path, as the
// PC's browser marks it: a folder of the browser's that is the path, else
// the last drive the path begins with.
export function currentPlace(listing) {
  const folders = Array.isArray(listing.folders) ? listing.folders : [];
  const folder = folders.findIndex((entry) => entry?.path === listing.path);
  if (folder >= 0) return { folder, drive: -1 };
  const drives = Array.isArray(listing.drives) ? listing.drives : [];
  let drive = -1;
  drives.forEach((entry, index) => { if (typeof entry?.path === "string" && String(listing.path).startsWith(entry.path)) drive = index; });
  return { folder: -1, drive };
}

const records = (list) => (Array.isArray(list) ? list.filter((entry) => entry && typeof entry === "object" && typeof entry.path === "string") : []);

// The rows of a listing: the containing folder, the subfolders, the files.
// A file's row is made when it is first asked for (`at`), so a long
// listing costs the page only the rows it shows.
class ListingRows {
  constructor(listing) {
    this.folders = [];
    if (typeof listing.parent === "string") this.folders.push({ name: "[dir] ..", folder: listing.parent });
    for (const dir of records(listing.dirs)) this.folders.push({ name: "[dir] " + String(dir.name ?? ""), folder: dir.path });
    this.files = records(listing.files);
    this.made = new Map();
    this.length = this.folders.length + this.files.length;
  }

  at(index) {
    if (!(index >= 0 && index < this.length)) return undefined;
    if (index < this.folders.length) return this.folders[index];
    let row = this.made.get(index);
    if (!row) {
      const file = this.files[index - this.folders.length];
      row = { name: String(file.name ?? ""), description: String(file.description ?? ""), file };
      this.made.set(index, row);
    }
    return row;
  }
}

class FileBrowser {
  constructor(connection, purpose, title, action, resolve) {
    this.connection = connection;
    this.purpose = purpose;
    this.title = title;
    this.resolve = resolve;
    this.asked = 0;
    this.selected = -1;  // the row of the file chosen
    const { box, close } = overlay(title, "file-browser", () => this.done(null));
    this.close = close;
    const pathLabel = el("label", { text: "Path:" });
    this.pathField = el("input", { className: "dialog-entry fb-path-field", attrs: { type: "text", spellcheck: "false", autocapitalize: "off" } });
    labelled(this.pathField, pathLabel);
    this.pathField.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      this.browse(this.pathField.value);
    });
    this.places = el("div", { className: "fb-places" });
    // a folder opens at a tap, Space or Enter, a file is chosen at a tap,
    // Space or by the keys and taken at a double tap or Enter
    this.list = new VirtualList({
      className: "fb-list", label: "Folders and files",
      draw: (row, item) => {
        row.className = "fb-row" + (item.file ? " fb-file" : "") + (item.file?.error === true ? " fb-error" : "");
        // a name on one line, as the PC lists it
        row.append(el("span", { className: "fb-name", line: item.name }));
        if (item.description) row.append(el("span", { className: "fb-description", line: item.description }));
      },
      mark: (row, index) => {
        row.classList.toggle("selected", index === this.selected);
        row.setAttribute("aria-selected", String(index === this.selected));
      },
      tapped: (index) => this.open(index, false),
      chosen: (index) => this.open(index, true),
      moved: (index) => this.choose(this.rows.at(index).file ? index : -1),
    });
    this.list.node.addEventListener("dblclick", (event) => this.open(this.list.indexAt(event.target), true));
    this.empty = el("div", { className: "panel-note fb-empty", text: "Nothing to choose in this folder." });
    this.rows = new ListingRows({});
    this.chooseButton = el("button", { text: action, on: { click: () => this.done(this.rows.at(this.selected)?.file ?? null) } });
    this.chooseButton.disabled = true;
    box.append(el("div", { className: "fb-path" }, pathLabel, this.pathField),
      el("div", { className: "fb-main" }, this.places, el("div", { className: "fb-files" }, this.list.node, this.empty)),
      el("div", { className: "dialog-buttons" }, el("button", { text: "Cancel", on: { click: () => this.done(null) } }), this.chooseButton));
    this.browse(null);
  }

  done(file) {
    if (this.resolve === null) return;
    this.close();
    this.list.release();
    this.resolve(file);
    this.resolve = null;
  }

  // Lists a folder (null: where the PC's browser starts); only the answer
  // of the latest request is shown, and one the PC superseded says nothing.
  async browse(path) {
    const asked = ++this.asked;
    let listing;
    try {
      listing = await this.connection.command("files.browse", path === null ? { purpose: this.purpose } : { purpose: this.purpose, path });
    } catch (error) {
      if (asked === this.asked && this.resolve !== null && error.code !== "cancelled") await showMessage(this.title, error.message);
      return;
    }
    if (asked !== this.asked || this.resolve === null || !listing || typeof listing !== "object") return;
    this.show(listing);
  }

  show(listing) {
    this.pathField.value = String(listing.path ?? "");
    const place = currentPlace(listing);
    const placeButton = (entry, down) => {
      const button = el("button", { line: entry.title ?? entry.path, attrs: { "aria-pressed": String(down) },
        on: { click: () => this.browse(entry.path) } });
      button.classList.toggle("down", down);
      return button;
    };
    const folders = records(listing.folders), drives = records(listing.drives);
    this.places.replaceChildren(
      ...(folders.length ? [el("div", { className: "fb-places-title", text: "Folders:" }), ...folders.map((entry, index) => placeButton(entry, index === place.folder))] : []),
      el("div", { className: "fb-places-title", text: "Drives:" }), ...drives.map((entry, index) => placeButton(entry, index === place.drive)));
    this.rows = new ListingRows(listing);
    this.choose(-1);
    this.empty.hidden = this.rows.length > 0;
    this.list.node.hidden = this.rows.length === 0;
    this.list.show(this.rows);
  }

  // A folder's row opened, or a file's chosen; `take` takes the file too.
  open(index, take) {
    const item = this.rows.at(index);
    if (!item) return;
    if (!item.file) return this.browse(item.folder);
    this.choose(index);
    if (take) this.done(item.file);
  }

  choose(index) {
    this.selected = index;
    this.chooseButton.disabled = index < 0;
    this.list.refresh();
  }
}
