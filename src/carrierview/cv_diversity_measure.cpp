/*
 * Finds diversity settings from the rows of a stored carrier view instead of from samples. Each of
 * the three measurements calls _rows, which checks that the entry suits the request, has
 * _covered_rows choose the rows inside the time and frequency range, and reads them as two complex
 * spectra with every bin's offset from the measured frequency. The routines of `diversity` then
 * work on these and a prepared result record. A view found unsuitable at any of these checks gives
 * none, which is distinct from a record whose success is false.
 */
#include "carrierview/cv_diversity_measure.h"

#include "base/helpers_dates.h"
#include "base/debug.h"
#include "carrierview/cv_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <exception>
#include <stdexcept>
#include <string>

namespace cv_diversity_measure {

using cv_diversity_store::DiversityFile;

namespace {

// The band of Max without a bandwidth, and the carrier filter of Opt: the
// samples' measurements use the same.
constexpr double CARRIER_BANDWIDTH_HZ = 0.5;

// Index of the first date of the ascending `dates` for which `before` is false.
template <typename Before>
std::size_t insertion_point(const Json& dates, Before before)
{
    // Only the dates probed are parsed, about ten of a thousand. `before` must be true for a
    // leading run of the dates and false after it.
    std::size_t lo = 0;
    std::size_t hi = dates.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (before(helpers::string_to_date(dates[mid].get_ref<const std::string&>())))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The entry's bin width, or none when it is unusable.
std::optional<double> resolution_of(const Json& entry)
{
    const auto it = entry.find("resolution_hz");
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    const double resolution_hz = it->get<double>();
    // Negated so that NaN is refused together with zero and negative widths.
    if (!(resolution_hz > 0) || !std::isfinite(resolution_hz))
        return std::nullopt;
    return resolution_hz;
}

// A record starts as a failure with balance and phase 0, so it is complete before a result routine
// touches it. The coherence and clamped fields exist only with `opt`.
Json fresh_record(double norm_frequency_khz, bool opt)
{
    Json record = {{"norm_frequency_khz", norm_frequency_khz},
                   {"success", false},
                   {"status", std::string(diversity::NOT_ENOUGH_DATA_STATUS)},
                   {"balance", 0},
                   {"phase", 0}};
    if (opt) {
        record["coherence"] = 0.0;
        record["clamped"] = false;
    }
    record["source"] = SOURCE;
    return record;
}

}  // namespace

std::optional<std::tuple<DiversityFile, std::size_t, std::vector<double>>> _covered_rows(
    const Json& entry, const DataDir& data_dir, DateTime date, int seconds, double frequency_offset_sdr_hz,
    double centre_offset_hz, double half_width_hz)
{
    const auto path = cv_diversity_store::path_of(entry, data_dir);
    const auto resolution_hz = resolution_of(entry);
    if (!path || !resolution_hz)
        return std::nullopt;
    DiversityFile file(*path);
    if (!file.width() || file.size() < MIN_ROWS)
        return std::nullopt;

    // Rows are dated by the middle of their windows: a row is covered when
    // its whole window lies inside the seconds read.
    const double window_seconds = cv_tools::row_window_seconds(entry);
    // A window longer than the reading leaves no room for a row; the negated form also stops NaN
    // before it reaches llround.
    if (!(window_seconds <= seconds))
        return std::nullopt;
    // For 60 seconds from 12:00:00 and a window of 4 seconds, rows dated 12:00:02 to 12:00:58
    // qualify, both ends included.
    const auto half_window = std::chrono::microseconds(std::llround(window_seconds / 2 * 1e6));
    const DateTime lowest_date = date + half_window;
    const DateTime highest_date = date + std::chrono::seconds(seconds) - half_window;
    const Json& dates = entry.at("date_list");
    const std::size_t first = insertion_point(dates, [&](DateTime d) { return d < lowest_date; });
    // `<` finds the first date inside and `<=` the first one past the end, so stop is exclusive.
    // It is cut to the file's size because the entry may list more dates than the file has rows.
    const std::size_t stop =
        std::min(insertion_point(dates, [&](DateTime d) { return d <= highest_date; }), file.size());
    // Adding to `first` instead of subtracting from `stop` avoids an unsigned wrap when stop lies
    // before first.
    if (stop < first + MIN_ROWS)
        return std::nullopt;

    // Each row was made with the SDR offset of its own moment, the
    // measurement with that of `date`.
    std::vector<double> positions_hz(stop - first);
    // A carrier at 10 Hz, with an SDR offset of 3 Hz for the measurement and 5 Hz for the row, is
    // looked for at 8 Hz in that row.
    for (std::size_t r = 0; r < positions_hz.size(); ++r)
        positions_hz[r] = centre_offset_hz + frequency_offset_sdr_hz - file.sdr_offset_hz(first + r);

    const std::size_t width = *file.width();
    // Bin width / 2 is the row's zero frequency. With 8 bins of 0.5 Hz the bin centres run from
    // -2.0 to 1.5 Hz, so an even width reaches one bin less far upwards.
    const std::size_t half = width / 2;
    const double lowest_hz = -static_cast<double>(half) * *resolution_hz;
    const double highest_hz = static_cast<double>(width - 1 - half) * *resolution_hz;
    // Positions can differ from row to row, so the band must fit at both extremes; one row cut at
    // the edge rejects the whole view.
    const auto [lowest, highest] = std::minmax_element(positions_hz.begin(), positions_hz.end());
    if (*lowest - half_width_hz < lowest_hz || *highest + half_width_hz > highest_hz)
        return std::nullopt;
    return std::tuple{std::move(file), first, std::move(positions_hz)};
}

std::optional<_ViewRows> _rows(const Json& entry, const DataDir& data_dir, double norm_frequency_khz, DateTime date,
                               int seconds, double frequency_offset_sdr_hz, double centre_offset_hz,
                               double half_width_hz, std::optional<double> max_resolution_hz)
{
    if (!data_dir || !entry.contains("diversity"))
        return std::nullopt;
    const auto channel = entry.find("norm_frequency_khz");
    if (channel == entry.end() || !channel->is_number() || channel->get<double>() != norm_frequency_khz)
        return std::nullopt;
    const auto resolution_hz = resolution_of(entry);
    if (!resolution_hz || (max_resolution_hz && *resolution_hz > *max_resolution_hz))
        return std::nullopt;
    auto covered = _covered_rows(entry, data_dir, date, seconds, frequency_offset_sdr_hz, centre_offset_hz,
                                 half_width_hz);
    if (!covered)
        return std::nullopt;
    const auto& [file, first, positions_hz] = *covered;
    const std::size_t count = positions_hz.size();
    const std::size_t width = *file.width();

    // The file was indexed a moment ago, but it may have gone since or hold
    // a record that does not decode: then the samples are measured instead.
    cv_diversity_store::Rows rows;
    try {
        rows = file.read(first, first + count);
        // Thrown into the handler just below, so a short read takes the same way out as a failed
        // one.
        if (rows.rows != count || rows.width != width)
            throw std::runtime_error("fewer rows than indexed");
    } catch (const std::exception& error) {
        debug::debug_print("Carrier view diversity: the rows of " + file.path() +
                           " cannot be read, the samples are measured instead: " + error.what());
        return std::nullopt;
    }

    _ViewRows view;
    view.resolution_hz = *resolution_hz;
    view.rows = count;
    view.width = width;
    const std::size_t n = count * width;
    view.spectrum_a.resize(n);
    view.spectrum_b.resize(n);
    view.offset_hz.resize(n);
    // Integer halving before the conversion keeps the zero bin where _covered_rows puts it, for
    // odd widths too: 9 bins give 4, not 4.5.
    const double half = static_cast<double>(width / 2);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t row = r * width;
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t i = row + k;
            // Only the phase difference is stored, so A carries it whole and B is real; the angle
            // of a·conj(b) is then that difference.
            view.spectrum_a[i] = diversity::Sample(std::polar(double(rows.magnitude_a[i]), double(rows.phase_ab[i])));
            view.spectrum_b[i] = diversity::Sample(rows.magnitude_b[i], 0.0f);
            // With 8 bins of 0.5 Hz and a position of 0.25 Hz, bin 5 lies at (5 - 4) x 0.5 - 0.25
            // = 0.25 Hz. This aligns the rows on the measured frequency although their SDR offsets
            // may differ.
            view.offset_hz[i] = (static_cast<double>(k) - half) * *resolution_hz - positions_hz[r];
        }
    }
    return view;
}

