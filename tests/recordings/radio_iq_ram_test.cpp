/*
 * Checks files that live in shared memory under paths of one folder, either in a segment of their
 * own or in a slot of a reserved pool. RamTest gives each test a fresh folder and collects the
 * segment names the test may create, so that TearDown can assert none is left in /dev/shm.
 * RamProcessTest adds a worker that owns files and obeys commands sent over a queue, which lets
 * the tests look at the same paths from a second process. Owners must give back files and pool
 * before they end; the last tests cover owners that are killed or already gone.
 */
#include "recordings/radio_iq_ram.h"

#include "base/osapi_directories.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ram = radio_iq_ram;
namespace fs = std::filesystem;
using process_context::Queue;
using process_context::WorkerRegistration;
using process_context::WorkerStart;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Parentheses are needed: braces would make a vector of the two values n and value.
Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Makes a file of exactly n bytes, so it is full afterwards. The writer ends with this function
// while the file stays, as closing a writer does not delete it.
void write_file(const fs::path& path, std::size_t n, std::uint8_t value, bool pooled = false)
{
    auto file = ram::create(path, static_cast<std::int64_t>(n), pooled);
    file.write(filled(n, value));
}

// POSIX shared memory shows up as files in /dev/shm on Linux, so a leftover segment can be seen
// without opening it.
bool on_dev_shm(const std::string& name) { return fs::exists("/dev/shm/" + name); }

// ---- a worker that owns RAM files, as the radio input stage does --------------------

// Commands on queue 0, one answer each on queue 1: {"ok": true} or {"error": text}.
int owner_main(WorkerStart& s)
{
    // Segment names follow from the path, so the worker must use the folder of the test before it
    // touches a file.
    ram::use_folder(s.args["folder"].get<std::string>());
    for (;;) {
        const auto cmd = s.queues[0].get();
        const std::string op = cmd["op"];
        process_context::Record answer = {{"ok", true}};
        try {
            if (op == "reserve") {
                ram::reserve(cmd["count"], cmd["capacity"]);
                // The generation is part of the slot names; the test needs it to know which names
                // to look for in /dev/shm.
                answer["generation"] = ram::detail::_directory_header()->generation;
            } else if (op == "write") {
                write_file(cmd["path"].get<std::string>(), cmd["n"], cmd["value"], cmd["pooled"]);
            } else if (op == "delete") {
                answer["deleted"] = ram::delete_(cmd["path"].get<std::string>());
            } else if (op == "release_pool") {
                ram::release_pool();
            } else if (op == "churn") {
                // gives the one slot of the pool to A and B in turn
                for (int i = 0; i < cmd["rounds"].get<int>(); ++i) {
                    // Alternating matters: with one slot, writing B pushes A out, so A is no
                    // longer live when the next round creates it again. Creating a live path would
                    // fail with file_exists.
                    write_file(cmd["a"].get<std::string>(), 65536, 0xAA, true);
                    write_file(cmd["b"].get<std::string>(), 65536, 0xBB, true);
                }
            } else if (op == "quit") {
                // a worker never runs static destructors: give everything back
                ram::clear_all();
                // Comes before the answer, so that a test that has received it can rely on the
                // segments being given back.
                ram::release_pool();
                s.queues[1].put(answer);
                return 0;
            }
        } catch (const std::exception& e) {
            // A failed command becomes an answer too. Without one the test would wait for its full
            // timeout and lose the reason.
            answer = {{"error", e.what()}};
        }
        s.queues[1].put(answer);
    }
}
const WorkerRegistration owner_worker("radio_iq_ram_test.owner", &owner_main);

// Reads file A until told to stop; counts reads that were A's bytes, that
// found no file, and that returned anything else.
int reader_main(WorkerStart& s)
{
    ram::use_folder(s.args["folder"].get<std::string>());
    const fs::path a = s.args["a"].get<std::string>();
    std::int64_t good = 0, gone = 0, bad = 0;
    // Sent before the first read, so the test can hold back the churn until this process is up.
    s.queues[1].put({{"ready", true}});
    // Polls without blocking, once per read; whatever record arrives on the queue ends the loop.
    while (!s.queues[0].get_nowait()) {
        try {
            const Bytes bytes = ram::read_bytes(a, 0, 65536);
            for (std::uint8_t b : bytes)
                if (b != 0xAA) {
                    ++bad;
                    break;
                }
            ++good;
        } catch (const fs::filesystem_error& e) {
            // Adds 1 for a missing file and 0 for another error code. A missing file is an
            // expected outcome here, because A loses its slot in each round.
            gone += e.code() == std::errc::no_such_file_or_directory;
        }
    }
    s.queues[1].put({{"good", good}, {"gone", gone}, {"bad", bad}});
    return 0;
}
const WorkerRegistration reader_worker("radio_iq_ram_test.reader", &reader_main);

class RamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostrela-ram-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a named string;
        // the result is read from there afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        ram::use_folder(dir);
        // The pool's directory is a segment as well and is checked for leftovers like the files
        // and slots.
        names.insert(ram::detail::_pool_name());
    }
    void TearDown() override
    {
        // The files go first, then the pool, then what this process still keeps of deleted files;
        // the names are checked after all three. The folder on disk is removed last.
        ram::clear_all();
        ram::release_pool();
        ram::release_deleted();
        for (const std::string& name : names)
            EXPECT_FALSE(on_dev_shm(name)) << name << " left in /dev/shm";
        fs::remove_all(dir);
    }

    // Tests take the path of a file they create from here, so that its segment name is checked at
    // the end. A plain dir / name skips that and suits files already noted or not meant to exist.
    fs::path path(const std::string& file)
    {
        fs::path p = dir / file;
        names.insert(ram::segment_name(p));
        return p;
    }
    // Drops the result of ram::reserve. A test that checks the result calls ram::reserve itself
    // and has to note the slots on its own.
    void reserve(std::int64_t count, std::int64_t capacity)
    {
        ram::reserve(count, capacity);
        note_slots();
    }
    void note_slots()
    {
        // Slot names contain the generation, so they have to be noted after each reservation that
        // builds a new pool; the names of earlier pools stay in the set and are checked too.
        const auto header = ram::detail::_directory_header();
        ASSERT_TRUE(header);
        for (std::uint64_t i = 0; i < header->count; ++i)
            names.insert(ram::detail::_slot_name(header->generation, i));
    }

    fs::path dir;
    std::set<std::string> names;
};

// The returned buffer carries no length, so the end is taken from the count asked for.
std::vector<float> samples(const fs::path& p, std::int64_t offset, std::int64_t count, std::string_view subtype)
{
    const auto values = ram::read_samples(p, offset, count, subtype);
    return {values.get(), values.get() + count};
}

template <class F>
std::string error_text(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A text no expected message equals, so a missing exception shows up as a readable mismatch.
    return "(no error)";
}

template <class F>
bool not_found(F&& f)
{
    try {
        f();
    } catch (const fs::filesystem_error& e) {
        // Other file system errors give false, and exceptions of other types pass through and fail
        // the test.
        return e.code() == std::errc::no_such_file_or_directory;
    }
    return false;
}

// ---- paths -----------------------------------------------------------------------------

TEST_F(RamTest, RamPathsAreRawNamesDirectlyInTheFolder)
{
    EXPECT_TRUE(ram::is_ram_path(dir / "a.raw"));
    EXPECT_TRUE(ram::is_ram_path(dir / "A.RAW"));
    // The folder sub does not exist, so the path has to be normalized as text and not by asking
    // the disk.
    EXPECT_TRUE(ram::is_ram_path(dir / "sub" / ".." / "a.Raw"));
    EXPECT_FALSE(ram::is_ram_path(dir / "sub" / "a.raw"));
    EXPECT_FALSE(ram::is_ram_path(dir / "a.wav"));
    EXPECT_FALSE(ram::is_ram_path(dir.parent_path() / "a.raw"));
    EXPECT_FALSE(ram::is_ram_path(""));
    // the live temporary folder is a disk folder while another one is in force
    EXPECT_FALSE(ram::is_ram_path(dir.parent_path() / "Ostrela" / "live" / "a.raw"));
}

