// The PerseusDriver SoapySDR device: over a scripted USB layer where a test
// delivers the transfers, and over the test libusb for finding receivers.
#include "PerseusDriver.h"
#include "driver_fixture.h"
#include "scripted_perseus.h"

#include <SoapySDR/Formats.hpp>

#include <memory>

namespace {

class PerseusDevice : public ::testing::Test {
protected:
    // Braces are needed at the call sites: {{"ring_mb", "1"}} becomes the Kwargs map, and no
    // argument gives an empty one. Each test holds the result locally, so the driver is destroyed
    // before logs_ and scripted_.
    std::unique_ptr<PerseusDriver> make(const SoapySDR::Kwargs& args = {})
    {
        return std::make_unique<PerseusDriver>(args);
    }
    // Declared before scripted_, so it is constructed first and destroyed last, and the log can
    // take lines for as long as the scripted layer exists.
    FakeReceivers logs_{""};
    ScriptedPerseus scripted_;
};

TEST_F(PerseusDevice, ADroppedTransferIsOneOverflowAndTheNextReadHasSamples)
{
    auto dev = make({{"ring_mb", "1"}});  // 2 MiB: 170 transfers of 12288 bytes
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    // 170 transfers fill 2088960 of the 2097152 ring bytes. The 8192 left are too few for another
    // 12288, so transfer 171 is the one that gets dropped. Each transfer carries its own value, i
    // + 1, so a read shows which transfer its samples came from.
    for (int i = 0; i < 171; ++i)
        scripted_.deliver(2048, static_cast<uint32_t>(i + 1));
    std::vector<float> buffer(2 * 4096);
    void* buffs[] = {buffer.data()};
    // Starting at -1 lets the zero checks below prove that readStream writes both outputs even
    // when it returns an overflow.
    int flags = -1;
    long long time = -1;
    EXPECT_EQ(dev->readStream(stream, buffs, 4096, flags, time, 100000), SOAPY_SDR_OVERFLOW);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(FakeReceivers::soapy_log_count("Perseus: 2048 samples dropped"), 1u);
    // The overflow took no samples: the next read starts with the first transfer.
    EXPECT_EQ(dev->readStream(stream, buffs, 4096, flags, time, 100000), 4096);
    // The sample value is a 24-bit integer scaled by 2^23 = 8388608, so the first transfer's value
    // 1 reads as 1/8388608.
    EXPECT_EQ(buffer[0], 1.0f / 8388608.0f);
    EXPECT_EQ(buffer[2 * 2048], 2.0f / 8388608.0f);
    // The count is still one after the second read: a drop is logged once, not again on later
    // reads.
    EXPECT_EQ(FakeReceivers::soapy_log_count("Perseus: 2048 samples dropped"), 1u);
    EXPECT_EQ(dev->readSensor("samples_dropped"), "2048");
    EXPECT_EQ(dev->readSensor("ring_usage"), "0");  // the peak went with the previous read
}

TEST_F(PerseusDevice, ARateGoesToTheNearestImageTheLowerOnATie)
{
    auto dev = make();
    // 95500 lies exactly between 95000 and 96000 and goes down. The midpoint of 96000 and 125000
    // is 110500, so 110501 is the first whole rate that goes up. Keep that row last, because the
    // check after the loop reads its log line.
    const struct {
        double asked;
        double got;
        bool logged;
    } cases[] = {{100000, 96000, true}, {95500, 95000, true}, {1300000, 1000000, true},
                 {96000, 96000, false}, {5000000, 2000000, true}, {110501, 125000, true}};
    for (const auto& c : cases) {
        // The log keeps growing over the loop, so each row compares only the growth. An exact rate
        // such as 96000 must add no line.
        const size_t before = FakeReceivers::soapy_log().size();
        dev->setSampleRate(SOAPY_SDR_RX, 0, c.asked);
        EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), c.got) << c.asked;
        EXPECT_EQ(scripted_.usb.calls.back().rfind("att", 0), 0u);  // settings applied again after the image
        EXPECT_EQ(FakeReceivers::soapy_log().size() - before, c.logged ? 1u : 0u) << c.asked;
    }
    EXPECT_EQ(FakeReceivers::soapy_log().back(), "Perseus: 110501 S/s is not one of the ten FPGA images; using 125000 S/s");
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    // 125000 is already the current rate, yet the call is refused: while the stream runs, a rate
    // change throws whatever its value.
    EXPECT_THROW(dev->setSampleRate(SOAPY_SDR_RX, 0, 125000), std::runtime_error);
    // Activating a stream that already runs succeeds and changes nothing the caller has to undo:
    // one deactivation follows.
    EXPECT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    EXPECT_EQ(dev->deactivateStream(stream, 0, 0), 0);
    EXPECT_EQ(dev->activateStream(stream, SOAPY_SDR_HAS_TIME, 0, 0), SOAPY_SDR_NOT_SUPPORTED);
}

