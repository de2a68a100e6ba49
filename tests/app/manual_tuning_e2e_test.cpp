// Manual tuning in the real program under Xvfb: digits typed over the
// analysis open the dialog, Enter plays what was typed.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The panel's letters, white on its grey 60 frames.

} // namespace

TEST_F(WindowEndToEnd, NineNineNineAndEnterOverTheAnalysisPlay999KilohertzThere)
{
    StationDocument doc;
    ASSERT_FALSE(doc.path.empty());
    SoundHome home;
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(show_station(home, doc, window));
    // "PLL lock" right of the frequency digits: only on the station's carrier
    const WindowInfo lock_mark{54, 22, window.x + window.width - 66, window.y + 28, ""};
    EXPECT_EQ(count(*x, lock_mark, white), 0);

    // a person's pace: the dialog opens on the first digit
    x->run("xdotool", {"key", "--delay", "300", "9", "9", "9", "Return"});
    ASSERT_TRUE(wait_for([&] { return count(*x, lock_mark, white) > 20; })) << state();

    // the audio recorder names its file after the channel and takes the tone
    const auto click = [&](int from_right, int py) { click_at(window.x + window.width - from_right, window.y + py); };
    click(kRecorderSwitchFromRight, kRecorderSwitchY);
    ASSERT_TRUE(wait_for([&] { return doc.audio_recordings().size() == 1; })) << state();
    // three seconds of audio in it
    ASSERT_TRUE(wait_for([&] { return wav_samples(doc.audio_recordings().front()).first.size() >= 3 * 48000; }))
        << state();
    click(kRecorderSwitchFromRight, kRecorderSwitchY);
    const auto [samples, rate] = wav_samples(doc.audio_recordings().front());
    ASSERT_GT(rate, 0);
    ASSERT_GE(samples.size(), std::size_t(2 * rate));
    const std::size_t from = samples.size() / 2, one_second = std::size_t(rate);
    EXPECT_GT(power_at(samples, from - one_second / 2, one_second, rate, 1000),
              100 * power_at(samples, from - one_second / 2, one_second, rate, 1500));

    std::set<int> pids;
    close_through_window_manager(pids);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(json_writer::load_file(doc.companion())["analysis_9k"]["player_frequency"], 999);
    EXPECT_EQ(json_writer::load_file(home.preferences())["gui"]["manual_tuning_frequency_khz"], 999.0);
}
