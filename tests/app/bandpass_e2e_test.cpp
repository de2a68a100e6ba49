// The bandpass display of the real program under Xvfb, driven with xdotool:
// the passband narrowed by dragging its edges and a notch placed on a tone,
// heard through the AF recorder's WAV while it is being written.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The display's notch zone in its own colour (0.3, 0.1, 0.1), about (77, 26, 26).
bool notch_zone(int r, int g, int b) { return std::abs(r - 77) <= 3 && std::abs(g - 26) <= 3 && std::abs(b - g) <= 1; }
// The same under the passband's light (white at 0.16), about (105, 62, 62).
bool notch_zone_in_passband(int r, int g, int b)
{
    return std::abs(r - 105) <= 4 && std::abs(g - 62) <= 4 && std::abs(b - g) <= 1;
}

// The display on screen: its left edge, its width and its top, from the
// notch zone's colour in the player column.
struct Display {
    int left = 0, width = 0, top = 0;
    int x(double local) const { return left + int(std::lround(local)); }
    // a row of the passband zone and one of the notch zone, off the dB lines
    int passband_y() const { return top + 90; }
    int notch_y() const { return top + 8; }
};

class BandpassEndToEnd : public WindowEndToEnd {
protected:
    void SetUp() override
    {
        WindowEndToEnd::SetUp();
        if (IsSkipped())
            return;
        // a test tone on each side of the carrier, one beyond 1 kHz; half an hour,
        // played at the pace of a sound card, so the steps never outlast it
        doc.emplace(std::vector<synth::Tone>{{700, 0.05}, {2500, 0.05}, {-400, 0.05}}, 0, "", 1800);
        ASSERT_FALSE(doc->path.empty());
        ASSERT_TRUE(home.ready()) << "no PulseAudio daemon for the sound device: " << home.said();
        show_station(home, *doc, window);
    }
    std::optional<Display> display() const
    {
        const WindowInfo column{360, 300, window.x + window.width - 360, window.y, ""};
        const auto points = Screen(*x).points(column, [](int r, int g, int b) {
            return notch_zone(r, g, b) || notch_zone_in_passband(r, g, b);
        });
        if (points.size() < 1000)
            return std::nullopt;
        Display d{INT32_MAX, 0, INT32_MAX};
        int right = 0;
        for (const auto& [px, py] : points) {
            d.left = std::min(d.left, px);
            right = std::max(right, px);
            d.top = std::min(d.top, py);
        }
        d.width = right - d.left + 1;
        return d;
    }
    // The passband's edges on screen, from its light over the notch zone.
    std::pair<int, int> passband_edges(const Display& d) const
    {
        const auto points = Screen(*x).points(WindowInfo{d.width, 1, d.left, d.notch_y(), ""}, notch_zone_in_passband);
        if (points.empty())
            return {0, 0};
        return {points.front().first, points.back().first};
    }
    // The station's spectrum drawn: the peak of its tone at -400 Hz (white),
    // beside the carrier's line, which stands there before the station plays.
    bool spectrum_drawn(const Display& d) const
    {
        const WindowInfo beside_carrier{12, 60, d.x(160), d.top + 40, ""};
        return count(*x, beside_carrier, white) > 20;
    }
    void drag(int x0, int x1, int y) const
    {
        x->run("xdotool", {"mousemove", QString::number(x0), QString::number(y), "mousedown", "1", "mousemove",
                           QString::number((x0 + x1) / 2), QString::number(y), "mousemove", QString::number(x1),
                           QString::number(y), "mouseup", "1"});
        settle();
    }
    void click(int px, int py, int from_right = -1) const
    {
        click_at(from_right >= 0 ? window.x + window.width - from_right : px, py);
    }
    // The audio recorded once what was on its way when the window had sent
    // its last change has been played: a second of audio on (the chain holds
    // less than that in its blocks and rings, however slow the machine),
    // then at least two seconds of 16-bit stereo (or more of mono).
    std::vector<double> heard_next(const fs::path& wav) const
    {
        settle();
        const auto [before, rate] = wav_samples(wav);
        const std::size_t from = before.size() + std::size_t(std::max(rate, 0));
        const auto bytes_wanted = fs::file_size(wav) + 12 * std::uintmax_t(std::max(rate, 0));
        // the file's size, not its samples, is looked at while waiting
        wait_for([&] { return fs::file_size(wav) >= bytes_wanted; });
        auto samples = wav_samples(wav).first;
        return {samples.begin() + long(std::min(from, samples.size())), samples.end()};
    }
    // dB of the tone at hz over the reference tone at 400 Hz.
    static double level_db(const std::vector<double>& audio, int rate, double hz)
    {
        const std::size_t n = std::min<std::size_t>(audio.size(), std::size_t(rate) * 2);
        return 10 * std::log10(power_at(audio, 0, n, rate, hz) / power_at(audio, 0, n, rate, 400));
    }

