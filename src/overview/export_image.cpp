/*
 * Draws a recording's analysis grids as PNG pages and writes them beside the data file. start
 * loads the recording, refuses early where it cannot load or write, picks the grids and the
 * channel pages of each, and sends every page through write_page, which turns a thrown error into
 * an Answer. draw_page first turns signal and noise into levels on a 0 to 511 colour scale and
 * merges rows until at most ROW_LIMIT remain, then paints the page from back to front, so the
 * order of its blocks matters. The header, footer, legend and averaging helpers keep no state and
 * take what they need as arguments. Pages are RGB888 throughout, because pixels are copied as
 * three raw bytes.
 */
#include "overview/export_image.h"

#include "analysis/carrier_count.h"
#include "analysis/data_loader.h"
#include "base/atomic_file.h"
#include "base/constants.h"
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "base/version.h"
#include "overview/analysis_interface.h"
#include "overview/image_maker.h"
#include "overview/mkimage_scales_time_analysis.h"

#include <fmt/format.h>

#include <QBuffer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace export_image {

namespace fs = std::filesystem;
using scale_drawing::Font;
using DateTime = data_container::DateTime;

namespace {

// Page layout in pixels. The grid starts at y 50, below the header (20) and the upper frequency
// scale (30), and at x 70, right of the left time scale. draw_page also writes many of these sums
// as plain 70, 50 and 100, so a change here must be carried through there.
constexpr int HEAD_HEIGHT = 20;
constexpr int TIMESCALE_HEIGHT = 30;
constexpr int TIMESCALE_WIDTH = 70;
constexpr int ANALYSIS_START_X = 70;
constexpr int ANALYSIS_START_Y = 50;
// A channel is 7 pixels wide, of which 5 are painted around DATA_CENTER. The first and last pixel
// stay free, which separates neighbouring channels and lets the hour lines show through.
constexpr int DATAWIDTH_1CH = 7;
constexpr int DATA_CENTER = 3;
constexpr int AVERAGES_COLUMN_WIDTH_SINGLE = 11;
constexpr int GAP_HEIGHT = constants::image_gap_height;
const QColor STRIP(100, 100, 100);
const QColor HOUR_LINE(100, 100, 255);

// Sets one pixel from three bytes; points outside the image are dropped, so callers need not clip.
// The offset x * 3 holds for RGB888 pages alone.
void put(QImage& image, int x, int y, const std::uint8_t* rgb)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    std::copy_n(rgb, 3, image.scanLine(y) + x * 3);
}

// One value row of the page.
struct ValueRows {
    std::size_t rows = 0, cols = 0;
    std::vector<DateTime> date;
    // Nonzero where a row starts a new block. The page then gets a gap band of GAP_HEIGHT pixels
    // above that row.
    std::vector<std::uint8_t> new_block;
    std::vector<double> data, data_b;  // rows x cols
    std::vector<std::int8_t> tone;     // rows x cols, strongest-carrier grids
    // Level that decides which row's tone survives when rows are merged; the drawing itself does
    // not read it.
    std::vector<double> value;         // rows x cols, strongest-carrier grids before zoom-out
};

// Level of channel i of a row: unclipped, NaN where the row has no value.
void levels(const std::vector<float>& signal, const std::vector<float>& noise, double contrast_min, double factor,
            double* out, std::size_t cols)
{
    // Bounded by the shortest of the three, so a row with fewer values than the grid has channels
    // is never read past its end; the remaining channels become NaN below.
    const std::size_t n = std::min({signal.size(), noise.size(), cols});
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ((static_cast<double>(signal[i]) - static_cast<double>(noise[i])) - contrast_min) * factor;
    std::fill(out + n, out + cols, NAN);
}

// Merges each run of zoom_out rows into one: the first row's date, the highest level per channel,
// and a block start if one of the rows had it. Strongest peaks thus survive the shrinking, where a
// mean would blur them.
ValueRows zoomed_out(const ValueRows& in, std::size_t zoom_out, bool carriers)
{
    ValueRows out;
    out.cols = in.cols;
    // Whole groups only: 10 rows at zoom_out 3 give 3 rows, and the tenth is left out.
    // grouped_means drops the same remainder, which keeps the averages columns in step with the
    // rows.
    out.rows = in.rows / zoom_out;
    const std::size_t C = in.cols;
    out.data.resize(out.rows * C);
    out.data_b.resize(in.data_b.empty() ? 0 : out.rows * C);
    if (carriers)
        out.tone.resize(out.rows * C);
    for (std::size_t g = 0; g < out.rows; ++g) {
        const std::size_t first = g * zoom_out;
        out.date.push_back(in.date[first]);
        std::uint8_t block = 0;
        for (std::size_t r = first; r < first + zoom_out; ++r)
            block |= in.new_block[r];
        out.new_block.push_back(block);
        // Starts from the group's first row and raises it by the others. fmax passes over NaN, so
        // a merged level is NaN only where the whole group had none.
        auto merge = [&](const std::vector<double>& src, std::vector<double>& dst) {
            double* d = dst.data() + g * C;
            std::copy_n(src.data() + first * C, C, d);
            for (std::size_t r = first + 1; r < first + zoom_out; ++r) {
                const double* s = src.data() + r * C;
                for (std::size_t i = 0; i < C; ++i)
                    d[i] = std::fmax(d[i], s[i]);
            }
        };
        merge(in.data, out.data);
        if (!in.data_b.empty())
            merge(in.data_b, out.data_b);
        if (carriers)
            for (std::size_t i = 0; i < C; ++i) {
                // Tones are codes and cannot be averaged or maximised, so the tone is taken from
                // the row with the strongest level. The strict comparison leaves a tie with the
                // earlier row.
                std::size_t best = first;
                for (std::size_t r = first + 1; r < first + zoom_out; ++r)
                    if (in.value[r * C + i] > in.value[best * C + i])
                        best = r;
                out.tone[g * C + i] = in.tone[best * C + i];
            }
    }
    return out;
}

} // namespace

// --- shared page pieces ----------------------------------------------------

std::size_t zoom_out_for(std::size_t rows) { return std::max<std::size_t>(1, (rows + ROW_LIMIT - 1) / ROW_LIMIT); }

