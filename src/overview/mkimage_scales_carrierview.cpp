/*
 * Draws two kinds of scale strip as images: frequency offsets either side of a centre, and times
 * along the rows of a date list. The frequency strip picks a row of TICKS_HZ by the Hz one drawn
 * pixel covers, then walks the offsets in whole Hz and labels the main ticks through hz_digits.
 * The time strip chooses a step that leaves room for its labels, then walks the dates while
 * _tick_after names the next tick to wait for.
 */
#include "overview/mkimage_scales_carrierview.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

namespace mkimage_scales_carrierview {

namespace sd = scale_drawing;

// Rows must stay in ascending order of resolution, because create_scale_tb takes the first one
// that reaches its Hz per pixel; the infinite last row catches everything coarser. A large tick of
// 0 has to be tested before it is used as a divisor.
const std::vector<TickSpacing>& TICKS_HZ()
{
    static const std::vector<TickSpacing> table = {
        {0.075, 1, 0, 5},    {0.2, 1, 5, 10},     {0.5, 5, 10, 20},      {1, 5, 10, 50},
        {2.5, 10, 50, 100},  {5, 20, 100, 200},   {12.5, 50, 100, 500},  {25, 100, 500, 1000},
        {std::numeric_limits<double>::infinity(), 200, 0, 2000},
    };
    return table;
}

std::string hz_digits(double center_khz, long long offset_hz)
{
    // With a centre of 6070.123 kHz and an offset of -200 the sum is 6069923, so the label reads
    // 923. Adding 1000 before the second modulo covers negative sums, where C++ leaves a negative
    // remainder: -5 becomes 995.
    const long long hz = static_cast<long long>(std::nearbyint(center_khz * 1000)) + offset_hz;
    return fmt::format("{:03d}", ((hz % 1000) + 1000) % 1000);
}

DateTime _tick_after(DateTime date, std::chrono::microseconds tick)
{
    const DateTime midnight = sd::midnight_of(date);
    // The division drops the started step and the 1 moves past it, so a date exactly on a multiple
    // gets the next one. With 15 minutes, 10:07 gives 607 / 15 = 40, then 41 * 15 = 615 minutes,
    // which is 10:15.
    return midnight + ((date - midnight) / tick + 1) * tick;
}

QImage create_scale_tb(const std::string& location, int height, double zoom_factor_x, long long bandwidth_hz,
                       double resolution_hz, double center_khz)
{
    QImage image = sd::new_image(static_cast<int>(static_cast<double>(bandwidth_hz) * zoom_factor_x / resolution_hz),
                                 height);
    const int text_size = static_cast<int>(height * 12.0 / 30);
    const sd::Font font = sd::text_font(text_size);
    const int textoffset = location == "top" ? 0 : height - text_size;
    const double effective = resolution_hz / zoom_factor_x;
    TickSpacing ticks = TICKS_HZ().back();
    // Zoom lowers the Hz per drawn pixel: 1.2 Hz at a zoom of 2 is 0.6, which takes the row for 1,
    // with ticks every 5, 10 and 50 Hz.
    for (const TickSpacing& t : TICKS_HZ())
        if (t.resolution >= effective) {
            ticks = t;
            break;
        }
    const long long half = bandwidth_hz / 2;
    for (long long hz = -half; hz < half; ++hz) {
        const int x = static_cast<int>(static_cast<double>(hz + half) * zoom_factor_x / resolution_hz);
        if (hz % ticks.main_tick == 0) {
            // The line at offset 0 is three pixels wide to mark the centre; other main ticks get
            // one.
            for (int dx = hz == 0 ? -1 : 0; dx <= (hz == 0 ? 1 : 0); ++dx)
                sd::line(image, x + dx, 0, x + dx, height - 1);
            sd::text(image, x + 1 + zoom_factor_x, textoffset, QString::fromStdString(hz_digits(center_khz, hz)), font);
            continue;
        }
        int h = 0, t = 0;
        if (ticks.large_tick != 0 && hz % ticks.large_tick == 0) {
            h = 8;
        } else if (hz % ticks.small_tick == 0) {
            h = 4;
            t = 1;
        } else {
            continue;
        }
        // Ticks start from the bottom edge in the top strip and from the top edge otherwise. Small
        // ones keep one pixel off that edge, through t.
        if (location == "top")
            sd::line(image, x, height - h - 1, x, height - t - 1);
        else
            sd::line(image, x, t, x, h);
    }
    return image;
}

QImage create_scale_lr(const std::string& /*location*/, int width, int zoom_factor_y, double resolution_seconds,
                       std::span<const DateTime> date_list,
                       const mkimage_scales_time_analysis::DisplayTime& to_display_time, bool with_label_margin)
{
    std::vector<DateTime> converted;
    std::span<const DateTime> dates = date_list;
    if (to_display_time) {
        for (const DateTime d : date_list)
            converted.push_back(to_display_time(d));
        dates = converted;
    }
    const int text_size = static_cast<int>(width * 12.0 / 50);
    const sd::Font font = sd::text_font(text_size);
    // A strip 50 wide has text of size 12 and so wants 30 pixels a tick. At 10 s a row and zoom 1
    // an hour has 360 lines, so 12 ticks fit and the step is 5 minutes.
    const int tick_distance_min = text_size + 18;
    const double lines_per_hour = std::trunc(3600 / resolution_seconds) * zoom_factor_y;
    const double max_ticks_per_hour = lines_per_hour / tick_distance_min;
    double ticks_per_hour = 0.25;
    for (const double t : {60.0, 12.0, 6.0, 4.0, 2.0, 1.0, 0.5, 0.25})
        if (!(t > max_ticks_per_hour)) {
            ticks_per_hour = t;
            break;
        }
    const auto tick = std::chrono::microseconds(static_cast<long long>(std::nearbyint(3600e6 / ticks_per_hour)));
    const long long height = static_cast<long long>(dates.size()) * zoom_factor_y;
    QImage image = sd::new_image(width, static_cast<int>(height + (with_label_margin ? font.label_margin() : 0)));
    if (dates.empty())
        return image;
    const auto row_time = std::chrono::microseconds(static_cast<long long>(std::nearbyint(resolution_seconds * 1e6)));
    // One microsecond earlier, so that a first date exactly on a tick still gets that tick.
    DateTime next_tick = _tick_after(dates.front() - std::chrono::microseconds(1), tick);
    std::optional<long long> last_line;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const DateTime date = dates[i];
        if (date < next_tick)
            continue;
        const DateTime tick_time = next_tick;
        next_tick = _tick_after(date, tick);
        // After a gap in the dates the tick may fall between two rows. With 10 s rows and a tick
        // at 12:05:00, a row at 12:05:07 draws it but one at 12:05:40 does not; next_tick has
        // already moved on either way.
        if (date - tick_time >= row_time)
            continue;
        const long long row = static_cast<long long>(i) * zoom_factor_y;
        // Gaps in the dates can bring ticks closer than the step intends, so a label that would
        // run into the last one drawn is dropped with its line.
        if (last_line && row - *last_line <= text_size)
            continue;
        last_line = row;
        sd::line(image, 0, static_cast<int>(row), width - 1, static_cast<int>(row));
        sd::text(image, 2, static_cast<double>(row),
                 QString::asprintf("%2d:%02d", sd::hour_of(date), sd::minute_of(date)), font);
    }
    return image;
}

} // namespace mkimage_scales_carrierview
