/*
 * Holds the station's storage settings for live sessions, checks them and turns them into what the
 * writer is given. There are three modes: recording_enabled decides first, then buffer_in_ram
 * chooses between a buffer in RAM and one on disk. active_target maps the mode to the setting keys
 * that apply, and validation, active_folder and get_player_settings go through it so that they
 * agree. The settings live in one preference, filtered to the keys of DEFAULTS. Migration from
 * device settings has to come before the first save, because it does nothing once something is
 * stored.
 */
#include "devices/sdr_recording.h"

#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "devices/sdr_device_module.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/radio_iq_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace sdr_recording {

namespace fs = std::filesystem;
using sdr_device_module::entry;
using sdr_device_module::general_format;
using sdr_device_module::strip;
using sdr_device_module::text;
using sdr_device_module::truth;

namespace {

// Decimal gigabytes, so 20 GB is 20,000,000,000 bytes.
constexpr double GB = 1e9;
constexpr double LINRAD_HEADER_BYTES = radio_iq_writer::_HEADER_SIZE;

// The setting keys that one mode reads. Test the two pointers that may be null before passing them
// to entry.
struct Target {
    const char* folder_key;  // null: the live temporary directory
    const char* limit_key;
    const char* minutes_key;  // null: no file-length setting
};
constexpr Target RECORDING_TARGET{"recording_folder", "recording_limit_gb", "recording_file_minutes"};
constexpr Target RAM_BUFFER_TARGET{nullptr, "ram_buffer_limit_gb", nullptr};
constexpr Target BUFFER_TARGET{"buffer_folder", "buffer_limit_gb", "buffer_file_minutes"};

// Recording wins over the RAM flag, which may stay set meanwhile. mode, active_title and
// buffer_in_ram repeat this order and must change with it.
Target active_target(const Settings& s)
{
    if (truth(entry(s, "recording_enabled")))
        return RECORDING_TARGET;
    return truth(entry(s, "buffer_in_ram")) ? RAM_BUFFER_TARGET : BUFFER_TARGET;
}

// Filters keys but does not check values. Anything that is not an object gives an empty object.
Settings only_keys(const Settings& s)
{
    Settings out = Settings::object();
    if (s.is_object())
        for (auto it = s.begin(); it != s.end(); ++it)
            if (is_key(it.key()))
                out[it.key()] = it.value();
    return out;
}

// Lays stored values over the defaults, so a setting added later gets its default in older
// settings.
Settings existing_installation(const Settings& picked)
{
    Settings out = DEFAULTS();
    for (auto it = picked.begin(); it != picked.end(); ++it)
        out[it.key()] = it.value();
    // The one exception to the defaults: a stored set without this flag keeps its buffer on disk,
    // though DEFAULTS says RAM. {"buffer_folder": "/data"} thus goes on using /data instead of
    // silently moving into memory.
    if (!picked.contains("buffer_in_ram"))
        out["buffer_in_ram"] = false;
    return out;
}

}  // namespace

// The single list of recording settings. KEYS is derived from it, so a key added here is also
// saved, migrated and kept out of receiver presets.
const Settings& DEFAULTS()
{
    static const Settings d = {
        {"recording_enabled", false},  {"recording_folder", ""},     {"recording_limit_gb", 100.0},
        {"recording_limit_mode", "unlimited"}, {"recording_full_action", "stop"}, {"recording_file_minutes", 5.0},
        {"buffer_folder", ""},         {"buffer_limit_gb", 20.0},    {"buffer_file_minutes", 5.0},
        {"buffer_in_ram", true},       {"ram_buffer_limit_gb", 1.0},
    };
    return d;
}

const std::vector<std::string>& KEYS()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (auto it = DEFAULTS().begin(); it != DEFAULTS().end(); ++it)
            k.push_back(it.key());
        return k;
    }();
    return keys;
}

bool is_key(std::string_view key) { return std::find(KEYS().begin(), KEYS().end(), key) != KEYS().end(); }

Settings get_settings()
{
    const Settings stored = preferences::get_pref("sdr", "recording");
    // An empty object counts as nothing stored and gives the plain defaults, with the buffer in
    // RAM.
    if (stored.is_object() && !stored.empty())
        return existing_installation(only_keys(stored));
    return DEFAULTS();
}

// Gaps are not filled here; get_settings does that on reading.
void save_settings(const Settings& settings) { preferences::set_pref("sdr", "recording", only_keys(settings)); }

