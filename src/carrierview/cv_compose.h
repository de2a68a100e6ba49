// Composition of carrier-view pictures from their rows: the master (one
// RGBA pixel per row and bin: SNR weighting, contrast, peak marker, channel
// colours), its narrowing for x zooms below 1, and the finished RGB picture
// of one y zoom over its hour lines. Every step but the y zoom works row by
// row, and the y zoom reaches RESIZE_CONTEXT_ROWS rows, so a range of rows
// finished from a master with that much context equals the same rows of the
// whole picture. No state; safe on any thread.
#pragma once

#include "base/json_value.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace cv_compose {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;  // UTC
using Rgb = std::array<std::uint8_t, 3>;

inline constexpr std::size_t RESIZE_CONTEXT_ROWS = 2;
inline constexpr std::array<std::uint8_t, 4> HOUR_LINE_COLOR{100, 100, 255, 255};

// The rows of one IQ channel: grey bytes (rows x width), each row's SNR
// factor and peak column. The arrays are shared, never changed once handed
// out: a Channel stays valid while the rows it came from keep growing.
struct Channel {
    std::shared_ptr<const std::vector<std::uint8_t>> grey_store;
    std::shared_ptr<const std::vector<float>> snr_store;
    std::shared_ptr<const std::vector<std::int32_t>> max_index_store;
    std::size_t first = 0;  // row of the stores this channel's row 0 is
    std::size_t rows = 0;
    std::size_t width = 0;

    // Rows of its own: grey rows x width, one SNR and peak per row.
    static Channel of(std::vector<std::uint8_t> grey, std::size_t width, std::vector<float> snr,
                      std::vector<std::int32_t> max_index);
    const std::uint8_t* grey(std::size_t row) const { return grey_store->data() + (first + row) * width; }
    float snr(std::size_t row) const { return (*snr_store)[first + row]; }
    std::int32_t max_index(std::size_t row) const { return (*max_index_store)[first + row]; }
    // Rows start..stop of this channel, sharing its arrays.
    Channel slice(std::size_t start, std::size_t stop) const;
};

// The rows a drawing part is drawn from, as they are.
struct ChannelsSource {
    static constexpr bool computed = false;
    std::vector<Channel> rows;

    static ChannelsSource of(std::span<const Channel> channels, std::size_t start, std::size_t stop);
    const std::vector<Channel>& channels() const { return rows; }
};

// How rows are drawn.
struct Style {
    std::vector<std::pair<Rgb, Rgb>> colors;  // (signal, highlight) per channel drawn
    std::optional<std::array<std::uint8_t, 256>> contrast_lut;
    bool enable_snr = true;
    int marker_width = 0;
};

// A colour of the scheme ([r, g, b] fractions 0..1) as bytes, each the
// integer part of c x 255.
Rgb _rgb(const json_value::Json& color);
// None for contrast 0; contrast and threshold 0..100.
std::optional<std::array<std::uint8_t, 256>> _contrast_lut(double contrast, double threshold);
// `color_scheme` with the keys of the built-in scheme; its contrast and
// threshold are clamped to 0..100.
Style make_style(const json_value::Json& color_scheme, int num_iq_channels, std::string_view iq_channel_selection,
                 bool enable_snr, int marker_width);

// Pictures: RGBA (4 bytes a pixel) or RGB (3), row-major.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;
};

// Rows start..stop (none: all) of one channel, or two shown together (where
// both have signal, the stronger one's colour).
Image master_rgba(std::span<const Channel> channels, const Style& style, std::size_t start = 0,
                  std::optional<std::size_t> stop = std::nullopt);
// Every `factor` columns become the pixel of the greatest alpha among them
// (the leftmost on a tie). A factor of 1 answers `master` itself.
const Image& narrow(const Image& master, std::size_t factor, Image& storage);

// Date of a row of the view by its row number.
using DatesOf = std::function<DateTime(std::size_t row)>;
// Rows start..stop of the view (none: all of the master), RGB, zoom_y lines a
// row and width_out pixels wide (none: the master's), from a master holding
// rows master_start.. of the view; dates cover rows max(start, 2) - 1 ..
// stop - 1. Throws std::invalid_argument outside those requirements.
Image finish(const Image& master, const DatesOf& dates, int zoom_y, std::optional<std::size_t> width_out = std::nullopt,
             std::optional<std::size_t> start = std::nullopt, std::optional<std::size_t> stop = std::nullopt,
             std::size_t master_start = 0);

// Dates of a view from a list (rows in order).
DatesOf dates_of(std::span<const DateTime> dates, std::size_t first_row = 0);

}  // namespace cv_compose
