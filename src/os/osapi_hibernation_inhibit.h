// Keeps the machine from sleeping (never the display) while at least one
// named reason holds it. One thread only: Windows' execution state belongs
// to the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace osapi_hibernation_inhibit {

inline constexpr std::uint32_t ES_CONTINUOUS = 0x80000000;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr std::uint32_t ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr std::uint32_t ES_AWAYMODE_REQUIRED = 0x00000040;

// Holds the machine awake under `reason` until disable(reason).
void enable(const std::string& reason = "default");
// Drops this reason's hold; the machine may sleep once none is held.
void disable(const std::string& reason = "default");
// Whether any reason is held.
bool is_inhibited();

namespace detail {
// Replaces the platform hold (take: true, release: false); empty restores it.
void set_execution_state_hook(std::function<void(bool)> hook);
} // namespace detail

} // namespace osapi_hibernation_inhibit
