#!/usr/bin/env bash
# The driver plug-ins seen from outside, through Debian's SoapySDRUtil with
# the build's resources/soapy_modules as the plug-in folder.
#   soapy_util_test.sh <build dir> <driver_tool> <case>
set -euo pipefail
source "$(dirname "$0")/../../scripts/errexit_report.sh"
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
  for driver in airspy airspyhf perseus rsr200 g31ddc g33ddc g35ddc g39ddc g65ddc g69ddc sdrplay; do
    [[ " ${factories//,/ } " == *" $driver "* ]] || fail "no factory $driver in: $factories"
  done
  ;;
find-nothing)
  start=$(date +%s%N)
  timeout 10 SoapySDRUtil --find >"$work/out" 2>&1 || true  # nothing found is a failure status
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  expect "$work/out" "No devices found!"
  [ "$elapsed_ms" -lt 2000 ] || fail "--find took $elapsed_ms ms"
  # Without the WiNRADiO libraries not even the demonstration receiver is there.
  for driver in g31ddc g33ddc g35ddc g39ddc g65ddc g69ddc; do
    start=$(date +%s%N)
    timeout 10 SoapySDRUtil --find="driver=$driver,serial=demo" >"$work/out" 2>&1 || true
    elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
    expect "$work/out" "No devices found!"
    [ "$elapsed_ms" -lt 2000 ] || fail "--find of $driver took $elapsed_ms ms"
  done
  ;;
find-winradio-demo)
  LD_LIBRARY_PATH=$fakes timeout 30 SoapySDRUtil --find="driver=g33ddc,serial=demo" >"$work/out" 2>&1
  expect "$work/out" "Found device 0" "label = WiNRADiO WR-G33DDC (demo, no hardware)" "serial = demo"
  if grep -q "Found device 1\|interface" "$work/out"; then cat "$work/out"; fail "more than the demonstration entry"; fi
  LD_LIBRARY_PATH=$fakes timeout 30 SoapySDRUtil --find="driver=g33ddc,serial=DEMO" >"$work/out" 2>&1 || true
  expect "$work/out" "No devices found!"
  ;;
probe-g35ddc)
  LD_LIBRARY_PATH=$fakes timeout 60 SoapySDRUtil --probe="driver=g35ddc,serial=demo" >"$work/out" 2>&1
  keys=$(grep -o "key=[a-z_]*" "$work/out" | tr '\n' ' ')
  [[ "$keys" == *"key=adc_noise_blanker key=inverted key=preselectors key=samples_per_buffer"* ]] \
    || { cat "$work/out"; fail "settings in another order: $keys"; }
  expect "$work/out" "ATT gain range: [-21, 0, 3] dB" "Antennas: RX"
  ;;
rate-rsp1a)
  echo "sdrplay serial=1A0001 hw=255" >"$OSTRELA_FAKE_DEVICES"
  # the readers of 10 MS/s run above the machine's other work, as a
  # receiving program would (where nice may not be raised they run as they are)
  LD_LIBRARY_PATH=$fakes nice -n -15 SoapySDRUtil --args="driver=sdrplay,serial=1A0001" \
    --rate=10e6 --direction=RX >"$work/out" 2>&1 &
  rater=$!
  # its first rate comes seconds into the stream, later on a busy machine
  reported() { awk '/Starting stream loop/ { s = 1 } s && /[0-9.]+ Msps/ { f = 1 } END { exit !f }' "$work/out"; }
  for _ in $(seq 1000); do reported && break; kill -0 "$rater" 2>/dev/null || break; sleep 0.1; done
  kill -INT "$rater" 2>/dev/null || true
  wait "$rater" || true
  expect "$work/out" "Begin RX rate test at 10 Msps"
  rates=$(sed -n '/Starting stream loop/,$p' "$work/out" | { grep -oE '[0-9.]+ Msps' || true; } | cut -d' ' -f1)
  [ -n "$rates" ] || { cat "$work/out"; fail "no rate reported"; }
  for r in $rates; do
    awk -v r="$r" 'BEGIN { exit !(r <= 10.1) }' || { cat "$work/out"; fail "reported $r Msps"; }
  done
  # Overflows and seconds short of samples are judged by a reader that can
  # tell a driver that cannot keep up from a machine that held its threads
  # off the cores.
  LD_LIBRARY_PATH=$fakes SOAPY_SDR_PLUGIN_PATH= timeout 200 nice -n -15 "$tool" rate "driver=sdrplay,serial=1A0001" 10e6 10 \
    >"$work/out" 2>&1 || { cat "$work/out"; fail "the driver did not keep up"; }
  expect "$work/out" "slots hold"
  ;;
close-while-streaming-*)
  driver=${case#close-while-streaming-}
  case $driver in
    sdrplay) echo "sdrplay serial=1A0001 hw=255 block=512"; args="driver=sdrplay,serial=1A0001" ;;
    g33ddc) echo "g33ddc serial=A1 ddc=2000000:1600000:16"; args="driver=g33ddc,serial=A1,samples_per_buffer=1024" ;;
  esac >"$OSTRELA_FAKE_DEVICES"
  LD_LIBRARY_PATH=$fakes SOAPY_SDR_PLUGIN_PATH= timeout 100 "$tool" close-while-streaming "$args" 25 >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "driver_tool close-while-streaming ended with $?"; }
  expect "$work/out" "rounds with samples"
  if grep -q "Sanitizer" "$work/out"; then cat "$work/out"; fail "sanitizer report"; fi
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
    g65ddc) echo "g65ddc serial=E1 unplug_after_ms=500" ;;
    sdrplay) echo "sdrplay serial=1A0001 hw=255 removed_after_ms=500" ;;
  esac >"$OSTRELA_FAKE_DEVICES"
  args="driver=$driver"
  [ "$driver" = sdrplay ] && args="driver=sdrplay,serial=1A0001"
  LD_LIBRARY_PATH=$fakes SOAPY_SDR_PLUGIN_PATH= timeout 60 "$tool" unplug "$args" >"$work/out" 2>&1 \
    || { cat "$work/out"; fail "driver_tool unplug ended with $?"; }
  expect "$work/out" "samples "
  if [ "$driver" = sdrplay ]; then expect "$OSTRELA_FAKE_LOG" "sdrplay removed"; else expect "$OSTRELA_FAKE_LOG" "unplugged"; fi
  if grep -q "Sanitizer" "$work/out"; then cat "$work/out"; fail "sanitizer report"; fi
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "ok $case"
