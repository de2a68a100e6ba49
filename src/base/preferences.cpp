#include "base/preferences.h"

#include "base/import_constants.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/shared_library.h"
#include "base/store_file.h"
#include "base/version.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace preferences {

namespace {

using Json = json_value::Json;
using import_constants::DefaultParameters;

// ---- defaults -------------------------------------------------------------

// Playback read-ahead in seconds (the radio's PREFETCH_CUSHION_SECONDS_DEFAULT).
constexpr int prefetch_cushion_seconds_default = 4;

// Far more than any settings file holds: a larger one is no settings file.
constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{16} << 20;

std::string date_text(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd(day);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

Json make_defaults()
{
    const Json empty = Json::object();
    const Json origin = Json::array({0, 0});
    Json d = Json::object();
    d["gui"] = {
        {"size", {1200, 800}},
        {"pos", nullptr},
        {"show_database", false},
        {"show_logbook", false},
        {"show_notebook", false},
        {"show_notebook_auto", false},
        {"show_log_tags", false},
        {"log_tags_dim", 20},
        {"log_tags_font_size", 12},
        {"hover_font_size", 13},
        {"time_display_left", "UTC"},
        {"time_display_offset_source", "SYSTEM"},
        {"time_display_utc_offset_h", 0},
        {"analysis_color_scheme", empty},
        {"carrier_view_color_scheme", empty},
        {"carrier_view_parameters", empty},
        {"carrier_view_batch_parameters", empty},
        {"carrier_view_auto_nc", false},
        {"flist_active_locations", {"All"}},
        {"manual_tuning_frequency_khz", nullptr},
        {"dpi_scaling", "auto"},
        {"export_color_scheme_selection", "default"},
    };
    d["load"] = {{"path", "."}};
    d["import"] = {
        {"path", "."},
        {"method", import_constants::ImportMethod::CARRIER_10K},
        {"parameters", empty},
        {"qth_uuid", ""},
        {"iq_channel_selection", "-"},
    };
    d["player"] = {
        {"volume", 0.5},
        {"highpass", 100},
        {"demodulator", "SAM"},
        {"balance", 0},
        {"agc", empty},
        {"noise_blanker", empty},
        {"frequency_resolution", "1.0"},
        {"finest_tuning_step_hz", 100},
        {"tuning_step_spacing_dp", 5},
        {"sound_device", ""},
        {"sound_device_api", ""},
        {"sound_device_keep_open", false},
        {"sound_device_mpx", ""},
        {"sound_device_mpx_api", ""},
        {"sound_device_mpx_prefilter", true},
        {"sound_device_mpx_wfm_signal", "MPX"},
        {"diversity_balance_max", 10},
        {"diversity_seconds_max_map", 20},
        {"diversity_seconds_nc_carrier", 40},
        {"diversity_seconds_nc_passband", 20},
        {"diversity_map_optimization", "nc"},
        {"sdr_sampling_rate_offset_manual", origin},
        {"neighbour_channel_9k", "9 kHz"},
        {"neighbour_channel_10k", "9 kHz"},
        {"fm_pre-emphasis", "50\u00b5s"},
        {"fsk_offset_hz", 1400},
        {"cw_offset_hz", 600},
        {"prefetch_cushion_seconds", prefetch_cushion_seconds_default},
    };
    d["recorder"] = {{"path_selection", constants::RecordPathSelection::CSV}, {"user_path", ""}, {"file_format", "WAV"}};
    d["interface"] = {
#ifdef _WIN32
        {"cat_serial_port_name", "COM15"},
#else
        {"cat_serial_port_name", "/dev/tty1"},
#endif
        {"cat_serial_port_mode", "OFF"},
        {"server_mode", "OFF"},
        {"server_port", 8765},
    };
    d["remote"] = {
        {"enabled", false},
        {"https_port", 8443},
        {"http_port", 8080},
        {"token", ""},
        {"layout_player", "right"},
        {"layout_buttons", "left"},
        {"mono_font_size", 15},
    };
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    d["update"] = {{"enable", "ask"}, {"next_check", date_text(today)}};
    d["log"] = {
        {"qth", "not set"},
        {"enable_mwlist_upload", false},
        {"enable_mwlist_upload_sw", false},
        {"resources_path", "."},
        {"window_pos", origin},
        {"enable_exact_frequency", true},
        {"logfile_import_path", "."},
        {"lru_countries", Json::array()},
        {"lru_languages", Json::array()},
        {"logbook_search_parameters", empty},
        {"export_settings", empty},
    };
    d["diversity_map"] = {{"window_pos", origin}};
    d["database"] = {
        {"frequency_match_tolerance", "AUTO"},
        {"shortwave_source", constants::ShortwaveSource::FMSCAN},
        {"mw_source", constants::ShortwaveSource::MWLIST},
        {"lw_source", constants::ShortwaveSource::FMSCAN},
        {"on_air_only", false},
    };
    d["aoki"] = {{"url", ""}};
    d["eibi"] = {{"url", ""}};
    d["credentials_mwlist"] = {{"email", ""}, {"omid", ""}};
    d["credentials_ilgradio"] = {{"user", ""}, {"password", ""}, {"list", "A"}};
    d["setup"] = {
        {"max_threads", 0},
        {"autosave_overview_image", true},
        {"autosave_overview_image_channels", false},
        {"autosave_carrier_view_image", false},
        {"autosave_carrier_view_image_xray", false},
        {"autosave_carrier_view_image_channels", false},
        {"fmlist_sourcepath", "."},
    };
    d["sdr"] = {
        {"enabled", false},
        {"device", ""},
        {"device_settings", empty},
        {"recording", empty},
        {"qth_uuid", ""},
    };
    d["version"] = {{"build", 0}};
    return d;
}

// ---- secrets --------------------------------------------------------------

struct SecretKey {
    const char* section;
    const char* key;
};
constexpr std::array<SecretKey, 3> secret_keys = {
    {{"credentials_ilgradio", "password"}, {"credentials_mwlist", "omid"}, {"remote", "token"}}};

const SecretSchema* secret_schema()
{
    static const SecretSchema schema = {
        "org.ostrela.Preferences",
        SECRET_SCHEMA_NONE,
        {{"section", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The calls of libsecret's simple password API (and glib's error release),
// resolved by name. The attributes follow the error as name, value, ...,
// nullptr.
struct SecretApi {
    gchar* (*password_lookup_sync)(const SecretSchema*, GCancellable*, GError**, ...);
    gboolean (*password_store_sync)(const SecretSchema*, const gchar* collection, const gchar* label,
                                    const gchar* password, GCancellable*, GError**, ...);
    gboolean (*password_clear_sync)(const SecretSchema*, GCancellable*, GError**, ...);
    void (*password_free)(gchar*);
    void (*error_free)(GError*);
};

// libsecret loaded at the first use of the secret store; none when the
// system lacks it.
const SecretApi* secret_api()
{
    return shared_library::functions<SecretApi>(
        {"libsecret-1.so.0", "libsecret-1.0.dylib"}, +[](const shared_library::Library& library, SecretApi& api) {
            library.resolve(api.password_lookup_sync, "secret_password_lookup_sync");
            library.resolve(api.password_store_sync, "secret_password_store_sync");
            library.resolve(api.password_clear_sync, "secret_password_clear_sync");
            library.resolve(api.password_free, "secret_password_free");
            library.resolve(api.error_free, "g_error_free");
        });
}

// The platform's secret store (libsecret). When it cannot be reached, the
// secrets live in this process for the rest of the run and are never
// written anywhere.
class SecretStore {
public:
    static SecretStore& instance()
    {
        static SecretStore store;
        return store;
    }

    std::optional<std::string> lookup(const SecretKey& k)
    {
        if (api_) {
            GError* error = nullptr;
            gchar* secret = api_->password_lookup_sync(secret_schema(), nullptr, &error, "section", k.section, "key",
                                                       k.key, nullptr);
            if (!failed(error)) {
                if (!secret)
                    return std::nullopt;
                std::string value(secret);
                api_->password_free(secret);
                return value;
            }
        }
        const auto it = run_only_.find(name(k));
        if (it == run_only_.end())
            return std::nullopt;
        return it->second;
    }

    // An empty value removes the entry.
    void store(const SecretKey& k, const std::string& value)
    {
        if (api_) {
            GError* error = nullptr;
            if (value.empty()) {
                api_->password_clear_sync(secret_schema(), nullptr, &error, "section", k.section, "key", k.key,
                                          nullptr);
            } else {
                const std::string label = "Ostrela " + name(k);
                api_->password_store_sync(secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                          nullptr, &error, "section", k.section, "key", k.key, nullptr);
            }
            if (!failed(error))
                return;
        }
        if (value.empty())
            run_only_.erase(name(k));
        else
            run_only_[name(k)] = value;
    }

private:
    static std::string name(const SecretKey& k) { return std::string(k.section) + "/" + k.key; }

    // The first failure (no session bus, no secret service) switches to
    // run-only secrets for good.
    bool failed(GError* error)
    {
        if (!error)
            return false;
        api_->error_free(error);
        api_ = nullptr;
        return true;
    }

    const SecretApi* api_ = secret_api();
    std::map<std::string, std::string> run_only_;
};

// ---- paths and values -----------------------------------------------------

// A "%Y-%m-%d" text as 00:00:00 UTC of that day: %Y four digits, %m and %d
// one or two; none for a text of another form or a day no calendar has.
std::optional<DateTime> date_of(const std::string& text)
{
    int year = 0;
    unsigned month = 0, day = 0;
    int used = 0;
    const auto digits_between = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        return to > from;
    };
    const auto dash1 = text.find('-');
    const auto dash2 = dash1 == std::string::npos ? std::string::npos : text.find('-', dash1 + 1);
    if (dash1 != 4 || dash2 == std::string::npos || dash2 - dash1 - 1 > 2 || text.size() - dash2 - 1 > 2
        || !digits_between(0, 4) || !digits_between(dash1 + 1, dash2) || !digits_between(dash2 + 1, text.size())
        || std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &year, &month, &day, &used) != 3
        || used != static_cast<int>(text.size()))
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!ymd.ok())
        return std::nullopt;
    return DateTime(std::chrono::sys_days(ymd));
}

// Top-level numbers beyond this size are damaged values, as in the filled maps.
constexpr double max_stored_number = 1e9;

// The numbers of keys whose readers take only a range; a value outside is
// as good as missing and is never written back. A key read held to its
// range (get_pref_clamped: gui/log_tags_font_size) keeps what the file holds.
struct StoredRange {
    const char* section;
    const char* key;
    double min;
    double max;
};
constexpr StoredRange stored_ranges[] = {
    {"gui", "log_tags_dim", 0, 100},
    {"gui", "hover_font_size", 1, 1000},
    {"player", "volume", 0, 1},
    {"player", "balance", -1, 1},
    {"player", "diversity_balance_max", 1, constants::diversity_balance_limit},
    {"player", "diversity_seconds_max_map", constants::diversity_seconds_min, constants::diversity_seconds_max},
    {"player", "diversity_seconds_nc_carrier", constants::diversity_seconds_min, constants::diversity_seconds_max},
    {"player", "diversity_seconds_nc_passband", constants::diversity_seconds_min, constants::diversity_seconds_max},
    {"interface", "server_port", 0, 65535},
    {"remote", "https_port", 0, 65535},
    {"remote", "http_port", 0, 65535},
    {"setup", "max_threads", 0, max_threads_limit},
};

// Keys that hold a "%Y-%m-%d" date.
constexpr std::pair<const char*, const char*> stored_dates[] = {{"update", "next_check"}};

// Whether a value from the file can stand for the key's default `def`: one
// of its kind (a finite number within ±max_stored_number, not a truth
// value, for a number; a text for a text, a list for a list, a map for a
// map), within the key's range and, for a date, a date text. A default of
// no value takes anything.
bool fits_key(std::string_view section, std::string_view key, const Json& v, const Json& def)
{
    if (def.is_null())
        return true;
    if (def.is_number()) {
        if (!v.is_number() || !(std::fabs(v.get<double>()) <= max_stored_number))
            return false;
        for (const auto& range : stored_ranges)
            if (section == range.section && key == range.key)
                return v.get<double>() >= range.min && v.get<double>() <= range.max;
        return true;
    }
    if (v.type() != def.type())
        return false;
    for (const auto& [date_section, date_key] : stored_dates)
        if (section == date_section && key == date_key)
            return date_of(v.get_ref<const std::string&>()).has_value();
    return true;
}

// A stored value as a debug line quotes it: at most 200 characters.
std::string quoted_value(const Json& v)
{
    std::string text = json_writer::dumps(v);
    constexpr std::size_t limit = 200;
    if (text.size() > limit)
        text = text.substr(0, limit) + "...";
    return text;
}

// round(x, 5) as Python does it: through the exact decimal expansion.
double round5(double x)
{
    if (!std::isfinite(x))
        return x;
    const std::string text = fmt::format("{:.5f}", x);
    return std::strtod(text.c_str(), nullptr);
}

// Numbers of the filled maps beyond this size are damaged values: every
// product the readers form with them stays within 64 bits.
constexpr double max_map_number = 1e9;

bool fits_number(const Json& v, bool whole)
{
    if (v.is_boolean())  // a truth value counts as 0 or 1, as Python's bool is an int
        return true;
    if (!v.is_number())
        return false;
    const double d = v.get<double>();
    return std::fabs(d) <= max_map_number && (!whole || d == std::trunc(d));
}

// A value read from the file in place of `def`: one of its kind (a finite,
// bounded number for a number, whole where the default is whole; a list of
// such numbers where the default lists numbers). A default of no value, or a
// list of anything else, takes any value.
bool fits_default(const Json& v, const Json& def)
{
    if (def.is_number())
        return fits_number(v, !def.is_number_float());
    if (def.is_array()) {
        if (!v.is_array())
            return false;
        if (def.empty() || def.front().is_number())
            return std::all_of(v.begin(), v.end(), [](const Json& x) { return fits_number(x, false); });
        return true;
    }
    return def.is_null() || v.type() == def.type();
}

// Adds each key of source that target lacks and puts the default in place of
// a value that does not fit it (as if it were missing); a target that is no
// map becomes an empty one first.
void fill_missing(Json& target, const Json& source)
{
    // an empty map takes the defaults whole, in one copy
    if (!target.is_object() || target.empty()) {
        target = source;
        return;
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        const auto slot = target.find(it.key());
        if (slot == target.end())
            target[it.key()] = it.value();
        else if (!fits_default(*slot, it.value()))
            *slot = it.value();
    }
}

std::unique_ptr<detail::Preferences>& pref_obj()
{
    static std::unique_ptr<detail::Preferences> store;
    return store;
}

detail::Preferences& store()
{
    if (!pref_obj())
        pref_obj() = std::make_unique<detail::Preferences>(false);
    return *pref_obj();
}

} // namespace

// ---- the store ------------------------------------------------------------

namespace detail {

const Value& defaults()
{
    static const Json d = make_defaults();
    return d;
}

Preferences::Preferences(bool failsafe_mode)
    : failsafe_mode_(failsafe_mode)
    , pref_(defaults())
    , file_(osapi_directories::get_preferences_path(), MAX_FILE_BYTES)
{
    load_preferences();
    set_missing_defaults();
}

std::optional<std::size_t> Preferences::secret_index(std::string_view module, std::string_view key)
{
    for (std::size_t i = 0; i < secret_keys.size(); ++i)
        if (module == secret_keys[i].section && key == secret_keys[i].key)
            return i;
    return std::nullopt;
}

void Preferences::resolve_secret(std::size_t index)
{
    static_assert(std::tuple_size_v<decltype(secret_resolved_)> == secret_keys.size());
    if (secret_resolved_[index])
        return;
    secret_resolved_[index] = true;
    const SecretKey& k = secret_keys[index];
    if (auto secret = SecretStore::instance().lookup(k))
        pref_[k.section][k.key] = *secret;
}

Value Preferences::get(std::string_view module, std::string_view key)
{
    if (const auto index = secret_index(module, key))
        resolve_secret(*index);
    const auto section = pref_.find(module);
    if (section == pref_.end())
        throw OSTRPrefNoSuchModuleException();
    const auto value = section->find(key);
    if (value == section->end())
        throw OSTRPrefNoSuchKeyException();
    return *value;
}

void Preferences::set(std::string_view module, std::string_view key, Value value)
{
    const auto section = pref_.find(module);
    if (section == pref_.end())
        throw OSTRPrefNoSuchModuleException();
    const auto slot = section->find(key);
    if (slot == section->end())
        throw OSTRPrefNoSuchKeyException();
    *slot = std::move(value);
    if (const auto index = secret_index(module, key))
        secret_resolved_[*index] = true;
}

bool Preferences::load_preferences()
{
    // never waited on: what is no regular file is damaged like text that is no JSON
    store_file::StoreFile::Document stored = file_.load();
    if (stored.state == store_file::StoreFile::State::damaged)
        debug::debug_print("preferences: " + stored.reason);
    if (stored.state != store_file::StoreFile::State::read)
        return false;
    Json data = std::move(stored.document);
    if (!data.is_object()) {
        file_.damaged();
        return false;
    }
    for (auto section = data.begin(); section != data.end(); ++section) {
        const auto known = pref_.find(section.key());
        if (known == pref_.end())
            continue;
        if (!section.value().is_object()) {
            file_.damaged();
            return false;
        }
        const Json& section_defaults = defaults().at(section.key());
        for (auto item = section.value().begin(); item != section.value().end(); ++item) {
            const auto def = section_defaults.find(item.key());
            if (def != section_defaults.end() && !fits_key(section.key(), item.key(), item.value(), *def)) {
                debug::debug_print("preferences: " + section.key() + "/" + item.key() + " " + quoted_value(item.value())
                                   + " cannot be used; the default " + json_writer::dumps(*def) + " stands");
                (*known)[item.key()] = *def;
                continue;
            }
            (*known)[item.key()] = item.value();
        }
    }
    return true;
}

void Preferences::set_missing_defaults()
{
    Json& gui = pref_["gui"];
    fill_missing(gui["analysis_color_scheme"], constants::analysis_color_scheme);
    fill_missing(gui["carrier_view_color_scheme"], constants::carrier_view_color_scheme);
    Json& parameters = pref_["import"]["parameters"];
    if (!parameters.is_object())
        parameters = Json::object();
    const Json& methods = DefaultParameters();
    // room for every method and the advanced settings at once: the map's
    // entries are copied whole when it grows
    parameters.get_ref<Json::object_t&>().reserve(parameters.size() + methods.size() + 1);
    for (auto method = methods.begin(); method != methods.end(); ++method) {
        Json& entry = parameters[method.key()];
        fill_missing(entry, method.value());
        for (const auto& range : import_constants::ParameterRanges) {
            const std::string key(range.key);
            const double v = entry[key].get<double>();  // a number now, as its default
            if (!(v >= range.min && v <= range.max))
                entry[key] = method.value()[key];
        }
    }
    fill_missing(parameters["advanced_settings"], import_constants::import_advanced_settings());
    fill_missing(gui["carrier_view_parameters"], constants::carrier_view_parameters);
}

Value Preferences::without_unneeded_data() const
{
    Json copy = pref_;
    const auto import = copy.find("import");
    if (import == copy.end() || !import->is_object() || !import->contains("parameters"))
        return copy;
    Json& parameters = (*import)["parameters"];
    if (!parameters.is_object())
        return copy;
    const Json& methods = DefaultParameters();
    for (auto method = methods.begin(); method != methods.end(); ++method) {
        const auto entry = parameters.find(method.key());
        if (entry == parameters.end() || !entry->is_object())
            continue;
        for (const auto key : import_constants::DoNotSaveParameterKeys)
            entry->erase(std::string(key));
        std::vector<std::string> unneeded;
        for (auto item = entry->begin(); item != entry->end(); ++item) {
            const auto def = method.value().find(item.key());
            if (def == method.value().end() || *def == item.value())
                unneeded.push_back(item.key());
        }
        for (const auto& key : unneeded)
            entry->erase(key);
    }
    return copy;
}

void Preferences::save()
{
    if (failsafe_mode_)
        return;
    // A secret nobody read or set is in the secret store already, unless
    // the file brought one in clear.
    for (std::size_t i = 0; i < secret_keys.size(); ++i) {
        const Json& value = pref_[secret_keys[i].section][secret_keys[i].key];
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            resolve_secret(i);
    }
    Json document = without_unneeded_data();
    for (std::size_t i = 0; i < secret_keys.size(); ++i) {
        const SecretKey& k = secret_keys[i];
        Json& value = document[k.section][k.key];
        if (secret_resolved_[i])
            SecretStore::instance().store(k, value.is_string() ? value.get<std::string>() : std::string());
        value = "";
    }
    file_.use_path(osapi_directories::get_preferences_path());
    file_.save(json_writer::dumps(document));
}

std::optional<store_file::KeptAside> Preferences::keep_damaged_file()
{
    if (failsafe_mode_)
        return std::nullopt;
    return file_.save_damaged([this] { save(); });
}

void drop_store() { pref_obj().reset(); }

} // namespace detail

// ---- module functions -----------------------------------------------------

Value get_pref(std::string_view module, std::string_view key) { return store().get(module, key); }

DateTime get_pref_date(std::string_view module, std::string_view key)
{
    const Value value = get_pref(module, key);
    const auto refuse = [&]() {
        return std::invalid_argument("time data " + json_writer::dumps(value) + " does not match format '%Y-%m-%d'");
    };
    if (!value.is_string())
        throw refuse();
    const auto date = date_of(value.get_ref<const std::string&>());
    if (!date)
        throw refuse();
    return *date;
}

void set_pref(std::string_view module, std::string_view key, Value value)
{
    if (value.is_number_float())
        value = round5(value.get<double>());
    store().set(module, key, std::move(value));
}

void set_pref(std::string_view module, std::string_view key, DateTime date)
{
    store().set(module, key, date_text(std::chrono::floor<std::chrono::days>(date)));
}

std::optional<store_file::KeptAside> keep_damaged_file() { return store().keep_damaged_file(); }

void save_pref()
{
    if (!pref_obj())
        return;
    set_pref("version", "build", version::program_build);
    pref_obj()->save();
}

std::optional<std::int64_t> whole_number(const Value& value, std::int64_t min, std::int64_t max)
{
    std::optional<std::int64_t> i;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            i = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        i = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // NaN fails the comparisons; 2^63 itself does not fit.
        const double d = value.get<double>();
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
            i = static_cast<std::int64_t>(d);
    }
    if (i && *i >= min && *i <= max)
        return i;
    return std::nullopt;
}

