/*
 * Maps an input arrangement (CH1, CH2, VHF or CH1+2) and a data width onto the antennas, gains,
 * processing mode and antenna power of a two-channel receiver driver. Validation reports the first
 * unusable setting as text; translation throws ValueError for what it cannot express and falls
 * back or clamps elsewhere. Automatic attenuation is stored in milliseconds but sent in ADC
 * clocks, so the clock is first derived from the bandwidth, and the slider range comes from the
 * same clock. Limits and option lists set in the constructor are read again by the translation,
 * which keeps the pages and the driver values in step.
 */
#include "devices/sdr_device_rsr200.h"

#include "base/helpers_numbers.h"
#include "base/import_constants.h"
#include "devices/sdr_recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sdr_device_rsr200 {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

// Ascending order matters little to adc_clock_mhz(), which compares the candidates, but a factor
// missing here can never be chosen.
constexpr int DECIMATIONS[] = {2, 4, 8, 16, 32, 64};
const char* const ANTENNA_POWER_OFF = "OFF";
const char* const ANTENNA_POWER_12V = "+12V";
const char* const ANTENNA_POWER_RAP2 = "RAP2";

// Turns the option names shown on the page into the driver's own words. An option added to CHOICES
// needs a case here too, or it is sent as OFF.
std::string driver_antenna_power(const std::string& option)
{
    if (option == ANTENNA_POWER_12V)
        return "12V";
    if (option == ANTENNA_POWER_RAP2)
        return "CONTROL";
    return "OFF";
}

// When no clock fits the bandwidth, the highest one is assumed. That gives the shortest maximum
// hold time, so the slider does not offer more than the clock limit allows.
double hold_clock_mhz(const Settings& bandwidth_mhz) { return adc_clock_mhz(bandwidth_mhz).value_or(ADC_CLOCK_MAX_MHZ); }

// A number the translation cannot do without; a typo is a ValueError.
double required_number(const Settings& value, double missing, const char* what)
{
    // Only a missing value gets the default. A value that is present but unreadable is refused, so
    // that a typo does not silently tune somewhere else.
    if (value.is_null())
        return missing;
    const auto v = number(value, std::optional<double>());
    if (!v)
        throw ValueError(std::string(what) + " is not a number.");
    return *v;
}

int attenuation(const Settings& settings, const char* key)
{
    const double v = number(entry(settings, key), 0.0);
    // NaN has to be caught first, because std::clamp would pass it through and its conversion to
    // int is undefined. Infinity is handled by the clamp and ends at one of the limits.
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(v), double(ATTENUATION_LOWEST), double(ATTENUATION_HIGHEST)));
}

std::string option_or(const Settings& settings, const char* key, const char* missing)
{
    // Only null is replaced. A stored empty text is kept and then matches none of the option
    // names.
    const auto& v = entry(settings, key);
    return v.is_null() ? std::string(missing) : text(v);
}

