/*
 * Estimates how far a receiver's clock is off by measuring where carriers really lie against a
 * fixed 9 kHz raster. The built-in entry point picks a file and a start frame from the container
 * and hands them to the passive calculation, which sums one-second spectra, collects peaks near
 * the raster slots and fits a line through their deviations. The slope becomes the relative offset
 * in ppm and the intercept a constant offset in Hz. Problems come back as a Result with a title
 * and message; exceptions from the calculation are turned into one by the built-in entry point,
 * while a direct caller gets them unchanged.
 */
#include "analysis/sdr_clock_calibration.h"

#include "analysis/import_calibration.h"
#include "analysis/import_helpers.h"
#include "base/user_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <vector>

namespace sdr_clock_calibration {

namespace {

using Record = json_value::Json;

// First to last slot in 9 kHz steps gives 120 slots; the recorded band decides how many of them
// are used.
constexpr std::int64_t _RASTER_FIRST_HZ = 531000;
constexpr std::int64_t _RASTER_LAST_HZ = 1602000;
constexpr std::int64_t _RASTER_STEP_HZ = 9000;
// Searched on both sides of a slot, so 101 candidate frequencies per slot; this also limits the
// offset that can be detected.
constexpr std::int64_t _CARRIER_SEARCH_WINDOW_HZ = 50;
constexpr std::int64_t _EDGE_GUARD_HZ = 10000;
constexpr int _CALIBRATION_BLOCKS = 5;
// Serves three times: as the least number of slots, the least number of peaks, and the number of
// points at which outlier removal stops.
constexpr std::size_t _MINIMUM_SLOTS = 10;
constexpr double _MAXIMUM_FIT_RESIDUAL_HZ = 3.0;

Result failure(std::string title, std::string message)
{
    Result r;
    r.title = std::move(title);
    r.message = std::move(message);
    return r;
}

Result not_enough_data() { return failure("Calibration Error", "Not enough data available for calibration"); }

// A missing path counts as no file, and the error code overload turns file system errors into
// false instead of an exception.
bool is_regular_file(const std::optional<std::string>& path)
{
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace

// A clock error shifts a carrier in proportion to its frequency, so the highest slot leaves the
// search window first: 50 Hz at 1602000 Hz is about 31 ppm.
double _measurable_offset_ppm(double highest_slot_hz)
{
    return static_cast<double>(_CARRIER_SEARCH_WINDOW_HZ) / highest_slot_hz * 1000000;
}

Result calibrate_builtin(const data_container::DataContainer& dc)
{
    const auto& files = dc.file_list;
    if (files.empty() || !dc.sampling_rate_hz || !dc.center_frequency_hz)
        return not_enough_data();
    const std::size_t count = files.size();
    // Takes the middle file, the lower one for an even count: of 4 files, index 1. A single file
    // is read from its middle instead.
    const data_container::FileInfo* file = &files[(count - 1) / 2];
    std::int64_t start = count == 1 ? file->frames / 2 : 0;
    // When the middle file is not on disk, the first one marked accessible replaces it, read from
    // its beginning.
    if (!is_regular_file(file->path)) {
        const auto it = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.accessible; });
        if (it == files.end() || !it->path)
            return not_enough_data();
        file = &*it;
        start = 0;
    }
    const auto rate = static_cast<std::int64_t>(*dc.sampling_rate_hz);
    if (rate <= 0)
        return not_enough_data();
    const std::int64_t span = rate * _CALIBRATION_BLOCKS;
    // Moves the start back so that five seconds fit. At 1000000 frames per second, a single file
    // of 8000000 frames would start at 4000000 and is moved to 3000000; a file shorter than the
    // span is refused.
    if (start + span > file->frames) {
        start = file->frames - span;
        if (start < 0)
            return not_enough_data();
    }
    Result r;
    try {
        r = calculate_offset_passive(*file->path, file->file_format, dc.advanced_settings, start,
                                     _CALIBRATION_BLOCKS, rate, *dc.center_frequency_hz);
    } catch (const std::exception& e) {
        return failure("Calibration Error", e.what());
    }
    // The calculation leaves its failure titles empty, so the heading is set here.
    if (!r.success)
        r.title = "Built-in frequency calibration failed:";
    return r;
}

Result calculate_offset_passive(const std::string& filepath, const std::string& file_format,
                                const json_value::Json& advanced_settings, std::int64_t offset, int blocks,
                                std::int64_t sample_rate, double center_frequency)
{
    const double half = static_cast<double>(sample_rate) / 2;
    const std::int64_t hz_min = std::max<std::int64_t>(0, static_cast<std::int64_t>(center_frequency - half)) +
                                _EDGE_GUARD_HZ;
    const std::int64_t hz_max = static_cast<std::int64_t>(center_frequency + half) - _EDGE_GUARD_HZ;

    std::error_code ec;
    if (!std::filesystem::exists(filepath, ec))
        return failure("", "File " + user_text::isolated(filepath) + " does not exist");

    // One planned read per one-second block; the sum of the windowed magnitude
    // spectra, lowest frequency first.
    Record measurements = Record::array();
    for (int b = 0; b < blocks; ++b)
        measurements.push_back(Record::array({Record::array({filepath, offset + b * sample_rate, sample_rate})}));
    // A transform as long as the sample rate makes one bin exactly 1 Hz wide, which the lookup by
    // frequency below relies on.
    const Record job{{"fft_frames", sample_rate},
                     {"file_format", file_format},
                     {"advanced_settings", advanced_settings},
                     {"iq_channel_selection", "a"},
                     {"measurement_list", std::move(measurements)}};
    import_helpers::WorkData work_data(job);
    import_helpers::begin_job(work_data, job);
    const std::vector<double> fft_collect = import_calibration::acquire_data(job, work_data).first;
    import_helpers::end_job(work_data);

    std::vector<std::int64_t> freq_list;
    // The whole window must lie inside the guarded band, edges excluded.
    for (std::int64_t r = _RASTER_FIRST_HZ; r <= _RASTER_LAST_HZ; r += _RASTER_STEP_HZ)
        if (hz_min + _CARRIER_SEARCH_WINDOW_HZ <= r && r <= hz_max - _CARRIER_SEARCH_WINDOW_HZ - 1)
            freq_list.push_back(r);

    const auto index_offset = static_cast<std::int64_t>(center_frequency - half);
    const auto bins = static_cast<std::int64_t>(fft_collect.size());
    // Maps a frequency to its bin: centred on 1000000 Hz at a rate of 1000000, bin 0 is 500000 Hz
    // and 531000 Hz is bin 31000. Outside the spectrum it reads as 0.
    auto value_at = [&](std::int64_t hz) {
        const std::int64_t i = hz - index_offset;
        return i >= 0 && i < bins ? fft_collect[static_cast<std::size_t>(i)] : 0.0;
    };
    std::vector<double> carrier_table, slot_table, magnitude;
    for (const std::int64_t f : freq_list)
        for (std::int64_t ff = f - _CARRIER_SEARCH_WINDOW_HZ; ff <= f + _CARRIER_SEARCH_WINDOW_HZ; ++ff) {
            const double v = value_at(ff);
            // Strictly above both neighbours, so a flat top yields no peak; one slot may yield
            // several peaks or none.
            if (v > value_at(ff - 1) && v > value_at(ff + 1)) {
                carrier_table.push_back(static_cast<double>(ff));
                slot_table.push_back(static_cast<double>(f));
                magnitude.push_back(v);
            }
        }

    if (freq_list.size() < _MINIMUM_SLOTS)
        return failure("", "Not enough usable frequencies found (" + std::to_string(freq_list.size()) + ")");
    if (carrier_table.size() < _MINIMUM_SLOTS)
        return failure("", "Not enough carriers found (" + std::to_string(carrier_table.size()) + ")");

    // From 100 peaks on only the strongest tenth stays, in the order found.
    const std::size_t n = carrier_table.size() / 10;
    // With 250 peaks the strongest 25 stay; with 99 the tenth would be 9, too few, so all are
    // kept.
    if (n >= _MINIMUM_SLOTS) {
        std::vector<std::size_t> order(carrier_table.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return magnitude[a] > magnitude[b]; });
        order.resize(n);
        // Back to index order, which restores ascending frequency.
        std::sort(order.begin(), order.end());
        std::vector<double> carriers, slots;
        for (const auto i : order) {
            carriers.push_back(carrier_table[i]);
            slots.push_back(slot_table[i]);
        }
        carrier_table = std::move(carriers);
        slot_table = std::move(slots);
    }

