// Strongest-carrier grids: the grids they are made of, and the fixed-size
// carrier tables of one analysis row.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carrier_count {

// Carrier places per channel and row.
inline constexpr int MAX_COUNT = 5;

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

// The strongest carriers of one row for one I/Q channel: num_channels lines
// of MAX_COUNT places each (line-major), place 0 the strongest. Empty places
// hold SNR -infinity and offset NaN.
struct CarrierTables {
    int num_channels = 0;
    std::vector<float> snr;     // dB
    std::vector<float> offset;  // Hz from the channel centre

    float snr_at(int channel, int place) const { return snr[static_cast<std::size_t>(channel * MAX_COUNT + place)]; }
    float offset_at(int channel, int place) const
    {
        return offset[static_cast<std::size_t>(channel * MAX_COUNT + place)];
    }
};

// The tables of a row's carrier list as a document holds it (per channel a
// list of [offset Hz, SNR dB] pairs, strongest first), or of null for a row
// without carriers. Lists beyond num_channels and carriers beyond MAX_COUNT
// are dropped. Throws std::invalid_argument for a carrier that is not a pair
// of numbers, or a list that is not a list.
CarrierTables padded(const nlohmann::ordered_json& carriers, int num_channels);

} // namespace carrier_count
