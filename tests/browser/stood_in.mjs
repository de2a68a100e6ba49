// The page with the PC stood in (page_checks.mjs's standIn) for the
// browser tests against remote_serve: a player on 999 kHz at noon, the
// panels' answers, the forms of More Options, the log editor's, a listing
// of the PC's files, and every box the client opens with the way to open it.
import { standIn } from "./page_checks.mjs";

export const MARKUP = "<img src=x onerror=alert(1)>";
export const NOON = Date.UTC(2024, 2, 15, 12, 0, 0);

const slider = (value, extra = {}) => ({ value, min: 0, max: 100, step: 1, disabled: false, ...extra });
export const STATE = {
  player: {
    frequency_text: "999 kHz", lock_mark: "", time_text: "2024-03-15 12:00:00", playing: false, zoom: 1,
    demodulator_buttons: [{ text: "AM", down: true }, { text: "SAM" }, { text: "USB" }], bandwidths: [{ text: "[4.5]", down: true }, { text: "[6.0]" }],
    volume: slider(50), highpass: { ...slider(10), text: "100 Hz" }, blanker: { ...slider(0), text: "-" }, recorder: { text: "Recorder", on: false },
    status: "Press F1 for help.", position: { khz: 999, time: NOON, offset_hz: 0 },
  },
  panels: { database: 1, logbook: 1, notes: 1, tolerance_hz: 100 },
  carrier_views: { analysis: "a.orl", views: [{ key: "k1", khz: 999, desc: "5 s, 2 Hz" }], pending: [] },
  audio: { owner: "pc", listeners: 0 },
};

const listing = {
  path: "/home/dx/rec", drives: [{ path: "/", title: "/" }], folders: [{ title: "Recordings", path: "/home/dx/rec" }, { title: "Log Recordings", path: "/home/dx/logs" }],
  parent: "/home/dx", dirs: [{ name: ".hidden", path: "/home/dx/rec/.hidden" }], files: [{ name: MARKUP + ".wav", path: "/home/dx/rec/x.wav", description: "" }],
};
export const ANSWERS = {
  "database.get": { khz: 999, database: "MWLIST", can_switch: true, have_language: true, station_space: 30, locations: ["Europe", "All"], pc_locations: ["All"],
    pc_on_air_only: false, stations: [{ frequency: "999", itu: "D", station: MARKUP, location: "Berlin", area: "", language: "G", time_on: 0, time_off: 0, description: ["a", "b"] }] },
  "logbook.get": { khz: 999, station_location_length: 20, entries: [{ id: 1, lead: "    999.0", tail: "2024-Mar-15 12:00       ", details: "",
    whole: ["Radio X"], date: NOON, frequency: 999, itu: "D", station: "Radio X", location: "", recording: true, in_analysis: true }] },
  "notes.get": { khz: 999, entries: [{ date: NOON, text: "a note" }], can_add: true },
  "more.options": { analysis_loaded: true, have_calibration: true, analysis_deletable: true },
  "more.contrast": { min: -10, hil: 5, max: 30, defaults: { min: -20, hil: 0, max: 40 } },
  "more.sampling_rate_offset": { buttons: [{ mode: "OFF", text: "Off" }, { mode: "MANUAL", text: "Manual" }], mode: "OFF", values: ["", ""] },
  "more.manual_tuning": { frequency: "999", frequency_min: 940, frequency_max: 1060, date: NOON, date_begin: NOON - 60000, date_end: NOON + 60000,
    references_khz: [1000], live_available: false, live: false },
  "logbook.export_form": { frequency_khz_min: 150, frequency_khz_max: 30000, qth_filter: ["Home"], qth_text: "Home", location_filter: [], location_text: "All",
    location_fixed: false, user_id_source: "default", user_id_optional: false, have_previous_date: true, format: "csv", formats: [{ key: "csv", title: "CSV" }],
    user_ids: { default: "DX1", qth: "", omit: "" }, dates: { Full: ["2020-01-01", "2024-03-15"] }, locations: ["Europe"], qths: ["Home"] },
  "log.open": { mode: "manual", viewer: false, title: " New Log for 999 kHz", frequency_khz: 999, sinpo: ["-", "-", "-", "-", "-"], recording: "No recording selected",
    phasing_text: "", resources: ["https://example.org/a"], mwlist: { allowed: true, on: false, offset_allowed: true },
    fields: { station: "", location: "", date: "2024-03-15 12:00", language: "", lang_iso639_2: "", itu_country: "", details: "", details2: "", frequency_khz_exact: "", snr: "" } },
  "log.lists": { countries: [{ symbol: "D", designation: "Germany", search: "d germany" }], languages: [{ alpha3b: "ger", name: "German", search: "german" }],
    lru_countries: [], lru_languages: [], qths: [{ uuid: "u1", name: "Home" }] },
  "logbook.search_parameters": { stations: "x", countries: "", details: "", frequencies: "", presets: [{ title: "Evening", fields: {} }] },
  "files.browse": listing,
  "carrier_view.options": { title: "Carrier view configuration for 999 kHz", khz: 999, frequency_editable: false, start_times: ["11:59"], end_times: ["12:01"],
    begin: "11:59", end: "12:01", dual_channel: true, iq_channel_selection: "ab", resolutions_hz: [2, 4], resolution_hz: 2, resolutions_seconds: [5, 10],
    resolution_seconds: 5, bandwidths_hz: [1000], bandwidth_hz: 1000, existing: [{ key: "k1", desc: "5 s, 2 Hz" }], background_only: false },
  "audio.listen": { listening: true },
};

