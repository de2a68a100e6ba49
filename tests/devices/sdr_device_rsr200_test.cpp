/*
 * Checks how the RSR200 module derives an ADC clock from the bandwidth, times the automatic
 * attenuation in periods of that clock, and routes inputs to converters, antennas and gains. The
 * clock comes first, since the hold count and the permitted time range both depend on it. Input
 * and data width together choose the DSP mode, and the input also decides which attenuation,
 * preamplifier and antenna supply settings take effect. The last test compares validation messages
 * with what translation accepts or throws.
 */
#include "devices/sdr_device_rsr200.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace rsr = sdr_device_rsr200;

namespace {

class Rsr200 : public DevicesFixture {
protected:
    // Starts from the module's DEFAULTS, so a case names only the keys it changes.
    J settings(J overrides = J::object()) const { return usable(rsr::module().DEFAULTS, overrides); }
};

TEST_F(Rsr200, AdcClockIsTheFastestLegalOne)
{
    // Each clock here is the bandwidth times a power of two: 2.0 x 64 = 128, 10 x 16 = 160, 62.5 x
    // 2 = 125, 1.1 x 64 = 70.4. Not every bandwidth has a legal clock, and then the result is
    // empty.
    const struct {
        double bandwidth;
        std::optional<double> clock;
    } cases[] = {{2.0, 128.0}, {10.0, 160.0}, {62.5, 125.0}, {100.0, 200.0}, {1.1, 70.4}, {1.13, std::nullopt},
                 {150.0, std::nullopt}};
    for (const auto& c : cases) {
        const auto clock = rsr::adc_clock_mhz(J(c.bandwidth));
        // ASSERT makes both optionals agree before the block below dereferences them.
        ASSERT_EQ(clock.has_value(), c.clock.has_value()) << c.bandwidth;
        if (clock) {
            // The clock is a computed product, so it is compared with a tolerance and not for
            // equality.
            EXPECT_NEAR(*clock, *c.clock, 1e-9) << c.bandwidth;
        }
    }
    // At 2.0 MHz the clock is 128 MHz, and 10 ms of it is 1,280,000 periods. 1000 ms would be
    // 128,000,000 and is held at 16777215, the largest 24-bit value; a negative time gives 1, and
    // unreadable text counts as 10 ms.
    EXPECT_EQ(rsr::auto_attenuation_hold_clocks(J{{"bandwidth_mhz", 2.0}, {"auto_attenuation_time_ms", 10}}), 1280000);
    EXPECT_EQ(rsr::auto_attenuation_hold_clocks(J{{"bandwidth_mhz", 2.0}, {"auto_attenuation_time_ms", 1000}}),
              16777215);
    EXPECT_EQ(rsr::auto_attenuation_hold_clocks(J{{"bandwidth_mhz", 2.0}, {"auto_attenuation_time_ms", -3}}), 1);
    EXPECT_EQ(rsr::auto_attenuation_hold_clocks(J{{"bandwidth_mhz", 2.0}, {"auto_attenuation_time_ms", "x"}}),
              1280000);
    // None of these has a clock, and the limit is the one a 200 MHz clock would give: 16777215 /
    // 200,000 = 83.886 ms, cut to 83.8.
    for (const J& bw : {J(1.13), J(150), J("typo")}) {
        const auto r = rsr::auto_attenuation_time_range_ms(bw);
        EXPECT_DOUBLE_EQ(r.maximum, 83.8) << bw.dump();
    }
    // Cutting instead of rounding keeps the limit within the 24-bit count: 16777215 / 128,000 =
    // 131.07 becomes 131.0, and at 70.4 MHz 238.31 becomes 238.3.
    EXPECT_DOUBLE_EQ(rsr::auto_attenuation_time_range_ms(J(1.1)).maximum, 238.3);
    EXPECT_DOUBLE_EQ(rsr::auto_attenuation_time_range_ms(J(2.0)).maximum, 131.0);
}

TEST_F(Rsr200, DefaultsTranslateAsTheReceiverTakesThem)
{
    const J s = settings();
    EXPECT_EQ(rsr::module().validate_settings(s), std::nullopt);
    const J p = rsr::module().get_player_settings(s);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2000000);
    EXPECT_EQ(p["center_frequency_hz"], 1000000);
    EXPECT_EQ(p["live_analysis"], (J{{"type", "f10k"}}));
    EXPECT_EQ(p["live_recording"]["iq_bits"], 16);
    EXPECT_EQ(p["live_recording"]["name_prefix"], "rsr200");
    // The whole object is compared, so an added or lost key fails too. Antennas and gains list
    // both converters although only channel 0 is streamed, and close_settings names both antenna
    // supplies as OFF.
    const J expected{{"device_args", "driver=rsr200"},
                     {"channels", {0}},
                     {"antennas", {{"0", "HF1"}, {"1", "ADC1"}}},
                     {"gains", {{"0", {{"ATT", 7}, {"PREAMP", 0}}}, {"1", {{"ATT", 7}}}}},
                     {"agc", false},
                     {"settings", {{"dsp_mode", "ADC1"}, {"iq_bits", "16"}, {"ant_power_ch1", "OFF"}, {"ant_power_ch2", "OFF"}}},
                     {"deferred_settings", J::array()},
                     {"close_settings", {{"ant_power_ch1", "OFF"}, {"ant_power_ch2", "OFF"}}}};
    EXPECT_EQ(p["live_settings"], expected);
}

