/*
 * Tests the companion document of an analysis: its path rules, its exact JSON text, and the
 * accessors that read and change it. Most tests load a path in a temporary folder, change the
 * model through accessors, save, and then check either the raw text or a second InfoData loaded
 * from the same path. A missing file is a normal start, while a corrupt one leaves the model empty
 * and blocks saving as long as it lies there. `save` returns an optional message, so EXPECT_FALSE
 * on it means that the save succeeded. Later tests cover carrier view entries, the rows and data
 * files bound to them, and moving everything to another name.
 */
#include "base/helpers_dates.h"
#include "analysis/info_data.h"
#include "base/json_writer.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = json_value::Json;
using info_data::InfoData;

namespace {

// Binary mode keeps the bytes as they are on disk, so comparisons are exact. A file that cannot be
// opened reads as an empty string.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the expected dates readable, and parses them with the project's own date function.
helpers::DateTime at(const char* text) { return helpers::string_to_date(text); }

} // namespace

// Only the last extension of the file name is replaced. A dot in a folder name is no extension,
// and neither is the leading dot of ".orl", so both of those names get the suffix appended
// instead.
TEST(InfoData, CompanionPaths)
{
    const struct {
        const char* analysis;
        const char* info;
        const char* data_dir;
    } cases[] = {
        {"/a/X.orl", "/a/X.ori", "/a/X.cvd"},
        {"/a.b/X", "/a.b/X.ori", "/a.b/X.cvd"},
        {"/a/.orl", "/a/.orl.ori", "/a/.orl.cvd"},
        {"X.tar.orl", "X.tar.ori", "X.tar.cvd"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(info_data::info_path_for(k.analysis), k.info) << k.analysis;
        // The data folder is derived from the companion path, not from the analysis path, so the
        // two steps are checked as a chain.
        EXPECT_EQ(info_data::carrier_view_data_dir_for(k.info), k.data_dir) << k.analysis;
    }
    // The decision rests on the name alone, since none of these paths exists. The extension must
    // be the last one, and its case does not matter.
    EXPECT_TRUE(info_data::is_carrier_view_data_dir("/a/night.cvd"));
    EXPECT_TRUE(info_data::is_carrier_view_data_dir("NIGHT.CVD"));
    EXPECT_FALSE(info_data::is_carrier_view_data_dir("night.cvd.old"));
    EXPECT_FALSE(info_data::is_carrier_view_data_dir("night.ori"));
}

// The settings object layers optional stored values over the defaults given to its constructor.
// `stored` is kept outside so the test can see whether an override exists, which the getters alone
// would not show.
TEST(ViewSettings, UserValuesOverTheDefaults)
{
    auto stored = std::make_shared<info_data::StoredView>();
    info_data::ViewSettings view({3, 15, 30}, {540, 630}, stored);
    view.set_contrast(5, 20, 40);
    EXPECT_EQ(view.contrast(), (info_data::Contrast{5, 20, 40}));
    // Setting a value equal to the default clears the override instead of storing a copy of it, so
    // a later change of the defaults would still reach this view.
    view.set_contrast(3, 15, 30);
    EXPECT_FALSE(stored->contrast) << "the default is not stored";
    // 540 is hidden by default, so the toggle shows it. The override is then the whole remaining
    // list {630}, not a difference from the defaults.
    view.toggle_hidden(540);
    EXPECT_EQ(view.hidden_channels_khz(), std::vector<double>{630});
    EXPECT_FALSE(view.is_hidden(540));
    // The second toggle appends 540 and gives {630, 540}. That equals the default {540, 630} as a
    // set, so the override is dropped again.
    view.toggle_hidden(540);
    EXPECT_FALSE(stored->hidden_channels_khz) << "back to the defaults, in another order";
    EXPECT_TRUE(view.is_hidden(540));

    data_container::DataContainer dc;
    // The analysis of a newly built container has no view settings to give, and asking for them is
    // an error instead of a silent fallback to defaults.
    EXPECT_THROW(info_data::ViewSettings::of(dc.analysis_10k), std::invalid_argument);
}

// Toggling removes a channel in place or appends it at the end: {531, 540} loses 540, then gains
// 549, which gives {531, 549}.
TEST(ViewSettings, ShownDefaultsAndHiddenOthersKeepTheUsersOrder)
{
    auto stored = std::make_shared<info_data::StoredView>();
    info_data::ViewSettings view({3, 15, 30}, {531, 540}, stored);
    view.toggle_hidden(540);
    view.toggle_hidden(549);
    EXPECT_EQ(stored->hidden_channels_khz, (std::vector<double>{531, 549}));
    EXPECT_TRUE(view.is_hidden(549.0));
    // Without a stored record the object keeps its changes to itself. The temporary built below
    // from the same defaults does not see them.
    info_data::ViewSettings own({3, 15, 30}, {});
    own.toggle_hidden(531);
    EXPECT_TRUE(own.is_hidden(531));
    EXPECT_FALSE(info_data::ViewSettings({3, 15, 30}, {}).is_hidden(531)) << "unstored settings are not shared";
}

// The selection round-trips, and what the model holds is written back; a
// file that does not parse is reported and leaves the data empty.
TEST(InfoData, SelectionIsStoredAndTheRecordsKept)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    InfoData empty;
    // A missing file still fixes the path, which is why the save two lines on needs no path of its
    // own.
    EXPECT_EQ(empty.load(path), InfoData::LoadOutcome::missing);
    EXPECT_FALSE(empty.get_active_analysis());
    EXPECT_FALSE(empty.save());
    // An empty selection is left out of the text, while the list and the phasing data are written
    // even when they are empty.
    EXPECT_EQ(read_text(path), R"({"analysis_list": [], "phasing_data": {}})");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded. The bookmark is there to show that records the test never touches
    // come through a save.
    std::ofstream(path) << R"({"analysis_list": ["analysis_9k"], "phasing_data": {}, "analysis_9k": {"bookmark_list": [531]}})";
    InfoData data;
    EXPECT_EQ(data.load(path), InfoData::LoadOutcome::loaded);
    data.set_active_analysis("analysis_9k", "b");
    EXPECT_FALSE(data.save());
    InfoData again;
    again.load(path);
    EXPECT_EQ(again.get_active_analysis(), "analysis_9k");
    EXPECT_EQ(again.get_active_iq_channel_selection(), "b");
    EXPECT_EQ(json_writer::load_file(path)["analysis_9k"]["bookmark_list"][0], 531);

    // Four ways to fail: JSON cut off in the middle, valid JSON whose top level is an array, an
    // empty file, and bytes that are not UTF-8. An empty file therefore counts as corrupt, not as
    // missing.
    for (const char* text : {"{\"selected_analysis\": ", "[1, 2]", "", "\xff\xfe"}) {
        std::ofstream(path) << text;
        InfoData damaged;
        EXPECT_EQ(damaged.load(path), InfoData::LoadOutcome::corrupt) << text;
        EXPECT_FALSE(damaged.get_active_analysis());
    }
}

