// The SdrplayDriver slot stream over the fake SDRplay API, the blocks
// delivered by the test (paced=0) or by the fake's thread.
#include "sdrplay_fixture.h"

#include <SoapySDR/Formats.hpp>

#include <chrono>
#include <thread>

using namespace sdrplay;

namespace {

// Checks how samples handed to the driver's callback come out of the SoapySDR stream calls. Most
// tests deliver numbered blocks with block(), then read through acquireReadBuffer() or
// readStream() and compare values, return codes and log lines. A slot covers 20480 sample numbers
// from a multiple of 20480 and becomes readable once a later sample crosses the next boundary, so
// a one-sample block often ends the input. After activation or an overflow, a timed-out read comes
// before the next block, because it makes the callback drain. Tests with a paced fake check
// waiting, removal and closing under real time.
constexpr unsigned L = 20480;  // slot length at decimation 1

// Holds the fake receivers and the result of the last acquire. As a fixture member, fake_ is built
// before the test body and destroyed after the drivers that are local to it.
class SdrplayStream : public ::testing::Test {
protected:
    // A stream through its first acquire, which asks the callback to drain.
    SoapySDR::Stream* start(TestSdrplay& dev, const std::string& format = SOAPY_SDR_CS16,
                            const std::vector<size_t>& channels = {})
    {
        SoapySDR::Stream* stream = dev.setupStream(SOAPY_SDR_RX, format, channels, {});
        // EXPECT rather than ASSERT, because the helper returns a value and GoogleTest's ASSERT
        // macros need a void function.
        EXPECT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
        // No block has been delivered yet, so the only right answer is a timeout. Tests call
        // block() only after this, so that the drain falls on their first block.
        EXPECT_EQ(acquire(dev, stream), SOAPY_SDR_TIMEOUT);
        return stream;
    }
    // Leaves the slot number in handle_ and the sample pointers in buffs_ for the test to inspect;
    // flags and time are dropped. The default timeout of 0 makes it a poll, so a test without a
    // paced fake never waits for data.
    int acquire(TestSdrplay& dev, SoapySDR::Stream* stream, long timeout = 0)
    {
        int flags = 0;
        long long time = 0;
        return dev.acquireReadBuffer(stream, handle_, buffs_, flags, time, timeout);
    }
    static void block(const char* serial, unsigned first, unsigned count, int tuner = 1)
    {
        fake_sdrplay_deliver(serial, tuner, first, count, nullptr, nullptr);
    }
    // With paced=0 samples arrive only through block(), so the tests decide exactly what the ring
    // holds at each read.
    FakeReceivers fake_{"sdrplay serial=1A hw=255 paced=0\nsdrplay serial=D2 hw=3 paced=0\n"};
    size_t handle_ = 0;
    // Two entries, because a dual tuner stream fills one pointer per channel.
    const void* buffs_[2] = {nullptr, nullptr};
};

TEST_F(SdrplayStream, SetupTakesTheChannelsOfTheTunersAndTwoFormats)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    // Asked for TX and channel 3 on purpose: the answer depends on neither.
    EXPECT_EQ(dev->getStreamFormats(SOAPY_SDR_TX, 3), (std::vector<std::string>{"CS16", "CF32"}));
    double scale = 0;
    EXPECT_EQ(dev->getNativeStreamFormat(SOAPY_SDR_RX, 0, scale), "CS16");
    EXPECT_EQ(scale, 32767);
    EXPECT_TRUE(dev->getStreamArgsInfo(SOAPY_SDR_RX, 0).empty());
    auto dual = make_sdrplay({{"serial", "D2"}, {"mode", "DT"}});
    // An empty error means that setup must succeed. Format names are case-sensitive, channel 1
    // exists only with the dual tuner device, and the order {1, 0} is allowed while {1, 1} is not.
    // An empty channel list is accepted as well.
    const struct {
        TestSdrplay* dev;
        const char* format;
        std::vector<size_t> channels;
        const char* error;
    } cases[] = {
        {dev.get(), "CS8", {}, "setupStream invalid format 'CS8' -- Only CS16 or CF32 are supported by the SdrplayDriver module."},
        {dev.get(), "cf32", {}, "setupStream invalid format 'cf32' -- Only CS16 or CF32 are supported by the SdrplayDriver module."},
        {dev.get(), "CS16", {1}, "setupStream invalid channel selection"},
        {dev.get(), "CS16", {0, 1, 0}, "setupStream invalid channel selection"},
        {dev.get(), "CS16", {2}, "setupStream invalid channel selection"},
        {dual.get(), "CS16", {1, 1}, "setupStream duplicate channel selection"},
        {dual.get(), "CS16", {1, 0}, ""},
        {dev.get(), "CF32", {}, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { c.dev->setupStream(SOAPY_SDR_RX, c.format, c.channels, {}); }), c.error) << c.format;
    // Only the last case gets as far as choosing CF32; the rejected "cf32" must not log it.
    EXPECT_EQ(FakeReceivers::soapy_log_count("Using format CF32."), 1u);
    SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {0}, {});
    EXPECT_EQ(dev->getStreamMTU(stream), L);
    // Lowering the rate must not change the MTU of an existing stream, since callers size their
    // buffers from it.
    dev->setSampleRate(SOAPY_SDR_RX, 0, 500000);
    EXPECT_EQ(dev->getStreamMTU(stream), L);
    EXPECT_EQ(dev->getNumDirectAccessBuffers(stream), 24u);
    EXPECT_EQ(dev->activateStream(stream, 1, 0, 0), SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_EQ(FakeReceivers::soapy_log_count("error in activateStream() - flags != 0"), 1u);
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    // A second setup is refused while the device streams, even though its arguments are valid.
    EXPECT_EQ(error_of([&] { dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {}); }),
              "setupStream while the device streams: close its stream first");
    EXPECT_EQ(dev->deactivateStream(stream, 0, 0), 0);
    EXPECT_EQ(dev->deactivateStream(stream, 1, 0), SOAPY_SDR_NOT_SUPPORTED);
    dev->closeStream(stream);
    // Deactivating and then closing must stop the device once, not twice.
    EXPECT_EQ(fake_.fake_log("sdrplay Uninit").size(), 1u);
}