TEST_F(RamTest, SpellingsOfOnePathNameOneSegment)
{
    const std::string name = ram::segment_name(dir / "x.raw");
    // Five characters of prefix and 20 more, the same length whatever the path.
    EXPECT_EQ(name.size(), 25u);
    // rfind with position 0 tests for a prefix: it can match at the start or not at all.
    EXPECT_EQ(name.rfind("ostr_", 0), 0u);
    EXPECT_EQ(ram::segment_name(dir / "." / "x.raw"), name);
    EXPECT_EQ(ram::segment_name(dir / "sub" / ".." / "x.raw"), name);
    EXPECT_EQ(ram::segment_name(dir.string() + "//x.raw"), name);
    EXPECT_NE(ram::segment_name(dir / "y.raw"), name);

    write_file(path("x.raw"), 10, 7);
    EXPECT_TRUE(ram::exists(dir / "sub" / ".." / "x.raw"));
    EXPECT_TRUE(on_dev_shm(name));
}

TEST_F(RamTest, ASegmentOfTheNameThatIsNoRamFileIsNotFound)
{
    const fs::path small = path("small.raw"), foreign = path("foreign.raw");
    // create_named takes the name with a leading slash, while the names kept by the tests have
    // none. Both segments belong to local objects, which end before TearDown looks for leftovers.
    auto a = process_context::SharedSegment::create_named("/" + ram::segment_name(small), 32);
    auto b = process_context::SharedSegment::create_named("/" + ram::segment_name(foreign), 4096);
    // The first segment is just 32 bytes long; the second is larger and starts with these eight
    // bytes but is otherwise unprepared. Neither may pass for a file, and the refused delete must
    // leave the bytes as they are.
    std::memcpy(b.data(), "OSTRRAM2", 8);
    EXPECT_FALSE(ram::exists(small));
    EXPECT_FALSE(ram::exists(foreign));
    EXPECT_FALSE(ram::delete_(foreign));
    EXPECT_EQ(std::memcmp(b.data(), "OSTRRAM2", 8), 0);  // never written
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(RamTest, WritesUpToTheCapacityAndNoFurther)
{
    // 10000000 bytes are the 0.01 GB of the message below. The writes stop one byte short, add
    // nothing, then fill the last byte, so both sides of the limit are met.
    auto file = ram::create(path("f.raw"), 10000000);
    file.write(filled(9999999, 1));
    file.write({});
    EXPECT_EQ(file.size, 9999999);
    file.write(filled(1, 2));
    EXPECT_EQ(file.remaining(), 0);
    EXPECT_EQ(error_text([&] { file.write(filled(1, 3)); }), "the RAM file f.raw is full (0.01 GB)");
    // The refused write must not have changed the size.
    EXPECT_EQ(file.size, 10000000);
    EXPECT_EQ(ram::size(dir / "f.raw"), 10000000);
    EXPECT_THROW(file.write(filled(1, 3)), ram::RamBufferFullError);

    file.close();
    // A closed writer reports the full path, whereas a full one names just the file.
    EXPECT_EQ(error_text([&] { file.write(filled(1, 3)); }), (dir / "f.raw").string() + " is closed");
    EXPECT_TRUE(ram::exists(dir / "f.raw"));  // closing the writer keeps the file

    // A negative capacity counts as 0, so the file exists but refuses its first byte.
    auto empty = ram::create(path("g.raw"), -5);
    EXPECT_EQ(empty.capacity, 0);
    EXPECT_THROW(empty.write(filled(1, 1)), ram::RamBufferFullError);
}

TEST_F(RamTest, ASecondOwnSegmentOfOnePathIsRefused)
{
    write_file(path("f.raw"), 4, 1);
    try {
        // The writer of the first file is gone by now; the file itself is what blocks the path.
        ram::create(dir / "f.raw", 4);
        FAIL() << "created twice";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
}

// ---- reading --------------------------------------------------------------------------------

TEST_F(RamTest, ReadBytesReturnsWhatThereIs)
{
    auto file = ram::create(path("f.raw"), 100);
    file.write(Bytes{1, 2, 3, 4, 5});
    const fs::path f = dir / "f.raw";
    EXPECT_EQ(ram::read_bytes(f, 1, 3), (Bytes{2, 3, 4}));
    // Asks for 100 bytes from offset 3 of 5 and gets the 2 that exist: a short result, not an
    // error. At or past the end the result is empty.
    EXPECT_EQ(ram::read_bytes(f, 3, 100), (Bytes{4, 5}));
    EXPECT_TRUE(ram::read_bytes(f, 5, 1).empty());
    EXPECT_TRUE(ram::read_bytes(f, 0, 0).empty());
    EXPECT_TRUE(ram::read_bytes(f, 50, 10).empty());
    file.write(Bytes{6});  // a growing file is read at its length now
    EXPECT_EQ(ram::read_bytes(f, 3, 100), (Bytes{4, 5, 6}));
    EXPECT_TRUE(not_found([&] { ram::read_bytes(dir / "none.raw", 0, 1); }));
    EXPECT_EQ(error_text([&] { ram::read_bytes(dir / "none.raw", 0, 1); }), (dir / "none.raw").string());
}

TEST_F(RamTest, SamplesAreScaledAsTheNativeReadersScaleThem)
{
    const float f1 = 0.123456789f, f2 = -3.5f;  // FLOAT is neither scaled nor clipped
    // Little-endian values: 00 80 is 0x8000, or -32768, and gives -1, while FF 7F is 32767 and
    // stays just below 1. The 24-bit triples follow the same pattern with 8388608 as divisor.
    Bytes bytes = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00,        // PCM_16 at 0
                   0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00};  // PCM_24 at 6
    // 6 bytes of PCM_16 and 9 of PCM_24 make 15, so the two floats lie at 15 and 19, both
    // unaligned, and the file ends at 23.
    bytes.resize(bytes.size() + 8);
    std::memcpy(bytes.data() + 15, &f1, 4);
    std::memcpy(bytes.data() + 19, &f2, 4);
    auto file = ram::create(path("s.raw"), 100);
    file.write(bytes);
    const fs::path s = dir / "s.raw";

    EXPECT_EQ(samples(s, 0, 3, "PCM_16"), (std::vector<float>{-1.0f, 32767.0f / 32768, 1.0f / 32768}));
    EXPECT_EQ(samples(s, 6, 3, "PCM_24"),
              (std::vector<float>{-1.0f, 8388607.0f / 8388608, std::ldexp(1.0f, -23)}));
    const auto floats = samples(s, 15, 2, "FLOAT");
    // Compares bits, so even a rounding of the float values would show.
    EXPECT_EQ(std::memcmp(floats.data(), bytes.data() + 15, 8), 0);
    EXPECT_NO_THROW(ram::read_samples(s, 4, 0, "PCM_16"));
    // ends exactly at the end: the upper half of -3.5f, 0xC060
    EXPECT_EQ(samples(s, 21, 1, "PCM_16"), std::vector<float>{-16288.0f / 32768});
}

TEST_F(RamTest, LongRunsDecodeLikeSingleValues)
{
    // every count around the converters' grouping, from an odd byte offset
    Bytes bytes(1 + 3 * 70);
    // A fixed seed repeats the same bytes in each run. Bits 16 to 23 are used because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    auto file = ram::create(path("r.raw"), static_cast<std::int64_t>(bytes.size()));
    file.write(bytes);
    // 70 values of 3 bytes from offset 1 end at byte 211, the last of the file, so the longest run
    // has no spare bytes behind it.
    for (int count = 0; count <= 70; ++count) {
        const auto got24 = samples(dir / "r.raw", 1, count, "PCM_24");
        const auto got16 = samples(dir / "r.raw", 1, count, "PCM_16");
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* v = bytes.data() + 1 + 3 * i;
            // Moves the 24 bits to the top and back down to extend the sign: 00 00 80 becomes
            // 0x80000000 and then -8388608.
            const std::int32_t v24 = static_cast<std::int32_t>((v[0] | v[1] << 8 | v[2] << 16) << 8) >> 8;
            ASSERT_EQ(got24[static_cast<std::size_t>(i)], static_cast<float>(v24) / 8388608) << count << " " << i;
            const std::uint8_t* w = bytes.data() + 1 + 2 * i;
            const auto v16 = static_cast<std::int16_t>(w[0] | w[1] << 8);
            ASSERT_EQ(got16[static_cast<std::size_t>(i)], static_cast<float>(v16) / 32768) << count << " " << i;
        }
    }
}

