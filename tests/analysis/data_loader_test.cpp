/*
 * Builds small documents in memory, damages or varies them, and checks what DataLoader makes of
 * them. Most checks go through load(), which hands a Value straight to _load_guarded in developer
 * mode, where a failure arrives as an exception carrying its reason; the release mode and
 * load_file are used where the one general message is expected instead. The cases cover version
 * and number checks, channel rasters and row lengths, calibration points, carrier tables and the
 * search for the recordings. The base document is kept consistent, with three levels per row for
 * the three channels of 530 to 550 kHz, so a case that changes the range must also change the
 * levels or it fails for another reason. The last tests write real recordings into a temporary
 * folder, because there the loader compares files on disk with the document.
 */
#include "base/helpers_dates.h"
#include "analysis/data_loader.h"
#include "base/debug.h"

#include "base/json_writer.h"
#include "synth.h"
#include "test_util.h"

#include "orl_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>

using data_loader::DataLoader;
using data_loader::Value;
namespace fs = std::filesystem;

namespace {

// The default lists hold three levels because the grid in document() has three channels. The two
// lists must stay equally long, or the load refuses the row.
Value row(const std::string& date, Value signal = {-90.5, -80.0, -70.0}, Value noise = {-120.0, -120.0, -120.0})
{
    return {{"date", date}, {"new_block", false}, {"signal", signal}, {"noise", noise}};
}

// A small f10k document of two files, as the import engine writes it.
Value document(const std::string& import_path = "/nowhere")
{
    // The third file entry has a null name and no frames: it only carries the end of the
    // recording, so date_end becomes 18:00:02 and its path stays empty. The range gives (550 -
    // 530) / 10 + 1 = 3 channels, matching the lists made by row().
    Value d = {
        {"id", "ostrela data file v1"},
        {"ostrela_version", 2434},
        {"analysis_list", {"analysis_10k"}},
        {"general", orl_general_block(import_path)},
        {"calibration", Value::array()},
        {"file_list",
         {{{"name", "a.wav"}, {"date", "2024-03-15 18:00:00.000000"}, {"num_frames", 2000}, {"time_gap_seconds", 0}},
          {{"name", "b.wav"}, {"date", "2024-03-15 18:00:01.000000"}, {"num_frames", 2000}, {"time_gap_seconds", 0}},
          {{"name", nullptr}, {"date", "2024-03-15 18:00:02.000000"}, {"num_frames", 0}}}},
        {"averages", {{{"signal_average_10k", -80.1}}, Value::object()}},
        {"analysis_10k",
         {{"data", {row("2024-03-15 18:00:00.500000"), row("2024-03-15 18:00:01.500000")}},
          {"khz_first", 530},
          {"khz_last", 550},
          {"khz_per_channel", 10},
          {"contrast_minimum", 4},
          {"contrast_highlight", 18},
          {"contrast_maximum", 24},
          {"hidden_channels_khz", {540, 630}}}},
    };
    return d;
}

// Every row of the grid with `count` levels per list.
void set_levels(Value& grid, std::size_t count)
{
    // Lists a row does not have are not added, so a grid with one channel in use does not gain
    // signal_b or noise_b here.
    for (auto& r : grid["data"])
        for (const char* key : {"signal", "noise", "signal_b", "noise_b"})
            if (r.contains(key))
                r[key] = std::vector<double>(count, -100.0);
}

// A load as a developer run makes it: errors other than the answered ones
// reach the caller with their reason.
data_loader::LoadAnswer load(const Value& d, const std::string& path = "/nowhere/x.orl")
{
    // The false selects developer mode. A version that is too old or absent is still answered with
    // success false and a message, whereas other damage in the document throws, so a test
    // expecting such damage must catch the exception.
    return DataLoader()._load_guarded(path, &d, false);
}

// Both lists must have the same length, since linear is read at each index of absolute. The points
// lie one minute apart in rising order, so none is dropped for its date unless a test changes the
// dates afterwards.
Value with_calibration(std::vector<double> absolute, std::vector<double> linear, int version = 3)
{
    Value d = document();
    // The flag has to be set as well as the points, because the loader skips the calibration part
    // without it.
    d["general"]["have_calibration"] = true;
    d["general"]["calibration_version"] = version;
    Value& cal = d["calibration"];
    for (std::size_t i = 0; i < absolute.size(); ++i)
        cal.push_back({{"command", "calibration"},
                       {"date", helpers::date_to_string(utc("2024-03-15 18:00:00") + std::chrono::minutes(i))},
                       {"deviation_absolute", absolute[i]},
                       {"deviation_linear", linear[i]},
                       {"measured_ref_1_hz", 1.5}});
    return d;
}

} // namespace

