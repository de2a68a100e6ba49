/*
 * Follows Airspy settings from the stored form through validation to the player settings handed to
 * the driver. Each case overlays a few values on the module defaults, then compares the translated
 * result or the refusal text exactly. The model named in the settings decides the tuning range,
 * the rates, the gain stages and the analyses on offer, so most expectations hold for one model
 * only. Translation and validation are separate calls, and a bad serial makes translation throw.
 */
#include "devices/sdr_device_airspy.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace air = sdr_device_airspy;

namespace {

class Airspy : public DevicesFixture {
protected:
    // Hands the module defaults and the overrides to the fixture, so a case names only what
    // matters to it.
    J settings(J overrides) const { return usable(air::module().DEFAULTS, overrides); }
};

TEST_F(Airspy, TheR2ExampleTranslates)
{
    const J s = settings({{"model", "R2"}, {"device_id", "AUTO"}, {"center_frequency_mhz", 98.0}, {"bandwidth_mhz", 2.5},
                          {"agc", false}, {"lna_gain", 10}, {"mixer_gain", 8}, {"vga_gain", 5}, {"biastee", true},
                          {"analysis_type", "ffm"}});
    EXPECT_EQ(air::module().validate_settings(s), std::nullopt);
    J p = air::module().get_player_settings(s);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2500000);
    EXPECT_EQ(p["center_frequency_hz"], 98000000);
    EXPECT_EQ(p["live_recording"]["name_prefix"], "airspy_r2");
    EXPECT_EQ(p["live_analysis"]["type"], "ffm");
    // The whole object is compared, so an extra key fails too. AUTO adds no serial to device_args,
    // gains are keyed by the channel as text, and the bias-T value is the text true and not a
    // boolean.
    const J expected{{"device_args", "driver=airspy"},     {"hardware_key", "Airspy R2"},
                     {"channels", {0}},                    {"antennas", {{"0", "RX"}}},
                     {"gains", {{"0", {{"LNA", 10}, {"MIX", 8}, {"VGA", 5}}}}},
                     {"settings", {{"biastee", "true"}}}, {"agc", false}};
    EXPECT_EQ(p["live_settings"], expected);
    // With AGC on, the LNA and MIX gains are left out and only VGA is still sent.
    J agc = s;
    agc["agc"] = true;
    EXPECT_EQ(air::module().get_player_settings(agc)["live_settings"]["gains"], (J{{"0", {{"VGA", 5}}}}));
    // 98.0000015 MHz is 98000001.5 Hz, so this shows rounding to the nearest Hz where cutting off
    // would give 98000001.
    EXPECT_EQ(air::module().get_player_settings(settings({{"model", "R2"}, {"center_frequency_mhz", 98.0000015}}))["center_frequency_hz"],
              98000002);
    // only the texts true and false are read by their meaning for the bias-T
    for (const auto& [stored, sent] : std::vector<std::pair<J, std::string>>{
             {J("false"), "false"}, {J("TRUE"), "true"}, {J("on"), "false"}, {J(1), "false"}, {J(true), "true"}}) {
        J bias = s;
        bias["biastee"] = stored;
        EXPECT_EQ(air::module().get_player_settings(bias)["live_settings"]["settings"]["biastee"], sent) << stored.dump();
    }
}

TEST_F(Airspy, TheHfDualPortExampleTranslates)
{
    // Attenuation is sent as a negative RF gain, so 12 becomes -12, and the preamp becomes an LNA
    // gain of 6. The settings object stays empty since no bias-T is sent for this model.
    const J s = settings({{"model", "HF+ Dual Port"}, {"device_id", "0x1234ABCD"}, {"center_frequency_mhz", 1.0},
                          {"bandwidth_mhz", 0.768}, {"agc", false}, {"attenuation", 12}, {"preamp", true},
                          {"analysis_type", "f10k"}});
    const J p = air::module().get_player_settings(s);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 768000);
    EXPECT_EQ(p["live_settings"]["device_args"], "driver=airspyhf,serial=1234abcd");
    EXPECT_EQ(p["live_settings"]["hardware_key"], "AirspyHF");
    EXPECT_EQ(p["live_settings"]["gains"], (J{{"0", {{"RF", -12}, {"LNA", 6}}}}));
    EXPECT_EQ(p["live_settings"]["settings"], J::object());
    J agc = s;
    // AGC takes over RF only; the preamp choice is still sent.
    agc["agc"] = true;
    EXPECT_EQ(air::module().get_player_settings(agc)["live_settings"]["gains"], (J{{"0", {{"LNA", 6}}}}));
}

