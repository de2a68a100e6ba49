// The GUI toolkit's theme images and fonts for the browser client, which
// draws its widgets with the images the PC draws them with. The images are
// cut from an atlas (a JSON description of named regions over PNG files, y
// counted upwards from the bottom) at each server start; fonts are found by
// name in a fixed list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote_theme {

namespace fs = std::filesystem;

// The 18 regions of the default theme, each served under its own name.
extern const std::vector<std::string> THEME_NAMES;
// The only font files handed out.
extern const std::vector<std::string> FONT_NAMES;
// Colour themes whose atlases lie in the resources folder.
extern const std::vector<std::string> COLOR_THEMES;

// An atlas or image that cannot be read or is damaged: the text names the
// file and what is wrong with it.
class ThemeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest atlas description, atlas image and decoded image read.
inline constexpr std::uint64_t MAX_ATLAS_BYTES = 1u << 20;
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 64u << 20;
inline constexpr std::uint64_t MAX_PIXEL_BYTES = 256u << 20;

struct Region {
    int left = 0;
    int top = 0;  // rows counted downwards from the top edge
    int width = 0;
    int height = 0;
    bool operator==(const Region&) const = default;
};
// Image file → (region name → region), both in the description's order.
using RegionMap = std::vector<std::pair<std::string, std::vector<std::pair<std::string, Region>>>>;
// Region name → served name, in order.
using Wanted = std::vector<std::pair<std::string, std::string>>;
// Served name → the bytes of a PNG file.
using ImageMap = std::map<std::string, std::string>;

// The toolkit's data folder: "remote_theme" in the resources folder, with
// images/defaulttheme.atlas and fonts/.
fs::path toolkit_data_dir();
// Each throws ThemeError alone, whatever is wrong with a file.
RegionMap atlas_regions(const fs::path& atlas_path);
ImageMap crop_atlas(const fs::path& atlas_path, const Wanted& wanted);
ImageMap theme_images(const std::optional<fs::path>& data_dir = std::nullopt,
                      const std::vector<std::string>& names = THEME_NAMES);
// "<theme>_button_pressed" for each colour atlas "<theme>.atlas" that is a
// regular file (anything else there counts as none).
ImageMap color_images(const std::optional<fs::path>& resources_dir = std::nullopt);
// The font file of a name of FONT_NAMES that exists, else none.
std::optional<fs::path> font_path(std::string_view name, const std::optional<fs::path>& data_dir = std::nullopt);

// A decoded PNG image in its own pixel format (8 or 16 bits per channel).
struct Image {
    int width = 0;
    int height = 0;
    unsigned format = 0;  // libpng's simplified-API format
    std::string pixels;
};
// Throws ThemeError, also for an image larger than MAX_PIXEL_BYTES decoded.
Image decode_png(const std::string& png);
std::string encode_png(const Image& image);

} // namespace remote_theme
