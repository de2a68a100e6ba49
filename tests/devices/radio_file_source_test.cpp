// The File Monitor source and its monitored recording on growing Linrad
// recordings written by tools/synth, paced by a clock the test drives.
#include "devices/radio_file_source.h"

#include "devices/file_monitor.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using J = json_value::Json;
namespace fs = std::filesystem;
namespace fm = file_monitor;
namespace rfs = radio_file_source;
using radio_live_source::LiveSourceEnded;
using radio_live_source::LiveSourceError;
using std::chrono::microseconds;

namespace {

const synth::UtcTime T0{std::chrono::seconds{1710496800}};  // 2024-03-15 10:00:00 UTC

synth::UtcTime plus(synth::UtcTime t, double seconds) { return t + microseconds(std::llround(seconds * 1e6)); }

// A Linrad recording of PCM_16 values that the test grows by hand.
struct Growing {
    synth::Recording r;
    fs::path path;
    std::int64_t frames = 0;

    Growing(const fs::path& folder, const std::string& name, std::int64_t rate, std::int64_t frames0,
            synth::UtcTime start = T0, std::int64_t centre = 1000000, int channels = 1)
    {
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = rate;
        r.signal.num_iq_channels = channels;
        r.signal.tones = {{1000, 0.5, 0, 0}};
        if (channels == 2)
            r.signal.tones.push_back({-2000, 0.25, 0, 1});
        r.signal.frames = frames0;
        r.center_frequency_hz = centre;
        r.start = start;
        r.file_name = name;
        path = synth::write_recording(folder, r);
        frames = frames0;
    }
    void grow(std::int64_t more)
    {
        // Encodes the same signal from the frame where the file ends, so the tones run on without
        // a break. The stream is a temporary that is closed at the end of its statement, so the
        // bytes are in the file before frames counts them.
        const auto bytes = synth::encode(r.signal, r.kind, frames, more);
        std::ofstream(path, std::ios::app | std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        frames += more;
    }
    // value v (I, Q, ...) of frame f as the reader converts it
    float value(std::int64_t frame, int v) const
    {
        const int per_frame = 2 * r.signal.num_iq_channels;
        return synth::expected(r.signal, r.kind, frame, 1)[static_cast<std::size_t>(v % per_frame)];
    }
};

class Source : public ::testing::Test {
protected:
    void SetUp() override { fm::clear_cache(); }
    std::unique_ptr<rfs::FileMonitorSource> source(const fs::path& path, J channels = J::array({0}))
    {
        return std::make_unique<rfs::FileMonitorSource>(
            J{{"source", "file_monitor"}, {"path", path.string()}, {"channels", std::move(channels)}},
            [this] { return now; });
    }
    // the source opened, sized and started at `now`
    std::unique_ptr<rfs::FileMonitorSource> started(const fs::path& path, std::int64_t rate, std::size_t block,
                                                   J channels = J::array({0}))
    {
        auto s = source(path, std::move(channels));
        s->open(static_cast<double>(rate), 1000000);
        s->set_block_size(block);
        s->start();
        return s;
    }
    static double due(double anchor, std::int64_t frames, std::int64_t rate)
    {
        // One quotient added to the anchor. The pacing test compares to the last bit, so adding up
        // block lengths one by one, with a rounding error at each step, would not do here.
        return anchor + static_cast<double>(frames) / static_cast<double>(rate);
    }

