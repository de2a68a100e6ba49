// The paired devices of the Web Interface. This store keeps them in memory
// only: it starts with none and reads or writes no file. Each device proves
// itself with a credential (its id, a full stop and a random secret) of which
// the store keeps only the SHA-256.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote_devices {

// Longest stored device name, in characters.
inline constexpr std::size_t NAME_LENGTH = 40;

// The public copy of a device record.
struct Device {
    std::string id;         // 16 lower-case hex digits
    std::string name;       // unique among the paired devices
    std::string paired;     // UTC, 2026-01-31T12:00:00Z
    std::string last_seen;  // UTC, same form
    bool operator==(const Device&) const = default;
};

class DeviceStore {
public:
    DeviceStore() = default;
    DeviceStore(const DeviceStore&) = delete;
    DeviceStore& operator=(const DeviceStore&) = delete;

    // The device the credential belongs to, or none; the secret's digest is
    // compared in constant time. With `seen`, its last_seen becomes now.
    std::optional<Device> authenticate(std::string_view credential, bool seen = true);
    // A new device named clean_name(name) ("Device" when empty), made unique
    // with " 2", " 3", ...; returns it and its credential.
    std::pair<Device, std::string> pair(const std::string& name);
    // The devices in the order they were paired.
    std::vector<Device> devices() const;

private:
    struct Entry {
        Device device;
        std::string secret_sha256;  // hex
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

// One line: runs of white space become one blank, ends trimmed, at most
// NAME_LENGTH characters. Text that is not UTF-8 is read with U+FFFD.
std::string clean_name(std::string_view name);
// "iPad", "iPhone", "Android phone", "Android tablet", "Windows PC", "Mac",
// "Linux PC" or "Device", from a User-Agent header (empty when absent).
std::string name_from_user_agent(std::string_view user_agent);

// The UTC time now as 2026-01-31T12:00:00Z.
std::string utc_now_text();

} // namespace remote_devices