TEST_F(RamTest, SampleReadErrorsCarryTheirTexts)
{
    auto file = ram::create(path("s.raw"), 100);
    file.write(filled(10, 0));
    const fs::path s = dir / "s.raw";
    const std::string beyond = s.string() + ": read beyond the end of the file";
    // Two samples from byte 8 would need 12 bytes of the 10 there are. Unlike read_bytes, a sample
    // read that does not fit fails as a whole.
    EXPECT_EQ(error_text([&] { ram::read_samples(s, 8, 2, "PCM_16"); }), beyond);
    EXPECT_EQ(error_text([&] { ram::read_samples(s, -1, 1, "PCM_16"); }), beyond);
    // Three samples of 3 bytes from byte 2 end at 11, one byte too far.
    EXPECT_EQ(error_text([&] { ram::read_samples(s, 2, 3, "PCM_24"); }), beyond);
    // the format is checked first, even for a path without a file
    EXPECT_EQ(error_text([&] { ram::read_samples(dir / "none.raw", 0, 1, "PCM_32"); }),
              "RAM files are not written as PCM_32");
    EXPECT_TRUE(not_found([&] { ram::read_samples(dir / "none.raw", 0, 1, "PCM_16"); }));
    // That this call throws is already checked above; here the error code is looked at.
    try {
        ram::read_samples(s, 8, 2, "PCM_16");
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::io_error);
    }
}

