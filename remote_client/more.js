// The PC's More Options from the page's More button: contrast, images,
// deleting the analysis, sampling rate offset compensation, manual tuning,
// log export and logbook import or sync of a file chosen from the PC's
// listing. Every check is the PC's: what it refuses shows in its words and
// the form stays open.
import { el, select } from "./ui.js";
import { overlay } from "./dialog.js";
import { run, showMessage } from "./questions.js";
import { parseUtc, utcText } from "./panel_lists.js";
import { chooseFile } from "./file_browser.js";

// A box over the page with a title, its rows and buttons; an action that
// resolves true closes it, as Escape does. `rows` may be a function of the
// box's close. Resolves when it is closed.
function form(title, rows, actions) {
  return new Promise((resolve) => {
    const close = () => { remove(); resolve(); };
    const { box, close: remove } = overlay(title, "more-form", close);
    const buttons = el("div", { className: "dialog-buttons" });
    for (const [text, action] of actions) {
      const button = el("button", { text });
      button.addEventListener("click", async () => {
        button.disabled = true;
        try { if (!action || await action()) close(); } finally { button.disabled = false; }
      });
      buttons.append(button);
    }
    box.append(...(typeof rows === "function" ? rows(close) : rows), buttons);
  });
}

function field(label, value, attrs = {}) {
  const input = el("input", { className: "dialog-entry", attrs: { type: "text", ...attrs } });
  input.value = value === undefined || value === null ? "" : String(value);
  return { input, row: el("label", { className: "cv-field" }, el("span", { text: label }), input) };
}

function toggle(text, down, onClick) {
  const button = el("button", { text, on: { click: onClick } });
  button.classList.toggle("down", down === true);
  return button;
}

const names = (value) => (Array.isArray(value) ? value.map(String) : []);
const numberText = (value) => (Number.isFinite(value) ? String(value) : "");

// Checkboxes of names, those of `chosen` ticked; `picked()` lists the ticked.
function checklist(all, chosen, disabled = false) {
  const node = el("div", { className: "more-list" });
  const boxes = all.map((name) => {
    const box = el("input", { attrs: { type: "checkbox" } });
    box.checked = chosen.includes(name);
    box.disabled = disabled;
    node.append(el("label", {}, box, el("span", { line: name })));
    return [name, box];
  });
  return { node, picked: () => boxes.filter(([, box]) => box.checked).map(([name]) => name) };
}

const USER_ID_SOURCES = [["default", "User ID"], ["qth", "From the QTH"], ["omit", "None"]];

export class MoreMenu {
  // `carrierView()` is the carrier view open over the overview, or null.
  constructor(connection, carrierView) {
    this.connection = connection;
    this.carrierView = carrierView;
  }

  async open() {
    const options = await run(this.connection, "more.options");
    if (!options) return;
    const view = this.carrierView();
    const loaded = options.analysis_loaded === true;
    const items = [
      [view ? "Carrier View Contrast\u2026" : "Contrast\u2026", loaded || view, () => this.contrast(view)],
      [view ? "Save Carrier View as Image" : "Save as Image", loaded, () => this.image(view, false)],
      ["Save as Image with Logs", loaded && !view, () => this.image(null, true)],
      ["Save Noise Map", options.have_calibration === true, () => run(this.connection, "more.noise_map")],
      ["Save Offset Analysis", options.have_calibration === true, () => run(this.connection, "more.offset_analysis")],
      ["Delete Analysis\u2026", options.analysis_deletable === true, () => run(this.connection, "more.delete_analysis")],
      ["Sampling Rate Offset Compensation\u2026", loaded, () => this.samplingRateOffset()],
      ["Manual Tuning\u2026", loaded, () => this.manualTuning()],
      ["Export Logs\u2026", true, () => this.exportLogs()],
      ["Import Logbook\u2026", true, () => this.mergeLogbook("logbook.import")],
      ["Synchronize Logbooks\u2026", true, () => this.mergeLogbook("logbook.sync")],
    ];
    let chosen = null;
    await form("More Options", (close) => [el("div", { className: "more-menu" }, ...items.map(([text, enabled, action]) => {
      const button = el("button", { text, on: { click: () => { chosen = action; close(); } } });
      button.disabled = !enabled;
      return button;
    }))], [["Close", null]]);
    if (chosen) await chosen();
  }

