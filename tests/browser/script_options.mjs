// Options of the developer scripts that drive the real program: `option`
// reads "--NAME VALUE" from the command line, and the programs are taken
// from the build folder (--build DIR, default build/) unless the
// environment names them. Imported before real_program.mjs, which reads
// the environment when it loads.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
export const build = resolve(option("--build", join(root, "build")));
process.env.OSTRELA ??= join(build, "ostrela");
process.env.OSTRELA_SYNTH ??= join(build, "ostrela-synth");