    double now = 100.0;
    TempDir dir;
};

TEST_F(Source, BlocksAreDueAtTheirPaceAndDatedByTheRecording)
{
    constexpr std::int64_t R = 192000, B = 9600;
    Growing g(dir.path(), "rec.raw", R, R);
    auto s = started(g.path, R, B);
    // A start leaves 0.75 s between the position and the end of the file: 192000 - 144000 = 48000,
    // so the first block is dated T0 + 0.25 s.
    const std::int64_t first = R - static_cast<std::int64_t>(0.75 * R);
    EXPECT_EQ(s->position(), first);
    for (std::int64_t k = 1; k <= 10; ++k) {
        const double at = due(100.0, k * B, R);
        // The largest double below the due time has to give nothing and the due time itself the
        // block, so the comparison must include equality.
        now = std::nextafter(at, 0.0);
        EXPECT_FALSE(s->read_block()) << k;
        now = at;  // exactly 0.05 s per block after the anchor
        const auto block = s->read_block();
        ASSERT_TRUE(block) << k;
        EXPECT_EQ(block->date, plus(T0, static_cast<double>(first + (k - 1) * B) / R)) << k;
        EXPECT_FALSE(s->read_block());
    }
    const auto block = s->read_block();
    EXPECT_FALSE(block);
}

TEST_F(Source, ATooLargeBacklogSkipsToTheLiveDelay)
{
    constexpr std::int64_t R = 192000, B = 9600;
    // The limit is 528000 frames, or 2.75 s at this rate, and is itself still allowed. One frame
    // more cuts the backlog to 0.75 s: 528001 - 144000 = 384001 frames are skipped, and the skip
    // counts as one overflow.
    for (const auto& [backlog, skipped] : std::vector<std::pair<std::int64_t, std::int64_t>>{{528001, 384001},
                                                                                             {528000, 0}}) {
        TempDir d;
        now = 100.0;
        Growing g(d.path(), "rec.raw", R, R);
        auto s = started(g.path, R, B);
        // frames beyond the next block: what the file holds past position + B
        g.grow(backlog - (R - s->position() - B));
        now = due(100.0, B, R);
        const auto block = s->read_block();
        ASSERT_TRUE(block);
        const auto status = s->get_status();
        EXPECT_EQ(status["lost_frames"], skipped) << backlog;
        EXPECT_EQ(status["overflows"], skipped ? 1 : 0);
        if (skipped) {
            EXPECT_EQ(s->position(), g.frames - static_cast<std::int64_t>(0.75 * R));
            EXPECT_EQ(block->date, plus(T0, static_cast<double>(s->position() - B) / R));
        }
    }
}

TEST_F(Source, LateCallersCatchUpOrStartThePacingAfresh)
{
    constexpr std::int64_t R = 1000, B = 50;
    Growing g(dir.path(), "rec.raw", R, 4 * R);
    auto s = started(g.path, R, B);
    now = 100.25;  // the first block 0.2 s late: the overdue blocks come on consecutive calls
    int handed = 0;
    while (s->read_block())
        ++handed;
    EXPECT_EQ(handed, 5);

    // The sixth block was due at 100.30, so it is 0.95 s late here. The pacing starts afresh from
    // this call, but no part of the recording is skipped: the date of the next block follows on by
    // 50000 us.
    now += 1.0;  // 1 s late: one block, the next one B / R after this call
    auto first = s->read_block();
    ASSERT_TRUE(first);
    const auto date = first->date;
    EXPECT_FALSE(s->read_block());
    const double call = now;
    now = call + 0.04;
    EXPECT_FALSE(s->read_block());
    now = call + 0.06;
    const auto next = s->read_block();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->date, date + microseconds(50000));
}

TEST_F(Source, AFailedReadIsTriedAgainWithTheSameDate)
{
    constexpr std::int64_t R = 1000, B = 100;
    Growing g(dir.path(), "rec.raw", R, 2 * R);
    auto s = started(g.path, R, B);
    now = 100.3;  // two blocks due, neither late enough to start the pacing afresh
    const auto first = s->read_block();
    ASSERT_TRUE(first);
    const auto first_date = first->date;
    // the file loses its end between two size queries
    const auto cut = static_cast<std::uintmax_t>(41 + 4 * (s->position() + 10));
    // The cut falls ten frames into the next block: the frames start at byte 41 and take 4 bytes,
    // so with the position at 1350 the file ends at 41 + 4 * 1360 = 5481. The bytes behind it are
    // kept to be put back.
    std::string tail(fs::file_size(g.path) - cut, '\0');
    {
        std::ifstream in(g.path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(cut));
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    fs::resize_file(g.path, cut);
    EXPECT_FALSE(s->read_block());
    std::ofstream(g.path, std::ios::app | std::ios::binary).write(tail.data(), static_cast<std::streamsize>(tail.size()));
    const auto again = s->read_block();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->date, first_date + microseconds(100000));
    EXPECT_FLOAT_EQ((*again->channels)[0][3].real(), g.value(s->position() - B + 3, 0));
}

TEST_F(Source, ReadFailuresAreLoggedOnceASecondAndGivenUpAfterFive)
{
    // failed() says whether to log: not at 10.5, half a second after the entry at 10.0, but again
    // at 11.0. given_up() counts from the first failure of the series, so it turns true at 15.0,
    // when failed() has nothing to log because the last entry was at 14.9. A success clears both.
    rfs::ReadFailures f;
    const struct {
        double at;
        bool logged;
        bool given_up;
    } steps[] = {{10.0, true, false}, {10.5, false, false}, {11.0, true, false}, {14.9, true, false},
                 {14.95, false, false}, {15.0, false, true}};
    for (const auto& step : steps) {
        EXPECT_EQ(f.failed(step.at), step.logged) << step.at;
        EXPECT_EQ(f.given_up(step.at), step.given_up) << step.at;
    }
    f.succeeded();
    EXPECT_FALSE(f.given_up(100.0));
    EXPECT_TRUE(f.failed(100.0));
}

TEST_F(Source, TwoChannelsAreSortedIntoTwoBuffers)
{
    constexpr std::int64_t R = 1000, B = 100;
    Growing g(dir.path(), "dual.raw", R, 2 * R, T0, 1000000, 2);
    auto s = started(g.path, R, B, J::array({0, 1}));
    now = 100.1;
    const auto block = s->read_block();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->channels->size(), 2u);
    const std::int64_t frame = s->position() - B + 7;
    EXPECT_FLOAT_EQ((*block->channels)[0][7].real(), g.value(frame, 0));
    EXPECT_FLOAT_EQ((*block->channels)[0][7].imag(), g.value(frame, 1));
    EXPECT_FLOAT_EQ((*block->channels)[1][7].real(), g.value(frame, 2));
    EXPECT_FLOAT_EQ((*block->channels)[1][7].imag(), g.value(frame, 3));
}

