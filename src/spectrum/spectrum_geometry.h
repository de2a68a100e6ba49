// Geometry of the Spectrum view: zoom levels on 1/2/5 grids of Hz per pixel
// and seconds per line, tiles, FFT lengths, the conversions between widget
// pixels, frequencies and dates, click tuning, the player marker's donut, and
// the read windows of a line's FFTs. Plain computation, no GUI.
//
// Coordinates: x and y in widget pixels (y down), `scaling` widget pixels to a
// level pixel and a line; level pixel u is centred on f0 + u * Hz per pixel;
// times in seconds after the view's t0; dates UTC.
#pragma once

#include "recordings/recording_files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace spectrum_geometry {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr double MIN_HZ_PER_PIXEL = 10;
inline constexpr double MIN_SECONDS_PER_LINE = 0.1;
inline constexpr double MAX_BASE_SECONDS_PER_LINE = 10;
inline constexpr double BASE_WIDTH = 2000;
inline constexpr double BASE_LINES = 1000;
inline constexpr double MIN_ZOOMED_OUT_LINES = 100;
inline constexpr int TILE_WIDTH = 512;
inline constexpr int TILE_LINES = 64;
inline constexpr int MAX_FFTS_PER_LINE = 8;
inline constexpr std::int64_t MAX_SAMPLES_PER_LINE = 524288;

// Choices of the finest step in Hz a click in the view tunes in, and the
// bounds in dp of the least on-screen spacing of the tuning steps.
inline constexpr int FINEST_TUNING_STEPS_HZ[] = {10, 50, 100, 500, 1000};
inline constexpr int TUNING_STEP_SPACING_DP_MIN = 2;
inline constexpr int TUNING_STEP_SPACING_DP_MAX = 20;

// Ascending 1/2/5 values from low (> 0) to high, each bound within 1e-9
// relative; values rounded to 10 decimals. High is clamped to 1e15.
std::vector<double> grid_values(double low, double high);
// The smallest of 1, 2, 5 x 10^n not below value (> 0, else domain_error).
double grid_at_least(double value);
// The smallest of 10, 50, 100, 500, 1000, ... Hz not below hz (1e-9
// relative); 10 for NaN, at most 1e15 for huge or infinite hz.
double tuning_step_at_least(double hz);
double base_hz_per_pixel(double bandwidth_hz);
double base_seconds_per_line(double duration_s);
// The smallest length not below n whose prime factors are 2, 3, 5, 7, 11.
std::int64_t fast_length(std::int64_t n);
// Even fast FFT length, at least 2, whose bins are no wider than a pixel.
std::int64_t fft_frames(double sampling_rate_hz, double hz_per_pixel);
// FFTs that make one line: 1 to MAX_FFTS_PER_LINE.
int ffts_per_line(double seconds_per_line, std::int64_t frames, double sampling_rate_hz);

// (Hz per pixel, seconds per line): names a level in caches, tile sets, jobs.
using LevelKey = std::pair<double, double>;

struct Level {
    double hz_per_pixel = 0;
    double seconds_per_line = 0;
    std::int64_t columns = 0;
    std::int64_t lines = 1;

    LevelKey key() const { return {hz_per_pixel, seconds_per_line}; }
    std::int64_t tiles_x() const { return (columns + TILE_WIDTH - 1) / TILE_WIDTH; }
    std::int64_t tiles_y() const { return (lines + TILE_LINES - 1) / TILE_LINES; }
    bool operator==(const Level&) const = default;
};

// What the overview's Spectrum interface and scales ask of the geometry.
class Geometry {
public:
    virtual ~Geometry() = default;
    // Widget pixels per pixel of a level.
    virtual double scaling() const = 0;
    // The widget's height at that zoom.
    virtual double height(double zoom_y) const = 0;
    // f_low <= frequency_hz < f_high.
    virtual bool in_band(double frequency_hz) const = 0;
    virtual double hz_per_pixel_at(double zoom_x) const = 0;
    virtual double seconds_per_line_at(double zoom_y) const = 0;
    // The middle of the frequency's pixel.
    virtual double hz_to_x(double frequency_hz, double zoom_x) const = 0;
    // The frequency at x, between pixels too.
    virtual double x_to_continuous_hz(double x, double zoom_x) const = 0;
    // The step multiple a click at x tunes to; none outside the band.
    virtual std::optional<double> x_to_tuned_hz(double x, double zoom_x, double step_hz) const = 0;
    // The smallest step of 10, 50, 100, 500 Hz, 1 kHz, ... not finer than
    // finest_step_hz whose steps lie min_spacing_px screen pixels apart.
    virtual double tuning_step_hz(double zoom_x, double finest_step_hz, double min_spacing_px) const = 0;
    // Not bounded to the view.
    virtual DateTime y_to_date(double y, double zoom_y) const = 0;
    virtual double date_to_y(DateTime date, double zoom_y) const = 0;
};

