/*
 * Draws the grey rows of one or two channels as a picture. make_style turns a colour scheme into
 * colour pairs and a contrast table; master_rgba uses them to draw an RGBA master in which alpha
 * carries the signal strength; narrow can reduce its columns; finish lays it over black with hour
 * lines, scales it and returns RGB. Row numbers given to finish and to its date function count
 * from the same origin, and master_start says which of them the master begins with, so a picture
 * can be made in bands.
 */
#include "carrierview/cv_compose.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cv_compose {

// Alpha is taken as the top byte of a pixel word, and rgb_of copies the low three bytes as R, G,
// B; both need this byte order.
static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

namespace {

using Json = json_value::Json;

// Keys' cubic convolution kernel, a = -0.5.
double cubic(double x)
{
    constexpr double a = -0.5;
    x = std::fabs(x);
    // The kernel is 1 at 0 and 0 at 1 and 2, so a sample exactly on a source pixel returns it
    // unchanged. At 0.5 it gives 0.5625, at 1.5 it gives -0.0625; these negative parts let results
    // overshoot, which is why they are clamped later.
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// Taps of one output pixel of an axis resized from `in` to `out` pixels.
struct Taps {
    // Index of the input pixel that weights[0] belongs to; the others follow it without gaps.
    std::size_t first = 0;
    std::vector<float> weights;
};

// Maps pixel centres from output to input. When shrinking, the kernel is stretched by the scale so
// that every input pixel counts: from 4 to 2 pixels, output 0 has its centre at 1.0 and a support
// of 4, and draws on all four inputs. When enlarging, the support stays at 2.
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
        // Taps beyond the ends are dropped, not repeated from the edge pixel; the division by
        // `sum` below makes up for the lost weight, so borders do not darken.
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

// The master rows one output line is made of, with their weights.
struct Sources {
    std::array<const float*, 2 * RESIZE_CONTEXT_ROWS + 1> rows{};
    std::array<float, 2 * RESIZE_CONTEXT_ROWS + 1> weights{};
    std::size_t count = 0;
};

// out = 0 + w0 r0 + w1 r1 + ..., summed in that order (as one row at a time
// would), in one pass over the rows.
template <std::size_t M>
void weighted_rows_of(const Sources& s, float* __restrict out, std::size_t n)
{
    // Pointers beyond M fall back to row 0 and are not read, as the `if constexpr` lines for them
    // drop out.
    const float* __restrict r0 = s.rows[0];
    const float* __restrict r1 = s.rows[M > 1 ? 1 : 0];
    const float* __restrict r2 = s.rows[M > 2 ? 2 : 0];
    const float* __restrict r3 = s.rows[M > 3 ? 3 : 0];
    const float* __restrict r4 = s.rows[M > 4 ? 4 : 0];
    const auto& w = s.weights;
    for (std::size_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        acc += w[0] * r0[i];
        if constexpr (M > 1)
            acc += w[1] * r1[i];
        if constexpr (M > 2)
            acc += w[2] * r2[i];
        if constexpr (M > 3)
            acc += w[3] * r3[i];
        if constexpr (M > 4)
            acc += w[4] * r4[i];
        out[i] = acc;
    }
}

void weighted_rows(const Sources& s, float* out, std::size_t n)
{
    // Five rows are the largest case, so 2 * RESIZE_CONTEXT_ROWS + 1 must not exceed 5, or the
    // surplus rows would be left out of the sum.
    switch (s.count) {
    case 0: std::fill_n(out, n, 0.0f); break;
    case 1: weighted_rows_of<1>(s, out, n); break;
    case 2: weighted_rows_of<2>(s, out, n); break;
    case 3: weighted_rows_of<3>(s, out, n); break;
    case 4: weighted_rows_of<4>(s, out, n); break;
    default: weighted_rows_of<5>(s, out, n); break;
    }
}

// std::clamp on values, so loops of it if-convert.
inline float clamped(float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }

// A colour value of alpha `a` over the background value `bg`: (v + 127) / 255
// of v = c a + bg (255 - a), exact for v up to 255 * 255.
inline std::uint32_t over(std::uint32_t c, std::uint32_t a, std::uint32_t bg)
{
    // The shifts divide by 255 without a division. For c = 200, a = 128 on black, v is 25600 + 127
    // = 25727, and (25727 + 100 + 1) >> 8 gives 100.
    const std::uint32_t v = c * a + bg * (255 - a) + 127;
    return (v + (v >> 8) + 1) >> 8;
}

// A premultiplied colour value of alpha `a` over the background value `bg`.
inline std::uint32_t over(float p, float a, float bg, float rest)
{
    // A premultiplied colour cannot exceed its alpha, but the cubic filter can push it above or
    // below; clamping to 0..a comes before the background is added. `rest` is the background's
    // share, (255 - a) / 255.
    const float v = clamped(p, 0.0f, a) + bg * rest;
    return static_cast<std::uint32_t>(static_cast<int>(clamped(v, 0.0f, 255.0f) + 0.5f));
}

// Pixel words (R in the low byte) to RGB.
void rgb_of(const std::uint32_t* __restrict words, std::uint8_t* __restrict rgb, std::size_t pixels)
{
    for (std::size_t x = 0; x + 1 < pixels; ++x)
        std::memcpy(rgb + 3 * x, words + x, 4);  // the 4th byte is the next pixel's
    // The last pixel copies three bytes only, since a fourth would land past the end of the line.
    if (pixels > 0)
        std::memcpy(rgb + 3 * (pixels - 1), words + pixels - 1, 3);
}

int hour_of(DateTime date)
{
    using namespace std::chrono;
    // Rounding down and the added 24 keep moments before 1970 right: hour -1 gives 23, not -1.
    const auto hours = floor<std::chrono::hours>(date).time_since_epoch().count();
    return static_cast<int>(((hours % 24) + 24) % 24);
}

// One channel's layer (RGBA) of rows start..stop into `out`.
void channel_rgba(const Channel& channel, const Rgb& color, const Rgb& highlight, const Style& style,
                  std::size_t start, std::size_t stop, std::uint8_t* out)
{
    const std::size_t width = channel.width;
    // The marker reaches `half` columns to each side of the peak, so a width of 2 colours three
    // columns and a width of 0 or 1 just the peak.
    const auto half = static_cast<std::ptrdiff_t>(std::max(0, style.marker_width) / 2);
    std::array<std::uint8_t, 256> table;
    std::array<std::uint8_t, 256> identity;
    for (int g = 0; g < 256; ++g)
        identity[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(g);
    const auto& lut = style.contrast_lut ? *style.contrast_lut : identity;
    for (std::size_t r = start; r < stop; ++r) {
        if (style.enable_snr) {
            // The row's factor scales the grey before the contrast table is applied: at 1.5, grey
            // 100 looks up entry 150 and grey 200 is held at 255.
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
        // The marker replaces the colour but leaves alpha alone, so it fades with the signal
        // beneath it. It is clipped to the row's width.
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
    // The snr list sets the number of rows; the other two must agree with it, which is checked
    // before anything is moved into shared storage.
    c.rows = snr.size();
    c.width = width;
    if (grey.size() != c.rows * width || max_index.size() != c.rows)
        throw std::invalid_argument("every channel needs one value of each per row");
    c.grey_store = std::make_shared<const std::vector<std::uint8_t>>(std::move(grey));
    c.snr_store = std::make_shared<const std::vector<float>>(std::move(snr));
    c.max_index_store = std::make_shared<const std::vector<std::int32_t>>(std::move(max_index));
    return c;
}

// Rows count from this channel's own start, so slices nest: slice(10, 50) followed by slice(5, 8)
// covers rows 15 to 17 of the first. The samples are shared, not copied, and an empty slice is
// allowed.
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
    // Fractions are held to 0..1 and cut, not rounded: 0.5 gives 127.
    for (std::size_t i = 0; i < 3; ++i)
        rgb[i] = static_cast<std::uint8_t>(std::clamp(color.at(i).get<double>(), 0.0, 1.0) * 255.0);
    return rgb;
}

// Spreads greys around the pivot, which itself stays put. Contrast 50 and threshold 50 give a
// factor of about 2.95 and a pivot of 127.5, so grey 100 drops to 46. The contrast must stay
// within 0..100, as make_style ensures: at 100 the divisor still holds 259 - 255 = 4.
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
    // Channel colours for a lone "a" or "b" need both a two-channel recording and the scheme's
    // consent; otherwise the neutral pair is used. "ab" takes both pairs regardless, in channel
    // order, and their number limits the layers master_rgba draws.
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
    // A contrast or threshold that is not a number counts as 0, and a contrast of 0 means no table
    // at all.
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
    // Channels without a colour pair are ignored, so a one-pair style draws just the first. The
    // layers' rows are checked before anything is drawn.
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
    const std::size_t width = master.width;
    std::vector<std::uint8_t> b(width * 4);
    for (std::size_t r = start; r < end; ++r) {
        channel_rgba(channels[1], style.colors[1].first, style.colors[1].second, style, r, r + 1, b.data());
        std::uint8_t* __restrict a = master.pixels.data() + (r - start) * width * 4;
        const std::uint8_t* __restrict pb = b.data();
        // Pixels are taken whole, never mixed, so a marker shows only where its own channel wins
        // the comparison.
        for (std::size_t p = 0; p < width; ++p) {
            std::uint32_t la, lb;
            std::memcpy(&la, a + 4 * p, 4);
            std::memcpy(&lb, pb + 4 * p, 4);
            // Alpha is the high byte of a little-endian pixel word.
            const std::uint32_t out = (la >> 24) > (lb >> 24) ? la : lb;
            std::memcpy(a + 4 * p, &out, 4);
        }
    }
    return master;
}

// At factor 1 the result is `master` itself and `storage` is untouched; otherwise it is `storage`.
// The reference lasts no longer than the image behind it, and `storage` must not be `master`, as
// it is overwritten before the columns are read.
const Image& narrow(const Image& master, std::size_t factor, Image& storage)
{
    if (factor == 0)
        throw std::invalid_argument("narrowing by 0 columns");
    if (factor == 1)
        return master;
    // Rounded up, so leftover columns get a pixel: 10 columns by 4 make 3, the last from two
    // columns.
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
            // The strongest column stands for its group, the leftmost on a tie, so a thin line
            // keeps its full strength where averaging would fade it.
            for (std::size_t x = first + 1; x < last; ++x)
                if (in[4 * x + 3] > in[4 * best + 3])
                    best = x;
            std::copy_n(in + 4 * best, 4, out + 4 * p);
        }
    }
    return storage;
}

// For a band to match the same lines of the whole picture when zoomed, the master must reach
// RESIZE_CONTEXT_ROWS rows beyond start and stop wherever such rows exist; the filter reads them.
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

