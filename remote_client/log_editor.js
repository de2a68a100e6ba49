// The log editor: a log written, changed or deleted on this tablet as in
// the PC's editor, with the PC's checks, questions and words. The editor's
// state lives here between log.open and log.save; what the player knows
// is asked for when a button wants it.
import { el, labelled, setLine } from "./ui.js";
import { modal, overlay } from "./dialog.js";
import { run, showMessage } from "./questions.js";
import { chooseFile } from "./file_browser.js";
import { FIELD_KEYS, LINES_KEYS, NO_RECORDING_TEXT, SINPO_VALUES, editorState, fieldShown, fieldTyped, lastRecordingRefusal, offsetUsable, pickerRows,
  saveArgs } from "./log_fields.js";

const NO_QTH_TEXT = "Click to select";
const NEW_RESOURCE_TEXT = "https://...";

// A list to pick one row of, with a search field; resolves with the item
// or null.
export function pick(title, items, recent, key, label) {
  return new Promise((resolve) => {
    const { box, close } = overlay(title, "picker", () => done(null));
    const search = el("input", { className: "dialog-entry", attrs: { type: "text", placeholder: "Search", "aria-label": "Search" } });
    const list = el("div", { className: "picker-list" });
    const done = (item) => { close(); resolve(item); };
    const fill = () => list.replaceChildren(...pickerRows(items, recent, key, search.value)
      .map((item) => el("div", { className: "picker-row", on: { click: () => done(item) } }, el("span", { line: label(item) }))));
    search.addEventListener("input", fill);
    fill();
    box.append(search, list, el("div", { className: "dialog-buttons" }, el("button", { text: "Cancel", on: { click: () => done(null) } })));
    search.focus();
  });
}

// The PC's picker lists (log.lists), asked for each time a picker opens so
// that the recent picks of either side come first.
async function lists(connection) {
  const answer = await run(connection, "log.lists");
  return answer && typeof answer === "object" ? answer : null;
}

export async function pickCountry(connection) {
  const answer = await lists(connection);
  if (!answer) return null;
  const country = await pick("Select Country", answer.countries, answer.lru_countries, "symbol",
    (item) => item.symbol + "  " + String(item.designation ?? ""));
  if (country) await run(connection, "log.used", { country: country.symbol });
  return country;
}

async function pickLanguage(connection) {
  const answer = await lists(connection);
  if (!answer) return null;
  const language = await pick("Select Language", answer.languages, answer.lru_languages, "alpha3b",
    (item) => String(item.name ?? "") + "  (" + item.alpha3b + ")");
  if (language) await run(connection, "log.used", { language: language.alpha3b });
  return language;
}

// A tablet cannot open the PC's QTH Manager, where locations are made.
const NO_QTHS_TEXT = "No receiving location (RX QTH) is defined yet: define one on the PC in its QTH Manager (More Options, Manage QTHs).";

async function pickQth(connection) {
  const answer = await lists(connection);
  if (!answer) return null;
  if (!pickerRows(answer.qths, [], "uuid").length) {
    await showMessage("Select RX QTH", NO_QTHS_TEXT);
    return null;
  }
  return pick("Select RX QTH", answer.qths, [], "uuid", (item) => String(item.name ?? ""));
}

// A resource typed in, checked by the PC; resolves with its trimmed text or
// null. A refusal shows and the text can be mended.
async function askResource(connection) {
  const field = el("input", { className: "dialog-entry", attrs: { type: "text" } });
  field.value = NEW_RESOURCE_TEXT;
  const prompt = el("label", { text: "Enter URL or File path:" });
  const form = el("div", { className: "note-form" }, prompt, labelled(field, prompt));
  for (;;) {
    if (await modal("Add Log Entry Resource", "", ["Cancel", "Add Resource"], form) !== 1) return null;
    const answer = await run(connection, "log.check_resource", { name: field.value });
    if (answer && typeof answer.name === "string") return answer.name;
  }
}

