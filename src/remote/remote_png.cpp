#include "remote/remote_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <stdexcept>
#include <string>

namespace remote_png {

namespace {

void append(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

void no_warning(png_structp, png_const_charp) {}

} // namespace

std::string encode(const Pixels& picture)
{
    if (picture.width == 0 || picture.height == 0 || picture.pixels == nullptr)
        throw std::invalid_argument("an empty picture has no PNG");
    if (picture.channels != 3 && picture.channels != 4)
        throw std::invalid_argument("PNG pictures are RGB or RGBA");
    if (picture.width > PNG_UINT_31_MAX || picture.height > PNG_UINT_31_MAX ||
        picture.stride < picture.width * static_cast<std::size_t>(picture.channels))
        throw std::invalid_argument("PNG picture geometry out of range");
    std::string out;
    out.reserve(picture.width * picture.height * static_cast<std::size_t>(picture.channels) / 4 + 1024);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, no_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("PNG encoding failed: no memory");
    }
    // libpng's errors come back here (its own message went to stderr)
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    {
        png_set_write_fn(png, &out, append, no_flush);
        png_set_compression_level(png, COMPRESSION_LEVEL);
        // no filter: as small as libpng's adaptive choice on these pictures
        // and a third faster. Run-length matches only: deflate's match search
        // at level 3 stays below 60 MB/s a core on carrier-view noise, runs
        // give twice that (bench_remote_carrier)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, picture.matches == Matches::runs ? Z_RLE : Z_DEFAULT_STRATEGY);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                     picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        for (std::size_t r = 0; r < picture.height; ++r)
            png_write_row(png, const_cast<png_bytep>(picture.pixels + r * picture.stride));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace remote_png
