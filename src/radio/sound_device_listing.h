// Asking the sound system (PortAudio) for its output devices without waiting
// on it: the walk runs in a short-lived worker process that is killed when it
// does not answer in time, so a sound system that hangs (a stale JACK lock)
// never holds a thread of ours, and the next try starts afresh.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace sound_device_listing {

struct DeviceEntry {
    std::string display_name;        // "<name> (<host API>)"
    std::string name;                // as PortAudio reports it; empty in the first entries
    std::optional<std::string> api;  // none in the main list's first entry, empty in "Disabled"

    bool operator==(const DeviceEntry&) const = default;
};

// The devices of the main list (stereo at 48000 and 24000 Hz) and of the
// auxiliary-output list (stereo at 48000 Hz), without their first entries.
struct Lists {
    std::vector<DeviceEntry> main;
    std::vector<DeviceEntry> aux;

    bool operator==(const Lists&) const = default;
};

// Seconds a caller waits for the sound system's answer.
inline constexpr double ANSWER_SECONDS = 5.0;

// Asks the sound system: with `walk` the device lists, without it only
// whether PortAudio starts (empty lists). Throws std::runtime_error with the
// reason when it answers with an error; none once `stop` is requested (the
// asking ends soon after). May run on several threads at once.
using Lister = std::function<std::optional<Lists>(bool walk, std::stop_token stop)>;

// The lister in use: by default a worker process per call.
Lister current_lister();
// Replaces it, with the wait of `answers`; an empty lister brings the
// worker back. Between listings only (tests).
void set_lister(Lister lister, double answer_seconds = ANSWER_SECONDS);

// Whether PortAudio starts within the answer time. An error counts as an
// answer (the caller meets it again itself). Blocks the calling thread for
// at most the answer time and the end of the asking.
bool answers();

// The one line that tells the user the sound system does not answer, with
// what to do where it can be told.
std::string no_answer_text();

// The walk itself, through PortAudio in this process (the worker's part).
Lists list_here(bool walk);

}  // namespace sound_device_listing
