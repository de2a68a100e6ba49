/*
 * Exercises the reading and writing side of remote_theme by building small atlases and PNG files
 * in a temporary folder and checking what comes back. Generated images carry their own coordinates
 * in their pixels, so a cropped result shows where it was cut from. The damage tests start from a
 * readable theme and break one thing per case, then look at whether a ThemeError comes and, for
 * theme files, what it says. The last two tests leave the handmade data and read the atlas drawn
 * by the theme program and the one in the build tree.
 */
#include "remote/remote_theme.h"

#include "remote_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
namespace rt = remote_theme;

// An RGBA image whose pixel (x, y) holds x, y, the image's tag and 255.
std::string tagged_png(int width, int height, char tag)
{
    rt::Image image{width, height, PNG_FORMAT_RGBA, std::string(static_cast<std::size_t>(width * height * 4), '\0')};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = image.pixels.data() + (y * width + x) * 4;
            // Coordinates are kept in one byte each, so they stay unambiguous only up to 255; the
            // tallest image used here, 256 rows, just fits.
            p[0] = static_cast<char>(x);
            p[1] = static_cast<char>(y);
            p[2] = tag;
            p[3] = static_cast<char>(255);
        }
    return rt::encode_png(image);
}

TEST(RemoteTheme, RegionsCountRowsFromTheTopAndAreCutFromTheirImage)
{
    TempDir dir;
    write_bytes(dir.path() / "a.png", tagged_png(64, 256, 'a'));
    write_bytes(dir.path() / "b.png", tagged_png(64, 64, 'b'));
    write_bytes(dir.path() / "x.atlas",
                R"({"a.png": {"box": [10, 20, 30, 40], "both": [0, 0, 1, 1]}, "b.png": {"strip": [0, 0, 64, 8], "both": [5, 6, 2, 3]}})");
    const rt::RegionMap map = rt::atlas_regions(dir.path() / "x.atlas");
    ASSERT_EQ(map.size(), 2u);
    // Atlas files count y from the bottom, while Region counts rows from the top: 256 - 20 - 40 =
    // 196 here, and 64 - 0 - 8 = 56 for strip. Index 0 also pins the file's own order, since a
    // sorted list would put "both" before "box".
    EXPECT_EQ(map[0].second[0], (std::pair<std::string, rt::Region>{"box", {10, 196, 30, 40}}));
    EXPECT_EQ(map[1].second[0], (std::pair<std::string, rt::Region>{"strip", {0, 56, 64, 8}}));

    // The map goes from the region's name in the atlas to the name it is served under. A name the
    // atlas lacks, such as "none", yields no image and no error, hence two results for three
    // requests.
    const rt::ImageMap images = rt::crop_atlas(dir.path() / "x.atlas", {{"box", "served"}, {"both", "both"}, {"none", "none"}});
    EXPECT_EQ(images.size(), 2u);
    const rt::Image box = rt::decode_png(images.at("served"));
    EXPECT_EQ(box.width, 30);
    EXPECT_EQ(box.height, 40);
    EXPECT_EQ(box.format, static_cast<unsigned>(PNG_FORMAT_RGBA));
    // The literal is split because a hex escape takes every hex digit that follows it, and "a"
    // would be read as part of \xC4.
    EXPECT_EQ(box.pixels.substr(0, 3), std::string("\x0A\xC4" "a"));  // the atlas's pixel (10, 196)
    const rt::Image both = rt::decode_png(images.at("both"));
    EXPECT_EQ(both.pixels.substr(0, 3), std::string("\x05\x37" "b"));  // from the later image: (5, 55)

    // Asking for nothing gives an empty map, yet the atlas's images are still decoded: the same
    // call throws once b.png is damaged.
    EXPECT_TRUE(rt::crop_atlas(dir.path() / "x.atlas", {}).empty());
    write_bytes(dir.path() / "b.png", "not a png");
    EXPECT_THROW(rt::crop_atlas(dir.path() / "x.atlas", {}), rt::ThemeError);
}

