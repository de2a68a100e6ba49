// Readers of the analysis buffer in RAM against the disk readers of the same bytes.
#include "recordings/planned_reader.h"
#include "recordings/sdr_data_file.h"

#include "recordings/radio_iq_ram.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

using namespace sdr_data_file;
using sdr_wav_header::SdrWavHeader;
using synth::SampleKind;
using json = json_value::Json;
namespace ram = radio_iq_ram;
namespace fs = std::filesystem;

namespace {

// Both readers of a pair get these same settings, so a difference in a result can only come from
// where the bytes are kept.
const json kSettings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// Binary mode keeps the bytes untranslated. A file that can't be opened gives an empty vector, not
// an error.
std::vector<std::uint8_t> file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies the values into a plain vector, so that two results compare by exact float equality
// whatever storage each Samples points to.
std::vector<float> got(const Samples& s) { return {s.values().begin(), s.values().end()}; }

class RamReaderTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ram_dir = dir / "live";
        fs::create_directories(ram_dir);
        // From here on a path inside ram_dir counts as a RAM path, which is what makes
        // get_data_file pick the RAM reader for it. The directory is built from dir of the base
        // fixture, so the base SetUp runs first.
        ram::use_folder(ram_dir);
    }
    void TearDown() override
    {
        // Both calls must come before the check below, which looks for a leftover shared memory
        // segment by name; Linux shows these as files in /dev/shm. The handles in files are still
        // alive at this point, since members are destroyed only after TearDown.
        ram::clear_all();
        ram::release_deleted();
        for (const auto& p : made)
            EXPECT_FALSE(fs::exists("/dev/shm/" + ram::segment_name(p))) << p;
        TempDirTest::TearDown();
    }

    // A Linrad recording written by the synthetic writer to disk, and the same
    // bytes in a RAM file of the same name (minus `cut` bytes at the end).
    std::pair<fs::path, fs::path> recording(SampleKind kind, int channels, std::int64_t frames, std::size_t cut = 0)
    {
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.kind = kind;
        r.signal.sampling_rate_hz = 96000;
        r.signal.num_iq_channels = channels;
        r.signal.frames = frames;
        r.signal.tones = {{1234.0, 0.6, 0.3, 0}, {-20000.0, 0.3, 1.0, 1}};
        r.signal.noise_rms = 0.01;
        r.signal.seed = 11;
        const fs::path disk = synth::write_recording(dir / "disk", r);
        auto bytes = file_bytes(disk);
        // cut must not exceed the file size, as the subtraction is unsigned.
        bytes.resize(bytes.size() - cut);
        const fs::path in_ram = ram_dir / disk.filename();
        // The 4096 spare bytes let a test append to the file afterwards through files.back().
        auto file = ram::create(in_ram, static_cast<std::int64_t>(bytes.size()) + 4096);
        file.write(bytes);
        made.push_back(in_ram);
        files.push_back(std::move(file));
        return {disk, in_ram};
    }

    fs::path ram_dir;
    // RAM paths whose segments TearDown expects to be gone. A test that creates a RAM file by
    // itself has to add the path here to have it checked.
    std::vector<fs::path> made;
    // Write handles kept open for the length of the test; the last one belongs to the latest
    // recording.
    std::vector<ram::RamFile> files;
};

struct Kind {
    SampleKind kind;
    int channels;
};

// RamReaderTest already brings the gtest base class, so only the parameter interface is added, not
// TestWithParam, which would bring a second one.
class SameFramesTest : public RamReaderTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(SameFramesTest, RamAndDiskReadersReturnTheSameFrames)
{
    const auto [disk, in_ram] = recording(GetParam().kind, GetParam().channels, 1000);
    ASSERT_TRUE(ram::is_ram_path(in_ram));

    const SdrWavHeader h_disk(disk, kSettings), h_ram(in_ram, kSettings);
    // Stops the test when no format was recognised; the comparison after it ties the disk format,
    // dereferenced below, to this one.
    ASSERT_TRUE(h_ram.format);
    EXPECT_EQ(h_ram.format, h_disk.format);
    EXPECT_EQ(h_ram.frames, h_disk.frames);
    EXPECT_EQ(h_ram.subtype, h_disk.subtype);
    EXPECT_EQ(h_ram.num_iq_channels, h_disk.num_iq_channels);
    EXPECT_EQ(h_ram.file_size_bytes, h_disk.file_size_bytes);

    const std::string format = *h_disk.format;
    auto from_disk = get_data_file(disk, format, kSettings);
    auto from_ram = get_data_file(in_ram, format, kSettings);
    // The format string is the same for both readers, so the path alone has to lead the factory to
    // the RAM reader.
    ASSERT_NE(dynamic_cast<detail::RamDataFile*>(from_ram.get()), nullptr);
    EXPECT_EQ(from_ram->prefetch_frame_count(), 0);
    for (const char* mode : {"a", "b", "ab"}) {
        // Each mode starts again at frame 17, and the three reads follow on from one another: 17 +
        // 1 + 400 + 582 = 1000, so the last one ends exactly at the end of the file.
        from_disk->seek(17);
        from_ram->seek(17);
        for (std::int64_t count : {1, 400, 582}) {
            const Samples d = from_disk->read(count, mode), r = from_ram->read(count, mode);
            // The shape is compared apart from the values, because the same run of floats could
            // come back with other rows and columns.
            EXPECT_EQ(r.rows, d.rows);
            EXPECT_EQ(r.columns, d.columns);
            EXPECT_EQ(r.flat, d.flat);
            EXPECT_EQ(got(r), got(d)) << mode << " " << count;
        }
    }

