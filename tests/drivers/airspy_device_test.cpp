// AirspyDriver and AirspyHfDriver over the test libairspy and libairspyhf,
// whose receive threads deliver paced blocks.
#include "SoapyAirspy.hpp"
#include "SoapyAirspyHF.hpp"
#include "driver_fixture.h"

#include <SoapySDR/Formats.hpp>

#include <functional>
#include <thread>

namespace {

// Gives the message of the exception, so a test can compare the whole text. The fallback string
// makes a call that wrongly succeeds show up as a readable mismatch.
std::string thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

// Reads until `n` elements arrived or `tries` reads were made; counts overflows.
struct Reader {
    int overflows = 0;
    // Adds up over successive read calls, so n is a total for the Reader and not for one call.
    long elements = 0;
    // Whole reads are counted, so the total may go past n. Time-outs and other errors only use up
    // a try, which keeps a silent stream from hanging the test.
    template <typename Device>
    void read(Device& dev, SoapySDR::Stream* stream, long n, int tries = 400)
    {
        // Two floats per element, room for 65536 CF32 elements, the size of one full stream
        // buffer.
        std::vector<float> buffer(2 * 65536);
        void* buffs[] = {buffer.data()};
        for (int i = 0; i < tries && elements < n; ++i) {
            int flags = 0;
            long long time = 0;
            const int r = dev.readStream(stream, buffs, 65536, flags, time, 200000);
            if (r == SOAPY_SDR_OVERFLOW)
                ++overflows;
            else if (r > 0)
                elements += r;
        }
    }
};

TEST(AirspyDevice, ARateTheFirmwareDoesNotOfferIsRefusedWithTheModelAndTheOffer)
{
    FakeReceivers bus("airspy serial=a1 rates=10000000,2500000\n");
    AirspyDriver dev(SoapySDR::Kwargs{{"serial", "a1"}});
    EXPECT_EQ(dev.getHardwareKey(), "Airspy R2");
    EXPECT_EQ(thrown([&] { dev.setSampleRate(SOAPY_SDR_RX, 0, 3e6); }),
              "Airspy R2 does not support a sample rate of 3000000 S/s; its firmware offers 10000000, 2500000 S/s");
    // The refused rate is what the getter reads at this point, so this line does not show that an
    // offered rate was chosen instead.
    EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, 0), 3e6);
    // A fraction of a hertz does not prevent a match: 2500000.4 is taken as the offered 2500000
    // and reads back as that whole number.
    dev.setSampleRate(SOAPY_SDR_RX, 0, 2500000.4);
    EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, 0), 2500000);
}

// Only the upper-case "MINI" leads to the Mini; lower case, other names and unreadable text all
// give the R2.
TEST(AirspyDevice, TheModelComesFromTheFirmwareVersionText)
{
    const struct {
        const char* version;
        const char* key;
    } cases[] = {{"AirSpy MINI v1.0.0-rc10", "Airspy Mini"}, {"AirSpy NOS v1.0.0-rc10", "Airspy R2"},
                 {"airspy mini", "Airspy R2"}, {"unreadable", "Airspy R2"}};
    for (const auto& c : cases) {
        // A new set of receivers for each case, so a driver opened without a serial finds the one
        // with this version text.
        FakeReceivers bus(std::string("airspy serial=5 version=\"") + c.version + "\"\n");
        AirspyDriver dev(SoapySDR::Kwargs{});
        EXPECT_EQ(dev.getHardwareKey(), c.key) << c.version;
    }
}

TEST(AirspyDevice, SerialsAreHexadecimalAndFindComparesThemAsText)
{
    FakeReceivers bus("airspy serial=abcd\n");
    ASSERT_EQ(findAirspy({}).size(), 1u);
    EXPECT_EQ(findAirspy({}).front().at("label"), "AirSpy One [abcd]");
    // The search compares strings, so another spelling of the same number finds nothing, although
    // opening by that spelling works below.
    EXPECT_TRUE(findAirspy({{"serial", "ABCD"}}).empty());
    EXPECT_TRUE(findAirspy({{"serial", "0xabcd"}}).empty());
    // Opening parses the number, so case, a "0x" prefix, a leading blank and leading zeros make no
    // difference, and the serial reads back in its plain form.
    for (const char* serial : {"ABCD", "0xabcd", " 0000abcd"})
        EXPECT_EQ(AirspyDriver(SoapySDR::Kwargs{{"serial", serial}}).getHardwareInfo().at("serial"), "abcd") << serial;
    EXPECT_EQ(thrown([] { AirspyDriver(SoapySDR::Kwargs{{"serial", ""}}); }), "serial is not a hex number");
    EXPECT_EQ(thrown([] { AirspyDriver(SoapySDR::Kwargs{{"serial", "xyz"}}); }), "serial is not a hex number");
    EXPECT_EQ(thrown([] { AirspyDriver(SoapySDR::Kwargs{{"serial", "-1"}}); }), "serial is not a hex number");
    // Seventeen hex digits need more than 64 bits, which is reported differently from text that is
    // not hexadecimal.
    EXPECT_EQ(thrown([] { AirspyDriver(SoapySDR::Kwargs{{"serial", "12345678901234567"}}); }), "serial value of out range");
    // A well-formed serial that no receiver has gets as far as opening and fails there.
    EXPECT_EQ(thrown([] { AirspyDriver(SoapySDR::Kwargs{{"serial", "ef"}}); }), "Unable to open AirSpy device with serial ef");
}

