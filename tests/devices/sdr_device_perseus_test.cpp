/*
 * Checks how the Perseus module turns stored settings into a bandwidth, a data rate and player
 * settings, and which message validation gives. Translation tolerates unreadable bandwidth and
 * attenuation values by falling back, whereas validate_settings reports a bad bandwidth. Both
 * sides work on the module defaults with a few keys overridden.
 */
#include "devices/sdr_device_perseus.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace per = sdr_device_perseus;

namespace {

class Perseus : public DevicesFixture {
protected:
    // Starts from the module's DEFAULTS, so a case names only the keys it changes.
    J settings(J overrides = J::object()) const { return usable(per::module().DEFAULTS, overrides); }
};

TEST_F(Perseus, BandwidthSnapsToTheNearestImageTheLowerOnATie)
{
    // 0.75 lies halfway between 0.5 and 1.0 and takes the lower. Values outside the range go to
    // its ends: 5 gives 2.0 and 0.05 gives 0.125.
    const struct {
        double wanted, image;
    } cases[] = {{0.1875, 0.125}, {1.8, 1.6}, {1.3, 1.0}, {0.75, 0.5}, {5, 2.0}, {0.05, 0.125}};
    for (const auto& c : cases)
        EXPECT_EQ(per::nearest_bandwidth_mhz(c.wanted), c.image) << c.wanted;
    // Six bytes per frame: 2,000,000 x 6 = 12,000,000. The rate is taken after snapping, so 1.7
    // counts as 1.6 and gives 9,600,000.
    EXPECT_EQ(per::bytes_per_second(J{{"bandwidth_mhz", 2.0}}), 12000000.0);
    EXPECT_EQ(per::bytes_per_second(J{{"bandwidth_mhz", 1.7}}), 9600000.0);
    EXPECT_EQ(per::bytes_per_second(J{{"bandwidth_mhz", "abc"}}), 0.0);
}

TEST_F(Perseus, TranslationNeverRefusesAStoredTypo)
{
    // The unreadable bandwidth becomes a 2 MHz rate here, though bytes_per_second answers 0 for
    // it. Attenuation 12.7 is cut to 12 and sent as a gain of -12.
    const J p = per::module().get_player_settings(settings({{"bandwidth_mhz", "abc"}, {"attenuation", 12.7}, {"device_id", " 77 "}}));
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2000000);
    const J expected{{"device_args", "driver=perseus,serial=77"},
                     {"channels", {0}},
                     {"antennas", {{"0", "RX"}}},
                     {"gains", {{"0", {{"ATT", -12}, {"PREAMP", 0}}}}},
                     {"settings", {{"preselector", "true"}, {"dither", "false"}}},
                     {"start_timeout_seconds", 30}};
    EXPECT_EQ(p["live_settings"], expected);
    EXPECT_EQ(p["live_recording"]["iq_bits"], 24);
    // Empty settings still turn the preselector on, and the value is the text "true", not a
    // boolean.
    EXPECT_EQ(per::module().get_player_settings(J::object())["live_settings"]["settings"]["preselector"], "true");
    EXPECT_EQ(per::module().get_player_settings(settings({{"attenuation", "20"}}))["live_settings"]["gains"]["0"]["ATT"], -20);
    EXPECT_EQ(per::module().get_player_settings(settings({{"attenuation", "abc"}}))["live_settings"]["gains"]["0"]["ATT"], 0);
    // 2.5 Hz rounds to the even 2.
    EXPECT_EQ(per::module().get_player_settings(settings({{"center_frequency_mhz", 0.0000025}}))["center_frequency_hz"], 2);
    EXPECT_EQ(per::module().get_player_settings(settings({{"analysis_type", ""}}))["live_analysis"]["type"], "f10k");
}

TEST_F(Perseus, ChecksInOrder)
{
    const struct {
        J overrides;
        // The limits belong to the valid range: 40 MHz and 0.021 MHz pass, while 40.001 and 0.02
        // are refused.
        std::optional<std::string> message;
    } cases[] = {
        {{{"center_frequency_mhz", 40}}, std::nullopt},
        {{{"center_frequency_mhz", 40.001}}, "Center Frequency must be between 0 and 40 MHz."},
        {{{"center_frequency_mhz", -0.1}}, "Center Frequency must be between 0 and 40 MHz."},
        {{{"center_frequency_mhz", "nan"}}, "Center Frequency is not a number."},
        {{{"bandwidth_mhz", "abc"}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", 0.02}}, "Bandwidth must be at least 21 kHz for an analysis to have any channels in it."},
        {{{"bandwidth_mhz", 0.021}}, std::nullopt},
        {{{"analysis_type", ""}}, "No live analysis is selected. Choose one on the Frequency panel."},
        {{{"device_id", "x=1"}}, "Device ID is not a serial number."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(per::module().validate_settings(settings(c.overrides)), c.message) << c.overrides.dump();
}

}  // namespace
