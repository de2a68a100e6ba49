/*
 * Asks a newly started sound process for the device lists, and turns device names into the forms
 * shown to the user and kept in the settings. The lister in use can be swapped under the seam's
 * mutex; current_lister() hands out a copy, so a listing runs without holding that lock.
 */
#include "radio/sound_device_listing.h"

#include "base/json_writer.h"
#include "base/user_text.h"
#include "radio/sound_process.h"

#include <algorithm>
#include <mutex>

namespace sound_device_listing {

namespace {

std::optional<Lists> list_in_process(const std::string& kind, double last_seconds, std::stop_token stop)
{
    sound_process::Bounds bounds;
    // The slow bound may not lie beyond the last one: with last_seconds 0.3 it becomes the smaller
    // of itself and 0.3.
    if (last_seconds > 0)
        bounds = {std::min(bounds.slow, last_seconds), last_seconds};
    sound_process::SoundProcess process(kind, bounds);
    // Declared after the process, so it is unregistered before the process is destroyed. If stop
    // was requested already, the interrupt happens here and list() finds it.
    const std::stop_callback on_stop(stop, [&process] { process.interrupt(); });
    try {
        return process.list();  // the process is ended with it
    } catch (const sound_process::Interrupted&) {
        return std::nullopt;
    }
}

struct Seam {
    std::mutex mutex;
    Lister lister;
};

Seam& seam()
{
    static Seam s;
    return s;
}

}  // namespace

Lister worker_lister(std::string kind, double last_seconds)
{
    return [kind = std::move(kind), last_seconds](std::stop_token stop) {
        return list_in_process(kind, last_seconds, stop);
    };
}

Lister current_lister()
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    return s.lister ? s.lister : worker_lister();
}

void set_lister(Lister lister)
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    s.lister = std::move(lister);
}

std::string display_name(const std::string& name, const std::string& api)
{
    return user_text::in_line(name) + " (" + user_text::in_line(api) + ")";
}

std::string stored_name(const std::string& name)
{
    if (json_writer::is_utf8(name))
        return name;
    static constexpr char digits[] = "0123456789abcdef";
    // The single byte 0xE9 is stored as a NUL and "e9"; name_of_stored reads 14 * 16 + 9 = 233
    // back.
    std::string out(1, '\0');
    for (const unsigned char c : name) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string name_of_stored(const std::string& stored)
{
    if (stored.empty() || stored[0] != '\0')
        return stored;
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 1; i + 1 < stored.size(); i += 2)
        out += static_cast<char>(value(stored[i]) * 16 + value(stored[i + 1]));
    return out;
}

}  // namespace sound_device_listing
