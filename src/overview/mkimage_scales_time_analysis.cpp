/*
 * Draws the time strip beside a picture in which each date takes zoom_factor_y pixel rows. The
 * tick step follows from the average number of pixels per hour, and a search then finds the first
 * row on a round time. The final loop draws a line and label when a row reaches tick_time and
 * moves that on. Labels use the converted dates, while the red bar for the marked period compares
 * the dates as given.
 */
#include "overview/mkimage_scales_time_analysis.h"

#include <cmath>
#include <vector>

namespace mkimage_scales_time_analysis {

namespace sd = scale_drawing;
using std::chrono::minutes;

int label_margin(const sd::Font& font) { return font.label_margin(); }

namespace {

QString time_str(DateTime t) { return QString::asprintf("%d:%02d", sd::hour_of(t), sd::minute_of(t)); }

} // namespace

QImage create_scale_lr(const std::string& location, StripWidth width, int zoom_factor_y,
                       std::span<const DateTime> date_list, const TimeMarks& time_marks,
                       const DisplayTime& to_display_time, bool with_label_margin)
{
    std::vector<DateTime> converted;
    std::span<const DateTime> shown = date_list;
    if (to_display_time) {
        converted.reserve(date_list.size());
        for (const DateTime d : date_list)
            converted.push_back(to_display_time(d));
        shown = converted;
    }
    const int strip_width = width.width;
    const long long height = static_cast<long long>(date_list.size()) * zoom_factor_y;
    // The font follows text_width and not the strip's width, so the two can differ without
    // changing the text size.
    const sd::Font font = sd::text_font(static_cast<int>(width.text_width * 12.0 / 50));
    const long long image_height = height + (with_label_margin ? label_margin(font) : 0);
    QImage image = sd::new_image(strip_width, static_cast<int>(image_height));
    // An empty date list has height 0 and returns here, which front() and back() below rely on.
    if (height < 30)
        return image;

    const double runtime_h =
        std::chrono::duration<double>(shown.back() - shown.front()).count() / 3600.0;
    // 720 pixels over 6 hours are 120 an hour, and at 30 a tick that allows 4, so the step is 15
    // minutes. If all dates are equal the division gives infinity and the one-minute step is
    // taken.
    const double max_ticks_per_hour = static_cast<double>(height) / runtime_h / 30;
    double ticks_per_hour = 0.25;
    for (const double t : {60.0, 12.0, 6.0, 4.0, 2.0, 1.0, 0.5, 0.25})
        if (!(t > max_ticks_per_hour)) {
            ticks_per_hour = t;
            break;
        }
    const int minutes_per_tick = static_cast<int>(60 / ticks_per_hour);
    const auto step = minutes(minutes_per_tick);
    auto whole_minute = [](DateTime d) { return std::chrono::floor<minutes>(d); };
    // Stays in force when the search below finds no round time, so the first row gets a label.
    DateTime tick_time = whole_minute(shown.front());

    if (time_marks.start && time_marks.end) {
        const int x0 = location == "left" ? 0 : strip_width - 4;
        const int x1 = location == "left" ? 3 : strip_width - 1;
        for (std::size_t i = 0; i < date_list.size(); ++i)
            if (*time_marks.start <= date_list[i] && date_list[i] <= *time_marks.end)
                sd::rect(image, x0, static_cast<int>(i) * zoom_factor_y, x1,
                         static_cast<int>(i) * zoom_factor_y + zoom_factor_y - 1, sd::RED);
    }

    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int minute = sd::minute_of(shown[i]);
        bool found = false;
        if (minutes_per_tick >= 60) {
            // With steps of an hour or more, a minute smaller than the row before shows that a new
            // hour has begun. The first row has nothing to compare with and cannot count.
            if (i == 0 || minute >= sd::minute_of(shown[i - 1]))
                continue;
            const int every = minutes_per_tick / 60;
            found = sd::hour_of(shown[i]) % every == 0;
        } else {
            found = minute % minutes_per_tick == 0;
        }
        if (found) {
            tick_time = whole_minute(shown[i]);
            break;
        }
    }

    for (long long row = 0; row < height; ++row) {
        // Each date spans several pixel rows, but tick_time moves past it at the first, so one
        // line is drawn.
        const DateTime date = shown[static_cast<std::size_t>(row / zoom_factor_y)];
        if (date < tick_time)
            continue;
        sd::line(image, 0, static_cast<int>(row), strip_width - 1, static_cast<int>(row));
        DateTime label = date;
        // The row that opens an hour can lie some minutes into it, so 12:03 is labelled 12:00.
        if (minutes_per_tick >= 60)
            label = std::chrono::floor<std::chrono::hours>(date);
        const QString words = time_str(label);
        const double x = location == "right" ? 8 : strip_width - std::ceil(font.advance(words)) - 8;
        sd::text(image, x, static_cast<double>(row), words, font);
        // one step past this row's date, however long a gap the row follows
        const auto steps = (date - tick_time) / step + 1;
        // Whole steps keep the ticks on their grid: with 15 minutes and a tick at 10:15, a row at
        // 10:52 gives 37 / 15 + 1 = 3 steps, so the next is 11:00.
        tick_time += steps * step;
    }
    return image;
}

} // namespace mkimage_scales_time_analysis
