// Modulate -> demodulate through the processing stage: the AM family with the
// BFO and the binaural modes, the carrier loop of SAM and FSAM, and FM.
#include "radio/radio_constants.h"
#include "stage_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <numbers>

namespace {

using namespace stage_rig;
constexpr double kPi = std::numbers::pi;

// Audio cores of the blocks after a settling skip, one stream at the audio rate.
std::vector<double> audio_stream(StageRig& rig, std::size_t skip)
{
    std::vector<double> x;
    const auto blocks = rig.audio();
    for (std::size_t b = skip; b < blocks.size(); ++b)
        x.insert(x.end(), blocks[b].data_l.begin(), blocks[b].data_l.end());
    return x;
}

double db(double ratio)
{
    return 20 * std::log10(ratio);
}

TEST(AmDemodulationTest, HalfModulatedCarrierGivesTheToneAtItsLevel)
{
    StageRig rig;
    rig.config(settings("AM"));
    const double carrier = 0.5, m = 0.5;
    const Signal am = [&](std::int64_t n) { return Complex(carrier * (1 + m * std::cos(2 * kPi * 1000 * double(n) / 48000))); };
    for (int i = 0; i < 10; ++i)
        rig.play(am);
    const auto x = audio_stream(rig, 2);
    ASSERT_EQ(x.size(), 8u * 1200u);
    // the IF bandpass and the decimator pass 1 kHz within 0.05 dB
    EXPECT_NEAR(db(std::abs(component(x, 1000, 24000)) / (carrier * m)), 0.0, 0.05);
    EXPECT_NEAR(std::abs(component(x, 0, 24000)) / 2, carrier, 1e-3);  // the carrier stays as DC
    EXPECT_LT(std::abs(component(x, 2000, 24000)), 1e-3);  // an envelope detector makes no harmonic here
}

// A BFO demodulator's settings: passband, BFO, and the IF shift of the tone
// demodulators (the carrier offset it takes back to 0 Hz).
struct BfoSettings {
    const char* demodulator;
    double centre, width;  // passband, Hz
    double bfo_hz;
    double shift_hz = 0;
};

// The audio of a tone through a BFO demodulator, 0.4 s after the first blocks.
std::vector<double> bfo_audio(const BfoSettings& b, double tone_hz, double amplitude)
{
    StageRig rig;
    auto s = settings(b.demodulator);
    s["bandpass"] = bandpass(b.centre, b.width, 48000);
    s["bfo"] = {std::cos(2 * kPi * b.bfo_hz / 48000), std::sin(2 * kPi * b.bfo_hz / 48000)};
    if (b.shift_hz != 0)
        s["if_shift"] = -2 * kPi * b.shift_hz / 48000;
    rig.config(s);
    for (int i = 0; i < 10; ++i)
        rig.play(tone(tone_hz, 48000, amplitude));
    return audio_stream(rig, 2);
}

struct BeatCase {
    const char* demodulator;
    double centre;     // passband centre, Hz
    double tone_hz;    // the received carrier
    double bfo_hz;     // where the BFO sits
    double beat_hz;    // expected beat, or 0 when the passband rejects the tone
    double width = 3480;
    double shift_hz = 0;  // carrier offset the IF shift takes back to 0 Hz (tone demodulators)
};

TEST(AmDemodulationTest, SidebandsBeatWithTheBfo)
{
    const BeatCase cases[] = {
        {"USB", 1750, 1000, 200, 800},
        {"LSB", -1750, -1000, -200, 800},
        {"USB", 1750, -1000, -200, 0},
        {"DSB", 0, 1000, 0, 1000},
        {"CW", 0, 500, -700, 1200, 500, 500},  // shifted to 0 Hz, heard at the 700 Hz tone offset
    };
    for (const auto& c : cases) {
        const auto x = bfo_audio({c.demodulator, c.centre, c.width, c.bfo_hz, c.shift_hz}, c.tone_hz, 1.0);
        const double beat = std::abs(component(x, std::abs(c.tone_hz - c.shift_hz - c.bfo_hz), 24000));
        if (c.beat_hz > 0) {
            // the tone beats at its own amplitude, 1
            EXPECT_NEAR(beat, 1.0, 0.02) << c.demodulator << " " << c.tone_hz;
        } else {
            EXPECT_LT(db(beat), -40) << c.demodulator << " " << c.tone_hz;  // sideband rejected
        }
    }
}

struct LinearCase {
    BfoSettings bfo;
    double tone_hz;  // the received tone
    // the level of the image (the tone mirrored at the BFO, which beats at
    // the same pitch) at most, against the tone's; none where both sides pass
    std::optional<double> rejection_db;
};

// The BFO modes detect linearly at every level: a tone comes out as a pure
// beat at its own amplitude (an envelope with a BFO of fixed amplitude 0.1
// gave 2.5 % THD at -40 dBFS and 23 % at -20 dBFS, and a beat of at most
// 0.1), and the image stays as far down as the passband puts it: the
// envelope's small-signal figures (-69.6 dB for USB and LSB at a kilohertz),
// which fell to -55 dB at -6 dBFS.
TEST(AmDemodulationTest, BfoModesAreLinearAtEveryLevel)
{
    const LinearCase cases[] = {
        {{"USB", 1750, 3480, 0}, 1000, -69.4},
        {{"LSB", -1750, 3480, 0}, -1000, -69.4},
        {{"USB", 1750, 3480, 200}, 1300, -74.0},  // carrier offset 200 Hz
        {{"DSB", 0, 3480, 0}, 1000, std::nullopt},
        {{"CW", 0, 500, -600, 500}, 600, -68.5},  // heard at the 600 Hz tone offset
        {{"FSK", 0, 1000, -1400, 1500}, 1700, -70.0},
    };
    for (const auto& c : cases) {
        const auto& b = c.bfo;
        const double pitch = std::abs(c.tone_hz - b.shift_hz - b.bfo_hz);  // 2.5 Hz steps: whole cycles in 0.4 s
        const double image_hz = 2 * (b.bfo_hz + b.shift_hz) - c.tone_hz;
        for (const double level_db : {-80.0, -60.0, -40.0, -20.0, -6.0}) {
            SCOPED_TRACE(testing::Message() << b.demodulator << " " << c.tone_hz << " Hz at " << level_db << " dBFS");
            const double amplitude = std::pow(10.0, level_db / 20);
            const auto x = bfo_audio(b, c.tone_hz, amplitude);
            const double beat = std::abs(component(x, pitch, 24000));
            EXPECT_NEAR(beat / amplitude, 1.0, 0.01);  // the passband's gain
            double harmonics = 0;
            for (int k = 2; k * pitch < 11500; ++k)
                harmonics += std::norm(component(x, k * pitch, 24000));
            EXPECT_LE(std::sqrt(harmonics) / beat, 1e-3);
            if (c.rejection_db) {
                const double image = std::abs(component(bfo_audio(b, image_hz, amplitude), pitch, 24000));
                EXPECT_LT(db(image / beat), *c.rejection_db);
            }
        }
    }
}

TEST(AmDemodulationTest, BfoRunsOnWithoutAJumpBetweenBlocks)
{
    StageRig rig;
    auto s = settings("USB");
    s["bandpass"] = nullptr;
    s["bfo"] = {std::cos(2 * kPi * 300 / 48000), std::sin(2 * kPi * 300 / 48000)};
    rig.config(s);
    rig.play(tone(1100, 48000));
    const auto first = rig.stage.left;
    rig.play(tone(1100, 48000));
    // the shared 2 x 600 samples got the same BFO value in both blocks
    for (std::size_t i = 0; i < 1200; ++i)
        ASSERT_EQ(rig.stage.left[i], first[2400 + i]) << i;
}

TEST(AmDemodulationTest, NotchIsAppliedOnce)
{
    StageRig rig;
    auto s = settings("AM");
    // a 599-tap high-pass of 200 Hz shifted to 2 kHz: a notch
    const auto h = fir_design::firwin(599, 100, "hamming", false, true, 48000);
    std::vector<Complex> notch(h.size());
    for (std::size_t n = 0; n < h.size(); ++n)
        notch[n] = h[n] * std::polar(1.0, 2 * kPi * 2000 * double(n) / 48000);
    s["bandstop"] = record_codec::encode_array<Complex>(notch);
    rig.config(s);
    const Signal two = [](std::int64_t n) { return tone(0, 48000, 0.5)(n) + tone(2000, 48000, 0.2)(n); };
    for (int i = 0; i < 6; ++i)
        rig.play(two);
    const auto x = audio_stream(rig, 2);
    // the notch's own depth at its centre is the high-pass's gain at 0 Hz
    // (-23.5 dB for this short filter); applied twice it would be twice that
    double dc_gain = 0;
    for (double v : h)
        dc_gain += v;
    EXPECT_NEAR(db(std::abs(component(x, 2000, 24000)) / 0.2), db(std::abs(dc_gain)), 0.3);
}

TEST(BinauralTest, CsbSplitsTheSidebands)
{
    for (double f : {1000.0, -1000.0}) {  // 75 whole cycles in a 3600-sample block
        StageRig rig;
        auto s = settings("AM");
        s["bandpass"] = nullptr;
        s["binaural_mode"] = "CSB";
        rig.config(s);
        rig.play(tone(f, 48000));
        ASSERT_TRUE(rig.stage.have_right);
        // above 0 Hz: right = 2 I, left silent; below: left = 2 Q, right silent
        const auto& heard = f > 0 ? rig.stage.right : rig.stage.left;
        const auto& silent = f > 0 ? rig.stage.left : rig.stage.right;
        for (std::size_t i = 0; i < heard.size(); i += 7) {
            const Complex z = tone(f, 48000)(std::int64_t(i));
            EXPECT_NEAR(heard[i], 2 * (f > 0 ? z.real() : z.imag()), 1e-6) << f << " at " << i;  // float32 ring
            EXPECT_NEAR(silent[i], 0.0, 1e-6) << f << " at " << i;
        }
        const auto audio = rig.audio();
        EXPECT_TRUE(audio.at(0).binaural_mode);
        EXPECT_TRUE(audio.at(0).data_r);
    }
}

TEST(BinauralTest, FilSplitsTheSidebandsWithItsShortFilters)
{
    for (double f : {6000.0, -6000.0}) {
        StageRig rig;
        auto s = settings("AM");
        s["bandpass"] = nullptr;
        s["binaural_mode"] = "FIL";
        rig.config(s);
        rig.play(tone(f, 48000));
        const auto& heard = f > 0 ? rig.stage.right : rig.stage.left;
        const auto& silent = f > 0 ? rig.stage.left : rig.stage.right;
        const std::vector<double> h(heard.begin() + 600, heard.end() - 600), q(silent.begin() + 600, silent.end() - 600);
        // 1 + the transformer's gain at 0.125 of the rate: within 10 % of 2
        // for the cut ideal (usb) and the equiripple (lsb) designs alike
        EXPECT_NEAR(std::abs(component(h, std::abs(f), 48000)), 2.0, 0.2) << f;
        EXPECT_LT(std::abs(component(q, std::abs(f), 48000)), 0.2) << f;
    }
}

TEST(BinauralTest, ModesAndTheirChannels)
{
    struct Case {
        const char* demodulator;
        const char* mode;
        bool right;
    };
    const Case cases[] = {{"AM", "I/Q", true},   {"AM", "I\u00b1Q", true}, {"AM", "FIL", true},
                          {"AM", "OFF", false},  {"FM", "I/Q", false},     {"AM", "XYZ", false}};
    for (const auto& c : cases) {
        StageRig rig;
        auto s = settings(c.demodulator);
        s["binaural_mode"] = c.mode;
        rig.config(s);
        rig.play(tone(700, double(rig.stage.sample_rate_if), 0.3));
        const auto audio = rig.audio();
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(bool(audio[0].data_r), c.right) << c.demodulator << " " << c.mode;
        if (std::string(c.mode) == "XYZ") {  // an unknown mode plays the envelope
            EXPECT_NEAR(rig.stage.left[1800], 0.3, 1e-3);
        }
    }
}

TEST(BinauralTest, IqAfterSamPutsTheCarrierOnTheInPhaseChannel)
{
    StageRig rig;
    auto s = settings("SAM");
    s["binaural_mode"] = "I/Q";
    rig.config(s);
    for (int i = 0; i < 30; ++i)
        rig.play(tone(0, 48000, 0.25));
    // locked: carrier turned to 0 Hz, phase 0, plus the local carrier 1.0
    EXPECT_NEAR(rig.stage.left[1800], 1.25, 1e-3);
    EXPECT_NEAR(rig.stage.right[1800], 0.0, 1e-3);
}

// ---------------------------------------------------------------- carrier loop

TEST(SamTest, SteadyCarrierLocksFromTheFifthBlockAndReportsEverySecond)
{
    StageRig rig;
    rig.config(settings("SAM"));
    std::vector<int> levels;
    for (int i = 0; i < 6; ++i) {
        rig.play(tone(0, 48000, 0.3));
        levels.push_back(rig.stage.pll_par->lock_level);
    }
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 6; i < 40; ++i)
        rig.play(tone(0, 48000, 0.3));
    const auto reports = rig.take(rig.info, radio_constants::PLL_INFO);
    ASSERT_EQ(reports.size(), 2u);  // blocks 20 and 40
    EXPECT_EQ(reports[0].at(1), kRequest);
    EXPECT_EQ(reports[0].at(3), false);  // the first four blocks were not locked
    EXPECT_EQ(reports[1].at(3), true);
    EXPECT_NEAR(reports[1].at(2).get<double>(), 0.0, 0.01);
    EXPECT_EQ(reports[1].at(4), false);  // never manual tuning
}