TEST_F(Airspy, ModelsRatesAndStoredValues)
{
    // These positions depend on the order of the model list: R2 first, HF+ Discovery third, HF+
    // Dual Port fourth.
    const auto& r2 = *air::MODELS()[0];
    const auto& hf = *air::MODELS()[2];
    const auto& dual = *air::MODELS()[3];
    // 6.25 is exactly halfway between 2.5 and 10, and a tie goes to the lower rate.
    EXPECT_EQ(r2.nearest_bandwidth_mhz(6.25), 2.5);
    EXPECT_EQ(r2.nearest_bandwidth_mhz(6.26), 10.0);
    EXPECT_EQ(hf.nearest_bandwidth_mhz(0.224), 0.192);
    EXPECT_EQ(hf.nearest_bandwidth_mhz(10.0), 0.912);
    // Unreadable text gives the lowest rate checked here, not the default bandwidth of 0.768.
    EXPECT_EQ(hf.nearest_bandwidth_mhz("abc"), 0.192);
    // Attenuation moves in steps of 6, cut downwards and held within 0 to 48: 47 gives 42, 49
    // gives 48 and -6 gives 0. Text that is no usable number, nan included, gives 0.
    const struct {
        J stored;
        int attenuation;
    } att[] = {{47, 42}, {5, 0}, {6, 6}, {11.99, 6}, {48, 48}, {49, 48}, {-6, 0}, {"12.9", 12}, {"x", 0}, {"nan", 0}};
    for (const auto& c : att)
        EXPECT_EQ(hf.attenuation(J{{"attenuation", c.stored}}), c.attenuation) << c.stored.dump();
    // A missing gain takes its default, fractions are cut off, 20 is held to 15, and an unknown
    // gain name gives 0.
    EXPECT_EQ(r2.gain_step(J::object(), "vga_gain"), 5);
    EXPECT_EQ(r2.gain_step(J{{"vga_gain", "15.9"}}, "vga_gain"), 15);
    EXPECT_EQ(r2.gain_step(J{{"lna_gain", 20}}, "lna_gain"), 15);
    EXPECT_EQ(r2.gain_step(J::object(), "other"), 0);
    EXPECT_EQ(r2.ANALYSIS_TYPES.size(), 4u);
    EXPECT_EQ(r2.ANALYSIS_TYPES[0].key, "foirt");
    EXPECT_EQ(hf.ANALYSIS_TYPES.size(), 8u);
    EXPECT_EQ(r2.first_analysis_at(98.0), "ffm");
    // 1 MHz lies below the R2 range, and the answer is the first entry of its analysis list.
    EXPECT_EQ(r2.first_analysis_at(1.0), "foirt");
    EXPECT_EQ(r2.first_analysis_at(162.45), "fnoaa");
    // The lower limit itself counts as reachable. The Dual Port starts at 0.009 MHz, and 45 MHz
    // falls in the gap between 31 and 60.
    EXPECT_TRUE(hf.reaches(0.0005));
    EXPECT_FALSE(dual.reaches(0.0005));
    EXPECT_FALSE(hf.reaches(45.0));
    EXPECT_EQ(hf.frequency_notes(J{{"center_frequency_mhz", 45}}),
              std::vector<std::string>{"  The HF+ Discovery tunes 0.0005-31 or 60-260 MHz. 45 MHz is outside that."});
    EXPECT_EQ(air::get_model(J{{"model", " Mini "}}).MODEL_KEY, "Mini");
    // Spaces around a model name are trimmed but its case matters, so mini falls back to the
    // default model.
    EXPECT_EQ(air::get_model(J{{"model", "mini"}}).MODEL_KEY, "HF+ Discovery");
    // Comparing pointers proves that describe returns the listed object itself and not a copy.
    EXPECT_EQ(air::describe(J{{"model", "R2"}}).get(), air::MODELS()[0].get());
    EXPECT_EQ(air::module().DEFAULTS,
              (J{{"model", "HF+ Discovery"}, {"device_id", "AUTO"}, {"center_frequency_mhz", 1.0},
                 {"bandwidth_mhz", 0.768}, {"analysis_type", "f10k"}, {"agc", true}, {"preamp", false},
                 {"attenuation", 0}}));
    EXPECT_EQ(air::bytes_per_second(J{{"model", "R2"}, {"bandwidth_mhz", 10}}), 40000000.0);
    // Four bytes per sample at the nearest rate: 0.3 MHz snaps to 0.256, and 256000 * 4 is
    // 1024000.
    EXPECT_EQ(air::bytes_per_second(J{{"bandwidth_mhz", 0.3}}), 1024000.0);
}

