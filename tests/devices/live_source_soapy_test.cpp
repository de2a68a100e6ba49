// The live source and the SoapySDR binding against the test receiver
// "ostrelatest" (tests/devices/soapy_test_module).
#include "devices/radio_live_source.h"
#include "devices/soapy_lib.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using J = json_value::Json;
using radio_live_source::LiveSource;
using radio_live_source::LiveSourceError;
using namespace std::chrono_literals;

namespace {

// Time that stands still until a test moves it. The monotonic seconds and the date are separate,
// so one can move without the other: the overflow test sets utc back by 60 s and leaves monotonic
// running forward.
struct FakeClock {
    double monotonic = 100.0;
    radio_live_source::DateTime utc = radio_live_source::DateTime(1700000000s);
};

class LiveSoapy : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so a machine without a
    // usable SoapySDR gets the reason and not a string of follow-up errors.
    void SetUp() override
    {
        ASSERT_TRUE(radio_live_source::is_available()) << radio_live_source::unavailable_reason();
    }
    // the test modules, for this test only; the shadow module stands where
    // a system-installed one would
    ScopedEnv plugin_path{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES};
    ScopedEnv soapy_root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    ScopedEnv test_devices{"OSTRELA_TEST_SOAPY_DEVICES", std::nullopt};

