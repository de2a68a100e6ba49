/*
 * Exports small analysis documents to images and checks the result down to single pixels. Tests
 * either write a document with export_fixture and let start() load it, draw it and write the PNG,
 * or call the layout and drawing functions directly. Expected colours, positions and texts are
 * worked out again from the fixture's formulas, the colour tables and the fonts' own widths, so a
 * change to the fixture's numbers shifts the expectations here. Log tag size and dimming come from
 * global preferences, which a test sets before it draws.
 */
#include "overview/export_image.h"
#include "overview/export_image_clock_compensation.h"
#include "overview/export_image_log_tags.h"
#include "overview/export_image_noise_map.h"
#include "overview/image_maker.h"
#include "overview/log_tag_overlay.h"

#include "base/helpers_dates.h"
#include "base/constants.h"
#include "base/preferences.h"
#include "base/version.h"

#include "export_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <thread>

namespace {

namespace fs = std::filesystem;
using export_fixture::Spec;
using mkimage_scales_channel_raster::Raster;

// Drops the alpha byte, so a pixel compares directly with 0xRRGGBB. Expected values built with
// qRgb carry alpha 255 and have to be masked the same way.
QRgb px(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Gives each test its own temporary folder. doc() writes a document there and returns its path; a
// second call with the same name replaces the first file, which tests with many cases rely on.
class Export : public testing::Test {
protected:
    TempDir tmp;
    fs::path doc(const Spec& spec, const std::string& name = "night.orl")
    {
        const fs::path path = tmp.path() / name;
        export_fixture::write(path, export_fixture::document(spec));
        return path;
    }
    // QImage gives a null image of size 0 x 0 for a file that is missing or unreadable, so a size
    // check also catches a page that was not written.
    QImage image(const fs::path& path) const { return QImage(QString::fromStdString(path.string())); }
};

TEST_F(Export, PageNamesPerGridAndChannel)
{
    // One call of start(): the document and the request on one side, the complete set of PNG names
    // and the name in the answer on the other.
    struct Case {
        Spec spec;
        std::optional<std::string> selection;
        bool individual;
        bool logs;
        std::vector<std::string> written;  // every page this call writes
        std::string answer;
    };
    Spec dual;
    dual.dual = true;
    Spec only_b;
    only_b.selection = "b";
    // A document with two channels writes channel 1, channel 2 and the joint page, or only the
    // joint page when individual pages are off; the answer names the last page written. The
    // document outranks the request: one analysed on "b" alone gives the _ch2 page though "a" is
    // asked for, and one with a single channel ignores "ab" and gets no channel suffix.
    const std::vector<Case> cases{
        {dual, "b", true, true, {"night_analysis_10k_ch2_logs.png"}, "night_analysis_10k_ch2_logs.png"},
        {dual, std::nullopt, true, false,
         {"night_analysis_10k_ch1.png", "night_analysis_10k_ch2.png", "night_analysis_10k.png"},
         "night_analysis_10k.png"},
        {dual, std::nullopt, false, false, {"night_analysis_10k.png"}, "night_analysis_10k.png"},
        {only_b, "a", true, false, {"night_analysis_10k_ch2.png"}, "night_analysis_10k_ch2.png"},
        {Spec{}, "ab", true, true, {"night_analysis_10k_logs.png"}, "night_analysis_10k_logs.png"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, because the listing below has to hold this call's pages and
        // no earlier ones.
        TempDir folder;
        const fs::path path = folder.path() / "night.orl";
        export_fixture::write(path, export_fixture::document(c.spec));
        export_image::Request request;
        request.iq_channel_selection = c.selection;
        request.individual_channels = c.individual;
        // An engaged but empty list is enough for the _logs suffix: the name depends on logs being
        // asked for, not on there being some.
        if (c.logs)
            request.log_entries.emplace();
        const auto answer = export_image::start(path.string(), request);
        ASSERT_TRUE(answer.first) << answer.second;
        EXPECT_EQ(answer.second, (folder.path() / c.answer).string());
        std::vector<std::string> pngs;
        for (const auto& e : fs::directory_iterator(folder.path()))
            if (e.path().extension() == ".png")
                pngs.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so both lists are sorted
        // before they are compared.
        std::sort(pngs.begin(), pngs.end());
        auto expected = c.written;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pngs, expected) << c.answer;
    }
}

TEST_F(Export, PagesOfChannelsAreWrittenInOrderOneThenTwoThenBoth)
{
    Spec dual;
    dual.dual = true;
    const fs::path path = doc(dual);
    // The default request already writes the two individual pages; last_write_time would throw if
    // one of them were missing.
    ASSERT_TRUE(export_image::start(path.string(), {}).first);
    const auto time = [&](const char* name) { return fs::last_write_time(tmp.path() / name); };
    // Less or equal, because a file system with coarse time stamps can give two pages written in a
    // row the same time.
    EXPECT_LE(time("night_analysis_10k_ch1.png"), time("night_analysis_10k_ch2.png"));
    EXPECT_LE(time("night_analysis_10k_ch2.png"), time("night_analysis_10k.png"));
}

TEST_F(Export, PageGeometry)
{
    struct Case {
        int channels, rows;
        std::vector<std::string> keys;
        QSize size;
    };
    // The width is 7 per channel plus 140: 122 channels give 994. One known average key adds 12,
    // two add 23 and three add 34, while the unknown key "other" adds nothing. The height is the
    // drawn rows plus 100. Up to 600 rows take a pixel each; 601 rows are drawn two to a pixel
    // (300, so 400) and 1201 rows three to a pixel (400, so 500), the remainder dropped.
    const std::vector<Case> cases{
        {122, 600, {"signal_average_10k", "signal_average_9k", "noise_average_dbm"}, {1028, 700}},
        {122, 600, {"signal_average_10k", "noise_average_dbm"}, {1017, 700}},
        {122, 600, {"other"}, {994, 700}},
        {122, 600, {}, {994, 700}},
        {10, 601, {"noise_average_dbm"}, {222, 400}},
        {10, 1201, {}, {210, 500}},
    };
    for (const Case& c : cases) {
        Spec s;
        s.channels = c.channels;
        s.rows = c.rows;
        s.average_keys = c.keys;
        const auto answer = export_image::start(doc(s).string(), {});
        ASSERT_TRUE(answer.first) << answer.second;
        EXPECT_EQ(image(answer.second).size(), c.size) << c.channels << " " << c.rows;
    }
}

TEST(ExportPage, ColourIndex)
{
    // Levels are cut down to whole numbers and held to 0 .. 511, the entries of one colour table.
    // NaN goes to 0, so a cell without a usable value still gives a valid index.
    const std::vector<std::pair<double, int>> cases{{510.9, 510}, {-3, 0}, {600, 511}, {NAN, 0}, {0.5, 0},
                                                    {511, 511},   {-INFINITY, 0}, {INFINITY, 511}};
    for (const auto& [value, index] : cases)
        EXPECT_EQ(export_image::_color_index(value), index) << value;
}

TEST(ExportPage, LegendTicksEverySixDecibels)
{
    struct Case {
        double min, max;
        std::vector<int> ticks;
    };
    // The bar is 200 columns wide and has a tick at each multiple of 6 dB strictly between its
    // ends, at the first column that reaches it. For 10 .. 40 a column is 0.15 dB, so 12 dB falls
    // at 13.3 and is drawn at 14. For 12 .. 36 the ends are multiples themselves and get no tick,
    // and 6 .. 12 has none at all.
    const std::vector<Case> cases{
        {10, 40, {14, 54, 94, 134, 174}},
        {12, 36, {50, 100, 150}},
        {6, 12, {}},
        {0, 60, {20, 40, 60, 80, 100, 120, 140, 160, 180}},
    };
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, false, "a");
    const auto font = scale_drawing::text_font(12);
    for (const Case& c : cases) {
        QImage page(700, 40, QImage::Format_RGB888);
        page.fill(Qt::black);
        // The legend is given the table that starts LUT_TABLE_BYTES into the data, not the first
        // one.
        export_image::draw_legend(page, 20, 10, "Ch1:", c.min, c.max, 15, font,
                                  lut.data() + image_maker::LUT_TABLE_BYTES);
        std::vector<int> ticks;
        // The bar starts at column 98, which is 78 right of the legend's x. A tick is looked for
        // above the bar, at row 18, and has to show again below it, at row 24; row 21 lies in the
        // bar itself.
        for (int col = 0; col < 200; ++col)
            if (px(page, 98 + col, 18) == 0xFFFFFF) {
                ticks.push_back(col);
                EXPECT_EQ(px(page, 98 + col, 24), 0xFFFFFFu);
            }
        EXPECT_EQ(ticks, c.ticks) << c.min << ".." << c.max;
        // the bar shows level 0 at col 0 and level 509 at col 199, and the frame's right column stays black
        const std::uint8_t* l509 = lut.data() + image_maker::LUT_TABLE_BYTES + 509 * 9;
        EXPECT_EQ(px(page, 98 + 199, 21), qRgb(l509[0], l509[1], l509[2]) & 0xFFFFFF);
        EXPECT_EQ(px(page, 98 + 200, 21), 0u);
    }
}

// The columns of the footer strip's rows where something else than the
// strip was drawn: (first, last), or (-1, -1).
std::pair<int, int> drawn_columns(const QImage& page, int strip_y)
{
    // The strip's colour is taken from its top left pixel, so a page that draws something there
    // would turn the result round.
    const QRgb strip = px(page, 0, strip_y);
    int first = -1, last = -1;
    for (int x = 0; x < page.width(); ++x)
        for (int y = strip_y; y < page.height(); ++y)
            if (px(page, x, y) != strip) {
                // The scan runs from left to right, so first is set once and last moves on with
                // each inked column. One inked pixel settles a column.
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return {first, last};
}

// A narrow page's legend reaches into the footer's right half: the version
// text gives way to it (the name alone, or nothing), never runs into it.
TEST(ExportPage, FooterTextKeepsClearOfTheLegends)
{
    const auto fonts = export_image::page_fonts();
    const QString full = QString::fromStdString("Ostrela " + version::program_version);
    const int full_width = export_image::text_width(fonts.head, full);
    const int name_width = export_image::text_width(fonts.head, "Ostrela");
    struct Case {
        int width, clear_of;
        int text_width;  // 0: no text
    };
    // The text ends 2 from the right edge and needs 8 between it and the legend. A width of 400 +
    // 8 + full_width + 2 therefore just holds the whole text, and one pixel less leaves only the
    // name. The same step follows for the name, after which nothing is drawn. With clear_of 0 the
    // limit is 2 on either side, hence full_width + 4.
    const Case cases[] = {
        {900, 400, full_width},         {400 + 8 + full_width + 2, 400, full_width},
        {400 + 7 + full_width + 2, 400, name_width}, {400 + 8 + name_width + 2, 400, name_width},
        {400 + 7 + name_width + 2, 400, 0},          {300, 0, full_width},
        // no legend: kept 2 from the page's start alike
        {full_width + 4, 0, full_width},             {full_width + 3, 0, name_width},
        {147, 0, name_width},                        {name_width + 3, 0, 0},
    };
    for (const Case& c : cases) {
        QImage page(c.width, 30, QImage::Format_RGB888);
        page.fill(Qt::black);
        export_image::draw_footer_strip(page, 10);
        export_image::draw_footer_text(page, 10, fonts, c.clear_of);
        const auto [first, last] = drawn_columns(page, 10);
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.clear_of));
        // Without text the strip has a single colour, which drawn_columns reports as -1.
        if (c.text_width == 0) {
            EXPECT_EQ(first, -1);
            continue;
        }
        // The text box starts at width - text_width - 2. Ink may begin up to 4 further right,
        // because a glyph need not fill its box from the first column.
        EXPECT_GE(first, c.width - c.text_width - 2);
        EXPECT_LE(first, c.width - c.text_width + 2);  // a glyph's own side bearing
        EXPECT_LT(last, c.width - 2);
    }

