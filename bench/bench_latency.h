// Median, worst and best of a series of latencies as a benchmark's counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// Skips the benchmark with `failure` unless all `expected` measurements came in.
inline void report_latencies(benchmark::State& state, std::vector<double> latencies_ms, std::size_t expected,
                             const char* failure)
{
    if (latencies_ms.size() != expected || expected < 2) {
        state.SkipWithError(failure);
        return;
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const std::size_t n = latencies_ms.size();
    state.counters["median_ms"] = n % 2 ? latencies_ms[n / 2] : (latencies_ms[n / 2 - 1] + latencies_ms[n / 2]) / 2;
    state.counters["worst_ms"] = latencies_ms.back();
    state.counters["best_ms"] = latencies_ms.front();
}
