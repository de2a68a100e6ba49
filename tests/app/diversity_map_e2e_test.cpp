// End to end: on a two-channel analysis (one recording file), Ctrl+P
// measures the diversity map of the station's channel and its neighbours,
// the popup opens over the window's lower-left corner, and Close takes it
// away.
#include "window_e2e.h"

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

}  // namespace

TEST_F(WindowEndToEnd, CtrlPOpensTheDiversityMapAndCloseTakesItAway)
{
    TwoChannelStation doc;
    ASSERT_FALSE(doc.path.empty()) << import_log(doc.dir);
    SoundHome home;
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); }, 15)) << state();
    const WindowInfo window = *client_area(*x);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(count(*x, window, title_gold), 0);
    // the player on the middle of the station's column, paused at once (the
    // null sound device plays faster than real time): the map measures the
    // seconds around that moment
    const Centre station = centre_of(*x, window, cyan);
    ASSERT_GT(station.n, 100u) << state();
    x->run("xdotool", {"mousemove", QString::number(int(station.x)), QString::number(int(station.y)), "click", "1",
                       "key", "space"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x->run("xdotool", {"key", "ctrl+p"});
    // the measurement runs in a worker; its result opens the popup
    const bool opened = wait_for([&] { return count(*x, window, title_gold) > 2000; }, 30);
    ASSERT_TRUE(opened) << state();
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
    EXPECT_TRUE(wait_for([&] { return count(*x, window, title_gold) == 0; }, 5)) << state();
}
