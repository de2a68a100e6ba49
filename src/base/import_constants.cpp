/*
 * Builds one default parameter set per import method, hands out copies with a caller's options
 * laid over, and works out which raster slots a recorded band holds. make_default_parameters
 * assembles the sets through make_set, and DefaultParameters keeps the result for the life of the
 * process. parameters_for copies one set from there and changes only the copy. The raster
 * functions share no state with the sets; they compute from their arguments and the constants of
 * the header.
 */
#include "base/import_constants.h"

#include "base/helpers_numbers.h"

#include <algorithm>
#include <string>

namespace import_constants {

namespace {

using Json = json_value::Json;

// Filled by position in make_default_parameters, and all numbers are int, so two swapped values
// would still compile.
struct MethodDefaults {
    const char* name;
    int measurements_per_minute;
    int fft_resolution_hz;
    int dbw_width_multiplier;
    int noise_bandwidth_khz;
    int calibration_reference1_hz;
    int calibration_reference2_hz;
    int khz_per_channel;
};

// Gives 540, 630, ... 1530: twelve channels, both ends included.
Json hidden_channels_10k()
{
    Json list = Json::array();
    for (int khz = 540; khz <= 1530; khz += 90)
        list.push_back(khz);
    return list;
}

// One set in the key order every method shares; the grid keys each method
// has are inserted at their place by grid_keys.
Json make_set(const MethodDefaults& m, bool off_channel, const auto& grid_keys)
{
    Json set = Json::object();
    set["time_interval_ms"] = 7500;
    set["measurements_per_minute"] = m.measurements_per_minute;
    set["fft_resolution_hz"] = m.fft_resolution_hz;
    // The key's presence matters, not just its value: parameters_for drops an option whose key the
    // set lacks.
    if (off_channel)
        set["off_channel_includes_khz"] = Json::array();
    set["dbw_width_multiplier"] = m.dbw_width_multiplier;
    set["noise_bandwidth_khz"] = m.noise_bandwidth_khz;
    grid_keys(set);
    set["calibration_method"] = CalibrationMethod::OFF;
    set["calibration_interval_minutes"] = 5;
    set["calibration_measurements_per_interval"] = 2;
    set["calibration_reference1_hz"] = m.calibration_reference1_hz;
    set["calibration_reference2_hz"] = m.calibration_reference2_hz;
    set["calibration_sdr_clock_deviation"] = 1.0;
    set["calibration_manual_deviation_absolute"] = 0.0;
    set["calibration_manual_deviation_linear"] = 0.0;
    set["calibration_preset_name"] = nullptr;
    set["analysis_name"] = m.name;
    set["iq_channel_selection"] = "ab";
    set["title"] = "";
    set["file_suffix"] = "";
    set["khz_per_channel"] = m.khz_per_channel;
    return set;
}

// Grid "sw" gives contrast_minimum_sw and so on; the names must match AnalysisOptionKeys, or
// options could not change them.
void contrast(Json& set, const char* grid, int minimum, int highlight, int maximum)
{
    set[std::string("contrast_minimum_") + grid] = minimum;
    set[std::string("contrast_highlight_") + grid] = highlight;
    set[std::string("contrast_maximum_") + grid] = maximum;
}

Json make_default_parameters()
{
    const auto mw10 = [](Json& s) { contrast(s, "10k", 4, 18, 24); };
    const auto mw9 = [](Json& s) { contrast(s, "9k", 4, 18, 24); };
    // Captures by value, as make_set calls the inner lambda after the outer one's arguments are
    // gone.
    const auto sw = [](int mn, int hl, int mx) { return [=](Json& s) { contrast(s, "sw", mn, hl, mx); }; };
    const auto fm = [](int mn, int hl, int mx) { return [=](Json& s) { contrast(s, "fm", mn, hl, mx); }; };

    Json all = Json::object();
    all[ImportMethod::CARRIER_10K] = make_set({"f10k", 120, 50, 3, 3, 460000, 1766400, 10}, true, [&](Json& s) {
        mw10(s);
        s["hidden_channels_10k_khz"] = hidden_channels_10k();
    });
    all[ImportMethod::CARRIER_9K] = make_set({"f9k", 120, 500, 1, 3, 460000, 1766400, 10}, true, [&](Json& s) {
        mw9(s);
        s["hidden_channels_9k_khz"] = Json::array();
    });
    all[ImportMethod::CARRIER_MW] = make_set({"fmw", 120, 50, 3, 3, 460000, 1766400, 10}, true, [&](Json& s) {
        mw10(s);
        mw9(s);
        s["hidden_channels_9k_khz"] = Json::array();
        s["hidden_channels_10k_khz"] = hidden_channels_10k();
    });
    // A copy, so the fmw set stays as it is; it must follow the fmw entry, which it starts from.
    // analysis_name is then set anew to match its own key.
    Json fmwc = all[ImportMethod::CARRIER_MW];
    fmwc["analysis_name"] = "fmwc";
    fmwc["carrier_window_hz"] = 50;
    fmwc["carrier_fft_resolution_hz"] = 0.1;
    fmwc["carrier_min_separation_hz"] = 1.0;
    fmwc["carrier_snr_floor_db"] = 0.0;
    all[ImportMethod::CARRIER_MW_COUNT] = std::move(fmwc);
    all[ImportMethod::CARRIER_5K] = make_set({"f5k", 120, 100, 3, 5, 5500000, 6500000, 5}, false, sw(1, 18, 36));
    all[ImportMethod::CARRIER_1K] = make_set({"f1k", 120, 100, 1, 5, 5500000, 6500000, 1}, false, sw(6, 30, 48));
    all[ImportMethod::CARRIER_FM] = make_set({"ffm", 600, 10000, 5, 500, 76000000, 108000000, 100}, false, fm(4, 12, 20));
    all[ImportMethod::CARRIER_FM50] = make_set({"ffm50", 600, 10000, 5, 500, 76000000, 108000000, 50}, false, fm(4, 12, 20));
    all[ImportMethod::CARRIER_OIRT] = make_set({"foirt", 600, 10000, 3, 500, 65500000, 74500000, 30}, false, fm(4, 12, 20));
    all[ImportMethod::CARRIER_NOAA] = make_set({"fnoaa", 600, 2500, 5, 500, 162300000, 162600000, 25}, false, fm(10, 16, 22));
    return all;
}

} // namespace

const json_value::Json& DefaultParameters()
{
    // Built on the first call, and initialised once even when threads call together.
    static const Json parameters = make_default_parameters();
    return parameters;
}

const json_value::Json& import_advanced_settings()
{
    // Every inner pair starts with a string, so the JSON library makes this an object and not an
    // array.
    static const Json settings = {{"filenametime_mode", "LOCAL"}, {"ignore_wav_header_recording_length", false}};
    return settings;
}

// Returns a reference to the argument itself or to the static defaults, so `advanced` must outlive
// its use. An object with only some settings comes back as it is, without the others filled in.
const json_value::Json& advanced_settings_or_default(const json_value::Json& advanced)
{
    return advanced.is_object() && !advanced.empty() ? advanced : import_advanced_settings();
}

json_value::Json parameters_for(std::string_view analysis_type, const json_value::Json& options)
{
    Json set = DefaultParameters().at(std::string(analysis_type));
    if (!options.is_object())
        return set;
    for (auto it = options.begin(); it != options.end(); ++it) {
        // An entry must be an option and belong to this method: for "f5k", contrast_minimum_sw is
        // taken, contrast_minimum_9k is not in the set, and khz_per_channel is no option. Values
        // go in without a check of type or range.
        const bool is_option = std::find(AnalysisOptionKeys.begin(), AnalysisOptionKeys.end(), it.key())
            != AnalysisOptionKeys.end();
        if (is_option && set.contains(it.key()))
            set[it.key()] = it.value();
    }
    return set;
}

Raster raster_of(std::string_view method)
{
    return method == CalibrationMethod::PASSIVE_10K ? RASTER_10K_HZ : RASTER_9K_HZ;
}

// Example: centre 1000000 and rate 500000 span 750000 to 1250000. The lower bound becomes 751000 +
// 10000 = 761000, the upper 1240000, so the 9 kHz raster gives 765000 to 1233000. A band too
// narrow or off the raster gives an empty list.
std::vector<std::int64_t> raster_slots(std::string_view method, double center_frequency_hz, double sampling_rate_hz)
{
    const auto start_hz = static_cast<std::int64_t>(center_frequency_hz - sampling_rate_hz / 2);
    // The next full kHz above the start, even when the start is itself a full kHz.
    std::int64_t first_full_khz = start_hz - helpers::floor_mod(start_hz, 1000) + 1000;
    // Lifts a negative start by whole kHz until it is no longer below zero: -5000 becomes 0.
    if (first_full_khz < 0)
        first_full_khz += (-first_full_khz + 999) / 1000 * 1000;
    const std::int64_t lowest_hz = first_full_khz + RASTER_EDGE_GUARD_HZ;
    const auto last_hz = static_cast<std::int64_t>(center_frequency_hz + sampling_rate_hz / 2);
    // Rounded down to a full kHz before the guard comes off.
    const std::int64_t highest_hz = last_hz - helpers::floor_mod(last_hz, 1000) - RASTER_EDGE_GUARD_HZ;
    const Raster r = raster_of(method);
    std::vector<std::int64_t> slots;
    // Steps from the raster's own first slot, not from the band's edge, so slots stay on the
    // raster.
    for (std::int64_t s = r.first; s <= r.last; s += r.spacing)
        if (lowest_hz <= s && s <= highest_hz)
            slots.push_back(s);
    return slots;
}

} // namespace import_constants
