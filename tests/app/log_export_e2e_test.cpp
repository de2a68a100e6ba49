// End to end: More, "Export Logbook" in the real program under Xvfb. With a
// stored export that ended on 2024-03-10 the dialog offers "Next", from
// 2024-03-11 to today; "inf" as the upper frequency is refused and nothing
// is written; with the user ID taken from the QTHs, a QTH without one is a
// notice and the file is still written and remembered.
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace e2e;

namespace {

// Places in the 1000 x 700 window, from the middle of its client area.
constexpr int kMoreFromRight = 260, kMoreY = 8;
constexpr int kExportLogbookX = -120, kExportLogbookY = -2;  // More Options: "Export Logbook"
constexpr int kFrequencyMaxX = 176, kFrequencyMaxY = -64;    // the dialog: Max field
constexpr int kExportX = 242, kExportY = 204;                // the dialog: "Export Logs"
constexpr int kBoxOkX = 0, kBoxOkY = 35;                     // a one-line message box: "OK"

std::string today_utc()
{
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{day};
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

} // namespace

TEST_F(WindowEndToEnd, ExportLogbookOffersNextRefusesInfAndWritesDespiteAnUnresolvedQth)
{
    boxes_expected = true;  // the refused entry is told in a box
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    QTemporaryDir out_dir;
    const fs::path out = out_dir.path().toStdString();
    {
        auto preferences = json_writer::load_file(home.preferences());
        preferences["log"]["export_settings"] = {
            {"format_key", "CSV"},
            {"CSV",
             {{"date_begin", "2024-03-01"}, {"date_end", "2024-03-10"}, {"frequency_khz_min", 0},
              {"frequency_khz_max", 999999}, {"user_id", "XY"}, {"user_id_source", "qth"},
              {"qth_filter", json_value::Json::array()}, {"location_filter", json_value::Json::array()},
              {"output_folder", out.string()}}}};
        std::ofstream(home.preferences()) << preferences.dump();
    }
    std::ofstream(home.folder / "qth.json")
        << R"([{"uuid": "0b6c3f4e-7a52-4d1e-9c3b-2f8a5e6d7c10", "name": "Home", "username_export": "HO"}, )"
           R"({"uuid": "5d2e8f90-1c3b-4a7d-8e6f-9a0b1c2d3e4f", "name": "Club"}])";
    std::ofstream(home.folder / "logbook.json")
        << R"([{"date": "2024-03-05 18:05", "frequency_khz": 999.0, "station": "Before", "country": "", "language": "", "qth": "Home"}, )"
           R"({"date": "2024-03-11 00:00", "frequency_khz": 999.0, "station": "First Day", "country": "", "language": "", "qth": "Home"}, )"
           R"({"date": "2024-03-15 18:05", "frequency_khz": 1017.0, "station": "Club Radio", "country": "", "language": "", "qth": "Club"}])";
    WindowInfo w;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, w));
    const auto click = [&](int cx, int cy) { click_at(cx, cy); };
    const int mx = w.x + w.width / 2, my = w.y + w.height / 2;
    const auto type_max = [&](const char* text) {
        click(mx + kFrequencyMaxX, my + kFrequencyMaxY);
        key("ctrl+a");
        key("BackSpace");
        type(text);
    };
    const fs::path written = out / ("logs_2024-03-11_" + today_utc() + "_XY.csv");

    click(w.x + w.width - kMoreFromRight, w.y + kMoreY);
    click(mx + kExportLogbookX, my + kExportLogbookY);
    // the popup's grey sections on screen
    const auto grey = [](int r, int g, int b) { return r == 60 && g == 60 && b == 60; };
    ASSERT_TRUE(wait_for([&] { return count(*x, w, grey) > 100000; })) << state();
    settle();
    type_max("inf");
    click(mx + kExportX, my + kExportY);
    // refused, nothing written
    EXPECT_TRUE(fs::is_empty(out)) << state();
    click(mx + kBoxOkX, my + kBoxOkY);

    type_max("30000");
    click(mx + kExportX, my + kExportY);
    const auto listing = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(out))
            names += e.path().filename().string() + "\n";
        return names;
    };
    ASSERT_TRUE(wait_for([&] { return fs::exists(written); })) << listing() << state();
    std::ifstream in(written);
    const std::string csv((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(csv.find("First Day"), std::string::npos) << csv;
    EXPECT_NE(csv.find("Club Radio"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("Before"), std::string::npos) << csv;

    std::set<int> pids;
    close_through_window_manager(pids);
    const auto settings = json_writer::load_file(home.preferences())["log"]["export_settings"];
    EXPECT_EQ(settings["CSV"]["date_begin"], "2024-03-11");
    EXPECT_EQ(settings["CSV"]["date_end"], today_utc());
    EXPECT_EQ(settings["CSV"]["frequency_khz_max"], 30000);
}