class Rsr200 final : public DeviceModule {
public:
    Rsr200()
    {
        KEY = "RSR200B";
        DISPLAY_NAME = "RSR200";
        DEVICE_ID_HINT = "AUTO = first RSR200 found";
        INPUT_CHANNELS = {"CH1", "CH2", "VHF", "CH1+2"};
        DATA_WIDTHS = {"16-bit", "24-bit"};
        AUTO_ATTENUATION = {"Disabled", "-6dB", "-12dB", "-18dB", "-24dB", "-30dB"};
        AUTO_ATTENUATION_DATA_WIDTH = "24-bit";
        ATTENUATORS = {{"attenuation_ch1", "Attenuation CH1"},
                       {"attenuation_ch2", "Attenuation CH2"},
                       {"attenuation_vhf", "Attenuation VHF"}};
        ATTENUATION_MIN = ATTENUATION_LOWEST;
        ATTENUATION_MAX = ATTENUATION_HIGHEST;
        SWITCHES = {{"vhf_preamp", "VHF Preamp"}};
        SWITCHES_TITLE = "Preamp";
        // These lists are more than page content: antenna_power() accepts a stored option only if
        // it is listed for its key. RAP2 is offered for VHF alone, so it cannot reach the other
        // inputs.
        CHOICES = {{"antenna_power_ch1", "Input Configuration CH1", {ANTENNA_POWER_OFF, ANTENNA_POWER_12V}},
                   {"antenna_power_ch2", "Input Configuration CH2", {ANTENNA_POWER_OFF, ANTENNA_POWER_12V}},
                   {"antenna_power_vhf", "Input Configuration VHF",
                    {ANTENNA_POWER_OFF, ANTENNA_POWER_RAP2, ANTENNA_POWER_12V}}};
        CHOICES_TITLE = "Input Configuration";
        AUTO_ATTENUATION_CORRECTION_MIN = 14.0;
        AUTO_ATTENUATION_CORRECTION_MAX = 18.0;
        AUTO_ATTENUATION_CORRECTION_STEP = 0.1;
        LIVE_SETTINGS = {"attenuation_ch1",   "attenuation_ch2",   "attenuation_vhf",  "vhf_preamp",
                         "antenna_power_ch1", "antenna_power_ch2", "antenna_power_vhf", "auto_attenuation",
                         "auto_attenuation_time_ms", "auto_attenuation_correction_db"};
        ANALYSIS_TYPES = {{IM::CARRIER_10K, "MW 10kHz"}, {IM::CARRIER_MW, "MW 9+10kHz"},
                          {IM::CARRIER_9K, "MW 9kHz Fast"}, {IM::CARRIER_5K, "SW 5kHz"},
                          {IM::CARRIER_FM, "FM 100kHz"}, {IM::CARRIER_FM50, "FM 50kHz"},
                          {IM::CARRIER_OIRT, "FM OIRT"}, {IM::CARRIER_NOAA, "NOAA"}};
        CENTER_FREQUENCY_MAX_MHZ = 250.0;
        BANDWIDTH_MIN_MHZ = 1.1;
        // Has to follow ANALYSIS_TYPES, whose first entry becomes the default analysis.
        DEFAULTS = Settings{
            {"device_id", "AUTO"},
            {"input_channels", "CH1"},
            {"center_frequency_mhz", 1.0},
            {"bandwidth_mhz", 2.0},
            {"attenuation_ch1", -7},
            {"attenuation_ch2", -7},
            {"attenuation_vhf", -7},
            {"vhf_preamp", false},
            {"antenna_power_ch1", "OFF"},
            {"antenna_power_ch2", "OFF"},
            {"antenna_power_vhf", "OFF"},
            {"auto_attenuation", "Disabled"},
            {"auto_attenuation_time_ms", AUTO_ATTENUATION_TIME_DEFAULT_MS},
            {"auto_attenuation_correction_db", AUTO_ATTENUATION_CORRECTION_DEFAULT},
            {"data_width", "16-bit"},
            {"analysis_type", ANALYSIS_TYPES.front().key},
        };
    }

    std::optional<Range> auto_attenuation_time_range_ms(double bandwidth_mhz) const override
    {
        // The qualified name selects the free function, which takes a Settings value; the double
        // is converted on the way. The plain name would find this member again.
        return sdr_device_rsr200::auto_attenuation_time_range_ms(bandwidth_mhz);
    }