// Loading from a folder that does not exist is not fatal in itself. The problem surfaces at the
// save, as a message holding the full path, and the exact wording is compared.
TEST(InfoData, UnwritableFolderGivesTheMessage)
{
    InfoData data;
    data.load("/no/such/folder/X.ori");
    EXPECT_EQ(data.save(), "Failed to open\n/no/such/folder/X.ori\nfor writing. Check access rights.");
}

// The companion file of a document loaded through a link is saved in the
// folder the link led to at the load, never in one it was switched to since.
TEST(InfoData, ASaveWritesInTheFolderOfTheLoadWhereverItsLinkLeadsLater)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path judged = root / "judged", other = root / "other", link = root / "link";
    fs::create_directories(judged);
    fs::create_directories(other);
    // The second folder holds a file of the same name whose text is no JSON, so both reading it
    // and writing over it would show.
    std::ofstream(other / "night_f10k.ori") << "the other folder's own";
    fs::create_directory_symlink(judged, link);
    InfoData data;
    // The path is resolved here, while the link leads to `judged`. A save that resolved it again
    // would follow the link to `other`.
    EXPECT_EQ(data.load((link / "night_f10k.ori").string()), InfoData::LoadOutcome::missing);
    data.set_active_analysis("analysis_10k", "a");
    fs::remove(link);
    fs::create_directory_symlink(other, link);
    EXPECT_FALSE(data.save());
    EXPECT_EQ(json_writer::load_file(judged / "night_f10k.ori")["selected_analysis"], "analysis_10k");
    EXPECT_EQ(read_text((other / "night_f10k.ori").string()), "the other folder's own");
    // One entry in each folder proves that no temporary file of the save stays behind and that
    // nothing was added beside the existing file.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(judged), {}), 1);
}

// The file's exact text: keys in the order of the model, one line, non-ASCII
// escaped, whole numbers as integers, dates with six digits of microseconds.
TEST(InfoData, DocumentLayout)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    InfoData data;
    data.load(path);
    // Even a getter creates the record. This one comes first, so "analysis_10k" leads the list
    // although it is never given a value, and its record is written with empty containers and a
    // null demodulator.
    data.get_demodulator("analysis_10k");  // a record made but never filled
    data.set_active_analysis("analysis_9k", "a");
    // The accessor returns a reference into the model, so the assignment changes the stored list
    // itself. 1440 is written without a fraction and 1440.5 with one.
    data.get_bookmark_list("analysis_9k") = {1440, 1440.5};
    data.set_player_data(1440, at("2023-11-05 18:30:00.0"), "analysis_9k");
    // Only the first of the three numbers differs from the default, yet the whole triple is
    // stored. The untouched hidden channels leave no key.
    data.view_settings("analysis_9k", {3, 15, 30}, {})->set_contrast(6, 15, 30);
    data.get_notebook("analysis_9k", 1440)->push_back({at("2023-11-05 18:30:00.25"), "Bad Kötzting"});
    // Asking for a notebook stores an empty list under the channel's key, which is why the text
    // below ends with "1440.5": [].
    data.get_notebook("analysis_9k", 1440.5);
    ASSERT_FALSE(data.save());
    EXPECT_EQ(read_text(path),
              R"({"selected_analysis": "analysis_9k", "selected_iq_channel_selection": "a", )"
              R"("analysis_list": ["analysis_10k", "analysis_9k"], "phasing_data": {}, )"
              R"("analysis_10k": {"bookmark_list": [], "fsam_offset_list": {}, "demodulator": null, "carrierview_datastorage": {}}, )"
              R"("analysis_9k": {"player_frequency": 1440, "player_date": "2023-11-05 18:30:00.000000", )"
              R"("bookmark_list": [1440, 1440.5], "fsam_offset_list": {}, "demodulator": null, "contrast": [6, 15, 30], )"
              R"("carrierview_datastorage": {}, )"
              R"("notebook": {"1440": [{"date": "2023-11-05 18:30:00.250000", "text": "Bad K\u00f6tzting"}], "1440.5": []}}})");

    InfoData again;
    ASSERT_EQ(again.load(path), InfoData::LoadOutcome::loaded);
    EXPECT_EQ(*again.get_notebook("analysis_9k", 1440),
              (info_data::Notebook{{at("2023-11-05 18:30:00.25"), "Bad Kötzting"}}));
    EXPECT_EQ(again.get_bookmark_list("analysis_9k"), (std::vector<double>{1440, 1440.5}));
    // The null in the file reads back as no value, not as an empty string.
    EXPECT_FALSE(again.get_demodulator("analysis_10k"));
    EXPECT_TRUE(again.view_settings("analysis_10k", {3, 15, 30}, {})->hidden_channels_khz().empty());
    const std::string first = read_text(path);
    // Saving what was just loaded must reproduce the file byte for byte. The reads above come
    // first on purpose: accessors called on records that exist must not add anything to the text.
    ASSERT_FALSE(again.save());
    EXPECT_EQ(read_text(path), first);
}

