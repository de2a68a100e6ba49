/*
 * Checks the fixed texts and default schemes of the constants, and how a frequency and a date are
 * gathered in one Coordinates object. The expected values are written out literally, so a change
 * to a stored text, a key's place or a number's kind fails here.
 */
#include "app/constants.h"
#include "app/coordinates.h"

#include <gtest/gtest.h>

#include <string>

TEST(Constants, StoredTextsOfEnumerations)
{
    EXPECT_EQ(constants::ShortwaveSource::ILGRADIO, std::string("ILG"));
    // ILGRADIO is stored as "ILG", so no source may carry the enumerator's own spelling as its
    // text.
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
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s.begin().key(), "scheme_id");
    EXPECT_TRUE(s["scheme_id"].is_number_integer());
    // The JSON library compares 0 and 0.0 as equal, so the kind is asked for separately; the
    // comparison of values below would not notice an integer.
    EXPECT_TRUE(s["sc0_signal0"][0].is_number_float());
    EXPECT_EQ(s["sc1_signal0"], nlohmann::ordered_json({0.0, 0.6, 0.0}));
    EXPECT_EQ(constants::carrier_view_color_scheme["threshold"], 30);
    EXPECT_EQ(constants::carrier_view_parameters.dump(),
              R"({"resolution_hz":0,"resolution_seconds":0,"bandwidth_hz":0,"iq_channel_selection":"ab","diversity_data":false})");
}

TEST(Coordinates, SetKeepsWhatIsNotGiven)
{
    using coordinates::Coordinates;
    Coordinates c;
    EXPECT_FALSE(c.is_valid());
    c.set(7215.0);
    EXPECT_FALSE(c.is_valid());
    const Coordinates::Date d{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}};
    // Without a frequency the 7215.0 set before must stay, and only both values together make the
    // coordinates valid.
    c.set(std::nullopt, d);
    EXPECT_TRUE(c.is_valid());
    EXPECT_EQ(c.frequency_khz(), 7215.0);
    EXPECT_EQ(c.date(), d);
    c.set();
    EXPECT_TRUE(c.is_valid());
    c.set(0.0);
    EXPECT_EQ(c.frequency_khz(), 0.0);  // zero is a value
    c.reset();
    EXPECT_FALSE(c.frequency_khz().has_value());
    EXPECT_FALSE(c.date().has_value());
}
