/*
 * Checks the automatic gain control for audio, first on generated tones and then on its settings
 * records. The tone tests feed consecutive blocks through one AudioAgc, which overwrites each
 * block with delayed, scaled audio, so output is compared with input 528 samples earlier at 48000
 * Hz. Gain and delay line carry over from block to block, which is why the tests run many blocks
 * before they measure a settled level. The settings tests cover the path from a stored record
 * through sanitising and the defaults of each group, and back to the stored and wire forms.
 */
#include "radio/audio_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using audio_agc::AudioAgc;
using Record = json_value::Json;

namespace {

// `first` is the index of the first sample in the whole stream, so blocks made one after another
// join without a jump in phase.
std::vector<float> tone(std::size_t first, std::size_t n, double amplitude, double hz, double rate)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate));
    return v;
}

// Runs `blocks` blocks of a tone through the AGC; answers input and output.
std::pair<std::vector<float>, std::vector<float>> run_tone(AudioAgc& agc, int blocks, double amplitude)
{
    std::vector<float> in, out;
    for (int b = 0; b < blocks; ++b) {
        auto block = tone(in.size(), agc.block_length, amplitude, 1000, agc.sample_rate);
        // The input is copied before process() runs, because process() writes its output into the
        // same block.
        in.insert(in.end(), block.begin(), block.end());
        agc.process(block);
        out.insert(out.end(), block.begin(), block.end());
    }
    return {in, out};
}

}  // namespace

TEST(AudioAgcGeometry, SegmentsLookaheadAndLatency)
{
    struct Case {
        double rate;
        int block, segment, m, L, e;
        double latency;
    };
    // A segment is the divisor of the block length nearest to 1 ms. At 44100 Hz that is 44.1
    // samples, so 45 is taken and 2205 / 45 = 49 segments; for 512 samples at 11025 Hz, 8 is
    // nearer to 11.025 than 16. The latency is the lookahead in samples over the rate: 11 x 48 /
    // 48000 = 0.011 s. The envelope covers about 50 ms in each case, such as 69 x 8 = 552 samples
    // at 11025 Hz.
    for (const Case& c : {Case{48000, 2400, 48, 50, 11, 50, 0.011}, Case{44100, 2205, 45, 49, 11, 49, 11 * 45 / 44100.0},
                          Case{11025, 512, 8, 64, 16, 69, 16 * 8 / 11025.0}}) {
        AudioAgc agc(c.rate, c.block);
        EXPECT_EQ(agc.segment, c.segment) << c.rate;
        EXPECT_EQ(agc.segments_per_block, c.m) << c.rate;
        EXPECT_EQ(agc.lookahead, c.L) << c.rate;
        EXPECT_EQ(agc.envelope, c.e) << c.rate;
        EXPECT_DOUBLE_EQ(agc.latency_seconds, c.latency) << c.rate;
    }
    // a prime length: 1 sample or the whole block, whichever is nearer 1 ms
    EXPECT_EQ(audio_agc::_segment_length(2399, 48000), 1);
    // 1 ms is 48 samples here. 31 is 17 away from it and 1 is 47 away, so the whole block wins;
    // with 2399 the single sample is far nearer.
    EXPECT_EQ(audio_agc::_segment_length(31, 48000), 31);
}

TEST(AudioAgc, SteadyToneSettlesAtTargetDelayedByTheLookahead)
{
    AudioAgc agc(48000, 2400);
    auto [in, out] = run_tone(agc, 100, 0.1);  // 5 s
    // 11 lookahead segments of 48 samples.
    const std::size_t delay = 528;
    // the last second: output = 8 x the input 528 samples earlier, within 1 % of 0.8
    double worst = 0, peak = 0;
    for (std::size_t i = out.size() - 48000; i < out.size(); ++i) {
        worst = std::max(worst, std::abs(out[i] - 8.0 * in[i - delay]));
        peak = std::max(peak, double(std::abs(out[i])));
    }
    EXPECT_LT(worst, 0.008);
    EXPECT_NEAR(peak, 0.8, 0.008);
    // The gain is optional and has to be checked before it is read.
    ASSERT_TRUE(agc.current_gain_db());
    // A gain of 8 is about 18.06 dB, and 0.09 dB is roughly the same 1 % allowed above.
    EXPECT_NEAR(*agc.current_gain_db(), 20 * std::log10(8.0), 0.09);
}

TEST(AudioAgc, FirstLookaheadSamplesAfterResetAreSilent)
{
    AudioAgc agc(48000, 2400);
    auto [in, out] = run_tone(agc, 1, 0.5);
    // The delay line starts filled with zeros, and these come out before any input does.
    for (int i = 0; i < 528; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[600], 0.0f);
}

