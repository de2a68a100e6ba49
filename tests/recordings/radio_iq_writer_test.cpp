// Linrad raw files, the RAM writer, the rotating writer with its retention,
// and the writer thread.
#include "recordings/radio_iq_writer.h"

#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

using namespace radio_iq_writer;
namespace ram = radio_iq_ram;
using json = json_value::Json;

namespace {

const json kSettings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// Counts below subfolders too, so files in a session folder are included. The match is
// case-sensitive: a file named "loose.RAW" is not counted.
int raw_files(const fs::path& folder)
{
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        n += e.path().extension() == ".raw";
    return n;
}

// Turns whitespace-separated hex pairs into bytes. Extra blanks between pairs change nothing, so
// the expected strings can be grouped by frame.
std::vector<std::uint8_t> hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    return out;
}

// Packs the channels with pack_into and returns the bytes. A negative `frames` means the length of
// the first channel, so the order of the channels decides how many frames are asked for. An empty
// `chans` is not allowed, because chans[0] is read in that case.
std::vector<std::uint8_t> packed(std::vector<std::vector<Sample>> chans, int bits, std::int64_t frames = -1)
{
    Channels c;
    for (const auto& ch : chans)
        c.emplace_back(ch);
    std::vector<std::uint8_t> out;
    pack_into(c, frames < 0 ? static_cast<std::int64_t>(chans[0].size()) : frames, static_cast<int>(chans.size()),
              bits, out);
    return out;
}

void write_bytes(const fs::path& path, std::size_t count)
{
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// Gives each test its own folder for RAM files below the temporary folder, so RAM files and disk
// files of one test can be told apart by path.
class WriterTest : public TempDirTest {
protected:
    // The base class has to run first, because `dir` is used right after it to build ram_dir. The
    // RAM module is pointed at that folder before a test opens a writer.
    void SetUp() override
    {
        TempDirTest::SetUp();
        ram_dir = dir / "live";
        fs::create_directories(ram_dir);
        ram::use_folder(ram_dir);
    }
    // The RAM module keeps state outside the fixture, so files, pool and deleted entries are let
    // go here, before the base class tears down; otherwise one test's pool could reach the next
    // test.
    void TearDown() override
    {
        ram::clear_all();
        ram::release_pool();
        ram::release_deleted();
        TempDirTest::TearDown();
    }
    fs::path ram_dir;
};

}  // namespace

// ---- file format ----------------------------------------------------------------------------------

TEST(LinradFormat, HeaderIsTheFortyOneBytesReadersExpect)
{
    EXPECT_EQ(linrad_header(2000000, 7200000, 1, 16, 1706745599.0),
              hex("ff ff ff ff 00 00 c0 bf b7 6e d9 41 cd cc cc cc cc cc 1c 40 01 00 00 00 24 00 00 00 "
                  "01 00 00 00 02 00 00 00 80 84 1e 00 00"));
    // Two channels at 24 bits. The comparison starts at offset 24, after the fields that depend on
    // time and centre frequency, and still covers the end of the header.
    const auto two = linrad_header(192000, 0, 2, 24, 0.0);
    EXPECT_EQ(std::vector<std::uint8_t>(two.begin() + 24, two.end()),
              hex("2f 00 00 00 02 00 00 00 04 00 00 00 00 ee 02 00 00"));
    // Byte 24 depends on both sample width and channel count. Widths other than 24 share one value
    // per channel count: 36 for one channel, the same 0x24 as in the 16-bit header above, and 38
    // for two.
    for (int bits : {18, 32, 8}) {
        EXPECT_EQ(linrad_header(1, 0, 1, bits, 0.0)[24], 36) << bits;
        EXPECT_EQ(linrad_header(1, 0, 2, bits, 0.0)[24], 38) << bits;
    }
}

TEST(LinradFormat, StemNamesPrefixUtcStartCentreRateAndChannels)
{
    // One second before the end of January in UTC. A stem built from local time east of UTC would
    // already show February, so the expected text also pins the time zone.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1706745599));
    EXPECT_EQ(linrad_stem("sdr", when, 7200000, 2000000, 1), "sdr_20240131_235959_c7200000_s2000000");
    EXPECT_EQ(linrad_stem("sdr", when, 7200000, 2000000, 2), "sdr_20240131_235959_c7200000_s2000000d");
    // a prefix never reaches outside the folder
    EXPECT_EQ(linrad_stem("../x/y", when, 1, 2, 1), "sdr.._x_y_20240131_235959_c1_s2");
    // An empty prefix falls back to "sdr", so a stem does not begin with the underscore before the
    // date.
    EXPECT_EQ(linrad_stem("", when, 1, 2, 1), "sdr_20240131_235959_c1_s2");
}