TEST(SamTest, ReportsTheCarrierOffsetOnceLocked)
{
    StageRig rig;
    auto s = settings("SAM");
    s["carrier_offset_correction"] = 1.0;
    rig.config(s);
    for (int i = 0; i < 120; ++i)
        rig.play(tone(20, 48000, 0.3));
    const auto reports = rig.take(rig.info, radio_constants::PLL_INFO);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports.back().at(3), true);
    EXPECT_NEAR(reports.back().at(2).get<double>(), 20.0, 0.05);  // the loop's mean frequency
}

TEST(SamTest, FsamHoldsTheStoredOffsetAndReportsNothing)
{
    StageRig rig;
    auto s = settings("FSAM");
    s["carrier_offset"] = 120.0;
    rig.config(s);
    for (int i = 0; i < 25; ++i)
        rig.play(tone(125, 48000, 0.3));
    EXPECT_TRUE(rig.take(rig.info, radio_constants::PLL_INFO).empty());
    EXPECT_EQ(rig.stage.pll_par->freq, 0.005);
    EXPECT_FALSE(rig.stage.pll_par->locked);
}

TEST(SamTest, NextBlockStartsWithWhatTheRealRunMadeOfItsOverlap)
{
    StageRig rig;
    rig.config(settings("SAM"));
    rig.play(tone(3, 48000, 0.3));
    // samples 2400 .. 2999 after the real run, not the lookahead's 3000 .. 3599
    const std::vector<Complex> carried = *rig.stage.pll_phase_in_data;
    ASSERT_EQ(carried.size(), 600u);
    EXPECT_DOUBLE_EQ(std::abs(carried[0]), rig.stage.left[2400]);  // hypot against the plain square root
    rig.play(tone(3, 48000, 0.3));
    for (std::size_t i = 0; i < carried.size(); ++i)
        ASSERT_DOUBLE_EQ(rig.stage.left[i], std::abs(carried[i])) << i;
    EXPECT_EQ(rig.stage.pll_par->fo_hist->size(), 60u);  // 3 s of block means
}