TEST_F(Rsr200, InputRoutingPerArrangementAndWidth)
{
    // CH1 and VHF run as PARALLEL at 24 bits but as ADC1 at 16 bits. CH2 alone still arrives as
    // channel 0, with the mode selecting its converter; only CH1+2 yields two channels.
    const struct {
        const char* input;
        const char* width;
        const char* mode;
        J channels;
        J antennas;
    } cases[] = {
        {"CH1", "24-bit", "PARALLEL", {0}, {{"0", "HF1"}, {"1", "ADC1"}}},
        {"VHF", "24-bit", "PARALLEL", {0}, {{"0", "VHF"}, {"1", "ADC1"}}},
        {"CH2", "24-bit", "ADC2", {0}, {{"0", "HF1"}, {"1", "HF2"}}},
        {"CH1+2", "24-bit", "SEPARATE", {0, 1}, {{"0", "HF1"}, {"1", "HF2"}}},
        {"CH1", "16-bit", "ADC1", {0}, {{"0", "HF1"}, {"1", "ADC1"}}},
        {"VHF", "16-bit", "ADC1", {0}, {{"0", "VHF"}, {"1", "ADC1"}}},
    };
    for (const auto& c : cases) {
        const J p = rsr::module().get_player_settings(settings({{"input_channels", c.input}, {"data_width", c.width}}));
        EXPECT_EQ(p["live_settings"]["settings"]["dsp_mode"], c.mode) << c.input << c.width;
        EXPECT_EQ(p["live_settings"]["channels"], c.channels) << c.input;
        EXPECT_EQ(p["live_settings"]["antennas"], c.antennas) << c.input;
    }
    // Attenuations are stored positive and sent as negative gains, with fractions cut: "12.9"
    // becomes -12. The VHF preamplifier is stored as on but sent as 0, because VHF is not the
    // selected input.
    const J dual = rsr::module().get_player_settings(
        settings({{"input_channels", "CH1+2"}, {"attenuation_ch1", 3}, {"attenuation_ch2", "12.9"}, {"vhf_preamp", true}}));
    EXPECT_EQ(dual["live_settings"]["gains"], (J{{"0", {{"ATT", -3}, {"PREAMP", 0}}}, {"1", {{"ATT", -12}}}}));
    // 40 is held at 28, and with a single input both converters get the same gain.
    const J ch2 = rsr::module().get_player_settings(settings({{"input_channels", "CH2"}, {"attenuation_ch2", 40}}));
    EXPECT_EQ(ch2["live_settings"]["gains"], (J{{"0", {{"ATT", -28}, {"PREAMP", 0}}}, {"1", {{"ATT", -28}}}}));
    // A stored -20 would mean a gain of +20 and is held at +7. With VHF selected the preamplifier
    // setting takes effect.
    const J vhf = rsr::module().get_player_settings(
        settings({{"input_channels", "VHF"}, {"vhf_preamp", true}, {"attenuation_vhf", -20}}));
    EXPECT_EQ(vhf["live_settings"]["gains"], (J{{"0", {{"ATT", 7}, {"PREAMP", 1}}}, {"1", {{"ATT", 7}}}}));
    // Six bytes per frame and two channels: 2,000,000 x 6 x 2 = 24,000,000.
    EXPECT_EQ(rsr::bytes_per_second(J{{"bandwidth_mhz", 2.0}, {"data_width", "24-bit"}, {"input_channels", "CH1+2"}}),
              24000000.0);
    EXPECT_EQ(rsr::bytes_per_second(J{{"bandwidth_mhz", "x"}}), 0.0);
}

