// A document written by the import engine, read back by the analysis store.
#include "base/helpers_dates.h"
#include "analysis/data_loader.h"
#include "base/atomic_file.h"
#include "base/import_constants.h"
#include "analysis/import_generator.h"
#include "base/json_writer.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using import_generator::Record;
using Ms = std::chrono::milliseconds;

// One parameter row: the method handed to parameters_for, the grid sections it is expected to
// fill, a channel step, and the IQ channel selection, which is both channels unless a row says
// otherwise.
struct MethodCase {
    const char* method;
    std::vector<std::string> grids;
    // Sizes the SW and FM ranges and is the expected step of the 5k, 1k and FM grids. The 9k and
    // 10k grids are checked against 9 and 10 instead, because one case can hold both.
    double step_khz;
    const char* selection = "ab";
};

class OrlRoundTrip : public AnalysisTempDir, public ::testing::WithParamInterface<MethodCase> {};

// Falls by 0.1 per channel: levels(-90.2, 4) gives about -90.2, -90.3, -90.4, -90.5. Input and
// expectation both come from here, so the later comparisons can be exact.
Record levels(double base, int n)
{
    Record out = Record::array();
    for (int i = 0; i < n; ++i)
        out.push_back(base - 0.1 * i);
    return out;
}

TEST_P(OrlRoundTrip, LoaderGivesBackGridsAndDates)
{
    const MethodCase& m = GetParam();
    const bool carriers = std::string(m.method) == "fmwc";
    Record p = import_constants::parameters_for(m.method);
    p["import_path"] = (dir / "recordings").string();
    p["file_format"] = "IQ";
    p["qth_name"] = "S\xc3\xa3o Paulo";
    p["num_iq_channels"] = 2;
    p["iq_channel_selection"] = m.selection;
    // Decides below whether the loaded rows must carry the second channel's values.
    const bool dual = std::string(m.selection) == "ab";
    p["advanced_settings"] = import_constants::import_advanced_settings();
    p["calibration_method"] = "Known_2";
    // four channels each, as the rows below hold; on the 5 kHz raster the
    // last frequency lies 4 kHz above the last channel, as the engine allows
    const auto step = static_cast<long long>(m.step_khz);
    p["frequency_range_10k_khz"] = {{"first", 530}, {"last", 560}};
    p["frequency_range_9k_khz"] = {{"first", 531}, {"last", 558}};
    // Step 5 gives 5900 to 5919 with channels at 5900, 5905, 5910 and 5915; step 1 ends at 5903.
    p["frequency_range_sw_khz"] = {{"first", 5900}, {"last", 5900 + 3 * step + (step == 5 ? 4 : 0)}};
    p["frequency_range_fm_khz"] = {{"first", 87500}, {"last", 87500 + 3 * step}};

    const auto t0 = utc("2024-03-15 18:00:00");
    const auto us = [](helpers::DateTime t) { return import_generator::to_record_date(t); };
    // The numbers must agree with each other: 60 s at 2 MHz is 120000000 frames and 30.25 s is
    // 60500000. The second file starts at 90 s, 30 s after the first one ends, which makes the one
    // gap expected below.
    import_generator::FileList files = {
        Record{{"name", "a.raw"}, {"date", us(t0)}, {"duration_seconds", 60.0}, {"sampling_rate_hz", 2000000},
               {"center_frequency_hz", 1000000}, {"num_frames", 120000000}, {"time_gap_seconds", 0}},
        Record{{"name", "b.raw"}, {"date", us(t0 + Ms(90000))}, {"duration_seconds", 30.25},
               {"sampling_rate_hz", 2000000}, {"center_frequency_hz", 1000000}, {"num_frames", 60500000},
               {"time_gap_seconds", 30.0}}};

    std::vector<Record> results;
    // Two calibration results, at 1.5 s and 51.5 s, with absolute deviations 1.25 and 2.25, so
    // that mixed-up entries show.
    for (int k = 0; k < 2; ++k)
        results.push_back({{"command", "calibration"}, {"index", k}, {"date", us(t0 + Ms(50000 * k + 1500))},
                           {"deviation_absolute", 1.25 + k}, {"deviation_linear", -0.5},
                           {"measured_ref_1_hz", 999000.5}, {"measured_snr_1_db", 30.1},
                           {"measured_ref_2_hz", 1000100.0}, {"measured_snr_2_db", 28.0},
                           {"perf", {{"time_load_seconds", 0.0123456}, {"time_calc_seconds", 0.5}}}});
    // Two lines lie in the first file; the third, at 97.5 s, is 7.5 s into the second file and so
    // opens a new block.
    const std::vector<helpers::DateTime> line_dates = {t0 + Ms(7500), t0 + Ms(15000), t0 + Ms(97500)};
    for (std::size_t line = 0; line < line_dates.size(); ++line) {
        // Indexes go on after the two calibration results, which took 0 and 1.
        Record r = {{"command", "analysis"}, {"index", line + 2}, {"date", us(line_dates[line])},
                    {"new_block", line == 2}, {"noise_average_dbm", -100.5}};
        for (const auto& grid : m.grids) {
            // The signal drops by 1 per line, so the third line starts at -42.1 and swapped rows
            // are noticed. The second channel's values are supplied for every selection, even
            // where the loader must not return them.
            Record g = {{"signal", levels(-40.1 - line, 4)}, {"noise", levels(-90.2, 4)},
                        {"signal_b", levels(-41.3 - line, 4)}, {"noise_b", levels(-91.4, 4)}};
            if (carriers) {
                // One list per channel, each entry an offset and its SNR: two carriers in channel
                // 0, none in channel 1, one in channel 2. The fourth channel has no list at all.
                g["carriers"] = {Record::array({Record::array({12.5, 20.1}), Record::array({-3.0, 9.5})}),
                                 Record::array(), Record::array({Record::array({0.5, 6.0})})};
                // Record::array throughout: clang copies a one-element braced list of a Record
                g["carriers_b"] = Record::array({Record::array({Record::array({1.5, 7.7})})});
            }
            r[grid] = std::move(g);
        }
        r["analysis_list"] = m.grids;
        results.push_back(std::move(r));
    }

    const Record doc = import_generator::build_orl_document(p, files, results);
    const auto path = dir / "analysis.orl";
    atomic_file::write(path, import_generator::dump_orl_json(doc));
    const auto answer = data_loader::DataLoader().load_file(path.string());
    // Must stop the test here on failure, since the container is dereferenced next.
    ASSERT_TRUE(answer.success) << answer.message;
    const auto& c = *answer.container;

    std::vector<std::string> expected_list = m.grids;
    // The written list names only the plain grids; with carriers the loader is expected to append
    // these two after them, in this order.
    if (carriers)
        expected_list.insert(expected_list.end(), {"analysis_9k_cc", "analysis_10k_cc"});
    EXPECT_EQ(c.analysis_list, expected_list);
    EXPECT_EQ(c.qth_name, "S\xc3\xa3o Paulo");
    EXPECT_EQ(c.import_path, p["import_path"]);
    EXPECT_EQ(c.sampling_rate_hz, 2000000);
    EXPECT_EQ(c.center_frequency_hz, 1000000);
    EXPECT_EQ(c.num_iq_channels, 2);
    EXPECT_EQ(c.iq_channel_selection, m.selection);
    EXPECT_EQ(c.num_gaps, 1);
    EXPECT_EQ(c.advanced_settings, import_constants::import_advanced_settings());
    ASSERT_EQ(c.averages.size(), 3u);
    // Only the average is left in the entry; date, index, block flag and grids are not part of it.
    EXPECT_EQ(c.averages[2], (Record{{"noise_average_dbm", -100.5}}));

    // file list: both files and the terminator at the end of the last one
    ASSERT_EQ(c.file_list.size(), 3u);
    EXPECT_EQ(c.file_list[0].date, t0);
    EXPECT_EQ(c.file_list[1].date, t0 + Ms(90000));
    EXPECT_EQ(c.file_list[1].frames, 60500000);
    EXPECT_EQ(c.file_list[1].file_format, "IQ");
    EXPECT_FALSE(c.file_list[2].name);
    // The second file's start plus its length: 90 s + 30.25 s = 120.25 s.
    EXPECT_EQ(c.file_list[2].date, t0 + Ms(120250));
    EXPECT_EQ(c.date_begin, t0);
    EXPECT_EQ(c.date_end, t0 + Ms(120250));

    // clock calibration
    ASSERT_TRUE(c.have_calibration);
    EXPECT_EQ(c.calibration.calibration_method, "Known_2");
    // The test never sets these references; they come with parameters_for, so the expectation is
    // read from the same parameters.
    EXPECT_EQ(c.calibration.reference_frequencies_hz,
              (std::vector<double>{p["calibration_reference1_hz"].get<double>(),
                                   p["calibration_reference2_hz"].get<double>()}));
    ASSERT_EQ(c.calibration.data.size(), 2u);
    EXPECT_EQ(c.calibration.data[1].date, t0 + Ms(51500));
    EXPECT_EQ(c.calibration.data[1].deviation_absolute, 2.25);
    EXPECT_EQ(c.calibration.data[1].deviation_linear, -0.5);
    // Holds the measured values only, without the deviations or the perf timings.
    EXPECT_EQ(c.calibration.data[1].diagnostics,
              (Record{{"measured_ref_1_hz", 999000.5}, {"measured_ref_2_hz", 1000100.0},
                      {"measured_snr_1_db", 30.1}, {"measured_snr_2_db", 28.0}}));

    for (const auto& name : m.grids) {
        SCOPED_TRACE(name);
        const auto& grid = *c.grid(name);
        const Record& section = doc.at(name);
        EXPECT_EQ(grid.khz_first, section.at("khz_first").get<double>());
        EXPECT_EQ(grid.khz_last, section.at("khz_last").get<double>());
        const double step = name == "analysis_9k" ? 9 : name == "analysis_10k" ? 10 : m.step_khz;
        EXPECT_EQ(grid.khz_per_channel, step);
        EXPECT_EQ(grid.num_channels, 4);
        ASSERT_TRUE(grid.frequency_list_khz);
        EXPECT_EQ(grid.frequency_list_khz->front(), *grid.khz_first);
        EXPECT_LE(grid.frequency_list_khz->back(), *grid.khz_last);
        // Together with the line above, the last channel lies less than one step below the upper
        // limit: on the 5 kHz raster 5915 <= 5919 < 5920.
        EXPECT_GT(grid.frequency_list_khz->back() + step, *grid.khz_last);
        EXPECT_EQ(grid.contrast.db_min, section.at("contrast_minimum").get<double>());
        EXPECT_EQ(grid.contrast.db_max, section.at("contrast_maximum").get<double>());
        // Guards the row indexing in the loop below.
        ASSERT_EQ(grid.data->size(), line_dates.size());
        for (std::size_t line = 0; line < line_dates.size(); ++line) {
            const auto& row = (*grid.data)[line];
            EXPECT_EQ(row.date, line_dates[line]);
            EXPECT_EQ(row.new_block, line == 2);
            // Rows hold floats, so the expected doubles are narrowed the same way before
            // comparing.
            EXPECT_EQ(row.signal, levels(-40.1 - static_cast<double>(line), 4).get<std::vector<float>>());
            ASSERT_EQ(row.noise_b.has_value(), dual);
            if (dual) {
                EXPECT_EQ(*row.signal_b, levels(-41.3 - static_cast<double>(line), 4).get<std::vector<float>>());
                EXPECT_EQ(*row.noise_b, levels(-91.4, 4).get<std::vector<float>>());
            }
            EXPECT_EQ(row.carriers.has_value(), carriers);
            if (carriers) {
                EXPECT_EQ(row.carriers->offset_at(0, 1), -3.0f);
                EXPECT_EQ(row.carriers->snr_at(2, 0), 6.0f);
                // Channel 1 was written without carriers; asking for its first one gives an
                // infinite SNR instead of a number that could pass for a measurement.
                EXPECT_TRUE(std::isinf(row.carriers->snr_at(1, 0)));
                ASSERT_EQ(row.carriers_b.has_value(), dual);
                if (dual) {
                    EXPECT_EQ(row.carriers_b->snr_at(0, 0), 7.7f);
                }
            }
        }
        if (carriers) {
            // No separate rows were written for the carrier grids; each must present the same data
            // as its plain grid.
            EXPECT_EQ(c.grid(name + "_cc")->data, grid.data);
        }
    }
}

// The last two rows repeat methods with a single channel. Test names join method and selection,
// such as f10k_ab and f10k_b, so a new row needs a pair not used yet.
INSTANTIATE_TEST_SUITE_P(
    Methods, OrlRoundTrip,
    ::testing::Values(MethodCase{"f10k", {"analysis_10k"}, 10}, MethodCase{"f9k", {"analysis_9k"}, 9},
                      MethodCase{"fmw", {"analysis_9k", "analysis_10k"}, 9},
                      MethodCase{"fmwc", {"analysis_9k", "analysis_10k"}, 9},
                      MethodCase{"f5k", {"analysis_5k"}, 5}, MethodCase{"f1k", {"analysis_1k"}, 1},
                      MethodCase{"ffm", {"analysis_fm"}, 100}, MethodCase{"fnoaa", {"analysis_fm"}, 25},
                      MethodCase{"f10k", {"analysis_10k"}, 10, "b"},
                      MethodCase{"fmwc", {"analysis_9k", "analysis_10k"}, 9, "a"}),
    [](const auto& info) { return std::string(info.param.method) + "_" + info.param.selection; });

}  // namespace
