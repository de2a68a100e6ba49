// Buffer and slot bookkeeping of the read-ahead and plan-driven readers,
// looked at through the test build of the library (ostrelalib_probe.c).
#include "ostrelalib.h"

#include "ostrelalib_probe.h"
#include "ostrelalib_test_files.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using ostrelalib_test::ramp16;
using ostrelalib_test::ramp16_at;
using ostrelalib_test::TempDir;

namespace {

// One row of an expected buffer table. For PROBE_FREE the position is not compared, so the 0
// written beside it in the tables is a filler.
struct Expected {
    int state;
    std::uint64_t position;
};

std::string describe(const probe_state& s)
{
    // Indexed by the PROBE_ state values 0, 1 and 2, so the order must follow that enum, and a
    // further state needs a name here.
    static const char* const names[] = {"free", "in flight", "filled"};
    return std::string(names[s.state]) + " at " + std::to_string(s.position);
}

// Compares the handle's buffers with the table by buffer index, so a test pins down which buffer a
// transfer went into, not merely that some buffer holds it.
void expect_buffers(const or_asyncio_file* h, const std::vector<Expected>& expected)
{
    // Must come before the loop, because probe_asyncio_buffer indexes without a bounds check. A
    // failed ASSERT leaves this helper but not the calling test, which goes on.
    ASSERT_EQ(probe_asyncio_buffer_count(h), expected.size());
    for (unsigned i = 0; i < expected.size(); ++i) {
        const probe_state s = probe_asyncio_buffer(h, i);
        if (expected[i].state == PROBE_FREE)
            EXPECT_EQ(s.state, PROBE_FREE) << "buffer " << i << ": " << describe(s);
        else
            EXPECT_TRUE(s.state == expected[i].state && s.position == expected[i].position)
                << "buffer " << i << ": " << describe(s);
    }
}

// Fixture for the read-ahead reader; GoogleTest builds a new one for each test. The declaration
// order matters: path is initialised from dir and bytes, and dir, destroyed last, takes the folder
// with it.
class ReadAheadBuffers : public testing::Test {
protected:
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(4096);  // 8192 bytes
    std::string path = dir.write("ramp.raw", bytes).string();
    static constexpr std::size_t units = 64;      // one buffer
    // A unit is two bytes, so S is 128 and the 8192-byte file spans 64 buffers. The tests write
    // file positions as multiples of S, the highest being 40 * S = 5120.
    static constexpr std::uint64_t S = 2 * units;  // bytes of one buffer
    std::vector<float> out = std::vector<float>(units);

    // Reads through the handle and checks the values too. The 4096 units of the ramp all differ
    // (-1000 to 27665), so data from a wrong position cannot pass. count may not exceed units, the
    // size of out.
    void read(or_asyncio_file* h, std::uint64_t pos, std::size_t count)
    {
        std::uint32_t status = 0;
        ASSERT_EQ(probe_asyncio_file_read(h, pos, count, out.data(), &status), 1) << status;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(out[i], ramp16_at(bytes, pos + 2 * i));
    }
};

TEST_F(ReadAheadBuffers, CountIsClampedAndOpenAtTheEndStartsNothing)
{
    // Pairs of buffers asked for and buffers expected: 0 and 1 are raised to 2, 17 is lowered to
    // 16, and values between stay as they are.
    const std::pair<unsigned, unsigned> counts[] = {{0, 2}, {1, 2}, {5, 5}, {16, 16}, {17, 16}};
    for (const auto& [asked, used] : counts) {
        or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), 0, 2, 0, units, asked);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(probe_asyncio_buffer_count(h), used) << asked;
        probe_asyncio_file_close(h);
    }
    // Exactly at the end and 100 bytes past it: the open still succeeds, but there is nothing to
    // fetch ahead.
    for (std::uint64_t pos : {std::uint64_t{bytes.size()}, std::uint64_t{bytes.size() + 100}}) {
        or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), pos, 2, 0, units, 4);
        ASSERT_NE(h, nullptr);
        expect_buffers(h, {{PROBE_FREE, 0}, {PROBE_FREE, 0}, {PROBE_FREE, 0}, {PROBE_FREE, 0}});
        probe_asyncio_file_close(h);
    }
}

