// What the cleaners' stand-ins already do: settings of every group, the
// rebuild of neighbour eliminators, and the noise blanker's report timing.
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
