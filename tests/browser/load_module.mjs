// Imports one of the client's modules that imports nothing itself (the
// client's files are plain .js ES modules for the browser).
import { readFileSync } from "node:fs";

export const CLIENT_SOURCE = new URL("../../remote_client/", import.meta.url);

export function loadModule(name) {
  const source = readFileSync(new URL(name, CLIENT_SOURCE), "utf8");
  return import("data:text/javascript;charset=utf-8," + encodeURIComponent(source));
}