// Baseline for the other tests: the unchanged document must load, otherwise a refusal elsewhere
// would not show that the damage made there caused it.
TEST(DataLoader, ReadsAWholeDocument)
{
    const auto answer = load(document());
    ASSERT_TRUE(answer.success) << answer.message;
    const auto& c = *answer.container;
    EXPECT_EQ(c.load_path, "/nowhere/x.orl");
    EXPECT_EQ(c.analysis_list, std::vector<std::string>{"analysis_10k"});
    EXPECT_EQ(c.sampling_rate_hz, 2000000);
    EXPECT_EQ(c.qth_name, "Home");
    EXPECT_EQ(c.advanced_settings["filenametime_mode"], "UTC");
    ASSERT_EQ(c.file_list.size(), 3u);
    // The path is the import path joined with the name. Nothing exists at /nowhere, so the file is
    // listed but not accessible, and that alone does not make the load fail.
    EXPECT_EQ(c.file_list[0].path, "/nowhere/a.wav");
    EXPECT_EQ(c.file_list[0].file_format, "rcvr");
    EXPECT_FALSE(c.file_list[0].accessible);
    EXPECT_FALSE(c.file_list[2].path);
    EXPECT_EQ(c.date_begin, utc("2024-03-15 18:00:00"));
    EXPECT_EQ(c.date_end, utc("2024-03-15 18:00:02"));
    EXPECT_EQ(c.averages.size(), 2u);
    const auto& g = c.analysis_10k;
    ASSERT_EQ(g.data->size(), 2u);
    EXPECT_EQ(g.num_channels, 3);
    EXPECT_FLOAT_EQ((*g.data)[0].signal[0], -90.5f);
    EXPECT_FALSE((*g.data)[0].signal_b);
    EXPECT_FALSE((*g.data)[0].carriers);
    EXPECT_EQ(g.contrast.db_hil, 18);
    EXPECT_EQ(g.hidden_channels_khz, (std::vector<double>{540, 630}));
    EXPECT_EQ(g.frequency_list_khz, (std::vector<double>{530, 540, 550}));
    // A grid the document does not list still has a row container, only an empty one, so callers
    // can dereference data without asking first.
    EXPECT_TRUE(c.analysis_9k.data->empty());
    EXPECT_FALSE(c.is_live_placeholder);
}

// 1010 is the oldest version accepted. The message is compared as well as success, because a
// missing version and an old one are answered with different texts.
TEST(DataLoader, VersionChecks)
{
    Value d = document();
    d["ostrela_version"] = 1009;
    EXPECT_EQ(load(d).message, "File was created by a too old Ostrela version.");
    EXPECT_FALSE(load(d).success);
    d["ostrela_version"] = 1010;
    EXPECT_TRUE(load(d).success);
    d["ostrela_version"] = "1010";
    EXPECT_TRUE(load(d).success);
    // As text "999" sorts after "1010" and would pass, so this case proves that a version written
    // as a string is compared as a number.
    d["ostrela_version"] = "999";
    EXPECT_EQ(load(d).message, "File was created by a too old Ostrela version.");
    d.erase("ostrela_version");
    EXPECT_EQ(load(d).message, "File is invalid or corrupt.");
    EXPECT_FALSE(load(d).success);
}

TEST_F(AnalysisTempDir, LoaderRefusesTextThatIsNotJsonAndMissingFiles)
{
    const fs::path bad = dir / "bad.orl";
    // The text breaks off after the comma, so parsing fails before the valid version number can
    // matter.
    write_text(bad, "{\"ostrela_version\": 2434,");
    // Text that cannot be parsed gets the same answer in both modes, unlike a missing file, which
    // throws in developer mode.
    for (bool release : {false, true}) {
        const auto answer = DataLoader()._load_guarded(bad.string(), nullptr, release);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.message, "Incompatible or corrupt file");
    }
    EXPECT_EQ(DataLoader().load_data(bad.string()).message, "Incompatible or corrupt file");
    // The bytes ff and fe cannot occur in UTF-8, so the valid braces after them do not rescue the
    // file.
    write_text(bad, "\xff\xfe{}");
    EXPECT_EQ(DataLoader().load_file(bad.string()).message, "Incompatible or corrupt file");

    const std::string missing = (dir / "missing.orl").string();
    // For a missing file the entry points differ: the release mode and load_file turn the failure
    // into the message, while load_data and the developer mode let the exception through.
    EXPECT_EQ(DataLoader()._load_guarded(missing, nullptr, true).message, "Incompatible or corrupt file");
    EXPECT_ANY_THROW(DataLoader().load_data(missing));
    EXPECT_ANY_THROW(DataLoader()._load_guarded(missing, nullptr, false));
    // outside a developer run even a development build answers the message
    ASSERT_FALSE(debug::in_debugger());
    EXPECT_EQ(DataLoader().load_file(missing).message, "Incompatible or corrupt file");

    // A document read back from its file loads like the one in memory.
    const fs::path good = dir / "good.orl";
    write_text(good, json_writer::dumps(document()));
    EXPECT_TRUE(DataLoader().load_file(good.string()).success);
}

