// Small analysis containers for the overview tests: one grid, levels given as
// SNRs over a noise floor of -120 dB.
#pragma once

#include "analysis/data_container.h"
#include "base/constants.h"
#include "base/helpers_dates.h"

#include <memory>
#include <string>
#include <vector>

namespace overview_fixture {

using data_container::DateTime;

// The time must come without a fraction, such as 10:00:00, because zero microseconds are appended
// here; the day is the same for every row.
inline DateTime at(const std::string& time) { return helpers::string_to_date("2024-03-15 " + time + ".000000"); }

// The levels in snr are dB above the noise floor. snr_b is read when the container has two IQ
// channels and is ignored otherwise.
struct RowSpec {
    DateTime date;
    std::vector<float> snr;
    bool new_block = false;
    std::vector<float> snr_b = {};
};

// An "analysis_10k" grid from khz_first in 10 kHz steps, contrast (3, 15, 30).
inline std::unique_ptr<data_container::DataContainer> container(const std::vector<RowSpec>& rows,
                                                                double khz_first = 530, int iq_channels = 1,
                                                                std::vector<double> hidden = {})
{
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->num_iq_channels = iq_channels;
    dc->iq_channel_selection = iq_channels == 2 ? "ab" : "a";
    dc->analysis_list = {"analysis_10k"};
    auto& g = dc->analysis_10k;
    // The first row sets the channel count of the grid. Without rows it is 1, so that khz_last
    // equals khz_first instead of falling below it.
    const auto channels = rows.empty() ? 1 : rows.front().snr.size();
    g.khz_first = khz_first;
    g.khz_last = khz_first + 10.0 * (static_cast<double>(channels) - 1);
    g.khz_per_channel = 10;
    g.num_channels = static_cast<int>(channels);
    g.contrast = {3, 15, 30};
    g.hidden_channels_khz = std::move(hidden);
    for (const RowSpec& r : rows) {
        // Noise is flat, so an SNR of 20 is stored as a signal of -100.
        std::vector<float> signal, noise(r.snr.size(), -120.0f);
        for (float s : r.snr)
            signal.push_back(s - 120.0f);
        // With one IQ channel both stay empty optionals.
        std::optional<std::vector<float>> signal_b, noise_b;
        if (iq_channels == 2) {
            signal_b.emplace();
            for (float s : r.snr_b)
                signal_b->push_back(s - 120.0f);
            noise_b = noise;
        }
        g.append_data(r.date, r.new_block, signal, noise, signal_b, noise_b);
    }
    return dc;
}

// Rows one a minute from 10:00 with SNRs varying by row and channel.
inline std::vector<RowSpec> minutes(int count, int channels)
{
    std::vector<RowSpec> rows;
    for (int i = 0; i < count; ++i) {
        // Row i stands 7 x i minutes after ten, so row 3 is at 10:21.
        RowSpec r{at("10:00:00") + std::chrono::minutes(7 * i), {}};
        // The remainder keeps SNRs within 0 to 39: row 2, channel 3 gives 14 + 39 = 53, stored as
        // 13.
        for (int c = 0; c < channels; ++c)
            r.snr.push_back(static_cast<float>((i * 7 + c * 13) % 40));
        // Rows 5, 16, 27 and so on start a new block.
        r.new_block = i % 11 == 5;
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace overview_fixture
