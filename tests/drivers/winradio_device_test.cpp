// The WinradioDriver SoapySDR device over the fake API libraries: discovery,
// construction, gains, tuning, rates, the stream, settings and sensors.
#include "WinradioDriver.h"
#include "winradio_fixture.h"

#include <SoapySDR/Formats.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The key has to be one the model table knows, as the result is dereferenced at once. The
// constructor opens the receiver and throws on failure, so tests of failures call this inside
// error_of.
std::unique_ptr<WinradioDriver> make(const char* key, const SoapySDR::Kwargs& args)
{
    return std::make_unique<WinradioDriver>(*wr_model_by_key(key), args);
}

// Discovery and construction treat the serial differently. Discovery compares it exactly, so "s3",
// "" and "DEMO" find nothing, while the constructor takes "" as the first receiver and "DEMO" as
// the demonstration.
TEST(WinradioDevice, DiscoveryListsTheReceiversAndTheDemonstrationOnRequest)
{
    std::string script;
    // Seventeen receivers are one more than a listing returns, so S16 is left out. The second one
    // gets the other interface code, which has to be listed as PCIe and not USB.
    for (int i = 0; i < 17; ++i)
        script += "g33ddc serial=S" + std::to_string(i) + " interface=" + (i == 1 ? "0" : "1") + "\n";
    FakeReceivers fake(script);
    const wr_model& g33 = *wr_model_by_key("g33ddc");
    const SoapySDR::KwargsList all = findFor(g33, {});
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0], (SoapySDR::Kwargs{{"driver", "g33ddc"}, {"serial", "S0"}, {"label", "WiNRADiO WR-G33DDC S0"},
                                        {"interface", "USB"}}));
    EXPECT_EQ(all[1].at("interface"), "PCIe");
    EXPECT_EQ(all[15].at("serial"), "S15");
    EXPECT_EQ(findFor(g33, {{"serial", "S3"}}).size(), 1u);
    EXPECT_TRUE(findFor(g33, {{"serial", "s3"}}).empty());
    EXPECT_TRUE(findFor(g33, {{"serial", ""}}).empty());
    // The demonstration is listed when asked for by name, and its entry has no interface because
    // no hardware stands behind it. It is absent from the unfiltered listing above.
    const SoapySDR::KwargsList demo = findFor(g33, {{"serial", "demo"}});
    ASSERT_EQ(demo.size(), 1u);
    EXPECT_EQ(demo[0], (SoapySDR::Kwargs{{"driver", "g33ddc"}, {"serial", "demo"},
                                         {"label", "WiNRADiO WR-G33DDC (demo, no hardware)"}}));
    EXPECT_TRUE(findFor(g33, {{"serial", "DEMO"}}).empty());
    EXPECT_EQ(make("g33ddc", {{"serial", "DEMO"}})->getHardwareInfo().at("serial"), "DEMO");
    EXPECT_EQ(make("g33ddc", {{"serial", ""}})->getHardwareInfo().at("serial"), "S0");
    // A model whose library cannot be loaded lists nothing, not even the demonstration, since that
    // also runs through the vendor's library.
    const wr_model absent = model_with_library(1, "libno-such-winradio.so");
    EXPECT_TRUE(findFor(absent, {{"serial", "demo"}}).empty());
    EXPECT_EQ(error_of([&] { WinradioDriver(absent, {}); }),
              "WinradioDriver: cannot open WR-G35DDC: the receiver's API library is not installed, or is missing "
              "entry points");
}

