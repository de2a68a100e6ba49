// What the auxiliary sound output carries.
#pragma once

#include <string>

namespace aux_output {

inline constexpr const char* OFF = "OFF";  // nothing
inline constexpr const char* AF = "AF";    // demodulated audio
inline constexpr const char* MPX = "MPX";  // the wideband-FM multiplex signal

// "OFF" without a device, "MPX" for group "WFM" with wfm_signal "MPX", else "AF".
std::string signal(const std::string& device_name, const std::string& group, const std::string& wfm_signal);

}  // namespace aux_output
