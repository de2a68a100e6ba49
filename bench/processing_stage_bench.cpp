// Per-block cost of the processing stage: one IF block through the whole
// chain (copy out of the ring, noise blanker where its group's defaults have
// it on, demodulation, spectrum,
// decimation, records put on their queues) for AM, SAM, USB and FM at the
// rates the radio runs them, 20 blocks per second. A reader thread empties
// the output queues meanwhile, as the other stages would.
#include "dsp/fir_design.h"
#include "radio/audio_agc.h"
#include "radio/noise_blanker.h"
#include "radio/radioProcessingStage.h"
#include "runtime/record_codec.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

using radioProcessingStage::Complex;
using Record = json_value::Json;

Record bandpass(double centre, double width, double rate)
{
    const auto h = fir_design::firwin(599, width / 2, "hamming", true, true, rate);
    std::vector<Complex> taps(h.size());
    for (std::size_t n = 0; n < h.size(); ++n)
        taps[n] = h[n] * std::polar(1.0, 2 * std::numbers::pi * centre * double(n) / rate);
    return record_codec::encode_array<Complex>(taps);
}

void BM_ProcessingStageBlock(benchmark::State& state, const char* demodulator)
{
    const bool fm = std::string(demodulator) == "FM";
    const int rate = fm ? 240000 : 48000, ov = fm ? 3000 : 600, core = rate / 20;
    auto ring = radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                              radio_shm::DType::complex64);
    auto credit = radio_shm::PipelineCredit::create(3);
    credit.reset(1);
    auto& ctx = process_context::get_context();
    auto in = ctx.make_queue(), out = ctx.make_queue(), info = ctx.make_queue(), carrier = ctx.make_queue();
    std::atomic<bool> done = false;
    std::jthread reader([&] {
        while (!done) {
            bool any = false;
            for (auto* q : {&out, &info, &carrier})
                while (q->get(0.0))
                    any = true;
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        radioProcessingStage::RadioProcessingStage stage(in, out, info, carrier, ring, credit);
        stage.reset();
        const std::string d = demodulator;
        // every group's blanker defaults and the demodulator's group, as the
        // player sends them (on for AM and SSB, off for wideband FM)
        Record s = {{"sampling_rate_if_hz", rate}, {"sampling_rate_af_hz", fm ? 48000 : 24000},
                    {"processing_blocks_per_second", 20}, {"overlap_size_if", ov}, {"overlap_size_af", ov / (fm ? 5 : 2)},
                    {"carrier_offset_correction", 1.0}, {"demodulator", d}, {"carrier_offset", 0.0}};
        s["bandpass"] = fm ? bandpass(0, 150000, rate) : d == "USB" ? bandpass(1750, 3480, rate) : bandpass(0, 9000, rate);
        if (d == "USB")
            s["bfo"] = {1.0, 0.0};
        stage.handle(Record::array({"fftdatasize", 350}));
        stage.handle(Record::array({"noiseblanker", noise_blanker::to_record(noise_blanker::load_all(nullptr))}));
        stage.handle(Record::array({"noiseblanker-group", audio_agc::group_of(d, true)}));
        stage.handle(radio_messages::to_record(radio_messages::ConfigUpdate{"config", s}));

        // an AM carrier, 30 % modulated at 1 kHz, 2 kHz off the tuned frequency
        std::vector<std::complex<float>> samples(std::size_t(core + 2 * ov));
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double t = double(n) / rate;
            const auto v = std::polar(0.3 * (1 + 0.3 * std::cos(2 * std::numbers::pi * 1000 * t)),
                                      2 * std::numbers::pi * 2000 * t);
            samples[n] = {float(v.real()), float(v.imag())};
        }
        const auto [slot, length] = *ring.write(samples);
        radio_messages::DataBlock block;
        block.request_id = 1;
        block.slot = slot;
        block.length = length;
        block.restart_flag = true;
        stage.handle(radio_messages::to_record(block));
        block.restart_flag = false;
        const Record record = radio_messages::to_record(block);

        for (auto _ : state)
            stage.handle(record);
    }
    done = true;
    // inverted rates: elapsed seconds / value
    const auto per = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["us_per_block"] = benchmark::Counter(double(state.iterations()) * 1e-6, per);
    // share of one core at 20 blocks per second, in percent
    state.counters["core_pct"] = benchmark::Counter(double(state.iterations()) / (20.0 * 100.0), per);
    state.SetItemsProcessed(int64_t(state.iterations()) * (core + 2 * ov));
    ring.close();
    ring.unlink();
    credit.close();
    credit.unlink();
}
BENCHMARK_CAPTURE(BM_ProcessingStageBlock, AM, "AM")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProcessingStageBlock, SAM, "SAM")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProcessingStageBlock, USB, "USB")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProcessingStageBlock, FM, "FM")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