TEST(DataLoader, BrokenDocumentsFail)
{
    // Each damaged document is loaded twice, since the same fault must throw in developer mode and
    // become the general message in release mode.
    const auto fails = [](const Value& d) {
        EXPECT_ANY_THROW(load(d));
        EXPECT_EQ(DataLoader()._load_guarded("/nowhere/x.orl", &d, true).message, "Incompatible or corrupt file");
    };
    // The document is rebuilt before each case. Otherwise the damage of an earlier case would
    // remain and make the later ones fail whatever they test.
    Value d = document();
    d["file_list"] = Value::array();
    fails(d);
    d = document();
    d["analysis_10k"]["data"] = Value::array();
    fails(d);
    d = document();
    d["analysis_10k"]["data"][0]["date"] = "2024-03-15T18:00:00";
    fails(d);
    d = document();
    d["general"]["iq_channel_selection"] = "ab";  // rows without signal_b
    fails(d);
    d = document();
    d["analysis_10k"]["data"][1]["signal"] = {"x"};
    fails(d);
    d = document();
    d["general"].erase("import_path");
    fails(d);
    d = document();
    d["general"]["import_path"] = Value::array();
    fails(d);
    // Each value is one that a careless conversion could turn into a usable count: 4294967298 is
    // 2^32 + 2 and would become 2 in 32 bits, and 2.5 would be cut to 2. The string "2" is refused
    // too, although the version may be a string.
    for (const Value& count : {Value(4294967298), Value(NAN), Value(1e300), Value(2.5), Value("2")}) {
        d = document();
        d["general"]["num_iq_channels"] = count;
        fails(d);
    }
}

// A document with a number the load cannot use, as a file holds it: the
// load ends as for any other damage, whichever value is broken.
TEST_F(AnalysisTempDir, NumbersTheLoadCannotUseEndItAsCorrupt)
{
    const double nan = std::nan("");
    struct Case {
        std::vector<std::string> where;  // keys down to the value; "0" is the first element
        Value value;
    };
    // Zero is listed as -0.0 as well as 0, because a check that looks only at the sign or only at
    // whole numbers could let one of them through. The huge finite values such as 1e308 are not
    // caught by a test for infinity.
    const std::vector<Case> refused = {
        {{"general", "sampling_rate_hz"}, nan},          {{"general", "sampling_rate_hz"}, 1e308},
        {{"general", "sampling_rate_hz"}, -1e308},       {{"general", "sampling_rate_hz"}, -0.0},
        {{"general", "sampling_rate_hz"}, 0},            {{"general", "sampling_rate_hz"}, -2000000},
        {{"general", "sampling_rate_hz"}, INFINITY},     {{"general", "center_frequency_hz"}, nan},
        {{"general", "center_frequency_hz"}, 1e308},     {{"general", "center_frequency_hz"}, -1e308},
        {{"general", "num_iq_channels"}, -0.0},          {{"general", "num_iq_channels"}, 0},
        {{"general", "num_iq_channels"}, 3},             {{"general", "calibration_version"}, nan},
        {{"file_list", "0", "num_frames"}, -0.0},        {{"file_list", "0", "num_frames"}, -1},
        {{"file_list", "0", "num_frames"}, nan},         {{"analysis_10k", "khz_per_channel"}, -0.0},
        {{"analysis_10k", "khz_per_channel"}, nan},      {{"analysis_10k", "khz_per_channel"}, 1e308},
        {{"analysis_10k", "contrast_minimum"}, nan},     {{"analysis_10k", "contrast_highlight"}, 1e308},
        {{"analysis_10k", "contrast_maximum"}, -1e308},  {{"analysis_10k", "contrast_maximum"}, -INFINITY},
    };
    // The document is taken by value, so the change stays in the copy. The loop stops one key
    // short of the end and leaves a pointer to the parent, in which the last key is then set; that
    // last key must therefore name an object member, not an array position.
    const auto with = [](Value d, const Case& c) {
        Value* at = &d;
        for (std::size_t i = 0; i + 1 < c.where.size(); ++i)
            at = c.where[i] == "0" ? &(*at)[0] : &(*at)[c.where[i]];
        (*at)[c.where.back()] = c.value;
        return d;
    };
    const fs::path file = dir / "damaged.orl";
    for (const auto& c : refused) {
        Value d = with(document(), c);
        // The calibration version is not looked at while calibration is off, so without the flag
        // the damaged number would go unnoticed and the load would succeed.
        if (c.where.back() == "calibration_version")
            d["general"]["have_calibration"] = true;
        {
            // The inner block closes the stream before the loader opens the file; a stream still
            // open could leave part of the text unwritten.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << json_writer::dumps(d);
        }
        EXPECT_EQ(DataLoader().load_file(file.string()).message, "Incompatible or corrupt file")
            << c.where.back() << " = " << json_writer::dumps(c.value);
        // The same damage must also be refused when the document comes from memory and never
        // passes through the writer and the parser.
        EXPECT_ANY_THROW(load(d)) << c.where.back();
    }
    // whole numbers written as reals, a zero contrast and the widest receiver still load
    const std::vector<Case> loaded = {
        {{"file_list", "0", "num_frames"}, 2000.0},        {{"general", "num_iq_channels"}, 2.0},
        {{"analysis_10k", "contrast_minimum"}, -0.0},      {{"general", "sampling_rate_hz"}, 256000000},
        {{"general", "center_frequency_hz"}, -1000.0},     {{"analysis_10k", "khz_per_channel"}, 10.0},
    };
    for (const auto& c : loaded)
        EXPECT_TRUE(load(with(document(), c)).success) << c.where.back() << " = " << json_writer::dumps(c.value);
}