TEST(AirspyDevice, ARefusedSetterThrowsWithTheLibraryErrorAndKeepsTheValue)
{
    // The test library turns down these three calls; the mixer gain is not among them and serves
    // as the counterexample.
    FakeReceivers bus("airspy serial=1 refuse=lna_gain,rf_bias,freq\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    // Gains are whole steps and the fraction is cut off, not rounded.
    dev.setGain(SOAPY_SDR_RX, 0, "MIX", 7.9);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "MIX"), 7);
    EXPECT_EQ(thrown([&] { dev.setGain(SOAPY_SDR_RX, 0, "LNA", 9); }),
              "Airspy: LNA gain failed: AIRSPY_ERROR_INVALID_PARAM");
    // Still the value from before the refused call, not the 9 that was asked for.
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "LNA"), 0);
    EXPECT_ANY_THROW(dev.writeSetting("biastee", "true"));
    EXPECT_EQ(dev.readSetting("biastee"), "false");
    EXPECT_ANY_THROW(dev.setFrequency(SOAPY_SDR_RX, 0, "RF", 100e6, {}));
    EXPECT_EQ(dev.getFrequency(SOAPY_SDR_RX, 0, "RF"), 0);
}

TEST(AirspyDevice, GainsAreHeldToTheirRangeBeforeTheByteAndFrequenciesToThe32BitRange)
{
    FakeReceivers bus("airspy serial=1\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    // Holding the value to 0..15 has to come before the conversion to a byte: 300 would otherwise
    // wrap to 44 and -3 to 253. NaN, which fails every comparison, has to end at 0.
    const struct {
        double value;
        double step;
    } cases[] = {{7.9, 7}, {300, 15}, {-3, 0}, {std::nan(""), 0}, {15, 15}};
    for (const auto& c : cases) {
        dev.setGain(SOAPY_SDR_RX, 0, "VGA", c.value);
        EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "VGA"), c.step) << c.value;
    }
    // The log shows what reached the library, beyond what the getter remembers; 15 belongs to the
    // last case.
    EXPECT_EQ(bus.last_fake_log("airspy vga_gain"), "airspy vga_gain 15");
    // An unknown gain name is passed over without an exception and reads as 0.
    dev.setGain(SOAPY_SDR_RX, 0, "XYZ", 5);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "XYZ"), 0);
    // 4294967296 is 2^32, one more than 32 bits hold; the largest value that fits is accepted
    // below.
    for (double hz : {-1.0, 4294967296.0, std::nan("")})
        EXPECT_ANY_THROW(dev.setFrequency(SOAPY_SDR_RX, 0, "RF", hz, {})) << hz;
    dev.setFrequency(SOAPY_SDR_RX, 0, "RF", 4294967295.0, {});
    EXPECT_EQ(dev.getFrequency(SOAPY_SDR_RX, 0, "RF"), 4294967295.0);
}

TEST(AirspyDevice, SettingsAreOnOnlyForTrueAndDeviceArgumentsApplyThem)
{
    FakeReceivers bus("airspy serial=1\n");
    AirspyDriver on(SoapySDR::Kwargs{{"biastee", "true"}});
    EXPECT_EQ(on.readSetting("biastee"), "true");
    // Checked before the other drivers are opened, as they share this log. Exactly one line shows
    // that the device argument was sent once.
    EXPECT_EQ(bus.fake_log("airspy rf_bias"), std::vector<std::string>{"airspy rf_bias 1"});
    // Other common spellings of "on" count as off, including the capitalised "True".
    for (const char* value : {"yes", "1", "True"}) {
        AirspyDriver off(SoapySDR::Kwargs{{"biastee", value}});
        EXPECT_EQ(off.readSetting("biastee"), "false") << value;
    }
}