// The geometry of one recording's Spectrum view: laid out once, only its
// duration grows. Throws std::invalid_argument for a sampling rate <= 0.
class ViewGeometry final : public Geometry {
public:
    ViewGeometry(double center_hz, double sampling_rate_hz, DateTime t0, double duration_s, double scaling = 1);

    double center_hz() const { return center_hz_; }
    double sampling_rate_hz() const { return sampling_rate_hz_; }
    double f_low() const { return f_low_; }
    double f_high() const { return f_high_; }
    DateTime t0() const { return t0_; }
    double duration_s() const { return duration_s_; }
    double scaling() const override { return scaling_; }
    double r0() const { return r0_; }
    double s0() const { return s0_; }
    double f0() const { return f0_; }
    // Coarsest first.
    const std::vector<double>& resolutions_hz() const { return resolutions_hz_; }
    std::vector<double> resolutions_s() const;
    // Ascending, one per resolution.
    std::vector<double> zoom_levels_x() const;
    std::vector<double> zoom_levels_y() const;
    Level base() const { return level_of(r0_, s0_); }

    // The level on offer nearest to the zoom factors (end levels beyond them).
    Level level(double zoom_x, double zoom_y) const;
    Level level_of(double hz_per_pixel, double seconds_per_line) const;
    // The recording is now duration_s long (never shrinks).
    void grow(double duration_s);

    double pixel_hz(const Level& level, double u) const;
    std::int64_t pixel_of_hz(const Level& level, double frequency_hz) const;
    bool in_band(double frequency_hz) const override;
    double hz_per_pixel_at(double zoom_x) const override;
    double seconds_per_line_at(double zoom_y) const override;
    double x_to_hz(double x, double zoom_x) const;
    double hz_to_x(double frequency_hz, double zoom_x) const override;
    double x_to_continuous_hz(double x, double zoom_x) const override;
    double tuning_step_hz(double zoom_x, double finest_step_hz, double min_spacing_px) const override;
    std::optional<double> x_to_tuned_hz(double x, double zoom_x, double step_hz) const override;
    // (inner, outer) radii in screen pixels of the player marker's donut.
    std::pair<double, double> player_marker_radii(double passband_reach_hz, double zoom_x) const;
    double line_start_s(const Level& level, std::int64_t j) const;
    DateTime y_to_date(double y, double zoom_y) const override;
    double date_to_y(DateTime date, double zoom_y) const override;
    // In screen pixels, at the current duration; at least one line.
    double height(double zoom_y) const override;
    double width(double zoom_x) const;

    // When the FFTs of line j start, seconds after t0, ascending.
    std::vector<double> measurement_starts(const Level& level, std::int64_t j) const;

private:
    double center_hz_;
    double sampling_rate_hz_;
    double f_low_;
    double f_high_;
    DateTime t0_;
    double duration_s_;
    double scaling_;
    double r0_;
    double s0_;
    double f0_;
    std::vector<double> resolutions_hz_;
};

// One read of a measurement: [path, frame offset, frames].
struct ReadWindow {
    std::string path;
    std::int64_t offset = 0;
    std::int64_t frames = 0;
    bool operator==(const ReadWindow&) const = default;
};
// One FFT's reads, in order; a Recording answers exactly one.
using Measurement = std::vector<ReadWindow>;

struct FileRecord {
    std::string path;
    double start = 0;  // s after t0
    std::int64_t frames = 0;
    bool accessible = false;
};

// A recording's files as far as reading a moment goes; starts ascend.
class Recording {
public:
    Recording() = default;
    Recording(std::vector<FileRecord> files, double sampling_rate_hz);
    // Entries without a path are kept as unreadable records.
    static Recording of_files(const std::vector<recording_files::FileEntry>& files, DateTime t0,
                              double sampling_rate_hz);

    const std::vector<FileRecord>& files() const { return files_; }
    double sampling_rate_hz() const { return sampling_rate_hz_; }
    // 0 without files.
    double start_s() const;
    double end_s() const;
    // The one window of the file the FFT starting at start_s begins in, or
    // none (gap, gone, too short a file, past the end).
    std::optional<Measurement> measurement(double start_s, std::int64_t frames) const;

private:
    std::vector<FileRecord> files_;
    std::vector<double> starts_;
    double sampling_rate_hz_ = 1;
};

// The measurements of line j of a level: a read window for each FFT start
// the recording covers; none past the level's end.
std::vector<Measurement> line_measurements(const ViewGeometry& geometry, const Recording& recording, const Level& level,
                                           std::int64_t j);

} // namespace spectrum_geometry
