// A stored carrier view of both channels with a diversity data file made
// from synthetic spectra: channel A has its carrier at one bin, channel B at
// another, both over noise, and B's phase against A turns from row to row.
#pragma once

#include "analysis/cv_diversity_store.h"
#include "carrierview/cv_rows.h"
#include "temp_dir.h"

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace diversity_view {

using cv_rows::Json;

inline constexpr std::size_t FFT_LENGTH = 1024;
inline constexpr const char* FILE_NAME = "0123456789abcdef0123456789abcdef.orcd";

// Both channels' bins of `rows` rows: carriers at peak_a and peak_b.
inline std::vector<cv_diversity_store::Payload> payloads(std::size_t rows, std::size_t width, std::size_t peak_a,
                                                         std::size_t peak_b, unsigned seed = 5)
{
    if (peak_a >= width || peak_b >= width)
        throw std::invalid_argument("carriers beyond the rows");
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 10.0f);
    std::vector<cv_diversity_store::Payload> out;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::complex<float>> a(width), b(width);
        for (std::size_t x = 0; x < width; ++x) {
            a[x] = {noise(random), noise(random)};
            b[x] = {noise(random), noise(random)};
        }
        a[peak_a] = std::polar(4000.0f, 0.3f);
        b[peak_b] = std::polar(3000.0f, 0.3f + 0.1f * static_cast<float>(r));
        out.push_back(cv_diversity_store::encode_row(a, b, FFT_LENGTH));
    }
    return out;
}

// A view of `rows` rows `width` wide in `dir`, whose entry names a diversity
// file there of `file_rows` rows (none written for 0).
struct View {
    Json entry = {{"version", 2},
                  {"num_iq_channels", 2},
                  {"iq_channel_selection", "ab"},
                  {"marker_width", 3},
                  {"resolution_hz", 0.5},
                  {"diversity", {{"file", FILE_NAME}, {"format", 1}}}};
    std::shared_ptr<cv_rows::CarrierViewRows> rows;
    std::size_t width;
    std::string data_dir;

    View(const TempDir& dir, std::size_t row_count, std::size_t file_rows, std::size_t width_,
         std::size_t peak_a = 10, std::size_t peak_b = 30)
        : width(width_), data_dir((dir.path() / "a.cvd").string())
    {
        if (file_rows > 0) {
            cv_diversity_store::DiversityFile file((std::filesystem::path(data_dir) / FILE_NAME).string());
            const auto rows_written = payloads(file_rows, width, peak_a, peak_b);
            const std::vector<double> offsets(file_rows, 0.0);
            file.append(0, rows_written, offsets, width);
        }
        rows = std::make_shared<cv_rows::CarrierViewRows>(entry, data_dir);
        add(row_count);
    }
    // Rows of the stored channels (their grey values do not matter here).
    void add(std::size_t n)
    {
        if (n == 0)
            return;
        std::vector<cv_rows::DateTime> dates;
        for (std::size_t i = 0; i < n; ++i)
            dates.push_back(cv_rows::DateTime(std::chrono::minutes(7 * (rows->size() + i))));
        const std::vector<std::uint8_t> grey(n * width, 100);
        const std::vector<std::int32_t> peaks(n, 0);
        const std::vector<double> snr(n, 1.0);
        const std::vector<cv_rows::ChannelRows> channels(2, cv_rows::ChannelRows{grey, width, peaks, snr});
        rows->append(dates, channels);
    }
    std::string path() const { return (std::filesystem::path(data_dir) / FILE_NAME).string(); }
};

}  // namespace diversity_view
