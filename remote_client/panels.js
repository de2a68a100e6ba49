// The side panels for the channel the player is on: Database, Logbook and
// Notes, fetched when a panel is open and asked again when its revision in
// the state's `panels` or the player's channel changes. How a list is
// sorted, filtered and marked is this tablet's own. The Database's
// stations and the Logbook's logs are listboxes drawn where they are in
// view; a row is picked by a tap or by the keys.
import { el, labelled, setText } from "./ui.js";
import { textLines } from "./one_line.js";
import { LEVEL_PANEL, modal, openLayer } from "./dialog.js";
import { member } from "./state.js";
import { run, showMessage } from "./questions.js";
import { openLogEditor } from "./log_editor.js";
import { openFindLogs, stationCell } from "./find_logs.js";
import { VirtualList } from "./virtual_list.js";
import { carrierMatches, columnWidths, onAir, parseUtc, sortedBy, stationText, toggledLocations, utcMinute, utcText } from "./panel_lists.js";

// One panel: its content comes from `command` and is fetched again when the
// key (revision and channel) changes while the panel is open.
class Panel {
  constructor(connection, name, command) {
    this.connection = connection;
    this.name = name;
    this.command = command;
    this.node = el("div", { className: "panel panel-" + name });
    this.answer = null;
    this.shownKey = null;
    this.asked = 0;
  }

  update(state, open) {
    this.state = state;
    const revision = member(state, "panels", this.name);
    const khz = member(state, "player", "position", "khz");
    const key = JSON.stringify([revision, khz]);
    const view = JSON.stringify(this.viewKey(state));
    if (open && key !== this.shownKey) {
      this.shownKey = key;
      this.viewShown = view;
      this.fetch();
    } else if (open && this.answer && view !== this.viewShown) {
      this.viewShown = view;
      this.refresh();
    }
    if (!open) this.shownKey = null;
  }

  args() { return {}; }

  // What the list shows of the state besides the answer (marks, on air).
  viewKey() { return null; }

  // Asks for the content; an answer to an older request is passed over.
  fetch() {
    const asked = ++this.asked;
    this.connection.command(this.command, this.args()).then((answer) => {
      if (asked !== this.asked) return;
      this.answer = answer && typeof answer === "object" ? answer : {};
      this.render();
    }, (error) => {
      if (asked !== this.asked) return;
      this.answer = null;
      this.node.replaceChildren(el("div", { className: "panel-note", text: error.message }));
    });
  }

  // Shown again from the answer kept (what only this tablet changed).
  refresh() {}

  // Shows the panel's parts unless they are shown already, so the focus
  // stays where it is.
  frame(...parts) {
    const shown = this.node.children;
    if (parts.length !== shown.length || parts.some((part, index) => shown[index] !== part)) this.node.replaceChildren(...parts);
  }

  // A command for the channel the list was made for; a refusal shows, and
  // the content is fetched again either way.
  async act(name, args) {
    const result = await run(this.connection, name, { khz: this.answer?.khz, ...args });
    this.fetch();
    return result;
  }
}

const DB_COLUMNS = [
  ["frequency", "kHz"], ["itu", "ITU"], ["station", "Station"], ["location", "Location"], ["language", "Language"], ["time_on", "Time"],
];

// A panel's list of rows as a listbox (`virtual_list.js`): the keys move
// its active row, and a tap, Space or Enter picks a row (`pick(item)`);
// `mark(row, item)` shows what may change on a row.
function pickList(label, className, draw, mark, pick) {
  const list = new VirtualList({ className, label, draw, mark: (row, index) => mark(row, list.items[index]), tapped: (index) => pick(list.items[index]) });
  return list;
}

// Shows whether a row is picked.
function markPicked(row, picked) {
  row.classList.toggle("selected", picked);
  row.setAttribute("aria-selected", String(picked));
}