// errno keeps its value until something sets it again, so an error text must include it only when
// the failing vendor call supplied it. Each case here follows one that could leave a stale number
// behind.
TEST(WinradioDevice, AnErrorTellsOnlyTheErrnoOfTheVendorCallThatFailed)
{
    // A1 opens and then refuses two controls, one with an errno and one without. P1 and C1 fail
    // during opening, at the power and at the DDC count.
    FakeReceivers fake("g33ddc serial=A1 refuse=SetAttenuator refuse_silently=SetPreamplifier\n"
                       "g33ddc serial=P1 refuse=SetPower\ng33ddc serial=C1 refuse=GetDDC1Count\ng31ddc serial=G1\n");
    auto g33 = make("g33ddc", {{"serial", "A1"}});
    auto g31 = make("g31ddc", {});
    const wr_model absent = model_with_library(1, "libno-such-winradio.so");
    // In this order, each after a failure that gave an errno: the refusals
    // on g33's control thread, the rest on this one.
    const struct {
        // Each case is stored as a callable so that nothing fails while the table is built; the
        // loop below runs them in the order listed, which the test depends on.
        std::function<void()> call;
        const char* error;
    } cases[] = {
        {[&] { make("g33ddc", {{"serial", "ZZ"}}); },
         "WinradioDriver: cannot open WR-G33DDC: no receiver of that model found (errno 19)"},
        {[&] { g31->setGain(SOAPY_SDR_RX, 0, "PREAMP", 1); },
         "WinradioDriver: cannot set preamp: this receiver has no such control"},
        {[&] { g33->setGain(SOAPY_SDR_RX, 0, "ATT", -3); },
         "WinradioDriver: cannot set attenuator: the receiver's API refused the call (errno 5)"},
        {[&] { g33->setGain(SOAPY_SDR_RX, 0, "PREAMP", 1); },
         "WinradioDriver: cannot set preamp: the receiver's API refused the call"},
        {[&] { g33->setGain(SOAPY_SDR_RX, 0, "ATT", -3); },
         "WinradioDriver: cannot set attenuator: the receiver's API refused the call (errno 5)"},
        {[&] { g33->setFrequency(SOAPY_SDR_RX, 0, 5e9, {}); },
         "WinradioDriver: cannot tune to 5000000000.000000 Hz: invalid argument"},
        // the receiver closed again after the refusal
        {[&] { make("g33ddc", {{"serial", "P1"}}); },
         "WinradioDriver: cannot open WR-G33DDC: the receiver's API refused the call (errno 5)"},
        {[&] { make("g33ddc", {{"serial", "C1"}}); },
         "WinradioDriver: cannot open WR-G33DDC: the receiver's API refused the call (errno 5)"},
        {[&] { make("g33ddc", {{"serial", "ZZ"}}); },
         "WinradioDriver: cannot open WR-G33DDC: no receiver of that model found (errno 19)"},
        {[&] { WinradioDriver(absent, {}); },
         "WinradioDriver: cannot open WR-G35DDC: the receiver's API library is not installed, or is missing "
         "entry points"},
    };
    // For example, the silent PREAMP refusal comes right after an attenuator refusal with errno 5,
    // and its text must end without a number. The attenuator case is then repeated to show that a
    // real errno is still told.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.call), c.error);
}

// The limit for samples_per_buffer is worked out from the ring's real size at 8 bytes per set, the
// widest type. With ring_mb=1 the storage is 2097152 bytes or 262144 sets, and a quarter is 65536,
// so 65537 is refused. The default of 32 MiB gives 1048576.
TEST(WinradioDevice, DeviceArgumentsAreCheckedBeforeAnythingOpens)
{
    FakeReceivers fake("g33ddc serial=A1\n");
    const struct {
        SoapySDR::Kwargs args;
        const char* error;
    } cases[] = {
        {{{"ring_mb", "abc"}}, "stoul"},
        {{{"ring_mb", "4097"}}, "WinradioDriver: ring_mb must be from 0 to 4096, not 4097"},
        {{{"ring_mb", "-1"}}, "WinradioDriver: ring_mb must be from 0 to 4096, not -1"},
        {{{"samples_per_buffer", "x"}}, "stoul"},
        {{{"ring_mb", "1"}, {"samples_per_buffer", "65537"}},
         "WinradioDriver: samples_per_buffer 65537 is more than a quarter of the sample ring (65536 sample sets); raise "
         "ring_mb or lower samples_per_buffer"},
        {{{"samples_per_buffer", "99999999999"}},
         "WinradioDriver: samples_per_buffer 99999999999 is more than a quarter of the sample ring (1048576 sample "
         "sets); raise ring_mb or lower samples_per_buffer"},
        {{{"serial", "ZZ"}}, "WinradioDriver: cannot open WR-G33DDC: no receiver of that model found (errno 19)"},
    };
    // The messages repeat the numbers as they were given: -1 is not shown as the large unsigned
    // value stoul makes of it, and 99999999999 is not cut to 32 bits. A text without digits fails
    // with stoul's own message.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { make("g33ddc", c.args); }), c.error);
    EXPECT_TRUE(fake.fake_log("g33ddc OpenDevice").size() == 1u);  // only the unknown serial reached the vendor
    // Numbers follow the rules of stoul: leading space and a plus sign are accepted, and reading
    // ends at the first character that is no digit, so "65536x" is 65536. The loopback switch does
    // not take "yes".
    const WinradioOpenArgs parsed = parseWinradioArgs({{"ring_mb", " +2"}, {"samples_per_buffer", "65536x"},
                                                       {"loopback", "yes"}, {"serial", "A1"}});
    EXPECT_EQ(parsed.ring_bytes, 2u << 20);
    EXPECT_EQ(parsed.samples_per_buffer, 65536u);
    EXPECT_FALSE(parsed.loopback);
    EXPECT_TRUE(parseWinradioArgs({{"loopback", "1"}}).loopback);
    EXPECT_EQ(parsed.serial, "A1");
    // The upper limit itself is allowed. It stands for 4294967296 bytes, which no longer fits 32
    // bits, so the size has to stay 64 bits wide on its way to the core.
    auto dev = make("g33ddc", {{"ring_mb", "4096"}});
    EXPECT_EQ(dev->getDriverKey(), "g33ddc");
    EXPECT_EQ(dev->getHardwareKey(), "WR-G33DDC");
}

