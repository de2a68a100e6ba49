// Airspy R2 and Mini (driver "airspy") and Airspy HF+ Discovery and Dual Port
// (driver "airspyhf"): one module, one model object per receiver.
#pragma once

#include "devices/sdr_device_module.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdr_device_airspy {

using sdr_device_module::Settings;

inline constexpr const char* MODEL_SETTING = "model";
inline constexpr double ANALYSIS_MIN_MHZ = sdr_device_module::ANALYSIS_MIN_MHZ;
inline constexpr int IQ_BITS = 16;
inline constexpr int BYTES_PER_FRAME = 4;
inline constexpr int GAIN_STEP_MAX = 15;

// One receiver of the family, as the live listening pages read it.
class Model final : public sdr_device_module::Features {
public:
    struct Traits {
        std::string key, family, driver, hardware_key, name_prefix;
        std::vector<sdr_device_module::Bandwidth> bandwidths;
        std::vector<std::pair<double, double>> tuning_spans;
        std::vector<std::string> switches;
        bool gain_stages = false;
        bool attenuator = false;
        double default_center_mhz = 1.0;
        std::optional<double> default_bandwidth_mhz;
        bool agc_default = false;
    };
    explicit Model(const Traits& traits);

    std::string DISPLAY_NAME, DRIVER, HARDWARE_KEY, NAME_PREFIX;
    std::vector<std::pair<double, double>> TUNING_SPANS;

    bool has_switch(const std::string& name) const;
    bool has_gain_stages() const { return gain_stages_; }
    bool has_attenuator() const { return attenuator_; }
    bool reaches(double center_frequency_mhz) const;
    std::string tuning_description() const;
    std::vector<std::string> frequency_notes(const Settings& settings) const override;
    double nearest_bandwidth_mhz(const Settings& bandwidth_mhz) const;
    int attenuation(const Settings& settings) const;
    int gain_step(const Settings& settings, const std::string& key) const;
    std::string analysis_type(const Settings& settings) const;
    Settings defaults() const;
    std::string first_analysis_at(double center_frequency_mhz) const;
    double default_center_mhz() const { return default_center_mhz_; }

private:
    bool gain_stages_;
    bool attenuator_;
    double default_center_mhz_;
    std::optional<double> default_bandwidth_mhz_;
    bool agc_default_;
};

const sdr_device_module::DeviceModule& module();

// R2, Mini, HF+ Discovery, HF+ Dual Port.
const std::vector<std::shared_ptr<const Model>>& MODELS();
const Model& DEFAULT_MODEL();

const Model& get_model(const Settings& settings);
std::shared_ptr<const Model> describe(const Settings& settings);
double nearest_bandwidth_mhz(const Settings& bandwidth_mhz, const Settings& settings = nullptr);
double bytes_per_second(const Settings& settings);
// The serial as the drivers list it (lowercase hexadecimal), or none for AUTO.
std::optional<std::string> serial_argument(const Settings& device_id);

}  // namespace sdr_device_airspy
