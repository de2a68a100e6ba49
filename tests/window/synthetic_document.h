// An analysis document of the 10 kHz raster (MW 530 to 1700 kHz, 118
// channels, a row every 7.5 s from 2024-03-15 18:00 UTC; 4800 rows are ten
// hours) as the import engine writes it, with random levels.
#pragma once

#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/version.h"

#include "base/json_value.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace synthetic_document {

// Row dates count from this instant, while the default file list spells the same moment as text
// ("2024-03-15 18:00:00.000000"). Move one and the other has to follow.
inline const auto kStart = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(18);

// Recordings of the document: the list of files (ending with the entry
// without a name) and their format as the header reader names it.
struct Recordings {
    json_value::Json file_list;
    std::string file_format;
};

// Without recordings: one Perseus file around 1100 kHz that need not exist.
inline void write_document(const std::filesystem::path& path, int rows, double center_frequency_hz = 1100000,
                           const std::optional<Recordings>& recordings = std::nullopt)
{
    // The raster's upper end follows from this count: 530 + 10 * 117 = 1700 kHz, written as
    // khz_last below.
    constexpr int channels = 118;
    json_value::Json doc;
    doc["id"] = "ostrela data file v1";
    doc["ostrela_version"] = version::program_build;
    doc["analysis_list"] = {"analysis_10k"};
    // Given recordings replace the format here and the file list below. The sampling rate stays 2
    // MHz, and the centre frequency comes from its own parameter.
    doc["general"] = {{"import_path", path.parent_path().string()},
                      {"source_file_format", recordings ? recordings->file_format : "Perseus SDR"},
                      {"qth_name", "Bench"},
                      {"sampling_rate_hz", 2000000},
                      {"center_frequency_hz", center_frequency_hz},
                      {"num_iq_channels", 1},
                      {"iq_channel_selection", "a"},
                      {"calibration_method", "OFF"},
                      {"calibration_version", 3},
                      {"advanced_settings", {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}}},
                      {"have_calibration", false},
                      {"num_gaps", 0}};
    doc["calibration"] = json_value::Json::array();
    // The default list spans ten hours whatever the number of rows: 72000000000 frames at 2000000
    // per second are 36000 s, so the nameless last entry is dated 04:00 the next day.
    doc["file_list"] = recordings ? recordings->file_list
                                 : json_value::Json{{{"name", "perseus_1100000Hz_20240315_180000.wav"},
                                                           {"date", "2024-03-15 18:00:00.000000"},
                                                           {"num_frames", 72000000000LL},
                                                           {"time_gap_seconds", 0}},
                                                          {{"name", nullptr},
                                                           {"date", "2024-03-16 04:00:00.000000"},
                                                           {"num_frames", 0},
                                                           {"time_gap_seconds", 0}}};
    doc["averages"] = json_value::Json::array();
    // The seed is fixed, so repeated calls give the same levels, and a longer document starts with
    // the rows of a shorter one.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> level(-110, -40);
    json_value::Json data = json_value::Json::array();
    for (int r = 0; r < rows; ++r) {
        // A row is dated at the end of its 7.5 s: row 0 is 18:00:07.5, and row 4799 is 36000 s
        // after the start, exactly the end of the default file list. The floor changes the unit
        // and loses nothing, as milliseconds fit whole into microseconds.
        const auto date = std::chrono::floor<std::chrono::microseconds>(kStart + std::chrono::milliseconds(7500LL * r + 7500));
        json_value::Json signal = json_value::Json::array(), noise = json_value::Json::array();
        for (int c = 0; c < channels; ++c) {
            // Levels keep one decimal, so -73.46 becomes -73.5. The noise is the lower bound of
            // the random range, so a signal is never below its noise.
            signal.push_back(std::round(level(random) * 10) / 10);
            noise.push_back(-110.0);
        }
        data.push_back({{"date", helpers::date_to_string(date)}, {"new_block", false}, {"signal", signal}, {"noise", noise}});
    }
    // This key has to match the name given in analysis_list above.
    doc["analysis_10k"] = {{"data", data},
                           {"khz_first", 530},
                           {"khz_last", 530 + 10 * (channels - 1)},
                           {"khz_per_channel", 10},
                           {"contrast_minimum", 4},
                           {"contrast_highlight", 18},
                           {"contrast_maximum", 24},
                           {"hidden_channels_khz", json_value::Json::array()}};
    // The temporary stream is closed at the end of this statement, so a caller can open the file
    // as soon as the function returns.
    std::ofstream(path) << json_writer::dumps(doc);
}

} // namespace synthetic_document