// Keys the model does not know disappear; a listed name without a record of
// its own gets an empty one; "cochannel_settings" that is no object is ignored.
TEST(InfoData, WhatTheModelDoesNotHoldIsDropped)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    // "analysis_1k" has a record but is not in the list, and the list decides which records are
    // read. The array under "cochannel_settings" does not make the file corrupt, whereas an object
    // holding a wrong entry does.
    std::ofstream(path) << R"({"analysis_list": ["analysis_5k"], "analysis_1k": {"bookmark_list": [1]},
        "extra": 1, "cochannel_settings": [1, 2]})";
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::loaded);
    ASSERT_FALSE(data.save());
    EXPECT_EQ(read_text(path), R"({"analysis_list": ["analysis_5k"], "phasing_data": {}, )"
                               R"("analysis_5k": {"bookmark_list": [], "fsam_offset_list": {}, "demodulator": null, "carrierview_datastorage": {}}})");
}

// View settings live in the analysis's record: a changed contrast is written
// with the save and read back; a default is written as nothing.
TEST(InfoData, ViewSettingsAreKeptPerAnalysis)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    // The record starts with both overrides present, so the test can follow them from being read
    // to being removed.
    std::ofstream(path) << R"({"analysis_list": ["analysis_9k"], "phasing_data": {},
        "analysis_9k": {"bookmark_list": [531], "contrast": [1, 2, 3], "hidden_channels_khz": [531]}})";
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::loaded);
    // The defaults are passed by the caller each time and are not part of the file. Here the
    // stored values win over both of them.
    auto nine = data.view_settings("analysis_9k", {3, 15, 30}, {});
    EXPECT_EQ(nine->contrast(), (info_data::Contrast{1, 2, 3}));
    EXPECT_EQ(nine->hidden_channels_khz(), std::vector<double>{531});
    // "analysis_10k" is not in the file. Asking for its settings creates the record and appends it
    // to the list, hence the order expected after the save.
    auto ten = data.view_settings("analysis_10k", {3, 15, 30}, {540});
    ten->set_contrast(5, 12, 40);
    EXPECT_EQ(data.view_settings("analysis_10k", {3, 15, 30}, {540})->contrast(), (info_data::Contrast{5, 12, 40}))
        << "a second holder shares the stored values";
    // Both calls lead back to the defaults: the contrast is set to the default triple, and hiding
    // 531 is undone, which leaves the empty default list. Both keys must then vanish from the
    // file.
    nine->set_contrast(3, 15, 30);
    nine->toggle_hidden(531);
    ASSERT_FALSE(data.save());

    const auto written = json_writer::load_file(path);
    EXPECT_EQ(written["analysis_list"], Json({"analysis_9k", "analysis_10k"}));
    EXPECT_EQ(written["analysis_10k"]["contrast"], Json({5, 12, 40}));
    EXPECT_FALSE(written["analysis_9k"].contains("contrast"));
    EXPECT_FALSE(written["analysis_9k"].contains("hidden_channels_khz"));

    InfoData again;
    again.load(path);
    // This time the caller passes an empty default list instead of {540}. The empty result shows
    // that the earlier default was not saved as if the user had chosen it.
    EXPECT_EQ(again.view_settings("analysis_10k", {3, 15, 30}, {})->contrast(), (info_data::Contrast{5, 12, 40}));
    EXPECT_EQ(again.view_settings("analysis_10k", {3, 15, 30}, {})->hidden_channels_khz(), std::vector<double>{})
        << "hidden channels stay the defaults";
}

