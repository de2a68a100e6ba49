// Queue throughput within one process: encode, feeder thread, socket, decode.
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_codec.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_QueueFloatBlocks(benchmark::State& state)
{
    const auto samples = static_cast<std::size_t>(state.range(0));
    const std::vector<float> block(samples, 0.25f);
    auto queue = process_context::get_context().make_queue();
    const process_context::Record record = {{"seq", 1}, {"samples", record_codec::encode_array<float>(block)}};
    for (auto _ : state) {
        queue.put(record);
        auto back = queue.get(10.0);
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples * sizeof(float)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueFloatBlocks)->Arg(256)->Arg(16384)->Arg(1 << 20)->UseRealTime();

// Records in flight: many puts, then the reader catches up.
void BM_QueueBurst(benchmark::State& state)
{
    auto queue = process_context::get_context().make_queue();
    const process_context::Record record = {{"freq", 9540000}, {"level", -73.5}, {"name", "carrier"}};
    constexpr int burst = 1000;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            queue.put(record);
        for (int i = 0; i < burst; ++i)
            benchmark::DoNotOptimize(queue.get(10.0));
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_QueueBurst)->UseRealTime();

}  // namespace
