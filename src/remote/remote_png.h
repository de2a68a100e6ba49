// PNG files of the pictures the Web Interface sends tablets: 8-bit RGB,
// zlib level 3 (fast, at a moderate size), rows unfiltered. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace remote_png {

inline constexpr int COMPRESSION_LEVEL = 3;

// The PNG file of height rows of width RGB pixels, row r starting at
// pixels + r * stride. std::runtime_error when libpng refuses.
std::string encode_rgb(const std::uint8_t* pixels, int width, int height, std::size_t stride);

} // namespace remote_png
