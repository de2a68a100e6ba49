/*
 * Pins the constants whose exact text, number or layout other code and stored files depend on, and
 * checks how Coordinates takes partial updates. Enumeration values are compared as the texts they
 * are stored as, and the default colour schemes both key by key and as a whole JSON dump. The
 * Coordinates test walks one object through a series of set calls and a final reset, each step
 * building on the state left by the one before.
 */
#include "base/constants.h"
#include "base/coordinates.h"

#include <gtest/gtest.h>

#include <string>

TEST(Constants, StoredTextsOfEnumerations)
{
    // The stored text is shorter than the constant's name. Storing the name instead would no
    // longer match data that holds "ILG".
    EXPECT_EQ(constants::ShortwaveSource::ILGRADIO, std::string("ILG"));
    for (auto v : {constants::ShortwaveSource::FMSCAN, constants::ShortwaveSource::ILGRADIO,
                   constants::ShortwaveSource::AOKI, constants::ShortwaveSource::EIBI,
                   constants::ShortwaveSource::MWLIST})
        EXPECT_NE(v, std::string("ILGRADIO"));
    EXPECT_EQ(constants::RecordPathSelection::CSV, std::string("Same Path as CSV"));
    EXPECT_EQ(constants::RecordPathSelection::USER, std::string("User Path"));
    EXPECT_EQ(constants::ContextAction::ELIMINATE_COCHANNEL, std::string("eliminate_cochannel"));
}

TEST(Constants, DefaultSchemesKeepKeyOrderAndKinds)
{
    const auto& s = constants::analysis_color_scheme;
    // Two general keys plus seven colours for each of the two schemes: 2 + 2 * 7 = 16.
    ASSERT_EQ(s.size(), 16u);
    // The first key shows that insertion order is kept. A JSON object sorted by key would start
    // with "sc0_background".
    EXPECT_EQ(s.begin().key(), "scheme_id");
    EXPECT_TRUE(s["scheme_id"].is_number_integer());
    // A whole colour component has to stay a floating-point number, or it would be dumped as 1
    // instead of 1.0.
    EXPECT_TRUE(s["sc0_signal0"][0].is_number_float());
    EXPECT_EQ(s["sc1_signal0"], json_value::Json({0.0, 0.6, 0.0}));
    EXPECT_EQ(constants::carrier_view_color_scheme["threshold"], 30);
    // Comparing the dump checks key order and number kinds along with the values.
    EXPECT_EQ(constants::carrier_view_parameters.dump(),
              R"({"resolution_hz":0,"resolution_seconds":0,"bandwidth_hz":0,"iq_channel_selection":"ab","diversity_data":false})");
}

TEST(Coordinates, SetKeepsWhatIsNotGiven)
{
    using coordinates::Coordinates;
    Coordinates c;
    EXPECT_FALSE(c.is_valid());
    // A frequency alone is not enough: the object becomes valid only once the date is there too.
    c.set(7215.0);
    EXPECT_FALSE(c.is_valid());
    const Coordinates::Date d{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}};
    // nullopt means "not given", so the frequency of 7215.0 set before survives while the date is
    // added.
    c.set(std::nullopt, d);
    EXPECT_TRUE(c.is_valid());
    EXPECT_EQ(c.frequency_khz(), 7215.0);
    EXPECT_EQ(c.date(), d);
    // With no arguments both parts are left alone. Clearing them is the job of reset.
    c.set();
    EXPECT_TRUE(c.is_valid());
    c.set(0.0);
    EXPECT_EQ(c.frequency_khz(), 0.0);  // zero is a value
    c.reset();
    EXPECT_FALSE(c.frequency_khz().has_value());
    EXPECT_FALSE(c.date().has_value());
}