    // a legend answers where its texts end
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, false, "a");
    QImage page(700, 30, QImage::Format_RGB888);
    page.fill(Qt::black);
    export_image::draw_footer_strip(page, 10);
    const int end = export_image::draw_legend(page, 20, 10, "Disp:", 3, 24, 15, fonts.data,
                                              lut.data() + image_maker::LUT_TABLE_BYTES);
    // The returned x is what draw_footer_text takes as clear_of, so it has to cover the last text,
    // the highlight value in brackets. A value too small would let the version text run into it.
    EXPECT_EQ(end, 20 + 324 + export_image::text_width(fonts.data, "(+15dB)"));
    const auto [first, last] = drawn_columns(page, 10);
    EXPECT_LE(last, end);
    EXPECT_GE(last, end - 3);
}

// Narrow pages without a legend (1, 10 and 22 channels, no averages) show
// the footer's text whole inside the page: the program's name alone where
// the version does not fit.
TEST_F(Export, ANarrowPageWithoutALegendKeepsItsFooterTextOnThePage)
{
    const auto fonts = export_image::page_fonts();
    const int full_width =
        export_image::text_width(fonts.head, QString::fromStdString("Ostrela " + version::program_version));
    const int name_width = export_image::text_width(fonts.head, "Ostrela");
    for (const int channels : {1, 10, 22}) {
        Spec spec;
        spec.channels = channels;
        spec.average_keys = {};
        // The page is drawn straight from the loaded container, without going through a PNG. The
        // container is empty when loading failed, so it is checked before it is dereferenced.
        const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
        ASSERT_TRUE(loaded.container);
        const QImage page = export_image::draw_page(*loaded.container, *loaded.container->grid("analysis_10k"),
                                                    "analysis_10k", "", "", Raster::f10k);
        SCOPED_TRACE(page.width());
        // Without averages no histogram is added: the three pages are 147, 210 and 294 wide.
        ASSERT_EQ(page.width(), 7 * channels + 140);
        // The rule for a page without a legend, 2 clear on both sides, decides which of the two
        // texts is expected. It depends on the font's widths, so it is worked out and not written
        // down for each page.
        const int text_width = full_width + 4 <= page.width() ? full_width : name_width;
        // The footer strip is the page's last 20 rows.
        const auto [first, last] = drawn_columns(page, page.height() - 20);
        EXPECT_GE(first, page.width() - text_width - 2);
        EXPECT_LE(first, page.width() - text_width + 2);  // a glyph's own side bearing
        EXPECT_LT(last, page.width() - 2);
    }
}

// Whether any column of the header's rows from x0 to x1 (both included)
// holds something else than the strip.
bool header_ink(const QImage& page, int x0, int x1)
{
    // The header's colour is given as a fixed value instead of being sampled, since a text could
    // cover the sampled pixel.
    const QRgb strip = qRgb(100, 100, 100) & 0xFFFFFF;
    // The range is cut to the page, and an empty range (x0 beyond x1) answers false: a gap of no
    // width counts as blank.
    for (int x = std::max(x0, 0); x <= std::min(x1, page.width() - 1); ++x)
        for (int y = 0; y < 20; ++y)
            if (px(page, x, y) != strip)
                return true;
    return false;
}

// Whether a header text shows `whole`, or gives way to it: what stands
// before its "…" begins the whole text, what stands after it ends it.
bool gives_way_to(const QString& shown, const std::string& whole)
{
    const std::string text = shown.toStdString();
    const auto mark = text.find("\u2026");
    // An uncut text has to be the whole one. An empty text passes too, so a caller that needs
    // something to be shown checks for that as well.
    if (mark == std::string::npos)
        return text.empty() || text == whole;
    // The strings are UTF-8 and "…" takes three bytes, hence the step of 3 past the mark.
    const std::string before = text.substr(0, mark), after = text.substr(mark + 3);
    // Only one mark is allowed, and the kept ends together have to be shorter than the whole.
    // "Home…" for "Home Berlin" keeps 4 of 11 bytes and passes; a mark that replaces nothing, or
    // two ends that overlap, does not.
    return text.find("\u2026", mark + 3) == std::string::npos && whole.starts_with(before) && whole.ends_with(after)
           && before.size() + after.size() < whole.size();
}

// The header's three texts keep apart and on the page, whatever their
// lengths: where they would meet every one of them gives way with "…",
// none left out, the date and the location's lead kept where the page has
// room for them. A page whose texts keep apart is drawn exactly where the
// texts always stood.
TEST_F(Export, HeaderTextsNeverMeetNorLeaveThePageAndThePagesThatFitStayAsTheyWere)
{
    // The folder starts with 26 readable characters, followed by 114 of filler. The readable start
    // lets a test see how much of the lead survives a cut, and the check below pins the length at
    // 140.
    const std::string deep = "/home/listener/recordings/" + std::string(114, 'd');
    ASSERT_EQ(deep.size(), 140u);
    const std::string long_title = "Night of the fifteenth " + std::string(177, 't');
    ASSERT_EQ(long_title.size(), 200u);
    const std::string long_qth = "Home Berlin " + std::string(300, 'q');
    ASSERT_EQ(long_qth.size(), 312u);
    const std::vector<std::string> three{"signal_average_10k", "signal_average_9k", "noise_average_dbm"};
    const std::string berlin = "Home Berlin";
    struct Case {
        const char* what;
        std::string folder;
        int channels;
        std::vector<std::string> averages;
        std::string title;
        std::string qth;
        bool as_always;   // the places the texts always had, all whole
        bool folder_cut;  // the name stays, the folder shortened
        bool date_whole;  // the title still ends with " - " and the date, or is the date
        bool qth_whole;
    };
    // The cases go from texts that all fit to a single channel with nothing but long texts. The
    // four flags say what has to survive in each: a case with a short location expects it whole
    // even where the folder and the title have to give way.
    const std::vector<Case> cases{
        {"short folder", "/rec", 60, {"signal_average_10k"}, "", berlin, true, false, true, true},
        {"deep folder", deep, 60, {"signal_average_10k"}, "", berlin, false, true, true, true},
        {"deep folder, wide grid", deep, 122, {}, "", berlin, false, true, true, true},
        {"narrow analysis", "/rec", 11, three, "", berlin, false, false, true, true},
        {"narrow analysis, deep folder", deep, 11, three, "", berlin, false, false, true, true},
        {"long location", "/rec", 60, {"signal_average_10k"}, "", "Home Berlin Charlottenburg, roof antenna", false,
         false, true, true},
        {"13 channels, the window's title", "/rec", 13, three, "analysis_10k", berlin, false, false, true, true},
        {"13 channels, a long title", "/rec", 13, three, long_title, berlin, false, false, true, true},
        {"wide grid, a long title", deep, 122, three, long_title, berlin, false, false, true, true},
        {"13 channels, a long location", "/rec", 13, three, "analysis_10k", long_qth, false, false, true, false},
        {"wide grid, a long location", deep, 122, three, long_title, long_qth, false, false, true, false},
        {"one channel, a long title", deep, 1, {}, long_title, long_qth, false, false, false, false},
    };
    const auto fonts = export_image::page_fonts();
    const auto width = [&](const QString& text) { return export_image::text_width(fonts.head, text); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spec spec;
        spec.channels = c.channels;
        spec.average_keys = c.averages;
        const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
        ASSERT_TRUE(loaded.container);
        // The folder text comes from import_path, so setting it in memory puts the wanted folder
        // into the header without creating it on disk.
        loaded.container->import_path = c.folder;
        const auto& grid = *loaded.container->grid("analysis_10k");
        const QImage page =
            export_image::draw_page(*loaded.container, grid, "analysis_10k", c.title, c.qth, Raster::f10k);
        if (c.channels == 11) {
            // 7 * 11 + 140 gives 217, and the three averages add 34. The page with 13 channels
            // comes to 265 in the same way.
            ASSERT_EQ(page.width(), 251);
        }
        if (c.channels == 13) {
            ASSERT_EQ(page.width(), 265);
        }
        const int analysis_width = 7 * c.channels;
        // The title's date is that of the last row, cut to its ten characters of year, month and
        // day.
        const std::string date = export_fixture::minute(spec.rows - 1).substr(0, 10);
        const std::string title = c.title.empty() ? date : c.title + " - " + date;
        const std::string info = "ANALYSIS_10K: " + c.folder;
        const std::string qth = "QTH: " + c.qth;
        // The layout is asked for with the same inputs draw_page was given, so its positions can
        // be checked against the drawn pixels further down.
        const auto h = export_image::header_layout(fonts, "analysis_10k", c.folder, c.title, date, c.qth,
                                                   analysis_width, page.width());
        EXPECT_TRUE(gives_way_to(h.info, info)) << h.info.toStdString();
        EXPECT_TRUE(gives_way_to(h.title, title)) << h.title.toStdString();
        EXPECT_TRUE(gives_way_to(h.qth, qth)) << h.qth.toStdString();
        if (c.date_whole) {
            EXPECT_TRUE(h.title.toStdString().ends_with(c.title.empty() ? date : " - " + date)) << h.title.toStdString();
        }
        // The page with one channel is too narrow for the location's lead, so nothing beyond
        // "gives way" is asked of it there.
        if (c.qth_whole) {
            EXPECT_EQ(h.qth.toStdString(), qth);
        } else if (c.channels > 1) {
            EXPECT_TRUE(h.qth.toStdString().starts_with("QTH: Home")) << h.qth.toStdString();
        }
        // all three on the page and apart by their widths
        EXPECT_FALSE(h.info.isEmpty());
        EXPECT_FALSE(h.title.isEmpty());
        // The info text starts at x = 2. The title's x is fractional, so it is rounded up below
        // before the title's width is added; otherwise the end could come out a pixel short.
        const int info_end = 2 + width(h.info);
        const int title_end = static_cast<int>(std::ceil(h.title_x)) + width(h.title);
        EXPECT_GE(h.qth_x, 2);
        EXPECT_EQ(h.qth_x + width(h.qth), page.width() - 2);
        EXPECT_LE(title_end + export_image::TEXT_GAP, h.qth_x);
        // INFO_GAP counts from the info's width and not from its right end, which lies 2 further
        // right because the text starts at 2; hence the - 2.
        EXPECT_LE(info_end + export_image::INFO_GAP - 2, h.title_x);
        // and as drawn: nothing between them
        EXPECT_FALSE(header_ink(page, info_end + 1, static_cast<int>(h.title_x) - 2));
        EXPECT_FALSE(header_ink(page, title_end + 1, h.qth_x - 2));
        EXPECT_TRUE(header_ink(page, h.qth_x, page.width() - 3));
        if (c.as_always) {
            EXPECT_EQ(h.info.toStdString(), info);
            EXPECT_EQ(h.title.toStdString(), title);
            // The usual place is centred between x = 70 and the analysis width. With 60 channels
            // (420) a title 80 wide would start at 70 + (420 - 70 - 80) / 2 = 205. A long info
            // text pushes it to the right, to 20 past the info's width.
            const double centred = 70 + (analysis_width - 70 - width(h.title)) / 2.0;
            EXPECT_EQ(h.title_x, std::max<double>(centred, width(h.info) + 20));
        } else if (c.folder_cut) {
            const std::string shown = h.info.toStdString();
            ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
            // More than the first folder has to be left before the "…", so a cut that keeps only
            // /home/ fails. Both lengths are in bytes, with the mark counted on both sides.
            EXPECT_GT(shown.size(), std::string("ANALYSIS_10K: /home/\u2026").size()) << shown;
        }
    }
}

