// Strongest-carrier grids and the grids they are made of.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace carrier_count {

// Each strongest-carrier grid and its base grid, in the order grids are added.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> GRIDS{{
    {"analysis_9k_cc", "analysis_9k"},
    {"analysis_10k_cc", "analysis_10k"},
}};

// The grid a strongest-carrier grid is made of; any other name unchanged.
inline std::string base_analysis(std::string_view analysis_name)
{
    for (const auto& [grid, base] : GRIDS)
        if (grid == analysis_name)
            return std::string(base);
    return std::string(analysis_name);
}

} // namespace carrier_count
