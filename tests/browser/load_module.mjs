// Imports one of the client's modules (plain .js ES modules for the
// browser), each module it imports from the client's folder loaded the
// same way.
import { readFileSync } from "node:fs";

export const CLIENT_SOURCE = new URL("../../remote_client/", import.meta.url);

function moduleUrl(name) {
  const source = readFileSync(new URL(name, CLIENT_SOURCE), "utf8")
    .replace(/from "\.\/([\w.]+\.js)"/g, (_, imported) => 'from "' + moduleUrl(imported) + '"');
  return "data:text/javascript;charset=utf-8," + encodeURIComponent(source);
}

export function loadModule(name) {
  return import(moduleUrl(name));
}