// Follows slots across block edges, first with blocks that match the slots and then with one that
// straddles a boundary. Reading a slot through its direct address shows where samples land before
// the slot is published.
TEST_F(SdrplayStream, SlotsBeginAtMultiplesOfTheSlotLength)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev);
    block("1A", 100, L - 100);  // drained, then discarded up to the boundary
    block("1A", L, L);
    EXPECT_EQ(acquire(*dev, stream), SOAPY_SDR_TIMEOUT);  // not published before the next boundary
    block("1A", 2 * L, 100);
    ASSERT_EQ(acquire(*dev, stream), int(L));
    EXPECT_EQ(handle_, 0u);
    EXPECT_EQ(static_cast<const short*>(buffs_[0])[0], short(L & 0x7FFF));
    EXPECT_EQ(static_cast<const short*>(buffs_[0])[1], -short(L & 0x7FFF));
    dev->releaseReadBuffer(stream, handle_);
    dev->closeStream(stream);

    // 20000 samples from 40000: 960 into the slot, 19040 into the next.
    stream = start(*dev);
    // The new stream's first block begins exactly on a boundary, so nothing is discarded: its
    // 19520 samples all go into slot 0.
    block("1A", L, 40000 - L);
    block("1A", 40000, 20000);
    ASSERT_EQ(acquire(*dev, stream), int(L));
    EXPECT_EQ(static_cast<const short*>(buffs_[0])[2 * (L - 1)], short(40959 & 0x7FFF));
    dev->releaseReadBuffer(stream, handle_);
    void* addresses[1] = {nullptr};
    // Handle 1 is still being filled here. Its address shows sample 40960 at index 0 and sample
    // 59999 at index 19039, since 59999 - 40960 = 19039.
    ASSERT_EQ(dev->getDirectAccessBufferAddrs(stream, 1, addresses), 0);
    EXPECT_EQ(static_cast<short*>(addresses[0])[0], short(40960 & 0x7FFF));
    EXPECT_EQ(static_cast<short*>(addresses[0])[2 * 19039], short(59999 & 0x7FFF));
    // The 1440 samples up to 61440 complete slot 1, yet the poll still times out until sample
    // 61440 itself arrives.
    block("1A", 60000, 3 * L - 60000);
    EXPECT_EQ(acquire(*dev, stream), SOAPY_SDR_TIMEOUT);
    block("1A", 3 * L, 1);
    EXPECT_EQ(acquire(*dev, stream), int(L));
    dev->closeStream(stream);
}