// Keys are the decimal text that reads back as the same double, without a trailing ".0" on whole
// numbers. 0.1 + 0.2 needs all its 17 digits, since a rounded key would be shared with the
// different value 0.3.
TEST(InfoData, ChannelKeys)
{
    const std::pair<double, const char*> cases[] = {{594, "594"}, {999.0, "999"}, {1000.5, "1000.5"},
                                                    {7325.123, "7325.123"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [khz, key] : cases)
        EXPECT_EQ(info_data::channel_key(khz), key);
}

TEST(InfoData, PlayerDataPerAnalysisAndChannelDataPerDocumentRoundTrip)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    const auto date = at("2024-01-02 03:04:05.250000");
    {
        InfoData data;
        data.load(path);
        // a first read makes the analysis's record
        EXPECT_EQ(data.get_player_data("analysis_9k"), std::pair(std::optional<double>(), std::optional<helpers::DateTime>()));
        EXPECT_EQ(data.analysis_list(), std::vector<std::string>{"analysis_9k"});
        EXPECT_FALSE(data.get_demodulator("analysis_9k"));
        // From here on the calls mix data kept per analysis (player, demodulator, offsets) with
        // data kept per channel for the whole document.
        data.set_player_data(999, date, "analysis_9k");
        data.set_demodulator("LSB", "analysis_9k");
        // The offsets are a map keyed by text, so the key has to be built with `channel_key` to
        // match what the file and other readers use.
        data.get_fsam_offset_list("analysis_9k")[info_data::channel_key(999)] = 12.5;
        // A second value for the same channel replaces the first, so only phase 45 with balance
        // "A" is expected below.
        data.set_phasing_data(999, 10, "B");
        data.set_phasing_data(999, 45, "A");
        // The balance is either a letter or a number, and the phase may be negative.
        data.set_phasing_data(1008, -10, 0.5);
        data.set_diversity_measurement(999, "AUTO", date, {{"phase", 30}, {"balance", 0.8}});
        // The date has its own argument, so a "date" inside the record competes with it. The next
        // call replaces the whole measurement for this channel and mode, and only phase 2 with "B"
        // survives.
        data.set_diversity_measurement(999, "NC", date, {{"phase", 1}, {"balance", "A"}, {"date", "x"}});
        data.set_diversity_measurement(999, "NC", date, {{"phase", 2}, {"balance", "B"}});
        Json settings{{"restore_db", 6.0}, {"search_hz", 12.0}};
        data.set_cochannel_settings(999, settings);
        settings["restore_db"] = 1.0;  // the stored record is a copy
        data.set_cochannel_settings(1008, {{"restore_db", 5.0}, {"search_hz", 12.0}});
        // Null deletes a channel's settings. For 531, which never had any, it does nothing and
        // leaves no entry, so the document ends up with the one for 999.
        data.set_cochannel_settings(1008, nullptr);
        data.set_cochannel_settings(531, nullptr);
        EXPECT_FALSE(data.save());
    }
    const auto document = json_writer::load_file(path);
    EXPECT_EQ(document["analysis_9k"]["player_date"], "2024-01-02 03:04:05.250000");
    EXPECT_EQ(document["phasing_data"]["999"], Json::parse(R"({"phase": 45.0, "balance": "A"})"));
    EXPECT_EQ(document["cochannel_settings"].size(), 1u);

    InfoData again;
    again.load(path);
    // The pair stored under "analysis_9k" must not leak into another analysis of the same
    // document.
    EXPECT_EQ(again.get_player_data("analysis_10k"), std::pair(std::optional<double>(), std::optional<helpers::DateTime>()))
        << "per analysis";
    EXPECT_EQ(again.get_player_data("analysis_9k"), std::pair(std::optional<double>(999), std::optional(date)));
    EXPECT_EQ(again.get_demodulator("analysis_9k"), "LSB");
    EXPECT_EQ(again.get_fsam_offset_list("analysis_9k")["999"], 12.5);
    // per channel, whichever analysis is shown
    EXPECT_EQ(again.get_phasing_data(999), std::pair(45.0, Json("A")));
    EXPECT_EQ(again.get_phasing_data(1008), std::pair(-10.0, Json(0.5)));
    EXPECT_FALSE(again.get_phasing_data(531));
    EXPECT_FALSE(again.have_phasing_data(531));
    EXPECT_TRUE(again.have_phasing_data(999));
    // The measurement comes back as a pair of the record and its date, and the record no longer
    // contains the date. Modes are kept apart, so "NC" has its own values and "MAP" has none.
    const auto measurement = again.get_diversity_measurement(999, "AUTO");
    ASSERT_TRUE(measurement);
    EXPECT_EQ(measurement->first, Json::parse(R"({"phase": 30, "balance": 0.8})"));
    EXPECT_EQ(measurement->second, date);
    EXPECT_EQ(again.get_diversity_measurement(999, "NC")->first, Json::parse(R"({"phase": 2, "balance": "B"})"));
    EXPECT_FALSE(again.get_diversity_measurement(999, "MAP"));
    EXPECT_EQ(again.get_cochannel_settings(999)["restore_db"], 6.0);
    // Absent settings are a null JSON value, not an empty optional as with the other channel data.
    EXPECT_TRUE(again.get_cochannel_settings(1008).is_null());
}

