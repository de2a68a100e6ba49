// The FM co-channel eliminator through ostrela-play: a station 10 dB under
// another is heard once the strong one is taken out, and a carrier without
// modulation or noise plays through.
#include "play.h"

#include "rds_synth.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Returns the first of the interleaved channels and sets `rate`. If the file does not open, the
// result is empty and `rate` keeps the caller's value.
std::vector<float> left_channel(const std::string& wav, int& rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr);
    // ASSERT cannot be used in a function that returns a value, so the early return is written
    // out.
    if (!f)
        return {};
    std::vector<float> frames(std::size_t(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    std::vector<float> left(std::size_t(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = frames[i * std::size_t(info.channels)];
    return left;
}

// Level of a tone in samples [from, to), dB (Hann-windowed single bin).
double tone_db(const std::vector<float>& x, int rate, double hz, std::size_t from, std::size_t to)
{
    // Needs from < to <= x.size(). A steady sine of amplitude 1 comes out near -12 dB, as the
    // window and the single-sided bin each halve it; that offset is the same for every tone, so
    // differences between tones hold. The 1e-12 keeps silence at -240 dB instead of minus
    // infinity.
    std::complex<double> acc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i - from) / double(to - from));
        acc += w * double(x[i]) * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate);
    }
    return 20 * std::log10(std::abs(acc) / double(to - from) + 1e-12);
}

TEST(PlayCochannel, WeakStationTenDecibelsDownIsHeardAfterOneSecond)
{
    TempDir dir;
    rds_synth::Options o;
    o.seconds = 4;
    o.noise_rms = 0.0005;
    o.stations[0].rds = false;
    o.stations[0].tone_hz = 1000;
    rds_synth::Station weak;
    weak.rds = false;
    weak.tone_hz = 400;
    // 10 dB down is a factor of about 0.316 in amplitude.
    weak.amplitude = o.stations[0].amplitude * std::pow(10.0, -10.0 / 20);
    weak.offset_hz = 37;
    o.stations.push_back(weak);
    const auto recording = rds_synth::write_recording(dir.path(), o);
    // The run without the eliminator is the control: it shows that the strong station does win in
    // this recording.
    for (const bool on : {false, true}) {
        play::Options p;
        p.recording = recording.string();
        p.khz = 98000;
        p.demodulator = "FM";
        p.seconds = 3.5;
        p.out = (dir.path() / (on ? "on.wav" : "off.wav")).string();
        p.unpaced = true;
        p.cochannel = on;
        play::run(p);
        int rate = 0;
        const auto audio = left_channel(p.out, rate);
        // Makes sure the range measured below, up to 3.0 s, lies within the audio.
        ASSERT_GT(audio.size(), std::size_t(3 * rate));
        // Starts at 1.5 s to leave out the time in which the weak station need not be heard yet.
        // The 1.5 s hold whole cycles of both tones, 600 and 1500.
        const auto from = std::size_t(1.5 * rate), to = std::size_t(3.0 * rate);
        const double weak_db = tone_db(audio, rate, 400, from, to);
        const double strong_db = tone_db(audio, rate, 1000, from, to);
        if (on)
            EXPECT_GE(weak_db - strong_db, 30.0) << "400 Hz " << weak_db << " dB, 1 kHz " << strong_db << " dB";
        else
            EXPECT_LT(weak_db, strong_db) << "without the eliminator the strong station is heard";
    }
}

TEST(PlayCochannel, CarrierWithoutModulationOrNoisePlaysThrough)
{
    TempDir dir;
    synth::Recording r;
    r.format = synth::Format::Rcvr;
    r.center_frequency_hz = 98000000;
    r.signal.sampling_rate_hz = 250000;
    r.signal.frames = 250000 * 2;
    // One tone at offset 0 is a carrier of constant level, with nothing beneath it for the
    // eliminator to bring out.
    r.signal.tones = {{0.0, 0.5}};
    play::Options p;
    p.recording = synth::write_recording(dir.path(), r).string();
    p.khz = 98000;
    p.demodulator = "FM";
    p.seconds = 1.5;
    p.out = (dir.path() / "carrier.wav").string();
    p.unpaced = true;
    p.cochannel = true;
    const auto result = play::run(p);
    // Checks the length of the audio, not its sound.
    EXPECT_NEAR(result.audio_seconds, 1.5, 0.01);
}

}  // namespace