// A PNG file whose header claims width x height pixels.
std::string png_claiming(std::uint32_t width, std::uint32_t height)
{
    std::string png = tagged_png(1, 1, 'x');
    for (int i = 0; i < 4; ++i) {
        // Width and height are big-endian at offsets 16 and 20, after the 8-byte signature and the
        // chunk's length and type. 30000 is 0x7530, so its bytes become 00 00 75 30.
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    // The checksum must match the altered header, or the decoder would reject the file for its CRC
    // before the claimed size mattered. It covers bytes 12 to 28 and is stored from offset 29.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));  // "IHDR" and its 13 bytes
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

// Whatever is wrong with the atlas or an image it names, reading the theme
// fails with a ThemeError that names the file and what is wrong; nothing
// waits on a FIFO or reads a device.
TEST(RemoteTheme, DamagedThemeFilesAreToldByName)
{
    TempDir dir;
    const fs::path images = dir.path() / "data" / "images";
    const fs::path atlas = images / "defaulttheme.atlas";
    const fs::path png = images / "t.png";
    // A 4 x 4 region inside the 16 x 16 image, so the undamaged set is readable. The too-large
    // case appends only spaces, which keeps the JSON valid and leaves its size as the sole reason
    // to refuse it.
    const std::string good_atlas = R"({"t.png": {"button": [0, 0, 4, 4]}})";
    // Each damage function captures the paths by reference and runs only in the loop below, after
    // a fresh good set has been written.
    const struct {
        const char* what;
        std::function<void()> damage;
        fs::path named;
        const char* told;
    } cases[] = {
        {"an atlas cut short", [&] { write_bytes(atlas, "{"); }, atlas, " is damaged: "},
        {"1 000 000-deep JSON", [&] { write_bytes(atlas, std::string(1000000, '[')); },
         atlas, "nested deeper than 1000 levels"},
        {"no object", [&] { write_bytes(atlas, "[]"); }, atlas, " is damaged: it holds no JSON object"},
        {"an image entry that is no object", [&] { write_bytes(atlas, R"({"t.png": [0, 0, 4, 4]})"); }, atlas,
         " is damaged: the entry of image t.png is no JSON object"},
        {"three numbers", [&] { write_bytes(atlas, R"({"t.png": {"button": [0, 0, 4]}})"); }, atlas,
         " is damaged: region button is not four numbers [x, y, w, h]"},
        {"a text for a number", [&] { write_bytes(atlas, R"({"t.png": {"button": [0, "0", 4, 4]}})"); }, atlas,
         " is damaged: a region value is no whole number below 10^9"},
        {"an empty region", [&] { write_bytes(atlas, R"({"t.png": {"button": [0, 0, 0, 4]}})"); }, atlas,
         " is damaged: region button is empty"},
        {"text that is not UTF-8", [&] { write_bytes(atlas, "{\"t\xff.png\": {}}"); }, atlas, " is damaged: "},
        {"no atlas", [&] { fs::remove(atlas); }, atlas, " does not exist"},
        {"an atlas too large", [&] { write_bytes(atlas, good_atlas + std::string(rt::MAX_ATLAS_BYTES, ' ')); }, atlas,
         " is larger than 1048576 bytes"},
        {"an atlas that is a FIFO", [&] { fs::remove(atlas), ::mkfifo(atlas.c_str(), 0600); }, atlas,
         " is a FIFO, not a regular file"},
        {"an atlas that leads to /dev/zero", [&] { fs::remove(atlas), fs::create_symlink("/dev/zero", atlas); }, atlas,
         " is a device, not a regular file"},
        {"no image", [&] { fs::remove(png); }, png, " does not exist"},
        {"an image that is no PNG", [&] { write_bytes(png, "GIF89a"); }, png, " is damaged: not a PNG image"},
        {"an image cut short", [&] { write_bytes(png, tagged_png(16, 16, 't').substr(0, 60)); }, png, " is damaged: "},
        {"an image of 30000 x 30000 pixels", [&] { write_bytes(png, png_claiming(30000, 30000)); }, png,
         " is damaged: an image of 30000 x 30000 pixels is larger than any theme's"},
        {"an image that is a FIFO", [&] { fs::remove(png), ::mkfifo(png.c_str(), 0600); }, png,
         " is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        // The whole folder goes, not just its contents overwritten: opening a FIFO left by the
        // previous case for writing would block, and a left symlink would send the bytes to
        // /dev/zero.
        fs::remove_all(images);
        fs::create_directories(images);
        write_bytes(png, tagged_png(16, 16, 't'));
        write_bytes(atlas, good_atlas);
        c.damage();
        try {
            rt::theme_images(dir.path() / "data");
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.what << ": read";
        } catch (const rt::ThemeError& e) {
            const std::string told = e.what();
            EXPECT_NE(told.find(c.named.string()), std::string::npos) << c.what << ": " << told;
            EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
        }
    }
}

// Regions are whole numbers below 10^9 and no larger than their image; one
// as large as its image may lie partly outside it (transparent there).
TEST(RemoteTheme, RegionsOfNoImageAreRefused)
{
    TempDir dir;
    write_bytes(dir.path() / "a.png", tagged_png(64, 32, 'a'));
    struct Case {
        const char* region;
        bool cut;
    };
    // The image is 64 x 32. [-63, 31, 64, 32] starts at row 32 - 31 - 32 = -31 and shares just
    // pixel (0, 0) with it, yet is cut. The huge values guard against narrowing: 5000000000 would
    // wrap to 705032704 in 32 bits, and 18446744073709551615 to -1 in 64.
    const Case cases[] = {
        {"[0, 0, 64, 32]", true},
        {"[-63, 31, 64, 32]", true},
        {"[0, 0, 65, 32]", false},
        {"[0, 0, 64, 33]", false},
        {"[0, 0, 100000000, 100000000]", false},
        {"[0, 5000000000, 1, 1]", false},
        {"[0, -2147483648, 1, 1]", false},
        {"[18446744073709551615, 0, 1, 1]", false},
        {"[999999999, 0, 1, 1]", true},
        {"[1000000000, 0, 1, 1]", false},
        {"[0, 1e9, 1, 1]", false},
    };
    for (const Case& c : cases) {
        write_bytes(dir.path() / "x.atlas", std::string(R"({"a.png": {"box": )") + c.region + "}}");
        try {
            const rt::ImageMap images = rt::crop_atlas(dir.path() / "x.atlas", {{"box", "box"}});
            // Getting here means the region was accepted; the catch below checks the opposite
            // outcome.
            EXPECT_TRUE(c.cut) << c.region;
            EXPECT_EQ(images.size(), 1u) << c.region;
        } catch (const rt::ThemeError& e) {
            EXPECT_FALSE(c.cut) << c.region << ": " << e.what();
        }
    }
}

TEST(RemoteTheme, ThemeAndColourImagesComeFromTheirFolders)
{
    TempDir dir;
    fs::create_directories(dir.path() / "data/images");
    write_bytes(dir.path() / "data/images/t.png", tagged_png(16, 16, 't'));
    write_bytes(dir.path() / "data/images/defaulttheme.atlas", R"({"t.png": {"button": [0, 0, 4, 4], "other": [0, 4, 4, 4]}})");
    // A name asked for twice gives one entry, and an unknown one is left out.
    const rt::ImageMap theme = rt::theme_images(dir.path() / "data", {"button", "button", "missing"});
    EXPECT_EQ(theme.size(), 1u);
    EXPECT_TRUE(theme.count("button"));

    // Colour atlases are optional: none at all gives an empty map, whereas a missing theme atlas
    // is an error.
    EXPECT_TRUE(rt::color_images(dir.path()).empty());
    // what is no regular file is no colour atlas
    ASSERT_EQ(::mkfifo((dir.path() / "color1.atlas").c_str(), 0600), 0);
    EXPECT_TRUE(rt::color_images(dir.path()).empty());
    fs::create_directories(dir.path() / "color2");
    write_bytes(dir.path() / "color2/button_pressed.png", tagged_png(8, 8, 'c'));
    write_bytes(dir.path() / "color2.atlas", R"({"color2/button_pressed.png": {"button_pressed": [0, 0, 8, 8]}})");
    const rt::ImageMap colours = rt::color_images(dir.path());
    EXPECT_EQ(colours.size(), 1u);
    // The key joins the atlas's name and the region's, so that equal region names in color1 and
    // color2 do not collide.
    EXPECT_EQ(rt::decode_png(colours.at("color2_button_pressed")).width, 8);
    // one that is there and damaged fails them all
    write_bytes(dir.path() / "color2.atlas", R"({"color2/button_pressed.png": )");
    EXPECT_THROW(rt::color_images(dir.path()), rt::ThemeError);
}

TEST(RemoteTheme, OnlyTheListedFontsAreFound)
{
    TempDir dir;
    fs::create_directories(dir.path() / "fonts");
    write_bytes(dir.path() / "fonts/Roboto-Bold.ttf", "font");
    write_bytes(dir.path() / "fonts/other.ttf", "font");
    EXPECT_EQ(rt::font_path("Roboto-Bold.ttf", dir.path()), dir.path() / "fonts/Roboto-Bold.ttf");
    // "../fonts/Roboto-Bold.ttf" would reach the existing file if simply joined to the folder, and
    // other.ttf does exist, so it is the name that gets these refused.
    for (const char* name : {"roboto-bold.ttf", "../fonts/Roboto-Bold.ttf", "fonts/Roboto-Bold.ttf", "other.ttf",
                             "RobotoMono-Regular.ttf"})
        EXPECT_FALSE(rt::font_path(name, dir.path())) << name;
}

TEST(RemoteTheme, TheToolDrawsAnAtlasOfEveryNameAndTheColourAtlases)
{
    TempDir dir;
    // The program gets copies of the colour folders and leaves its output beside them, which keeps
    // the source tree unchanged.
    for (const char* color : {"color1", "color2"})
        fs::copy(fs::path(OSTRELA_SOURCE_TREE) / "resources" / color, dir.path() / color, fs::copy_options::recursive);
    const RunResult made = run_program(REMOTE_THEME, {dir.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const rt::ImageMap theme = rt::theme_images(dir.path() / "remote_theme");
    EXPECT_EQ(theme.size(), rt::THEME_NAMES.size());
    for (const auto& [name, png] : theme)
        EXPECT_GT(rt::decode_png(png).width, 0) << name;
    const rt::ImageMap colours = rt::color_images(dir.path());
    EXPECT_EQ(colours.size(), 2u);
    // Decoded pixels are compared, not file bytes, because the crop is encoded anew and the same
    // picture may compress differently.
    EXPECT_EQ(rt::decode_png(colours.at("color1_button_pressed")).pixels,
              rt::decode_png(read_bytes(dir.path() / "color1" / "button_pressed.png")).pixels);
}

TEST(RemoteTheme, TheCheckedInAtlasHoldsEveryThemeName)
{
    const rt::ImageMap theme = rt::theme_images(fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme");
    // Checked name by name, so that a failure tells which one is missing.
    for (const auto& name : rt::THEME_NAMES)
        EXPECT_TRUE(theme.count(name)) << name;
}

} // namespace
