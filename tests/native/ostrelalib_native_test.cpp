// ostrelalib called directly, for what the binding never passes on: null
// status words, null destinations, impossible sizes.
#include "ostrelalib.h"

#include "ostrelalib_test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

using ostrelalib_test::ramp16;
using ostrelalib_test::ramp16_at;
using ostrelalib_test::TempDir;

namespace {

TEST(OstrelalibNative, InterfaceVersion)
{
    // A library that reports any other number fails here, so a change of the interface version has
    // to be made in this test as well.
    EXPECT_EQ(ostrelalib_abi_version(), 8);
}

// GoogleTest builds a new fixture for each test, so a test that rewrites ramp.raw does not disturb
// the next one.
class NativeSync : public testing::Test {
protected:
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(8);
    // Declared after dir and bytes because its initializer uses both, and members are initialized
    // in declaration order. The 8 values take two bytes each, which makes a 16-byte file.
    std::string path = dir.write("ramp.raw", bytes).string();
};

TEST_F(NativeSync, OpenArguments)
{
    // A null path and a format of 0 are refused at open, while 5 below gets a handle and fails
    // only once something is read.
    EXPECT_EQ(io_file_open(nullptr, 2, 0), nullptr);
    EXPECT_EQ(io_file_open(path.c_str(), 0, 0), nullptr);
    or_io_file* odd = io_file_open(path.c_str(), 5, 0);  // accepted; reads fail
    ASSERT_NE(odd, nullptr);
    float out[2];
    std::uint32_t status = 0;
    EXPECT_EQ(io_file_read(odd, 0, 1, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_FORMAT);
    io_file_close(odd);
    io_file_close(nullptr);
}

TEST_F(NativeSync, FailuresWithoutStatusLeaveOutUntouched)
{
    or_io_file* h = io_file_open(path.c_str(), 2, 0);
    ASSERT_NE(h, nullptr);
    float out[4] = {9, 9, 9, 9};
    // Offset 16 is exactly the end of the file, and offset 15 leaves one byte of a two-byte value.
    // Both fail with a null status pointer, so the library must test that pointer before storing a
    // reason.
    EXPECT_EQ(io_file_read(h, 16, 1, out, nullptr), 0);
    EXPECT_EQ(io_file_read(h, 15, 1, out, nullptr), 0);
    EXPECT_EQ(io_file_read(nullptr, 0, 1, out, nullptr), 0);
    EXPECT_EQ(out[0], 9);
    std::uint32_t status = 7;
    // With a status word supplied, a null destination is reported as a bad argument, and the 7 set
    // above must be overwritten.
    EXPECT_EQ(io_file_read(h, 0, 1, nullptr, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_ARGUMENT);
    // zero units: nothing read, nothing written, even beyond the end
    EXPECT_EQ(io_file_read(h, 1000, 0, out, &status), 1);
    EXPECT_EQ(status, OR_READ_OK);
    EXPECT_EQ(out[0], 9);
    io_file_close(h);
}

TEST_F(NativeSync, ImpossibleSizesAreBadArguments)
{
    or_io_file* h = io_file_open(path.c_str(), 4, 0);
    or_asyncio_file* a = asyncio_file_open(path.c_str(), 0, 4, 0, 2, 2);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(a, nullptr);
    float out[1] = {9};
    std::uint32_t status = 0;
    // SIZE_MAX / 2 units of four bytes do not fit in size_t, as the product wraps to SIZE_MAX - 3.
    // The size has to be refused as an argument before any comparison with the file size or any
    // allocation uses it.
    EXPECT_EQ(io_file_read(h, 0, SIZE_MAX / 2, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_ARGUMENT);
    EXPECT_EQ(asyncio_file_read(a, 0, SIZE_MAX / 2, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_ARGUMENT);
    // Here the count is fine but the end of the read wraps: UINT64_MAX - 2 plus 4 bytes gives 1,
    // which would look like a position inside the 16-byte file.
    EXPECT_EQ(asyncio_file_read(a, UINT64_MAX - 2, 1, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_ARGUMENT);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(asyncio_file_seek(a, UINT64_MAX - 2), 1);  // window end saturates
    EXPECT_EQ(asyncio_file_seek(nullptr, 0), 0);
    io_file_close(h);
    asyncio_file_close(a);

    EXPECT_EQ(asyncio_file_open(path.c_str(), 0, 4, 0, SIZE_MAX / 2, 2), nullptr);
    const or_plan_entry_t plan[1] = {{0, 4, 0}};
    // The array really holds one entry, so the huge count must be refused before the entries are
    // walked. The two calls after it cover a null plan and a plan of zero entries.
    EXPECT_EQ(planio_file_open(path.c_str(), 2, 0, plan, SIZE_MAX / 8, 2), nullptr);
    EXPECT_EQ(planio_file_open(path.c_str(), 2, 0, nullptr, 1, 2), nullptr);
    EXPECT_EQ(planio_file_open(path.c_str(), 2, 0, plan, 0, 2), nullptr);
}

TEST_F(NativeSync, GrowingFileIsReadUpToItsSizeAtOpen)
{
    or_io_file* h = io_file_open(path.c_str(), 2, 0);
    const auto more = ramp16(16);
    // Rewrites the same name with 32 bytes while the handle is open. The handle goes on using the
    // 16 bytes it saw at open.
    dir.write("ramp.raw", more);
    float out[16];
    std::uint32_t status = 0;
    EXPECT_EQ(io_file_read(h, 0, 8, out, &status), 1);
    // Two values from offset 14 need bytes 14 to 17, but the size at open ends after byte 15. This
    // is a short read, and the call returns 0 rather than a partial count; a start at 16 is past
    // the end instead.
    EXPECT_EQ(io_file_read(h, 14, 2, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_SHORT_READ);
    EXPECT_EQ(io_file_read(h, 16, 1, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_PAST_EOF);
    io_file_close(h);
}

TEST_F(NativeSync, BufferThatCannotGrowIsNoMemory)
{
    // a sparse file far larger than any allocation the machine grants; with
    // overcommit always on the allocation would succeed and the read fill it
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    // Starts at 1 so that a policy file that cannot be opened leads to the skip as well, since a
    // failed stream leaves the variable unchanged.
    int overcommit = 1;
    policy >> overcommit;
    if (overcommit == 1)
        GTEST_SKIP() << "memory overcommit grants any allocation";
    const auto sparse = dir.path() / "sparse.raw";
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The result is kept in a variable so that the descriptor is closed on both paths, before the
    // possible skip.
    const bool sized = ftruncate(fd, off_t{1} << 43) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "the file system refuses an 8 TiB sparse file";
    or_io_file* h = io_file_open(sparse.c_str(), 1, 0);
    ASSERT_NE(h, nullptr);
    float out[1] = {9};
    std::uint32_t status = 0;
    // 2^42 units stay inside the 2^43-byte file, so the end-of-file checks pass and the buffer
    // allocation is what fails. The destination holds a single float, so the refusal must come
    // before any value is stored.
    EXPECT_EQ(io_file_read(h, 0, std::size_t{1} << 42, out, &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_NO_MEMORY);
    EXPECT_EQ(out[0], 9);
    // the old buffer is kept and the handle still reads
    EXPECT_EQ(io_file_read(h, 0, 1, out, &status), 1);
    // Holes in a sparse file read as zero bytes, hence 0.0 in place of the earlier 9.
    EXPECT_EQ(out[0], 0.0f);
    io_file_close(h);
}

TEST(OstrelalibNative, ReadAheadServesSequentialBlocksFromItsBuffers)
{
    // four buffers of S bytes from position 0, reads of S bytes in order
    TempDir dir;
    const auto bytes = ramp16(4096);
    const auto path = dir.write("ramp.raw", bytes).string();
    const std::size_t units = 64;
    or_asyncio_file* h = asyncio_file_open(path.c_str(), 0, 2, 0, units, 4);
    ASSERT_NE(h, nullptr);
    std::vector<float> out(units);
    std::uint32_t status = 0;
    // The file has 8192 bytes and a read takes 128, so 64 reads end exactly at the end of the file
    // with no short read among them.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 2 * units) {
        ASSERT_EQ(asyncio_file_read(h, pos, units, out.data(), &status), 1) << pos;
        ASSERT_EQ(status, OR_READ_OK);
        for (std::size_t i = 0; i < units; i += 13)
            ASSERT_EQ(out[i], ramp16_at(bytes, pos + 2 * i));
    }
    // The position just after the last block is the end of the file. Buffers requested ahead of
    // the reader must not turn this into a success.
    EXPECT_EQ(asyncio_file_read(h, bytes.size(), 1, out.data(), &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_PAST_EOF);
    asyncio_file_close(h);
}

TEST(OstrelalibNative, ReadersAgreeWithSynchronousReadsUnderRandomSeeks)
{
    // many buffers, jumps with and without seek, windows past the end: every
    // read the synchronous reader serves gives the same values, none hangs
    TempDir dir;
    const auto bytes = ramp16(2500);
    const auto path = dir.write("ramp.raw", bytes).string();
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 rng(17);
    or_io_file* sync = io_file_open(path.c_str(), 2, 0);
    std::vector<float> expected(400), out(400);
    for (int round = 0; round < 20; ++round) {
        // The start may be odd, and the buffer count may be 0, which must still give a working
        // handle.
        or_asyncio_file* a = asyncio_file_open(path.c_str(), rng() % bytes.size(), 2, 0,
                                               1 + rng() % 300, rng() % 20);
        std::vector<or_plan_entry_t> plan(40);
        for (auto& e : plan)
            e = {rng() % (bytes.size() + 50), static_cast<std::uint32_t>(rng() % 200), 0};
        or_planio_file* p = planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), rng() % 20);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(p, nullptr);
        for (int op = 0; op < 200; ++op) {
            // Up to 19 bytes past the end, and the count may be 0, so failing and empty reads are
            // mixed in with ordinary ones.
            const std::uint64_t pos = rng() % (bytes.size() + 20);
            const std::size_t count = rng() % 400;
            if (rng() % 5 == 0)
                asyncio_file_seek(a, rng() % bytes.size());
            std::uint32_t st_sync = 0, st_async = 0;
            const int ok = io_file_read(sync, pos, count, expected.data(), &st_sync);
            // The synchronous result is the reference: both readers must succeed or fail together.
            // The values are compared only on success, and the two status words are not compared.
            ASSERT_EQ(asyncio_file_read(a, pos, count, out.data(), &st_async), ok) << pos << " " << count;
            if (ok) {
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(count), expected.begin()));
            }

            // Windows are asked for in random order with repeats, so the planned reader cannot
            // count on being read from first to last.
            const std::size_t index = rng() % plan.size();
            std::uint32_t st_plan = 0;
            const std::size_t written = planio_file_read(p, index, out.data(), &st_plan);
            const auto& e = plan[index];
            // The test against the file size keeps the unsigned subtraction from wrapping for
            // windows past the end. The division drops an odd last byte: position 4997 leaves 3
            // bytes and so one whole value.
            const std::size_t whole = e.file_pos < bytes.size() ? (bytes.size() - e.file_pos) / 2 : 0;
            const std::size_t n = std::min<std::size_t>(e.value_count, whole);
            ASSERT_EQ(written, n);
            if (n > 0) {
                // Asks for n values, not e.value_count, because io_file_read fails outright when
                // the range is cut short, whereas planio_file_read returns the number of values it
                // delivered.
                ASSERT_EQ(io_file_read(sync, e.file_pos, n, expected.data(), &st_sync), 1);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n), expected.begin()));
            }
        }
        asyncio_file_close(a);
        planio_file_close(p);
    }
    io_file_close(sync);
}

TEST(OstrelalibNative, LargeTransfersGoOutInHalves)
{
    // buffers and windows of 64 KiB and more are read as two requests on two
    // descriptors: reads not aligned with them, an odd start and the end of
    // the file still give every value once and in order
    TempDir dir;
    const auto bytes = ramp16(300001);
    const auto path = dir.write("ramp.raw", bytes).string();
    const std::size_t units = 50000;  // 100000-byte buffers, halves not page multiples
    or_asyncio_file* a = asyncio_file_open(path.c_str(), 0, 2, 0, units, 4);
    ASSERT_NE(a, nullptr);
    // A read takes 60002 bytes against 100000-byte buffers, so the second one, from 60002 to
    // 120004, already crosses from one buffer into the next.
    const std::size_t step = 30001;
    std::vector<float> out(step);
    std::uint32_t status = 0;
    std::size_t pos = 0;
    for (; pos + 2 * step <= bytes.size(); pos += 2 * step) {
        ASSERT_EQ(asyncio_file_read(a, pos, step, out.data(), &status), 1) << pos;
        for (std::size_t i = 0; i < step; i += 997)
            ASSERT_EQ(out[i], ramp16_at(bytes, pos + 2 * i)) << pos + 2 * i;
        // The stride of 997 does not land on the last value, so it is checked separately; a fault
        // at the tail of a transfer would show there.
        ASSERT_EQ(out[step - 1], ramp16_at(bytes, pos + 2 * (step - 1)));
    }
    // The loop stops at 540018 because another full step would pass 600002. This read jumps ahead
    // and ends exactly on the last byte.
    ASSERT_EQ(asyncio_file_read(a, bytes.size() - 20, 10, out.data(), &status), 1);
    EXPECT_EQ(out[9], ramp16_at(bytes, bytes.size() - 2));
    EXPECT_EQ(asyncio_file_read(a, bytes.size(), 1, out.data(), &status), 0);
    EXPECT_EQ(status, OR_READ_ERR_PAST_EOF);
    asyncio_file_close(a);

    std::vector<or_plan_entry_t> plan;
    // Windows of 140002 bytes follow each other without gaps from byte 1, so an odd start puts
    // each value across two of the ramp's own. The five starts are 1, 140003, 280005, 420007 and
    // 560009.
    for (std::uint64_t p = 1; p < bytes.size(); p += 2 * 70001)
        plan.push_back({p, 70001, 0});
    or_planio_file* h = planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), 3);
    ASSERT_NE(h, nullptr);
    std::vector<float> window(70001);
    for (std::size_t w = 0; w < plan.size(); ++w) {
        // For the last window 600002 - 560009 leaves 39993 bytes, so 19996 whole values are
        // expected along with the short-read status. The other four windows are complete.
        const std::size_t whole = (bytes.size() - plan[w].file_pos) / 2;
        const std::size_t n = std::min<std::size_t>(70001, whole);
        ASSERT_EQ(planio_file_read(h, w, window.data(), &status), n) << w;
        EXPECT_EQ(status, n < 70001 ? OR_READ_ERR_SHORT_READ : OR_READ_OK);
        for (std::size_t i = 0; i < n; i += 1009)
            ASSERT_EQ(window[i], ramp16_at(bytes, plan[w].file_pos + 2 * i)) << w << " " << i;
        ASSERT_EQ(window[n - 1], ramp16_at(bytes, plan[w].file_pos + 2 * (n - 1)));
    }
    planio_file_close(h);
}

