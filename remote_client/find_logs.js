// Find in Logs: the PC's search over the whole logbook with its four
// comma-separated fields and four presets, kept in the PC's preference so
// that both sides start from the last search. A found log opens in the
// log editor.
import { el, labelled } from "./ui.js";
import { modal, overlay } from "./dialog.js";
import { run } from "./questions.js";
import { presetButtons, searchFields, withCountry } from "./log_fields.js";
import { openLogEditor, pickCountry } from "./log_editor.js";

const FIELDS = [
  ["frequencies", "Frequencies (or ranges, comma sep.):"], ["stations", "Stations (comma separated):"],
  ["countries", "Country (ITU, comma separated):"], ["details", "Details (comma separated):"],
];

// Opens the dialog with the PC's last search and presets; resolves with
// the dialog, or null when the PC could not be asked.
export async function openFindLogs(connection) {
  const parameters = await run(connection, "logbook.search_parameters");
  if (!parameters || typeof parameters !== "object") return null;
  return new FindLogs(connection, parameters);
}

// A log's station and location in the station's column of a list: where
// the column is too narrow for both each is cut at its own end (a
// right-to-left one at its left), the location first.
export function stationCell(entry) {
  const location = entry.location
    ? [el("span", { className: "fl-line-location" }, el("span", { className: "fl-line-comma", text: ", " }), el("span", { line: entry.location }))] : [];
  return el("span", { className: "fl-line-station" }, el("span", { line: entry.station }), ...location);
}

// A found log's line in the PC's columns: its date and frequency, then each
// user's text in a cell of its own.
function entryLine(entry) {
  return el("div", {},
    el("span", { text: entry.lead }),
    el("span", { className: "fl-line-itu", line: entry.itu }),
    stationCell(entry),
    el("span", { className: "fl-line-language", line: entry.language }),
    el("span", { className: "fl-line-details", line: entry.details }));
}

class FindLogs {
  constructor(connection, parameters) {
    this.connection = connection;
    this.entries = [];
    this.selected = null;
    this.savingPreset = false;
    const { box, close } = overlay("Find in Logbook", "find-logs");
    this.close = close;
    this.inputs = {};
    const fields = el("div", { className: "fl-fields" }, ...FIELDS.map(([key, text]) => {
      const input = el("input", { className: "dialog-entry fl-" + key, attrs: { type: "text" },
        on: { keydown: (event) => { if (event.key === "Enter") this.find(); } } });
      this.inputs[key] = input;
      const country = key === "countries" ? el("button", { text: "...", on: { click: () => this.addCountry() } }) : null;
      const name = el("span", { className: "le-label", text });
      return el("div", { className: "le-row" }, name, labelled(input, name), country,
        el("button", { text: "X", on: { click: () => { input.value = ""; } } }));
    }));
    this.presets = el("div", { className: "fl-presets" });
    this.savePreset = el("button", { text: "Save Preset", on: { click: () => this.toggleSaving() } });
    this.list = el("div", { className: "panel-list mono fl-list" });
    // the picked log's texts whole, which its line may show cut
    this.whole = el("div", { className: "fl-whole" });
    this.note = el("div", { className: "panel-note" });
    this.viewButton = el("button", { text: "View/Edit Log", on: { click: () => this.view() } });
    box.append(
      el("div", { className: "fl-search" }, fields, el("div", { className: "fl-preset-column" }, el("span", { text: "Presets:" }), this.presets, this.savePreset)),
      el("button", { className: "fl-find", text: "Find Logs", on: { click: () => this.find() } }),
      this.note, this.list, this.whole,
      el("div", { className: "dialog-buttons" }, this.viewButton, el("button", { text: "Close", on: { click: close } })));
    this.setFields(searchFields(parameters));
    this.showPresets(parameters);
    this.showEntries();
  }

  setFields(fields) {
    for (const [key] of FIELDS) this.inputs[key].value = fields[key];
  }

  fields() {
    const fields = {};
    for (const [key] of FIELDS) fields[key] = this.inputs[key].value;
    return fields;
  }

  showPresets(parameters) {
    this.presetList = presetButtons(parameters);
    this.presets.replaceChildren(...this.presetList.map((preset) => {
      const button = el("button", { line: preset.title, on: { click: () => this.preset(preset) } });
      button.disabled = !this.savingPreset && !preset.usable;
      return button;
    }));
    this.savePreset.classList.toggle("down", this.savingPreset);
  }

  // Saving mode: every preset button takes the fields; a tap names it.
  setSaving(on) {
    this.savingPreset = on;
    this.showPresets({ presets: this.presetList.map((p) => ({ title: p.usable ? p.title : "", fields: p.fields })) });
  }

  toggleSaving() { this.setSaving(!this.savingPreset); }

  // A preset's fields searched; in saving mode the fields are kept as it.
  async preset(preset) {
    if (!this.savingPreset) {
      this.setFields(preset.fields);
      return this.find();
    }
    const title = el("input", { className: "dialog-entry", attrs: { type: "text" } });
    title.value = "Preset " + preset.index;
    const pressed = await modal("Set Preset Name", "", ["Abort", "Save Preset"], title);
    const parameters = pressed === 1
      ? await run(this.connection, "logbook.save_preset", { ...this.fields(), index: preset.index, title: title.value }) : null;
    this.savingPreset = false;
    if (parameters && typeof parameters === "object") this.showPresets(parameters);
    else this.setSaving(false);
  }

  async addCountry() {
    const country = await pickCountry(this.connection);
    if (country) this.inputs.countries.value = withCountry(this.inputs.countries.value, country.symbol);
  }

  // The PC tidies the fields and answers the logs newest first.
  async find() {
    const answer = await run(this.connection, "logbook.find", this.fields());
    if (!answer || typeof answer !== "object") return;
    this.setFields(searchFields(answer.fields));
    this.searched = Array.isArray(answer.entries);
    this.entries = this.searched ? answer.entries.filter((entry) => entry && typeof entry === "object") : [];
    this.list.style.setProperty("--fl-station", Math.max(0, Number(answer.station_location_length) || 0) + "ch");
    const id = this.selected?.id;
    this.selected = this.entries.find((entry) => entry.id === id) ?? null;
    this.showEntries();
  }

  showEntries() {
    this.list.replaceChildren(...this.entries.map((entry) => {
      const line = entryLine(entry);
      line.addEventListener("click", () => this.select(entry, line));
      line.addEventListener("dblclick", () => this.view());
      line.classList.toggle("selected", entry === this.selected);
      return line;
    }));
    this.note.textContent = this.searched === false ? "Set at least one filter to search"
      : this.searched && !this.entries.length ? "No logs found." : "";
    this.note.hidden = this.note.textContent === "";
    this.viewButton.disabled = this.selected === null;
    this.showWhole();
  }

  // The lines stay, so a second tap on one is a double tap.
  select(entry, line) {
    this.selected = entry;
    for (const other of this.list.children) other.classList.toggle("selected", other === line);
    this.viewButton.disabled = false;
    this.showWhole();
  }

  showWhole() {
    const lines = Array.isArray(this.selected?.whole) ? this.selected.whole : [];
    this.whole.replaceChildren(...lines.map((line) => el("div", { line })));
    this.whole.hidden = lines.length === 0;
  }

  view() {
    if (!this.selected) return;
    return openLogEditor(this.connection, { mode: "view", id: this.selected.id }, { onDone: () => this.find() });
  }
}
