// End to end: a two-channel recording shown with both channels plays the
// antenna whose signal-to-noise ratio the analysis finds better at the
// station, heard in what the audio recorder writes.
#include "window_e2e.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Channel 2's highlight colour in a picture of both channels: the station
// where antenna B is the stronger.
bool peach(int r, int g, int b) { return r > 230 && g > 150 && g < 205 && b > 70 && b < 135; }

// Ten minutes at 48 kHz around 1 MHz, imported with the 9 kHz raster: the
// station's carrier on 999 kHz, on antenna A with a 1 kHz tone, on antenna B
// 10 dB stronger with a 600 Hz tone, the noise alike on both.
struct TwoAntennaStation {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "rec";
    fs::path path;

    TwoAntennaStation()
    {
        synth::Recording r;
        // Linrad: the player takes a two-channel recording of this kind as
        // both antennas, to be combined
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = 48000;
        r.signal.num_iq_channels = 2;
        r.signal.frames = 48000 * 600;
        const double carrier = -1000, a = 0.05, b = a * std::sqrt(10.0);
        r.signal.tones = {{carrier, a, 0.0, 0},          {carrier - 1000, a / 4, 0.0, 0},
                          {carrier + 1000, a / 4, 0.0, 0}, {carrier, b, 0.0, 1},
                          {carrier - 600, b / 4, 0.0, 1},  {carrier + 600, b / 4, 0.0, 1}};
        r.signal.noise_rms = 0.001;
        // a file of its own: the batch importer takes a folder's WAV recordings only
        path = import_f9k(dir, folder, synth::write_recording(folder, r));
    }
};

}  // namespace

TEST_F(WindowEndToEnd, BothChannelsShownTheStationPlaysOnTheAntennaWithTheBetterSignal)
{
    TwoAntennaStation doc;
    ASSERT_FALSE(doc.path.empty()) << import_log(doc.dir);
    SoundHome home;
    start(home, {QString::fromStdString(doc.path.string())});
    ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
    const WindowInfo window = *client_area(*x);
    ASSERT_TRUE(wait_for([&] { return station_column(*x, window, peach).has_value(); })) << state();
    const Column column = *station_column(*x, window, peach);
    click_at(column.x, (column.top + column.bottom) / 2);
    x->run("xdotool", {"mousemove", "0", "0"});
    ASSERT_TRUE(wait_for([&] { return centre_of(*x, window, orange).n > 20; })) << state();

    const auto recorder = [&] {
        click_at(window.x + window.width - kRecorderSwitchFromRight, window.y + kRecorderSwitchY);
    };
    recorder();
    ASSERT_TRUE(wait_for([&] { return audio_recordings_in(doc.folder).size() == 1; })) << state();
    const fs::path wav = audio_recordings_in(doc.folder).front();
    // five seconds of audio in it
    ASSERT_TRUE(wait_for([&] { return wav_samples(wav).first.size() >= 5 * 48000; })) << state();
    recorder();
    const auto [samples, rate] = wav_samples(wav);
    ASSERT_GT(rate, 0);
    ASSERT_GE(samples.size(), std::size_t(4 * rate));
    const std::size_t one_second = std::size_t(rate), from = samples.size() / 2 - one_second / 2;
    // antenna B alone: its tone, and nothing of A's
    const double b_tone = power_at(samples, from, one_second, rate, 600);
    EXPECT_GT(b_tone, 100 * power_at(samples, from, one_second, rate, 1000));
    EXPECT_GT(b_tone, 100 * power_at(samples, from, one_second, rate, 1500));
    std::set<int> pids;
    close_through_window_manager(pids);
}
