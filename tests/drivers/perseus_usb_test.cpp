// The Perseus USB layer against the test libusb's scripted receiver.
#include "driver_fixture.h"

#include "perseus_tables.h"
#include "perseus_usb.h"

#include <cstring>

namespace {

// An open receiver with its firmware checked and, unless told otherwise, an
// FPGA image loaded.
class PerseusUsb : public ::testing::Test {
protected:
    // Tests that loop over scripts call this once per script, after perseus_exit. It returns void
    // because the ASSERT macros leave a function with a plain return.
    void open(const std::string& script = "perseus serial=1234 firmware=1", bool load_fpga = true)
    {
        bus_.reset();  // the old script goes before the new one comes
        bus_ = std::make_unique<FakeReceivers>(script);
        ASSERT_EQ(perseus_init(), 1);
        descr_ = perseus_open(0);
        ASSERT_NE(descr_, nullptr) << perseus_errorstr();
        ASSERT_EQ(perseus_firmware_download(descr_, nullptr), 0) << perseus_errorstr();
        if (load_fpga) {
            ASSERT_EQ(perseus_set_sampling_rate(descr_, 1000000), 0) << perseus_errorstr();
        }
        // Opening and the first image load are logged too. Clearing them lets a test count only
        // the commands it causes itself.
        bus_->clear_fake_log();
    }
    // Runs before bus_ is destroyed, so the layer shuts down while the scripted receiver still
    // exists. Some tests have already called perseus_exit by then, so a second call has to be
    // harmless.
    void TearDown() override { perseus_exit(); }

    std::unique_ptr<FakeReceivers> bus_;
    perseus_descr* descr_ = nullptr;
};

TEST_F(PerseusUsb, ARateLoadsTheNearestImageAndAMidpointTheLowerOne)
{
    open();
    // 110500 is the midpoint of 96000 and 125000 and takes the lower image; 110501 takes the
    // upper. Rates beyond both ends take the nearest end: 10 gives the 48k image and 5000000 the
    // 2m image.
    const struct {
        int rate;
        const char* image;
    } cases[] = {{100000, "perseus96k24v31.rbs"},  {110500, "perseus96k24v31.rbs"},
                 {110501, "perseus125k24v21.rbs"}, {10, "perseus48k24v31.rbs"},
                 {5000000, "perseus2m24v21.rbs"},  {95000, "perseus95k24v31.rbs"}};
    for (const auto& c : cases) {
        bus_->clear_fake_log();
        ASSERT_EQ(perseus_set_sampling_rate(descr_, c.rate), 0) << c.rate;
        const auto loaded = bus_->fake_log("perseus fpga");
        // Exactly one load per call, even when the image does not change: the first two rows both
        // want the 96k image, and the second row loads it again.
        ASSERT_EQ(loaded.size(), 1u) << c.rate;
        EXPECT_NE(loaded[0].find(c.image), std::string::npos) << c.rate << ": " << loaded[0];
    }
}

TEST_F(PerseusUsb, AnImageIsSentWholeInCommandsOf63Bytes)
{
    open();
    ASSERT_EQ(perseus_set_sampling_rate(descr_, 48000), 0);
    const auto loaded = bus_->fake_log("perseus fpga");
    ASSERT_EQ(loaded.size(), 1u);
    // The trailing space makes the byte count match as a whole number and not as the start of a
    // longer one. 169298 is no multiple of 63 (63 * 2687 = 169281), so the total also proves that
    // the last 17 bytes went out.
    EXPECT_EQ(loaded[0].rfind("perseus fpga 169298 ", 0), 0u) << loaded[0];
    // A rate of no image fails before any traffic.
    bus_->clear_fake_log();
    // This lower function does not look for the nearest image. perseus_set_sampling_rate turns
    // 100000 into the 96k image, but here the rate has to be exact.
    EXPECT_EQ(perseus_fx2_fpga_config_sr(descr_->handle, 100000), -17);
    EXPECT_STREQ(perseus_errorstr(), "FPGA configuration failed, invalid speed.");
    EXPECT_TRUE(bus_->fake_log().empty());
}

TEST_F(PerseusUsb, TheFrequencyWordIsTheShareOfTheAdcClockAndOutOfRangeSendsNothing)
{
    open();
    // The word is hz / 80 MHz * 2^32 with the fraction cut off. 7100000 gives 381178347.52, sent
    // as 381178347 = 0x16B851EB, and 40 MHz is half the clock, 0x80000000. A null sio marks a row
    // that must be refused. Both limits, 0 and 40000000, are still accepted.
    const struct {
        double hz;
        int rc;
        const char* sio;
    } cases[] = {{7100000, 0, "perseus sio 00 16B851EB"},
                 {40000000, 0, "perseus sio 00 80000000"},
                 {0, 0, "perseus sio 00 00000000"},
                 {40000001, -22, nullptr},
                 {-1, -22, nullptr}};
    for (const auto& c : cases) {
        bus_->clear_fake_log();
        EXPECT_EQ(perseus_set_ddc_center_freq(descr_, c.hz, 1), c.rc) << c.hz;
        const auto sent = bus_->fake_log("perseus sio");
        if (c.sio) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], c.sio);
        } else {
            // The whole log is checked and not only the sio lines, so a refused frequency must not
            // move the preselector either.
            EXPECT_TRUE(bus_->fake_log().empty()) << c.hz;
            EXPECT_STREQ(perseus_errorstr(), "center_freq not in the range [0..40000000]");
        }
    }
}