TEST(AudioAgc, ManualGainAndSlope)
{
    AudioAgc manual(48000, 2400, Record{{"enabled", false}, {"manual_gain_db", 6}});
    auto [in, out] = run_tone(manual, 10, 0.01);
    // 6 dB is a factor of about 1.995. With the automatic gain off the audio still passes the
    // delay line, so switching modes does not change the latency.
    const double factor = std::pow(10.0, 6.0 / 20);
    for (std::size_t i = out.size() - 2400; i < out.size(); ++i)
        ASSERT_NEAR(out[i], factor * in[i - 528], 1e-6);

    // slope 10: the gain settles at the target level in dB, whatever the input
    AudioAgc flat(48000, 2400, Record{{"slope_db", 10}});
    run_tone(flat, 100, 0.01);
    EXPECT_NEAR(*flat.current_gain_db(), audio_agc::TARGET_DB, 0.01);

    // a maximum gain below what the tone asks for holds the gain there
    AudioAgc capped(48000, 2400, Record{{"max_gain_db", 10}});
    run_tone(capped, 60, 0.01);
    EXPECT_NEAR(*capped.current_gain_db(), 10.0, 0.01);
}

TEST(AudioAgc, StereoSharesOneGainSetByTheLouderChannel)
{
    AudioAgc agc(48000, 2400);
    for (int b = 0; b < 60; ++b) {
        auto l = tone(b * 2400, 2400, 0.1, 1000, 48000);
        auto r = tone(b * 2400, 2400, 0.05, 1000, 48000);
        agc.process(l, r);
        if (b == 59) {
            // A gain of its own for each channel would pull the two levels together and shift the
            // stereo image. With a shared one the left stays twice the right.
            for (int i = 0; i < 2400; ++i)
                ASSERT_NEAR(l[i], 2 * r[i], 1e-5);
        }
    }
    // This is the gain the mono test reaches with 0.1 alone, so the quieter channel has no say in
    // it.
    EXPECT_NEAR(*agc.current_gain_db(), 20 * std::log10(8.0), 0.09);
}

TEST(AgcSettings, SanitizeTable)
{
    struct Case {
        Record stored;
        const char* key;
        Record expected;
    };
    // A maximum gain of 120 or more means no limit and becomes null, while a negative one becomes
    // 0. An attack is held to at most 10 ms, may come as text with spaces, and falls back to 3
    // when it is no usable number. `enabled` goes by truthiness, so the non-empty text "false"
    // counts as true.
    const Case cases[] = {
        {{{"max_gain_db", 150}}, "max_gain_db", nullptr},
        {{{"max_gain_db", 120}}, "max_gain_db", nullptr},
        {{{"max_gain_db", 119.5}}, "max_gain_db", 119.5},
        {{{"max_gain_db", -3}}, "max_gain_db", 0},
        {{{"max_gain_db", nullptr}}, "max_gain_db", nullptr},
        {{{"attack_ms", 25}}, "attack_ms", 10},
        {{{"attack_ms", " 4 "}}, "attack_ms", 4},
        {{{"attack_ms", true}}, "attack_ms", 1},
        {{{"attack_ms", nullptr}}, "attack_ms", 3},
        {{{"attack_ms", Record::array({1})}}, "attack_ms", 3},
        {{{"attack_ms", "fast"}}, "attack_ms", 3},
        {{{"attack_ms", std::nan("")}}, "attack_ms", 3},
        {{{"decay_s", 0}}, "decay_s", 0.05},
        {{{"hang_ms", 70}}, "hang_ms", 70},
        {{{"enabled", 0}}, "enabled", false},
        {{{"enabled", "false"}}, "enabled", true},
        {{{"enabled", ""}}, "enabled", false},
    };
    for (const Case& c : cases) {
        const Record got = audio_agc::sanitize(c.stored).to_record()[c.key];
        // Numbers are compared as doubles because the table writes many of them as integers; null
        // and booleans are compared as JSON values.
        if (c.expected.is_number())
            EXPECT_DOUBLE_EQ(got.get<double>(), c.expected.get<double>()) << c.stored.dump();
        else
            EXPECT_EQ(got, c.expected) << c.stored.dump();
    }
    // without a group the base defaults fill in, whatever the record came from
    EXPECT_EQ(audio_agc::sanitize(Record{{"enabled", false}}).manual_gain_db, 40);
    // A record that is not an object counts as having no settings, so everything is default.
    EXPECT_EQ(audio_agc::sanitize(Record("text")), audio_agc::defaults());
}

