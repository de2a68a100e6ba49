// The real program under Xvfb driven by tools/remote_cli over the Web
// Interface: a tablet's player commands (refusals in their words, notches on
// their raster, a recording saved under a name asked for) and its carrier
// views (tiles, time axis, a tap that plays on the PC's player, a view too
// large to open), checked in what the client received and the files the
// program wrote.
#include "remote_e2e.h"
#include "stored_carrier_view.h"

#include "base/helpers_dates.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <optional>

using namespace e2e;

namespace {

// The station document's recording starts at 2024-03-15 18:00:00 UTC.
constexpr long long kRecordingStartMs = 1710525600000;

Value line(const char* text) { return Value::parse(text); }

// A command of the script with an id of its own, so its answer is found.
Value command(const std::string& id, const std::string& name, const Value& args)
{
    return {{"id", id}, {"name", name}, {"args", args}};
}

std::string error_text(const Value& answer)
{
    return answer.value("kind", "") == "error" ? answer["code"].get<std::string>() + ": " + answer["message"].get<std::string>()
                                                : answer.dump();
}

std::vector<cv_rows::DateTime> dates_from(const std::string& first, const std::vector<int>& seconds)
{
    std::vector<cv_rows::DateTime> dates;
    for (int s : seconds)
        dates.push_back(helpers::string_to_date(first) + std::chrono::seconds(s));
    return dates;
}

// The view as the store keeps it: of 999 kHz inside the recording.
Value of_the_station(Value entry)
{
    entry["norm_frequency_khz"] = 999;
    entry["time_begin"] = "2024-03-15 18:00:00.000000";
    entry["time_end"] = "2024-03-15 18:10:00.000000";
    return entry;
}

// Whether a file is there, and when it was last written.
std::optional<fs::file_time_type> stamp_of(const fs::path& file)
{
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    return when;
}

} // namespace

TEST_F(WindowEndToEnd, ATabletsPlayerCommandsRefuseNotchAndSaveARecordingUnderItsName)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    RemoteHome home;
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title.rfind("Ostrela (", 0) == 0; }))
        << state();

    const std::string save = "${reply:result/ask/choices/1/value}";
    const std::vector<Value> script{
        line(R"({"wait_state": "overview/id"})"),
        command("skip", "player.skip", {{"seconds", 15}}),
        command("play", "overview.play_at", {{"khz", 999}, {"time", kRecordingStartMs + 20000}}),
        line(R"({"wait_state": "player/playing", "equals": true})"),
        command("notch", "player.set_bandstops", {{"bandstops", {{1234, 10}}}}),
        line(R"({"wait_state": "player/bandpass/bandstops", "equals": [[1230, 40]]})"),
        line(R"({"sleep": 1.5})"),
        command("on", "player.set_recorder", {{"on", true}}),
        line(R"({"wait_state": "player/recorder/on", "equals": true})"),
        line(R"({"sleep": 2})"),
        command("off", "player.set_recorder", {{"on", false}, {"station", {{"khz", 999}, {"name", "R Nord"}}}}),
        command("outside", "player.set_recorder", {{"save_recording", save}, {"name", "../../x"}}),
        command("saved", "player.set_recorder", {{"save_recording", save}, {"name", "kept"}}),
    };
    // "../../x" from the analysis' folder is the shared temporary folder,
    // where another program's x.wav may lie: what counts is that this run
    // made or changed none there
    const fs::path shared_x = doc.folder.parent_path().parent_path() / "x.wav";
    const auto shared_x_before = stamp_of(shared_x);
    const fs::path out = fs::path(log.path().toStdString()) / "cli";
    std::string err;
    ASSERT_EQ(run_remote_cli(home, script, out, &err), 0) << err << state();
    auto answer = answers(out);

    EXPECT_EQ(error_text(answer["skip"]), "bad_args: seconds one of [-30, -10, -5, 5, 10, 30]");
    EXPECT_EQ(answer["play"]["kind"], "ack");
    const Value player = final_state(out)["player"];
    EXPECT_EQ(player["bandpass"]["bandstops"], Value::parse("[[1230, 40]]"));
    EXPECT_EQ(player["position"]["khz"], 999);

    // the stopped recording's name proposed with the station between the underscores
    const Value& asked = answer["off"]["result"]["ask"];
    ASSERT_EQ(asked["key"], "save_recording") << answer["off"];
    const std::string recording = asked["choices"][1]["value"]["recording"];
    ASSERT_EQ(recording.rfind("0999kHz__", 0), 0u) << recording;
    EXPECT_EQ(asked["input"]["text"], "0999kHz_R-Nord_" + fs::path(recording).stem().string().substr(9));
    EXPECT_EQ(answer["outside"]["result"]["ask"]["text"], "A recording name must not contain folders.");
    EXPECT_EQ(answer["outside"]["result"]["ask"]["input"]["text"], "../../x");
    EXPECT_EQ(answer["saved"]["result"], Value({{"saved", true}}));

    // saved beside the analysis under the name given, nothing outside its folder
    EXPECT_TRUE(fs::exists(doc.folder / "kept.wav"));
    EXPECT_FALSE(fs::exists(doc.folder / recording));
    for (const fs::path& folder : {doc.folder, doc.folder.parent_path()})
        EXPECT_FALSE(fs::exists(folder / "x.wav")) << folder;
    EXPECT_EQ(stamp_of(shared_x), shared_x_before) << shared_x;
    std::set<int> pids;
    close_through_window_manager(pids);
}

