// The Perseus receiver core over a scripted USB layer: opening, settings,
// the sample ring, conversion and drop accounting.
#include "scripted_perseus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the perseus_core C functions against a scripted USB layer, which records the calls it
// receives and can be told to fail tunings, to report several receivers or to give another packet
// size. Most tests open a device, start it, push samples through the USB callback with deliver,
// and check what perseus_core_read and the statistics return. Samples need a registered callback,
// so the tests start the stream before they deliver. The fixture holds one device, closed after
// each test while the scripted layer still exists.
class PerseusCore : public ::testing::Test {
protected:
    // dev_ is still null in tests that never use it, so the close function has to accept null.
    void TearDown() override { perseus_core_close(dev_); }
    // A failed ASSERT in here returns from this helper only; the test itself would run on with a
    // null dev_.
    void open(uint64_t ring_bytes = 0)
    {
        perseus_core_options options{nullptr, 0, ring_bytes};
        ASSERT_EQ(perseus_core_open(&options, &dev_), 0) << perseus_core_last_open_error();
    }
    void deliver(int samples, uint32_t v = 1)
    {
        ASSERT_NE(usb_.callback, nullptr);
        scripted_.deliver(samples, v);
    }

    ScriptedPerseus scripted_;
    // Bound to a member of scripted_, so it has to be declared after it.
    ScriptedUsb& usb_ = scripted_.usb;
    perseus_core_device* dev_ = nullptr;
};

TEST_F(PerseusCore, OpensTheFirstFreeReceiverAtOneMegasampleAndRefusesASecondOpening)
{
    open();
    EXPECT_EQ(perseus_core_get_sample_rate(dev_), 1000000);
    EXPECT_STREQ(perseus_core_get_info(dev_)->serial, "100");
    EXPECT_STREQ(perseus_core_get_info(dev_)->label, "Perseus SDR #100");
    // The whole list is compared, so both the order of the opening calls and the absence of others
    // are fixed.
    EXPECT_EQ(usb_.calls, (std::vector<std::string>{"rate 1000000", "adc 0 0", "tune 0 1", "att 0"}));
    perseus_core_device* second = nullptr;
    // Null options ask for any receiver; the only one is held by dev_, hence busy. An unknown
    // serial number below gives "no device" instead.
    EXPECT_EQ(perseus_core_open(nullptr, &second), PERSEUS_CORE_BUSY);
    EXPECT_STREQ(perseus_core_last_open_error(), "Perseus device is already open");
    perseus_core_options by_serial{"4711", 0, 0};
    EXPECT_EQ(perseus_core_open(&by_serial, &second), PERSEUS_CORE_NO_DEVICE);
    EXPECT_STREQ(perseus_core_last_open_error(), "no Perseus with serial number 4711");
}

TEST_F(PerseusCore, TransferSizesAreRefusedBeforeAnyUsbTraffic)
{
    // 6000 is no multiple of 6144, 18432 is three times 6144 but above 16320, and -6144 is a
    // multiple but negative. 12288 is the largest size that passes.
    const struct {
        int bytes;
        int rc;
    } cases[] = {{6000, -5}, {18432, -5}, {-6144, -5}, {6144, 0}, {12288, 0}};
    for (const auto& c : cases) {
        usb_.calls.clear();
        perseus_core_options options{nullptr, c.bytes, 0};
        perseus_core_device* dev = nullptr;
        EXPECT_EQ(perseus_core_open(&options, &dev), c.rc) << c.bytes;
        if (c.rc != 0) {
            EXPECT_TRUE(usb_.calls.empty()) << c.bytes;
            EXPECT_EQ(std::string(perseus_core_last_open_error()),
                      "transfer size " + std::to_string(c.bytes) + " is not a multiple of 6144 up to 16320");
        }
        // An accepted size leaves the receiver open, and the next case could not open it
        // otherwise. After a refusal dev is still null.
        perseus_core_close(dev);
    }
}

