// The analysis document: its contents and its exact text.
#include "base/import_constants.h"
#include "analysis/import_generator.h"
#include "base/json_writer.h"
#include "base/version.h"

#include <gtest/gtest.h>

namespace {

using namespace import_generator;
using Record = json_value::Json;

// Keys in stored order, which is also the order in the written text.
std::vector<std::string> keys_of(const Record& r)
{
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Reals outside the grid rows are cut to five decimals, and rows keep their full digits. The tie
// 0.015625 goes to the even 0.01562. Numbers written with an exponent stay whole, otherwise -1e-06
// would become zero, and the digits inside the string "[1.000000]" must not be touched.
TEST(OrlText, SkeletonRealsShortenedRowsNot)
{
    const Record values = Record::array({0.30000000000000004, 10.0, 1234567.123456789, 0.000123456, 99999.999999,
                                         -0.000001, 7, 0.015625, -0.0, 3.2e-05, 1.5e16});
    Record doc = {{"v", values},
                  {"name", "[1.000000]"},
                  {"analysis_list", Record::array({"analysis_10k"})},
                  {"analysis_10k", {{"data", Record::array({Record{{"v", values}}})}, {"khz_first", 500}}}};
    EXPECT_EQ(dump_orl_json(doc),
              "{\"v\": [0.3, 10.0, 1234567.12346, 0.00012, 100000.0, -1e-06, 7, 0.01562, -0.0, 3.2e-05, 1.5e+16], "
              "\"name\": \"[1.000000]\", \"analysis_list\": [\"analysis_10k\"], \"analysis_10k\": {\"data\": "
              "[{\"v\": [0.30000000000000004, 10.0, 1234567.123456789, 0.000123456, 99999.999999, -1e-06, 7, "
              "0.015625, -0.0, 3.2e-05, 1.5e+16]}], \"khz_first\": 500}}");
}

// Only analysis_list tells which sections are grids. Without it a key called data is ordinary
// content, so its reals are shortened as well.
TEST(OrlText, WithoutAnalysisListAllIsSkeleton)
{
    const Record doc = {{"a", 0.123456789}, {"data", Record::array({0.1234567})}};
    EXPECT_EQ(dump_orl_json(doc), "{\"a\": 0.12346, \"data\": [0.12346]}");
}

TEST(OrlText, GridsSplicedInSectionOrder)
{
    const std::string grid_u = "analysis_\xc3\xa9";  // a name outside ASCII
    // The list names the 10 kHz grid first while the document stores the 9 kHz grid first. Rows
    // therefore have to be matched to their place by the name in the marker, not by position.
    Record doc = {{"analysis_list", Record::array({"analysis_10k", "analysis_9k", grid_u})},
                  {"analysis_9k", {{"data", Record::array({Record{{"s", 1.0}}, Record{{"s", 2.0}}, Record{{"s", 3.0}}})}}},
                  {"analysis_10k", {{"data", Record::array()}, {"x", 1}}},
                  {grid_u, {{"data", Record::array({Record{{"s", 4.25}}})}}}};
    // The split leaves a marker where each grid's rows were and returns the rows in the order of
    // analysis_list.
    const auto [skeleton, rows] = split_orl_document(doc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "analysis_10k");
    EXPECT_EQ(skeleton["analysis_9k"]["data"], _rows_marker("analysis_9k"));
    RowTexts texts;
    for (const auto& [name, list] : rows) {
        // One shared text per row, so that a joined document can refer to row texts without
        // copying them.
        std::vector<Piece> t;
        for (const auto& row : list)
            t.push_back(std::make_shared<const std::string>(encode_orl_row(row)));
        texts.emplace_back(name, t);
    }
    // The pieces alternate between skeleton text and rows: piece 0 is the skeleton up to the first
    // marker, then come the bracket, the rows and their separators.
    const auto pieces = join_orl_json(encode_orl_skeleton(skeleton), texts);
    // the 9 kHz rows come first: their marker stands first in the text
    EXPECT_EQ(*pieces[1], "[");
    EXPECT_EQ(*pieces[2], "{\"s\": 1.0}");
    EXPECT_EQ(*pieces[3], ", ");
    std::string text;
    for (const auto& p : pieces)
        text += *p;
    // The grid without rows has to come out as an empty list, and the non-ASCII name is escaped
    // both in the list and as a key, so its marker must be found in escaped form too.
    EXPECT_EQ(text, "{\"analysis_list\": [\"analysis_10k\", \"analysis_9k\", \"analysis_\\u00e9\"], \"analysis_9k\": "
                    "{\"data\": [{\"s\": 1.0}, {\"s\": 2.0}, {\"s\": 3.0}]}, \"analysis_10k\": {\"data\": [], \"x\": 1}, "
                    "\"analysis_\\u00e9\": {\"data\": [{\"s\": 4.25}]}}");
    EXPECT_EQ(text, dump_orl_json(doc));

    // the skeleton read back, with its rows restored, is the document
    Record back = json_writer::loads(encode_orl_skeleton(skeleton));
    // Equality with the original holds because this skeleton contains no reals that the encoding
    // would shorten.
    EXPECT_EQ(restore_orl_rows(back, rows), doc);
    // Row texts whose marker is absent from the skeleton are an error; leaving them out silently
    // would lose data.
    EXPECT_THROW(join_orl_json("{}", texts), std::invalid_argument);
    Record empty = Record::object();
    EXPECT_THROW(restore_orl_rows(empty, rows), std::invalid_argument);
}

// A repeated name must yield one set of rows, as there is one marker to replace. The list itself
// keeps both entries, and the text after the grid is still written.
TEST(OrlText, GridListedTwiceIsSplicedOnce)
{
    const Record doc = {{"analysis_list", Record::array({"analysis_10k", "analysis_10k"})},
                        {"analysis_10k", {{"data", Record::array({Record{{"s", 1.5}}})}, {"khz_first", 500}}},
                        {"tail", 0.25}};
    EXPECT_EQ(split_orl_document(doc).second.size(), 1u);
    EXPECT_EQ(dump_orl_json(doc), "{\"analysis_list\": [\"analysis_10k\", \"analysis_10k\"], \"analysis_10k\": "
                                  "{\"data\": [{\"s\": 1.5}], \"khz_first\": 500}, \"tail\": 0.25}");
}

// Inputs of a small two-channel document: two files, two lines.
struct Inputs {
    // Starts from the f10k defaults; a test may change it before building the document.
    Record parameters;
    FileList files;
    std::vector<Record> results;
};

// Values are chosen so that frames, durations and dates agree: 60 s x 48000 = 2880000 frames and
// 30.5 s x 48000 = 1464000.
Inputs make_inputs(const std::string& calibration)
{
    Inputs in;
    Record& p = in.parameters;
    p = import_constants::parameters_for("f10k");
    p["import_path"] = "/rec";
    p["file_format"] = "IQ";
    // The literal is split because a hex escape takes in all hex digits that follow, and the b and
    // e of the name would be read as part of it.
    p["qth_name"] = "K\xc3\xb8" "benhavn";  // written as \u escapes
    p["iq_channel_selection"] = "ab";
    p["advanced_settings"] = import_constants::import_advanced_settings();
    p["calibration_method"] = calibration;
    // Adds the values derived from rate and centre to p, so the options have to be set first.
    // EXPECT is used because ASSERT needs a function returning void.
    EXPECT_TRUE(build_geometry(p, 48000, 1000000, 2, "IQ").first);
    const std::int64_t t0 = 1710525600000000LL;  // 2024-03-15 18:00:00 UTC
    // Dates are microseconds. The second file starts 60.012345 s after the first, which lasts 60
    // s; the rest is its gap of 0.012345 s.
    in.files = {Record{{"path", "/rec/a.raw"}, {"name", "a.raw"}, {"date", t0}, {"duration_seconds", 60.0},
                       {"sampling_rate_hz", 48000}, {"center_frequency_hz", 1000000}, {"num_frames", 2880000},
                       {"time_gap_seconds", 0}},
                Record{{"path", "/rec/b.raw"}, {"name", "b.raw"}, {"date", t0 + 60012345LL}, {"duration_seconds", 30.5},
                       {"sampling_rate_hz", 48000}, {"center_frequency_hz", 1000000}, {"num_frames", 1464000},
                       {"time_gap_seconds", 0.012345}}};
    for (int line = 0; line < 2; ++line) {
        // Lines are 7.5 s apart, the first dated 7.5 s after the recording begins, and the second
        // one opens a new block.
        Record r = {{"command", "analysis"}, {"index", line}, {"date", t0 + 7500000LL * (line + 1)},
                    {"new_block", line == 1}, {"signal_average_10k", -50.5}, {"noise_average_dbm", -90.1},
                    {"noise_average_dbm_b", -91.0}};
        // Three values per list, one for each channel at 990, 1000 and 1010 kHz. The keys ending
        // in _b carry the second channel that the selection "ab" asks for.
        r["analysis_10k"] = {{"signal", Record::array({-40.1, -50.0, -60.3})},
                             {"noise", Record::array({-90.0, -90.0, -90.0})},
                             {"signal_b", Record::array({-41.1, -51.0, -61.3})},
                             {"noise_b", Record::array({-91.0, -91.0, -91.0})}};
        r["analysis_list"] = Record::array({"analysis_10k"});
        r["perf"] = {{"time_load_seconds", 0.001234567}, {"time_calc_seconds", 0.002}};
        in.results.push_back(r);
    }
    return in;
}

TEST(OrlDocument, ContentsAndKeyOrder)
{
    Inputs in = make_inputs("Manual");
    in.parameters["calibration_manual_deviation_absolute"] = 1.5;
    // Calibration and analysis answers arrive in one list and are told apart by their command; the
    // calibration goes in front here.
    std::vector<Record> results = {Record{{"command", "calibration"}, {"index", 0}, {"date", in.files[0]["date"]},
                                          {"deviation_absolute", 1.5}, {"deviation_linear", 0.0}}};
    results.insert(results.end(), in.results.begin(), in.results.end());
    const Record doc = build_orl_document(in.parameters, in.files, results);

    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"id", "ostrela_version", "analysis_list", "general", "calibration",
                                                      "file_list", "averages", "analysis_10k"}));
    EXPECT_EQ(doc["id"], "ostrela data file v1");
    EXPECT_EQ(doc["ostrela_version"], version::program_build);
    EXPECT_EQ(keys_of(doc["general"]),
              (std::vector<std::string>{"import_path", "source_file_format", "qth_name", "sampling_rate_hz",
                                        "center_frequency_hz", "num_iq_channels", "iq_channel_selection",
                                        "calibration_method", "calibration_version",
                                        "calibration_manual_deviation_absolute", "calibration_manual_deviation_linear",
                                        "advanced_settings", "have_calibration", "num_gaps"}));
    EXPECT_EQ(doc["general"]["have_calibration"], true);
    // Only the second file has a gap other than zero.
    EXPECT_EQ(doc["general"]["num_gaps"], 1);
    EXPECT_EQ(doc["calibration"][0]["date"], "2024-03-15 18:00:00.000000");
    EXPECT_EQ(doc["file_list"].size(), 3u);
    EXPECT_EQ(doc["file_list"][0]["time_gap_seconds"], 0);
    // Gaps are rounded to three decimals, 0.012345 to 0.012, while the integer 0 above stays an
    // integer.
    EXPECT_EQ(doc["file_list"][1]["time_gap_seconds"], 0.012);
    // A closing entry without name or frames marks the end of the recording: 60.012345 + 30.5 =
    // 90.512345 s after the start.
    EXPECT_EQ(doc["file_list"][2], (Record{{"name", nullptr}, {"date", "2024-03-15 18:01:30.512345"}, {"num_frames", 0}}));
    EXPECT_EQ(doc["averages"][0], (Record{{"signal_average_10k", -50.5}, {"noise_average_dbm", -90.1},
                                          {"noise_average_dbm_b", -91.0}}));
    const Record& grid = doc["analysis_10k"];
    EXPECT_EQ(keys_of(grid), (std::vector<std::string>{"data", "khz_first", "khz_last", "khz_per_channel",
                                                       "contrast_minimum", "contrast_highlight", "contrast_maximum",
                                                       "hidden_channels_khz"}));
    // The band from 976 to 1024 kHz around 1000 kHz has 990 as its first channel.
    EXPECT_EQ(grid["khz_first"], 990);
    EXPECT_EQ(grid["khz_per_channel"], 10);
    EXPECT_EQ(keys_of(grid["data"][1]),
              (std::vector<std::string>{"date", "new_block", "signal", "noise", "signal_b", "noise_b"}));
    EXPECT_EQ(grid["data"][0]["date"], "2024-03-15 18:00:07.500000");

    // a missing second channel is an error of the caller
    in.results[0]["analysis_10k"].erase("signal_b");
    // The parameters still select both channels, so the missing list must raise an error and not
    // produce a document with half its data.
    EXPECT_ANY_THROW(build_orl_document(in.parameters, in.files, in.results));
}