    // The log path travels to the receiver inside the device string, and calls() reads the same
    // file. args("paced=1") gives "driver=ostrelatest,log=PATH,paced=1"; an empty extra leaves no
    // comma at the end.
    std::string args(const std::string& extra = "") const
    {
        return "driver=ostrelatest,log=" + log_path + (extra.empty() ? "" : "," + extra);
    }
    std::vector<std::string> calls() const
    {
        // Reads the log afresh from its start, one entry a line. A log that does not exist yet
        // reads as an empty list, so a test that takes back() relies on a call having been logged.
        std::vector<std::string> out;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void forget_calls() const { std::ofstream(log_path, std::ios::trunc); }
    // The clock functions refer to the fixture, not to a copy of the time, so a change to clock
    // shows at the source's next query. The source must therefore not outlive the fixture.
    std::unique_ptr<LiveSource> source(J live)
    {
        return std::make_unique<LiveSource>(
            std::move(live), radio_live_source::LiveClock{[this] { return clock.monotonic; }, [this] { return clock.utc; }});
    }

    TempDir dir;
    // Must stand after dir: members are initialized in the order of their declaration, and this
    // one asks dir for its path.
    std::string log_path = (dir.path() / "calls.log").string();
    FakeClock clock;
};

TEST_F(LiveSoapy, OpenMakesItsCallsInOrderAndCloseUndoesThem)
{
    auto src = source({{"device_args", args()},
                       {"channels", {0, 1}},
                       {"antennas", {{"0", "HF1"}, {"1", "HF2"}}},
                       {"gains", {{"0", {{"ATT", 7}, {"PREAMP", 0}}}, {"1", {{"ATT", -3}}}}},
                       {"agc", false},
                       {"settings", {{"dsp_mode", "SEPARATE"}, {"iq_bits", "16"}}},
                       {"close_settings", {{"ant_power_ch1", "OFF"}}}});
    EXPECT_EQ(src->open(2000000, 1000000), 2000000);
    src->close();
    // The settings go out first, then the gain mode of both channels before antennas and gains,
    // and last the rate and frequency channel by channel. There is no activateStream because
    // start() is not called; close() deactivates the stream all the same, after the close settings
    // and before the device is released.
    const std::vector<std::string> expected{
        "make",
        "writeSetting dsp_mode=SEPARATE",
        "writeSetting iq_bits=16",
        "setGainMode 0 false",
        "setGainMode 1 false",
        "setAntenna 0 HF1",
        "setAntenna 1 HF2",
        "setGain 0 ATT 7",
        "setGain 0 PREAMP 0",
        "setGain 1 ATT -3",
        "setSampleRate 0 2000000",
        "setFrequency 0 1000000",
        "setSampleRate 1 2000000",
        "setFrequency 1 1000000",
        "setupStream CF32 0,1",
        "writeSetting ant_power_ch1=OFF",
        "deactivateStream",
        "closeStream",
        "unmake",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(LiveSoapy, ARefusedMiddleSettingStopsTheOpenWritesTheCloseSettingsAndUnmakes)
{
    auto src = source({{"device_args", args("refuse=writeSetting:b")},
                       {"settings", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
                       {"gains", {{"0", {{"ATT", 7}}}}},
                       {"close_settings", {{"ant_power_ch1", "OFF"}, {"ant_power_ch2", "OFF"}}}});
    try {
        src->open(2000000, 1000000);
        FAIL() << "open went through";
    } catch (const LiveSourceError& e) {
        EXPECT_EQ(std::string(e.what()), "writeSetting(b) failed: ostrelatest refuses writeSetting b");
    }
    // The refused call itself is logged, but c=3 and the gain are missing because the open stops
    // there. The close settings are written even so, and unmake follows directly, without
    // deactivateStream or closeStream, as no stream had been set up.
    const std::vector<std::string> expected{"make", "writeSetting a=1", "writeSetting b=2",
                                            "writeSetting ant_power_ch1=OFF", "writeSetting ant_power_ch2=OFF",
                                            "unmake"};
    EXPECT_EQ(calls(), expected);
    src->close();  // a second close does nothing
    EXPECT_EQ(calls(), expected);
}

TEST_F(LiveSoapy, ReadBackRateIsRoundedHalfToEvenAndANonRateIsRefused)
{
    // Halves go to the even neighbour: 2000000.5 becomes 2000000, where rounding up would give
    // 2000001, and 2000001.5 becomes 2000002. 1999999.6 shows that the rate is not simply cut.
    const struct {
        const char* reported;
        std::int64_t expected;
    } cases[] = {{"1999999.6", 2000000}, {"2000000.5", 2000000}, {"2000001.5", 2000002}};
    for (const auto& c : cases) {
        auto src = source({{"device_args", args(std::string("reported_rate=") + c.reported)}});
        EXPECT_EQ(src->open(2000000, 1000000), c.expected) << c.reported;
        EXPECT_EQ(src->sample_rate_hz(), c.expected);
    }
    // 0.2 is positive but rounds to 0, so being above zero is not enough. nan is neither above nor
    // below zero and has to be caught too.
    for (const char* bad : {"-1", "0.2", "nan"}) {
        // The passes share one log. Clearing it makes the last line looked at below belong to this
        // open and not to an earlier source.
        forget_calls();
        auto src = source({{"device_args", args(std::string("reported_rate=") + bad)}});
        // EXPECT_THROW checks the type alone, so the inner handler compares the text and then
        // rethrows the same exception for the outer check to see.
        EXPECT_THROW(
            try { src->open(2000000, 1000000); } catch (const LiveSourceError& e) {
                EXPECT_EQ(std::string(e.what()), "the receiver reports no sample rate");
                throw;
            },
            LiveSourceError)
            << bad;
        EXPECT_EQ(calls().back(), "unmake") << bad;
    }
}

TEST_F(LiveSoapy, TheHardwareKeyDecidesWhetherAReceiverOfAFamilyOpens)
{
    auto wrong = source({{"device_args", args("hardware=Airspy Mini")},
                         {"hardware_key", "Airspy R2"},
                         {"settings", {{"biastee", "true"}}},
                         {"close_settings", {{"biastee", "false"}}}});
    try {
        wrong->open(2500000, 98000000);
        FAIL() << "a Mini opened as an R2";
    } catch (const LiveSourceError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The connected receiver is an Airspy Mini, but the settings are for an Airspy R2. Select Mini "
                  "as the model, or choose the Airspy R2 by its serial number in Device ID.");
    }
    // nothing meant for another model reached it but the close settings
    EXPECT_EQ(calls(), (std::vector<std::string>{"make", "writeSetting biastee=false", "unmake"}));
    // The key is compared with its case, so "airspy r2" does not pass for "Airspy R2". A device
    // string that says nothing of the hardware opens with the same key.
    EXPECT_THROW(source({{"device_args", args("hardware=airspy r2")}, {"hardware_key", "Airspy R2"}})->open(1e6, 1e6),
                 LiveSourceError);
    EXPECT_NO_THROW(source({{"device_args", args()}, {"hardware_key", "Airspy R2"}})->open(1e6, 1e6));
    // the module of the plug-in path, not the same-named one of the system folder, serves the driver
    EXPECT_NO_THROW(source({{"device_args", args("hardware=Real")}, {"hardware_key", "Real"}})->open(1e6, 1e6));
}

// A key no model of the dialog has comes from another module than the
// program's own plug-in (Debian's SoapyAirspy reports "Airspy"): the message
// names no model, but the plug-in and where it goes.
TEST_F(LiveSoapy, AKeyOfNoOfferedModelNamesThePlugInInstead)
{
    try {
        source({{"device_args", args("hardware=Airspy")}, {"hardware_key", "Airspy R2"}})->open(1e6, 1e6);
        FAIL() << "opened";
    } catch (const LiveSourceError& e) {
        const std::string text = e.what();
        // rfind(prefix, 0) can match at position 0 alone, so this asks whether the text starts
        // with the sentence and leaves open how it goes on.
        EXPECT_EQ(text.rfind("The connected receiver reports itself as \"Airspy\", which is none of the models offered "
                             "for it: it was opened by a SoapySDR module other than the program's own, which the "
                             "settings for the Airspy R2 are made for.",
                             0),
                  0u)
            << text;
        EXPECT_EQ(text.find("Select"), std::string::npos) << text;
    }
}

// A driver no installed module registers: the open says so, naming the plug-in.
TEST_F(LiveSoapy, ADriverWithoutAModuleSaysWhichPlugInBringsIt)
{
    try {
        source({{"device_args", "driver=airspyhf"}, {"hardware_key", "AirspyHF"}})->open(768000, 1e6);
        FAIL() << "opened";
    } catch (const LiveSourceError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("No SoapySDR module for the Airspy HF+ Discovery or HF+ Dual Port is installed (SoapySDR "
                             "driver \"airspyhf\"), so it can be neither found nor opened. It comes with Ostrela's "
                             "AirspyHfDriver plug-in",
                             0),
                  0u)
            << text;
    }
}

TEST_F(LiveSoapy, AnOverflowOfNFramesIsNFramesOfLostTimeAndMovesTheNextBlock)
{
    auto src = source({{"device_args", args()}});
    // At 1000000 frames a second one frame lasts one microsecond, so frame counts and the
    // microseconds in the dates below are the same numbers: block 2 of 1000 frames starts 2000 us
    // after the anchor.
    ASSERT_EQ(src->open(1000000, 1000000), 1000000);
    src->set_block_size(1000);
    src->start();
    const auto anchor = clock.utc;
    for (int i = 0; i < 3; ++i) {
        const auto block = src->read_block();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->date, anchor + std::chrono::microseconds(1000 * i));
        EXPECT_EQ(block->channels->size(), 1u);
    }
    // the system clock steps back a minute: nothing of it shows in the stream
    clock.utc -= 60s;
    const int lost = 500;
    // Puts the clock 3500 frames after the start: the 3000 already read plus the 500 to be lost.
    clock.monotonic += (3000.0 + lost) / 1e6;
    EXPECT_FALSE(src->take_partial());
    // the script travels as a setting of the test receiver
    radio_live_source::Settings adjusted = src->settings();
    adjusted["settings"] = {{"test_script", "400,O500"}};
    EXPECT_TRUE(src->adjust(adjusted).empty());
    // The overflow cuts the block off at 400 of its 1000 frames. read_block() returns nothing for
    // it; the frames gathered so far wait in take_partial(), which hands them out once and is
    // empty when asked again.
    EXPECT_FALSE(src->read_block());
    const auto partial = src->take_partial();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->channels.at(0).size(), 400u);
    EXPECT_EQ(partial->date, anchor + 3000us);
    EXPECT_FALSE(src->take_partial());
    const auto status = src->get_status();
    EXPECT_EQ(status["overflows"], 1);
    EXPECT_EQ(status["lost_frames"], lost);
    EXPECT_EQ(status["sample_rate_hz"], 1000000);
    const auto next = src->read_block();
    ASSERT_TRUE(next);
    // The lost time counts from where the cut block began, not from where its 400 frames ended:
    // 3000 + 500 = 3500 us after the anchor, and not 3900.
    EXPECT_EQ(next->date, anchor + std::chrono::microseconds(3000 + lost));
}

