#include "devices/sdr_calibration.h"

#include "base/helpers.h"
#include "base/import_constants.h"

#include <fmt/format.h>

#include <algorithm>

#include <cmath>

namespace sdr_calibration {

std::optional<std::string> validate_manual_deviations(const nlohmann::ordered_json& settings)
{
    const struct {
        const char* key;
        const char* name;
    } deviations[] = {{"calibration_manual_deviation_absolute", "Deviation Abs"},
                      {"calibration_manual_deviation_linear", "Deviation Lin"}};
    for (const auto& d : deviations) {
        std::optional<double> value;
        if (settings.is_object() && settings.contains(d.key)) {
            const auto& v = settings[d.key];
            if (v.is_number())
                value = v.get<double>();
            else if (v.is_string())
                value = helpers::to_real(v.get<std::string>());
        }
        if (!value)
            return std::string(d.name) + " must be a real value.";
        // NaN compares false and so is refused as well.
        if (!(std::fabs(*value) <= MANUAL_DEVIATION_LIMIT))
            return std::string(d.name) + " must be between -" + std::to_string(MANUAL_DEVIATION_LIMIT) + " and " +
                   std::to_string(MANUAL_DEVIATION_LIMIT) + ".";
    }
    return std::nullopt;
}

} // namespace sdr_calibration

