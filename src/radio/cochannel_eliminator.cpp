#include "radio/cochannel_eliminator.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace cochannel_eliminator {

const nlohmann::ordered_json& DEFAULTS()
{
    static const nlohmann::ordered_json defaults{{"restore_db", 4.0}, {"search_hz", 12.0}};
    return defaults;
}

nlohmann::ordered_json sanitize(const nlohmann::ordered_json& settings)
{
    static const std::map<std::string, std::pair<double, double>> limits{{"restore_db", {0.0, 10.0}},
                                                                         {"search_hz", {2.0, 80.0}}};
    nlohmann::ordered_json result = DEFAULTS();
    if (!settings.is_object())
        return result;
    for (auto& [key, value] : result.items()) {
        const auto it = settings.find(key);
        if (it == settings.end() || !it->is_number() || std::isnan(it->get<double>()))
            continue;
        const auto [low, high] = limits.at(key);
        value = std::clamp(it->get<double>(), low, high);
    }
    return result;
}

CochannelEliminator::CochannelEliminator(double sample_rate, int overlap)
    : sample_rate_(sample_rate), overlap_(overlap)
{
}

bool CochannelEliminator::matches(double sample_rate, int overlap) const
{
    return sample_rate == sample_rate_ && overlap == overlap_;
}

void CochannelEliminator::set_settings(const nlohmann::ordered_json& settings)
{
    settings_ = settings;
}

void CochannelEliminator::set_manual_carrier(std::optional<double> hz)
{
    manual_carrier_ = hz;
}

void CochannelEliminator::process(std::span<std::complex<double>>, bool, std::optional<double>) {}

void CochannelEliminator::reset(bool) {}

}  // namespace cochannel_eliminator
