/*
 * Turns carrier lists into fixed arrays, picks each cell's strongest carrier, and follows it row
 * by row to choose a colour table. The tone values index the tables that pixel_colors lays out, so
 * both must keep the same numbering.
 */
#include "analysis/carrier_count.h"

#include "base/helpers_colours.h"

#include <stdexcept>

namespace carrier_count {

CarrierArrays padded(const json_value::Json& carriers, std::size_t num_channels)
{
    CarrierArrays out;
    // With these fills an empty place fails a finite threshold, and even a threshold of -infinity
    // yields only a NaN offset.
    out.snr.assign(num_channels * MAX_COUNT, -INFINITY);
    out.offset.assign(num_channels * MAX_COUNT, NAN);
    if (carriers.is_null())
        return out;
    if (!carriers.is_array())
        throw std::invalid_argument("carrier list must be a list of channels");
    const std::size_t channels = std::min(num_channels, carriers.size());
    for (std::size_t c = 0; c < channels; ++c) {
        const auto& entry = carriers[c];
        if (entry.is_null())
            continue;
        if (!entry.is_array())
            throw std::invalid_argument("carrier entry of a channel must be a list of pairs");
        // Pairs past MAX_COUNT are not even checked, so a malformed sixth pair does not throw.
        const std::size_t pairs = std::min<std::size_t>(MAX_COUNT, entry.size());
        for (std::size_t k = 0; k < pairs; ++k) {
            const auto& pair = entry[k];
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
                throw std::invalid_argument("a carrier must be a pair [offset, SNR] of numbers");
            // Channel 2, pair 1 lands at 2 * 5 + 1 = 11. The document puts the offset first.
            out.offset[c * MAX_COUNT + k] = static_cast<float>(pair[0].get<double>());
            out.snr[c * MAX_COUNT + k] = static_cast<float>(pair[1].get<double>());
        }
    }
    return out;
}

std::vector<float> dominant_offsets(std::span<const float> snr, std::span<const float> offset, double db_min)
{
    // Narrowed like the stored SNR: 0.7 as a float is slightly below 0.7 as a double, so a carrier
    // exactly at the limit would otherwise fail.
    const float minimum = static_cast<float>(db_min);
    const std::size_t cells = snr.size() / MAX_COUNT;
    std::vector<float> out(cells);
    for (std::size_t i = 0; i < cells; ++i)
        out[i] = snr[i * MAX_COUNT] >= minimum ? offset[i * MAX_COUNT] : NAN;
    return out;
}

std::vector<std::int8_t> tones_from(std::span<const std::uint8_t> louder_b, std::span<const double> dominant,
                                    std::size_t rows, std::size_t num_channels)
{
    const std::size_t C = num_channels;
    std::vector<std::int8_t> tone(rows * C);
    // Must precede the seeding of previous_b, which reads a full first row.
    if (rows == 0)
        return tone;
    std::vector<std::uint8_t> highlight(C, 0);
    std::vector<double> last(C, NAN);
    std::vector<std::uint8_t> previous_b(louder_b.begin(), louder_b.begin() + static_cast<std::ptrdiff_t>(C));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            const std::size_t i = r * C + c;
            // A change of side starts a new run in the plain signal colour, whatever the offset.
            if (louder_b[i] != previous_b[c]) {
                highlight[c] = 0;
                last[c] = NAN;
            }
            const double current = dominant[i];
            // A gap leaves last and highlight alone, so 100, none, 100.5 stays one run.
            const bool present = !std::isnan(current);
            // a NaN last compares false: no change, and no floating-point exception
            const bool changed = present && std::isgreater(std::fabs(current - last[c]), CHANGE_TOLERANCE_HZ);
            highlight[c] ^= changed ? 1 : 0;
            // Comparison is with the latest present offset, not the run's start: 100, 100.8, 101.6
            // never toggles, while a following 103 does.
            if (present)
                last[c] = current;
            tone[i] = static_cast<std::int8_t>((louder_b[i] ? CHANNEL_2_SIGNAL : CHANNEL_1_SIGNAL) + highlight[c]);
            previous_b[c] = louder_b[i];
        }
    }
    return tone;
}

std::vector<std::uint8_t> pixel_colors(const json_value::Json& analysis_color_scheme,
                                       bool is_dual_channel_analysis, std::string_view iq_channel_selection)
{
    const auto colours =
        helpers::analysis_channel_colors(analysis_color_scheme, is_dual_channel_analysis, iq_channel_selection);
    const helpers::SchemeColor hidden{1.0, 0.75, 0.0};
    // Entries 0 to 3 colour the four signal and highlight tables; entry 4 is the background.
    const helpers::SchemeColor& bg = colours[4];
    const helpers::OutputColor background = helpers::mix_scale_colors(bg, bg, 1);

    constexpr std::size_t values = 512;
    std::vector<std::uint8_t> out(5 * values * 3 * 3);
    auto put = [&](std::size_t table, std::size_t v, std::size_t tone, const helpers::OutputColor& rgb) {
        // Table 1, value 2, tone 1 starts at byte ((512 + 2) * 3 + 1) * 3 = 4629.
        std::uint8_t* p = out.data() + ((table * values + v) * 3 + tone) * 3;
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<std::uint8_t>(rgb[k]);
    };
    for (std::size_t v = 0; v < values; ++v) {
        const auto b = helpers::analysis_brightness_tones(static_cast<double>(v));
        // Hidden cells are dimmed by borrowing the next tone outward and dividing it; their outer
        // tone is plain background.
        put(HIDDEN, v, 0, helpers::mix_scale_colors(hidden, bg, b[1] / 4));
        put(HIDDEN, v, 1, helpers::mix_scale_colors(hidden, bg, b[2] / 8));
        put(HIDDEN, v, 2, background);
        // Shifted by one because table 0 is HIDDEN: t = 2 fills table 3, CHANNEL_2_SIGNAL.
        for (std::size_t t = 0; t < 4; ++t)
            for (std::size_t tone = 0; tone < 3; ++tone)
                put(t + 1, v, tone, helpers::mix_scale_colors(colours[t], bg, b[tone]));
    }
    return out;
}

} // namespace carrier_count
