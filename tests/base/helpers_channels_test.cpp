/*
 * Checks that neighbouring frequencies follow the channel spacing stored in the preferences, using
 * a temporary HOME.
 */
#include "base/helpers_bands.h"
#include "base/preferences.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

TEST(Channels, NeighbouringFrequenciesReadPreferences)
{
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    // Makes the next access load from the temporary HOME instead of using values already in
    // memory.
    preferences::detail::drop_store();
    // defaults: both "9 kHz"
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{999, 1008}));
    preferences::set_pref("player", "neighbour_channel_10k", "10 kHz");
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{990, 1010}));
    // Changing the 10k setting must leave the 9k analysis alone.
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_9k", 1000), (std::array<long long, 2>{999, 1008}));
    preferences::detail::drop_store();
}