TEST_F(PerseusUsb, ThePreselectorBandBoundsBelongToTheBandAboveAndAnUnchangedBandWritesNothing)
{
    open();
    // 1700000 and 32000000 already select the higher band. With the preselector off the code is 0A
    // whatever the frequency, the same as for 32 MHz and above, so the fifth row expects no write.
    const struct {
        double hz;
        int on;
        const char* porte;
    } cases[] = {{1699999, 1, "perseus porte 00"}, {1700000, 1, "perseus porte 01"},
                 {31999999, 1, "perseus porte 09"}, {32000000, 1, "perseus porte 0A"},
                 {1000000, 0, "perseus porte 0A"}, {1000000, 1, "perseus porte 00"}};
    // Empty at first, so the first row expects a write although its code is 00: a freshly opened
    // receiver gets its filter written at the first tuning.
    std::string last;
    for (const auto& c : cases) {
        bus_->clear_fake_log();
        ASSERT_EQ(perseus_set_ddc_center_freq(descr_, c.hz, c.on), 0);
        const auto written = bus_->fake_log("perseus porte");
        if (c.porte == last) {
            EXPECT_TRUE(written.empty()) << c.hz;  // the same filter as before
        } else {
            ASSERT_EQ(written.size(), 1u) << c.hz;
            EXPECT_EQ(written[0], c.porte) << c.hz;
        }
        last = c.porte;
    }
    bus_->clear_fake_log();
    // 1100000 lies in the same lowest band as the 1000000 tuned by the last row, so a new
    // frequency alone causes no port write.
    ASSERT_EQ(perseus_set_ddc_center_freq(descr_, 1100000, 1), 0);
    EXPECT_TRUE(bus_->fake_log("perseus porte").empty());
}

TEST_F(PerseusUsb, AttenuatorCodesAreInvertedOnPreProductionUnitsAndABadValueChangesNothing)
{
    for (const char* script : {"perseus serial=1 firmware=1", "perseus serial=1 firmware=1 code=0x1234"}) {
        SCOPED_TRACE(script);
        open(script);
        // This tuning sets the filter bits of the port to 00 (see the band table above), so the
        // byte checked below shows the attenuator bits alone.
        ASSERT_EQ(perseus_set_ddc_center_freq(descr_, 1000000, 1), 0);
        bus_->clear_fake_log();
        ASSERT_EQ(perseus_set_attenuator_in_db(descr_, 20), 0);
        const bool preproduction = std::strstr(script, "code=") != nullptr;
        // 20 dB is code 2 in bits 4 and 5, which gives 0x20. A pre-production unit gets the two
        // bits inverted, code 1, which gives 0x10.
        EXPECT_EQ(bus_->fake_log("perseus porte"), std::vector<std::string>{preproduction ? "perseus porte 10" : "perseus porte 20"});
        const uint8_t before = descr_->porte;
        // Only the exact steps are accepted at this level. Rounding, such as a gain of -15 to 20
        // dB, happens in the driver above it.
        EXPECT_EQ(perseus_set_attenuator_in_db(descr_, 15), -25);
        EXPECT_STREQ(perseus_errorstr(), "set attenuator error, bad value: 15");
        // descr_->porte is the remembered port byte that later writes build on, so a refused value
        // must leave it alone as well.
        EXPECT_EQ(descr_->porte, before);
        // Each pass has to shut down before the next open() removes the script and calls
        // perseus_init again.
        perseus_exit();
    }
}