TEST_F(LiveSoapy, BlocksFillAcrossTimeOutsAndStreamFailuresAreReported)
{
    // The script is worked off across reads: 300 and 700 frames with a time-out between them make
    // up one block of 1000, and the error comes after that block is full.
    auto src = source({{"device_args", args()}, {"settings", {{"test_script", "300,T,700,E-3"}}}});
    src->open(2000000, 1000000);
    src->set_block_size(1000);
    src->start();
    EXPECT_FALSE(src->read_block());  // 300 frames, then a time-out
    const auto block = src->read_block();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->date, clock.utc);
    EXPECT_EQ((*block->channels)[0].size(), 1000u);
    // the rest of the block came from where the first 300 frames ended
    EXPECT_NE((*block->channels)[0][300], (*block->channels)[0][0]);
    try {
        src->read_block();
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_EQ(std::string(e.what()), "SDR read failed (SoapySDR status -3)");
    }
}

TEST_F(LiveSoapy, LatencyAndFlushFollowTheMonotonicClock)
{
    auto src = source({{"device_args", args("paced=1")}});
    EXPECT_EQ(src->flush(), 0);  // not running
    src->open(48000, 1000000);
    src->set_block_size(4800);
    EXPECT_EQ(src->latency_seconds(), 0.0);
    src->start();
    // Nothing has been read for 1 s at 48000 frames a second, so flush() has 48000 frames to drop.
    // It returns that number and also counts it as lost in the status.
    clock.monotonic += 1.0;
    EXPECT_DOUBLE_EQ(src->latency_seconds(), 1.0);
    // everything the receiver holds is dropped; the timeline is where the clock is
    EXPECT_EQ(src->flush(), 48000);
    EXPECT_DOUBLE_EQ(src->latency_seconds(), 0.0);
    EXPECT_EQ(src->get_status()["lost_frames"], 48000);
    src->stop();
    EXPECT_EQ(src->latency_seconds(), 0.0);
}

