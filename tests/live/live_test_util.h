// Helpers of the live tests (beside the analysis tests' private folder and
// UTC dates): Linrad files of a given length whose samples are zero (sparse), for
// tests of the frame space that need long recordings but no signal.
#pragma once

#include "base/helpers_dates.h"
#include "analysis/test_util.h"
#include "synth.h"

#include <filesystem>
#include <fstream>
#include <string>

using LiveTempDir = AnalysisTempDir;

inline constexpr std::int64_t kRate = 2000000;
inline constexpr std::int64_t kLinradHeader = 41;

// A one-channel 16-bit Linrad file starting at `start` holding `frames` zero frames.
inline std::string linrad_file(const std::filesystem::path& path, helpers::DateTime start, std::int64_t frames,
                               int channels = 1, std::int64_t rate = kRate)
{
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = rate;
    r.signal.num_iq_channels = channels;
    r.center_frequency_hz = 1000000;
    r.start = start;
    const auto header = synth::linrad_file_header(r);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                static_cast<std::streamsize>(header.size()));
    std::filesystem::resize_file(path, kLinradHeader + frames * 4 * channels);
    return path.string();
}

inline void grow_to(const std::string& path, std::int64_t frames, int channels = 1)
{
    std::filesystem::resize_file(path, kLinradHeader + frames * 4 * channels);
}