TEST_F(RamTest, SavedToDiskAsTheFileItDescribes)
{
    auto file = ram::create(path("s.raw"), 100);
    file.write(Bytes{9, 8, 7});
    // The writer is dropped at once, which leaves a file of size 0 with room for 10 bytes.
    ram::create(path("e.raw"), 10);
    ram::save_to_file(dir / "s.raw", dir / "s.out");
    ram::save_to_file(dir / "e.raw", dir / "e.out");
    std::ifstream in(dir / "s.out", std::ios::binary);
    // The saved file has the 3 bytes written, not the 100 of the capacity.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{9, 8, 7}));
    EXPECT_EQ(fs::file_size(dir / "e.out"), 0u);
    EXPECT_TRUE(not_found([&] { ram::save_to_file(dir / "none.raw", dir / "n.out"); }));
    // A failed save must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "n.out"));
}

// ---- deleting ---------------------------------------------------------------------------------

TEST_F(RamTest, ADeletedFileIsGoneForEveryQuestion)
{
    const fs::path f = path("f.raw");
    write_file(f, 8, 1);
    EXPECT_TRUE(ram::path_exists(f));
    EXPECT_TRUE(ram::path_isfile(f));
    EXPECT_EQ(ram::path_getsize(f), 8);
    EXPECT_FALSE(ram::delete_(dir / "none.raw"));
    EXPECT_TRUE(ram::delete_(f));
    // Deleting twice is no error; the second call reports that there was nothing to delete.
    EXPECT_FALSE(ram::delete_(f));
    EXPECT_FALSE(ram::exists(f));
    EXPECT_FALSE(ram::path_exists(f));
    EXPECT_FALSE(ram::path_isfile(f));
    EXPECT_EQ(ram::size(f), std::nullopt);
    EXPECT_TRUE(not_found([&] { ram::path_getsize(f); }));
    EXPECT_FALSE(on_dev_shm(ram::segment_name(f)));

    // a disk file of a RAM path's name is never consulted
    std::ofstream(f) << "disk";
    EXPECT_FALSE(ram::path_exists(f));
    // disk paths are answered by the file system
    std::ofstream(dir / "d.bin") << "abc";
    EXPECT_EQ(ram::path_getsize(dir / "d.bin"), 3);
    EXPECT_TRUE(ram::path_isfile(dir / "d.bin"));
    EXPECT_FALSE(ram::path_isfile(dir));
    EXPECT_TRUE(ram::path_exists(dir));
}

// ---- pool ---------------------------------------------------------------------------------------

