// The player column of the real program under Xvfb, driven with xdotool:
// what it shows at start, what a click on a station plays, the sideband
// button, the volume and the audio recorder, checked through the pictures
// on screen and the files the program writes.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Places in the player column, from the client area's top-right corner of
// a 1130 x 774 window (the column ends 6 pixels before that edge).
struct Place {
    int from_right, y;
};
constexpr int kZoomRowY = 220, kDemodulatorRowY = 408, kBinauralRowY = 628, kVolumeRowY = 702;
constexpr Place kZoom1{331, kZoomRowY}, kZoom2{281, kZoomRowY}, kZoom4{231, kZoomRowY};
constexpr Place kBandwidths[] = {{181, kZoomRowY}, {131, kZoomRowY}, {81, kZoomRowY}, {31, kZoomRowY}};
constexpr Place kAm{327, kDemodulatorRowY}, kSam{269, kDemodulatorRowY}, kFsam{211, kDemodulatorRowY},
    kSideband{152, kDemodulatorRowY};
constexpr Place kBinauralOff{244, kBinauralRowY}, kBinauralCsb{191, kBinauralRowY}, kBinauralFil{140, kBinauralRowY};
constexpr Place kRecorderSwitch{227, 665}, kPlayPause{299, 252};
// the volume slider's handle at the stored 0.5, and the slider's length
constexpr Place kVolumeHandle{167, kVolumeRowY};
constexpr int kVolumeSliderWidth = 231;
// the top line of the highpass row's grey frame
constexpr int kHighpassFrameY = 429;
constexpr int kColumnWidth = 350;

// A button's letters, and the panel's, white on its grey 60 frames.
bool dark(int r, int g, int b) { return r < 30 && g < 30 && b < 30; }

class PlayerPanelEndToEnd : public WindowEndToEnd {
protected:
    // Opens the station's analysis, made at the first call.
    void open()
    {
        if (!doc)
            doc.emplace();
        ASSERT_FALSE(doc->path.empty());
        show_station(home, *doc, window);
    }
    void click(Place p) { click_at(window.x + window.width - p.from_right, window.y + p.y); }
    void play_station()
    {
        const Column column = *station_column(*x, window);
        click_at(column.x, (column.top + column.bottom) / 2);
        x->run("xdotool", {"mousemove", "0", "0"});
    }
    // The rectangle of the client area `from_right` to `to_right` pixels
    // left of its right edge, rows `top` to `bottom`.
    WindowInfo area(int from_right, int to_right, int top, int bottom) const
    {
        return {from_right - to_right, bottom - top, window.x + window.width - from_right, window.y + top, ""};
    }
    // The median grey of a button's face around its middle: lower for a
    // button that is down.
    int face(const Screen& screen, Place p) const
    {
        std::vector<int> greys;
        screen.points(area(p.from_right + 14, p.from_right - 14, p.y - 9, p.y + 9), [&](int r, int g, int b) {
            greys.push_back((r + g + b) / 3);
            return false;
        });
        std::nth_element(greys.begin(), greys.begin() + long(greys.size() / 2), greys.end());
        return greys.empty() ? -1 : greys[greys.size() / 2];
    }
    // the right-hand field of the frequency row
    WindowInfo lock_mark() const { return area(66, 12, 28, 50); }
    // the player's time digits
    WindowInfo time_digits() const { return area(225, 12, 240, 264); }
    // Whether the time digits change `steps` times.
    bool time_steps_on(int steps) const
    {
        int n = 0;
        auto shown = Screen(*x).points(time_digits(), white);
        return wait_for(
            [&] {
                auto now = Screen(*x).points(time_digits(), white);
                n += now != shown;
                shown = std::move(now);
                return n >= steps;
            });
    }
    // How often the time digits change during `during`.
    int time_steps(std::chrono::milliseconds during) const
    {
        int n = 0;
        auto shown = Screen(*x).points(time_digits(), white);
        for (const auto t0 = Clock::now(); Clock::now() - t0 < during;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = Screen(*x).points(time_digits(), white);
            n += now != shown;
            shown = std::move(now);
        }
        return n;
    }
    json_value::Json closed_preferences()
    {
        std::set<int> pids;
        close_through_window_manager(pids);
        EXPECT_EQ(program.exitCode(), 0);
        return json_writer::load_file(home.preferences())["player"];
    }
    std::optional<StationDocument> doc;
    SoundHome home;
    WindowInfo window;
};

} // namespace