// Ranges no analysis can have are refused before any loop runs over them
// (1e300 to 1e300 in steps of 1 once filled the memory).
TEST(DataLoader, ImpossibleChannelRastersAreRefused)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        double first, last;
        std::optional<double> step;  // khz_per_channel of an FM grid; none: the 10 kHz raster
    };
    // An empty step tests the fixed raster of the 10 kHz grid, a given one the khz_per_channel of
    // the FM grid. In the case 1e-300, adding the step to 87500 gives 87500 again in a double, so
    // a loop that counts up by the step would never end.
    const Case refused[] = {
        {1e300, 1e300, {}}, {87500, 1e300, {}}, {nan, 1705, {}}, {530, inf, {}}, {-inf, 530, {}},
        {1705, 530, {}},                       // reversed
        {-2e9, 530, {}},                       // beyond any receiver
        {0, 1e9, {}},                          // 1e8 channels
        {87500, 108000, 0.0}, {87500, 108000, -100.0}, {87500, 108000, nan}, {87500, 108000, inf},
        {87500, 87500, 1e-300},                // a step that does not move
        {87500, 108000, 1e-6},                 // 2e10 channels
    };
    for (const auto& c : refused) {
        const std::string grid = c.step ? "analysis_fm" : "analysis_10k";
        Value d = document();
        d["analysis_list"] = {grid};
        // The FM grid starts as a copy of the 10 kHz grid, so the rows and contrast are sound and
        // the range or step is what changes. The rows keep three levels, which is harmless because
        // a refusal is expected in any case.
        d[grid] = d["analysis_10k"];
        d[grid]["khz_first"] = c.first;
        d[grid]["khz_last"] = c.last;
        if (c.step)
            d[grid]["khz_per_channel"] = *c.step;
        EXPECT_EQ(DataLoader()._load_guarded("/nowhere/x.orl", &d, true).message, "Incompatible or corrupt file")
            << c.first << " " << c.last << " " << c.step.value_or(10);
    }
    // One channel when first and last are equal; the last only on the raster.
    Value d = document();
    // The level count follows the range: (530 - 530) / 10 + 1 = 1 channel. With 549.9 as the end,
    // 530 and 540 fit and 550 lies beyond it, so two levels are needed.
    d["analysis_10k"]["khz_last"] = 530;
    set_levels(d["analysis_10k"], 1);
    EXPECT_EQ(*load(d).container->analysis_10k.frequency_list_khz, std::vector<double>{530});
    d["analysis_10k"]["khz_last"] = 549.9;
    set_levels(d["analysis_10k"], 2);
    EXPECT_EQ(*load(d).container->analysis_10k.frequency_list_khz, (std::vector<double>{530, 540}));
}

// The widest recording the readers take (256 MHz) on the finest raster
// (1 kHz) has 256001 channels; a grid of more is refused before its rows are
// read, whatever they hold (0 to 99999980 kHz on the 10 kHz raster, 9999999
// channels, once took minutes to draw).
TEST(DataLoader, GridsBeyondTheWidestRecordingAreRefused)
{
    struct Case {
        const char* grid;
        double last;
        std::size_t levels;
        bool loads;
    };
    // The first two cases lie on either side of the limit: 256000 / 1 + 1 = 256001 channels load,
    // one more does not. Both have rows of the right length, so the count alone decides. The third
    // keeps its three levels and must still be refused for its range, not for its rows.
    const Case cases[] = {{"analysis_1k", 256000, 256001, true},
                          {"analysis_1k", 256001, 256002, false},
                          {"analysis_10k", 99999980, 3, false}};
    for (const auto& c : cases) {
        Value d = document();
        d["analysis_list"] = {c.grid};
        // The copy keeps khz_per_channel at 10, yet the 1 kHz grid must come out with 256001
        // channels: its raster follows from the grid's name, not from that field.
        d[c.grid] = d["analysis_10k"];
        d[c.grid]["khz_first"] = 0;
        d[c.grid]["khz_last"] = c.last;
        if (c.levels != 3)
            set_levels(d[c.grid], c.levels);
        // Either way out is checked against the table, so a grid that loads or fails against
        // expectation is reported. The reason is searched for in the exception, because the
        // release message is the same for all kinds of damage.
        try {
            const auto answer = load(d);
            EXPECT_TRUE(c.loads) << c.last;
            EXPECT_EQ(answer.container->grid(c.grid)->num_channels, static_cast<int>(c.levels));
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.loads) << c.last;
            EXPECT_NE(std::string(e.what()).find("impossible frequency range"), std::string::npos) << e.what();
            EXPECT_EQ(DataLoader()._load_guarded("/nowhere/x.orl", &d, true).message, "Incompatible or corrupt file");
        }
    }
}

