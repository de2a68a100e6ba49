/*
 * Keeps the paired devices as JSON records in memory and mirrors them to one file. Pairing hands
 * out a credential of the form id.secret but stores only the secret's SHA-256, and authentication
 * splits a presented credential and looks for a record matching both halves. A change edits the
 * records under lock_ and then rewrites the whole file, while the helpers that save or pick a
 * unique name rely on their caller holding that lock. Unusable content found at loading marks the
 * file as damaged, which keep_damaged_file() deals with later.
 */
#include "remote/remote_devices.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "remote/remote_secrets.h"
#include "remote/remote_text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

namespace remote_devices {

namespace fs = std::filesystem;

namespace {

// A stored value as text; "" for a missing key or a value of another type.
std::string text_of(const json_value::Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compares in place, without a copy. Unlike text_of(), it keeps a missing key apart from an empty
// text: a record without the key matches no value, not even "".
bool has_text(const json_value::Json& record, const char* key, std::string_view value)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool digest_matches(const json_value::Json& record, const std::string& digest)
{
    const auto it = record.find("credential_sha256");
    if (it == record.end() || !it->is_string())
        return false;
    const auto& stored = it->get_ref<const std::string&>();
    // CRYPTO_memcmp takes the same time wherever the digests differ, so timing does not tell how
    // much matched. It reads the same number of bytes from both sides, hence the size check first.
    return stored.size() == digest.size() && CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
}

// Returns the pointer itself by reference, so that store() can fill it and drop_store() can empty
// it.
std::unique_ptr<DeviceStore>& the_store()
{
    static std::unique_ptr<DeviceStore> store;
    return store;
}

} // namespace

DeviceStore::DeviceStore(std::optional<fs::path> path_) : path(std::move(path_))
{
    // Without a path file_ stays empty and the list lives in memory only. Mode 0600 lets only the
    // file's owner read and write it.
    if (path)
        file_.emplace(*path, json_writer::MAX_TEXT_BYTES, atomic_file::Options{.mode = 0600});
    // Has to follow the setting of file_, because _load() returns an empty list without it.
    devices_ = _load();
}

// Copies only what may be shown; the credential's digest stays in the record. A date missing from
// the record comes out as "".
Device DeviceStore::_public(const Record& device)
{
    return {text_of(device, "id"), text_of(device, "name"), text_of(device, "paired"), text_of(device, "last_seen")};
}

std::optional<Device> DeviceStore::authenticate(std::string_view credential, bool seen)
{
    const auto dot = credential.find('.');
    // Exactly one dot is accepted: "ab.cd" goes on, "abcd" and "ab.cd.ef" are refused before
    // anything is hashed.
    if (dot == std::string_view::npos || credential.find('.', dot + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view id = credential.substr(0, dot);
    const std::string digest = remote_secrets::sha256_hex(credential.substr(dot + 1));
    std::lock_guard guard(lock_);
    for (Record& device : devices_) {
        if (!has_text(device, "id", id) || !digest_matches(device, digest))
            continue;
        // With seen false neither the record nor the file changes. A failed save does not turn the
        // device away; the new time then stands in memory.
        if (seen) {
            device["last_seen"] = utc_now_text();
            _save();
        }
        return _public(device);
    }
    return std::nullopt;
}

std::pair<Device, std::string> DeviceStore::pair(const std::string& name)
{
    const std::string secret = remote_secrets::random_token(32);
    std::string base = clean_name(name);
    if (base.empty())
        base = "Device";
    std::lock_guard guard(lock_);
    std::string id;
    // Draws again while a record already has the id. The lock is held from here until the record
    // is added, so no other pairing can take the same id in between.
    do
        id = remote_secrets::random_hex(8);
    while (std::any_of(devices_.begin(), devices_.end(), [&](const Record& d) { return has_text(d, "id", id); }));
    const std::string now = utc_now_text();
    Record device;
    device["id"] = id;
    device["name"] = _unique_name(base, std::nullopt);
    device["credential_sha256"] = remote_secrets::sha256_hex(secret);
    device["paired"] = now;
    device["last_seen"] = now;
    devices_.push_back(device);
    _save();
    // The only time the secret leaves in plain form; the record holds just its hash, from which
    // the credential cannot be rebuilt.
    return {_public(device), id + "." + secret};
}

std::vector<Device> DeviceStore::devices() const
{
    std::lock_guard guard(lock_);
    std::vector<Device> list;
    for (const Record& device : devices_)
        list.push_back(_public(device));
    return list;
}

bool DeviceStore::name_in_use(const std::string& name, const std::optional<std::string>& device_id) const
{
    std::lock_guard guard(lock_);
    return std::any_of(devices_.begin(), devices_.end(), [&](const Record& d) {
        // The device named by device_id is passed over, so its own present name does not count as
        // in use.
        return !(device_id && has_text(d, "id", *device_id)) && has_text(d, "name", name);
    });
}

Change DeviceStore::rename(const std::string& device_id, std::string_view name)
{
    const std::string cleaned = clean_name(name);
    std::lock_guard guard(lock_);
    const auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const Record& d) { return has_text(d, "id", device_id); });
    // An unknown device, or a name with nothing left after cleaning, changes nothing and writes
    // nothing.
    if (it == devices_.end() || cleaned.empty())
        return {};
    // A name held by another device is refused here, whereas pair() would add a number to it.
    // Giving a device its own name again is accepted.
    const bool taken = std::any_of(devices_.begin(), devices_.end(), [&](const Record& d) {
        return !has_text(d, "id", device_id) && has_text(d, "name", cleaned);
    });
    if (taken)
        return {};
    (*it)["name"] = cleaned;
    // The rename stands in memory even when writing fails; the second member then carries the
    // error text.
    return {true, _save()};
}

Change DeviceStore::remove(const std::string& device_id)
{
    std::lock_guard guard(lock_);
    const auto kept = std::remove_if(devices_.begin(), devices_.end(),
                                     [&](const Record& d) { return has_text(d, "id", device_id); });
    if (kept == devices_.end())
        return {};
    devices_.erase(kept, devices_.end());
    return {true, _save()};
}

// Numbers start at 2: with "iPad" and "iPad 2" taken, "iPad" becomes "iPad 3". Reads devices_
// without locking, so the caller must hold lock_.
std::string DeviceStore::_unique_name(const std::string& name, const std::optional<std::string>& leave_out) const
{
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(devices_.begin(), devices_.end(), [&](const Record& d) {
            return !(leave_out && has_text(d, "id", *leave_out)) && has_text(d, "name", candidate);
        });
    };
    if (!taken(name))
        return name;
    for (long long k = 2;; ++k) {
        std::string candidate = name + " " + std::to_string(k);
        if (!taken(candidate))
            return candidate;
    }
}

std::vector<DeviceStore::Record> DeviceStore::_load()
{
    std::vector<Record> list;
    if (!file_)
        return list;
    store_file::StoreFile::Document stored = file_->load();
    if (stored.state == store_file::StoreFile::State::missing)
        return list;
    Record& document = stored.document;
    // A file that was read but has no "devices" array is treated like an unreadable one, so both
    // take the branch below and start with an empty list.
    if (stored.state == store_file::StoreFile::State::read &&
        (!document.is_object() || !document.contains("devices") || !document["devices"].is_array())) {
        stored.state = store_file::StoreFile::State::damaged;
        stored.reason = "no list \"devices\" in the file";
    }
    if (stored.state == store_file::StoreFile::State::damaged) {
        debug::debug_print("Paired devices not read from " + path->string() + ": " + stored.reason);
        file_->damaged();
        return list;
    }
    // A missing optional key passes, but one present with another type does not: a record with a
    // number as "last_seen" is left out.
    const auto is_text = [](const Record& device, const char* key, bool required) {
        const auto it = device.find(key);
        return it == device.end() ? !required : it->is_string();
    };
    for (const Record& device : document["devices"]) {
        if (device.is_object() && is_text(device, "id", true) && is_text(device, "name", true) &&
            is_text(device, "credential_sha256", true) && is_text(device, "paired", false) &&
            is_text(device, "last_seen", false))
            list.push_back(device);
        else
            ++left_out_;
    }
    // The usable records are still loaded. The file is marked all the same, because a save writes
    // only devices_ and would lose the records left out.
    if (left_out_ > 0) {
        debug::debug_print("Paired devices: " + std::to_string(left_out_) + " records of " + path->string() +
                           " left out");
        file_->damaged();
    }
    return list;
}

// Writes the whole list. Returns nothing on success or without a file, else the error text, so a
// failed write does not throw into callers that have already changed the list.
std::optional<std::string> DeviceStore::_save()
{
    if (!file_)
        return std::nullopt;
    try {
        file_->save(file_text(devices_));
        return std::nullopt;
    } catch (const std::exception& e) {
        debug::debug_print("Paired devices not saved to " + path->string() + ": " + e.what());
        return std::string(e.what());
    }
}

std::optional<web_interface_control::StoreDamage> DeviceStore::keep_damaged_file()
{
    std::lock_guard guard(lock_);
    if (!file_)
        return std::nullopt;
    // Calls file_->save() directly, not _save(), which would turn an exception into a text that
    // goes unnoticed here. lock_ is already held when the function runs.
    auto kept = file_->save_damaged([this] { file_->save(file_text(devices_)); });
    if (!kept)
        return std::nullopt;
    const web_interface_control::StoreDamage damage{std::move(*kept), left_out_};
    // Cleared once reported, so a later call does not count the same records again.
    left_out_ = 0;
    return damage;
}

std::string file_text(const std::vector<json_value::Json>& devices)
{
    json_value::Json document;
    // Set even for an empty list: without the array, _load() would take the file for damaged after
    // the last device was removed.
    document["devices"] = json_value::Json::array();
    for (const auto& device : devices)
        document["devices"].push_back(device);
    return json_writer::dumps_indented(document, 1);
}

// The file is read at the first call, and again at the first call after drop_store(), which
// invalidates references handed out before.
DeviceStore& store()
{
    auto& kept = the_store();
    if (!kept)
        kept = std::make_unique<DeviceStore>(default_path());
    return *kept;
}

fs::path default_path() { return osapi_directories::get_preferences_path().parent_path() / FILE_NAME; }

namespace detail {
void drop_store() { the_store().reset(); }
} // namespace detail

std::string clean_name(std::string_view name)
{
    const std::u32string text = remote_text::decode_utf8_replacing(name);
    std::u32string out;
    bool pending_blank = false;
    for (const char32_t c : text) {
        if (remote_text::is_space(c)) {
            // A blank is only remembered here and written before the next visible character, so
            // runs shrink to one space and blanks at either end vanish: "  My   iPad " gives "My
            // iPad".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank)
            out += U' ';
        pending_blank = false;
        out += c;
    }
    // Counts code points, not bytes, so the cut cannot split a UTF-8 sequence.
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
    // Asked before Linux, since Android browsers name both. Phones usually add "Mobile", tablets
    // leave it out.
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
    // UTC in a fixed-width form, such as 1970-01-01T00:00:00Z for zero, so comparing two texts
    // also orders them by time.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace remote_devices