TEST_F(PlayerPanelEndToEnd, AtStartTheRightmostColumnHasX1SamAndBinauralOffDown)
{
    open();
    // the highpass row's grey frame: the x of its pixels, left to right
    const auto frame_of = [&](const Screen& screen) {
        std::vector<int> xs;
        for (const auto& [px, py] : screen.points(area(window.width, 0, kHighpassFrameY, kHighpassFrameY + 1),
                                                  [](int r, int g, int b) { return r == 60 && g == 60 && b == 60; }))
            xs.push_back(px);
        return xs;
    };
    // the column drawn in full (a loaded machine paints it late) and its
    // buttons no longer changing
    wait_for([&] { const Screen shown(*x); return shown.valid() && !frame_of(shown).empty(); });
    const auto faces = [&] {
        const Screen shown(*x);
        std::vector<int> all;
        for (const Place& p : {kZoom1, kZoom2, kZoom4, kBandwidths[0], kBandwidths[1], kBandwidths[2], kBandwidths[3],
                               kAm, kSam, kFsam, kSideband, kBinauralOff, kBinauralCsb, kBinauralFil})
            all.push_back(face(shown, p));
        return all;
    };
    ASSERT_TRUE(steady(faces)) << state();
    const Screen screen(*x);
    ASSERT_TRUE(screen.valid());

    // the frame spans the column: 350 pixels at the right
    const std::vector<int> xs = frame_of(screen);
    ASSERT_FALSE(xs.empty());
    const int right = window.x + window.width;
    int left = xs.back();
    while (std::binary_search(xs.begin(), xs.end(), left - 1))
        --left;
    EXPECT_EQ(xs.back() - left + 1, kColumnWidth);
    EXPECT_LE(right - xs.back(), 10);

    const int up = face(screen, kZoom2);
    EXPECT_LT(face(screen, kZoom1), up - 10) << "x1 down";
    EXPECT_NEAR(face(screen, kZoom4), up, 4);
    // SAM's passband (0, 7000) is the one of [3.5]
    EXPECT_LT(face(screen, kBandwidths[1]), up - 10) << "[3.5] down";
    for (const Place& bandwidth : {kBandwidths[0], kBandwidths[2], kBandwidths[3]})
        EXPECT_NEAR(face(screen, bandwidth), up, 6) << "no other bandwidth down";
    for (const Place& demodulator : {kAm, kFsam, kSideband})
        EXPECT_LT(face(screen, kSam), face(screen, demodulator) - 10) << "SAM down";
    // the binaural buttons are greyed in SAM, "OFF" down among them
    for (const Place& binaural : {kBinauralCsb, kBinauralFil})
        EXPECT_LT(face(screen, kBinauralOff), face(screen, binaural) - 5) << "OFF down";

    EXPECT_EQ(closed_preferences()["demodulator"], "SAM");
}

TEST_F(PlayerPanelEndToEnd, AClickOnTheStationLocksThePllAndTheTimeStepsOnUntilPaused)
{
    open();
    const WindowInfo time = time_digits();
    EXPECT_EQ(count(*x, lock_mark(), white), 0);
    EXPECT_EQ(count(*x, time, white), 0);

    play_station();
    // "PLL lock" in white letters on the synthetic carrier
    ASSERT_TRUE(wait_for([&] { return count(*x, lock_mark(), white) > 20; })) << state();
    ASSERT_TRUE(wait_for([&] { return count(*x, time, white) > 50; })) << state();
    // the digits step on while it plays and stand still once paused (the
    // null device takes the audio faster than it is heard, so the steps
    // come quicker than once a second here)
    EXPECT_TRUE(time_steps_on(3));
    click(kPlayPause);
    // what was on its way is shown, then nothing more
    ASSERT_TRUE(steady([&] { return Screen(*x).points(time, white); })) << state();
    EXPECT_EQ(time_steps(std::chrono::milliseconds(2000)), 0);
    EXPECT_GT(count(*x, time, white), 50) << "the time stays shown";

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(json_writer::load_file(doc->companion())["analysis_9k"]["player_frequency"], 999);
}