TEST_F(Source, OpenChecksTheBandAndChannelsOfTheSessionAndChangesNothingOnRefusal)
{
    auto none = std::make_unique<rfs::FileMonitorSource>(J());
    EXPECT_EQ(none->channels(), (std::vector<std::size_t>{0}));
    try {
        none->open(48000, 1000000);
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_STREQ(e.what(), "No file or folder to monitor is set. Enter one on the SDR Device page.");
    }
    Growing g(dir.path(), "rec.raw", 48000, 100, T0, 1000000);
    Growing odd(dir.path(), "odd.raw", 48000, 100, T0, 1000001);
    EXPECT_EQ(source(g.path)->open(48000.75, 1000000), 48000);  // the rate is cut
    EXPECT_EQ(source(g.path)->open(48000, 1000000.5), 48000);   // halves to even
    // 1000001.5 goes to the even 1000002, which is not the 1000001 of odd.raw. Cutting the value,
    // as is done with the rate, would have let it through.
    EXPECT_THROW(source(odd.path)->open(48000, 1000001.5), LiveSourceError);
    auto s = source(g.path);
    try {
        s->open(96000, 1000000);
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_STREQ(e.what(), "rec.raw is at 1 MHz with 0.048 MHz bandwidth, which is not what the session was set up "
                               "for. Start it again from the Live dialog.");
    }
    EXPECT_EQ(s->sample_rate_hz(), 0);
    EXPECT_FALSE(s->recording());
    try {
        source(g.path, J::array({0, 1}))->open(48000, 1000000);
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_STREQ(e.what(), "rec.raw does not have the I/Q channels the session was set up for. Start it again "
                               "from the Live dialog.");
    }
    // file mode knows no other files; folder mode knows every file the folder holds
    s->open(48000, 1000000);
    EXPECT_TRUE(s->known().empty());
    // The folder holds two recordings written almost at once. Making odd.raw a second older lets
    // the open settle on rec.raw; the centre of odd.raw does not fit the session and would be
    // refused.
    fs::last_write_time(odd.path, fs::last_write_time(g.path) - std::chrono::seconds(1));
    auto folder = source(dir.path());
    folder->open(48000, 1000000);
    EXPECT_EQ(folder->known(), (std::set<std::string>{g.path.string(), odd.path.string()}));
}

