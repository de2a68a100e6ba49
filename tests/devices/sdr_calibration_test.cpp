/*
 * Exercises the calibration settings from stored JSON to the values an analysis uses. Number
 * reading and frequency texts come first, since the band checks build on such readings and put
 * such texts in their messages. Validation then answers with no message or with the exact text for
 * the user, so a change of wording fails here as well as a change of limits. The last test covers
 * the separate path that turns stored settings into analysis settings, where unreadable numbers
 * fall back to defaults instead of being refused.
 */
#include "devices/sdr_calibration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Json = json_value::Json;
namespace sc = sdr_calibration;

// Rows that append this must start from a std::string, because two plain C strings cannot be
// joined with +.
const char* const OUTSIDE_TAIL = ". Move the centre frequency or widen the bandwidth on the Frequency page.";

// The absolute deviation is checked before the linear one and the first failure ends the check.
// Text such as nan or -inf reads as a number and so fails on the range, while true, abc or a
// missing key fails as not being a real value.
TEST(SdrCalibration, ManualDeviations)
{
    const struct {
        Json abs, lin;
        std::optional<std::string> message;
    } cases[] = {
        {"-499.99", 500, std::nullopt},  // +500 accepted, -500 refused
        {" 1.5e2 ", "0", std::nullopt},
        {-500, 0, "Deviation Abs must be between -500 and 500."},
        {"500.001", "x", "Deviation Abs must be between -500 and 500."},  // only the first failure
        {"nan", 0, "Deviation Abs must be between -500 and 500."},
        {0, "-inf", "Deviation Lin must be between -500 and 500."},
        {0, "-500", "Deviation Lin must be between -500 and 500."},
        {0, nullptr, "Deviation Lin must be a real value."},
        {"abc", "abc", "Deviation Abs must be a real value."},
        {true, 0, "Deviation Abs must be a real value."},
    };
    for (const auto& c : cases) {
        // A null in the table means the key is left out altogether, so the missing-key case is
        // tested and not a stored null.
        Json s = Json::object();
        if (!c.abs.is_null()) s["calibration_manual_deviation_absolute"] = c.abs;
        if (!c.lin.is_null()) s["calibration_manual_deviation_linear"] = c.lin;
        EXPECT_EQ(sc::validate_manual_deviations(s), c.message) << c.abs << " " << c.lin;
    }
}