    std::vector<double> deviation(carrier_table.size());
    for (std::size_t i = 0; i < deviation.size(); ++i)
        deviation[i] = carrier_table[i] - slot_table[i];
    auto residuals = [&](double m, double b) {
        std::vector<double> r(slot_table.size());
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = std::fabs(deviation[i] - (m * slot_table[i] + b));
        return r;
    };
    // Drops the point farthest from the line and fits again, since one outlier also distorts the
    // residuals of the others. 25 points take 15 rounds; exactly 10 are left untouched.
    while (slot_table.size() > _MINIMUM_SLOTS) {
        const auto [m, b] = import_calibration::fit_line(slot_table, deviation);
        const auto r = residuals(m, b);
        // a NaN residual (a degenerate fit) goes first
        const auto worst = std::max_element(r.begin(), r.end(),
                                            [](double x, double y) { return !std::isnan(x) && (std::isnan(y) || x < y); }) -
                           r.begin();
        // Both lists lose the same index, or slots and deviations would no longer pair up.
        slot_table.erase(slot_table.begin() + worst);
        deviation.erase(deviation.begin() + worst);
    }
    const auto [m, b] = import_calibration::fit_line(slot_table, deviation);
    const auto r = residuals(m, b);
    // A NaN residual fails this comparison too, so a degenerate fit is reported as inconsistent.
    const bool consistent =
        std::all_of(r.begin(), r.end(), [](double x) { return x <= _MAXIMUM_FIT_RESIDUAL_HZ; });
    if (!consistent)
        return failure("", "No consistent carrier pattern found. The sampling rate offset may be larger than this "
                           "method can measure (about " +
                               std::to_string(static_cast<long long>(std::nearbyint(
                                   _measurable_offset_ppm(static_cast<double>(freq_list.back()))))) +
                               " ppm for this recording); set the offset manually instead.");
    // Slope is Hz per Hz: deviations of 5 Hz at 500 kHz and 10 Hz at 1000 kHz give 0.00001, hence
    // 10 ppm with an absolute part of 0.
    Result ok;
    ok.success = true;
    ok.linear = m * 1000000;
    ok.absolute = b;
    return ok;
}

}  // namespace sdr_clock_calibration
