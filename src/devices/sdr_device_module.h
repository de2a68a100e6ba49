// What every receiver device module offers: the capabilities the live
// listening pages read off a features object (each with its answer when a
// device does not name it), the module's own names, and the small readers
// all modules share for settings kept as the pages left them.
#pragma once

#include "base/json_value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sdr_device_module {

using Settings = json_value::Json;

// A translation that cannot be made from these settings; the registry takes
// it as "no answer" where it only wants the band or the device string.
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Option {  // (key, title)
    std::string key;
    std::string title;
};
struct Choice {  // (settings key, title, options)
    std::string key;
    std::string title;
    std::vector<std::string> options;
};
struct Slider {  // (settings key, title, minimum, maximum, step, pattern)
    std::string key;
    std::string title;
    double minimum = 0;
    double maximum = 0;
    double step = 1;
    std::string pattern;
};
struct Bandwidth {  // (MHz, title)
    double mhz = 0;
    std::string title;
};
struct Range {  // (minimum, maximum, step)
    double minimum = 0;
    double maximum = 0;
    double step = 0;
};
struct SourceSummary {  // (rows, error)
    std::vector<std::pair<std::string, std::string>> rows;
    std::optional<std::string> error;
};

// The capabilities of one configuration. A member left at its initial value
// is a capability the device does not name.
class Features {
public:
    virtual ~Features() = default;

    std::vector<Option> MODELS;
    std::optional<std::string> MODEL_KEY;
    std::string DEVICE_ID_HINT = "AUTO = first device found";
    std::vector<std::string> INPUT_CHANNELS;
    std::string INPUT_CHANNELS_TITLE = "Input Channels";
    std::vector<std::string> DATA_WIDTHS;
    std::vector<Option> ATTENUATORS;
    double ATTENUATION_MIN = 0;
    double ATTENUATION_MAX = 0;
    double ATTENUATION_STEP = 1;
    std::vector<std::string> AUTO_ATTENUATION;
    std::optional<std::string> AUTO_ATTENUATION_DATA_WIDTH;
    std::optional<double> AUTO_ATTENUATION_CORRECTION_MIN;
    std::optional<double> AUTO_ATTENUATION_CORRECTION_MAX;
    double AUTO_ATTENUATION_CORRECTION_STEP = 0.1;
    std::vector<Option> SWITCHES;
    std::vector<Choice> CHOICES;
    std::optional<std::string> CHOICES_TITLE;
    std::optional<std::string> SWITCHES_TITLE;
    std::vector<Slider> SLIDERS;
    std::vector<std::string> LIVE_SETTINGS;
    std::vector<Option> ANALYSIS_TYPES;
    std::vector<Bandwidth> BANDWIDTHS;
    std::optional<double> CENTER_FREQUENCY_MAX_MHZ;
    std::optional<double> BANDWIDTH_MIN_MHZ;
    std::optional<std::string> SOURCE_PATH_SETTING;
    std::string SOURCE_PATH_HINT;
    bool RECORDS = true;
    bool USES_SOAPYSDR = true;
    bool TUNED_BY_SOURCE = false;

    // Hold-time slider of the automatic attenuation; none: no such row.
    virtual std::optional<Range> auto_attenuation_time_range_ms(double /*bandwidth_mhz*/) const { return {}; }
    virtual std::vector<std::string> frequency_notes(const Settings& /*settings*/) const { return {}; }
    // Only asked of a device tuned by its source.
    virtual SourceSummary source_summary(const Settings& /*settings*/) const { return {}; }
};

// One receiver or family. The module is its own features object unless it
// names describe().
class DeviceModule : public Features {
public:
    std::string KEY;
    std::string DISPLAY_NAME;
    Settings DEFAULTS = Settings::object();