// Texts that keep TEXT_GAP apart stand where they always stood, pixel for
// pixel; a location one letter longer, which would leave the title's end
// nearer than that, moves the title left, whole, the gap kept as drawn.
TEST_F(Export, AHeaderWhoseTextsKeepApartIsDrawnAsItAlwaysWas)
{
    Spec spec;
    spec.channels = 60;
    spec.average_keys = {"signal_average_10k"};
    const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
    ASSERT_TRUE(loaded.container);
    const auto& grid = *loaded.container->grid("analysis_10k");
    const auto fonts = export_image::page_fonts();
    const auto width = [&](const std::string& text) {
        return export_image::text_width(fonts.head, QString::fromStdString(text));
    };
    // 60 channels and one average: 420 + 140 + 12 = 572.
    const int page_width = 7 * 60 + 140 + 12;
    const QString info = QString::fromStdString("ANALYSIS_10K: /rec");
    const std::string title = export_fixture::minute(spec.rows - 1).substr(0, 10);
    const double title_x = std::max<double>(70 + (7 * 60 - 70 - width(title)) / 2.0, width(info.toStdString()) + 20);
    const int title_end = static_cast<int>(std::ceil(title_x + width(title)));
    // the longest location that leaves the title's end TEXT_GAP clear
    std::string qth;
    // The location grows by one letter until the title's end would have less than TEXT_GAP to it,
    // and qth keeps the last one that fitted. This finds the limit for whatever font is in use. If
    // even "Home Berlin" is too long, qth stays empty and the check below stops the test.
    for (std::string longer = "Home Berlin";; longer += "n") {
        if (page_width - width("QTH: " + longer) - 2 - title_end < export_image::TEXT_GAP)
            break;
        qth = longer;
    }
    ASSERT_FALSE(qth.empty());
    {
        const QImage page = export_image::draw_page(*loaded.container, grid, "analysis_10k", "", qth, Raster::f10k);
        ASSERT_EQ(page.width(), page_width);
        // A copy of the page's own header gives the same size and pixel format, so the comparison
        // of the two images depends on their pixels alone. It is then blanked and drawn again by
        // hand.
        QImage expected = page.copy(0, 0, page.width(), 20);
        expected.fill(Qt::black);
        // This form draws the strip and the info text only; the title and the location follow at
        // their usual places, with no layout code involved.
        export_image::draw_header(expected, info, fonts);
        scale_drawing::text(expected, title_x, 1, QString::fromStdString(title), fonts.head);
        const QString location = QString::fromStdString("QTH: " + qth);
        scale_drawing::text(expected, page_width - width(location.toStdString()) - 2, 1, location, fonts.head);
        EXPECT_EQ(page.copy(0, 0, page.width(), 20), expected);
    }
    const std::string nearer = qth + "n";
    const QImage page = export_image::draw_page(*loaded.container, grid, "analysis_10k", "", nearer, Raster::f10k);
    const auto h =
        export_image::header_layout(fonts, "analysis_10k", "/rec", "", title, nearer, 7 * 60, page_width);
    EXPECT_EQ(h.info, info);
    EXPECT_EQ(h.title.toStdString(), title);
    EXPECT_EQ(h.qth.toStdString(), "QTH: " + nearer);
    // The title gives up position before the texts give up letters: all three are still whole, and
    // only the title has moved.
    EXPECT_LT(h.title_x, title_x);
    const int end = static_cast<int>(std::ceil(h.title_x)) + width(title);
    EXPECT_LE(end + export_image::TEXT_GAP, h.qth_x);
    EXPECT_FALSE(header_ink(page, end + 1, h.qth_x - 2));
}

// Over page widths from 147 to 2000 pixels, short and long titles,
// locations and folders, the header's texts as drawn: each whole or cut
// with one "…", none left out, TEXT_GAP apart (the title INFO_GAP - 2 right
// of the info's end), nothing drawn between them; the date and "QTH: "
// stay on every page with room for the shortest forms that keep them. The
// carrier view's two texts alike.
TEST(ExportPage, HeaderTextsOfEveryPageWidthAllShowAndKeepApart)
{
    const auto fonts = export_image::page_fonts();
    const auto width = [&](const std::string& text) {
        return export_image::text_width(fonts.head, QString::fromStdString(text));
    };
    const std::string date = "2023-11-05";
    const std::vector<std::string> titles{"", "N", "Bandscan Lima and Callao on 1470 kHz, the night of the fifteenth",
                                          std::string(200, 't')};
    const std::vector<std::string> qths{"", "Home Berlin",
                                        "Hyvinkaa, Finland, 60.6N 24.8E, beverage of 500 m towards the west"};
    const std::vector<std::string> folders{"/rec", "/home/listener/recordings/" + std::string(114, 'd')};
    // the narrowest page keeping the date and "QTH: ", with the info's "…"
    const int keeps_date = width("\u2026") + export_image::INFO_GAP + width("\u2026 - " + date)
                           + export_image::TEXT_GAP + width("QTH: \u2026") + 2;
    // The limit has to lie inside the tested widths, above the narrowest page of 147, or one side
    // of the rule would go unchecked.
    ASSERT_GT(keeps_date, 147);
    ASSERT_LT(keeps_date, 400);
    std::vector<int> channels{7, 11, 50};
    // Adds 1, 10, 19 and so on up to 262 channels to the three counts above. Together with the
    // histogram widths 0 and 34 this covers pages that can hold next to nothing as well as pages
    // where the short texts fit with ease.
    for (int c = 1; c <= 266; c += 9)
        channels.push_back(c);
    for (const int channel_count : channels)
        for (const int histogram : {0, 34}) {
            const int analysis_width = 7 * channel_count, page_width = analysis_width + 140 + histogram;
            QImage strip = export_image::new_page(page_width, 20);
            // Redraws the header on the reused strip and checks its ink. The texts have to come
            // from left to right, since end carries the previous text's right edge to the next
            // one.
            const auto drawn_apart = [&](const export_image::Header& h,
                                         const std::vector<std::pair<QString, int>>& texts) {
                // texts (shown, x) left to right: inked where they stand, blank between
                strip.fill(Qt::black);
                export_image::draw_header(strip, h, fonts);
                int end = 0;
                for (const auto& [text, x] : texts) {
                    EXPECT_FALSE(text.isEmpty());
                    EXPECT_GE(x, 2);
                    EXPECT_TRUE(header_ink(strip, x, x + export_image::text_width(fonts.head, text) - 1))
                        << text.toStdString();
                    // The first text has no neighbour on its left, so the blank gap is only
                    // checked from the second one on.
                    if (end > 0) {
                        EXPECT_FALSE(header_ink(strip, end + 1, x - 2)) << text.toStdString();
                    }
                    end = x + export_image::text_width(fonts.head, text);
                }
                // After the loop, end belongs to the location, which has to finish 2 from the
                // right edge.
                EXPECT_EQ(end, page_width - 2);
            };
            for (const auto& title : titles)
                for (const auto& qth : qths)
                    for (const auto& folder : folders) {
                        SCOPED_TRACE(std::to_string(page_width) + " px, title " + std::to_string(title.size())
                                     + ", location " + std::to_string(qth.size()) + ", folder "
                                     + std::to_string(folder.size()));
                        const std::string info = "ANALYSIS_10K: " + folder;
                        const std::string whole_title = title.empty() ? date : title + " - " + date;
                        const auto h = export_image::header_layout(fonts, "analysis_10k", folder, title, date, qth,
                                                                   analysis_width, page_width);
                        EXPECT_TRUE(gives_way_to(h.info, info)) << h.info.toStdString();
                        EXPECT_TRUE(gives_way_to(h.title, whole_title)) << h.title.toStdString();
                        EXPECT_TRUE(gives_way_to(h.qth, "QTH: " + qth)) << h.qth.toStdString();
                        const int info_end = 2 + width(h.info.toStdString());
                        const int title_end = static_cast<int>(std::ceil(h.title_x)) + width(h.title.toStdString());
                        EXPECT_LE(info_end + export_image::INFO_GAP - 2, h.title_x);
                        EXPECT_LE(title_end + export_image::TEXT_GAP, h.qth_x);
                        drawn_apart(h, {{h.info, 2},
                                        {h.title, static_cast<int>(std::ceil(h.title_x))},
                                        {h.qth, h.qth_x}});
                        // On narrower pages even the date and "QTH: " may be cut, so only the
                        // general rules above apply there.
                        if (page_width >= keeps_date) {
                            EXPECT_TRUE(h.title.toStdString().ends_with(date)) << h.title.toStdString();
                            EXPECT_TRUE(h.qth.toStdString().starts_with("QTH: ")) << h.qth.toStdString();
                        }
                        // The carrier view's header has no folder, so it is checked once for each
                        // title and location, with the short folder "/rec", which has 4
                        // characters.
                        if (folder.size() > 4)
                            continue;
                        // the carrier view's page of this width
                        const std::string cv_title =
                            "High-res carrier analysis for 999 kHz" + (title.empty() ? "" : " - " + title);
                        // This form takes the title in the info's place and has no third text, so
                        // only TEXT_GAP separates the two.
                        const auto cv = export_image::header_layout(fonts, cv_title, qth, page_width);
                        EXPECT_TRUE(gives_way_to(cv.info, cv_title)) << cv.info.toStdString();
                        EXPECT_TRUE(gives_way_to(cv.qth, "QTH: " + qth)) << cv.qth.toStdString();
                        EXPECT_LE(2 + width(cv.info.toStdString()) + export_image::TEXT_GAP, cv.qth_x);
                        drawn_apart(cv, {{cv.info, 2}, {cv.qth, cv.qth_x}});
                    }
        }
}

// Log tags of an exported page stay on it and below its header: a tag
// that would reach past an edge moves in, the least it must.
TEST(LogTags, TagsAreMovedInsideTheRoomNotCut)
{
    // The analysis covers page columns 70 to 147 and rows 50 to 150. Boxes are given from its
    // lower left corner with y upwards, while the room and the page count from the top left with y
    // downwards.
    const export_image_log_tags::Area area{70, 50, 77, 100};
    // Rows 20 to 200, the page without its header and footer.
    const export_image_log_tags::Area room{0, 20, 251, 180};
    // box (x, y up, width, height) in area coordinates -> where it goes
    const struct {
        const char* what;
        std::array<double, 4> box;
        std::array<double, 2> moved;
    } cases[] = {
        {"inside", {10, 10, 40, 15}, {10, 10}},
        {"past the left edge", {-120, 10, 60, 15}, {-70, 10}},
        {"into the header", {10, 125, 40, 15}, {10, 115}},
        {"past the top left corner", {-90, 140, 60, 15}, {-70, 115}},
        {"past the right edge", {160, 10, 40, 15}, {141, 10}},
        {"past the bottom", {10, -70, 40, 15}, {10, -50}},
    };
    for (const auto& c : cases) {
        const auto kept = export_image_log_tags::kept_in(
            {{"tag", 5, 5, c.box[0], c.box[1], c.box[2], c.box[3]}}, area, room, {0, 0, 251, 220});
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].box_x, c.moved[0]) << c.what;
        EXPECT_EQ(kept[0].box_y, c.moved[1]) << c.what;
        // Only the box moves. The point has to stay on the log's cell, since the dot is drawn
        // there.
        EXPECT_EQ(kept[0].x, 5) << c.what;
        // on the page: inside it and below the header
        const double left = area.x + kept[0].box_x;
        const double top = area.y + area.height - (kept[0].box_y + kept[0].box_height);
        EXPECT_GE(left, 0) << c.what;
        EXPECT_LE(left + kept[0].box_width, 251) << c.what;
        EXPECT_GE(top, 20) << c.what;
        EXPECT_LE(top + kept[0].box_height, 200) << c.what;
    }
}

