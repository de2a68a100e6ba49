// The user's settings: 18 sections of keys in preferences.json, laid over
// built-in defaults. One store per process, made at the first get_pref or
// set_pref; the file is read once and written only by save_pref.
#pragma once

#include "base/store_file.h"

#include "base/json_value.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace preferences {

using Value = json_value::Json;
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// Programming errors: a section or key the store does not hold.
class OSTRPrefNoSuchModuleException : public std::runtime_error {
public:
    OSTRPrefNoSuchModuleException() : std::runtime_error("") {}
};
class OSTRPrefNoSuchKeyException : public std::runtime_error {
public:
    OSTRPrefNoSuchKeyException() : std::runtime_error("") {}
};

// The most worker threads setup/max_threads can ask for.
inline constexpr std::int64_t max_threads_limit = 4096;

// A copy of the stored value. Changing a container it returns changes
// nothing stored: write it back with set_pref.
Value get_pref(std::string_view module, std::string_view key);

// A value the file holds for a key of the defaults is taken only when it
// is of the default's kind (a finite number within ±1e9 for a number, a
// text for a text, ...), within the key's range where the store knows one
// and, for a date, a date text; anything else leaves the default in place
// (one debug line) and is never written back. Keys the defaults do not know
// keep what the file holds.
// A value read from the file may still be one the caller cannot use: these
// readers answer the key's built-in default in its place, as if it were
// missing.
// The stored value when `valid` accepts it, else the built-in default.
Value get_pref_checked(std::string_view module, std::string_view key, const std::function<bool(const Value&)>& valid);
// A stored whole number in [min, max] (an integer or a real without
// fraction), else the built-in default (which must be a whole number).
std::int64_t get_pref_int(std::string_view module, std::string_view key, std::int64_t min, std::int64_t max);
// A stored true/false, else the built-in default.
bool get_pref_bool(std::string_view module, std::string_view key);
// A stored finite number in [min, max], else the built-in default (which
// must be a number).
double get_pref_real(std::string_view module, std::string_view key, double min, double max);
// A stored finite number held to [min, max] (one past an end reads as that
// end: a range narrowed since an earlier build stored it), else the
// built-in default (which must be a number), held alike.
double get_pref_clamped(std::string_view module, std::string_view key, double min, double max);
// The value as a whole number in [min, max]; none for anything else
// (NaN, a fraction, out of range, not a number).
std::optional<std::int64_t> whole_number(const Value& value, std::int64_t min, std::int64_t max);

// A value stored as "%Y-%m-%d" text, as 00:00:00 UTC of that day. Throws
// std::invalid_argument for a value of another form.
DateTime get_pref_date(std::string_view module, std::string_view key);

// Stores a value for a key the store holds; a real is rounded to 5 decimals
// (values inside arrays and maps are stored as given).
void set_pref(std::string_view module, std::string_view key, Value value);
// Stores the calendar date (UTC) of a date-time as "%Y-%m-%d" text.
void set_pref(std::string_view module, std::string_view key, DateTime date);

// Records the build number in version/build and writes the file; does
// nothing when this process has not made its store. Errors (folder not
// writable, disk full) reach the caller; the old file then stays.
void save_pref();

// A preferences file that could not be read: the store's first save made
// now, which keeps it aside; where it is kept, once; none when it read.
std::optional<store_file::KeptAside> keep_damaged_file();

// The file's value (or the default) from a fresh store that never writes;
// the process's store is neither made nor used.
Value get_pref_failsafe(std::string_view module, std::string_view key);

namespace detail {

// The built-in defaults of every section and key.
const Value& defaults();

class Preferences {
public:
    explicit Preferences(bool failsafe_mode);

    Value get(std::string_view module, std::string_view key);
    void set(std::string_view module, std::string_view key, Value value);
    void save();
    // The document save writes: import parameters pruned to what differs
    // from the defaults, keys never stored removed.
    Value without_unneeded_data() const;
    void set_missing_defaults();
    // Reads the file over the values in memory; false when it failed.
    bool load_preferences();
    // The first save after a damaged read, made now: where the file is kept.
    std::optional<store_file::KeptAside> keep_damaged_file();

private:
    // Which secret a key is, if it is one.
    static std::optional<std::size_t> secret_index(std::string_view module, std::string_view key);
    // Takes a secret from the secret store at its first use (read, write or
    // save), so a run that needs none never loads the store's client.
    void resolve_secret(std::size_t index);

    bool failsafe_mode_;
    Value pref_;
    std::array<bool, 3> secret_resolved_{};
    store_file::StoreFile file_;
};

// Forgets the process's store, so the next get_pref reads the file anew.
void drop_store();

} // namespace detail

} // namespace preferences
