// Each device module's translation fed into its plug-in over the fakes, as
// the live source applies it: every setting key, gain element and antenna
// the module names is one the plug-in offers and takes, and the rate,
// frequency and hardware key come back as sent.
#include "SdrplayDriver.hpp"
#include "WinradioDriver.h"
#include "driver_fixture.h"

#include "devices/sdr_device_sdrplay.h"
#include "devices/sdr_device_winradio.h"

#include <SoapySDR/Formats.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using sdr_device_module::Settings;

// Takes what each device module's get_player_settings returns and drives the plug-in's own driver
// class with it, over scripted fake receivers. Each test loops over a module's models, writes a
// fake for the model, builds user settings with all_on, and constructs the driver from the
// translated device_args. apply then sends the live settings to the driver, reads them back, and
// ends by requiring that complaints finds nothing. The fake has to exist before the driver and
// outlive it, and its constructor empties the static SoapySDR log that complaints searches.
bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The plug-in's complaints about what it was given.
std::vector<std::string> complaints()
{
    std::vector<std::string> out;
    // soapy_log hands out a copy made under its lock, so lines logged meanwhile by another thread
    // cannot disturb the loop. A line holding two of the words is listed twice, which is harmless
    // because the caller only compares with an empty list.
    for (const auto& line : FakeReceivers::soapy_log())
        for (const char* word : {"invalid", "ignoring", "out of range", "not available", "Not updating", "timeout"})
            if (line.find(word) != std::string::npos)
                out.push_back(line);
    return out;
}

// Applies the live settings in the live source's order and checks each item.
void apply(SoapySDR::Device& dev, const Settings& live, const Settings& player, const std::string& what)
{
    SCOPED_TRACE(what + ": " + live.dump());
    EXPECT_EQ(dev.getHardwareKey(), live["hardware_key"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& info : dev.getSettingInfo())
        keys.push_back(info.key);
    // Values have to be JSON strings, as get<std::string> throws on a number or a boolean. The
    // read-back compares text, so a driver answering "true" to a written "1" would fail.
    for (const auto& [key, value] : live["settings"].items()) {
        EXPECT_TRUE(contains(keys, key)) << key;
        dev.writeSetting(key, value.get<std::string>());
        if (key != "preselectors") {  // the receiver widens the band
            EXPECT_EQ(dev.readSetting(key), value.get<std::string>()) << key;
        }
    }
    std::vector<size_t> channels;
    for (const auto& c : live["channels"])
        channels.push_back(c.get<size_t>());
    for (const size_t ch : channels) {
        // A failed ASSERT leaves only apply, so the calling loop still goes on to the next
        // combination.
        ASSERT_LT(ch, dev.getNumChannels(SOAPY_SDR_RX));
        // The gain mode is optional in the translation; without it the driver keeps its own.
        if (live.contains("agc")) {
            EXPECT_TRUE(dev.hasGainMode(SOAPY_SDR_RX, ch));
            dev.setGainMode(SOAPY_SDR_RX, ch, live["agc"].get<bool>());
        }
    }
    // JSON object keys are text, so the channel number "0" has to be parsed back into an index.
    for (const auto& [ch, antenna] : live["antennas"].items()) {
        const size_t channel = std::stoul(ch);
        EXPECT_TRUE(contains(dev.listAntennas(SOAPY_SDR_RX, channel), antenna.get<std::string>())) << antenna;
        dev.setAntenna(SOAPY_SDR_RX, channel, antenna.get<std::string>());
        EXPECT_EQ(dev.getAntenna(SOAPY_SDR_RX, channel), antenna.get<std::string>());
    }
    for (const auto& [ch, elements] : live["gains"].items()) {
        const size_t channel = std::stoul(ch);
        for (const auto& [name, db] : elements.items()) {
            EXPECT_TRUE(contains(dev.listGains(SOAPY_SDR_RX, channel), name)) << name;
            dev.setGain(SOAPY_SDR_RX, channel, name, db.get<double>());
            EXPECT_EQ(dev.getGain(SOAPY_SDR_RX, channel, name), db.get<double>()) << name;
        }
    }
    // Rate and centre frequency come from the player settings, not from the live part, and have to
    // match exactly, without rounding.
    const double rate = player["sampling_rate_hf_hz"].get<double>();
    const double centre = player["center_frequency_hz"].get<double>();
    for (const size_t ch : channels) {
        dev.setSampleRate(SOAPY_SDR_RX, ch, rate);
        EXPECT_EQ(dev.getSampleRate(SOAPY_SDR_RX, ch), rate);
        dev.setFrequency(SOAPY_SDR_RX, ch, centre, {});
        EXPECT_EQ(dev.getFrequency(SOAPY_SDR_RX, ch), centre);
    }
    // The stream is set up and closed but never activated: this only shows that the driver accepts
    // the channel list in CF32.
    SoapySDR::Stream* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, channels, {});
    dev.closeStream(stream);
    EXPECT_EQ(complaints(), std::vector<std::string>{});
}