TEST_F(LiveSoapy, FiveSecondsWithoutSamplesEndTheStream)
{
    auto src = source({{"device_args", args()}, {"settings", {{"test_script", "T,T,T"}}}});
    src->open(2000000, 1000000);
    src->set_block_size(1000);
    src->start();
    // The limit is met at 5.0 s, not just past it: at 4.9 s a time-out is an ordinary empty read,
    // and 0.1 s later it ends the stream. The empty read in between does not start the count
    // again.
    clock.monotonic += 4.9;
    EXPECT_FALSE(src->read_block());
    clock.monotonic += 0.1;
    try {
        src->read_block();
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_EQ(std::string(e.what()), "the receiver stopped delivering samples");
    }
}

TEST_F(LiveSoapy, StartingTooEarlyOrRefusedAndDeferredSettingsWhenDue)
{
    auto early = source({{"device_args", args()}});
    EXPECT_THROW(early->start(), LiveSourceError);
    auto refused = source({{"device_args", args("refuse=activateStream")}});
    refused->open(1e6, 1e6);
    refused->set_block_size(100);
    try {
        refused->start();
        FAIL();
    } catch (const LiveSourceError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the receiver refused to start: activateStream failed: ", 0), 0u)
            << e.what();
    }
    // A refused start() leaves the source not running, so reading gives no block instead of an
    // error.
    EXPECT_FALSE(refused->read_block());

    // A deferred entry is a delay in seconds, a key and a value. After 3 s those with 0.0 and 2.0
    // are due, and read_block() writes them in the order of their delays, not of the list; c with
    // 5.0 still waits.
    auto src = source({{"device_args", args("sensors=temperature:41.500000|gps_locked:true")},
                       {"deferred_settings", {{5.0, "c", "z"}, {0.0, "a", "x"}, {2.0, "b", "y"}}}});
    src->open(1e6, 1e6);
    src->set_block_size(100);
    src->start();
    forget_calls();
    clock.monotonic += 3.0;
    ASSERT_TRUE(src->read_block());
    EXPECT_EQ(calls(), (std::vector<std::string>{"writeSetting a=x", "writeSetting b=y"}));
    const auto status = src->get_status();
    EXPECT_EQ(status["temperature"], "41.500000");
    EXPECT_EQ(status["gps_locked"], "true");
    EXPECT_FALSE(status.contains("packets_lost"));
}

