// WiNRADiO G31DDC, G33DDC, G35DDC, G39DDC, G65DDC and G69DDC: the wideband
// DDC1 stream of each through its own SoapySDR driver name.
#pragma once

#include "devices/sdr_device_module.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sdr_device_winradio {

using sdr_device_module::Settings;

inline constexpr const char* MODEL_SETTING = "model";
inline constexpr double ANALYSIS_MIN_MHZ = sdr_device_module::ANALYSIS_MIN_MHZ;

class Model final : public sdr_device_module::Features {
public:
    // `system`: the operating system's name, which decides missing switches.
    Model(std::string key, std::string driver, std::string hardware_key, std::vector<sdr_device_module::Bandwidth> bandwidths,
          std::vector<std::pair<double, double>> tuning_spans, double native_16bit_from_mhz, int attenuation_max,
          int attenuation_step, std::vector<std::string> switches, const std::string& system);

    std::string DISPLAY_NAME, DRIVER, HARDWARE_KEY, NAME_PREFIX;
    std::vector<std::pair<double, double>> TUNING_SPANS;

    bool has_switch(const std::string& name) const;
    bool reaches(double center_frequency_mhz) const;
    std::string tuning_description() const;
    double nearest_bandwidth_mhz(const Settings& bandwidth_mhz) const;
    int native_bits(double bandwidth_mhz) const;
    int attenuation(const Settings& settings) const;
    std::string analysis_type(const Settings& settings) const;
    std::string data_width(const Settings& settings) const;
    int bytes_per_frame(const Settings& settings) const;
    Settings defaults() const;

private:
    double native_16bit_from_mhz_;
};

// The models of this operating system: the G31DDC only on Linux.
std::vector<std::shared_ptr<const Model>> models_for(const std::string& system);

const sdr_device_module::DeviceModule& module();
const std::vector<std::shared_ptr<const Model>>& MODELS();
const Model& get_model(const Settings& settings);
double bytes_per_second(const Settings& settings);

}  // namespace sdr_device_winradio