TEST(DataLoader, GridsTheOverviewCannotDrawAreRefusedWithTheirReason)
{
    // The load itself must throw; if it returns, ADD_FAILURE reports it, since otherwise a grid
    // that is wrongly accepted would pass unnoticed.
    const auto refused = [](const Value& d, const std::string& words) {
        try {
            load(d);
            ADD_FAILURE() << "loaded: " << words;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
        }
    };
    Value d = document();
    for (auto& r : d["analysis_10k"]["data"]) {
        r["signal"] = Value::array();
        r["noise"] = Value::array();
    }
    refused(d, "has no channels");
    // levels drawn at the frequencies of another range
    for (double last : {560.0, 540.0}) {
        // An end of 560 gives (560 - 530) / 10 + 1 = 4 channels and 540 gives 2, while the rows
        // keep three levels. Both too few and too many levels are refused.
        d = document();
        d["analysis_10k"]["khz_last"] = last;
        refused(d, "the first row has 3 levels for the " + std::to_string(last == 560 ? 4 : 2) + " channels");
    }
    d = document();
    // Rows are counted from 0 in the message, so row 1 is the second. Its signal list is intact; a
    // short noise list is enough for the refusal.
    d["analysis_10k"]["data"][1]["noise"] = {-120.0, -120.0};
    refused(d, "row 1 does not have 3 levels");
    d = document();
    // Row 0 moves to 18:00:05, later than row 1 at 18:00:01.5.
    d["analysis_10k"]["data"][0]["date"] = "2024-03-15 18:00:05.000000";
    refused(d, "first row is dated after the last");
}

// Checks what stands in for missing general entries and which place wins when a value is given
// twice.
TEST(DataLoader, GeneralBlockDefaultsAndPrecedence)
{
    Value d = document();
    d["general"].erase("iq_channel_selection");
    // The rows get second-channel levels, but with no channel selection the loader falls back to
    // "a" and leaves them out of the result.
    for (auto& r : d["analysis_10k"]["data"]) {
        r["signal_b"] = {1, 2, 3};
        r["noise_b"] = {1, 2, 3};
    }
    d["general"].erase("num_iq_channels");
    // num_channels stands in while num_iq_channels is absent. Further down num_iq_channels is set
    // to 1 with this 2 still in place, and the 1 must win.
    d["general"]["num_channels"] = 2;
    d["general"].erase("advanced_settings");
    d["general"].erase("have_calibration");
    d["have_calibration"] = false;
    auto answer = load(d);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.container->iq_channel_selection, "a");
    EXPECT_FALSE((*answer.container->analysis_10k.data)[0].signal_b);
    EXPECT_EQ(answer.container->num_iq_channels, 2);
    EXPECT_EQ(answer.container->advanced_settings,
              Value({{"filenametime_mode", "LOCAL"}, {"ignore_wav_header_recording_length", false}}));
    // Changing the settings of one loaded container must not reach the defaults: the next load has
    // to start with LOCAL again.
    answer.container->advanced_settings["filenametime_mode"] = "UTC";
    EXPECT_EQ(load(d).container->advanced_settings["filenametime_mode"], "LOCAL");

    // A selection of both channels is accepted beside a channel count of 1. What it needs is rows
    // that hold signal_b and noise_b.
    d["general"]["num_iq_channels"] = 1;
    d["general"]["iq_channel_selection"] = "ab";
    answer = load(d);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.container->num_iq_channels, 1);
    EXPECT_EQ((*answer.container->analysis_10k.data)[1].noise_b, (std::vector<float>{1, 2, 3}));

    // The general block's calibration flag wins; without calibration nothing
    // of it is read.
    d = document();
    d["have_calibration"] = true;
    // With the list removed and a reference frequency given, the load shows both sides: the
    // missing list does no harm, and the frequency does not appear in the container.
    d.erase("calibration");
    d["general"]["calibration_reference1_hz"] = 1000;
    answer = load(d);
    ASSERT_TRUE(answer.success);
    EXPECT_FALSE(answer.container->have_calibration);
    EXPECT_TRUE(answer.container->calibration.reference_frequencies_hz.empty());
}

