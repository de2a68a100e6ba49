// Max and Opt taken from a carrier view made with diversity data: the bins of
// its stored rows stand for the samples' spectra, wherever the view covers
// the channel, the seconds and the band a measurement reads. The estimators
// are those of the samples' measurements; no transform is computed. Each
// call opens the view's diversity data file afresh and keeps nothing.
#pragma once

#include "analysis/cv_diversity_store.h"
#include "analysis/diversity.h"
#include "base/helpers_dates.h"

#include "base/json_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace cv_diversity_measure {

using Json = json_value::Json;
using DateTime = helpers::DateTime;
using DataDir = std::optional<std::string>;

// Fewest view rows that must lie wholly inside the seconds measured.
inline constexpr std::size_t MIN_ROWS = 2;
// Fewest of the view's bins between the carrier and the inner edge of Opt's ring.
inline constexpr int LEAKAGE_FREE_BINS = 10;
// The `source` of a record measured on a view.
inline constexpr const char* SOURCE = "carrier view";

// The bins of a view that cover one measurement, (rows x width) row-major,
// rows in file order.
struct _ViewRows {
    // A = magnitude_a·e^(j·phase_ab), B = magnitude_b: B is the phase
    // reference, which is all the estimators need (A·conj(B), |A|², |B|²).
    std::vector<diversity::Sample> spectrum_a;
    std::vector<diversity::Sample> spectrum_b;
    // Each bin's distance from the measurement's centre in its own row, Hz.
    std::vector<double> offset_hz;
    double resolution_hz = 0;
    std::size_t rows = 0;
    std::size_t width = 0;
};

// The three measurements. `entry` is the view's stored entry, `data_dir` the
// folder its diversity data lies in (none without a companion file); the
// rest is what the samples' measurement would read: the channel (kHz), the
// first moment and the seconds read, the SDR offset at `date` and the
// carrier's offset from the channel (Hz). A filled result record, or none
// when the view does not cover the measurement.
std::optional<Json> strongest_carrier_settings(const Json& entry, const DataDir& data_dir, double norm_frequency_khz,
                                               DateTime date, int seconds, double frequency_offset_sdr_hz,
                                               double frequency_offset_carrier_hz,
                                               std::optional<double> meas_bandwidth_hz = std::nullopt);
std::optional<Json> minimum_qrm_settings(const Json& entry, const DataDir& data_dir, double norm_frequency_khz,
                                         DateTime date, int seconds, double frequency_offset_sdr_hz,
                                         double frequency_offset_carrier_hz);
// `passband_center_hz`: the passband's middle relative to the carrier.
std::optional<Json> minimum_noise_passband_settings(const Json& entry, const DataDir& data_dir,
                                                    double norm_frequency_khz, DateTime date, int seconds,
                                                    double frequency_offset_sdr_hz,
                                                    double frequency_offset_carrier_hz, double passband_center_hz,
                                                    double passband_width_hz);

// The view's bins of the band `half_width_hz` either side of
// `centre_offset_hz` over the seconds from `date`, or none when they are not
// all there (or the view's bins are wider than `max_resolution_hz`).
std::optional<_ViewRows> _rows(const Json& entry, const DataDir& data_dir, double norm_frequency_khz, DateTime date,
                               int seconds, double frequency_offset_sdr_hz, double centre_offset_hz,
                               double half_width_hz, std::optional<double> max_resolution_hz = std::nullopt);
// (file, first row, where the centre lies in each covered row from its
// middle bin in Hz), or none when the rows do not cover the measurement.
std::optional<std::tuple<cv_diversity_store::DiversityFile, std::size_t, std::vector<double>>> _covered_rows(
    const Json& entry, const DataDir& data_dir, DateTime date, int seconds, double frequency_offset_sdr_hz,
    double centre_offset_hz, double half_width_hz);
// The carrier over the rows through a filter `bandwidth_hz` wide (at least
// the nearest bin): strength of A, of B, phase of A against B in degrees.
diversity::CarrierMeasurement _carrier(const _ViewRows& view_rows, double bandwidth_hz);
// A fresh Opt result record.
Json _qrm_result(double norm_frequency_khz);

}  // namespace cv_diversity_measure
