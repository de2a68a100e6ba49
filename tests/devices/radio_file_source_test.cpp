// The File Monitor source on recordings written by tools/synth.
#include "devices/radio_file_source.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using J = nlohmann::ordered_json;
using radio_live_source::LiveSourceEnded;
using radio_live_source::LiveSourceError;

namespace {

class FileMonitor : public ::testing::Test {
protected:
    synth::Recording recording(std::int64_t centre_hz, std::int64_t frames) const
    {
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = 48000;
        r.signal.frames = frames;
        r.signal.tones = {{1000, 0.5, 0, -1}};
        r.center_frequency_hz = centre_hz;
        return r;
    }
    std::unique_ptr<radio_live_source::Source> source() const
    {
        return radio_live_source::make_source(
            J{{"source", "file_monitor"}, {"path", dir.path().string()}, {"channels", {0}}, {"advanced_settings", J::object()}});
    }
    TempDir dir;
};

TEST_F(FileMonitor, HandsOutTheGrowingEndAsDatedBlocks)
{
    const auto r = recording(1000000, 1000);
    const auto path = synth::write_recording(dir.path(), r);
    auto src = source();
    ASSERT_NE(dynamic_cast<radio_file_source::FileMonitorSource*>(src.get()), nullptr);
    EXPECT_THROW(src->start(), LiveSourceError);
    EXPECT_EQ(src->open(48000, 1000000), 48000);
    src->set_block_size(400);
    src->start();
    for (int i = 0; i < 2; ++i) {
        const auto block = src->read_block();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->date, r.start + std::chrono::microseconds(400 * i * 1000000LL / 48000));
    }
    EXPECT_FALSE(src->read_block());  // 200 frames are not a block
    const auto more = synth::encode(r.signal, r.kind, 1000, 600);
    std::ofstream(path, std::ios::app | std::ios::binary).write(reinterpret_cast<const char*>(more.data()), more.size());
    const auto third = src->read_block();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->date, r.start + std::chrono::microseconds(16667));  // 800 frames, rounded to the microsecond
    const auto expected = synth::expected(r.signal, r.kind, 800, 400);
    EXPECT_FLOAT_EQ((*third->channels)[0][10].real(), expected[20]);
    EXPECT_FLOAT_EQ((*third->channels)[0][10].imag(), expected[21]);
    EXPECT_FALSE(src->take_partial());
    EXPECT_EQ(src->get_status()["file"], path.string());
    EXPECT_THROW(src->adjust(J::object()), LiveSourceError);

    // the writing program moves to another band: the session ends
    auto other = recording(7000000, 10);
    const auto newer = synth::write_recording(dir.path(), other);
    std::filesystem::last_write_time(newer, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_THROW(
        {
            while (src->read_block()) {
            }
        },
        LiveSourceEnded);
}

TEST_F(FileMonitor, RefusesWhatCannotBeFollowed)
{
    EXPECT_THROW(source()->open(48000, 1000000), LiveSourceError);  // an empty folder
    synth::write_recording(dir.path(), recording(1000000, 100));
    EXPECT_THROW(source()->open(96000, 1000000), LiveSourceError);  // another band than the session's
    EXPECT_EQ(source()->open(48000, 1000000), 48000);
}

}  // namespace
