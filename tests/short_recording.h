// The shortest recording the f10k import takes: 80 s of a Perseus recording
// at 125 kHz around 1 MHz with three carriers, for tests that need a small
// analysis document of the batch importer.
#pragma once

#include "synth.h"

#include <filesystem>

inline std::filesystem::path write_short_recording(const std::filesystem::path& folder)
{
    synth::Recording r;
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 125000 * 80;
    r.signal.tones = {{0, 0.3}, {20000, 0.05}, {-30000, 0.01}};
    r.signal.noise_rms = 0.001;
    return synth::write_recording(folder, r);
}
