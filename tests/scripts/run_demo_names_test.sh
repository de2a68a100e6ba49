#!/usr/bin/env bash
# scripts/run-demo on recordings whose path holds a line break, on a copy of
# the script (run_demo_copy.sh): in a folder's name the
# import writes its document and the script says so (status 0, the break
# shown as a sign); in a recording's own name the import refuses it, and the
# script says so with the reason (status 1, no document).
# Usage: run_demo_names_test.sh <ostrela> <ostrela-synth>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/tests/scripts/run_demo_copy.sh"
copy_run_demo "$work" "$root" "$1" "$2"

recording() {  # <folder>: writes one recording long enough for the demo's import
  mkdir -p "$1"
  "$2" --format rcvr --rate 125000 --seconds 26 --tone 0,0.3 --noise 0.0005 --out "$1" >/dev/null
}
demo() {  # <recording or folder>: runs the script, its output in out.txt
  HOME=$work/home OSTRELA_BUILD_DIR=$work/build DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrela-test-bus \
    bash "$work/root/scripts/run-demo" "$1" >"$work/out.txt" 2>&1
}
failed=0
fail() { echo "FAIL $1; the script's output:"; cat "$work/out.txt"; failed=1; }
sign=$'\xe2\x90\x8a'

folder=$work/night$'\n'watch
recording "$folder" "$2"
demo "$folder"; status=$?
documents=("$folder"/*.orl)
if [ "$status" -ne 0 ]; then
  fail "a folder with a line break in its name: status $status"
elif [ ! -f "${documents[0]}" ]; then
  fail "a folder with a line break in its name: no document written"
elif ! grep -qxF "  ${documents[0]//$'\n'/$sign}" "$work/out.txt" || ! grep -qx "Analysis document written:" "$work/out.txt"; then
  fail "a folder with a line break in its name: the document is not told on one line"
else
  echo "ok   a folder with a line break in its name: its document written and told"
fi

folder=$work/plain
recording "$folder" "$2"
for written in "$folder"/*.wav; do mv "$written" "$folder/night"$'\n'"${written##*/}"; done
named=("$folder"/*.wav)
demo "${named[0]}"; status=$?
if [ "$status" -ne 1 ]; then
  fail "a recording with a line break in its name: status $status"
elif compgen -G "$folder/*.orl" >/dev/null; then
  fail "a recording with a line break in its name: a document was written"
elif ! grep -qF "The import failed" "$work/out.txt" ||
     ! grep -qF "${named[0]//$'\n'/$sign}: its name contains a line break (U+000A); rename it to import it" "$work/out.txt"; then
  fail "a recording with a line break in its name: the refusal does not tell why"
else
  echo "ok   a recording with a line break in its name: refused with the reason"
fi
exit "$failed"
