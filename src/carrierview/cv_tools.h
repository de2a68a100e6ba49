// Tools every carrier-view module shares: the key a stored view is filed
// under, the generation parameters of a stored entry, the dating of rows,
// and the grey values, peak bin and SNR of a row.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"

#include "base/json_value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cv_tools {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;  // UTC
using Json = json_value::Json;

// Default grid of carrier-view frequencies, kHz.
inline constexpr double FREQUENCY_STEP_KHZ = 0.1;
// Grid of the frequency a click on a view without channels starts from, kHz.
inline constexpr double PRESET_STEP_KHZ = 0.5;
// Entry mark: rows are dated by the middle of their windows.
inline constexpr const char* ROW_DATES_CENTRED = "row_dates_centred";

// The range a view was asked for; `end` is a text marker while a view is live.
struct TimeRange {
    DateTime begin;
    std::variant<DateTime, std::string> end;
};

// --- keys and parameters ---------------------------------------------------

// A number as it is held: an integer in digits, a real in its shortest
// round-trip form with a point or exponent. Throws for a non-number.
std::string number_text(const Json& number);
// "2024-01-05 18:00:00+00:00", with ".%06d" microseconds where not zero.
std::string key_date_text(DateTime date);

std::string get_datakey(const Json& norm_frequency_khz, const Json& resolution_hz, const Json& resolution_seconds,
                        const Json& bandwidth_hz, const TimeRange& time_range, bool diversity = false);
// Key of a view made with `parameters` (a generation-parameters map).
std::string datakey_of(const Json& norm_frequency_khz, const Json& parameters, const TimeRange& time_range);
// Key of a stored entry, whose dates are "%Y-%m-%d %H:%M:%S.%f" texts (a
// `time_end` that is no date is a marker and enters the key unchanged).
std::string get_datakey_from_storage(const Json& entry);
// Generation parameters a stored entry was made with.
Json parameters_of(const Json& entry);
// Frequency on the step grid, kHz; an integer where whole. `frequency_khz`
// is a number or the text of one; throws std::invalid_argument otherwise.
Json round_frequency_khz(const Json& frequency_khz, double step_khz = FREQUENCY_STEP_KHZ);

// The analysis's band narrowed to the frequency grid inside it, kHz.
std::pair<Json, Json> frequency_band_khz(const data_container::DataContainer& data_container);
// A click's frequency on the preset grid, kept inside `band_khz`.
Json preset_frequency_khz(const Json& frequency_khz, const std::pair<Json, Json>& band_khz);
// Keys of the stored views within `width_hz` / 2 of the frequency, nearest
// first, the storage's order among equal distances.
std::vector<std::string> views_near(const Json& carrierview_datastorage, double frequency_khz, double width_hz = 0);
// One line for a list of views: "Res: 0.1Hz/10s - BW: 200Hz - Time: 12:00...14:30".
std::string get_friendly_description(const Json& d, bool with_frequency = false);
// "1080", or "531-1602 (12)"; throws std::invalid_argument when empty.
std::string describe_frequencies(std::span<const Json> frequencies_khz);
// The stretch of the recording whose files are still there; none when no file is.
std::optional<std::pair<DateTime, DateTime>> get_available_time_span(const data_container::DataContainer& data_container);

// Seconds of recording one row of the entry is the spectrum of.
double row_window_seconds(const Json& entry);
// Dates rows by the middle of their windows, once; entries already marked
// are left alone (kept with the companion file, which dates old entries so).
using info_data::centre_row_dates;

// --- grey rows and SNR -----------------------------------------------------

// Rows x bins grey bytes, with each row's peak bin and SNR in dB.
struct GreyRows {
    std::size_t rows = 0;
    std::size_t bins = 0;
    std::vector<std::uint8_t> grey;  // row-major
    std::vector<int> peak_bins;
    std::vector<double> snr_db;
};
struct GreyRow {
    std::vector<std::uint8_t> grey;
    int peak_bin = 0;
    double snr_db = 0;
};

// `magnitude` rows x `bins` non-negative magnitudes, row-major; bins >= 1.
GreyRows grey_rows(std::span<const float> magnitude, std::size_t bins);
GreyRow grey_row(std::span<const float> magnitude);
// Normalised values to grey: the lower half black, the upper half 0..255.
std::vector<std::uint8_t> spectrum_to_pixels(std::span<const float> spectrum_norm);
std::vector<std::uint8_t> spectrum_to_pixels(std::span<const double> spectrum_norm);
// Peak of each row above its noise baseline, dB.
std::vector<double> rows_snr_db(std::span<const float> magnitude, std::size_t bins);

// Weight 0..1 of an SNR under a contrast (fields `db_min`, `db_hil` in dB),
// rounded to three decimals; 0 where the contrast has no span.
template <typename ContrastT>
double snr_factor(double snr_db, const ContrastT& contrast)
{
    const double span = contrast.db_hil - contrast.db_min;
    if (!(span > 0))
        return snr_db >= contrast.db_hil ? 1.0 : 0.0;
    const double f = std::clamp((snr_db - contrast.db_min) / span, 0.0, 1.0);
    return std::nearbyint(f * 1000.0) / 1000.0;
}

}  // namespace cv_tools
