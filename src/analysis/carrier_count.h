// Strongest-carrier grids: the grids drawn from the carrier lists of MW
// Carriers rows, coloured by runs of one strongest carrier. Holds the grid
// table, the conversion of a row's carrier lists into fixed arrays, the tone
// table (which colour table each cell is drawn from) and the colour table.
// Pure functions only; no GUI toolkit, no preferences.
#pragma once

#include "base/constants.h"

#include "base/json_value.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carrier_count {

// Carriers kept per channel and line.
inline constexpr int MAX_COUNT = 5;
// A strongest carrier is another one only when strictly further than this, Hz.
inline constexpr double CHANGE_TOLERANCE_HZ = 1.0;

// Colour-table indices; each channel's highlight table follows its signal table.
inline constexpr int HIDDEN = 0;
inline constexpr int CHANNEL_1_SIGNAL = 1;
inline constexpr int CHANNEL_2_SIGNAL = 3;

// Each strongest-carrier grid and its base grid, in the order grids are added.
inline constexpr const auto& GRIDS = constants::STRONGEST_CARRIER_GRIDS;
using constants::base_analysis;

// Carrier arrays (snr, offset), row-major with MAX_COUNT places per channel
// (and per row when stacked). Empty places: SNR -inf, offset NaN.
struct CarrierArrays {
    std::vector<float> snr;
    std::vector<float> offset;

    float snr_at(std::size_t channel, std::size_t place) const { return snr[channel * MAX_COUNT + place]; }
    float offset_at(std::size_t channel, std::size_t place) const { return offset[channel * MAX_COUNT + place]; }
};

// One row's `carriers` / `carriers_b` list as the document has it (null
// allowed) as arrays of num_channels x MAX_COUNT. Surplus channels and pairs
// are ignored. Throws std::invalid_argument for a pair that is not two numbers.
CarrierArrays padded(const json_value::Json& carriers, std::size_t num_channels);

// Per cell (every MAX_COUNT places), the offset of place 0 where its SNR
// reaches db_min (compared in 32-bit floats), else NaN.
std::vector<float> dominant_offsets(std::span<const float> snr, std::span<const float> offset, double db_min);

// Tone table: rows x channels, each 1..4 (channel 1 signal/highlight,
// channel 2 signal/highlight). Built from the louder side of every cell
// (1: channel B) and the dominant offsets (NaN: none), both rows x channels.
std::vector<std::int8_t> tones_from(std::span<const std::uint8_t> louder_b, std::span<const double> dominant,
                                    std::size_t rows, std::size_t num_channels);

// Stacked carrier arrays of the rows' field (`carriers` or `carriers_b`, an
// optional CarrierArrays of num_channels x MAX_COUNT); rows without it keep the fills.
template <class Row, class Field>
CarrierArrays _stacked(std::span<const Row> intervals, Field field, std::size_t num_channels)
{
    const std::size_t cell = num_channels * MAX_COUNT;
    CarrierArrays out;
    out.snr.assign(intervals.size() * cell, -INFINITY);
    out.offset.assign(intervals.size() * cell, NAN);
    for (std::size_t r = 0; r < intervals.size(); ++r) {
        const std::optional<CarrierArrays>& c = intervals[r].*field;
        if (!c)
            continue;
        const std::size_t n = std::min(cell, c->snr.size());
        std::copy_n(c->snr.begin(), n, out.snr.begin() + static_cast<std::ptrdiff_t>(r * cell));
        std::copy_n(c->offset.begin(), n, out.offset.begin() + static_cast<std::ptrdiff_t>(r * cell));
    }
    return out;
}

// Tone table of a whole grid. Row needs `signal`, `noise`, `signal_b`,
// `noise_b` (indexable per channel; the _b lists only for channel "ab") and
// `carriers`, `carriers_b` (std::optional<CarrierArrays>). channel: "a", "b"
// or "ab" (the picture of both channels); any other text colours nothing.
template <class Row>
std::vector<std::int8_t> tones(std::span<const Row> intervals, std::size_t num_channels, double db_min,
                               std::string_view channel)
{
    const std::size_t n = intervals.size();
    const std::size_t C = num_channels;
    if (n == 0)
        return {};
    std::vector<std::uint8_t> louder_b(n * C, channel == "b" ? 1 : 0);
    if (channel == "ab")
        for (std::size_t r = 0; r < n; ++r) {
            const Row& row = intervals[r];
            for (std::size_t c = 0; c < C; ++c)
                louder_b[r * C + c] = static_cast<double>(row.signal_b[c]) - static_cast<double>(row.noise_b[c]) >
                                      static_cast<double>(row.signal[c]) - static_cast<double>(row.noise[c]);
        }
    std::vector<double> dominant(n * C, NAN);
    auto fill = [&](const CarrierArrays& stacked, std::uint8_t side) {
        const std::vector<float> d = dominant_offsets(stacked.snr, stacked.offset, db_min);
        for (std::size_t i = 0; i < n * C; ++i)
            if (louder_b[i] == side)
                dominant[i] = d[i];
    };
    if (channel == "a" || channel == "ab")
        fill(_stacked(intervals, &Row::carriers, C), 0);
    if (channel == "b" || channel == "ab")
        fill(_stacked(intervals, &Row::carriers_b, C), 1);
    return tones_from(louder_b, dominant, n, C);
}

// Colour table packed as (5, 512, 3, 3) unsigned 8-bit values: table
// (HIDDEN, channel 1 signal, highlight, channel 2 signal, highlight), cell
// value 0..511, tone (centre, beside, outer), RGB.
std::vector<std::uint8_t> pixel_colors(const json_value::Json& analysis_color_scheme,
                                       bool is_dual_channel_analysis, std::string_view iq_channel_selection);

} // namespace carrier_count
