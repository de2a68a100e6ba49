#include "devices/sdr_calibration.h"

#include "base/helpers.h"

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
