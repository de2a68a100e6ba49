#include "remote/remote_devices.h"

#include "remote/remote_secrets.h"
#include "remote/remote_text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace remote_devices {

std::optional<Device> DeviceStore::authenticate(std::string_view credential, bool seen)
{
    const auto dot = credential.find('.');
    if (dot == std::string_view::npos || credential.find('.', dot + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view id = credential.substr(0, dot);
    const std::string digest = remote_secrets::sha256_hex(credential.substr(dot + 1));
    std::lock_guard guard(lock_);
    for (Entry& e : entries_) {
        if (e.device.id != id)
            continue;
        if (CRYPTO_memcmp(e.secret_sha256.data(), digest.data(), digest.size()) != 0)
            return std::nullopt;
        if (seen)
            e.device.last_seen = utc_now_text();
        return e.device;
    }
    return std::nullopt;
}

std::pair<Device, std::string> DeviceStore::pair(const std::string& name)
{
    std::string base = clean_name(name);
    if (base.empty())
        base = "Device";
    const std::string secret = remote_secrets::random_token(32);
    std::lock_guard guard(lock_);
    const auto taken = [&](const std::string& n) {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.device.name == n; });
    };
    std::string unique = base;
    for (int k = 2; taken(unique); ++k)
        unique = base + " " + std::to_string(k);
    std::string id;
    do
        id = remote_secrets::random_hex(8);
    while (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.device.id == id; }));
    const std::string now = utc_now_text();
    Entry entry{{id, unique, now, now}, remote_secrets::sha256_hex(secret)};
    entries_.push_back(entry);
    return {entry.device, id + "." + secret};
}

std::vector<Device> DeviceStore::devices() const
{
    std::lock_guard guard(lock_);
    std::vector<Device> list;
    for (const Entry& e : entries_)
        list.push_back(e.device);
    return list;
}

std::string clean_name(std::string_view name)
{
    const std::u32string text = remote_text::decode_utf8_replacing(name);
    std::u32string out;
    bool pending_blank = false;
    for (const char32_t c : text) {
        if (remote_text::is_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank)
            out += U' ';
        pending_blank = false;
        out += c;
    }
    if (out.size() > NAME_LENGTH)
        out.resize(NAME_LENGTH);
    return remote_text::encode_utf8(out);
}

std::string name_from_user_agent(std::string_view ua)
{
    const auto has = [&](std::string_view word) { return ua.find(word) != std::string_view::npos; };
    if (has("iPad"))
        return "iPad";
    if (has("iPhone"))
        return "iPhone";
    if (has("Android"))
        return has("Mobile") ? "Android phone" : "Android tablet";
    if (has("Windows"))
        return "Windows PC";
    if (has("Macintosh"))
        return "Mac";
    if (has("Linux"))
        return "Linux PC";
    return "Device";
}

std::string utc_now_text()
{
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace remote_devices