TEST(AgcSettings, StoredFormHoldsOnlyDifferences)
{
    EXPECT_EQ(audio_agc::to_store(audio_agc::load_all(Record::object())), Record::object());
    EXPECT_EQ(audio_agc::to_store(audio_agc::load_all(Record(5))), Record::object());

    auto all = audio_agc::load_all(Record::object());
    all["AM"].enabled = false;
    all["WFM"] = audio_agc::defaults("WFM");
    all["NFM"].max_gain_db = 150;  // stored as sanitised: no limit
    const Record stored = audio_agc::to_store(all);
    // WFM was set to its own defaults and so leaves no entry. NFM keeps its null, since "no limit"
    // differs from that group's default of 35.
    EXPECT_EQ(stored, (Record{{"AM", {{"enabled", false}}}, {"NFM", {{"max_gain_db", nullptr}}}}));

    auto back = audio_agc::load_all(stored);
    EXPECT_FALSE(back["AM"].enabled);
    // A stored null must come back as "no limit" and not be taken for a missing key, which would
    // bring the 35 back.
    EXPECT_FALSE(back["NFM"].max_gain_db);
    EXPECT_EQ(back["WFM"], audio_agc::defaults("WFM"));
    EXPECT_EQ(back["SSB"], audio_agc::defaults("SSB"));
}

TEST(AgcSettings, GroupsTitlesAndDefaults)
{
    // FM alone does not decide the group: the second argument does, and when it is left out FM
    // counts as WFM. Unknown or absent modes fall back to AM.
    EXPECT_EQ(audio_agc::group_of("FM", false), "NFM");
    EXPECT_EQ(audio_agc::group_of("FM"), "WFM");
    EXPECT_EQ(audio_agc::group_of("CW"), "SSB");
    EXPECT_EQ(audio_agc::group_of("FSK"), "SSB");
    EXPECT_EQ(audio_agc::group_of("nonsense"), "AM");
    EXPECT_EQ(audio_agc::group_of(std::nullopt), "AM");
    EXPECT_EQ(audio_agc::GROUP_TITLES().at("AM"), "AM, SAM, FSAM");
    EXPECT_EQ(audio_agc::GROUP_TITLES().at("SSB"), "LSB, USB, DSB, FSK, CW");
    const auto wfm = audio_agc::defaults("WFM");
    EXPECT_FALSE(wfm.enabled);
    EXPECT_EQ(wfm.manual_gain_db, -7);
    EXPECT_EQ(*wfm.max_gain_db, 15);
    EXPECT_EQ(*audio_agc::defaults("NFM").max_gain_db, 35);
    auto a = audio_agc::defaults("AM");
    a.attack_ms = 9;
    EXPECT_NE(a, audio_agc::defaults("AM"));
    // Changing the copy above must not reach the defaults that later callers get.
    EXPECT_EQ(audio_agc::defaults("AM").attack_ms, 3);
}

TEST(AudioAgc, NewSettingsKeepTheDelayLineAndTheGain)
{
    AudioAgc agc(48000, 2400);
    run_tone(agc, 40, 0.1);
    const double gain = *agc.current_gain_db();
    agc.set_settings(Record{{"attack_ms", 0}, {"decay_s", 5}});
    EXPECT_EQ(agc.settings().attack_ms, 0);
    // Continues the tone at sample 96000, where the 40 blocks ended, so that only the new settings
    // could disturb the gain.
    auto block = tone(40 * 2400, 2400, 0.1, 1000, 48000);
    agc.process(block);
    EXPECT_NEAR(*agc.current_gain_db(), gain, 0.05);  // not started afresh from the cap
    EXPECT_NE(block[0], 0.0f);                         // the delay line kept its audio
    agc.reset();
    // After a reset there is no gain to report until a block has been processed again.
    EXPECT_FALSE(agc.current_gain_db());
}

TEST(AgcSettings, WireFormCarriesEveryGroupInOrder)
{
    auto all = audio_agc::load_all(Record::object());
    all["SSB"].hang_ms = 100;
    const Record wire = audio_agc::to_record(all);
    std::vector<std::string> groups;
    for (auto it = wire.begin(); it != wire.end(); ++it)
        groups.push_back(it.key());
    // The order is not alphabetical, so the record has to keep the order in which the groups were
    // inserted.
    EXPECT_EQ(groups, (std::vector<std::string>{"AM", "SSB", "WFM", "NFM"}));
    EXPECT_EQ(audio_agc::load_all(wire), all);
}
