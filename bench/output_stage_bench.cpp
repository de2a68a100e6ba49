// The output stage per audio block: one AudioBlock record through decoding,
// the output bandpass, the AGC, fades, limiter, volume and balance onto the
// sound queue, and the sound callback taking it; against the AGC alone and
// the bandpass alone. A block is 50 ms of audio: the fraction of one core is
// the time per block x 20 ("cpu_pct").
#include "dsp/iir_design.h"
#include "dsp/sosfilt.h"
#include "radio/audio_agc.h"
#include "radio/radioOutputStage.h"
#include "radio/radio_messages.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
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

void BM_OutputStagePerBlock(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int n = rate / 20;
    auto info = process_context::get_context().make_queue();
    auto credit = radio_shm::PipelineCredit::create(3);
    radioOutputStage::RadioOutputStage stage(process_context::get_context().make_queue(),
                                             process_context::get_context().make_queue(), info,
                                             radio_shm::PipelineCredit::attach(credit.descriptor()));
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
    std::vector<Record> blocks;
    for (int k = 0; k < 20; ++k) {
        rm::AudioBlock b;
        b.request_id = 1;
        b.block_count = k;
        b.restart_flag = k == 0;
        b.data_l = voice(n, rate, k * n);
        blocks.push_back(rm::to_record(b));
    }
    stage.process_request_data(blocks[0]);
    std::vector<float> device(2 * n);
    std::size_t k = 1;
    for (auto _ : state) {
        stage.process_request_data(blocks[k]);
        stage.sound_callback(device.data(), n, nullptr, nullptr);
        benchmark::DoNotOptimize(device.data());
        k = k + 1 < blocks.size() ? k + 1 : 1;
    }
    // seconds of CPU per second of audio, in percent
    state.counters["cpu_pct"] = benchmark::Counter(
        1.0 / 20 / 100, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * n);
    stage.stop_event_forwarder();
    credit.close();
    credit.unlink();
}
BENCHMARK(BM_OutputStagePerBlock)->Arg(24000)->Arg(48000)->Unit(benchmark::kMicrosecond);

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
