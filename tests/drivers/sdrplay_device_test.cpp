// The SdrplayDriver device over the fake SDRplay API: discovery, selection
// and release, rates, tuning, gains, antennas and settings.
#include "sdrplay_fixture.h"

#include <SoapySDR/Formats.hpp>

using namespace sdrplay;

namespace {

// Keeps the order of the list, which the tests compare too. An entry without a label makes at()
// throw.
std::vector<std::string> labels(const SoapySDR::KwargsList& list)
{
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry.at("label"));
    return out;
}

TEST(SdrplayDevice, AFreeRspduoIsListedOnceForEachMode)
{
    // Four receivers are scripted: the one with valid=0 is left out, and the one whose hardware
    // number is not known is still listed, as UNKNOWN.
    FakeReceivers fake("sdrplay_api version=3.14\nsdrplay serial=1A1 hw=255\nsdrplay serial=BAD hw=255 valid=0\n"
                       "sdrplay serial=D2 hw=3\nsdrplay serial=X9 hw=5\n");
    EXPECT_EQ(labels(findSDRPlay({})),
              (std::vector<std::string>{"SDRplay Dev0 RSP1A 1A1", "SDRplay Dev1 RSPduo D2 - Single Tuner",
                                        "SDRplay Dev2 RSPduo D2 - Dual Tuner", "SDRplay Dev3 RSPduo D2 - Master",
                                        "SDRplay Dev4 RSPduo D2 - Master (RSPduo sample rate=8Mhz)",
                                        "SDRplay Dev5 UNKNOWN X9"}));
    // The mode narrows down the RSPduo entries alone, receivers of other models stay in. The Dev
    // numbers count the entries of this result, so Dual Tuner moves from Dev2 to Dev1.
    const SoapySDR::KwargsList dual = findSDRPlay({{"mode", "DT"}});
    EXPECT_EQ(labels(dual), (std::vector<std::string>{"SDRplay Dev0 RSP1A 1A1", "SDRplay Dev1 RSPduo D2 - Dual Tuner",
                                                      "SDRplay Dev2 UNKNOWN X9"}));
    EXPECT_EQ(dual[1], (SoapySDR::Kwargs{{"serial", "D2"}, {"mode", "DT"}, {"label", "SDRplay Dev1 RSPduo D2 - Dual Tuner"}}));
    EXPECT_TRUE(findSDRPlay({{"serial", "NONE"}}).empty());
    // Three listings have run by now, and the version warning was logged just once.
    EXPECT_EQ(FakeReceivers::soapy_log_count("sdrplay_api version: '3.140' does not equal build version: '3.150'"), 1u);
}

TEST(SdrplayDevice, AnApiThatCannotBeOpenedIsTriedAgainByTheNextEnumeration)
{
    FakeReceivers refusing("sdrplay_api open=14\nsdrplay serial=1A1 hw=255\n");
    // A failed opening must not be remembered: the second script below takes over in the same
    // process and its receiver has to be found.
    EXPECT_EQ(error_of([] { findSDRPlay({}); }), "sdrplay_api_Open() failed");
    EXPECT_EQ(FakeReceivers::soapy_log_count("sdrplay_api_Open() Error: sdrplay_api_ServiceNotResponding"), 1u);
    FakeReceivers working("sdrplay serial=1A1 hw=255\n");
    EXPECT_EQ(findSDRPlay({}).size(), 1u);
}

