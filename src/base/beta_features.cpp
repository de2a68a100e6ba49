/*
 * Decides which features under development this run shows and answers questions about them from
 * any thread. A load takes every known name in a development build, or in a release the known
 * names found in the opt-in file, and puts the result in one mutex-guarded state. Questions read
 * that state and trigger the load themselves when none has happened yet. A later explicit load
 * replaces the earlier result.
 */
#include "base/beta_features.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/store_file.h"
#include "base/version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <sstream>

namespace beta_features {
namespace {

struct State {
    std::mutex mutex;
    std::atomic<bool> loaded{false};
    std::set<std::string> enabled;
    std::vector<std::string> unlocked;
};

State& state()
{
    static State s;
    return s;
}

std::string trim_lower(const std::string& s)
{
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    // The last non-blank exists because the first was found: "  Web_Client\n" gives b = 2 and last
    // = 11, so 10 characters, "web_client".
    return helpers::lower(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The first question may come from several threads at once: one loads.
void ensure_loaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // An explicit load() or load_as() made earlier stands; without this check the first
        // question would overwrite it with the build's own choice.
        if (!state().loaded.load(std::memory_order_acquire))
            load();
    });
}

} // namespace

const std::vector<std::string>& FEATURES()
{
    static const std::vector<std::string> features{MW_CARRIERS, WEB_CLIENT};
    return features;
}

std::string TITLE(const std::string& feature)
{
    if (feature == MW_CARRIERS)
        return "MW Carriers";
    if (feature == WEB_CLIENT)
        return "Web Client";
    return {};
}

std::set<std::string> _read_file()
{
    std::set<std::string> names;
    try {
        // The JSON reader refuses a byte-order mark as Python's json module
        // does, and invalid UTF-8 inside strings; a list of names is small.
        const store_file::StoreFile::Document stored =
            store_file::StoreFile(osapi_directories::get_betatest_path(), 1 << 20).load();
        const auto& doc = stored.document;
        if (stored.state != store_file::StoreFile::State::read || !doc.is_array())
            return names;
        const auto& features = FEATURES();
        for (const auto& element : doc) {
            if (!element.is_string())
                continue;
            std::string name = trim_lower(element.get<std::string>());
            // Unknown names are dropped here, and the set absorbs duplicates.
            if (std::find(features.begin(), features.end(), name) != features.end())
                names.insert(name);
        }
    } catch (...) {
        // Names gathered before the exception are dropped too.
        return {};
    }
    return names;
}

std::set<std::string> load() { return load_as(version::is_release); }

std::set<std::string> load_as(bool is_release)
{
    std::set<std::string> enabled;
    std::vector<std::string> unlocked;
    if (is_release) {
        enabled = _read_file();
        for (const auto& f : FEATURES())
            if (enabled.count(f))
                unlocked.push_back(f);
    } else {
        // `unlocked` stays empty here, so a development build prints no line and unlocked()
        // returns no titles.
        enabled.insert(FEATURES().begin(), FEATURES().end());
    }
    if (!unlocked.empty()) {
        std::string line = "Beta features enabled: ";
        for (std::size_t i = 0; i < unlocked.size(); ++i)
            line += (i ? ", " : "") + unlocked[i];
        debug::debug_print(line);
    }
    State& s = state();
    // Taken only after the file is read; both members change under one lock, so no reader sees
    // them from different loads.
    std::lock_guard lock(s.mutex);
    s.enabled = enabled;
    s.unlocked = std::move(unlocked);
    s.loaded.store(true, std::memory_order_release);
    return enabled;
}

bool enabled(const std::string& feature)
{
    // Must come before the lock: loading takes the same non-recursive mutex.
    ensure_loaded();
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.enabled.count(feature) > 0;
}

std::vector<std::string> unlocked()
{
    ensure_loaded();
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> titles;
    for (const auto& f : s.unlocked)
        titles.push_back(TITLE(f));
    return titles;
}

} // namespace beta_features
