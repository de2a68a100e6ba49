// The Rsr200Driver SoapySDR device over the test libusb's scripted RSR200.
#include "Rsr200Driver.h"
#include "driver_fixture.h"

#include <SoapySDR/Formats.hpp>

namespace {

// Each test runs a real driver object on a fake bus built from a script. open() makes the bus and
// then the driver, and the commands the driver sends are read back as text from the bus's log. The
// driver must be made after the bus and destroyed before it, which open(), TearDown() and the
// order of the two members all keep.
class Rsr200Device : public ::testing::Test {
protected:
    // A second call in the same test destroys the earlier driver, so a reference from the first
    // call must not be used after it.
    Rsr200Driver& open(const std::string& script = "rsr200 serial=7 firmware=225", const SoapySDR::Kwargs& args = {})
    {
        dev_.reset();
        bus_.reset();
        bus_ = std::make_unique<FakeReceivers>(script);
        dev_ = std::make_unique<Rsr200Driver>(args);
        // Whatever the constructor sent is dropped here, so commands() starts with what the test
        // itself causes.
        bus_->clear_fake_log();
        return *dev_;
    }
    std::vector<std::string> commands() const { return bus_->fake_log("rsr200 cmd"); }
    // The fixed text for a call that did not throw makes the comparison with an expected message
    // fail readably. An exception not derived from std::exception passes through.
    std::string thrown(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "nothing thrown";
    }
    void TearDown() override
    {
        dev_.reset();
        bus_.reset();
    }

    std::unique_ptr<FakeReceivers> bus_;
    std::unique_ptr<Rsr200Driver> dev_;
};

TEST_F(Rsr200Device, ARateIsTheHighestUsableClockOnTheTenthMegahertzGrid)
{
    auto& dev = open();
    EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, 0), 2e6);  // from the opening: 128 MHz / 64
    EXPECT_EQ(dev.getMasterClockRate(), 128e6);
    const struct {
        double rate;
        double clock;
        const char* sent;
    } cases[] = {{2e6, 128e6, "rsr200 cmd F2 00 05 00"}, {3e6, 192e6, "rsr200 cmd F2 80 07 00"}};
    for (const auto& c : cases) {
        bus_->clear_fake_log();
        // The first case asks for the rate already in force and still expects one command, so an
        // unchanged rate is sent again.
        dev.setSampleRate(SOAPY_SDR_RX, 0, c.rate);
        EXPECT_EQ(dev.getMasterClockRate(), c.clock);
        EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, 0), c.rate);
        EXPECT_EQ(commands(), std::vector<std::string>{c.sent});
    }
    EXPECT_EQ(thrown([&] { dev.setSampleRate(SOAPY_SDR_RX, 0, 1.234567e6); }),
              "RSR200: no ADC clock and decimation give 1234567.000000 Hz");
    EXPECT_EQ(thrown([&] { dev.setSampleRate(SOAPY_SDR_RX, 0, 1e5); }),
              "RSR200: no ADC clock and decimation give 100000.000000 Hz");
    // Neither refused rate may disturb the state: the last accepted one, 3 MHz, still reads back.
    EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, 0), 3e6);
}

TEST_F(Rsr200Device, TheMasterClockNeedsFirmware222ForTenthsOfAMegahertz)
{
    auto& old = open("rsr200 serial=7 firmware=221");
    EXPECT_EQ(thrown([&] { old.setMasterClockRate(122.4e6); }), "RSR200: ADC clock 122.4 MHz needs firmware 222 or newer");
    // The firmware check also covers a clock that the driver derives itself: 1.9 MHz times 64 is
    // 121.6 MHz, which is no whole number of megahertz.
    EXPECT_EQ(thrown([&] { old.setSampleRate(SOAPY_SDR_RX, 0, 1.9e6); }),
              "RSR200: ADC clock 121.6 MHz needs firmware 222 or newer");
    auto& recent = open("rsr200 serial=7 firmware=225");
    recent.setMasterClockRate(122.4e6);
    // 122.4 MHz is 1224 tenths, 0x04C8, so C8 comes before 04.
    EXPECT_EQ(commands(), std::vector<std::string>{"rsr200 cmd F2 C8 04 00"});
    recent.setClockSource("internal");
    // The internal source is carried in the same command as the clock: 0x80 is added to the high
    // byte, turning 04 into 84 while the clock stays. The log was not cleared, hence back().
    EXPECT_EQ(commands().back(), "rsr200 cmd F2 C8 84 00");
    EXPECT_EQ(recent.getClockSource(), "internal");
}

