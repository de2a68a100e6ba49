/*
 * Draws the frequency strip of a channel grid for any of five rasters, whole or as a pixel range.
 * rules_of supplies the tick multiples and label settings, and draw_part walks the frequencies
 * from khz_first to khz_last, placing markers, then ticks, then labels. draw and create_scale_tb
 * both end in draw_part, so there is one drawing path. The walk carries state from left to right,
 * namely the end of the last label and the 9 kHz tick positions, and therefore starts at the
 * strip's beginning even for a part far to the right.
 */
#include "overview/mkimage_scales_channel_raster.h"

#include "overview/scale_drawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace mkimage_scales_channel_raster {

namespace sd = scale_drawing;

namespace {

enum class Tick { none, full, medium, short_ };

// The 9 kHz raster has 0 for full and medium because draw_part works out its ticks separately.
struct Rules {
    long long divisor;     // kHz a channel; 0: the grid's step
    long long full, other, medium;  // multiples that get these ticks
    const char* sample;
    int n;                 // channels between two labels
    const char* unit;
};

Rules rules_of(Raster raster)
{
    switch (raster) {
    case Raster::f10k: return {10, 100, 10, 50, "1800 kHz", 10, " kHz"};
    case Raster::f9k: return {9, 0, 9, 0, "1800 kHz", 10, " kHz"};
    case Raster::f5k: return {5, 100, 10, 50, "99999 kHz", 20, " kHz"};
    case Raster::f1k: return {1, 50, 5, 10, "999999 kHz", 50, " kHz"};
    case Raster::ffm: return {0, 1000, 100, 500, "900 MHz", 10, " MHz"};
    }
    return {};
}

// Python's floor division and modulo on whole kHz.
long long fdiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// A divisor of 0 means there is no such tick, so it gives false instead of dividing by zero.
bool multiple(long long a, long long b) { return b != 0 && a - fdiv(a, b) * b == 0; }

// Rounded to whole pixels so that columns are equally wide: a zoom of 1.1 gives 7.7, hence 8.
// Positions and the strip width must both build on this value.
int channel_width(const Strip& s) { return static_cast<int>(std::nearbyint(7 * s.zoom_factor_x)); }

} // namespace

int strip_width(const Strip& s) { return (s.num_channels + 10) * channel_width(s); }

QImage draw(Raster raster, const Strip& s) { return draw_part(raster, s, 0, strip_width(s)); }