TEST(LinradFormat, PackingRoundsHalvesToEvenAndLimits)
{
    struct Case {
        float value;
        int bits;
        const char* bytes;
    };
    // A sample is scaled by 32768 or 8388608, rounded and then limited. At 16 bits 0.5 gives
    // 16384, which is 00 40 in little-endian order. 1.0 gives 32768, one too many, and is held at
    // 32767, while -1.0 fits exactly. The values 0.5, 1.5 and 2.5 steps become 0, 2 and 2, which
    // tells rounding to even from rounding up.
    const Case cases[] = {
        {0.5f, 16, "00 40"},          {-0.5f, 16, "00 c0"},          {1.0f, 16, "ff 7f"},
        {-1.0f, 16, "00 80"},         {2.0f, 16, "ff 7f"},           {0.5f / 32768, 16, "00 00"},
        {1.5f / 32768, 16, "02 00"},  {2.5f / 32768, 16, "02 00"},   {0.5f, 24, "00 00 40"},
        {-0.5f, 24, "00 00 c0"},      {1.0f, 24, "ff ff 7f"},        {-1.0f, 24, "00 00 80"},
        {-1.0f / 8388608, 24, "ff ff ff"}, {-3.0f, 24, "00 00 80"},
    };
    for (const Case& c : cases) {
        const auto out = packed({{Sample(c.value, 0.0f)}}, c.bits);
        const auto want = hex(c.bytes);
        // Only the real part is compared. The bytes of the zero imaginary part follow it in `out`,
        // so the output is cut to the length of the expected text.
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(want.size())), want)
            << c.value << " at " << c.bits;
    }
}

TEST(LinradFormat, TwoChannelsInterleaveFrameByFrameAndTheBlockIsCut)
{
    const std::vector<Sample> a{{0.5f, -0.5f}, {0.25f, 0.0f}, {0.0f, 0.25f}};
    const std::vector<Sample> b{{-1.0f, 1.0f}, {0.0f, 0.5f}, {0.5f, 0.5f}, {0.9f, 0.9f}};
    EXPECT_EQ(packed({a, b}, 16),
              hex("00 40 00 c0 00 80 ff 7f  00 20 00 00 00 00 00 40  00 00 00 20 00 40 00 40"));
    // An explicit count of 2 cuts the block: two mono frames of 4 bytes each, and the third sample
    // of `a` is not packed.
    EXPECT_EQ(packed({a}, 16, 2), hex("00 40 00 c0 00 20 00 00"));
    // With `b` first four frames are asked for, but `a` has only three. A channel that is too
    // short is refused instead of being filled up.
    EXPECT_THROW(packed({b, a}, 16), std::invalid_argument);
}

// ---- disk and RAM files ------------------------------------------------------------------------------

TEST_F(WriterTest, FilesReadBackThroughTheReadersWithTheWrittenSamples)
{
    // The sample values are multiples of 1/1024 and 1/2048, which are whole steps at 16 bits: i /
    // 2048 becomes 16 * i. Packing therefore loses nothing, and the read-back can be compared
    // without a tolerance for quantisation.
    std::vector<Sample> a(1000), b(1000);
    for (int i = 0; i < 1000; ++i) {
        a[i] = {static_cast<float>(i - 500) / 1024.0f, 0.25f};
        b[i] = {-0.125f, static_cast<float>(i) / 2048.0f};
    }
    for (bool in_ram : {false, true}) {
        for (int bits : {16, 24}) {
            std::unique_ptr<LinradWriter> w;
            if (in_ram)
                w = std::make_unique<RamLinradWriter>(ram_dir, 48000, 7200000, 2, bits, "sdr", 41 + 12 * 1000);
            else
                w = std::make_unique<LinradWriter>(dir, 48000, 7200000, 2, bits);
            const fs::path path = w->open();
            EXPECT_EQ(ram::is_ram_path(path), in_ram);
            EXPECT_EQ(w->write({a, b}), 1000);
            w->close();
            // Counted after close(), so the answer must not depend on the file still being open.
            EXPECT_EQ(w->frames_on_disk(), 1000);

            const sdr_wav_header::SdrWavHeader h(path, kSettings);
            ASSERT_TRUE(h.format) << path;
            EXPECT_EQ(h.frames, 1000);
            EXPECT_EQ(h.sampling_rate_hz, 48000);
            EXPECT_EQ(h.center_frequency_hz, 7200000);
            EXPECT_EQ(h.num_iq_channels, 2);
            auto reader = sdr_data_file::get_data_file(path, *h.format, kSettings);
            reader->seek(0);
            const auto s = reader->read(1000, "ab");
            ASSERT_EQ(s.rows, 1000);
            for (int i = 0; i < 1000; i += 97) {
                EXPECT_FLOAT_EQ(s.at(i, 0), a[i].real());
                EXPECT_FLOAT_EQ(s.at(i, 1), a[i].imag());
                EXPECT_FLOAT_EQ(s.at(i, 2), b[i].real());
                EXPECT_FLOAT_EQ(s.at(i, 3), b[i].imag());
            }
            reader->close();
            // The stem does not contain the bit depth, so a file left behind would make the next
            // pass take a numbered name. A RAM file has to be removed through its own module.
            if (in_ram)
                ram::delete_(path);
            else
                fs::remove(path);
        }
    }
}

