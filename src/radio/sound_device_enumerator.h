// The sound output devices the setup pages offer: the main list (stereo at
// 48000 and 24000 Hz) and the auxiliary-output list (stereo at 48000 Hz),
// each after its fixed first entry. Built once per process; GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sound_device_enumerator {

struct DeviceEntry {
    std::string display_name;        // "<name> (<host API>)"
    std::string name;                // as PortAudio reports it; empty in the first entries
    std::optional<std::string> api;  // none in the main list's first entry, empty in "Disabled"

    bool operator==(const DeviceEntry&) const = default;
};

// Builds both lists when they are empty. An error of the listing itself is
// logged and leaves the first entries alone.
void init();
const std::vector<DeviceEntry>& get_compatible_device_list();
const std::vector<DeviceEntry>& get_compatible_device_list_aux();
std::string get_default_name();
DeviceEntry get_disabled();
bool is_initialized();

}  // namespace sound_device_enumerator
