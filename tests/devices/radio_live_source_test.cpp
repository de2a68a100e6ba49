/*
 * Checks when two live source settings count as adjustable: gains, settings and deferred_settings
 * may differ or be absent from one side, while other keys must match.
 */
#include "devices/radio_live_source.h"

#include <gtest/gtest.h>

using J = json_value::Json;

TEST(RadioLiveSource, AdjustableWhenOnlyGainsAndSettingsDiffer)
{
    const J base{{"device", "rx"}, {"rate", 192000}, {"gains", {{"lna", 1}}}};
    J gains = base;
    gains["gains"]["lna"] = 9;
    gains["settings"] = {{"bias", true}};
    gains["deferred_settings"] = J::object();
    EXPECT_TRUE(radio_live_source::adjustable(base, gains));

    J rate = base;
    rate["rate"] = 96000;
    EXPECT_FALSE(radio_live_source::adjustable(base, rate));
    J extra = base;
    extra["socket"] = "x";
    EXPECT_FALSE(radio_live_source::adjustable(base, extra));
    // Swapped arguments catch a comparison that walks only the keys of the first object.
    EXPECT_FALSE(radio_live_source::adjustable(extra, base));

    J agc = base;
    agc["agc"] = false;
    EXPECT_FALSE(radio_live_source::adjustable(base, agc));  // agc in one only
    J agc2 = base;
    agc2["agc"] = true;
    // With agc present on both sides, its value may change from false to true.
    EXPECT_TRUE(radio_live_source::adjustable(agc, agc2));

    EXPECT_TRUE(radio_live_source::adjustable(nullptr, J::object()));  // none and empty read alike
    EXPECT_FALSE(radio_live_source::adjustable(nullptr, base));
}
