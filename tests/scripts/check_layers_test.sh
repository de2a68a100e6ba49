#!/usr/bin/env bash
# scripts/check-layers on a copy of the tree: it passes as the tree is, and
# names the file and include of a planted upward include, and fails on a
# planted link cycle and a planted include cycle between folders of one layer.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check <name> <expected status> <expected text or ""> 
  local out status
  out=$("$root/scripts/check-layers" "$work/tree" 2>&1); status=$?
  if [ "$status" -ne "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$out"; }; then
    echo "FAIL $1: status $status, output:"; echo "$out"; failed=$((failed + 1))
  else
    echo "ok   $1"
  fi
}
fresh() {
  rm -rf "$work/tree"; mkdir -p "$work/tree"
  cp -r "$root/src" "$root/cmake" "$work/tree/"
}

fresh
check "tree as it is" 0 "keeps its layers"

fresh
sed -i '1a #include "window/ostrelaWindow.h"' "$work/tree/src/base/helpers.cpp"
check "upward include" 1 'src/base/helpers.cpp:2 includes "window/...", a layer above src/base/'

fresh
echo 'target_link_libraries(ostrela_devices PUBLIC ostrela_analysis)' >> "$work/tree/src/devices/CMakeLists.txt"
check "link cycle on one layer" 1 "links form a cycle"

fresh
sed -i '1a #include "analysis/data_loader.h"' "$work/tree/src/devices/sdr_calibration.cpp"
check "include cycle on one layer" 1 "includes form a cycle"

fresh
echo 'target_link_libraries(ostrela_recordings PUBLIC ostrela_radio)' >> "$work/tree/src/recordings/CMakeLists.txt"
check "upward link" 1 "src/recordings/CMakeLists.txt links ostrela_radio, a layer above src/recordings/"

fresh
mkdir "$work/tree/src/stray" && touch "$work/tree/src/stray/x.cpp"
check "folder on no layer" 1 "src/stray/ is on no layer"

total=6
echo "$((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
