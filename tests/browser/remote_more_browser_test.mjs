// The page's More Options in headless Chromium against remote_serve, with
// the PC's answers stood in inside the page: what each form sends, the
// PC's questions and refusals in its words, texts shown as typed, files
// chosen from the PC's listings.
// Environment: REMOTE_SERVE (the program), CLIENT_DIR (the built client),
// CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startRemoteServe } from "./real_program.mjs";
import { sentArgs, standIn } from "./page_checks.mjs";

const MARKUP = "<img src=x onerror=alert(1)>";
const NOON = Date.UTC(2024, 2, 15, 12, 0, 0);
let browser, origin, token, stop;

before(async () => {
  ({ origin, token, browser, stop } = await startRemoteServe("ostrela-more-browser-"));
});

after(() => stop?.());

const OPTIONS = { analysis_loaded: true, have_calibration: false, analysis_deletable: true };

// A connected page whose commands get the answers given (standIn); every
// command sent is kept.
async function openPage(answers) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.goto(origin + "/#token=" + token);
  await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor();
  await standIn(page, { "more.options": OPTIONS, ...answers });
  return page;
}
const top = (page) => page.locator("#dialogs .scrim").last();
const press = (page, text) => top(page).locator("button", { hasText: text }).click();

async function choose(page, item) {
  await page.locator("#open-more").click();
  await top(page).locator(".more-menu button", { hasText: item }).click();
}

// Fills the top box's text fields in the order given (undefined: kept).
async function fill(page, ...values) {
  const fields = top(page).locator("input[type='text']");
  for (const [index, value] of values.entries()) if (value !== undefined) await fields.nth(index).fill(value);
}

async function refusalShown(page, words) {
  await top(page).locator(".dialog-text", { hasText: words }).waitFor();
  await press(page, "OK");
}

test("the menu offers what the PC says, and contrast is set in its words", async () => {
  const page = await openPage({
    "more.contrast": { min: -10, hil: 5, max: 30, defaults: { min: -20, hil: 0, max: 40 } },
    "more.set_contrast": [{ refuse: ["bad_args", "\"Contrast Min\" must be an integer value."] }, {}],
  });
  await page.locator("#open-more").click();
  const disabled = await top(page).locator(".more-menu button:disabled").allTextContents();
  assert.deepEqual(disabled, ["Save Noise Map", "Save Offset Analysis"]);
  await press(page, "Close");
  assert.equal(await page.locator("#dialogs .scrim").count(), 0);

  await choose(page, "Contrast");
  assert.deepEqual(await top(page).locator("input").evaluateAll((inputs) => inputs.map((i) => i.value)), ["-10", "5", "30"]);
  await fill(page, "x");
  await press(page, "Apply");
  await refusalShown(page, "\"Contrast Min\" must be an integer value.");
  assert.equal(await top(page).locator(".dialog-title").textContent(), "Contrast", "the form stays");
  await press(page, "Defaults");
  await fill(page, undefined, "2");
  await press(page, "Apply");
  await page.waitForFunction(() => document.querySelectorAll("#dialogs .scrim").length === 0);
  assert.deepEqual(await sentArgs(page, "more.set_contrast"), [{ min: "x", hil: "5", max: "30" }, { min: "-20", hil: "2", max: "40" }]);
  await page.context().close();
});

test("with a carrier view open its contrast and image are the view's", async () => {
  const page = await openPage({ "more.contrast": { contrast: 40, threshold: 10, defaults: { contrast: 50, threshold: 20 } } });
  await page.waitForFunction(() => window.ostrela.views);
  await page.evaluate(() => { window.ostrela.views.carrier.model = { key: "1440_a", channel: "I", xray: true }; });
  await choose(page, "Carrier View Contrast");
  assert.deepEqual(await sentArgs(page, "more.contrast"), [{ carrier_view: true }]);
  await top(page).locator("input[type='range']").first().evaluate((input) => { input.value = "75"; input.dispatchEvent(new Event("input")); });
  await press(page, "Apply");
  assert.deepEqual(await sentArgs(page, "more.set_cv_contrast"), [{ contrast: 75, threshold: 10 }]);
  await choose(page, "Save Carrier View as Image");
  await page.waitForFunction(() => window.ostrela.sent.some((c) => c.name === "more.save_image"));
  assert.deepEqual(await sentArgs(page, "more.save_image"), [{ carrier_view: { key: "1440_a", channel: "I", xray: true } }]);
  await page.context().close();
});

