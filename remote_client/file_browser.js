// A file on the PC chosen from the PC's listings (`files.browse`), one
// folder at a time, as the PC's own file browser shows them: the path,
// the browser's folders and the drives, the containing folder, the
// subfolders and then the matching files, oldest first with what the PC
// says of them. The order and the names are the PC's (hidden ones too).
import { el, labelled, overlay } from "./ui.js";
import { showMessage } from "./questions.js";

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

class FileBrowser {
  constructor(connection, purpose, title, action, resolve) {
    this.connection = connection;
    this.purpose = purpose;
    this.title = title;
    this.resolve = resolve;
    this.asked = 0;
    this.selected = null;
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
    this.list = el("div", { className: "fb-list", attrs: { role: "group", "aria-label": "Folders and files", tabindex: "0" } });
    this.chooseButton = el("button", { text: action, on: { click: () => this.done(this.selected) } });
    this.chooseButton.disabled = true;
    box.append(el("div", { className: "fb-path" }, pathLabel, this.pathField),
      el("div", { className: "fb-main" }, this.places, this.list),
      el("div", { className: "dialog-buttons" }, el("button", { text: "Cancel", on: { click: () => this.done(null) } }), this.chooseButton));
    this.browse(null);
  }

  done(file) {
    if (this.resolve === null) return;
    this.close();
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
    this.select(null, null);
    const place = currentPlace(listing);
    const placeButton = (entry, down) => {
      const button = el("button", { text: String(entry.title ?? entry.path), attrs: { "aria-pressed": String(down) },
        on: { click: () => this.browse(entry.path) } });
      button.classList.toggle("down", down);
      return button;
    };
    const folders = records(listing.folders), drives = records(listing.drives);
    this.places.replaceChildren(
      ...(folders.length ? [el("div", { className: "fb-places-title", text: "Folders:" }), ...folders.map((entry, index) => placeButton(entry, index === place.folder))] : []),
      el("div", { className: "fb-places-title", text: "Drives:" }), ...drives.map((entry, index) => placeButton(entry, index === place.drive)));
    const row = (name, description, on) => el("button", { className: "fb-row", on },
      el("span", { className: "fb-name", text: name }), description ? el("span", { className: "fb-description", text: description }) : null);
    const rows = [];
    if (typeof listing.parent === "string") rows.push(row("[dir] ..", "", { click: () => this.browse(listing.parent) }));
    for (const dir of records(listing.dirs)) rows.push(row("[dir] " + String(dir.name ?? ""), "", { click: () => this.browse(dir.path) }));
    for (const file of records(listing.files)) {
      const line = row(String(file.name ?? ""), String(file.description ?? ""), {
        click: () => this.select(file, line),
        dblclick: () => this.done(file),
      });
      line.classList.toggle("fb-error", file.error === true);
      line.classList.add("fb-file");
      rows.push(line);
    }
    if (!rows.length) rows.push(el("div", { className: "panel-note", text: "Nothing to choose in this folder." }));
    this.list.replaceChildren(...rows);
    this.list.scrollTop = 0;
  }

  select(file, line) {
    this.selected = file;
    for (const other of this.list.children) {
      other.classList.toggle("selected", other === line);
      if (other.classList.contains("fb-file")) other.setAttribute("aria-pressed", String(other === line));
    }
    this.chooseButton.disabled = file === null;
  }
}
