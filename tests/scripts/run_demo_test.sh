#!/usr/bin/env bash
# scripts/run-demo --window on a copy of the script whose install and build
# steps do nothing, over a build folder that links the built programs: the
# demo recording is written and imported, and the window that follows opens
# the document written (it holds it, and writes its companion file at the
# close).
# Usage: run_demo_test.sh <ostrela> <ostrela-synth>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
program=""
cleanup() {
  [ -n "$program" ] && kill -9 "$program" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/tests/scripts/run_demo_copy.sh"
copy_run_demo "$work" "$root" "$1" "$2"

HOME=$work/home OSTRELA_BUILD_DIR=$work/build QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrela-test-bus \
  bash "$work/root/scripts/run-demo" --window >"$work/out.txt" 2>&1 &
program=$!

# the window holds the document once it has opened it
held=0
for _ in $(seq 1 1200); do
  if ls "$work/home/.ostrela/locks/"*.lock >/dev/null 2>&1; then held=1; break; fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
failed=0
if [ "$held" -ne 1 ]; then
  echo "FAIL the window held no document; its output:"; cat "$work/out.txt"; failed=1
fi
kill -TERM "$program" 2>/dev/null
for _ in $(seq 1 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
wait "$program"; status=$?
program=""
documents=("$work/build/demo/"*.orl)
companion="${documents[0]%.orl}.ori"
if [ "$status" -ne 0 ]; then
  echo "FAIL the program ended with status $status; its output:"; cat "$work/out.txt"; failed=1
elif ! grep -q '"selected_analysis": "analysis_10k"' "$companion" 2>/dev/null; then
  echo "FAIL no companion file beside ${documents[0]}"; cat "$work/out.txt"; failed=1
else
  echo "ok   the window opened ${documents[0]##*/}"
fi
exit "$failed"