class DatabasePanel extends Panel {
  constructor(connection) {
    super(connection, "database", "database.get");
    this.locations = null;     // this tablet's, from the PC's at the first answer
    this.onAirOnly = null;
    this.showPlaces = false;
    this.sort = null;          // {column, descending}; null: the PC's order
    this.selected = null;
    this.title = el("span", { className: "panel-title" });
    this.nextList = el("button", { text: "Next List", on: { click: () => this.act("database.next_source") } });
    this.onAirButton = el("button", { text: "On Air", on: { click: () => { this.onAirOnly = !this.onAirOnly; this.refresh(); } } });
    // the location buttons take room: shown on a tap
    this.placesButton = el("button", { text: "Locations", on: { click: () => { this.showPlaces = !this.showPlaces; this.refresh(); } } });
    // a log of the station picked, on the player's channel
    this.addLog = el("button", { text: "Add Log", on: { click: () => openLogEditor(this.connection, { mode: "database", station: this.selected }) } });
    this.places = el("div", { className: "pl-row" });
    this.placeNames = null;
    this.head = el("div", { className: "db-head" });
    this.headColumns = null;
    this.list = pickList("Stations", "db-list", (row, station) => {
      row.className = "db-row";
      row.append(...this.columns.map(([name]) => name === "time_on" ? el("span", { className: "db-" + name, text: stationText(station, name) })
        : el("span", { className: "db-" + name, line: station[name] })));
    }, (row, station) => {
      const panels = member(this.state, "panels") || {};
      markPicked(row, station === this.selected);
      row.classList.toggle("db-carrier", carrierMatches(station, panels.exact_khz, panels.tolerance_hz));
      row.classList.toggle("db-off-air", this.minute !== null && !onAir(station, this.minute));
    }, (station) => this.pick(station));
    this.descriptionNode = el("div", { className: "panel-description mono" });
    // the list's notices (why it has no stations) are read, never picked:
    // outside the listbox, no option, no stop of the keys
    this.noticesNode = el("div", { className: "db-notices", attrs: { role: "note", "aria-label": "Notices" } });
    this.headRow = el("div", { className: "pl-row" }, this.title, this.nextList, this.onAirButton, this.placesButton, this.addLog);
    this.node.classList.add("pl-listing");
  }

  args() { return this.locations ? { locations: this.locations } : {}; }

  viewKey(state) {
    const time = member(state, "player", "position", "time");
    return [member(state, "panels", "exact_khz"), member(state, "panels", "tolerance_hz"), Number.isFinite(time) ? utcMinute(time) : null];
  }

  render() {
    const answer = this.answer;
    if (this.locations === null && Array.isArray(answer.pc_locations)) this.locations = answer.pc_locations.map(String);
    if (this.onAirOnly === null) this.onAirOnly = answer.pc_on_air_only === true;
    this.selected = null;
    const records = Array.isArray(answer.stations) ? answer.stations.filter((s) => s && typeof s === "object") : [];
    this.notices = records.filter((s) => s.notice === true);
    this.allStations = records.filter((s) => s.notice !== true);
    this.columns = DB_COLUMNS.filter(([name]) => name !== "language" || answer.have_language === true);
    // the columns are as wide as all the stations need, so the On Air
    // filter does not move them
    const widths = columnWidths(this.allStations, this.columns, stationText).map((width) => "max(" + width + "ch, var(--target))");
    this.node.style.setProperty("--db-columns", widths.join(" "));
    this.node.style.setProperty("--db-width", "calc(" + widths.join(" + ") + ")");
    this.refresh(true);
  }

  // `anew`: a new answer, its list shown from the top.
  refresh(anew = false) {
    const answer = this.answer;
    setText(this.title, answer.database);
    this.nextList.hidden = answer.can_switch !== true;
    this.onAirButton.classList.toggle("down", this.onAirOnly);
    this.placesButton.classList.toggle("down", this.showPlaces);
    this.addLog.disabled = this.selected === null;
    this.showPlaceButtons(Array.isArray(answer.locations) ? answer.locations.map(String) : []);
    this.places.hidden = !this.showPlaces;
    this.showHead();
    const stations = this.stations();
    if (anew) this.list.show(stations);
    else this.list.replace(stations);
    this.list.node.hidden = stations.length === 0;
    this.noticesNode.replaceChildren(...this.notices.map((notice) => el("p", { line: notice.station })));
    this.noticesNode.hidden = this.notices.length === 0;
    this.showDescription();
    this.frame(this.headRow, this.places, this.head, this.noticesNode, this.list.node, this.descriptionNode);
  }

