/*
 * Pins down the table of demodulators and the helpers that read it. Names lead to rows, a row's
 * key leads back to its name, and a name without a row is treated as AM. From the same names come
 * groups, tone offsets, cochannel settings and the passband of a bandwidth button, and the audio
 * AGC has a grouping of its own that is checked last. The tests can run in any order, since the
 * one that writes preferences drops the store before and after.
 */
#include "radio/audio_agc.h"
#include "radio/demodulators.h"

#include "base/preferences.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(DemodulatorsTest, NamesInTableOrderMapBackThroughGetAndKeys)
{
    const Strings want = {"AM", "SAM", "FSAM", "LSB", "USB", "DSB", "FM", "FSK", "CW"};
    EXPECT_EQ(demodulators::names(), want);
    for (const auto& name : want) {
        const auto& row = demodulators::get(name);
        EXPECT_EQ(row.name, name);
        // Closes the circle: the key found in the row must lead back to the name that found the
        // row, so a row with another row's key fails here.
        EXPECT_EQ(demodulators::KEYS.at(row.key), name);
    }
    EXPECT_EQ(demodulators::KEYS.size(), 9u);
}

TEST(DemodulatorsTest, UnknownEmptyAndLowerCaseNamesGiveAm)
{
    // Matching is exact and case counts, so "am" reaches the AM row only through the fallback.
    for (const char* name : {"XYZ", "", "am"})
        EXPECT_EQ(demodulators::get(name).name, "AM") << name;
}

TEST(DemodulatorsTest, RowsHoldTheirFields)
{
    const auto& fm = demodulators::get("FM");
    EXPECT_EQ(fm.cat_mode, 5);
    EXPECT_EQ(fm.passband_step, 2000);
    EXPECT_FALSE(fm.binaural);
    EXPECT_FALSE(fm.neighbour_eliminator);
    EXPECT_EQ(fm.default_passband, demodulators::Passband(0, 150000));
    const auto& lsb = demodulators::get("LSB");
    EXPECT_EQ(lsb.default_passband, demodulators::Passband(-1750, 3480));
    EXPECT_TRUE(lsb.bfo);
    EXPECT_EQ(lsb.cat_mode, 1);
    const auto& cw = demodulators::get("CW");
    EXPECT_EQ(cw.tone_offset, std::optional<std::string>("cw_offset_hz"));
    EXPECT_EQ(cw.bandwidth_min, 100);
    EXPECT_EQ(cw.bandwidths, (std::vector<int>{200, 300, 500, 1000}));
    EXPECT_TRUE(demodulators::get("SAM").station_match);
    EXPECT_EQ(demodulators::get("SAM").carrier, std::optional<std::string>("pll"));
    EXPECT_EQ(demodulators::get("AM").noise_reference, "passband");
    EXPECT_EQ(demodulators::get("DSB").noise_reference, "carrier");
}

// The one reading of the tone offsets, for the player column and ostrela-play
TEST(DemodulatorsTest, ToneOffsetsFromThePreferences)
{
    // Starts from an empty store, so that no value left by another test decides the result; the
    // drop at the end does the same for the tests that follow.
    preferences::detail::drop_store();
    const preferences::Value nan = std::numeric_limits<double>::quiet_NaN();
    // The offset is cut to whole hertz, not rounded (750.6 gives 750), and held between 300 and
    // 3000 for CW.
    const std::pair<preferences::Value, int> cases[] = {
        {700, 700},     {750.6, 750}, {5000, 3000}, {100, 300},
        {"abc", 600},   {nan, 600},   {nullptr, 600},  // no finite number: the default
    };
    for (const auto& [stored, wanted] : cases) {
        preferences::set_pref("player", "cw_offset_hz", stored);
        EXPECT_EQ(demodulators::tone_offset_hz("CW"), wanted) << stored.dump();
    }
    preferences::set_pref("player", "fsk_offset_hz", "x");
    EXPECT_EQ(demodulators::tone_offset_hz("FSK"), 1400);
    // USB and AM have no tone offset preference, and that shows as nullopt rather than 0.
    EXPECT_EQ(demodulators::tone_offset_hz("USB"), std::nullopt);
    EXPECT_EQ(demodulators::tone_offset_hz("AM"), std::nullopt);
    preferences::detail::drop_store();
}

TEST(DemodulatorsTest, Groups)
{
    EXPECT_EQ(demodulators::in_group("AM"), (Strings{"AM", "SAM", "FSAM"}));
    EXPECT_EQ(demodulators::in_group("SSB"), (Strings{"LSB", "USB", "DSB", "FSK", "CW"}));
    EXPECT_EQ(demodulators::in_group("FM"), (Strings{"FM"}));
    // "WFM" is a group of the audio AGC, not of this table, so asking for it here gives an empty
    // list instead of the AM fallback.
    EXPECT_TRUE(demodulators::in_group("WFM").empty());
}

TEST(DemodulatorsTest, KeepsClickedCarrier)
{
    for (const char* name : {"FSAM", "LSB", "USB", "DSB"})
        EXPECT_TRUE(demodulators::keeps_clicked_carrier(name)) << name;
    for (const char* name : {"AM", "SAM", "FM", "FSK", "CW", "nonsense"})
        EXPECT_FALSE(demodulators::keeps_clicked_carrier(name)) << name;
}

TEST(DemodulatorsTest, Cochannel)
{
    EXPECT_EQ(demodulators::cochannel("FM").latency_s, 0.2);
    EXPECT_FALSE(demodulators::cochannel("FM").has_settings);
    for (const char* name : {"USB", "nonsense"}) {
        EXPECT_EQ(demodulators::cochannel(name).latency_s, 0.5) << name;
        EXPECT_TRUE(demodulators::cochannel(name).has_settings) << name;
    }
}

TEST(DemodulatorsTest, ButtonPassbands)
{
    struct Case {
        const char* name;
        double bandwidth;
        demodulators::Passband want;
    };
    // Read as centre and width, USB at 3500 gives 1760 and 3480, that is 20 to 3500 Hz, and LSB is
    // its mirror image. For AM the button value is one side only, so 4500 becomes a width of 9000,
    // while FM and CW take it as the full width.
    const Case cases[] = {
        {"USB", 3500, {1760, 3480}}, {"LSB", 3500, {-1760, 3480}}, {"AM", 4500, {0, 9000}},
        {"FM", 12500, {0, 12500}},   {"CW", 500, {0, 500}},        {"nonsense", 4500, {0, 9000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demodulators::button_passband(c.name, c.bandwidth), c.want) << c.name;
}

TEST(AudioAgcGroupsTest, GroupsAndGroupOf)
{
    // A group that is not there gives an empty list, so its comparison fails with a readable
    // message instead of ending the test.
    const auto members = [](const std::string& group) {
        for (const auto& [name, names] : audio_agc::GROUPS())
            if (name == group)
                return names;
        return Strings{};
    };
    EXPECT_EQ(members("WFM"), (Strings{"FM"}));
    EXPECT_EQ(members("SSB"), (Strings{"LSB", "USB", "DSB", "FSK", "CW"}));
    EXPECT_EQ(audio_agc::group_of("FM"), "WFM");
    // FM alone spans two AGC groups: it counts as WFM unless the second argument is false.
    EXPECT_EQ(audio_agc::group_of("FM", false), "NFM");
    EXPECT_EQ(audio_agc::group_of("CW"), "SSB");
    EXPECT_EQ(audio_agc::group_of("nonsense"), "AM");
}

}  // namespace
