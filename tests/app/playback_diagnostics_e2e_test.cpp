// "Diagnose playback" of the More menu in the real program under Xvfb: the
// report on the playback so far, fed by the running radio, and a measurement
// cancelled from its progress popup.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Places in a 1130 x 774 window, from the middle of its client area.
constexpr int kDiagnoseX = 354, kDiagnoseY = 60;       // More Options: "Diagnose playback"
constexpr int kQuickX = -36, kQuickY = 154;            // the dialog: "Quick (about 1 minute)"
constexpr int kSessionReportX = -2, kSessionReportY = 196;  // the dialog: "Report on it (...)"
constexpr int kDismissX = -2, kDismissY = 123;         // the report's box: "Dismiss"
constexpr int kCancelX = -2, kCancelY = 51;            // the progress popup: "Cancel"
constexpr int kMoreFromRight = 260, kMoreY = 8;

std::vector<fs::path> reports(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path());
    return found;
}

} // namespace

TEST_F(WindowEndToEnd, DiagnosePlaybackReportsTheSessionAndCancelsAMeasurement)
{
    boxes_expected = true;  // the report is told in a box
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    QTemporaryDir temp;
    extra_environment.insert("TMPDIR", temp.path());
    const fs::path private_temp = fs::path(temp.path().toStdString()) / "Ostrela";
    WindowInfo w;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, w));
    const Column column = *station_column(*x, w);
    const auto click = [&](int cx, int cy) { click_at(cx, cy); };
    const int mx = w.x + w.width / 2, my = w.y + w.height / 2;
    const auto open_dialog = [&] {
        click(w.x + w.width - kMoreFromRight, w.y + kMoreY);
        click(mx + kDiagnoseX, my + kDiagnoseY);
    };

    // playing the station feeds the log: its start, and what the stages report
    click(column.x, column.top + 3);
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, w, orange).n > 20; })) << state();
    open_dialog();
    click(mx + kSessionReportX, my + kSessionReportY);
    // the one report, read until it holds its last line
    const std::string last_line = "playback sounded like while it was recorded.";
    std::string report;
    ASSERT_TRUE(wait_for([&] {
        const auto found = reports(private_temp, "playback_session_");
        if (found.size() != 1)
            return false;
        std::ifstream in(found.front());
        report.assign(std::istreambuf_iterator<char>(in), {});
        return report.ends_with(last_line);
    })) << state() << report;
    EXPECT_EQ(report.rfind("Ostrela playback session report\n", 0), 0u) << report;
    EXPECT_NE(report.find("\n  source                 recording\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n  file_path              " + doc.folder.string() + "/"), std::string::npos) << report;
    click(mx + kDismissX, my + kDismissY);

    // a measurement in a worker of its own, cancelled while it plays
    const std::set<int> before = process_tree(static_cast<int>(program.processId()));
    open_dialog();
    click(mx + kQuickX, my + kQuickY);
    std::set<int> workers;
    ASSERT_TRUE(wait_for([&] {
        for (int pid : process_tree(static_cast<int>(program.processId())))
            if (!before.count(pid))
                workers.insert(pid);
        return !workers.empty();
    })) << state();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // it plays a while, then the cancel
    click(mx + kCancelX, my + kCancelY);
    ASSERT_TRUE(wait_for([&] { return std::none_of(workers.begin(), workers.end(), alive); })) << state();
    EXPECT_TRUE(segments_of(workers).empty());
    EXPECT_TRUE(reports(private_temp, "playback_diagnosis_").empty());

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
}