TEST_F(PerseusCore, SettingsAreCheckedBeforeTheUsbLayerSeesThem)
{
    open();
    // Forgets the calls made by opening, so that the empty check below covers only the refused
    // settings and the unchanged rate.
    usb_.calls.clear();
    EXPECT_EQ(perseus_core_set_sample_rate(dev_, 100000), PERSEUS_CORE_INVALID);
    EXPECT_STREQ(perseus_core_last_error(dev_), "100000 S/s is not one of the built-in FPGA images");
    EXPECT_EQ(perseus_core_set_sample_rate(dev_, 1000000), 0);  // in use already: nothing sent
    EXPECT_EQ(perseus_core_set_frequency(dev_, 40000001), PERSEUS_CORE_INVALID);
    EXPECT_EQ(perseus_core_set_frequency(dev_, -1), PERSEUS_CORE_INVALID);
    EXPECT_STREQ(perseus_core_last_error(dev_), "-1 Hz is outside the tuning range 0 - 40 MHz");
    // 25 lies below the accepted 30 but is still refused, so a range check alone would not do.
    EXPECT_EQ(perseus_core_set_attenuation(dev_, 25), PERSEUS_CORE_INVALID);
    EXPECT_EQ(perseus_core_set_attenuation(dev_, 40), PERSEUS_CORE_INVALID);
    EXPECT_TRUE(usb_.calls.empty());
    // The upper limit itself is allowed; 40000001 above is the first value beyond it.
    EXPECT_EQ(perseus_core_set_frequency(dev_, 40000000), 0);
    EXPECT_EQ(perseus_core_set_attenuation(dev_, 30), 0);
    EXPECT_EQ(perseus_core_get_attenuation(dev_), 30);
    ASSERT_EQ(perseus_core_start(dev_), 0);
    EXPECT_EQ(perseus_core_set_sample_rate(dev_, 2000000), PERSEUS_CORE_BUSY);
    EXPECT_STREQ(perseus_core_last_error(dev_), "the sample rate is an FPGA image and cannot be changed while streaming");
}

TEST_F(PerseusCore, AFailedTuningKeepsTheFrequencyButThePreselectorStateStays)
{
    open();
    ASSERT_EQ(perseus_core_set_frequency(dev_, 7000000), 0);
    // Set once, it makes both the tuning and the preselector call below fail.
    usb_.fail_tuning = 1;
    EXPECT_EQ(perseus_core_set_frequency(dev_, 9000000), PERSEUS_CORE_IO);
    EXPECT_STREQ(perseus_core_last_error(dev_), "cannot tune to 9000000 Hz: scripted failure");
    EXPECT_EQ(perseus_core_get_frequency(dev_), 7000000);
    EXPECT_EQ(perseus_core_set_preselector(dev_, 0), PERSEUS_CORE_IO);
    // Unlike the frequency, the preselector reads back the new value although the call that set it
    // failed.
    EXPECT_EQ(perseus_core_get_preselector(dev_), 0);
}

// Each 24-bit value in the three formats.
TEST_F(PerseusCore, SamplesConvertToEachFormat)
{
    // The value is a signed 24-bit number: CF32 divides it by 8388608, CS32 multiplies it by 256,
    // and CS16 drops the low 8 bits. So 0x0000FF becomes 0 in CS16, while 0xFFFFFF, which is -1,
    // stays -1 because the shift keeps the sign.
    const struct {
        uint32_t v;
        float cf32;
        int32_t cs32;
        int16_t cs16;
    } cases[] = {{0x800000, -1.0f, INT32_MIN, -32768},
                 {0x7FFFFF, 8388607.0f / 8388608.0f, 2147483392, 32767},
                 {0x0000FF, 255.0f / 8388608.0f, 255 * 256, 0},
                 {0xFFFFFF, -1.0f / 8388608.0f, -256, -1}};
    open();
    for (const auto& c : cases) {
        for (int format : {PERSEUS_FORMAT_CF32, PERSEUS_FORMAT_CS32, PERSEUS_FORMAT_CS16}) {
            // On the first pass the stream has not been started yet, so stopping an idle device
            // has to succeed too.
            ASSERT_EQ(perseus_core_stop(dev_), 0);
            ASSERT_EQ(perseus_core_start(dev_), 0);
            deliver(1, c.v);
            // Room for one I/Q pair in the widest format, two values of 4 bytes; only the first
            // value is compared.
            uint8_t out[8] = {};
            ASSERT_EQ(perseus_core_read(dev_, out, 1, format, 0, nullptr), 1);
            if (format == PERSEUS_FORMAT_CF32) {
                float f;
                std::memcpy(&f, out, 4);
                // Exact comparison works because a 24-bit integer divided by a power of two fits a
                // float without rounding.
                EXPECT_EQ(f, c.cf32) << std::hex << c.v;
            } else if (format == PERSEUS_FORMAT_CS32) {
                int32_t i;
                std::memcpy(&i, out, 4);
                EXPECT_EQ(i, c.cs32) << std::hex << c.v;
            } else {
                int16_t i;
                std::memcpy(&i, out, 2);
                EXPECT_EQ(i, c.cs16) << std::hex << c.v;
            }
        }
    }
}