TEST_F(PlayerPanelEndToEnd, TheSidebandButtonPressedThriceFromAmGivesDsb)
{
    open();
    play_station();
    ASSERT_TRUE(wait_for([&] { return count(*x, lock_mark(), white) > 20; })) << state();
    // AM: the lock mark goes
    click(kAm);
    EXPECT_TRUE(wait_for([&] { return count(*x, lock_mark(), white) == 0; }));
    for (int i = 0; i < 3; ++i)
        click(kSideband);
    const Screen screen(*x);
    EXPECT_LT(face(screen, kSideband), face(screen, kAm) - 10) << "the sideband button down";
    EXPECT_NEAR(face(screen, kSam), face(screen, kAm), 4);
    EXPECT_EQ(closed_preferences()["demodulator"], "DSB");
}

TEST_F(PlayerPanelEndToEnd, TheVolumeSliderStoresWhereItIsMovedTo)
{
    // the handle dragged by `fraction` of the slider's travel
    const auto drag = [&](Place from, double fraction) {
        const int x0 = window.x + window.width - from.from_right, y0 = window.y + from.y;
        const int x1 = x0 + static_cast<int>(std::lround(fraction * kVolumeSliderWidth));
        x->run("xdotool", {"mousemove", QString::number(x0), QString::number(y0), "mousedown", "1", "mousemove",
                           QString::number((x0 + x1) / 2), QString::number(y0), "mousemove", QString::number(x1),
                           QString::number(y0), "mouseup", "1"});
        settle();
    };
    // steps of 1/30: a pixel off may give the next step
    constexpr double kStep = 1.0 / 30 + 1e-9;
    open();
    drag(kVolumeHandle, 0.1);
    // muted with Q: the stored volume stays
    key("q");
    EXPECT_NEAR(closed_preferences()["volume"].get<double>(), 0.6, kStep);

    // reopened, the handle stands where it was left
    open();
    drag({kVolumeHandle.from_right - static_cast<int>(std::lround(0.1 * kVolumeSliderWidth)), kVolumeRowY}, -0.2);
    EXPECT_NEAR(closed_preferences()["volume"].get<double>(), 0.4, kStep);
}

TEST_F(PlayerPanelEndToEnd, FiveSecondsOfTheRecorderLeaveAWavOfTheTone)
{
    open();
    play_station();
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
    click(kRecorderSwitch);
    ASSERT_TRUE(wait_for([&] { return doc->audio_recordings().size() == 1; })) << state();
    const fs::path wav = doc->audio_recordings().front();
    // five seconds of audio recorded, then switched off
    ASSERT_TRUE(wait_for([&] { return fs::file_size(wav) > 5 * 48000 * 2 * 2; })) << state();
    click(kRecorderSwitch);
    ASSERT_TRUE(steady([&] { return fs::file_size(wav); })) << state();
    const auto [samples, rate] = wav_samples(wav);
    ASSERT_GT(rate, 0);
    EXPECT_GE(samples.size(), std::size_t(5 * rate));
    const std::size_t from = samples.size() / 2, one_second = std::size_t(rate);
    const double tone = power_at(samples, from - one_second / 2, one_second, rate, 1000);
    for (double other : {500.0, 1500.0, 2500.0})
        EXPECT_GT(tone, 100 * power_at(samples, from - one_second / 2, one_second, rate, other)) << other;
    // switched off: the file stays as it is
    const auto size = fs::file_size(wav);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(fs::file_size(wav), size);
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(doc->audio_recordings().size(), 1u);
}