// Attenuation is shown as a gain of 0 or below, so that more gain means a stronger signal, as
// SoapySDR callers expect. The sign is turned on the way to the vendor and back again when
// reading.
TEST(WinradioDevice, TheAttenuatorIsANegativeGainInTheModelsSteps)
{
    FakeReceivers fake("g33ddc serial=A1\ng39ddc serial=C3\ng31ddc serial=G1\n");
    auto dev = make("g33ddc", {});
    EXPECT_EQ(dev->listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"ATT", "PREAMP"}));
    // A value between two steps goes to a step the receiver has: -7.5 is halfway between 6 and 9
    // dB and gives 6, -1.5 gives 0. Positive gains end at 0. -1e300 has to be limited to 21 before
    // it becomes an integer, since no integer type could hold it.
    const struct {
        double gain;
        const char* asked;
        double read;
    } cases[] = {{5, "0", 0}, {-7.5, "6", -6}, {-1.5, "0", 0}, {-21, "21", -21}, {-1e300, "21", -21}};
    for (const auto& c : cases) {
        dev->setGain(SOAPY_SDR_RX, 0, "ATT", c.gain);
        EXPECT_EQ(fake.last_fake_log("g33ddc SetAttenuator"), std::string("g33ddc SetAttenuator ") + c.asked) << c.gain;
        EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "ATT"), c.read) << c.gain;
    }
    // The preamplifier is on or off, so the gain is compared with 0.5: that value switches it on,
    // 0.49 switches it off, and reading returns 1 or 0 and not the number given.
    dev->setGain(SOAPY_SDR_RX, 0, "PREAMP", 0.5);
    EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "PREAMP"), 1.0);
    dev->setGain(SOAPY_SDR_RX, 0, "PREAMP", 0.49);
    EXPECT_EQ(dev->getGain(SOAPY_SDR_RX, 0, "PREAMP"), 0.0);
    const SoapySDR::Range att = dev->getGainRange(SOAPY_SDR_RX, 0, "ATT");
    EXPECT_EQ(att.minimum(), -21);
    EXPECT_EQ(att.step(), 3);
    // The limits come from the model: the G39 goes down to -18 in steps of 6 where the G33 has -21
    // in steps of 3.
    const SoapySDR::Range g39 = make("g39ddc", {})->getGainRange(SOAPY_SDR_RX, 0, "ATT");
    EXPECT_EQ(g39.minimum(), -18);
    EXPECT_EQ(g39.maximum(), 0);
    EXPECT_EQ(g39.step(), 6);
    // A model without a preamplifier leaves PREAMP out of its list, yet asking for the range still
    // answers 0 to 1; setting it is what fails.
    auto g31 = make("g31ddc", {});
    EXPECT_EQ(g31->listGains(SOAPY_SDR_RX, 0), std::vector<std::string>{"ATT"});
    EXPECT_EQ(g31->getGainRange(SOAPY_SDR_RX, 0, "PREAMP").maximum(), 1);
    EXPECT_EQ(error_of([&] { g31->setGain(SOAPY_SDR_RX, 0, "PREAMP", 1); }),
              "WinradioDriver: cannot set preamp: this receiver has no such control");
}