    std::optional<double> bytes_per_second(const Settings& settings) const override
    {
        return sdr_device_rsr200::bytes_per_second(settings);
    }

    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        if (auto m = validate_device_id(settings))
            return m;
        if (auto m = check_center_range(settings, *CENTER_FREQUENCY_MAX_MHZ))
            return m;
        // Does not use the shared bandwidth check because this receiver has a higher minimum of
        // its own, 1.1 MHz.
        const auto bandwidth = finite_number(entry(settings, "bandwidth_mhz"));
        if (!bandwidth)
            return std::string(BANDWIDTH_NAN_MESSAGE);
        if (*bandwidth < *BANDWIDTH_MIN_MHZ)
            return "Bandwidth must be at least " + general_format(*BANDWIDTH_MIN_MHZ) + " MHz.";
        const auto& width = entry(settings, "data_width");
        // Automatic attenuation is accepted only with the exact text "24-bit"; a missing data
        // width is refused as well.
        if (option_or(settings, "auto_attenuation", "Disabled") != "Disabled" &&
            !(width.is_string() && width.get<std::string>() == *AUTO_ATTENUATION_DATA_WIDTH))
            return "Automatic Attenuation requires a data width of " + *AUTO_ATTENUATION_DATA_WIDTH + ".";
        return check_recording_and_analysis(settings, sdr_device_rsr200::bytes_per_second(settings));
    }

    Settings get_player_settings(const Settings& settings) const override
    {
        // Every width other than the exact text "24-bit", including a missing one, is treated as
        // 16 bits.
        const int bits = option_or(settings, "data_width", "") == "24-bit" ? 24 : 16;
        const std::string arrangement = option_or(settings, "input_channels", "CH1");
        const bool dual = arrangement == "CH1+2";
        const bool vhf = arrangement == "VHF";
        const bool ch2 = arrangement == "CH2";

        // Both driver channels get an antenna even when only channel 0 is streamed. CH2 alone uses
        // the same HF1 and HF2 pair as CH1+2; the mode chosen below tells them apart.
        Settings antennas = vhf ? Settings{{"0", "VHF"}, {"1", "ADC1"}}
                                : (ch2 || dual ? Settings{{"0", "HF1"}, {"1", "HF2"}} : Settings{{"0", "HF1"}, {"1", "ADC1"}});
        // The order of the tests decides: CH1+2 is SEPARATE and CH2 is ADC2 at either width, so
        // the 24-bit choice of PARALLEL applies only to the remaining arrangements, CH1 and VHF.
        const std::string mode = dual ? "SEPARATE" : ch2 ? "ADC2" : bits == 24 ? "PARALLEL" : "ADC1";
        const char* att0 = vhf ? "attenuation_vhf" : ch2 ? "attenuation_ch2" : "attenuation_ch1";
        // With one input in use, both gains take its attenuation; only CH1+2 gives channel 1 a
        // different setting from channel 0.
        const char* att1 = vhf ? "attenuation_vhf" : (ch2 || dual) ? "attenuation_ch2" : "attenuation_ch1";
        const bool preamp = vhf && truth(entry(settings, "vhf_preamp"));
        Settings gains = Settings::object();
        // The stored value is negated for the driver, so the default of -7 is sent as ATT 7. The
        // preamp stays 0 unless VHF is selected, whatever its switch says.
        gains["0"] = Settings{{"ATT", -attenuation(settings, att0)}, {"PREAMP", preamp ? 1 : 0}};
        gains["1"] = Settings{{"ATT", -attenuation(settings, att1)}};

        const std::string device_args = "driver=rsr200" + serial_argument(settings);

        Settings driver_settings = Settings::object();
        driver_settings["dsp_mode"] = mode;
        driver_settings["iq_bits"] = std::to_string(bits);
        const std::string analysis = analysis_or_first(settings, ANALYSIS_TYPES);
        const std::string autoatt = option_or(settings, "auto_attenuation", "Disabled");
        if (autoatt != "Disabled") {
            // Strips the characters "-", "d" and "B" from both ends, so "-18dB" leaves "18". A
            // text made of nothing else finds no position and is refused below.
            const auto b = autoatt.find_first_not_of("-dB");
            const auto e = autoatt.find_last_not_of("-dB");
            const auto threshold = b == std::string::npos ? std::nullopt : helpers::to_real(autoatt.substr(b, e - b + 1));
            // NaN fails the whole-number test because it is unequal to itself. Infinity equals its
            // own truncation and is caught by the size limit, which also keeps the cast below in
            // range.
            if (!threshold || *threshold != std::trunc(*threshold) || std::fabs(*threshold) > 1e9)
                throw ValueError("Automatic Attenuation \"" + autoatt + "\" is not an option.");
            // The driver counts the threshold in steps of 6 dB: "-6dB" gives 1 and "-30dB" gives
            // 5.
            driver_settings["autoatt_threshold"] = helpers::floor_div(static_cast<long long>(*threshold), 6);
            driver_settings["autoatt_hold"] = auto_attenuation_hold_clocks(settings);
            driver_settings["autoatt_correction"] = fmt::format("{:.1f}", auto_attenuation_correction_db(settings));
        }
        const std::int64_t centre_hz =
            mhz_to_hz(required_number(entry(settings, "center_frequency_mhz"), 1.0, "Center Frequency"));
        const std::int64_t rate_hz = mhz_to_hz(required_number(entry(settings, "bandwidth_mhz"), 2.0, "Bandwidth"));

        // CH2 alone leaves the first supply off, since its own option goes to the second one. An
        // arrangement that is not recognised is otherwise treated like CH1 but gets no antenna
        // power.
        const std::string first = vhf ? antenna_power(settings, "antenna_power_vhf")
                                      : (arrangement == "CH1" || dual) ? antenna_power(settings, "antenna_power_ch1")
                                                                       : std::string(ANTENNA_POWER_OFF);
        const std::string second = (ch2 || dual) ? antenna_power(settings, "antenna_power_ch2") : ANTENNA_POWER_OFF;
        driver_settings["ant_power_ch1"] = driver_antenna_power(first);
        driver_settings["ant_power_ch2"] = driver_antenna_power(second);

        Settings deferred = Settings::array();
        // Only a VHF input can carry this option. The entry holds a delay in seconds, a setting
        // name and its value, here the centre frequency in whole units, rounded down.
        if (first == ANTENNA_POWER_RAP2)
            deferred.push_back(Settings::array(
                {RAP2_STARTUP_SECONDS, "uart_ch1", std::to_string(helpers::floor_div(centre_hz, RAP2_FREQUENCY_UNIT_HZ))}));

        Settings live = Settings::object();
        live["device_args"] = device_args;
        // Channel 1 is streamed only for CH1+2, which is also the case in which bytes_per_frame()
        // doubles.
        live["channels"] = dual ? Settings::array({0, 1}) : Settings::array({0});
        live["antennas"] = std::move(antennas);
        live["gains"] = std::move(gains);
        live["agc"] = autoatt != "Disabled";
        live["settings"] = std::move(driver_settings);
        live["deferred_settings"] = std::move(deferred);
        // Both supplies are named as OFF here regardless of the selection, so the list need not
        // follow the arrangement.
        live["close_settings"] = Settings{{"ant_power_ch1", "OFF"}, {"ant_power_ch2", "OFF"}};
        // The recording gets the same bit count as iq_bits above; the two must agree for the
        // samples to be read correctly.
        return player_settings(rate_hz, centre_hz, sdr_recording::get_player_settings(settings, bits, "rsr200"),
                               analysis, std::move(live));
    }

