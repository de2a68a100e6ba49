#include "radio/neighbour_eliminator.h"

#include "base/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace neighbour_eliminator {

namespace {

struct Limit {
    double minimum, maximum, step;
};

const std::map<std::string, Limit>& LIMITS()
{
    static const std::map<std::string, Limit> limits{
        {"offset_khz", {0.5, 12.5, 0.1}}, {"bandwidth_khz", {1.0, 11.0, 0.5}}, {"depth_db", {3.0, 40.0, 1.0}}};
    return limits;
}

double clamped(const std::string& key, double value)
{
    const Limit& l = LIMITS().at(key);
    value = std::isnan(value) ? l.minimum : std::min(l.maximum, std::max(l.minimum, value));
    const double count = std::nearbyint((value - l.minimum) / l.step);  // halves to even
    return std::nearbyint((l.minimum + count * l.step) * 1e6) / 1e6;
}

std::optional<double> number_of(const nlohmann::ordered_json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size())
            return d;
    }
    return std::nullopt;
}

}  // namespace

const Settings& DEFAULTS()
{
    static const Settings defaults{{"offset_khz", nullptr}, {"bandwidth_khz", nullptr}, {"depth_db", DEPTH_FULL_DB}};
    return defaults;
}

Settings sanitize_side(std::string_view side, const nlohmann::ordered_json& stored)
{
    Settings result = DEFAULTS();
    if (!stored.is_object())
        return result;
    for (auto& [key, value] : result.items()) {
        const auto it = stored.find(key);
        if (it == stored.end() || it->is_null() || it->is_boolean())
            continue;
        const auto number = number_of(*it);
        if (!number)
            continue;
        if (key == "offset_khz") {
            const double magnitude = clamped(key, std::fabs(*number));
            value = side == "left" ? -magnitude : magnitude;
        } else {
            value = clamped(key, *number);
        }
    }
    return result;
}

Settings sanitize(const nlohmann::ordered_json& stored)
{
    Settings result = Settings::object();
    for (const char* side : SIDES) {
        const bool have = stored.is_object() && stored.contains(side);
        result[side] = sanitize_side(side, have ? stored[side] : nlohmann::ordered_json());
    }
    return result;
}

nlohmann::ordered_json stored_form(const nlohmann::ordered_json& settings)
{
    const Settings complete = sanitize(settings);
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    for (const char* side : SIDES) {
        nlohmann::ordered_json differs = nlohmann::ordered_json::object();
        for (const auto& [key, value] : complete[side].items())
            if (value != DEFAULTS()[key])
                differs[key] = value;
        if (!differs.empty())
            result[side] = differs;
    }
    return result.empty() ? nlohmann::ordered_json() : result;
}

double auto_bandwidth_khz(double offset_khz) { return std::min(11.0, std::max(6.0, std::fabs(offset_khz) + 1.0)); }

double factor(double depth_db) { return depth_db >= DEPTH_FULL_DB ? 1.0 : 1.0 - std::pow(10.0, -depth_db / 20.0); }

nlohmann::ordered_json spec(const nlohmann::ordered_json& side_settings, double raster_offset_khz)
{
    const auto& o = side_settings["offset_khz"];
    const auto& b = side_settings["bandwidth_khz"];
    const double offset = o.is_number() ? o.get<double>() : raster_offset_khz;
    const double bandwidth = b.is_number() ? b.get<double>() : auto_bandwidth_khz(offset);
    return nlohmann::ordered_json::array({static_cast<long long>(std::nearbyint(offset * 1000)),
                                          static_cast<long long>(std::nearbyint(bandwidth * 1000)),
                                          factor(side_settings["depth_db"].get<double>())});
}

NeighbourEliminator::NeighbourEliminator(double offset_hz, double bandwidth_hz, double factor,
                                         double sample_rate, int overlap, int blocks_per_second)
    : offset_hz_(offset_hz), bandwidth_hz_(bandwidth_hz), factor_(factor), sample_rate_(sample_rate),
      overlap_(overlap), blocks_per_second_(blocks_per_second)
{
}

void NeighbourEliminator::process(std::span<std::complex<double>>) {}

void NeighbourEliminator::reset() {}

void NeighbourEliminator::retune() {}

bool NeighbourEliminator::matches(double offset_hz, double bandwidth_hz, double sample_rate, int overlap,
                                  int blocks_per_second) const
{
    return offset_hz == offset_hz_ && bandwidth_hz == bandwidth_hz_ && sample_rate == sample_rate_ &&
           overlap == overlap_ && blocks_per_second == blocks_per_second_;
}

std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current,
                                         const nlohmann::ordered_json& specs, double sample_rate, int overlap,
                                         int blocks_per_second)
{
    std::vector<NeighbourEliminator> out;
    if (sample_rate == 0 || overlap == 0 || blocks_per_second == 0 || !specs.is_array())
        return out;
    for (const auto& spec : specs) {
        const double offset = spec.at(0).get<double>();
        const double bandwidth = spec.at(1).get<double>();
        const double factor = spec.at(2).get<double>();
        if (std::abs(offset) + bandwidth / 2 > sample_rate / 2) {
            debug::debug_print("warning: eliminator exceeding sample_rate / 2 was omitted");
            continue;
        }
        auto it = std::find_if(current.begin(), current.end(), [&](const NeighbourEliminator& e) {
            return e.matches(offset, bandwidth, sample_rate, overlap, blocks_per_second);
        });
        if (it != current.end()) {
            it->set_factor(factor);
            out.push_back(std::move(*it));
            current.erase(it);
        } else {
            out.emplace_back(offset, bandwidth, factor, sample_rate, overlap, blocks_per_second);
        }
    }
    return out;
}

}  // namespace neighbour_eliminator
