// The mirrored dialog drawn by the page in headless Chromium from a widget
// tree handed to its connection, against remote_serve: where widgets lie,
// texts as typed, fills, and what the page sends back for taps, double
// taps, typing, Enter, leaving a field, sliders, Escape and the viewport.
// Environment: REMOTE_SERVE (the program), CLIENT_DIR (the built client),
// CHROMIUM (default /usr/bin/chromium).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startRemoteServe } from "./real_program.mjs";

const MARKUP = "<img src=x onerror=alert(1)>";
let browser, origin, token, stop;

before(async () => {
  ({ origin, token, browser, stop } = await startRemoteServe("ostrela-dialog-browser-"));
});

after(() => stop?.());

// A connected page whose commands are recorded as they leave; `touch`: a
// touch screen's.
async function openPage({ touch = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, hasTouch: touch, isMobile: touch });
  const page = await context.newPage();
  page.sent = [];
  page.dialogs = [];
  page.on("dialog", (dialog) => { page.dialogs.push(dialog.message()); dialog.dismiss(); });
  page.on("websocket", (socket) => socket.on("framesent", (frame) => {
    const message = JSON.parse(String(frame.payload));
    if (message.kind === "cmd") page.sent.push(message);
  }));
  await page.goto(origin + "/#token=" + token);
  await page.locator("#status").filter({ hasText: /^Connected$/ }).waitFor();
  return page;
}

const deliver = (page, message) => page.evaluate((message) => window.ostrela._receive(JSON.stringify(message)), message);