    std::optional<StationDocument> doc;
    // AM from the start: a change of demodulator restarts the playback,
    // which refuses the recorder until it plays again
    RealTimeSoundHome home{R"({"update": {"enable": "no"}, "gui": {"size": [1130, 774]}, )"
                           R"("player": {"demodulator": "AM"}})"};
    WindowInfo window;
};

TEST_F(BandpassEndToEnd, NarrowingThePassbandTakesOutTheFarToneAndANotchTheNearOne)
{
    ASSERT_TRUE(wait_for([&] { return display().has_value(); })) << state();
    const Display d = *display();
    EXPECT_EQ(d.width, 350);
    const Column column = *station_column(*x, window);
    click(column.x, column.top + 3);
    x->run("xdotool", {"mousemove", "0", "0"});
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();
    // the recorder starts only once the station plays
    ASSERT_TRUE(wait_for([&] { return spectrum_drawn(d); })) << state();
    click(0, window.y + 665, 227);  // the recorder
    ASSERT_TRUE(wait_for([&] { return doc->audio_recordings().size() == 1; })) << state();
    const fs::path wav = doc->audio_recordings().front();
    const int rate = wav_samples(wav).second;
    ASSERT_GT(rate, 0);

    const auto wide = heard_next(wav);
    ASSERT_GT(wide.size(), std::size_t(rate));
    // AM's passband -3500..3500 Hz: its edges 74.7 pixels either side of the middle
    const auto [left, right] = passband_edges(d);
    EXPECT_NEAR(left, d.x(175 - 74.67), 1.5);
    EXPECT_NEAR(right, d.x(175 + 74.67), 1.5);
    // each edge to about 1 kHz from the middle (21.3 pixels)
    drag(left, d.x(175 - 21.33), d.passband_y());
    drag(right, d.x(175 + 21.33), d.passband_y());
    const auto [narrow_left, narrow_right] = passband_edges(d);
    EXPECT_NEAR(narrow_right - narrow_left, 2 * 21.33, 3);
    const auto narrow = heard_next(wav);
    ASSERT_GT(narrow.size(), std::size_t(rate));
    EXPECT_LE(level_db(narrow, rate, 2500), level_db(wide, rate, 2500) - 30);
    EXPECT_NEAR(level_db(narrow, rate, 700), level_db(wide, rate, 700), 3);

    // a notch on the 700 Hz tone: 15 pixels right of the middle
    click(d.x(175 + 15), d.notch_y());
    x->run("xdotool", {"mousemove", "0", "0"});
    const auto notched = heard_next(wav);
    ASSERT_GT(notched.size(), std::size_t(rate)) << state();
    EXPECT_LE(level_db(notched, rate, 700), level_db(narrow, rate, 700) - 20);

    // the channel keeps both
    std::set<int> pids;
    close_through_window_manager(pids);
    const auto stored = json_writer::load_file(home.folder / "player_parameters.json")["999.0"];
    EXPECT_NEAR(stored["bandwidth"].get<double>(), 2000, 100) << stored.dump();
    EXPECT_EQ(stored["bandstops"], json_value::Json::parse("[[700, 200]]")) << stored.dump();
}

}  // namespace
