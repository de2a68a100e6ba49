// End to end: on a two-channel analysis (one recording file), Ctrl+P
// measures the diversity map of the station's channel and its neighbours,
// the popup opens over the window's lower-left corner, and Close takes it
// away.
#include "window_e2e.h"

#include "analysis/cv_diversity_store.h"
#include "base/helpers_dates.h"
#include "stored_carrier_view.h"

#include <complex>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The popup's title bar and frame: RGBA (0.8, 0.6, 0.0).
bool title_gold(int r, int g, int b) { return std::abs(r - 204) < 8 && std::abs(g - 153) < 8 && b < 20; }

// Ten minutes at 48 kHz around 1 MHz: the station's carrier on 999 kHz,
// twice as strong on antenna A, antenna B's 60 degrees behind.
struct TwoChannelStation {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "rec";
    fs::path path;

    TwoChannelStation()
    {
        synth::Recording r;
        r.format = synth::Format::AuxiXml;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = 48000;
        r.signal.num_iq_channels = 2;
        r.signal.frames = 48000 * 600;
        r.signal.tones = {{-1000, 0.4, 0.0, 0}, {-1000, 0.2, -1.0472, 1}, {-2000, 0.1, 0.0, -1}, {0, 0.1, 0.0, -1}};
        r.signal.noise_rms = 0.001;
        synth::write_recording(folder, r);
        path = import_f9k(dir, folder);
    }
};

class DiversityMapEndToEnd : public WindowEndToEnd {
protected:
    // The document on screen; the player on the middle of the station's
    // column, paused at once (the null sound device plays faster than real
    // time); Ctrl+P measures the seconds around that moment in a worker,
    // whose result opens the popup.
    void measure_map_at_station(const Home& home, const TwoChannelStation& doc, WindowInfo& window)
    {
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
        window = *client_area(*x);
        ASSERT_NO_FATAL_FAILURE(wait_for_start());
        ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, cyan).n > 100; })) << state();
        EXPECT_EQ(count(*x, window, title_gold), 0);
        const Centre station = centre_of(*x, window, cyan);
        x->run("xdotool", {"mousemove", QString::number(int(station.x)), QString::number(int(station.y)), "click",
                           "1", "key", "space"});
        settle();
        key("ctrl+p");
        ASSERT_TRUE(wait_for([&] { return count(*x, window, title_gold) > 2000; })) << state();
    }
};

}  // namespace

TEST_F(DiversityMapEndToEnd, CtrlPOpensTheDiversityMapAndCloseTakesItAway)
{
    TwoChannelStation doc;
    ASSERT_FALSE(doc.path.empty()) << import_log(doc.dir);
    SoundHome home;
    WindowInfo window;
    measure_map_at_station(home, doc, window);
    if (HasFatalFailure())
        return;
    // at the stored place (0, 0): the lower-left corner of the layer over the analysis
    const auto gold = Screen(*x).points(window, title_gold);
    int left = window.x + window.width, bottom = window.y;
    for (const auto& [px, py] : gold) {
        left = std::min(left, px);
        bottom = std::max(bottom, py);
    }
    EXPECT_EQ(left, window.x);
    EXPECT_GT(bottom, window.y + window.height - 40);

    // Close: the popup's last row, 500 pixels wide
    x->run("xdotool", {"mousemove", QString::number(window.x + 250), QString::number(bottom - 12), "click", "1"});
    EXPECT_TRUE(wait_for([&] { return count(*x, window, title_gold) == 0; })) << state();
}

// A companion file whose stored view names "../victim.orcd" as its diversity
// data: the map measured over that view and the close that saves the
// companion file leave the file beside the document as it was.
TEST_F(DiversityMapEndToEnd, ADiversityFileNamedOutsideTheDataFolderIsLeftAlone)
{
    TwoChannelStation doc;
    ASSERT_FALSE(doc.path.empty()) << import_log(doc.dir);
    const fs::path data_dir = fs::path(doc.path).replace_extension(".cvd");
    const fs::path victim = doc.folder / "victim.orcd";
    {
        // a readable diversity file of the view's width, so a read would find rows
        fs::create_directories(data_dir);
        cv_diversity_store::DiversityFile made((data_dir / "made.orcd").string());
        const std::vector<std::complex<float>> bins(400, {1.0f, 0.5f});
        const std::vector<cv_diversity_store::Payload> rows(6, cv_diversity_store::encode_row(bins, bins, 1024));
        ASSERT_TRUE(made.append(0, rows, std::vector<double>(6, 0.0), 400));
        fs::rename(data_dir / "made.orcd", victim);
    }
    const std::string before = [&] {
        std::ifstream in(victim, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto entry = stored_carrier_view::stored_entry("ab");
    entry["norm_frequency_khz"] = 999;
    entry["time_begin"] = "2024-03-15 18:00:00.000000";
    entry["time_end"] = "2024-03-15 18:01:00.000000";
    for (std::size_t i = 0; i < entry["date_list"].size(); ++i)
        entry["date_list"][i] = helpers::date_to_string(helpers::string_to_date("2024-03-15 18:00:05.000000") +
                                                        std::chrono::seconds(10 * i));
    entry["diversity"] = {{"file", "../victim.orcd"}, {"format", 1}};
    std::ofstream(fs::path(doc.path).replace_extension(".ori"))
        << json_writer::dumps(json_value::Json{
               {"analysis_list", {"analysis_9k"}},
               {"analysis_9k", {{"carrierview_datastorage", {{"999kHz_0.5_10_200_div", entry}}}}}});

    SoundHome home;
    WindowInfo window;
    measure_map_at_station(home, doc, window);
    if (HasFatalFailure())
        return;
    std::set<int> pids;
    close_through_window_manager(pids);
    ASSERT_EQ(program.state(), QProcess::NotRunning) << state();

    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    std::ifstream companion(fs::path(doc.path).replace_extension(".ori"));
    const std::string saved((std::istreambuf_iterator<char>(companion)), {});
    EXPECT_EQ(saved.find("victim"), std::string::npos) << "the view is kept without diversity data";
    EXPECT_NE(saved.find("999kHz_0.5_10_200_div"), std::string::npos);
}