TEST(DataLoader, CalibrationLayoutsAndPlausibility)
{
    // Version 2: the absolute part is moved from the band edge to 0 Hz.
    auto answer = load(with_calibration({10}, {1}, 2));
    ASSERT_TRUE(answer.success);
    EXPECT_DOUBLE_EQ(answer.container->calibration.data[0].deviation_absolute, 9);
    EXPECT_EQ(answer.container->calibration.data[0].diagnostics["measured_ref_1_hz"], 1.5);
    answer = load(with_calibration({10}, {1}, 1));
    EXPECT_TRUE(answer.container->calibration.data[0].diagnostics.empty());

    // Only index 2 of five points is examined.
    answer = load(with_calibration({0, 0, 5, 0, 0}, {0, 0, 0, 0, 0}));
    ASSERT_TRUE(answer.success);
    const auto& p = answer.container->calibration.data;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[2].deviation_absolute, 0);
    EXPECT_EQ(p[2].deviation_linear, 0);
    EXPECT_EQ(p[2].diagnostics["correction"], Value({"loading"}));
    for (int i : {0, 1, 3, 4})
        EXPECT_FALSE(p[static_cast<std::size_t>(i)].diagnostics.contains("correction"));
    EXPECT_EQ(p[4].deviation_absolute, 0);

    // Four points: no pass.
    answer = load(with_calibration({0, 5, 0, 0}, {0, 0, 0, 0}));
    EXPECT_EQ(answer.container->calibration.data[1].deviation_absolute, 5);
    // Equal neighbours: a point equal to them stays untouched.
    answer = load(with_calibration({3, 3, 3, 3, 3}, {1, 1, 1, 1, 1}));
    EXPECT_FALSE(answer.container->calibration.data[2].diagnostics.contains("correction"));
    // A linear outlier replaces both values.
    answer = load(with_calibration({1, 2, 3, 2, 1}, {0, 0, 9, 0, 0}));
    EXPECT_EQ(answer.container->calibration.data[2].deviation_absolute, 1.5);
    EXPECT_EQ(answer.container->calibration.data[2].deviation_linear, 0);
}

TEST(DataLoader, TrailingPointsOutOfOrderAreDropped)
{
    // After the two changes the dates read 18:30, 18:01, 18:02, 18:02. The last point equals its
    // predecessor and goes, since dates must strictly rise; 18:02 after 18:01 is in order, so the
    // dropping ends there and three points remain.
    Value d = with_calibration({1, 2, 3, 4}, {0, 0, 0, 0});
    d["calibration"][0]["date"] = "2024-03-15 18:30:00.000000";  // early disorder stays
    d["calibration"][3]["date"] = d["calibration"][2]["date"];
    auto answer = load(d);
    ASSERT_EQ(answer.container->calibration.data.size(), 3u);
    // Now the dates are 18:30, 18:01, 17:00, 17:00. Each last point is not later than the one
    // before it, so points are dropped from the end until one is left.
    d["calibration"][3]["date"] = "2024-03-15 17:00:00.000000";
    d["calibration"][2]["date"] = "2024-03-15 17:00:00.000000";
    answer = load(d);
    EXPECT_EQ(answer.container->calibration.data.size(), 1u);  // 18:01 is before 18:30 too
}