namespace sdr_calibration {

namespace {

using J = nlohmann::ordered_json;
using CM = import_constants::CalibrationMethod;

constexpr double REFERENCE_MARGIN_HZ = 200;
constexpr int PASSIVE_MINIMUM_SLOTS = 10;

std::string method_of(const J& s)
{
    if (!s.is_object() || !s.contains("calibration_method") || !s["calibration_method"].is_string())
        return CM::OFF;
    return s["calibration_method"].get<std::string>();
}

std::optional<double> real(const J& s, const char* key)
{
    if (!s.is_object() || !s.contains(key))
        return std::nullopt;
    const J& v = s[key];
    if (v.is_number())
        return v.get<double>();
    if (v.is_string())
        return helpers::to_real(v.get<std::string>());
    return std::nullopt;
}

std::optional<long long> whole_hz(const J& s, const char* key)
{
    const auto v = real(s, key);
    if (!v || !std::isfinite(*v) || *v != std::trunc(*v) || std::fabs(*v) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(*v);
}

std::string frequency_text(double hz, bool mhz)
{
    return fmt::format("{:g} ", hz / (mhz ? 1e6 : 1e3)) + (mhz ? "MHz" : "kHz");
}

// Medium-wave channels of the raster inside the reference range.
int passive_slots(bool ten_khz, double lowest, double highest)
{
    const int spacing = ten_khz ? 10000 : 9000;
    const int first = ten_khz ? 530000 : 531000;
    const int last = ten_khz ? 1700000 : 1602000;
    int count = 0;
    for (int f = first; f <= last; f += spacing)
        if (lowest <= f && f <= highest)
            ++count;
    return count;
}

}  // namespace

const nlohmann::ordered_json& DEFAULTS()
{
    static const J d = [] {
        const auto& f10k = import_constants::DefaultParameters().at(import_constants::ImportMethod::CARRIER_10K);
        return J{
            {"calibration_method", CM::OFF},
            {"calibration_reference1_hz", 460000},
            {"calibration_reference2_hz", 1766400},
            {"calibration_sdr_clock_deviation", 1.0},
            {"calibration_manual_deviation_absolute", 0.0},
            {"calibration_manual_deviation_linear", 0.0},
            {"calibration_preset_name", nullptr},
            {"calibration_interval_minutes", f10k.at("calibration_interval_minutes")},
            {"calibration_measurements_per_interval", f10k.at("calibration_measurements_per_interval")},
        };
    }();
    return d;
}

bool measures(const nlohmann::ordered_json& settings)
{
    const std::string m = method_of(settings);
    return m == CM::KNOWN_1 || m == CM::KNOWN_2 || m == CM::KNOWN_1_ABS || m == CM::PASSIVE || m == CM::PASSIVE_10K;
}

bool calibrates(const nlohmann::ordered_json& settings)
{
    return measures(settings) || method_of(settings) == CM::MANUAL;
}

std::optional<std::string> validate_settings(const nlohmann::ordered_json& settings, double center_frequency_hz,
                                             double sampling_rate_hz)
{
    const std::string m = method_of(settings);
    if (m == CM::MANUAL)
        return validate_manual_deviations(settings);
    if (!measures(settings))
        return std::nullopt;
    const double half = sampling_rate_hz / 2.0;
    const double lowest = center_frequency_hz - half + REFERENCE_MARGIN_HZ;
    const double highest = center_frequency_hz + half - REFERENCE_MARGIN_HZ;
    if (m == CM::PASSIVE || m == CM::PASSIVE_10K) {
        const bool ten = m == CM::PASSIVE_10K;
        const int count = passive_slots(ten, lowest, highest);
        if (count < PASSIVE_MINIMUM_SLOTS)
            return "Passive calibration needs at least " + std::to_string(PASSIVE_MINIMUM_SLOTS) +
                   " medium wave channels of the " + (ten ? "10" : "9") +
                   " kHz raster in the received band; this one holds " + std::to_string(count) +
                   ". Widen the bandwidth, move the centre frequency further into medium wave, or choose another "
                   "calibration method.";
        return std::nullopt;
    }
    const auto r1 = whole_hz(settings, "calibration_reference1_hz");
    const auto r2 = whole_hz(settings, "calibration_reference2_hz");
    const double largest = std::max({highest, std::fabs(static_cast<double>(r1.value_or(0))),
                                      std::fabs(static_cast<double>(r2.value_or(0)))});
    const bool mhz = largest >= 1e6;
    const std::string band =
        "the band this session receives (" + frequency_text(lowest, mhz) + " to " + frequency_text(highest, mhz) + ")";
    auto check = [&](const std::optional<long long>& ref, const char* n) -> std::optional<std::string> {
        if (!ref || *ref <= 0)
            return std::string("Calibration reference #") + n + " must be a whole number of Hz.";
        if (!(lowest <= *ref && *ref <= highest))
            return std::string("Calibration reference #") + n + " (" + frequency_text(static_cast<double>(*ref), mhz) +
                   ") is outside " + band + ". Move the centre frequency or widen the bandwidth on the Frequency page.";
        return std::nullopt;
    };
    if (!(m == CM::KNOWN_2 && r1 && *r1 == 0))
        if (auto msg = check(r1, "1"))
            return msg;
    if (m == CM::KNOWN_2)
        return check(r2, "2");
    if (m == CM::KNOWN_1) {
        const auto factor = real(settings, "calibration_sdr_clock_deviation");
        if (!factor)
            return std::string("SDR Clock Deviation must be a real value.");
        if (!(CLOCK_DEVIATION_MIN <= *factor && *factor <= CLOCK_DEVIATION_MAX))
            return std::string("SDR Clock Deviation must be between 0.9 and 1.1.");
    }
    return std::nullopt;
}

nlohmann::ordered_json get_analysis_settings(const nlohmann::ordered_json& settings)
{
    if (!calibrates(settings) && method_of(settings) != CM::SDR_HW)
        return nullptr;
    auto nonzero_or = [&](const char* key, double fallback) {
        const auto v = real(settings, key);
        return v && std::isfinite(*v) && *v != 0 ? *v : fallback;
    };
    const double interval_default = DEFAULTS()["calibration_interval_minutes"].get<double>();
    const double count_default = DEFAULTS()["calibration_measurements_per_interval"].get<double>();
    const auto factor = real(settings, "calibration_sdr_clock_deviation");
    return J{
        {"method", method_of(settings)},
        {"reference1_hz", whole_hz(settings, "calibration_reference1_hz").value_or(0)},
        {"reference2_hz", whole_hz(settings, "calibration_reference2_hz").value_or(0)},
        {"sdr_clock_deviation", factor && std::isfinite(*factor) ? *factor : 1.0},
        {"deviation_absolute", nonzero_or("calibration_manual_deviation_absolute", 0.0)},
        {"deviation_linear", nonzero_or("calibration_manual_deviation_linear", 0.0)},
        {"interval_minutes", nonzero_or("calibration_interval_minutes", interval_default)},
        {"measurements_per_interval", static_cast<long long>(nonzero_or("calibration_measurements_per_interval",
                                                                        count_default))},
    };
}

}  // namespace sdr_calibration
