// PNG pictures for tablets: 8-bit RGB or RGBA pixels encoded with libpng at
// zlib level 3, rows unfiltered, favouring speed over size. Safe on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace remote_png {

inline constexpr int COMPRESSION_LEVEL = 3;

// How deflate looks for repeats: runs of one byte only (about twice as fast
// on noisy pictures such as carrier views) or every earlier match (smaller
// files, such as overview tiles with their flat bands).
enum class Matches { runs, all };

// Pixels of a picture, or of a crop of one: `height` rows of `width` pixels
// of `channels` bytes (3 RGB, 4 RGBA), row r starting at pixels + r * stride.
struct Pixels {
    const std::uint8_t* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
    int channels = 3;
    Matches matches = Matches::runs;
};

// The PNG file of the pixels. Throws std::invalid_argument for an empty
// picture or another channel count, std::runtime_error when libpng fails.
std::string encode(const Pixels& picture);

} // namespace remote_png