// Takes over recording settings that were stored per device; device_settings maps device keys to
// their settings. Returns true only when it wrote something, and leaves the device settings as
// they are.
bool migrate_from_device_settings(const Settings& device_settings, const std::string& preferred_key)
{
    if (!device_settings.is_object())
        return false;
    const Settings stored = preferences::get_pref("sdr", "recording");
    // Settings already stored must not be overwritten, which also makes repeated calls harmless.
    if (stored.is_object() && !stored.empty())
        return false;
    std::vector<std::string> order;
    // The preferred device is tried first, the others follow in the object's order.
    if (device_settings.contains(preferred_key))
        order.push_back(preferred_key);
    for (auto it = device_settings.begin(); it != device_settings.end(); ++it)
        if (it.key() != preferred_key)
            order.push_back(it.key());
    // The first device with any recording key supplies the whole set; values of several devices
    // are not mixed.
    for (const auto& key : order) {
        const Settings picked = only_keys(device_settings.at(key));
        if (picked.empty())
            continue;
        preferences::set_pref("sdr", "recording", existing_installation(picked));
        return true;
    }
    return false;
}

std::string mode(const Settings& s)
{
    if (truth(entry(s, "recording_enabled")))
        return MODE_NORMAL;
    return truth(entry(s, "buffer_in_ram")) ? MODE_RAM_BUFFER : MODE_BUFFER;
}

// Choosing normal storage leaves buffer_in_ram alone, so the earlier kind of buffer is remembered.
// A name that is neither of the other two modes selects the buffer on disk.
void set_mode(Settings& s, std::string_view selected)
{
    s["recording_enabled"] = selected == MODE_NORMAL;
    if (selected != MODE_NORMAL)
        s["buffer_in_ram"] = selected == MODE_RAM_BUFFER;
}

double _number(const Settings& value, double fallback)
{
    return sdr_device_module::finite_number(value).value_or(fallback);
}

std::string ram_buffer_folder() { return osapi_directories::get_live_temp_directory().string(); }

// Looks at the buffer alone, even while recording is enabled; active_folder is the one that
// follows the mode.
std::string buffer_folder(const Settings& s)
{
    if (truth(entry(s, "buffer_in_ram")))
        return ram_buffer_folder();
    return strip(text(entry(s, "buffer_folder")));
}

bool buffer_in_ram(const Settings& s)
{
    return !truth(entry(s, "recording_enabled")) && truth(entry(s, "buffer_in_ram"));
}

// Can be empty when no folder was entered; validate_settings reports that.
std::string active_folder(const Settings& s)
{
    const Target t = active_target(s);
    if (!t.folder_key)
        return ram_buffer_folder();
    return strip(text(entry(s, t.folder_key)));
}

std::string active_title(const Settings& s)
{
    if (truth(entry(s, "recording_enabled")))
        return "Recording";
    return truth(entry(s, "buffer_in_ram")) ? "Analysis buffer in RAM" : "Analysis buffer";
}

// Applies to normal storage alone: both buffers keep their size limit whatever
// recording_limit_mode says.
bool uses_free_space(const Settings& s)
{
    const auto& mode = entry(s, "recording_limit_mode");
    return truth(entry(s, "recording_enabled")) && mode.is_string() && mode.get<std::string>() == "unlimited";
}

// A buffer makes room by deleting files whatever the stored action is, since "stop" is a choice
// for recordings.
std::string full_action(const Settings& s)
{
    if (!truth(entry(s, "recording_enabled")))
        return "delete_file";
    const auto& v = entry(s, "recording_full_action");
    return v.is_null() ? "delete_file" : text(v);
}

namespace {

// Why a folder cannot be normal storage beside the analysis buffer's folder.
std::optional<std::string> normal_storage_clash(const std::string& folder, const std::string& buffer)
{
    // Both folders are compared as path keys, not as typed. The answer is a phrase that completes
    // "The folder ... is ...".
    const std::string key = radio_iq_writer::_path_key(folder);
    if (fs::path(key) == fs::path(key).root_path())
        return "the top folder of a drive";
    if (key == radio_iq_writer::_path_key(osapi_directories::home_directory()))
        return "your home folder";
    // Without a buffer folder the remaining comparisons have nothing to compare with.
    if (buffer.empty())
        return std::nullopt;
    const std::string other = radio_iq_writer::_path_key(buffer);
    if (key == other)
        return "the analysis buffer folder";
    // Nesting is refused in both directions, because emptying an outer buffer folder would reach
    // recordings inside it.
    if (radio_iq_writer::is_inside(key, other))
        return "inside the analysis buffer folder";
    if (radio_iq_writer::is_inside(other, key))
        return "a folder that holds the analysis buffer folder";
    return std::nullopt;
}

}  // namespace