TEST_F(Source, StartAndTheSmallOperationsFollowTheirStates)
{
    Growing g(dir.path(), "rec.raw", 1000, 500);
    auto s = source(g.path);
    EXPECT_FALSE(s->read_block());
    EXPECT_EQ(s->latency_seconds(), 0.0);
    EXPECT_EQ(s->flush(), 0);
    EXPECT_EQ(s->get_status(), (J{{"overflows", 0}, {"lost_frames", 0}, {"sample_rate_hz", 0}}));
    try {
        s->start();
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_STREQ(e.what(), "FileMonitorSource.start() before open()/set_block_size()");
    }
    s->open(1000, 1000000);
    EXPECT_THROW(s->start(), LiveSourceError);
    s->set_block_size(100);
    EXPECT_FALSE(s->seconds_until_due());
    s->start();
    EXPECT_NEAR(*s->seconds_until_due(), 0.1, 1e-9);
    now = 100.1;
    EXPECT_FALSE(s->seconds_until_due());  // due now
    now = 100.0;
    EXPECT_EQ(s->position(), 0);  // less than 0.75 s recorded
    EXPECT_EQ(s->get_status()["file"], "rec.raw");
    EXPECT_DOUBLE_EQ(s->latency_seconds(), 0.5);
    EXPECT_EQ(s->flush(), 0);  // already within 0.75 s of the end
    // 1500 frames are recorded now and the position is still 0, so flush() moves it up to 1500 -
    // 750 = 750.
    g.grow(1000);
    EXPECT_EQ(s->flush(), 750);
    EXPECT_EQ(s->get_status()["lost_frames"], 750);

    // the block arrays stay while the size stays
    now = 100.1;
    // The arrays belong to the source and are filled again by later blocks. Setting the same size
    // once more must leave the storage where it is, or a pointer kept by a caller would no longer
    // be valid.
    const auto* arrays = s->read_block()->channels;
    const auto* data = (*arrays)[0].data();
    s->set_block_size(100);
    now = 100.2;
    EXPECT_EQ((*s->read_block()->channels)[0].data(), data);

    EXPECT_EQ(s->adjust(J{{"source", "file_monitor"}, {"path", g.path.string()}, {"channels", J::array({0})}}),
              std::vector<std::string>{});
    EXPECT_THROW(s->adjust(J{{"source", "file_monitor"}}), LiveSourceError);
    EXPECT_EQ(rfs::FileMonitorSource(J()).adjust(J()), std::vector<std::string>{});
    EXPECT_EQ(rfs::FileMonitorSource(J::object()).adjust(J()), std::vector<std::string>{});
    s->close();
    s->close();
    EXPECT_FALSE(s->read_block());

    Growing empty(dir.path(), "empty.raw", 1000, 0);
    auto e = started(empty.path, 1000, 100);
    EXPECT_EQ(e->position(), 0);
    EXPECT_EQ(e->file_frames(), 0);
}

TEST_F(Source, AMonitoredFileTakenAwayEndsTheSessionInFileModeOnly)
{
    Growing g(dir.path(), "rec.raw", 1000, 2000);
    auto s = started(g.path, 1000, 100);
    fs::remove(g.path);
    now = 100.1;
    try {
        s->read_block();
        FAIL();
    } catch (const LiveSourceEnded& e) {
        EXPECT_STREQ(e.what(), "rec.raw is no longer there. The monitored recording has ended.");
    }

    now = 100.0;
    Growing h(dir.path(), "rec.raw", 1000, 2000);
    auto folder = started(dir.path(), 1000, 100);
    // Cuts the file to 1000 frames while the position is at 2000 - 750 = 1250. The frame count and
    // the position are brought into line, so that what is left to read is 0 and not -250.
    fs::resize_file(h.path, 41 + 4 * 1000);
    now = 100.1;
    EXPECT_FALSE(folder->read_block());  // cut short: nothing more from this file, no end
    EXPECT_EQ(folder->file_frames(), folder->position());
}

class Folder : public Source {
protected:
    // a.raw (1 s at 1000 Hz) being read, started at 100.0
    void SetUp() override
    {
        Source::SetUp();
        // old.raw is in the folder before the open, so it belongs to the known files. Though its
        // centre is 7 MHz, it therefore does not count as the recording having gone on elsewhere.
        old.emplace(dir.path(), "old.raw", 1000, 100, plus(T0, -3600), 7000000);
        a.emplace(dir.path(), "a.raw", 1000, 1000);
        s = started(dir.path(), 1000, 100);
    }
    // reads until the source has nothing due at `now`
    int drain()
    {
        int n = 0;
        while (s->read_block())
            ++n;
        return n;
    }
    // a caller on time, every 10 ms up to 100.8 s: a.raw is read to its end
    int read_a()
    {
        // Reading starts at 1000 - 750 = 250, so seven blocks reach up to 950 and 50 frames are
        // left over, too few for another. The small steps keep the caller on time; a long jump
        // could start the pacing afresh.
        int n = 0;
        for (int i = 1; i <= 80; ++i) {
            now = 100.0 + i * 0.01;
            n += drain();
        }
        return n;
    }
    std::optional<Growing> old, a;
    std::unique_ptr<rfs::FileMonitorSource> s;
};