// Reduces each row to one amplitude per channel and one phase difference. Powers add up over the
// band, so bins of 3 and 4 give an amplitude of 5. Summing a·conj(b) before taking its angle lets
// strong bins outweigh weak ones and avoids averaging angles across the jump at pi.
diversity::CarrierMeasurement _carrier(const _ViewRows& view_rows, double bandwidth_hz)
{
    // At least the nearest bin; a centre halfway between two takes both.
    const double reach_hz = std::max(bandwidth_hz, view_rows.resolution_hz) / 2;
    std::vector<double> amplitude_a(view_rows.rows);
    std::vector<double> amplitude_b(view_rows.rows);
    std::vector<double> angle(view_rows.rows);
    for (std::size_t r = 0; r < view_rows.rows; ++r) {
        double power_a = 0;
        double power_b = 0;
        std::complex<double> cross = 0;
        for (std::size_t i = r * view_rows.width; i < (r + 1) * view_rows.width; ++i) {
            if (!(std::abs(view_rows.offset_hz[i]) <= reach_hz))
                continue;
            const std::complex<double> a = view_rows.spectrum_a[i];
            const std::complex<double> b = view_rows.spectrum_b[i];
            power_a += std::norm(a);
            power_b += std::norm(b);
            cross += a * std::conj(b);
        }
        amplitude_a[r] = std::sqrt(power_a);
        amplitude_b[r] = std::sqrt(power_b);
        angle[r] = std::arg(cross);
    }
    return diversity::carrier_difference(amplitude_a, amplitude_b, angle);
}