TEST_F(ReadAheadBuffers, SequentialReadsKeepTwoTransfersAheadInFreeBuffersOnly)
{
    // four buffers of S bytes from 0, reads of S bytes at 0, S, 2S, ...; every
    // transfer has finished before the next read
    or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), 0, 2, 0, units, 4);
    ASSERT_NE(h, nullptr);
    // In flight means the handle's pending flag, which stays set until the reader collects the
    // transfer. The check therefore holds even if the system has already finished it.
    expect_buffers(h, {{PROBE_IN_FLIGHT, 0}, {PROBE_IN_FLIGHT, S}, {PROBE_FREE, 0}, {PROBE_FREE, 0}});

    // Without this wait, the read could find the transfer at S still running, and buffer 1 would
    // be in flight or filled depending on timing.
    probe_asyncio_settle(h);
    read(h, 0, units);
    // buffer 0 released; two new transfers, neither into buffer 0
    expect_buffers(h, {{PROBE_FREE, 0}, {PROBE_FILLED, S}, {PROBE_IN_FLIGHT, 2 * S},
                       {PROBE_IN_FLIGHT, 3 * S}});

    // The next read collects 2S and 3S, releases buffer 1 and puts 4S into buffer 0, which the
    // read before it had released.
    probe_asyncio_settle(h);
    read(h, S, units);
    // buffers ahead are kept; the one just released is not reused at once
    expect_buffers(h, {{PROBE_IN_FLIGHT, 4 * S}, {PROBE_FREE, 0}, {PROBE_FILLED, 2 * S},
                       {PROBE_FILLED, 3 * S}});

    probe_asyncio_settle(h);
    read(h, 2 * S, units);
    // The rotation goes on: 5S lands in buffer 1, released one read earlier, while buffer 2,
    // released just now, stays free.
    expect_buffers(h, {{PROBE_FILLED, 4 * S}, {PROBE_IN_FLIGHT, 5 * S}, {PROBE_FREE, 0},
                       {PROBE_FILLED, 3 * S}});
    probe_asyncio_file_close(h);
}

TEST_F(ReadAheadBuffers, SeekKeepsWhatOverlapsItsWindowAndStartsOneTransfer)
{
    or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), 0, 2, 0, units, 4);
    probe_asyncio_settle(h);
    read(h, 0, units);
    // Finishes the transfers for 2S and 3S, which the first read started, so that the seek below
    // finds them complete and they show as filled.
    probe_asyncio_settle(h);
    // inside the buffered window: every buffer overlaps it and stays
    EXPECT_EQ(probe_asyncio_file_seek(h, S + 10), 1);
    // S + 10 lies inside buffer 1 (bytes 128 to 255). Buffers 1 to 3 stay, and the one free
    // buffer, 0, takes the next position, 4S.
    expect_buffers(h, {{PROBE_IN_FLIGHT, 4 * S}, {PROBE_FILLED, S}, {PROBE_FILLED, 2 * S},
                       {PROBE_FILLED, 3 * S}});
    // far away: all dropped, only the transfer the next read needs starts
    EXPECT_EQ(probe_asyncio_file_seek(h, 40 * S), 1);
    expect_buffers(h, {{PROBE_IN_FLIGHT, 40 * S}, {PROBE_FREE, 0}, {PROBE_FREE, 0}, {PROBE_FREE, 0}});
    read(h, 40 * S, units);
    probe_asyncio_file_close(h);
}

TEST_F(ReadAheadBuffers, JumpTakesAFreeBufferElseTheLeastRecentlyUsed)
{
    or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), 0, 2, 0, units, 4);
    probe_asyncio_settle(h);
    // Buffers 0 and 1 hold 0 and S, so buffer 2 is the first free one. One unit of 64 is taken,
    // which leaves it filled, and the read-ahead for 31S goes into buffer 3.
    read(h, 30 * S, 1);  // no seek: the first free buffer serves it
    expect_buffers(h, {{PROBE_FILLED, 0}, {PROBE_FILLED, S}, {PROBE_FILLED, 30 * S},
                       {PROBE_IN_FLIGHT, 31 * S}});
    probe_asyncio_file_close(h);

    // jumps backwards, so that no filled buffer lies behind the read position
    h = probe_asyncio_file_open(path.c_str(), 20 * S, 2, 0, units, 2);
    probe_asyncio_settle(h);
    read(h, 20 * S, 1);  // buffer 0 used last, buffer 1 only requested
    expect_buffers(h, {{PROBE_FILLED, 20 * S}, {PROBE_FILLED, 21 * S}});
    // Both buffers are occupied, so one must give way: buffer 1, whose data was never read. That
    // makes buffer 0 the older one, and the jump to 2S replaces it in turn.
    read(h, 5 * S, 1);
    expect_buffers(h, {{PROBE_FILLED, 20 * S}, {PROBE_FILLED, 5 * S}});
    read(h, 2 * S, 1);
    expect_buffers(h, {{PROBE_FILLED, 2 * S}, {PROBE_FILLED, 5 * S}});
    probe_asyncio_file_close(h);
}