// A document that parses but holds values of other shapes is refused whole,
// like one that does not parse.
TEST(InfoData, ValuesOfOtherShapesMakeTheFileCorrupt)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    // The list covers wrong types, dates that do not parse, missing fields, numbers that are not
    // finite, and the document's own keys used as analysis names. "live" is allowed as an end
    // time, but "later" is not. A resolution of 1e-300 Hz is refused too: half a row, 0.5 /
    // 1e-300, would be 5e299 seconds, far beyond any date.
    const char* cases[] = {
        R"({"selected_analysis": 3})",
        R"({"analysis_list": "analysis_9k"})",
        R"({"analysis_list": ["phasing_data"]})",
        R"({"selected_analysis": "phasing_data"})",
        R"({"selected_analysis": "cochannel_settings", "analysis_list": []})",
        R"({"analysis_list": ["a"], "a": [1]})",
        R"({"analysis_list": ["a"], "a": {"player_frequency": "x"}})",
        R"({"analysis_list": ["a"], "a": {"player_frequency": Infinity}})",
        R"({"analysis_list": ["a"], "a": {"player_date": "yesterday"}})",
        R"({"analysis_list": ["a"], "a": {"fsam_offset_list": []}})",
        R"({"analysis_list": ["a"], "a": {"fsam_offset_list": {"999": "x"}}})",
        R"({"analysis_list": ["a"], "a": {"demodulator": 3}})",
        R"({"analysis_list": ["a"], "a": {"contrast": [1, 2]}})",
        R"({"analysis_list": ["a"], "a": {"hidden_channels_khz": 5}})",
        R"({"analysis_list": ["a"], "a": {"bookmark_list": [NaN]}})",
        R"({"analysis_list": ["a"], "a": {"notebook": {"999": [{"date": "2024-01-01 00:00:00.0"}]}}})",
        R"({"analysis_list": ["a"], "a": {"notebook": {"999": [{"date": "soon", "text": ""}]}}})",
        R"({"analysis_list": ["a"], "a": {"carrierview_datastorage": {"k": {"date_list": []}}}})",
        R"({"analysis_list": ["a"], "a": {"carrierview_datastorage": {"k": {"date_list": [], "time_begin": "2024-01-01 00:00:00.0", "time_end": "later"}}}})",
        R"({"analysis_list": ["a"], "a": {"carrierview_datastorage": {"k": {"date_list": [], "time_begin": "2024-01-01 00:00:00.0", "time_end": "live", "resolution_hz": 1e-300}}}})",
        R"({"phasing_data": {"999": {"phase": 1, "balance": "C"}}})",
        R"({"phasing_data": {"1008": 5}})",
        R"({"diversity_measurements": {"999": {"AUTO": {"date": "soon"}}}})",
        R"({"diversity_measurements": {"999": {"MAX": {"date": "2024-01-01 00:00:00.0"}}}})",
        R"({"cochannel_settings": {"999": 5}})",
    };
    for (const char* text : cases) {
        std::ofstream(path, std::ios::trunc) << text;
        InfoData data;
        EXPECT_EQ(data.load(path), InfoData::LoadOutcome::corrupt) << text;
        // Several texts list a valid name before the bad value. The list must still be empty, so
        // nothing read before the failure may remain in the model.
        EXPECT_TRUE(data.analysis_list().empty()) << text;
        EXPECT_FALSE(data.get_phasing_data(999)) << text;
    }
}

// The document's own keys are no analysis names: a record under one would be
// written in the key's place ("analysis_list": ["phasing_data"]), which the
// next load refuses.
TEST(InfoData, ItsOwnKeysAreRefusedAsAnalysisNames)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::missing);
    // Each accessor that would create a record has to refuse these names, so the check covers
    // three different ways in.
    for (const char* key : {"phasing_data", "analysis_list", "cochannel_settings", "diversity_measurements",
                            "selected_analysis", "selected_iq_channel_selection"}) {
        EXPECT_THROW(data.set_active_analysis(key, "a"), std::invalid_argument) << key;
        EXPECT_THROW(data.view_settings(key, {-120, -90, -40}, {}), std::invalid_argument) << key;
        EXPECT_THROW(data.get_notebook(key, 999), std::invalid_argument) << key;
    }
    // The refusal comes before a record is made. Otherwise the rejected name would still be in the
    // list and would be written by the next save.
    EXPECT_TRUE(data.analysis_list().empty());
    // After the exceptions the same object must still accept an ordinary name and save it.
    data.get_bookmark_list("analysis_10k").push_back(999);
    ASSERT_EQ(data.save(), std::nullopt);
    InfoData again;
    EXPECT_EQ(again.load(path), InfoData::LoadOutcome::loaded);
    EXPECT_EQ(again.get_bookmark_list("analysis_10k"), std::vector<double>{999});
}

// A file that could not be read is never written over: the save is refused
// while it lies at the path, and works once it was moved aside; the data
// folder its entries may name is kept.
TEST(InfoData, AFileThatCouldNotBeReadIsNeverOverwritten)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    const std::string data_dir = dir.filePath("X.cvd").toStdString();
    fs::create_directory(data_dir);
    std::ofstream(data_dir + "/view.orcd") << "rows";
    // The text is valid JSON, but its date is a number, so it is the model and not the parser that
    // refuses it.
    const std::string damaged = R"({"analysis_list": ["a"], "a": {"player_date": 5}})";
    std::ofstream(path) << damaged;
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::corrupt);
    // Gives the model something to save, so the refusal cannot be explained by there being no
    // changes.
    data.set_player_data(999, at("2024-01-01 00:00:00.0"), "a");
    const auto refusal = data.save();
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("could not be read"), std::string::npos);
    EXPECT_EQ(read_text(path), damaged);

    // The save looks at the path anew each time. Once the unread file has another name, the same
    // object can write without being loaded again.
    fs::rename(path, dir.filePath("X_corrupted1.ori").toStdString());
    EXPECT_FALSE(data.save());
    EXPECT_EQ(json_writer::load_file(path)["a"]["player_frequency"], 999);
    // After the failed load the model knows no entries, so by the usual cleanup this data file
    // would look unused and be deleted. It must stay, because the file set aside may still name
    // it.
    EXPECT_TRUE(fs::exists(data_dir + "/view.orcd"));
}