// RF is the front end when there is one and otherwise the DDC itself; BB is the DDC's offset from
// the front end and exists just on receivers that have one.
TEST(WinradioDevice, TuningElementsFollowTheFrontEnd)
{
    FakeReceivers fake("g33ddc serial=A1\ng39ddc serial=C3 fe_min=9000 fe_max=3500000000 window=2000000 step=1000000\n");
    auto g33 = make("g33ddc", {});
    EXPECT_EQ(g33->listFrequencies(SOAPY_SDR_RX, 0), std::vector<std::string>{"RF"});
    EXPECT_EQ(error_of([&] { g33->setFrequency(SOAPY_SDR_RX, 0, "BB", 1000, {}); }),
              "WinradioDriver: no tuning element \"BB\" on this receiver");
    // A negative frequency is refused by the driver with its own text, because the core takes an
    // unsigned number. 5e9 gets as far as the core, which calls it invalid on a receiver without a
    // front end.
    EXPECT_EQ(error_of([&] { g33->setFrequency(SOAPY_SDR_RX, 0, -1.0, {}); }),
              "WinradioDriver: frequency must not be negative");
    EXPECT_EQ(error_of([&] { g33->setFrequency(SOAPY_SDR_RX, 0, 5e9, {}); }),
              "WinradioDriver: cannot tune to 5000000000.000000 Hz: invalid argument");
    // Fractions of a hertz are cut off, not rounded: 7100000.9 reads back as 7100000.
    g33->setFrequency(SOAPY_SDR_RX, 0, 7100000.9, {});
    EXPECT_EQ(g33->getFrequency(SOAPY_SDR_RX, 0), 7100000);
    EXPECT_EQ(g33->getFrequency(SOAPY_SDR_RX, 0, "RF"), 7100000);
    // Without a front end, reading BB gives 0 and an empty range, while setting it is an error, as
    // shown above.
    EXPECT_EQ(g33->getFrequency(SOAPY_SDR_RX, 0, "BB"), 0);
    EXPECT_TRUE(g33->getFrequencyRange(SOAPY_SDR_RX, 0, "BB").empty());
    EXPECT_EQ(g33->getFrequencyRange(SOAPY_SDR_RX, 0, "RF").front().maximum(), 49995000);

    auto g39 = make("g39ddc", {});
    EXPECT_EQ(g39->listFrequencies(SOAPY_SDR_RX, 0), (std::vector<std::string>{"RF", "BB"}));
    // The two elements are set separately and the plain frequency is their sum: 100000000 - 250000
    // = 99750000.
    g39->setFrequency(SOAPY_SDR_RX, 0, "RF", 100000000, {});
    g39->setFrequency(SOAPY_SDR_RX, 0, "BB", -250000, {});
    EXPECT_EQ(g39->getFrequency(SOAPY_SDR_RX, 0, "RF"), 100000000);
    EXPECT_EQ(g39->getFrequency(SOAPY_SDR_RX, 0, "BB"), -250000);
    EXPECT_EQ(g39->getFrequency(SOAPY_SDR_RX, 0), 99750000);
    EXPECT_EQ(error_of([&] { g39->setFrequency(SOAPY_SDR_RX, 0, "RF", -5, {}); }),
              "WinradioDriver: cannot set \"RF\" to -5.000000 Hz: invalid argument");
    // BB reaches half the window either side, 2000000 / 2. RF alone ends at the front end's
    // 3500000000, and the overall range adds the DDC's reach and ends at 3501000000.
    const SoapySDR::RangeList bb = g39->getFrequencyRange(SOAPY_SDR_RX, 0, "BB");
    ASSERT_EQ(bb.size(), 1u);
    EXPECT_EQ(bb[0].minimum(), -1000000);
    EXPECT_EQ(bb[0].maximum(), 1000000);
    EXPECT_EQ(g39->getFrequencyRange(SOAPY_SDR_RX, 0, "RF").front().maximum(), 3500000000.0);
    EXPECT_EQ(g39->getFrequencyRange(SOAPY_SDR_RX, 0).front().maximum(), 3501000000.0);
}