TEST_F(PerseusCore, ASampleAcrossTheEndOfTheRingComesBackIntact)
{
    open(1000);  // a ring of 1024 bytes: 170 samples and 4 bytes before the end
    ASSERT_EQ(perseus_core_start(dev_), 0);
    // Moves the write position to byte 600 (100 samples of 6 bytes); the read then empties the
    // ring without moving it back.
    deliver(100, 5);
    float out[2 * 200];
    ASSERT_EQ(perseus_core_read(dev_, out, 100, PERSEUS_FORMAT_CF32, 0, nullptr), 100);
    // Sample 70 starts at 600 + 70 * 6 = 1020, so 4 of its bytes lie at the end of the ring and 2
    // at its start.
    deliver(100, 0x7FFFFF);  // sample 70 of these lies across the end
    // Asks for more than the ring holds and gets what is there.
    ASSERT_EQ(perseus_core_read(dev_, out, 200, PERSEUS_FORMAT_CF32, 0, nullptr), 100);
    for (int s = 0; s < 100; ++s) {
        ASSERT_EQ(out[2 * s], 8388607.0f / 8388608.0f) << s;
        // The scripted receiver sends the negated value as the second half of each pair, so
        // swapped or shifted bytes would show.
        ASSERT_EQ(out[2 * s + 1], -8388607.0f / 8388608.0f) << s;
    }
}

TEST_F(PerseusCore, ATransferThatDoesNotFitIsDroppedWholeAndReportedWithTheNextSamples)
{
    open(1000000);  // 1 MiB ring: 85 transfers of 12288 bytes fit
    ASSERT_EQ(perseus_core_start(dev_), 0);
    // 85 transfers take 1044480 of 1048576 bytes. The 4096 left are too few for the 86th, which is
    // dropped whole rather than cut.
    for (int i = 0; i < 86; ++i)
        deliver(2048);
    perseus_core_stats stats{};
    ASSERT_EQ(perseus_core_get_stats(dev_, &stats), 0);
    EXPECT_EQ(stats.samples_dropped, 2048u);
    EXPECT_EQ(stats.samples_received, 85u * 2048u);
    std::vector<float> out(2 * 85 * 2048);
    // The first entry is the number of samples dropped, the second the stream position of the
    // read.
    uint64_t report[2];
    // The drops come first, on their own, and take nothing from the ring.
    ASSERT_EQ(perseus_core_read(dev_, out.data(), 85 * 2048, PERSEUS_FORMAT_CF32, 0, report), 0);
    EXPECT_EQ(report[0], 2048u);
    EXPECT_EQ(report[1], 0u);
    ASSERT_EQ(perseus_core_read(dev_, out.data(), 85 * 2048, PERSEUS_FORMAT_CF32, 0, report), 85 * 2048);
    EXPECT_EQ(report[0], 0u);
    // The dropped transfer was the last to arrive, yet it is counted ahead of the 85 still in the
    // ring, so their position starts at 2048.
    EXPECT_EQ(report[1], 2048u);
    // The position counts every sample delivered and dropped before.
    ASSERT_EQ(perseus_core_read(dev_, out.data(), 10, PERSEUS_FORMAT_CF32, 0, report), 0);
    EXPECT_EQ(report[0], 0u);
    deliver(1);
    ASSERT_EQ(perseus_core_read(dev_, out.data(), 10, PERSEUS_FORMAT_CF32, 0, report), 1);
    EXPECT_EQ(report[0], 0u);
    // 2048 dropped and 174080 read put this sample at position 176128.
    EXPECT_EQ(report[1], 2048u + 85 * 2048u);
}