  // The location buttons, made again only for other locations (a button
  // tapped keeps the focus).
  showPlaceButtons(names) {
    const key = JSON.stringify(names);
    if (key !== this.placeNames) {
      this.placeNames = key;
      this.places.replaceChildren(...names.map((text) => el("button", { text, on: { click: () => {
        this.locations = toggledLocations(this.locations || ["All"], text);
        this.fetch();
      } } })));
    }
    [...this.places.children].forEach((button, index) => button.classList.toggle("down", (this.locations || []).includes(names[index])));
  }

  // The column heads, buttons that sort by their column.
  showHead() {
    const key = JSON.stringify(this.columns);
    if (key === this.headColumns) return;
    this.headColumns = key;
    this.head.replaceChildren(...this.columns.map(([name, text]) => el("button", {
      text,
      on: { click: () => { this.sort = { column: name, descending: this.sort?.column === name && !this.sort.descending }; this.refresh(); } },
    })));
  }

  stations() {
    let stations = this.allStations;
    const time = member(this.state, "player", "position", "time");
    this.minute = Number.isFinite(time) ? utcMinute(time) : null;
    if (this.onAirOnly && this.minute !== null) stations = stations.filter((s) => onAir(s, this.minute));
    if (this.sort) {
      const column = this.sort.column;
      const key = (s) => (column !== "frequency" ? s[column] : Number.isFinite(s.exact) ? s.exact : parseFloat(s.frequency));
      stations = sortedBy(stations.map((station) => ({ station, key: key(station) })), "key", this.sort.descending).map((entry) => entry.station);
    }
    return stations;
  }

  pick(station) {
    this.selected = station;
    this.addLog.disabled = false;
    this.list.refresh();
    this.showDescription();
  }

  showDescription() {
    const lines = Array.isArray(this.selected?.description) ? this.selected.description : [];
    this.descriptionNode.replaceChildren(...lines.map((line) => el("div", { line })));
  }
}

class LogbookPanel extends Panel {
  constructor(connection) {
    super(connection, "logbook", "logbook.get");
    this.selected = null;
    this.sort = null;
    const sortButton = (column, text) => el("button", {
      text,
      on: { click: () => { this.sort = { column, descending: this.sort?.column === column ? !this.sort.descending : column === "date" }; this.refresh(); } },
    });
    this.setPlayer = el("button", { text: "Set Player", on: { click: () => this.act("logbook.set_player", { id: this.selected.id }) } });
    this.recording = el("button", { text: "Recording", on: { click: () => run(this.connection, "logbook.download_recording", { id: this.selected.id }) } });
    this.view = el("button", { text: "View/Edit Log", on: { click: () => this.edit({ mode: "view", id: this.selected.id }) } });
    this.list = pickList("Logs", "pl-logs mono", (row, entry) => {
      row.className = "pl-line pl-log";
      row.replaceChildren(el("span", { className: "pl-log-lead", text: entry.lead }), el("span", { className: "fl-line-itu", line: entry.itu }),
        stationCell(entry), el("span", { className: "pl-log-tail", text: entry.tail }), el("span", { className: "fl-line-details", line: entry.details }));
    }, (row, entry) => {
      const panels = member(this.state, "panels") || {};
      markPicked(row, entry === this.selected);
      row.classList.toggle("db-carrier", carrierMatches({ exact: entry.frequency }, panels.exact_khz, panels.tolerance_hz));
    }, (entry) => this.pick(entry));
    // the picked log's texts whole, which its line may show cut
    this.whole = el("div", { className: "fl-whole" });
    this.empty = el("div", { className: "panel-note", text: "No logs for this channel." });
    this.parts = [
      el("div", { className: "pl-row" }, el("button", { text: "Find in Logs", on: { click: () => openFindLogs(this.connection) } }),
        el("button", { text: "Add new Log", on: { click: () => this.addNew() } }), this.view),
      el("div", { className: "pl-row" }, sortButton("date", "Date"), sortButton("frequency", "kHz"), sortButton("station", "Station"),
        sortButton("itu", "ITU"), this.setPlayer, this.recording),
      this.list.node, this.empty, this.whole,
    ];
    this.node.classList.add("pl-listing");
  }