// Delivers three chosen samples at the extremes and checks their floats. Dividing by 32768 maps
// -32768 to exactly -1.0, while 32767 stays just below 1.0.
TEST_F(SdrplayStream, Cf32ValuesAreTheSamplesOver32768)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev, SOAPY_SDR_CF32);
    const short xi[3] = {-32768, 16384, 32767}, xq[3] = {0, -16384, 1};
    // An empty block must do no harm: the samples after it still land at the start of the slot.
    block("1A", 0, 0);
    fake_sdrplay_deliver("1A", 1, 0, 3, xi, xq);
    // Fills the rest of the slot, and the next line crosses the boundary; without both the read
    // would time out.
    block("1A", 3, L - 3);
    block("1A", L, 1);
    std::vector<float> out(2 * 8);
    void* buffs[] = {out.data()};
    int flags = 0;
    long long time = 0;
    ASSERT_EQ(dev->readStream(stream, buffs, 8, flags, time, 0), 8);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], -0.5f);
    EXPECT_EQ(out[4], 32767.0f / 32768.0f);
    EXPECT_EQ(out[5], 1.0f / 32768.0f);
    dev->closeStream(stream);
}

// 20480 samples read 1000 at a time give 20 full pieces and a last one of 480. The flag
// SOAPY_SDR_MORE_FRAGMENTS is set while part of the slot remains and is clear on the last piece.
TEST_F(SdrplayStream, AReadTakesASlotInPiecesAndReleasesItAfterTheLast)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev);
    block("1A", 0, L);
    block("1A", L, 1);
    std::vector<short> out(2 * 1000);
    void* buffs[] = {out.data()};
    for (int i = 0; i < 20; ++i) {
        int flags = 0;
        // A marker value: readStream() must leave the time alone, so -5 has to survive the call.
        long long time = -5;
        ASSERT_EQ(dev->readStream(stream, buffs, 1000, flags, time, 0), 1000) << i;
        EXPECT_EQ(flags, SOAPY_SDR_MORE_FRAGMENTS) << i;
        EXPECT_EQ(time, -5);
        EXPECT_EQ(out[0], short((1000 * i) & 0x7FFF));
    }
    int flags = 0;
    long long time = 0;
    EXPECT_EQ(dev->readStream(stream, buffs, 1000, flags, time, 0), 480);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(dev->readStream(stream, buffs, 1000, flags, time, 0), SOAPY_SDR_TIMEOUT);  // released, none ready
    dev->closeStream(stream);
    EXPECT_EQ(dev->readStream(stream, buffs, 1000, flags, time, 1000), SOAPY_SDR_TIMEOUT);  // no longer streaming
}