// Blank, null and auto in any of these forms mean no serial. Hexadecimal text loses its 0x prefix
// and leading zeros and goes to lower case, though 0 stays 0; other text is only trimmed.
TEST_F(Airspy, SerialsAsTheDriversListThem)
{
    const struct {
        J id;
        std::optional<std::string> serial;
    } cases[] = {{nullptr, std::nullopt}, {"", std::nullopt},        {"  ", std::nullopt}, {" Auto ", std::nullopt},
                 {"0x1234ABCD", "1234abcd"}, {"00000001", "1"},      {"0", "0"},           {"XYZ-1", "XYZ-1"},
                 {" 12 34 ", "12 34"}};
    for (const auto& c : cases)
        EXPECT_EQ(air::serial_argument(c.id), c.serial) << c.id.dump();
    // Commas separate the entries of device_args, so a serial containing one could add a second
    // driver entry; translation throws instead.
    EXPECT_THROW(air::module().get_player_settings(settings({{"device_id", "1,driver=x"}})),
                 sdr_device_module::ValueError);
}

// The first failure decides the message: the opening row has both a bad frequency and an empty
// bandwidth, and only the frequency is reported. An infinite frequency is refused as out of range,
// but an infinite bandwidth as not a number. The 21 kHz minimum is itself accepted.
TEST_F(Airspy, ChecksInOrder)
{
    const struct {
        J overrides;
        std::optional<std::string> message;
    } cases[] = {
        {{{"model", "R2"}, {"center_frequency_mhz", "abc"}, {"bandwidth_mhz", ""}}, "Center Frequency is not a number."},
        {{{"model", "R2"}, {"center_frequency_mhz", 7.2}}, "The Airspy R2 does not tune to 7.2 MHz. It covers 24-1700 MHz."},
        {{{"model", "HF+ Dual Port"}, {"center_frequency_mhz", 45}},
         "The Airspy HF+ Dual Port does not tune to 45 MHz. It covers 0.009-31 or 60-260 MHz."},
        {{{"center_frequency_mhz", "inf"}}, "The Airspy HF+ Discovery does not tune to inf MHz. It covers 0.0005-31 or 60-260 MHz."},
        {{{"bandwidth_mhz", ""}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", "inf"}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", 0.02}}, "Bandwidth must be at least 21 kHz for an analysis to have any channels in it."},
        {{{"bandwidth_mhz", 0.021}}, std::nullopt},
        {{{"device_id", "a\nb"}}, "Device ID is not a serial number."},
        {{{"analysis_type", ""}}, "No live analysis is selected. Choose one on the Frequency panel."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(air::module().validate_settings(settings(c.overrides)), c.message) << c.overrides.dump();
}

}  // namespace