// The types are scripted out of order on purpose. The list of rates comes back sorted, while the
// rate and bandwidth ranges keep the order of the types, so the first range is 128000 and the
// third belongs to 64000.
TEST(WinradioDevice, RatesAreTheDdcTypesAndTheNearestIsTaken)
{
    FakeReceivers fake("g33ddc serial=A1 ddc=128000:102400:32,32000:25600:32,64000:51200:16 paced=0\n");
    auto dev = make("g33ddc", {});
    EXPECT_EQ(dev->listSampleRates(SOAPY_SDR_RX, 0), (std::vector<double>{32000, 64000, 128000}));
    EXPECT_EQ(dev->getSampleRateRange(SOAPY_SDR_RX, 0).front().minimum(), 128000);
    EXPECT_EQ(dev->getBandwidthRange(SOAPY_SDR_RX, 0)[2].maximum(), 51200);
    EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), 128000);
    // 50000 is 14000 from 64000 and 18000 from 32000. Taking the 64000 type also brings its
    // bandwidth and its 16-bit samples along, since the three belong together.
    dev->setSampleRate(SOAPY_SDR_RX, 0, 50000);
    EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), 64000);
    EXPECT_EQ(dev->getBandwidth(SOAPY_SDR_RX, 0), 51200);
    EXPECT_EQ(dev->readSetting("native_bits"), "16");
    EXPECT_EQ(FakeReceivers::soapy_log_count("WinradioDriver: sample rate 50000 not available, using 64000"), 1u);
    // An exact match must add nothing to the log; the message is meant for a rate that had to be
    // replaced.
    const size_t logged = FakeReceivers::soapy_log().size();
    dev->setSampleRate(SOAPY_SDR_RX, 0, 64000);
    EXPECT_EQ(FakeReceivers::soapy_log().size(), logged);
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    EXPECT_EQ(error_of([&] { dev->setSampleRate(SOAPY_SDR_RX, 0, 32000); }),
              "WinradioDriver: the sample rate cannot be changed while streaming - the API requires the DDC stopped");
    // Closing an active stream stops the DDC without a separate deactivation, so the rate can be
    // changed again right after it.
    dev->closeStream(stream);
    dev->setSampleRate(SOAPY_SDR_RX, 0, 32000);
    EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), 32000);
}

