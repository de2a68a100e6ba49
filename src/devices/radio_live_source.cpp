#include "devices/radio_live_source.h"

#include <string>

namespace radio_live_source {

namespace {

bool adjustable_key(const std::string& k)
{
    return k == "gains" || k == "agc" || k == "settings" || k == "deferred_settings";
}

// every fixed key of a is in b with the same value
bool fixed_keys_within(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b)
{
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (adjustable_key(it.key()))
            continue;
        auto other = b.find(it.key());
        if (other == b.end() || *other != it.value())
            return false;
    }
    return true;
}

}  // namespace

bool adjustable(const nlohmann::ordered_json& current, const nlohmann::ordered_json& wanted)
{
    const auto empty = nlohmann::ordered_json::object();
    const auto& c = current.is_object() ? current : empty;
    const auto& w = wanted.is_object() ? wanted : empty;
    if (c.contains("agc") != w.contains("agc"))
        return false;
    return fixed_keys_within(c, w) && fixed_keys_within(w, c);
}

}  // namespace radio_live_source
