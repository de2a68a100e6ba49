/*
 * Checks how settings of a recording are read and written through a view bound to one analysis
 * name, and what happens when there is nowhere to store them. The first test writes through the
 * view and reads back both from it and from the data object beneath. The second gives a null data
 * object, so writes vanish and reads return empty values or defaults. The third uses a view that
 * holds no channels at all.
 */
#include "base/helpers_dates.h"
#include "player/channel_settings.h"

#include "radio/cochannel_eliminator.h"

#include <gtest/gtest.h>

namespace {

using channel_settings::ChannelSettings;
using channel_settings::NoChannelSettings;
using Record = player_controller::Record;

const auto date = helpers::string_to_date("2024-01-02 03:04:05.000000");

} // namespace

TEST(ChannelSettings, WithCompanionDataStoresPerAnalysisAndChannel)
{
    info_data::InfoData info;
    player_controller::PlayerParameters map;
    ChannelSettings settings(&info, "analysis_9k", &map);
    EXPECT_TRUE(settings.stores());
    // Position and date are separate optionals, so a recording that was never positioned reads as
    // a pair of two empty values.
    EXPECT_EQ(settings.player_position(), std::pair(std::optional<double>(), std::optional<helpers::DateTime>()));
    settings.set_player_position(999, date);
    EXPECT_EQ(settings.player_position(), std::pair(std::optional<double>(999), std::optional(date)));
    settings.set_demodulator("USB");
    EXPECT_EQ(settings.demodulator(), "USB");
    EXPECT_EQ(info.get_demodulator("analysis_9k"), "USB");

    // a missing offset is entered as 0, the entry the panel writes into later
    EXPECT_EQ(settings.fsam_offset_hz(1422.5), 0);
    // Reading through the view has already written the 0 into the list, under the frequency as
    // text: 1422.5 becomes "1422.5".
    EXPECT_EQ(info.get_fsam_offset_list("analysis_9k")["1422.5"], 0);
    settings.set_fsam_offset_hz(1422.5, 40);
    EXPECT_EQ(settings.fsam_offset_hz(1422.5), 40);

    // the player's entry itself, shared by the frequencies of one key
    const auto entry = settings.player_parameters(999.04);
    // The entries compare equal because 999.04 and 999 fall on one key, so the size stays at 1
    // after both lookups.
    EXPECT_EQ(entry, map.entry(999));
    EXPECT_EQ(map.size(), 1u);

    settings.set_phasing(999, 20, "B");
    EXPECT_EQ(settings.phasing(999), std::pair(20.0, Record("B")));
    settings.set_diversity_measurement(999, "NC", date, {{"phase", 5}, {"balance", 1.5}});
    EXPECT_EQ(settings.diversity_measurement(999, "NC")->second, date);

    // co-channel settings equal to the defaults leave nothing behind
    settings.set_cochannel_settings(999, {{"restore_db", 99}});
    EXPECT_EQ(settings.cochannel_settings(999), cochannel_eliminator::sanitize({{"restore_db", 99}}));
    EXPECT_FALSE(info.get_cochannel_settings(999).is_null());
    settings.set_cochannel_settings(999, {{"restore_db", 4.0}});
    // 4.0 is the default for this value, so this write also removes the entry that the 99 above
    // had stored.
    EXPECT_TRUE(info.get_cochannel_settings(999).is_null());
    EXPECT_EQ(settings.cochannel_settings(999), cochannel_eliminator::DEFAULTS());
}

TEST(ChannelSettings, WithoutCompanionDataReadsEmptyAndDropsWrites)
{
    player_controller::PlayerParameters map;
    ChannelSettings settings(nullptr, "analysis_9k", &map);
    settings.set_player_position(999, date);
    settings.set_fsam_offset_hz(999, 10);
    settings.set_phasing(999, 10, "A");
    settings.set_diversity_measurement(999, "AUTO", date, Record::object());
    EXPECT_FALSE(settings.player_position().first);
    EXPECT_FALSE(settings.demodulator());
    // The offset is a plain number, so it reads as 0 where the other values come back empty.
    EXPECT_EQ(settings.fsam_offset_hz(999), 0);
    EXPECT_FALSE(settings.phasing(999));
    EXPECT_FALSE(settings.diversity_measurement(999, "AUTO"));
    EXPECT_EQ(settings.cochannel_settings(999), cochannel_eliminator::DEFAULTS());
    EXPECT_FALSE(settings.notebook(999));
    // the player's map does not depend on the analysis
    EXPECT_EQ(settings.player_parameters(999), map.entry(999));
}

TEST(ChannelSettings, AViewWithoutChannelsHandsOutFreshEntries)
{
    NoChannelSettings settings;
    EXPECT_FALSE(settings.stores());
    const auto first = settings.player_parameters(999);
    const auto second = settings.player_parameters(999);
    // Two calls for the same frequency give different objects, so nothing written into one can
    // show up in the other.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(settings.cochannel_settings(999), cochannel_eliminator::DEFAULTS());
    EXPECT_FALSE(settings.player_position().first);
}