// The ring has 24 slots and the loop sends 26 slot lengths without a release, so the callback runs
// out of room. The reader gets the overflow instead of the slots already filled, and the log shows
// it once.
TEST_F(SdrplayStream, AFullRingIsOneOverflowAndAFreshStartAtABoundary)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev);
    for (unsigned k = 0; k <= 25; ++k)
        block("1A", k * L, L);
    EXPECT_EQ(acquire(*dev, stream), SOAPY_SDR_OVERFLOW);
    EXPECT_EQ(FakeReceivers::soapy_log_count("O"), 1u);
    EXPECT_EQ(acquire(*dev, stream, 1000000), SOAPY_SDR_TIMEOUT);  // at once: the callback drains first
    // Starts 5 samples past a boundary, so after the drain this block is dropped and the first
    // slot begins at 27 * L.
    block("1A", 26 * L + 5, L - 5);
    block("1A", 27 * L, L);
    block("1A", 28 * L, 1);
    ASSERT_EQ(acquire(*dev, stream), int(L));
    EXPECT_EQ(static_cast<const short*>(buffs_[0])[0], short((27 * L) & 0x7FFF));
    dev->closeStream(stream);
}

// A jump in the sample numbers has to end the stream's run just as a full ring does. Samples 21480
// to 21979 are missing, and the blocks that follow before the reader sees the overflow are lost
// with it.
TEST_F(SdrplayStream, AGapInTheSampleNumbersIsOneOverflowThenSamplesAgain)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev);
    std::vector<short> out(2 * L);
    void* buffs[] = {out.data()};
    int flags = 0;
    long long time = 0;
    block("1A", 0, L);
    block("1A", L, 1000);
    EXPECT_EQ(dev->readStream(stream, buffs, L, flags, time, 0), int(L));
    block("1A", L + 1500, L - 1500);  // 500 samples lost inside the second slot
    block("1A", 2 * L, L);
    block("1A", 3 * L, 1);
    EXPECT_EQ(dev->readStream(stream, buffs, L, flags, time, 0), SOAPY_SDR_OVERFLOW);
    EXPECT_EQ(dev->readStream(stream, buffs, L, flags, time, 0), SOAPY_SDR_TIMEOUT);  // until the callback drains
    // The block at 4 * L does the drain and starts on a boundary, so it is kept whole. Four blocks
    // publish three slots, enough for the two reads below.
    for (unsigned k = 4; k < 8; ++k)
        block("1A", k * L, L);
    // Nothing folded across the gap: what comes now starts after the drain, on a boundary.
    EXPECT_EQ(dev->readStream(stream, buffs, L, flags, time, 0), int(L));
    EXPECT_EQ(out[0], short((4 * L) & 0x7FFF));
    EXPECT_EQ(dev->readStream(stream, buffs, L, flags, time, 0), int(L));
    EXPECT_EQ(FakeReceivers::soapy_log_count("O"), 1u);
    dev->closeStream(stream);
}

// Two cases in one test. Slots of two tuners may be handed out together only if they start at the
// same sample number; and the slot cut off by the 32-bit counter's wrap is delivered short.
TEST_F(SdrplayStream, TunersOutOfStepAreAnOverflowAndTheCounterWrapsShort)
{
    auto dual = make_sdrplay({{"serial", "D2"}, {"mode", "DT"}});
    SoapySDR::Stream* stream = start(*dual, SOAPY_SDR_CS16, {0, 1});
    // Tuner 1 fills the slot at 40960 and tuner 2 the one at 61440; one further sample for each
    // publishes them, so both rings are ready but do not match.
    block("D2", 2 * L, L, 1);
    block("D2", 3 * L, L, 2);
    block("D2", 3 * L, 1, 1);
    block("D2", 4 * L, 1, 2);
    EXPECT_EQ(acquire(*dual, stream), SOAPY_SDR_OVERFLOW);
    EXPECT_EQ(FakeReceivers::soapy_log_count("dual tuner streams out of step - first sample 40960 vs 61440"), 1u);
    dual->closeStream(stream);

    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* single = start(*dev);
    // 4294963200 is 209715 * 20480, and 2^32 lies only 4096 samples above it. The slot is
    // therefore closed with 4096 samples when number 0 arrives, and the wrap does not count as a
    // gap.
    const unsigned last = 4294963200u;  // the last boundary below 2^32
    block("1A", last - 10, 10);
    block("1A", last, 4096);
    block("1A", 0, 1);
    EXPECT_EQ(acquire(*dev, single), 4096);
    dev->closeStream(single);
}

