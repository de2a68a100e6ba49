/*
 * Checks the answer of validate_manual_deviations for pairs of manual deviations given as numbers
 * or text: nothing when both are usable, otherwise a message naming the one at fault.
 */
#include "devices/sdr_calibration.h"

#include <gtest/gtest.h>

using sdr_calibration::validate_manual_deviations;
using Json = nlohmann::ordered_json;

TEST(SdrCalibration, ManualDeviations)
{
    const auto check = [](Json abs, Json lin) {
        Json s = Json::object();
        // A null argument leaves the key out, which is how a missing setting is tested.
        if (!abs.is_null()) s["calibration_manual_deviation_absolute"] = abs;
        if (!lin.is_null()) s["calibration_manual_deviation_linear"] = lin;
        return validate_manual_deviations(s);
    };
    EXPECT_EQ(check("-500", 500), std::nullopt);  // the limits themselves pass
    EXPECT_EQ(check(" 1.5e2 ", "0"), std::nullopt);
    // Both values are bad here; Abs is reported first.
    EXPECT_EQ(check("500.001", "x"), "Deviation Abs must be between -500 and 500.");
    // Text that reads as nan counts as out of range, not as unreadable.
    EXPECT_EQ(check("nan", 0), "Deviation Abs must be between -500 and 500.");
    EXPECT_EQ(check(0, "-inf"), "Deviation Lin must be between -500 and 500.");
    EXPECT_EQ(check(0, nullptr), "Deviation Lin must be a real value.");
    EXPECT_EQ(check("abc", 0), "Deviation Abs must be a real value.");
    EXPECT_EQ(check(true, 0), "Deviation Abs must be a real value.");
}
