#!/usr/bin/env python3
"""Prints the results of Google Benchmark JSON files as one table."""
import json
import os
import sys


def human(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if abs(value) >= factor:
            return f"{value / factor:.2f} {prefix}{unit}"
    return f"{value:.2f} {unit}"


rows = []
for path in sys.argv[1:]:
    # a program none of whose benchmarks match --benchmark_filter writes an
    # empty file
    if os.path.getsize(path) == 0:
        continue
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        extras = []
        if "bytes_per_second" in b:
            extras.append(human(b["bytes_per_second"], "B/s"))
        if "items_per_second" in b:
            extras.append(human(b["items_per_second"], "items/s"))
        skip = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                "repetitions", "repetition_index", "threads", "iterations", "real_time",
                "cpu_time", "time_unit", "bytes_per_second", "items_per_second",
                "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
        for key, value in b.items():
            if key not in skip and isinstance(value, (int, float)):
                extras.append(f"{key}={value:.3g}")
        if b.get("label"):
            extras.append(b["label"])
        rows.append((b["name"], f'{b["real_time"]:.3g} {b["time_unit"]}', ", ".join(extras)))

if not rows:
    print("no benchmark results")
    sys.exit(0)
w0 = max(len(r[0]) for r in rows + [("benchmark", "", "")])
w1 = max(len(r[1]) for r in rows + [("", "time", "")])
print(f"{'benchmark':<{w0}}  {'time':>{w1}}  throughput and ratios")
print("-" * (w0 + w1 + 24))
for name, time, extra in rows:
    print(f"{name:<{w0}}  {time:>{w1}}  {extra}")