// The events the page has sent since `from`, without their command ids.
async function sentSince(page, from, count) {
  const deadline = Date.now() + 5000;
  while (page.sent.length < from + count && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  return page.sent.slice(from).map(({ name, args }) => ({ name, args }));
}

const label = (id, r, text, extra = {}) => ({
  id, t: "label", r, text, color: "rgba(255,255,255,1.0)", size: 14.0, halign: "left", valign: "center", wrap: false, pad: [0.0, 0.0, 0.0, 0.0], ...extra,
});

// A dialog of 600 x 400 dp in the middle of the page: a title with markup
// in it, a blue rule, a button, a toggle, a field, a slider, and a scroll
// view whose content is taller than the view, with a button far down.
function tree(overrides = {}) {
  const popup = {
    id: 1, t: "box", r: [0.0, 0.0, 600.0, 400.0], f: [[0.0, 0.0, 600.0, 400.0, "rgba(40,40,40,1.0)"]],
    c: [{
      id: 2, t: "box", r: [0.0, 0.0, 600.0, 400.0],
      c: [
        label(3, [12.0, 12.0, 576.0, 38.0], MARKUP),
        { id: 4, t: "box", r: [12.0, 50.0, 576.0, 4.0], f: [[12.0, 51.0, 576.0, 2.0, "rgba(51,153,204,1.0)"]] },
        label(5, [12.0, 60.0, 200.0, 40.0], "Close", { t: "button", halign: "center" }),
        label(6, [220.0, 60.0, 120.0, 40.0], "Overview", { t: "toggle", state: "down" }),
        { id: 7, t: "input", r: [12.0, 110.0, 200.0, 30.0], text: overrides.text ?? "1.000", size: 15.0, font: "", color: "rgba(0,0,0,1.0)", filter: "float", ...(overrides.focus ? { focus: true } : {}) },
        { id: 8, t: "slider", r: [220.0, 110.0, 300.0, 30.0], min: 0, max: 100, step: 1, value: overrides.value ?? 30, orientation: "horizontal" },
        {
          id: 9, t: "scroll", r: [12.0, 150.0, 300.0, 100.0],
          c: [{ id: 10, t: "box", r: [0.0, 0.0, 300.0, 600.0], c: [label(11, [10.0, 500.0, 100.0, 40.0], "Far", { t: "button" })] }],
        },
        label(12, [320.0, 150.0, 100.0, 40.0], "Off", { t: "button", disabled: true }),
      ],
    }],
    popup: true,
  };
  return { kind: "ui", window: 3, layers: [{ id: 1, rect: [200.0, 150.0, 600.0, 400.0], node: popup }] };
}

const box = async (page, id) => page.locator(`#mirror .ui-node[data-id="${id}"]`).boundingBox();

test("the tree is drawn where it says, its texts as typed, its fills in their colours", async () => {
  const page = await openPage();
  await deliver(page, tree());
  await page.locator("#mirror .ui-layer").waitFor();
  assert.equal(await page.locator("#mirror").getAttribute("data-window"), "3");
  assert.deepEqual(await box(page, 1), { x: 200, y: 150, width: 600, height: 400 });
  assert.deepEqual(await box(page, 3), { x: 212, y: 162, width: 576, height: 38 });
  assert.deepEqual(await box(page, 11), { x: 222, y: 800, width: 100, height: 40 }, "inside the scroll view's content");
  assert.equal(await page.locator('#mirror .ui-node[data-id="3"]').textContent(), MARKUP);
  assert.equal(await page.locator("#mirror img").count(), 0);
  const rule = page.locator('#mirror .ui-node[data-id="4"] .ui-fill');
  assert.deepEqual(await rule.boundingBox(), { x: 212, y: 201, width: 576, height: 2 });
  assert.equal(await rule.evaluate((node) => getComputedStyle(node).backgroundColor), "rgb(51, 153, 204)");
  assert.equal(await page.locator('#mirror .ui-node[data-id="6"]').getAttribute("data-state"), "down");
  assert.equal(await page.locator("#mirror .ui-disabled").evaluateAll((nodes) => nodes.map((node) => node.dataset.id).join()), "12");
  assert.equal(await page.locator('#mirror .ui-node[data-id="7"] input').inputValue(), "1.000");
  assert.equal(await page.locator('#mirror .ui-node[data-id="8"] input').inputValue(), "30");
  // a dialog larger than the page starts at its top left and the page scrolls to the rest
  const large = tree();
  large.layers[0].rect = [-100.0, -50.0, 1200.0, 800.0];
  await deliver(page, large);
  assert.deepEqual(await box(page, 1), { x: 0, y: 0, width: 600, height: 400 });
  assert.deepEqual(await page.locator("#mirror").evaluate((node) => [node.scrollWidth, node.scrollHeight]), [1200, 800]);
  assert.deepEqual(page.dialogs, []);
  await page.context().close();
});

test("taps, double taps, typing, Enter, leaving a field and a slider go back as ui.event", async () => {
  const page = await openPage();
  await deliver(page, tree({ focus: true }));
  const field = page.locator('#mirror .ui-node[data-id="7"] input');
  await field.waitFor();
  assert.equal(await field.evaluate((node) => document.activeElement === node), true, "the PC's focus is taken");

  let from = page.sent.length;
  await page.locator('#mirror .ui-node[data-id="5"]').click({ position: { x: 10, y: 20 } });
  await page.locator('#mirror .ui-node[data-id="6"]').dblclick({ position: { x: 5, y: 5 } });
  // a label inside nothing tappable is tapped itself
  await page.locator('#mirror .ui-node[data-id="3"]').click({ position: { x: 1, y: 2 } });
  // the focused field is left first; Playwright's positions lie inside a
  // button's 4 px frame, the tap's from the widget's own top left
  assert.deepEqual(await sentSince(page, from, 5), [
    { name: "ui.event", args: { window: 3, type: "blur", id: 7 } },
    { name: "ui.event", args: { window: 3, type: "tap", id: 5, x: 14, y: 24 } },
    { name: "ui.event", args: { window: 3, type: "tap", id: 6, x: 9, y: 9 } },
    { name: "ui.event", args: { window: 3, type: "tap", id: 6, x: 9, y: 9, double: true } },
    { name: "ui.event", args: { window: 3, type: "tap", id: 3, x: 1, y: 2 } },
  ]);

  from = page.sent.length;
  await field.fill("");
  await field.pressSequentially("42");
  // the PC's echo of the first key comes while the second is typed
  await deliver(page, tree({ text: "4", focus: false }));
  assert.equal(await field.inputValue(), "42", "an echo does not take back what was typed since");
  await field.press("Enter");
  await page.locator('#mirror .ui-node[data-id="5"]').click();
  const typed = await sentSince(page, from, 6);
  assert.deepEqual(typed.map(({ args }) => [args.type, args.id, args.value]), [
    ["text", 7, ""], ["text", 7, "4"], ["text", 7, "42"], ["validate", 7, undefined], ["blur", 7, undefined], ["tap", 5, undefined],
  ]);
  // the PC's own text after the validation replaces the field's
  await deliver(page, tree({ text: "42.000" }));
  assert.equal(await field.inputValue(), "42.000");

  from = page.sent.length;
  await page.locator('#mirror .ui-node[data-id="8"] input').fill("70");
  assert.deepEqual((await sentSince(page, from, 1)).map(({ args }) => args), [{ window: 3, type: "value", id: 8, value: 70 }]);

  // a button far down the scroll view: scrolled to and tapped
  from = page.sent.length;
  await page.locator('#mirror .ui-node[data-id="11"]').click();
  assert.equal((await sentSince(page, from, 1))[0].args.id, 11);
  await page.keyboard.press("Escape");
  assert.deepEqual((await sentSince(page, from, 2))[1], { name: "ui.close", args: { window: 3 } });
  await page.context().close();
});

test("the page's size goes to the PC, and ui_closed takes the dialog away", async () => {
  const page = await openPage();
  await deliver(page, tree());
  await page.locator("#mirror .ui-layer").waitFor();
  assert.deepEqual(page.sent.find((message) => message.name === "ui.viewport")?.args, { window: 3, viewport: { width: 1000, height: 700 } },
    "a window the page did not open itself is laid out for it");
  const from = page.sent.length;
  await page.setViewportSize({ width: 900, height: 640 });
  assert.deepEqual((await sentSince(page, from, 1)).map(({ args }) => args), [{ window: 3, viewport: { width: 900, height: 640 } }]);
  // a popup above the dialog: the dialog below takes no input
  const twoLayers = tree();
  twoLayers.layers.push({ id: 20, rect: [400.0, 300.0, 200.0, 100.0], node: { id: 20, t: "box", r: [0.0, 0.0, 200.0, 100.0], popup: true } });
  await deliver(page, twoLayers);
  await page.locator("#mirror .ui-layer").nth(1).waitFor();
  assert.deepEqual(await page.locator("#mirror .ui-layer").evaluateAll((layers) => layers.map((layer) => layer.inert)), [true, false]);
  await deliver(page, { kind: "ui_closed", window: 3 });
  await page.locator("#mirror").waitFor({ state: "hidden" });
  assert.equal(await page.locator("#mirror .ui-node").count(), 0);
  await page.context().close();
});

test("on a touch screen the dialog is magnified until its smallest control takes a finger, and taps, keys and names follow", async () => {
  const page = await openPage({ touch: true });
  const hinted = tree();
  hinted.layers[0].node.c[0].c.push(label(13, [320.0, 200.0, 200.0, 30.0], "Press F1 for Help"));
  await deliver(page, hinted);
  await page.locator("#mirror .ui-layer").waitFor();
  // the smallest controls (field and slider) are 30 dp high: 44 / 30 times
  const scale = 44 / 30;
  const field = await box(page, 7);
  assert.ok(Math.abs(field.height - 44) < 0.5 && Math.abs(field.width - 200 * scale) < 0.5, JSON.stringify(field));
  const sent = await sentSince(page, 0, 1);
  assert.deepEqual(sent.filter(({ name }) => name === "ui.viewport").map(({ args }) => args),
    [{ window: 3, viewport: { width: Math.floor(1000 / scale), height: 480 } }], "laid out for the page at that scale, no lower than 480 dp");
  // a tap in the middle of the 200 x 40 dp button is its middle in dp
  let from = page.sent.length;
  await page.locator('#mirror .ui-node[data-id="5"]').click();
  const [tap] = (await sentSince(page, from, 1)).map(({ args }) => args);
  assert.ok(tap.id === 5 && Math.abs(tap.x - 100) <= 0.5 && Math.abs(tap.y - 20) <= 0.5, JSON.stringify(tap));
  // buttons and toggles as such: Enter taps the focused one in its middle
  const roles = await page.locator("#mirror [role='button']").evaluateAll((nodes) => nodes.map((node) =>
    [node.dataset.id, node.tabIndex, node.getAttribute("aria-pressed"), node.getAttribute("aria-disabled")]));
  assert.deepEqual(roles, [["5", 0, null, "false"], ["6", 0, "true", "false"], ["11", 0, null, "false"], ["12", -1, null, "true"]]);
  from = page.sent.length;
  await page.locator('#mirror .ui-node[data-id="6"]').focus();
  await page.keyboard.press("Enter");
  const [key] = (await sentSince(page, from, 1)).map(({ args }) => args);
  assert.ok(key.id === 6 && Math.abs(key.x - 60) <= 0.5 && Math.abs(key.y - 20) <= 0.5, JSON.stringify(key));
  // the field is named by the label before it; the PC's F1 hint is left out
  assert.equal(await page.locator('#mirror .ui-node[data-id="7"] input').getAttribute("aria-label"), MARKUP);
  assert.equal(await page.getByRole("slider").getAttribute("aria-label"), MARKUP);
  assert.equal(await page.locator('#mirror .ui-node[data-id="13"]').textContent(), "");
  await page.context().close();
});
