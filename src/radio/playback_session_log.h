// Log of one playback session: markers of what the player did, for the
// playback diagnosis.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace playback_session_log {

using Date = std::chrono::sys_time<std::chrono::microseconds>;

struct Event {
    std::string kind;  // "marker"
    std::string text;
    std::chrono::system_clock::time_point wall_time;
    std::optional<Date> playback_date;
};

// Appends a marker event (wall-clock time now), starting a session when none runs.
void mark(const std::string& text, std::optional<Date> playback_date = std::nullopt);

// The events of the running session, oldest first.
std::vector<Event> events();

}  // namespace playback_session_log
