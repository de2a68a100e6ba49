// Queue throughput within one process: encode, feeder thread, socket, decode;
// and the record reader that refuses deep nesting against the library's own
// reader of the same bytes ("vs_library", measured in turns in one run).
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_codec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

// Reads of one record's MessagePack: arg 0 a stage's report (a few levels,
// numbers and texts), arg 1 a record nested 1000 levels deep.
void BM_RecordFromMessagePack(benchmark::State& state)
{
    process_context::Record record;
    if (state.range(0) == 0) {
        record = {"DATA", 17, {{"date", 1710525602500000}, {"level", -73.5}, {"name", "carrier"}}};
        record[2]["signal"] = std::vector<double>(400, -91.5);
    } else {
        record = nullptr;
        for (int i = 0; i < 1000; ++i)
            record = process_context::Record::array({std::move(record)});
    }
    const std::vector<std::uint8_t> bytes = process_context::Record::to_msgpack(record);
    constexpr int reads = 200;
    double own_s = 0;
    double library_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto t0 = Clock::now();
        for (int i = 0; i < reads; ++i)
            benchmark::DoNotOptimize(process_context::Record::from_msgpack(bytes));
        library_s += std::chrono::duration<double>(Clock::now() - t0).count();
        state.ResumeTiming();
        const auto t1 = Clock::now();
        for (int i = 0; i < reads; ++i)
            benchmark::DoNotOptimize(record_codec::from_msgpack(bytes));
        own_s += std::chrono::duration<double>(Clock::now() - t1).count();
    }
    state.SetItemsProcessed(state.iterations() * reads);
    state.counters["vs_library"] = own_s / library_s;
}
BENCHMARK(BM_RecordFromMessagePack)->Arg(0)->Arg(1);

}  // namespace
