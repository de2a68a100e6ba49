// A live session over a recording that grows, rotates and loses its oldest
// files while it is analysed, with a carrier on the air: the carrier stands
// out in every published row, rows go with their files, and the document on
// disk is one the analysis store reads.
#include "live/live_session.h"

#include "analysis/data_loader.h"
#include "live_fixture.h"
#include "live_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

class LiveSessionFlowTest : public LiveTempDir {};

TEST_F(LiveSessionFlowTest, GrowingRotatingRecordingWithACarrier)
{
    live_fixture::Options options;
    options.folder = dir;
    options.signal.sampling_rate_hz = 2000000;
    options.signal.tones = {{100000.0, 0.3}};  // a carrier on 1100 kHz
    options.signal.noise_rms = 0.001;
    options.file_seconds = 3.0;
    options.keep_files = 2;
    live_fixture::GrowingRecording recording(options);
    const auto first = recording.open_first();

    double now = 0.0;
    live_session::LiveSession session({first.string()}, "f10k", nullptr, "", "", std::nullopt,
                                      {{"time_interval_ms", 2500}}, 0.0, false, [&] { return now; });
    std::shared_ptr<data_container::DataContainer> shown;
    bool removed = false;
    for (int step = 0; step < 24; ++step) {
        for (const auto& path : recording.append(options.signal.sampling_rate_hz / 2))
            session.add_recording_file(path.string());
        now += 0.5;
        if (auto container = session.poll()) {
            shown = container;
            removed = removed || session.data_removed;
            session.data_removed = false;
        }
    }
    ASSERT_FALSE(session.error) << *session.error;
    ASSERT_TRUE(shown);
    EXPECT_TRUE(removed);
    EXPECT_EQ(session.status_text(), "Recording 0.2 min, 2 files");  // 12 s recorded, 2 files kept

    const auto& grid = shown->analysis_10k;
    const auto channel = std::find(grid.frequency_list_khz->begin(), grid.frequency_list_khz->end(), 1100.0) -
                         grid.frequency_list_khz->begin();
    ASSERT_LT(static_cast<std::size_t>(channel), grid.frequency_list_khz->size());
    for (const auto& row : *grid.data) {
        std::vector<float> levels = row.signal;
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        EXPECT_GT(row.signal[static_cast<std::size_t>(channel)], levels[levels.size() / 2] + 40.0f);
    }
    // only rows of the files still there, the first one starting no block
    EXPECT_FALSE(grid.data->front().new_block);
    EXPECT_GE(grid.data->front().date, shown->file_list.front().date);

    session.flush();
    const auto loaded = data_loader::DataLoader().load_file(session.publisher->orl_path);
    ASSERT_TRUE(loaded.success) << loaded.message;
    EXPECT_EQ(loaded.container->analysis_10k.data->size(), grid.data->size());
}

}  // namespace
