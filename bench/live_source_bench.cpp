// The live source's share of one core at 10 MS/s complex float: one second
// of samples read as whole, dated blocks from the test receiver, which only
// copies a precomputed tone table, so the figure is the source's block
// assembly, timeline and lost-sample accounting plus the driver's own copy.
// "core_percent" is the share of one core that one second of signal costs.
// With overflow_every, every n-th device read reports an overflow, so the
// partial-block keeping and the re-alignment of the timeline are paid too.
#include "devices/radio_live_source.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr double kRate = 10e6;

void BM_LiveSourceOneSecondAt10MSps(benchmark::State& state)
{
    ::setenv("SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES, 1);
    if (!radio_live_source::is_available()) {
        state.SkipWithError(radio_live_source::unavailable_reason().c_str());
        return;
    }
    const auto block = static_cast<std::size_t>(state.range(0));
    const auto channels = state.range(1);
    const auto overflow_every = state.range(2);
    const std::string args =
        "driver=ostrelatest" + (overflow_every ? ",overflow_every=" + std::to_string(overflow_every) : std::string());
    radio_live_source::LiveSource source(
        {{"device_args", args}, {"channels", channels == 2 ? json_value::Json{0, 1} : json_value::Json{0}}});
    source.open(kRate, 1e6);
    source.set_block_size(block);
    source.start();
    const auto blocks_per_second = static_cast<std::int64_t>(kRate) / static_cast<std::int64_t>(block);
    double busy = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int64_t n = 0; n < blocks_per_second;) {
            if (const auto b = source.read_block()) {
                benchmark::DoNotOptimize(b->channels->front().data());
                ++n;
            }
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double seconds_of_signal = double(blocks_per_second * static_cast<std::int64_t>(block)) / kRate;
    state.counters["core_percent"] = 100.0 * busy / (seconds_of_signal * double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * blocks_per_second * static_cast<std::int64_t>(block));
    source.close();
}
BENCHMARK(BM_LiveSourceOneSecondAt10MSps)
    ->ArgNames({"block", "channels", "overflow_every"})
    ->Args({25000, 1, 0})
    ->Args({131072, 1, 0})
    ->Args({25000, 2, 0})
    ->Args({25000, 1, 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace
