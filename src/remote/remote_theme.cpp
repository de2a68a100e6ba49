/*
 * Cuts named regions out of PNG atlas images into small PNG files held in memory, and finds font
 * files by name. An atlas description is read under a size limit, parsed by `regions_of` into
 * pixel rectangles counted from the top, and passed to `cut`, which decodes each image, copies the
 * wanted rectangles and encodes each one again. `theme_images` and `color_images` differ in the
 * atlas they open and the names they ask for. Refused reads, JSON errors and libpng errors become
 * ThemeError on the way. Nothing is cached, so each call reads its files again.
 */
#include "remote/remote_theme.h"

#include "base/file_access.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace remote_theme {

// Matched byte for byte against the region names of the atlas, hyphens and underscores included. A
// name the atlas lacks raises no error; it is just absent from the result.
const std::vector<std::string> THEME_NAMES{
    "button", "button_pressed", "button_disabled", "button_disabled_pressed", "textinput", "textinput_active",
    "textinput_disabled", "slider_cursor", "slider_cursor_disabled", "sliderh_background",
    "sliderh_background_disabled", "switch-background", "switch-background_disabled", "switch-button",
    "switch-button_disabled", "modalview-background", "checkbox_on", "checkbox_off"};
const std::vector<std::string> FONT_NAMES{"Roboto-Regular.ttf", "Roboto-Bold.ttf", "RobotoMono-Regular.ttf",
                                          "NotoSansSymbols2-Regular.ttf"};
// Each name serves twice in `color_images`: "color1" opens color1.atlas and yields the image
// "color1_button_pressed".
const std::vector<std::string> COLOR_THEMES{"color1", "color2"};

namespace {

// Region values beyond this are no image's (and their sums would leave int).
constexpr double MAX_REGION_VALUE = 1e9;

// Being noreturn lets functions with a result end in a catch block that calls this, without a
// return after it.
[[noreturn]] void damaged(const fs::path& file, const std::string& why)
{
    throw ThemeError("the theme file " + user_text::isolated(file.string()) + " is damaged: " + why);
}

// What `read` answers of a theme file; its refusal as a ThemeError.
template <typename Read>
auto theme_read(const Read& read)
{
    // Only file_access::Refused is translated; other exceptions pass through. The result type
    // follows from the callable, so one wrapper serves both the plain read and the one that may
    // find nothing.
    try {
        return read();
    } catch (const file_access::Refused& refused) {
        throw ThemeError(std::string("a theme file cannot be read: ") + refused.what());
    }
}

// The bytes of a theme file; ThemeError when it cannot be read.
std::string read_theme_file(const fs::path& path, std::uint64_t limit)
{
    return theme_read([&] { return file_access::read_file(path, limit); });
}

int whole_number(const json_value::Json& v, const fs::path& atlas)
{
    // Starting from NaN makes a value that is no number fail the same test as a bad number.
    double value = NAN;
    if (v.is_number_unsigned())
        value = static_cast<double>(v.get<std::uint64_t>());
    else if (v.is_number_integer())
        value = static_cast<double>(v.get<std::int64_t>());
    else if (v.is_number_float())
        value = v.get<double>();
    // 12 and 12.0 pass, 12.5 does not, and negative values are let through. With both terms below
    // 10^9, left + width in `cut` is at most 1999999998, which fits an int.
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= MAX_REGION_VALUE)
        damaged(atlas, "a region value is no whole number below 10^9");
    return static_cast<int>(value);
}

// The struct returned owns libpng's read state, which the caller ends with png_image_finish_read
// or png_image_free. That state points into `png`, so the string must live until the pixels are
// read.
png_image header_of(const std::string& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw ThemeError(std::string("not a PNG image: ") + image.message);
    return image;
}

// The height of a PNG file, from its header alone.
int image_height(const fs::path& path)
{
    try {
        // The file's bytes are a temporary that is gone after this statement, so no pixels may be
        // read through `header` later.
        png_image header = header_of(read_theme_file(path, MAX_IMAGE_BYTES));
        // Releases the read state only; the height stays in the struct.
        png_image_free(&header);
        return static_cast<int>(header.height);
    } catch (const ThemeError& e) {
        // The libpng message does not know the path, so it is wrapped here with the file's name. A
        // refused read takes the same way and is reported as damage too.
        damaged(path, e.what());
    }
}