TEST_F(Rsr200Device, AttenuationIsTheNegativeGainKeptAsAskedAndSentClamped)
{
    auto& dev = open();
    const struct {
        double gain;
        const char* sent;
        // The third byte sent agrees with 7 minus the gain: -10 gives 17 = 0x11 and 7 gives 0. For
        // -40 the result would be 47, but 0x23 = 35 is sent, while reading back still gives the
        // -40 that was asked for.
        double reads;
    } cases[] = {{-10, "rsr200 cmd F5 01 11 00 00 00 00 00", -10},
                 {7, "rsr200 cmd F5 01 00 00 00 00 00 00", 7},
                 {-40, "rsr200 cmd F5 01 23 00 00 00 00 00", -40}};
    for (const auto& c : cases) {
        bus_->clear_fake_log();
        dev.setGain(SOAPY_SDR_RX, 0, "ATT", c.gain);
        // Just the first command is compared, so this test does not fix what may follow it.
        EXPECT_EQ(commands().front(), c.sent);
        EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "ATT"), c.reads);
    }
    EXPECT_EQ(thrown([&] { dev.setGain(SOAPY_SDR_RX, 1, "PREAMP", 1); }), "RSR200: PREAMP exists on channel 0 only");
    EXPECT_EQ(thrown([&] { dev.setAntenna(SOAPY_SDR_RX, 0, "HF2"); }), "RSR200: channel 0 antenna must be HF1 or VHF");
    EXPECT_EQ(thrown([&] { dev.setGain(SOAPY_SDR_RX, 0, "ATT", std::nan("")); }), "RSR200: ATT must be a number");
}

TEST_F(Rsr200Device, FrequenciesOutsideTheSigned32BitRangeAreRefused)
{
    auto& dev = open();
    dev.setFrequency(SOAPY_SDR_RX, 1, "RF", 1000000, {});
    // The frequency travels in hertz with the low byte first: 1000000 is 0x0F4240, sent as 40 42
    // 0F 00.
    EXPECT_EQ(commands(), std::vector<std::string>{"rsr200 cmd B0 01 40 42 0F 00 00 00"});
    EXPECT_EQ(dev.getFrequency(SOAPY_SDR_RX, 1, "RF"), 1000000);
    // 2147483648 is 2^31, one more than a signed 32-bit number holds, and 3e9 would still fit an
    // unsigned one. Negative values and NaN are refused as well, and the empty log shows that the
    // check comes before anything is sent.
    for (double hz : {-1.0, 2147483648.0, 3e9, std::nan("")}) {
        bus_->clear_fake_log();
        EXPECT_ANY_THROW(dev.setFrequency(SOAPY_SDR_RX, 0, "RF", hz, {})) << hz;
        EXPECT_TRUE(commands().empty()) << hz;
    }
}

TEST_F(Rsr200Device, StreamSetupNamesWhatTheModeProvides)
{
    auto& dev = open();
    dev.writeSetting("dsp_mode", "PARALLEL");
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0, 1}, {}); }),
              "RSR200: the current dsp_mode provides 1 channel(s); set dsp_mode to SEPARATE for two");
    // One channel is asked for here, so that the channel count passes and the format is what gets
    // refused.
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF64, {0}, {}); }),
              "RSR200: unsupported stream format CF64");
    dev.writeSetting("dsp_mode", "SEPARATE");
    EXPECT_NE(dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {0, 1}, {}), nullptr);
    // 510 is half of the 1020 frames a packet holds for one channel, because the two channels
    // share it. The loss test below gives that figure: 4080 frames in 4 packets.
    EXPECT_EQ(dev.getStreamMTU(nullptr), 510u);
}

