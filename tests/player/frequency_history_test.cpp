/*
 * Checks the frequency history as a list with a cursor: set() appends behind the cursor, while
 * previous() and next() move it and return the entry reached, or nullopt at an end. The cursor is
 * -1 while the list is empty.
 */
#include "player/frequency_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using frequency_history::FrequencyHistory;

namespace {

FrequencyHistory with(const std::vector<double>& entries)
{
    FrequencyHistory h;
    for (double f : entries)
        h.set(f);
    return h;
}

TEST(FrequencyHistory, EmptyAndSingleHaveNowhereToGo)
{
    FrequencyHistory h;
    EXPECT_EQ(h.previous(), std::nullopt);
    EXPECT_EQ(h.next(), std::nullopt);
    EXPECT_EQ(h.index(), -1);
    h.set(999);
    EXPECT_EQ(h.previous(), std::nullopt);
    EXPECT_EQ(h.next(), std::nullopt);
    EXPECT_EQ(h.entries(), std::vector<double>{999});
}

TEST(FrequencyHistory, StepsBackAndForwardWithinTheEnds)
{
    auto h = with({1, 2, 3});
    EXPECT_EQ(h.previous(), 2);
    EXPECT_EQ(h.previous(), 1);
    // A failed step leaves the cursor at 0, so the next step forward gives 2.
    EXPECT_EQ(h.previous(), std::nullopt);
    EXPECT_EQ(h.index(), 0);
    EXPECT_EQ(h.next(), 2);
}

TEST(FrequencyHistory, EnteringAfterSteppingBackDropsTheForwardPart)
{
    auto h = with({1, 2, 3});
    h.previous();
    h.set(4);
    EXPECT_EQ(h.entries(), (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(h.index(), 2);

    auto same = with({1, 2, 3});
    same.previous();
    same.set(2);  // the current one: nothing changes
    EXPECT_EQ(same.next(), 3);

    // Only the current entry is compared, so a frequency visited earlier is stored again.
    EXPECT_EQ(with({1, 2, 1}).entries(), (std::vector<double>{1, 2, 1}));
}

TEST(FrequencyHistory, KeepsTheNewest99)
{
    FrequencyHistory h;
    for (int i = 0; i < 150; ++i)
        h.set(i);
    ASSERT_EQ(h.entries().size(), 99u);
    // Of 0 to 149 the 51 oldest are dropped, and the cursor stays on the newest.
    EXPECT_EQ(h.entries().front(), 51);
    EXPECT_EQ(h.entries().back(), 149);
    EXPECT_EQ(h.index(), 98);
    h.reset();
    EXPECT_EQ(h.previous(), std::nullopt);
    EXPECT_EQ(h.index(), -1);
}

} // namespace