TEST_F(PerseusCore, ReadsWaitNoLongerThanTheirTimeoutAndNotAtAllOnAStoppedStream)
{
    open();
    float out[2];
    const auto start = std::chrono::steady_clock::now();
    // Not started yet: an empty read returns 0 and is no error.
    EXPECT_EQ(perseus_core_read(dev_, out, 1, PERSEUS_FORMAT_CF32, 0, nullptr), 0);
    ASSERT_EQ(perseus_core_start(dev_), 0);
    EXPECT_EQ(perseus_core_read(dev_, out, 1, PERSEUS_FORMAT_CF32, 1, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    deliver(2);
    ASSERT_EQ(perseus_core_stop(dev_), 0);
    // Stopping keeps the samples already received, and they can still be read one at a time.
    EXPECT_EQ(perseus_core_read(dev_, out, 1, PERSEUS_FORMAT_CF32, 5000000, nullptr), 1);  // what the ring holds
    EXPECT_EQ(perseus_core_read(dev_, out, 1, PERSEUS_FORMAT_CF32, 5000000, nullptr), 1);
    const auto before = std::chrono::steady_clock::now();
    // With the stream stopped and the ring empty nothing more can come, so the long timeout must
    // not be waited out.
    EXPECT_EQ(perseus_core_read(dev_, out, 1, PERSEUS_FORMAT_CF32, 5000000, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(perseus_core_read(dev_, nullptr, 1, PERSEUS_FORMAT_CF32, 0, nullptr), PERSEUS_CORE_INVALID);
    EXPECT_EQ(perseus_core_read(dev_, out, 1, 7, 0, nullptr), PERSEUS_CORE_INVALID);
}

TEST_F(PerseusCore, RingUsageIsThePeakSinceThePreviousQuery)
{
    open(1000000);
    ASSERT_EQ(perseus_core_start(dev_), 0);
    for (int i = 0; i < 43; ++i)
        deliver(2048);
    perseus_core_stats stats{};
    ASSERT_EQ(perseus_core_get_stats(dev_, &stats), 0);
    // 43 transfers of 12288 bytes are 528384 of 1048576, or 50.4 %, reported as a whole 50.
    EXPECT_EQ(stats.ring_usage_percent, 50);
    ASSERT_EQ(perseus_core_get_stats(dev_, &stats), 0);
    // Nothing has been read, so the ring is still half full. The figure is 0 because the first
    // query reset the peak and no transfer has arrived since.
    EXPECT_EQ(stats.ring_usage_percent, 0);
    EXPECT_EQ(perseus_core_get_stats(dev_, nullptr), PERSEUS_CORE_INVALID);
}

TEST_F(PerseusCore, EnumerationCountsAllAndCopiesWhatFits)
{
    usb_.receivers = 2;
    perseus_core_info infos[1];
    // Room for no entries is a valid way to ask only for the count.
    EXPECT_EQ(perseus_core_enumerate(infos, 0), 2);
    // The result is the number of receivers present, not of entries written, so a caller has to
    // limit its loop to its own array size.
    EXPECT_EQ(perseus_core_enumerate(infos, 1), 2);
    EXPECT_STREQ(infos[0].serial, "100");
    EXPECT_EQ(perseus_core_enumerate(nullptr, 1), PERSEUS_CORE_INVALID);
    perseus_core_options second{"101", 0, 0};
    ASSERT_EQ(perseus_core_open(&second, &dev_), 0);
    EXPECT_STREQ(perseus_core_get_info(dev_)->serial, "101");
}

TEST_F(PerseusCore, AReceiverNotAtHighSpeedIsRefusedWithAdvice)
{
    usb_.packet_size = 64;
    perseus_core_device* dev = nullptr;
    EXPECT_EQ(perseus_core_open(nullptr, &dev), PERSEUS_CORE_OPEN_FAILED);
    // rfind from position 0 tests only the beginning of the message, leaving the advice after it
    // free to change.
    EXPECT_EQ(std::string(perseus_core_last_open_error()).rfind("the Perseus is not connected at USB 2.0 High Speed (USB packet size 64 instead of 512)", 0), 0u);
    // A failed opening leaves the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(dev, nullptr);
}

}  // namespace