TEST_F(Rsr200Device, ALossIsOneOverflowAndTheNextReadDeliversSamples)
{
    // Between 100 and 105 four packets are skipped, which gives the 4 lost packets and 4 * 1020 =
    // 4080 lost frames expected at the end.
    auto& dev = open("rsr200 serial=7 firmware=225 gap=100:105");
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    std::vector<float> buffer(2 * 1020);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long time = 0;
    int overflows = 0;
    int samples_after = 0;
    // The loop ends at the first samples after an overflow, and the limit of 2000 reads keeps a
    // driver that never delivers from hanging the test. Other negative results, such as a timeout,
    // are passed over.
    for (int i = 0; i < 2000 && samples_after == 0; ++i) {
        const int n = dev.readStream(stream, buffs, 1020, flags, time, 100000);
        if (n == SOAPY_SDR_OVERFLOW)
            ++overflows;
        else if (overflows > 0 && n > 0)
            samples_after = n;
    }
    // The gap is reported once as a whole, not once for each lost packet.
    EXPECT_EQ(overflows, 1);
    EXPECT_GT(samples_after, 0);
    EXPECT_EQ(FakeReceivers::soapy_log_count("RSR200: 4080 frames lost"), 1u);
    EXPECT_EQ(dev.readSensor("packets_lost"), "4");
    EXPECT_EQ(dev.deactivateStream(stream, 0, 0), 0);
}

TEST_F(Rsr200Device, AWrongWordLengthIsKeptAndFailsTheActivation)
{
    auto& dev = open();
    EXPECT_EQ(thrown([&] { dev.writeSetting("iq_bits", "20"); }), "RSR200: iq_bits must be 16 or 24");
    // The setting is stored even though writing it threw, so the error comes up again when the
    // stream is activated.
    EXPECT_EQ(dev.readSetting("iq_bits"), "20");
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    // Activation answers with an error code and a log line where writeSetting() throws.
    EXPECT_EQ(dev.activateStream(stream, 0, 0, 0), SOAPY_SDR_STREAM_ERROR);
    EXPECT_EQ(FakeReceivers::soapy_log().back(), "RSR200: iq_bits must be 16 or 24");
}

TEST_F(Rsr200Device, SettingsByNameAndNumber)
{
    auto& dev = open();
    dev.writeSetting("ant_power_ch2", "CONTROL");
    EXPECT_EQ(commands(), std::vector<std::string>{"rsr200 cmd F5 05 60 00 00 00 00 00"});
    EXPECT_EQ(dev.readSetting("ant_power_ch2"), "CONTROL");
    EXPECT_EQ(thrown([&] { dev.writeSetting("ant_power_ch1", "12v"); }),
              "RSR200: antenna power must be OFF, 12V or CONTROL");
    bus_->clear_fake_log();
    dev.writeSetting("uart_ch1", "70000");
    // 70000 is 0x11170. Its low sixteen bits, 0x1170, go out as 70 11, and the byte after them is
    // zero.
    EXPECT_EQ(commands(), std::vector<std::string>{"rsr200 cmd F5 06 70 11 00 00 00 00"});
    EXPECT_EQ(thrown([&] { dev.writeSetting("dsp_mode", "2"); }), "RSR200: unknown dsp_mode 2");
    EXPECT_ANY_THROW(dev.writeSetting("autoatt_hold", "-1"));
    EXPECT_ANY_THROW(dev.writeSetting("phase_deg", "west"));
    // The refused -1 was not stored, unlike a wrong iq_bits. 1048575 is 0xFFFFF, which the
    // automatic attenuation command below carries as FF FF 0F.
    EXPECT_EQ(dev.readSetting("autoatt_hold"), "1048575");
    dev.writeSetting("autoatt_correction", "50");
    // Here the limited value is what gets stored: 50 reads back as 36, whereas an ATT gain reads
    // back as it was asked for.
    EXPECT_EQ(dev.readSetting("autoatt_correction"), "36.000000");
    EXPECT_EQ(dev.readSetting("firmware"), "225");
}

