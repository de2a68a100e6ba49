// Pictures and pages of stored carrier views through a generator.
#include "carrierview/cv_generator.h"

#include "analysis/analysis_modes.h"
#include "base/preferences.h"
#include "diversity_view.h"
#include "overview/export_image.h"
#include "overview/scale_drawing.h"
#include "temp_dir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using cv_generator::Generator;
using cv_generator::Record;
using DateTime = cv_compose::DateTime;

const std::string MODE(analysis_modes::SPECTRUM);

// Counts minutes from midnight, so 60 gives 01:00 and rows 20 minutes apart cross an hour between
// the third and the fourth.
DateTime day_at(int minute)
{
    return DateTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 15)) + std::chrono::minutes(minute);
}

// A stored view of 999 kHz, 200 Hz (or `bandwidth_hz`) at 0.5 Hz: 6 rows 20
// minutes apart of a bin each 0.5 Hz.
Record stored_entry(const std::string& selection, int num_iq_channels = 2, int bandwidth_hz = 200)
{
    Record entry = {{"version", 2},
                    {"num_iq_channels", num_iq_channels},
                    {"iq_channel_selection", selection},
                    {"time_begin", "2024-01-15 00:00:00.000000"},
                    {"time_end", "2024-01-15 02:00:00.000000"},
                    {"marker_width", 3},
                    {"resolution_hz", 0.5},
                    {"bandwidth_hz", bandwidth_hz},
                    {"resolution_seconds", 1200},
                    {"norm_frequency_khz", 999},
                    {"row_dates_centred", true}};
    cv_rows::CarrierViewRows rows(entry);
    // At 0.5 Hz a bin there are two bins per Hz, so 200 Hz gives rows of 400 and 50 Hz gives rows
    // of 100.
    const std::size_t n = 6, width = static_cast<std::size_t>(bandwidth_hz) * 2;
    std::vector<DateTime> dates;
    std::vector<std::uint8_t> grey(n * width);
    // 400 is no multiple of 251, so the pattern shifts from row to row: the first row starts at 0
    // and the second at 149.
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i % 251);
    for (std::size_t i = 0; i < n; ++i)
        dates.push_back(day_at(static_cast<int>(i) * 20));
    const std::vector<std::int32_t> peaks(n, 200);
    const std::vector<double> snr(n, 1.0);
    const cv_rows::ChannelRows channel{grey, width, peaks, snr};
    // One set of rows is repeated for as many channels as the entry's selection yields, so the two
    // channels of an "ab" entry hold identical data.
    const std::vector<cv_rows::ChannelRows> channels(rows.suffixes().size(), channel);
    rows.append(dates, channels);
    // Has to run before the entry is returned, since the rows object was built on that entry and
    // ends with this function.
    rows.write_image();
    return entry;
}

// Members are destroyed in reverse order, so the temporary folder outlives the info object that
// may have been loaded with a path inside it. A generator declared after the fixture goes before
// all of them.
struct Fixture {
    TempDir dir;
    data_container::DataContainer container;
    info_data::InfoData info;
    Fixture() { container.num_iq_channels = 2; }
    Record& storage() { return info.get_carrierview_datastorage(MODE); }
};

TEST(CarrierViewPictures, SelectionsOffered)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    f.storage()["ab"] = stored_entry("ab");
    f.storage()["b"] = stored_entry("b");
    f.storage()["one"] = stored_entry("a", 1);
    Record old = stored_entry("ab");
    // Without a channel count the entry is treated as having one channel, so "a" is offered
    // although its selection says "ab".
    old.erase("num_iq_channels");
    f.storage()["old"] = old;
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "ab"), (std::vector<std::string>{"ab", "a", "b"}));
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "b"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "one"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "old"), (std::vector<std::string>{"a"}));
    // The channels combined need the view's diversity data and a data folder for it.
    f.storage()["ab"]["diversity"] = {{"file", diversity_view::FILE_NAME}, {"format", 1}};
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "ab"), (std::vector<std::string>{"ab", "a", "b"}));
    // Loading a path gives info its data folder, the second of the two conditions; the diversity
    // entry alone changed nothing above.
    f.info.load((f.dir.path() / "a.ori").string());
    EXPECT_EQ(g.get_available_iq_channel_selections(MODE, "ab"),
              (std::vector<std::string>{"ab", "a", "b", std::string(analysis_modes::COMBINED)}));
}