TEST_F(ReadAheadBuffers, HandleWithoutBuffersHasNoBufferToReuse)
{
    // The open raises any smaller count to 2, so a handle with no buffers can only be made through
    // the probe.
    or_asyncio_file* h = probe_asyncio_file_open(path.c_str(), 0, 2, 0, units, 2);
    probe_asyncio_remove_buffers(h);
    std::uint32_t status = 0;
    EXPECT_EQ(probe_asyncio_file_read(h, 0, 1, out.data(), &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_NO_BUFFER);
    probe_asyncio_file_close(h);
}

// ---------------------------------------------------------------------------

class PlanSlots : public testing::Test {
protected:
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(1000);
    std::string path = dir.write("ramp.raw", bytes).string();
    std::vector<float> out = std::vector<float>(64);

    // twelve windows of 8 units, 40 bytes apart
    std::vector<or_plan_entry_t> plan = [] {
        std::vector<or_plan_entry_t> p;
        // A window covers 16 bytes, leaving gaps of 24. The last one is bytes 440 to 455, well
        // inside the 2000-byte file.
        for (std::uint64_t i = 0; i < 12; ++i)
            p.push_back({40 * i, 8, 0});
        return p;
    }();

    void read(or_planio_file* h, std::size_t index)
    {
        std::uint32_t status = 0;
        // Unlike the read-ahead reader's 1 for success, this call returns the number of values
        // delivered.
        ASSERT_EQ(probe_planio_file_read(h, index, out.data(), &status), 8u) << status;
        for (std::size_t k = 0; k < 8; ++k)
            ASSERT_EQ(out[k], ramp16_at(bytes, plan[index].file_pos + 2 * k));
    }

    // slot i mod depth holds window i for every i listed
    void expect_holds(const or_planio_file* h, std::initializer_list<std::uint64_t> windows)
    {
        // Taken from the handle, since the open may have lowered the depth asked for and slots are
        // numbered modulo the real one.
        const unsigned depth = probe_planio_depth(h);
        for (std::uint64_t i : windows) {
            const probe_state s = probe_planio_slot(h, static_cast<unsigned>(i % depth));
            // In flight and filled both count as holding, so the check does not depend on how far
            // the reading has got.
            EXPECT_TRUE(s.state != PROBE_FREE && s.position == i)
                << "slot " << i % depth << " should hold " << i << ", is " << describe(s);
        }
    }
};

TEST_F(PlanSlots, DepthIsClamped)
{
    // With twelve windows in the plan, 16 and 20 both come down to 12; 0 is raised to 1.
    const std::pair<unsigned, unsigned> depths[] = {{0, 1}, {4, 4}, {16, 12}, {20, 12}};
    for (const auto& [asked, used] : depths) {
        or_planio_file* h = probe_planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), asked);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(probe_planio_depth(h), used) << asked;
        probe_planio_file_close(h);
    }
    // Forty windows, so the plan's length no longer limits the depth and the upper bound of 16
    // shows.
    std::vector<or_plan_entry_t> many(40, or_plan_entry_t{0, 4, 0});
    or_planio_file* h = probe_planio_file_open(path.c_str(), 2, 0, many.data(), many.size(), 20);
    EXPECT_EQ(probe_planio_depth(h), 16u);
    probe_planio_file_close(h);
    h = probe_planio_file_open(path.c_str(), 2, 0, plan.data(), 3, 8);
    EXPECT_EQ(probe_planio_depth(h), 3u);
    probe_planio_file_close(h);
}

TEST_F(PlanSlots, AscendingReadsFindTheirWindowAndIssueTheOneDepthAhead)
{
    or_planio_file* h = probe_planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), 4);
    expect_holds(h, {0, 1, 2, 3});
    // Reading window i hands its slot to window i + 4: after window 0, slot 0 holds 4. The last
    // four reads have no such successor.
    for (std::uint64_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        expect_holds(h, {i});  // already there: no re-prime needed
        read(h, i);
        if (i + 4 < plan.size())
            expect_holds(h, {i + 4});
        for (std::uint64_t j = i + 1; j < i + 4 && j < plan.size(); ++j)
            expect_holds(h, {j});
    }
    probe_planio_file_close(h);
}

TEST_F(PlanSlots, ReadOutOfOrderReprimes)
{
    or_planio_file* h = probe_planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), 4);
    read(h, 5);  // re-primes 5 to 8, then 9 follows 5 into its slot
    expect_holds(h, {9, 6, 7, 8});
    // Slot 0 holds 8 by now, so windows 0 to 3 are issued afresh, and once 0 is delivered, 4 takes
    // its slot. That is why the repeated read below misses as well.
    read(h, 0);
    expect_holds(h, {4, 1, 2, 3});
    read(h, 0);  // twice in a row: issued again
    expect_holds(h, {4, 1, 2, 3});
    probe_planio_file_close(h);
}

