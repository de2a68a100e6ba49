/*
 * Checks the containers that build() makes before there are analysis results, and how
 * set_recording() later puts the recorded files into them. build() chooses the grids from the
 * analysis type, sampling rate and centre frequency, and returns either a container or a null
 * pointer with a message. A new container carries one placeholder row per grid.
 * is_live_container() tells such a container from a loaded one.
 */
#include "live/live_data_container.h"

#include "live_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace live_data_container;

TEST(LiveDataContainer, EachAnalysisTypeFillsItsGrids)
{
    // The rate is the width of the band around the centre: 2e6 at 1e6 covers 0 to 2 MHz, 10e6 at
    // 98e6 covers 93 to 103 MHz. fmw is the one type here that fills two grids.
    const struct {
        const char* type;
        double rate, center;
        std::vector<std::string> grids;
    } cases[] = {
        {"f10k", 2e6, 1e6, {"analysis_10k"}},
        {"f9k", 2e6, 1e6, {"analysis_9k"}},
        {"fmw", 2e6, 1e6, {"analysis_9k", "analysis_10k"}},
        {"f5k", 2e6, 6.5e6, {"analysis_5k"}},
        {"f1k", 2e6, 6.5e6, {"analysis_1k"}},
        {"ffm", 10e6, 98e6, {"analysis_fm"}},
        {"ffm50", 10e6, 98e6, {"analysis_fm"}},
        {"foirt", 10e6, 70e6, {"analysis_fm"}},
        {"fnoaa", 2e6, 162.5e6, {"analysis_fm"}},
    };
    for (const auto& c : cases) {
        const auto [container, message] = build(c.type, c.rate, c.center);
        // Stops before the pointer is used and shows the reason build() gave.
        ASSERT_TRUE(container) << c.type << ": " << message;
        EXPECT_EQ(container->analysis_list, c.grids) << c.type;
        EXPECT_TRUE(is_live_container(container.get()));
        EXPECT_FALSE(container->have_calibration);
        EXPECT_EQ(container->date_begin, container->date_end);
        for (const auto& name : c.grids) {
            const auto& grid = *container->grid(name);
            ASSERT_EQ(grid.data->size(), 1u);
            const auto& row = grid.data->front();
            EXPECT_EQ(row.date, *container->date_begin);
            EXPECT_EQ(row.signal.size(), static_cast<std::size_t>(*grid.num_channels));
            EXPECT_EQ(row.signal.front(), _PLACEHOLDER_LEVEL_DB);
            EXPECT_FALSE(row.signal_b.has_value());
            // khz_last is an upper bound; the last channel need not lie exactly on it.
            EXPECT_LE(grid.frequency_list_khz->back(), *grid.khz_last);
        }
    }
    // the MW grids keep their rasters whatever the method's channel spacing says
    const auto [mw, message] = build("fmw", 2e6, 1e6);
    EXPECT_EQ(mw->analysis_9k.khz_per_channel, 9.0);
    EXPECT_EQ(mw->analysis_10k.khz_per_channel, 10.0);
}

TEST(LiveDataContainer, RefusesMethodsWithoutAxisAndBandsThatMissIt)
{
    EXPECT_EQ(build("fmwc", 2e6, 1e6), std::make_pair(std::shared_ptr<DataContainer>(),
                                                      std::string("No live analysis axis for 'fmwc'")));
    // This band is 29 to 31 MHz, while the one f10k accepts above is 0 to 2 MHz. The wording of
    // the message is left open.
    const auto [none, message] = build("f10k", 2e6, 30e6);
    EXPECT_FALSE(none);
    EXPECT_FALSE(message.empty());
}

TEST(LiveDataContainer, TwoChannelsGetFourSeparateLevelLists)
{
    const auto [container, message] = build("f10k", 2e6, 1e6, 2, std::nullopt, utc("2024-03-15 12:00:00"));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->iq_channel_selection, "ab");
    auto& row = container->analysis_10k.data->front();
    ASSERT_TRUE(row.signal_b && row.noise_b);
    // Writes to one list and looks at two others: with shared storage the 0 would show up in the
    // noise or in the second channel's signal.
    row.signal[0] = 0.0f;
    EXPECT_EQ(row.noise[0], _PLACEHOLDER_LEVEL_DB);
    EXPECT_EQ((*row.signal_b)[0], _PLACEHOLDER_LEVEL_DB);
    EXPECT_EQ(container->date_begin, utc("2024-03-15 12:00:00"));
}

TEST(LiveDataContainer, OptionsSetContrastAndHiddenChannels)
{
    const json_value::Json options = {{"contrast_minimum_10k", -110.0}, {"hidden_channels_10k_khz", {1000.0}}};
    const auto [container, message] = build("f10k", 2e6, 1e6, 1, std::nullopt, std::nullopt, nullptr, "Home", options);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->analysis_10k.contrast.db_min, -110.0);
    EXPECT_EQ(container->analysis_10k.hidden_channels_khz, std::vector<double>{1000.0});
    EXPECT_EQ(container->qth_name, "Home");
    // A container built afterwards must still have the default, so the settings are not shared
    // between containers.
    container->advanced_settings["filenametime_mode"] = "UTC";
    EXPECT_EQ(build("f10k", 2e6, 1e6).first->advanced_settings["filenametime_mode"], "LOCAL");
}

class LiveDataContainerFiles : public LiveTempDir {};

TEST_F(LiveDataContainerFiles, RecordingPathAndSetRecording)
{
    // No file is created at this path, so the entry starts inaccessible and with 0 frames.
    const std::string path = (dir / "live.raw").string();
    const auto [container, message] = build("f10k", 2e6, 1e6, 1, path, utc("2024-03-15 12:00:00"));
    ASSERT_EQ(container->file_list.size(), 1u);
    EXPECT_EQ(container->file_list[0].frames, 0);
    EXPECT_FALSE(container->file_list[0].accessible);
    EXPECT_EQ(container->file_list[0].file_format, "Linrad");
    EXPECT_EQ(container->import_path, dir.string());

    // Neither a missing recording nor one without files may clear the entry that build() made.
    set_recording(*container, std::nullopt);
    set_recording(*container, recording_files::RecordingFiles{});
    EXPECT_EQ(container->file_list.size(), 1u);

    set_recording(*container, recording_files::RecordingFiles{
                                  {{path, utc("2024-03-15 12:00:00"), 600000000, true}}, std::string("Linrad")});
    // The list closes with an extra entry that has no name, path or frames. Its date is the end of
    // the recording: 600 000 000 frames at 2 MHz are 300 s, which gives 12:05:00.
    ASSERT_EQ(container->file_list.size(), 2u);
    EXPECT_EQ(container->file_list[0].name, "live.raw");
    EXPECT_TRUE(container->file_list[0].accessible);
    const auto& end = container->file_list[1];
    EXPECT_FALSE(end.name.has_value());
    EXPECT_FALSE(end.path.has_value());
    EXPECT_EQ(end.frames, 0);
    EXPECT_EQ(end.date, utc("2024-03-15 12:05:00"));
}

TEST(LiveDataContainer, LoadedAnalysesAreNoPlaceholders)
{
    // A null pointer is answered with false, so callers can pass one without checking. A container
    // not made by build() gives false too.
    EXPECT_FALSE(is_live_container(nullptr));
    DataContainer loaded;
    EXPECT_FALSE(is_live_container(&loaded));
}

}  // namespace