// Opens the editor for log.open's arguments ({mode: "database", station},
// {mode: "manual", frequency} or {mode: "view", id}). `onDone` is called
// after a log was saved or deleted; `kept` is what an editor held before
// the page was loaded again (keepOpenEditor). Resolves with the editor's
// record, or null when the PC refused to open it (the refusal is shown).
export async function openLogEditor(connection, args, { onDone = () => {}, kept = null } = {}) {
  let editor;
  try {
    editor = await connection.command("log.open", args);
  } catch (error) {
    if (error.code !== "cancelled") await showMessage(args.mode === "manual" && error.code === "bad_args" ? "Illegal Input" : "Ostrela", error.message);
    return null;
  }
  if (!editor || typeof editor !== "object") return null;
  new LogEditor(connection, editor, onDone, args, kept);
  return editor;
}

// The editor open on the page, if any.
let openEditor = null;
const KEPT = "ostrela-kept-log-editor";

export function editorOpen() { return openEditor?.box.isConnected === true; }

// Keeps what the open editor holds in the tab's session storage before the
// page loads itself again (a page of another version than the PC's loads
// the PC's own), so that nothing typed is lost.
export function keepOpenEditor() {
  if (!editorOpen()) return;
  sessionStorage.setItem(KEPT, JSON.stringify({ args: openEditor.args, state: openEditor.held() }));
}

// Opens the editor kept before the page was loaded again, with what it
// held; when the PC cannot open its log any more, its texts are shown.
export async function reopenKeptEditor(connection) {
  const text = sessionStorage.getItem(KEPT);
  if (text === null) return;
  sessionStorage.removeItem(KEPT);
  let kept;
  try {
    kept = JSON.parse(text);
  } catch {
    return;
  }
  if (!kept?.args || !kept.state?.fields) return;
  if (await openLogEditor(connection, kept.args, { kept: kept.state })) return;
  const texts = FIELD_KEYS.filter((key) => kept.state.fields[key]).map((key) => key + ": " + kept.state.fields[key]);
  await showMessage("Log Editor", "The log editor could not be opened again. What it held:\n" + texts.join("\n"));
}

class LogEditor {
  constructor(connection, editor, onDone, args, kept) {
    this.connection = connection;
    this.editor = editor;
    this.onDone = onDone;
    this.args = args;
    this.state = editorState(editor);
    this.loaded = { ...this.state.fields };
    if (kept) this.state = { ...this.state, ...kept, fields: { ...this.state.fields, ...kept.fields } };
    // what each field shows the signs of: the loaded text (or the kept
    // one), and each control typed or pasted since
    this.signed = { ...this.state.fields };
    openEditor = this;
    this.viewer = editor.viewer === true;
    const { box, close } = overlay(String(editor.title ?? ""), "log-editor");
    this.box = box;
    this.close = close;
    this.build();
  }

  // A text field of the log, its controls shown as their signs; a text
  // that may hold line breaks in a box of lines.
  field(key) {
    const lines = LINES_KEYS.includes(key);
    const input = lines ? el("textarea", { className: "dialog-entry le-lines le-" + key, attrs: { rows: 1 } })
      : el("input", { className: "dialog-entry le-" + key, attrs: { type: "text" } });
    input.value = fieldShown(this.state.fields[key], lines);
    input.addEventListener("input", () => this.showSigns(key));
    this.inputs[key] = input;
    return input;
  }

  // A control typed or pasted shows as its sign at once, as a loaded one
  // does, and is saved as the control; the caret stays where it was (a
  // sign takes the control's place, one UTF-16 unit for one).
  showSigns(key) {
    const input = this.inputs[key];
    const lines = LINES_KEYS.includes(key);
    if (fieldShown(input.value, lines) === input.value) return;
    const { selectionStart, selectionEnd } = input;
    this.signed[key] = fieldTyped(this.signed[key], input.value, lines);
    input.value = fieldShown(this.signed[key], lines);
    input.setSelectionRange(selectionStart, selectionEnd);
  }

  button(text, action, disabled = false) {
    const button = el("button", { text, on: { click: () => action(button) } });
    button.disabled = disabled;
    return button;
  }