Json _qrm_result(double norm_frequency_khz) { return fresh_record(norm_frequency_khz, true); }

std::optional<Json> strongest_carrier_settings(const Json& entry, const DataDir& data_dir, double norm_frequency_khz,
                                               DateTime date, int seconds, double frequency_offset_sdr_hz,
                                               double frequency_offset_carrier_hz,
                                               std::optional<double> meas_bandwidth_hz)
{
    const double bandwidth_hz = meas_bandwidth_hz.value_or(CARRIER_BANDWIDTH_HZ);
    // The rows must cover half the bandwidth on either side of the carrier. No limit on the bin
    // width is passed, and _carrier widens its reach to the nearest bin when bins are coarse.
    const auto view_rows = _rows(entry, data_dir, norm_frequency_khz, date, seconds, frequency_offset_sdr_hz,
                                 frequency_offset_carrier_hz, bandwidth_hz / 2);
    if (!view_rows)
        return std::nullopt;
    Json record = fresh_record(norm_frequency_khz, false);
    const auto carrier = _carrier(*view_rows, bandwidth_hz);
    diversity::strongest_carrier_result(record, carrier.strength_ch1, carrier.strength_ch2, carrier.phase);
    return record;
}

std::optional<Json> minimum_qrm_settings(const Json& entry, const DataDir& data_dir, double norm_frequency_khz,
                                         DateTime date, int seconds, double frequency_offset_sdr_hz,
                                         double frequency_offset_carrier_hz)
{
    // The view's rows are Blackman-windowed: a strong carrier leaks into the
    // bins beside it, so the ring must lie LEAKAGE_FREE_BINS of them away.
    const auto view_rows =
        _rows(entry, data_dir, norm_frequency_khz, date, seconds, frequency_offset_sdr_hz, frequency_offset_carrier_hz,
              diversity::QRM_RING_OUTER_HZ, diversity::QRM_RING_INNER_HZ / LEAKAGE_FREE_BINS);
    if (!view_rows)
        return std::nullopt;
    // At least half a bin, so that the nearest bin is marked even when bins are wider than the
    // carrier's own range.
    const double centre_hz = std::max(diversity::QRM_CARRIER_HZ, view_rows->resolution_hz / 2);
    // char instead of bool, because std::vector<bool> packs bits and has no contiguous array of
    // elements.
    std::vector<char> centre(view_rows->offset_hz.size());
    for (std::size_t i = 0; i < centre.size(); ++i)
        centre[i] = std::abs(view_rows->offset_hz[i]) <= centre_hz;
    Json record = _qrm_result(norm_frequency_khz);
    diversity::minimum_qrm_result(record, view_rows->spectrum_a, view_rows->spectrum_b, view_rows->offset_hz, centre,
                                  _carrier(*view_rows, CARRIER_BANDWIDTH_HZ));
    return record;
}

std::optional<Json> minimum_noise_passband_settings(const Json& entry, const DataDir& data_dir,
                                                    double norm_frequency_khz, DateTime date, int seconds,
                                                    double frequency_offset_sdr_hz,
                                                    double frequency_offset_carrier_hz, double passband_center_hz,
                                                    double passband_width_hz)
{
    // The view is centred on the passband instead of the carrier: a carrier offset of 5 Hz and a
    // passband centre of 1500 Hz give 1505 Hz. The offsets then count from the passband's middle,
    // so the result routine needs only its width, and no carrier is measured.
    const auto view_rows = _rows(entry, data_dir, norm_frequency_khz, date, seconds, frequency_offset_sdr_hz,
                                 frequency_offset_carrier_hz + passband_center_hz,
                                 diversity::passband_reach_hz(passband_width_hz));
    if (!view_rows)
        return std::nullopt;
    Json record = _qrm_result(norm_frequency_khz);
    diversity::minimum_noise_passband_result(record, view_rows->spectrum_a, view_rows->spectrum_b,
                                             view_rows->offset_hz, passband_width_hz);
    return record;
}

}  // namespace cv_diversity_measure