TEST(SdrplayDevice, AReceiverThisProcessHoldsIsListedAsItWasCached)
{
    FakeReceivers fake("sdrplay serial=1A1 hw=255\nsdrplay serial=D2 hw=3\n");
    // This first listing fills the cache from which the receivers are listed once they are held.
    findSDRPlay({});
    auto rsp = make_sdrplay({{"serial", "1A1"}});
    auto master = make_sdrplay({{"serial", "D2"}, {"mode", "MA"}});
    EXPECT_EQ(labels(findSDRPlay({{"serial", "1A1"}})), std::vector<std::string>{"SDRplay Dev0 RSP1A 1A1"});
    // A held receiver without modes does not match a request that names one, whereas the free
    // RSP1A in the first test was listed for DT.
    EXPECT_TRUE(findSDRPlay({{"serial", "1A1"}, {"mode", "ST"}}).empty());
    // The master's other tuner is free for a slave; the master comes from the cache.
    EXPECT_EQ(labels(findSDRPlay({{"serial", "D2"}, {"mode", "SL"}})),
              std::vector<std::string>{"SDRplay Dev0 RSPduo D2 - Slave"});
    // Dev3 is the number from the first listing, where the RSP1A was 0 and the modes ST, DT and MA
    // followed as 1, 2 and 3. The slave above was listed afresh and so starts at 0.
    EXPECT_EQ(labels(findSDRPlay({{"serial", "D2"}, {"mode", "MA"}})),
              std::vector<std::string>{"SDRplay Dev3 RSPduo D2 - Master"});
    auto slave = make_sdrplay({{"serial", "D2"}, {"mode", "SL"}});
    // An RSPduo is claimed by serial and mode together, so that master and slave of the same
    // receiver can be held side by side.
    EXPECT_EQ(SdrplayDriver_getClaimedSerials(), (std::set<std::string>{"1A1", "D2@MA", "D2@SL"}));
    EXPECT_EQ(slave->readSetting("extref_ctrl"), "unknown");
    // A slave accepts this write without throwing, though the setting reads as unknown there.
    slave->writeSetting("extref_ctrl", "true");
    EXPECT_EQ(slave->getAntenna(SOAPY_SDR_RX, 0), "Tuner 2 50 ohm");
    slave.reset();
    rsp.reset();
    // Destroying a driver gives up its own claim and no other: the master stays claimed after its
    // slave has gone.
    EXPECT_EQ(SdrplayDriver_getClaimedSerials(), std::set<std::string>{"D2@MA"});
}

TEST(SdrplayDevice, SelectionChecksTheModeAndTunerAgainstTheReceiver)
{
    // duo_modes=1 offers Single Tuner alone on D2, which is why DT and SL are refused below. T3
    // appears twice with different hardware to show which entry is taken.
    FakeReceivers fake("sdrplay serial=1A1 hw=255\nsdrplay serial=D2 hw=3 duo_modes=1\nsdrplay serial=T3 hw=2\n"
                       "sdrplay serial=T3 hw=4\n");
    findSDRPlay({});
    const struct {
        SoapySDR::Kwargs args;
        const char* error;
    } cases[] = {{{}, "no available RSP devices found"},
                 {{{"serial", "1A1"}, {"mode", "ST"}}, "sdrplay RSP does not support RSPduo mode or tuner"},
                 {{{"serial", "1A1"}, {"mode", "XX"}}, "sdrplay RSPduo mode is invalid"},
                 {{{"serial", "D2"}, {"mode", "ST"}, {"antenna", "Tuner 3"}}, "invalid RSPduo antenna selected"},
                 {{{"serial", "D2"}, {"mode", "DT"}}, "sdrplay RSPduo mode not available"},
                 {{{"serial", "D2"}, {"mode", "SL"}}, "sdrplay RSPduo slave mode not available"},
                 {{{"serial", "D2"}}, "sdrplay RSPduo needs a mode: ST, DT, MA, MA8 or SL"},
                 {{{"serial", "ZZ"}}, "no sdrplay device matches"},
                 {{{"serial", "1A1"}, {"biasT_ctrl", "maybe"}}, "biasT_ctrl takes true or false, not \"maybe\""}};
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { make_sdrplay(c.args); }), c.error);
    // Nothing was left selected: each receiver opens again.
    auto rsp = make_sdrplay({{"serial", "1A1"}});
    auto duo = make_sdrplay({{"serial", "D2"}, {"mode", "ST"}, {"antenna", "Tuner 2 50 ohm"}});
    EXPECT_EQ(duo->getNumChannels(SOAPY_SDR_RX), 1u);
    EXPECT_EQ(duo->getAntenna(SOAPY_SDR_RX, 0), "Tuner 2 50 ohm");
    // Here line is the receiver's place in the script: D2 is on the second one.
    EXPECT_EQ(fake.last_fake_log("sdrplay SelectDevice D2"), "sdrplay SelectDevice D2 line=2 tuner=2 mode=1 freq=0");
    auto twice = make_sdrplay({{"serial", "T3"}});  // the later of two entries
    EXPECT_EQ(twice->getHardwareKey(), "RSPdx");
    EXPECT_EQ(twice->getHardwareInfo(), (SoapySDR::Kwargs{{"sdrplay_api_api_version", "3.150000"},
                                                          {"sdrplay_api_hw_version", "4"}}));
    EXPECT_EQ(rsp->getDriverKey(), "SDRplay");
    // The name lookup returns an empty string for an unknown number, and it is the listing that
    // turns this into UNKNOWN.
    EXPECT_EQ(SdrplayDriver::HWVertoString(5), "");
    EXPECT_EQ(SdrplayDriver::stringToHWVer("rspdx-r2"), SDRPLAY_RSPdxR2_ID);
    EXPECT_EQ(SdrplayDriver::stringToRSPDuoMode("dual tuner"), sdrplay_api_RspDuoMode_Dual_Tuner);
    EXPECT_EQ(SdrplayDriver::RSPDuoModetoString(sdrplay_api_RspDuoMode_Slave), "Slave");
}