TEST_F(Folder, TheEarliestContinuationIsTakenOnceTheCurrentFileIsQuiet)
{
    EXPECT_EQ(s->known().count(old->path.string()), 1u);
    EXPECT_EQ(read_a(), 7);  // 250 .. 950 of a.raw
    std::ofstream(a->path, std::ios::app | std::ios::binary) << "xy";  // half a frame: no growth
    // c.raw is written first but starts a second later than b.raw, so the choice has to go by the
    // start of the recording and not by which file appeared first.
    Growing c(dir.path(), "c.raw", 1000, 1000, plus(T0, 2));
    Growing b(dir.path(), "b.raw", 1000, 1000, plus(T0, 1));
    now = 101.0;  // the first look at the folder
    EXPECT_FALSE(s->read_block());  // goes on into b.raw
    EXPECT_EQ(s->current()->path, b.path.string());
    // A continuation is read from its first frame; beginning 0.75 s before the end, as start()
    // does, would lose the first 250 frames. The 50 frames left over from a.raw are not put in
    // front, so the block below carries the start of b.raw as its date.
    EXPECT_EQ(s->position(), 0);
    const auto recording = s->monitored_recording();
    EXPECT_EQ(recording->take_new_files(), (std::vector<fs::path>{a->path, b.path}));
    const auto block = s->read_block();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->date, plus(T0, 1));
    EXPECT_EQ(recording->file_path(), b.path);
    EXPECT_TRUE(s->known().count(c.path.string()));
}

TEST(FolderAtOpen, AFileTheFolderHeldAtOpenIsNeverTaken)
{
    TempDir dir;
    fm::clear_cache();
    double now = 100.0;
    Growing a(dir.path(), "a.raw", 1000, 1000);
    std::ofstream(dir.path() / "b.raw") << "header to come";  // unreadable at open
    rfs::FileMonitorSource s(J{{"path", dir.path().string()}, {"channels", J::array({0})}}, [&now] { return now; });
    s.open(1000, 1000000);
    s.set_block_size(100);
    s.start();
    // Overwrites the same path with a recording that fits exactly, starting at the second where
    // a.raw ends. The name was noted at the open, and that counts for more than what the file
    // holds now.
    Growing b(dir.path(), "b.raw", 1000, 1000, plus(T0, 1));  // now a continuation
    for (now = 100.1; now < 103.0; now += 0.1)
        while (s.read_block()) {
        }
    EXPECT_EQ(s.current()->path, a.path.string());
}

TEST_F(Folder, AGrowingFileIsNotLeftAndUnreadableFilesAreGivenUp)
{
    read_a();
    Growing b(dir.path(), "b.raw", 1000, 1000, plus(T0, 1));
    std::ofstream(dir.path() / "new.raw") << "not yet";
    // Leaves 50 + 20 = 70 frames, short of a block of 100. The growth is noticed at 101.0 and
    // holds the source on a.raw for half a second from there, so 101.4 is too early and 101.5 goes
    // on into b.raw.
    a->grow(20);  // a.raw still grows, short of a block: it is not quiet
    now = 101.0;
    EXPECT_FALSE(s->read_block());
    EXPECT_EQ(s->current()->path, a->path.string());
    now = 101.4;
    EXPECT_FALSE(s->read_block());
    EXPECT_EQ(s->current()->path, a->path.string());
    now = 101.5;
    EXPECT_FALSE(s->read_block());
    EXPECT_EQ(s->current()->path, b.path.string());

    const std::string unreadable = (dir.path() / "new.raw").string();
    // A new file that cannot be read is kept out of known() for a while, so that it can be looked
    // at again. It is still out at 131.0 and in by 132.0. Meanwhile it did not hold up the change
    // to b.raw.
    for (now = 102.0; now <= 131.0; now += 1.0) {
        drain();
        EXPECT_FALSE(s->known().count(unreadable)) << now;
    }
    now = 132.0;
    drain();
    EXPECT_TRUE(s->known().count(unreadable));
}