  build() {
    this.inputs = {};
    const row = (...children) => el("div", { className: "le-row" }, ...children);
    const label = (text) => el("span", { className: "le-label", text });
    const clear = (key) => this.button("Clear", () => { this.inputs[key].value = ""; });

    this.phasingField = el("input", { className: "dialog-entry le-phasing", attrs: { type: "text", readonly: "" } });
    this.phasingField.value = this.state.phasingText;
    this.sinpo = this.state.sinpo.map((value, index) => {
      const select = el("select", { className: "le-sinpo", attrs: { "aria-label": "SINPO " + "SINPO"[index] } },
        ...SINPO_VALUES.map((choice) => el("option", { text: choice, attrs: { value: choice } })));
      select.value = value;
      return select;
    });
    this.recordingLabel = el("span", { className: "le-recording", line: this.state.recording.text });
    this.resourcesButton = this.button("", () => this.showResources());
    this.qthButton = this.button("", () => this.chooseQth(), this.viewer);
    setLine(this.qthButton, this.state.rxQthName ?? NO_QTH_TEXT);
    this.publishButton = this.button(this.viewer ? String(this.editor.upload_text ?? "") : "Publish to MWLIST", () => this.togglePublish(),
      this.editor.mwlist?.allowed !== true);
    this.offsetButton = this.button("Publish Offset", () => this.toggleOffset());
    this.showSwitches();
    this.showResourceCount();

    // a field named by the label before it
    const named = (text, key) => {
      const name = label(text);
      return [name, labelled(key === "phasing" ? this.phasingField : this.field(key), name)];
    };
    this.box.append(
      row(...named("Station:", "station"), ...named("Location:", "location")),
      row(...named("Date:", "date"), this.button("\"Now\"", () => this.fromPlayer((readout) => { this.inputs.date.value = readout.date; }), this.viewer),
        this.button("Reset", () => { this.inputs.date.value = fieldShown(this.loaded.date, false); })),
      row(...named("Language:", "language"), ...named("ISO639-2:", "lang_iso639_2"), this.button("...", () => this.chooseLanguage()),
        ...named("Country:", "itu_country"), this.button("...", () => this.chooseCountry())),
      row(...named("Details (public):", "details")),
      row(...named("Details (private):", "details2")),
      row(...named("Exact Frequency:", "frequency_khz_exact"),
        this.button("Update", () => this.fromPlayer((readout) => { this.inputs.frequency_khz_exact.value = readout.exact; }), this.viewer),
        clear("frequency_khz_exact"), ...named("Div:", "phasing"),
        this.button("Update", () => this.fromPlayer((readout) => this.setPhasing(readout.phasing, readout.phasing_text)), this.viewer),
        this.button("Clear", () => this.setPhasing(null, ""))),
      row(...named("SNR (dB):", "snr"),
        this.button("Update", () => this.fromPlayer((readout) => { if (readout.snr) this.inputs.snr.value = readout.snr; }), this.viewer),
        label("SINPO:"), el("span", { className: "le-sinpos" }, ...this.sinpo)),
      row(label("Recording:"), this.recordingLabel, this.button("Last", () => this.lastRecording()),
        this.button("Select", () => this.selectRecording()),
        this.button("Clear", () => this.setRecording(NO_RECORDING_TEXT))),
      row(label("Resources:"), this.resourcesButton, this.button("Add Resource", () => this.addResource())),
      row(label("RX QTH:"), this.qthButton, this.publishButton, this.viewer ? null : this.offsetButton),
    );
    this.saveButton = this.button(this.viewer ? "Save changes" : "Save Log", () => this.save());
    this.box.append(el("div", { className: "dialog-buttons" },
      this.button(this.viewer ? "Close" : "Discard", () => this.close()),
      this.viewer ? this.button("Delete Log", (button) => this.remove(button)) : null,
      this.saveButton));
  }

  showSwitches() {
    this.publishButton.classList.toggle("down", this.state.publish);
    this.offsetButton.classList.toggle("down", this.state.offset);
    this.offsetButton.disabled = !offsetUsable(this.editor, this.state);
  }

  togglePublish() {
    this.state.publish = !this.state.publish;
    this.state.offset = false;
    this.showSwitches();
  }

  toggleOffset() {
    this.state.offset = !this.state.offset;
    this.showSwitches();
  }

  // The player's readout for the editor's channel; a refusal shows.
  async fromPlayer(use) {
    const readout = await run(this.connection, "log.player", { khz: this.editor.frequency_khz });
    if (readout && typeof readout === "object") use(readout);
  }

