// Commands as the user gives them: the PC's questions asked here and
// answered by sending the command again, files handed over as downloads,
// and the PC's messages and refusals shown as popups.
import { el, touchScreen } from "./ui.js";
import { modal } from "./dialog.js";
import { withoutKeyboardHints } from "./keyboard_hints.js";

// Asks a question of a result's "ask"; resolves with the arguments that
// answer it, or undefined for a choice without a value (it cancels). A
// question with "input" has a text field; a choice marked "input" also
// sends the text entered, under the input's key.
export async function ask(question) {
  const choices = Array.isArray(question.choices) ? question.choices : [];
  const input = question.input && typeof question.input === "object" && typeof question.input.key === "string" ? question.input : null;
  let field = null;
  if (input) {
    field = el("input", { className: "dialog-entry", attrs: { type: "text" } });
    field.value = input.text === undefined ? "" : String(input.text);
    const [start, end] = Array.isArray(input.selection) ? input.selection : [];
    if (Number.isInteger(start) && Number.isInteger(end)) setTimeout(() => { field.focus(); field.setSelectionRange(start, end); });
  }
  const index = await modal(String(question.title ?? ""), String(question.text ?? ""), choices.map((choice) => String(choice.text ?? "")), field);
  const choice = choices[index];
  if (!choice || !Object.hasOwn(choice, "value")) return undefined;
  const answer = {};
  setMember(answer, question.key, choice.value);
  if (field && choice.input === true) setMember(answer, input.key, field.value);
  return answer;
}

function setMember(object, name, value) {
  Object.defineProperty(object, name, { value, enumerable: true, writable: true, configurable: true });
}

// A message of the PC, or a refusal, in its words (less its keyboard's hints
// on a touch screen).
export function showMessage(title, text) {
  return modal(String(title ?? ""), withoutKeyboardHints(text, touchScreen()), ["OK"]);
}

// A download record {url, name}: fetched from this origin's download path.
export function isDownload(result) {
  return result !== null && typeof result === "object" && typeof result.url === "string"
    && result.url.startsWith("/download/") && typeof result.name === "string";
}

export function download(record) {
  const link = el("a", { attrs: { href: record.url, download: record.name } });
  document.body.append(link);
  link.click();
  link.remove();
}

// Runs a command to its end: a question is asked and the command sent again
// with the answer under the question's key; a download starts; a refusal
// is shown. Resolves with the last result, or null when refused or when a
// question was cancelled (`cancelled(result)` then gives the answer: a
// command that has done its work before it asks can tell so).
export async function run(connection, name, args = {}, { cancelled = () => null } = {}) {
  let current = { ...args };
  for (;;) {
    let result;
    try {
      result = await connection.command(name, current);
    } catch (error) {
      if (error.code !== "cancelled") await showMessage("Ostrela", error.message);
      return null;
    }
    if (result && typeof result === "object" && result.ask && typeof result.ask === "object" && typeof result.ask.key === "string") {
      const answer = await ask(result.ask);
      if (answer === undefined) return cancelled(result);
      current = { ...current };
      for (const [name, value] of Object.entries(answer)) setMember(current, name, value);
      continue;
    }
    if (isDownload(result)) download(result);
    return result;
  }
}
