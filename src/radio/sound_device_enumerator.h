// The sound output devices the setup pages offer: the main list (stereo at
// 48000 and 24000 Hz) and the auxiliary-output list (stereo at 48000 Hz),
// each after its fixed first entry. Built once per process, off the GUI
// thread (sound_device_listing); GUI thread only.
#pragma once

#include "radio/sound_device_listing.h"

#include <functional>
#include <string>
#include <vector>

class QObject;

namespace sound_device_enumerator {

using DeviceEntry = sound_device_listing::DeviceEntry;

// Builds both lists unless they are built, and calls `done` on the GUI
// thread once they are (at once when they were): with an empty text, or,
// when the sound system has not answered within the sound process's bound,
// with the one line that tells the user so (sound_process::NoAnswer); the
// lists then keep what they had and the next request asks again. An error of the listing (one
// that ended without an answer too) is told the same way, as "The sound
// devices could not be listed: <reason>.", and the next request asks again.
// `done` is dropped with `receiver`.
void request(std::function<void(const std::string& problem)> done, const QObject* receiver);
// Whether a request is waiting for the sound system.
bool is_waiting();
// The lists as built (empty until then).
const std::vector<DeviceEntry>& get_compatible_device_list();
const std::vector<DeviceEntry>& get_compatible_device_list_aux();
std::string get_default_name();
DeviceEntry get_disabled();
bool is_initialized();
// Forgets the lists, after the listings still asking have ended (asked to
// stop first); the next request lists afresh (tests, with a new lister).
void forget();

}  // namespace sound_device_enumerator