private:
    std::string antenna_power(const Settings& settings, const char* key) const
    {
        // The stored text has to match a listed option exactly. Anything else, such as RAP2 stored
        // for CH1, gives OFF, so an unknown value does not power an antenna.
        const std::string stored = option_or(settings, key, ANTENNA_POWER_OFF);
        for (const auto& c : CHOICES)
            if (c.key == key && std::find(c.options.begin(), c.options.end(), stored) != c.options.end())
                return stored;
        return ANTENNA_POWER_OFF;
    }
};

}  // namespace

const DeviceModule& module()
{
    static const Rsr200 m;
    return m;
}

// One I/Q pair takes 4 bytes at 16 bits and 6 at 24 bits. CH1+2 carries two pairs per frame, so
// 24-bit gives 12.
int bytes_per_frame(const Settings& settings)
{
    const int one = option_or(settings, "data_width", "") == "24-bit" ? 6 : 4;
    return option_or(settings, "input_channels", "CH1") == "CH1+2" ? 2 * one : one;
}

double bytes_per_second(const Settings& settings)
{
    const auto bw = finite_number(entry(settings, "bandwidth_mhz"));
    // At 2 MHz with CH1+2 and 24-bit this is 2000000 * 12 = 24000000 bytes per second. A missing
    // or non-finite bandwidth gives 0.
    return bw ? *bw * 1000000.0 * bytes_per_frame(settings) : 0.0;
}