TEST_F(Folder, AnotherRecordingEndsTheSessionAfterItsGrace)
{
    read_a();
    Growing x(dir.path(), "x.raw", 1000, 1000, plus(T0, 1), 7000000);
    // The five seconds of grace run from the moment x.raw is found, so 105.9 still passes as an
    // empty read and 106.0 ends the session.
    now = 101.0;  // found
    EXPECT_FALSE(s->read_block());
    now = 105.9;
    EXPECT_FALSE(s->read_block());
    now = 106.0;
    try {
        s->read_block();
        FAIL();
    } catch (const LiveSourceEnded& e) {
        EXPECT_STREQ(e.what(), "The recording program has gone on into x.raw, which is a different recording: centre "
                               "frequency 7 MHz instead of 1 MHz.\n\nThe session has been ended. Start it again from "
                               "the Live dialog to listen to the new recording.");
    }
}

TEST_F(Folder, AContinuationFoundWithinTheGraceIsTakenInstead)
{
    read_a();
    Growing x(dir.path(), "x.raw", 1000, 1000, plus(T0, 1), 7000000);
    now = 101.0;
    EXPECT_FALSE(s->read_block());
    // Starts half a second after the end of a.raw and still counts as its continuation. Taking it
    // calls off the grace begun for x.raw, which would have run out at 106.0; the read at 110.0
    // checks that nothing is left of it.
    Growing b(dir.path(), "b.raw", 1000, 1000, plus(T0, 1.5));
    now = 102.0;
    EXPECT_FALSE(s->read_block());
    EXPECT_EQ(s->current()->path, b.path.string());
    now = 110.0;
    EXPECT_NO_THROW(drain());
}

TEST(MonitoredRecording, HandsOutItsFilesOnceInRecordingOrder)
{
    TempDir dir;
    Growing a(dir.path(), "a.raw", 1000, 10), b(dir.path(), "b.raw", 1000, 10), c(dir.path(), "c.raw", 1000, 10);
    Growing d(dir.path(), "d.raw", 1000, 10), e(dir.path(), "e.raw", 1000, 10);
    const auto info = [](const Growing& g) { return fm::read_info(g.path); };
    rfs::MonitoredRecording single({info(a)});
    EXPECT_EQ(single.files(), std::vector<fs::path>{a.path});
    EXPECT_EQ(single.take_new_files(), std::vector<fs::path>{a.path});
    EXPECT_TRUE(single.take_new_files().empty());

    rfs::MonitoredRecording r({info(a), info(b), info(c)});
    EXPECT_EQ(r.file_path(), c.path);
    const auto first = r.take_new_files();
    EXPECT_EQ(first, (std::vector<fs::path>{a.path, b.path, c.path}));
    // advance() adds a file at the end and makes it the current one. take_new_files() keeps track
    // of what it has handed out, so the three files from before do not come again.
    r.advance(info(d));
    r.advance(info(e));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(r.take_new_files(), (std::vector<fs::path>{d.path, e.path}));
    EXPECT_EQ(r.file_path(), e.path);
    EXPECT_EQ(r.frames_on_disk(), 10);
    // The count is taken from the file as it is now, not from the info read when it was added: 10
    // + 5 = 15.
    e.grow(5);
    EXPECT_EQ(r.frames_on_disk(), 15);
    EXPECT_EQ(r.started_message("/x/y.raw"), "Monitoring /x/y.raw");
    // Hebrew letters in a path bring U+2068 and U+2069 around it. These isolate the path, so that
    // its right-to-left letters do not reorder the rest of the message. The plain path above goes
    // in bare.
    EXPECT_EQ(r.started_message("/x/\u05e9\u05dc\u05d5\u05dd.raw"), "Monitoring \u2068/x/\u05e9\u05dc\u05d5\u05dd.raw\u2069");
    EXPECT_EQ(r.write({}), 0);
    r.close();
    EXPECT_EQ(r.files().size(), 5u);
    EXPECT_FALSE(r.fills_ram_buffer());
}

}  // namespace