TEST_F(RamTest, PoolShapeIsPublishedAndGivenBack)
{
    // Without a pool the answer is false, so true means both that a pool exists and that no slot
    // is in use.
    EXPECT_FALSE(ram::pool_is_empty());
    EXPECT_EQ(ram::pool_capacity(), 0);
    ram::release_pool();  // without a pool: nothing, no directory made
    EXPECT_FALSE(ram::detail::_directory_header());

    // A count of 0 is raised to 1 and a negative capacity to 0.
    EXPECT_TRUE(ram::reserve(0, -3));  // one slot of capacity 0
    note_slots();
    auto header = ram::detail::_directory_header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->count, 1u);
    EXPECT_EQ(header->capacity, 0u);

    reserve(2, 1000);
    // The same shape again keeps the pool and returns false. Another shape, as just before, builds
    // a new pool under a new generation.
    EXPECT_FALSE(ram::reserve(2, 1000));
    const auto second = ram::detail::_directory_header();
    ASSERT_TRUE(second);
    EXPECT_NE(second->generation, header->generation);
    EXPECT_EQ(second->count, 2u);
    EXPECT_EQ(second->capacity, 1000u);
    EXPECT_EQ(ram::pool_capacity(), 1000);
    EXPECT_TRUE(ram::pool_is_empty());
    EXPECT_TRUE(on_dev_shm(ram::detail::_slot_name(second->generation, 1)));
    EXPECT_FALSE(on_dev_shm(ram::detail::_slot_name(header->generation, 0)));  // the first pool is gone

    const fs::path f = path("f.raw");
    write_file(f, 10, 1, true);
    EXPECT_FALSE(on_dev_shm(ram::segment_name(f)));  // in a slot, not a segment of its own
    EXPECT_FALSE(ram::pool_is_empty());
    EXPECT_TRUE(ram::delete_(f));
    EXPECT_TRUE(ram::pool_is_empty());

    ram::release_pool();
    EXPECT_FALSE(ram::detail::_directory_header());
    EXPECT_EQ(ram::pool_capacity(), 0);
    EXPECT_FALSE(on_dev_shm(ram::detail::_slot_name(second->generation, 0)));
}

TEST_F(RamTest, PooledCreationNeedsRoomAndAFreePath)
{
    reserve(2, 100);
    const fs::path big = path("big.raw");
    // 200 bytes do not fit a slot of 100, so asking for a pooled file falls back to a segment of
    // its own and leaves the pool empty.
    write_file(big, 200, 1, true);  // larger than a slot: a segment of its own
    EXPECT_TRUE(on_dev_shm(ram::segment_name(big)));
    EXPECT_TRUE(ram::pool_is_empty());

    write_file(path("f.raw"), 10, 1, true);
    try {
        ram::create(dir / "f.raw", 10, true);
        FAIL() << "a live file was replaced";
    } catch (const ram::RamOsError& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
        EXPECT_EQ(std::string(e.what()), (dir / "f.raw").string());
    }
    // The refused creation must leave the content of the live file as it was.
    EXPECT_EQ(ram::read_bytes(dir / "f.raw", 0, 100), filled(10, 1));
}

TEST_F(RamTest, AFullPoolReusesTheOldestSlotAndItsFileIsGone)
{
    reserve(2, 100);
    write_file(path("a.raw"), 10, 0xAA, true);
    write_file(path("b.raw"), 10, 0xBB, true);
    // Frees the slot of a, so that the next file has a choice between a free slot and the one b
    // occupies.
    ASSERT_TRUE(ram::delete_(dir / "a.raw"));
    write_file(path("c.raw"), 10, 0xCC, true);  // the free slot, although it is the older one
    EXPECT_TRUE(ram::exists(dir / "b.raw"));
    write_file(path("d.raw"), 10, 0xDD, true);  // no free slot: b's, the oldest file
    EXPECT_FALSE(ram::exists(dir / "b.raw"));
    EXPECT_TRUE(not_found([&] { ram::read_bytes(dir / "b.raw", 0, 10); }));
    EXPECT_EQ(ram::read_bytes(dir / "c.raw", 0, 10), filled(10, 0xCC));
    EXPECT_EQ(ram::read_bytes(dir / "d.raw", 0, 10), filled(10, 0xDD));
}

TEST_F(RamTest, ClearAllDeletesEveryFileOfThisProcess)
{
    reserve(3, 100);
    write_file(path("p1.raw"), 10, 1, true);
    write_file(path("p2.raw"), 10, 1, true);
    write_file(path("o1.raw"), 10, 1);
    write_file(path("o2.raw"), 10, 1);
    // Two pooled files and two with segments of their own; the unused third slot does not count.
    EXPECT_EQ(ram::clear_all(), 4);
    for (const char* f : {"p1.raw", "p2.raw", "o1.raw", "o2.raw"})
        EXPECT_FALSE(ram::exists(dir / f)) << f;
    // The pool itself survives clear_all, as without one the answer would be false.
    EXPECT_TRUE(ram::pool_is_empty());
    EXPECT_EQ(ram::clear_all(), 0);
}

// ---- between processes ----------------------------------------------------------------------