// Whether the tags lie inside the room (page pixels) and keep SPACING from
// each other and off every point's square.
::testing::AssertionResult inside_and_apart(const std::vector<export_image_log_tags::Placement>& tags,
                                            const export_image_log_tags::Area& area,
                                            const export_image_log_tags::Area& room)
{
    // page rectangles of the boxes
    std::vector<QRectF> boxes;
    for (const auto& t : tags) {
        // Turns the box into page coordinates. Its y counts upwards from the area's lower edge, so
        // its top is the area's bottom less the box's y and height.
        const QRectF box(area.x + t.box_x, area.y + area.height - (t.box_y + t.box_height), t.box_width, t.box_height);
        // A box that touches the room's edge is still inside.
        if (box.left() < room.x || box.right() > room.x + room.width || box.top() < room.y
            || box.bottom() > room.y + room.height)
            return ::testing::AssertionFailure() << t.name.toStdString() << " leaves the room";
        boxes.push_back(box);
    }
    const double s = log_tag_overlay::SPACING, c = log_tag_overlay::ANCHOR_CLEARANCE;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            if (boxes[i].adjusted(-s, -s, s, s).intersects(boxes[j]))
                return ::testing::AssertionFailure()
                       << tags[i].name.toStdString() << " meets " << tags[j].name.toStdString();
        // The points include the tag's own and those of the other tags; no box may cover the
        // square of ANCHOR_CLEARANCE around one.
        for (const auto& t : tags) {
            const QRectF point(area.x + t.x - c, area.y + area.height - t.y - c, 2 * c, 2 * c);
            if (boxes[i].intersects(point))
                return ::testing::AssertionFailure() << tags[i].name.toStdString() << " covers a point";
        }
    }
    return ::testing::AssertionSuccess();
}

// Boxes that reach out of the room are moved in and then clear of the
// boxes and points already there, up or down the least they must; a box
// larger than the room, or one that finds no clear place there, goes onto
// the page alike, over the margins, else stays where the placement put it.
// None is left out.
TEST(LogTags, TagsMovedInKeepApartElseGoOntoThePageElseStay)
{
    const export_image_log_tags::Area area{70, 50, 91, 100};
    const export_image_log_tags::Area room{0, 20, 265, 160};
    const export_image_log_tags::Area page{0, 0, 265, 220};
    using Placement = export_image_log_tags::Placement;
    // boxes in area coordinates (x, y up, width, height); point (3.5, 50)
    const auto tag = [](const char* name, double x, double y, double width, double height) {
        return Placement{name, 3.5, 50, x, y, width, height};
    };
    // At x = -70 the first three boxes fill the room's height, y -30 to 130, with gaps of only 4:
    // -30 to 12, 16 to 58 and 62 to 130. The fourth, 20 high, has nowhere to go in that column.
    const std::vector<Placement> crowded{tag("a", -70, -30, 60, 42), tag("b", -70, 16, 60, 42),
                                         tag("c", -70, 62, 60, 68), tag("d", -90, 0, 60, 20)};
    const struct {
        const char* what;
        std::vector<Placement> tags;
        export_image_log_tags::Area page;
        std::vector<std::array<double, 2>> boxes;  // box_x, box_y of each tag
        // The same two rectangles serve as room and page in some cases, which takes away the
        // second chance of a place over the margins.
        bool on_page;                              // all on the page and apart
    } cases[] = {
        {"two past the left edge at one height", {tag("a", -150, 70, 60, 20), tag("b", -140, 70, 60, 20)}, room,
         {{-70, 70}, {-70, 94}}, true},
        {"moved onto a box inside", {tag("in", -60, 70, 60, 20), tag("out", -100, 72, 60, 20)}, room,
         {{-60, 70}, {-70, 94}}, true},
        {"wider than the page", {tag("wide", -200, 70, 266, 20), tag("b", -100, 70, 60, 20)}, page,
         {{-200, 70}, {-70, 94}}, false},
        {"taller than the room", {tag("tall", -100, 70, 60, 161)}, room, {{-100, 70}}, false},
        {"taller than the room, onto the page", {tag("tall", -100, 70, 60, 170)}, page, {{-70, -20}}, true},
        {"no clear place left", crowded, room, {{-70, -30}, {-70, 16}, {-70, 62}, {-90, 0}}, false},
        {"no clear place in the room, one on the page", crowded, page, {{-70, -30}, {-70, 16}, {-70, 62}, {-70, -54}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto kept = export_image_log_tags::kept_in(c.tags, area, room, c.page);
        // The result has the same tags in the same order, which the comparison of names and
        // positions by index relies on.
        ASSERT_EQ(kept.size(), c.tags.size());
        std::vector<std::array<double, 2>> boxes;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].name, c.tags[i].name);
            boxes.push_back({kept[i].box_x, kept[i].box_y});
        }
        EXPECT_EQ(boxes, c.boxes);
        if (c.on_page) {
            EXPECT_TRUE(inside_and_apart(kept, area, c.page));
        }
    }
}

// Ten logs of a narrow page's first channels, at every size the settings
// offer: their names no wider than the page, every tag kept, those on the
// page apart (inside it between header and footer where the room holds
// them, over the margins where not); drawn, every log shows its dot.
TEST_F(Export, TenLogsOfANarrowPageAreAllDrawnAndApartAtEverySize)
{
    Spec spec;
    spec.channels = 13;
    spec.rows = 60;
    spec.average_keys = {"signal_average_10k", "signal_average_9k", "noise_average_dbm"};
    const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
    ASSERT_TRUE(loaded.container);
    const auto& grid = *loaded.container->grid("analysis_10k");
    std::vector<export_image::LogEntry> logs;
    // The logs share the first four channels, three rows apart, so their tags compete for the same
    // space at the left edge. The last name consists of wide letters to test the limit on the
    // width.
    for (int i = 0; i < 10; ++i)
        logs.push_back({530.0 + 10 * (i % 4), helpers::string_to_date(export_fixture::minute(3 * i)),
                        i == 9 ? std::string("WWWWWWWWWWWWWWWWWWWWWWWW") : "Radio Nacional de Espana " + std::to_string(i)});
    const QImage plain =
        export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin", Raster::f10k);
    ASSERT_EQ(plain.width(), 265);
    // The footer is 20 high, like the header, so the room runs from row 20 to this one. The area's
    // height below is the page's less 100, here 60 rows.
    const int footer_y = plain.height() - 20;
    // the page's analysis and the room between header and footer
    const export_image_log_tags::Area area{70, 50, 91, plain.height() - 100};
    const export_image_log_tags::Area room{0, 20, plain.width(), footer_y - 20};
    const export_image_log_tags::Area page{0, 0, plain.width(), plain.height()};
    std::vector<export_image_log_tags::DateTime> dates;
    for (int r = 0; r < area.height; ++r)
        dates.push_back(helpers::string_to_date(export_fixture::minute(r)));
    const export_image_log_tags::FrequencyAxis axis{530, 650, 10, 13};
    for (const int size : {constants::log_tags_font_size_min, 12, constants::log_tags_font_size_max}) {
        SCOPED_TRACE(size);
        const QFont font = export_image_log_tags::tag_font(size);
        const QFontMetricsF metrics(font);
        std::vector<log_tag_overlay::TagPoint> points;
        for (const auto& log : logs) {
            const auto p = export_image_log_tags::locate(log.frequency_khz, log.date, area, dates, dates.back(), axis);
            ASSERT_TRUE(p);
            // The name is shortened to the room's width before the tags are placed. A tag wider
            // than the room could not be moved inside it.
            const QString name = export_image_log_tags::fitted_name(log.station, metrics, room.width);
            EXPECT_LE(metrics.horizontalAdvance(name) + 2 * export_image_log_tags::PADDING, room.width);
            points.push_back({(*p)[0], (*p)[1], name});
        }
        const auto placed = log_tag_overlay::place(points, {area.width, area.height}, font);
        const auto kept = export_image_log_tags::kept_in(placed, area, room, page);
        EXPECT_EQ(placed.size(), logs.size());
        EXPECT_EQ(kept.size(), placed.size());
        // Each tag is tested on its own first, so that the check for distance covers just those
        // that lie on the page. A tag that found no clear place may stay where it was put, and it
        // is not held against the others.
        std::vector<export_image_log_tags::Placement> on_page, in_room;
        for (const auto& t : kept) {
            if (inside_and_apart({t}, area, page))
                on_page.push_back(t);
            if (inside_and_apart({t}, area, room))
                in_room.push_back(t);
        }
        EXPECT_TRUE(inside_and_apart(on_page, area, page));
        EXPECT_FALSE(in_room.empty());

        // draw_page has no arguments for the tag size and the dimming; it reads them from the
        // preferences, so they are set before the call.
        preferences::set_pref("gui", "log_tags_font_size", size);
        preferences::set_pref("gui", "log_tags_dim", 20);
        const QImage tagged = export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin",
                                                      Raster::f10k, "a", logs);
        // the dot on each log's cell: the line colour, brighter than any cell dimmed by 20 %
        for (int i = 0; i < 10; ++i) {
            // The middle of the log's cell: cells are 7 wide, so 3 in from the left edge, on row 3
            // * i.
            const QRgb dot = tagged.pixel(70 + 7 * (i % 4) + 3, 50 + 3 * i);
            EXPECT_GT(qRed(dot), 210) << i;
            EXPECT_LT(qBlue(dot), 110) << i;
        }
    }
}

// On a narrow page a tag of the first channel's first minute would stand
// above-left of it, past the page's edge and over the header: it is drawn
// inside, the header as it is without tags, the left edge holding the
// box's border.
TEST_F(Export, ANarrowPagesLogTagsStayBelowTheHeaderAndInsideThePage)
{
    Spec spec;
    spec.channels = 11;
    spec.average_keys = {"signal_average_10k", "signal_average_9k", "noise_average_dbm"};
    const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
    ASSERT_TRUE(loaded.container);
    const auto& grid = *loaded.container->grid("analysis_10k");
    preferences::set_pref("gui", "log_tags_font_size", 12);
    const auto t0 = helpers::string_to_date(export_fixture::minute(0));
    // The log lies on channel 0, row 0, the area's upper left corner. A tag above and left of that
    // point has only the 70 columns of the left scale and the 30 rows below the header.
    const std::vector<export_image::LogEntry> logs{{530, t0, "Radio Nacional de Espana"}};
    const QImage plain =
        export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin", Raster::f10k);
    const QImage tagged =
        export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin", Raster::f10k, "a", logs);
    ASSERT_EQ(tagged.width(), 251);
    // The header is compared with a page drawn without logs, so a tag that reached over it would
    // show as a difference.
    EXPECT_EQ(tagged.copy(0, 0, 251, 20), plain.copy(0, 0, 251, 20));
    // the box's left border on the page's first column, below the header
    bool border = false;
    for (int y = 20; y < 50 && !border; ++y) {
        const QRgb c = tagged.pixel(0, y);
        // Looks for a yellowish pixel: bright in red and clearly weaker in blue. The greys of
        // scales and background have equal parts and cannot match.
        border = qRed(c) > 150 && qBlue(c) < qRed(c) - 80;
    }
    EXPECT_TRUE(border);
}