TEST_F(PlanSlots, WindowLargerThanASlotIsTooLarge)
{
    // a plan changed after the open: window 1 no longer fits its slot
    or_planio_file* h = probe_planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), 1);
    // Nine units against the eight of the windows the open saw. With a depth of 1 the single slot
    // still belongs to window 0, so the change comes before window 1 is due.
    probe_planio_change_window(h, 1, 9);
    read(h, 0);
    std::uint32_t status = 0;
    EXPECT_EQ(probe_planio_file_read(h, 1, out.data(), &status), 0u);
    EXPECT_EQ(status, OR_READ_ERR_TOO_LARGE);
    read(h, 2);  // the other windows still read
    probe_planio_file_close(h);
}

// Windows are read by the caller when they are asked for, never handed to
// the C library's AIO helper threads, from a file on disk as from one in
// memory (tmpfs); a file cut short after the open gives what is left, as a
// short read; a window of several pieces comes whole.
TEST_F(PlanSlots, WindowsAreReadByTheCallerWithoutHelperThreads)
{
    const std::filesystem::path shm = "/dev/shm";
    struct statfs fs {};
    if (::statfs(shm.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    // The process id keeps test processes running at the same time from sharing the file.
    const auto file = shm / ("ostrelalib-plan-" + std::to_string(::getpid()) + ".raw");
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a handle opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
    };
    // A baseline instead of a fixed number: earlier tests in this process may have left threads
    // behind, and those may end meanwhile, hence "at most" below.
    const auto before = threads();
    for (const std::string& name : {path, file.string()}) {
        or_planio_file* h = probe_planio_file_open(name.c_str(), 2, 0, plan.data(), plan.size(), 4);
        ASSERT_NE(h, nullptr);
        // All windows in order, then a jump back, another, and a repeat, so that re-priming is
        // covered too.
        for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 0, 0})
            read(h, i);
        probe_planio_file_close(h);
    }
    EXPECT_LE(threads(), before);
    or_planio_file* h = probe_planio_file_open(file.c_str(), 2, 0, plan.data(), plan.size(), 4);
    ASSERT_NE(h, nullptr);
    // Window 11 starts at byte 440 and the file now ends at 448, which leaves 4 of its 8 units.
    std::filesystem::resize_file(file, plan[11].file_pos + 8);
    std::uint32_t status = 0;
    EXPECT_EQ(probe_planio_file_read(h, 11, out.data(), &status), 4u);
    EXPECT_EQ(status, OR_READ_ERR_SHORT_READ);
    EXPECT_EQ(out[3], ramp16_at(bytes, plan[11].file_pos + 6));
    probe_planio_file_close(h);

    // windows of several pieces
    const std::vector<std::uint8_t> long_ramp = ramp16(100000);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(long_ramp.data()), static_cast<std::streamsize>(long_ramp.size()));
    // Windows of 140002 and 48000 bytes, the second ending at 198000 of the file's 200000. The
    // first also has an odd number of units.
    const std::vector<or_plan_entry_t> long_plan = {{2, 70001, 0}, {150000, 24000, 0}};
    h = probe_planio_file_open(file.c_str(), 2, 0, long_plan.data(), long_plan.size(), 2);
    ASSERT_NE(h, nullptr);
    std::vector<float> values(70001);
    for (const auto& window : long_plan) {
        // Works because window is a reference into long_plan; with a copy the subtraction would be
        // meaningless.
        const auto index = static_cast<std::size_t>(&window - long_plan.data());
        ASSERT_EQ(probe_planio_file_read(h, index, values.data(), &status), window.value_count);
        EXPECT_EQ(status, OR_READ_OK);
        for (std::size_t k = 0; k < window.value_count; ++k)
            ASSERT_EQ(values[k], ramp16_at(long_ramp, window.file_pos + 2 * k)) << k;
    }
    probe_planio_file_close(h);
    // The file lies outside the fixture's TempDir, so it has to be removed here.
    std::filesystem::remove(file);
}

// Closes handles straight after opening them, with no read between. Nothing is checked after the
// close; the test passes if it returns without crashing or hanging.
TEST(PlanSlotsClose, TransfersInFlightAreWaitedFor)
{
    TempDir dir;
    const auto path = dir.write("big.raw", std::vector<std::uint8_t>(8 << 20, 1)).string();
    std::vector<or_plan_entry_t> plan;
    // Sixteen adjoining windows of 512 KiB cover the 8 MiB file exactly, and a depth of 16 gives
    // each its own slot.
    for (std::uint64_t i = 0; i < 16; ++i)
        plan.push_back({i << 19, 1u << 19, 0});
    // How far the system has got by the time of the close varies, so the pair is repeated.
    for (int i = 0; i < 10; ++i) {
        or_planio_file* h = probe_planio_file_open(path.c_str(), 1, 0, plan.data(), plan.size(), 16);
        ASSERT_NE(h, nullptr);
        probe_planio_file_close(h);
    }
}

}  // namespace