class RamProcessTest : public RamTest {
protected:
    void SetUp() override
    {
        // The base comes first, since the worker is given the folder it creates.
        RamTest::SetUp();
        in = ctx().make_queue();
        out = ctx().make_queue();
        owner = ctx().start_worker("radio_iq_ram_test.owner", {{"folder", dir.string()}}, {in, out});
    }
    void TearDown() override
    {
        // Tests that end the owner themselves skip this. Otherwise the owner has to give
        // everything back before the base class checks for leftovers, as the pool is the owner's
        // and not this process's.
        if (owner.is_alive()) {
            in.put({{"op", "quit"}});
            EXPECT_TRUE(out.get(20));
            EXPECT_TRUE(owner.join(20));
        }
        RamTest::TearDown();
    }
    static process_context::Context& ctx() { return process_context::get_context(); }

    process_context::Record ask(process_context::Record cmd)
    {
        in.put(cmd);
        // One answer belongs to each command, so the queues stay in step. Waiting has a limit, so
        // a worker that hangs fails the test instead of blocking it.
        auto answer = out.get(30);
        EXPECT_TRUE(answer) << cmd.dump();
        if (!answer)
            return {{"error", "no answer"}};
        EXPECT_FALSE(answer->contains("error")) << answer->dump();
        return *answer;
    }
    void write_in_owner(const fs::path& p, int n, int value, bool pooled)
    {
        ask({{"op", "write"}, {"path", p.string()}, {"n", n}, {"value", value}, {"pooled", pooled}});
    }
    void reserve_in_owner(int count, int capacity)
    {
        const auto answer = ask({{"op", "reserve"}, {"count", count}, {"capacity", capacity}});
        // The slots are made in the other process, so their names are worked out from the
        // generation it reports.
        for (int i = 0; i < count; ++i)
            names.insert(ram::detail::_slot_name(answer["generation"].get<std::uint64_t>(), static_cast<std::uint64_t>(i)));
    }

    Queue in, out;
    process_context::WorkerHandle owner;
};

TEST_F(RamProcessTest, FilesOfAnotherProcessAreReadByPath)
{
    reserve_in_owner(2, 1000);
    const fs::path own = path("own.raw"), pooled = path("pooled.raw");
    write_in_owner(own, 300, 0x11, false);
    write_in_owner(pooled, 200, 0x22, true);
    EXPECT_EQ(ram::path_getsize(own), 300);
    // More is asked for than was written; the length comes from the file, not from the caller or
    // the slot of 1000 bytes.
    EXPECT_EQ(ram::read_bytes(own, 0, 1000), filled(300, 0x11));
    EXPECT_EQ(ram::read_bytes(pooled, 0, 1000), filled(200, 0x22));
    EXPECT_FALSE(ram::pool_is_empty());  // the pool is the owner's, not this process's

    // deleted by the owner: gone here at the next look
    EXPECT_TRUE(ask({{"op", "delete"}, {"path", own.string()}})["deleted"].get<bool>());
    EXPECT_FALSE(ram::exists(own));
    EXPECT_TRUE(not_found([&] { ram::read_bytes(own, 0, 1); }));
    // deleted here: gone for the owner
    EXPECT_TRUE(ram::delete_(pooled));
    EXPECT_FALSE(ask({{"op", "delete"}, {"path", pooled.string()}})["deleted"].get<bool>());
    ram::release_deleted();

    // a pool of another shape: the old one's files go, the new one's are found
    const fs::path before = path("before.raw"), after = path("after.raw");
    write_in_owner(before, 10, 0x55, true);
    EXPECT_TRUE(ram::exists(before));
    // Going from 2 slots of 1000 to 3 of 500 replaces the pool, and this process has to notice
    // that the pool it has already read from is outdated.
    reserve_in_owner(3, 500);
    write_in_owner(after, 10, 0x66, true);
    EXPECT_FALSE(ram::exists(before));
    EXPECT_EQ(ram::read_bytes(after, 0, 100), filled(10, 0x66));
}