  viewKey(state) { return [member(state, "panels", "exact_khz"), member(state, "panels", "tolerance_hz")]; }

  render() {
    const id = this.selected?.id;
    this.selected = (this.answer.entries || []).find((entry) => entry && entry.id === id) || null;
    this.refresh(true);
  }

  // `anew`: a new answer, its list shown from the top.
  refresh(anew = false) {
    let entries = Array.isArray(this.answer.entries) ? this.answer.entries.filter((e) => e && typeof e === "object") : [];
    if (this.sort) entries = sortedBy(entries, this.sort.column, this.sort.descending);
    // the line as wide as its columns, its details up to 100 cells
    const station = Math.max(0, Number(this.answer.station_location_length) || 0);
    const details = Math.min(100, Math.max(0, ...entries.map((entry) => String(entry.details ?? "").length)));
    this.list.node.style.setProperty("--fl-station", station + "ch");
    this.list.node.style.setProperty("--pl-line", station + 46 + details + "ch");
    this.showButtons();
    this.showWhole();
    if (anew) this.list.show(entries, entries.indexOf(this.selected));
    else this.list.replace(entries);
    this.list.node.hidden = entries.length === 0;
    this.empty.hidden = entries.length > 0;
    this.frame(...this.parts);
  }

  pick(entry) {
    this.selected = entry;
    this.showButtons();
    this.showWhole();
    this.list.refresh();
  }

  showWhole() {
    const lines = Array.isArray(this.selected?.whole) ? this.selected.whole : [];
    this.whole.replaceChildren(...lines.map((line) => el("div", { line })));
    this.whole.hidden = lines.length === 0;
  }

  showButtons() {
    this.view.disabled = !this.selected;
    this.setPlayer.disabled = this.selected?.in_analysis !== true;
    this.recording.disabled = this.selected?.recording !== true;
  }

  edit(args) { return openLogEditor(this.connection, args, { onDone: () => this.fetch() }); }

  // A new log for a frequency typed in, the player's channel at first; a
  // text that is no frequency is refused in the PC's words and asked again.
  async addNew(start) {
    const khz = member(this.state, "player", "position", "khz");
    const field = el("input", { className: "dialog-entry", attrs: { type: "text", inputmode: "decimal" } });
    field.value = start ?? (Number.isFinite(khz) ? String(khz) : "");
    if (await modal("Add new Log", "Set frequency (in kHz) for new log entry:", ["Abort", "Add log"], field) !== 1) return;
    if (await this.edit({ mode: "manual", frequency: field.value }) === null) return this.addNew(field.value);
  }
}

class NotesPanel extends Panel {
  constructor(connection) {
    super(connection, "notes", "notes.get");
  }

  render() { this.refresh(); }

  refresh() {
    const entries = Array.isArray(this.answer.entries) ? this.answer.entries.filter((e) => e && typeof e === "object") : [];
    const add = el("button", { text: "Add Note", on: { click: () => this.edit(null) } });
    add.disabled = this.answer.can_add !== true;
    const list = el("div", { className: "panel-list" }, ...entries.map((note) => el("div", { className: "note" },
      el("span", { className: "mono", text: utcText(note.date) }),
      el("span", { className: "note-text" }, ...textLines(note.text).map((line) => el("div", { line }))),
      el("button", { text: "Play", on: { click: () => this.act("notes.play", { date: note.date }) } }),
      el("button", { text: "Edit", on: { click: () => this.edit(note) } }),
      el("button", { text: "Delete", on: { click: () => this.remove(note) } }))));
    if (!entries.length) list.append(el("div", { className: "panel-note", text: this.answer.can_add === true ? "No notes for this channel." : "There is no analysis to take notes in." }));
    this.node.replaceChildren(el("div", { className: "pl-row" }, add), list);
  }