Image image_file(const fs::path& path)
{
    try {
        return decode_png(read_theme_file(path, MAX_IMAGE_BYTES));
    } catch (const ThemeError& e) {
        damaged(path, e.what());
    }
}

// The path is used for messages and to find the images beside the atlas; the text comes separately
// so that a caller can pass bytes it has already read. Every image named must have a readable PNG
// header, even if no region of it is wanted later.
RegionMap regions_of(const fs::path& atlas_path, const std::string& text)
{
    json_value::Json atlas;
    try {
        atlas = json_writer::loads(text);
    } catch (const json_writer::JsonParseError& e) {
        damaged(atlas_path, e.what());
    }
    if (!atlas.is_object())
        damaged(atlas_path, "it holds no JSON object");
    RegionMap map;
    for (auto file = atlas.begin(); file != atlas.end(); ++file) {
        if (!file.value().is_object())
            damaged(atlas_path, "the entry of image " + file.key() + " is no JSON object");
        // Only the height is read here; the pixels are decoded when cut.
        const int height = image_height(atlas_path.parent_path() / file.key());
        std::vector<std::pair<std::string, Region>> regions;
        for (auto r = file.value().begin(); r != file.value().end(); ++r) {
            if (!r.value().is_array() || r.value().size() != 4)
                damaged(atlas_path, "region " + r.key() + " is not four numbers [x, y, w, h]");
            const int x = whole_number(r.value()[0], atlas_path);
            const int y = whole_number(r.value()[1], atlas_path);
            const int w = whole_number(r.value()[2], atlas_path);
            const int h = whole_number(r.value()[3], atlas_path);
            // Turns the bottom-up y into a top row. In an image 256 high, [10, 20, 30, 40] gives
            // top 256 - 20 - 40 = 196, so the region covers rows 196 to 235 and leaves 20 rows
            // below it.
            regions.emplace_back(r.key(), Region{x, height - y - h, w, h});
        }
        map.emplace_back(file.key(), std::move(regions));
    }
    return map;
}

ImageMap cut(const fs::path& atlas_path, const RegionMap& map, const Wanted& wanted)
{
    ImageMap images;
    for (const auto& [file, regions] : map) {
        // Decoded once for all regions of the file, and before it is known whether any of them is
        // wanted.
        const Image atlas = image_file(atlas_path.parent_path() / file);
        const std::size_t pixel = PNG_IMAGE_PIXEL_SIZE(atlas.format);
        for (const auto& want : wanted) {
            const std::string& region_name = want.first;
            const std::string& served = want.second;
            const auto it = std::find_if(regions.begin(), regions.end(),
                                         [&](const auto& r) { return r.first == region_name; });
            // The region may be in another image of the atlas, so a miss here is no error.
            if (it == regions.end())
                continue;
            const Region& r = it->second;
            // Only regions about to be cut are checked for size; an unwanted one may be empty
            // without harm to the rest.
            if (r.width <= 0 || r.height <= 0)
                damaged(atlas_path, "region " + region_name + " is empty");
            // Keeps the crop from needing more memory than the decoded atlas image.
            if (r.width > atlas.width || r.height > atlas.height)
                damaged(atlas_path, "region " + region_name + " is larger than its image");
            // Pixels outside the atlas image are left transparent black.
            Image crop{r.width, r.height, atlas.format, std::string(pixel * r.width * r.height, '\0')};
            for (int row = 0; row < r.height; ++row) {
                const int y = r.top + row;
                if (y < 0 || y >= atlas.height)
                    continue;
                // Clips the row to the atlas. With left -2 and width 5, x0 is 0 and x1 is 3: three
                // pixels are copied, into columns 2 to 4 of the crop.
                const int x0 = std::max(r.left, 0);
                const int x1 = std::min(r.left + r.width, atlas.width);
                // True when the region lies wholly beside the image; the negative length would
                // turn into a huge size_t in the copy.
                if (x1 <= x0)
                    continue;
                std::memcpy(crop.pixels.data() + (static_cast<std::size_t>(row) * r.width + (x0 - r.left)) * pixel,
                            atlas.pixels.data() + (static_cast<std::size_t>(y) * atlas.width + x0) * pixel,
                            static_cast<std::size_t>(x1 - x0) * pixel);
            }
            // A served name met again in a later image replaces the earlier picture.
            images[served] = encode_png(crop);
        }
    }
    return images;
}

