// Asking the sound system (PortAudio) for its output devices without waiting
// on it: the walk runs in a short-lived sound process (sound_process) that is
// ended when it does not answer in time or once it has answered, so a sound
// system that hangs (a stale JACK lock) never holds a thread of ours, and the
// next try starts afresh.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace sound_device_listing {

struct DeviceEntry {
    std::string display_name;        // display_name(name, api)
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

// Asks the sound system for the device lists. Throws std::runtime_error
// with the reason when it answers with an error or its asking ends without
// an answer; none once `stop` is requested (the asking ends soon after).
// May run on several threads at once.
using Lister = std::function<std::optional<Lists>(std::stop_token stop)>;

// A lister that asks a sound process of `kind` of its own per call
// (sound_process's by default; tests register kinds of their own), under
// its bound: sound_process::NoAnswer when it gave no answer. The process is
// ended once it has answered or its asking is stopped. `last_seconds`
// shortens the bound (tests); 0 keeps the process's own.
Lister worker_lister(std::string kind = "sound_process", double last_seconds = 0);
// The lister in use: by default worker_lister().
Lister current_lister();
// Replaces it; an empty lister brings the worker back. Between listings
// only (tests).
void set_lister(Lister lister);

// How a device shows in a list: its name on one line and isolated, so that
// neither a line break nor a direction of its own reaches the host API
// after it, then "(<host API>)".
std::string display_name(const std::string& name, const std::string& api);

// A device name as the settings store keeps it (UTF-8 only): as it is when
// it is UTF-8, else a NUL (which no name of PortAudio holds) and its bytes
// in hex; and the name a stored one stands for.
std::string stored_name(const std::string& name);
std::string name_of_stored(const std::string& stored);

}  // namespace sound_device_listing
