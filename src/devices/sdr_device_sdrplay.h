// SDRplay RSP receivers (driver "sdrplay"): seven models with their sockets,
// LNA states per band, switches, HDR frequencies and the RSPduo's two tuners.
#pragma once

#include "devices/sdr_device_module.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdr_device_sdrplay {

using sdr_device_module::Settings;

inline constexpr const char* MODEL_SETTING = "model";
inline constexpr double CENTER_FREQUENCY_MAX_MHZ = 2000.0;
inline constexpr int IF_GAIN_REDUCTION_MIN = 20;
inline constexpr int IF_GAIN_REDUCTION_MAX = 59;
inline constexpr int IF_GAIN_REDUCTION_DEFAULT = 40;
inline constexpr int AGC_SETPOINT_MIN = -60;
inline constexpr int AGC_SETPOINT_MAX = 0;
inline constexpr int AGC_SETPOINT_DEFAULT = -30;
inline constexpr const char* RSPDUO_KEY = "RSPduo";
inline constexpr const char* RSPDUO_DUAL_ANTENNA = "Both Tuners";
inline constexpr double DUAL_TUNER_BANDWIDTH_MAX_MHZ = 2.0;
inline constexpr int BYTES_PER_CHANNEL_FRAME = 4;
inline constexpr int IQ_BITS = 16;

// (upper edge in MHz or none, LNA states): the first row whose edge lies
// above the frequency counts.
using BandTable = std::vector<std::pair<std::optional<double>, int>>;

class Model final : public sdr_device_module::Features {
public:
    Model(std::string key, std::vector<std::string> antennas, BandTable lna_bands, std::vector<std::string> switches,
          std::vector<std::pair<std::string, BandTable>> ports = {});

    std::string DISPLAY_NAME;
    std::vector<std::string> ANTENNAS;
    int LNA_STATE_MAX = 0;

    std::string antenna(const Settings& settings) const;
    int lna_state_max(const Settings& settings) const;
    std::optional<double> hdr_frequency_mhz(const Settings& settings) const;
    std::vector<std::string> frequency_notes(const Settings& settings) const override;
    int lna_state(const Settings& settings) const;
    std::vector<sdr_device_module::Slider> sliders(const Settings& settings) const;
    bool has_switch(const std::string& name) const;
    bool is_dual_tuner(const Settings& settings) const;

private:
    BandTable lna_bands_;
    std::vector<std::pair<std::string, BandTable>> port_lna_bands_;
};

const sdr_device_module::DeviceModule& module();

const std::vector<std::shared_ptr<const Model>>& MODELS();
const Model& DEFAULT_MODEL();
const Model& get_model(const Settings& settings);
bool is_dual_tuner(const Settings& settings);
const std::vector<sdr_device_module::Bandwidth>& bandwidths(const Settings& settings);
double nearest_bandwidth_mhz(const Settings& bandwidth_mhz, const Settings& settings = nullptr);
// The HDR centre frequency a value is, compared in whole hertz, or none.
std::optional<double> hdr_frequency_mhz(const Settings& center_frequency_mhz);
int adc_bits(const Settings& bandwidth_mhz);
int band_lna_states(const BandTable& bands, double frequency_mhz);
std::string bandwidth_title(const Settings& bandwidth_mhz);

// The selected model as this configuration leaves it, for the pages.
std::shared_ptr<const sdr_device_module::Features> describe(const Settings& settings);
std::optional<std::string> detected_model(const Settings& entry);
std::vector<int> channels(const Settings& settings);
int bytes_per_frame(const Settings& settings);
double bytes_per_second(const Settings& settings);

}  // namespace sdr_device_sdrplay
