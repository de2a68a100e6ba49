// Queue throughput within one process: encode, feeder thread, socket, decode;
// the record reader that refuses deep nesting against the library's own
// reader of the same bytes ("vs_library", measured in turns in one run); and
// the memory a burst of records of a wrong shape leaves behind.
#include "os/osapi_process.h"
#include "process_memory.h"
#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

using process_context::Record;

Record nested(std::size_t depth)
{
    Record r = nullptr;
    for (std::size_t i = 0; i < depth; ++i)
        r = Record::array({std::move(r)});
    return r;
}

// Record `i` of a burst, of a wrong shape for the reader below: wrong kinds,
// values out of range, long texts, big arrays, objects and blobs, deep
// nesting. Their long parts double from 1 KiB up to `largest` bytes.
Record wrong_record(std::size_t i, std::size_t largest)
{
    std::size_t steps = 1;
    while ((std::size_t{1024} << steps) <= largest)
        ++steps;
    const std::size_t big = std::size_t{1024} << (i / 10 % steps);
    switch (i % 10) {
    case 0: return Record::array({"data", 999, Record::binary(std::vector<std::uint8_t>(big, 7))});
    case 1: return Record::array({"data", -1});
    case 2: return Record::array({"FFT_DATA", 1, std::vector<std::string>(big / 8, "x")});
    case 3: return Record::array({"PLAYBACK_INFO", 1, std::string(big, 'p')});
    case 4: return Record::array({"config", nested(record_codec::MAX_DEPTH / 2)});
    case 5: {
        // an object's keys cost its reader a search each: a few thousand
        Record settings = Record::object();
        for (std::size_t k = 0; k < std::min<std::size_t>(big / 64, 4096); ++k)
            settings["key " + std::to_string(k)] = std::string(big / 4096 + 40, 'v');
        return Record::array({"config", settings});
    }
    case 6: return Record::array({12345, std::string(big, 't')});
    case 7: return Record::array({"fft", 1, std::vector<double>(big / 8, 1.5)});
    case 8: return Record::array({"data", 3, std::vector<std::int64_t>(big, -1)});
    default: return Record::array({"server-data", "fast", std::string(big, 's')});
    }
}

// A reader of "data" records: the kind, then a ring slot of 0..15.
void read_data(const Record& r)
{
    if (record_reader::text(record_reader::element(r, 0, "kind"), "kind") != "data")
        throw record_reader::WrongShape("not a data record");
    record_reader::integer(record_reader::element(r, 1, "ring slot"), "ring slot", 0, 15);
}

double heap_in_use_bytes()
{
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// A burst of records of a wrong shape on each of 13 queues, whose readers
// drop them; the memory of the process before, and once every reader has
// found its queue idle twice after the burst. Arg 0: 1 as the queues are, 0
// with their give-back of the allocator's free pages left out. Arg 1: 0 all
// queues read by this thread (as the window's own loop reads its queues), 1
// each by a thread of its own.
void BM_QueueWrongRecordBurst(benchmark::State& state)
{
    constexpr std::size_t queues = 13;
    constexpr std::size_t records = 120;
    constexpr std::size_t largest = std::size_t{4} << 20;
    const bool threads = state.range(1) != 0;
    struct Reader {
        process_context::Queue queue;
        std::size_t taken = 0;
        int idle_gets = 0;  // since its last record
        // one get; false when it found nothing
        bool get()
        {
            auto record = queue.get(0.01);
            if (!record) {
                ++idle_gets;
                return false;
            }
            record_reader::take("burst reader", [&] { read_data(*record); });
            idle_gets = 0;
            ++taken;
            return true;
        }
    };
    std::vector<Record> burst;
    for (std::size_t i = 0; i < records; ++i)
        burst.push_back(wrong_record(i, largest));
    for (auto _ : state) {
        std::vector<Reader> readers(queues);
        for (Reader& r : readers) {
            r.queue = process_context::get_context().make_queue();
            if (state.range(0) == 0)
                process_context::QueueAccess::core(r.queue)->give_back = [] {};
        }
        const double rss_before = process_memory::status_bytes("VmRSS");
        const double heap_before = heap_in_use_bytes();
        const auto done = [&](const Reader& r) { return r.taken == records && r.idle_gets >= 2; };
        if (threads) {
            std::vector<std::thread> reading;
            for (Reader& r : readers)
                reading.emplace_back([&r, &done] {
                    while (!done(r))
                        r.get();
                });
            for (const Record& record : burst)
                for (Reader& r : readers)
                    r.queue.put(record);
            for (auto& t : reading)
                t.join();
        } else {
            for (const Record& record : burst) {
                for (Reader& r : readers)
                    r.queue.put(record);
                for (Reader& r : readers)
                    while (!r.get()) {
                    }
            }
            while (!std::all_of(readers.begin(), readers.end(), done))
                for (Reader& r : readers)
                    r.get();
        }
        state.counters["rss_before_MB"] = rss_before / 1e6;
        state.counters["rss_after_MB"] = process_memory::status_bytes("VmRSS") / 1e6;
        state.counters["heap_in_use_before_MB"] = heap_before / 1e6;
        state.counters["heap_in_use_after_MB"] = heap_in_use_bytes() / 1e6;
    }
}
BENCHMARK(BM_QueueWrongRecordBurst)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
