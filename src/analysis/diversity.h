// Antenna diversity: the setting (phase, balance) that combines the two I/Q
// channels of a recording, its combiner weights, and the measurements that
// find a setting on the recorded samples (Max and Null on a carrier, Opt
// around a carrier, Opt beside the passband, the diversity map).
//
// The combiner is w_a·A + w_b·B with w_a = gain_a and w_b = gain_b·e^(jφ),
// φ the phase turning channel B. A balance is the text "A" or "B" (that
// antenna alone) or a signed ratio: above +1 antenna A is that many times
// stronger and turned down by it, below −1 antenna B is.
//
// Measurements start on the GUI thread through the *_background entries:
// with no samples to read the callback gets a "Not enough data" record at
// once; otherwise a background task measures in a pool worker and the
// callback gets its result record on the GUI thread at the scheduler's next
// tick. Records are JSON objects with their members in a fixed order.
#pragma once

#include "analysis/data_container.h"

#include <Eigen/Core>
#include "base/json_value.h"

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diversity {

using Value = json_value::Json;
using Sample = std::complex<float>;
using Samples = std::vector<Sample>;
using ResultCallback = std::function<void(const Value& result)>;
using LoadInstructions = std::vector<data_container::LoadInstruction>;

// ---- setting and combiner weights -------------------------------------------

// Seconds the player controller keeps between the end of a measured stretch
// and the end of the recording, besides the measurement's own length.
inline constexpr int MEASUREMENT_MARGIN_SECONDS = 1;

inline constexpr std::string_view MAP_OPTIMIZATION_MAX = "max";
inline constexpr std::string_view MAP_OPTIMIZATION_NC = "nc";
// What the map's MAX column sets, with its title; membership makes a valid optimization.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> MAP_OPTIMIZATION_TITLES{
    {{MAP_OPTIMIZATION_MAX, "MAX"}, {MAP_OPTIMIZATION_NC, "OPT"}}};
// Measurement kind → its length preference in section "player".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> MEASUREMENT_SECONDS_PREFS{
    {{"max", "diversity_seconds_max_map"},
     {"carrier", "diversity_seconds_nc_carrier"},
     {"passband", "diversity_seconds_nc_passband"}}};

// (gain_a, gain_b), each in 0..1. Throws std::invalid_argument for a balance
// that is neither "A", "B" nor a number.
std::pair<double, double> channel_gains(const Value& balance);
// (w_a, w_b) of the combiner; phase in degrees.
std::pair<std::complex<double>, std::complex<double>> combiner_weights(double phase_deg, const Value& balance);
// The phase turned by 180 degrees within −180..180 (Inv and Null).
double inverted_phase(double phase);
// (phase, balance) the map applies for a carrier record: the optimized pair
// when the record has `optimized_phase`. Throws nlohmann's out_of_range when
// a member it picks is missing.
std::pair<Value, Value> map_carrier_setting(const Value& carrier);
// Seconds a measurement of kind "max", "carrier" or "passband" reads: the
// player preference truncated and clamped to 10..60 (a stored value that is
// no number counts as missing). Throws std::out_of_range for another kind.
int measurement_seconds(std::string_view measurement);
// The optimization chosen for new maps: "max" or "nc" ("nc" for anything else stored).
std::string map_optimization();
// What a map record was made with: its `optimization` when "max" or "nc", else "max".
std::string map_optimization_of(const Value& map_measurement);

// ---- measurement records and launch ------------------------------------------

inline constexpr std::string_view NOT_ENOUGH_DATA_STATUS = "Not enough data";
inline constexpr std::string_view RECORDING_GONE_STATUS = "That part of the recording is no longer there";
inline constexpr std::string_view RECORDING_UNREADABLE_STATUS = "The recording could not be read";
inline constexpr std::string_view UNUSABLE_STATUS = "The measurement gave no usable result";
inline constexpr std::string_view NO_SIGNAL_STATUS = "No signal on either channel";
inline constexpr std::string_view NO_CARRIER_STATUS = "No carrier, and no shared noise to cancel";
inline constexpr std::string_view NOTHING_TO_CANCEL_STATUS = "No signal in the passband, and no shared noise to cancel";

// Max (and Null, which the caller inverts): record {norm_frequency_khz,
// success, status, balance, phase}. `meas_bandwidth_hz`: the band kept
// around the carrier, none for 0.5 Hz.
void find_strongest_carrier_settings_background(const ResultCallback& callback,
                                                const data_container::DataContainer& data_container,
                                                const Value& norm_frequency_khz, data_container::DateTime date,
                                                int num_seconds, double frequency_offset_sdr_hz,
                                                double frequency_offset_carrier_hz,
                                                std::optional<double> meas_bandwidth_hz = std::nullopt);
// Opt around a carrier: record {norm_frequency_khz, success, status, balance,
// phase, coherence, clamped}.
void find_minimum_qrm_settings_background(const ResultCallback& callback,
                                          const data_container::DataContainer& data_container,
                                          const Value& norm_frequency_khz, data_container::DateTime date,
                                          int num_seconds, double frequency_offset_sdr_hz,
                                          double frequency_offset_carrier_hz);
// Opt beside the passband: record as for Opt around a carrier.
void find_minimum_noise_passband_settings_background(const ResultCallback& callback,
                                                     const data_container::DataContainer& data_container,
                                                     const Value& norm_frequency_khz, data_container::DateTime date,
                                                     int num_seconds, double frequency_offset_sdr_hz,
                                                     double frequency_offset_carrier_hz, double passband_center_hz,
                                                     double passband_width_hz);
// The diversity map of the listed channels (kHz, an integer or a real each)
// with their SDR offsets (Hz): record {success, status, measurements,
// norm_frequency_khz, optimization[, max_carriers]}; `measurements` maps
// each frequency key to its carriers {carrier_frequency_khz, balance, phase,
// optimized_phase, optimized_balance, amplitude, snr_db}.
void find_strongest_carrier_map_background(const ResultCallback& callback,
                                           const data_container::DataContainer& data_container,
                                           data_container::DateTime date, int num_seconds,
                                           const Value& norm_frequency_khz, const std::vector<Value>& norm_frequency_list,
                                           const std::vector<double>& sdr_offset_list,
                                           int num_carriers_per_frequency = 4);

// ---- the measurements (pool workers run them) ---------------------------------

Value find_strongest_carrier_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                      double center_frequency_hz, double sampling_rate_hz,
                                      double frequency_offset_sdr_hz, double frequency_offset_carrier_hz,
                                      std::optional<double> meas_bandwidth_hz = std::nullopt);
Value find_minimum_qrm_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                double center_frequency_hz, double sampling_rate_hz, double frequency_offset_sdr_hz,
                                double frequency_offset_carrier_hz);
Value find_minimum_noise_passband_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                           double center_frequency_hz, double sampling_rate_hz,
                                           double frequency_offset_sdr_hz, double frequency_offset_carrier_hz,
                                           double passband_center_hz, double passband_width_hz);
Value find_strongest_carrier_map(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                 double center_frequency_hz, double sampling_rate_hz,
                                 const std::vector<Value>& norm_frequency_list,
                                 const std::vector<double>& sdr_offset_list, int num_carriers_per_frequency = 4,
                                 std::string_view optimization = MAP_OPTIMIZATION_MAX);

// ---- results from values and bins (also for the carrier-view measurement) ----

// (strength of A, strength of B, phase of A against B in degrees).
struct CarrierMeasurement {
    double strength_ch1 = 0;
    double strength_ch2 = 0;
    double phase = 0;
};

// Weighted means of per-moment amplitudes and of the phase difference
// (radians in −π..π); equal lengths n ≥ 1.
CarrierMeasurement carrier_difference(std::span<const double> amp1, std::span<const double> amp2,
                                      std::span<const double> angle_diff);
// Fills success, status, phase and balance of Max into `result`; reads the
// balance reach from the preferences.
Value& strongest_carrier_result(Value& result, double strength_ch1, double strength_ch2, double phase);
// Opt from the bins of both channels: offsets in Hz from the carrier,
// `centre` marks the carrier's own bins.
Value& minimum_qrm_result(Value& result, std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                          std::span<const double> offset_hz, std::span<const char> centre,
                          const CarrierMeasurement& carrier);
// How far from the passband's middle Opt beside the passband looks, Hz.
double passband_reach_hz(double passband_width_hz);
// Opt beside the passband from the bins; offsets in Hz from the passband's middle.
Value& minimum_noise_passband_result(Value& result, std::span<const Sample> spectrum_ch1,
                                     std::span<const Sample> spectrum_ch2, std::span<const double> offset_hz,
                                     double passband_width_hz);
// The balance reach set in Setup ("player", "diversity_balance_max"), 2 to
// diversity_balance_limit: what every balance control and solution reads.
int balance_reach();
// Half-width of the map diagram's balance axis.
long long map_balance_range(const Value& measurements, long long balance_max, long long balance_limit);

// ---- constants of the measurements ---------------------------------------------

inline constexpr int MIN_FILTER_TAPS = 127;
inline constexpr double QRM_RING_INNER_HZ = 5.0;
inline constexpr double QRM_RING_OUTER_HZ = 45.0;
inline constexpr double QRM_RING_REJECT_FRACTION = 0.1;
inline constexpr std::size_t QRM_RING_MIN_BINS = 64;
inline constexpr double QRM_CARRIER_FACTOR = 20.0;
inline constexpr double QRM_DIAGONAL_LOADING = 0.001;
inline constexpr double NC_BAND_LINE_FACTOR = 20.0;
inline constexpr double NC_CHANCE_MARGIN = 10.0;
inline constexpr double QRM_CARRIER_HZ = 0.25;
inline constexpr double NC_BAND_SPACER_HZ = 100.0;
inline constexpr double NC_BAND_WIDTH_HZ = 100.0;
inline constexpr int CARRIER_SEARCH_HZ = 92;

// ---- building blocks, exposed for their tests ------------------------------------