TEST_F(WindowEndToEnd, ATabletsCarrierViewsComeInTilesWithTheirAxisAndATapPlaysOnThePc)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    // 600 x 300 for the tiles; 1 Hz at 4 Hz, 1000 Hz wide for the taps; lines
    // with a gap for the axis; a day at 1 s, 0.05 Hz, 1200 Hz
    std::vector<int> every_second(300);
    for (int i = 0; i < 300; ++i)
        every_second[i] = i;
    Value tap = of_the_station(stored_carrier_view::stored_entry("a"));
    tap["resolution_hz"] = 4;
    tap["bandwidth_hz"] = 1000;
    Value day = of_the_station(stored_carrier_view::stored_entry("a"));
    day["resolution_hz"] = 0.05;
    day["bandwidth_hz"] = 1200;
    day["resolution_seconds"] = 1;
    day["date_list"] = Value::array();
    for (int i = 0; i < 86400; ++i)
        day["date_list"].push_back("2024-03-15 18:00:05.000000");
    const Value views = {
        {"wide", of_the_station(stored_carrier_view::stored_entry_of("a", dates_from("2024-03-15 18:00:00.500000", every_second), 600))},
        {"gaps", of_the_station(stored_carrier_view::stored_entry_of(
                     "a", dates_from("2024-03-15 18:01:00.000000", {0, 10, 20, 30, 300, 310})))},
        {"tap", tap},
        {"day", day},
    };
    std::ofstream(doc.companion()) << json_writer::dumps(
        Value{{"analysis_list", {"analysis_9k"}}, {"analysis_9k", {{"carrierview_datastorage", views}}}});

    RemoteHome home;
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title.rfind("Ostrela (", 0) == 0; }))
        << state();

    const long long gaps_first = kRecordingStartMs + 60000;
    const std::vector<Value> script{
        line(R"({"wait_state": "overview/id"})"),
        command("wide", "carrier_view.open", {{"key", "wide"}}),
        command("tiles", "carrier_view.get_tiles",
                {{"id", "${reply:result/id}"}, {"tiles", {{0, 0}, {0, 1}, {1, 1}, {2, 0}, {0, -1}}}}),
        command("gaps", "carrier_view.open", {{"key", "gaps"}}),
        command("axis", "carrier_view.get_time_axis", {{"id", "${reply:result/id}"}}),
        command("day", "carrier_view.open", {{"key", "day"}}),
        command("begin", "carrier_view.generate",
                {{"khz", 999}, {"resolution_hz", 0.5}, {"resolution_seconds", 10}, {"bandwidth_hz", 200},
                 {"begin", "24:00"}, {"end", "18:05"}}),
        command("tap", "carrier_view.play_at", {{"key", "tap"}, {"offset_hz", 10}, {"time", kRecordingStartMs + 30000}}),
        line(R"({"wait_state": "player/position/offset_hz", "equals": 8})"),
        line(R"({"wait_state": "player/playing", "equals": true})"),
        command("edge", "carrier_view.play_at", {{"key", "tap"}, {"offset_hz", 900}, {"time", kRecordingStartMs + 30000}}),
        line(R"({"wait_state": "player/position/offset_hz", "equals": 500})"),
    };
    const fs::path out = fs::path(log.path().toStdString()) / "cli";
    std::string err;
    ASSERT_EQ(run_remote_cli(home, script, out, &err), 0) << err << state();
    auto answer = answers(out);

    ASSERT_EQ(answer["wide"]["kind"], "ack") << answer["wide"];
    EXPECT_EQ(answer["wide"]["result"]["width"], 600);
    EXPECT_EQ(answer["wide"]["result"]["lines"], 300);
    EXPECT_EQ(answer["tiles"]["result"], Value({{"sent", 3}}));
    // the tiles inside the picture, in order; the two outside it skipped
    struct Tile {
        int sequence, row, col, x, y, width, height;
    };
    const Tile expected[] = {{0, 0, 0, 0, 0, 512, 256}, {1, 0, 1, 512, 0, 88, 256}, {2, 1, 1, 512, 256, 88, 44}};
    std::vector<Value> tiles;
    for (const auto& entry : fs::directory_iterator(out / "frames"))
        if (entry.path().extension() == ".json") {
            Value header = Value::parse(read_text(entry.path()));
            if (header["frame_type"] != 513)
                continue;
            const QImage png(QString::fromStdString(fs::path(entry.path()).replace_extension(".png").string()));
            header["png_size"] = {png.width(), png.height()};
            tiles.push_back(header);
        }
    std::sort(tiles.begin(), tiles.end(), [](const Value& a, const Value& b) { return a["sequence"] < b["sequence"]; });
    ASSERT_EQ(tiles.size(), 3u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = expected[i];
        const Value& meta = tiles[i]["meta"];
        EXPECT_EQ(tiles[i]["sequence"], t.sequence);
        EXPECT_EQ(meta["id"], answer["wide"]["result"]["id"]);
        EXPECT_EQ(tiles[i]["png_size"], Value::array({t.width, t.height})) << i;
        EXPECT_EQ(Value::array({meta["row"], meta["col"], meta["x"], meta["y"], meta["width"], meta["height"]}),
                  Value::array({t.row, t.col, t.x, t.y, t.width, t.height}))
            << i;
    }
    EXPECT_EQ(answer["axis"]["result"]["runs"],
              Value::array({{0, gaps_first, 10000, 4}, {4, gaps_first + 300000, 10000, 2}}));
    EXPECT_EQ(error_text(answer["day"]), "unavailable: the carrier view is too large for a tablet");
    EXPECT_EQ(error_text(answer["begin"]), "bad_args: Illegal value \"24:00\" in Start Time.");
    // the taps played on the PC's player, the carrier on the view's raster
    EXPECT_EQ(answer["tap"]["kind"], "ack");
    EXPECT_EQ(answer["edge"]["kind"], "ack");
    const Value player = final_state(out)["player"];
    EXPECT_EQ(player["position"]["khz"], 999);
    EXPECT_EQ(player["position"]["offset_hz"], 500);
    std::set<int> pids;
    close_through_window_manager(pids);
}
