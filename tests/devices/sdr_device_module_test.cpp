/*
 * Checks the helpers that device modules share for reading stored settings: numbers, device IDs,
 * megahertz, switches and number formats. Most of them answer bad input with a fallback, while the
 * device ID and frequency conversions throw ValueError. The last test derives a minimal module to
 * pin down what the base class answers by itself.
 */
#include "devices/sdr_device_module.h"

#include <gtest/gtest.h>

#include <cmath>

using J = json_value::Json;
namespace dm = sdr_device_module;

TEST(SdrDeviceModule, NumbersFromStoredSettingsFallBackInsteadOfRaising)
{
    // Text is trimmed and parsed, and true counts as 1, so the -1.0 fallback can't be mistaken for
    // a parsed result.
    EXPECT_EQ(dm::number(J("12.5"), -1.0), 12.5);
    EXPECT_EQ(dm::number(J(" 7 "), -1.0), 7.0);
    EXPECT_EQ(dm::number(J(true), -1.0), 1.0);
    EXPECT_EQ(dm::number(J(3), -1.0), 3.0);
    // A decimal comma spoils the whole value: "12,5" gives the fallback, not 12.
    for (const J& bad : {J(""), J("12,5"), J(nullptr), J::array(), J("abc")})
        EXPECT_EQ(dm::number(bad, -1.0), -1.0) << bad.dump();
    // With an empty optional as fallback a caller can tell "no number" from every real number.
    EXPECT_EQ(dm::number(J(nullptr), std::optional<double>()), std::nullopt);
    EXPECT_FALSE(dm::finite_number(J("inf")));
    EXPECT_FALSE(dm::finite_number(J("nan")));
}

TEST(SdrDeviceModule, DeviceIdBecomesASerialArgumentOnlyWhenItIsOne)
{
    // The argument carries its own leading comma, so it can be appended straight after a driver
    // name. AUTO in either case, blanks and a missing key all add nothing.
    const struct {
        J id;
        std::string argument;
    } cases[] = {{"auto", ""}, {" AUTO ", ""}, {"", ""}, {"   ", ""}, {nullptr, ""}, {"0123", ",serial=0123"},
                 {" 1a2B ", ",serial=1a2B"}};
    for (const auto& c : cases) {
        J settings = J::object();
        // A null id in the table stands for a missing key; no null is stored.
        if (!c.id.is_null())
            settings["device_id"] = c.id;
        EXPECT_EQ(dm::serial_argument(settings), c.argument) << c.id.dump();
        EXPECT_EQ(dm::validate_device_id(settings), std::nullopt);
    }
    // keys of the device string cannot be smuggled in through the Device ID
    for (const char* bad : {"1,driver=other", "a=b", "x\ty", "x\x7f"}) {
        // A comma or equals sign could start another key, and control characters are refused as
        // well. validate_device_id returns a message while serial_argument throws, so skipping
        // validation doesn't let the text through.
        const J settings{{"device_id", bad}};
        EXPECT_EQ(dm::validate_device_id(settings), "Device ID is not a serial number.") << bad;
        EXPECT_THROW(dm::serial_argument(settings), dm::ValueError) << bad;
    }
}

TEST(SdrDeviceModule, MegahertzBecomeWholeHertzHalvesToEven)
{
    // In hertz these are 98000001.5, 98000000.5, 2.5 and 3.5. Each half goes to the even
    // neighbour: 98000002, 98000000, 2 and 4.
    EXPECT_EQ(dm::mhz_to_hz(98.0000015), 98000002);
    EXPECT_EQ(dm::mhz_to_hz(98.0000005), 98000000);
    EXPECT_EQ(dm::mhz_to_hz(0.0000025), 2);
    EXPECT_EQ(dm::mhz_to_hz(0.0000035), 4);
    // 9007199254.740992 MHz is 2^53 Hz, where doubles stop holding every whole number.
    for (const double bad : {double(NAN), double(INFINITY), -double(INFINITY), 9007199254.740992, -1e12})
        EXPECT_THROW(dm::mhz_to_hz(bad), dm::ValueError) << bad;
}

TEST(SdrDeviceModule, SwitchesAndFormats)
{
    EXPECT_TRUE(dm::power_switch(J(true)));
    EXPECT_TRUE(dm::power_switch(J(" TRUE ")));
    // Only true, or the word in any case, switches power on; 1 and "yes" stay off although an
    // ordinary truth test would take them.
    for (const J& off : {J(false), J("false"), J("yes"), J(1), J(nullptr)})
        EXPECT_FALSE(dm::power_switch(off)) << off.dump();
    EXPECT_TRUE(dm::truth(J("false")));  // an ordinary switch is a truth test
    EXPECT_FALSE(dm::truth(J("")));
    EXPECT_EQ(dm::general_format(40.0), "40");
    EXPECT_EQ(dm::general_format(0.009), "0.009");
    EXPECT_EQ(dm::general_format(1700.0), "1700");
}

TEST(SdrDeviceModule, AModuleThatNamesNothingGetsTheContractsAnswers)
{
    // Only get_player_settings is overridden, so every answer below comes from the base class.
    struct Bare : dm::DeviceModule {
        dm::Settings get_player_settings(const dm::Settings&) const override { return J::object(); }
    } bare;
    EXPECT_EQ(bare.DEVICE_ID_HINT, "AUTO = first device found");
    EXPECT_TRUE(bare.BANDWIDTHS.empty());
    EXPECT_TRUE(bare.INPUT_CHANNELS.empty());
    EXPECT_TRUE(bare.ANALYSIS_TYPES.empty());
    EXPECT_EQ(bare.bytes_per_second(J::object()), std::nullopt);
    EXPECT_TRUE(bare.RECORDS);
    EXPECT_TRUE(bare.USES_SOAPYSDR);
    EXPECT_EQ(bare.validate_settings(J::object()), std::nullopt);
    // bare lives on the stack, so the pointer that describe returns must not delete it.
    EXPECT_EQ(bare.describe(J::object()).get(), &bare);
}