// Carries one document through several grids, first with one channel in use and then with two. A
// listed name the loader has no grid for stays in the list and does not stop the load.
TEST(DataLoader, GridsAndCarriers)
{
    Value d = document();
    d["analysis_list"] = {"analysis_9k", "analysis_10k", "analysis_xx"};
    d["analysis_9k"] = d["analysis_10k"];
    d["analysis_9k"]["carriers"] = true;
    // From 531 in steps of 9 the channels are 531, 540 and 549, which still makes three, so the
    // copied rows fit without change.
    d["analysis_9k"]["khz_first"] = 531;
    Value& r0 = d["analysis_9k"]["data"][0];
    // Each pair is an offset followed by its signal-to-noise ratio. The lists are irregular on
    // purpose: seven pairs in the first, none in the second and a fourth list for a channel that
    // does not exist. The table must still have MAX_COUNT places for each of the three channels.
    r0["carriers"] = {{{10.5, 30.0}, {1, 29}, {2, 28}, {3, 27}, {4, 26}, {5, 25}, {6, 24}}, Value::array(),
                      {{-7, 12}}, {{99, 99}}};
    r0["carriers_b"] = {{{1, 1}}};
    d["analysis_10k"]["data"][0]["carriers"] = {{{1, 1}}};  // flag absent: ignored
    d["analysis_fm"] = d["analysis_10k"];  // present but not listed: ignored
    auto answer = load(d);
    ASSERT_TRUE(answer.success);
    const auto& c = *answer.container;
    EXPECT_EQ(c.analysis_list,
              (std::vector<std::string>{"analysis_9k", "analysis_10k", "analysis_xx", "analysis_9k_cc"}));
    EXPECT_TRUE(c.analysis_10k_cc.data->empty());
    EXPECT_FALSE((*c.analysis_10k.data)[0].carriers);
    EXPECT_TRUE(c.analysis_fm.data->empty());

    const auto& row0 = (*c.analysis_9k.data)[0];
    ASSERT_TRUE(row0.carriers);
    EXPECT_FALSE(row0.carriers_b);  // one channel in use
    const auto& t = *row0.carriers;
    EXPECT_EQ(t.snr.size(), 3u * carrier_count::MAX_COUNT);
    EXPECT_FLOAT_EQ(t.offset_at(0, 0), 10.5f);
    EXPECT_FLOAT_EQ(t.snr_at(0, 4), 26.0f);
    // An empty place is recognised by an infinite ratio and an offset that is not a number, so
    // code reading the table must test for it before calculating with either.
    EXPECT_TRUE(std::isinf(t.snr_at(1, 0)) && std::isnan(t.offset_at(1, 0)));
    EXPECT_FLOAT_EQ(t.offset_at(2, 0), -7.0f);
    EXPECT_TRUE(std::isinf(t.snr_at(2, 1)));
    const auto& row1 = (*c.analysis_9k.data)[1];
    ASSERT_TRUE(row1.carriers);  // a row without a list: every place empty
    EXPECT_TRUE(std::isinf(row1.carriers->snr_at(0, 0)));

    // The strongest-carrier grid shares the rows and owns its settings.
    const auto& cc = c.analysis_9k_cc;
    EXPECT_EQ(cc.data, c.analysis_9k.data);
    EXPECT_TRUE(cc.has_carriers);
    EXPECT_FALSE(c.analysis_9k.has_carriers);
    EXPECT_EQ(cc.khz_per_channel, 9);
    EXPECT_EQ(cc.frequency_list_khz, c.analysis_9k.frequency_list_khz);
    // The changes go through answer.container and are read back through c, which refers to the
    // same container. The 9 kHz grid must keep its two hidden channels and its minimum of 4.
    answer.container->analysis_9k_cc.hidden_channels_khz.push_back(999);
    answer.container->analysis_9k_cc.contrast.db_min = 1;
    EXPECT_EQ(c.analysis_9k.hidden_channels_khz.size(), 2u);
    EXPECT_EQ(c.analysis_9k.contrast.db_min, 4);

    // Two channels in use: carriers_b made, missing ones empty.
    d["general"]["iq_channel_selection"] = "ab";
    for (auto& r : d["analysis_9k"]["data"]) {
        r["signal_b"] = r["signal"];
        r["noise_b"] = r["noise"];
    }
    // The selection applies to all listed grids, so the 10 kHz rows need the second channel too;
    // without it the load would fail there.
    for (auto& r : d["analysis_10k"]["data"]) {
        r["signal_b"] = r["signal"];
        r["noise_b"] = r["noise"];
    }
    // From here the checks go through answer.container, because c, row0 and t refer to the
    // container of the previous load.
    answer = load(d);
    ASSERT_TRUE(answer.success);
    ASSERT_TRUE((*answer.container->analysis_9k.data)[0].carriers_b);
    EXPECT_FLOAT_EQ((*answer.container->analysis_9k.data)[0].carriers_b->offset_at(0, 0), 1.0f);
    EXPECT_TRUE(std::isinf((*answer.container->analysis_9k.data)[1].carriers_b->snr_at(0, 0)));

    // A carrier entry of three numbers is not a pair and fails the load; it is not cut to its
    // first two.
    d["analysis_9k"]["data"][0]["carriers"][0][0] = {1, 2, 3};
    EXPECT_ANY_THROW(load(d));
}

// Without khz_per_channel the FM grid falls back to 100 kHz, so the range holds (108000 - 87500) /
// 100 + 1 = 206 channels, the count given to set_levels. Missing hidden channels simply become an
// empty list.
TEST(DataLoader, FmGridRaster)
{
    Value d = document();
    d["analysis_list"] = {"analysis_fm"};
    d["analysis_fm"] = d["analysis_10k"];
    d["analysis_fm"].erase("khz_per_channel");
    d["analysis_fm"].erase("hidden_channels_khz");
    d["analysis_fm"]["khz_first"] = 87500;
    d["analysis_fm"]["khz_last"] = 108000;
    set_levels(d["analysis_fm"], 206);
    auto answer = load(d);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.container->analysis_fm.khz_per_channel, 100);
    EXPECT_EQ(answer.container->analysis_fm.frequency_list_khz->size(), 206u);
    EXPECT_TRUE(answer.container->analysis_fm.hidden_channels_khz.empty());
}