// Removal must end a wait rather than let it run out: two calls with 5 second timeouts have to
// return within 2 seconds together, and each logs that the device is unavailable.
TEST_F(SdrplayStream, ARemovedReceiverIsNotSupportedEvenWithEmptyRings)
{
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = start(*dev);
    fake_sdrplay_event("1A", sdrplay_api_DeviceRemoved, 0);
    EXPECT_EQ(FakeReceivers::soapy_log_count("Device has been removed. Stopping."), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(acquire(*dev, stream, 5000000), SOAPY_SDR_NOT_SUPPORTED);
    std::vector<short> out(2 * 100);
    void* buffs[] = {out.data()};
    int flags = 0;
    long long time = 0;
    EXPECT_EQ(dev->readStream(stream, buffs, 100, flags, time, 5000000), SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(FakeReceivers::soapy_log_count("Device is unavailable"), 2u);
    dev->closeStream(stream);
}

TEST(SdrplayStreamPaced, TheFakesRemovalReachesTheReaderWithinOneTimeOut)
{
    FakeReceivers fake("sdrplay serial=1A hw=255 removed_after_ms=300\n");
    auto dev = make_sdrplay({{"serial", "1A"}});
    SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    std::vector<float> out(2 * L);
    void* buffs[] = {out.data()};
    long long samples = 0;
    int result = 0;
    // max() stands for "removal not seen yet", so the time is taken only once.
    auto removed = std::chrono::steady_clock::time_point::max();
    const auto t0 = std::chrono::steady_clock::now();
    // The 10 second limit keeps the test from hanging if the removal never reaches the reader.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        int flags = 0;
        long long time = 0;
        result = dev->readStream(stream, buffs, L, flags, time, 100000);
        // Taken after the first read that returns with the removal in the log. The 150 ms allowed
        // below leave room for one more read with its 100 ms timeout.
        if (removed == std::chrono::steady_clock::time_point::max() &&
            FakeReceivers::soapy_log_count("Device has been removed. Stopping.") == 1)
            removed = std::chrono::steady_clock::now();
        if (result > 0)
            samples += result;
        else if (result == SOAPY_SDR_NOT_SUPPORTED)
            break;
    }
    EXPECT_EQ(result, SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_GT(samples, 0);
    EXPECT_LE(std::chrono::steady_clock::now() - removed, std::chrono::milliseconds(150));
    dev->closeStream(stream);
}

// While streaming, a setter sends its update and waits for the callback to confirm it. Receiver 1A
// confirms; 2B never does, so both setters must give up with a warning instead of hanging.
TEST(SdrplayStreamPaced, SettersWaitForTheCallbacksAcknowledgement)
{
    FakeReceivers fake("sdrplay serial=1A hw=255 block=1000\nsdrplay serial=2B hw=255 no_ack=1 block=1000\n");
    // 1A goes first because the loop does not clear the Soapy log: its check for zero timeouts
    // would fail after 2B's round.
    for (const char* serial : {"1A", "2B"}) {
        auto dev = make_sdrplay({{"serial", serial}});
        SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, {});
        ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
        // Drops the calls made by activation, so the log below holds just the two updates in call
        // order.
        fake.clear_fake_log();
        const auto t0 = std::chrono::steady_clock::now();
        dev->writeSetting("rfgain_sel", "5");
        dev->setFrequency(SOAPY_SDR_RX, 0, 7000000, {});
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(fake.fake_log("sdrplay Update"), (std::vector<std::string>{"sdrplay Update tuner=1 reasons=00008000 ext=00000000",
                                                                             "sdrplay Update tuner=1 reasons=00020000 ext=00000000"}));
        const bool acknowledged = std::string(serial) == "1A";
        EXPECT_EQ(FakeReceivers::soapy_log_count("Gain reduction update timeout."), acknowledged ? 0u : 1u);
        EXPECT_EQ(FakeReceivers::soapy_log_count("RF center frequency update timeout."), acknowledged ? 0u : 1u);
        if (acknowledged)
            EXPECT_LT(waited, std::chrono::milliseconds(400));
        else
            EXPECT_GE(waited, std::chrono::milliseconds(1000));
        dev->closeStream(stream);
    }
}

// Closing a stream that was never activated must not stop the device for the other one. The last
// close then meets a stop that stays pending for longer than the three attempts allowed.
TEST(SdrplayStreamClose, StreamsCloseByUseAndAPendingStopIsTriedThreeTimes)
{
    FakeReceivers fake("sdrplay serial=D2 hw=3 paced=0 uninit_pending=5\n");
    auto dev = make_sdrplay({{"serial", "D2"}, {"mode", "DT"}});
    // Without a delay between attempts the test does not sleep; the 0 also shows up in the log
    // text below.
    dev->setRetryDelay(0);
    SoapySDR::Stream* both = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {0, 1}, {});
    SoapySDR::Stream* idle = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {1}, {});
    ASSERT_EQ(dev->activateStream(both, 0, 0, 0), 0);
    dev->closeStream(idle);  // never activated, the other still streams
    EXPECT_TRUE(fake.fake_log("sdrplay Uninit").empty());
    dev->closeStream(both);
    EXPECT_EQ(fake.fake_log("sdrplay Uninit").size(), 3u);
    // Three attempts have two pauses between them, hence two retry messages and one that gives up.
    EXPECT_EQ(FakeReceivers::soapy_log_count("Please close RSPduo slave device first. Trying again in 0 seconds"), 2u);
    EXPECT_EQ(FakeReceivers::soapy_log_count(
                  "sdrplay_api_Uninit() still waits for the RSPduo slave after 3 attempts; giving up"),
              1u);
    std::vector<short> out(2 * 10);
    void* buffs[] = {out.data(), out.data()};
    int flags = 0;
    long long time = 0;
    // Even though the stop never succeeded, the driver must regard the stream as ended.
    EXPECT_EQ(dev->readStream(both, buffs, 10, flags, time, 0), SOAPY_SDR_TIMEOUT);
}

// Repeats the race between closeStream(), the callback thread and a blocked reader. A block of 256
// samples at 10 MHz spans only 25.6 microseconds, so callbacks are likely to be running when the
// close comes.
TEST(SdrplayStreamClose, ClosingWhileTheCallbacksRunAndAReaderWaits)
{
    FakeReceivers fake("sdrplay serial=1A hw=255 block=256\n");
    auto dev = make_sdrplay({{"serial", "1A"}});
    dev->setSampleRate(SOAPY_SDR_RX, 0, 10000000);
    for (int round = 0; round < 20; ++round) {
        SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
        ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            std::vector<float> out(2 * L);
            void* buffs[] = {out.data()};
            while (reading.load()) {
                int flags = 0;
                long long time = 0;
                dev->readStream(stream, buffs, L, flags, time, 200000);
            }
        });
        // A slightly longer run in each round moves the close to a different point in the stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
        // Closed before the reader is told to stop, so that the close meets a reader inside
        // readStream() or about to enter it.
        dev->closeStream(stream);
        reading.store(false);
        reader.join();
    }
    EXPECT_EQ(fake.fake_log("sdrplay Init").size(), 20u);
    EXPECT_EQ(fake.fake_log("sdrplay Uninit").size(), 20u);
}

}  // namespace
