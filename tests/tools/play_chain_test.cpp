// The whole chain through the headless player: an AM carrier at 999 kHz
// modulated 50 % with 1 kHz, played in AM and in USB.
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QProcess>

#include <cmath>
#include <fstream>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path am_recording(const fs::path& dir, double seconds)
{
    synth::Recording r;
    r.format = synth::Format::AuxiXml;
    r.signal.sampling_rate_hz = 192000;
    r.signal.frames = static_cast<std::int64_t>(192000 * seconds);
    // a station as strong as in a wide-band recording
    r.signal.tones = {{-1000, 0.02}, {-2000, 0.005}, {0, 0.005}};
    return synth::write_recording(dir, r);
}

// Power of `hz` in the samples (Goertzel).
double power_at(const std::vector<float>& x, double rate, double hz)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

struct Wav {
    SF_INFO info{};
    std::vector<float> samples;
};

// `home`: the home folder the player runs with (its preferences), else the test's own.
Wav play(const fs::path& rec, const char* khz, const char* demodulator, const fs::path& out,
         const QStringList& more = {}, const char* seconds = "10", const std::optional<fs::path>& home = {})
{
    QProcess p;
    if (home) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home->string()));
        p.setProcessEnvironment(env);
    }
    p.start(OSTRELA_PLAY, QStringList{QString::fromStdString(rec.string()), "--khz", khz, "--demodulator", demodulator,
                                      "--seconds", seconds, "--out", QString::fromStdString(out.string()),
                                      "--unpaced"} +
                              more);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    Wav w;
    SNDFILE* f = sf_open(out.string().c_str(), SFM_READ, &w.info);
    if (!f)
        return w;
    w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
    sf_readf_float(f, w.samples.data(), w.info.frames);
    sf_close(f);
    return w;
}

// Peak frequency over the voice band and its margin over everything else there.
std::pair<double, double> voice_band_peak(const Wav& w, const std::vector<double>& tones)
{
    // the middle 8 s: no fades
    const auto from = w.samples.begin() + w.info.samplerate;
    const std::vector<float> x(from, from + 8 * w.info.samplerate);
    double best = 0, best_hz = 0, rest = 0;
    for (double hz = 300; hz <= 3400; hz += 25) {
        const double p = power_at(x, w.info.samplerate, hz);
        const bool is_tone = std::any_of(tones.begin(), tones.end(), [&](double t) { return std::abs(hz - t) < 60; });
        if (p > best) {
            best = p;
            best_hz = hz;
        }
        if (!is_tone)
            rest = std::max(rest, p);
    }
    return {best_hz, 10 * std::log10(best / rest)};
}

// An AM carrier at 1000 kHz modulated 50 % with 1 kHz in noise 48 dB below
// it, with single-sample impulses of 32 times the carrier 20 times a second,
// or without; each in a folder of its own.
fs::path impulse_recording(const fs::path& parent, bool impulses)
{
    const fs::path dir = parent / (impulses ? "impulses" : "clean");
    fs::create_directories(dir);
    synth::Recording r;
    r.format = synth::Format::AuxiXml;
    r.kind = synth::SampleKind::FLOAT;  // impulses above full scale
    r.signal.sampling_rate_hz = 192000;
    r.signal.frames = 192000 * 4;
    r.signal.tones = {{0, 0.25}, {1000, 0.0625}, {-1000, 0.0625}};
    r.signal.noise_rms = 1e-3;
    if (impulses) {
        r.signal.impulse_every = 9600;
        r.signal.impulse_amplitude = 8.0;
    }
    return synth::write_recording(dir, r);
}

// Without the first half second and the fade of the last quarter: the 1 kHz
// tone's amplitude and the largest deviation from that tone (the impulses).
std::pair<double, double> tone_and_peak(const Wav& w)
{
    const double rate = w.info.samplerate;
    const std::vector<double> x(w.samples.begin() + w.info.samplerate / 2, w.samples.end() - w.info.samplerate / 4);
    std::complex<double> c = 0;
    double mean = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        c += x[k] * std::polar(1.0, -2 * std::numbers::pi * 1000 * double(k) / rate);
        mean += x[k];
    }
    c *= 2.0 / double(x.size());
    mean /= double(x.size());
    double peak = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double tone = (c * std::polar(1.0, 2 * std::numbers::pi * 1000 * double(k) / rate)).real();
        peak = std::max(peak, std::abs(x[k] - mean - tone));
    }
    return {std::abs(c), peak};
}

}  // namespace