// A short page (11 rows) at the largest size has no room between header
// and footer for a tag beside its point: the tag goes onto the page over
// the header, scales and margins, so every log of a page with logs shows
// its dot and its boxed name.
TEST_F(Export, AShortPagesTagsAtTheLargestSizeReachOverTheMarginsAndAreNeverLeftOut)
{
    Spec spec;
    spec.channels = 11;
    spec.rows = 11;
    spec.average_keys = {"signal_average_10k", "signal_average_9k", "noise_average_dbm"};
    const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
    ASSERT_TRUE(loaded.container);
    const auto& grid = *loaded.container->grid("analysis_10k");
    preferences::set_pref("gui", "log_tags_font_size", constants::log_tags_font_size_max);
    preferences::set_pref("gui", "log_tags_dim", 20);
    const QImage plain =
        export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin", Raster::f10k);
    // 11 rows and 100 around them make 111, which leaves 71 rows between header and footer.
    ASSERT_EQ(plain.size(), QSize(251, 111));
    const export_image_log_tags::Area area{70, 50, 77, 11};
    const export_image_log_tags::Area room{0, 20, 251, 71};
    const export_image_log_tags::Area page{0, 0, 251, 111};
    const struct {
        const char* what;
        double khz;
        int row;
        std::string station;
    } cases[] = {
        {"first channel, seven letters", 530, 5, "Radio M"},
        {"first channel, a long name", 530, 5, "Radio Nacional de Espana"},
        {"middle channel, first row", 580, 0, "Radio Nacional"},
        {"last channel, last row", 630, 10, "Radio Rebelde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<export_image::LogEntry> logs{
            {c.khz, helpers::string_to_date(export_fixture::minute(c.row)), c.station}};
        const QImage tagged = export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin",
                                                      Raster::f10k, "a", logs);
        EXPECT_NE(tagged, plain);
        // the dot on the log's cell: the line colour, brighter than any cell dimmed by 20 %
        const int channel = static_cast<int>(c.khz - 530) / 10;
        const QRgb dot = tagged.pixel(70 + 7 * channel + 3, 50 + c.row);
        EXPECT_GT(qRed(dot), 210);
        EXPECT_LT(qBlue(dot), 110);
        // the tag as the page keeps it: on the page, off the point, over the margins
        const QFont font = export_image_log_tags::tag_font(constants::log_tags_font_size_max);
        const QFontMetricsF metrics(font);
        // The centre of the log's cell with y upwards: row 0 gives 10.5 and row 10 gives 0.5. The
        // test follows the same steps as the page, from fitting the name to placing the tag to
        // moving it in, so the box it checks is where the page should have drawn it.
        const double x = 7.0 * channel + 3.5, y = 11 - c.row - 0.5;
        const auto placed = log_tag_overlay::place(
            {{x, y, export_image_log_tags::fitted_name(c.station, metrics, room.width)}}, {area.width, area.height},
            font);
        ASSERT_EQ(placed.size(), 1u);
        const auto kept = export_image_log_tags::kept_in(placed, area, room, page);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(inside_and_apart(kept, area, page));
        // Shows that the case really tests the margins: the box would not lie inside the room
        // between header and footer.
        EXPECT_FALSE(inside_and_apart(kept, area, room));
        // its name drawn there in the text colour
        const QRect box = QRectF(area.x + kept[0].box_x, area.y + area.height - kept[0].box_y - kept[0].box_height,
                                 kept[0].box_width, kept[0].box_height)
                              .toAlignedRect()
                              .intersected(tagged.rect());
        int letters = 0;
        for (int v = box.top(); v <= box.bottom(); ++v)
            for (int u = box.left(); u <= box.right(); ++u) {
                const QRgb p = tagged.pixel(u, v);
                // Counts pixels close to the pale text colour. The limits on blue keep out the
                // stronger yellow of the line, which has less of it, and white, which has more.
                // More than 20 such pixels are taken as a drawn name.
                letters += qRed(p) > 240 && qGreen(p) > 220 && qBlue(p) > 140 && qBlue(p) < 190;
            }
        EXPECT_GT(letters, 20);
    }
    // a size past the range, as an earlier build stored it, draws as the largest
    const std::vector<export_image::LogEntry> logs{{580, helpers::string_to_date(export_fixture::minute(5)), "Radio M"}};
    const QImage largest = export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin",
                                                   Raster::f10k, "a", logs);
    // A stored size beyond the largest allowed one is held to that size when drawn, so both images
    // have to be the same.
    preferences::set_pref("gui", "log_tags_font_size", 30);
    EXPECT_EQ(export_image::draw_page(*loaded.container, grid, "analysis_10k", "", "Home Berlin", Raster::f10k, "a",
                                      logs),
              largest);
}

TEST(ExportPage, CarrierLegendSwatches)
{
    const auto lut = carrier_count::pixel_colors(constants::analysis_color_scheme, true, "ab");
    const auto font = scale_drawing::text_font(12);
    QImage page(600, 40, QImage::Format_RGB888);
    page.fill(Qt::black);
    export_image::draw_carrier_legend(page, 20, 10, 6, font, lut.data(), {{"", carrier_count::CHANNEL_2_SIGNAL}});
    // The first swatch starts 8 after the label, whose text holds the threshold of 6 passed above.
    // The position is measured with the font and does not depend on a fixed width.
    const int x = 20 + export_image::text_width(font, "Strongest carrier (>= +6dB) changes:") + 8;
    // The strongest entry, 511, of a slot's table. An entry has nine bytes, and the first three
    // are the colour compared here.
    auto colour = [&](int slot) {
        const std::uint8_t* c = lut.data() + (slot * 512 + 511) * 9;
        return static_cast<QRgb>(qRgb(c[0], c[1], c[2]) & 0xFFFFFF);
    };
    // The swatch covers at least columns x to x + 10 and rows 17 to 25, and the column before it
    // is still black.
    EXPECT_EQ(px(page, x, 17), colour(3));
    EXPECT_EQ(px(page, x + 10, 25), colour(3));
    EXPECT_EQ(px(page, x - 1, 20), 0u);
    // The second swatch follows the first after 13, the text "<>" and 3 more, and takes its colour
    // from the next slot.
    const int highlight = x + 13 + export_image::text_width(font, "<>") + 3;
    EXPECT_EQ(px(page, highlight + 5, 20), colour(4));
}

TEST_F(Export, CellsHiddenChannelsAndHourLines)
{
    Spec s;
    s.channels = 4;
    s.rows = 60;  // 22:14:40 .. 23:13:40: the hour changes at row 46
    s.hidden = {540};
    const auto answer = export_image::start(doc(s).string(), {});
    ASSERT_TRUE(answer.first) << answer.second;
    const QImage page = image(answer.second);
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, false, "a");
    // Works out a cell's colour from the fixture's formula. The contrast range 3 .. 30 dB is
    // spread over 511 levels: row 0 of channel 1 has 23 dB, so (23 - 3) * 511 / 27 = 378.5 and
    // level 378. Row 0 of channel 0 has 0 dB and ends at level 0, channel 2 with 46 dB at 511.
    auto cell = [&](int slot, int r, int c) {
        const double snr = (r * 7 + c * 13) % 40 + (c % 3) * 10;
        const int level = export_image::_color_index((snr - 3) * 511 / 27);
        const std::uint8_t* e = lut.data() + (slot * 512 + level) * 9;
        return static_cast<QRgb>(qRgb(e[0], e[1], e[2]) & 0xFFFFFF);
    };
    for (int r : {0, 17, 59}) {
        EXPECT_EQ(px(page, 70 + 3, 50 + r), cell(1, r, 0)) << r;
        // 540 kHz is channel 1. It is still drawn, but from the table in slot 0 instead of slot 1.
        EXPECT_EQ(px(page, 70 + 7 + 3, 50 + r), cell(0, r, 1)) << r;  // hidden: slot 0
        EXPECT_EQ(px(page, 70 + 14 + 3, 50 + r), cell(1, r, 2)) << r;
    }
    // Column 76 is the gap between the first two cells and otherwise black, so the hour line is
    // seen there without a cell's colour.
    EXPECT_EQ(px(page, 70 + 6, 50 + 46), 0x6464FFu);  // hour line between two cells
    EXPECT_EQ(px(page, 70 + 6, 50 + 45), 0u);
}

TEST_F(Export, UntrustedAveragesDrawBlackAndOnlyAsFarAsBothReach)
{
    Spec s;
    s.rows = 30;
    s.average_keys = {"noise_average_dbm"};
    auto d = export_fixture::document(s);
    // The averages now end at row 9 while the grid goes on to row 29; drawing must stop at the
    // shorter of the two.
    d["averages"].erase(d["averages"].begin() + 10, d["averages"].end());  // 10 records for 30 rows
    // A value of null and a record without the key are two ways of having no value, and both have
    // to give a black row.
    d["averages"][3] = {{"noise_average_dbm", nullptr}};
    d["averages"][4] = json_value::Json::object();
    const fs::path path = tmp.path() / "x.orl";
    export_fixture::write(path, d);
    const auto answer = export_image::start(path.string(), {});
    ASSERT_TRUE(answer.first) << answer.second;
    const QImage page = image(answer.second);
    // The left scale, ten channels of 7 and the right scale take 70 each. The histogram follows,
    // and this column lies inside it.
    const int x = 70 + 70 + 70 + 1 + 5;
    EXPECT_EQ(px(page, x, 50 + 3), 0u);
    EXPECT_EQ(px(page, x, 50 + 4), 0u);
    EXPECT_NE(px(page, x, 50 + 6), 0u);  // -100 + 6: the loudest
    EXPECT_EQ(px(page, x, 50 + 12), 0u);  // past the averages
}

TEST_F(Export, FailuresAnswerAMessage)
{
    const fs::path good = doc(Spec{});
    const fs::path missing = tmp.path() / "missing.orl";
    export_fixture::write(tmp.path() / "broken.orl", json_value::Json{{"id", "nothing"}});
    Spec nan;
    auto nan_doc = export_fixture::document(nan);
    // Takes the numbers out of the signal but keeps its shape, so the document still has the right
    // number of rows and channels.
    for (auto& row : nan_doc["analysis_10k"]["data"])
        for (auto& v : row["signal"])
            v = nullptr;
    export_fixture::write(tmp.path() / "nan.orl", nan_doc);
    export_image::Request spectrum;
    spectrum.analysis = "analysis_spectrum";
    export_image::Request absent;
    absent.analysis = "analysis_1k";
    struct Case {
        fs::path path;
        export_image::Request request;
        std::string message;
    };
    // The folder with the Hebrew name shows that a path with right-to-left letters is put between
    // the isolate marks U+2068 and U+2069, so it cannot reorder the sentence around it; plain
    // paths are left as they are. An analysis of a kind that cannot be exported gets another
    // message than one that could be but is not in the document.
    const std::vector<Case> cases{
        {missing, {}, "Could not load " + missing.string()},
        {tmp.path() / "broken.orl", {}, "Could not load " + (tmp.path() / "broken.orl").string()},
        {tmp.path() / "\u05e9\u05dc\u05d5\u05dd.orl", {},
         "Could not load \u2068" + (tmp.path() / "\u05e9\u05dc\u05d5\u05dd.orl").string() + "\u2069"},
        {good, spectrum, "Unsupported analysis \"analysis_spectrum\""},
        {good, absent, "No analysis grid in " + good.string()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_image::start(c.path.string(), c.request), (export_image::Answer{false, c.message}));
    const auto answer = export_image::start((tmp.path() / "nan.orl").string(), {});
    EXPECT_FALSE(answer.first);
    // The document without numbers may be refused when it is loaded or when the page is made.
    // Either is accepted, but the second has to name the page that was not written.
    if (!answer.second.starts_with("Could not load")) {
        EXPECT_TRUE(answer.second.starts_with("Could not write " + (tmp.path() / "nan_analysis_10k.png").string() + ": "))
            << answer.second;
    }
}

TEST_F(Export, PageNameTakenByAFolderIsNotWrittenAndAnOldPageSurvivesAFailure)
{
    const fs::path path = doc(Spec{});
    // A folder with the page's name cannot be replaced by a file, so writing fails even though the
    // drawing works.
    fs::create_directory(tmp.path() / "night_analysis_10k.png");
    const auto answer = export_image::start(path.string(), {});
    EXPECT_FALSE(answer.first);
    EXPECT_TRUE(answer.second.starts_with("Could not write " + (tmp.path() / "night_analysis_10k.png").string() + ": "))
        << answer.second;
    // The failed export must leave what stood in its way.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "night_analysis_10k.png"));

    // Removes the folder, which has to be empty for that, so the next export can write a page that
    // a later failure might damage.
    fs::remove(tmp.path() / "night_analysis_10k.png");
    ASSERT_TRUE(export_image::start(path.string(), {}).first);
    const auto before = fs::file_size(tmp.path() / "night_analysis_10k.png");
    auto d = export_fixture::document(Spec{});
    // The document still has its grid but lacks one of the three contrast values. The export
    // fails, and the page from the previous run has to be left alone.
    d["analysis_10k"].erase("contrast_maximum");  // the page cannot be drawn
    export_fixture::write(path, d);
    EXPECT_FALSE(export_image::start(path.string(), {}).first);
    // The size stands for the content here: a page cut short or emptied by the failed run would
    // differ in it.
    EXPECT_EQ(fs::file_size(tmp.path() / "night_analysis_10k.png"), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        ++files;
    // The document and the old page.
    EXPECT_EQ(files, 2u);  // no temporary file left
}

TEST_F(Export, CompanionViewsAreUsedAndGainAnEntry)
{
    Spec s;
    s.channels = 3;
    const fs::path path = doc(s);
    export_image::Views views;
    views["analysis_10k"] = std::make_shared<info_data::StoredView>();
    // The document itself hides nothing, so the hidden colour checked below can only come from
    // this view.
    views["analysis_10k"]->hidden_channels_khz = std::vector<double>{530};
    export_image::Request request;
    // The request only points to the views, so the map has to live until start() has returned.
    request.info = &views;
    ASSERT_TRUE(export_image::start(path.string(), request).first);
    const QImage page = image(tmp.path() / "night_analysis_10k.png");
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, false, "a");
    const std::uint8_t* hidden = lut.data() + (0 * 512 + 0) * 9;  // row 0, channel 0: SNR 0 -> level 0
    EXPECT_EQ(px(page, 73, 50), static_cast<QRgb>(qRgb(hidden[0], hidden[1], hidden[2]) & 0xFFFFFF));

    export_image::Views empty;
    // The same request is used again with an empty map. The export adds an entry for the grid it
    // drew, which the caller can read in its own map afterwards.
    request.info = &empty;
    ASSERT_TRUE(export_image::start(path.string(), request).first);
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty.contains("analysis_10k"));
}