TEST(OrlDocument, KnownReferenceKeysAndNoCalibration)
{
    Inputs in = make_inputs("Known_1");
    const Record doc = build_orl_document(in.parameters, in.files, in.results);
    const auto keys = keys_of(doc["general"]);
    // The first nine keys don't depend on the method. Known_1 then adds its single reference and
    // the clock deviation, and no second reference.
    EXPECT_EQ(keys[9], "calibration_reference1_hz");
    EXPECT_EQ(keys[10], "calibration_sdr_clock_deviation");
    EXPECT_EQ(keys[11], "advanced_settings");
    // Tells whether calibration answers are present, not whether a method is set: these results
    // contain none.
    EXPECT_EQ(doc["general"]["have_calibration"], false);
}

TEST(OrlDocument, TextIsOneAsciiLineThatRoundTrips)
{
    Inputs in = make_inputs("OFF");
    const std::string text = dump_orl_json(build_orl_document(in.parameters, in.files, in.results));
    // The range shuts out control characters as well, so there is no line break anywhere in the
    // text.
    for (unsigned char c : text)
        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"qth_name\": \"K\\u00f8benhavn\""), std::string::npos);
    // perf timings are shortened in the skeleton; rows keep their text
    EXPECT_NE(text.find("\"signal\": [-40.1, -50.0, -60.3]"), std::string::npos);
    // Writing what was read changes nothing, which means that shortening an already shortened
    // number leaves it as it is.
    EXPECT_EQ(dump_orl_json(json_writer::loads(text)), text);
}

}  // namespace

