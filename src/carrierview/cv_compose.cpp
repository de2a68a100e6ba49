#include "carrierview/cv_compose.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cv_compose {

namespace {

using Json = nlohmann::ordered_json;

// Keys' cubic convolution kernel, a = -0.5.
double cubic(double x)
{
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// Taps of one output pixel of an axis resized from `in` to `out` pixels.
struct Taps {
    std::size_t first = 0;
    std::vector<float> weights;
};

std::vector<Taps> axis_taps(std::size_t in, std::size_t out)
{
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    const double filterscale = std::max(scale, 1.0);
    const double support = 2.0 * filterscale;
    std::vector<Taps> taps(out);
    for (std::size_t x = 0; x < out; ++x) {
        const double center = (static_cast<double>(x) + 0.5) * scale;
        const auto lo = static_cast<std::ptrdiff_t>(std::floor(center - support + 0.5));
        const auto hi = static_cast<std::ptrdiff_t>(std::floor(center + support + 0.5));
        const std::size_t first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, lo));
        const std::size_t last = std::min<std::size_t>(in, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, hi)));
        Taps& t = taps[x];
        t.first = first;
        double sum = 0;
        std::vector<double> w;
        for (std::size_t j = first; j < last; ++j) {
            const double v = cubic((static_cast<double>(j) + 0.5 - center) / filterscale);
            w.push_back(v);
            sum += v;
        }
        for (const double v : w)
            t.weights.push_back(static_cast<float>(sum != 0 ? v / sum : 0.0));
    }
    return taps;
}

int hour_of(DateTime date)
{
    using namespace std::chrono;
    const auto hours = floor<std::chrono::hours>(date).time_since_epoch().count();
    return static_cast<int>(((hours % 24) + 24) % 24);
}

// One channel's layer (RGBA) of rows start..stop into `out`.
void channel_rgba(const Channel& channel, const Rgb& color, const Rgb& highlight, const Style& style,
                  std::size_t start, std::size_t stop, std::uint8_t* out)
{
    const std::size_t width = channel.width;
    const auto half = static_cast<std::ptrdiff_t>(std::max(0, style.marker_width) / 2);
    std::array<std::uint8_t, 256> table;
    std::array<std::uint8_t, 256> identity;
    for (int g = 0; g < 256; ++g)
        identity[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(g);
    const auto& lut = style.contrast_lut ? *style.contrast_lut : identity;
    for (std::size_t r = start; r < stop; ++r) {
        if (style.enable_snr) {
            const float factor = channel.snr(r);
            for (int g = 0; g < 256; ++g) {
                const float v = std::clamp(static_cast<float>(g) * factor, 0.0f, 255.0f);
                table[static_cast<std::size_t>(g)] = lut[static_cast<std::size_t>(v)];
            }
        } else {
            table = lut;
        }
        // Whole pixels from one table: the colour with the row's alpha.
        std::array<std::uint32_t, 256> pixel;
        for (std::size_t g = 0; g < 256; ++g) {
            const std::uint8_t bytes[4] = {color[0], color[1], color[2], table[g]};
            std::memcpy(&pixel[g], bytes, 4);
        }
        const std::uint8_t* grey = channel.grey(r);
        std::uint8_t* px = out + (r - start) * width * 4;
        for (std::size_t x = 0; x < width; ++x)
            std::memcpy(px + 4 * x, &pixel[grey[x]], 4);
        const std::ptrdiff_t peak = channel.max_index(r);
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, peak - half);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(width) - 1, peak + half);
        for (std::ptrdiff_t x = lo; x <= hi; ++x) {
            px[4 * x] = highlight[0];
            px[4 * x + 1] = highlight[1];
            px[4 * x + 2] = highlight[2];
        }
    }
}

}  // namespace

Channel Channel::of(std::vector<std::uint8_t> grey, std::size_t width, std::vector<float> snr,
                    std::vector<std::int32_t> max_index)
{
    Channel c;
    c.rows = snr.size();
    c.width = width;
    if (grey.size() != c.rows * width || max_index.size() != c.rows)
        throw std::invalid_argument("every channel needs one value of each per row");
    c.grey_store = std::make_shared<const std::vector<std::uint8_t>>(std::move(grey));
    c.snr_store = std::make_shared<const std::vector<float>>(std::move(snr));
    c.max_index_store = std::make_shared<const std::vector<std::int32_t>>(std::move(max_index));
    return c;
}

