#!/usr/bin/env bash
# scripts/bench_table.py over the results of a filtered run: a benchmark
# program none of whose benchmarks match the filter writes an empty file,
# which is skipped; the other results make the table.
# Usage: bench_table_test.sh <a benchmark program>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # expect <name> <expected status> <text the output holds> <files...>
  local name=$1 status=$2 text=$3 out got
  shift 3
  out=$(python3 "$root/scripts/bench_table.py" "$@" 2>&1); got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: status $got, output:"; echo "$out"; failed=$((failed + 1))
  else
    echo "ok   $name"
  fi
}
"$1" --benchmark_filter='^no benchmark has this name$' --benchmark_format=json \
     --benchmark_out="$work/missed.json" --benchmark_out_format=json >/dev/null 2>&1
if [ -s "$work/missed.json" ]; then
  echo "FAIL: a run that matched nothing wrote results:"; cat "$work/missed.json"; failed=$((failed + 1))
fi
cat > "$work/one.json" <<'JSON'
{"context": {}, "benchmarks": [{"name": "BM_Read/65536", "run_type": "iteration", "iterations": 3,
  "real_time": 12.5, "cpu_time": 12.0, "time_unit": "ms", "bytes_per_second": 2.5e9, "ratio_to_pread": 0.91}]}
JSON
expect "empty results are skipped" 0 "BM_Read/65536  12.5 ms  2.50 GB/s, ratio_to_pread=0.91" \
       "$work/missed.json" "$work/one.json" "$work/missed.json"
expect "nothing but empty results" 0 "no benchmark results" "$work/missed.json"
exit $((failed > 0))