    // First unusable setting, or none. A module that names none passes.
    virtual std::optional<std::string> validate_settings(const Settings& /*settings*/) const { return {}; }
    // The player settings of a configuration. Throws ValueError for settings
    // it cannot translate.
    virtual Settings get_player_settings(const Settings& settings) const = 0;
    // The features object of a configuration: the module itself by default.
    virtual std::shared_ptr<const Features> describe(const Settings& settings) const;
    // Bytes per second the configuration records; none when not named.
    virtual std::optional<double> bytes_per_second(const Settings& /*settings*/) const { return {}; }
    // Whether the module names detected_model at all.
    virtual bool names_detected_model() const { return false; }
    // The model a SoapySDR enumeration entry is, when the entry says.
    virtual std::optional<std::string> detected_model(const Settings& /*entry*/) const { return {}; }
};

// A stored setting as a number: numbers as they are, booleans as 1 or 0,
// texts by the usual text-to-number rule (blanks around allowed); anything
// else gives the fallback.
std::optional<double> number(const Settings& value, std::optional<double> fallback);
double number(const Settings& value, double fallback);
// The setting under `key` (absent reads as null).
const Settings& entry(const Settings& settings, const std::string& key);
// Truth test of a stored switch: false, 0, "", null, empty containers are off.
bool truth(const Settings& value);
// Switches that power an antenna: a boolean as it is, the texts "true" and
// "false" by their meaning (any case, blanks around allowed), anything else off.
bool power_switch(const Settings& value);
// A stored value as text (a text as it is, null as "", others as JSON).
std::string text(const Settings& value);
std::string strip(std::string_view s);

// %g: six significant digits, no trailing zeros.
std::string general_format(double value);

// MHz as whole Hz, halves to even. Throws ValueError when the value or the
// result is not finite or its magnitude reaches 2^53.
std::int64_t mhz_to_hz(double mhz);

// The Device ID stripped; none for "", blanks or AUTO in any case.
std::optional<std::string> device_id(const Settings& settings);
// Whether a Device ID could name a serial: no ",", "=" or control character.
bool is_serial_text(std::string_view id);
inline constexpr const char* DEVICE_ID_MESSAGE = "Device ID is not a serial number.";
// The first complaint about the stored Device ID, or none.
std::optional<std::string> validate_device_id(const Settings& settings);
// ",serial=<id>" for a Device ID other than AUTO, else "". Throws ValueError
// for an ID that is no serial text.
std::string serial_argument(const Settings& settings);

inline constexpr const char* NO_ANALYSIS_MESSAGE = "No live analysis is selected. Choose one on the Frequency panel.";
inline constexpr const char* BANDWIDTH_NAN_MESSAGE = "Bandwidth is not a number.";
inline constexpr const char* CENTER_NAN_MESSAGE = "Center Frequency is not a number.";

// A finite number read from the setting, or none (missing, no number, NaN, inf).
std::optional<double> finite_number(const Settings& value);

// Rules every radio's check shares, in the order the checks run them.
// Centre frequency a number within 0 and max_mhz.
std::optional<std::string> check_center_range(const Settings& settings, double max_mhz);
// Bandwidth a finite number of at least 21 kHz, so an analysis has channels.
std::optional<std::string> check_analysis_bandwidth(const Settings& settings);
// The recording destination at this byte rate, then an analysis selected.
std::optional<std::string> check_recording_and_analysis(const Settings& settings, double bytes_per_second);
inline constexpr double ANALYSIS_MIN_MHZ = 0.021;

// Whether `name` is the key of one of the switches.
bool has_switch(const std::vector<Option>& switches, const std::string& name);
using Spans = std::vector<std::pair<double, double>>;  // (low, high) MHz, both ends tuned
bool reaches(const Spans& spans, double center_frequency_mhz);
// "0.001-88 or 118-190"
std::string tuning_description(const Spans& spans);
// The stored analysis (blanks stripped) when it is offered, else the first offered.
std::string offered_analysis(const Settings& settings, const std::vector<Option>& analyses);

// The analysis a configuration selects: the stored key, or the first offered.
std::string analysis_or_first(const Settings& settings, const std::vector<Option>& analyses);

// Player settings assembled in their fixed key order.
Settings player_settings(std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz, Settings live_recording,
                         const std::string& analysis, Settings live_settings);

// The (MHz, title) row nearest a wanted value; earlier rows win ties.
double nearest_mhz(const std::vector<Bandwidth>& rows, double wanted);

}  // namespace sdr_device_module