TEST(Constants, EnumerationValues)
{
    using namespace constants;
    // value is a string_view and stored a C string, so the comparison below is by text and not by
    // address.
    struct Case {
        std::string_view value;
        const char* stored;
    } cases[] = {
        {SdrSamplingRateOffsetCompensationMode::OFF, "OFF"},
        {SdrSamplingRateOffsetCompensationMode::FILE, "FILE"},
        {SdrSamplingRateOffsetCompensationMode::BUILTIN, "BUILTIN"},
        {SdrSamplingRateOffsetCompensationMode::MANUAL, "MANUAL"},
        {RecordPathSelection::CSV, "Same Path as CSV"},
        {RecordPathSelection::USER, "User Path"},
        {ContextAction::PLAY_PAUSE, "play_pause"},
        {ContextAction::CARRIER_VIEW, "carrier_view"},
        {ContextAction::MARK_TIME, "mark_time"},
        {ContextAction::TOGGLE_BOOKMARK, "toggle_bookmark"},
        {ContextAction::SHOW_HIDE, "show_hide"},
        {ContextAction::ADD_NOTE, "add_note"},
        {ContextAction::CHANGE_TIME_RANGE, "change_time_range"},
        {ContextAction::DELETE_CARRIER_VIEW, "delete_carrier_view"},
        {ContextAction::ELIMINATE_COCHANNEL, "eliminate_cochannel"},
        {ContextAction::DISMISS, "dismiss"},
        {ShortwaveSource::FMSCAN, "FMSCAN"},
        {ShortwaveSource::ILGRADIO, "ILG"},
        {ShortwaveSource::AOKI, "AOKI"},
        {ShortwaveSource::EIBI, "EIBI"},
        {ShortwaveSource::MWLIST, "MWLIST"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.stored);
    // This one is a number, unlike the source names it shares a scope with.
    EXPECT_EQ(ShortwaveSource::LOWER_LIMIT_KHZ, 1710);
}

TEST(Constants, SizesTimesAndMarkers)
{
    using namespace constants;
    EXPECT_EQ(minimum_window_height, 690);
    EXPECT_EQ(full_window_height, 774);
    EXPECT_EQ(minimum_window_width, 1130);
    EXPECT_EQ(SETTLE_SECONDS, 3.0);
    EXPECT_EQ(STEP_SETTLE_SECONDS, 0.5);
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_COLOR, (Rgba{1.0, 1.0, 1.0, 0.5}));
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_OUTER_OVER_INNER, 1.8);
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_MIN_INNER_RADIUS_PX, 10);
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_MAX_INNER_RADIUS_PX, 120);
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_INNER_OVER_PASSBAND, 1.2);
    EXPECT_EQ(SPECTRUM_PLAYER_MARKER_SEGMENTS, 360);
    EXPECT_EQ(COCHANNEL_TRIANGLE_SIDE_DP, 30);
    EXPECT_EQ(COCHANNEL_TRIANGLE_COLOR, (Rgba{1, 0, 0, 1}));
    EXPECT_EQ(image_gap_height, 8);
    EXPECT_EQ(diversity_balance_limit, 25);
    // The limits lie a whole number of steps apart, (60 - 10) / 10 = 5, so stepping up from the
    // minimum lands exactly on the maximum.
    EXPECT_EQ(diversity_seconds_min, 10);
    EXPECT_EQ(diversity_seconds_max, 60);
    EXPECT_EQ(diversity_seconds_step, 10);
}

// The defaults as the preferences file holds them: keys, order, values and kinds.
TEST(Constants, DefaultSchemesAsStored)
{
    // The comparison is by text, so a moved key, a renamed key or 1.0 turned into 1 fails here
    // even if the colours stay the same.
    EXPECT_EQ(constants::analysis_color_scheme.dump(),
              R"({"scheme_id":0,"sc_use_dual_channel_colors":true,)"
              R"("sc0_signal0":[1.0,1.0,1.0],"sc0_highlight0":[0.0,1.0,0.0],)"
              R"("sc0_signal1":[0.4,0.4,1.0],"sc0_highlight1":[0.0,1.0,1.0],)"
              R"("sc0_signal2":[1.0,0.0,0.0],"sc0_highlight2":[1.0,0.7,0.4],"sc0_background":[0.0,0.0,0.0],)"
              R"("sc1_signal0":[0.0,0.6,0.0],"sc1_highlight0":[1.0,1.0,1.0],)"
              R"("sc1_signal1":[0.4,0.4,1.0],"sc1_highlight1":[0.0,1.0,1.0],)"
              R"("sc1_signal2":[1.0,0.0,0.0],"sc1_highlight2":[1.0,0.7,0.4],"sc1_background":[0.0,0.0,0.0]})");
    // contrast and threshold are whole numbers and must be dumped without a decimal point, while
    // the colour components keep theirs.
    EXPECT_EQ(constants::carrier_view_color_scheme.dump(),
              R"({"contrast":0,"threshold":30,"cv_signal0":[1.0,0.55,0.25],"cv_highlight0":[1.0,1.0,1.0],)"
              R"("cv_signal1":[0.4,0.4,1.0],"cv_highlight1":[0.0,1.0,1.0],)"
              R"("cv_signal2":[1.0,0.0,0.0],"cv_highlight2":[1.0,0.7,0.4],"cv_use_dual_channel_colors":true})");
}