TEST(AirspyDevice, StreamSetupSizesTheRingForTheFormat)
{
    FakeReceivers bus("airspy serial=1\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, "CS8", {}, {}); }),
              "setupStream invalid format 'CS8' -- Only CS16 and CF32 are supported by AirspyDriver module.");
    // Only an empty list or channel 0 alone is accepted; a second channel and a repeated 0 both
    // fail.
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {1}, {}); }),
              "setupStream invalid channel selection");
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0, 0}, {}); }),
              "setupStream invalid channel selection");
    // For CS16 the ring has eight buffers of 65536 elements each.
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {0}, {});
    EXPECT_EQ(dev.getStreamMTU(stream), 65536u);
    EXPECT_EQ(dev.getNumDirectAccessBuffers(stream), 8u);
    int flags = 0;
    long long time = 0;
    std::vector<int16_t> buffer(2);
    void* buffs[] = {buffer.data()};
    // Reading before activation gives 0 elements, not an error code.
    EXPECT_EQ(dev.readStream(stream, buffs, 1, flags, time, 1000), 0);  // not yet activated
    // Activation flags are not supported; the other activations in this file pass 0.
    EXPECT_EQ(dev.activateStream(stream, 1, 0, 0), SOAPY_SDR_NOT_SUPPORTED);
}

