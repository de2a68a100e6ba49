// The rebuild of neighbour eliminators.
#include "radio/neighbour_eliminator.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

// Builds a list from three specs, then feeds it back with changed specs, checking that the result
// follows the new specs' order and values.
TEST(NeighbourEliminatorTest, RebuildKeepsMatchesAndLeavesOutWhatDoesNotFit)
{
    using neighbour_eliminator::rebuild;
    const nlohmann::ordered_json specs = {{5000, 2000, 0.5}, {23500, 2000, 1.0}, {-9000, 3000, 0.8}};
    auto first = rebuild({}, specs, 48000, 600, 20);
    ASSERT_EQ(first.size(), 2u);  // 23.5 kHz +- 1 kHz reaches beyond 24 kHz
    EXPECT_EQ(first[0].offset_hz(), 5000);
    EXPECT_EQ(first[1].offset_hz(), -9000);
    // The order is swapped and only the factor at -9000 changes, 0.8 to 0.2, so a result that
    // merely kept the old list would fail.
    const nlohmann::ordered_json changed = {{-9000, 3000, 0.2}, {5000, 2000, 0.5}};
    auto second = rebuild(std::move(first), changed, 48000, 600, 20);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].offset_hz(), -9000);
    EXPECT_EQ(second[0].factor(), 0.2);
    // Only the fourth argument differs from the call before, 0 for 600, and that alone empties the
    // list.
    EXPECT_TRUE(rebuild(std::move(second), changed, 48000, 0, 20).empty());
}

}  // namespace