// Every switch of the model on, the given extras laid over.
Settings all_on(const sdr_device_module::DeviceModule& module, const sdr_device_module::Features& model,
                const Settings& extra)
{
    Settings s = module.DEFAULTS;
    s["model"] = *model.MODEL_KEY;
    for (const auto& sw : model.SWITCHES)
        s[sw.key] = true;
    // Laid over last, so an extra wins over a default or a switch of the same key.
    s.update(extra);
    return s;
}

TEST(DriverContract, EachWinradioModelsTranslationIsTakenByItsPlugin)
{
    for (const auto& model : sdr_device_winradio::MODELS()) {
        // The fake offers the model's rates as its DDC types.
        std::string ddc;
        for (const auto& b : model->BANDWIDTHS) {
            // Rounded because the product may fall just beside a whole number. 0.05 MHz gives
            // 50000, and the entry starts with 50000:40000.
            const long rate = std::lround(b.mhz * 1e6);
            ddc += (ddc.empty() ? "" : ",") + std::to_string(rate) + ":" + std::to_string(rate * 4 / 5) + ":" +
                   std::to_string(model->native_bits(b.mhz));
        }
        FakeReceivers fake(model->DRIVER + " serial=C1 paced=0 fe_min=9000 fe_max=3500000000 window=2000000 "
                                           "step=1000000 ddc=" + ddc + "\n");
        for (const double bandwidth : {0.05, 2.0}) {
            const Settings settings =
                all_on(sdr_device_winradio::module(), *model,
                       {{"device_id", "C1"}, {"bandwidth_mhz", bandwidth}, {"attenuation", model->ATTENUATION_STEP}});
            const Settings player = sdr_device_winradio::module().get_player_settings(settings);
            const Settings& live = player["live_settings"];
            const auto args = SoapySDR::KwargsFromString(live["device_args"].get<std::string>());
            const wr_model* row = wr_model_by_key(args.at("driver").c_str());
            // This ASSERT stands in the test body itself, so an unknown driver key ends the whole
            // test, not just this model.
            ASSERT_NE(row, nullptr) << args.at("driver");
            // Destroyed at the end of each pass, before the next driver opens the same fake. The
            // log is not emptied in between, so a complaint at the first bandwidth shows up again
            // at the second.
            WinradioDriver dev(*row, args);
            apply(dev, live, player, *model->MODEL_KEY);
        }
    }
}

TEST(DriverContract, EachSdrplayModelsTranslationIsTakenByItsPlugin)
{
    for (const auto& model : sdr_device_sdrplay::MODELS()) {
        // The code found for the model name also goes into the fake's script, so the fake and the
        // module speak of the same model; 0 counts as an unknown name.
        const unsigned code = SdrplayDriver::stringToHWVer(*model->MODEL_KEY);
        ASSERT_NE(code, 0u) << *model->MODEL_KEY;
        FakeReceivers fake("sdrplay serial=S1 paced=0 hw=" + std::to_string(code) + "\n");
        // Each antenna is tried with the AGC on and off, with a new driver each time over the one
        // fake of the model.
        for (const auto& antenna : model->ANTENNAS)
            for (const bool agc : {true, false}) {
                const Settings settings = all_on(sdr_device_sdrplay::module(), *model,
                                                 {{"device_id", "S1"}, {"input_channels", antenna}, {"agc", agc},
                                                  {"lna_state", 3}, {"bandwidth_mhz", 0.5}});
                const Settings player = sdr_device_sdrplay::module().get_player_settings(settings);
                const Settings& live = player["live_settings"];
                SdrplayDriver dev(SoapySDR::KwargsFromString(live["device_args"].get<std::string>()));
                apply(dev, live, player, *model->MODEL_KEY + " " + antenna);
            }
    }
}

}  // namespace