test("deleting the analysis asks the PC's questions and retries what was left", async () => {
  const choices = (no, yes, value) => [{ text: no }, { text: yes, value }];
  const page = await openPage({
    "more.delete_analysis": [
      { deleted: false, ask: { key: "confirm", title: "Delete Analysis", text: MARKUP, choices: choices("Cancel", "Delete", "/a/x.csv") } },
      { deleted: false, ask: { key: "retry", title: "Delete Analysis", text: "x.wav is still open.", choices: choices("Close", "Retry", true) } },
      { deleted: true },
    ],
  });
  await choose(page, "Delete Analysis");
  assert.equal(await top(page).locator(".dialog-text").textContent(), MARKUP);
  await press(page, "Delete");
  await top(page).locator(".dialog-text", { hasText: "still open" }).waitFor();
  await press(page, "Retry");
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "more.delete_analysis").length === 3);
  assert.deepEqual(await sentArgs(page, "more.delete_analysis"), [{}, { confirm: "/a/x.csv" }, { confirm: "/a/x.csv", retry: true }]);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("sampling rate offset and manual tuning send the modes, offsets, frequency and moment typed", async () => {
  const page = await openPage({
    "more.sampling_rate_offset": {
      mode: "OFF", values: ["", ""],
      buttons: [["OFF", "Off"], ["FILE", "From File"], ["BUILTIN", "Built-in"], ["MANUAL", "Manual"]].map(([mode, text]) => ({ mode, text, disabled: mode === "FILE" })),
    },
    "more.set_sampling_rate_offset": [{ refuse: ["bad_args", "Please enter a number."] }, { mode: "MANUAL", values: ["1.5000", "0.0000"] }],
    "more.manual_tuning": {
      frequency: "1440", frequency_min: 500, frequency_max: 1700, date: NOON, date_begin: NOON - 3600000, date_end: NOON + 3600000,
      references_khz: [612, 1000.5], live_available: false, live: false,
    },
    "more.manual_tuning_execute": [{ refuse: ["bad_args", "nan is not a valid number."] }, {}],
  });
  await choose(page, "Sampling Rate Offset");
  assert.equal(await top(page).locator("button", { hasText: "From File" }).isDisabled(), true);
  assert.equal(await top(page).locator("button.down").textContent(), "Off");
  await press(page, "Manual");
  await fill(page, "x", "0");
  await press(page, "Apply");
  await refusalShown(page, "Please enter a number.");
  await fill(page, "1.5");
  await press(page, "Apply");
  await page.waitForFunction(() => document.querySelectorAll("#dialogs .scrim").length === 0);
  assert.deepEqual(await sentArgs(page, "more.set_sampling_rate_offset"), [{ mode: "MANUAL", values: ["x", "0"] }, { mode: "MANUAL", values: ["1.5", "0"] }]);

  await choose(page, "Manual Tuning");
  assert.deepEqual(await top(page).locator("input").evaluateAll((inputs) => inputs.map((i) => i.value)), ["1440", "2024-03-15 12:00"]);
  await fill(page, "nan");
  await press(page, "Tune");
  await refusalShown(page, "nan is not a valid number.");
  await fill(page, undefined, "15.3.2024");
  await press(page, "Tune");
  await refusalShown(page, "YYYY-MM-DD HH:MM");
  await press(page, "1000.5 kHz");
  await fill(page, undefined, "2024-03-15 12:30");
  await press(page, "Tune");
  await page.waitForFunction(() => document.querySelectorAll("#dialogs .scrim").length === 0);
  assert.deepEqual(await sentArgs(page, "more.manual_tuning_execute"), [
    { frequency: "nan", date: NOON, live: false }, { frequency: "1000.5", date: NOON + 1800000, live: false }]);
  await page.context().close();
});

// A listing of the PC's files as files.browse answers it.
const listing = (path, dirs, files) => ({
  path, drives: [{ path: "/", title: "/" }, { path: "/home/dx", title: "/home/dx" }], parent: path.replace(/\/[^/]*$/, "") || "/",
  dirs: dirs.map((name) => ({ name, path: path + "/" + name })),
  files: files.map((name) => ({ name, path: path + "/" + name, description: "" })),
});

