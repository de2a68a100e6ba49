/*
 * Translates stored settings into a device string, gains, driver switches and rates for a SoapySDR
 * receiver with a fixed list of sample rates. The requested bandwidth is snapped to that list both
 * for the player settings and for the byte rate, so the recording check reckons with the rate that
 * is really requested. Validation runs the shared checks in order and stops at the first
 * complaint. Translation does not depend on it and brings its own fallbacks for missing values.
 */
#include "devices/sdr_device_perseus.h"

#include "base/import_constants.h"
#include "devices/sdr_recording.h"

#include <algorithm>
#include <cmath>

namespace sdr_device_perseus {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

class Perseus final : public DeviceModule {
public:
    Perseus()
    {
        KEY = "PERSEUS";
        DISPLAY_NAME = "Perseus";
        DEVICE_ID_HINT = "AUTO = first Perseus found";
        BANDWIDTHS = {{0.125, "125 kHz"}, {0.25, "250 kHz"}, {0.5, "500 kHz"},
                      {1.0, "1 MHz"},     {1.6, "1.6 MHz"},   {2.0, "2 MHz"}};
        ATTENUATORS = {{"attenuation", "Attenuation"}};
        ATTENUATION_MIN = 0;
        ATTENUATION_MAX = 30;
        ATTENUATION_STEP = 10;
        SWITCHES = {{"preamp", "ADC Preamplifier"}, {"dither", "ADC Dither"}, {"preselector", "Preselector"}};
        LIVE_SETTINGS = {"attenuation", "preamp", "dither", "preselector"};
        CENTER_FREQUENCY_MAX_MHZ = 40.0;
        ANALYSIS_TYPES = {{IM::CARRIER_10K, "MW 10kHz"},
                          {IM::CARRIER_MW, "MW 9+10kHz"},
                          {IM::CARRIER_9K, "MW 9kHz Fast"},
                          {IM::CARRIER_5K, "SW 5kHz"}};
        // The default analysis is the first entry of ANALYSIS_TYPES, which therefore has to be set
        // above.
        DEFAULTS = Settings{
            {"device_id", "AUTO"},      {"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0},
            {"attenuation", 0},         {"preamp", false},             {"dither", false},
            {"preselector", true},      {"analysis_type", ANALYSIS_TYPES.front().key},
        };
    }

    std::optional<double> bytes_per_second(const Settings& settings) const override
    {
        // The namespace has to be written out: the plain name would find this member and call it
        // again without end.
        return sdr_device_perseus::bytes_per_second(settings);
    }

    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        if (auto m = validate_device_id(settings))
            return m;
        if (auto m = check_center_range(settings, *CENTER_FREQUENCY_MAX_MHZ))
            return m;
        if (auto m = check_analysis_bandwidth(settings))
            return m;
        return check_recording_and_analysis(settings, sdr_device_perseus::bytes_per_second(settings));
    }

    Settings get_player_settings(const Settings& settings) const override
    {
        const std::string device_args = "driver=perseus" + serial_argument(settings);
        const double att = number(entry(settings, "attenuation"), 0.0);
        // Clamping before the cast keeps huge values within int, where the conversion would
        // otherwise be undefined; NaN and infinity become 0. A stored 20.7 is cut to 20.
        const int attenuation = std::isfinite(att) ? static_cast<int>(std::clamp(std::trunc(att), -1e6, 1e6)) : 0;
        Settings gains = Settings::object();
        // Attenuation is stored as a positive number of dB but sent as a gain, so 20 becomes ATT
        // -20.
        gains["0"] = Settings{{"ATT", -attenuation}, {"PREAMP", truth(entry(settings, "preamp")) ? 1 : 0}};
        const auto& preselector = entry(settings, "preselector");
        Settings driver_settings = Settings::object();
        // A missing preselector setting counts as on, matching the default, while a missing dither
        // setting counts as off.
        driver_settings["preselector"] = (preselector.is_null() || truth(preselector)) ? "true" : "false";
        driver_settings["dither"] = truth(entry(settings, "dither")) ? "true" : "false";
        const std::int64_t centre_hz = mhz_to_hz(number(entry(settings, "center_frequency_mhz"), 1.0));
        // A stored 1.7 lies 0.1 from 1.6 and 0.3 from 2.0, so 1600000 Hz is requested.
        const std::int64_t rate_hz = mhz_to_hz(nearest_bandwidth_mhz(number(entry(settings, "bandwidth_mhz"), 2.0)));

        Settings live = Settings::object();
        live["device_args"] = device_args;
        live["channels"] = Settings::array({0});
        live["antennas"] = Settings{{"0", "RX"}};
        live["gains"] = std::move(gains);
        live["settings"] = std::move(driver_settings);
        live["start_timeout_seconds"] = START_TIMEOUT_SECONDS;
        return player_settings(rate_hz, centre_hz, sdr_recording::get_player_settings(settings, IQ_BITS, "perseus"),
                               analysis_or_first(settings, ANALYSIS_TYPES), std::move(live));
    }
};

}  // namespace

const DeviceModule& module()
{
    static const Perseus m;
    return m;
}

// The rows ascend, so a tie goes to the lower rate: 0.375 is equally far from 0.25 and 0.5 and
// gives 0.25.
double nearest_bandwidth_mhz(double bandwidth_mhz) { return nearest_mhz(module().BANDWIDTHS, bandwidth_mhz); }

double bytes_per_second(const Settings& settings)
{
    // A bandwidth of 2.0 MHz gives 2000000 frames of 6 bytes, or 12000000 bytes per second. A
    // bandwidth that is missing or no number gives 0.
    const auto bw = number(entry(settings, "bandwidth_mhz"), std::optional<double>());
    return bw ? nearest_bandwidth_mhz(*bw) * 1000000.0 * BYTES_PER_FRAME : 0.0;
}

}  // namespace sdr_device_perseus