    // A window is a first frame and a count; 990 + 10 touches the end of the 1000 frames.
    const std::vector<Window> plan = {{0, 100}, {500, 250}, {990, 10}};
    auto planned_disk = get_planned_data_file(disk, format, kSettings, plan);
    auto planned_ram = get_planned_data_file(in_ram, format, kSettings, plan);
    ASSERT_NE(dynamic_cast<detail::RamPlannedDataFile*>(planned_ram.get()), nullptr);
    // Windows are picked by index and read out of order, so no read may depend on where the one
    // before it ended.
    for (std::size_t i : {2u, 0u, 1u})
        EXPECT_EQ(got(planned_ram->read(i, "ab")), got(planned_disk->read(i, "ab"))) << i;
}

// Packed 18-bit samples are not in this list: get_planned_data_file returns null for them, and the
// second half of the test needs a planned reader.
INSTANTIATE_TEST_SUITE_P(Kinds, SameFramesTest,
                         ::testing::Values(Kind{SampleKind::PCM_16, 1}, Kind{SampleKind::PCM_16, 2},
                                           Kind{SampleKind::PCM_24, 1}, Kind{SampleKind::PCM_24, 2},
                                           Kind{SampleKind::FLOAT, 2}));

TEST_F(RamReaderTest, ReadsStopAtTheLengthTheReaderWasMadeWith)
{
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 2, 100);
    const std::string format = *SdrWavHeader(disk, kSettings).format;
    detail::RamDataFile reader(in_ram, kSettings);
    // The constructor alone does not make the reader readable; a seek has to come first.
    EXPECT_THROW(reader.read(1), OSTRFileNotOpenException);
    EXPECT_THROW(reader.seek(100), OSTRSeekBeyondFileEndException);
    reader.seek(99);
    EXPECT_EQ(reader.read(1, "ab").rows, 1);
    // The failed read below must leave the position where it was, at the end of the file.
    const auto pos = reader.file_pos;
    EXPECT_THROW(reader.read(1), OSTRReadBeyondFileEndException);
    EXPECT_EQ(reader.file_pos, pos);

    // the file grows: this reader keeps its length, a new one sees more
    files.back().write(std::vector<std::uint8_t>(8 * 10, 0));
    EXPECT_THROW(reader.read(1), OSTRReadBeyondFileEndException);
    auto fresh = get_data_file(in_ram, format, kSettings);
    fresh->seek(109);
    EXPECT_EQ(fresh->read(1, "ab").rows, 1);
}

TEST_F(RamReaderTest, AFileEndingInsideAFrameSeeksToItsLastPart)
{
    // Cutting 3 bytes leaves 5 of the 8 bytes of the last frame. The reader counts 99 whole
    // frames, yet still accepts a seek to 99, where the partial frame starts; only the read fails.
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 2, 100, 3);
    detail::RamDataFile reader(in_ram, kSettings);
    EXPECT_EQ(reader.frames, 99);
    reader.seek(99);
    EXPECT_THROW(reader.read(1), OSTRReadBeyondFileEndException);
}

TEST_F(RamReaderTest, ADeletedFileFailsToOpenAndToRead)
{
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 1, 100);
    detail::RamDataFile reader(in_ram, kSettings);
    reader.seek(0);
    reader.close();
    EXPECT_THROW(reader.read(1), OSTRFileNotOpenException);
    reader.seek(10);  // opens again while the file is there
    EXPECT_EQ(reader.read(5).rows, 5);

    // The reader is open while its file is deleted, so the next read has to notice the deletion
    // itself.
    ASSERT_TRUE(ram::delete_(in_ram));
    try {
        reader.read(1);
        FAIL() << "read a deleted file";
    } catch (const OSTRFileReadFailedException& e) {
        // The text is the path, a colon and the text of the cause, which for a RAM file is again
        // the path.
        EXPECT_EQ(std::string(e.what()), in_ram.string() + ": " + in_ram.string());
        try {
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const fs::filesystem_error& cause) {
            EXPECT_EQ(cause.code(), std::errc::no_such_file_or_directory);
        }
    }
    reader.close();
    // After close the seek has to open the file again, and that failure has its own exception
    // type. The constructor below lets the filesystem_error through unwrapped.
    EXPECT_THROW(reader.seek(0), OSTRFileOpenFailedException);
    EXPECT_THROW(detail::RamDataFile(in_ram, kSettings), fs::filesystem_error);
}