// A connected page of a fresh context of that shape ({viewport, touch})
// in `browser`, paired at `origin` with `token`, the PC stood in.
export async function openPage({ browser, origin, token }, shape, { state = STATE, answers = ANSWERS } = {}) {
  const context = await browser.newContext({ viewport: shape.viewport, deviceScaleFactor: 1, hasTouch: shape.touch, isMobile: shape.touch });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(origin + "/#token=" + token);
  await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor();
  await standIn(page, structuredClone(answers), state);
  await page.locator(".pl-frequency", { hasText: "999 kHz" }).waitFor({ state: "attached" });
  return page;
}

// The box on top.
export const topBox = (page) => page.locator("#dialogs .scrim").last();

// Every box the client opens, each opened from the page as it is; `open`
// leaves it on top.
export const BOXES = [
  ["More Options", async (page) => { await page.locator("#open-more").click(); }],
  ["Contrast", async (page) => { await page.locator("#open-more").click(); await topBox(page).locator("button", { hasText: "Contrast" }).click(); }],
  ["Sampling Rate Offset Compensation", async (page) => { await page.locator("#open-more").click(); await topBox(page).locator("button", { hasText: "Sampling Rate" }).click(); }],
  ["Manual Tuning", async (page) => { await page.locator("#open-more").click(); await topBox(page).locator("button", { hasText: "Manual Tuning" }).click(); }],
  ["Export Logs", async (page) => { await page.locator("#open-more").click(); await topBox(page).locator("button", { hasText: "Export Logs" }).click(); }],
  ["Import logs from another logbook and add it to this logbook", async (page) => {
    await page.locator("#open-more").click();
    await topBox(page).locator("button", { hasText: "Import Logbook" }).click();
    await topBox(page).locator(".fb-row", { hasText: MARKUP }).waitFor();
  }],
  ["Add new Log", async (page) => { await tab(page, "Logbook"); await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click(); }],
  [" New Log for 999 kHz", openEditor],
  ["Select Country", async (page) => { await openEditor(page); await topBox(page).locator("button", { hasText: "..." }).nth(1).click(); }],
  ["Select a Recording", async (page) => {
    await openEditor(page);
    await topBox(page).getByRole("button", { name: "Select", exact: true }).click();
    await topBox(page).locator(".fb-row", { hasText: MARKUP }).waitFor();
  }],
  ["Add Log Entry Resource", async (page) => { await openEditor(page); await topBox(page).locator("button", { hasText: "Add Resource" }).click(); }],
  ["Log Entry Resources", async (page) => { await openEditor(page); await topBox(page).locator("button", { hasText: "Show Resources" }).click(); }],
  ["Find in Logbook", async (page) => { await tab(page, "Logbook"); await page.locator(".panel-logbook button", { hasText: "Find in Logs" }).click(); }],
  ["Add Note", async (page) => { await tab(page, "Notes"); await page.locator(".panel-notes button", { hasText: "Add Note" }).click(); }],
  ["Carrier view configuration for 999 kHz", async (page) => {
    await tab(page, "Carrier Views");
    await page.locator(".panel-carrier button", { hasText: "New Carrier View" }).click();
  }],
];

// Opens a panel's tab unless it is open.
export async function tab(page, name) {
  const button = page.locator(".panel-tabs button", { hasText: name });
  if (await button.getAttribute("aria-pressed") !== "true") await button.click();
  await page.locator(".panel-body").waitFor();
}

export async function openEditor(page) {
  await tab(page, "Logbook");
  await page.locator(".panel-logbook button", { hasText: "Add new Log" }).click();
  await topBox(page).locator("button", { hasText: "Add log" }).click();
  await page.locator(".log-editor").waitFor();
}