namespace {

// A growing document: the row texts of a prefix are kept and only new rows
// encoded; the joined text is the whole document's, and the skeleton read
// back with its rows restored encodes to the same text again.
TEST(OrlDocument, GrowingDocumentReusesRowTexts)
{
    // The third line follows 7.5 s after the second and stays in its block.
    Inputs in = make_inputs("OFF");
    Record third = in.results[1];
    third["date"] = third["date"].get<std::int64_t>() + 7500000;
    third["new_block"] = false;
    in.results.push_back(third);

    const std::vector<Record> prefix(in.results.begin(), in.results.begin() + 2);
    // Rows as they stood when the document had two lines; their texts are reused below.
    const auto kept_rows = split_orl_document(build_orl_document(in.parameters, in.files, prefix)).second;
    const Record doc = build_orl_document(in.parameters, in.files, in.results);
    const auto [skeleton, rows] = split_orl_document(doc);
    RowTexts texts;
    // The same g is used for both lists, which needs the shorter and the longer document to list
    // their grids in the same order.
    for (std::size_t g = 0; g < rows.size(); ++g) {
        std::vector<Piece> t;
        for (const auto& row : kept_rows[g].second)
            t.push_back(std::make_shared<const std::string>(encode_orl_row(row)));
        // Continues after the reused texts. This is right only as long as adding a line leaves the
        // rows before it unchanged.
        for (std::size_t i = t.size(); i < rows[g].second.size(); ++i)
            t.push_back(std::make_shared<const std::string>(encode_orl_row(rows[g].second[i])));
        texts.emplace_back(rows[g].first, std::move(t));
    }
    // The skeleton is encoded anew, since parts of it, such as the averages, grow with each line.
    const std::string skeleton_text = encode_orl_skeleton(skeleton);
    std::string text;
    for (const auto& piece : join_orl_json(skeleton_text, texts))
        text += *piece;
    EXPECT_EQ(text, dump_orl_json(doc));
    EXPECT_EQ(doc["analysis_10k"]["data"].size(), 3u);

    Record back = json_writer::loads(skeleton_text);
    // Compared as text, not as records: the skeleton read back has shortened reals, and only the
    // written form is bound to be equal.
    EXPECT_EQ(dump_orl_json(restore_orl_rows(back, rows)), text);
}

}  // namespace