TEST_F(Export, StrongestCarrierGridsAfterTheDocumentsOwn)
{
    Spec s;
    s.carriers = true;
    const fs::path path = doc(s);
    const auto answer = export_image::start(path.string(), {});
    ASSERT_TRUE(answer.first) << answer.second;
    // The answer is the last page written, so naming the _cc page shows that the document's own
    // grid came before it.
    EXPECT_EQ(answer.second, (tmp.path() / "night_analysis_10k_cc.png").string());
    EXPECT_TRUE(fs::exists(tmp.path() / "night_analysis_10k.png"));
}

TEST_F(Export, NoiseMap)
{
    Spec s;
    s.carriers = true;
    s.rows = 601;
    s.channels = 60;
    s.hidden = {540};
    const fs::path path = doc(s);
    // The carrier grid is asked for, but the file is named after the grid it was made from: the
    // _cc ending is gone.
    const auto answer = export_image_noise_map::start(path.string(), "analysis_10k_cc");
    ASSERT_TRUE(answer.first) << answer.second;
    EXPECT_EQ(answer.second, (tmp.path() / "night_analysis_10k_noise_map.png").string());
    EXPECT_EQ(export_image_noise_map::title("analysis_10k", "/rec"), "Noise Map ANALYSIS_10K: /rec");
    const QImage page = image(answer.second);
    // The 601 rows are drawn two to a pixel, which gives 300. The width is 420 for the channels,
    // 140 for the scales and 12 for the histogram.
    EXPECT_EQ(page.size(), QSize(60 * 7 + 140 + 12, 300 + 100));
    // noise -120 - (c % 3) * 10: channel 0 the loudest (white), channel 2 the lowest (black), channel 1 hidden
    EXPECT_EQ(px(page, 70 + 3, 50), 0xFFFFFFu);
    EXPECT_EQ(px(page, 70 + 7 + 3, 50), 0u);
    EXPECT_EQ(px(page, 70 + 14 + 3, 50), 0u);
    EXPECT_EQ(px(page, 70 + 21 + 3, 50), 0xFFFFFFu);
    // legend ticks at noise levels 130 below a multiple of 6 (-136, -130, -124 dB) over -140 .. -120 dB
    std::vector<int> ticks;
    // The legend's bar is 256 wide for 20 dB. The ticks lie 4, 10 and 16 dB above -140, at 51.2,
    // 128 and 204.8, and each is drawn at the first whole column that reaches it.
    for (int k = 0; k < 256; ++k)
        if (px(page, 152 + k, 87 + 300) == 0xFFFFFFu)
            ticks.push_back(k);
    EXPECT_EQ(ticks, (std::vector<int>{52, 128, 205}));
    EXPECT_EQ(px(page, 152 + 100, 92 + 300), qRgb(100, 100, 100) & 0xFFFFFF);

    // A grid the document does not have is answered by a general message here, not by one that
    // names the file as in the overview export.
    EXPECT_EQ(export_image_noise_map::start(path.string(), "analysis_9k"),
              (export_image::Answer{false, "Unexpected error"}));
}

TEST(ClockPage, RuleR)
{
    // The largest magnitude is rounded up to one leading digit followed by zeros, and is never
    // below 1: 10.5 becomes 20, 37 becomes 40 and 101 becomes 200, while 8, 10 and 1000 stay. The
    // sign does not matter, so -37 gives 40.
    const std::vector<std::pair<double, double>> cases{{0.5, 1},  {3.2, 4},   {8, 8},      {10, 10},    {10.5, 20},
                                                       {12.2, 20}, {37, 40},  {99, 100},   {100, 100},  {101, 200},
                                                       {150, 200}, {1000, 1000}, {1001, 2000}, {-37, 40}};
    for (const auto& [m, scale] : cases) {
        const std::vector<double> values{0, m};
        EXPECT_EQ(export_image_clock_compensation::rule_r(values), scale) << m;
    }
}

TEST(ClockPage, BlockRanges)
{
    using export_image_clock_compensation::block_range;
    struct Case {
        std::vector<double> data;
        std::string mode;
        std::optional<double> scale_max;
        double min, max;
    };
    // With "auto" the ends are fitted to the data and need not mirror each other; equal values
    // still get a range with some width. With "symmetric" the largest magnitude is rounded as in
    // rule_r and used on both sides: 150 gives -200 .. 200. With "one_sided" the range goes from 0
    // to the given scale, below zero if that is negative, whatever the data.
    const std::vector<Case> cases{
        {{-3.7, 12.2}, "auto", {}, -4, 16}, {{0, 0}, "auto", {}, -1, 1},       {{0.3, 0.3}, "auto", {}, -1, 2},
        {{-0.5, 0.5}, "auto", {}, -1, 2},   {{-23, -20}, "auto", {}, -24, -15}, {{0.4, -0.4}, "symmetric", {}, -1, 1},
        {{150, 2}, "symmetric", {}, -200, 200}, {{5}, "one_sided", 40, 0, 40},  {{5}, "one_sided", -40, -40, 0},
    };
    for (const Case& c : cases) {
        const auto r = block_range(c.data, c.mode, c.scale_max);
        EXPECT_EQ(r.value_min, c.min) << c.mode << " " << c.data[0];
        EXPECT_EQ(r.value_max, c.max) << c.mode << " " << c.data[0];
    }
    // A fixed scale has no meaning for a range fitted to the data, so the two together are refused
    // with an exception.
    EXPECT_THROW(block_range(std::vector<double>{1}, "auto", 10.0), std::invalid_argument);
}

// Builds n points 15 minutes apart with the same two deviations and the same diagnostics, so page
// sizes depend on n and on which diagnostics are given.
data_container::CalibrationInfo calibration(int n, json_value::Json diagnostics)
{
    data_container::CalibrationInfo c;
    for (int i = 0; i < n; ++i)
        c.append_data(helpers::string_to_date("2024-03-15 22:00:00.000000") + std::chrono::minutes(15 * i), 1.5, 0.1,
                      diagnostics);
    return c;
}

TEST(ClockPage, GeometryAndDots)
{
    struct Case {
        int n;
        json_value::Json diagnostics;
        QSize size;
    };
    const json_value::Json all = {{"measured_ref_1_hz", 999001.0}, {"measured_ref_2_hz", 1440000.0},
                                        {"measured_snr_1_db", 37.0},     {"measured_snr_2_db", 12.0}};
    // A page has two blocks 151 wide with 5 between them and 140 for the scales: 447. Each
    // diagnostic adds a block and a gap, 156, so four give 1071. The height is 110 plus the points
    // times a whole zoom of 800 / n: three points get 266 each, which makes 798 and 908. With 801
    // points the zoom stays at 1, hence 911.
    const std::vector<Case> cases{
        {1, json_value::Json::object(), {447, 910}},
        {2, json_value::Json::object(), {447, 910}},
        {3, all, {1071, 908}},
        {801, {{"measured_snr_1_db", 3.0}}, {447 + 156, 911}},
    };
    for (const Case& c : cases) {
        auto cal = calibration(c.n, c.diagnostics);
        cal.reference_frequencies_hz = {999000, 1440000};
        const QImage page = export_image_clock_compensation::draw_page(cal, "/rec");
        EXPECT_EQ(page.size(), c.size) << c.n;
    }
    // one point: zoom 800, one dot per block at y = 70
    const QImage one = export_image_clock_compensation::draw_page(calibration(1, json_value::Json::object()), "/rec");
    int white = 0;
    // The first block covers columns 70 to 220. The count starts above row 70, because the dot is
    // centred there and reaches over its edge.
    for (int y = 60; y < 70 + 800; ++y)
        for (int x = 70; x < 70 + 151; ++x)
            white += px(one, x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 0);
    // Below the dot nothing white may follow: with a zoom of 800 a single point must not be drawn
    // out or repeated down the block.
    for (int y = 72; y < 70 + 800; ++y)
        for (int x = 70; x < 70 + 151; ++x)
            ASSERT_NE(px(one, x, y), 0xFFFFFFu) << x << "," << y;
    EXPECT_EQ(px(one, 221, 300), 0x3C3C3Cu);  // separator
}

TEST_F(Export, ClockPageOfUntrustedCalibration)
{
    auto d = export_fixture::document(Spec{});
    // Without this flag the document does not say that it holds calibration points.
    d["general"]["have_calibration"] = true;
    for (int i = 0; i < 3; ++i) {
        json_value::Json point = {{"command", "calibration"},
                                        {"date", export_fixture::minute(5 * i)},
                                        {"deviation_absolute", 1.0 * i},
                                        {"deviation_linear", 0.1}};
        if (i == 0)
            point["measured_ref_1_hz"] = 999001.0;  // later points lack it; no reference frequency given
        d["calibration"].push_back(point);
    }
    const fs::path path = tmp.path() / "cal.orl";
    export_fixture::write(path, d);
    const auto answer = export_image_clock_compensation::start(path.string());
    ASSERT_TRUE(answer.first) << answer.second;
    EXPECT_EQ(answer.second, (tmp.path() / "cal_sdr_clock_compensation_analysis.png").string());
    // One point with a measured value is enough for its block, so there are three: 453 + 10 + 140
    // = 603. The points without it must not stop the page.
    EXPECT_EQ(image(answer.second).width(), 3 * 151 + 2 * 5 + 140);

    const fs::path none = doc(Spec{}, "none.orl");
    EXPECT_EQ(export_image_clock_compensation::start(none.string()),
              (export_image::Answer{false, "No clock calibration in " + none.string()}));
}