TEST(CarrierViewPictures, TheChannelsCombinedWithTheWeightsInForce)
{
    Fixture f;
    f.info.load((f.dir.path() / "a.ori").string());
    Generator g(f.container, f.info, nullptr);
    EXPECT_EQ(g.combiner_weights(), cv_diversity::Weights(1.0, 1.0));
    Record entry = stored_entry("ab");
    entry["diversity"] = {{"file", diversity_view::FILE_NAME}, {"format", 1}};
    f.storage()["d"] = entry;
    // The two channels peak at bins far apart, so the peak found in the combined rows tells which
    // weight was in force.
    const std::size_t peak_a = 100, peak_b = 300;
    cv_diversity_store::DiversityFile file(
        (std::filesystem::path(*f.info.carrier_view_data_dir()) / diversity_view::FILE_NAME).string());
    // Six rows of 400 bins, the same shape as the stored entry they belong to.
    file.append(0, diversity_view::payloads(6, 400, peak_a, peak_b), std::vector<double>(6, 0.0), 400);
    const std::string combined(analysis_modes::COMBINED);
    // Fetches the rows anew at each call so that it sees the current weights. std::get throws if
    // the generator answers with plain stored rows instead of a combined view.
    const auto peaks = [&] {
        auto rows = std::get<std::shared_ptr<cv_diversity::CombinedView>>(g._drawn_rows(MODE, "d", combined));
        return rows->channels().at(0).max_index_store;
    };
    // A single channel comes from the stored rows themselves, so the weights have no part in it.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const cv_rows::CarrierViewRows>>(g._drawn_rows(MODE, "d", "a")));
    g.set_combiner_weights({1.0, 0.0});
    EXPECT_EQ(*peaks(), std::vector<std::int32_t>(6, peak_a));
    auto tiles = g.carrier_view_tiles(MODE, "d", true, combined);
    ASSERT_TRUE(tiles);
    EXPECT_EQ(tiles->size(), 6u);
    // Both pictures are copied here, before the weights change, because they are compared with
    // later ones.
    const std::vector<std::uint8_t> with_a = g._get_master_rgba(MODE, "d", true, combined).pixels;
    const std::vector<std::uint8_t> channel_a = g._get_master_rgba(MODE, "d", true, "a").pixels;

    g.set_combiner_weights({0.0, 1.0});
    EXPECT_EQ(*peaks(), std::vector<std::int32_t>(6, peak_b));
    EXPECT_NE(g._get_master_rgba(MODE, "d", true, combined).pixels, with_a);  // composed anew
    // New weights must alter the combined picture alone; channel A has to come out the same as
    // before.
    EXPECT_EQ(g._get_master_rgba(MODE, "d", true, "a").pixels, channel_a);

    // exported as a page of its own
    const auto page = g.export_image(MODE, "d", f.dir.path().string(), 999, "Home", true, combined);
    EXPECT_EQ(std::filesystem::path(page.second).filename(), "highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz_combined.png");
    EXPECT_TRUE(std::filesystem::exists(page.second));
}

TEST(CarrierViewPictures, TilesFlatPicturesAndTheMasterKept)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    f.storage()["ab"] = stored_entry("ab");
    f.storage()["a"] = stored_entry("a");
    auto tiles = g.carrier_view_tiles(MODE, "ab", true);
    ASSERT_TRUE(tiles);
    EXPECT_EQ(tiles->size(), 6u);
    EXPECT_TRUE(g.has_xray_support(MODE, "ab"));
    // Without diversity data the channels combined are drawn as nothing.
    const auto combined = g.carrier_view_tiles(MODE, "ab", true, std::string(analysis_modes::COMBINED));
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->size(), 6u);

    // The address of the pixels is compared, not their content: an equal picture composed a second
    // time would pass a comparison by value.
    const auto* first = g._get_master_rgba(MODE, "ab", true, "a").pixels.data();
    EXPECT_EQ(g._get_master_rgba(MODE, "ab", true, "a").pixels.data(), first);  // composed once
    const cv_compose::Image flat = g._compose_pil_image(MODE, "ab", 2, 1, 3, true, "a");
    // 400 bins drawn twice as wide give 800 pixels, and 6 rows drawn three times as high give 18.
    EXPECT_EQ(flat.width, 800u);
    EXPECT_EQ(flat.height, 18u);
    // The hour changes between rows 2 and 3 (00:40, 01:00): a line at y = 9.
    EXPECT_EQ(flat.pixels[9 * 800 * 3 + 2], 255);
}