Value get_pref_checked(std::string_view module, std::string_view key, const std::function<bool(const Value&)>& valid)
{
    Value value = get_pref(module, key);
    if (valid(value))
        return value;
    return detail::defaults().at(std::string(module)).at(std::string(key));
}

std::int64_t get_pref_int(std::string_view module, std::string_view key, std::int64_t min, std::int64_t max)
{
    const Value value = get_pref_checked(module, key, [&](const Value& v) { return whole_number(v, min, max).has_value(); });
    return value.get<std::int64_t>();
}

bool get_pref_bool(std::string_view module, std::string_view key)
{
    return get_pref_checked(module, key, [](const Value& v) { return v.is_boolean(); }).get<bool>();
}

double get_pref_real(std::string_view module, std::string_view key, double min, double max)
{
    return get_pref_checked(module, key, [&](const Value& v) {
               return v.is_number() && v.get<double>() >= min && v.get<double>() <= max;
           }).get<double>();
}

double get_pref_clamped(std::string_view module, std::string_view key, double min, double max)
{
    const Value value = get_pref_checked(
        module, key, [](const Value& v) { return v.is_number() && std::isfinite(v.get<double>()); });
    return std::clamp(value.get<double>(), min, max);
}

Value get_pref_failsafe(std::string_view module, std::string_view key)
{
    return detail::Preferences(true).get(module, key);
}

} // namespace preferences