TEST(SdrplayDevice, ADualTunerRspduoHasTwoChannelsOnItsTwoTuners)
{
    FakeReceivers fake("sdrplay serial=D2 hw=3\n");
    auto dev = make_sdrplay({{"serial", "D2"}, {"mode", "DT"}});
    EXPECT_EQ(dev->getNumChannels(SOAPY_SDR_RX), 2u);
    EXPECT_EQ(dev->getNumChannels(SOAPY_SDR_TX), 0u);
    // The structure belongs to the fake API, so the checks see what the driver wrote there and not
    // just what its getters return.
    sdrplay_api_DeviceParamsT* p = fake_sdrplay_params("D2");
    dev->setGain(SOAPY_SDR_RX, 1, "RFGR", 5);
    // Channel 1 maps to rxChannelB, and a gain set there must leave rxChannelA alone.
    EXPECT_EQ(p->rxChannelB->tunerParams.gain.LNAstate, 5);
    EXPECT_EQ(p->rxChannelA->tunerParams.gain.LNAstate, 0);
    EXPECT_EQ(dev->listAntennas(SOAPY_SDR_RX, 1), std::vector<std::string>{"Tuner 2 50 ohm"});
    EXPECT_EQ(dev->getAntenna(SOAPY_SDR_RX, 1), "Tuner 2 50 ohm");
    // In this mode each channel is tied to its own tuner, so the request is logged and ignored
    // instead of throwing.
    dev->setAntenna(SOAPY_SDR_RX, 0, "Tuner 2 50 ohm");
    EXPECT_EQ(FakeReceivers::soapy_log_count(
                  "antenna 'Tuner 2 50 ohm' is not available on channel 0 in RSPduo Dual Tuner mode"),
              1u);
    EXPECT_EQ(dev->listSampleRates(SOAPY_SDR_RX, 0).size(), 6u);
    EXPECT_EQ(dev->listBandwidths(SOAPY_SDR_RX, 0).size(), 4u);
    // An RSP1A accepts 96000 in the next test, but a Dual Tuner RSPduo has a shorter list, of 6
    // rates instead of 19.
    for (const double refused : {96000.0, 4000000.0}) {
        dev->setSampleRate(SOAPY_SDR_RX, 0, refused);
        EXPECT_EQ(FakeReceivers::soapy_log().back(), "invalid sample rate. Sample rate unchanged.");
    }
    // Set on channel 0, the rate applies to both tuners. The converter at 6 MHz with the 1.620 MHz
    // IF gives 2 MHz, and 2 MHz / 4 is 500 kHz.
    dev->setSampleRate(SOAPY_SDR_RX, 0, 500000);
    for (sdrplay_api_RxChannelParamsT* c : {p->rxChannelA, p->rxChannelB}) {
        EXPECT_EQ(c->tunerParams.ifType, sdrplay_api_IF_1_620);
        EXPECT_EQ(c->ctrlParams.decimation.decimationFactor, 4);
        EXPECT_EQ(c->tunerParams.bwType, sdrplay_api_BW_0_300);
    }
    EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 1), 500000);
    // A device-wide setting reaches both tuners; the reference output is the device's.
    dev->writeSetting("biasT_ctrl", "on");
    EXPECT_EQ(p->rxChannelA->rspDuoTunerParams.biasTEnable, 1);
    EXPECT_EQ(p->rxChannelB->rspDuoTunerParams.biasTEnable, 1);
    // Written through a channel, the reference output setting has no effect, so the field must
    // still be 0 before the device-wide write turns it on.
    dev->writeSetting(SOAPY_SDR_RX, 1, "extref_ctrl", "true");
    EXPECT_EQ(p->devParams->rspDuoParams.extRefOutputEn, 0);
    dev->writeSetting("extref_ctrl", "true");
    EXPECT_EQ(p->devParams->rspDuoParams.extRefOutputEn, 1);
    EXPECT_TRUE(fake.fake_log("sdrplay Update").empty());  // nothing is sent while not streaming
}

