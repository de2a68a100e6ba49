// The side panels for the channel the player is on: Database, Logbook and
// Notes, fetched when a panel is open and asked again when its revision in
// the state's `panels` or the player's channel changes. How a list is
// sorted, filtered and marked is this tablet's own.
import { el, labelled } from "./ui.js";
import { LEVEL_PANEL, modal, openLayer } from "./dialog.js";
import { member } from "./state.js";
import { run, showMessage } from "./questions.js";
import { openLogEditor } from "./log_editor.js";
import { openFindLogs } from "./find_logs.js";
import { carrierMatches, onAir, parseUtc, scheduleText, sortedBy, toggledLocations, utcMinute, utcText } from "./panel_lists.js";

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

class DatabasePanel extends Panel {
  constructor(connection) {
    super(connection, "database", "database.get");
    this.locations = null;     // this tablet's, from the PC's at the first answer
    this.onAirOnly = null;
    this.sort = null;          // {column, descending}; null: the PC's order
    this.selected = null;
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
    this.refresh();
  }

  refresh() {
    const answer = this.answer;
    const head = el("div", { className: "pl-row" }, el("span", { className: "panel-title", text: answer.database }));
    if (answer.can_switch === true) head.append(el("button", { text: "Next List", on: { click: () => this.act("database.next_source") } }));
    const onAirButton = el("button", { text: "On Air", on: { click: () => { this.onAirOnly = !this.onAirOnly; this.refresh(); } } });
    onAirButton.classList.toggle("down", this.onAirOnly);
    // the location buttons take room: shown on a tap
    const placesButton = el("button", { text: "Locations", on: { click: () => { this.showPlaces = !this.showPlaces; this.refresh(); } } });
    placesButton.classList.toggle("down", this.showPlaces === true);
    // a log of the station picked, on the player's channel
    this.addLog = el("button", { text: "Add Log", on: { click: () => openLogEditor(this.connection, { mode: "database", station: this.selected }) } });
    this.addLog.disabled = this.selected === null;
    head.append(onAirButton, placesButton, this.addLog);
    const places = el("div", { className: "pl-row" });
    places.hidden = this.showPlaces !== true;
    for (const name of Array.isArray(answer.locations) ? answer.locations : []) {
      const text = String(name);
      const button = el("button", { text, on: { click: () => { this.locations = toggledLocations(this.locations || ["All"], text); this.fetch(); } } });
      button.classList.toggle("down", (this.locations || []).includes(text));
      places.append(button);
    }
    this.node.replaceChildren(head, places, this.table(), this.description());
  }

  stations() {
    let stations = Array.isArray(this.answer.stations) ? this.answer.stations.filter((s) => s && typeof s === "object") : [];
    const time = member(this.state, "player", "position", "time");
    const minute = Number.isFinite(time) ? utcMinute(time) : null;
    if (this.onAirOnly && minute !== null) stations = stations.filter((s) => onAir(s, minute));
    if (this.sort) {
      const column = this.sort.column === "frequency" ? "sort_khz" : this.sort.column;
      stations = sortedBy(stations.map((s) => ({ ...s, sort_khz: Number.isFinite(s.exact) ? s.exact : parseFloat(s.frequency) })),
        column, this.sort.descending);
    }
    return { stations, minute };
  }

  table() {
    const columns = DB_COLUMNS.filter(([name]) => name !== "language" || this.answer.have_language === true);
    const header = el("tr", {}, ...columns.map(([name, text]) => el("th", { attrs: { scope: "col" } }, el("button", {
      text,
      on: { click: () => { this.sort = { column: name, descending: this.sort?.column === name && !this.sort.descending }; this.refresh(); } },
    }))));
    const panels = member(this.state, "panels") || {};
    const { stations, minute } = this.stations();
    const rows = stations.map((station) => {
      const cells = columns.map(([name]) => el("td", { text: name === "time_on" ? scheduleText(station) : station[name] }));
      const row = el("tr", { on: { click: () => {
        this.selected = station;
        for (const other of row.parentNode.children) other.classList.toggle("selected", other === row);
        this.addLog.disabled = false;
        this.node.lastChild.replaceWith(this.description());
      } } }, ...cells);
      row.classList.toggle("selected", station === this.selected);
      row.classList.toggle("db-carrier", carrierMatches(station, panels.exact_khz, panels.tolerance_hz));
      row.classList.toggle("db-off-air", minute !== null && !onAir(station, minute));
      return row;
    });
    return el("table", { className: "panel-table" }, el("thead", {}, header), el("tbody", {}, ...rows));
  }

  description() {
    const lines = Array.isArray(this.selected?.description) ? this.selected.description : [];
    return el("div", { className: "panel-description mono" }, ...lines.map((line) => el("div", { text: line })));
  }
}

class LogbookPanel extends Panel {
  constructor(connection) {
    super(connection, "logbook", "logbook.get");
    this.selected = null;
    this.sort = null;
  }

  viewKey(state) { return [member(state, "panels", "exact_khz"), member(state, "panels", "tolerance_hz")]; }

  render() {
    const id = this.selected?.id;
    this.selected = (this.answer.entries || []).find((entry) => entry && entry.id === id) || null;
    this.refresh();
  }

  refresh() {
    const panels = member(this.state, "panels") || {};
    let entries = Array.isArray(this.answer.entries) ? this.answer.entries.filter((e) => e && typeof e === "object") : [];
    if (this.sort) entries = sortedBy(entries, this.sort.column, this.sort.descending);
    const sortButton = (column, text) => el("button", {
      text,
      on: { click: () => { this.sort = { column, descending: this.sort?.column === column ? !this.sort.descending : column === "date" }; this.refresh(); } },
    });
    const setPlayer = el("button", { text: "Set Player", on: { click: () => this.act("logbook.set_player", { id: this.selected.id }) } });
    const recording = el("button", { text: "Recording", on: { click: () => run(this.connection, "logbook.download_recording", { id: this.selected.id }) } });
    const view = el("button", { text: "View/Edit Log", on: { click: () => this.edit({ mode: "view", id: this.selected.id }) } });
    view.disabled = !this.selected;
    setPlayer.disabled = this.selected?.in_analysis !== true;
    recording.disabled = this.selected?.recording !== true;
    const list = el("div", { className: "panel-list mono" }, ...entries.map((entry) => {
      const line = el("div", { text: entry.text, on: { click: () => { this.selected = entry; this.refresh(); } } });
      line.classList.toggle("selected", this.selected === entry);
      const frequency = { exact: entry.frequency };
      line.classList.toggle("db-carrier", carrierMatches(frequency, panels.exact_khz, panels.tolerance_hz));
      return line;
    }));
    if (!entries.length) list.append(el("div", { className: "panel-note", text: "No logs for this channel." }));
    this.node.replaceChildren(
      el("div", { className: "pl-row" }, el("button", { text: "Find in Logs", on: { click: () => openFindLogs(this.connection) } }),
        el("button", { text: "Add new Log", on: { click: () => this.addNew() } }), view),
      el("div", { className: "pl-row" }, sortButton("date", "Date"), sortButton("frequency", "kHz"), sortButton("station", "Station"),
        sortButton("itu", "ITU"), setPlayer, recording),
      list);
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
      el("span", { className: "note-text", text: note.text }),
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