TEST_F(RamProcessTest, AHeldFileOutlivesItsOwnersPool)
{
    reserve_in_owner(2, 1000);
    const fs::path kept = path("kept.raw"), other = path("other.raw"), gone = path("gone.raw");
    write_in_owner(kept, 100, 0x33, true);
    write_in_owner(other, 100, 0x44, true);
    // A path that is no RAM file and a file that was not written are passed along with the real
    // one; neither may stop kept from being held.
    ram::hold({dir / "not-ram.wav", gone, kept});
    // Reads other before the pool goes, which shows that having read a file does not keep it;
    // holding does.
    EXPECT_EQ(ram::read_bytes(other, 0, 100), filled(100, 0x44));

    ask({{"op", "release_pool"}});
    EXPECT_FALSE(ram::exists(other));  // not held: gone with the pool
    EXPECT_EQ(ram::read_bytes(kept, 0, 1000), filled(100, 0x33));
    ram::save_to_file(kept, dir / "kept.out");
    EXPECT_EQ(fs::file_size(dir / "kept.out"), 100u);

    in.put({{"op", "quit"}});
    ASSERT_TRUE(out.get(20));
    ASSERT_TRUE(owner.join(20));
    EXPECT_EQ(ram::read_bytes(kept, 0, 1000), filled(100, 0x33));  // its owner has ended
    // With the owner ended, this process is the one left to remove the held file.
    EXPECT_TRUE(ram::delete_(kept));
    EXPECT_FALSE(ram::exists(kept));
}

TEST_F(RamProcessTest, ASlotReusedUnderAReaderNeverReadsAsAnotherFile)
{
    // A single slot makes each new file overwrite the memory the reader may be copying from at
    // that moment.
    reserve_in_owner(1, 65536);
    const fs::path a = path("a.raw"), b = path("b.raw");
    Queue stop = ctx().make_queue(), result = ctx().make_queue();
    auto reader = ctx().start_worker("radio_iq_ram_test.reader",
                                     {{"folder", dir.string()}, {"a", a.string()}}, {stop, result});
    // Waits for the ready record, so that the reads overlap with the churn.
    ASSERT_TRUE(result.get(30));
    // 2000 rounds are 4000 changes of the slot's file, and all have to finish within the 30
    // seconds ask waits.
    ask({{"op", "churn"}, {"a", a.string()}, {"b", b.string()}, {"rounds", 2000}});
    stop.put({{"stop", true}});
    const auto counts = result.get(30);
    ASSERT_TRUE(counts);
    ASSERT_TRUE(reader.join(30));
    EXPECT_EQ((*counts)["bad"], 0) << counts->dump();
    // Shows that the reader made at least one attempt; otherwise a count of 0 bad reads would
    // prove nothing.
    EXPECT_GT((*counts)["good"].get<std::int64_t>() + (*counts)["gone"].get<std::int64_t>(), 0) << counts->dump();
}

TEST_F(RamProcessTest, SegmentsOfAKilledOwnerAreRemoved)
{
    reserve_in_owner(2, 1000);
    write_in_owner(path("own.raw"), 10, 1, false);
    write_in_owner(path("pooled.raw"), 10, 1, true);
    EXPECT_TRUE(on_dev_shm(ram::segment_name(dir / "own.raw")));
    // A killed process cannot clean up after itself, so its files, slots and pool directory stay
    // behind until another process sweeps.
    owner.kill();
    // The owner must have ended before the sweep, which removes what belongs to dead processes.
    ASSERT_TRUE(owner.join(20));
    ram::detail::sweep_dead_owners();
    for (const std::string& name : names)
        EXPECT_FALSE(on_dev_shm(name)) << name;
}

TEST(RamRegistry, AnEndedOwnersFileThatIsNoPlainFileIsDroppedUnwaited)
{
    const pid_t child = ::fork();
    // _exit skips exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Collects the child, so that its process id no longer names an existing process, not even a
    // zombie.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const fs::path folder = osapi_directories::get_live_temp_directory().parent_path() / "ram-owners";
    fs::create_directories(folder);
    // A file in this folder is named after the process id of an owner. The folder lies outside the
    // temporary folders of the other tests.
    const fs::path fifo = folder / std::to_string(child);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    ram::detail::sweep_dead_owners();  // an open of the FIFO would wait here for a writer
    // symlink_status looks at the entry itself without opening it or following a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
}

TEST(RamMemory, InstalledMemoryIsKnown)
{
    const auto bytes = ram::physical_memory_bytes();
    ASSERT_TRUE(bytes);
    // 1 << 26 is 64 MiB, a floor low enough to hold on ordinary machines while still catching an
    // answer in the wrong unit.
    EXPECT_GT(*bytes, 1u << 26);
}

}  // namespace
