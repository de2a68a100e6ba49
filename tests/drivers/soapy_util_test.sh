#!/usr/bin/env bash
# The driver plug-ins seen from outside, through Debian's SoapySDRUtil with
# the build's resources/soapy_modules as the plug-in folder.
#   soapy_util_test.sh <build dir> <driver_tool> <case>
set -euo pipefail
build=$1
tool=$2
case=$3
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export SOAPY_SDR_PLUGIN_PATH=$build/resources/soapy_modules
export OSTRELA_FAKE_DEVICES=$work/devices.txt OSTRELA_FAKE_LOG=$work/log.txt
fakes=$build/tests/fakes
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect <file> <text>...
  local file=$1; shift
  for text in "$@"; do grep -qF -- "$text" "$file" || { cat "$file"; fail "missing: $text"; }; done
}

case $case in
info)
  SoapySDRUtil --info >"$work/out" 2>&1
  factories=$(grep "Available factories" "$work/out")
  for driver in airspy airspyhf perseus rsr200; do
    [[ " ${factories//,/ } " == *" $driver "* ]] || fail "no factory $driver in: $factories"
  done
  ;;
find-nothing)
  start=$(date +%s%N)
  timeout 10 SoapySDRUtil --find >"$work/out" 2>&1 || true  # nothing found is a failure status
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  expect "$work/out" "No devices found!"
  [ "$elapsed_ms" -lt 2000 ] || fail "--find took $elapsed_ms ms"
  ;;
probe-perseus)
  echo "perseus serial=1234 firmware=0" >"$OSTRELA_FAKE_DEVICES"
  LD_LIBRARY_PATH=$fakes timeout 60 SoapySDRUtil --probe="driver=perseus" >"$work/out" 2>&1
  expect "$work/out" "Sample rates: 0.048, 0.095, 0.096, 0.125, 0.192, 0.25, 0.5, 1, 1.6, 2 MSps" \
    "ATT gain range: [-30, 0, 10] dB" "PREAMP gain range: [0, 1, 1] dB" "key=preselector" "key=dither" \
    "Antennas: RX" "serial=1234"
  ;;
find-held)
  printf 'airspyhf serial=3a4b5c\nrsr200 serial=2105\n' >"$OSTRELA_FAKE_DEVICES"
  LD_LIBRARY_PATH=$fakes SOAPY_SDR_PLUGIN_PATH= "$tool" hold "driver=rsr200,serial=2105" 20 >"$work/hold" 2>&1 &
  for _ in $(seq 100); do grep -q open "$work/hold" 2>/dev/null && break; sleep 0.1; done
  expect "$work/hold" open
  LD_LIBRARY_PATH=$fakes timeout 30 SoapySDRUtil --find >"$work/out" 2>&1
  expect "$work/out" "label = AirSpy HF+ [3a4b5c]" "label = RSR200 2105 (in use)" "serial = 2105"
  ;;
unplug-*)
  driver=${case#unplug-}
  case $driver in
    perseus) echo "perseus serial=1 firmware=1 unplug_after_ms=500" ;;
    rsr200) echo "rsr200 serial=1 unplug_after_ms=500" ;;
    airspy) echo "airspy serial=1 rates=10000000 unplug_after_ms=500" ;;
    airspyhf) echo "airspyhf serial=1 unplug_after_ms=500" ;;
  esac >"$OSTRELA_FAKE_DEVICES"
  LD_LIBRARY_PATH=$fakes SOAPY_SDR_PLUGIN_PATH= timeout 60 "$tool" unplug "driver=$driver" >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "driver_tool unplug ended with $?"; }
  expect "$work/out" "samples "
  expect "$OSTRELA_FAKE_LOG" "unplugged"
  if grep -q "Sanitizer" "$work/out"; then cat "$work/out"; fail "sanitizer report"; fi
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "ok $case"