namespace detail {

// Both channels of a stretch, frame for frame.
struct ChannelArrays {
    Samples a;
    Samples b;
};
// Reads the stretch; failures of the readers pass on.
ChannelArrays _load_samples(const LoadInstructions& load_instructions);
// The stretch, or the status of a recording gone or unreadable.
struct ReadResult {
    ChannelArrays samples;
    std::optional<std::string> status;
};
ReadResult _read_samples(const LoadInstructions& load_instructions);

// Working rate for a bandwidth: 1.2 × it, truncated.
long long _get_bandwidth_used(double bandwidth_hz);
// One libsoxr VHQ pass of a block by out/in.
Samples _resample_block_soxr(std::span<const Sample> data_iq_shift, double sample_rate_hz_in,
                             double sample_rate_hz_out);
// One pass to a nominal rate; answers the rate the data really carries.
std::pair<Samples, double> _resample_to(std::span<const Sample> data_iq, double sample_rate_hz_in,
                                        double sample_rate_hz_out);
// The first pass's rate of a two-pass reduction, 0 for one pass.
long long _get_intermediate_rate(double sample_rate_hz_in, double sample_rate_hz_out, double minimum_rate_hz = 0);
// Down to a nominal rate in one or two passes; answers the real rate.
std::pair<Samples, double> _downsample(std::span<const Sample> data_iq, double sample_rate_hz_in,
                                       double sample_rate_hz_out);

// The carrier filter's phase and strengths of two blocks with the carrier at DC.
CarrierMeasurement _measure_dc_carrier_difference(std::span<const Sample> iq_ch1, std::span<const Sample> iq_ch2,
                                                  double fs, double bandwidth_hz = 0.1,
                                                  std::optional<std::size_t> num_taps = std::nullopt);
// Taps the carrier filter gets for a block of `length` samples.
std::size_t _carrier_filter_taps(double fs, double bandwidth_hz, std::size_t length);
std::vector<double> _normalised_weight(std::span<const double> amplitude);
std::optional<std::string> _unusable_status(double strength_ch1, double strength_ch2, double phase);

// One carrier of AM carrier detection.
struct CarrierFind {
    std::int64_t bin_index = 0;
    double frequency_offset_hz = 0;
    double power = 0;
    double snr_db = 0;
    bool operator==(const CarrierFind&) const = default;
};
std::vector<CarrierFind> find_am_carriers(std::span<const Sample> fft_complex, double bin_width_hz,
                                          double false_alarm_rate_per_fft = 0.01, int min_bins = 1,
                                          bool allow_adjacent = true);
std::vector<CarrierFind> _merge_carriers(std::vector<CarrierFind> carrier_lists, std::size_t num_carriers);

// Noise covariance and noise-cancelling settings.
using Matrix2 = Eigen::Matrix2cd;
struct CrossSpectrum {
    Matrix2 matrix;
    std::size_t bins_used = 0;
};
// (phase degrees, balance, clamped); the balance is ≥ 1 or ≤ −1.
struct Setting {
    double phase = 0;
    double balance = 0;
    bool clamped = false;
    bool operator==(const Setting&) const = default;
};
std::vector<double> _bin_offsets_hz(std::size_t bin_count, double bin_width_hz);
std::vector<char> _ring(std::span<const double> offset_hz);
std::optional<CrossSpectrum> _cross_spectral_matrix(std::span<const Sample> bins_ch1, std::span<const Sample> bins_ch2,
                                                    double reject_fraction);
std::optional<CrossSpectrum> _ring_covariance(std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                                              std::span<const double> offset_hz);
std::optional<CrossSpectrum> _measure_noise_covariance(std::span<const Sample> spectrum_ch1,
                                                       std::span<const Sample> spectrum_ch2, double bin_width_hz);
std::pair<Samples, Samples> _without_lines(std::span<const Sample> bins_ch1, std::span<const Sample> bins_ch2);
Matrix2 _loading(const Matrix2& covariance);
Matrix2 _loaded(const Matrix2& covariance);
double _noise_coherence(const Matrix2& covariance);
bool _carrier_found(std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                    std::span<const char> centre, const Matrix2& noise);
std::optional<Setting> _solve_max_sinr(std::pair<std::complex<double>, std::complex<double>> signature,
                                       const Matrix2& covariance, double balance_max);
std::optional<Setting> _setting_from_weights(std::complex<double> a1, std::complex<double> a2, double balance_max);
std::optional<Setting> _noise_null_setting(const Matrix2& noise, double balance_max);
std::optional<std::string> _signature_status(const CarrierMeasurement& carrier);

// Opt setting (phase, balance) of one map carrier, none when Opt finds none.
std::optional<std::pair<Value, Value>> _map_carrier_nc_setting(std::span<const Sample> data_ch1,
                                                               std::span<const Sample> data_ch2, double sample_rate_hz,
                                                               const CarrierMeasurement& carrier);
// The key of a frequency in a map's measurements: "999", "999.0", "6070.5".
std::string frequency_key(const Value& frequency_khz);
// x rounded to n decimals as Python's round(x, n) does.
double round_to(double x, int decimals);

}  // namespace detail

}  // namespace diversity