  // The note's text and date asked for; a new note starts at the player's moment.
  async edit(note) {
    const start = note ? note.date : member(this.state, "player", "position", "time");
    const text = el("textarea", { className: "dialog-entry", attrs: { rows: "4" } });
    text.value = note ? String(note.text ?? "") : "";
    const date = el("input", { className: "dialog-entry mono", attrs: { type: "text" } });
    date.value = Number.isFinite(start) ? utcText(start) : "";
    const dateLabel = el("label", { text: "Date (UTC)" }), textLabel = el("label", { text: "Note" });
    const form = el("div", { className: "note-form" }, dateLabel, labelled(date, dateLabel), textLabel, labelled(text, textLabel));
    for (;;) {
      const pressed = await modal(note ? "Edit Note" : "Add Note", "", ["Cancel", "Save"], form);
      if (pressed !== 1) return;
      const ms = parseUtc(date.value, Number.isFinite(start) ? start : 0);
      if (ms === null) {
        await showMessage("Notes", "The date must be written as YYYY-MM-DD HH:MM:SS (UTC).");
        continue;
      }
      const args = { text: text.value, date: ms };
      if (note) args.original = { date: note.date, text: note.text };
      await this.act("notes.save", args);
      return;
    }
  }

  async remove(note) {
    if (await modal("Delete Note", String(note.text ?? ""), ["Cancel", "Delete"]) !== 1) return;
    await this.act("notes.delete", { original: { date: note.date, text: note.text } });
  }
}

// Where an open panel lies over the overview: the style's phone layout.
const PANEL_OVER_OVERVIEW = "(max-width: 599px)";

// The tabs of the panels; `extra` are more tabs {name, title, node, update(state, open)}.
// On a phone an open panel lies over the overview, which is then inert
// behind it, and the Overview tab (shown there only) closes it.
export class PanelsView {
  constructor(connection, extra = []) {
    this.tabs = [
      { title: "Database", panel: new DatabasePanel(connection) },
      { title: "Logbook", panel: new LogbookPanel(connection) },
      { title: "Notes", panel: new NotesPanel(connection) },
      ...extra.map((view) => ({ title: view.title, panel: view })),
    ];
    this.open = null;
    this.overviewTab = el("button", { className: "panel-tab-overview", text: "Overview", on: { click: () => this.choose(null) } });
    this.bar = el("div", { className: "panel-tabs" }, this.overviewTab, ...this.tabs.map((tab) => {
      tab.button = el("button", { text: tab.title, on: { click: () => this.choose(tab) } });
      return tab.button;
    }));
    // a list taller than its place scrolls, by keys too
    this.body = el("div", { className: "panel-body", attrs: { role: "group", tabindex: "0" } });
    document.getElementById("panels").replaceChildren(this.bar, this.body);
    this.layer = null;
    this.over = window.matchMedia(PANEL_OVER_OVERVIEW);
    // turning the device moves the panel beside the overview or over it
    this.over.addEventListener("change", () => this.cover(false));
    this.show();
  }

  // A layer over the overview while a panel lies there; `giveFocusBack`
  // when the panel closes (not when only the layout changed).
  cover(giveFocusBack = true) {
    const covering = this.open !== null && this.over.matches;
    if (covering === (this.layer !== null)) return;
    if (covering) {
      // the overview's contents: the page's main landmark itself stays
      const behind = () => [...document.getElementById("overview").children, document.getElementById("carrier")];
      this.layer = openLayer(this.body, { level: LEVEL_PANEL, modal: false, behind });
    } else {
      this.layer.close(giveFocusBack);
      this.layer = null;
    }
  }

  // A tap on the open tab closes it.
  choose(tab) {
    this.open = this.open === tab ? null : tab;
    this.show();
    if (this.state) this.update(this.state);
  }

  show() {
    const pressed = (button, down) => {
      button.classList.toggle("down", down);
      button.setAttribute("aria-pressed", String(down));
    };
    pressed(this.overviewTab, this.open === null);
    for (const each of this.tabs) pressed(each.button, each === this.open);
    this.body.hidden = !this.open;
    if (this.open) this.body.setAttribute("aria-label", this.open.title);
    this.body.replaceChildren(...(this.open ? [this.open.panel.node] : []));
    this.cover();
  }

  update(state) {
    this.state = state;
    for (const tab of this.tabs) tab.panel.update(state, tab === this.open);
  }
}