TEST(CarrierViewPictures, FirstLayoutViewsHaveTheirPictureOnly)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    QImage picture(4, 3, QImage::Format_RGBA8888);
    picture.fill(QColor(255, 0, 0, 255));
    // The one clear pixel sits in the third row, whose date of 01:00 starts a new hour, so the
    // line drawn there can be seen through it.
    picture.setPixelColor(0, 2, QColor(0, 0, 0, 0));
    std::vector<std::uint8_t> bytes;
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // This layout holds a finished PNG as base64 text and a plain list of dates, with no rows
        // or channel data to compose from.
        f.storage()["v1"] = {{"image_data", png.toBase64().toStdString()},
                             {"marker_width", 3},
                             {"date_list", {"2024-01-15 00:50:00.000000", "2024-01-15 00:55:00.000000",
                                            "2024-01-15 01:00:00.000000"}}};
    }
    EXPECT_FALSE(g.carrier_view_tiles(MODE, "v1", true));
    EXPECT_FALSE(g.has_xray_support(MODE, "v1"));
    // There is no master to compose for such a view, and asking for one throws instead of
    // returning an empty picture.
    EXPECT_THROW(g._get_master_rgba(MODE, "v1", true), std::invalid_argument);
    // The 3 picture rows at double height make 6; the flat picture still works because it is
    // scaled from the stored PNG.
    EXPECT_EQ(g._compose_pil_image(MODE, "v1", 2, 1, 2, true, "a").height, 6u);
    const cv_compose::Image flat = g._compose_pil_image(MODE, "v1", 1, 1, 1, true, "a");
    EXPECT_EQ(flat.width, 4u);
    EXPECT_EQ(flat.pixels[0], 255);                   // red row
    // Pixel 0 of row 2 in a picture 4 wide: (2 * 4 + 0) * 3 + 2 is byte 26, its blue value, which
    // the red fill would leave at 0.
    EXPECT_EQ(flat.pixels[(2 * 4 + 0) * 3 + 2], 255);  // the hour line shows through the clear pixel
    EXPECT_EQ(flat.pixels[(2 * 4 + 1) * 3 + 0], 255);  // and not through the opaque ones
}

TEST(CarrierViewExport, PageNameSizeAndLegend)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    f.storage()["ab"] = stored_entry("ab");
    const auto answer = g.export_image(MODE, "ab", f.dir.path().string(), 999, "Home", false, "a");
    ASSERT_TRUE(answer.first);
    // With the flag false the name gets "_xray", and picking channel "a" of a two-channel view
    // adds "_ch1". The resolution of 0.5 is written as 0_5 so that the name has no second dot.
    EXPECT_EQ(std::filesystem::path(answer.second).filename(), "highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz_xray_ch1.png");
    const QImage page(QString::fromStdString(answer.second));
    // The page adds 140 pixels of width and 100 of height around a picture of 400 by 6.
    ASSERT_EQ(page.size(), QSize(400 + 140, 6 + 100));
    // The size of the picture without its margins; the points checked below are mostly placed
    // relative to it.
    const int h = 6, w = 400;
    EXPECT_EQ(page.pixelColor(w + 135, 25), QColor(60, 60, 60));        // top right box
    EXPECT_EQ(page.pixelColor(w + 20, h + 98), QColor(100, 100, 100));  // footer bar
    EXPECT_EQ(page.pixelColor(291, h + 84), QColor(102, 102, 255));     // channel A colours
    EXPECT_EQ(page.pixelColor(320, h + 90), QColor(0, 255, 255));
}