// A user's texts in the pages' headers show on one line whether they fit
// or are cut: each control as its sign, a right-to-left name isolated, and
// measured as drawn. The overview page's three texts, the carrier view's
// location, the noise map's and the clock page's folder alike.
TEST_F(Export, HeaderTextsShowControlsAsSignsWhetherTheyFitOrAreCut)
{
    const auto fonts = export_image::page_fonts();
    const auto width = [&](const QString& text) { return export_image::text_width(fonts.head, text); };
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    // no control of C0 or C1, DEL nor a line separator left in a shown text
    const auto on_one_line = [](const QString& text) {
        return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        });
    };
    Spec spec;
    spec.channels = 122;
    const export_image::Loaded loaded = export_image::load_for_export(doc(spec).string());
    ASSERT_TRUE(loaded.container);
    // A tab is allowed in a folder name and stands here for the controls that would break or shift
    // the line.
    loaded.container->import_path = "/rec\tnight";
    const std::string date = export_fixture::minute(spec.rows - 1).substr(0, 10);
    {
        // texts that fit: whole, with their signs, where they always stood
        const QImage page = export_image::draw_page(*loaded.container, *loaded.container->grid("analysis_10k"),
                                                    "analysis_10k", "Night\x1b one", "Home\nBerlin", Raster::f10k);
        // Each control becomes its visible sign: U+2409 for the tab, U+241B for escape and U+240A
        // for the line feed.
        const QString info = q("ANALYSIS_10K: /rec\u2409night");
        const QString title = q("Night\u241B one - " + date);
        const QString qth = q("QTH: Home\u240ABerlin");
        QImage expected = page.copy(0, 0, page.width(), 20);
        expected.fill(Qt::black);
        export_image::draw_header(expected, info, fonts);
        // The widths are measured on the texts with their signs. Measured on the stored texts they
        // would put the title and the location in the wrong place.
        scale_drawing::text(expected, std::max<double>(70 + (7 * 122 - 70 - width(title)) / 2.0, width(info) + 20), 1,
                            title, fonts.head);
        scale_drawing::text(expected, page.width() - width(qth) - 2, 1, qth, fonts.head);
        EXPECT_EQ(page.copy(0, 0, page.width(), 20), expected);
    }
    const auto rtl = export_image::header_layout(fonts, "analysis_10k", "/rec", "", date,
                                                 "\u0628\u064A\u062A", 7 * 122, 7 * 122 + 140);
    // The marks enclose the user's name only, so "QTH: " stays at the left of the text.
    EXPECT_EQ(rtl.qth, q("QTH: \u2068\u0628\u064A\u062A\u2069"));

    // texts cut, and texts whose signs take more room than their controls
    const std::string bells(24, '\a'), bell_signs = [] {
        std::string signs;
        for (int i = 0; i < 24; ++i)
            signs += "\u2407";
        return signs;
    }();
    struct Case {
        int channels;
        std::string folder, title, qth;  // as stored
        std::string shown_folder, shown_title, shown_qth;
    };
    // In the first case the texts are far too long for 13 channels and are cut. In the other two,
    // texts of 24 controls sit beside short ones, first in the location and then in the folder and
    // the title. The shown forms are the whole texts that a cut one has to give way to.
    const std::vector<Case> cases{
        {13, "/rec\t" + std::string(60, 'd'), "Night\x1b" + std::string(80, 't'), "Home\nBerlin" + std::string(60, 'q'),
         "/rec\u2409" + std::string(60, 'd'), "Night\u241B" + std::string(80, 't'),
         "Home\u240ABerlin" + std::string(60, 'q')},
        {60, "/rec", "", bells, "/rec", "", bell_signs},
        {60, bells, bells, "Home", bell_signs, bell_signs, "Home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + c.shown_qth);
        const int page_width = 7 * c.channels + 140;
        const auto h = export_image::header_layout(fonts, "analysis_10k", c.folder, c.title, date, c.qth,
                                                   7 * c.channels, page_width);
        for (const QString& text : {h.info, h.title, h.qth})
            EXPECT_TRUE(on_one_line(text)) << text.toStdString();
        EXPECT_TRUE(gives_way_to(h.info, "ANALYSIS_10K: " + c.shown_folder)) << h.info.toStdString();
        EXPECT_TRUE(gives_way_to(h.title, c.shown_title.empty() ? date : c.shown_title + " - " + date))
            << h.title.toStdString();
        EXPECT_TRUE(gives_way_to(h.qth, "QTH: " + c.shown_qth)) << h.qth.toStdString();
        EXPECT_LE(2 + width(h.info) + export_image::INFO_GAP - 2, h.title_x);
        EXPECT_LE(static_cast<int>(std::ceil(h.title_x)) + width(h.title) + export_image::TEXT_GAP, h.qth_x);
        EXPECT_EQ(h.qth_x + width(h.qth), page_width - 2);
        // the carrier view's page of this width
        const auto cv = export_image::header_layout(fonts, "High-res carrier analysis for 999 kHz", c.qth, page_width);
        EXPECT_TRUE(on_one_line(cv.qth)) << cv.qth.toStdString();
        EXPECT_TRUE(gives_way_to(cv.qth, "QTH: " + c.shown_qth)) << cv.qth.toStdString();
        EXPECT_LE(2 + width(cv.info) + export_image::TEXT_GAP, cv.qth_x);
    }
    // The carrier view on a page wide enough for both texts: nothing is cut, and only the sign
    // replaces the control.
    const auto cv = export_image::header_layout(fonts, "High-res carrier analysis for 999 kHz", "Home\nBerlin", 1000);
    EXPECT_EQ(cv.qth, q("QTH: Home\u240ABerlin"));

    EXPECT_EQ(export_image_noise_map::title("analysis_10k", "/rec\tnight"), "Noise Map ANALYSIS_10K: /rec\u2409night");
    const QImage clock = export_image_clock_compensation::draw_page(calibration(3, json_value::Json::object()),
                                                                    "/rec\tnight");
    // Draws the clock page's header again by hand, with the folder already in its shown form, and
    // compares the pixels.
    QImage expected = clock.copy(0, 0, clock.width(), 20);
    expected.fill(Qt::black);
    export_image::draw_header(expected, q("SDR Sampling Rate Offset Analysis: /rec\u2409night"), fonts);
    EXPECT_EQ(clock.copy(0, 0, clock.width(), 20), expected);
}