  image(view, logs) {
    const args = view ? { carrier_view: { key: view.key, channel: view.channel, xray: view.xray } } : logs ? { logs: true } : {};
    return run(this.connection, "more.save_image", args);
  }

  async contrast(view) {
    const current = await run(this.connection, "more.contrast", view ? { carrier_view: true } : {});
    if (!current) return;
    if (view) {
      const sliders = ["contrast", "threshold"].map((key) => {
        const input = el("input", { attrs: { type: "range", min: 0, max: 100, step: 1 } });
        input.value = String(current[key]);
        const shown = el("span", { className: "mono", text: input.value });
        input.addEventListener("input", () => { shown.textContent = input.value; });
        const set = (value) => { input.value = String(value); shown.textContent = input.value; };
        return { key, input, set, row: el("label", { className: "cv-field" }, el("span", { text: key === "contrast" ? "Contrast" : "Threshold" }), input, shown) };
      });
      return form("Carrier View Contrast", sliders.map((s) => s.row), [
        ["Defaults", () => { for (const s of sliders) s.set(current.defaults?.[s.key]); return false; }],
        ["Cancel", null],
        ["Apply", async () => (await run(this.connection, "more.set_cv_contrast",
          Object.fromEntries(sliders.map((s) => [s.key, Number(s.input.value)])))) !== null],
      ]);
    }
    const fields = [["min", "Min (dB)"], ["hil", "Highlight (dB)"], ["max", "Max (dB)"]].map(([key, label]) => ({ key, ...field(label, current[key]) }));
    return form("Contrast", fields.map((f) => f.row), [
      ["Defaults", () => { for (const f of fields) f.input.value = numberText(current.defaults?.[f.key]); return false; }],
      ["Cancel", null],
      ["Apply", async () => (await run(this.connection, "more.set_contrast",
        Object.fromEntries(fields.map((f) => [f.key, f.input.value])))) !== null],
    ]);
  }

  async samplingRateOffset() {
    const current = await run(this.connection, "more.sampling_rate_offset");
    if (!current) return;
    let mode = String(current.mode ?? "");
    const buttons = el("div", { className: "pl-row" });
    const absolute = field("Absolute (Hz)", current.values?.[0]);
    const linear = field("Linear (Hz/MHz)", current.values?.[1]);
    const show = () => {
      buttons.replaceChildren(...(Array.isArray(current.buttons) ? current.buttons : []).map((b) => {
        const button = toggle(String(b.text ?? b.mode), b.mode === mode, () => { mode = String(b.mode); show(); });
        button.disabled = b.disabled === true;
        return button;
      }));
      absolute.input.readOnly = linear.input.readOnly = mode !== "MANUAL";
    };
    show();
    return form("Sampling Rate Offset Compensation", [buttons, absolute.row, linear.row], [
      ["Cancel", null],
      ["Apply", async () => {
        const args = mode === "MANUAL" ? { mode, values: [absolute.input.value, linear.input.value] } : { mode };
        const result = await run(this.connection, "more.set_sampling_rate_offset", args);
        return result !== null;
      }],
    ]);
  }

  async manualTuning() {
    const current = await run(this.connection, "more.manual_tuning");
    if (!current) return;
    const frequency = field("Frequency (kHz)", current.frequency);
    const date = field("Date (UTC)", utcText(current.date).slice(0, 16));
    const rows = [frequency.row,
      el("div", { className: "panel-note", text: numberText(current.frequency_min) + " \u2013 " + numberText(current.frequency_max) + " kHz" })];
    const references = names(current.references_khz);
    if (references.length) {
      rows.push(el("div", { className: "pl-row" }, ...references.map((khz) =>
        el("button", { text: khz + " kHz", on: { click: () => { frequency.input.value = khz; } } }))));
    }
    rows.push(date.row, el("div", { className: "panel-note",
      text: utcText(current.date_begin).slice(0, 16) + " \u2013 " + utcText(current.date_end).slice(0, 16) }));
    let live = current.live === true;
    if (current.live_available === true) {
      const button = toggle("Live", live, () => { live = !live; button.classList.toggle("down", live); date.input.disabled = live; });
      date.input.disabled = live;
      rows.push(el("div", { className: "pl-row" }, button));
    }
    return form("Manual Tuning", rows, [
      ["Cancel", null],
      ["Tune", async () => {
        const ms = live ? current.date : parseUtc(date.input.value);
        if (ms === null) {
          await showMessage("Manual Tuning", "Enter the date as YYYY-MM-DD HH:MM (UTC).");
          return false;
        }
        return (await run(this.connection, "more.manual_tuning_execute", { frequency: frequency.input.value, date: ms, live })) !== null;
      }],
    ]);
  }