test("log export sends the form's choices, another format asks for its form, and import and sync send the file chosen from the PC's listing", async () => {
  const exportForm = (format) => ({
    frequency_khz_min: 150, frequency_khz_max: 30000, qth_filter: ["Home"], qth_text: "Home", location_filter: [], location_text: "All",
    location_fixed: false, user_id_source: "default", user_id_optional: false, have_previous_date: true, format,
    formats: [{ key: "mwlist", title: "MWLIST" }, { key: "csv", title: MARKUP }],
    user_ids: { default: "DX1", qth: "QTH IDs", omit: "" },
    dates: { Full: ["2020-01-01", "2024-03-15"], Last: ["2024-01-01", "2024-02-01"], Next: ["2024-02-02", "2024-03-15"] },
    locations: ["Europe", "Asia"], qths: ["Home", "Cabin"],
  });
  const page = await openPage({
    "logbook.export_form": [exportForm("mwlist"), exportForm("csv")],
    "logbook.export": { url: "/download/t/logs.csv", name: "logs.csv", count: 3, warning: "The following QTH entries did not have an associated user name:\nCabin" },
    "logbook.import": { refuse: ["unavailable", "The file is not a logbook."] },
    "logbook.sync": { added: 2, duplicates: 1, updated: 0, recordings_found: 0, recordings_copied: 0, recordings_failed: 0 },
    "files.browse": [listing("/home/dx", [".hidden", "B", "a"], ["old.json", MARKUP + ".json", "two\nlines\t.json"]), listing("/home/dx/B", [], ["new.json"]),
      listing("/home/dx", [".hidden", "B", "a"], ["old.json", MARKUP + ".json"])],
  });
  await choose(page, "Export Logs");
  assert.equal(await top(page).locator("option", { hasText: MARKUP }).count(), 1);
  await top(page).locator("select").first().selectOption("csv");
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "logbook.export_form").length === 2);
  assert.deepEqual(await sentArgs(page, "logbook.export_form"), [{}, { format: "csv" }]);
  await top(page).locator("label", { hasText: "Cabin" }).locator("input").check();
  await top(page).locator("label", { hasText: "Asia" }).locator("input").check();
  await press(page, "Last");
  await fill(page, "DX2");
  await press(page, "Export");
  await top(page).locator(".dialog-text", { hasText: "3 logs exported to logs.csv." }).waitFor();
  assert.match(await top(page).locator(".dialog-text").textContent(), /user name:\nCabin$/);
  await press(page, "OK");
  assert.deepEqual(await sentArgs(page, "logbook.export"), [{
    format: "csv", user_id_source: "default", user_id: "DX2", date_begin: "2024-01-01", date_end: "2024-02-01",
    frequency_min: "150", frequency_max: "30000", qth_filter: ["Home", "Cabin"], location_filter: ["Asia"],
  }]);

  // the PC's listing as it gives it: its order, hidden folders, names as
  // typed, on one line as the PC lists them
  await choose(page, "Import Logbook");
  await top(page).locator(".dialog-title", { hasText: "Import logs from another logbook and add it to this logbook" }).waitFor();
  const rows = () => top(page).locator(".fb-row .fb-name").allTextContents();
  await top(page).locator(".fb-row", { hasText: "old.json" }).waitFor();
  assert.deepEqual(await rows(), ["[dir] ..", "[dir] .hidden", "[dir] B", "[dir] a", "old.json", MARKUP + ".json", "two\u240Alines\u2409.json"]);
  assert.equal(await top(page).locator(".fb-path input").inputValue(), "/home/dx");
  assert.equal(await top(page).locator(".fb-places button.down").textContent(), "/home/dx", "the drive that holds the path");
  assert.equal(await top(page).locator("button", { hasText: "Import Logs" }).isDisabled(), true, "nothing chosen yet");
  await top(page).locator(".fb-row", { hasText: "[dir] B" }).click();
  await top(page).locator(".fb-row", { hasText: "new.json" }).click();
  await press(page, "Import Logs");
  await refusalShown(page, "The file is not a logbook.");
  await choose(page, "Synchronize Logbooks");
  await top(page).locator(".dialog-title", { hasText: "Synchronize local and external logbook" }).waitFor();
  // a folder typed and Enter: listed as the PC finds it
  await top(page).locator(".fb-path input").fill("\"/home/dx\"");
  await top(page).locator(".fb-path input").press("Enter");
  await page.waitForFunction(() => window.ostrela.sent.filter((c) => c.name === "files.browse").length === 4);
  await top(page).locator(".fb-row", { hasText: "old.json" }).dblclick();
  await top(page).locator(".dialog-text", { hasText: "added: 2" }).waitFor();
  await press(page, "OK");
  assert.deepEqual(await sentArgs(page, "files.browse"),
    [{ purpose: "logbook" }, { purpose: "logbook", path: "/home/dx/B" }, { purpose: "logbook" }, { purpose: "logbook", path: "\"/home/dx\"" }]);
  assert.deepEqual(await sentArgs(page, "logbook.import"), [{ path: "/home/dx/B/new.json" }]);
  assert.deepEqual(await sentArgs(page, "logbook.sync"), [{ path: "/home/dx/old.json" }]);
  assert.equal(await page.locator("#dialogs .scrim").count(), 0, "the browser closed with its choice");
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});
