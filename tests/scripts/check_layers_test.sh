#!/usr/bin/env bash
# scripts/check-layers on a copy of the tree: it passes as the tree is, and
# names the file and include of a planted upward include, and fails on a
# planted link cycle and a planted include cycle between folders of one layer,
# does the same for the floors of src/base/, and fails on a hashed table
# that is not one of base/keyed_hash.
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
sed -i '1a #include "window/ostrelaWindow.h"' "$work/tree/src/base/helpers_text.cpp"
check "upward include" 1 'src/base/helpers_text.cpp:2 includes "window/...", a layer above src/base/'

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

fresh
sed -i '1a #include "base/atomic_file.h"' "$work/tree/src/base/file_access.cpp"
check "include up a floor of base" 1 'src/base/file_access.cpp:2 includes "base/atomic_file.h", a floor above file_access'

fresh
sed -i '1a #include "base/user_text.h"' "$work/tree/src/base/helpers_text.cpp"
check "include cycle within base" 1 "the includes within src/base/ form a cycle"

fresh
touch "$work/tree/src/base/stray.h"
check "module on no floor" 1 "src/base/stray is on no floor"

fresh
sed -i '1a #include <unordered_map>' "$work/tree/src/stations/eibi_codes.cpp"
check "bare hashed table" 1 'src/stations/eibi_codes.cpp:2 hashes a table outside base/keyed_hash'

fresh
sed -i '1a QSet<QString> names;' "$work/tree/src/ui/query_dialog.cpp"
check "Qt's hashed table" 1 'src/ui/query_dialog.cpp:2 hashes a table outside base/keyed_hash'

total=11
echo "$((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