  // The Export Logs form; another format asks the PC for its form again.
  async exportLogs(format) {
    const current = await run(this.connection, "logbook.export_form", format ? { format } : {});
    if (!current) return;
    const formats = Array.isArray(current.formats) ? current.formats.filter((f) => f && typeof f.key === "string") : [];
    const formatSelect = select(formats.map((f) => f.key), current.format, (key) => String(formats.find((f) => f.key === key)?.title ?? key));
    let reopen = false;
    const userIds = current.user_ids && typeof current.user_ids === "object" ? current.user_ids : {};
    const source = select(USER_ID_SOURCES.map(([key]) => key), current.user_id_source, (key) => USER_ID_SOURCES.find(([k]) => k === key)[1]);
    const userId = field("User ID", userIds[source.value]);
    const showUserId = () => { userId.input.value = String(userIds[source.value] ?? ""); userId.input.disabled = source.value === "omit"; };
    source.addEventListener("change", showUserId);
    showUserId();
    const dates = current.dates && typeof current.dates === "object" ? current.dates : {};
    const first = dates.Next || dates.Full || ["", ""];
    const begin = field("From (YYYY-MM-DD)", first[0]);
    const end = field("To (YYYY-MM-DD)", first[1]);
    const presets = el("div", { className: "pl-row" }, ...["Full", "Last", "Next"].filter((name) => Array.isArray(dates[name])).map((name) =>
      el("button", { text: name, on: { click: () => { begin.input.value = String(dates[name][0]); end.input.value = String(dates[name][1]); } } })));
    const low = field("Frequency min (kHz)", current.frequency_khz_min);
    const high = field("Frequency max (kHz)", current.frequency_khz_max);
    const qths = checklist(names(current.qths), names(current.qth_filter));
    const locations = checklist(names(current.locations), names(current.location_filter), current.location_fixed === true);
    const rows = [
      el("label", { className: "cv-field" }, el("span", { text: "Format" }), formatSelect),
      el("label", { className: "cv-field" }, el("span", { text: "User ID source" }), source), userId.row,
      presets, begin.row, end.row, low.row, high.row,
      el("div", { className: "panel-title", text: "QTHs" }), el("div", { className: "panel-note", text: current.qth_text }), qths.node,
      el("div", { className: "panel-title", text: "Locations" }), el("div", { className: "panel-note", text: current.location_text }), locations.node,
    ];
    await form("Export Logs", (close) => {
      formatSelect.addEventListener("change", () => { reopen = true; close(); });
      return rows;
    }, [
      ["Cancel", null],
      ["Export", async () => {
        const result = await run(this.connection, "logbook.export", {
          format: formatSelect.value, user_id_source: source.value, user_id: userId.input.value,
          date_begin: begin.input.value, date_end: end.input.value, frequency_min: low.input.value, frequency_max: high.input.value,
          qth_filter: qths.picked(), location_filter: locations.picked(),
        });
        if (!result) return false;
        const warning = typeof result.warning === "string" ? "\n\n" + result.warning : "";
        await showMessage("Export Logs", numberText(result.count) + " logs exported to " + String(result.name) + "." + warning);
        return true;
      }],
    ]);
    if (reopen) await this.exportLogs(formatSelect.value);
  }

  // Import or sync of a logbook file chosen from the PC's listing, in the
  // words of the PC's browser; the PC counts what it merged.
  async mergeLogbook(command) {
    const sync = command === "logbook.sync";
    const file = await chooseFile(this.connection, { purpose: "logbook",
      title: sync ? "Synchronize local and external logbook" : "Import logs from another logbook and add it to this logbook",
      action: sync ? "Synchronize Logbooks" : "Import Logs" });
    if (file === null) return;
    const result = await run(this.connection, command, { path: file.path });
    if (!result) return;
    await showMessage("Logbook", ["added", "duplicates", "updated", "recordings_found", "recordings_copied", "recordings_failed"]
      .map((key) => key.replace("_", " ") + ": " + numberText(result[key])).join("\n"));
  }
}