// Means over the same groups as zoomed_out, so that entry j still belongs to merged row j. At
// zoom_out 2 the series 1, 3, 5, 7, 9 becomes 2, 6 and the 9 is dropped. One NaN makes its group's
// mean NaN, which the averages columns paint black.
std::vector<double> grouped_means(const std::vector<double>& series, std::size_t zoom_out)
{
    if (zoom_out <= 1)
        return series;
    std::vector<double> out;
    for (std::size_t g = 0; g + zoom_out <= series.size(); g += zoom_out) {
        double sum = 0;
        for (std::size_t k = g; k < g + zoom_out; ++k)
            sum += series[k];
        out.push_back(sum / static_cast<double>(zoom_out));
    }
    return out;
}

// Gives one number per record, with NaN for a record that is no object or lacks a numeric value
// under the key. Leaving such records out would shift the later values against the rows.
std::vector<double> average_series(std::span<const json_value::Json> averages, const std::string& key)
{
    std::vector<double> series;
    series.reserve(averages.size());
    for (const auto& record : averages) {
        const auto it = record.is_object() ? record.find(key) : record.end();
        series.push_back(it != record.end() && it->is_number() ? it->get<double>() : NAN);
    }
    return series;
}

// Smallest and largest finite value. Without any finite value the result is {+infinity,
// -infinity}; the averages columns survive this because the fractions they compute from it are not
// finite and become 0.
std::pair<double, double> finite_range(std::span<const double> values)
{
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return {lo, hi};
}

std::string date_text(DateTime date) { return helpers::date_to_string(date).substr(0, 10); }

// A string is returned as it stands and null as an empty text; anything else, such as a list of
// paths, is shown as its JSON text.
std::string import_path_text(const json_value::Json& import_path)
{
    if (import_path.is_string())
        return import_path.get<std::string>();
    return import_path.is_null() ? std::string() : import_path.dump();
}

// The lambda takes unsigned char because toupper is undefined for negative values, which bytes
// outside ASCII can have where char is signed.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Blackens the target field first, so a source smaller than width x height leaves no old pixels
// around it. A larger source is cut to the field and to the page. Converting to RGB888 makes the
// raw copy of three bytes per pixel valid.
void paste(QImage& page, QImage source, int x, int y, int width, int height)
{
    source = source.convertToFormat(QImage::Format_RGB888);
    scale_drawing::rect(page, x, y, x + width - 1, y + height - 1, Qt::black);
    const int w = std::min({width, source.width(), page.width() - x});
    for (int r = 0; r < std::min(height, source.height()); ++r)
        if (y + r >= 0 && y + r < page.height() && w > 0 && x >= 0)
            std::copy_n(source.constScanLine(r), w * 3, page.scanLine(y + r) + x * 3);
}

Fonts page_fonts() { return {scale_drawing::text_font(14), scale_drawing::text_font(12)}; }

// Rounded up, so layout sums in whole pixels do not fall short of the text's real advance.
int text_width(const Font& font, const QString& text) { return static_cast<int>(std::ceil(font.advance(text))); }