TEST_F(Rsr200, AutomaticAttenuationAndAntennaSupplies)
{
    // The default data width is 16-bit, so turning on automatic attenuation alone is refused.
    EXPECT_EQ(rsr::module().validate_settings(settings({{"auto_attenuation", "-18dB"}})),
              "Automatic Attenuation requires a data width of 24-bit.");
    // The threshold goes out as the number 3, while the correction of 20 is held at 18 and sent as
    // text. The hold is the 10 ms count worked out for a 128 MHz clock.
    const J att = rsr::module().get_player_settings(settings(
        {{"auto_attenuation", "-18dB"}, {"data_width", "24-bit"}, {"auto_attenuation_correction_db", 20}}));
    EXPECT_EQ(att["live_settings"]["agc"], true);
    EXPECT_EQ(att["live_settings"]["settings"]["autoatt_threshold"], 3);
    EXPECT_EQ(att["live_settings"]["settings"]["autoatt_hold"], 1280000);
    EXPECT_EQ(att["live_settings"]["settings"]["autoatt_correction"], "18.0");

    // RAP2 on the VHF input sets the channel 1 supply to CONTROL and adds one deferred setting
    // that carries the frequency in tenths of a megahertz: 98.5 becomes "985".
    const J rap2 = rsr::module().get_player_settings(
        settings({{"input_channels", "VHF"}, {"antenna_power_vhf", "RAP2"}, {"center_frequency_mhz", 98.5}}));
    EXPECT_EQ(rap2["live_settings"]["settings"]["ant_power_ch1"], "CONTROL");
    EXPECT_EQ(rap2["live_settings"]["deferred_settings"], (J{{8.0, "uart_ch1", "985"}}));
    // The same choice stored for CH1 has no such meaning and leaves the supply OFF.
    const J ch1 = rsr::module().get_player_settings(settings({{"antenna_power_ch1", "RAP2"}}));
    EXPECT_EQ(ch1["live_settings"]["settings"]["ant_power_ch1"], "OFF");
    const J both = rsr::module().get_player_settings(
        settings({{"input_channels", "CH1+2"}, {"antenna_power_ch1", "+12V"}, {"antenna_power_ch2", "+12V"}}));
    EXPECT_EQ(both["live_settings"]["settings"]["ant_power_ch1"], "12V");
    EXPECT_EQ(both["live_settings"]["settings"]["ant_power_ch2"], "12V");
}

TEST_F(Rsr200, ChecksInOrder)
{
    const struct {
        J overrides;
        // Both ends of the tuning range, 0 and 250 MHz, are valid. "nan" and "inf" count as no
        // number, so they never reach the range check.
        std::optional<std::string> message;
    } cases[] = {
        {{{"center_frequency_mhz", 250}}, std::nullopt},
        {{{"center_frequency_mhz", 0}}, std::nullopt},
        {{{"center_frequency_mhz", 250.1}}, "Center Frequency must be between 0 and 250 MHz."},
        {{{"center_frequency_mhz", "abc"}}, "Center Frequency is not a number."},
        {{{"bandwidth_mhz", 1.09}}, "Bandwidth must be at least 1.1 MHz."},
        {{{"bandwidth_mhz", "nan"}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", "inf"}}, "Bandwidth is not a number."},
        {{{"analysis_type", ""}}, "No live analysis is selected. Choose one on the Frequency panel."},
        {{{"device_id", "1,driver=perseus"}}, "Device ID is not a serial number."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rsr::module().validate_settings(settings(c.overrides)), c.message) << c.overrides.dump();
    // Validation refuses an empty analysis type, but translation replaces it with f10k.
    EXPECT_EQ(rsr::module().get_player_settings(settings({{"analysis_type", ""}}))["live_analysis"]["type"], "f10k");
    EXPECT_EQ(rsr::module().get_player_settings(settings({{"device_id", " 1a2b "}}))["live_settings"]["device_args"],
              "driver=rsr200,serial=1a2b");
    // An unreadable or infinite centre frequency has no fallback, so translation throws instead of
    // tuning somewhere else.
    EXPECT_THROW(rsr::module().get_player_settings(settings({{"center_frequency_mhz", "abc"}})),
                 sdr_device_module::ValueError);
    EXPECT_THROW(rsr::module().get_player_settings(settings({{"center_frequency_mhz", "inf"}})),
                 sdr_device_module::ValueError);
}

}  // namespace
