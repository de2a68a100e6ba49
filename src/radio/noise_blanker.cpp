#include "radio/noise_blanker.h"

#include "radio/audio_agc.h"

namespace noise_blanker {

namespace {

Settings complete(const Settings& base, const nlohmann::ordered_json& given)
{
    Settings s = base;
    if (given.is_object())
        for (auto it = s.begin(); it != s.end(); ++it)
            if (given.contains(it.key()) && given[it.key()].type() == it.value().type())
                it.value() = given[it.key()];
    return s;
}

}  // namespace

Settings defaults()
{
    return Settings{{"enabled", true},       {"sensitivity", 0.5},    {"guard_ms", 0.1},
                    {"max_width_ms", 3.0},   {"max_blanked_pct", 15}, {"fill", "interpolate"}};
}

std::map<std::string, Settings> load_all(const nlohmann::ordered_json& stored)
{
    std::map<std::string, Settings> all;
    for (const auto& [group, members] : audio_agc::GROUPS()) {
        Settings base = defaults();
        if (group == "WFM" || group == "NFM")
            base["enabled"] = false;
        const bool have = stored.is_object() && stored.contains(group);
        all[group] = complete(base, have ? stored[group] : nlohmann::ordered_json());
    }
    return all;
}

nlohmann::ordered_json to_store(const std::map<std::string, Settings>& settings_all)
{
    nlohmann::ordered_json given = nlohmann::ordered_json::object();
    for (const auto& [group, settings] : settings_all)
        given[group] = settings;
    const auto complete_all = load_all(given);
    const auto defaults_all = load_all(nullptr);
    nlohmann::ordered_json stored = nlohmann::ordered_json::object();
    for (const auto& [group, members] : audio_agc::GROUPS()) {
        nlohmann::ordered_json differs = nlohmann::ordered_json::object();
        const Settings& base = defaults_all.at(group);
        for (const auto& [key, value] : complete_all.at(group).items())
            if (value != base.at(key))
                differs[key] = value;
        if (!differs.empty())
            stored[group] = differs;
    }
    return stored;
}

NoiseBlanker::NoiseBlanker(const std::optional<Settings>& settings)
    : settings_(complete(defaults(), settings.value_or(Settings())))
{
}

bool NoiseBlanker::enabled() const
{
    return settings_.at("enabled").get<bool>();
}

void NoiseBlanker::set_settings(const Settings& settings)
{
    settings_ = complete(defaults(), settings);
}

void NoiseBlanker::reset()
{
    backoff_db_ = 0;
    events_ = blanked_samples_ = core_samples_ = 0;
}

int NoiseBlanker::process(std::span<std::complex<double>>, double, std::size_t core_start, std::size_t core_stop)
{
    core_samples_ += std::int64_t(core_stop - core_start);
    return 0;
}

std::optional<Report> NoiseBlanker::take_report(double sample_rate)
{
    if (!(sample_rate > 0) || double(core_samples_) < sample_rate)
        return std::nullopt;
    const double seconds = double(core_samples_) / sample_rate;
    Report r{double(events_) / seconds, 100.0 * double(blanked_samples_) / double(core_samples_), backoff_db_};
    events_ = blanked_samples_ = core_samples_ = 0;
    return r;
}

}  // namespace noise_blanker