TEST(AirspyDevice, AShortReadTakesTheRestOfTheBlockFirst)
{
    // Blocks of 1000 elements are smaller than a stream buffer, so one block can be split over two
    // reads with known sizes.
    FakeReceivers bus("airspy serial=1 rates=10000000 block=1000\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.setSampleRate(SOAPY_SDR_RX, 0, 10e6);
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    std::vector<float> buffer(2 * 1000);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long time = 0;
    ASSERT_EQ(dev.readStream(stream, buffs, 600, flags, time, 500000), 600);
    // The flag tells the caller that 400 elements of the same block are still waiting.
    EXPECT_EQ(flags & SOAPY_SDR_MORE_FRAGMENTS, SOAPY_SDR_MORE_FRAGMENTS);
    // The test signal is a ramp rising by 1/32768 per element. Index 2 * 599 is the real part of
    // the last element read, so this is the value the following read has to begin with.
    const float next = buffer[2 * 599] + 1.0f / 32768.0f;
    // Cleared so that the flag checked below can only come from the second read.
    flags = 0;
    // Asking for 1000 gives just the 400 left: a read does not run on into the next block.
    ASSERT_EQ(dev.readStream(stream, buffs, 1000, flags, time, 500000), 400);
    EXPECT_EQ(flags & SOAPY_SDR_MORE_FRAGMENTS, 0);
    EXPECT_FLOAT_EQ(buffer[0], next);
    dev.deactivateStream(stream, 0, 0);
}

// A buffer partly read when the stream starts again is given back: before,
// the drain counted it among the queued ones and the reader fell one buffer
// out of step with the callback, reading blocks out of order.
TEST(AirspyDevice, BlocksStayInOrderAfterARestartWithAPartlyReadBuffer)
{
    // 10 ms a block: a loaded machine does not overrun the ring.
    FakeReceivers bus("airspy serial=1 rates=100000 block=1000\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.setSampleRate(SOAPY_SDR_RX, 0, 1e5);
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    std::vector<float> buffer(2 * 1000);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long time = 0;
    // Takes 10 of the 1000 elements and so leaves the buffer partly read when the stream stops.
    ASSERT_EQ(dev.readStream(stream, buffs, 10, flags, time, 500000), 10);
    ASSERT_EQ(dev.deactivateStream(stream, 0, 0), 0);
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    // The ramp has no negative values, so -1 marks that there is no earlier block to compare with.
    // The first block after the restart may begin anywhere on the ramp.
    float last = -1.0f;
    for (int block = 0; block < 20; ++block) {
        // A full 1000 each time also shows that the 990 elements left from before the restart are
        // not handed out.
        ASSERT_EQ(dev.readStream(stream, buffs, 1000, flags, time, 500000), 1000) << block;
        if (last >= 0.0f) {
            // The ramp runs up to 32767/32768 and then starts again at 0, so a step that would
            // reach 1.0 wraps.
            const float expected = last + 1.0f / 32768.0f >= 1.0f ? 0.0f : last + 1.0f / 32768.0f;
            EXPECT_FLOAT_EQ(buffer[0], expected) << block;
        }
        // Real part of the block's last element, to which the next block has to connect.
        last = buffer[2 * 999];
    }
    dev.deactivateStream(stream, 0, 0);
}

TEST(AirspyDevice, AStalledReaderGetsOneOverflowThenFreshBlocks)
{
    FakeReceivers bus("airspy serial=1 rates=10000000 block=65536\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.setSampleRate(SOAPY_SDR_RX, 0, 10e6);
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    Reader first;
    // Asking for one element still fetches a full block, which proves that the stream runs before
    // the stall.
    first.read(dev, stream, 1);
    ASSERT_EQ(first.elements, 65536);
    // One block lasts 65536 / 10e6 s, about 6.6 ms, so some 22 arrive in this time, far more than
    // the eight buffers of the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // nine blocks and more arrive
    Reader reader;
    reader.read(dev, stream, 4 * 65536);
    // However many blocks were lost, the reader is told once and then gets samples again.
    EXPECT_EQ(reader.overflows, 1);
    EXPECT_EQ(FakeReceivers::soapy_log_count("O"), 1u);
    EXPECT_GE(reader.elements, 4 * 65536);
    dev.closeStream(stream);
}

TEST(AirspyDevice, ARateChangeWhileStreamingKeepsSamplesComing)
{
    FakeReceivers bus("airspy serial=1 rates=10000000,2500000 block=16384\n");
    AirspyDriver dev(SoapySDR::Kwargs{});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    // Activated without choosing a rate first, so the change below is the first one asked for.
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    Reader before;
    before.read(dev, stream, 100000);
    EXPECT_GE(before.elements, 100000);
    dev.setSampleRate(SOAPY_SDR_RX, 0, 2.5e6);
    // A new Reader counts from zero, so its elements all arrived after the change.
    Reader after;
    after.read(dev, stream, 100000);
    EXPECT_GE(after.elements, 100000);
    // The last start of reception carries the new rate, so the library was started with it and not
    // left running at the old one.
    EXPECT_EQ(bus.last_fake_log("airspy start_rx"), "airspy start_rx 2500000");
    dev.deactivateStream(stream, 0, 0);
}

TEST(AirspyDevice, ClosingAStreamThatStillRunsStopsReceptionFirst)
{
    FakeReceivers bus("airspy serial=1 rates=10000000 block=4096\n");
    auto dev = std::make_unique<AirspyDriver>(SoapySDR::Kwargs{});
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    // Gives the receive thread time to deliver blocks, so the stream is closed in the middle of
    // reception.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev->closeStream(stream);
    // closeStream was called without deactivateStream, so this stop can only come from closing.
    EXPECT_EQ(bus.fake_log("airspy stop_rx").size(), 1u);
    // The same device can set up and start a second stream, here in another format, after the
    // first was closed while running.
    ASSERT_EQ(dev->activateStream(dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, {}), 0, 0, 0), 0);
    dev.reset();  // the destructor stops reception as well
    // One stop from closeStream and one from the destructor, as the log keeps both.
    EXPECT_EQ(bus.fake_log("airspy stop_rx").size(), 2u);
}

TEST(AirspyHfDevice, TheAttenuatorStepsAndThePreamplifier)
{
    FakeReceivers bus("airspyhf serial=3a4b\n");
    AirspyHfDriver dev(SoapySDR::Kwargs{});
    EXPECT_EQ(dev.listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"LNA", "RF"}));
    // The attenuator does not start at 0: a new driver reads -24 dB.
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "RF"), -24);
    // Steps are 6 dB wide and the nearest one wins. -21 lies halfway between -18 and -24 and takes
    // the weaker attenuation, while -21.1 goes to -24. Values outside -48..0 are held to the ends,
    // and NaN gives 0.
    const struct {
        double value;
        double reads;
    } rf[] = {{-20, -18}, {-21, -18}, {-21.1, -24}, {5, 0}, {-60, -48}, {std::nan(""), 0}};
    for (const auto& c : rf) {
        dev.setGain(SOAPY_SDR_RX, 0, "RF", c.value);
        EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "RF"), c.reads) << c.value;
    }
    // For this driver an unknown name sets the attenuator: -9, halfway between -6 and -12, becomes
    // -6.
    dev.setGain(SOAPY_SDR_RX, 0, "XYZ", -9);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "RF"), -6);
    // The preamplifier is either off or at 6 dB, with the change at 3.
    dev.setGain(SOAPY_SDR_RX, 0, "LNA", 2.9);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "LNA"), 0);
    dev.setGain(SOAPY_SDR_RX, 0, "LNA", 3);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "LNA"), 6);
}