TEST_F(PerseusDevice, GainsAreTheAttenuatorStepsAndThePreamplifier)
{
    auto dev = make();
    // Gains are negative attenuation, rounded to the nearest 10 dB step, and a tie goes to the
    // stronger attenuation: -15 gives 20 and -5 gives 10, while -4 gives 0. Values beyond either
    // end are limited to 0 or 30. The -1e300 row fits no integer type, so it needs that limit
    // before any conversion to int.
    const struct {
        double gain;
        int db;
    } att[] = {{-20, 20}, {-15, 20}, {-5, 10}, {-4, 0}, {3, 0}, {-45, 30}, {-1e300, 30}};
    for (const auto& c : att) {
        dev->setGain(SOAPY_SDR_RX, 0, "ATT", c.gain);
        EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "ATT"), -c.db) << c.gain;
    }
    // The preamplifier is a switch behind a numeric gain: 0.5 still reads back as off, and 0.51 is
    // enough to turn it on.
    dev->setGain(SOAPY_SDR_RX, 0, "PREAMP", 0.5);
    EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "PREAMP"), 0.0);
    dev->setGain(SOAPY_SDR_RX, 0, "PREAMP", 0.51);
    EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "PREAMP"), 1.0);
    EXPECT_THROW(dev->setGain(SOAPY_SDR_RX, 0, "LNA", 1), std::runtime_error);
    // Reading an unknown gain name does not throw as setting one does. The -30 equals the
    // attenuator gain left by the last row of the table above.
    EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "LNA"), -30.0);
    const auto range = dev->getGainRange(SOAPY_SDR_RX, 0, "ATT");
    EXPECT_EQ(range.minimum(), -30);
    EXPECT_EQ(range.maximum(), 0);
    EXPECT_EQ(range.step(), 10);
}

TEST_F(PerseusDevice, TuningRefusalsCarryTheCoreReason)
{
    auto dev = make();
    // An empty element name tunes the receiver just as "RF" does, and the frequency reads back
    // under "RF".
    dev->setFrequency(SOAPY_SDR_RX, 0, "", 7100000, {});
    EXPECT_EQ(dev->getFrequency(SOAPY_SDR_RX, 0, "RF"), 7100000);
    try {
        dev->setFrequency(SOAPY_SDR_RX, 0, "RF", 41000000, {});
        // Reached only if nothing was thrown. FAIL returns from the test, so the "IF" case below
        // does not run after a failure here.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Perseus: 41000000 Hz is outside the tuning range 0 - 40 MHz");
    }
    try {
        dev->setFrequency(SOAPY_SDR_RX, 0, "IF", 1000, {});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Perseus: unknown tuning element IF");
    }
}

