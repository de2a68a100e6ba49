// A 16-bit Linrad recording at 2 MS/s around 1 MHz in a fresh temporary
// folder, removed with the object.
#pragma once

#include "synth.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

struct BenchRecording {
    static constexpr std::int64_t kRate = 2000000;

    // The signal lasts frames / rate seconds, so 240000000 frames at the default rate make 120 s;
    // a caller that changes only the rate changes the duration too.
    BenchRecording(std::vector<synth::Tone> tones, std::int64_t frames, double noise_rms, std::int64_t rate = kRate)
    {
        // mkdtemp replaces the X's in place, so the template must be a writable string and is
        // copied to dir only after the call.
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = rate;
        r.signal.frames = frames;
        r.signal.tones = std::move(tones);
        r.signal.noise_rms = noise_rms;
        r.center_frequency_hz = 1000000;
        path = synth::write_recording(dir, r);
    }
    ~BenchRecording() { std::filesystem::remove_all(dir); }
    // A copy's destructor would delete the folder while the other object still points into it.
    BenchRecording(const BenchRecording&) = delete;
    BenchRecording& operator=(const BenchRecording&) = delete;

    std::filesystem::path dir;
    std::filesystem::path path;
};