TEST(LogTags, Locate)
{
    using export_image_log_tags::locate;
    const auto t0 = helpers::string_to_date("2024-03-15 22:14:40.000000");
    std::vector<export_image_log_tags::DateTime> dates;
    for (int r = 0; r < 10; ++r)
        dates.push_back(t0 + std::chrono::minutes(r));
    const export_image_log_tags::Area area{70, 50, 7 * 20, 10};
    // First and last frequency, the step and the number of channels: 531 to 702 kHz in steps of 9.
    const export_image_log_tags::FrequencyAxis axis{531, 531 + 9 * 19, 9, 20};
    const auto end = dates.back();
    struct Case {
        double khz;
        export_image_log_tags::DateTime date;
        std::optional<std::array<double, 2>> point;
    };
    // A point is the centre of a 7 x 1 cell with y upwards, so the first channel and row give 3.5
    // and 9.5. A log of 22:14:00 lies before the first row at 22:14:40 but in the same minute and
    // still counts; 22:13 does not. After 90 seconds, at 22:16:10, the row of 22:15:40 is the
    // latest begun, which gives 8.5. A minute after the end there is no point.
    const std::vector<Case> cases{
        {1000, t0, std::nullopt},  // not on the 9 kHz raster
        {531, t0, std::array<double, 2>{3.5, 9.5}},
        {531 + 9 * 19, t0, std::array<double, 2>{20 * 7 - 3.5, 9.5}},
        {531, helpers::string_to_date("2024-03-15 22:14:00.000000"), std::array<double, 2>{3.5, 9.5}},
        {531, helpers::string_to_date("2024-03-15 22:13:00.000000"), std::nullopt},
        {531, end, std::array<double, 2>{3.5, 0.5}},
        {531, end + std::chrono::minutes(1), std::nullopt},
        {540, t0 + std::chrono::seconds(90), std::array<double, 2>{10.5, 8.5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(locate(c.khz, c.date, area, dates, end, axis), c.point) << c.khz;
    // The long name keeps 21 characters and gets the "…" after them; a short one comes back as it
    // is.
    EXPECT_EQ(export_image_log_tags::shorten("Radio Nacional de Espana Madrid"),
              QString("Radio Nacional de Esp") + QChar(0x2026));
    EXPECT_EQ(export_image_log_tags::shorten("BBC"), "BBC");
    EXPECT_EQ(export_image_log_tags::_rgba(export_image_log_tags::LINE_COLOR), (std::array<int, 4>{255, 217, 76, 217}));
}

TEST(LogTags, TagsAboveLeftOfTheirPointDimmingOnlyWithTags)
{
    const auto t0 = helpers::string_to_date("2024-03-15 22:14:40.000000");
    std::vector<export_image_log_tags::DateTime> dates;
    for (int r = 0; r < 100; ++r)
        dates.push_back(t0 + std::chrono::minutes(r));
    const export_image_log_tags::Area area{70, 50, 7 * 20, 100};
    const export_image_log_tags::FrequencyAxis axis{530, 720, 10, 20};
    QImage page(400, 200, QImage::Format_RGB888);
    page.fill(QColor(200, 200, 200));
    const QImage before = page;
    const std::vector<export_image_log_tags::LogEntry> off{{1000, t0, "Nowhere"}};
    // 1000 kHz lies beyond the axis, so the log has no point. A page without a single tag is not
    // dimmed either, and the image must stay as it was.
    export_image_log_tags::draw(page, off, area, {0, 0, page.width(), page.height()}, dates, dates.back(), axis);
    EXPECT_EQ(page, before);

    preferences::set_pref("gui", "log_tags_dim", 20);
    const std::vector<export_image_log_tags::LogEntry> one{{600, t0 + std::chrono::minutes(50), "Station"}};
    export_image_log_tags::draw(page, one, area, {0, 0, page.width(), page.height()}, dates, dates.back(), axis);
    // dimmed by alpha 51 away from the tag; the page outside the area untouched
    const QRgb dimmed = qRgb(160, 160, 160) & 0xFFFFFF;
    EXPECT_EQ(px(page, 75, 55), dimmed);
    EXPECT_EQ(px(page, 20, 20), qRgb(200, 200, 200) & 0xFFFFFF);
    // the dot on the log's cell: channel 7, row 50, at (122.5, 100.5) on the page
    const QRgb dot = page.pixel(70 + 7 * 7 + 3, 50 + 50);
    EXPECT_GT(qRed(dot), qBlue(dot) + 50);
    // the box's right edge 16 left of the point, its bottom 16 above it:
    // drawn just inside x 106.5 and y 84.5, nothing right of the point
    EXPECT_NE(px(page, 105, 83), dimmed);
    EXPECT_NE(px(page, 90, 83), dimmed);
    for (int y = 50; y < 150; ++y) {
        for (int x = 108; x < 210; ++x)
            if (std::hypot(x - 122.5, y - 100.5) > 4 && !(x < 123 && y < 101 && std::abs((x - 106.5) - (y - 84.5)) < 2)) {
                ASSERT_EQ(px(page, x, y), dimmed) << x << "," << y;  // only the dot and the leader line
            }
        for (int x = 70; x < 108; ++x)
            if (y > 86) {
                ASSERT_EQ(px(page, x, y), dimmed) << x << "," << y;
            }
    }
}

// A tag shows a user's text by the one-line rule, in the overview and in
// the exported image alike (both through shorten): its controls as signs,
// at most four marks on a letter, cut by characters (grapheme clusters)
// with the "…" after its isolate, its direction its own.
TEST(LogTags, ATagShowsTheStationOnOneLineIsolatedAndCutByCharacters)
{
    // One letter with 5000 accents. Only four may be left, or the glyph would grow over the rows
    // above it.
    std::string marks = "e";
    for (int i = 0; i < 5000; ++i)
        marks += "\u0301";
    // Both cuts keep 21 characters; in the one with the override mark, that mark is the first of
    // them. The "…" stands outside the isolate, so the override cannot move it. Twelve letters
    // with an accent each are 24 code points but only 12 characters, and stay whole.
    const struct {
        const char* what;
        std::string station;
        const char* shown;
    } cases[] = {
        {"short", "BBC", "BBC"},
        {"long", "Radio Nacional de Espana Madrid", "Radio Nacional de Esp\u2026"},
        {"controls", "LINE\nBREAK\tTAB", "LINE\u240aBREAK\u2409TAB"},
        {"marks", marks + "x", "e\u0301\u0301\u0301\u0301x"},
        {"an unclosed override", "\u202eOverride QTH hello world", "\u2068\u202eOverride QTH hello w\u2069\u2026"},
        {"letters with marks count once", "a\u0301b\u0301c\u0301d\u0301e\u0301f\u0301g\u0301h\u0301i\u0301j\u0301k\u0301l\u0301",
         "a\u0301b\u0301c\u0301d\u0301e\u0301f\u0301g\u0301h\u0301i\u0301j\u0301k\u0301l\u0301"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_image_log_tags::shorten(c.station).toStdString(), c.shown) << c.what;

    // the exported image draws what the rule shows, as the overview does
    const auto t0 = helpers::string_to_date("2024-03-15 22:14:40.000000");
    std::vector<export_image_log_tags::DateTime> dates;
    for (int r = 0; r < 100; ++r)
        dates.push_back(t0 + std::chrono::minutes(r));
    const export_image_log_tags::Area area{70, 50, 7 * 20, 100};
    const export_image_log_tags::FrequencyAxis axis{530, 720, 10, 20};
    preferences::set_pref("gui", "log_tags_font_size", 12);
    // No dimming, because the expected image is drawn without that step and its background has to
    // match.
    preferences::set_pref("gui", "log_tags_dim", 0);
    std::vector<export_image_log_tags::LogEntry> entries;
    std::vector<log_tag_overlay::TagPoint> ruled;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case gets its own channel, 30 kHz from the last, and its own row, 15 minutes on.
        // The last one lands on 690 kHz and row 85, still inside the grid, so locate() has a value
        // to dereference.
        const auto at = t0 + std::chrono::minutes(10 + 15 * static_cast<int>(i));
        entries.push_back({540.0 + 30 * static_cast<double>(i), at, cases[i].station});
        const auto point = *export_image_log_tags::locate(entries.back().frequency_khz, at, area, dates, dates.back(), axis);
        // The reference tags take the shown text straight from the table, without shorten(), so a
        // difference in the rule shows up in the pixels.
        ruled.push_back({point[0], point[1], QString::fromStdString(cases[i].shown)});
    }
    QImage drawn(400, 200, QImage::Format_RGB888);
    drawn.fill(QColor(40, 40, 40));
    QImage expected = drawn;
    export_image_log_tags::draw(drawn, entries, area, {0, 0, drawn.width(), drawn.height()}, dates, dates.back(), axis);
    {
        // The inner scope ends the painter before the image is compared; a painter still active on
        // it could hold back drawing.
        const QFont font = export_image_log_tags::tag_font(12);
        QPainter painter(&expected);
        const auto placed = log_tag_overlay::place(ruled, {area.width, area.height}, font);
        log_tag_overlay::draw_tags(painter,
                                   export_image_log_tags::kept_in(placed, area, {0, 0, expected.width(), expected.height()},
                                                                  {0, 0, expected.width(), expected.height()}),
                                   font,
                                   [&](double x, double y) { return QPointF(area.x + x, area.y + area.height - y); },
                                   QRectF(expected.rect()));
    }
    EXPECT_EQ(drawn, expected);
}

// Three logs of one minute on one channel: the first tag above-left of the
// point, the second below it, the third below the second, each box's border
// drawn where the shared placement put it.
TEST(LogTags, ThreeLogsAtOnePointStandAboveThenBelowTwiceOnThePage)
{
    const auto t0 = helpers::string_to_date("2024-03-15 22:14:40.000000");
    std::vector<export_image_log_tags::DateTime> dates;
    for (int r = 0; r < 100; ++r)
        dates.push_back(t0 + std::chrono::minutes(r));
    const export_image_log_tags::Area area{70, 50, 7 * 20, 100};
    const export_image_log_tags::FrequencyAxis axis{530, 720, 10, 20};
    QImage page(400, 260, QImage::Format_RGB888);
    page.fill(QColor(40, 40, 40));
    const auto at = t0 + std::chrono::minutes(50);
    const std::vector<export_image_log_tags::LogEntry> three{{600, at, "First"}, {600, at, "Second"}, {600, at, "Third"}};
    export_image_log_tags::draw(page, three, area, {0, 0, page.width(), page.height()}, dates, dates.back(), axis);

    // 600 kHz is channel 7 and the log lies on row 50, so the point is at 52.5 and 49.5.
    const auto point = *export_image_log_tags::locate(600, at, area, dates, dates.back(), axis);
    const auto placed = log_tag_overlay::place({{point[0], point[1], "First"}, {point[0], point[1], "Second"},
                                                {point[0], point[1], "Third"}},
                                               {area.width, area.height}, export_image_log_tags::tag_font(12));
    ASSERT_EQ(placed.size(), 3u);
    // The first box starts 16 above the point. The second ends 16 below it, and the third ends 4
    // below the second, which is the distance tags keep from each other.
    EXPECT_EQ(placed[0].box_y, point[1] + 16);
    EXPECT_EQ(placed[1].box_y + placed[1].box_height, point[1] - 16);
    EXPECT_EQ(placed[2].box_y + placed[2].box_height, placed[1].box_y - 4);
    for (const auto& t : placed) {
        EXPECT_EQ(t.box_x + t.box_width, point[0] - 16) << t.name.toStdString();
        // the border's left edge, half way up the box, in page pixels
        const int x = static_cast<int>(std::nearbyint(area.x + t.box_x));
        const int y = static_cast<int>(std::floor(area.y + area.height - (t.box_y + t.box_height / 2)));
        const QRgb border = page.pixel(x, y);
        EXPECT_GT(qRed(border), 150) << t.name.toStdString() << " at " << x << "," << y;
        EXPECT_LT(qBlue(border), qRed(border) - 80) << t.name.toStdString();
    }
}

} // namespace

namespace {

// Finds a cell's colour in the table: 512 entries to a slot and nine bytes to an entry, three
// tones of red, green and blue. Slot 1, level 378 and tone 1 start at byte (512 + 378) * 9 + 3 =
// 8013.
QRgb lut_colour(const image_maker::ColorLut& lut, int slot, double level, int tone = 0)
{
    const std::uint8_t* e = lut.data() + (slot * 512 + export_image::_color_index(level)) * 9 + tone * 3;
    return static_cast<QRgb>(qRgb(e[0], e[1], e[2]) & 0xFFFFFF);
}

// The level for an SNR at the contrast 3 .. 30 that the fixture writes: 3 dB gives 0 and 30 dB
// gives 511. The result is not limited; lut_colour does that through _color_index, so 46 dB ends
// at 511.
double level(double snr) { return (snr - 3) * 511 / 27; }

TEST_F(Export, TwoChannelsInOnePictureAndChannelTwoAlone)
{
    Spec s;
    s.dual = true;
    s.channels = 3;
    auto d = export_fixture::document(s);
    // The noise is the same on both channels, so shifting the signal by 10 dB shifts the SNR by
    // the same amount and decides which channel wins.
    for (auto& row : d["analysis_10k"]["data"]) {
        row["signal_b"][0] = row["signal"][0].get<double>() + 10;  // channel 0 louder on B
        row["signal_b"][1] = row["signal"][1].get<double>() - 10;  // channel 1 louder on A, channel 2 equal
    }
    const fs::path path = tmp.path() / "two.orl";
    export_fixture::write(path, d);
    export_image::Request both;
    both.iq_channel_selection = "ab";
    ASSERT_TRUE(export_image::start(path.string(), both).first);
    export_image::Request b;
    b.iq_channel_selection = "b";
    ASSERT_TRUE(export_image::start(path.string(), b).first);

    // row 0: SNR A 0, 23, 46; SNR B 10, 13, 46
    const QImage page = image(tmp.path() / "two_analysis_10k.png");
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, true, "ab");
    // The joint page shows the stronger channel and tells by the slot which one it was: slot 1 for
    // channel 1, slot 2 for channel 2.
    EXPECT_EQ(px(page, 73, 50), lut_colour(lut, 2, level(10)));
    EXPECT_EQ(px(page, 80, 50), lut_colour(lut, 1, level(23)));
    EXPECT_EQ(px(page, 87, 50), lut_colour(lut, 1, level(46)));  // a tie goes to channel 1
    // The tone changes across a cell: column 87 has the first, 86 the second and 85 the third.
    EXPECT_EQ(px(page, 86, 50), lut_colour(lut, 1, level(46), 1));
    EXPECT_EQ(px(page, 85, 50), lut_colour(lut, 1, level(46), 2));
    EXPECT_EQ(px(page, 84, 50), 0u);  // the columns between cells stay black

    const QImage page_b = image(tmp.path() / "two_analysis_10k_ch2.png");
    const auto lut_b = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, true, "b");
    // The page for channel 2 alone shows B where the joint page showed A: 13 dB in place of 23 on
    // the second channel.
    EXPECT_EQ(px(page_b, 73, 50), lut_colour(lut_b, 1, level(10)));
    EXPECT_EQ(px(page_b, 80, 50), lut_colour(lut_b, 1, level(13)));
    // In the table made for "b" channel 2's colours are in slot 1, so the channel looks the same
    // alone as it does on the joint page.
    EXPECT_EQ(lut_colour(lut_b, 1, 300), lut_colour(lut, 2, 300));
}

TEST_F(Export, GapBandsSuppressTheHourLineAfterThem)
{
    Spec s;
    s.channels = 4;
    s.rows = 12;
    auto d = export_fixture::document(s);
    // A new block puts a band 8 high before its row: rows 0 to 4 are at 50 to 54, the band at 55
    // to 62 and row 5 at 63.
    d["analysis_10k"]["data"][5]["new_block"] = true;
    // Row 5 now has the time 23:19:40, after row 4 at 22:18:40. Without the gap this change of
    // hour would draw a line.
    for (int r = 5; r < 12; ++r)  // after the gap the recording goes on an hour later
        d["analysis_10k"]["data"][r]["date"] = export_fixture::minute(60 + r);
    const fs::path path = tmp.path() / "gap.orl";
    export_fixture::write(path, d);
    const auto answer = export_image::start(path.string(), {});
    ASSERT_TRUE(answer.first) << answer.second;
    const QImage page = image(answer.second);
    EXPECT_EQ(page.height(), 12 + 8 + 100);
    for (int y = 55; y < 63; ++y) {
        EXPECT_EQ(px(page, 73, y), 0x3C3C3Cu) << y;  // no cells in the band
        EXPECT_EQ(px(page, 76, y), 0x3C3C3Cu) << y;
    }
    EXPECT_EQ(px(page, 76, 63), 0u);  // the row after the gap gets no hour line
    const auto lut = image_maker::pixel_colors(constants::analysis_color_scheme, {3, 15, 30}, false, "a");
    // Row 5 of channel 0 has 35 dB, beyond the contrast's upper end, so the top level is expected.
    // It shows that the rows go on right below the band.
    EXPECT_EQ(px(page, 73, 63), lut_colour(lut, 1, level((5 * 7) % 40)));
}

} // namespace

namespace {

TEST_F(Export, PagesAreDrawnOffTheGuiThread)
{
    const fs::path path = doc(Spec{});
    export_image::Answer answer;
    // The export has to work with QImage and other classes that Qt allows outside the GUI thread;
    // a QPixmap in the drawing would break that.
    std::thread worker([&] { answer = export_image::start(path.string(), {}); });
    // The worker writes answer without a lock, so it may only be read after the join.
    worker.join();
    EXPECT_TRUE(answer.first) << answer.second;
    EXPECT_FALSE(image(answer.second).isNull());
}

} // namespace
