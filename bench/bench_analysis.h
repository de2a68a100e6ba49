// A synthetic analysis grid for the overview benchmarks: an "analysis_10k"
// grid from 530 kHz with random SNRs, rows `step` apart from 2024-03-15
// 18:00 UTC and a block start every `block_rows` rows.
#pragma once

#include "analysis/data_container.h"

#include <chrono>
#include <memory>
#include <random>
#include <vector>

inline std::unique_ptr<data_container::DataContainer> bench_analysis(int rows, int channels,
                                                                     std::chrono::milliseconds step, int block_rows)
{
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->analysis_list = {"analysis_10k"};
    auto& g = dc->analysis_10k;
    g.khz_first = 530;
    g.khz_last = 530 + 10.0 * (channels - 1);
    g.khz_per_channel = 10;
    g.num_channels = channels;
    g.contrast = {3, 15, 30};
    g.hidden_channels_khz = {540, 1000};
    std::mt19937 random(1);
    std::uniform_real_distribution<float> snr(-5, 45);
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(18);
    for (int r = 0; r < rows; ++r) {
        std::vector<float> signal(static_cast<std::size_t>(channels)), noise(signal.size(), -120.0f);
        for (auto& s : signal)
            s = snr(random) - 120.0f;
        g.append_data(start + step * r, r % block_rows == block_rows - 1, std::move(signal), std::move(noise));
    }
    return dc;
}