// Writes whole values without a fraction: 6.0 gives "6" and 2.5 gives "2.5". The 1e15 limit keeps
// the cast well inside long long; larger values, infinities and NaN go to the general formatting.
std::string number_text(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

// QImage reports a failed allocation or an impossible size by being null, so this is turned into
// an exception here, before drawing code touches its scan lines. write_page makes an Answer of it.
QImage new_page(int width, int height)
{
    QImage page(width, height, QImage::Format_RGB888);
    if (page.isNull())
        throw std::runtime_error(fmt::format("a page of {} x {} pixels cannot be made", width, height));
    page.fill(Qt::black);
    return page;
}

// Returns nothing on success and the whole message on failure. The PNG is encoded in memory first,
// so a failed encoding leaves an existing file at the path untouched.
std::optional<std::string> save_page(const QImage& image, const std::string& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return "Could not write " + user_text::isolated(path) + ": PNG encoding failed";
    try {
        // its folder on the list a start sweeps: a kill leaves no temporary for good
        atomic_file::write(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
    } catch (const std::system_error& e) {
        return "Could not write " + user_text::isolated(path) + ": " + e.code().message();
    }
    return std::nullopt;
}

// Runs draw and saves its page, with exceptions from either ending as a refusal that names the
// path. On success the second member is the path itself, not a message.
Answer write_page(const std::string& path, const std::function<QImage()>& draw)
{
    try {
        const QImage page = draw();
        if (auto error = save_page(page, path))
            return {false, *error};
        return {true, path};
    } catch (const std::exception& e) {
        return {false, "Could not write " + user_text::isolated(path) + ": " + e.what()};
    }
}

// Paints the strip across the full width, so it must come before any other header text.
void draw_header(QImage& image, const QString& text, const Fonts& fonts)
{
    scale_drawing::rect(image, 0, 0, image.width() - 1, HEAD_HEIGHT - 1, STRIP);
    scale_drawing::text(image, 2, 1, text, fonts.head);
}

namespace {

// A header text: lead + rest + tail, the rest cut first.
struct Parts {
    std::string lead, rest, tail;
};

std::string whole(const Parts& parts) { return parts.lead + parts.rest + parts.tail; }

// The text as drawn uncut: the user's rest on one line (user_text::in_line),
// as its cuts show it.
std::string shown(const Parts& parts) { return parts.lead + user_text::in_line(parts.rest) + parts.tail; }

// The longest form of the text no wider than `room` by the rule of every
// cut (user_text::shortened): the rest cut with lead and tail kept, else
// the whole cut; empty where not even "…" fits.
QString fitted(const Font& font, const Parts& parts, double room)
{
    const QString uncut = QString::fromStdString(shown(parts));
    if (text_width(font, uncut) <= room)
        return uncut;
    // The cuts start from the raw text and not from the one-line form, since user_text::shortened
    // brings its own rule for showing it.
    const std::string text = whole(parts);
    // the longest cut(n) within room, cut(0) fitting; no more clusters than bytes
    const auto longest = [&](const auto& cut, std::size_t most) -> QString {
        if (text_width(font, cut(0)) > room)
            return {};
        // Binary search for the largest n that fits; it relies on the text not getting narrower as
        // n grows. The middle is rounded up because low = mid must make progress: at low 3 and
        // high 4 a middle rounded down would be 3 again and the loop would never end.
        std::size_t low = 0, high = most;
        while (low < high) {
            const std::size_t mid = low + (high - low + 1) / 2;
            if (text_width(font, cut(mid)) <= room)
                low = mid;
            else
                high = mid - 1;
        }
        return cut(low);
    };
    // An empty result means that lead, "…" and tail together are too wide, and the cut of the
    // whole text below is tried instead.
    if (!parts.rest.empty()) {
        const QString kept = longest(
            [&](std::size_t n) {
                return QString::fromStdString(parts.lead + user_text::shortened(parts.rest, n) + parts.tail);
            },
            parts.rest.size());
        if (!kept.isEmpty())
            return kept;
    }
    return longest([&](std::size_t n) { return QString::fromStdString(user_text::shortened(text, n)); },
                   text.size());
}

// How short a text may become: its lead and tail kept around "…", or "…"
// alone.
enum class Floor { kept, cut };

// The width of the text's shortest form, or of the uncut text where it is
// narrower.
int floor_width(const Font& font, const Parts& parts, Floor floor)
{
    std::string shortest = user_text::shortened(whole(parts), 0);
    // With an empty rest there is nothing to shorten, so no "…" is added: a title that is just the
    // date has the date as its shortest kept form.
    if (floor == Floor::kept)
        shortest = parts.lead + (parts.rest.empty() ? "" : user_text::shortened(parts.rest, 0)) + parts.tail;
    return std::min(text_width(font, QString::fromStdString(shortest)),
                    text_width(font, QString::fromStdString(shown(parts))));
}

// The texts of a header that do not keep apart as they stand: the
// location served first, then the title, then the info, each leaving the
// others room for their shortest forms (the info's "…", the title's "…"
// and tail, "QTH: …"); on a narrower page the tail and then "QTH: " go
// too, and one too narrow for three "…" shows no text. The title stands
// where it always stood as far as the location lets it, and at least
// INFO_GAP right of the info's width.
Header given_way(const Font& font, const Parts& info, const std::optional<Parts>& title, const Parts& qth,
                 int image_width, const std::function<double(int)>& centred)
{
    // the shortest forms of info, title and location, the longest first
    constexpr Floor levels[][3] = {{Floor::cut, Floor::kept, Floor::kept},
                                   {Floor::cut, Floor::cut, Floor::kept},
                                   {Floor::cut, Floor::cut, Floor::cut}};
    // Texts end 2 pixels before the right edge, matching the 2 pixels on the left where the info
    // starts.
    const int right = image_width - 2;
    // Takes the first level at which the shortest forms fit side by side. Without a title the
    // first two levels come to the same sums, so just the last one changes anything.
    for (const auto& level : levels) {
        const int info_floor = floor_width(font, info, level[0]);
        const int qth_floor = floor_width(font, qth, level[2]);
        // the lowest x of the title, and of the location
        const int title_low = info_floor + INFO_GAP;
        const int qth_low =
            title ? title_low + floor_width(font, *title, level[1]) + TEXT_GAP : 2 + info_floor + TEXT_GAP;
        if (qth_low + qth_floor > right)
            continue;
        Header header;
        // The location may use everything right of the lowest place that info and title can shrink
        // to. Its real width then fixes how much is left for the title, and the title's place how
        // much is left for the info.
        header.qth = fitted(font, qth, right - qth_low);
        header.qth_x = right - text_width(font, header.qth);
        const int title_right = header.qth_x - TEXT_GAP;
        double info_room = title_right - 2;
        if (title) {
            header.title = fitted(font, *title, title_right - title_low);
            const int title_width = text_width(font, header.title);
            const double wanted =
                std::max(centred(title_width), text_width(font, QString::fromStdString(shown(info))) + double(INFO_GAP));
            // The right limit pulls the title back from its wished place: with title_right 380, a
            // title 100 wide and a wish of 300, it starts at 280. title_low is applied last, so it
            // wins over both and the info keeps its minimum room.
            header.title_x = std::max<double>(title_low, std::min(wanted, double(title_right - title_width)));
            // This is a width, while the info is drawn from x 2, so the visible distance to the
            // title can be 2 pixels less than INFO_GAP.
            info_room = header.title_x - INFO_GAP;
        }
        header.info = fitted(font, info, info_room);
        return header;
    }
    // Nothing fits: the texts stay empty and draw_header leaves a bare strip.
    Header none;
    none.qth_x = right;
    return none;
}

} // namespace

// Places the three header texts uncut where they have room and hands them to given_way where they
// have not, so normal pages keep a fixed look and only crowded ones are cut.
Header header_layout(const Fonts& fonts, const std::string& analysis_name, const std::string& folder,
                     const std::string& title_string, const std::string& date, const std::string& qth_string,
                     int analysis_width, int image_width)
{
    const Font& font = fonts.head;
    const Parts info{upper(analysis_name) + ": ", folder, ""};
    const Parts title{"", title_string, title_string.empty() ? date : " - " + date};
    const Parts qth{"QTH: ", qth_string, ""};
    // The centre for the title, as a fraction of a pixel where need be: at analysis_width 700 a
    // title 130 wide starts at 70 + (700 - 70 - 130) / 2 = 320.
    const auto centred = [&](int title_width) { return 70 + (analysis_width - 70 - title_width) / 2.0; };
    // the places the texts always had, where they keep apart
    Header header;
    header.info = QString::fromStdString(shown(info));
    header.title = QString::fromStdString(shown(title));
    header.qth = QString::fromStdString(shown(qth));
    header.qth_x = image_width - text_width(font, header.qth) - 2;
    const int whole_width = text_width(font, header.title);
    header.title_x = std::max(centred(whole_width), text_width(font, header.info) + double(INFO_GAP));
    // Title against location is the one collision left to test, since the maximum above already
    // keeps the title right of the info. The start is rounded up because it may lie on half a
    // pixel.
    if (std::ceil(header.title_x) + whole_width + TEXT_GAP <= header.qth_x)
        return header;
    return given_way(font, info, title, qth, image_width, centred);
}

// Form for pages with an info and a location but no title. The info is passed as the part that may
// be cut, with no fixed lead or tail.
Header header_layout(const Fonts& fonts, const std::string& info, const std::string& qth_string, int image_width)
{
    const Font& font = fonts.head;
    const Parts title{"", info, ""};
    const Parts qth{"QTH: ", qth_string, ""};
    Header header;
    header.info = QString::fromStdString(shown(title));
    header.qth = QString::fromStdString(shown(qth));
    header.qth_x = image_width - text_width(font, header.qth) - 2;
    if (2 + text_width(font, header.info) + TEXT_GAP <= header.qth_x)
        return header;
    // The empty function is never called, as given_way asks for the centre only where there is a
    // title.
    return given_way(font, title, std::nullopt, qth, image_width, {});
}

// The info goes first because the call that draws it also fills the strip, which would wipe out
// the other two texts.
void draw_header(QImage& image, const Header& header, const Fonts& fonts)
{
    draw_header(image, header.info, fonts);
    if (!header.title.isEmpty())
        scale_drawing::text(image, header.title_x, 1, header.title, fonts.head);
    scale_drawing::text(image, header.qth_x, 1, header.qth, fonts.head);
}

void draw_footer_strip(QImage& image, int y)
{
    scale_drawing::rect(image, 0, y, image.width() - 1, image.height() - 1, STRIP);
}

// Tries the program's name with its version, then the name alone, and draws neither if both would
// touch the legends. clear_of is the right edge of the legends, with 0 meaning that there are
// none.
void draw_footer_text(QImage& image, int y, const Fonts& fonts, int clear_of)
{
    const int left = clear_of == 0 ? 2 : clear_of + TEXT_GAP;
    // The second entry is an explicit std::string because a braced list in a range-for needs
    // elements of one type.
    for (const std::string& text : {"Ostrela " + version::program_version, std::string("Ostrela")}) {
        const QString footer = QString::fromStdString(text);
        const int x = image.width() - text_width(fonts.head, footer) - 2;
        if (x >= left) {
            scale_drawing::text(image, x, y + 2, footer, fonts.head);
            return;
        }
    }
}

void draw_footer(QImage& image, int y, const Fonts& fonts)
{
    draw_footer_strip(image, y);
    draw_footer_text(image, y, fonts, 0);
}

// Loads the recording and tests its folder before any page is drawn, so a hopeless export fails at
// once. Callers must look at refusal first: it can be set although the container was loaded,
// namely when the folder is not writable.
Loaded load_for_export(const std::string& data_file_path)
{
    Loaded loaded;
    try {
        auto answer = data_loader::DataLoader().load_file(data_file_path);
        if (answer.success)
            loaded.container = answer.container;
    } catch (const std::exception&) {
    }
    // A thrown error and an unsuccessful answer both end here with the same message; the
    // exception's own text is dropped.
    if (!loaded.container) {
        loaded.refusal = Answer{false, "Could not load " + user_text::isolated(data_file_path)};
        return loaded;
    }
    const std::string folder = fs::path(data_file_path).parent_path().string();
    // A bare file name has no parent path, so the current folder is tested in its place.
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
        loaded.refusal = Answer{false, "Error: No write access to " + user_text::isolated(folder) +
                                           "\nAnalysis file path: " + user_text::isolated(data_file_path)};
    return loaded;
}

// Drops the last extension only: "/data/a.b.c" becomes "/data/a.b".
std::string base_path(const std::string& data_file_path)
{
    const fs::path path(data_file_path);
    return (path.parent_path() / path.stem()).string();
}

// Read anew at each call, so a changed preference applies from the next page on. Any selection
// other than "default" means the user's colours.
json_value::Json export_color_scheme()
{
    if (preferences::get_pref("gui", "export_color_scheme_selection") == "default")
        return constants::analysis_color_scheme;
    return preferences::get_pref("gui", "analysis_color_scheme");
}

// --- legends ---------------------------------------------------------------

int draw_legend(QImage& image, int xpos, int hist_line_y, const QString& channel_text, double contrast_min,
                double contrast_max, double contrast_hil, const Font& font_data, const std::uint8_t* color_table)
{
    // The bar is 200 columns wide from xpos + 78, inside a black frame that leaves a row above and
    // below for the tick marks. The result is the right edge of the last text, which the footer
    // text must stay clear of.
    const int y = hist_line_y;
    auto number = [](double v) { return QString::fromStdString(number_text(v)); };
    scale_drawing::text(image, xpos, y + 4, channel_text + " +" + number(contrast_min) + "dB", font_data);
    scale_drawing::text(image, xpos + 285, y + 4, "+" + number(contrast_max) + "dB", font_data);
    const QString highlight = "(+" + number(contrast_hil) + "dB)";
    scale_drawing::text(image, xpos + 324, y + 4, highlight, font_data);
    scale_drawing::rect(image, xpos + 78, y + 8, xpos + 278, y + 14, Qt::black);
    // The first multiple of 6 dB strictly above contrast_min: 4 gives 6, and 6 gives 12, so the
    // left end itself gets no tick.
    double nextdb = contrast_min - (contrast_min - 6 * std::floor(contrast_min / 6)) + 6;
    static const std::uint8_t white[3] = {255, 255, 255};
    for (int col = 0; col < 200; ++col) {
        const int x = xpos + 78 + col;
        // Maps columns 0 to 199 onto levels 0 to 509. A level holds three RGB colours in 9 bytes,
        // for the centre, the pixels beside it and the outer ones, and the bar mirrors them above
        // and below its middle row just as a cell does to left and right.
        const std::uint8_t* level = color_table + static_cast<std::size_t>(col * 256 / 100) * 9;
        put(image, x, y + 11, level);
        put(image, x, y + 10, level + 3);
        put(image, x, y + 12, level + 3);
        put(image, x, y + 9, level + 6);
        put(image, x, y + 13, level + 6);
        // The decibels of this column against the next tick: for 4 to 44 dB column 10 stands for 4
        // + 40 * 10 / 200 = 6 and gets the first tick.
        if (contrast_min + (contrast_max - contrast_min) * col / 200.0 >= nextdb) {
            put(image, x, y + 8, white);
            put(image, x, y + 14, white);
            nextdb += 6;
        }
    }
    return xpos + 324 + text_width(font_data, highlight);
}

// Shows for each channel the two colours between which its cells change, taken from slot and slot
// + 1 of the same table that paints the grid. An empty label is skipped together with its spacing.
int draw_carrier_legend(QImage& image, int xpos, int hist_line_y, double contrast_min, const Font& font_data,
                        const std::uint8_t* color_table, const std::vector<std::pair<QString, int>>& channels)
{
    const int y = hist_line_y;
    const QString text = QString::fromStdString("Strongest carrier (>= +" + number_text(contrast_min) + "dB) changes:");
    scale_drawing::text(image, xpos, y + 4, text, font_data);
    int x = xpos + text_width(font_data, text) + 8;
    auto swatch = [&](int slot) {
        // The strongest colour of a slot, level 511 of its 512 levels of 9 bytes: for slot 1 this
        // is byte (512 + 511) * 9 = 9207. The lambda holds x by reference, so it paints wherever x
        // has moved to.
        const std::uint8_t* c = color_table + (static_cast<std::size_t>(slot) * 512 + 511) * 9;
        scale_drawing::rect(image, x, y + 7, x + 10, y + 15, QColor(c[0], c[1], c[2]));
    };
    for (const auto& [label, slot] : channels) {
        if (!label.isEmpty()) {
            scale_drawing::text(image, x, y + 4, label, font_data);
            x += text_width(font_data, label) + 4;
        }
        swatch(slot);
        scale_drawing::text(image, x + 13, y + 4, "<>", font_data);
        x += 13 + text_width(font_data, "<>") + 3;
        swatch(slot + 1);
        x += 20;
    }
    return x - 10;  // the last swatch's right edge
}

// --- the page --------------------------------------------------------------

int _color_index(double value)
{
    // Written as a negation so that NaN also gives 0, along with zero and negative levels. The
    // upper bound is tested before the cast, because converting an infinity or a huge level to int
    // is undefined.
    if (!(value > 0))
        return 0;
    return value >= 511 ? 511 : static_cast<int>(value);
}

// Draws one grid page and throws std::runtime_error if there is nothing to show.
// iq_channel_selection counts only where both channels were recorded and analysed, with "a" taken
// when it is absent; otherwise it is ignored. Without a view, one made from the grid itself
// supplies the contrast and the hidden frequencies.
QImage draw_page(const DataContainer& data_container, const AnalysisInfo10K& dc_analysis,
                 const std::string& analysis_name, const std::string& title_string, const std::string& qth_string,
                 Raster mkimage_scales_tb, std::optional<std::string> iq_channel_selection,
                 const std::optional<std::vector<LogEntry>>& log_entries, const info_data::ViewSettings* view)
{
    const data_container::AnalysisRows& grid_rows = *dc_analysis.data;
    if (grid_rows.empty() || !dc_analysis.num_channels || *dc_analysis.num_channels <= 0)
        throw std::runtime_error("the grid has no rows");

    // A. value rows and colour table
    const bool dual_channel_analysis =
        data_container.num_iq_channels == 2 && data_container.iq_channel_selection.size() == 2;
    std::string selection = dual_channel_analysis ? iq_channel_selection.value_or("a") : "a";
    const bool dual_channel_picture = dual_channel_analysis && selection.size() == 2;
    const bool channel_b_only = dual_channel_analysis && selection == "b";
    const bool carriers = dc_analysis.has_carriers;
    // Lives to the end of the function because view may point into it.
    std::optional<info_data::ViewSettings> own_view;
    if (!view) {
        own_view.emplace(info_data::ViewSettings::of(dc_analysis));
        view = &*own_view;
    }
    const info_data::Contrast contrast = view->contrast();
    const json_value::Json scheme = export_color_scheme();
    // The table is a row of slots with 512 levels of 9 bytes each. Slot 0 serves hidden channels;
    // further slots tell the channels apart or, in strongest-carrier grids, the tones.
    const std::vector<std::uint8_t> lut =
        carriers ? carrier_count::pixel_colors(scheme, dual_channel_analysis, selection)
                 : image_maker::pixel_colors(scheme, contrast, dual_channel_analysis, selection);

    const std::size_t C = static_cast<std::size_t>(*dc_analysis.num_channels);
    // Stretches the contrast range over 511 steps: from 0 to 40 dB one decibel is 12.775 steps, so
    // 20 dB above the noise gives 255.5 and colour index 255. The lower bound on the range avoids
    // a division by zero when both limits are equal.
    const double factor = 511.0 / std::max(contrast.db_max - contrast.db_min, 1e-9);
    ValueRows all;
    all.rows = grid_rows.size();
    all.cols = C;
    all.data.resize(all.rows * C);
    if (dual_channel_analysis)
        all.data_b.resize(all.rows * C);
    bool any_finite = false;
    for (std::size_t r = 0; r < all.rows; ++r) {
        const auto& row = grid_rows[r];
        all.date.push_back(row.date);
        all.new_block.push_back(row.new_block);
        double* d = all.data.data() + r * C;
        levels(row.signal, row.noise, contrast.db_min, factor, d, C);
        if (dual_channel_analysis) {
            // A row without second-channel data is treated as an empty one, and levels then fills
            // its channels with NaN.
            static const std::vector<float> none;
            levels(row.signal_b ? *row.signal_b : none, row.noise_b ? *row.noise_b : none, contrast.db_min, factor,
                   all.data_b.data() + r * C, C);
        }
        for (std::size_t i = 0; i < C && !any_finite; ++i)
            any_finite = std::isfinite(d[i]) || (dual_channel_analysis && std::isfinite(all.data_b[r * C + i]));
    }
    // A page without a single finite level would show nothing but the lowest colour, so it is
    // refused.
    if (!any_finite)
        throw std::runtime_error("the grid holds no finite level");
    if (carriers) {
        // Spans look into grid_rows without copying the levels, so the grid must outlive
        // tone_rows, as it does here.
        struct ToneRow {
            std::span<const float> signal, noise, signal_b, noise_b;
            std::optional<carrier_count::CarrierArrays> carriers, carriers_b;
        };
        std::vector<ToneRow> tone_rows;
        tone_rows.reserve(grid_rows.size());
        for (const auto& r : grid_rows) {
            // Ordinary grids fill a short row with NaN, but here the row goes on as plain spans
            // together with the channel count C, so a short one is refused.
            if (r.signal.size() < C || r.noise.size() < C ||
                (dual_channel_picture && (!r.signal_b || !r.noise_b || r.signal_b->size() < C || r.noise_b->size() < C)))
                throw std::runtime_error("a row has fewer levels than the grid has channels");
            tone_rows.push_back({r.signal, r.noise, r.signal_b ? std::span<const float>(*r.signal_b) : r.signal,
                                 r.noise_b ? std::span<const float>(*r.noise_b) : r.noise, r.carriers, r.carriers_b});
        }
        const std::string channel = dual_channel_picture ? "ab" : channel_b_only ? "b" : "a";
        all.tone = carrier_count::tones<ToneRow>(tone_rows, C, contrast.db_min, channel);
        // Follows the picture: the stronger channel where both are shown, otherwise the shown one.
        // zoomed_out needs it to choose a tone.
        all.value.resize(all.rows * C);
        for (std::size_t k = 0; k < all.rows * C; ++k)
            all.value[k] = channel == "ab" ? std::fmax(all.data[k], all.data_b[k])
                           : channel == "b" ? all.data_b[k]
                                            : all.data[k];
    }
    // The smallest whole factor that brings the rows down to ROW_LIMIT. Were the limit 100, 250
    // rows would give a factor of 3 and 83 drawn rows.
    const std::size_t zoom_out = zoom_out_for(all.rows);
    ValueRows rows = zoom_out > 1 ? zoomed_out(all, zoom_out, carriers) : std::move(all);
    // From here on the single-channel drawing reads rows.data, whichever channel it shows; data_b
    // is used only where both are drawn.
    if (channel_b_only)
        rows.data = rows.data_b;
    // Doubles as the slot number: 0 leads to the slot for hidden channels and 1 to the first
    // channel's. Channels beyond the end of the frequency list stay visible.
    std::vector<std::uint8_t> visible(C, 1);
    if (dc_analysis.frequency_list_khz)
        for (std::size_t i = 0; i < std::min(C, dc_analysis.frequency_list_khz->size()); ++i)
            visible[i] = !view->is_hidden((*dc_analysis.frequency_list_khz)[i]);
    // Sets the page height, while the loops below add a gap for each nonzero flag. The two must
    // agree, or the last rows would run past the foot of the grid.
    const std::size_t num_gaps = static_cast<std::size_t>(std::count(rows.new_block.begin(), rows.new_block.end(), 1));

    // B. layout and drawing
    struct Column {
        const char* title;
        std::string key;
        QColor color;
    };
    // The first record decides which averages get a column; a later record that lacks the key just
    // yields NaN.
    std::vector<Column> columns;
    if (!data_container.averages.empty()) {
        const auto& first = data_container.averages.front();
        for (const Column& c : {Column{"U", "signal_average_10k", QColor(0, 255, 0)},
                                Column{"9", "signal_average_9k", QColor(255, 127, 0)},
                                Column{"Q", "noise_average_dbm", QColor(255, 255, 255)}})
            if (first.is_object() && first.contains(c.key))
                columns.push_back(c);
    }
    const int averages_column_width =
        columns.empty() ? 0 : AVERAGES_COLUMN_WIDTH_SINGLE * static_cast<int>(columns.size()) + 1;
    const int num_intervals = static_cast<int>(rows.rows);
    // Height of the grid with its gaps. The 100 pixels added to it below are the header and the
    // two frequency scales with the footer: 20 + 30 + 30 + 20.
    const int analysis_height = num_intervals + GAP_HEIGHT * static_cast<int>(num_gaps);
    const int analysis_width = DATAWIDTH_1CH * static_cast<int>(C);
    const int image_width = analysis_width + 2 * TIMESCALE_WIDTH + averages_column_width;
    const int image_height = analysis_height + 100;
    QImage image = new_page(image_width, image_height);

    // gap bands and hour lines
    {
        // Painted before the cells, which then cover the lines except in the free pixels between
        // channels. A row that opens a block gets its gap band and no hour line, even if the hour
        // changes there.
        int counter = 0;
        int last_hour = scale_drawing::hour_of(rows.date.front());
        for (std::size_t r = 0; r < rows.rows; ++r) {
            const int hour = scale_drawing::hour_of(rows.date[r]);
            if (rows.new_block[r]) {
                for (int k = 0; k < GAP_HEIGHT; ++k, ++counter)
                    scale_drawing::line(image, 70, 50 + counter, 70 + analysis_width, 50 + counter,
                                        scale_drawing::BACKGROUND);
            } else if (hour != last_hour) {
                scale_drawing::line(image, 70, 50 + counter, 70 + analysis_width, 50 + counter, HOUR_LINE);
            }
            ++counter;
            last_hour = hour;
        }
    }
    // cells
    {
        int y = ANALYSIS_START_Y;
        for (std::size_t r = 0; r < rows.rows; ++r) {
            if (rows.new_block[r])
                y += GAP_HEIGHT;
            std::uint8_t* line = image.scanLine(y);
            const double* d = rows.data.data() + r * C;
            // Stays null unless both channels go into one picture; the cell loop uses it as that
            // switch.
            const double* db = dual_channel_picture ? rows.data_b.data() + r * C : nullptr;
            const std::int8_t* tone = carriers ? rows.tone.data() + r * C : nullptr;
            for (std::size_t i = 0; i < C; ++i) {
                double value = d[i];
                std::size_t slot = visible[i];
                if (db) {
                    // The slot shows which channel is stronger, 1 or 2, with a tie going to the
                    // first. The level is the higher of the two.
                    if (!carriers && db[i] > d[i])
                        slot = visible[i] ? 2 : 0;
                    value = std::fmax(d[i], db[i]);
                }
                // In strongest-carrier grids the tone takes the place of the channel slot. It is
                // held to 0 to 4, so an unexpected tone cannot index past those slots.
                if (carriers)
                    slot = visible[i] ? static_cast<std::size_t>(std::clamp<int>(tone[i], 0, 4)) : 0;
                const std::uint8_t* c = lut.data() + (slot * 512 + static_cast<std::size_t>(_color_index(value))) * 9;
                // Five pixels, mirrored around the middle one: channel 2 covers x 85 to 89, since
                // 70 + 7 * 2 + 3 - 2 = 85.
                std::uint8_t* p = line + (ANALYSIS_START_X + DATAWIDTH_1CH * static_cast<int>(i) + DATA_CENTER - 2) * 3;
                std::copy_n(c + 6, 3, p);
                std::copy_n(c + 3, 3, p + 3);
                std::copy_n(c, 3, p + 6);
                std::copy_n(c + 3, 3, p + 9);
                std::copy_n(c + 6, 3, p + 12);
            }
            ++y;
        }
    }
    const Fonts fonts = page_fonts();
    // Taken from the grid and not from the merged rows, so the last date is right even if merging
    // left out some rows at the end.
    const std::string first_date = date_text(grid_rows.front().date);
    const std::string last_date = date_text(grid_rows.back().date);
    // header
    {
        const Header header = header_layout(fonts, analysis_name, import_path_text(data_container.import_path),
                                            title_string, last_date, qth_string, analysis_width, image_width);
        draw_header(image, header, fonts);
    }
    // The two right-hand corners are filled before the frequency scales, whose fields reach 70
    // pixels past the last channel and cover part of them.
    scale_drawing::rect(image, 70 + analysis_width, 20, image_width - 1, 49, scale_drawing::BACKGROUND);
    scale_drawing::rect(image, 70 + analysis_width, 50 + analysis_height, image_width - 1, 79 + analysis_height,
                        scale_drawing::BACKGROUND);
    // frequency scales
    {
        const json_value::Json no_markers = json_value::Json::object();
        for (const auto& [location, y] : {std::pair<const char*, int>{"top", 20}, {"bottom", 50 + analysis_height}})
            paste(image,
                  mkimage_scales_channel_raster::create_scale_tb(
                      mkimage_scales_tb, location, TIMESCALE_HEIGHT, 1, static_cast<int>(C),
                      dc_analysis.khz_first.value_or(0), dc_analysis.khz_last.value_or(0),
                      dc_analysis.khz_per_channel.value_or(1), no_markers),
                  70, y, analysis_width + 70, TIMESCALE_HEIGHT);
    }
    // time scales
    std::vector<DateTime> date_list;
    // One date per pixel line of the grid, gaps included, so an index here is a y offset from 50.
    // Gap lines repeat the date before them, or the first row's own if the page opens with a gap.
    // The time scales and the log tags both depend on this.
    date_list.reserve(static_cast<std::size_t>(analysis_height));
    for (std::size_t r = 0; r < rows.rows; ++r) {
        if (rows.new_block[r])
            date_list.insert(date_list.end(), GAP_HEIGHT, date_list.empty() ? rows.date[r] : date_list.back());
        date_list.push_back(rows.date[r]);
    }
    for (const auto& [location, x] : {std::pair<const char*, int>{"left", 0}, {"right", 70 + analysis_width}})
        paste(image,
              mkimage_scales_time_analysis::create_scale_lr(location, {TIMESCALE_WIDTH, 50}, 1, date_list, {}), x,
              50, TIMESCALE_WIDTH, analysis_height);
    // left corners
    scale_drawing::rect(image, 0, 20, 69, 49, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 20, QString::fromStdString(first_date), fonts.data);
    scale_drawing::rect(image, 0, 50 + analysis_height, 69, 79 + analysis_height, scale_drawing::BACKGROUND);
    scale_drawing::text(image, 2, 68 + analysis_height, QString::fromStdString(last_date), fonts.data);
    // averages histogram
    const int hist_col_start = analysis_width + 140;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Column& column = columns[k];
        const int col_x = hist_col_start + AVERAGES_COLUMN_WIDTH_SINGLE * static_cast<int>(k);
        scale_drawing::text(image, col_x + (11 - fonts.data.advance(column.title)) / 2, 21, column.title, fonts.data);
        std::vector<double> series = average_series(data_container.averages, column.key);
        // For two analysed channels the mean of both is shown, also on a page with one channel.
        // Both series come from the same records and have equal length; a missing value makes the
        // mean NaN.
        if (dual_channel_analysis) {
            const std::vector<double> b = average_series(data_container.averages, column.key + "_b");
            for (std::size_t j = 0; j < series.size(); ++j)
                series[j] = (series[j] + b[j]) / 2;
        }
        // Grouped by the factor used for the rows, so that entry j can be drawn beside row j.
        series = grouped_means(series, zoom_out);
        const auto [lo, hi] = finite_range(series);
        const bool noise = column.key == "noise_average_dbm";
        // Noise runs from its lowest to its highest value, over at least 1, so that tiny changes
        // are not blown up to the full brightness range.
        double scale_lo = lo, scale_hi = std::max(lo + 1, hi), gain = 1;
        if (!noise) {
            // Signals show just the upper 30 percent of their range, slightly brightened: with 10
            // to 20 the scale starts at 17, so 18.5 gives 1.1 * 1.5 / 3 = 0.55, and 20 gives 1.1,
            // cut to 1.
            scale_lo = (70 * hi + 30 * lo) / 100;
            scale_hi = std::max(scale_lo + 0.01, hi);
            gain = 1.1;
        }
        const int x = col_x + 1;
        int y = 50;
        for (std::size_t j = 0; j < std::min(series.size(), rows.rows); ++j) {
            // The gap lines move y on exactly as in the cell loop; without them the bars would
            // slide up against their rows after the first gap.
            if (rows.new_block[j])
                for (int g = 0; g < GAP_HEIGHT; ++g, ++y)
                    scale_drawing::line(image, x, y, x + 9, y, Qt::black);
            double fraction = gain * (series[j] - scale_lo) / (scale_hi - scale_lo);
            // clamp would let NaN through, and converting that to a colour is undefined, so values
            // that are not finite are drawn black.
            fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
            scale_drawing::line(image, x, y, x + 9, y,
                                QColor(static_cast<int>(column.color.red() * fraction),
                                       static_cast<int>(column.color.green() * fraction),
                                       static_cast<int>(column.color.blue() * fraction)));
            ++y;
        }
    }
    // footer and legends
    const int hist_line_y = 80 + analysis_height;
    draw_footer_strip(image, hist_line_y);
    // Stays 0 if no legend fits, which draw_footer_text reads as a free strip.
    int legends_end = 0;
    if (carriers) {
        // On a page too narrow for it the legend is left out entirely.
        if (20 + CARRIER_LEGEND_WIDTH < image_width) {
            std::vector<std::pair<QString, int>> channels;
            if (dual_channel_picture)
                channels = {{"Ch1", carrier_count::CHANNEL_1_SIGNAL}, {"Ch2", carrier_count::CHANNEL_2_SIGNAL}};
            else if (channel_b_only)
                channels = {{"Ch2", carrier_count::CHANNEL_2_SIGNAL}};
            else if (dual_channel_analysis)
                channels = {{"Ch1", carrier_count::CHANNEL_1_SIGNAL}};
            else
                channels = {{"", carrier_count::CHANNEL_1_SIGNAL}};
            legends_end =
                draw_carrier_legend(image, 20, hist_line_y, contrast.db_min, fonts.data, lut.data(), channels);
        }
    } else {
        const std::uint8_t* slot1 = lut.data() + image_maker::LUT_TABLE_BYTES;
        const std::uint8_t* slot2 = lut.data() + 2 * image_maker::LUT_TABLE_BYTES;
        // 298 is where the colour bar of a legend at x 20 ends, 20 + 278; the 698 below is the
        // same for the second one at x 420.
        if (image_width > 298) {
            // Where two channels were recorded but one analysed, selection is always "a", so the
            // recording's own choice must decide between the labels.
            const std::string& own = data_container.iq_channel_selection;
            if (data_container.num_iq_channels == 1)
                legends_end = draw_legend(image, 20, hist_line_y, "Disp:", contrast.db_min, contrast.db_max,
                                          contrast.db_hil, fonts.data, slot1);
            else if (own == "b" || (own == "ab" && selection == "b"))
                legends_end = draw_legend(image, 20, hist_line_y, "Ch2:", contrast.db_min, contrast.db_max,
                                          contrast.db_hil, fonts.data, slot2);
            else
                legends_end = draw_legend(image, 20, hist_line_y, "Ch1:", contrast.db_min, contrast.db_max,
                                          contrast.db_hil, fonts.data, slot1);
        }
        // The second channel's legend joins the first and moves legends_end further right, so the
        // footer text gives way to both.
        if (dual_channel_picture && image_width > 698)
            legends_end = draw_legend(image, 420, hist_line_y, "Ch 2:", contrast.db_min, contrast.db_max,
                                      contrast.db_hil, fonts.data, slot2);
    }
    // Comes after the legends because it needs their right edge.
    draw_footer_text(image, hist_line_y, fonts, legends_end);
    // Drawn last, so the tags lie over the finished page. The second rectangle is the area between
    // header and footer.
    if (log_entries)
        export_image_log_tags::draw(image, *log_entries, {70, 50, analysis_width, analysis_height},
                                    {0, HEAD_HEIGHT, image_width, hist_line_y - HEAD_HEIGHT}, date_list,
                                    grid_rows.back().date,
                                    {dc_analysis.khz_first.value_or(0), dc_analysis.khz_last.value_or(0),
                                     dc_analysis.khz_per_channel.value_or(1), static_cast<int>(C)});
    return image;
}

// The same page for callers that expect an exception on failure in place of an Answer.
void _create_image(const DataContainer& data_container, const AnalysisInfo10K& dc_analysis,
                   const std::string& analysis_name, const std::string& image_path, const std::string& title_string,
                   const std::string& qth_string, Raster mkimage_scales_tb,
                   std::optional<std::string> iq_channel_selection,
                   const std::optional<std::vector<LogEntry>>& log_entries, const info_data::ViewSettings* view)
{
    const QImage page = draw_page(data_container, dc_analysis, analysis_name, title_string, qth_string,
                                  mkimage_scales_tb, std::move(iq_channel_selection), log_entries, view);
    if (auto error = save_page(page, image_path))
        throw std::runtime_error(*error);
}

// --- the entry -------------------------------------------------------------

Answer start(const std::string& data_file_path, const Request& request)
{
    const Loaded loaded = load_for_export(data_file_path);
    if (loaded.refusal)
        return *loaded.refusal;
    const DataContainer& dc = *loaded.container;
    // An empty request.analysis means every grid of the recording, in its own order.
    const std::vector<std::string> grids =
        request.analysis.empty() ? dc.analysis_list : std::vector<std::string>{request.analysis};
    if (grids.empty())
        return {false, "No analysis grid in " + data_file_path};
    const std::string ending = request.log_entries ? "_logs.png" : ".png";
    const bool dual_recording = dc.num_iq_channels == 2;
    const bool dual_analysis = dc.iq_channel_selection.size() == 2;
    Answer last{false, ""};
    // The first failure ends the export, and pages written before it remain on disk. After full
    // success the answer carries the path of the last page.
    for (const std::string& name : grids) {
        const std::string base = base_path(data_file_path) + "_" + name;
        const auto* interface = analysis_interface::interface_class(name);
        const AnalysisInfo10K* grid = dc.grid(name);
        if (!interface || !interface->scale_module || !grid)
            return {false, "Unsupported analysis \"" + name + "\""};
        // A grid must be listed by the recording as well as present and filled; draw_page would
        // also refuse an empty one, but with a less helpful message.
        if (std::find(dc.analysis_list.begin(), dc.analysis_list.end(), name) == dc.analysis_list.end() ||
            grid->data->empty())
            return {false, "No analysis grid in " + data_file_path};
        std::optional<info_data::ViewSettings> view;
        try {
            if (request.info) {
                // A reference into the request's shared settings: a view created here stays there
                // and is found again by later exports that use the same settings.
                auto& stored = (*request.info)[name];
                if (!stored)
                    stored = std::make_shared<info_data::StoredView>();
                view.emplace(info_data::ViewSettings::of(*grid, stored));
            }
        } catch (const std::exception& e) {
            return {false, "Could not write " + base + ending + ": " + e.what()};
        }
        // (suffix, selection passed) in writing order
        std::vector<std::pair<std::string, std::optional<std::string>>> pages;
        // The combined "ab" has no suffix. With a file "/data/rec.x", a grid named g, channel "a"
        // and log entries, the path is "/data/rec_g_ch1_logs.png".
        auto suffix_of = [](const std::string& s) { return s == "a" ? "_ch1" : s == "b" ? "_ch2" : ""; };
        // A channel asked for by name wins over individual_channels. When all three pages are made
        // the combined one comes last, so its path is the one reported.
        if (dual_recording && dual_analysis) {
            if (request.iq_channel_selection)
                pages = {{suffix_of(*request.iq_channel_selection), request.iq_channel_selection}};
            else if (request.individual_channels)
                pages = {{"_ch1", "a"}, {"_ch2", "b"}, {"", "ab"}};
            else
                pages = {{"", "ab"}};
        } else if (dual_recording) {
            // One analysed channel out of two: the suffix says which, but no selection is passed,
            // as there is nothing to choose between.
            pages = {{suffix_of(dc.iq_channel_selection), std::nullopt}};
        } else {
            pages = {{"", std::nullopt}};
        }
        for (const auto& [suffix, selection] : pages) {
            const std::string path = base + suffix + ending;
            // selection is a structured binding, which a lambda cannot capture directly before
            // C++20, so it gets a reference of its own.
            last = write_page(path, [&, &selection = selection] {
                return draw_page(dc, *grid, name, request.title_string, request.qth_string, *interface->scale_module,
                                 selection, request.log_entries, view ? &*view : nullptr);
            });
            if (!last.first)
                return last;
        }
    }
    return last;
}

} // namespace export_image