TEST(AirspyHfDevice, AReceiverThatRefusesTheAttenuatorHasNoFrontEndControls)
{
    FakeReceivers bus("airspyhf serial=1 no_front_end=1\n");
    AirspyHfDriver dev(SoapySDR::Kwargs{});
    EXPECT_TRUE(dev.listGains(SOAPY_SDR_RX, 0).empty());
    EXPECT_EQ(dev.getGainRange(SOAPY_SDR_RX, 0, "RF").maximum(), 0);
    dev.setGain(SOAPY_SDR_RX, 0, "RF", -30);
    // Asks for manual gain, yet the mode below still reads as automatic.
    dev.setGainMode(SOAPY_SDR_RX, 0, false);
    EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, 0, "RF"), 0);
    EXPECT_TRUE(dev.getGainMode(SOAPY_SDR_RX, 0));
    // The one line is the attempt made on opening, step 4 of 6 dB, which is the -24 dB start
    // value. The setter calls above sent nothing more to the front end.
    EXPECT_EQ(bus.fake_log("airspyhf hf_"), std::vector<std::string>{"airspyhf hf_att 4"});
}

TEST(AirspyHfDevice, FindLabelsTheRateRefusalAndSettings)
{
    FakeReceivers bus("airspyhf serial=3a4b5c rates=912000,768000\n");
    const auto found = findAirspyHF({});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("label"), "AirSpy HF+ [3a4b5c]");
    AirspyHfDriver dev(SoapySDR::Kwargs{{"serial", "3a4b5c"}});
    EXPECT_EQ(dev.getHardwareKey(), "AirspyHF");
    EXPECT_EQ(thrown([&] { dev.setSampleRate(SOAPY_SDR_RX, 0, 192000); }),
              "Airspy HF+ does not support a sample rate of 192000 S/s; its firmware offers 912000, 768000 S/s");
    // An unknown setting reads as empty text and leaves one message in the log instead of
    // throwing.
    EXPECT_EQ(dev.readSetting("anything"), "");
    EXPECT_EQ(FakeReceivers::soapy_log_count("Unknown setting 'anything'"), 1u);
    EXPECT_EQ(thrown([] { AirspyHfDriver(SoapySDR::Kwargs{{"serial", "99"}}); }),
              "Unable to open AirspyHF device with S/N 99");
}

TEST(AirspyHfDevice, StreamsConvertedSamplesAndTakesANewRateWhileRunning)
{
    FakeReceivers bus("airspyhf serial=1 block=2048\n");
    AirspyHfDriver dev(SoapySDR::Kwargs{});
    EXPECT_EQ(thrown([&] { dev.setupStream(SOAPY_SDR_RX, "CF128", {}, {}); }), "setupStream invalid format 'CF128'.");
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, {});
    ASSERT_EQ(dev.activateStream(stream, 0, 0, 0), 0);
    // Without a chosen rate, reception starts at 768000.
    EXPECT_EQ(bus.fake_log("airspyhf start"), std::vector<std::string>{"airspyhf start 768000"});
    std::vector<int16_t> buffer(2 * 2048);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long time = 0;
    ASSERT_EQ(dev.readStream(stream, buffs, 2048, flags, time, 500000), 2048);
    // Index 2 and 3 are the real and imaginary part of the second element, which the test signal
    // gives opposite signs. The check for non-zero below is needed because a buffer never written
    // would pass this one.
    EXPECT_EQ(buffer[2], -buffer[3]);
    EXPECT_NE(buffer[2], 0);
    dev.setSampleRate(SOAPY_SDR_RX, 0, 912000);
    // Four blocks' worth are wanted; time-outs or overflows around the change count as nothing and
    // only use up one of the 50 tries.
    long got = 0;
    for (int i = 0; i < 50 && got < 8192; ++i) {
        const int n = dev.readStream(stream, buffs, 2048, flags, time, 200000);
        got += n > 0 ? n : 0;
    }
    EXPECT_GE(got, 8192);
    // Shows that the receiver was started again at the new rate, so the samples counted above are
    // not just the old stream running on.
    EXPECT_EQ(bus.last_fake_log("airspyhf start"), "airspyhf start 912000");
    dev.deactivateStream(stream, 0, 0);
}

}  // namespace