TEST_F(WriterTest, ATakenNameGetsTheNextNumber)
{
    std::vector<fs::path> names;
    for (bool in_ram : {false, true}) {
        std::vector<std::unique_ptr<LinradWriter>> ws;
        // three writers opened in one second share a stem
        for (int i = 0; i < 3; ++i) {
            if (in_ram)
                ws.push_back(std::make_unique<RamLinradWriter>(ram_dir, 2000000, 7200000, 1, 16, "sdr", 100));
            else
                ws.push_back(std::make_unique<LinradWriter>(dir, 2000000, 7200000, 1, 16));
        }
        std::vector<fs::path> paths;
        for (auto& w : ws)
            paths.push_back(w->open());
        // The numbering is only reached when the stems are equal, and the stem contains the
        // second. The writers open in order, so equal seconds for the first and the last cover the
        // middle one as well. A tick in between skips the test instead of failing it.
        if (std::chrono::floor<std::chrono::seconds>(*ws[0]->date) !=
            std::chrono::floor<std::chrono::seconds>(*ws[2]->date))
            GTEST_SKIP() << "the clock ticked a second between the opens";
        const std::string stem = paths[0].stem().string();
        EXPECT_TRUE(stem.ends_with("_c7200000_s2000000")) << stem;
        EXPECT_EQ(paths[1].filename(), stem + "_2.raw");
        EXPECT_EQ(paths[2].filename(), stem + "_3.raw");
        EXPECT_EQ(ws[0]->open(), paths[0]);  // a second open only answers the path
    }
}

TEST_F(WriterTest, CountsAndRoomFollowWhatReachedTheFile)
{
    // A rate of 0 and a file that was never opened: duration must come out as 0.0 without dividing
    // by the rate, and a write before open() takes no frames.
    LinradWriter closed(dir, 0, 0, 1, 16);
    EXPECT_EQ(closed.frames_on_disk(), 0);
    EXPECT_EQ(closed.duration_seconds(), 0.0);
    const std::vector<Sample> block(10);
    EXPECT_EQ(closed.write({block}), 0);

    LinradWriter w(dir, 1000, 0, 1, 16);
    const fs::path path = w.open();
    EXPECT_EQ(w.write({block}), 10);
    // Ten mono 16-bit frames of 4 bytes follow the 41-byte header, and 10 frames at 1000 Hz last
    // 0.01 s.
    EXPECT_EQ(w.size_bytes(), 41 + 40);
    EXPECT_DOUBLE_EQ(w.duration_seconds(), 0.01);
    w.close();
    EXPECT_EQ(w.write({block}), 0);
    // Shorter than the header: the count must stop at 0 and not turn negative.
    fs::resize_file(path, 40);
    EXPECT_EQ(w.frames_on_disk(), 0);
    // Ten bytes of data hold two whole frames of 4 bytes; the 2 bytes left over do not count.
    fs::resize_file(path, 41 + 10);
    EXPECT_EQ(w.frames_on_disk(), 2);

    // A capacity of 0 is raised to 41 bytes, so the header always has room.
    RamLinradWriter tiny(ram_dir, 1000, 0, 1, 16, "sdr", 0);
    EXPECT_EQ(tiny.capacity_bytes, 41);
    // 141 bytes less the header leave 100, which is exactly 25 frames. That is the border the two
    // checks after open() stand on.
    RamLinradWriter r(ram_dir, 1000, 0, 1, 16, "sdr", 141);
    EXPECT_TRUE(r.has_room_for(1000000));  // not open yet
    r.open();
    EXPECT_TRUE(r.has_room_for(25));
    EXPECT_FALSE(r.has_room_for(26));
    EXPECT_EQ(r.write({std::vector<Sample>(20)}), 20);
    EXPECT_EQ(r.frames_on_disk(), 20);
    // Twenty of the 25 frames are used, so a block of six is one too many. The write throws and
    // also leaves the writer closed.
    try {
        r.write({std::vector<Sample>(6)});
        FAIL() << "a full RAM file takes no more";
    } catch (const IqWriterError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Recording failed: ")) << e.what();
    }
    EXPECT_FALSE(r.is_open());
}