TEST_F(PerseusUsb, TransferSizesFollowThePacketSize)
{
    auto ignore = [](void*, int, void*) { return 0; };
    // 16384 breaks two rules, as it is no multiple of 6144 either, and its error shows that the
    // upper limit is checked first. 12288 is 2 * 6144 and fits below 16320, so the 64-byte row
    // fails for its packet size alone.
    const struct {
        const char* script;
        uint32_t bytes;
        int rc;
        const char* text;
    } cases[] = {{"perseus serial=1 firmware=1", 16384, -22, "max libusb bulk buffer size is 16320 bytes"},
                 {"perseus serial=1 firmware=1", 12000, -24,
                  "buffer size should be an integer multiple of 6144 bytes (1024 I/Q samples)"},
                 {"perseus serial=1 firmware=1 packet=64", 12288, -22, "Unexpected max packet size: 64"},
                 {"perseus serial=1 firmware=1", 12288, 0, "no error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        open(c.script);
        EXPECT_EQ(perseus_start_async_input(descr_, c.bytes, ignore, nullptr), c.rc);
        // The successful row expects "no error", so the text must not be left over from an earlier
        // failure.
        EXPECT_STREQ(perseus_errorstr(), c.text);
        if (c.rc == 0) {
            EXPECT_EQ(perseus_stop_async_input(descr_), 0);
        }
        perseus_exit();
    }
}

TEST_F(PerseusUsb, StreamedTransfersReachTheCallbackWholeAndInOrder)
{
    open();
    struct Seen {
        // The callback runs while the test thread polls, so the values both sides touch are
        // atomic. `next` is used by the callback alone and needs no protection.
        std::atomic<int> transfers{0};
        std::atomic<bool> ordered{true};
        uint32_t next = 0;
    } seen;
    auto callback = [](void* buf, int size, void* extra) {
        auto* s = static_cast<Seen*>(extra);
        const auto* b = static_cast<const uint8_t*>(buf);
        for (int i = 0; i + 6 <= size; i += 6) {
            // A sample is 6 bytes, and its first 3 hold a counter with the low byte first. The
            // counter has 24 bits, so the expected value is masked the same way and the wrap after
            // 0xFFFFFF still counts as in order.
            const uint32_t v = b[i] | b[i + 1] << 8 | b[i + 2] << 16;
            if (v != (s->next & 0xFFFFFF))
                s->ordered = false;
            ++s->next;
        }
        // A transfer of the wrong size adds 1000, which breaks the upper limit checked at the end.
        // One counter thus reports both the number of transfers and their size.
        s->transfers.fetch_add(size == 12288 ? 1 : 1000);
        return 0;
    };
    ASSERT_EQ(perseus_start_async_input(descr_, 12288, callback, &seen), 0);
    // Waits up to 200 * 10 ms = 2 s but leaves as soon as 20 transfers have come, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 200 && seen.transfers.load() < 20; ++i)
        perseus_sleep_ms(10);
    EXPECT_EQ(perseus_stop_async_input(descr_), 0);
    EXPECT_GE(seen.transfers.load(), 20);
    EXPECT_LT(seen.transfers.load(), 1000);
    EXPECT_TRUE(seen.ordered.load());
    // The first stop ended the stream, so a second one finds nothing running and returns -19.
    EXPECT_EQ(perseus_stop_async_input(descr_), -19);
}

TEST_F(PerseusUsb, AStopReturnsWhenTheReceiverWasUnpluggedWhileStreaming)
{
    open("perseus serial=1 firmware=1 unplug_after_ms=100");
    ASSERT_EQ(perseus_start_async_input(descr_, 12288, [](void*, int, void*) { return 0; }, nullptr), 0);
    // The receiver disappears after 100 ms, so 300 ms leaves time for the loss to happen in the
    // middle of streaming. The stop afterwards must still return, and with 0, though no more data
    // can come.
    perseus_sleep_ms(300);
    EXPECT_EQ(bus_->fake_log("perseus 1 unplugged").size(), 1u);
    EXPECT_EQ(perseus_stop_async_input(descr_), 0);
}

// A transfer that cannot go out again has ended: before, the stop waited for
// it for ever.
TEST_F(PerseusUsb, AStopReturnsWhenTransfersCanNoLongerBeSubmitted)
{
    open();
    std::atomic<int> transfers{0};
    ASSERT_EQ(perseus_start_async_input(descr_, 12288,
                                        [](void*, int, void* extra) {
                                            static_cast<std::atomic<int>*>(extra)->fetch_add(1);
                                            return 0;
                                        },
                                        &transfers),
              0);
    // Transfers must be known to flow before submits are refused; otherwise the test would check a
    // failed start and not a running stream.
    for (int i = 0; i < 200 && transfers.load() < 4; ++i)
        perseus_sleep_ms(10);
    fake_usb_refuse_submits();
    // Time for the transfers still under way to complete and find that they cannot be submitted
    // again.
    perseus_sleep_ms(100);
    EXPECT_EQ(perseus_stop_async_input(descr_), 0);
}

TEST_F(PerseusUsb, ABlankFx2GetsTheFirmwareAndIsFoundAgainAfterReEnumeration)
{
    // open() is not used here because it clears the log, and this test needs the line that the
    // firmware download writes.
    bus_ = std::make_unique<FakeReceivers>("perseus serial=777 firmware=0");
    ASSERT_EQ(perseus_init(), 1);
    perseus_descr* d = perseus_open(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->firmware_downloaded, 0);
    ASSERT_EQ(perseus_firmware_download(d, nullptr), 0) << perseus_errorstr();
    EXPECT_EQ(d->firmware_downloaded, 1);
    EXPECT_EQ(d->needs_driver_detach, 0);
    // The serial number is read back from the receiver after it has come up again with its
    // firmware, so d must by then refer to the re-enumerated device.
    EXPECT_EQ(d->product_id.sn, 777);
    EXPECT_EQ(bus_->fake_log("perseus firmware"), std::vector<std::string>{"perseus firmware 3610 bytes"});
    // A receiver that runs firmware only has its EEPROM read.
    bus_->clear_fake_log();
    ASSERT_EQ(perseus_firmware_download(d, nullptr), 0);
    EXPECT_TRUE(bus_->fake_log("perseus firmware").empty());
}

TEST_F(PerseusUsb, ListsAndTablesWithTooLittleRoom)
{
    bus_ = std::make_unique<FakeReceivers>("");
    EXPECT_EQ(perseus_init(), 0);  // no receiver, and no event thread to stop
    EXPECT_EQ(perseus_exit(), 0);
    int rates[4] = {};
    // Too little room is an error, but the array is still filled with as many rates as fit, lowest
    // first. A caller that ignores the result would take a cut list for a complete one.
    EXPECT_EQ(perseus_get_sampling_rates(rates, 4), -24);
    EXPECT_EQ(std::vector<int>(rates, rates + 4), (std::vector<int>{48000, 95000, 96000, 125000}));
    EXPECT_EQ(perseus_get_sampling_rates(rates, 0), -22);
    EXPECT_STREQ(perseus_errorstr(), "Zero length buffer");
    int att[6] = {};
    EXPECT_EQ(perseus_get_attenuator_values(reinterpret_cast<int*>(att), 6), 0);
    // With more room than values, the rest is filled with -1. The array started as zeros, so the
    // -1 entries come from the call.
    EXPECT_EQ(std::vector<int>(att, att + 6), (std::vector<int>{0, 10, 20, 30, -1, -1}));
    EXPECT_EQ(perseus_get_attenuator_values(reinterpret_cast<int*>(att), 0), -22);
    EXPECT_STREQ(perseus_errorstr(), "Zero length buffer");
}

TEST_F(PerseusUsb, StandInTablesOpenOnlyTheTestReceiver)
{
    // With the maker's firmware built in, the refusal checked below does not apply, so the test is
    // skipped rather than failed.
    if (perseus_maker_firmware)
        GTEST_SKIP() << "built with the maker's firmware";
    bus_ = std::make_unique<FakeReceivers>("perseus serial=5 firmware=1 product=\"Perseus\"");
    ASSERT_EQ(perseus_init(), 1);
    // perseus_init still counts the receiver; it is the opening that is refused, with the reason
    // in perseus_error.
    EXPECT_EQ(perseus_open(0), nullptr);
    EXPECT_EQ(perseus_error, PERSEUS_ENOFIRMWARE);
    EXPECT_STREQ(perseus_errorstr(), "built without the maker's firmware");
    EXPECT_TRUE(bus_->fake_log().empty());  // nothing was sent to it
}

}  // namespace