Channel Channel::slice(std::size_t start, std::size_t stop) const
{
    if (start > stop || stop > rows)
        throw std::out_of_range(fmt::format("rows {}..{} of a channel of {}", start, stop, rows));
    Channel c = *this;
    c.first = first + start;
    c.rows = stop - start;
    return c;
}

ChannelsSource ChannelsSource::of(std::span<const Channel> channels, std::size_t start, std::size_t stop)
{
    ChannelsSource source;
    for (const Channel& c : channels)
        source.rows.push_back(c.slice(start, stop));
    return source;
}

Rgb _rgb(const Json& color)
{
    Rgb rgb{};
    for (std::size_t i = 0; i < 3; ++i)
        rgb[i] = static_cast<std::uint8_t>(std::clamp(color.at(i).get<double>(), 0.0, 1.0) * 255.0);
    return rgb;
}

std::optional<std::array<std::uint8_t, 256>> _contrast_lut(double contrast, double threshold)
{
    if (contrast == 0)
        return std::nullopt;
    const double level = contrast * 255.0 / 100.0;
    const double pivot = threshold * 255.0 / 100.0;
    const double factor = (259.0 * (level + 255.0)) / (255.0 * (259.0 - level));
    std::array<std::uint8_t, 256> lut{};
    for (int g = 0; g < 256; ++g) {
        const double v = std::clamp(pivot + factor * (g - pivot), 0.0, 255.0);
        lut[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(std::nearbyint(v));
    }
    return lut;
}

Style make_style(const Json& color_scheme, int num_iq_channels, std::string_view iq_channel_selection,
                 bool enable_snr, int marker_width)
{
    Style style;
    const auto pair = [&](const char* signal, const char* highlight) {
        style.colors.emplace_back(_rgb(color_scheme.at(signal)), _rgb(color_scheme.at(highlight)));
    };
    const bool dual_colors = num_iq_channels == 2 && color_scheme.at("cv_use_dual_channel_colors").get<bool>();
    if (iq_channel_selection == "ab") {
        pair("cv_signal1", "cv_highlight1");
        pair("cv_signal2", "cv_highlight2");
    } else if (iq_channel_selection == "a" && dual_colors) {
        pair("cv_signal1", "cv_highlight1");
    } else if (iq_channel_selection == "b" && dual_colors) {
        pair("cv_signal2", "cv_highlight2");
    } else {
        pair("cv_signal0", "cv_highlight0");
    }
    const double contrast = std::clamp(color_scheme.at("contrast").get<double>(), 0.0, 100.0);
    const double threshold = std::clamp(color_scheme.at("threshold").get<double>(), 0.0, 100.0);
    style.contrast_lut = _contrast_lut(std::isnan(contrast) ? 0.0 : contrast, std::isnan(threshold) ? 0.0 : threshold);
    style.enable_snr = enable_snr;
    style.marker_width = marker_width;
    return style;
}

Image master_rgba(std::span<const Channel> channels, const Style& style, std::size_t start,
                  std::optional<std::size_t> stop)
{
    if (channels.empty())
        throw std::invalid_argument("no channel to draw");
    const std::size_t end = stop.value_or(channels[0].rows);
    const std::size_t layers = std::min(channels.size(), style.colors.size());
    for (std::size_t i = 0; i < layers; ++i)
        if (start > end || end > channels[i].rows)
            throw std::out_of_range(fmt::format("rows {}..{} of a channel of {}", start, end, channels[i].rows));
    Image master;
    master.width = channels[0].width;
    master.height = end - start;
    master.pixels.resize(master.width * master.height * 4);
    channel_rgba(channels[0], style.colors[0].first, style.colors[0].second, style, start, end, master.pixels.data());
    if (layers < 2)
        return master;
    if (channels[1].width != master.width)
        throw std::invalid_argument("the channels differ in width");
    // Row by row, so the second layer is never held whole: per pixel the
    // stronger layer, B on a tie.
    std::vector<std::uint8_t> b(master.width * 4);
    for (std::size_t r = start; r < end; ++r) {
        channel_rgba(channels[1], style.colors[1].first, style.colors[1].second, style, r, r + 1, b.data());
        std::uint8_t* a = master.pixels.data() + (r - start) * master.width * 4;
        for (std::size_t p = 0; p < master.width; ++p) {
            std::uint32_t pa, pb;
            std::memcpy(&pa, a + 4 * p, 4);
            std::memcpy(&pb, b.data() + 4 * p, 4);
            const std::uint32_t out = a[4 * p + 3] > b[4 * p + 3] ? pa : pb;
            std::memcpy(a + 4 * p, &out, 4);
        }
    }
    return master;
}

const Image& narrow(const Image& master, std::size_t factor, Image& storage)
{
    if (factor == 0)
        throw std::invalid_argument("narrowing by 0 columns");
    if (factor == 1)
        return master;
    const std::size_t width = (master.width + factor - 1) / factor;
    storage.width = width;
    storage.height = master.height;
    storage.channels = 4;
    storage.pixels.assign(width * master.height * 4, 0);
    for (std::size_t r = 0; r < master.height; ++r) {
        const std::uint8_t* in = master.pixels.data() + r * master.width * 4;
        std::uint8_t* out = storage.pixels.data() + r * width * 4;
        for (std::size_t p = 0; p < width; ++p) {
            const std::size_t first = p * factor;
            const std::size_t last = std::min(master.width, first + factor);
            std::size_t best = first;
            for (std::size_t x = first + 1; x < last; ++x)
                if (in[4 * x + 3] > in[4 * best + 3])
                    best = x;
            std::copy_n(in + 4 * best, 4, out + 4 * p);
        }
    }
    return storage;
}

Image finish(const Image& master, const DatesOf& dates, int zoom_y, std::optional<std::size_t> width_out,
             std::optional<std::size_t> start_, std::optional<std::size_t> stop_, std::size_t master_start)
{
    const std::size_t n = master.height;
    const std::size_t w = master.width;
    const std::size_t wo = width_out.value_or(w);
    const std::size_t start = start_.value_or(master_start);
    const std::size_t stop = stop_.value_or(master_start + n);
    if (zoom_y < 1 || master.channels != 4 || !(master_start <= start && start <= stop && stop <= master_start + n))
        throw std::invalid_argument(fmt::format("rows {}..{} of a master of rows {}..{} at zoom {}", start, stop,
                                                master_start, master_start + n, zoom_y));
    const auto z = static_cast<std::size_t>(zoom_y);
    Image out;
    out.width = wo;
    out.height = (stop - start) * z;
    out.channels = 3;
    out.pixels.resize(out.width * out.height * 3);

    const auto hour_line = [&](std::size_t row) {
        return row >= std::max<std::size_t>(start, 2) && hour_of(dates(row)) != hour_of(dates(row - 1));
    };
    const auto background = [&](std::size_t line) -> Rgb {
        if (line % z == 0 && hour_line(start + line / z))
            return {HOUR_LINE_COLOR[0], HOUR_LINE_COLOR[1], HOUR_LINE_COLOR[2]};
        return {0, 0, 0};
    };

    if (z == 1 && wo == w) {
        // No filtering: the master laid over the background.
        for (std::size_t line = 0; line < out.height; ++line) {
            const Rgb bg = background(line);
            const std::uint8_t* __restrict in = master.pixels.data() + (start - master_start + line) * w * 4;
            std::uint8_t* __restrict o = out.pixels.data() + line * wo * 3;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned a = in[4 * x + 3];
                for (std::size_t c = 0; c < 3; ++c)
                    o[3 * x + c] = static_cast<std::uint8_t>((in[4 * x + c] * a + bg[c] * (255u - a) + 127u) / 255u);
            }
        }
        return out;
    }

    // Premultiplied rows of the master, resized across when the width
    // changes, made once each as the lines go down (at most 5 in use).
    const std::vector<Taps> across = wo != w ? axis_taps(w, wo) : std::vector<Taps>{};
    constexpr std::size_t RING = 2 * RESIZE_CONTEXT_ROWS + 1;
    std::vector<std::vector<float>> ring(RING, std::vector<float>(wo * 4));
    std::array<std::ptrdiff_t, RING> held;
    held.fill(-1);
    std::vector<float> premultiplied(w * 4);
    const auto master_row = [&](std::size_t j) -> const std::vector<float>& {
        std::vector<float>& row = ring[j % RING];
        if (held[j % RING] == static_cast<std::ptrdiff_t>(j))
            return row;
        const std::uint8_t* __restrict in = master.pixels.data() + j * w * 4;
        float* __restrict p = wo == w ? row.data() : premultiplied.data();
        for (std::size_t x = 0; x < w; ++x) {
            const float a = in[4 * x + 3];
            p[4 * x] = in[4 * x] * a * (1.0f / 255.0f);
            p[4 * x + 1] = in[4 * x + 1] * a * (1.0f / 255.0f);
            p[4 * x + 2] = in[4 * x + 2] * a * (1.0f / 255.0f);
            p[4 * x + 3] = a;
        }
        if (wo != w) {
            for (std::size_t x = 0; x < wo; ++x) {
                const Taps& t = across[x];
                float acc[4] = {0, 0, 0, 0};
                for (std::size_t k = 0; k < t.weights.size(); ++k) {
                    const float* s = p + 4 * (t.first + k);
                    for (std::size_t c = 0; c < 4; ++c)
                        acc[c] += t.weights[k] * s[c];
                }
                std::copy_n(acc, 4, row.data() + 4 * x);
            }
        }
        held[j % RING] = static_cast<std::ptrdiff_t>(j);
        return row;
    };

    // Weights down: they depend only on a line's place in its row and on
    // which neighbour rows the master has.
    std::vector<std::array<double, RING>> down(z);
    for (std::size_t f = 0; f < z; ++f) {
        const double centre = (static_cast<double>(f) + 0.5) / static_cast<double>(z);
        for (std::size_t k = 0; k < RING; ++k) {
            const double t = static_cast<double>(k) - static_cast<double>(RESIZE_CONTEXT_ROWS);
            down[f][k] = z == 1 ? (t == 0 ? 1.0 : 0.0) : cubic(t + 0.5 - centre);
        }
    }
    std::vector<float> line_px(wo * 4);
    for (std::size_t line = 0; line < out.height; ++line) {
        const std::size_t row = start - master_start + line / z;  // master row
        const auto& weights = down[line % z];
        double sum = 0;
        for (std::size_t k = 0; k < RING; ++k) {
            const auto j = static_cast<std::ptrdiff_t>(row + k) - static_cast<std::ptrdiff_t>(RESIZE_CONTEXT_ROWS);
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(n) && weights[k] != 0)
                sum += weights[k];
        }
        std::fill(line_px.begin(), line_px.end(), 0.0f);
        for (std::size_t k = 0; k < RING; ++k) {
            const auto j = static_cast<std::ptrdiff_t>(row + k) - static_cast<std::ptrdiff_t>(RESIZE_CONTEXT_ROWS);
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(n) || weights[k] == 0)
                continue;
            const float* __restrict src = master_row(static_cast<std::size_t>(j)).data();
            float* __restrict acc = line_px.data();
            const float wk = static_cast<float>(weights[k] / sum);
            for (std::size_t i = 0; i < wo * 4; ++i)
                acc[i] += wk * src[i];
        }
        const Rgb bg = background(line);
        std::uint8_t* __restrict o = out.pixels.data() + line * wo * 3;
        const float* __restrict px = line_px.data();
        for (std::size_t x = 0; x < wo; ++x) {
            const float a = std::clamp(px[4 * x + 3], 0.0f, 255.0f);
            for (std::size_t c = 0; c < 3; ++c) {
                const float p = std::clamp(px[4 * x + c], 0.0f, a);
                const float v = p + static_cast<float>(bg[c]) * (255.0f - a) * (1.0f / 255.0f);
                o[3 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
            }
        }
    }
    return out;
}

DatesOf dates_of(std::span<const DateTime> dates, std::size_t first_row)
{
    return [dates, first_row](std::size_t row) -> DateTime {
        if (row < first_row || row - first_row >= dates.size())
            throw std::out_of_range(fmt::format("no date of row {}", row));
        return dates[row - first_row];
    };
}

}  // namespace cv_compose
