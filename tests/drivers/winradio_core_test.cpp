// The WiNRADiO core over the fake API libraries: opening, the control
// thread, tuning with a front end, DDC types, and the sample ring.
#include "winradio_fixture.h"
#include "wr_core.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <thread>
#include <vector>

namespace {

// Counts the entries of /proc/self/task, which on Linux holds one directory per thread of this
// process; names starting with a dot are "." and "..", not threads. If the directory cannot be
// opened the result is 0, so callers compare two counts instead of trusting one.
int thread_count()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Ties a core to a scope: the constructor keeps the result in rc, which a test checks before it
// uses core, and the destructor closes even after a failed open, relying on wr_core_close
// accepting null. Declare it after the FakeReceivers it opens from, so that the core is closed
// while the fake receivers still exist.
struct Open {
    Open(uint32_t model, const char* serial, uint64_t ring = 0) { rc = wr_core_open(wr_model_by_id(model), serial, ring, &core); }
    ~Open() { wr_core_close(core); }
    wr_core* core = nullptr;
    int32_t rc = 0;
};

// The storage size is strictly above the request: 1048576 is itself a power of two and still
// becomes 2097152, while 3 becomes 4. A request of 0 selects the default of 32 MiB.
TEST(WinradioCore, TheRingIsThePowerOfTwoAboveTheRequest)
{
    FakeReceivers fake("g33ddc serial=A1\n");
    const struct {
        uint64_t asked, size;
    } cases[] = {{0, 33554432}, {1048576, 2097152}, {3, 4}};
    for (const auto& c : cases) {
        Open o(0, "A1", c.asked);
        ASSERT_EQ(o.rc, WR_OK);
        wr_core_stats stats{};
        wr_core_get_stats(o.core, &stats);
        // The usable capacity is one byte less than the storage, 33554431 for the default, hence
        // the + 1.
        EXPECT_EQ(stats.ring_capacity + 1, c.size) << c.asked;
        EXPECT_EQ(stats.samples_read + stats.samples_dropped + stats.ring_fill + stats.ring_peak, 0u);
    }
}

TEST(WinradioCore, OpeningChoosesTheReceiverAndAFailureLeavesNothingRunning)
{
    FakeReceivers fake("g33ddc serial=A1\ng33ddc serial=A2\n");
    {
        // The demonstration serial is matched in any letter case and reported in capitals, while
        // the vendor is asked for "demo", as the log at the end of this test shows.
        Open demo(0, "DeMo");
        ASSERT_EQ(demo.rc, WR_OK);
        EXPECT_STREQ(wr_core_info(demo.core)->serial, "DEMO");
    }
    {
        // A null serial means the first receiver of the model; the vendor call is then logged as
        // "first" instead of with a serial.
        Open first(0, nullptr);
        ASSERT_EQ(first.rc, WR_OK);
        EXPECT_STREQ(wr_core_info(first.core)->serial, "A1");
        EXPECT_EQ(wr_core_model(first.core), wr_model_by_id(0));
    }
    // The baseline is taken after both scopes above have closed their cores, so a thread left
    // behind by the failing open would raise the second count.
    const int threads = thread_count();
    // A non-null start value that is not dereferenced here: the failing open has to overwrite it
    // with null, or a caller could later close a pointer that was never a core.
    wr_core* core = reinterpret_cast<wr_core*>(1);
    EXPECT_EQ(wr_core_open(wr_model_by_id(0), "ZZ", 0, &core), WR_ERR_NO_DEVICE);
    EXPECT_EQ(core, nullptr);
    EXPECT_EQ(thread_count(), threads);
    // A null model is refused before the vendor is involved, which is why the log below has three
    // OpenDevice lines and no fourth.
    EXPECT_EQ(wr_core_open(nullptr, "A1", 0, &core), WR_ERR_INVALID);
    wr_core_close(nullptr);
    EXPECT_EQ(fake.fake_log("g33ddc OpenDevice"),
              (std::vector<std::string>{"g33ddc OpenDevice demo", "g33ddc OpenDevice first", "g33ddc OpenDevice ZZ"}));
}

// Two opens fail at different points: on the G65 the vendor refuses the DDC count, on the G33 the
// core itself rejects the one type offered. In both cases whatever was already done has to be
// undone.
TEST(WinradioCore, AFailedOpenStepUnwindsThePowerAndTheDevice)
{
    FakeReceivers fake("g65ddc serial=E1 refuse=GetDDCCount\ng33ddc serial=A1 ddc=48000:40000:24\n");
    wr_core* core = nullptr;
    EXPECT_EQ(wr_core_open(wr_model_by_id(3), "E1", 0, &core), WR_ERR_REFUSED);
    EXPECT_EQ(wr_core_open(wr_model_by_id(0), "A1", 0, &core), WR_ERR_REFUSED);  // 24-bit types are not read
    // The undoing runs in reverse: the DDC created last is deleted first, then the power goes off,
    // and the device is closed at the end, since the earlier two calls still need it open.
    EXPECT_EQ(fake.fake_log("g65ddc"),
              (std::vector<std::string>{"g65ddc OpenDevice E1", "g65ddc SetPower 1", "g65ddc CreateDDC1",
                                        "g65ddc DeleteDDC 7", "g65ddc SetPower 0", "g65ddc CloseDevice"}));
    EXPECT_EQ(fake.last_fake_log("g33ddc SetPower"), "g33ddc SetPower 0");
    EXPECT_EQ(fake.fake_log("g33ddc CloseDevice").size(), 1u);
}

// Type indexes follow the order in the script. The receiver starts on index 2, so the core has to
// take over the vendor's current choice, 128000 at 16 bits, and not assume index 0.
TEST(WinradioCore, DdcTypesAreChosenByTheNearestRateAndNotWhileStreaming)
{
    FakeReceivers fake("g33ddc serial=A1 ddc=32000:25600:32,64000:51200:32,128000:102400:16 selected=2\n");
    Open o(0, "A1");
    ASSERT_EQ(o.rc, WR_OK);
    EXPECT_EQ(wr_core_ddc_index(o.core), 2u);
    EXPECT_EQ(wr_core_native_bits(o.core), 16u);
    // 48000 lies 16000 from both 32000 and 64000, and the tie goes to the lower index. 50000 is
    // 14000 from 64000 but 18000 from 32000, so it takes index 1. Rates beyond either end take the
    // type at that end.
    const struct {
        uint32_t rate;
        uint64_t index;
    } near[] = {{48000, 0}, {50000, 1}, {1000000, 2}, {0, 0}};
    for (const auto& c : near)
        EXPECT_EQ(wr_core_nearest_ddc_index(o.core, c.rate), c.index) << c.rate;
    EXPECT_EQ(wr_core_set_ddc_index(o.core, 3), WR_ERR_INVALID);
    ASSERT_EQ(wr_core_set_ddc_index(o.core, 1), WR_OK);
    EXPECT_EQ(wr_core_native_bits(o.core), 32u);
    ASSERT_EQ(wr_core_start(o.core, 0), WR_OK);
    // Clearing the log makes the empty SetDDC1 list below prove that the refused change stopped in
    // the core and did not disturb the running DDC.
    fake.clear_fake_log();
    EXPECT_EQ(wr_core_set_ddc_index(o.core, 0), WR_ERR_STREAMING);
    EXPECT_TRUE(fake.fake_log("g33ddc SetDDC1").empty());
    uint64_t count = 0;
    // Reading the type table stays possible while streaming; the count comes back through the
    // pointer.
    EXPECT_EQ(wr_core_ddc_types(o.core, &count)[1].sample_rate, 64000u);
    EXPECT_EQ(count, 3u);
}

// With a window of 2000000 the DDC reaches 1000000 either side of the front end. Settling 1500000
// low puts it at 5500000, out of reach, so one step of 1000000 moves it to 6500000 and leaves an
// offset of 500000. Settling 3500000 low gives 3500000, then 4500000 after the step; the remaining
// 2500000 is still out of reach, and tuning fails instead of stepping on.
TEST(WinradioCore, AFrontEndIsMovedAtMostOneStepTowardsTheTarget)
{
    const struct {
        const char* settle;
        int32_t result;
        const char* front_end_moves;
        int64_t offset;
    } cases[] = {{"-1500000", WR_OK, "7000000,6500000", 500000},
                 {"-3500000", WR_ERR_INVALID, "7000000,4500000", 0},
                 {"0", WR_OK, "7000000", 0}};
    for (const auto& c : cases) {
        FakeReceivers fake(std::string("g39ddc serial=C3 fe_min=9000 fe_max=3500000000 window=2000000 step=1000000 "
                                       "fe_settle=") + c.settle + "\n");
        Open o(2, "C3");
        ASSERT_EQ(o.rc, WR_OK);
        // Drops what opening logged, so that the moves collected below come from this one tuning
        // call.
        fake.clear_fake_log();
        EXPECT_EQ(wr_core_set_frequency(o.core, 7000000), c.result) << c.settle;
        std::string moves;
        // Joins the last word of each logged line, the frequency asked for, with commas, so one
        // comparison checks the number of moves as well as their values and order.
        for (const auto& line : fake.fake_log("g39ddc SetFrontEndFrequency"))
            moves += (moves.empty() ? "" : ",") + line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(moves, c.front_end_moves) << c.settle;
        if (c.result == WR_OK) {
            ASSERT_FALSE(fake.fake_log("g39ddc SetDDC1Frequency").empty());
            EXPECT_EQ(fake.last_fake_log("g39ddc SetDDC1Frequency"),
                      "g39ddc SetDDC1Frequency " + std::to_string(c.offset));
            // The reported frequency is the sum of both parts: 6500000 plus 500000 gives back the
            // 7000000 asked for, even though the front end stands elsewhere.
            uint64_t hz = 0;
            ASSERT_EQ(wr_core_get_frequency(o.core, &hz), WR_OK);
            EXPECT_EQ(hz, 7000000u) << c.settle;
        }
    }
}

// Up to direct_max the front end is bypassed by setting it to 0, and the DDC takes the whole
// frequency. 49000000 falls below the limit of 50000000 and goes this way although it also lies
// above fe_min.
TEST(WinradioCore, TheDirectRangeTunesTheDdcWithTheFrontEndAtZero)
{
    FakeReceivers fake("g69ddc serial=F6 fe_min=30000000 fe_max=8000000000 window=4000000 step=2000000 "
                       "direct_max=50000000\n");
    Open o(4, "F6");
    ASSERT_EQ(o.rc, WR_OK);
    ASSERT_EQ(wr_core_set_frequency(o.core, 49000000), WR_OK);
    EXPECT_EQ(fake.last_fake_log("g69ddc SetFrontEndFrequency"), "g69ddc SetFrontEndFrequency 0");
    EXPECT_EQ(fake.last_fake_log("g69ddc SetDDCFrequency"), "g69ddc SetDDCFrequency 49000000");
    // Start values that differ from the expected results, so a call that reported success without
    // writing them would be noticed.
    uint64_t low = 1, high = 0;
    ASSERT_EQ(wr_core_tuning_range(o.core, &low, &high), WR_OK);
    EXPECT_EQ(low, 0u);
    // The top is fe_max plus half the window, 8000000000 + 2000000, because the DDC can still
    // reach that far above the highest front end setting. The bottom is 0 and not fe_min, thanks
    // to the direct range.
    EXPECT_EQ(high, 8002000000ull);
    // Above the direct range the front end takes the target.
    ASSERT_EQ(wr_core_set_frequency(o.core, 100000000), WR_OK);
    EXPECT_EQ(fake.last_fake_log("g69ddc SetDDCFrequency"), "g69ddc SetDDCFrequency 0");
    // Setting the two parts by hand allows a negative sum: 70000000 - 80000000 is -10000000. The
    // getter returns an unsigned number, so it has to stop at 0 instead of wrapping round to a
    // huge frequency.
    EXPECT_EQ(wr_core_set_front_end(o.core, 70000000), WR_OK);
    ASSERT_EQ(wr_core_set_ddc_offset(o.core, -80000000), WR_OK);
    uint64_t hz = 1;
    ASSERT_EQ(wr_core_get_frequency(o.core, &hz), WR_OK);
    EXPECT_EQ(hz, 0u);  // never negative
}

// Neither script line has front end limits, so the range has to come from the model: the G39
// reports 3500000000 exactly, with no half window added.
TEST(WinradioCore, WithoutAFrontEndTheModelsRangeAndTheDdcAlone)
{
    FakeReceivers fake("g33ddc serial=A1\ng39ddc serial=C3\n");
    const struct {
        uint32_t model;
        const char* serial;
        uint64_t low, high;
    } cases[] = {{0, "A1", 9000, 49995000}, {2, "C3", 9000, 3500000000ull}};
    for (const auto& c : cases) {
        Open o(c.model, c.serial);
        ASSERT_EQ(o.rc, WR_OK);
        uint64_t low = 0, high = 0;
        ASSERT_EQ(wr_core_tuning_range(o.core, &low, &high), WR_OK);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(wr_core_tuning_range(o.core, &low, nullptr), WR_ERR_INVALID);
    }
    Open g33(0, "A1");
    ASSERT_EQ(g33.rc, WR_OK);
    // The largest 32-bit value is accepted and read back unchanged although it exceeds the
    // reported range of 49995000: the range informs the caller and is not a limit that the core
    // enforces here.
    ASSERT_EQ(wr_core_set_frequency(g33.core, 4294967295ull), WR_OK);
    uint64_t hz = 0;
    ASSERT_EQ(wr_core_get_frequency(g33.core, &hz), WR_OK);
    EXPECT_EQ(hz, 4294967295ull);
    // 2^63 does not fit a signed 64-bit number and would turn negative in a conversion, so it has
    // to be refused.
    EXPECT_EQ(wr_core_set_frequency(g33.core, uint64_t(1) << 63), WR_ERR_INVALID);
    EXPECT_EQ(wr_core_set_front_end(g33.core, 1000), WR_ERR_NO_CONTROL);
    // The null pointer is reported ahead of the missing front end; with the checks the other way
    // round this would be WR_ERR_NO_CONTROL.
    EXPECT_EQ(wr_core_get_front_end(g33.core, nullptr), WR_ERR_INVALID);
}

// After the error texts, two threads query different controls of one core at the same time. Each
// must get its own answer back, which the distinct values 12, 1000000 and 2000000 make visible.
TEST(WinradioCore, ErrorTextsAndControlsFromSeveralThreads)
{
    EXPECT_STREQ(wr_core_strerror(-9), "unknown error");
    EXPECT_STREQ(wr_core_strerror(1), "unknown error");
    EXPECT_STREQ(wr_core_strerror(WR_ERR_NO_CONTROL), "this receiver has no such control");
    EXPECT_STREQ(wr_core_os_error_name(), "errno");

    FakeReceivers fake("g33ddc serial=A1\n");
    Open o(0, "A1");
    ASSERT_EQ(o.rc, WR_OK);
    ASSERT_EQ(wr_core_set_preselectors(o.core, 1000000, 2000000), WR_OK);
    ASSERT_EQ(wr_core_set_attenuator(o.core, 12), WR_OK);
    EXPECT_EQ(wr_core_is_connected(o.core), 1);
    // Both threads add to this, so it is atomic. Each failed or mismatched query adds 1, and the
    // total is checked once, after the join.
    std::atomic<int> wrong{0};
    std::thread other([&] {
        for (int i = 0; i < 500; ++i) {
            uint32_t db = 0;
            wrong += wr_core_get_attenuator(o.core, &db) != WR_OK || db != 12;
        }
    });
    for (int i = 0; i < 500; ++i) {
        uint32_t low = 0, high = 0;
        wrong += wr_core_get_preselectors(o.core, &low, &high) != WR_OK || low != 1000000 || high != 2000000;
    }
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A G33 with one 16-bit type and the default ring, so a sample set takes 4 bytes. The members
// depend on their order: the receivers are described before open_ opens one, and destruction runs
// the other way.
class WinradioRing : public ::testing::Test {
protected:
    // The open happens in a member initializer, where ASSERT cannot be used. A fatal failure here
    // keeps googletest from running the test body on a null core.
    void SetUp() override { ASSERT_EQ(open_.rc, WR_OK); }
    // Sample sets of 16-bit data numbered from `from`.
    void deliver(uint32_t sets, int from = 0)
    {
        std::vector<int16_t> data(2 * sets);
        for (uint32_t i = 0; i < sets; ++i) {
            data[2 * i] = static_cast<int16_t>(from + int(i));
            // The second value is the negative of the first, so a mix-up of the two halves or a
            // shift by one value would show.
            data[2 * i + 1] = static_cast<int16_t>(-(from + int(i)));
        }
        vendor_.deliver(0, data.data(), sets, 16);
    }
    FakeReceivers fake_{"g33ddc serial=A1 ddc=2000000:1600000:16 paced=0\n"};
    Open open_{0, "A1"};
    WinradioFake vendor_{"libg33ddcapi.so"};
};

// A buffer of 8192 sets is 32768 bytes, and 1024 of them make 33554432, one byte more than the
// ring can hold. So 1023 fit and the last is dropped as a whole, leaving no partial buffer behind.
TEST_F(WinradioRing, AFullRingDropsWholeBuffersAndTheNextReadSaysSoOnce)
{
    wr_core* core = open_.core;
    ASSERT_EQ(wr_core_start(core, 8192), WR_OK);
    for (int i = 0; i < 1024; ++i)
        deliver(8192);
    wr_core_stats stats{};
    wr_core_get_stats(core, &stats);
    EXPECT_EQ(stats.samples_dropped, 8192u);
    EXPECT_EQ(stats.buffers_dropped, 1u);
    EXPECT_EQ(stats.ring_fill, 1023u * 32768);
    EXPECT_EQ(stats.ring_peak, 1023u * 32768);
    std::vector<int16_t> out(2 * 4096);
    int32_t overflow = -1;
    // The read that reports the loss still delivers its samples; the flag is cleared by reporting
    // it, so the second read gives 0.
    EXPECT_EQ(wr_core_read(core, out.data(), 4096, WR_FORMAT_CS16, 0, &overflow), 4096);
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(wr_core_read(core, out.data(), 4096, WR_FORMAT_CS16, 0, &overflow), 4096);
    EXPECT_EQ(overflow, 0);
    // The two reads together emptied the first buffer, so the last set read is number 8191, which
    // shows that the data kept is the oldest.
    EXPECT_EQ(out[2 * 4095], 8191);
    wr_core_get_stats(core, &stats);
    EXPECT_EQ(stats.ring_fill, 1022u * 32768);
    EXPECT_EQ(stats.samples_read, 8192u);
    // A start gives up what is unread and the flag, not the counters.
    deliver(8192);
    // The reads made room for one buffer: the first delivery brings the ring back to 1023, and
    // this one is dropped, which sets the flag again ahead of the restart.
    deliver(8192);
    ASSERT_EQ(wr_core_stop(core), WR_OK);
    ASSERT_EQ(wr_core_start(core, 8192), WR_OK);
    wr_core_get_stats(core, &stats);
    EXPECT_EQ(stats.ring_fill, 0u);
    EXPECT_EQ(stats.buffers_dropped, 2u);
    EXPECT_EQ(stats.samples_dropped, 2u * 8192);
    deliver(1);
    // The loss before the restart must not be reported here, as it belongs to the stream that was
    // stopped.
    EXPECT_EQ(wr_core_read(core, out.data(), 1, WR_FORMAT_CS16, 0, &overflow), 1);
    EXPECT_EQ(overflow, 0);
    wr_core_reset_stats(core);
    wr_core_get_stats(core, &stats);
    EXPECT_EQ(stats.samples_dropped + stats.buffers_dropped + stats.samples_read + stats.ring_peak, 0u);
}

// A size of 0 selects the default of 8192 sets, and other sizes are rounded up, 1 to 64 and 100 to
// 128.
TEST_F(WinradioRing, StartsRoundTheBufferAndTellStreamingApart)
{
    wr_core* core = open_.core;
    const struct {
        uint32_t asked;
        const char* started;
    } cases[] = {{0, "g33ddc StartDDC1 8192"}, {1, "g33ddc StartDDC1 64"}, {100, "g33ddc StartDDC1 128"}};
    for (const auto& c : cases) {
        ASSERT_EQ(wr_core_start(core, c.asked), WR_OK);
        EXPECT_EQ(fake_.last_fake_log("g33ddc StartDDC1"), c.started);
        // Starting a stream that already runs succeeds and changes nothing, not even the buffer
        // size. Playback is a different kind of stream, so asking for it meanwhile is an error.
        EXPECT_EQ(wr_core_start(core, 4096), WR_OK);
        EXPECT_EQ(wr_core_start_playback(core, 4096, nullptr, nullptr), WR_ERR_STREAMING);
        EXPECT_EQ(wr_core_is_streaming(core), 1);
        ASSERT_EQ(wr_core_stop(core), WR_OK);
    }
    // The trailing space keeps StartDDC1Playback out of the count. Six successful starts left
    // three vendor calls, and the extra stop below adds none either.
    EXPECT_EQ(fake_.fake_log("g33ddc StartDDC1 ").size(), 3u);
    EXPECT_EQ(wr_core_stop(core), WR_OK);
    EXPECT_EQ(fake_.fake_log("g33ddc StopDDC1").size(), 3u);
}

TEST_F(WinradioRing, AReadTakesWhatIsThereAndWaitsOnlyWhileTheRingIsEmpty)
{
    wr_core* core = open_.core;
    std::vector<float> out(2 * 10000);
    EXPECT_EQ(wr_core_read(core, out.data(), 10, WR_FORMAT_CF32, 1000000, nullptr), WR_ERR_TIMEOUT);  // stopped
    ASSERT_EQ(wr_core_start(core, 0), WR_OK);
    fake_.clear_fake_log();
    deliver(300);
    // A read does not wait for the full count: 300 sets are there, so 300 come back out of the
    // 10000 asked for.
    EXPECT_EQ(wr_core_read(core, out.data(), 10000, WR_FORMAT_CF32, 1000000, nullptr), 300);
    auto t0 = std::chrono::steady_clock::now();
    // Timeouts are in microseconds: 500 has to end well inside 100 ms, which it would not if it
    // were taken as milliseconds.
    EXPECT_EQ(wr_core_read(core, out.data(), 10, WR_FORMAT_CF32, 500, nullptr), WR_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(wr_core_read(core, out.data(), 0, WR_FORMAT_CF32, 0, nullptr), 0);
    EXPECT_EQ(wr_core_read(core, nullptr, 1, WR_FORMAT_CF32, 0, nullptr), WR_ERR_INVALID);
    EXPECT_EQ(wr_core_read(core, out.data(), 1, 3, 0, nullptr), WR_ERR_INVALID);
    EXPECT_EQ(wr_core_format_bytes(3), 0u);
    // A reader blocked for a long time returns when the stream stops.
    std::atomic<int32_t> result{1};
    std::thread reader([&] { result = wr_core_read(core, out.data(), 10, WR_FORMAT_CF32, 30000000, nullptr); });
    // Gives the reader time to block on the empty ring before the stop; without the pause the stop
    // might come first and the wake-up would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(wr_core_stop(core), WR_OK);
    reader.join();
    EXPECT_EQ(result.load(), WR_ERR_TIMEOUT);
    // Being woken by the stop and running out of time give the same code, so the elapsed time
    // tells them apart: under 5 seconds against the 30 the reader was willing to wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Each round moves 800 bytes through 1024 bytes of storage. The second round begins at byte 800,
// so 56 sets fit before the end and the other 144 continue at the start.
TEST(WinradioCoreRing, DataAcrossTheEndOfTheStorageComesOutInOrder)
{
    FakeReceivers fake("g33ddc serial=A1 ddc=64000:51200:16 paced=0\n");
    Open o(0, "A1", 1000);  // 1024 bytes: 255 sets of 16 bits
    ASSERT_EQ(o.rc, WR_OK);
    WinradioFake vendor("libg33ddcapi.so");
    ASSERT_EQ(wr_core_start(o.core, 0), WR_OK);
    std::vector<int16_t> in(2 * 200), out(2 * 200);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 200; ++i)
            in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(round * 1000 + i);
        vendor.deliver(0, in.data(), 200, 16);
        ASSERT_EQ(wr_core_read(o.core, out.data(), 200, WR_FORMAT_CS16, 0, nullptr), 200) << round;
        EXPECT_EQ(out, in) << round;
    }
}

// Floats are scaled to full scale, 16384 / 32768 = 0.5. Widening 16 to 32 bits multiplies by
// 65536, and narrowing keeps the upper 16 bits, rounding down: 131071 gives 1, and -1 stays -1
// where division towards zero would give 0.
TEST(WinradioCoreRing, EachFormatConvertsEveryValueAlike)
{
    const struct {
        uint32_t bits;
        int32_t value;
        uint32_t format;
        double expected;
    } cases[] = {{16, 16384, WR_FORMAT_CF32, 0.5},        {16, 16384, WR_FORMAT_CS32, 1073741824.0},
                 {16, -32768, WR_FORMAT_CF32, -1.0},      {16, -5, WR_FORMAT_CS16, -5},
                 {32, 65536, WR_FORMAT_CS16, 1},          {32, 131071, WR_FORMAT_CS16, 1},
                 {32, -1, WR_FORMAT_CS16, -1},            {32, -1073741824, WR_FORMAT_CF32, -0.5},
                 {32, 123456789, WR_FORMAT_CS32, 123456789}};
    for (const auto& c : cases) {
        FakeReceivers fake(std::string("g33ddc serial=A1 paced=0 ddc=64000:51200:") + std::to_string(c.bits) + "\n");
        Open o(0, "A1");
        ASSERT_EQ(o.rc, WR_OK);
        WinradioFake vendor("libg33ddcapi.so");
        ASSERT_EQ(wr_core_start(o.core, 0), WR_OK);
        const size_t n = 17;  // an odd count, past any vector width
        // Both widths are prepared and the delivery below picks one by c.bits; for a 32-bit case
        // the narrowed values in in16 go unused.
        std::vector<int16_t> in16(2 * n, static_cast<int16_t>(c.value));
        std::vector<int32_t> in32(2 * n, c.value);
        vendor.deliver(0, c.bits == 16 ? static_cast<const void*>(in16.data()) : in32.data(), n, c.bits);
        // 8 bytes per set fit the widest formats, CS32 and CF32; CS16 fills just the first half.
        std::vector<uint8_t> out(8 * n);
        ASSERT_EQ(wr_core_read(o.core, out.data(), n, c.format, 0, nullptr), int32_t(n));
        for (size_t i = 0; i < 2 * n; ++i) {
            // A double holds each 16-bit, 32-bit and float value exactly, so one exact comparison
            // serves all three formats.
            double got = 0;
            if (c.format == WR_FORMAT_CS16)
                got = reinterpret_cast<int16_t*>(out.data())[i];
            else if (c.format == WR_FORMAT_CS32)
                got = reinterpret_cast<int32_t*>(out.data())[i];
            else
                got = reinterpret_cast<float*>(out.data())[i];
            ASSERT_EQ(got, c.expected) << c.bits << " " << c.value << " " << c.format << " " << i;
        }
    }
}

// Uses the plain calls instead of Open, because the close has to happen inside the test for its
// log to be checked.
TEST(WinradioCoreRing, ClosingAStreamingRecordStopsTheDdcFirst)
{
    FakeReceivers fake("g65ddc serial=E5\n");
    wr_core* core = nullptr;
    ASSERT_EQ(wr_core_open(wr_model_by_id(3), "E5", 0, &core), WR_OK);
    ASSERT_EQ(wr_core_start(core, 1024), WR_OK);
    fake.clear_fake_log();
    wr_core_close(core);
    // The DDC is stopped before the callbacks are cleared, and both happen before the DDC they
    // belong to is deleted; power and device follow as in a failed open.
    EXPECT_EQ(fake.fake_log(), (std::vector<std::string>{"g65ddc StopDDC", "g65ddc SetCallbacks cleared",
                                                         "g65ddc DeleteDDC 7", "g65ddc SetPower 0",
                                                         "g65ddc CloseDevice"}));
}

}  // namespace