// Returns the first problem as a sentence for the user, none when the settings pass. Folder checks
// come before limits, and the size checks that need a data rate are skipped while bps is not
// positive.
std::optional<std::string> validate_settings(const Settings& s, double bps)
{
    const Target t = active_target(s);
    const std::string title = active_title(s);
    const std::string low = helpers::lower(title);
    const bool in_ram = !t.folder_key;
    const std::string folder = active_folder(s);
    if (folder.empty())
        return title + " needs a destination path. The analysis reads what is written there.";
    std::error_code ec;
    // A folder that does not exist yet passes if its parent does.
    if (!fs::is_directory(folder, ec)) {
        std::string trimmed = folder;
        // Without this, the parent of "/data/iq/" would be "/data/iq", the missing folder itself.
        while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
            trimmed.pop_back();
        fs::path parent = fs::path(trimmed).parent_path();
        // A bare name such as "iq" has no parent part; testing the name itself then fails, so it
        // is refused.
        if (parent.empty())
            parent = folder;
        if (!fs::is_directory(parent, ec))
            return "The " + low + " folder " + user_text::isolated(folder) + " does not exist and cannot be created.";
    }
    if (!in_ram) {
        const auto a = fs::absolute(folder, ec).lexically_normal();
        const auto b = fs::absolute(osapi_directories::get_live_temp_directory(), ec).lexically_normal();
        // Normalising keeps a trailing slash, so "/tmp/x/" and "/tmp/x" would otherwise count as
        // different. A lone "/" is left whole.
        auto drop_slash = [](fs::path p) {
            std::string str = p.string();
            while (str.size() > 1 && str.back() == '/')
                str.pop_back();
            return str;
        };
        if (drop_slash(a) == drop_slash(b))
            return "The " + low + " folder " + user_text::isolated(folder) +
                   " is the working folder of the analysis buffer in RAM. Please choose another one.";
    }
    // A buffer on disk is emptied at the start of a session, so its folder is checked against the
    // recording folder before anything can be deleted there.
    if (!in_ram && !truth(entry(s, "recording_enabled")))
        if (const auto reason = radio_iq_writer::unsafe_clear_folder(folder, strip(text(entry(s, "recording_folder")))))
            return "The " + low + " folder " + user_text::isolated(folder) + " is " + *reason +
                   ". The analysis buffer is emptied when a session starts, so it needs a folder of its own.";
    if (truth(entry(s, "recording_enabled")))
        if (const auto reason = normal_storage_clash(folder, buffer_in_ram(s) ? "" : strip(text(entry(s, "buffer_folder")))))
            return "The " + low + " folder " + user_text::isolated(folder) + " is " + *reason +
                   ". Normal storage needs a folder of its own.";
    double limit = 0.0;
    const bool free_space = uses_free_space(s);
    // When recording may use the free space, the stored limit is neither read nor checked.
    if (!free_space) {
        const auto v = sdr_device_module::finite_number(entry(s, t.limit_key));
        if (!v)
            return "The " + low + " data limit is not a number.";
        limit = *v;
        if (limit < LIMIT_MIN_GB)
            return "The " + low + " data limit must be at least " + general_format(LIMIT_MIN_GB) + " GB.";
        if (in_ram)
            if (auto message = ram_share_message(low, limit, radio_iq_ram::physical_memory_bytes()))
                return message;
    }
    if (in_ram) {
        // The RAM buffer has no file-length setting, so its checks end in this block. With no
        // known data rate there is no file length to judge.
        if (!(bps > 0))
            return std::nullopt;
        if (radio_iq_writer::ram_file_seconds(limit * GB, bps) < RAM_FILE_SECONDS_MIN) {
            const double needed = ram_limit_for_file_seconds(RAM_FILE_SECONDS_MIN, bps) / GB;
            // Rounded up to a tenth, because rounding to the nearest could suggest too little:
            // 1.23 GB needed is shown as 1.3, not 1.2.
            const double rounded = std::ceil(needed * 10) / 10;
            return "The " + low + " size of " + general_format(limit) +
                   " GB is too small for this bandwidth: it is kept as " + std::to_string(RAM_BUFFER_FILES) +
                   " files, and each has to hold at least " + general_format(RAM_FILE_SECONDS_MIN) +
                   " seconds. Please enter at least " + general_format(rounded) + " GB.";
        }
        return std::nullopt;
    }
    const auto minutes = sdr_device_module::finite_number(entry(s, t.minutes_key));
    if (!minutes)
        return "The " + low + " file length is not a number.";
    if (!(FILE_MINUTES_MIN <= *minutes && *minutes <= FILE_MINUTES_MAX))
        return "The " + low + " file length must be between " + general_format(FILE_MINUTES_MIN) + " and " +
               general_format(FILE_MINUTES_MAX) + " minutes.";
    // At 8,000,000 bytes per second, 5 minutes make 2.4 GB, so the limit must be at least 4.8 GB
    // and one of 4 GB is refused. A rate of 0 gives file_bytes 0 and skips the test.
    const double file_bytes = *minutes * 60.0 * bps;
    if (!free_space && file_bytes > 0 && limit * GB < 2 * file_bytes)
        return "The " + low + " data limit of " + general_format(limit) + " GB holds less than two files of " +
               general_format(*minutes) + " minutes (" + fmt::format("{:.1f}", file_bytes / GB) +
               " GB each) at this bandwidth. Raise the limit or shorten the files.";
    return std::nullopt;
}