TEST(WriterSizes, FreeBytesAndRamFileSeconds)
{
    const auto here = free_bytes(fs::temp_directory_path());
    ASSERT_TRUE(here);
    // The folder asked about need not exist yet, so free space can be checked before a recording
    // folder is created.
    EXPECT_TRUE(free_bytes(fs::temp_directory_path() / "a" / "b" / "c"));
    // The buffer is split into five slots of 200000000 bytes. The expected time is 183999959 bytes
    // at 8000000 bytes a second; with the 41-byte header that is 184000000, which leaves 16000000
    // bytes of the slot, or two seconds, unplanned.
    EXPECT_DOUBLE_EQ(ram_file_seconds(1000000000, 8000000), 22.999994875);
    EXPECT_EQ(ram_file_seconds(0, 8000000), 0.0);
    EXPECT_EQ(ram_file_seconds(1000000000, 0), 0.0);
    // NaN needs its own case, because a comparison such as "size <= 0" is false for it.
    EXPECT_EQ(ram_file_seconds(std::nan(""), 8000000), 0.0);
    // A fifth of this buffer is 20000000 bytes, less than one second at 120000000 bytes a second.
    // The answer is 0.0, not a negative time.
    EXPECT_EQ(ram_file_seconds(100000000, 120000000), 0.0);
}

// ---- rotating writer ---------------------------------------------------------------------------------

namespace {

// Options shared by the tests below. By default files last five minutes and the limit is 0, under
// which the rotation test keeps its closed file.
RotatingLinradWriter::Options opts(double minutes = 5.0, std::int64_t limit = 0,
                                   const char* action = FULL_DELETE_FILE)
{
    RotatingLinradWriter::Options o;
    o.file_minutes = minutes;
    o.limit_bytes = limit;
    o.full_action = action;
    return o;
}

}  // namespace

TEST_F(WriterTest, RamBufferOfOneGbIsFiveSlotsOfAFifth)
{
    auto o = opts();
    o.in_ram = true;
    o.limit_bytes = 1000000000;
    o.clear_folder = true;
    RotatingLinradWriter w(ram_dir, 2000000, 7200000, 1, 16, o);
    // Adding 0.5 rounds to the nearest frame. The plain quotient of 22.999994875 s would be
    // 45999989.75 frames and round up to 45999990, so the expected number shows that file_seconds
    // is already cut to whole frames.
    EXPECT_EQ(static_cast<std::int64_t>(w.file_seconds * 2000000 + 0.5), 45999989);
    EXPECT_EQ(w.planned_file_bytes(), 41 + 45999989 * 4);
    const fs::path first = w.open();
    EXPECT_TRUE(ram::is_ram_path(first));
    // The pool slot is the full fifth, 200000000 bytes, and so larger than the 183999997 bytes
    // planned for a file.
    EXPECT_EQ(ram::pool_capacity(), 200000000);
    ASSERT_TRUE(ram::detail::_directory_header());
    EXPECT_EQ(ram::detail::_directory_header()->count, 5u);
    w.close();
}

TEST_F(WriterTest, RotationComesBeforeABlockAndNeverSplitsOne)
{
    // 300 s files at 2 kHz with blocks of 700 frames: the arithmetic of
    // 2 MHz with blocks of 700 000, at a thousandth of the bytes.
    RotatingLinradWriter w(dir, 2000, 0, 1, 16, opts(5.0));
    const fs::path first = w.open();
    // take_new_files() hands out each path once: the second call is empty until another file is
    // opened.
    EXPECT_EQ(w.take_new_files(), std::vector<fs::path>{first});
    EXPECT_TRUE(w.take_new_files().empty());
    const std::vector<Sample> block(700);
    // A file is due after 600000 frames. After 857 blocks there are 599900, so block 858 still
    // goes into the first file and takes it to 600600 frames, or 300.3 s. Only block 859 finds the
    // file full and opens the next one.
    for (int i = 1; i <= 858; ++i)
        ASSERT_EQ(w.write({block}), 700);
    EXPECT_EQ(w.file_path(), first);
    EXPECT_DOUBLE_EQ(w.duration_seconds(), 300.3);
    w.write({block});
    const auto second = w.take_new_files();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first);
    EXPECT_LE(w.frames_on_disk(), 700);  // what is still buffered does not count
    EXPECT_EQ(fs::file_size(first), 41u + 858u * 700u * 4u);
    w.close();
    EXPECT_EQ(fs::file_size(second[0]), 41u + 700u * 4u);
    // After close() there is no current file, so the count is 0 and writes take nothing, but
    // files() still remembers both paths.
    EXPECT_EQ(w.frames_on_disk(), 0);
    EXPECT_EQ(w.write({block}), 0);
    EXPECT_EQ(w.files().size(), 2u);
}

