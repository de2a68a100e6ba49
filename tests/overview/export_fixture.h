// Analysis documents written by the export tests: one grid of C channels and
// R rows one minute apart, with optional averages, a second I/Q channel,
// carriers and clock-calibration points.
#pragma once

#include "base/helpers_dates.h"

#include "orl_fixture.h"

#include "base/json_value.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace export_fixture {

using Value = json_value::Json;

// What document() builds. A test changes the fields it cares about and keeps the defaults for the
// rest.
struct Spec {
    int channels = 10;
    int rows = 20;
    std::vector<std::string> average_keys = {"signal_average_10k", "noise_average_dbm"};
    bool dual = false;               // two I/Q channels, analysed "ab"
    std::string selection = "a";     // the analysis's own channels of a two-channel recording
    bool carriers = false;           // MW Carriers rows: gives analysis_10k_cc too
    // In kHz, not channel indexes: 540 hides channel 1.
    std::vector<double> hidden = {};
    // Only names the grid; the frequencies start at 530 kHz and rise by 10 whatever the name.
    std::string grid = "analysis_10k";
};

// The time of row i: minute(46) is 23:00:40, the first row of a new hour.
inline std::string minute(int i)
{
    return helpers::date_to_string(helpers::string_to_date("2024-03-15 22:14:40.000000") + std::chrono::minutes(i));
}

inline Value document(const Spec& s)
{
    Value d = {{"id", "ostrela data file v1"},
               {"ostrela_version", 2434},
               {"analysis_list", {s.grid}},
               {"general", orl_general_block("/rec")},
               {"calibration", Value::array()},
               {"file_list",
                {{{"name", "a.wav"}, {"date", minute(0)}, {"num_frames", 2000}, {"time_gap_seconds", 0}},
                 {{"name", nullptr}, {"date", minute(s.rows)}, {"num_frames", 0}}}},
               {"averages", Value::array()}};
    // With dual set the selection field is ignored and "ab" is written.
    if (s.dual || s.selection != "a") {
        d["general"]["num_iq_channels"] = 2;
        d["general"]["iq_channel_selection"] = s.dual ? "ab" : s.selection;
    }
    Value rows = Value::array();
    for (int r = 0; r < s.rows; ++r) {
        Value signal = Value::array(), noise = Value::array(), carriers = Value::array();
        for (int c = 0; c < s.channels; ++c) {
            // With the noise below, the SNR is (r * 7 + c * 13) % 40 + (c % 3) * 10, which tests
            // work out again: row 0 gives 0, 23 and 46 dB on the first three channels.
            signal.push_back(-120.0 + (r * 7 + c * 13) % 40);
            noise.push_back(-120.0 - (c % 3) * 10);
            // r / 5 is an integer division, so the first number is 0 in rows 0 to 4, 10 in rows 5
            // to 9 and so on.
            carriers.push_back(Value::array({Value::array({10.0 * (r / 5), 30.0})}));
        }
        Value row = {{"date", minute(r)}, {"new_block", false}, {"signal", signal}, {"noise", noise}};
        if (s.dual) {
            // Channel B starts as a copy of A, so the two tie until a test edits the document.
            row["signal_b"] = signal;
            row["noise_b"] = noise;
        }
        if (s.carriers)
            row["carriers"] = carriers;
        rows.push_back(row);
        Value avg = Value::object();
        // The keys of one record share a value that runs from -100 to -94 and starts again after
        // seven rows.
        for (const auto& k : s.average_keys)
            avg[k] = -100.0 + r % 7;
        // Without keys the averages stay an empty array rather than a list of empty records.
        if (!s.average_keys.empty())
            d["averages"].push_back(avg);
    }
    d[s.grid] = {{"data", rows},
                 {"khz_first", 530},
                 {"khz_last", 530 + 10 * (s.channels - 1)},
                 {"khz_per_channel", 10},
                 {"contrast_minimum", 3},
                 {"contrast_highlight", 15},
                 {"contrast_maximum", 30},
                 {"hidden_channels_khz", s.hidden}};
    if (s.carriers)
        d[s.grid]["carriers"] = true;
    return d;
}

inline void write(const std::filesystem::path& path, const Value& d)
{
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns; an old file of that name is replaced.
    std::ofstream(path) << d.dump();
}

} // namespace export_fixture
