// The input stage's work on a 2 MS/s 16-bit recording, per HF block of
// 150000 frames (75 ms of recording) at the player's rates (IF 48 kHz, 20
// blocks per second). "core_pct" is the share of one core that a second of
// recording costs. The whole stage (read + mix-down + resample + ring write)
// is measured together with its lower bound, the same reads and the mixer
// alone, in the same run ("vs_bound"); the steps are also measured one by one.
#include "native/ostrela_lib.h"
#include "radio/radioInputStage.h"
#include "radio/sample_buffer.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include "bench_recording.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using radioInputStage::RadioInputStage;
using Sample = std::complex<float>;

constexpr std::int64_t kRate = 2000000;
constexpr std::int64_t kBlock = 150000;  // HF frames per block at these rates
constexpr double kBlockSeconds = double(kBlock) / double(kRate);
constexpr std::int64_t kFrames = 8 * kRate;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Recording : BenchRecording {
    Recording()
        : BenchRecording({{10000.0, 0.3, 0.0, -1}, {-300000.0, 0.2, 1.0, -1}}, kFrames, 0.01)
    {
        const sdr_wav_header::SdrWavHeader h(path);
        entry = {{"path", path.string()},
                 {"date", h.datetimeutc->time_since_epoch().count()},
                 {"frames", *h.frames},
                 {"file_format", *h.format}};
    }
    json_value::Json entry;
};

const Recording& recording()
{
    static const Recording r;
    return r;
}

json_value::Json start_request()
{
    return json_value::Json::array(
        {"start", 1,
         {{"sampling_rate_hf_hz", kRate},
          {"sampling_rate_if_hz", 48000},
          {"sampling_rate_af_hz", 24000},
          {"processing_blocks_per_second", 20},
          {"advanced_settings", nullptr},
          {"center_frequency_hz", 1000000},
          {"playback_frequency_hz", 1010000},
          {"file_list", json_value::Json::array({recording().entry})},
          {"file_index_start", 0},
          {"frame_number_start", 0}}});
}

// A stage as the radio runs it, with a ring and a credit of its own.
struct Stage {
    Stage()
        : ring(radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                             radio_shm::DType::complex64)),
          credit(radio_shm::PipelineCredit::create(RadioInputStage::pipeline_depth)),
          stage(ctx().make_queue(), ctx().make_queue(), ctx().make_queue(), &ring, &credit)
    {
        stage.process_request_start(start_request());
    }
    ~Stage()
    {
        stage.close_current_file();
        ring.close();
        ring.unlink();
        credit.close();
        credit.unlink();
    }
    static process_context::Context& ctx() { return process_context::get_context(); }

    // one HF block; the recording starts again at its end
    void block()
    {
        if (!stage.prepare_data())
            stage.process_request_start(start_request());
        stage.dataset_buffer.clear();
    }

    radio_shm::SharedRing ring;
    radio_shm::PipelineCredit credit;
    RadioInputStage stage;
};

// The stage's reader: read-ahead over 16 buffers, one reused array.
std::unique_ptr<sdr_data_file::SampleReader> stage_reader()
{
    const auto& r = recording();
    auto reader = sdr_data_file::get_data_file(r.path, r.entry["file_format"].get<std::string>(), nullptr,
                                               (kRate * 4 + 14) / 15, true, RadioInputStage::PREFETCH_BUFFER_COUNT,
                                               RadioInputStage::PREFETCH_MAX_BYTES);
    reader->seek(0);
    return reader;
}

// Reads the next block, from the start again at the end.
std::span<Sample> read_next(sdr_data_file::SampleReader& reader, std::int64_t& at)
{
    if (at + kBlock > kFrames) {
        at = 0;
        reader.seek(0);
    }
    const auto s = reader.read(kBlock, "-");
    at += kBlock;
    return {reinterpret_cast<Sample*>(const_cast<float*>(s.data)), std::size_t(s.rows)};
}

void set_core_pct(benchmark::State& state, double seconds, std::int64_t blocks, const char* name = "core_pct")
{
    state.counters[name] = 100.0 * seconds / (double(blocks) * kBlockSeconds);
}

void BM_InputStage(benchmark::State& state)
{
    Stage s;
    auto bound_reader = stage_reader();
    std::int64_t bound_at = 0;
    ostrela_lib::Oscillator osc;
    const double step = -2 * std::numbers::pi * 10000 / kRate;
    double stage_s = 0, bound_s = 0, read_ms = 0, dsp_ms = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        s.block();
        stage_s += seconds_since(t0);
        read_ms += s.stage.stall_read_ms;
        dsp_ms += s.stage.stall_dsp_ms;
        t0 = Clock::now();
        const auto data = read_next(*bound_reader, bound_at);
        osc = ostrela_lib::mixer32(data, step, osc.osc_real, osc.osc_imag);
        bound_s += seconds_since(t0);
        ++blocks;
    }
    set_core_pct(state, stage_s, blocks);
    set_core_pct(state, bound_s, blocks, "bound_core_pct");
    state.counters["vs_bound"] = stage_s / bound_s;
    state.counters["read_share"] = read_ms / 1000.0 / stage_s;
    state.counters["dsp_share"] = dsp_ms / 1000.0 / stage_s;
    state.SetItemsProcessed(blocks * kBlock);
}
BENCHMARK(BM_InputStage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Read(benchmark::State& state)
{
    auto reader = stage_reader();
    std::int64_t at = 0;
    double total = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(read_next(*reader, at).data());
        total += seconds_since(t0);
        ++blocks;
    }
    set_core_pct(state, total, blocks);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Mixer(benchmark::State& state)
{
    std::vector<Sample> data(kBlock, Sample(0.1f, -0.1f));
    ostrela_lib::Oscillator osc;
    double total = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        osc = ostrela_lib::mixer32(data, 0.0314, osc.osc_real, osc.osc_imag);
        total += seconds_since(t0);
        ++blocks;
    }
    set_core_pct(state, total, blocks);
}
BENCHMARK(BM_Mixer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The stage's resampler: half-band decimators to 125 kHz, then libsoxr VHQ.
void BM_Resampler(benchmark::State& state)
{
    soxr_resampler::IqResampler r(kRate, 48000, soxr_resampler::Quality::VHQ);
    std::vector<Sample> in(kBlock);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = std::polar(0.3f, float(n) * 0.01f);
    std::vector<Sample> out(r.max_output(kBlock));
    double total = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(r.process(in, out));
        total += seconds_since(t0);
        ++blocks;
    }
    set_core_pct(state, total, blocks);
}
BENCHMARK(BM_Resampler)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The IF side of one HF block: 3600 samples appended, blocks of 3600 cut
// every 2400 and written into the ring.
void BM_CutAndRingWrite(benchmark::State& state)
{
    auto ring = radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                              radio_shm::DType::complex64);
    sample_buffer::ChunkBuffer<Sample> buffer;
    double total = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        std::vector<Sample> if_samples(3600, Sample(0.2f, 0.1f));
        const auto t0 = Clock::now();
        buffer.append(std::move(if_samples));
        while (const auto block = buffer.take(3600, 2400))
            benchmark::DoNotOptimize(ring.write(block->span()));
        total += seconds_since(t0);
        ++blocks;
    }
    set_core_pct(state, total, blocks);
    ring.close();
    ring.unlink();
}
BENCHMARK(BM_CutAndRingWrite)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
