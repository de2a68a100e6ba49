// What the cleaners' stand-ins already do: settings of every group, the
// rebuild of neighbour eliminators, the noise blanker's report timing, and
// the eliminators' settings models.
#include "radio/cochannel_eliminator.h"
#include "radio/neighbour_eliminator.h"
#include "radio/noise_blanker.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

TEST(NoiseBlankerSettingsTest, LoadAllCompletesEveryGroup)
{
    for (const auto& stored : {nlohmann::ordered_json(), nlohmann::ordered_json("not a map")}) {
        const auto all = noise_blanker::load_all(stored);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_TRUE(all.at("AM").at("enabled").get<bool>());
        EXPECT_TRUE(all.at("SSB").at("enabled").get<bool>());
        EXPECT_FALSE(all.at("WFM").at("enabled").get<bool>());
        EXPECT_FALSE(all.at("NFM").at("enabled").get<bool>());
        EXPECT_EQ(all.at("AM").at("fill"), "interpolate");
    }
    const auto some = noise_blanker::load_all({{"SSB", {{"sensitivity", 0.9}, {"bogus", 1}}}});
    EXPECT_EQ(some.at("SSB").at("sensitivity"), 0.9);
    EXPECT_EQ(some.at("SSB").at("max_width_ms"), 3.0);
    EXPECT_FALSE(some.at("SSB").contains("bogus"));
}

TEST(NoiseBlankerTest, ReportsAfterOneSecondOfCoreSamples)
{
    noise_blanker::NoiseBlanker blanker;
    EXPECT_TRUE(blanker.enabled());
    std::vector<std::complex<double>> block(3600);
    for (int i = 0; i < 19; ++i) {
        blanker.process(block, 48000, 600, 3000);
        EXPECT_FALSE(blanker.take_report(48000)) << i;
    }
    blanker.process(block, 48000, 600, 3000);
    const auto report = blanker.take_report(48000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->events_per_second, 0.0);
    EXPECT_EQ(report->percent_blanked, 0.0);
    EXPECT_FALSE(blanker.take_report(48000));  // the counters start again
    EXPECT_FALSE(blanker.take_report(0));
}

TEST(NeighbourEliminatorTest, RebuildKeepsMatchesAndLeavesOutWhatDoesNotFit)
{
    using neighbour_eliminator::rebuild;
    const nlohmann::ordered_json specs = {{5000, 2000, 0.5}, {23500, 2000, 1.0}, {-9000, 3000, 0.8}};
    auto first = rebuild({}, specs, 48000, 600, 20);
    ASSERT_EQ(first.size(), 2u);  // 23.5 kHz +- 1 kHz reaches beyond 24 kHz
    EXPECT_EQ(first[0].offset_hz(), 5000);
    EXPECT_EQ(first[1].offset_hz(), -9000);
    const nlohmann::ordered_json changed = {{-9000, 3000, 0.2}, {5000, 2000, 0.5}};
    auto second = rebuild(std::move(first), changed, 48000, 600, 20);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].offset_hz(), -9000);
    EXPECT_EQ(second[0].factor(), 0.2);
    EXPECT_TRUE(rebuild(std::move(second), changed, 48000, 0, 20).empty());
}

}  // namespace

TEST(NoiseBlankerSettingsTest, ToStoreKeepsOnlyDifferencesPerGroup)
{
    auto all = noise_blanker::load_all(nullptr);
    EXPECT_TRUE(noise_blanker::to_store(all).empty());
    all["AM"]["sensitivity"] = 0.7;
    all["WFM"]["enabled"] = true;
    all["SSB"]["max_blanked_pct"] = 15.0;  // equal by value to the default 15
    EXPECT_EQ(noise_blanker::to_store(all),
              (nlohmann::ordered_json{{"AM", {{"sensitivity", 0.7}}}, {"WFM", {{"enabled", true}}}}));
    all["AM"]["sensitivity"] = 0.5;
    EXPECT_FALSE(noise_blanker::to_store(all).contains("AM"));
}

TEST(NeighbourEliminatorSettingsTest, SanitizeSignsSnapsAndDropsWhatIsUnusable)
{
    namespace ne = neighbour_eliminator;
    EXPECT_EQ(ne::sanitize(nullptr), (nlohmann::ordered_json{{"left", ne::DEFAULTS()}, {"right", ne::DEFAULTS()}}));
    const auto s = ne::sanitize(nlohmann::ordered_json{
        {"left", {{"offset_khz", 9.04}, {"bandwidth_khz", "7.3"}, {"depth_db", true}}},
        {"right", {{"offset_khz", -30}, {"bandwidth_khz", {1, 2}}, {"depth_db", 2}}},
        {"middle", {{"depth_db", 10}}}});
    EXPECT_EQ(s["left"], (nlohmann::ordered_json{{"offset_khz", -9.0}, {"bandwidth_khz", 7.5}, {"depth_db", 40.0}}));
    EXPECT_EQ(s["right"], (nlohmann::ordered_json{{"offset_khz", 12.5}, {"bandwidth_khz", nullptr}, {"depth_db", 3.0}}));
    EXPECT_FALSE(s.contains("middle"));
    EXPECT_EQ(ne::stored_form(s), (nlohmann::ordered_json{{"left", {{"offset_khz", -9.0}, {"bandwidth_khz", 7.5}}},
                                                          {"right", {{"offset_khz", 12.5}, {"depth_db", 3.0}}}}));
    EXPECT_TRUE(ne::stored_form(ne::sanitize(nullptr)).is_null());
}

TEST(NeighbourEliminatorSettingsTest, SpecFromRasterAutomaticWidthAndDepth)
{
    namespace ne = neighbour_eliminator;
    const auto defaults = ne::sanitize(nullptr);
    EXPECT_EQ(ne::spec(defaults["left"], -9), (nlohmann::ordered_json{-9000, 10000, 1.0}));
    const auto right = ne::sanitize_side("right", {{"offset_khz", 5}, {"depth_db", 20}});
    const auto r = ne::spec(right, 10);
    EXPECT_EQ(r[0], 5000);
    EXPECT_EQ(r[1], 6000);
    EXPECT_NEAR(r[2].get<double>(), 0.9, 1e-12);
    EXPECT_NEAR(ne::factor(3), 0.29205, 1e-5);
    EXPECT_DOUBLE_EQ(ne::auto_bandwidth_khz(12.5), 11.0);
}

TEST(CochannelSettingsTest, SanitizeCompletesAndClamps)
{
    EXPECT_EQ(cochannel_eliminator::sanitize(nullptr), cochannel_eliminator::DEFAULTS());
    EXPECT_EQ(cochannel_eliminator::sanitize({{"restore_db", 25}, {"search_hz", "x"}, {"other", 1}}),
              (nlohmann::ordered_json{{"restore_db", 10.0}, {"search_hz", 12.0}}));
    EXPECT_EQ(cochannel_eliminator::sanitize({{"search_hz", 1}})["search_hz"], 2.0);
}