// The accessors' own edge cases: markers of bookmarks and notes, a notebook
// list stored on first ask, the live session's view settings adopted where
// none are stored.
TEST(InfoData, MarkersNotebooksAndAdoptedViewSettings)
{
    InfoData data;
    // 594 is bookmarked twice to show that a channel gets a single marker with one "red".
    data.get_bookmark_list("analysis_9k") = {594, 612, 594, 999.5};
    data.get_notebook("analysis_9k", 594)->push_back({at("2024-01-01 00:00:00.0"), ""});
    data.get_notebook("analysis_9k", 603)->push_back({at("2024-01-01 00:00:00.0"), "x"});
    data.get_notebook("analysis_9k", 999.5)->push_back({at("2024-01-01 00:00:00.0"), "y"});
    // Creates an empty notebook for 621, which must not produce a marker. The note on 594 has
    // empty text but is still a note, so it does count.
    data.get_notebook("analysis_9k", 621);
    // Bookmarked channels come first in the order of their list, followed by those that only have
    // notes. A channel with both carries both colours, bookmark colour first.
    const std::vector<std::pair<std::string, std::vector<std::string>>> markers = {
        {"594", {"red", "dodgerblue"}}, {"612", {"red"}}, {"999.5", {"red", "dodgerblue"}}, {"603", {"dodgerblue"}}};
    EXPECT_EQ(data.get_markers("analysis_9k"), markers);
    // This compares the returned pointers, not the contents: both calls must lead to the same
    // list, or notes added through one would be lost to the other.
    EXPECT_EQ(data.get_notebook("analysis_9k", 603), data.get_notebook("analysis_9k", 603.0)) << "the stored list";
    EXPECT_TRUE(data.get_markers("analysis_10k").empty());

    InfoData live;  // no file: a live session's empty axis
    live.view_settings("analysis_9k", {3, 15, 30}, {})->set_contrast(1, 2, 3);
    live.view_settings("analysis_10k", {3, 15, 30}, {})->set_contrast(1, 2, 3);
    live.view_settings("analysis_10k", {3, 15, 30}, {})->toggle_hidden(999);
    // Leaves a record without view settings in `live`. The final list shows that adopting the
    // settings does not create "analysis_5k" here.
    live.get_demodulator("analysis_5k");
    // Without a path a save is no error.
    EXPECT_FALSE(live.save());
    // Only hidden channels are stored here, no contrast. That is enough to keep out the live
    // settings for this analysis altogether, so the contrast stays at the default instead of
    // becoming {1, 2, 3}.
    data.view_settings("analysis_9k", {3, 15, 30}, {})->toggle_hidden(531);
    data.take_view_settings(live);
    EXPECT_EQ(data.view_settings("analysis_9k", {3, 15, 30}, {})->contrast(), (info_data::Contrast{3, 15, 30}))
        << "what is stored here wins, never mixed";
    const auto ten = data.view_settings("analysis_10k", {3, 15, 30}, {});
    EXPECT_EQ(ten->contrast(), (info_data::Contrast{1, 2, 3}));
    EXPECT_TRUE(ten->is_hidden(999));
    EXPECT_EQ(data.analysis_list(), (std::vector<std::string>{"analysis_9k", "analysis_10k"}));
}

namespace {

// Rows that count the pictures they wrote into their entry.
struct CountingRows : info_data::HeldCarrierViewRows {
    // The running count goes into the entry itself, so the saved file tells which call wrote it: 1
    // after the first save.
    void write_image(Json& entry) override { entry["image"] = ++writes; }
    int writes = 0;
};

// Builds an entry of a single row, with the same date as the row's, the beginning and the end, in
// the shape the loader accepts.
Json entry(const char* begin, double resolution_hz)
{
    return {{"date_list", {begin}}, {"time_begin", begin}, {"time_end", begin}, {"resolution_hz", resolution_hz}};
}

} // namespace

TEST(InfoData, CarrierViewsAreStoredWithTheirBaseGridAndOldRowsCentredOnce)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    // Three cases of row dates: one to be moved, one whose zero resolution gives no row length,
    // and one already marked as centred.
    Json old = entry("2024-01-01 00:00:00.000000", 10);
    Json zero = entry("2024-01-01 00:00:00.000000", 0);
    Json live = entry("2024-01-01 00:00:00.000000", 10);
    live["time_end"] = "live";
    live["row_dates_centred"] = true;
    std::ofstream(path) << json_writer::dumps(Json{{"analysis_list", {"analysis_10k"}},
                                                   {"analysis_10k", {{"carrierview_datastorage",
                                                                      {{"old", old}, {"zero", zero}, {"live", live}}}}}});
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::loaded);
    // The name with "_cc" leads to the same storage as the name without it. The addresses are
    // compared to show that it is one object and not a copy.
    auto& views = data.get_carrierview_datastorage("analysis_10k_cc");
    EXPECT_EQ(&views, &data.get_carrierview_datastorage("analysis_10k"));
    // A row at 10 Hz lasts 1/10 s, so its centre lies 0.05 s after its start. The row dates move,
    // while `time_begin` stays where it was.
    EXPECT_EQ(views["old"]["date_list"][0], "2024-01-01 00:00:00.050000");
    EXPECT_EQ(views["old"]["time_begin"], "2024-01-01 00:00:00.000000");
    // With a resolution of 0 the division is skipped and the date stays, but the entry is marked
    // all the same so that it is not looked at again.
    EXPECT_EQ(views["zero"]["date_list"][0], "2024-01-01 00:00:00.000000");
    EXPECT_EQ(views["zero"]["row_dates_centred"], true);
    EXPECT_EQ(views["live"]["date_list"][0], "2024-01-01 00:00:00.000000");
    ASSERT_FALSE(data.save());
    InfoData again;
    ASSERT_EQ(again.load(path), InfoData::LoadOutcome::loaded);
    // The mark was saved along with the dates. Without it a second load would shift them once
    // more, to .100000.
    EXPECT_EQ(again.get_carrierview_datastorage("analysis_10k")["old"]["date_list"][0], "2024-01-01 00:00:00.050000");
}

