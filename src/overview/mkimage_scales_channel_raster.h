// Frequency strips above and below a channel grid picture, one drawing
// operation per channel raster (MW 10 and 9 kHz, SW 5 and 1 kHz, VHF): ticks
// over the channel columns at the picture's x zoom, labels at round
// frequencies, bookmark and note markers stacked from the picture's edge.
#pragma once

#include "base/json_value.h"

#include <QImage>

#include <string>

namespace mkimage_scales_channel_raster {

// Arguments shared by the five rasters. markers: {"<kHz>": [colour, ...]}.
struct Strip {
    std::string location;  // "top", "bottom" or "center"
    int height = 30;
    double zoom_factor_x = 1;
    int num_channels = 0;
    double khz_first = 0;
    double khz_last = 0;
    double khz_per_channel = 10;
    const json_value::Json* markers = nullptr;
};

// The five rasters: mkimage_scales_f10k, _f9k, _f5k, _f1k and _ffm.
enum class Raster { f10k, f9k, f5k, f1k, ffm };
QImage draw(Raster raster, const Strip& strip);

// Pixels [first, end) of the whole strip `draw` makes, clipped to it: the
// same pixels, drawing only what reaches into them.
QImage draw_part(Raster raster, const Strip& strip, int first, int end);

// Pixels of the whole strip: (num_channels + 10) channels of 7 at the x zoom.
int strip_width(const Strip& strip);

// The drawing the grid interfaces call, arguments in their order.
QImage create_scale_tb(Raster raster, const std::string& location, int height, double zoom_factor_x, int num_channels,
                       double khz_first, double khz_last, double khz_per_channel,
                       const json_value::Json& markers);

} // namespace mkimage_scales_channel_raster