TEST(SdrplayDevice, RatesComeFromTheConverterRateIfAndDecimation)
{
    FakeReceivers fake("sdrplay serial=1A1 hw=255\nsdrplay serial=D2 hw=3\n");
    auto dev = make_sdrplay({{"serial", "1A1"}});
    sdrplay_api_DeviceParamsT* p = fake_sdrplay_params("1A1");
    const struct {
        double rate;
        double fs;
        sdrplay_api_If_kHzT ifType;
        int factor, enable, wide;
        sdrplay_api_Bw_MHzT bw;
        // With the 1.620 MHz IF, 6 MHz becomes 2 MHz before decimation: 2 MHz / 8 = 250000. With
        // zero IF the converter rate is divided directly: 3072000 / 32 = 96000. The bandwidth is
        // the widest one not above the rate, so 250 kHz gets 200 kHz, and a rate below them all,
        // such as 96 kHz, gets the narrowest.
        double read;
    } cases[] = {{2000000, 6000000, sdrplay_api_IF_1_620, 1, 0, 0, sdrplay_api_BW_1_536, 2000000},
                 {250000, 6000000, sdrplay_api_IF_1_620, 8, 1, 0, sdrplay_api_BW_0_200, 250000},
                 {96000, 3072000, sdrplay_api_IF_Zero, 32, 1, 1, sdrplay_api_BW_0_200, 96000},
                 {10000000, 10000000, sdrplay_api_IF_Zero, 1, 0, 1, sdrplay_api_BW_8_000, 10000000},
                 {62500.7, 6000000, sdrplay_api_IF_1_620, 32, 1, 0, sdrplay_api_BW_0_200, 62500}};
    // All cases run on one device, so each has to overwrite what the one before left. The step
    // from 96 kHz to 10 MHz, for instance, must switch decimation off again.
    for (const auto& c : cases) {
        dev->setSampleRate(SOAPY_SDR_RX, 0, c.rate);
        const sdrplay_api_RxChannelParamsT& a = *p->rxChannelA;
        EXPECT_EQ(p->devParams->fsFreq.fsHz, c.fs) << c.rate;
        EXPECT_EQ(a.tunerParams.ifType, c.ifType) << c.rate;
        EXPECT_EQ(a.ctrlParams.decimation.decimationFactor, c.factor) << c.rate;
        EXPECT_EQ(a.ctrlParams.decimation.enable, c.enable) << c.rate;
        EXPECT_EQ(a.ctrlParams.decimation.wideBandSignal, c.wide) << c.rate;
        EXPECT_EQ(a.tunerParams.bwType, c.bw) << c.rate;
        EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), c.read) << c.rate;
    }
    for (const double refused : {300000.0, 1500000.0}) {
        dev->setSampleRate(SOAPY_SDR_RX, 0, refused);
        EXPECT_EQ(FakeReceivers::soapy_log().back(), "invalid sample rate. Sample rate unchanged.");
        // A refused rate leaves the last accepted one in place, the 62500 from the end of the
        // table.
        EXPECT_EQ(dev->getSampleRate(SOAPY_SDR_RX, 0), 62500);
    }
    EXPECT_EQ(dev->listSampleRates(SOAPY_SDR_RX, 0).size(), 19u);
    EXPECT_EQ(dev->getSampleRateRange(SOAPY_SDR_RX, 0).back().maximum(), 10660000);
    // A combination the table never makes is refused on reading.
    p->rxChannelA->tunerParams.ifType = sdrplay_api_IF_2_048;
    // The getter works the rate out from the fields instead of remembering it, so an IF that does
    // not go with the 6 MHz converter rate makes it throw.
    EXPECT_EQ(error_of([&] { dev->getSampleRate(SOAPY_SDR_RX, 0); }), "Invalid sample rate and/or IF setting");

    auto eight = make_sdrplay({{"serial", "D2"}, {"mode", "MA8"}});
    eight->setSampleRate(SOAPY_SDR_RX, 0, 500000);
    const sdrplay_api_DeviceParamsT* q = fake_sdrplay_params("D2");
    // In this mode the converter runs at 8 MHz, and with the 2.048 MHz IF that also gives 2 MHz
    // before decimation: 2 MHz / 4 = 500 kHz.
    EXPECT_EQ(q->devParams->fsFreq.fsHz, 8000000);
    EXPECT_EQ(q->rxChannelA->tunerParams.ifType, sdrplay_api_IF_2_048);
    EXPECT_EQ(q->rxChannelA->ctrlParams.decimation.decimationFactor, 4);
    EXPECT_EQ(eight->getSampleRate(SOAPY_SDR_RX, 0), 500000);
}

