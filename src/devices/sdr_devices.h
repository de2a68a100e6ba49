// The receivers the program can listen to live: one device module each,
// their stored settings (preferences section "sdr") with the station's
// recording settings merged in, their checks, translations and the receivers
// of a device that are connected now.
#pragma once

#include "devices/sdr_device_module.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdr_devices {

using sdr_device_module::DeviceModule;
using sdr_device_module::Features;
using sdr_device_module::Settings;

inline constexpr const char* MODEL_SETTING = "model";

std::vector<std::string> device_keys();
const DeviceModule* get_module(const std::string& key);
std::shared_ptr<const Features> get_features(const std::string& key, const Settings& settings = nullptr);
std::string display_name(const std::string& key);
std::optional<std::string> unavailable_reason(const std::string& key);
bool is_available(const std::string& key);
std::string default_key();
bool records(const std::string& key);
std::string ready_text(const std::string& key);
bool tuned_by_source(const std::string& key);
std::optional<std::string> live_input_error(const std::string& key);
Settings get_settings(const std::string& key);
std::string get_analysis_type(const std::string& key);
void save_settings(const std::string& key, const Settings& settings);
std::optional<std::string> validate_settings(const std::string& key, const Settings& settings);
double bytes_per_second(const std::string& key, const Settings& settings);
std::optional<std::string> validate_calibration(const DeviceModule& module, const Settings& settings);
Settings get_calibration_settings(const std::string& key);
// Null for an unknown key; the stored settings when `settings` is null.
Settings get_player_settings(const std::string& key, const Settings& settings = nullptr);

using DetectedDevice = std::pair<std::string, std::string>;  // (device ID, label)

// The program's own SoapySDR plug-in that brings a driver ("AirspyHfDriver"
// for "airspyhf"); none for a driver of no plug-in of ours.
std::optional<std::string> plugin_of_driver(const std::string& driver);
// What to say when no installed SoapySDR module registers the driver of a
// receiver ("the Airspy HF+ Discovery"): that none is, and which plug-in brings it.
std::string missing_module_text(const std::string& receiver, const std::string& driver);

// The models, as the live dialog offers them, whose driver reports a hardware
// key: the device's display name and the titles of its models that share the key.
struct HardwareModels {
    std::string device_key;
    std::string device_name;
    std::vector<std::string> model_titles;
    // "Airspy Mini", "Airspy HF+ Discovery or HF+ Dual Port"
    std::string name() const;
    // "Mini", "HF+ Discovery or HF+ Dual Port"
    std::string titles() const;
};
std::optional<HardwareModels> models_of_hardware_key(const std::string& hardware_key);

// The search a detection makes: the enumeration filter and the model wanted.
struct DetectionQuery {
    const DeviceModule* module = nullptr;  // null: nothing to search for
    std::string device_args;
    std::optional<std::string> model_key;
};
DetectionQuery detection_query(const DeviceModule& module, const Settings& settings);
// The receivers of an enumeration that the query asks for, in driver order.
std::vector<DetectedDevice> filter_detected(const DetectionQuery& query, const std::vector<Settings>& entries);

// What a detection found: the receivers, and, when SoapySDR listed none of
// the driver at all, the driver name if no installed module registers it.
struct Detection {
    std::vector<DetectedDevice> devices;
    std::optional<std::string> missing_driver;
};
// The detection of a query, its enumeration done.
Detection detection_of(const DetectionQuery& query, const std::vector<Settings>& entries);

// Enumerates on the calling thread: for tools and workers, never the GUI thread.
Detection detect_devices(const std::string& key, const Settings& settings = nullptr);
// Enumerates on a thread of its own and answers on the GUI thread through
// the clock; the answer is dropped once `receiver` is gone.
void detect_devices_async(const std::string& key, const Settings& settings, std::function<void(Detection)> done,
                          const QObject* receiver = nullptr);

}  // namespace sdr_devices