TEST_F(Rsr200Device, AutomaticAttenuationGainFactorsAndAFirmwareOf1000KeepsIt)
{
    // 1000 has to count as newer than 225, although as text it would sort before it.
    for (const char* firmware : {"225", "1000"}) {
        auto& dev = open(std::string("rsr200 serial=7 firmware=") + firmware);
        dev.setGainMode(SOAPY_SDR_RX, 0, true);
        EXPECT_EQ(commands(), std::vector<std::string>{"rsr200 cmd B1 00 FF FF 0F 3D 19 3D 19 00 00 00"}) << firmware;
    }
    auto& old = open("rsr200 serial=7 firmware=224");
    old.setGainMode(SOAPY_SDR_RX, 0, true);
    // Firmware 224 gets no command, yet the mode that was asked for still reads back as on.
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(old.getGainMode(SOAPY_SDR_RX, 0));
}

TEST_F(Rsr200Device, ADeviceArgumentThatIsNoSettingOnlyWarns)
{
    // The unusable dsp_mode is logged and skipped, and iq_bits beside it still takes effect.
    auto& dev = open("rsr200 serial=7 firmware=225", {{"dsp_mode", "FOO"}, {"iq_bits", "24"}});
    EXPECT_EQ(dev.readSetting("iq_bits"), "24");
    EXPECT_EQ(FakeReceivers::soapy_log_count("RSR200: ignoring device argument dsp_mode=FOO: RSR200: unknown dsp_mode FOO"), 1u);
    // ring_mb and buffers are treated more strictly than the settings: a bad value makes the
    // constructor throw.
    EXPECT_ANY_THROW(Rsr200Driver(SoapySDR::Kwargs{{"ring_mb", "-5"}}));
    EXPECT_ANY_THROW(Rsr200Driver(SoapySDR::Kwargs{{"buffers", "lots"}}));
}

TEST_F(Rsr200Device, SensorsFromThePacketStatus)
{
    auto& dev = open("rsr200 serial=7 firmware=225 temp=41 gps_locked=1");
    // The readings arrive from the receiver in the background, so it gets a moment to report
    // before they are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dev.readSensor("temperature"), "41.000000");
    EXPECT_EQ(dev.readSensor("gps_locked"), "true");
    EXPECT_EQ(dev.readSensor("no_such_sensor"), "");
    EXPECT_EQ(dev.readSensor(SOAPY_SDR_RX, 0, "adc_overflow"), "0");
    EXPECT_EQ(dev.getHardwareInfo().at("serial"), "7");
}

TEST(Rsr200Find, AReceiverHeldElsewhereIsListedInUse)
{
    // 8 cannot even be opened; 9 is claimed by another program, which on
    // Linux leaves its strings readable
    FakeReceivers bus("rsr200 serial=7\nrsr200 serial=8 held=1\nrsr200 serial=9\n");
    // The claim lasts until the end of the test, so receiver 9 is in use during both the listing
    // and the attempt to open it.
    const FakeReceivers::Claim elsewhere(bus, "rsr200", "9");
    const auto found = findRSR200({});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].at("label"), "RSR200 7");
    // The two spaces are intended: the serial between them is empty, because receiver 8 could not
    // be opened to read it.
    EXPECT_EQ(found[1].at("label"), "RSR200  (in use)");
    EXPECT_EQ(found[2].at("label"), "RSR200 9 (in use)");
    EXPECT_EQ(findRSR200({{"serial", "7"}}).size(), 1u);
    // A receiver in use is still found by its serial as long as that can be read, so the caller
    // learns that it is busy instead of finding nothing.
    const auto by_serial = findRSR200({{"serial", "9"}});
    ASSERT_EQ(by_serial.size(), 1u);
    EXPECT_EQ(by_serial[0].at("label"), "RSR200 9 (in use)");
    try {
        makeRSR200({{"serial", "9"}});
        ADD_FAILURE() << "a receiver in use was opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "RSR200: device 9 is already opened by another process");
    }
    // the listing let go of what it probed: the free receiver opens
    delete makeRSR200({{"serial", "7"}});
}

}  // namespace
