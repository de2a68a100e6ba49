// A processing stage in the test process: its own ring, credit and queues.
// The test plays the input stage: it cuts a sample stream into overlapping IF
// blocks, writes them into the ring and hands the stage their DataBlocks.
#pragma once

#include "dsp/fir_design.h"
#include "radio/radioProcessingStage.h"
#include "radio/radio_messages.h"
#include "runtime/record_codec.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace stage_rig {

using Record = json_value::Json;
using cf = std::complex<float>;
using radioProcessingStage::Complex;

inline constexpr std::int64_t kRequest = 7;

// IF bandpass as the radio controller makes it: a 599-tap Hamming low-pass of
// half the width, shifted to the centre.
inline Record bandpass(double centre, double width, double rate)
{
    const auto h = fir_design::firwin(599, width / 2, "hamming", true, true, rate);
    std::vector<Complex> taps(h.size());
    for (std::size_t n = 0; n < h.size(); ++n)
        taps[n] = h[n] * std::polar(1.0, 2 * std::numbers::pi * centre * double(n) / rate);
    return record_codec::encode_array<Complex>(taps);
}

// The settings a playback start brings: AM-family rates or FM's.
inline Record settings(const std::string& demodulator)
{
    const bool fm = demodulator == "FM";
    Record s = {
        {"sampling_rate_if_hz", fm ? 240000 : 48000},
        {"sampling_rate_af_hz", fm ? 48000 : 24000},
        {"processing_blocks_per_second", 20},
        {"overlap_size_if", fm ? 3000 : 600},
        {"overlap_size_af", fm ? 600 : 300},
        {"carrier_offset_correction", 1.0},
        {"fm_preemphasis_us", 50},
        {"iq_server_enabled", false},
        {"playback_frequency_hz", 1000000.0},
        {"playback_continues", false},
        {"demodulator", demodulator},
        {"binaural_mode", "OFF"},
        {"carrier_offset", 0.0},
        {"bfo", nullptr},
        {"if_shift", nullptr},
        {"bandstop", nullptr},
        {"eliminators", Record::array()},
        {"cochannel_eliminator", false},
    };
    s["bandpass"] = fm ? bandpass(0, 150000, 240000) : bandpass(0, 10000, 48000);
    return s;
}

// A stream sample generator: sample index (at the IF rate) -> value.
using Signal = std::function<Complex(std::int64_t)>;

inline Signal tone(double hz, double rate, double amplitude = 1.0)
{
    return [=](std::int64_t n) { return std::polar(amplitude, 2 * std::numbers::pi * hz * double(n) / rate); };
}

struct StageRig {
    radio_shm::SharedRing ring =
        radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                      radio_shm::DType::complex64);
    radio_shm::PipelineCredit credit = radio_shm::PipelineCredit::create(3);
    process_context::Queue in = process_context::get_context().make_queue();
    process_context::Queue out = process_context::get_context().make_queue();
    process_context::Queue info = process_context::get_context().make_queue();
    process_context::Queue carrier = process_context::get_context().make_queue();
    radioProcessingStage::RadioProcessingStage stage{in, out, info, carrier, ring, credit};
    std::int64_t next_block = 0;

    StageRig()
    {
        credit.reset(kRequest);
        stage.reset();  // as run() does before the first request
    }
    ~StageRig()
    {
        ring.close();
        ring.unlink();
        credit.close();
        credit.unlink();
    }

    void config(const Record& s) { stage.handle(radio_messages::to_record(radio_messages::ConfigUpdate{"config", s})); }

    int core() const { return int(stage.sample_rate_if / stage.blocks_per_second); }

    // Block k of the stream: samples [k * core, k * core + core + 2 ov).
    std::vector<cf> cut(const Signal& signal, std::int64_t k) const
    {
        const int ov = stage.overlap_size_if;
        std::vector<cf> b(std::size_t(core() + 2 * ov));
        for (std::size_t i = 0; i < b.size(); ++i) {
            const Complex v = signal(k * core() + std::int64_t(i));
            b[i] = cf(float(v.real()), float(v.imag()));
        }
        return b;
    }

    radio_messages::DataBlock data_block(const std::vector<cf>& samples, std::int64_t request_id = kRequest)
    {
        const auto [slot, length] = *ring.write(samples);
        radio_messages::DataBlock b;
        b.request_id = request_id;
        b.block_count = next_block;
        b.date = radio_messages::Date(std::chrono::seconds(1700000000) + std::chrono::milliseconds(50 * next_block));
        b.slot = slot;
        b.length = length;
        b.restart_flag = next_block == 0;
        return b;
    }

    // Sends the next block of the stream.
    void play(const Signal& signal)
    {
        stage.handle(radio_messages::to_record(data_block(cut(signal, next_block))));
        ++next_block;
    }

    // Everything the stage sent to q with that tag, in order, taken out of
    // what was read from all three output queues. This process's sender
    // serves the queues in turn, so all of them are read until 0.1 s passes
    // without a record.
    std::vector<Record> take(process_context::Queue& q, const std::string& tag)
    {
        std::vector<Record>* stores[] = {&from_out, &from_info, &from_carrier};
        process_context::Queue* queues[] = {&out, &info, &carrier};
        for (int idle = 0; idle < 5;) {
            bool any = false;
            for (int i = 0; i < 3; ++i)
                while (auto r = queues[i]->get(0.0)) {
                    stores[i]->push_back(std::move(*r));
                    any = true;
                }
            idle = any ? 0 : idle + 1;
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto& store = *stores[&q == &out ? 0 : &q == &info ? 1 : 2];
        std::vector<Record> got, rest;
        for (auto& r : store)
            (radio_messages::tag_of(r) == tag ? got : rest).push_back(std::move(r));
        store = std::move(rest);
        return got;
    }
    std::vector<Record> from_out, from_info, from_carrier;
    std::vector<radio_messages::AudioBlock> audio()
    {
        std::vector<radio_messages::AudioBlock> blocks;
        for (const auto& r : take(out, radio_messages::TAG_AUDIO))
            blocks.push_back(radio_messages::from_record<radio_messages::AudioBlock>(r));
        return blocks;
    }
};

// Amplitude and phase of the frequency `hz` in x (sampled at `rate`), by
// correlation over whole samples.
inline std::complex<double> component(const std::vector<double>& x, double hz, double rate)
{
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar(1.0, -2 * std::numbers::pi * hz * double(n) / rate);
    return 2.0 * sum / double(x.size());
}

}  // namespace stage_rig