// 20 GB at 8,000,000 bytes per second last 2500 seconds, about 41.7 minutes. The negated test on
// bps also turns away NaN.
std::optional<double> limit_minutes(const Settings& limit_gb, double bps)
{
    const double limit = _number(limit_gb, 0.0);
    if (limit <= 0 || !(bps > 0))
        return std::nullopt;
    return limit * GB / bps / 60.0;
}

// Each file needs its seconds plus a margin at the data rate, and a header; the sum is multiplied
// by the number of files. The result is in bytes, so callers divide by GB.
double ram_limit_for_file_seconds(double file_seconds, double bps)
{
    return ((file_seconds + RAM_MARGIN_SECONDS) * bps + LINRAD_HEADER_BYTES) * RAM_BUFFER_FILES;
}

std::optional<double> ram_file_minutes(const Settings& limit_gb, double bps)
{
    const double seconds = radio_iq_writer::ram_file_seconds(_number(limit_gb, 0.0) * GB, bps);
    // A result of zero or less means no usable length; ram_file_text then names just the number of
    // files.
    if (seconds <= 0)
        return std::nullopt;
    return seconds / 60.0;
}

std::string ram_file_text(const Settings& limit_gb, double bps)
{
    const auto minutes = ram_file_minutes(limit_gb, bps);
    if (!minutes)
        return std::to_string(RAM_BUFFER_FILES) + " files";
    return std::to_string(RAM_BUFFER_FILES) + " files of " + minutes_text(*minutes) + " each";
}

std::string minutes_text(double minutes)
{
    if (minutes >= 60) {
        std::string whole = fmt::format("{:.0f}", minutes);
        // Commas go in from the right so that the positions still to come stay valid: 1500 becomes
        // "1,500 min (25.0 h)".
        for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
            whole.insert(static_cast<std::size_t>(at), ",");
        return fmt::format("{} min ({:.1f} h)", whole, minutes / 60);
    }
    // One decimal below ten minutes, whole minutes above: 7 gives "7.0 min", 41.67 gives "42 min".
    if (minutes < 10)
        return fmt::format("{:.1f} min", minutes);
    return fmt::format("{:.0f} min", minutes);
}

std::optional<std::string> ram_share_message(const std::string& low, double limit,
                                             std::optional<std::uint64_t> installed)
{
    // If the installed memory is unknown or zero, the check is left out rather than refusing the
    // limit. A limit exactly at the allowed share passes.
    if (!installed || *installed == 0 || !(limit * GB > static_cast<double>(*installed) * RAM_LIMIT_FRACTION))
        return std::nullopt;
    const double mem = static_cast<double>(*installed);
    return "The " + low + " size of " + general_format(limit) + " GB is more than " +
           fmt::format("{:.0f}%", RAM_LIMIT_FRACTION * 100) + " of the " + fmt::format("{:.1f}", mem / GB) +
           " GB of memory this computer has. Please enter at most " +
           fmt::format("{:.1f}", mem * RAM_LIMIT_FRACTION / GB) + " GB.";
}

// Translates the settings of the active mode without validating them, so run validate_settings
// first.
Settings get_player_settings(const Settings& s, int iq_bits, const std::string& name_prefix)
{
    const Target t = active_target(s);
    const bool normal = truth(entry(s, "recording_enabled"));
    Settings out = Settings::object();
    out["enabled"] = true;
    out["folder"] = active_folder(s);
    out["in_ram"] = buffer_in_ram(s);
    out["iq_bits"] = iq_bits;
    out["name_prefix"] = name_prefix;
    // RAM mode has no length key and passes the minimum instead.
    out["file_minutes"] = t.minutes_key ? _number(entry(s, t.minutes_key), 5.0) : FILE_MINUTES_MIN;
    const double limit = _number(entry(s, t.limit_key), 0.0) * GB;
    // a limit that is no finite byte count carries no limit
    out["limit_bytes"] = std::isfinite(limit) && std::fabs(limit) < 9.2e18 ? static_cast<std::int64_t>(limit)
                                                                              : std::int64_t{0};
    out["use_free_space"] = uses_free_space(s);
    out["full_action"] = full_action(s);
    // These two flags are opposites on purpose: a buffer folder is emptied for reuse, while
    // recordings must survive and go into a subfolder per session. Clearing in normal mode would
    // delete recordings.
    out["clear_folder"] = !normal;
    out["session_subfolder"] = normal;
    // the writer checks again at the session's start that emptying the buffer spares normal storage
    out["protected_folder"] = strip(text(entry(s, "recording_folder")));
    return out;
}

}  // namespace sdr_recording
