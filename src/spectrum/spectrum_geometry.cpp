/*
 * Works out which 1/2/5 resolutions a recording can be viewed at, and converts between widget
 * pixels, frequencies, dates and file positions. ViewGeometry settles a base Hz per pixel (r0) and
 * seconds per line (s0) on construction; a zoom factor equal to the scaling means that base,
 * larger factors mean finer levels. To compute a line, line_measurements derives the FFT length
 * from the level, asks the geometry when each FFT starts, and asks the Recording which frames of
 * which file cover that moment.
 */
#include "spectrum/spectrum_geometry.h"

#include "base/constants.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace spectrum_geometry {

namespace {

// Beyond any band or recording: keeps searches on huge values finite.
constexpr double GRID_LIMIT = 1e15;
// Bounds of 1 part in 10^9 either way.
constexpr double BELOW = 0.999999999;
constexpr double ABOVE = 1.000000001;

double grid_value(double m, int e)
{
    if (e >= 0)
        return m * std::pow(10.0, e);  // exact for these exponents
    // Negative powers of ten are inexact in binary, so the product is rounded to 10 decimals to
    // shed the multiplication's error. Levels are keyed by these doubles.
    return std::round(m * std::pow(10.0, e) * 1e10) / 1e10;
}

double seconds_between(DateTime from, DateTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

std::vector<double> grid_values(double low, double high)
{
    if (!(low > 0))
        throw std::domain_error("a 1/2/5 grid needs a lower bound above 0");
    low = std::min(low, GRID_LIMIT);
    high = std::min(high, GRID_LIMIT);
    std::vector<double> values;
    // Starts a decade early, as log10 may land on either side of a power of ten; the test against
    // low drops the surplus. For 3 to 40 the loop begins at 0.1 and keeps 5, 10 and 20.
    for (int e = static_cast<int>(std::floor(std::log10(low))) - 1;; ++e)
        for (const double m : {1.0, 2.0, 5.0}) {
            const double value = grid_value(m, e);
            if (value > high * ABOVE)
                return values;
            if (value >= low * BELOW)
                values.push_back(value);
        }
}

double grid_at_least(double value)
{
    if (!(value > 0))
        throw std::domain_error("a label grid needs a spacing above 0");
    value = std::min(value, GRID_LIMIT);
    // Neighbouring grid values are at most a factor of 2.5 apart, so a decade is wide enough a
    // search: 3.6 looks from 3.6 to 36 and takes 5.
    return grid_values(value, 10 * value).front();
}

double tuning_step_at_least(double hz)
{
    // std::min returns its first argument when the comparison is false, so NaN passes through and
    // meets the negated test below, which answers 10.
    const double wanted = std::min(hz, GRID_LIMIT);
    for (int e = 1;; ++e) {
        const double step = std::pow(10.0, e);
        if (!(wanted > step * ABOVE))
            return step;
        if (wanted <= 5 * step * ABOVE)
            return 5 * step;
    }
}

// Compares widths as ratios, hence the logarithm. A band of 2.4 MHz is 2400 pixels wide at 1000 Hz
// (|ln 1.2| = 0.18) and 1200 at 2000 Hz (|ln 0.6| = 0.51), so 1000 wins.
double base_hz_per_pixel(double bandwidth_hz)
{
    const std::vector<double> candidates = grid_values(MIN_HZ_PER_PIXEL, std::max(MIN_HZ_PER_PIXEL, bandwidth_hz));
    double best = candidates.front();
    double best_measure = INFINITY;
    for (const double r : candidates) {
        const double measure = std::abs(std::log(bandwidth_hz / r / BASE_WIDTH));
        if (measure < best_measure) {
            best = r;
            best_measure = measure;
        }
    }
    return best;
}

double base_seconds_per_line(double duration_s)
{
    const double wanted = std::max(duration_s / BASE_LINES, MIN_SECONDS_PER_LINE);
    if (wanted >= MAX_BASE_SECONDS_PER_LINE)
        return MAX_BASE_SECONDS_PER_LINE;
    return grid_at_least(wanted);
}

std::int64_t fast_length(std::int64_t n)
{
    // Starts at 1 or above: the division loop below would never end on 0.
    for (std::int64_t candidate = std::max<std::int64_t>(n, 1);; ++candidate) {
        std::int64_t rest = candidate;
        for (const std::int64_t p : {2, 3, 5, 7, 11})
            while (rest % p == 0)
                rest /= p;
        if (rest == 1)
            return candidate;
    }
}

std::int64_t fft_frames(double sampling_rate_hz, double hz_per_pixel)
{
    const auto wanted = static_cast<std::int64_t>(std::ceil(sampling_rate_hz / hz_per_pixel));
    std::int64_t n = fast_length(std::max<std::int64_t>(2, wanted));
    // The next fast length can be odd as well, hence a loop: 25 moves to 27, then to 28.
    while (n % 2 != 0)
        n = fast_length(n + 1);
    return n;
}

int ffts_per_line(double seconds_per_line, std::int64_t frames, double sampling_rate_hz)
{
    const double fit = std::floor(seconds_per_line * sampling_rate_hz / static_cast<double>(frames));
    // The least of the fixed maximum, the FFTs that fit end to end, and the sample limit. A 10 s
    // line at 2.4 MHz fits 100 FFTs of 240000 frames, but 524288 / 240000 allows 2. An FFT longer
    // than its line still counts as one.
    const double most = std::min<double>({MAX_FFTS_PER_LINE, fit, static_cast<double>(MAX_SAMPLES_PER_LINE / frames)});
    return static_cast<int>(std::max(1.0, most));
}

ViewGeometry::ViewGeometry(double center_hz, double sampling_rate_hz, DateTime t0, double duration_s, double scaling)
    : center_hz_(center_hz)
    , sampling_rate_hz_(sampling_rate_hz)
    , f_low_(center_hz - sampling_rate_hz / 2)
    , f_high_(center_hz + sampling_rate_hz / 2)
    , t0_(t0)
    , duration_s_(std::max(duration_s, 0.0))
    , scaling_(scaling)
{
    if (!(sampling_rate_hz > 0))
        throw std::invalid_argument("the Spectrum view needs a sampling rate above 0 Hz");
    r0_ = base_hz_per_pixel(sampling_rate_hz);
    s0_ = base_seconds_per_line(duration_s_);
    // The power of ten above r0 is a multiple of each 1/2/5 resolution up to r0. With f0 on a
    // multiple of it, the pixel centres of those levels fall on multiples of their own Hz per
    // pixel. An r0 of 1000 gives a step of 10000.
    const double step = std::pow(10.0, std::floor(std::log10(r0_)) + 1);
    f0_ = std::floor(f_low_ / step) * step;
    resolutions_hz_ = grid_values(MIN_HZ_PER_PIXEL, r0_);
    std::reverse(resolutions_hz_.begin(), resolutions_hz_.end());
}

std::vector<double> ViewGeometry::resolutions_s() const
{
    // Built on each call because grow() can add coarser levels. One hour allows up to 36 s per
    // line, so 20 is the coarsest; taking at least s0 as the bound keeps the base level on offer
    // for short recordings.
    std::vector<double> values =
        grid_values(MIN_SECONDS_PER_LINE, std::max(s0_, duration_s_ / MIN_ZOOMED_OUT_LINES));
    std::reverse(values.begin(), values.end());
    return values;
}

std::vector<double> ViewGeometry::zoom_levels_x() const
{
    std::vector<double> zooms;
    // Same order as resolutions_hz_, since level() uses an index into these zooms as an index into
    // the resolutions. The base maps to scaling_, half its Hz per pixel to twice that.
    for (const double r : resolutions_hz_)
        zooms.push_back(r0_ / r * scaling_);
    return zooms;
}

std::vector<double> ViewGeometry::zoom_levels_y() const
{
    std::vector<double> zooms;
    for (const double s : resolutions_s())
        zooms.push_back(s0_ / s * scaling_);
    return zooms;
}

namespace {

// Index of the factor nearest to zoom; ties and NaN to the coarser (earlier).
std::size_t nearest(const std::vector<double>& zooms, double zoom)
{
    if (!(zoom > zooms.front()))
        return 0;
    if (zoom >= zooms.back())
        return zooms.size() - 1;
    std::size_t best = 0;
    for (std::size_t i = 1; i < zooms.size(); ++i)
        if (std::abs(zooms[i] - zoom) < std::abs(zooms[best] - zoom))
            best = i;
    return best;
}

} // namespace

Level ViewGeometry::level(double zoom_x, double zoom_y) const
{
    const std::vector<double> times = resolutions_s();
    return level_of(resolutions_hz_[nearest(zoom_levels_x(), zoom_x)], times[nearest(zoom_levels_y(), zoom_y)]);
}

Level ViewGeometry::level_of(double hz_per_pixel, double seconds_per_line) const
{
    const auto columns = static_cast<std::int64_t>(std::floor((f_high_ - f0_) / hz_per_pixel)) + 1;
    // The small deduction stops a quotient that rounding left just above a whole number from
    // adding a line. A duration of 0 still makes one line.
    const auto lines = static_cast<std::int64_t>(std::ceil(duration_s_ / seconds_per_line - 1e-9));
    return {hz_per_pixel, seconds_per_line, columns, std::max<std::int64_t>(1, lines)};
}

void ViewGeometry::grow(double duration_s)
{
    // s0_ stays as laid out, so a date keeps its y at a given zoom while the recording gets
    // longer.
    duration_s_ = std::max(duration_s_, duration_s);
}

double ViewGeometry::pixel_hz(const Level& level, double u) const
{
    return f0_ + u * level.hz_per_pixel;
}

std::int64_t ViewGeometry::pixel_of_hz(const Level& level, double frequency_hz) const
{
    return static_cast<std::int64_t>(std::nearbyint((frequency_hz - f0_) / level.hz_per_pixel));
}

bool ViewGeometry::in_band(double frequency_hz) const
{
    return f_low_ <= frequency_hz && frequency_hz < f_high_;
}

double ViewGeometry::hz_per_pixel_at(double zoom_x) const
{
    return r0_ * scaling_ / zoom_x;
}

double ViewGeometry::seconds_per_line_at(double zoom_y) const
{
    return s0_ * scaling_ / zoom_y;
}

double ViewGeometry::x_to_hz(double x, double zoom_x) const
{
    return f0_ + std::floor(x / scaling_) * hz_per_pixel_at(zoom_x);
}

double ViewGeometry::hz_to_x(double frequency_hz, double zoom_x) const
{
    return (std::nearbyint((frequency_hz - f0_) / hz_per_pixel_at(zoom_x)) + 0.5) * scaling_;
}

double ViewGeometry::x_to_continuous_hz(double x, double zoom_x) const
{
    // The half pixel makes this agree with x_to_hz in the middle of a pixel: with a scaling of 2,
    // x = 7 gives 3.5 - 0.5 = 3, the pixel's index.
    return f0_ + (x / scaling_ - 0.5) * hz_per_pixel_at(zoom_x);
}

double ViewGeometry::tuning_step_hz(double zoom_x, double finest_step_hz, double min_spacing_px) const
{
    const double hz_per_screen_pixel = hz_per_pixel_at(zoom_x) / scaling_;
    return tuning_step_at_least(std::max(finest_step_hz, hz_per_screen_pixel * min_spacing_px));
}

std::optional<double> ViewGeometry::x_to_tuned_hz(double x, double zoom_x, double step_hz) const
{
    const double centre_hz = x_to_hz(x, zoom_x);
    if (!in_band(centre_hz))
        return std::nullopt;
    double tuned_hz = std::nearbyint(x_to_continuous_hz(x, zoom_x) / step_hz) * step_hz;
    // Rounding can cross a band edge. With f_low at 1030 Hz and a step of 100, a click at 1040
    // rounds to 1000 and is moved to 1100.
    if (tuned_hz < f_low_)
        tuned_hz += step_hz;
    else if (tuned_hz >= f_high_)
        tuned_hz -= step_hz;
    // A step wider than the band may have no multiple inside it; the centre of the clicked pixel
    // is then the answer.
    return in_band(tuned_hz) ? tuned_hz : centre_hz;
}

std::pair<double, double> ViewGeometry::player_marker_radii(double passband_reach_hz, double zoom_x) const
{
    using namespace constants;
    const double reach = passband_reach_hz / hz_per_pixel_at(zoom_x) * scaling_;
    double inner = SPECTRUM_PLAYER_MARKER_INNER_OVER_PASSBAND * reach;
    inner = std::max(inner, SPECTRUM_PLAYER_MARKER_MIN_INNER_RADIUS_PX * scaling_);
    inner = std::min(inner, SPECTRUM_PLAYER_MARKER_MAX_INNER_RADIUS_PX * scaling_);
    return {inner, SPECTRUM_PLAYER_MARKER_OUTER_OVER_INNER * inner};
}

double ViewGeometry::line_start_s(const Level& level, std::int64_t j) const
{
    return static_cast<double>(j) * level.seconds_per_line;
}

DateTime ViewGeometry::y_to_date(double y, double zoom_y) const
{
    // zoom_y already includes the scaling, so y / zoom_y counts lines of the base level.
    const double seconds = y / zoom_y * s0_;
    return t0_ + std::chrono::microseconds(static_cast<std::int64_t>(std::nearbyint(seconds * 1e6)));
}

double ViewGeometry::date_to_y(DateTime date, double zoom_y) const
{
    return seconds_between(t0_, date) / s0_ * zoom_y;
}

double ViewGeometry::height(double zoom_y) const
{
    return static_cast<double>(level_of(r0_, seconds_per_line_at(zoom_y)).lines) * scaling_;
}

double ViewGeometry::width(double zoom_x) const
{
    return static_cast<double>(level_of(hz_per_pixel_at(zoom_x), s0_).columns) * scaling_;
}

std::vector<double> ViewGeometry::measurement_starts(const Level& level, std::int64_t j) const
{
    const std::int64_t frames = fft_frames(sampling_rate_hz_, level.hz_per_pixel);
    const int count = ffts_per_line(level.seconds_per_line, frames, sampling_rate_hz_);
    const double fft_s = static_cast<double>(frames) / sampling_rate_hz_;
    const double begin = line_start_s(level, j);
    const double share = level.seconds_per_line / count;
    std::vector<double> starts(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        starts[static_cast<std::size_t>(i)] = begin + (i + 0.5) * share - fft_s / 2;
    return starts;
}

Recording::Recording(std::vector<FileRecord> files, double sampling_rate_hz)
    : sampling_rate_hz_(sampling_rate_hz)
{
    for (FileRecord& file : files)
        if (file.frames > 0) {
            // starts_ runs parallel to files_, so an index found by the binary search in
            // measurement() fits both. Files without frames enter neither.
            starts_.push_back(file.start);
            files_.push_back(std::move(file));
        }
}

Recording Recording::of_files(const std::vector<recording_files::FileEntry>& files, DateTime t0,
                              double sampling_rate_hz)
{
    std::vector<FileRecord> records;
    records.reserve(files.size());
    for (const recording_files::FileEntry& entry : files)
        records.push_back({entry.path.value_or(std::string()), seconds_between(t0, entry.date), entry.frames,
                           entry.accessible && entry.path.has_value()});
    return Recording(std::move(records), sampling_rate_hz);
}

double Recording::start_s() const
{
    return files_.empty() ? 0 : files_.front().start;
}

double Recording::end_s() const
{
    if (files_.empty())
        return 0;
    return files_.back().start + static_cast<double>(files_.back().frames) / sampling_rate_hz_;
}

std::optional<Measurement> Recording::measurement(double start_s, std::int64_t frames) const
{
    auto index = static_cast<std::ptrdiff_t>(std::upper_bound(starts_.begin(), starts_.end(), start_s) - starts_.begin()) - 1;
    if (index < 0) {
        // An FFT that begins before the first file but reaches into it is moved to the file's
        // start, so the first line is not lost.
        if (files_.empty() || start_s + static_cast<double>(frames) / sampling_rate_hz_ <= starts_.front())
            return std::nullopt;
        index = 0;
        start_s = starts_.front();
    }
    const FileRecord& file = files_[static_cast<std::size_t>(index)];
    // The length test also keeps the upper bound of the clamp below from going negative.
    if (!file.accessible || file.frames < frames)
        return std::nullopt;
    auto offset = static_cast<std::int64_t>(std::nearbyint((start_s - file.start) * sampling_rate_hz_));
    if (offset >= file.frames)
        return std::nullopt;
    // A window running over the file's end is shifted back, not shortened: 400 frames at offset
    // 900 of a 1000-frame file are read from 600.
    offset = std::clamp<std::int64_t>(offset, 0, file.frames - frames);
    return Measurement{{file.path, offset, frames}};
}

std::vector<Measurement> line_measurements(const ViewGeometry& geometry, const Recording& recording, const Level& level,
                                           std::int64_t j)
{
    std::vector<Measurement> measurements;
    if (j < 0 || j >= level.lines)
        return measurements;
    const std::int64_t frames = fft_frames(geometry.sampling_rate_hz(), level.hz_per_pixel);
    // FFTs that fall into a gap are left out, so a line can have fewer measurements than starts,
    // or none.
    for (const double start : geometry.measurement_starts(level, j))
        if (std::optional<Measurement> m = recording.measurement(start, frames))
            measurements.push_back(std::move(*m));
    return measurements;
}

} // namespace spectrum_geometry
