#include "remote/remote_png.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace remote_png {

namespace {

struct Output {
    std::string bytes;
    std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<Output*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

// libpng's way out of an error: back to the setjmp of encode_rgb
[[noreturn]] void refuse(png_structp png, png_const_charp message)
{
    static_cast<Output*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void ignore(png_structp, png_const_charp) {}

} // namespace

namespace {

// false when libpng failed; out->error says why
bool write(Output* out, const std::uint8_t* pixels, int width, int height, std::size_t stride)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, &refuse, &ignore);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // only png and info live here, unchanged after the jump point
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &append, nullptr);
    png_set_compression_level(png, COMPRESSION_LEVEL);
    // no row filter: the overview's cells come out as small as with libpng's
    // adaptive choice, in a third less time
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < height; ++r)
        png_write_row(png, pixels + static_cast<std::size_t>(r) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string encode_rgb(const std::uint8_t* pixels, int width, int height, std::size_t stride)
{
    if (width <= 0 || height <= 0)
        throw std::runtime_error("a PNG picture needs at least one pixel, not " + std::to_string(width) + " x " +
                                 std::to_string(height));
    Output out;
    if (!write(&out, pixels, width, height, stride))
        throw std::runtime_error("PNG encoding failed: " + (out.error.empty() ? std::string("no memory") : out.error));
    return std::move(out.bytes);
}

} // namespace remote_png
