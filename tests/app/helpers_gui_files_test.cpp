/*
 * Exercises GUI helpers against real files, widgets and fonts: setting a corrupt file aside,
 * showing pictures in tiles, measuring and resolving fonts, and finding neighbouring channels. The
 * tests that write files work in a TempDir of their own, while the font tests read the resources
 * folder beside the built program. The corrupt-file tests belong together: one fixes how a backup
 * name is chosen, and two others run the whole move and read the messages it sends through a
 * collecting recipient. The channel test swaps HOME and drops the preference store around its
 * checks, because that state outlives a single test.
 */
#include "app/helpers.h"
#include "app/message_routing.h"
#include "app/osapi_fontname.h"
#include "app/preferences.h"
#include "app/version.h"
#include "overview/tiled_image.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

const fs::path build_resources = fs::path(OSTRELA_EXECUTABLE).parent_path() / "resources";

} // namespace

TEST(CorruptFile, NameForMovingAside)
{
    TempDir dir;
    const fs::path d = dir.path();
    // The number goes before the last extension and counts up from 1 to the first free name.
    EXPECT_EQ(helpers::corrupted_file_name(d / "logbook.json"), d / "logbook_corrupted1.json");
    std::ofstream(d / "logbook_corrupted1.json") << "x";
    EXPECT_EQ(helpers::corrupted_file_name(d / "logbook.json"), d / "logbook_corrupted2.json");
    EXPECT_EQ(helpers::corrupted_file_name(d / "name"), d / "name_corrupted1");
    std::ofstream(d / "name_corrupted1") << "x";
    std::ofstream(d / "name_corrupted2") << "x";
    EXPECT_EQ(helpers::corrupted_file_name(d / "name"), d / "name_corrupted3");
    // A leading dot starts a name, not an extension, so the suffix goes at the end here; of
    // "a.b.ori" only ".ori" is split off.
    EXPECT_EQ(helpers::corrupted_file_name(d / ".hidden"), d / ".hidden_corrupted1");
    EXPECT_EQ(helpers::corrupted_file_name(d / "a.b.ori"), d / "a.b_corrupted1.ori");
    // a folder of the candidate's name does not count as taken
    fs::create_directory(d / "x_corrupted1.json");
    EXPECT_EQ(helpers::corrupted_file_name(d / "x.json"), d / "x_corrupted1.json");
}

TEST(Pictures, PictureToWidgetShowsPixelsAtOwnSize)
{
    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgb(x * 40, y * 80, 7));
    std::unique_ptr<tiled_image::TiledImage> w(helpers::picture_to_widget(picture));
    EXPECT_EQ(w->size(), QSize(5, 3));
    // Equal minimum and maximum sizes keep a layout from stretching the picture.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    // Pixel (4, 2) was painted as 4 * 40 = 160 and 2 * 80 = 160.
    EXPECT_EQ(w->tile(0, 0).pixel(4, 2), qRgb(160, 160, 7));
}

TEST(Pictures, TilesCoverPicturesLargerThanOneTile)
{
    const int width = 10, height = 7;
    // Three bytes per pixel, rows packed without padding; blue is never written and stays 0. Red
    // holds x and green y, so a pixel tells where it came from.
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            rgb[(y * width + x) * 3] = static_cast<std::uint8_t>(x);
            rgb[(y * width + x) * 3 + 1] = static_cast<std::uint8_t>(y);
        }
    // With tiles of 4 pixels a side, 10 x 7 needs 3 columns and 2 rows, the last ones cut short.
    tiled_image::TiledImage w(rgb, width, height, 4);
    ASSERT_EQ(w.tile_columns(), 3);
    ASSERT_EQ(w.tile_rows(), 2);
    // Arguments are row, then column: this tile starts at x = 8, y = 4, which leaves 2 x 3 pixels,
    // and its pixel (1, 2) is picture pixel (9, 6).
    EXPECT_EQ(w.tile(1, 2).size(), QSize(2, 3));
    EXPECT_EQ(w.tile(1, 2).pixel(1, 2), qRgb(9, 6, 0));
    const QImage shown = w.grab().toImage();
    // The mask drops the alpha byte, so only colour is compared. The two points lie in different
    // tiles, which shows each is painted at its own offset.
    EXPECT_EQ(shown.pixel(9, 6) & 0xFFFFFF, qRgb(9, 6, 0) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(5, 4) & 0xFFFFFF, qRgb(5, 4, 0) & 0xFFFFFF);
}