TEST(WinradioDevice, StreamSetupTakesChannelZeroAndThreeFormats)
{
    FakeReceivers fake("g33ddc serial=A1 paced=0\n");
    auto dev = make("g33ddc", {});
    EXPECT_EQ(dev->getStreamFormats(SOAPY_SDR_RX, 0), (std::vector<std::string>{"CS16", "CS32", "CF32"}));
    // The native format follows the DDC type in use, here 32 bits, and the scale is its full
    // scale, 2^31.
    double scale = 0;
    EXPECT_EQ(dev->getNativeStreamFormat(SOAPY_SDR_RX, 0, scale), "CS32");
    EXPECT_EQ(scale, 2147483648.0);
    // An empty channel list means channel 0, but naming it twice is refused, and format names have
    // to match in case. An empty error text stands for a setup that succeeds.
    const struct {
        int direction;
        const char* format;
        std::vector<size_t> channels;
        const char* error;
    } cases[] = {{SOAPY_SDR_TX, "CF32", {}, "WinradioDriver: the receiver has no transmit path"},
                 {SOAPY_SDR_RX, "CF32", {1}, "WinradioDriver: the only channel is 0"},
                 {SOAPY_SDR_RX, "CF32", {0, 0}, "WinradioDriver: the only channel is 0"},
                 {SOAPY_SDR_RX, "cf32", {0}, "WinradioDriver: unsupported format cf32; use CS16, CS32 or CF32"},
                 {SOAPY_SDR_RX, "CS32", {0}, ""},
                 {SOAPY_SDR_RX, "CF32", {}, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { dev->setupStream(c.direction, c.format, c.channels, {}); }), c.error) << c.format;
    // The size from the stream arguments replaces the one from opening. The MTU reports the 1000
    // asked for, while the DDC is later started with 1024 because the core rounds it up.
    auto* stream = dev->setupStream(SOAPY_SDR_RX, "CS16", {0}, {{"samples_per_buffer", "1000"}});
    EXPECT_EQ(dev->getStreamMTU(stream), 1000u);
    EXPECT_EQ(dev->getStreamArgsInfo(SOAPY_SDR_RX, 0).front().value, "1000");
    // The limit checked at opening applies to stream arguments too; 4194304 sets would be the
    // whole default ring.
    EXPECT_EQ(error_of([&] { dev->setupStream(SOAPY_SDR_RX, "CS16", {0}, {{"samples_per_buffer", "4194304"}}); }),
              "WinradioDriver: samples_per_buffer 4194304 is more than a quarter of the sample ring (1048576 sample "
              "sets); raise ring_mb or lower samples_per_buffer");
    // Bursts of a fixed length and timed starts are not offered. They are refused before anything
    // starts, which the empty StartDDC1 log shows, and a deactivation with flags is refused as
    // well while a plain one succeeds.
    EXPECT_EQ(dev->activateStream(stream, 0, 0, 1), SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_EQ(dev->activateStream(stream, SOAPY_SDR_HAS_TIME, 0, 0), SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_TRUE(fake.fake_log("g33ddc StartDDC1").empty());
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    EXPECT_EQ(fake.last_fake_log("g33ddc StartDDC1"), "g33ddc StartDDC1 1024");
    EXPECT_EQ(dev->deactivateStream(stream, 1, 0), SOAPY_SDR_NOT_SUPPORTED);
    EXPECT_EQ(dev->deactivateStream(stream, 0, 0), 0);
}

// Carries the core's overflow flag through to SoapySDR: the loss is returned as an error of its
// own, once, and the next read succeeds again.
TEST(WinradioDevice, LostSamplesAreOneOverflowAndTheReadsThenGoOn)
{
    FakeReceivers fake("g33ddc serial=A1 ddc=2000000:1600000:16 paced=0\n");
    auto dev = make("g33ddc", {{"ring_mb", "1"}});  // 2 MiB: 63 buffers of 8192 sets
    WinradioFake vendor("libg33ddcapi.so");
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    std::vector<int16_t> block(2 * 8192, 16384);
    std::vector<float> out(2 * 8192);
    void* buffs[] = {out.data()};
    // Both start at -1 so that the check after the timeout proves readStream sets them even when
    // it has no samples to return.
    int flags = -1;
    long long time = -1;
    EXPECT_EQ(dev->readStream(stream, buffs, 8192, flags, time, 0), SOAPY_SDR_TIMEOUT);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(time, 0);
    // Each buffer is 32768 bytes, so 63 of them take 2064384 of the 2097151 that fit and the 64th
    // is dropped whole. The peak stands at those 63 buffers.
    for (int i = 0; i < 64; ++i)
        vendor.deliver(0, block.data(), 8192, 16);
    EXPECT_EQ(dev->readSensor("buffers_dropped"), "1");
    EXPECT_EQ(dev->readSensor("samples_dropped"), "8192");
    EXPECT_EQ(dev->readSensor("ring_peak"), "98.437547");  // of 2097151 bytes
    // The end-abrupt flag comes with the overflow and must be gone from the following read, or a
    // caller would see a second gap.
    EXPECT_EQ(dev->readStream(stream, buffs, 8192, flags, time, 0), SOAPY_SDR_OVERFLOW);
    EXPECT_EQ(flags, SOAPY_SDR_END_ABRUPT);
    EXPECT_EQ(dev->readStream(stream, buffs, 8192, flags, time, 0), 8192);
    EXPECT_EQ(flags, 0);
    // The delivered 16384 is half of the 16-bit full scale of 32768.
    EXPECT_EQ(out[0], 0.5f);
    dev->closeStream(stream);
    // The stream was not deactivated before, so the single StopDDC1 comes from closeStream.
    EXPECT_EQ(fake.fake_log("g33ddc StopDDC1").size(), 1u);
    EXPECT_EQ(dev->readStream(stream, buffs, 8192, flags, time, 1000000), 8192);  // left in the ring
}

TEST(WinradioDevice, TheLoopbackPlaysHalfOfFullScaleThroughTheApi)
{
    int16_t s16[6] = {};
    int32_t s32[6] = {};
    // The fill function is static and can be tried without a receiver. It writes half of the
    // highest value for the given width, with the second value of each set negated: 32767 / 2 is
    // 16383 and 2147483647 / 2 is 1073741823.
    EXPECT_EQ(WinradioDriver::loopbackFill(s16, 3, 16, nullptr), 1);
    EXPECT_EQ(WinradioDriver::loopbackFill(s32, 3, 32, nullptr), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s16[2 * i], 16383);
        EXPECT_EQ(s16[2 * i + 1], -16383);
        EXPECT_EQ(s32[2 * i], 1073741823);
        EXPECT_EQ(s32[2 * i + 1], -1073741823);
    }
    // A 32-bit type read as CS32 needs no conversion, so the values read below can be compared
    // exactly with what the fill function wrote.
    FakeReceivers fake("g65ddc serial=E5 ddc=64000:51200:32\n");
    auto dev = make("g65ddc", {{"loopback", "true"}});
    auto* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS32, {0}, {});
    ASSERT_EQ(dev->activateStream(stream, 0, 0, 0), 0);
    // With loopback on, activation has to use the vendor's playback start, so the samples travel
    // through the API and the ring like received ones.
    EXPECT_EQ(fake.last_fake_log("g65ddc StartDDC1Playback"), "g65ddc StartDDC1Playback 8192");
    std::vector<int32_t> out(2 * 100);
    void* buffs[] = {out.data()};
    int flags = 0;
    long long time = 0;
    // Nothing is delivered by hand in this test, so the read waits up to 2 seconds for the
    // playback to fill the ring.
    ASSERT_EQ(dev->readStream(stream, buffs, 100, flags, time, 2000000), 100);
    // Elements 198 and 199 are both values of the last of the 100 sets, so the read is checked to
    // its end.
    EXPECT_EQ(out[198], 1073741823);
    EXPECT_EQ(out[199], -1073741823);
    dev->closeStream(stream);
}