// The recorder on a full disk (a small file system of the program's own,
// mounted where the recorder writes): the reason is told, what was written
// is a valid WAV offered for naming, the switch reads OFF again and the
// player plays on.
TEST_F(PlayerPanelEndToEnd, ARecorderOnAFullDiskIsOffAndThePlayerPlaysOn)
{
    boxes_expected = true;  // the full disk is told in a box
    QTemporaryDir place;
    const fs::path full = fs::path(place.path().toStdString()) / "full";
    fs::create_directories(full);
    const QStringList mount_first{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                  "mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$@\"",
                                  QString::fromStdString(full.string())};
    QProcess probe;
    probe.start(mount_first.front(), mount_first.mid(1) + QStringList{"true"});
    if (!probe.waitForFinished(test_deadline::left_ms()) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
    std::ofstream(home.preferences()) << R"({"update": {"enable": "no"}, "gui": {"size": [1130, 774]}, )"
                                         R"("recorder": {"path_selection": "User Path", "user_path": )"
                                      << json_writer::dumps(full.string()) << "}}";
    launcher = mount_first;
    open();
    const WindowInfo switch_face = area(kRecorderSwitch.from_right + 50, kRecorderSwitch.from_right - 50,
                                        kRecorderSwitch.y - 10, kRecorderSwitch.y + 10);
    const WindowInfo switch_time = area(70, 6, kRecorderSwitch.y - 10, kRecorderSwitch.y + 10);
    const auto reads_off = Screen(*x).points(switch_face, dark);
    ASSERT_FALSE(reads_off.empty());
    // a button's face: white, or the default button's pale gradient (down to 219)
    const auto white = [](int r, int g, int b) { return r > 210 && g > 210 && b > 210; };
    // the OK bar of a message box in the middle of the window
    const WindowInfo message_ok = area(window.width / 2 + 100, window.width / 2 - 100, 428, 440);
    EXPECT_EQ(count(*x, message_ok, white), 0);

    play_station();
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
    click(kRecorderSwitch);
    ASSERT_TRUE(wait_for([&] { return count(*x, message_ok, white) > 2000; })) << state();
    // the recording as the program sees it, in its own file system
    const fs::path seen = fs::path("/proc/" + std::to_string(program.processId()) + "/root") / full.relative_path();
    const auto recordings = audio_recordings_in(seen);
    ASSERT_EQ(recordings.size(), 1u) << state();
    const fs::path wav = fs::path(log.filePath("recording.wav").toStdString());
    fs::copy_file(recordings.front(), wav);
    settle();  // what came with the message is shown too
    click({window.width / 2, 434});  // OK
    // the naming popup: Save keeps the name offered, once its button is there
    const WindowInfo save = area(window.width / 2 - 162 + 20, window.width / 2 - 162 - 20, 402, 410);
    ASSERT_TRUE(wait_for([&] { return count(*x, save, white) > 200; }))
        << "the message's OK bar " << count(*x, message_ok, white) << " white\n" << state();
    click({window.width / 2 - 162, 406});
    // gone: the button's face no more (the picture under it has a little white)
    ASSERT_TRUE(wait_for([&] { return count(*x, save, white) < 100 && count(*x, message_ok, white) == 0; }))
        << state();

    EXPECT_EQ(Screen(*x).points(switch_face, dark), reads_off) << "the switch reads OFF";
    EXPECT_EQ(count(*x, switch_time, white), 0) << "no recording time beside it";
    EXPECT_EQ(count(*x, message_ok, white), 0);
    EXPECT_TRUE(time_steps_on(2)) << "the player plays on";

    // a WAV whose data chunk holds what the file holds, the tone in it
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    std::uint32_t size = 0;
    for (int k = 3; k >= 0; --k)
        size = size << 8 | static_cast<unsigned char>(bytes[data + 4 + std::size_t(k)]);
    EXPECT_EQ(data + 8 + size, bytes.size());
    EXPECT_LE(bytes.size(), 1u << 20);
    const auto [samples, rate] = wav_samples(wav);
    ASSERT_GT(rate, 0);
    ASSERT_GT(samples.size(), std::size_t(rate));
    const std::size_t from = samples.size() / 2 - std::size_t(rate) / 2;
    EXPECT_GT(power_at(samples, from, std::size_t(rate), rate, 1000),
              100 * power_at(samples, from, std::size_t(rate), rate, 1500));
    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
}