// Held rows write their picture with each save while their entry stands;
// rows of a deleted or regenerated view are dropped unwritten.
TEST(InfoData, HeldRowsFollowTheirEntry)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    InfoData data;
    data.load(path);
    auto& views = data.get_carrierview_datastorage("analysis_9k");
    views["kept"] = entry("2024-01-01 00:00:00.000000", 1);
    views["deleted"] = entry("2024-01-01 00:00:00.000000", 1);
    views["replaced"] = entry("2024-01-01 00:00:00.000000", 1);
    const auto kept = std::make_shared<CountingRows>();
    const auto deleted = std::make_shared<CountingRows>();
    const auto replaced = std::make_shared<CountingRows>();
    // Filed under the "_cc" name and found under the plain one, as with the entries themselves.
    data.keep_carrier_view_rows("analysis_9k_cc", "kept", kept);
    data.keep_carrier_view_rows("analysis_9k", "deleted", deleted);
    data.keep_carrier_view_rows("analysis_9k", "replaced", replaced);
    EXPECT_EQ(data.carrier_view_rows("analysis_9k", "kept"), kept);
    EXPECT_FALSE(data.carrier_view_rows("analysis_9k", "none"));
    // Releasing rows that were never held must do nothing.
    data.release_carrier_view_rows("analysis_9k", "none");

    // The entry is removed directly in the map, without telling the InfoData. It has to notice at
    // the next save that the held rows have lost their entry.
    views.erase("deleted");
    for (int i = 0; i < 40; ++i)  // moves and copies the entries in the map
        views["more" + std::to_string(i)] = entry("2024-01-01 00:00:00.000000", 1);
    // The key stays the same while the entry under it is new. Matching rows by key alone would
    // write the old picture into the new view.
    const Json fresh = entry("2024-01-02 00:00:00.000000", 1);
    views["replaced"] = fresh;
    ASSERT_FALSE(data.save());
    EXPECT_EQ(kept->writes, 1);
    EXPECT_EQ(deleted->writes, 0);
    EXPECT_EQ(replaced->writes, 0);
    // The fresh entry must come out of the save unchanged, with no picture and no added keys.
    EXPECT_EQ(views["replaced"], fresh);
    EXPECT_FALSE(data.carrier_view_rows("analysis_9k", "deleted"));
    EXPECT_FALSE(data.carrier_view_rows("analysis_9k", "replaced"));
    Json written = json_writer::load_file(path)["analysis_9k"]["carrierview_datastorage"]["kept"];
    EXPECT_EQ(written["image"], 1);
    // The picture and the centring mark are legitimate additions, so they are taken out before the
    // rest is compared with the original entry.
    written.erase("image");
    written.erase("row_dates_centred");
    EXPECT_EQ(written, entry("2024-01-01 00:00:00.000000", 1)) << "nothing of the binding is written";

    data.release_carrier_view_rows("analysis_9k", "kept");
    // Letting go writes the picture one last time, raising the count from 1 to 2, so the entry is
    // complete without its rows. The save after that no longer calls them.
    EXPECT_EQ(kept->writes, 2);
    EXPECT_FALSE(data.carrier_view_rows("analysis_9k", "kept"));
    ASSERT_FALSE(data.save());
    EXPECT_EQ(kept->writes, 2);
}

// Data files no entry names go with the first save after; a failed save
// removes nothing.
TEST(InfoData, UnusedDiversityDataIsRemovedAfterASave)
{
    QTemporaryDir dir;
    const std::string data_dir = dir.filePath("X.cvd").toStdString();
    const std::string path = dir.filePath("X.ori").toStdString();
    InfoData data;
    // Without a path there is no data folder. Relocating to an analysis name is enough to give
    // one, with no load needed.
    EXPECT_FALSE(data.carrier_view_data_dir());
    data.relocate(dir.filePath("X.orl").toStdString());
    EXPECT_EQ(data.carrier_view_data_dir(), data_dir);
    fs::create_directory(data_dir);
    // Two data files that entries will name, and one file with another extension that the cleanup
    // must leave alone.
    for (const char* name : {"a.orcd", "b.orcd", "notes.txt"})
        std::ofstream(data_dir + "/" + name) << "x";
    auto& views = data.get_carrierview_datastorage("analysis_9k");
    views["a"] = entry("2024-01-01 00:00:00.000000", 1);
    views["a"]["diversity"] = {{"file", "a.orcd"}};
    views["b"] = entry("2024-01-01 00:00:00.000000", 1);
    views["b"]["diversity"] = {{"file", "b.orcd"}};
    // Both data files are named by entries at this point, so this save removes neither.
    ASSERT_FALSE(data.save());
    views.erase("b");

    // a folder in the file's place: the rename fails
    fs::remove(path);
    fs::create_directory(path);
    std::ofstream(path + "/x") << "x";
    EXPECT_EQ(data.save(), "Failed to write to\n" + path + "\nCheck free disk space and access rights.\ncannot replace " +
                               path + ": Is a directory");
    // The failed save must also remove its temporary file, leaving just the blocking folder and
    // the data folder.
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        EXPECT_TRUE(e.path() == path || e.path() == data_dir) << "left behind: " << e.path();
    // The entry of "b" is already gone from the model, but no saved document reflects that yet, so
    // its data must survive until a save succeeds.
    EXPECT_TRUE(fs::exists(data_dir + "/b.orcd"));
    fs::remove_all(path);

    ASSERT_FALSE(data.save());
    EXPECT_TRUE(fs::exists(data_dir + "/a.orcd"));
    EXPECT_FALSE(fs::exists(data_dir + "/b.orcd"));
    // The foreign file survives the cleanup and also keeps the folder itself alive. Only after it
    // is deleted and the last entry erased can the folder go.
    EXPECT_TRUE(fs::exists(data_dir + "/notes.txt"));
    fs::remove(data_dir + "/notes.txt");
    views.erase("a");
    ASSERT_FALSE(data.save());
    EXPECT_FALSE(fs::exists(data_dir)) << "the empty folder goes too";
}

