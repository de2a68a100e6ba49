// Synthetic recordings and jobs for the analysis method tests.
#pragma once

#include "analysis/import_helpers.h"
#include "recordings/sdr_wav_header.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace method_rig {

using Record = json_value::Json;

inline const Record kSettings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// A private folder per test, removed afterwards.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-methods-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A float32 recording of the signal at the centre frequency; answers its
    // path, with file_format and scale_factor from its header.
    std::string write(const synth::Signal& signal, std::int64_t center_frequency_hz)
    {
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::FLOAT;
        r.signal = signal;
        r.center_frequency_hz = center_frequency_hz;
        const auto path = synth::write_recording(dir / std::to_string(++count), r);
        const sdr_wav_header::SdrWavHeader header(path, kSettings);
        EXPECT_TRUE(header.format);
        file_format = header.format.value_or("");
        scale_factor = header.scale_factor;
        return path.string();
    }

    // `count` measurements of `frames` frames each, back to back from frame 0.
    static Record measurements(const std::string& path, int count, std::int64_t frames)
    {
        Record list = Record::array();
        for (int m = 0; m < count; ++m)
            list.push_back(Record::array({Record::array({path, m * frames, frames})}));
        return list;
    }

    std::filesystem::path dir;
    std::string file_format;
    double scale_factor = 1.0;
    int count = 0;
};

}  // namespace method_rig