QImage draw_part(Raster raster, const Strip& s, int px_first, int px_end)
{
    const Rules rules = rules_of(raster);
    const int datawidth_1ch = channel_width(s);
    // The middle one of a column's seven pixels has index 3, which the zoom scales.
    const double data_center = 3 * s.zoom_factor_x;
    const int line_width = std::max(1, static_cast<int>(std::nearbyint(s.zoom_factor_x)));
    // Clamped in this order, px_first is a valid lower bound for px_end, and a reversed range
    // becomes an empty one. The max with 0 keeps the bounds of std::clamp in order should the
    // strip width be negative.
    px_first = std::clamp(px_first, 0, std::max(strip_width(s), 0));
    px_end = std::clamp(px_end, px_first, std::max(strip_width(s), 0));
    // Every channel is walked (which labels are left out depends on those
    // before), but only what reaches into [px_first, px_end) is drawn.
    QImage image = sd::new_image(px_end - px_first, s.height);
    const sd::Font font = sd::text_font(static_cast<int>(s.height * 12.0 / 30));
    const int text_size = static_cast<int>(s.height * 12.0 / 30);
    const int textoffset = s.location == "bottom" ? s.height - text_size : 0;
    // At zoom 1 the 10 kHz raster has 10 * 7 + 3 = 73 pixels between labels. If the sample text
    // needs 72 or more, the unit is dropped from the whole strip, so the choice does not depend on
    // the part drawn.
    const auto pixel_between_labels = static_cast<long long>(rules.n * datawidth_1ch + data_center);
    const bool digits_only =
        static_cast<long long>(font.advance(QString::fromLatin1(rules.sample))) >= pixel_between_labels - 1;
    const QString unit = digits_only ? QString() : QString::fromLatin1(rules.unit);
    int full_marker_height = (s.height + 1) / 2;
    if (full_marker_height % 2)
        ++full_marker_height;

    // Sorted by whole kHz for the lookup in the walk. Keys that are not entirely an integer are
    // passed over, and different spellings of one number add to the same list.
    std::map<long long, std::vector<QColor>> markers;
    if (s.markers && s.markers->is_object())
        for (const auto& [key, colours] : s.markers->items()) {
            char* end = nullptr;
            const long long khz = std::strtoll(key.c_str(), &end, 10);
            if (end == key.c_str() || *end != '\0' || !colours.is_array())
                continue;
            auto& list = markers[khz];
            for (const auto& c : colours)
                list.push_back(sd::marker_color(c));
        }

    const long long first = std::llround(s.khz_first), last = std::llround(s.khz_last);
    // The other rasters go in steps of 1 kHz so that markers and round frequencies between
    // channels are met too. For VHF the step is the channel spacing, at least 1 so that the loop
    // advances.
    const long long step_khz = raster == Raster::ffm ? std::max<long long>(1, std::llround(s.khz_per_channel)) : 1;
    const double divisor = rules.divisor ? static_cast<double>(rules.divisor) : s.khz_per_channel;
    double label_end = -px_first;  // the strip's left edge
    // where the picture ends: the view's corner begins there when it is in view
    const double picture_end = static_cast<double>(s.num_channels) * datawidth_1ch - px_first;
    long long full_previous = 0, half_next = 0;
    const bool top_side = s.location == "top" || s.location == "center";
    const bool bottom_side = s.location == "bottom" || s.location == "center";

    for (long long khz = first; khz <= last; khz += step_khz) {
        // px_first is subtracted after the cast, so each part truncates to the same strip pixel.
        // From 530 kHz on the 10 kHz raster at zoom 1, 600 kHz lies at 70 / 10 * 7 + 3 = 52.
        const int x = static_cast<int>(static_cast<double>(khz - first) / divisor * datawidth_1ch + data_center) -
                      px_first;
        if (const auto m = markers.find(khz); m != markers.end() && !m->second.empty()) {
            // A height of 30 gives 16 pixels for the stack, so two colours get 8 each: rows 22 to
            // 29 and 14 to 21 at the top, 0 to 7 and 8 to 15 otherwise. More than 16 colours leave
            // a part height of 0 and draw nothing.
            const int part_height = full_marker_height / static_cast<int>(m->second.size());
            for (std::size_t i = 0; i < m->second.size() && part_height > 0; ++i) {
                const int k = static_cast<int>(i);
                const int y0 = s.location == "top" ? s.height - (k + 1) * part_height : k * part_height;
                const int y1 = s.location == "top" ? s.height - k * part_height - 1 : (k + 1) * part_height - 1;
                sd::rect(image, x - line_width - 2, y0, x + 2 * line_width + 1, y1, m->second[i]);
            }
        }
        Tick tick = Tick::none;
        if (raster == Raster::f9k) {
            // Multiples of 100 rarely fall on a 9 kHz channel, so the first channel in each new
            // hundred gets the full tick and the first from the fifty on the medium one. Starting
            // at 531: 531 is full and half_next becomes 550, 558 is medium, 603 is full, 657 is
            // medium.
            if (multiple(khz - first, 9) && fdiv(khz, 100) != fdiv(full_previous, 100)) {
                tick = Tick::full;
                full_previous = khz;
                half_next = fdiv(khz, 100) * 100 + 50;
            } else if (multiple(khz, 9)) {
                tick = khz >= half_next ? Tick::medium : Tick::short_;
                if (tick == Tick::medium)
                    half_next += 100;
            }
        } else if (multiple(khz, rules.full)) {
            tick = Tick::full;
        } else if (multiple(khz, rules.other)) {
            // The larger multiple is tested first, since 600 is also a multiple of 50 and 10. On
            // the 10 kHz raster 550 is medium and 540 short.
            tick = multiple(khz, rules.medium) ? Tick::medium : Tick::short_;
        }
        if (tick == Tick::none)
            continue;
        if (tick == Tick::full) {
            sd::rect(image, x, 0, x + line_width - 1, s.height - 1, sd::WHITE);
            const QString label =
                QString::number(raster == Raster::ffm ? fdiv(khz, 1000) : khz) + unit;
            const double advance = font.advance(label);
            // a label that would run past the picture's end stands left of its line
            const double left_x = x + 1 + line_width + advance > picture_end ? x - 1 - advance : x + 1 + line_width;
            // A label that would touch the one before is left out, though its line stays.
            // label_end also advances for labels outside the part, otherwise two parts could
            // disagree on which labels appear.
            if (left_x >= label_end) {
                if (left_x < sd::width(image) && left_x + advance >= 0)
                    sd::text(image, left_x, textoffset, label, font);
                label_end = left_x + advance + 2;
            }
            continue;
        }
        const int h = tick == Tick::medium ? 8 : 4;
        const int t = tick == Tick::medium ? 0 : 1;
        if (top_side)
            sd::rect(image, x, s.height - h - 1, x + line_width - 1, s.height - t - 1, sd::WHITE);
        if (bottom_side)
            sd::rect(image, x, t, x + line_width - 1, h, sd::WHITE);
    }
    return image;
}

QImage create_scale_tb(Raster raster, const std::string& location, int height, double zoom_factor_x, int num_channels,
                       double khz_first, double khz_last, double khz_per_channel,
                       const json_value::Json& markers)
{
    // The values follow the field order of Strip; its markers pointer refers to the caller's
    // object, which is needed only during this call.
    return draw(raster, {location, height, zoom_factor_x, num_channels, khz_first, khz_last, khz_per_channel, &markers});
}

} // namespace mkimage_scales_channel_raster