TEST(OstrelalibNative, PlannedWindowsReadTheSameWhetherTheirBytesAreCachedOrNot)
{
    // windows of several 64 KiB pieces from a cached file, from one whose
    // pages were dropped (read-ahead advice from the start), and from one
    // whose second half was dropped (advice from the first piece not cached)
    TempDir dir;
    const auto bytes = ramp16(1200000);
    const auto path = dir.write("ramp.raw", bytes).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so the data must reach the disk before
    // the advice below can take effect.
    ASSERT_EQ(::fsync(fd), 0);
    // Tells whether the byte at a position is in the page cache: with RWF_NOWAIT the read returns
    // without data instead of waiting for the disk.
    const auto cached = [&](std::uint64_t at) {
        std::uint8_t byte = 0;
        iovec v{&byte, 1};
        return ::preadv2(fd, &v, 1, static_cast<off_t>(at), RWF_NOWAIT) == 1;
    };
    std::vector<or_plan_entry_t> plan;
    // The loop condition admits only windows that fit completely, which is why the reads below
    // expect exactly 70001 values. Starts lie 150001 bytes apart, so they alternate between odd
    // and even and leave gaps of 9999 bytes.
    for (std::uint64_t p = 3; p + 2 * 70001 <= bytes.size(); p += 150001)
        plan.push_back({p, 70001, 0});
    const std::uint64_t half = bytes.size() / 2;
    struct Case {
        const char* name;
        std::uint64_t dropped_from;  // bytes from here on leave the cache; size: none
    };
    // The cached case runs first, while the pages just written can still be in memory. For the
    // last case, with half at 1200000, the eighth window ends at 1190012 and the ninth starts at
    // 1200011, so one pass goes from kept pages to dropped ones.
    for (const Case& c : {Case{"cached", bytes.size()}, Case{"dropped", 0}, Case{"second half dropped", half}}) {
        SCOPED_TRACE(c.name);
        if (c.dropped_from < bytes.size()) {
            ::posix_fadvise(fd, static_cast<off_t>(c.dropped_from), 0, POSIX_FADV_DONTNEED);
            // Both dropping cases reach to the end of the file, so one probe near the end serves
            // for both. If the byte is still cached, the advice had no effect and the case would
            // not test what its name says.
            if (cached(bytes.size() - 2))
                GTEST_SKIP() << "this file system keeps the pages of a file in memory";
        }
        or_planio_file* h = planio_file_open(path.c_str(), 2, 0, plan.data(), plan.size(), 4);
        ASSERT_NE(h, nullptr);
        std::vector<float> window(70001);
        for (std::size_t w = 0; w < plan.size(); ++w) {
            std::uint32_t status = 1;
            ASSERT_EQ(planio_file_read(h, w, window.data(), &status), 70001u) << w;
            EXPECT_EQ(status, static_cast<std::uint32_t>(OR_READ_OK));
            for (std::size_t i = 0; i < 70001; i += 4999)
                ASSERT_EQ(window[i], ramp16_at(bytes, plan[w].file_pos + 2 * i)) << w << " " << i;
            // The stride of 4999 stops at index 69986, so the last value of the window needs its
            // own check.
            ASSERT_EQ(window[70000], ramp16_at(bytes, plan[w].file_pos + 2 * 70000)) << w;
        }
        planio_file_close(h);
    }
    ::close(fd);
}

TEST(OstrelalibNative, TrellisRefusalLeavesPickUntouched)
{
    const double p[2] = {0, 1}, c[1] = {0};
    std::uint8_t pick[2] = {7, 7};
    // The calls put one argument at a time out of range: 9 and then 0 just before pick, then a
    // zero count for the c arrays, then a zero count for the p arrays. The last two calls pass 2
    // before pick, so the zero count is what they test.
    EXPECT_EQ(fm_split_sequence(p, p, p, p, 2, c, c, 1, 1, 1, 9, pick), -1);
    EXPECT_EQ(fm_split_sequence(p, p, p, p, 2, c, c, 1, 1, 1, 0, pick), -1);
    EXPECT_EQ(fm_split_sequence(p, p, p, p, 2, c, c, 0, 1, 1, 2, pick), -1);
    EXPECT_EQ(fm_split_sequence(p, p, p, p, 0, c, c, 1, 1, 1, 2, pick), -1);
    // The 7s set beforehand must survive the four refusals, so a caller can keep an earlier result
    // when the function returns -1.
    EXPECT_EQ(pick[0], 7);
    EXPECT_EQ(pick[1], 7);
}

}  // namespace