// Gives the tests real recordings to find. The loader looks beside the document first and then in
// the import location, so each test fills or leaves out these two folders.
class RecordingResolution : public AnalysisTempDir {
protected:
    // Writes one Perseus recording named `name` into `folder`, starting at `start`.
    void recording(const fs::path& folder, const std::string& name, const std::string& start = "2024-03-15 18:00:00")
    {
        // The rate of 125000 and the 1000 frames differ from the 2000000 and 2000 in the document.
        // Files written here are still accepted, so a match rests on the start time and not on the
        // length or rate.
        synth::Recording r;
        r.signal.sampling_rate_hz = 125000;
        r.signal.frames = 1000;
        r.start = utc(start);
        r.file_name = name;
        synth::write_recording(folder, r);
    }
    data_loader::LoadAnswer load_at(const fs::path& doc_folder, Value d)
    {
        // x.orl is never written. The document comes from memory, and the path serves to tell the
        // loader which folder to search first.
        return load(d, (doc_folder / "x.orl").string());
    }
};

// Both folders hold the same matching recordings, so the result shows the order of preference and
// not merely which files exist.
TEST_F(RecordingResolution, DocumentFolderWinsWhenItsFirstFileMatches)
{
    const fs::path docs = dir / "docs";
    const fs::path source = dir / "source";
    for (const auto& f : {docs, source}) {
        recording(f, "a.wav");
        recording(f, "b.wav", "2024-03-15 18:00:01");
    }
    auto answer = load_at(docs, document(source.string()));
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.container->file_list[0].path, (docs / "a.wav").string());
    EXPECT_EQ(answer.container->file_list[1].path, (docs / "b.wav").string());
    EXPECT_TRUE(answer.container->file_list[1].accessible);
    EXPECT_FALSE(answer.container->file_list[2].path);
    EXPECT_FALSE(answer.container->file_list[2].accessible);

    // The fraction of the second is cut off, not rounded.
    Value d = document(source.string());
    // 18:00:00.9 is cut to 18:00:00 and matches the file; rounding would give 18:00:01 and lose
    // the folder. 17:59:59.9 below is the reverse: cut to 17:59:59 it does not match, though
    // rounding would make it do so.
    d["file_list"][0]["date"] = "2024-03-15 18:00:00.900000";
    EXPECT_EQ(load_at(docs, d).container->file_list[0].path, (docs / "a.wav").string());
    d["file_list"][0]["date"] = "2024-03-15 17:59:59.900000";
    EXPECT_EQ(load_at(docs, d).container->file_list[0].path, (source / "a.wav").string());
}

TEST_F(RecordingResolution, FirstExistingFileDecides)
{
    const fs::path docs = dir / "docs";
    const fs::path source = dir / "source";
    recording(docs, "b.wav", "2024-03-15 18:00:01");  // a.wav missing beside the document
    // With a.wav absent, b.wav is the first file found and its start confirms the folder. The
    // folder then holds for the whole list, so a.wav is sought there too and is marked as not
    // accessible.
    auto answer = load_at(docs, document(source.string()));
    EXPECT_EQ(answer.container->file_list[1].path, (docs / "b.wav").string());
    EXPECT_FALSE(answer.container->file_list[0].accessible);

    // A first existing file of another start gives the folder up, although
    // later files would match.
    recording(docs, "a.wav", "2024-03-15 17:00:00");
    answer = load_at(docs, document(source.string()));
    // The import folder was never created, yet the paths point into it. The matching b.wav beside
    // the document is not used, because one folder is chosen for all files.
    EXPECT_EQ(answer.container->file_list[1].path, (source / "b.wav").string());
    EXPECT_FALSE(answer.container->file_list[1].accessible);
}

TEST_F(RecordingResolution, UnconfirmedFoldersPointIntoTheImportLocation)
{
    const fs::path docs = dir / "docs";
    const fs::path source = dir / "source";
    fs::create_directories(docs);
    write_text(docs / "a.wav", "not a recording");  // header read fails: swallowed
    recording(source, "b.wav", "2024-03-15 12:00:00");  // wrong start: not confirmed either
    Value d = document();
    // The import path may also be a list of files. The folder of its first entry is used for all
    // names, so b.wav is expected in source and not in /elsewhere.
    d["general"]["import_path"] = {(source / "a.wav").string(), "/elsewhere/b.wav"};
    auto answer = load_at(docs, d);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.container->file_list[0].path, (source / "a.wav").string());
    EXPECT_FALSE(answer.container->file_list[0].accessible);
    EXPECT_EQ(answer.container->file_list[1].path, (source / "b.wav").string());
    // Accessible means here that the file exists: b.wav counts although its start of 12:00 does
    // not match the document, while a.wav was never written to source and does not.
    EXPECT_TRUE(answer.container->file_list[1].accessible);
}
