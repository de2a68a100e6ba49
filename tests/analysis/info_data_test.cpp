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
    const auto date = helpers::string_to_date("2024-01-02 03:04:05.250000");
    {
        info_data::InfoData data;
        data.load(path);
        // a first read makes the analysis's record
        EXPECT_EQ(data.get_player_data("analysis_9k"), std::pair(std::optional<double>(), std::optional<helpers::DateTime>()));
        EXPECT_FALSE(data.get_demodulator("analysis_9k"));
        data.set_player_data(999, date, "analysis_9k");
        data.set_demodulator("LSB", "analysis_9k");
        data.get_fsam_offset_list("analysis_9k")[info_data::channel_key(999)] = 12.5;
        data.set_phasing_data(999, 45, "A");
        data.set_phasing_data(1008, -10, 0.5);
        data.set_diversity_measurement(999, "AUTO", date, {{"phase", 30}, {"balance", 0.8}});
        data.set_cochannel_settings(999, {{"restore_db", 6.0}, {"search_hz", 12.0}});
        data.set_cochannel_settings(1008, {{"restore_db", 5.0}, {"search_hz", 12.0}});
        data.set_cochannel_settings(1008, nullptr);
        EXPECT_FALSE(data.save());
    }
    const auto document = json_writer::load_file(path);
    EXPECT_EQ(document["analysis_list"], nlohmann::ordered_json::parse(R"(["analysis_9k"])"));
    EXPECT_EQ(document["analysis_9k"]["bookmark_list"], nlohmann::ordered_json::array());
    EXPECT_EQ(document["analysis_9k"]["player_date"], "2024-01-02 03:04:05.250000");
    EXPECT_EQ(document["phasing_data"]["999"], nlohmann::ordered_json::parse(R"({"phase": 45.0, "balance": "A"})"));
    EXPECT_EQ(document["cochannel_settings"].size(), 1u);

    info_data::InfoData again;
    again.load(path);
    EXPECT_EQ(again.get_player_data("analysis_9k"), std::pair(std::optional<double>(999), std::optional(date)));
    EXPECT_EQ(again.get_demodulator("analysis_9k"), "LSB");
    EXPECT_EQ(again.get_fsam_offset_list("analysis_9k")["999"], 12.5);
    EXPECT_EQ(again.get_phasing_data(999), std::pair(45.0, nlohmann::ordered_json("A")));
    EXPECT_EQ(again.get_phasing_data(1008), std::pair(-10.0, nlohmann::ordered_json(0.5)));
    EXPECT_FALSE(again.get_phasing_data(531));
    const auto measurement = again.get_diversity_measurement(999, "AUTO");
    ASSERT_TRUE(measurement);
    EXPECT_EQ(measurement->first, nlohmann::ordered_json::parse(R"({"phase": 30, "balance": 0.8})"));
    EXPECT_EQ(measurement->second, date);
    EXPECT_FALSE(again.get_diversity_measurement(999, "NC"));
    EXPECT_EQ(again.get_cochannel_settings(999)["restore_db"], 6.0);
    EXPECT_TRUE(again.get_cochannel_settings(1008).is_null());
}

TEST(InfoData, DamagedPlayerEntriesReadAsNone)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("X.ori").toStdString();
    std::ofstream(path) << R"({"analysis_list": ["analysis_9k"], "analysis_9k": [1],
        "analysis_10k": {"player_frequency": "x", "player_date": "yesterday", "fsam_offset_list": [], "demodulator": 3},
        "phasing_data": {"999": {"phase": 1, "balance": "C"}, "1008": 5},
        "diversity_measurements": {"999": {"AUTO": {"date": "soon"}}}, "cochannel_settings": []})";
    info_data::InfoData data;
    ASSERT_EQ(data.load(path), info_data::InfoData::LoadOutcome::loaded);
    EXPECT_FALSE(data.get_player_data("analysis_10k").first);
    EXPECT_FALSE(data.get_player_data("analysis_10k").second);
    EXPECT_FALSE(data.get_demodulator("analysis_10k"));
    EXPECT_EQ(data.get_fsam_offset_list("analysis_10k"), nlohmann::ordered_json::object());
    // a record that is no object is made anew
    EXPECT_FALSE(data.get_demodulator("analysis_9k"));
    EXPECT_FALSE(data.get_phasing_data(999));
    EXPECT_FALSE(data.get_phasing_data(1008));
    EXPECT_FALSE(data.get_diversity_measurement(999, "AUTO"));
    EXPECT_TRUE(data.get_cochannel_settings(999).is_null());
    data.set_cochannel_settings(999, {{"restore_db", 6.0}});
    EXPECT_EQ(data.get_cochannel_settings(999)["restore_db"], 6.0);
}