TEST_F(LiveSoapy, AdjustWritesOnlyWhatDiffersInTheOrderOfTheOpen)
{
    const J base{{"device_args", args()},
                 {"channels", {0, 1}},
                 {"agc", true},
                 {"gains", {{"0", {{"ATT", 7}}}, {"1", {{"ATT", 7}}}}},
                 {"settings", {{"k1", "a"}, {"k2", "b"}, {"k3", "c"}}},
                 {"close_settings", {{"k1", "off"}}}};
    auto src = source(base);
    src->open(1e6, 1e6);
    forget_calls();
    EXPECT_TRUE(src->adjust(base).empty());
    EXPECT_TRUE(calls().empty());

    J changed = base;
    changed["settings"]["k2"] = "B";
    changed["agc"] = false;
    changed["gains"]["1"]["ATT"] = 10;
    EXPECT_TRUE(src->adjust(changed).empty());
    // agc is one value but is written per channel, hence two setGainMode lines. The gain of
    // channel 0 and the settings k1 and k3 are unchanged and stay out.
    EXPECT_EQ(calls(), (std::vector<std::string>{"writeSetting k2=B", "setGainMode 0 false", "setGainMode 1 false",
                                                 "setGain 1 ATT 10"}));

    forget_calls();
    J refusing = changed;
    // The receiver takes its refusals from a setting, so one can be switched on while it is open.
    // That write is not logged, which is why the list below begins with k1=A.
    refusing["settings"]["test_refuse"] = "writeSetting:k1";
    src->adjust(refusing);
    J refused = changed;
    refused["settings"] = {{"k1", "A"}, {"k2", "BB"}, {"k3", "C"}};
    // Unlike open(), adjust() goes on after a refused setting: k2 and k3 are still written, and
    // the refusal comes back as a message that begins with the key.
    const auto messages = src->adjust(refused);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "k1: writeSetting(k1) failed: ostrelatest refuses writeSetting k1");
    EXPECT_EQ(calls(), (std::vector<std::string>{"writeSetting k1=A", "writeSetting k2=BB", "writeSetting k3=C"}));

    J reopen = refused;
    // Other channels cannot be adjusted on an open receiver. The exception leaves the settings as
    // the last adjust() made them, and these hold k1 = "A" although the receiver refused it.
    reopen["channels"] = {0};
    EXPECT_THROW(src->adjust(reopen), LiveSourceError);
    EXPECT_EQ(src->settings(), refused);
}

TEST_F(LiveSoapy, TheDeviceBindingReadsBackWhatTheDriverHolds)
{
    soapy_lib::SoapyDevice device(args("sensors=ring_usage:12"));
    device.write_setting("biastee", "true");
    EXPECT_EQ(device.read_setting("biastee"), "true");
    EXPECT_EQ(device.read_setting("unknown"), "");
    EXPECT_EQ(device.read_sensor("ring_usage"), "12");
    EXPECT_EQ(device.read_sensor("temperature"), "");
    device.setup_stream({0, 1});
    EXPECT_EQ(device.get_stream_mtu(), 65536u);
    try {
        device.set_gain("LNA", 1.0, 0);
        device.write_setting("test_refuse", "setGain:LNA");
        device.set_gain("LNA", 2.0, 0);
        FAIL();
    } catch (const soapy_lib::SoapyError& e) {
        EXPECT_EQ(std::string(e.what()), "setGain(LNA) failed: ostrelatest refuses setGain LNA");
    }
    device.close();
    device.close();
    EXPECT_EQ(calls().back(), "unmake");
}

TEST_F(LiveSoapy, EnumerationFindsTheTestReceiversAndCompletesADeviceString)
{
    const ScopedEnv devices("OSTRELA_TEST_SOAPY_DEVICES", "label=first;serial=7&label=Second");
    const auto found = radio_live_source::enumerate_devices("driver=ostrelatest");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]["serial"], "7");
    // An empty serial counts as missing and is filled from the receiver that has one, and the
    // string is rebuilt without the spaces and the empty part. A string that already has a serial
    // comes back as it was, spaces included.
    EXPECT_EQ(soapy_lib::complete_device_args("driver = ostrelatest,,serial=", {"serial"}),
              "driver=ostrelatest,serial=7");
    EXPECT_EQ(soapy_lib::complete_device_args(" driver=ostrelatest , serial=1", {"serial"}),
              " driver=ostrelatest , serial=1");
    EXPECT_EQ(soapy_lib::complete_device_args("driver=ostrelatest", {"nothing"}), "driver=ostrelatest");
    auto src = source({{"device_args", args()}, {"identify_by", {"serial"}}});
    EXPECT_NO_THROW(src->open(1e6, 1e6));
    try {
        soapy_lib::SoapyDevice none("driver=nosuchdriver");
        FAIL();
    } catch (const soapy_lib::SoapyError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("failed to open SDR ('driver=nosuchdriver'): ", 0), 0u) << e.what();
    }
}

}  // namespace