// Whole numbers may arrive as integers, floats or padded text with an exponent, so " 4.6e5 " gives
// 460000. A fraction is refused, not rounded: 460000.5 gives no value.
TEST(SdrCalibration, ReadingValues)
{
    const struct {
        Json value;
        std::optional<long long> whole;
    } cases[] = {
        {460000, 460000}, {460000.0, 460000}, {"460000", 460000}, {" 4.6e5 ", 460000},
        {460000.5, std::nullopt}, {"460 kHz", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
        {nullptr, std::nullopt}, {Json::array(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sc::detail::_integer(c.value), c.whole) << c.value;
    // NaN never equals itself, so EXPECT_EQ could not check this. The dereference also relies on
    // the text nan being accepted as a number.
    EXPECT_TRUE(std::isnan(*sc::detail::_real("nan")));
}

TEST(SdrCalibration, FrequencyTexts)
{
    const struct {
        double hz;
        // The unit is picked from this value and not from hz, which lets several frequencies in
        // one message share a unit: 500200 Hz with the unit for 1000000 Hz prints as 0.5002 MHz.
        // Texts keep six significant digits, so 1234567 becomes 1.23457 MHz.
        double unit_for;
        const char* text;
    } cases[] = {{460000, 460000, "460 kHz"},
                 {1766400, 1766400, "1.7664 MHz"},
                 {1234567, 1234567, "1.23457 MHz"},
                 {500200, 1000000, "0.5002 MHz"},
                 {999999, 999999, "999.999 kHz"}};
    for (const auto& c : cases)
        EXPECT_EQ(sc::detail::_frequency_text(c.hz, sc::detail::_unit(c.unit_for)), c.text);
}

TEST(SdrCalibration, ValidateAgainstBand)
{
    // The factor defaults to 1.0, which is inside the permitted range, so rows about references or
    // channels cannot fail on the clock deviation.
    const auto settings = [](const char* method, Json r1, Json r2, Json factor = 1.0) {
        Json s = {{"calibration_method", method}, {"calibration_reference1_hz", r1},
                  {"calibration_reference2_hz", r2}, {"calibration_sdr_clock_deviation", factor}};
        return s;
    };
    const std::string ref1_whole = "Calibration reference #1 must be a whole number of Hz.";
    const std::string factor_range = "SDR Clock Deviation must be between 0.9 and 1.1.";
    // Method names are matched exactly, so known_1 passes even with a zero band. Known_1 needs a
    // positive whole reference #1, while Known_2 accepts 0 there and checks reference #2. The
    // clock deviation limits 0.9 and 1.1 are both allowed, and Known_1_abs ignores the factor,
    // passing with 5.
    const struct {
        Json settings;
        // The usable band is half the rate either side of the centre, less 200 Hz at each edge.
        // Centre 1000000 with rate 1000000 gives 500200 to 1499800 Hz, so 500200 passes and 500199
        // is refused.
        double centre, rate;
        // The unit in a message also depends on reference #2: for the same refused 400000 Hz, a
        // second reference of 1766400 gives MHz and one of 0 gives kHz, though Known_1 does not
        // refuse on the second.
        std::optional<std::string> message;
    } cases[] = {
        {Json::object(), 0, 0, std::nullopt},
        {settings("known_1", 1, 1), 0, 0, std::nullopt},  // not a method value
        {settings("SDR_HW", 1, 1), 0, 0, std::nullopt},
        {Json{{"calibration_method", "Manual"}, {"calibration_manual_deviation_absolute", 0},
              {"calibration_manual_deviation_linear", 0}},
         0, 0, std::nullopt},
        {settings("Known_1", 400000, 1766400), 700000, 500000,
         std::string("Calibration reference #1 (0.4 MHz) is outside the band this session receives (0.4502 MHz to "
                     "0.9498 MHz)") + OUTSIDE_TAIL},
        {settings("Known_1", 400000, 0), 700000, 500000,
         std::string("Calibration reference #1 (400 kHz) is outside the band this session receives (450.2 kHz to "
                     "949.8 kHz)") + OUTSIDE_TAIL},
        {settings("Known_1", 500200, 0), 1000000, 1000000, std::nullopt},
        {settings("Known_1", 500199, 0), 1000000, 1000000,
         std::string("Calibration reference #1 (0.500199 MHz) is outside the band this session receives (0.5002 MHz "
                     "to 1.4998 MHz)") + OUTSIDE_TAIL},
        {settings("Known_1", " 4.6e5 ", 0), 700000, 500000, std::nullopt},
        {settings("Known_1", "460000.5", 0), 700000, 500000, ref1_whole},
        {settings("Known_1", "", 0), 700000, 500000, ref1_whole},
        {settings("Known_1", 0, 0), 700000, 500000, ref1_whole},
        {settings("Known_1", -460000, 0), 700000, 500000, ref1_whole},
        {settings("Known_1", "inf", 0), 700000, 500000, ref1_whole},
        {settings("Known_2", 0, 900000), 700000, 500000, std::nullopt},
        {settings("Known_2", "", 900000), 700000, 500000, ref1_whole},
        {settings("Known_2", 0, "x"), 700000, 500000, "Calibration reference #2 must be a whole number of Hz."},
        {settings("Known_2", 0, 1766400), 700000, 500000,
         std::string("Calibration reference #2 (1.7664 MHz) is outside the band this session receives (0.4502 MHz "
                     "to 0.9498 MHz)") + OUTSIDE_TAIL},
        {settings("Known_1_abs", 460000, 0, 5), 700000, 500000, std::nullopt},
        {settings("Known_1", 460000, 0, 0.9), 700000, 500000, std::nullopt},
        {settings("Known_1", 460000, 0, 1.1), 700000, 500000, std::nullopt},
        {settings("Known_1", 460000, 0, 1.2), 700000, 500000, factor_range},
        {settings("Known_1", 460000, 0, "nan"), 700000, 500000, factor_range},
        {settings("Known_1", 460000, 0, ""), 700000, 500000, "SDR Clock Deviation must be a real value."},
        {settings("Passive", 0, 0), 1000000, 100000,
         "Passive calibration needs at least 10 medium wave channels of the 9 kHz raster in the received band; this "
         "one holds 9. Widen the bandwidth, move the centre frequency further into medium wave, or choose another "
         "calibration method."},
        {settings("Passive", 0, 0), 1000000, 110000, std::nullopt},
        {settings("Passive_10k", 0, 0), 1000000, 110000,
         "Passive calibration needs at least 10 medium wave channels of the 10 kHz raster in the received band; this "
         "one holds 9. Widen the bandwidth, move the centre frequency further into medium wave, or choose another "
         "calibration method."},
        {settings("Passive_10k", 0, 0), 1000000, 120000, std::nullopt},
    };
    // The settings are dumped on failure because many rows share the same expected message.
    for (const auto& c : cases)
        EXPECT_EQ(sc::validate_settings(c.settings, c.centre, c.rate), c.message) << c.settings.dump();
}

TEST(SdrCalibration, ReferenceRangeAndGroups)
{
    EXPECT_EQ(sc::reference_range_hz(700000, 500000), std::make_pair(450200.0, 949800.0));
    // Half of 400 Hz less the 200 Hz edge leaves nothing, so the range shrinks to the centre
    // alone.
    EXPECT_EQ(sc::reference_range_hz(1000, 400), std::make_pair(1000.0, 1000.0));
    // This is the count quoted in the Passive refusal above. It is lower than rate divided by
    // raster, where 100000 / 9000 is about 11, so the two must not be swapped.
    EXPECT_EQ(sc::passive_slots("Passive", 1000000, 100000), 9);
    EXPECT_FALSE(sc::measures(Json::object()));
    EXPECT_FALSE(sc::calibrates(Json::object()));
    EXPECT_TRUE(sc::measures(Json{{"calibration_method", "Passive_10k"}}));
    // Manual corrects with entered deviations and takes no measurement, so it calibrates without
    // measuring.
    EXPECT_FALSE(sc::measures(Json{{"calibration_method", "Manual"}}));
    EXPECT_TRUE(sc::calibrates(Json{{"calibration_method", "Manual"}}));
}

TEST(SdrCalibration, AnalysisSettings)
{
    // Null tells the caller there is no calibration to run. An absent method, OFF and a name in
    // the wrong case, such as passive, all end here.
    EXPECT_TRUE(sc::get_analysis_settings(Json::object()).is_null());
    EXPECT_TRUE(sc::get_analysis_settings(Json{{"calibration_method", "OFF"}}).is_null());
    EXPECT_TRUE(sc::get_analysis_settings(Json{{"calibration_method", "passive"}}).is_null());

    // SDR_HW does produce settings. The unreadable clock deviation becomes 1.0 and the absent
    // reference becomes 0, without an error.
    const Json hw = sc::get_analysis_settings(Json{{"calibration_method", "SDR_HW"},
                                                   {"calibration_sdr_clock_deviation", "x"}});
    EXPECT_EQ(hw["sdr_clock_deviation"], 1.0);
    EXPECT_EQ(hw["reference1_hz"], 0);

    // Fallbacks differ by field. A factor of 0 is kept, whereas an interval of 0 becomes 5 minutes
    // just as unreadable text does. The count is cut to a whole number, so 2.9 gives 2 and 0.5
    // gives 0, and only unreadable text gives the default of 2.
    const struct {
        Json factor, interval, count;
        double want_factor, want_interval;
        long long want_count;
    } cases[] = {
        {0, 0, 2.9, 0.0, 5.0, 2},
        {"x", "x", 0.5, 1.0, 5.0, 0},
        {1.0001, 7.5, "x", 1.0001, 7.5, 2},
    };
    for (const auto& c : cases) {
        const Json r = sc::get_analysis_settings(Json{{"calibration_method", "Known_1"},
                                                      {"calibration_reference1_hz", "460000"},
                                                      {"calibration_sdr_clock_deviation", c.factor},
                                                      {"calibration_interval_minutes", c.interval},
                                                      {"calibration_measurements_per_interval", c.count}});
        EXPECT_EQ(r["method"], "Known_1");
        // The reference was stored as text and must come out as a number.
        EXPECT_EQ(r["reference1_hz"], 460000);
        EXPECT_EQ(r["sdr_clock_deviation"].get<double>(), c.want_factor);
        EXPECT_EQ(r["interval_minutes"].get<double>(), c.want_interval);
        EXPECT_EQ(r["measurements_per_interval"].get<long long>(), c.want_count);
    }
}

}  // namespace
