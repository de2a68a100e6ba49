// The IF impulse-noise blanker: its settings model per settings group, the
// linear-prediction model with its pulse detector and gap filling, and the
// blanker the processing stage runs on every IF block.
#pragma once

#include "radio/audio_agc.h"

#include "base/json_value.h"

#include <array>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace noise_blanker {

using Complex = std::complex<double>;
// enabled, sensitivity, guard_ms, max_width_ms, max_blanked_pct, fill (in this order)
using Settings = json_value::Json;
// Settings group -> its settings.
using SettingsAll = std::map<std::string, Settings>;

// ---- settings model

// The settings groups of the audio AGC, the very same ones.
using audio_agc::GROUPS;
using audio_agc::GROUP_TITLES;
using audio_agc::group_of;

// (key, label, minimum, maximum, step, unit); the step is the slider's grain only
using Parameter = audio_agc::Parameter;

const std::array<Parameter, 4>& PARAMETERS();
inline constexpr std::array<const char*, 2> FILL_MODES{"interpolate", "zero"};
// Fill mode -> the title of its button: "Interpolate", "Zero".
const std::map<std::string, std::string>& FILL_TITLES();
inline constexpr double THRESHOLD_DB_LEAST = 30.0;  // at sensitivity 0
inline constexpr double THRESHOLD_DB_MOST = 10.0;   // at sensitivity 1

// Detection threshold, dB above the reference level: 30 - 20 * sensitivity.
double threshold_db(double sensitivity);
// Defaults of a group ("WFM" and "NFM" off); unknown or none: on.
Settings defaults(const std::optional<std::string>& group = std::nullopt);
// A complete, in-range record from anything; never throws.
Settings sanitize(const json_value::Json& settings, const std::optional<std::string>& group = std::nullopt);
// Every group of audio_agc::GROUPS() from a stored form, an all-groups record or anything else.
SettingsAll load_all(const json_value::Json& stored);
// Only what differs from each group's defaults, groups in GROUPS order.
json_value::Json to_store(const SettingsAll& settings_all);
// The all-groups record as one map in GROUPS order (what the radio is sent).
json_value::Json to_record(const SettingsAll& settings_all);

// ---- prediction model

inline constexpr int MODEL_ORDER = 32;
inline constexpr double MODEL_CLIP = 3.0;
inline constexpr double MODEL_CLIP_PERCENTILE = 95;
inline constexpr double MODEL_LOADING = 0.001;
inline constexpr std::size_t INTERPOLATE_MAX_SAMPLES = 1024;

// Buffers kept between blocks, so a block allocates nothing once the sizes
// have been seen.
class Workspace {
public:
    std::vector<double> real_a, real_b;
    std::vector<Complex> complex_a, complex_b;
    std::vector<Complex> levinson_f, levinson_b, levinson_t;
    // model and detector: samples as real and imaginary parts apart
    std::vector<double> split_re, split_im, forward_re, forward_im, backward_re, backward_im;
    // gap filling
    std::vector<Complex> segment, error, rhs, column, state, ahead, behind, reversed, conj_model;
};

// The prediction-error filter a0 = 1, a1 .. a_order; none when the block cannot be modelled.
std::optional<std::vector<Complex>> estimate_model(std::span<const Complex> data, int order = MODEL_ORDER);
std::optional<std::vector<Complex>> estimate_model(std::span<const Complex> data, int order, Workspace& ws);
// One non-negative value per sample, 0 at both ends; peaks at pulses.
std::vector<double> detector(std::span<const Complex> data, std::span<const Complex> model);
void detector(std::span<const Complex> data, std::span<const Complex> model, std::span<double> out, Workspace& ws);
// What the model makes of data[low, high) from the samples around it.
std::vector<Complex> interpolate(std::span<const Complex> data, std::span<const Complex> model, std::size_t low,
                                 std::size_t high);

namespace detail {
std::vector<Complex> extrapolate(std::span<const Complex> history, std::span<const Complex> model,
                                 std::size_t length);
std::vector<double> second_difference(std::span<const Complex> values);
std::vector<double> ramp(std::size_t length);
// Solves the Hermitian Toeplitz system with first column `column` by Levinson
// recursion; false for a singular leading minor or values that are not finite.
bool solve_toeplitz(std::span<const Complex> column, std::span<const Complex> rhs, std::span<Complex> x,
                    Workspace& ws);
}  // namespace detail

// ---- block processing

inline constexpr std::size_t FLOOR_BLOCKS = 10;
inline constexpr int MERGE_GAP = 2;
inline constexpr double BACKOFF_STEP_DB = 3.0;
inline constexpr double BACKOFF_MAX_DB = 40.0;
inline constexpr double BACKOFF_RELEASE_DB_PER_S = 6.0;
inline constexpr double REPORT_SECONDS = 1.0;

struct Report {
    double events_per_second = 0;
    double percent_blanked = 0;
    double backoff_db = 0;
};

struct Pulses {
    std::vector<std::size_t> starts, stops;
};

class NoiseBlanker {
public:
    explicit NoiseBlanker(const std::optional<Settings>& settings = std::nullopt);

    bool enabled() const;
    const Settings& settings() const { return settings_; }
    double backoff_db() const { return backoff_db_; }
    std::size_t history_size() const { return floor_history_.size(); }
    // sanitize(settings); history, back-off and counters stay.
    void set_settings(const Settings& settings);
    // A new stream: history, back-off and counters cleared; settings kept.
    void reset();
    // Stretches of detected > threshold joined across up to merge_gap samples,
    // at most max_width long.
    static Pulses find_pulses(std::span<const double> detected, double threshold, int merge_gap, int max_width);
    static void find_pulses(std::span<const double> detected, double threshold, int merge_gap, int max_width,
                            Pulses& out);
    // Blanks the pulses of the block in place; data[core_start, core_stop) is
    // the block's own part, the part counted. Answers the events counted.
    int process(std::span<Complex> data, double sample_rate, std::size_t core_start, std::size_t core_stop);
    // (events/s, % blanked, back-off dB) once 1 s of core samples was counted
    // since the last report; then the counters start again.
    std::optional<Report> take_report(double sample_rate);

    // Counters since the last report (for tests and the benchmark).
    std::int64_t events() const { return events_; }
    std::int64_t blanked_samples() const { return blanked_samples_; }
    std::int64_t core_samples() const { return core_samples_; }
    void set_counters(std::int64_t events, std::int64_t blanked, std::int64_t core, double backoff_db);

private:
    void release(double db);

    Settings settings_;
    bool enabled_ = true;
    double sensitivity_ = 0.5, guard_ms_ = 0.1, max_width_ms_ = 3.0, max_blanked_pct_ = 15;
    bool fill_zero_ = false;
    std::deque<double> floor_history_;
    double backoff_db_ = 0;
    std::int64_t events_ = 0;
    std::int64_t blanked_samples_ = 0;
    std::int64_t core_samples_ = 0;

    Workspace ws_;
    std::vector<Complex> model_;
    std::vector<double> detected_, floor_work_;
    Pulses pulses_;
    std::vector<Complex> replacement_;
};

}  // namespace noise_blanker
