// The output stage per audio block: one AudioBlock record through decoding,
// the output bandpass, the AGC, fades, limiter, volume and balance onto the
// sound queue, and the sound callback taking it; against the AGC alone and
// the bandpass alone. A block is 50 ms of audio: the fraction of one core is
// the time per block x 20 ("cpu_pct"). And the stage while it records a
// take, its file flushed to the drive while written against flushed at its
// end only.
#include "dsp/iir_design.h"
#include "dsp/sosfilt.h"
#include "radio/audio_agc.h"
#include "radio/radioOutputStage.h"
#include "radio/radio_messages.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace rm = radio_messages;
using Record = json_value::Json;

struct QuietStream : sound_output_device::OutputStream {
    void start() override {}
    void stop() override {}
    void abort() override {}
    void close() override {}
    bool active() const override { return true; }
    double latency() const override { return 0.0; }
};

std::vector<float> voice(int n, int rate, int offset)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 1000 * (offset + i) / rate) +
                                  0.05 * std::sin(2 * std::numbers::pi * 2700 * (offset + i) / rate));
    return v;
}

Record bandpass(int rate)
{
    const std::array<double, 2> edges{100.0, 4000.0};
    const auto sos = iir_design::butter_sos(4, edges, iir_design::BType::bandpass, rate);
    const auto zi = sosfilt::sosfilt_zi(sos);
    Record s = Record::array(), z = Record::array();
    for (const auto& c : sos)
        s.push_back(c);
    for (const auto& p : zi)
        z.push_back(p);
    return Record::array({s, z});
}

// A stage as it plays `rate` on a stream that never waits, with 20 blocks
// of 50 ms of voice to feed it round and round.
struct PlayingStage {
    explicit PlayingStage(int rate)
        : n(rate / 20), credit(radio_shm::PipelineCredit::create(3)),
          stage(process_context::get_context().make_queue(), process_context::get_context().make_queue(),
                process_context::get_context().make_queue(), radio_shm::PipelineCredit::attach(credit.descriptor()))
    {
        stage.log = [](std::string_view) {};
        stage.remote_audio_pc_muted = true;
        stage.process_config(rm::to_record(rm::ConfigUpdate{
            rm::TAG_CONFIG,
            {{"sampling_rate_af_hz", rate}, {"samples_per_block_af", n}, {"output_bandpass", bandpass(rate)},
             {"demodulator", "AM"}}}));
        stage.output_stream = std::make_unique<QuietStream>();
        stage.remote_audio_pc_muted = false;
        stage.volume = 0.7;
        stage.start_event_forwarder();
        for (int k = 0; k < 20; ++k) {
            rm::AudioBlock b;
            b.request_id = 1;
            b.block_count = k;
            b.restart_flag = k == 0;
            b.data_l = voice(n, rate, k * n);
            blocks.push_back(rm::to_record(b));
        }
        stage.process_request_data(blocks[0]);
        device.resize(2 * n);
    }
    ~PlayingStage()
    {
        stage.stop_event_forwarder();
        credit.close();
        credit.unlink();
    }
    // The next block through the stage and the sound callback.
    void play()
    {
        stage.process_request_data(blocks[k]);
        stage.sound_callback(device.data(), n, nullptr, nullptr);
        benchmark::DoNotOptimize(device.data());
        k = k + 1 < blocks.size() ? k + 1 : 1;
    }

    int n;
    radio_shm::PipelineCredit credit;
    radioOutputStage::RadioOutputStage stage;
    std::vector<Record> blocks;
    std::vector<float> device;
    std::size_t k = 1;
};

void BM_OutputStagePerBlock(benchmark::State& state)
{
    PlayingStage playing(static_cast<int>(state.range(0)));
    for (auto _ : state)
        playing.play();
    // seconds of CPU per second of audio, in percent
    state.counters["cpu_pct"] = benchmark::Counter(
        1.0 / 20 / 100, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * playing.n);
}
BENCHMARK(BM_OutputStagePerBlock)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The stage playing 24 kHz while it records takes of 20 s of audio (400
// blocks) into the temporary folder, alternately flushed while written and
// flushed at their end only: the process's CPU time (the flusher's thread
// and the flushes' system time included) per second of audio of each, and
// their ratio ("flushing_ratio"). The blocks come far faster than they are
// heard, so the flush period is scaled to their pace: one flush per 100
// blocks, the data of 5 s of audio each, as the recorder flushes at play.
void BM_OutputStageRecordingFlushedWhileWritten(benchmark::State& state)
{
    constexpr int kBlocks = 400, kBlocksPerFlush = 100;
    PlayingStage playing(24000);
    std::string folder = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    const std::string path = folder + "/take.wav";
    const auto take = [&](std::chrono::milliseconds flush_period) {
        playing.stage.recorder_flush_period = flush_period;
        const double cpu = process_cpu_seconds();
        playing.stage.process_request_recording_start(Record::array({"recording-start", path}));
        for (int i = 0; i < kBlocks; ++i)
            playing.play();
        playing.stage.process_request_recording_stop(Record::array({"recording-stop", true}));
        const double spent = process_cpu_seconds() - cpu;
        std::filesystem::remove(path);
        return spent;
    };
    // the pace: the wall time of a take's blocks
    const auto t0 = std::chrono::steady_clock::now();
    take({});
    const auto per_block = (std::chrono::steady_clock::now() - t0) / kBlocks;
    const auto period = std::max(std::chrono::milliseconds(1),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(per_block * kBlocksPerFlush));
    double plain = 0, flushed = 0;
    for (auto _ : state) {
        const double without = take({}), with = take(period);
        plain += without;
        flushed += with;
        state.SetIterationTime(without + with);
    }
    std::filesystem::remove_all(folder);
    const double audio_seconds = static_cast<double>(state.iterations()) * kBlocks / 20;
    state.counters["plain_cpu_pct"] = 100 * plain / audio_seconds;
    state.counters["flushed_cpu_pct"] = 100 * flushed / audio_seconds;
    state.counters["flushing_ratio"] = flushed / plain;
    state.counters["flush_period_ms"] = static_cast<double>(period.count());
}
BENCHMARK(BM_OutputStageRecordingFlushedWhileWritten)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AgcAlonePerBlock(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = rate / 20;
    audio_agc::AudioAgc agc(rate, n);
    const auto source = voice(n, rate, 0);
    std::vector<float> block(n);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        agc.process(block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AgcAlonePerBlock)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

void BM_BandpassAlonePerBlock(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = rate / 20;
    const std::array<double, 2> edges{100.0, 4000.0};
    sosfilt::SosFilter filter(iir_design::butter_sos(4, edges, iir_design::BType::bandpass, rate));
    const auto source = voice(n, rate, 0);
    std::vector<float> block(n);
    for (auto _ : state) {
        filter.process(source, block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BandpassAlonePerBlock)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace
