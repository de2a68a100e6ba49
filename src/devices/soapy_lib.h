// SoapySDR's client interface, loaded at run time: the program starts and
// plays recordings without the library. Only the flat C calls the live source
// needs are bound, with prototypes declared here.
#pragma once

#include "base/json_value.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace soapy_lib {

inline constexpr int SOAPY_SDR_TX = 0;
inline constexpr int SOAPY_SDR_RX = 1;

inline constexpr int SOAPY_SDR_TIMEOUT = -1;
inline constexpr int SOAPY_SDR_STREAM_ERROR = -2;
inline constexpr int SOAPY_SDR_CORRUPTION = -3;
inline constexpr int SOAPY_SDR_OVERFLOW = -4;
inline constexpr int SOAPY_SDR_NOT_SUPPORTED = -5;
inline constexpr int SOAPY_SDR_TIME_ERROR = -6;
inline constexpr int SOAPY_SDR_UNDERFLOW = -7;

inline constexpr const char* FORMAT_CF32 = "CF32";

inline constexpr int SOAPY_SDR_FATAL = 1;
inline constexpr int SOAPY_SDR_CRITICAL = 2;
inline constexpr int SOAPY_SDR_ERROR = 3;
inline constexpr int SOAPY_SDR_WARNING = 4;
inline constexpr int SOAPY_SDR_NOTICE = 5;
inline constexpr int SOAPY_SDR_INFO = 6;
inline constexpr int SOAPY_SDR_DEBUG = 7;
inline constexpr int SOAPY_SDR_TRACE = 8;
inline constexpr int SOAPY_SDR_SSI = 9;

// Failed operating-system level operations: a device or the enumeration.
class OSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A SoapySDR call that reported failure; the message names the call.
class SoapyError : public OSError {
public:
    using OSError::OSError;
};

// Loads SoapySDR, names the plug-in folder (SOAPY_SDR_PLUGIN_PATH when
// absent), pre-loads the SDRplay API and loads the program's own plug-ins
// before SoapySDR looks for the system's. Throws std::runtime_error with the
// loader's words. Called once per process (radio_live_source does).
void load();

// Forwards SoapySDR's log at `level` and more severe as
// "SoapySDR <LEVEL>: <message>". The sink may be called on any thread.
void install_log_handler(std::function<void(std::string_view)> sink, int level = SOAPY_SDR_WARNING);
// The line a log message makes, or none when it is above the level.
std::optional<std::string> log_line(int log_level, const char* message, int level);

// Device-argument map: insertion order, a repeated key replaces in place.
using DeviceArgs = json_value::Json;

std::vector<DeviceArgs> enumerate_devices(const std::string& filter_args = "");
// Whether a loaded module registers the driver name: a make of the bare name
// fails with SoapySDR's "no match" only when none does. Call it only when an
// enumeration of the driver found nothing, so that no receiver is claimed.
bool driver_registered(const std::string& driver);
// Whether SoapySDR's error of a failed make says that no module registers
// the driver asked for.
bool is_no_match(const std::string& error);
DeviceArgs parse_device_args(std::string_view args);
std::string format_device_args(const DeviceArgs& values);
std::string complete_device_args(const std::string& args, const std::vector<std::string>& keys);

// A text as a quoted literal for messages.
std::string quoted_literal(std::string_view text);

// One open SoapySDR device with at most one receive stream.
class SoapyDevice {
public:
    explicit SoapyDevice(const std::string& args = "");
    ~SoapyDevice();
    SoapyDevice(const SoapyDevice&) = delete;
    SoapyDevice& operator=(const SoapyDevice&) = delete;

    void close();
    void* setup_stream(const std::vector<std::size_t>& channels, const char* data_format = FORMAT_CF32);
    void close_stream();
    // (frames or a negative SOAPY_SDR_* status, flags)
    std::pair<int, int> read_stream(void* const* buffer_pointers, std::size_t num_frames, long timeout_us = 100000);

    std::string get_hardware_key();
    void set_sample_rate(double rate_hz, std::size_t channel = 0);
    double get_sample_rate(std::size_t channel = 0);
    void set_frequency(double frequency_hz, std::size_t channel = 0);
    double get_frequency(std::size_t channel = 0);
    void set_gain(const std::string& name, double value_db, std::size_t channel = 0);
    void set_gain_mode(bool automatic, std::size_t channel = 0);
    void set_antenna(const std::string& name, std::size_t channel = 0);
    void write_setting(const std::string& key, const std::string& value);
    std::string read_setting(const std::string& key);
    std::string read_sensor(const std::string& key);
    std::size_t get_stream_mtu();
    void activate_stream();
    void deactivate_stream();

private:
    void* handle_ = nullptr;
    void* stream_ = nullptr;
};

// A setting value as the driver gets it: texts as they are, true/false as
// "True"/"False", numbers in their shortest form.
std::string setting_text(const json_value::Json& value);

namespace detail {
std::string last_error(std::optional<int> stream_code = std::nullopt);
}

}  // namespace soapy_lib