// Switches come from the model: the G35 has no dither, so the key is missing from its list and
// setting it is an error. A key that is not a control of any kind is merely logged and ignored.
TEST(WinradioDevice, SettingsAreTheModelsSwitchesAndThePreselectorBand)
{
    FakeReceivers fake("g35ddc serial=B2\ng33ddc serial=A1\n");
    auto g35 = make("g35ddc", {});
    std::vector<std::string> keys;
    for (const auto& info : g35->getSettingInfo())
        keys.push_back(info.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"adc_noise_blanker", "inverted", "preselectors"}));
    // native_bits can be read but not set, so writing it counts as unknown. The preselector band
    // needs a comma and low not above high, and a number without digits fails in stoul.
    const struct {
        const char* key;
        const char* value;
        const char* error;
    } cases[] = {{"dither", "true", "WinradioDriver: the WR-G35DDC has no \"dither\" control"},
                 {"preselectors", "9000", "WinradioDriver: preselectors takes \"low,high\" in Hz"},
                 {"preselectors", "50000000,9000", "WinradioDriver: preselector low must not exceed high"},
                 {"preselectors", "x,9000", "stoul"},
                 {"native_bits", "16", ""},
                 {"no_such", "1", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { g35->writeSetting(c.key, c.value); }), c.error) << c.key << " " << c.value;
    EXPECT_EQ(FakeReceivers::soapy_log_count("WinradioDriver: ignoring unknown setting \"native_bits\""), 1u);
    EXPECT_EQ(FakeReceivers::soapy_log_count("WinradioDriver: ignoring unknown setting \"no_such\""), 1u);
    // What follows the second number is ignored, so the ",7" does no harm.
    g35->writeSetting("preselectors", "9000,50000000,7");
    EXPECT_EQ(g35->readSetting("preselectors"), "0,50000000");  // widened to the receiver's filters
    for (const char* on : {"true", "1", "yes", "TRUE", "True"}) {
        // Switching off first makes each accepted spelling prove itself; otherwise a value ignored
        // by the driver would still read "true" from the round before.
        g35->writeSetting("inverted", "false");
        g35->writeSetting("inverted", on);
        EXPECT_EQ(g35->readSetting("inverted"), "true") << on;
    }
    // Spellings outside the accepted list mean off, not an error: the switch was on after the
    // loop, and "Yes" turns it off.
    g35->writeSetting("inverted", "Yes");
    EXPECT_EQ(g35->readSetting("inverted"), "false");
    // Reading is milder than writing: a control the model lacks and an unknown key both give an
    // empty text.
    EXPECT_EQ(g35->readSetting("dither"), "");
    EXPECT_EQ(g35->readSetting("no_such"), "");
    auto g33 = make("g33ddc", {});
    EXPECT_EQ(g33->getSettingInfo().front().name, "ADC Dither");
    EXPECT_EQ(g33->getSettingInfo().size(), 4u);
}