TEST(SdrplayDevice, BandwidthFrequencyAndGains)
{
    FakeReceivers fake("sdrplay serial=R1 hw=1\nsdrplay serial=R2 hw=2\n");
    auto rsp1 = make_sdrplay({{"serial", "R1"}});
    auto rsp2 = make_sdrplay({{"serial", "R2"}});
    rsp2->setBandwidth(SOAPY_SDR_RX, 0, 1000000);
    // The next bandwidth not above the request is taken, so 1 MHz becomes 600 kHz.
    EXPECT_EQ(rsp2->getBandwidth(SOAPY_SDR_RX, 0), 600000);
    rsp2->setBandwidth(SOAPY_SDR_RX, 0, 0);  // the sample rate: 2 MHz
    EXPECT_EQ(rsp2->getBandwidth(SOAPY_SDR_RX, 0), 1536000);
    EXPECT_EQ(rsp2->getBandwidth(SOAPY_SDR_TX, 0), 0);
    // A value outside the enumeration gives 0 and does not throw.
    EXPECT_EQ(SdrplayDriver::getBwValueFromEnum(static_cast<sdrplay_api_Bw_MHzT>(250)), 0);
    rsp2->setFrequency(SOAPY_SDR_RX, 0, "RF", 999.0, {});
    EXPECT_EQ(FakeReceivers::soapy_log().back(), "RF center frequency out of range - frequency=999");
    // The lower limit depends on the model: the RSP1 refuses 5000 Hz, while the RSP2 is tried with
    // 999 Hz. Both refusals are logged, not thrown.
    rsp1->setFrequency(SOAPY_SDR_RX, 0, "RF", 5000.0, {});
    EXPECT_EQ(FakeReceivers::soapy_log().back(), "RF center frequency out of range - frequency=5000");
    rsp2->setFrequency(SOAPY_SDR_RX, 0, 100000000.7, {});
    // Fractions of a hertz are cut off, not rounded: 100000000.7 reads back as 100000000.
    EXPECT_EQ(rsp2->getFrequency(SOAPY_SDR_RX, 0), 100000000);
    rsp2->setFrequencyCorrection(SOAPY_SDR_RX, 0, 1.5);
    EXPECT_EQ(rsp2->getFrequency(SOAPY_SDR_RX, 0, "CORR"), 1.5);
    EXPECT_EQ(rsp2->listFrequencies(SOAPY_SDR_RX, 0), (std::vector<std::string>{"RF", "CORR"}));
    EXPECT_EQ(rsp1->getGainRange(SOAPY_SDR_RX, 0, "RFGR").maximum(), 3);
    EXPECT_EQ(rsp2->getGainRange(SOAPY_SDR_RX, 0, "RFGR").maximum(), 8);
    EXPECT_EQ(rsp2->getGainRange(SOAPY_SDR_RX, 0, "IFGR").minimum(), 20);
    rsp1->setGain(SOAPY_SDR_RX, 0, "RFGR", 30);
    EXPECT_EQ(rsp1->getGain(SOAPY_SDR_RX, 0, "RFGR"), 30);
    rsp1->setGainMode(SOAPY_SDR_RX, 0, true);
    EXPECT_TRUE(rsp1->getGainMode(SOAPY_SDR_RX, 0));
    rsp1->setGain(SOAPY_SDR_RX, 0, "IFGR", 40);
    EXPECT_EQ(FakeReceivers::soapy_log().back(), "Not updating IFGR gain because AGC is enabled");
    // While AGC is on it owns the IF gain reduction, so the 40 is dropped with a log line and 50
    // stays. AGC has to be switched off before the next write can succeed.
    EXPECT_EQ(rsp1->getGain(SOAPY_SDR_RX, 0, "IFGR"), 50);
    rsp1->setGainMode(SOAPY_SDR_RX, 0, false);
    rsp1->setGain(SOAPY_SDR_RX, 0, "IFGR", 40.9);
    // The value is cut to a whole number, so 40.9 gives 40 and not 41.
    EXPECT_EQ(rsp1->getGain(SOAPY_SDR_RX, 0, "IFGR"), 40);
    rsp1->setDCOffsetMode(SOAPY_SDR_RX, 0, false);
    EXPECT_FALSE(rsp1->getDCOffsetMode(SOAPY_SDR_RX, 0));
    // With DC correction off, IQ correction is off as well. The reverse does not hold: the
    // settings test below switches IQ correction off and finds DCenable still 1.
    EXPECT_EQ(fake_sdrplay_params("R1")->rxChannelA->ctrlParams.dcOffset.IQenable, 0);
}