// The page's title and location keep apart: where they would meet the
// title is shortened with "…", the location stays whole at its place; a
// page whose texts fit is drawn exactly as it always was.
TEST(CarrierViewExport, TheHeadersTitleGivesWayToTheWholeLocation)
{
    // The 200 Hz page is 540 pixels wide and the 50 Hz one 240, so the title can run out of room
    // either through a narrow page or through a long location.
    const struct {
        const char* what;
        int bandwidth_hz;
        std::string qth;
        bool as_always;
    } cases[] = {
        {"wide view", 200, "Home", true},
        {"narrow view", 50, "Home Berlin", false},
        {"long location", 200, "Home Berlin Charlottenburg, roof antenna of the ninth floor", false},
    };
    const auto fonts = export_image::page_fonts();
    const std::string title = "High-res carrier analysis for 999 kHz - X-Ray Mode";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        Generator g(f.container, f.info, nullptr);
        f.storage()["a"] = stored_entry("a", 1, c.bandwidth_hz);
        const auto answer = g.export_image(MODE, "a", f.dir.path().string(), 999, c.qth, false);
        ASSERT_TRUE(answer.first);
        // Converted to one fixed format so that the pixel values can be compared directly, here
        // and with the expected strip below.
        const QImage page = QImage(QString::fromStdString(answer.second)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(page.width(), 2 * c.bandwidth_hz + 140);
        const auto h = export_image::header_layout(fonts, title, c.qth, page.width());
        const QString qth = QString::fromStdString("QTH: " + c.qth);
        EXPECT_EQ(h.qth, qth);
        // The location is set from the right edge with 2 pixels to spare, so its place depends on
        // its own width and not on the title.
        EXPECT_EQ(h.qth_x, page.width() - export_image::text_width(fonts.head, qth) - 2);
        const std::string shown = h.info.toStdString();
        if (c.as_always) {
            EXPECT_EQ(shown, title);
        } else {
            ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
            // The ellipsis takes three bytes in UTF-8, so those are cut off before the rest is
            // compared with the start of the title.
            EXPECT_TRUE(title.starts_with(shown.substr(0, shown.size() - 3))) << shown;
        }
        // as drawn: nothing between the title's end and the location
        const QRgb strip = page.pixel(page.width() - 1, 0);
        // Tells whether the columns x0 to x1, both included, hold any pixel in the top 20 lines
        // that differs from the background.
        const auto ink = [&](int x0, int x1) {
            for (int x = std::max(x0, 0); x <= x1; ++x)
                for (int y = 0; y < 20; ++y)
                    if (page.pixel(x, y) != strip)
                        return true;
            return false;
        };
        // The title starts at x = 2, so its end is that plus its measured width.
        const int info_end = 2 + export_image::text_width(fonts.head, h.info);
        EXPECT_LE(info_end + export_image::TEXT_GAP, h.qth_x);
        EXPECT_TRUE(ink(2, info_end));
        EXPECT_FALSE(ink(info_end + 1, h.qth_x - 2));
        EXPECT_TRUE(ink(h.qth_x, page.width() - 3));
        if (c.as_always) {
            // the strip as the texts were always drawn, pixel for pixel
            QImage expected = export_image::new_page(page.width(), 20);
            export_image::draw_header(expected, QString::fromStdString(title), fonts);
            scale_drawing::text(expected, h.qth_x, 1, qth, fonts.head);
            EXPECT_EQ(page.copy(0, 0, page.width(), 20), expected.convertToFormat(QImage::Format_RGB32));
        }
    }
}

TEST(CarrierViewExport, BothChannelsGiveThreePagesAndOneChannelNoSuffix)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    f.storage()["ab"] = stored_entry("ab");
    f.storage()["a"] = stored_entry("a", 1);
    const std::string dir = f.dir.path().string();
    // The frequency is passed as 999.0 here and as 999 below, and the file name keeps that
    // difference: "999.0kHz" against "999kHz".
    const auto answer = g.export_image(MODE, "ab", dir, 999.0, "Home", true);
    EXPECT_EQ(std::filesystem::path(answer.second).filename(), "highres_999.0kHz_2024-01-15_bw200Hz_fr0_5Hz.png");
    for (const char* suffix : {"_ch1", "_ch2"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/highres_999.0kHz_2024-01-15_bw200Hz_fr0_5Hz" + std::string(suffix) +
                                            ".png"));
    // A view with one channel has nothing to tell apart, so its single page gets no channel
    // suffix.
    EXPECT_EQ(std::filesystem::path(g.export_image(MODE, "a", dir, 999, "Home", true).second).filename(),
              "highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz.png");
    EXPECT_THROW(g.export_image(MODE, "a", dir + "/missing", 999, "Home", true), std::runtime_error);

    // In order: a page that cannot be written stops those after it.
    const std::string later = dir + "/later";
    // A folder with the name of the channel 1 page makes writing that file fail. The page of both
    // channels, written before it, stays on disk, and the channel 2 page is not reached.
    std::filesystem::create_directories(later + "/highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz_xray_ch1.png");
    EXPECT_THROW(g.export_image(MODE, "ab", later, 999, "Home", false), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(later + "/highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz_xray.png"));
    EXPECT_FALSE(std::filesystem::exists(later + "/highres_999kHz_2024-01-15_bw200Hz_fr0_5Hz_xray_ch2.png"));
}

}  // namespace
