/*
 * Turns a user's colour scheme into an output background colour and into lookup tables indexed by
 * a cell's value. The scheme id picks the key prefix, "sc0_" or "sc1_", and later also how
 * highlights are drawn. get_analysis_pixel_colors takes its five colours from
 * analysis_channel_colors and its brightness from analysis_brightness_tones, then blends them with
 * mix_scale_colors. Nothing is cached, so a changed scheme needs its tables built again.
 */
#include "base/helpers_colours.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace helpers {
namespace {

SchemeColor color(const json_value::Json& scheme, const std::string& key)
{
    const auto& c = scheme.at(key);
    return {c.at(0).get<double>(), c.at(1).get<double>(), c.at(2).get<double>()};
}

// The id may be stored as a boolean or a number: false and 0 both mean scheme 0, while an id of
// another type counts as not zero.
bool scheme_is_zero(const json_value::Json& scheme)
{
    const auto& id = scheme.at("scheme_id");
    if (id.is_boolean())
        return !id.get<bool>();
    return id.is_number() && id.get<double>() == 0;
}

} // namespace

OutputColor get_analysis_background_color(const json_value::Json& analysis_color_scheme)
{
    SchemeColor bg = color(analysis_color_scheme, scheme_is_zero(analysis_color_scheme) ? "sc0_background" : "sc1_background");
    return {static_cast<int>(bg[0] * 255), static_cast<int>(bg[1] * 255), static_cast<int>(bg[2] * 255)};
}

OutputColor mix_scale_colors(const SchemeColor& col1, const SchemeColor& col2, double ratio)
{
    const double iratio = 1 - ratio;
    OutputColor out;
    // The cast drops the fraction instead of rounding: 1.0 over 0.0 at ratio 0.5 gives 127.5 and
    // so 127.
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int>((col1[k] * ratio + col2[k] * iratio) * 255);
    return out;
}

std::array<double, 3> analysis_brightness_tones(double value)
{
    // The tones light up one after the other as the value grows. 200 gives 200/255, 144/255 and 0;
    // 300 gives 1, 1 and 44/255.
    const double b0 = std::min(255.0, std::trunc(value)) / 255;
    const double b1 = value > 127 ? std::min(255.0, std::trunc((value - 128) * 2)) / 255 : 0.0;
    const double b2 = value > 255 ? std::min(255.0, std::trunc(value - 256)) / 255 : 0.0;
    return {b0, b1, b2};
}

std::array<SchemeColor, 5> analysis_channel_colors(const json_value::Json& analysis_color_scheme,
                                                   bool is_dual_channel_analysis,
                                                   std::string_view iq_channel_selection)
{
    const auto& scheme = analysis_color_scheme;
    // A single-character channel selection makes a dual-channel analysis use the plain signal0 and
    // highlight0 colours, unless the scheme asks for dual colours. That key is read only once the
    // first two conditions hold.
    const bool forced = is_dual_channel_analysis && iq_channel_selection.size() == 1 &&
                        !scheme.at("sc_use_dual_channel_colors").get<bool>();
    const std::string p = scheme_is_zero(scheme) ? "sc0_" : "sc1_";
    const SchemeColor bg = color(scheme, p + "background");
    if (is_dual_channel_analysis && !forced)
        return {color(scheme, p + "signal1"), color(scheme, p + "highlight1"), color(scheme, p + "signal2"),
                color(scheme, p + "highlight2"), bg};
    const SchemeColor s = color(scheme, p + "signal0"), h = color(scheme, p + "highlight0");
    return {s, h, s, h, bg};
}

std::array<ColorTable, 3> get_analysis_pixel_colors(double highlight_threshold,
                                                    const json_value::Json& analysis_color_scheme,
                                                    bool is_dual_channel_analysis,
                                                    std::string_view iq_channel_selection)
{
    const auto [s1, h1, s2, h2, bg] =
        analysis_channel_colors(analysis_color_scheme, is_dual_channel_analysis, iq_channel_selection);
    const SchemeColor hidden{1.0, 0.75, 0};
    const bool scheme0 = scheme_is_zero(analysis_color_scheme);
    std::array<ColorTable, 3> tables;
    for (auto& t : tables)
        t.reserve(512);
    auto entry = [&, &bg = bg](const SchemeColor& signal, const SchemeColor& highlight, int v,
                               const std::array<double, 3>& b) {
        const bool high = v >= highlight_threshold;
        if (scheme0) {
            const SchemeColor& c = high ? highlight : signal;
            return ColorEntry{mix_scale_colors(c, bg, b[0]), mix_scale_colors(c, bg, b[1]), mix_scale_colors(c, bg, b[2])};
        }
        // Outside scheme 0 a highlight keeps the signal's outer tone. Its centre becomes the pure
        // highlight colour, and its beside tone moves from signal towards highlight once b[2]
        // passes 0.5, which is from value 384 on; at 511 r reaches 0.5.
        ColorEntry e{mix_scale_colors(signal, bg, b[0]), mix_scale_colors(signal, bg, b[1]),
                     mix_scale_colors(signal, bg, b[2])};
        if (high) {
            const double r = std::min(std::max(0.0, b[2] - 0.5), 1.0);
            e[0] = mix_scale_colors(highlight, bg, 1);
            e[1] = mix_scale_colors(highlight, signal, r);
        }
        return e;
    };
    // Entries are appended in value order, so a cell's value is its index in each table.
    for (int v = 0; v < 512; ++v) {
        const auto b = analysis_brightness_tones(v);
        // Hidden cells stay faint: at value 511 the centre has a quarter and the beside tone an
        // eighth of the hidden colour.
        tables[0].push_back({mix_scale_colors(hidden, bg, b[1] / 4), mix_scale_colors(hidden, bg, b[2] / 8),
                             mix_scale_colors(bg, bg, 1)});
        tables[1].push_back(entry(s1, h1, v, b));
        tables[2].push_back(entry(s2, h2, v, b));
    }
    return tables;
}

} // namespace helpers
