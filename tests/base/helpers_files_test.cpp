/*
 * Checks how a free name is chosen for a damaged file and how the neighbouring channels follow the
 * stored spacing. Both work in temporary folders, so real files and preferences stay out of play.
 */
#include "base/helpers.h"
#include "base/helpers_bands.h"
#include "base/preferences.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(CorruptFile, NameForMovingAside)
{
    TempDir dir;
    const fs::path d = dir.path();
    EXPECT_EQ(helpers::corrupted_file_name(d / "logbook.json"), d / "logbook_corrupted1.json");
    // The name is only proposed, not created; the number moves on once a file of that name exists.
    std::ofstream(d / "logbook_corrupted1.json") << "x";
    EXPECT_EQ(helpers::corrupted_file_name(d / "logbook.json"), d / "logbook_corrupted2.json");
    EXPECT_EQ(helpers::corrupted_file_name(d / "name"), d / "name_corrupted1");
    std::ofstream(d / "name_corrupted1") << "x";
    std::ofstream(d / "name_corrupted2") << "x";
    EXPECT_EQ(helpers::corrupted_file_name(d / "name"), d / "name_corrupted3");
    // A leading dot starts no extension, so the suffix goes at the end; in "a.b.ori" only the last
    // extension is split off.
    EXPECT_EQ(helpers::corrupted_file_name(d / ".hidden"), d / ".hidden_corrupted1");
    EXPECT_EQ(helpers::corrupted_file_name(d / "a.b.ori"), d / "a.b_corrupted1.ori");
    // a folder of the candidate's name does not count as taken
    fs::create_directory(d / "x_corrupted1.json");
    EXPECT_EQ(helpers::corrupted_file_name(d / "x.json"), d / "x_corrupted1.json");
}

TEST(Channels, NeighbouringFrequenciesReadPreferences)
{
    TempDir home;
    // HOME must change before the preferences are first used.
    ScopedEnv env("HOME", home.path().string());
    preferences::detail::drop_store();
    // defaults: both "9 kHz"
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{999, 1008}));
    preferences::set_pref("player", "neighbour_channel_10k", "10 kHz");
    // 1000 lies on the 10 kHz grid itself, so it is skipped on both sides.
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{990, 1010}));
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_9k", 1000), (std::array<long long, 2>{999, 1008}));
    preferences::detail::drop_store();
}