TEST(TextWidth, CharacterWidthFromFontFile)
{
    const fs::path mono = build_resources / "fonts" / "LiberationMono-Regular.ttf";
    ASSERT_TRUE(fs::exists(mono));
    const QString name = QString::fromStdString(mono.string());
    const int w20 = helpers::get_character_width(name, 20);
    const int w40 = helpers::get_character_width(name, 40);
    EXPECT_GT(w20, 5);
    // Widths are whole pixels, so doubling the size may miss an exact double by rounding.
    EXPECT_NEAR(w40, 2 * w20, 2);
    EXPECT_EQ(osapi_fontname::font_family(name), "Liberation Mono");
}

TEST(FontNames, LinuxNamesAndTheirFiles)
{
    EXPECT_EQ(osapi_fontname::os_platform_system(), "Linux");
    EXPECT_EQ(osapi_fontname::os_locale(), "");
    EXPECT_EQ(osapi_fontname::get_text_font_name(), "LiberationSans-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_local_text_font(), "data/fonts/Roboto-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_fixed_font_name(), "data/fonts/RobotoMono-Regular.ttf");
    // Bare file names and "data/fonts/" paths must both lead to a file in the resources folder.
    for (const auto& name : {osapi_fontname::get_text_font_name(), osapi_fontname::get_local_text_font(),
                             osapi_fontname::get_fixed_font_name()}) {
        const fs::path file = osapi_fontname::resolve_font_file(name, build_resources);
        EXPECT_TRUE(fs::is_regular_file(file)) << name << " -> " << file;
    }
    EXPECT_EQ(osapi_fontname::resolve_font_file("/abs/x.ttf", build_resources), fs::path("/abs/x.ttf"));
}

namespace {

// Collects the messages that would open on the PC, as a tablet's recipient.
struct Messages {
    std::vector<std::pair<std::string, std::string>> got;
    message_routing::Recipient recipient()
    {
        // The recipient keeps a pointer to this object, which must therefore outlive the scope it
        // is given to.
        return [this](const std::string& title, const std::string& text) {
            got.emplace_back(title, text);
            return true;
        };
    }
};

} // namespace

TEST(CorruptFile, MovedAsideAndUserTold)
{
    TempDir dir;
    const fs::path file = dir.path() / "logbook.json";
    std::ofstream(file) << "{broken";
    // Takes number 1, so the backup has to become number 2 and the older one is not overwritten.
    std::ofstream(dir.path() / "logbook_corrupted1.json") << "older";
    Messages messages;
    {
        message_routing::addressed_to scope(messages.recipient());
        helpers::handle_corrupt_file(file);
    }
    EXPECT_FALSE(fs::exists(file));
    const fs::path backup = dir.path() / "logbook_corrupted2.json";
    ASSERT_TRUE(fs::exists(backup));
    ASSERT_EQ(messages.got.size(), 2u);
    EXPECT_EQ(messages.got[0].first, "Error");
    EXPECT_EQ(messages.got[0].second, "Can not read corrupted file\n" + file.string() + "\nCreating backup.");
    EXPECT_EQ(messages.got[1].first, "Log Loader Error");
    EXPECT_EQ(messages.got[1].second, "Corrupt file stored as\n" + backup.string() + "\nZip and send it to " +
                                          version::maker_email + " for recovery.");
}

TEST(CorruptFile, FailedRenameIsReportedAndFileStays)
{
    TempDir dir;
    const fs::path file = dir.path() / "x.json";
    std::ofstream(file) << "{broken";
    // A folder does not count as taken, so this name is chosen, and renaming a file onto a folder
    // then fails.
    fs::create_directory(dir.path() / "x_corrupted1.json");
    std::ofstream(dir.path() / "x_corrupted1.json" / "inside") << "keeps the folder non-empty";
    Messages messages;
    {
        message_routing::addressed_to scope(messages.recipient());
        helpers::handle_corrupt_file(file);
    }
    EXPECT_TRUE(fs::exists(file));
    ASSERT_EQ(messages.got.size(), 2u);
    EXPECT_EQ(messages.got[1].first, "Error");
    EXPECT_EQ(messages.got[1].second, "Creating backup\n" + (dir.path() / "x_corrupted1.json").string() +
                                          " failed.\nCheck free disk space and access rights.");
}

TEST(Channels, NeighbouringFrequenciesReadPreferences)
{
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    // Dropped after HOME has changed, so that the defaults are read and not values loaded earlier.
    preferences::detail::drop_store();
    // defaults: both "9 kHz"
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{999, 1008}));
    preferences::set_pref("player", "neighbour_channel_10k", "10 kHz");
    // 1000 lies on the 10 kHz raster itself, so the neighbours are one step to either side, not
    // 1000.
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_10k", 1000), (std::array<long long, 2>{990, 1010}));
    EXPECT_EQ(helpers::get_neighbouring_frequencies("analysis_9k", 1000), (std::array<long long, 2>{999, 1008}));
    // Keeps the "10 kHz" choice from reaching later tests in this process.
    preferences::detail::drop_store();
}