// Multiplies the bandwidth by each decimation and keeps the highest clock that is within the
// limits and on the 0.1 MHz grid. For 2 MHz the candidates are 4, 8, 16, 32, 64 and 128 MHz.
std::optional<double> adc_clock_mhz(const Settings& bandwidth_mhz)
{
    const double bandwidth = number(bandwidth_mhz, 0.0);
    std::optional<double> best;
    for (const int decimation : DECIMATIONS) {
        const double clock = bandwidth * decimation;
        // Written as a negated range test so that a NaN clock is rejected too.
        if (!(ADC_CLOCK_MIN_MHZ <= clock && clock <= ADC_CLOCK_MAX_MHZ))
            continue;
        // Rounds to the nearest 0.1 MHz and compares: 1.23 * 64 = 78.72 is 0.02 away from 78.7 and
        // is dropped. The small tolerance absorbs floating-point error in clocks that do fit.
        if (std::fabs(std::floor(clock * 10.0 + 0.5) / 10.0 - clock) > 1e-9)
            continue;
        if (!best || clock > *best)
            best = clock;
    }
    return best;
}

Range auto_attenuation_time_range_ms(const Settings& bandwidth_mhz)
{
    const double clock = hold_clock_mhz(bandwidth_mhz);
    // A clock in MHz times 1000 is clocks per millisecond, so this is the longest hold that the
    // clock limit permits.
    double maximum = static_cast<double>(AUTO_ATTENUATION_HOLD_MAX_CLOCKS) / (clock * 1000.0);
    // Rounds down to a slider step so that the top position stays within the limit; the next line
    // removes the floating-point residue of the multiplication.
    maximum = std::floor(maximum / AUTO_ATTENUATION_TIME_STEP_MS) * AUTO_ATTENUATION_TIME_STEP_MS;
    maximum = std::nearbyint(maximum * 10.0) / 10.0;
    // The maximum is never below the minimum, which keeps the slider range from being reversed.
    return {AUTO_ATTENUATION_TIME_MIN_MS, std::max(AUTO_ATTENUATION_TIME_MIN_MS, maximum), AUTO_ATTENUATION_TIME_STEP_MS};
}

std::int64_t auto_attenuation_hold_clocks(const Settings& settings)
{
    const auto& bw = entry(settings, "bandwidth_mhz");
    const double clock = hold_clock_mhz(bw.is_null() ? Settings("") : bw);
    const double time = number(entry(settings, "auto_attenuation_time_ms"), AUTO_ATTENUATION_TIME_DEFAULT_MS);
    // Milliseconds times MHz times 1000 gives clocks: 10 ms at 100 MHz is 1000000, before the
    // clamp.
    const double clocks = std::nearbyint(time * clock * 1000.0);
    // Tested before the clamp, which would let NaN through to an undefined cast. The default time
    // is used instead.
    if (std::isnan(clocks))
        return static_cast<std::int64_t>(std::nearbyint(AUTO_ATTENUATION_TIME_DEFAULT_MS * clock * 1000.0));
    return static_cast<std::int64_t>(std::clamp(clocks, 1.0, double(AUTO_ATTENUATION_HOLD_MAX_CLOCKS)));
}

// Takes its limits from the module, so the slider and the value sent share one range: 20 becomes
// 18 and 3 becomes 14. It must not be called from the constructor, which would re-enter the
// initialisation of the static object in module().
double auto_attenuation_correction_db(const Settings& settings)
{
    const auto& m = module();
    const double v = number(entry(settings, "auto_attenuation_correction_db"), AUTO_ATTENUATION_CORRECTION_DEFAULT);
    if (std::isnan(v))
        return AUTO_ATTENUATION_CORRECTION_DEFAULT;
    return std::clamp(v, *m.AUTO_ATTENUATION_CORRECTION_MIN, *m.AUTO_ATTENUATION_CORRECTION_MAX);
}

}  // namespace sdr_device_rsr200