TEST(SamTest, NewChannelRestartsTheLoopAndASmallRetuneDoesNot)
{
    StageRig rig;
    rig.config(settings("SAM"));
    for (int i = 0; i < 6; ++i)
        rig.play(tone(0, 48000, 0.3));
    auto block = rig.data_block(rig.cut(tone(0, 48000, 0.3), rig.next_block++));
    block.retune = std::pair{1000005.0, false};
    rig.stage.handle(radio_messages::to_record(block));
    EXPECT_EQ(rig.stage.pll_par->lock_level, 5);
    EXPECT_EQ(rig.stage.playback_frequency_hz, 1000005.0);
    auto next = rig.data_block(rig.cut(tone(0, 48000, 0.3), rig.next_block++));
    next.retune = std::pair{1010000.0, true};
    rig.stage.handle(radio_messages::to_record(next));
    EXPECT_EQ(rig.stage.pll_par->lock_level, 0);
    EXPECT_EQ(rig.stage.player_settings["playback_frequency_hz"], 1010000.0);
}

// ------------------------------------------------------------------------- FM

TEST(FmDemodulationTest, CarrierAt10kHzGivesAConstantPhaseStep)
{
    StageRig rig;
    rig.config(settings("FM"));
    for (int i = 0; i < 3; ++i)
        rig.play(tone(10000, 240000));
    const double want = 2 * kPi * 10000 / 240000;  // 0.2618 rad/sample
    for (std::size_t i = 3000; i < 15000; i += 101)
        EXPECT_NEAR(rig.stage.left[i], want, 1e-6) << i;  // float32 samples through the ring
    const auto rds = rig.take(rig.carrier, "rds");
    ASSERT_EQ(rds.size(), 3u);
    const auto r = radio_messages::from_record<radio_messages::RdsBlock>(rds[2]);
    ASSERT_EQ(r.data.size(), 12000u);
    EXPECT_NEAR(r.data[6000], want, 1e-5);
    EXPECT_FALSE(r.restart_flag);
    const auto audio = rig.audio();
    ASSERT_EQ(audio.at(2).data_l.size(), 2400u);
    EXPECT_NEAR(audio[2].data_l[1200], want, 1e-5);  // de-emphasis passes DC
    const auto carrier = radio_messages::from_record<radio_messages::CarrierBlock>(rig.take(rig.carrier, "fft").at(0));
    EXPECT_EQ(carrier.data.size(), 12000u);
    EXPECT_FALSE(carrier.suppressed_hz);
}

