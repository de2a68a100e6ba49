// Playback diagnosis against what it stands for, in the same run:
// - DspBlock: the DSP capacity phase's block (`_dsp_block`) on 75 ms blocks
//   of a 2 MS/s recording against the input stage's own block path
//   (`process_datablock`, which also cuts the IF blocks into the ring) on the
//   same data, each on its own probe stage; "vs_stage" = stage / block time
//   (goal 1.00 ± 0.05).
// - RawRead: the raw sequential read phase (4 MiB requests, 32 MiB from
//   three quarters into a 128 MiB recording) against a plain 4 MiB pread loop
//   over the same region, both from the page cache; "vs_pread" = pread /
//   phase time (goal ≥ 0.95).
// - SessionEvent: one late block stored at the 200-event limit, against
//   copying the same record into a bounded deque ("vs_copy").
// - SessionSummary: the summary of 200 events after 1000 restarts, with the
//   time in ms ("ms", goal ≤ 1).
#include "radio/playback_diagnostics.h"
#include "radio/playback_session_log.h"

#include "bench_recording.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <vector>

namespace {

namespace pd = playback_diagnostics;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

pd::MeasurementConfig config_for(std::int64_t rate)
{
    pd::MeasurementConfig c;
    c.sampling_rate_hf_hz = rate;
    c.center_frequency_hz = 1000000;
    c.playback_frequency_hz = 1000000 + std::min<std::int64_t>(500000, rate / 4);
    return c;
}

void BM_DspBlock(benchmark::State& state)
{
    const auto config = config_for(2000000);
    auto diagnosis = pd::_geometry(config);
    auto playback = pd::_geometry(config);
    const std::int64_t frames = diagnosis->stage->samples_per_block_hf;
    // a pool past the last-level cache, as the phase uses
    constexpr int kPool = 48;
    std::vector<std::vector<float>> pool(kPool, std::vector<float>(std::size_t(frames) * 2));
    std::mt19937 generator(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto& block : pool)
        for (float& v : block)
            v = normal(generator) * 0.1f;
    std::vector<float> a(pool[0].size()), b(pool[0].size());
    const auto samples = [&](std::vector<float>& values) {
        sdr_data_file::Samples s;
        s.data = values.data();
        s.rows = frames;
        return s;
    };
    double block_s = 0, stage_s = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const auto& source = pool[std::size_t(blocks % kPool)];
        std::copy(source.begin(), source.end(), a.begin());
        std::copy(source.begin(), source.end(), b.begin());
        // the two take turns at going first, so neither finds the other's
        // data in the cache more often
        const auto block_path = [&] {
            const auto t0 = Clock::now();
            pd::_dsp_block(*diagnosis->stage, samples(a));
            block_s += since(t0);
        };
        const auto stage_path = [&] {
            auto& stage = *playback->stage;
            const auto t0 = Clock::now();
            stage.process_datablock(stage.split_channels(samples(b)), {});
            stage_s += since(t0);
            stage.dataset_buffer.clear();
        };
        if (blocks % 2) {
            block_path();
            stage_path();
        } else {
            stage_path();
            block_path();
        }
        ++blocks;
    }
    state.counters["block_ms"] = 1000 * block_s / double(blocks);
    state.counters["stage_ms"] = 1000 * stage_s / double(blocks);
    state.counters["vs_stage"] = stage_s / block_s;
}
BENCHMARK(BM_DspBlock)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_RawRead(benchmark::State& state)
{
    static const BenchRecording recording({{10000, 0.3}}, (128 << 20) / 4, 0.0);
    pd::MeasurementConfig config;
    config.file_path = recording.path.string();
    const pd::Header header = pd::read_header(config.file_path, nullptr);
    constexpr int kMegabytes = 32;
    const std::int64_t bytes_per_frame = header.bytes_per_frame();
    std::int64_t start = header.data_start_pos +
                         static_cast<std::int64_t>(double(header.frame_count()) * double(bytes_per_frame) * 0.75);
    start = std::max(header.data_start_pos, start - start % 65536);
    const std::int64_t length = std::int64_t(kMegabytes) << 20;
    constexpr std::int64_t kChunk = 4 << 20;
    std::vector<char> buffer(kChunk);
    const auto pread_pass = [&] {
        const int fd = ::open(config.file_path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto t0 = Clock::now();
        for (std::int64_t at = start; at < start + length; at += kChunk)
            if (::pread(fd, buffer.data(), kChunk, at) != kChunk)
                std::abort();
        const double s = since(t0);
        ::close(fd);
        return s;
    };
    const auto services = pd::MeasurementServices::system();
    pread_pass();  // into the page cache
    double pread_s = 0, phase_s = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        pread_s += pread_pass();
        const auto result = pd::_phase_raw_read(config, header, kMegabytes, {}, services);
        if (result.contains("error"))
            std::abort();
        phase_s += result["seconds"].get<double>();
        ++passes;
    }
    state.SetBytesProcessed(passes * length);
    state.counters["vs_pread"] = pread_s / phase_s;
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->MinTime(3);

pd::Record stall_record()
{
    return {{"elapsed_ms", 80.0}, {"read_ms", 60.0}, {"dsp_ms", 5.0}, {"other_ms", 15.0}, {"from_file", true},
            {"file_index", 0},    {"file_offset", 4800}, {"reopened", false}, {"waiting_for_data", false},
            {"prepared_blocks", 1}, {"in_flight", 2}, {"suppressed", 0}};
}

void BM_SessionEvent(benchmark::State& state)
{
    playback_session_log::begin();
    const auto record = stall_record();
    for (std::size_t i = 0; i < playback_session_log::MAX_EVENTS; ++i)
        playback_session_log::record_stall(record);
    std::deque<pd::Record> copies(playback_session_log::MAX_EVENTS, record);
    double log_s = 0, copy_s = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i)
            playback_session_log::record_stall(record);
        log_s += since(t0);
        t0 = Clock::now();
        for (int i = 0; i < 100; ++i) {
            copies.push_back(record);
            copies.pop_front();
        }
        copy_s += since(t0);
        n += 100;
    }
    state.counters["event_us"] = 1e6 * log_s / double(n);
    state.counters["vs_copy"] = copy_s / log_s;
}
BENCHMARK(BM_SessionEvent);

void BM_SessionSummary(benchmark::State& state)
{
    playback_session_log::begin();
    for (int i = 0; i < 1000; ++i)
        playback_session_log::mark("playback start, request " + std::to_string(i));
    for (int i = 0; i < 100; ++i) {
        playback_session_log::record({{"kind", "interrupted"}, {"in_flight", 1}, {"credit_depth", 3}, {"played", i * 10},
                                      {"verdict", "1 block(s) in flight, none ready in time"}});
        playback_session_log::record({{"kind", "resumed"}, {"duration_ms", 40.0}, {"silent_callbacks", 2}});
        playback_session_log::record_stall(stall_record());
    }
    double s = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(playback_session_log::summary());
        s += since(t0);
        ++n;
    }
    state.counters["ms"] = 1000 * s / double(n);
}
BENCHMARK(BM_SessionSummary)->Unit(benchmark::kMicrosecond);

}  // namespace