// Three receivers cover the reference input: one whose query is refused, one left at the defaults,
// and one without the input that also refuses the setting.
TEST(WinradioDevice, SensorsClockSourcesAndHardwareInformation)
{
    FakeReceivers fake(
        "g33ddc serial=A1 refuse=GetExternalReference\ng39ddc serial=C3 fe_min=9000 fe_max=3500000000 "
        "window=2000000\ng35ddc serial=B2 external_reference=0 refuse=SetExternalReference\n");
    auto g33 = make("g33ddc", {});
    EXPECT_EQ(g33->listSensors(),
              (std::vector<std::string>{"connected", "samples_dropped", "buffers_dropped", "ring_fill", "ring_peak"}));
    EXPECT_EQ(g33->readSensor("ring_fill"), "0.000000");
    EXPECT_EQ(g33->readSensor("connected"), "true");
    // An unknown sensor reads as an empty text, and its description carries the key that was asked
    // for, without an error in either case.
    EXPECT_EQ(g33->readSensor("nothing"), "");
    EXPECT_EQ(g33->getSensorInfo("ring_peak").units, "%");
    EXPECT_EQ(g33->getSensorInfo("samples_dropped").description, "I/Q sample sets lost to a full host buffer.");
    EXPECT_EQ(g33->getSensorInfo("nothing").key, "nothing");
    EXPECT_EQ(g33->listClockSources(), (std::vector<std::string>{"internal", "external"}));
    // Setting the external reference succeeds, but the receiver then refuses to tell its state,
    // and the driver falls back to "internal" instead of throwing.
    g33->setClockSource("external");
    EXPECT_EQ(g33->getClockSource(), "internal");  // the query fails
    EXPECT_EQ(error_of([&] { g33->setClockSource("gps"); }),
              "WinradioDriver: unknown clock source \"gps\"; use \"internal\" or \"external\"");
    const SoapySDR::Kwargs info = g33->getHardwareInfo();
    EXPECT_EQ(info.at("product"), "WR-G33DDC");
    EXPECT_EQ(info.at("nickname"), "Excalibur Pro");
    EXPECT_EQ(info.at("interface"), "USB");
    EXPECT_EQ(info.at("native_bits"), "32");
    EXPECT_EQ(info.at("ddc_types"), "6");
    // The front end entries are left out altogether on a receiver that has none, so a caller tests
    // for the key and not for a value of 0.
    EXPECT_EQ(info.count("front_end_min"), 0u);
    const SoapySDR::Kwargs g39 = make("g39ddc", {})->getHardwareInfo();
    EXPECT_EQ(g39.at("front_end_max"), "3500000000");
    EXPECT_EQ(g39.at("front_end_window"), "2000000");
    EXPECT_EQ(g39.at("front_end_min"), "9000");

    auto g35 = make("g35ddc", {});
    EXPECT_EQ(g35->listClockSources(), std::vector<std::string>{"internal"});
    // Without the input the driver refuses "external" with its own text. "internal" is still
    // passed on to the vendor, whose refusal then comes back with its errno.
    EXPECT_EQ(error_of([&] { g35->setClockSource("external"); }),
              "WinradioDriver: this receiver has no external reference input");
    EXPECT_EQ(error_of([&] { g35->setClockSource("internal"); }),
              "WinradioDriver: cannot set clock source: the receiver's API refused the call (errno 5)");
}

}  // namespace