TEST_F(PerseusDevice, DeviceArgumentsOpenTheReceiverOrAreAppliedAsSettings)
{
    auto dev = make({{"dither", "1"}, {"colour", "blue"}, {"driver", "perseus"}});
    EXPECT_EQ(dev->readSetting("dither"), "true");
    // The whole log is compared, so this also proves that "dither" and "driver" add no line. An
    // unknown argument is reported and skipped, and the device still opens.
    EXPECT_EQ(FakeReceivers::soapy_log(),
              std::vector<std::string>{"Perseus: ignoring device argument colour=blue: Perseus: unknown setting colour"});
    // The first driver goes before the loop makes others, as they all share the one scripted
    // layer.
    dev.reset();
    // Unlike an unknown name, a bad value for an opening argument makes the constructor throw. The
    // rows cover text that is no number, negative numbers and a ring size far too large.
    const SoapySDR::Kwargs refused[] = {{{"transfer_bytes", "many"}}, {{"transfer_bytes", "-6144"}},
                                        {{"ring_mb", "-1"}}, {{"ring_mb", "99999999999999"}}, {{"ring_mb", "x"}}};
    for (const auto& args : refused)
        EXPECT_ANY_THROW(make(args)) << args.begin()->first << "=" << args.begin()->second;
}

TEST_F(PerseusDevice, OnlyTheThreeTrueTextsSwitchASettingOn)
{
    auto dev = make();
    for (const char* on : {"1", "true", "True"}) {
        // Writing the opposite value first makes sure that the result comes from the second write
        // and not from an earlier row.
        dev->writeSetting("preselector", "false");
        dev->writeSetting("preselector", on);
        EXPECT_EQ(dev->readSetting("preselector"), "true") << on;
    }
    // The match is exact and case-sensitive: "True" switches on, but "TRUE" switches off.
    // Unrecognised text is no error; it means off.
    for (const char* off : {"TRUE", "yes", "on", ""}) {
        dev->writeSetting("preselector", "true");
        dev->writeSetting("preselector", off);
        EXPECT_EQ(dev->readSetting("preselector"), "false") << off;
    }
    EXPECT_THROW(dev->writeSetting("agc", "true"), std::runtime_error);
    // Writing an unknown setting throws, but reading one returns an empty text.
    EXPECT_EQ(dev->readSetting("agc"), "");
}

TEST_F(PerseusDevice, StreamSetupChecks)
{
    auto dev = make();
    // Each row breaks one rule and expects that rule's own message. An empty channel list is not
    // an error in itself: the rate test above sets up a stream with one.
    const struct {
        int direction;
        const char* format;
        std::vector<size_t> channels;
        const char* text;
    } cases[] = {{SOAPY_SDR_TX, SOAPY_SDR_CF32, {}, "Perseus is receive only"},
                 {SOAPY_SDR_RX, SOAPY_SDR_CF32, {0, 1}, "Perseus has one channel"},
                 {SOAPY_SDR_RX, SOAPY_SDR_CF32, {1}, "Perseus: the only channel is 0"},
                 {SOAPY_SDR_RX, SOAPY_SDR_CF64, {0}, "Perseus: unsupported stream format CF64"}};
    for (const auto& c : cases) {
        try {
            dev->setupStream(c.direction, c.format, c.channels, {});
            // ADD_FAILURE records the failure without leaving the test, so the remaining rows are
            // still checked.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(PerseusFind, ListsReceiversBySerialAndAnEmptySerialOnlyPreProductionUnits)
{
    FakeReceivers bus("perseus serial=11 firmware=1\nperseus serial=22 firmware=1\n");
    const auto all = findPerseus({});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at("label"), "Perseus SDR #11");
    EXPECT_EQ(all[1].at("serial"), "22");
    EXPECT_EQ(findPerseus({{"serial", "22"}}).size(), 1u);
    EXPECT_TRUE(findPerseus({{"serial", ""}}).empty());
    // The same serial argument that findPerseus just matched to no receiver does not stop the
    // constructor: it opens the first one on the bus, number 11.
    PerseusDriver first(SoapySDR::Kwargs{{"serial", ""}});
    EXPECT_EQ(first.getHardwareInfo().at("serial"), "11");
}

}  // namespace
