// Names of the import and clock-calibration methods, the default parameter
// set of every import method, and which parameters are options or never
// stored. Everything here is constant; users that keep or change a set take
// their own copy.
#pragma once

#include "base/json_value.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace import_constants {

struct ImportMethod {
    static constexpr const char* CARRIER_10K = "f10k";
    static constexpr const char* CARRIER_9K = "f9k";
    static constexpr const char* CARRIER_MW = "fmw";
    static constexpr const char* CARRIER_MW_COUNT = "fmwc";
    static constexpr const char* CARRIER_5K = "f5k";
    static constexpr const char* CARRIER_1K = "f1k";
    static constexpr const char* CARRIER_FM = "ffm";
    static constexpr const char* CARRIER_FM50 = "ffm50";
    static constexpr const char* CARRIER_OIRT = "foirt";
    static constexpr const char* CARRIER_NOAA = "fnoaa";
};

struct CalibrationMethod {
    static constexpr const char* OFF = "OFF";
    static constexpr const char* KNOWN_1 = "Known_1";
    static constexpr const char* KNOWN_2 = "Known_2";
    static constexpr const char* KNOWN_1_ABS = "Known_1_abs";
    static constexpr const char* PASSIVE = "Passive";
    static constexpr const char* PASSIVE_10K = "Passive_10k";
    static constexpr const char* SDR_HW = "SDR_HW";
    static constexpr const char* MANUAL = "Manual";
};

// A broadcast raster: first and last slot and spacing, Hz.
struct Raster {
    std::int64_t first;    // Hz
    std::int64_t last;     // Hz
    std::int64_t spacing;  // Hz
};
inline constexpr Raster RASTER_9K_HZ{531000, 1602000, 9000};
inline constexpr Raster RASTER_10K_HZ{530000, 1700000, 10000};
// Kept free of slots at each edge of a recording, Hz.
inline constexpr std::int64_t RASTER_EDGE_GUARD_HZ = 10000;

// Stray slots are removed until this many remain; also the fewest raster
// slots a band must hold for a passive method.
inline constexpr int PASSIVE_MINIMUM_SLOTS = 10;

// The 10 kHz raster for PASSIVE_10K, the 9 kHz raster for any other method.
Raster raster_of(std::string_view method);
// Slots of the method's raster inside the band (guard kept), ascending, Hz.
std::vector<std::int64_t> raster_slots(std::string_view method, double center_frequency_hz, double sampling_rate_hz);

// Method text -> default parameter set, in the order of ImportMethod.
const json_value::Json& DefaultParameters();

// The parameters a user sets as analysis options.
inline constexpr std::array<std::string_view, 17> AnalysisOptionKeys = {
    "time_interval_ms", "measurements_per_minute",
    "contrast_minimum_9k", "contrast_highlight_9k", "contrast_maximum_9k",
    "contrast_minimum_10k", "contrast_highlight_10k", "contrast_maximum_10k",
    "contrast_minimum_sw", "contrast_highlight_sw", "contrast_maximum_sw",
    "contrast_minimum_fm", "contrast_highlight_fm", "contrast_maximum_fm",
    "hidden_channels_9k_khz", "hidden_channels_10k_khz", "off_channel_includes_khz"};

// Bounds of the stored values of the parameters whose value sizes the
// import's loops (every choice of the option dialogs and of the task words
// lies inside); a stored value outside counts as missing.
struct ParameterRange {
    std::string_view key;
    double min;
    double max;
};
inline constexpr std::array<ParameterRange, 2> ParameterRanges = {{
    {"time_interval_ms", 2500, 15000}, {"measurements_per_minute", 24, 960}}};

// The parameters stored preferences never hold.
inline constexpr std::array<std::string_view, 13> DoNotSaveParameterKeys = {
    "fft_resolution_hz", "dbw_width_multiplier", "noise_bandwidth_khz",
    "calibration_interval_minutes", "calibration_measurements_per_interval",
    "analysis_name", "title", "file_suffix", "khz_per_channel",
    "carrier_window_hz", "carrier_fft_resolution_hz", "carrier_min_separation_hz",
    "carrier_snr_floor_db"};

// Defaults of the advanced import settings.
const json_value::Json& import_advanced_settings();
// `advanced` when it is an object with entries, else the defaults: what the
// input stage reads a recording with (a name-dated file needs its time mode).
const json_value::Json& advanced_settings_or_default(const json_value::Json& advanced);

// File name extensions of I/Q recordings.
inline constexpr std::array<std::string_view, 5> IQ_FILE_SUFFIXES = {".wav", ".raw", ".ddc", ".rxw", ".p22"};

// A new parameter set of one method with the option entries of options
// (an object, or null) laid over the defaults; other entries are passed
// over. Throws nlohmann::json::out_of_range for an unknown method.
json_value::Json parameters_for(std::string_view analysis_type,
                                      const json_value::Json& options = nullptr);

} // namespace import_constants
