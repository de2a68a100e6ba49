#include "analysis/info_data.h"
#include "base/json_writer.h"

#include <QTemporaryDir>

#include <fstream>

#include <gtest/gtest.h>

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
        EXPECT_EQ(info_data::carrier_view_data_dir_for(k.info), k.data_dir) << k.analysis;
    }
}

TEST(ViewSettings, UserValuesOverTheDefaults)
{
    auto stored = std::make_shared<info_data::StoredView>();
    info_data::ViewSettings view({3, 15, 30}, {540, 630}, stored);
    view.set_contrast(5, 20, 40);
    EXPECT_EQ(view.contrast(), (info_data::Contrast{5, 20, 40}));
    view.set_contrast(3, 15, 30);
    EXPECT_FALSE(stored->contrast) << "the default is not stored";
    view.toggle_hidden(540);
    EXPECT_EQ(view.hidden_channels_khz(), std::vector<double>{630});
    EXPECT_FALSE(view.is_hidden(540));
    view.toggle_hidden(540);
    EXPECT_FALSE(stored->hidden_channels_khz) << "back to the defaults, in another order";
    EXPECT_TRUE(view.is_hidden(540));

    data_container::DataContainer dc;
    EXPECT_THROW(info_data::ViewSettings::of(dc.analysis_10k), std::invalid_argument);
}

// The selection round-trips; what the window does not know of the file is
// written back unchanged; a damaged file is reported and leaves the data empty.
TEST(InfoData, SelectionIsStoredAndEverythingElseKept)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    info_data::InfoData empty;
    EXPECT_EQ(empty.load(path), info_data::InfoData::LoadOutcome::missing);
    EXPECT_FALSE(empty.get_active_analysis());
    EXPECT_FALSE(empty.save());
    EXPECT_EQ(json_writer::load_file(path), nlohmann::ordered_json::parse(R"({"analysis_list": [], "phasing_data": {}})"));

    std::ofstream(path) << R"({"analysis_list": ["analysis_9k"], "phasing_data": {}, "analysis_9k": {"bookmark_list": [531]}})";
    info_data::InfoData data;
    EXPECT_EQ(data.load(path), info_data::InfoData::LoadOutcome::loaded);
    data.set_active_analysis("analysis_9k", "b");
    EXPECT_FALSE(data.save());
    info_data::InfoData again;
    again.load(path);
    EXPECT_EQ(again.get_active_analysis(), "analysis_9k");
    EXPECT_EQ(again.get_active_iq_channel_selection(), "b");
    EXPECT_EQ(json_writer::load_file(path)["analysis_9k"]["bookmark_list"][0], 531);

    for (const char* text : {"{\"selected_analysis\": ", "[1, 2]", ""}) {
        std::ofstream(path) << text;
        info_data::InfoData damaged;
        EXPECT_EQ(damaged.load(path), info_data::InfoData::LoadOutcome::corrupt) << text;
        EXPECT_FALSE(damaged.get_active_analysis());
    }
}

TEST(InfoData, UnwritableFolderGivesTheMessage)
{
    info_data::InfoData data;
    data.load("/proc/self/X.ori");
    EXPECT_EQ(data.save(), "Failed to write to\n/proc/self/X.ori\nCheck free disk space and access rights.");
}

// View settings live in the analysis's record: a changed contrast is written
// with the save and read back; a default is written as nothing; a record of
// the wrong shape counts as unchanged.
TEST(InfoData, ViewSettingsAreKeptPerAnalysis)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    std::ofstream(path) << R"({"analysis_list": ["analysis_9k"], "phasing_data": {},
        "analysis_9k": {"bookmark_list": [531], "contrast": [1, "x", 3], "hidden_channels_khz": 5}})";
    info_data::InfoData data;
    ASSERT_EQ(data.load(path), info_data::InfoData::LoadOutcome::loaded);
    auto nine = data.view_settings("analysis_9k", {3, 15, 30}, {});
    EXPECT_EQ(nine->contrast(), (info_data::Contrast{3, 15, 30}));
    EXPECT_TRUE(nine->hidden_channels_khz().empty());
    auto ten = data.view_settings("analysis_10k", {3, 15, 30}, {540});
    ten->set_contrast(5, 12, 40);
    EXPECT_EQ(data.view_settings("analysis_10k", {3, 15, 30}, {540})->contrast(), (info_data::Contrast{5, 12, 40}))
        << "a second holder shares the stored values";
    nine->set_contrast(3, 15, 30);
    ASSERT_FALSE(data.save());

    const auto written = json_writer::load_file(path);
    EXPECT_EQ(written["analysis_list"], nlohmann::ordered_json({"analysis_9k", "analysis_10k"}));
    EXPECT_EQ(written["analysis_10k"], nlohmann::ordered_json::parse(R"({"contrast": [5, 12, 40]})"));
    EXPECT_EQ(written["analysis_9k"], nlohmann::ordered_json::parse(R"({"bookmark_list": [531]})"));

    info_data::InfoData again;
    again.load(path);
    EXPECT_EQ(again.view_settings("analysis_10k", {3, 15, 30}, {})->contrast(), (info_data::Contrast{5, 12, 40}));
    EXPECT_EQ(again.view_settings("analysis_10k", {3, 15, 30}, {})->hidden_channels_khz(), std::vector<double>{})
        << "hidden channels stay the defaults";
}