  setPhasing(phasing, text) {
    this.state.phasing = phasing && typeof phasing === "object" ? phasing : null;
    this.phasingField.value = String(text ?? "");
  }

  // A recording by its name (the PC's own or the last one's), or by the
  // path of a file on the PC chosen from its listing.
  setRecording(text, fullpath = null) {
    this.state.recording = fullpath === null ? { text, changed: true } : { text, fullpath, changed: true };
    setLine(this.recordingLabel, text);
  }

  // A recording chosen on the PC as its editor's Select does: the PC's
  // recording folder first, the logbook's recordings a tap away.
  async selectRecording() {
    const file = await chooseFile(this.connection, { purpose: "recording", title: "Select a Recording", action: "Select" });
    if (file !== null) this.setRecording(String(file.name), file.path);
  }

  // The recorder's last recording, when it was made on this log's channel;
  // its start becomes the log's date.
  async lastRecording() {
    const last = await run(this.connection, "log.last_recording");
    if (last === null) return;
    const refusal = lastRecordingRefusal(last, this.editor.frequency_khz);
    if (refusal) return showMessage("Error", refusal);
    this.setRecording(String(last.filename));
    if (last.date) this.inputs.date.value = String(last.date);
  }

  async chooseCountry() {
    const country = await pickCountry(this.connection);
    if (country) this.inputs.itu_country.value = country.symbol;
  }

  async chooseLanguage() {
    const language = await pickLanguage(this.connection);
    if (!language) return;
    this.inputs.language.value = String(language.name ?? "");
    this.inputs.lang_iso639_2.value = language.alpha3b;
  }

  async chooseQth() {
    const qth = await pickQth(this.connection);
    if (!qth) return;
    this.state.rxQth = qth.uuid;
    setLine(this.qthButton, String(qth.name ?? ""));
  }

  showResourceCount() {
    this.resourcesButton.textContent = "Show Resources (" + this.state.resources.length + ")";
    this.resourcesButton.disabled = this.state.resources.length === 0;
  }

  async addResource() {
    const name = await askResource(this.connection);
    if (name === null) return;
    this.state.resources.push(name);
    this.showResourceCount();
  }

  // The resources, each to be taken out again; addresses open in a new tab.
  showResources() {
    const { box, close } = overlay("Log Entry Resources");
    const list = el("div", { className: "panel-list" });
    const fill = () => list.replaceChildren(...this.state.resources.map((name, index) => {
      const address = /^https?:\/\//i.test(name);
      const text = address ? el("a", { className: "le-resource", line: name, attrs: { href: name, target: "_blank", rel: "noopener noreferrer" } })
        : el("span", { className: "le-resource", line: name });
      return el("div", { className: "note" }, text, el("button", { text: "Remove", on: { click: () => {
        this.state.resources.splice(index, 1);
        this.showResourceCount();
        fill();
      } } }));
    }));
    fill();
    box.append(list, el("div", { className: "dialog-buttons" }, el("button", { text: "Close", on: { click: close } })));
  }

  // What the editor holds now, as its state.
  held() {
    this.values();
    return this.state;
  }

  values() {
    for (const key of FIELD_KEYS) this.state.fields[key] = fieldTyped(this.signed[key], this.inputs[key].value, LINES_KEYS.includes(key));
    this.state.sinpo = this.sinpo.map((select) => select.value);
    return saveArgs(this.editor, this.state);
  }

  // Saves through the PC's questions; the answer of a published log comes
  // once MWLIST has answered. A log written and then not posted (its
  // upload question left) is saved all the same.
  async save() {
    this.saveButton.disabled = true;
    try {
      const result = await run(this.connection, "log.save", this.values(), { cancelled: (answer) => answer });
      if (result?.saved !== true) return;
      this.close();
      this.onDone();
    } finally {
      this.saveButton.disabled = false;
    }
  }

  async remove(button) {
    button.disabled = true;
    try {
      const result = await run(this.connection, "log.delete", { id: this.editor.id });
      if (result?.deleted !== true) return;
      this.close();
      this.onDone();
    } finally {
      button.disabled = false;
    }
  }
}