TEST_F(WriterTest, ALimitThatUsedPlusPlannedMeetsFitsOneByteMoreDeletesTheOldest)
{
    // 30 s files of 1 kHz mono 16-bit: 41 + 120000 bytes planned.
    const std::int64_t planned = 41 + 120000;
    // used + planned == limit: the next file fits, nothing is deleted
    {
        const fs::path root = dir / "fits";
        // When the third file is about to open, two closed files are on disk: 2 * planned used
        // plus planned for the next one equals the limit exactly.
        RotatingLinradWriter w(root, 1000, 0, 1, 16, opts(0.5, 3 * planned));
        w.open();
        const std::vector<Sample> block(30000);
        for (int i = 0; i < 3; ++i)
            w.write({block});  // two closed files of `planned` bytes before the third opens
        EXPECT_EQ(w.files().size(), 3u);
        EXPECT_EQ(raw_files(root), 3);
    }
    // one byte less: the oldest closed file goes, never the one just closed
    {
        const fs::path root = dir / "over";
        RotatingLinradWriter w(root, 1000, 0, 1, 16, opts(0.5, 3 * planned - 1));
        w.open();
        const std::vector<Sample> block(30000);
        for (int i = 0; i < 3; ++i)
            w.write({block});  // file 1 goes before the third opens
        // files() keeps listing what was opened, including a deleted file, so it says 3 while the
        // disk holds 2.
        EXPECT_EQ(w.files().size(), 3u);
        EXPECT_EQ(raw_files(root), 2);
        // The first path is not checked for absence: within the same second the third file can
        // take the name that the first one freed.
        EXPECT_TRUE(fs::exists(w.files()[1]));
        EXPECT_TRUE(fs::exists(w.files()[2]));
    }
    // a single file larger than the limit: all but the file just closed go
    {
        const fs::path root = dir / "small";
        // The limit is below the 120041 bytes of a single file. Under the delete action the writer
        // still opens and goes on, keeping the file just closed and the current one.
        RotatingLinradWriter w(root, 1000, 0, 1, 16, opts(0.5, 1000));
        w.open();
        const std::vector<Sample> block(30000);
        for (int i = 0; i < 4; ++i)
            w.write({block});
        EXPECT_EQ(w.files().size(), 4u);
        EXPECT_EQ(raw_files(root), 2);
        EXPECT_TRUE(fs::exists(w.files()[2]));
        EXPECT_TRUE(fs::exists(w.files()[3]));
    }
}

TEST_F(WriterTest, StopActionRefusesToBeginOverTheLimitAndEndsTheRecordingLater)
{
    RotatingLinradWriter none(dir / "a", 1000, 0, 1, 16, opts(0.5, 1000, FULL_STOP));
    // The folder is filled after the writer is constructed and before open(), so the decision to
    // refuse has to be taken in open().
    fs::create_directories(dir / "a");
    write_bytes(dir / "a" / "old.raw", 10);
    try {
        none.open();
        FAIL() << "the session must not begin";
    } catch (const IqWriterError& e) {
        // Both sizes are far below a tenth of a gigabyte, so they are shown as 0.0 in the message.
        EXPECT_EQ(std::string(e.what()),
                  "Recording stopped: the data limit of 0.0 GB is reached (0.0 GB written). The live analysis "
                  "stops with it, because it reads what is recorded.");
    }
    EXPECT_TRUE(fs::exists(dir / "a" / "old.raw"));

    const std::int64_t planned = 41 + 120000;
    // Room for exactly two files. The third block needs a third file and throws; after that the
    // writer is finished and answers 0 instead of throwing again.
    RotatingLinradWriter w(dir / "b", 1000, 0, 1, 16, opts(0.5, 2 * planned, FULL_STOP));
    w.open();
    const std::vector<Sample> block(30000);
    w.write({block});
    w.write({block});
    EXPECT_THROW(w.write({block}), IqWriterError);
    EXPECT_EQ(w.write({block}), 0);
    EXPECT_TRUE(w.take_new_files().size() == 2);
}