TEST(PlayChain, TheNoiseBlankerTakesImpulsesOutOfAnAmStation)
{
    TempDir dir;
    const auto noisy = impulse_recording(dir.path(), true);
    const auto on = tone_and_peak(play(noisy, "1000", "AM", dir.path() / "on.wav", {"--noise-blanker", "on"}, "3"));
    const auto off = tone_and_peak(play(noisy, "1000", "AM", dir.path() / "off.wav", {"--noise-blanker", "off"}, "3"));
    const auto clean =
        tone_and_peak(play(impulse_recording(dir.path(), false), "1000", "AM", dir.path() / "clean.wav",
                           {"--noise-blanker", "on"}, "3"));
    EXPECT_LT(20 * std::log10(on.second / off.second), -20.0);
    EXPECT_LT(std::abs(20 * std::log10(on.first / clean.first)), 1.0);
}

TEST(PlayChain, AmToneIsTheOneSoundOfTheVoiceBand)
{
    TempDir dir;
    const auto rec = am_recording(dir.path(), 14);
    const auto w = play(rec, "999", "AM", dir.path() / "am.wav");
    EXPECT_EQ(w.info.samplerate, 24000);
    EXPECT_EQ(w.info.channels, 1);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(double(w.info.frames) / 24000, 10.0, 0.5);
    const auto [hz, margin] = voice_band_peak(w, {1000});
    EXPECT_EQ(hz, 1000);
    EXPECT_GE(margin, 30.0);
}

TEST(PlayChain, UsbBelowTheCarrierHearsItAndTheUpperSideband)
{
    TempDir dir;
    const auto rec = am_recording(dir.path(), 14);
    const auto w = play(rec, "998", "USB", dir.path() / "usb.wav");
    // tuned 1 kHz below: the carrier sounds at 1 kHz, the upper sideband at 2 kHz
    const auto from = w.samples.begin() + w.info.samplerate;
    const std::vector<float> x(from, from + 8 * w.info.samplerate);
    const double carrier = power_at(x, w.info.samplerate, 1000);
    const double upper = power_at(x, w.info.samplerate, 2000);
    const double empty = power_at(x, w.info.samplerate, 1500);
    EXPECT_GT(10 * std::log10(carrier / empty), 30.0);
    // USB's passband (10 to 3490 Hz) passes both: the sideband a quarter of the carrier's amplitude
    EXPECT_GT(10 * std::log10(upper / empty), 30.0);
    EXPECT_NEAR(10 * std::log10(carrier / upper), 12.0, 2.0);
}

// CW and FSK are heard at the player's tone offset: its default, or the one
// the preferences hold (the carrier of the recording's station, tuned exactly).
TEST(PlayChain, ToneDemodulatorsSoundAtThePlayersToneOffset)
{
    struct Case {
        const char* demodulator;
        const char* stored;  // the player's preferences, or none
        double tone_hz;
    };
    const Case cases[] = {
        {"CW", nullptr, 600},
        {"FSK", nullptr, 1400},
        {"CW", R"({"player": {"cw_offset_hz": 850}})", 850},
    };
    TempDir dir;
    const auto rec = am_recording(dir.path(), 10);
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.demodulator);
        const fs::path home = dir.path() / ("home" + std::to_string(run++));
        fs::create_directories(home / ".ostrela");
        if (c.stored)
            std::ofstream(home / ".ostrela" / "preferences.json") << c.stored;
        const auto w = play(rec, "999", c.demodulator, dir.path() / "tone.wav", {}, "10", home);
        const auto [hz, margin] = voice_band_peak(w, {c.tone_hz});
        EXPECT_EQ(hz, c.tone_hz);
        EXPECT_GE(margin, 30.0);
    }
}