TEST_F(RamReaderTest, ASlotGivenToAnotherFileReadsAsDeleted)
{
    ram::reserve(1, 100000);
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 1, 100);  // its own segment
    const auto bytes = file_bytes(disk);
    // These two paths are not added to made, so TearDown does not look for their segments.
    const fs::path first = ram_dir / "first.raw", second = ram_dir / "second.raw";
    // The write handle is a temporary that ends with this statement; the file stays and can be
    // opened by the reader below.
    ram::create(first, 100000, true).write(bytes);
    detail::RamDataFile reader(first, kSettings);
    reader.seek(0);
    ram::create(second, 100000, true).write(bytes);  // the one slot changes files
    // Both files hold the same bytes, so a stale read would return plausible samples. Only a check
    // of whom the slot belongs to can make this fail.
    EXPECT_THROW(reader.read(1), OSTRFileReadFailedException);
    ram::release_pool();
}

TEST_F(RamReaderTest, AFileShorterThanItsHeaderIsNotReadableYet)
{
    const fs::path in_ram = ram_dir / "early.raw";
    made.push_back(in_ram);
    // Ten bytes are fewer than the 41 that come before the samples in these Linrad files. The
    // header object is still built and reports the size, but no format.
    ram::create(in_ram, 100).write(std::vector<std::uint8_t>(10, 0));
    const SdrWavHeader header(in_ram, kSettings);
    EXPECT_FALSE(header.format);
    EXPECT_EQ(header.file_size_bytes, 10);
    EXPECT_THROW(get_data_file(in_ram, "Linrad", kSettings), OSTRFileOpenFailedException);
}

TEST_F(RamReaderTest, PlannedWindowsAreCheckedAtOpen)
{
    const auto [disk, in_ram] = recording(SampleKind::PCM_24, 2, 100);
    const std::string format = *SdrWavHeader(disk, kSettings).format;
    EXPECT_NO_THROW(detail::RamPlannedDataFile(in_ram, kSettings, {{90, 10}}));
    // 91 + 10 is one frame past the 100 in the file. The whole plan is refused when the reader is
    // made, although its first window fits.
    EXPECT_THROW(detail::RamPlannedDataFile(in_ram, kSettings, {{0, 10}, {91, 10}}), OSTRReadBeyondFileEndException);
    EXPECT_THROW(detail::RamPlannedDataFile(in_ram, kSettings, {{5, 0}}), OSTRReadBeyondFileEndException);
    detail::RamPlannedDataFile planned(in_ram, kSettings, {{0, 10}});
    EXPECT_THROW(planned.read(1), std::out_of_range);

    // formats without a plan-driven reader get none, in RAM too
    EXPECT_EQ(get_planned_data_file(in_ram, "Linrad_L18", kSettings, {{0, 10}}), nullptr);
    EXPECT_EQ(get_planned_data_file(in_ram, "WiNRADIO-RXW-G33", kSettings, {{0, 10}}), nullptr);
    // while the plain factory reads a RAM path from memory whatever its format says
    auto reader = get_data_file(in_ram, "WiNRADIO-RXW-G33", kSettings);
    // The file holds a Linrad recording, so the reader can't have taken its layout from the format
    // name passed in.
    EXPECT_NE(dynamic_cast<detail::RamDataFile*>(reader.get()), nullptr);
}

TEST_F(RamReaderTest, ReadWindowsAcrossRamFiles)
{
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 2, 200);
    const std::string format = *SdrWavHeader(disk, kSettings).format;
    // Two chunk lists over the same file become one plan for that path, with the windows numbered
    // in order: index 1 is the one of 50 frames from 150.
    const auto [plans, refs] = planned_reader::plan_from_chunk_lists({{{in_ram.string(), 0, 50}}, {{in_ram.string(), 150, 50}}});
    planned_reader::PlannedReaderSet set(format, kSettings, plans);
    auto direct = get_data_file(disk, format, kSettings);
    direct->seek(150);
    EXPECT_EQ(got(set.read(in_ram.string(), 1, "b")), got(direct->read(50, "b")));
    set.close();
}

}  // namespace

namespace {

TEST_F(RamReaderTest, ARamFileIsLinradWhateverItsName)
{
    const auto [disk, in_ram] = recording(SampleKind::PCM_16, 2, 100);
    const auto bytes = file_bytes(disk);
    // Each name follows the pattern of another format and carries figures that contradict the
    // header, such as sr48000 against 96000. The values below must come from the bytes alone.
    for (const char* name : {"gqrx_20240315_180000_7200000_2000000_fc.raw",
                             "iq_pcm24_ch1_cf5_sr48000_dt20240315-180000z.raw"}) {
        const fs::path path = ram_dir / name;
        made.push_back(path);
        // The capacity is exactly the content, here 41 + 100 * 8 = 841 bytes, with no room to
        // grow.
        files.push_back(ram::create(path, static_cast<std::int64_t>(bytes.size())));
        files.back().write(bytes);
        const SdrWavHeader h(path, kSettings);
        EXPECT_EQ(h.format, "Linrad-dual") << name;
        EXPECT_EQ(h.frames, 100) << name;
        EXPECT_EQ(h.data_start_pos, 41) << name;
        EXPECT_EQ(h.sampling_rate_hz, 96000) << name;
    }
}

}  // namespace