    // A line marks a row whose hour differs from the row before. The first row of a band is
    // compared too, so from start 2 on `dates` must also know row start - 1. Rows 0 and 1 get no
    // line.
    const auto hour_line = [&](std::size_t row) {
        return row >= std::max<std::size_t>(start, 2) && hour_of(dates(row)) != hour_of(dates(row - 1));
    };
    const auto background = [&](std::size_t line) -> Rgb {
        // Just the first of a row's z output lines is coloured, so an hour line stays one pixel
        // high at any zoom.
        if (line % z == 0 && hour_line(start + line / z))
            return {HOUR_LINE_COLOR[0], HOUR_LINE_COLOR[1], HOUR_LINE_COLOR[2]};
        return {0, 0, 0};
    };

    std::vector<std::uint32_t> words(wo);
    if (z == 1 && wo == w) {
        // No filtering: the master laid over the background.
        for (std::size_t line = 0; line < out.height; ++line) {
            const Rgb bg = background(line);
            const std::uint8_t* __restrict in = master.pixels.data() + (start - master_start + line) * w * 4;
            std::uint32_t* __restrict o = words.data();
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, in + 4 * x, 4);
                const std::uint32_t a = p >> 24;
                o[x] = over(p & 255, a, bg[0]) | over((p >> 8) & 255, a, bg[1]) << 8 |
                       over((p >> 16) & 255, a, bg[2]) << 16;
            }
            rgb_of(words.data(), out.pixels.data() + line * wo * 3, wo);
        }
        return out;
    }

    // Premultiplied rows of the master, resized across when the width
    // changes, made once each as the lines go down (at most 5 in use).
    const std::vector<Taps> across = wo != w ? axis_taps(w, wo) : std::vector<Taps>{};
    constexpr std::size_t RING = 2 * RESIZE_CONTEXT_ROWS + 1;
    std::vector<std::vector<float>> ring(RING, std::vector<float>(wo * 4));
    // Row j lives in slot j % RING. An output line needs at most RING neighbouring rows, which
    // fall into different slots, so fetching one does not overwrite another still in use. -1 marks
    // an empty slot.
    std::array<std::ptrdiff_t, RING> held;
    held.fill(-1);
    std::vector<float> premultiplied(w * 4);
    const auto master_row = [&](std::size_t j) -> const std::vector<float>& {
        std::vector<float>& row = ring[j % RING];
        if (held[j % RING] == static_cast<std::ptrdiff_t>(j))
            return row;
        const std::uint8_t* __restrict in = master.pixels.data() + j * w * 4;
        float* __restrict p = wo == w ? row.data() : premultiplied.data();
        // Colours are weighted by alpha before filtering, so nearly transparent pixels do not tint
        // their neighbours: 200 at alpha 51 becomes 40.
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
    // Entry k weighs the row k - RESIZE_CONTEXT_ROWS away from the line's own. At zoom 2 the upper
    // line sits at 0.25 of its row, so the rows above, at and below it are 0.75, 0.25 and 1.25
    // away.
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
        // Only rows the master has are summed; dividing by this keeps the first and last rows at
        // full brightness.
        double sum = 0;
        for (std::size_t k = 0; k < RING; ++k) {
            const auto j = static_cast<std::ptrdiff_t>(row + k) - static_cast<std::ptrdiff_t>(RESIZE_CONTEXT_ROWS);
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(n) && weights[k] != 0)
                sum += weights[k];
        }
        Sources sources;
        for (std::size_t k = 0; k < RING; ++k) {
            const auto j = static_cast<std::ptrdiff_t>(row + k) - static_cast<std::ptrdiff_t>(RESIZE_CONTEXT_ROWS);
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(n) || weights[k] == 0)
                continue;
            sources.rows[sources.count] = master_row(static_cast<std::size_t>(j)).data();
            sources.weights[sources.count++] = static_cast<float>(weights[k] / sum);
        }
        weighted_rows(sources, line_px.data(), wo * 4);
        const Rgb bg = background(line);
        const float bg0 = bg[0], bg1 = bg[1], bg2 = bg[2];
        const float* __restrict px = line_px.data();
        std::uint32_t* __restrict o = words.data();
        for (std::size_t x = 0; x < wo; ++x) {
            // Overshoot can carry alpha outside 0..255, so it is clamped before the background's
            // share is derived from it.
            const float a = clamped(px[4 * x + 3], 0.0f, 255.0f);
            const float rest = (255.0f - a) * (1.0f / 255.0f);
            o[x] = over(px[4 * x], a, bg0, rest) | over(px[4 * x + 1], a, bg1, rest) << 8 |
                   over(px[4 * x + 2], a, bg2, rest) << 16;
        }
        rgb_of(words.data(), out.pixels.data() + line * wo * 3, wo);
    }
    return out;
}

// Holds a view of the dates, not a copy, so they must outlive the returned function. `first_row`
// is the row number of dates[0]; testing it first keeps the unsigned subtraction from wrapping.
DatesOf dates_of(std::span<const DateTime> dates, std::size_t first_row)
{
    return [dates, first_row](std::size_t row) -> DateTime {
        if (row < first_row || row - first_row >= dates.size())
            throw std::out_of_range(fmt::format("no date of row {}", row));
        return dates[row - first_row];
    };
}

}  // namespace cv_compose
