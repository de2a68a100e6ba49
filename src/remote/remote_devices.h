// The paired devices of the Web Interface, kept in remote_devices.json beside
// the preferences. Each device proves itself with a credential (its id, a
// full stop and a random secret) of which the store keeps only the SHA-256
// of the secret. One lock guards the list and every write of the file, so
// the server's connection threads and the GUI thread may use one store.
#pragma once

#include "base/store_file.h"
#include "window/web_interface_control.h"

#include "base/json_value.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote_devices {

inline constexpr const char* FILE_NAME = "remote_devices.json";
// Longest stored device name, in characters.
inline constexpr std::size_t NAME_LENGTH = 40;

// The public copy of a device record; "" where the stored record lacks a key.
struct Device {
    std::string id;         // 16 lower-case hex digits
    std::string name;       // unique among the paired devices
    std::string paired;     // UTC, 2026-01-31T12:00:00Z
    std::string last_seen;  // UTC, same form
    bool operator==(const Device&) const = default;
};

// A rename or removal: whether it was done, and why the file was not
// written when it was done but not saved.
struct Change {
    bool done = false;
    std::optional<std::string> unsaved;
};

class DeviceStore {
public:
    // No path: the devices live in memory only. With a path the file is read
    // now; a record without a text id, name and credential digest (or with a
    // paired or last_seen that is no text) is left out, and a file that
    // cannot be read, is of another shape or had records left out is moved
    // aside as remote_devices_corrupted<n>.json before the first write.
    explicit DeviceStore(std::optional<std::filesystem::path> path = std::nullopt);
    DeviceStore(const DeviceStore&) = delete;
    DeviceStore& operator=(const DeviceStore&) = delete;

    const std::optional<std::filesystem::path> path;

    // The device the credential belongs to, or none; the secret's digest is
    // compared in constant time. With `seen`, its last_seen becomes now and
    // the file is written.
    std::optional<Device> authenticate(std::string_view credential, bool seen = true);
    // A new device named clean_name(name) ("Device" when empty), made unique
    // with " 2", " 3", ...; returns it and its credential. Written at once
    // (a failed write only costs the device its pairing at the next start).
    std::pair<Device, std::string> pair(const std::string& name);
    // The devices in the order they were paired.
    std::vector<Device> devices() const;
    // Whether a device other than device_id has exactly this (cleaned) name.
    bool name_in_use(const std::string& name, const std::optional<std::string>& device_id = std::nullopt) const;
    // Renames the device to clean_name(name); not done for an unknown id, an
    // empty name or one another device has.
    Change rename(const std::string& device_id, std::string_view name);
    // Removes every record of the device; not done for an unknown id.
    Change remove(const std::string& device_id);
    // A file read only in part or not at all, once: the first save made
    // now, which keeps it aside and writes the devices read in its place;
    // none when the file was whole.
    std::optional<web_interface_control::StoreDamage> keep_damaged_file();

private:
    using Record = json_value::Json;
    static Device _public(const Record& device);
    // The name, or the name with " 2", " 3", ... appended; under the lock.
    std::string _unique_name(const std::string& name, const std::optional<std::string>& leave_out) const;
    std::vector<Record> _load();
    // Writes the file under the lock; the reason when it was not written.
    std::optional<std::string> _save();

    mutable std::mutex lock_;
    std::vector<Record> devices_;
    std::optional<store_file::StoreFile> file_;
    std::size_t left_out_ = 0;
};

// The one store of the process, in default_path(), made on the first call.
DeviceStore& store();
// remote_devices.json in the folder of the preferences file.
std::filesystem::path default_path();

// One line: runs of white space become one blank, ends trimmed, at most
// NAME_LENGTH characters. Text that is not UTF-8 is read with U+FFFD.
std::string clean_name(std::string_view name);
// "iPad", "iPhone", "Android phone", "Android tablet", "Windows PC", "Mac",
// "Linux PC" or "Device", from a User-Agent header (empty when absent).
std::string name_from_user_agent(std::string_view user_agent);

// The UTC time now as 2026-01-31T12:00:00Z.
std::string utc_now_text();

// The file's text for these records: indented by one blank per level,
// pure ASCII, no line break at the end.
std::string file_text(const std::vector<json_value::Json>& devices);

namespace detail {
// Forgets the process's store, so the next store() reads the file anew (tests).
void drop_store();
} // namespace detail

} // namespace remote_devices