TEST(SdrplayDevice, AntennasOfEachModel)
{
    FakeReceivers fake("sdrplay serial=R2 hw=2\nsdrplay serial=DX hw=7\nsdrplay serial=1A hw=255\nsdrplay serial=D2 hw=3\n");
    auto rsp2 = make_sdrplay({{"serial", "R2"}});
    rsp2->setAntenna(SOAPY_SDR_RX, 0, "Hi-Z");
    EXPECT_EQ(rsp2->getAntenna(SOAPY_SDR_RX, 0), "Hi-Z");
    rsp2->setAntenna(SOAPY_SDR_RX, 0, "Antenna B");
    EXPECT_EQ(rsp2->getAntenna(SOAPY_SDR_RX, 0), "Antenna B");
    // Coming from Hi-Z, choosing Antenna B must also set the AM port, or the getter's answer and
    // the hardware field would disagree.
    EXPECT_EQ(fake_sdrplay_params("R2")->rxChannelA->rsp2TunerParams.amPortSel, sdrplay_api_Rsp2_AMPORT_2);
    auto dx = make_sdrplay({{"serial", "DX"}});
    EXPECT_EQ(dx->listAntennas(SOAPY_SDR_RX, 0), (std::vector<std::string>{"Antenna A", "Antenna B", "Antenna C"}));
    dx->setAntenna(SOAPY_SDR_RX, 0, "Antenna C");
    EXPECT_EQ(dx->getAntenna(SOAPY_SDR_RX, 0), "Antenna C");
    auto rsp1a = make_sdrplay({{"serial", "1A"}});
    EXPECT_EQ(rsp1a->listAntennas(SOAPY_SDR_RX, 0), std::vector<std::string>{"RX"});
    EXPECT_TRUE(rsp1a->listAntennas(SOAPY_SDR_TX, 0).empty());
    // A model with a single input ignores the name it is given, without an error.
    rsp1a->setAntenna(SOAPY_SDR_RX, 0, "anything");
    EXPECT_EQ(rsp1a->getAntenna(SOAPY_SDR_RX, 0), "RX");

    // An RSPduo tuner change while not streaming selects the receiver again
    // on the other tuner, with the parameters it had.
    auto duo = make_sdrplay({{"serial", "D2"}, {"mode", "ST"}});
    duo->setFrequency(SOAPY_SDR_RX, 0, 7100000, {});
    // Clears what opening and tuning logged, so the list below holds the calls of the tuner change
    // alone.
    fake.clear_fake_log();
    duo->setAntenna(SOAPY_SDR_RX, 0, "Tuner 2 50 ohm");
    // The order matters: the receiver is released before it can be selected again, and the
    // selection happens between locking and unlocking the API. D2 is on the fourth line of this
    // script, hence line=4.
    EXPECT_EQ(fake.fake_log("sdrplay "), (std::vector<std::string>{"sdrplay ReleaseDevice D2", "sdrplay LockDeviceApi",
                                                                   "sdrplay SelectDevice D2 line=4 tuner=2 mode=1 freq=0",
                                                                   "sdrplay UnlockDeviceApi"}));
    EXPECT_EQ(duo->getAntenna(SOAPY_SDR_RX, 0), "Tuner 2 50 ohm");
    EXPECT_EQ(duo->getFrequency(SOAPY_SDR_RX, 0), 7100000);
    duo->setAntenna(SOAPY_SDR_RX, 0, "Tuner 1 Hi-Z");
    EXPECT_EQ(duo->getAntenna(SOAPY_SDR_RX, 0), "Tuner 1 Hi-Z");
}