TEST_F(WriterTest, DeleteSessionTakesTheOldestOtherSessionWholeAndNeverLooseFiles)
{
    const fs::path root = dir / "rec";
    fs::create_directories(root / "20240101_000000" / "deeper");
    fs::create_directories(root / "20240102_000000");
    write_bytes(root / "loose.RAW", 500000);
    write_bytes(root / "20240101_000000" / "a.raw", 300000);
    write_bytes(root / "20240101_000000" / "analysis.orl", 5000);
    write_bytes(root / "20240102_000000" / "b.raw", 300000);
    // The times are set by hand an hour apart, because files written within moments of each other
    // have no dependable order. The loose file is made the oldest, so its survival cannot be a
    // matter of age.
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::last_write_time(root / "loose.RAW", t0);
    fs::last_write_time(root / "20240101_000000" / "a.raw", t0 + std::chrono::hours(1));
    fs::last_write_time(root / "20240102_000000" / "b.raw", t0 + std::chrono::hours(2));

    // 500000 + 600000 listed; a 120041-byte file needs one session gone
    auto o = opts(0.5, 1000000, FULL_DELETE_SESSION);
    o.session_subfolder = true;
    // Without the loose file only 600000 bytes would be used and a new file would fit, so the
    // deletion shows that it counts towards the limit. With the older session gone, 800000 +
    // 120041 stays below 1000000 and the newer session is kept.
    RotatingLinradWriter w(root, 1000, 0, 1, 16, o);
    const fs::path first = w.open();
    EXPECT_FALSE(fs::exists(root / "20240101_000000"));
    EXPECT_TRUE(fs::exists(root / "20240102_000000" / "b.raw"));
    EXPECT_TRUE(fs::exists(root / "loose.RAW"));
    // With session_subfolder the writer moves its `folder` to a new folder of its own, and the
    // files are created there and not in the root.
    EXPECT_TRUE(_same_folder(first.parent_path(), w.folder));
    EXPECT_NE(w.folder, root);
    w.close();
}

TEST_F(WriterTest, OwnerIsAskedBeforeAFileGoesAndItsListIsSpent)
{
    const std::int64_t planned = 41 + 120000;
    std::vector<fs::path> asked;
    bool let_go = false;
    std::vector<fs::path> offered;
    auto o = opts(0.5, 2 * planned);
    // The callbacks hold references to `let_go` and `offered`, so the test can change the owner's
    // answer and list between writes. A refusal keeps the file, and the recording goes on above
    // the limit.
    o.release_file = [&](const fs::path& p) {
        asked.push_back(p);
        return let_go;
    };
    o.session_files = [&] { return offered; };
    RotatingLinradWriter w(dir, 1000, 0, 1, 16, o);
    w.open();
    const std::vector<Sample> block(30000);
    w.write({block});
    w.write({block});  // file 2; file 1 fits
    offered = w.files();
    w.write({block});  // file 3 needs file 1 gone; the owner refuses
    // One question only: file 2 has just been closed and is not a candidate, although the space is
    // still short after the refusal.
    ASSERT_EQ(asked.size(), 1u);
    const auto files = w.files();
    EXPECT_EQ(asked[0], files[0]);
    EXPECT_TRUE(fs::exists(files[0]));
    let_go = true;
    // Three closed files and a fourth to come against room for two: files 1 and 2 must both go.
    // File 3 has just been closed and stays.
    offered = w.files();
    w.write({block});  // file 4: the oldest two go now
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], files[0]);
    EXPECT_EQ(asked[2], files[1]);
    // names free again within one second are taken again, so count files
    EXPECT_EQ(raw_files(dir), 2);
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(w.files().back()));
    w.close();
}

TEST_F(WriterTest, ClearingTheBufferRemovesOnlyWhatTheWriterMade)
{
    fs::create_directories(dir / "20240101_000000");
    fs::create_directories(dir / "photos");
    write_bytes(dir / "old.raw", 10);
    write_bytes(dir / "notes.txt", 10);
    write_bytes(dir / "20240101_000000" / "x.orl", 10);
    auto o = opts(0.5);
    o.clear_folder = true;
    RotatingLinradWriter w(dir, 1000, 0, 1, 16, o);
    const fs::path first = w.open();
    EXPECT_FALSE(fs::exists(dir / "old.raw"));
    EXPECT_FALSE(fs::exists(dir / "20240101_000000"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "photos"));
    EXPECT_TRUE(fs::exists(first));
    w.close();
}

// ---- writer thread ---------------------------------------------------------------------------------------