TEST(FmDemodulationTest, ToneDeviationComesOutAsASine)
{
    StageRig rig;
    rig.config(settings("FM"));
    const double deviation = 5000, fm = 1000;
    const Signal signal = [&](std::int64_t n) {
        return std::polar(1.0, deviation / fm * std::sin(2 * kPi * fm * double(n) / 240000));
    };
    std::vector<double> x;
    for (int i = 0; i < 5; ++i) {
        rig.play(signal);
        if (i > 0)
            x.insert(x.end(), rig.stage.left.begin() + 3000, rig.stage.left.end() - 3000);
    }
    // the 15 kHz low-pass passes 1 kHz within 0.01 dB
    EXPECT_NEAR(db(std::abs(component(x, fm, 240000)) / (2 * kPi * deviation / 240000)), 0.0, 0.01);
}

TEST(FmDemodulationTest, PilotReachesTheRdsStreamButNotTheAudio)
{
    StageRig rig;
    rig.config(settings("FM"));
    const double deviation = 7500, pilot = 19000;
    const Signal signal = [&](std::int64_t n) {
        return std::polar(1.0, deviation / pilot * std::sin(2 * kPi * pilot * double(n) / 240000));
    };
    std::vector<double> mpx, audio;
    for (int i = 0; i < 4; ++i) {
        rig.play(signal);
        if (i > 0)
            audio.insert(audio.end(), rig.stage.left.begin() + 3000, rig.stage.left.end() - 3000);
    }
    for (const auto& r : rig.take(rig.carrier, "rds")) {
        const auto b = radio_messages::from_record<radio_messages::RdsBlock>(r);
        mpx.insert(mpx.end(), b.data.begin(), b.data.end());
    }
    // a phase difference over one sample: 2 beta sin(w / 2), 0.09 dB below
    // 2 pi deviation / rate at 19 kHz
    const double level = 2 * deviation / pilot * std::sin(kPi * pilot / 240000);
    EXPECT_NEAR(db(std::abs(component(mpx, pilot, 240000)) / level), 0.0, 0.01);
    // order 4 at 15 kHz, applied forward and backward: -18.2 dB at 19 kHz
    EXPECT_LT(db(std::abs(component(audio, pilot, 240000)) / level), -17.5);
}

TEST(FmDemodulationTest, RestartAndNewChannelReachTheRdsStream)
{
    StageRig rig;
    rig.config(settings("FM"));
    rig.play(tone(0, 240000));  // restart block
    auto block = rig.data_block(rig.cut(tone(0, 240000), rig.next_block++));
    block.retune = std::pair{98000000.0, true};
    rig.stage.handle(radio_messages::to_record(block));
    auto within = rig.data_block(rig.cut(tone(0, 240000), rig.next_block++));
    within.retune = std::pair{98000010.0, false};
    rig.stage.handle(radio_messages::to_record(within));
    const auto rds = rig.take(rig.carrier, "rds");
    ASSERT_EQ(rds.size(), 3u);
    EXPECT_TRUE(rds[0].at(3).get<bool>());
    EXPECT_TRUE(rds[1].at(3).get<bool>());
    EXPECT_FALSE(rds[2].at(3).get<bool>());
}

}  // namespace