TEST(SdrplayDevice, SettingsOfEachModelInOrder)
{
    FakeReceivers fake("sdrplay serial=1A hw=255\nsdrplay serial=R1 hw=1\nsdrplay serial=DX hw=4\nsdrplay serial=D2 hw=3\n");
    auto keys = [](const SoapySDR::ArgInfoList& list) {
        std::vector<std::string> out;
        for (const auto& a : list)
            out.push_back(a.key);
        return out;
    };
    auto rsp1a = make_sdrplay({{"serial", "1A"}});
    const SoapySDR::ArgInfoList a = rsp1a->getSettingInfo();
    EXPECT_EQ(keys(a), (std::vector<std::string>{"rfgain_sel", "iqcorr_ctrl", "agc_setpoint", "biasT_ctrl",
                                                 "rfnotch_ctrl", "dabnotch_ctrl"}));
    EXPECT_EQ(a[0].value, "4");
    // Ten options are the LNA states 0 to 9, the same range that the refusal message in the next
    // test names.
    EXPECT_EQ(a[0].options.size(), 10u);
    EXPECT_EQ(a[2].range.minimum(), -60);
    EXPECT_TRUE(rsp1a->getSettingInfo(SOAPY_SDR_TX, 0).empty());
    EXPECT_EQ(rsp1a->readSetting(SOAPY_SDR_TX, 0, "agc_setpoint"), "");
    auto rsp1 = make_sdrplay({{"serial", "R1"}});
    const SoapySDR::ArgInfoList r = rsp1->getSettingInfo();
    EXPECT_EQ(keys(r), (std::vector<std::string>{"rfgain_sel", "iqcorr_ctrl", "agc_setpoint"}));
    EXPECT_EQ(r[0].value, "1");
    // The options end at 3, as the RFGR range of this model does in the gain test.
    EXPECT_EQ(r[0].options.back(), "3");
    // The driver is a temporary that is destroyed at the end of this statement; the list is a copy
    // and outlives it.
    const SoapySDR::ArgInfoList d = make_sdrplay({{"serial", "DX"}})->getSettingInfo();
    EXPECT_EQ(d[0].options.size(), 28u);
    EXPECT_EQ(d.back().key, "hdr_ctrl");
    auto duo = make_sdrplay({{"serial", "D2"}, {"mode", "ST"}});
    // The RSPduo's own settings come after the three that the other models here also have, so
    // index 3 is its first.
    EXPECT_EQ(duo->getSettingInfo()[3].key, "extref_ctrl");
}