bool regular_file_exists(const fs::path& path)
{
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

fs::path toolkit_data_dir() { return osapi_directories::get_resources_path() / "remote_theme"; }

Image decode_png(const std::string& png)
{
    png_image image = header_of(png);
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // Palette images become RGB(A); every other format stays as it is.
    image.format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_COLORMAP);
    out.format = image.format;
    // Measured from the header, before the pixel buffer is allocated: 10000 x 10000 RGBA pixels
    // need 400000000 bytes, above the limit of 268435456.
    if (PNG_IMAGE_SIZE(image) > MAX_PIXEL_BYTES) {
        png_image_free(&image);
        throw ThemeError("an image of " + std::to_string(out.width) + " x " + std::to_string(out.height)
                         + " pixels is larger than any theme's");
    }
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means rows packed without padding, top row first, which the offsets in `cut`
    // rely on. No background colour is needed because the alpha channel is kept.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw ThemeError("cannot decode a PNG image: " + message);
    }
    return out;
}

// Expects packed rows and a format without a colour map, as `decode_png` leaves them; the length
// of the pixel string is not checked against the dimensions.
std::string encode_png(const Image& source)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(source.width);
    image.height = static_cast<png_uint_32>(source.height);
    image.format = source.format;
    png_alloc_size_t size = 0;
    // Without a buffer libpng only works out the encoded size; the second call does the writing.
    // The 0 after the size keeps 16-bit channels as they are.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, source.pixels.data(), 0, nullptr))
        throw ThemeError(std::string("cannot encode a PNG image: ") + image.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, source.pixels.data(), 0, nullptr))
        throw ThemeError(std::string("cannot encode a PNG image: ") + image.message);
    // The second call sets `size` to the bytes it really wrote.
    bytes.resize(size);
    return bytes;
}

RegionMap atlas_regions(const fs::path& atlas_path)
{
    return regions_of(atlas_path, read_theme_file(atlas_path, MAX_ATLAS_BYTES));
}

ImageMap crop_atlas(const fs::path& atlas_path, const Wanted& wanted)
{
    return cut(atlas_path, atlas_regions(atlas_path), wanted);
}

ImageMap theme_images(const std::optional<fs::path>& data_dir, const std::vector<std::string>& names)
{
    const fs::path dir = data_dir ? *data_dir : toolkit_data_dir();
    Wanted wanted;
    for (const auto& n : names)
        wanted.emplace_back(n, n);
    return crop_atlas(dir / "images" / "defaulttheme.atlas", wanted);
}

ImageMap color_images(const std::optional<fs::path>& resources_dir)
{
    const fs::path dir = resources_dir ? *resources_dir : osapi_directories::get_resources_path();
    ImageMap images;
    for (const auto& theme : COLOR_THEMES) {
        const fs::path atlas = dir / (theme + ".atlas");
        // judged on what one open found: no regular file there is no atlas
        const auto text = theme_read([&] { return file_access::read_if_regular(atlas, MAX_ATLAS_BYTES); });
        // A theme without an atlas is skipped. `merge` would keep an existing entry, but the theme
        // prefix makes the names differ.
        if (text)
            images.merge(cut(atlas, regions_of(atlas, *text), {{"button_pressed", theme + "_button_pressed"}}));
    }
    return images;
}

std::optional<fs::path> font_path(std::string_view name, const std::optional<fs::path>& data_dir)
{
    // The whole name must equal a listed one before it becomes part of a path, so "../x" or
    // "fonts/Roboto-Bold.ttf" gives none without touching the disk.
    if (std::find(FONT_NAMES.begin(), FONT_NAMES.end(), name) == FONT_NAMES.end())
        return std::nullopt;
    const fs::path path = (data_dir ? *data_dir : toolkit_data_dir()) / "fonts" / std::string(name);
    if (!regular_file_exists(path))
        return std::nullopt;
    return path;
}

} // namespace remote_theme