// A stored view whose diversity file name leads out of the data folder has
// no diversity data: nothing outside the folder is read, kept or removed.
TEST(InfoData, DiversityFileNamesOutsideTheDataFolderAreDropped)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    // Lies beside the data folder X.cvd, exactly where "../victim.orcd" would lead from inside it.
    const std::string victim = dir.filePath("victim.orcd").toStdString();
    std::ofstream(victim) << "victim";
    Json views = Json::object();
    // Only the first is a plain file name with a stem and the right extension. The others climb
    // out, are absolute, go into a subfolder, have another extension or consist of the extension
    // alone.
    const char* names[] = {"k.orcd", "../victim.orcd", "..", "/tmp/victim.orcd", "sub/k.orcd", "k.txt", ".orcd"};
    for (const char* name : names) {
        views[name] = entry("2024-01-01 00:00:00.000000", 1);
        views[name]["diversity"] = {{"file", name}, {"format", 1}};
    }
    std::ofstream(path) << json_writer::dumps(
        Json{{"analysis_list", {"analysis_10k"}}, {"analysis_10k", {{"carrierview_datastorage", views}}}});
    InfoData data;
    ASSERT_EQ(data.load(path), InfoData::LoadOutcome::loaded);
    auto& loaded = data.get_carrierview_datastorage("analysis_10k");
    // The entry itself stays, and only its "diversity" part is dropped, so the view remains usable
    // without that data.
    for (const char* name : names)
        EXPECT_EQ(loaded[name].contains("diversity"), std::string(name) == "k.orcd") << name;
    // The folder has to exist so that the cleanup after the save really has something to go
    // through.
    fs::create_directory(*data.carrier_view_data_dir());
    ASSERT_FALSE(data.save());
    EXPECT_EQ(read_text(victim), "victim");
}

// A file held for a view not filed yet outlives saves until it is let go.
TEST(InfoData, HeldDiversityDataIsKeptBySaves)
{
    QTemporaryDir dir;
    InfoData data;
    data.relocate(dir.filePath("X.orl").toStdString());
    const std::string data_dir = *data.carrier_view_data_dir();
    fs::create_directory(data_dir);
    std::ofstream(data_dir + "/new.orcd") << "x";
    // The returned object is the hold: the file counts as used for as long as it exists, although
    // no entry names it.
    auto hold = data.hold_carrier_view_data("new.orcd");
    ASSERT_FALSE(data.save());
    EXPECT_TRUE(fs::exists(data_dir + "/new.orcd"));
    // Ending the hold deletes nothing by itself. The file goes with the next successful save, like
    // other unused data.
    hold.reset();
    ASSERT_FALSE(data.save());
    EXPECT_FALSE(fs::exists(data_dir + "/new.orcd"));
}

// Runs one document through several moves in a row, so each step relies on the files left by the
// one before it.
TEST(InfoData, RelocateMovesTheCompanionFileAndItsDataFolder)
{
    QTemporaryDir dir;
    const auto in = [&dir](const char* name) { return dir.filePath(name).toStdString(); };
    fs::create_directory(in("buffer"));
    fs::create_directory(in("keep"));

    // With nothing on disk, relocating just sets the path and creates no file.
    InfoData unsaved;
    unsaved.relocate(in("keep/live.orl"));
    EXPECT_EQ(unsaved.info_file_path(), in("keep/live.ori"));
    EXPECT_FALSE(fs::exists(in("keep/live.ori")));

    InfoData data;
    data.load(in("buffer/live.ori"));
    data.set_active_analysis("analysis_9k", "a");
    ASSERT_FALSE(data.save());
    fs::create_directory(in("buffer/live.cvd"));
    std::ofstream(in("buffer/live.cvd/v.orcd")) << "x";
    // The analysis path leads to the same companion file that was loaded, so this must be
    // recognised as staying in place.
    data.relocate(in("buffer/live.orl"));
    EXPECT_TRUE(fs::exists(in("buffer/live.ori"))) << "the same document moves nothing";

    // Folder and name both change. The companion file and the data folder take the new stem, and
    // the contents of the data folder come along.
    data.relocate(in("keep/night.orl"));
    EXPECT_EQ(data.info_file_path(), in("keep/night.ori"));
    EXPECT_FALSE(fs::exists(in("buffer/live.ori")));
    EXPECT_FALSE(fs::exists(in("buffer/live.cvd")));
    EXPECT_EQ(json_writer::load_file(in("keep/night.ori"))["selected_analysis"], "analysis_9k");
    EXPECT_TRUE(fs::exists(in("keep/night.cvd/v.orcd")));

    // a move that fails leaves the rest to be tried, and the next save writes anew
    fs::create_directory(in("blocked.ori"));
    std::ofstream(in("blocked.ori/x")) << "x";
    // An unsaved change made before the failed move. It must reach the new path with the next
    // save, which writes the whole model and does not depend on the file left in "keep".
    data.set_active_analysis("analysis_10k", "a");
    data.relocate(in("blocked.orl"));
    EXPECT_TRUE(fs::exists(in("keep/night.ori")));
    EXPECT_TRUE(fs::exists(in("blocked.cvd/v.orcd"))) << "the data folder still moves";
    fs::remove_all(in("blocked.ori"));
    ASSERT_FALSE(data.save());
    EXPECT_EQ(json_writer::load_file(in("blocked.ori"))["selected_analysis"], "analysis_10k");

    // without a data folder only the file moves
    fs::remove_all(in("blocked.cvd"));
    // The missing data folder must neither stop the move nor be created at the new place.
    data.relocate(in("keep/day.orl"));
    EXPECT_TRUE(fs::exists(in("keep/day.ori")));
    EXPECT_FALSE(fs::exists(in("keep/day.cvd")));
}