TEST(SdrplayDevice, SettingValuesAndTheirRefusals)
{
    FakeReceivers fake("sdrplay serial=1A hw=255\nsdrplay serial=DX hw=4\n");
    // Device arguments with the name of a setting are applied while the driver is constructed.
    auto dev = make_sdrplay({{"serial", "1A"}, {"agc_setpoint", "-25"}, {"rfnotch_ctrl", "true"}});
    EXPECT_EQ(dev->readSetting("agc_setpoint"), "-25");
    EXPECT_EQ(dev->readSetting("rfnotch_ctrl"), "true");
    // The rows run in order on one device and build on each other: the value read after a refused
    // write is the one an earlier row left. So "maybe" still reads false from "off", and "abc"
    // still reads -70.
    const struct {
        const char* key;
        const char* value;
        const char* read;
        const char* error;
    } cases[] = {{"biasT_ctrl", "0", "false", ""},
                 {"biasT_ctrl", "yes", "true", ""},
                 {"biasT_ctrl", "off", "false", ""},
                 {"biasT_ctrl", "maybe", "false", "biasT_ctrl takes true or false, not \"maybe\""},
                 {"dabnotch_ctrl", "0", "true", ""},
                 {"dabnotch_ctrl", "false", "false", ""},
                 {"agc_setpoint", "-30.5", "-30", ""},
                 {"agc_setpoint", "-70", "-70", ""},
                 {"agc_setpoint", "abc", "-70", "stoi"},
                 {"rfgain_sel", "9", "9", ""},
                 {"rfgain_sel", "300", "9", "rfgain_sel 300 is not one of the LNA states 0 to 9 of this RSP1A"},
                 {"rfgain_sel", "x", "9", "stoul"},
                 {"iqcorr_ctrl", "false", "false", ""},
                 {"hdr_ctrl", "true", "false", ""},
                 {"no_such", "1", "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { dev->writeSetting(c.key, c.value); }), c.error) << c.key << " " << c.value;
        EXPECT_EQ(dev->readSetting(c.key), c.read) << c.key << " " << c.value;
    }
    // Switching iqcorr_ctrl off in the table must not have taken DC correction with it.
    EXPECT_EQ(fake_sdrplay_params("1A")->rxChannelA->ctrlParams.dcOffset.DCenable, 1);
    auto dx = make_sdrplay({{"serial", "DX"}});
    dx->writeSetting("hdr_ctrl", "true");
    EXPECT_EQ(dx->readSetting("hdr_ctrl"), "true");
    EXPECT_EQ(FakeReceivers::soapy_log_count("--> rspDxParams.hdrEnable=1"), 1u);
}

}  // namespace