namespace {

// Records the blocks that reach it; fails or stalls on request.
class Probe : public RotatingLinradWriter {
public:
    Probe(const fs::path& folder, std::int64_t rate) : RotatingLinradWriter(folder, rate, 0, 1, 16, opts()) {}
    std::int64_t write(const Channels& c) override
    {
        if (stall_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
        // fail_at counts from 1. The failing block is not put into `seen`, so a value of 3 leaves
        // two entries there.
        if (fail_at && static_cast<int>(seen.size()) + 1 == fail_at)
            throw IqWriterError("Recording failed: disk gone");
        // The real part of the first sample serves as the mark of the block.
        seen.push_back(c[0][0].real());
        return RotatingLinradWriter::write(c);
    }
    std::vector<float> seen;
    int fail_at = 0;
    int stall_ms = 0;
};

// Holds every write past the first `let_through` until the test opens the
// gate; records the blocks that pass.
class Gate : public RotatingLinradWriter {
public:
    Gate(const fs::path& folder) : RotatingLinradWriter(folder, 1000, 0, 1, 16, opts()) {}
    std::int64_t write(const Channels& c) override
    {
        // The lock is held through the real write and given up only while waiting, so the counters
        // and `seen` change under one mutex.
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        // `entered` already includes this call, and one thread does the writing, so it is the
        // number of the current write. Write 21 therefore waits after let(20).
        changed.wait(lock, [&] { return open_gate || entered <= let_through; });
        seen.push_back(c[0][0].real());
        return RotatingLinradWriter::write(c);
    }
    // `writes` is a total since the start and not an addition to what was let through before.
    void let(int writes)
    {
        {
            std::lock_guard lock(mutex);
            let_through = writes;
        }
        changed.notify_all();
    }
    void let_all()
    {
        {
            std::lock_guard lock(mutex);
            open_gate = true;
        }
        changed.notify_all();
    }
    // Returns once that many writes have begun. The last of them may still be held at the gate.
    void wait_entered(int writes)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= writes; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int let_through = 0;
    bool open_gate = false;
    std::vector<float> seen;
};

}  // namespace

// The writer thread is held at chosen blocks, so what is copied afresh and
// what is recycled does not depend on how the threads are scheduled.
TEST_F(WriterTest, AsyncWriterKeepsOrderRecyclesAndDrainsOnClose)
{
    auto gate = std::make_unique<Gate>(dir);
    // Taken before the move, because the test still needs the gate after the AsyncWriter owns it.
    // It is valid as long as `a` lives.
    Gate* g = gate.get();
    AsyncWriter a(std::move(gate));
    ASSERT_EQ(a.max_frames, 2000);
    a.open();
    std::vector<Sample> block(100);
    int written = 0;
    const auto write_next = [&] {
        // The same vector is changed and passed again each time. The order check at the end holds
        // only if the writer copies the samples before write() returns.
        block[0] = Sample(static_cast<float>(written++) / 1024.0f, 0);
        ASSERT_EQ(a.write({block}), 100);
    };
    // the thread holds the first block, the backlog (2000 frames) the next
    // 20: each a copy of its own
    write_next();
    // Once the first block is at the gate it no longer takes up backlog, so the next 20 blocks of
    // 100 frames fill the 2000 exactly without holding up the test.
    g->wait_entered(1);
    for (int i = 0; i < 20; ++i)
        write_next();
    EXPECT_EQ(a.fresh_copies(), 21);
    // once 20 are written and the thread holds the 21st, the free list is full
    g->let(20);
    g->wait_entered(21);
    // This number must not exceed 20: the thread is held at write 21, so the backlog takes 20 more
    // blocks at most, and only 20 buffers have come back for reuse.
    const auto recycled = static_cast<int>(AsyncWriter::MAX_FREE_BUFFERS);
    for (int i = 0; i < recycled; ++i)
        write_next();
    EXPECT_EQ(a.fresh_copies(), 21) << "every block after a full free list is recycled";
    // free running: what the backlog holds when it is closed is written too
    g->let_all();
    for (int i = 0; i < 200; ++i)
        write_next();
    a.close();
    // close() has drained the backlog and ended the writing, so `seen` can be read here without
    // the gate's mutex.
    ASSERT_EQ(g->seen.size(), static_cast<std::size_t>(written));
    for (int i = 0; i < written; ++i)
        EXPECT_EQ(g->seen[i], static_cast<float>(i) / 1024.0f) << i;
    EXPECT_EQ(a.frames_on_disk(), 0);
    EXPECT_EQ(a.write({block}), 0);
    // A file lasts 300000 frames here, far more than the test writes, so the size of a single file
    // accounts for every block.
    EXPECT_EQ(fs::file_size(*a.file_path()), 41u + static_cast<std::uintmax_t>(written) * 100u * 4u);
}

TEST_F(WriterTest, AFullBacklogHoldsTheProducerUntilTheThreadTakesABlock)
{
    auto gate = std::make_unique<Gate>(dir);
    Gate* g = gate.get();
    AsyncWriter a(std::move(gate));
    ASSERT_EQ(a.max_frames, 2000);
    a.open();
    const std::vector<Sample> block(1500);
    EXPECT_EQ(a.write({block}), 1500);  // taken by the thread, which waits at the gate
    {
        // Until the thread has taken the first block it still counts as backlog, and the second
        // write would itself have to wait for room.
        std::unique_lock lock(g->mutex);
        g->changed.wait(lock, [&] { return g->entered == 1; });
    }
    EXPECT_EQ(a.write({block}), 1500);  // queued: 1500 of 2000
    std::atomic<bool> third_done{false};
    std::thread producer([&] {
        a.write({block});  // 3000 > 2000: waits for room
        third_done = true;
    });
    // The pause can only catch a producer that returns too early. A slow machine makes the check
    // weaker but does not make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third_done);
    g->let_all();
    // Joined before close(), so the third block is accepted before the writer shuts down and the
    // file size below is certain.
    producer.join();
    EXPECT_TRUE(third_done);
    a.close();
    EXPECT_EQ(fs::file_size(*a.file_path()), 41u + 3u * 1500u * 4u);
}

TEST_F(WriterTest, AWriterThreadFailureIsRaisedOnceAtTheNextWrite)
{
    auto probe = std::make_unique<Probe>(dir, 1000);
    Probe* p = probe.get();
    p->fail_at = 3;
    AsyncWriter a(std::move(probe));
    a.open();
    const std::vector<Sample> block(100);
    bool raised = false;
    // The thread fails on its own time, so which write() reports it is not fixed. The loop goes on
    // until the error arrives, and the short sleep gives the thread time to reach the third block.
    for (int i = 0; i < 100 && !raised; ++i) {
        try {
            a.write({block});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } catch (const IqWriterError& e) {
            raised = true;
            EXPECT_EQ(std::string(e.what()), "Recording failed: disk gone");
        }
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(a.write({block}), 0);  // reported once; the thread has ended
    EXPECT_EQ(p->seen.size(), 2u);
    a.close();
}

TEST_F(WriterTest, AnAbandonedCloseNeverClosesUnderAWrite)
{
    auto probe = std::make_unique<Probe>(dir, 1000);
    Probe* p = probe.get();
    // Set before the AsyncWriter gets the probe, so the writer thread does not see it change. Five
    // stalled blocks need about 500 ms, far beyond the 20 ms that close() waits.
    p->stall_ms = 100;
    AsyncWriter a(std::move(probe));
    a.close_timeout = std::chrono::milliseconds(20);
    a.open();
    const std::vector<Sample> block(100);
    for (int i = 0; i < 5; ++i)
        a.write({block});
    a.close();  // gives up waiting, then waits for the one write in progress
    // Reading `seen` without a lock relies on close() having waited for the write in progress. At
    // least one block has passed, and the rest of the backlog was given up.
    const auto seen = p->seen.size();
    EXPECT_GE(seen, 1u);
    EXPECT_LT(seen, 5u);
    EXPECT_EQ(a.frames_on_disk(), 0);
}

TEST_F(WriterTest, ASessionNeverEmptiesTheHomeFolderOrADriveRoot)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    write_bytes(home / "keep.raw", 10);
    // HOME points to a folder of the test, so the home check is exercised without touching the
    // real home folder.
    const ScopedEnv home_env("HOME", home.string());
    auto o = opts(0.5);
    o.clear_folder = true;
    // The second folder is the real root of the file system, so open() has to refuse before it
    // clears anything.
    for (const fs::path& folder : {home, fs::path("/")}) {
        RotatingLinradWriter w(folder, 1000, 0, 1, 16, o);
        try {
            w.open();
            ADD_FAILURE() << folder << " was taken as a buffer";
        } catch (const IqWriterError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The analysis buffer folder " + folder.string() + " is "))
                << e.what();
        }
    }
    EXPECT_TRUE(fs::exists(home / "keep.raw"));
    // nor the normal-storage folder, one inside it or one around it
    fs::create_directories(dir / "store" / "inner");
    write_bytes(dir / "store" / "kept.raw", 10);
    // The three relations to the protected folder: the same folder, one inside it and one that
    // contains it. The last matters because clearing a parent could reach into the storage below
    // it.
    for (const fs::path& folder : {dir / "store", dir / "store" / "inner", dir}) {
        auto guarded = o;
        guarded.protected_folder = dir / "store";
        RotatingLinradWriter w(folder, 1000, 0, 1, 16, guarded);
        EXPECT_THROW(w.open(), IqWriterError) << folder;
    }
    EXPECT_TRUE(fs::exists(dir / "store" / "kept.raw"));
}
