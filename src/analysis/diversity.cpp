/*
 * Finds the phase and balance with which the two channels of a recording are best added, for one
 * carrier, against the noise around a carrier or beside a passband, or for a map of many
 * frequencies. The background functions fetch a reading plan, pack it with their arguments into a
 * record and queue a job by name; the job registered under that name unpacks the record and calls
 * the matching measurement. A measurement reads both channels, mixes the wanted frequency to 0 Hz
 * and resamples to a low rate. It then compares filtered carriers in time, or solves small
 * eigenproblems on 2×2 matrices of spectrum power. Results are records that start as failures: a
 * step that gives up writes its status and returns, and success is set near the end.
 */
#include "analysis/diversity.h"

#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers_bands.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "dsp/convolve.h"
#include "dsp/fftw_planner.h"
#include "dsp/fir_design.h"
#include "dsp/soxr_resampler.h"
#include "dsp/windows.h"
#include "native/ostrela_lib.h"
#include "recordings/sdr_data_file.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/multiprocessing_pool.h"

#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace diversity {

using namespace detail;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMaxBandwidthHz = 0.5;   // Max around one carrier
constexpr double kCarrierBandwidthHz = 0.5;  // every carrier filter of Opt and the map
constexpr double kTargetBandwidthHz = 200.0;
// The map divides the band it needs by this share, so 1000 Hz of band asks for a first-pass rate
// of about 1250 Hz.
constexpr double kFirstPassShare = 0.8;  // a shared first pass keeps its band within 80 % of its rate

double degrees(double radians) { return radians * (180.0 / kPi); }

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Mixes in place by `frequency_hz` at `rate`, the oscillator from 1 + 0j.
void mix(Samples& data, double frequency_hz, double rate)
{
    // The mixer takes its step in radians per sample, so `rate` must be the rate the data carries
    // now, not the one it was recorded with.
    ostrela_lib::mixer32(data, 2 * kPi * frequency_hz / rate, 1.0, 0.0);
}

// Swapping with an empty temporary gives the memory back at once; clear() would keep the capacity
// allocated.
void release(Samples& data) { Samples().swap(data); }

// The FFT of one length, kept for the next transform of that length.
struct Transform {
    std::size_t n = 0;
    fftw_planner::BufferF buffer;
    // Declared after the buffer and therefore destroyed before it, so the plan does not outlive
    // the memory it was made for.
    fftw_planner::PlanF plan;
};

// The full complex FFT of x (times the window when given), 0 Hz moved to n div 2.
Samples centred_spectrum(std::span<const Sample> x, std::span<const float> window = {})
{
    // One buffer and plan per thread: no lock is needed around the execution, and the usual pair
    // of calls for channels A and B, equal in length, plans once.
    thread_local Transform t;
    const std::size_t n = x.size();
    if (n == 0)
        return {};
    if (t.n != n) {
        // The old transform is dropped first, which puts n back to 0. If the allocation or the
        // planning throws, the cache does not claim a plan it lacks.
        t = Transform{};
        t.buffer = fftw_planner::alloc_complex_f(n);
        // Planning comes before the samples are copied in, because FFTW may overwrite the buffer
        // while it plans.
        t.plan = fftw_planner::plan_inplace_f(n, t.buffer.get(), FFTW_FORWARD);
        // Set last, as the mark that buffer and plan are both ready for this length.
        t.n = n;
    }
    auto* buf = reinterpret_cast<Sample*>(t.buffer.get());
    if (window.empty())
        std::copy(x.begin(), x.end(), buf);
    else
        for (std::size_t k = 0; k < n; ++k)
            buf[k] = x[k] * window[k];
    // FFTW does not scale its output, so the values grow with n. The users here work with ratios
    // between bins or channels, where that common factor cancels.
    fftwf_execute(t.plan.get());
    Samples out(n);
    const std::size_t half = n / 2;
    // Moves the non-negative frequencies behind the negative ones. For n = 5, half is 2: bins 0 to
    // 2 go to places 2 to 4 and bins 3 and 4 to places 0 and 1, so 0 Hz stands at 2.
    // _bin_offsets_hz counts from the same place.
    std::copy(buf, buf + (n - half), out.begin() + std::ptrdiff_t(half));
    std::copy(buf + (n - half), buf + n, out.begin());
    return out;
}

// The symmetric 4-term Blackman-Harris window in single precision.
std::vector<float> blackmanharris_f(std::size_t n)
{
    const auto w = windows::blackmanharris(n, true);
    return std::vector<float>(w.begin(), w.end());
}

// Power of one bin summed over both channels, so a strong line in either of them makes the bin
// stand out and it is dropped from both together.
double bin_power(Sample a, Sample b) { return double(std::norm(a)) + double(std::norm(b)); }

// Takes a copy because nth_element reorders it. The input must not be empty, which the callers
// check first. For {4, 1, 3, 2} the middle place holds 3, the largest value before it is 2, and
// the answer is 2.5.
double median(std::vector<double> v)
{
    const std::size_t n = v.size();
    const auto mid = v.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (n % 2)
        return *mid;
    const double upper = *mid;
    // nth_element leaves everything before `mid` no larger than *mid, so the lower middle value is
    // simply the maximum of that part.
    const double lower = *std::max_element(v.begin(), mid);
    return (lower + upper) / 2;
}

bool any_nan(std::span<const double> v)
{
    return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Keeps or drops the bins of both channels in pairs, in their order, so the two results stay
// aligned for the cross products. `keep` gets the index rather than the value, which lets callers
// test an offset or a mask. b must be at least as long as a.
template <typename Keep>
std::pair<Samples, Samples> select(std::span<const Sample> a, std::span<const Sample> b, Keep keep)
{
    std::pair<Samples, Samples> out;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (keep(k)) {
            out.first.push_back(a[k]);
            out.second.push_back(b[k]);
        }
    return out;
}

// The averaged powers of both channels on the diagonal and the mean of A times conj(B) beside
// them. The angle of r(0, 1) is therefore A's phase minus B's: A = 2 and B = j give -2j, which is
// -90 degrees. `count` is the divisor and must not be 0.
Matrix2 cross_matrix(std::span<const Sample> a, std::span<const Sample> b, std::size_t count)
{
    double paa = 0;
    double pbb = 0;
    std::complex<double> pab{};
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Widened to double before multiplying, so that long sums of single precision products do
        // not lose the weak bins.
        const std::complex<double> x(a[k]);
        const std::complex<double> y(b[k]);
        paa += std::norm(x);
        pbb += std::norm(y);
        pab += x * std::conj(y);
    }
    const double n = double(count);
    Matrix2 r;
    r(0, 0) = paa / n;
    r(1, 1) = pbb / n;
    r(0, 1) = pab / n;
    // Set as the conjugate rather than summed on its own, which makes the matrix exactly
    // Hermitian, as the eigen solver expects.
    r(1, 0) = std::conj(r(0, 1));
    return r;
}

// Hermitian 2×2 positive definite: what the Cholesky step needs.
bool positive_definite(const Matrix2& m)
{
    // For a Hermitian 2×2 matrix a positive first element and a positive determinant are enough.
    // NaN fails both comparisons and so counts as not definite.
    const double d = m(0, 0).real() * m(1, 1).real() - std::norm(m(0, 1));
    return m(0, 0).real() > 0 && d > 0;
}

// Generalized Hermitian-definite eigenproblem a·v = λ·b·v, eigenvalues ascending.
std::optional<Eigen::GeneralizedSelfAdjointEigenSolver<Matrix2>> solve_generalized(const Matrix2& a, const Matrix2& b,
                                                                                     bool vectors)
{
    // b is factorised by the solver and has to be definite, and a must be finite. Both are tested
    // here so that callers get an empty answer instead of meaningless numbers.
    if (!positive_definite(b) || !a.allFinite())
        return std::nullopt;
    Eigen::GeneralizedSelfAdjointEigenSolver<Matrix2> es(
        a, b, (vectors ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly) | Eigen::Ax_lBx);
    if (es.info() != Eigen::Success)
        return std::nullopt;
    return es;
}

// The record of a single setting as it looks before any measurement: failed, with the "not enough
// data" status. launch hands it out unchanged when there is nothing to read; the measurements
// start from the same record and overwrite it. `with_noise` adds the two fields that the noise
// measurements fill.
Value initial_setting_record(const Value& norm_frequency_khz, bool with_noise)
{
    Value r = Value::object();
    r["norm_frequency_khz"] = norm_frequency_khz;
    r["success"] = false;
    r["status"] = NOT_ENOUGH_DATA_STATUS;
    r["balance"] = 0;
    r["phase"] = 0;
    if (with_noise) {
        r["coherence"] = 0.0;
        r["clamped"] = false;
    }
    return r;
}

// The map's counterpart of the record above. The optimization is entered from the start, so a
// failed map also tells which one was asked for.
Value initial_map_record(const Value& norm_frequency_khz, std::string_view optimization)
{
    Value r = Value::object();
    r["success"] = false;
    r["status"] = NOT_ENOUGH_DATA_STATUS;
    r["measurements"] = Value::object();
    r["norm_frequency_khz"] = norm_frequency_khz;
    r["optimization"] = optimization;
    return r;
}

// ---- tasks: the arguments travel to the worker as a record ----

Value instructions_record(const LoadInstructions& load_instructions)
{
    // instructions_of reads exactly these keys back in the worker, so the two functions have to
    // change together.
    Value list = Value::array();
    for (const auto& li : load_instructions)
        list.push_back(Value{{"file_path", li.file_path},
                             {"file_format", li.file_format},
                             {"advanced_settings", li.advanced_settings},
                             {"frame_offset", li.frame_offset},
                             {"read_frames", li.read_frames}});
    return list;
}

// The reverse of instructions_record; the order of the values follows the order of the fields in
// one load instruction.
LoadInstructions instructions_of(const Value& list)
{
    LoadInstructions out;
    for (const auto& v : list)
        out.push_back({v.at("file_path").get<std::string>(), v.at("file_format").get<std::string>(),
                       v.at("advanced_settings"), v.at("frame_offset").get<std::int64_t>(),
                       v.at("read_frames").get<std::int64_t>()});
    return out;
}

// JSON null stands for "no value given", the form in which the launch sends an absent measuring
// bandwidth.
std::optional<double> optional_number(const Value& v)
{
    return v.is_null() ? std::nullopt : std::optional<double>(v.get<double>());
}

// Registered while the program's static objects are built. The name must be "diversity." followed
// by the title that the matching launch passes. The plus sign turns the lambda, which captures
// nothing, into a plain function pointer.
const multiprocessing_pool::JobRegistration max_job(
    "diversity.find_strongest_carrier_settings", +[](const Value& a) -> Value {
        return find_strongest_carrier_settings(
            instructions_of(a.at("load_instructions")), a.at("norm_frequency_khz"), a.at("center_frequency_hz"),
            a.at("sampling_rate_hz"), a.at("frequency_offset_sdr_hz"), a.at("frequency_offset_carrier_hz"),
            optional_number(a.at("meas_bandwidth_hz")));
    });

const multiprocessing_pool::JobRegistration qrm_job(
    "diversity.find_minimum_qrm_settings", +[](const Value& a) -> Value {
        return find_minimum_qrm_settings(instructions_of(a.at("load_instructions")), a.at("norm_frequency_khz"),
                                         a.at("center_frequency_hz"), a.at("sampling_rate_hz"),
                                         a.at("frequency_offset_sdr_hz"), a.at("frequency_offset_carrier_hz"));
    });

const multiprocessing_pool::JobRegistration passband_job(
    "diversity.find_minimum_noise_passband_settings", +[](const Value& a) -> Value {
        return find_minimum_noise_passband_settings(
            instructions_of(a.at("load_instructions")), a.at("norm_frequency_khz"), a.at("center_frequency_hz"),
            a.at("sampling_rate_hz"), a.at("frequency_offset_sdr_hz"), a.at("frequency_offset_carrier_hz"),
            a.at("passband_center_hz"), a.at("passband_width_hz"));
    });

// The frequencies stay JSON values instead of becoming doubles, because frequency_key writes
// integers and floating point numbers differently and the keys of the map depend on it.
const multiprocessing_pool::JobRegistration map_job(
    "diversity.find_strongest_carrier_map", +[](const Value& a) -> Value {
        return find_strongest_carrier_map(instructions_of(a.at("load_instructions")), a.at("norm_frequency_khz"),
                                          a.at("center_frequency_hz"), a.at("sampling_rate_hz"),
                                          a.at("norm_frequency_list").get<std::vector<Value>>(),
                                          a.at("sdr_offset_list").get<std::vector<double>>(),
                                          a.at("num_carriers_per_frequency"),
                                          a.at("optimization").get<std::string>());
    });

// The common launch: "Not enough data" at once, or the measurement as a
// task with the reading plan and the recording's rates bound first.
void launch(const ResultCallback& callback, const data_container::DataContainer& data_container,
            data_container::DateTime date, int num_seconds, const Value& not_enough_data, const std::string& title,
            const Value& norm_frequency_khz, const Value& own_arguments)
{
    const auto instructions = data_container.get_load_instructions(date, num_seconds);
    // With no plan, or an empty one, the callback runs right here, before launch returns. Callers
    // must be ready for an answer during their own call.
    if (!instructions || instructions->empty()) {
        callback(not_enough_data);
        return;
    }
    Value args = Value::object();
    args["load_instructions"] = instructions_record(*instructions);
    args["norm_frequency_khz"] = norm_frequency_khz;
    args["center_frequency_hz"] = data_container.center_frequency_hz.value_or(0.0);
    args["sampling_rate_hz"] = data_container.sampling_rate_hz.value_or(0.0);
    // Merged in after the common arguments, so an own argument with the same key would replace the
    // common one.
    for (const auto& [key, value] : own_arguments.items())
        args[key] = value;
    // `title` serves as the title of the task and as the second half of the registered job name,
    // so a changed title needs the same change at the registration.
    background_task_scheduler::add_task(title, multiprocessing_pool::Job{"diversity." + title, std::move(args)},
                                        callback, 0);
}

}  // namespace

// ---- setting and combiner weights ----

std::pair<double, double> channel_gains(const Value& balance)
{
    // The letter "A" or "B" leaves that channel alone and mutes the other. A number is a ratio
    // whose sign tells which channel is turned down: 4 gives A 0.25 and B 1, -4 gives A 1 and B
    // 0.25. Neither gain exceeds 1.
    if (balance.is_string()) {
        const auto& text = balance.get_ref<const std::string&>();
        if (text == "A")
            return {1.0, 0.0};
        if (text == "B")
            return {0.0, 1.0};
    } else if (balance.is_number()) {
        const double b = balance.get<double>();
        // Magnitudes below 1 have no meaning as a ratio and count as equal gains; this covers the
        // 0 of a fresh record.
        if (std::abs(b) < 1)
            return {1.0, 1.0};
        if (b > 0)
            return {1.0 / b, 1.0};
        return {1.0, 1.0 / -b};
    }
    // Reached by other strings, null, booleans and containers.
    throw std::invalid_argument("diversity balance must be \"A\", \"B\" or a number, not " + balance.dump());
}

// The complex factors by which the samples of A and B are multiplied before adding. A's stays
// real, so the phase is a turn of B alone: phase 90 with balance 2 gives 0.5 for A and j for B.
std::pair<std::complex<double>, std::complex<double>> combiner_weights(double phase_deg, const Value& balance)
{
    const auto [gain_a, gain_b] = channel_gains(balance);
    const double phi = phase_deg * kPi / 180.0;
    return {std::complex<double>(gain_a, 0.0), gain_b * std::complex<double>(std::cos(phi), std::sin(phi))};
}

// The opposite phase, kept from -180 up to but not including 180 for inputs from -180 to 180: 90
// becomes -90, 0 becomes -180 and 180 becomes 0.
double inverted_phase(double phase) { return phase >= 0 ? phase - 180 : phase + 180; }

// Prefers the optimized pair of a map carrier. Only the phase is tested, because both optimized
// fields are written together; records without them give the plain measurement.
std::pair<Value, Value> map_carrier_setting(const Value& carrier)
{
    if (carrier.contains("optimized_phase"))
        return {carrier.at("optimized_phase"), carrier.at("optimized_balance")};
    return {carrier.at("phase"), carrier.at("balance")};
}

// The length in whole seconds set for one kind of measurement. An unknown kind is a programming
// error and throws, whereas a bad stored value does not.
int measurement_seconds(std::string_view measurement)
{
    const auto it = std::find_if(MEASUREMENT_SECONDS_PREFS.begin(), MEASUREMENT_SECONDS_PREFS.end(),
                                 [&](const auto& p) { return p.first == measurement; });
    if (it == MEASUREMENT_SECONDS_PREFS.end())
        throw std::out_of_range("no diversity measurement kind " + std::string(measurement));
    // a stored value that is no number counts as missing: the built-in length
    const Value v = preferences::get_pref_checked(
        "player", it->second, [](const Value& x) { return x.is_number() && std::isfinite(x.get<double>()); });
    // Fractions are cut off before the limits apply, so 7.9 counts as 7. The limits also keep the
    // value in a range that fits an int.
    const double seconds = std::clamp(std::trunc(v.get<double>()), double(constants::diversity_seconds_min),
                                      double(constants::diversity_seconds_max));
    return int(seconds);
}

// The optimization for new maps. A stored value is accepted only if it is one of the listed keys;
// everything else gives the noise-cancelling one.
std::string map_optimization()
{
    const Value v = preferences::get_pref("player", "diversity_map_optimization");
    if (v.is_string())
        for (const auto& [key, title] : MAP_OPTIMIZATION_TITLES)
            if (v.get_ref<const std::string&>() == key)
                return std::string(key);
    return std::string(MAP_OPTIMIZATION_NC);
}

// The optimization an existing map was made with. Its fallback differs from that of
// map_optimization: a map without a known entry counts as MAX, not as noise-cancelling.
std::string map_optimization_of(const Value& map_measurement)
{
    if (map_measurement.is_object() && map_measurement.contains("optimization")) {
        const Value& v = map_measurement.at("optimization");
        if (v.is_string() && (v == MAP_OPTIMIZATION_MAX || v == MAP_OPTIMIZATION_NC))
            return v.get<std::string>();
    }
    return std::string(MAP_OPTIMIZATION_MAX);
}

// ---- launch ----

void find_strongest_carrier_settings_background(const ResultCallback& callback,
                                                const data_container::DataContainer& data_container,
                                                const Value& norm_frequency_khz, data_container::DateTime date,
                                                int num_seconds, double frequency_offset_sdr_hz,
                                                double frequency_offset_carrier_hz,
                                                std::optional<double> meas_bandwidth_hz)
{
    // An absent bandwidth is sent as null; the worker then applies its own default.
    launch(callback, data_container, date, num_seconds, initial_setting_record(norm_frequency_khz, false),
           "find_strongest_carrier_settings", norm_frequency_khz,
           Value{{"frequency_offset_sdr_hz", frequency_offset_sdr_hz},
                 {"frequency_offset_carrier_hz", frequency_offset_carrier_hz},
                 {"meas_bandwidth_hz", meas_bandwidth_hz ? Value(*meas_bandwidth_hz) : Value()}});
}

void find_minimum_qrm_settings_background(const ResultCallback& callback,
                                          const data_container::DataContainer& data_container,
                                          const Value& norm_frequency_khz, data_container::DateTime date,
                                          int num_seconds, double frequency_offset_sdr_hz,
                                          double frequency_offset_carrier_hz)
{
    launch(callback, data_container, date, num_seconds, initial_setting_record(norm_frequency_khz, true),
           "find_minimum_qrm_settings", norm_frequency_khz,
           Value{{"frequency_offset_sdr_hz", frequency_offset_sdr_hz},
                 {"frequency_offset_carrier_hz", frequency_offset_carrier_hz}});
}

void find_minimum_noise_passband_settings_background(const ResultCallback& callback,
                                                     const data_container::DataContainer& data_container,
                                                     const Value& norm_frequency_khz, data_container::DateTime date,
                                                     int num_seconds, double frequency_offset_sdr_hz,
                                                     double frequency_offset_carrier_hz, double passband_center_hz,
                                                     double passband_width_hz)
{
    launch(callback, data_container, date, num_seconds, initial_setting_record(norm_frequency_khz, true),
           "find_minimum_noise_passband_settings", norm_frequency_khz,
           Value{{"frequency_offset_sdr_hz", frequency_offset_sdr_hz},
                 {"frequency_offset_carrier_hz", frequency_offset_carrier_hz},
                 {"passband_center_hz", passband_center_hz},
                 {"passband_width_hz", passband_width_hz}});
}

void find_strongest_carrier_map_background(const ResultCallback& callback,
                                           const data_container::DataContainer& data_container,
                                           data_container::DateTime date, int num_seconds,
                                           const Value& norm_frequency_khz, const std::vector<Value>& norm_frequency_list,
                                           const std::vector<double>& sdr_offset_list, int num_carriers_per_frequency)
{
    // Read once here and sent along, so the "not enough data" record and the worker's map name the
    // same optimization even if the preference changes while the task waits.
    const std::string optimization = map_optimization();
    launch(callback, data_container, date, num_seconds, initial_map_record(norm_frequency_khz, optimization),
           "find_strongest_carrier_map", norm_frequency_khz,
           Value{{"norm_frequency_list", norm_frequency_list},
                 {"sdr_offset_list", sdr_offset_list},
                 {"num_carriers_per_frequency", num_carriers_per_frequency},
                 {"optimization", optimization}});
}

// ---- samples ----

namespace detail {

// Joins the planned stretches of one or more files into one array per channel. Both arrays get the
// full planned size first and are cut to what really arrived at the end.
ChannelArrays _load_samples(const LoadInstructions& load_instructions)
{
    std::int64_t total = 0;
    for (const auto& li : load_instructions)
        total += li.read_frames;
    ChannelArrays out;
    out.a.resize(std::size_t(total));
    out.b.resize(std::size_t(total));
    std::int64_t frames_read = 0;
    for (const auto& li : load_instructions) {
        auto reader = sdr_data_file::get_data_file(li.file_path, li.file_format, li.advanced_settings);
        sdr_data_file::Samples data;
        try {
            reader->seek(li.frame_offset);
            data = reader->read(li.read_frames, "ab");
        } catch (...) {
            // The reader is closed on this path as well, and the exception goes on unchanged so
            // that _read_samples can tell the kinds apart.
            reader->close();
            throw;
        }
        reader->close();
        // values 4k..4k+3: A's I and Q, then B's
        const float* v = data.data;
        // Four floats make one frame. The second limit is the room left in the arrays, so a reader
        // that gives more than planned cannot write past their end.
        const std::int64_t frames = std::min(std::int64_t(data.size() / 4), total - frames_read);
        Sample* a = out.a.data() + frames_read;
        Sample* b = out.b.data() + frames_read;
        for (std::int64_t k = 0; k < frames; ++k) {
            a[k] = {v[4 * k], v[4 * k + 1]};
            b[k] = {v[4 * k + 2], v[4 * k + 3]};
        }
        // Counts what was read, not what was planned. With 1000 and 500 frames planned and 900
        // delivered by the first file, the second file's frames start at 900 and 1400 remain in
        // total, without a gap of zeros.
        frames_read += frames;
    }
    out.a.resize(std::size_t(frames_read));
    out.b.resize(std::size_t(frames_read));
    return out;
}

// Turns the expected reading failures into a status text, with empty samples beside it. Exceptions
// of other types are not caught and reach the caller.
ReadResult _read_samples(const LoadInstructions& load_instructions)
{
    // The log gets the kind and the message, while the result carries one common status for all of
    // these cases.
    const auto unreadable = [](std::string_view kind, const std::exception& e) {
        debug::debug_print(fmt::format("Diversity measurement: recording not read: {}: {}", kind, e.what()));
        return ReadResult{{}, std::string(RECORDING_UNREADABLE_STATUS)};
    };
    try {
        return {_load_samples(load_instructions), std::nullopt};
    } catch (const std::system_error& e) {
        // A missing file has a status of its own; the other system errors count as unreadable.
        if (e.code() == std::errc::no_such_file_or_directory) {
            debug::debug_print(std::string("Diversity measurement: recording gone: ") + e.what());
            return {{}, std::string(RECORDING_GONE_STATUS)};
        }
        return unreadable("OSError", e);
    } catch (const sdr_data_file::OSTRFileOpenFailedException& e) {
        return unreadable("OSTRFileOpenFailedException", e);
    } catch (const sdr_data_file::OSTRSeekBeyondFileEndException& e) {
        return unreadable("OSTRSeekBeyondFileEndException", e);
    } catch (const sdr_data_file::OSTRReadBeyondFileEndException& e) {
        return unreadable("OSTRReadBeyondFileEndException", e);
    } catch (const sdr_data_file::OSTRFileNotOpenException& e) {
        return unreadable("OSTRFileNotOpenException", e);
    } catch (const sdr_data_file::OSTRFileReadFailedException& e) {
        return unreadable("OSTRFileReadFailedException", e);
    }
}

// ---- resampling ----

long long _get_bandwidth_used(double bandwidth_hz) { return static_cast<long long>(bandwidth_hz * 1.2); }

Samples _resample_block_soxr(std::span<const Sample> data_iq_shift, double sample_rate_hz_in,
                             double sample_rate_hz_out)
{
    const auto out = soxr_resampler::resample_block(
        {reinterpret_cast<const float*>(data_iq_shift.data()), 2 * data_iq_shift.size()}, sample_rate_hz_in,
        sample_rate_hz_out, 2, soxr_resampler::Quality::VHQ);
    Samples s(out.size() / 2);
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = {out[2 * k], out[2 * k + 1]};
    return s;
}

// Resamples and tells the rate the result really has, which can differ from the one asked for.
// Callers should carry on with the returned rate, since filters and bin widths computed from the
// nominal one would be slightly off.
std::pair<Samples, double> _resample_to(std::span<const Sample> data_iq, double sample_rate_hz_in,
                                        double sample_rate_hz_out)
{
    const auto in = static_cast<long long>(sample_rate_hz_in);
    const auto out = static_cast<long long>(sample_rate_hz_out);
    // The helper may answer with another pair of rates, of which only the ratio matters. If it
    // gave 1000 and 7 for an input of 96000, the returned rate would be 96000 · 7 / 1000 = 672.
    const auto rates = helpers::get_effective_sample_rates(in, out);
    Samples data = _resample_block_soxr(data_iq, double(rates.sample_rate_in), double(rates.sample_rate_out));
    return {std::move(data), double(in * rates.sample_rate_out) / double(rates.sample_rate_in)};
}

long long _get_intermediate_rate(double sample_rate_hz_in, double sample_rate_hz_out, double minimum_rate_hz)
{
    // An answer of 0 means "go in one step" throughout this function.
    if (sample_rate_hz_out <= 0)
        return 0;
    double target = minimum_rate_hz;
    // Without a minimum, two steps are considered from a reduction of 512 on, and the target lies
    // at the geometric mean, which gives both steps about the same share.
    if (!(minimum_rate_hz > 0)) {
        if (sample_rate_hz_in / sample_rate_hz_out < 512)
            return 0;
        target = std::sqrt(sample_rate_hz_in * sample_rate_hz_out);
    }
    long long multiple = 1;
    // The intermediate rate is the output rate times a power of two, the first that reaches the
    // target. From 2400000 to 240 the target is 24000; 64 · 240 = 15360 is too low, so 128 · 240 =
    // 30720 is taken.
    while (sample_rate_hz_out * double(multiple) < target)
        multiple *= 2;
    const auto intermediate = static_cast<long long>(sample_rate_hz_out * double(multiple));
    // Two steps are dropped if the second would reduce by less than 8 or the first by less than 4.
    // This matters for a minimum given by the caller: the geometric mean of a reduction of 512 or
    // more passes both tests by itself.
    if (multiple < 8 || double(intermediate) * 4 > sample_rate_hz_in)
        return 0;
    return intermediate;
}

std::pair<Samples, double> _downsample(std::span<const Sample> data_iq, double sample_rate_hz_in,
                                       double sample_rate_hz_out)
{
    const long long intermediate = _get_intermediate_rate(sample_rate_hz_in, sample_rate_hz_out);
    if (intermediate == 0)
        return _resample_to(data_iq, sample_rate_hz_in, sample_rate_hz_out);
    const auto [data, rate] = _resample_to(data_iq, sample_rate_hz_in, double(intermediate));
    // The second step starts from the rate the first one really reached, so its deviation does not
    // add up unnoticed.
    return _resample_to(data, rate, sample_rate_hz_out);
}

// ---- Max ----

std::size_t _carrier_filter_taps(double fs, double bandwidth_hz, std::size_t length)
{
    // One tap per sample of 1 / bandwidth, but no fewer than the minimum.
    const auto designed = std::max<long long>(static_cast<long long>(fs / bandwidth_hz), MIN_FILTER_TAPS);
    // Limited to a quarter of the data so that enough outputs remain, then made odd for a
    // symmetric filter with a whole-sample delay. At 240 Hz and 0.5 Hz bandwidth the design asks
    // for at least 480 taps; with 1000 samples the limit is 250 and the result 251.
    return std::size_t(std::max<long long>(3, std::min<long long>(designed, (long long)(length / 4)))) | 1u;
}

// Expects the carrier already mixed to 0 Hz. Both channels pass the same narrow low-pass, so their
// amplitudes and the angle between them can be compared sample by sample; carrier_difference then
// condenses these into one strength per channel and one phase.
CarrierMeasurement _measure_dc_carrier_difference(std::span<const Sample> iq_ch1, std::span<const Sample> iq_ch2,
                                                  double fs, double bandwidth_hz, std::optional<std::size_t> num_taps)
{
    const std::size_t length = iq_ch1.size();
    std::size_t n = _carrier_filter_taps(fs, bandwidth_hz, length);
    // A given length passes through the same limits as a designed one.
    if (num_taps)
        n = std::size_t(std::max<long long>(3, std::min<long long>((long long)*num_taps, (long long)(length / 4)))) |
            1u;
    // Just the outputs for which the filter lies wholly within the data. Fewer than 3 samples
    // leave none; the strengths then become NaN and _unusable_status reports the measurement.
    const std::size_t outputs = length >= n ? length - n + 1 : 0;
    std::vector<double> amp1(outputs);
    std::vector<double> amp2(outputs);
    std::vector<double> angle_diff(outputs);
    if (outputs > 0) {
        // The cutoff is half the bandwidth because a low-pass passes both sides of 0 Hz: 0.5 Hz
        // means 0.25 Hz either way.
        const auto taps = fir_design::firwin(n, bandwidth_hz / 2, "hamming", true, true, fs);
        const std::vector<std::complex<double>> complex_taps(taps.begin(), taps.end());
        convolve::SameConvolver filter(complex_taps);
        // "valid" outputs: the "same" ones from (n − 1) / 2 on
        const std::size_t skip = (n - 1) / 2;
        std::vector<std::complex<double>> x(length);
        std::vector<std::complex<double>> y(length);
        std::vector<std::complex<double>> filtered_a(outputs);
        for (int ch = 0; ch < 2; ++ch) {
            const auto in = ch == 0 ? iq_ch1 : iq_ch2;
            std::copy(in.begin(), in.end(), x.begin());
            filter.process(x, y);
            if (ch == 0) {
                // The output of A is put aside because y is overwritten by B's; the comparison
                // happens in the second round.
                std::copy(y.begin() + std::ptrdiff_t(skip), y.begin() + std::ptrdiff_t(skip + outputs),
                          filtered_a.begin());
                continue;
            }
            for (std::size_t k = 0; k < outputs; ++k) {
                const std::complex<double> fa = filtered_a[k];
                const std::complex<double> fb = y[skip + k];
                amp1[k] = std::abs(fa);
                amp2[k] = std::abs(fb);
                // Wraps the difference into -180 to 180 degrees. fmod keeps the sign of its input,
                // hence the correction for negative results. For A at 170 and B at -170 degrees:
                // 340 + 180 = 520, remainder 160, minus 180 gives -20.
                double r = std::fmod(std::arg(fa) - std::arg(fb) + kPi, 2 * kPi);
                if (r < 0)
                    r += 2 * kPi;
                angle_diff[k] = r - kPi;
            }
        }
    }
    return carrier_difference(amp1, amp2, angle_diff);
}

// Scales amplitudes to weights from 0 at the weakest to 1 at the strongest moment: {1, 3, 2}
// becomes {0, 1, 0.5}. Constant, empty or NaN input gives equal weights of 1, which avoids a
// division by zero.
std::vector<double> _normalised_weight(std::span<const double> amplitude)
{
    std::vector<double> w(amplitude.size(), 1.0);
    if (amplitude.empty() || any_nan(amplitude))
        return w;
    const auto [lo, hi] = std::minmax_element(amplitude.begin(), amplitude.end());
    const double low = *lo;
    const double span = *hi - low;
    if (span > 0)
        for (std::size_t k = 0; k < w.size(); ++k)
            w[k] = (amplitude[k] - low) / span;
    return w;
}

}  // namespace detail

// Weighted means over time, where a moment counts by the product of both channels' weights. The
// angle is unreliable while either channel fades, and such moments then hardly count. The three
// inputs must have the same length.
CarrierMeasurement carrier_difference(std::span<const double> amp1, std::span<const double> amp2,
                                      std::span<const double> angle_diff)
{
    const std::size_t n = amp1.size();
    auto w = _normalised_weight(amp1);
    const auto w2 = _normalised_weight(amp2);
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        w[k] *= w2[k];
        total += w[k];
    }
    // The product can vanish everywhere, as with {1, 2} against {2, 1}, whose weights {0, 1} and
    // {1, 0} have no common moment. All moments then count alike. The negated test also catches a
    // NaN total.
    if (!(total > 0)) {
        std::fill(w.begin(), w.end(), 1.0);
        total = double(n);
    }
    double s = 0;
    double c = 0;
    double a1 = 0;
    double a2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Angles are averaged as vectors. A plain mean of 179 and -179 degrees would be 0, while
        // the sums of sines and cosines point to 180.
        s += w[k] * std::sin(angle_diff[k]);
        c += w[k] * std::cos(angle_diff[k]);
        a1 += w[k] * amp1[k];
        a2 += w[k] * amp2[k];
    }
    // atan2 depends only on the ratio of the two sums, so they need no division by the total.
    return {a1 / total, a2 / total, degrees(std::atan2(s, c))};
}

namespace detail {

// Tells whether a measurement can be used at all. One silent channel is still acceptable here,
// since the other can be used alone; _signature_status is stricter.
std::optional<std::string> _unusable_status(double strength_ch1, double strength_ch2, double phase)
{
    if (!std::isfinite(strength_ch1) || !std::isfinite(strength_ch2) || !std::isfinite(phase))
        return std::string(UNUSABLE_STATUS);
    if (strength_ch1 == 0 && strength_ch2 == 0)
        return std::string(NO_SIGNAL_STATUS);
    return std::nullopt;
}

double round_to(double x, int decimals)
{
    if (!std::isfinite(x))
        return x;
    // printf rounds the exact binary value, a tie to even, as Python's round does
    char text[400];
    // 400 characters hold the longest finite double, 309 digits before the point, with sign and
    // decimals. The value 2.675 with 2 decimals becomes 2.67, as its binary value lies just below
    // the tie.
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return std::strtod(text, nullptr);
}

}  // namespace detail

// Fills the record from a carrier measurement so that both channels add in phase and at equal
// strength. On unusable input only the status changes, so the caller's success value of false must
// already be there.
Value& strongest_carrier_result(Value& result, double strength_ch1, double strength_ch2, double phase)
{
    if (const auto status = _unusable_status(strength_ch1, strength_ch2, phase)) {
        result["status"] = *status;
        return result;
    }
    result["success"] = true;
    result["status"] = "";
    // The phase is A's minus B's. Turning B by this angle, as combiner_weights does, brings it in
    // line with A.
    result["phase"] = round_to(phase, 2);
    double ratio = 0.0;
    // Positive when A is stronger, which makes channel_gains turn A down: strengths 4 and 1 give
    // 4, and 1 and 4 give -4. A silent channel leaves the ratio at 0.
    if (strength_ch1 != 0 && strength_ch2 != 0)
        ratio = strength_ch2 > strength_ch1 ? -(strength_ch2 / strength_ch1) : strength_ch1 / strength_ch2;
    // Beyond the reach the ratio goes back to 0, the mark for "use one channel alone". With a
    // reach of 10, strengths 30 and 2 give 15 and therefore "A".
    if (std::abs(ratio) > double(balance_reach()))
        ratio = 0.0;
    if (ratio == 0.0)
        result["balance"] = strength_ch1 > strength_ch2 ? "A" : "B";
    else
        result["balance"] = round_to(ratio, 2);
    return result;
}

namespace {

// Both channels after mixing and resampling. Callers unpack it by position as a, b and rate, so
// the order of the fields matters.
struct Reduced {
    Samples a;
    Samples b;
    double rate = 0;  // the rate the data really carries
};

// Reads the stretch, mixes `mixer_hz` to DC in both channels and brings them
// down to `rate`; none, with the status in the record, when the stretch
// cannot be read.
std::optional<Reduced> read_at_dc(const LoadInstructions& load_instructions, Value& result, double mixer_hz,
                                  double sampling_rate_hz, double rate)
{
    // The status goes straight into the caller's record, so a caller that gets no value can return
    // that record as it is.
    auto [samples, status] = _read_samples(load_instructions);
    if (status) {
        result["status"] = *status;
        return std::nullopt;
    }
    mix(samples.a, mixer_hz, sampling_rate_hz);
    mix(samples.b, mixer_hz, sampling_rate_hz);
    Reduced out;
    std::tie(out.a, out.rate) = _downsample(samples.a, sampling_rate_hz, rate);
    // The full-rate samples of A are freed before B is resampled, which lowers the peak memory
    // use. The rate found for A holds for B too, as both go through the same conversion.
    release(samples.a);
    out.b = _downsample(samples.b, sampling_rate_hz, rate).first;
    return out;
}

}  // namespace

// Measures one carrier and gives the setting that adds both channels at full strength. It works in
// time alone, without a look at the noise.
Value find_strongest_carrier_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                      double center_frequency_hz, double sampling_rate_hz,
                                      double frequency_offset_sdr_hz, double frequency_offset_carrier_hz,
                                      std::optional<double> meas_bandwidth_hz)
{
    const double bandwidth = meas_bandwidth_hz.value_or(kMaxBandwidthHz);
    double working = kTargetBandwidthHz;
    // Doubles the working band until it covers the measuring bandwidth: 500 Hz leads from 200 over
    // 400 to 800.
    while (working < bandwidth)
        working *= 2;
    Value result = initial_setting_record(norm_frequency_khz, false);
    // The shift that brings the carrier to 0 Hz, that is, the centre minus the carrier. With a
    // centre of 1000000 Hz and a carrier at 1003 kHz without offsets, the carrier lies at +3000 Hz
    // and the shift is -3000.
    const double mixer_hz = center_frequency_hz - (norm_frequency_khz.get<double>() * 1000 + frequency_offset_sdr_hz +
                                                   frequency_offset_carrier_hz);
    const auto reduced =
        read_at_dc(load_instructions, result, mixer_hz, sampling_rate_hz, double(_get_bandwidth_used(working)));
    if (!reduced)
        return result;
    const auto c = _measure_dc_carrier_difference(reduced->a, reduced->b, reduced->rate, bandwidth);
    debug::debug_print("Ch1=" + json_writer::format_real(c.strength_ch1) + ", Ch2=" +
                       json_writer::format_real(c.strength_ch2) + ", Phase=" + json_writer::format_real(c.phase));
    return strongest_carrier_result(result, c.strength_ch1, c.strength_ch2, c.phase);
}

// ---- AM carrier detection ----

namespace detail {

// Expects a spectrum with 0 Hz at n / 2. It estimates the noise from the bins themselves, groups
// neighbouring bins above a threshold and reports the strongest bin of each group that is wide
// enough.
std::vector<CarrierFind> find_am_carriers(std::span<const Sample> fft_complex, double bin_width_hz,
                                          double false_alarm_rate_per_fft, int min_bins, bool allow_adjacent)
{
    const std::size_t n = fft_complex.size();
    std::vector<double> p(n);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = double(std::norm(fft_complex[k]));
    std::vector<CarrierFind> finds;
    // damaged samples spread over every bin: no threshold to pass
    if (n == 0 || any_nan(p))
        return finds;
    // The power of complex Gaussian noise in a bin is exponentially distributed, and its median is
    // the mean times ln 2. The median hardly moves for a few strong carriers, unlike the mean.
    const double noise = median(p) / std::numbers::ln2;
    // Noise exceeds T with probability exp(-T / noise), so this threshold lets noise through in as
    // many bins per spectrum as the rate says. For 1000 bins and a rate of 0.0001 it is 16.1 times
    // the noise, or about 12 dB.
    const double threshold = -noise * std::log(false_alarm_rate_per_fft / double(n));
    const auto half = std::int64_t(n / 2);
    std::size_t k = 0;
    while (k < n) {
        if (!(p[k] > threshold)) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        // Joins neighbouring bins above the threshold into one run. Without it each run has a
        // length of 1, and min_bins has to fit that.
        if (allow_adjacent)
            while (end < n && p[end] > threshold)
                ++end;
        // Runs that are too short are skipped whole.
        if (end - k >= std::size_t(std::max(min_bins, 0))) {
            std::size_t peak = k;
            for (std::size_t j = k + 1; j < end; ++j)
                if (p[j] > p[peak])
                    peak = j;
            const auto bin = std::int64_t(peak);
            // The offset counts from the middle bin: with 1000 bins of 0.1 Hz, bin 520 lies at 2
            // Hz. The bin index refers to the span passed in, not to the full spectrum it may be
            // cut from.
            finds.push_back({bin, round_to(double(bin - half) * bin_width_hz, 4), p[peak],
                             10 * std::log10(p[peak] / noise)});
        }
        k = end;
    }
    return finds;
}

// Joins the finds of both channels and keeps the strongest ones. Bins that differ by at most 1
// count as the same carrier, and since the list is sorted first, the stronger find gives the bin:
// 500 at 20 dB and 501 at 26 dB leave 501 at 26 dB.
std::vector<CarrierFind> _merge_carriers(std::vector<CarrierFind> carrier_lists, std::size_t num_carriers)
{
    const auto stronger = [](const CarrierFind& x, const CarrierFind& y) { return x.snr_db > y.snr_db; };
    std::stable_sort(carrier_lists.begin(), carrier_lists.end(), stronger);
    std::vector<CarrierFind> kept;  // in insertion order; the key is the kept find's bin
    for (const auto& f : carrier_lists) {
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const CarrierFind& k) { return std::abs(k.bin_index - f.bin_index) <= 1; });
        if (same != kept.end())
            same->snr_db = std::max(same->snr_db, f.snr_db);
        else
            kept.push_back(f);
    }
    std::stable_sort(kept.begin(), kept.end(), stronger);
    // Cut after the merging, so a carrier seen in both channels takes up one place, not two.
    if (kept.size() > num_carriers)
        kept.resize(num_carriers);
    return kept;
}

// ---- noise covariance and noise-cancelling settings ----

std::vector<double> _bin_offsets_hz(std::size_t bin_count, double bin_width_hz)
{
    // The frequency of each bin of a centred spectrum: 5 bins of 2 Hz give -4, -2, 0, 2 and 4.
    std::vector<double> out(bin_count);
    const auto half = std::int64_t(bin_count / 2);
    for (std::size_t k = 0; k < bin_count; ++k)
        out[k] = double(std::int64_t(k) - half) * bin_width_hz;
    return out;
}

// Marks the bins on both sides of the carrier between the inner and the outer radius, both
// included. Chars are used because a std::vector<bool> cannot be viewed as a span.
std::vector<char> _ring(std::span<const double> offset_hz)
{
    std::vector<char> out(offset_hz.size());
    for (std::size_t k = 0; k < offset_hz.size(); ++k) {
        const double d = std::abs(offset_hz[k]);
        out[k] = d >= QRM_RING_INNER_HZ && d <= QRM_RING_OUTER_HZ;
    }
    return out;
}

// Averages the selected bins into a 2×2 matrix, after dropping the strongest share of them if
// asked. No value means too few bins for a reliable average, tested before and again after the
// dropping.
std::optional<CrossSpectrum> _cross_spectral_matrix(std::span<const Sample> bins_ch1, std::span<const Sample> bins_ch2,
                                                    double reject_fraction)
{
    const std::size_t n = bins_ch1.size();
    if (n < QRM_RING_MIN_BINS)
        return std::nullopt;
    if (reject_fraction > 0) {
        std::vector<double> p(n);
        for (std::size_t k = 0; k < n; ++k)
            p[k] = bin_power(bins_ch1[k], bins_ch2[k]);
        std::vector<double> v = p;
        std::sort(v.begin(), v.end());
        const double h = double(n - 1) * (1 - reject_fraction);
        const auto lo = std::size_t(std::floor(h));
        // The quantile with linear interpolation between two sorted powers. For 100 bins and a
        // share of 0.1, h is 89.1 and the limit lies a tenth of the way from v[89] to v[90], so 90
        // differing powers stay. The test keeps lo + 1 inside the array.
        const double q = lo + 1 < n ? v[lo] + (h - double(lo)) * (v[lo + 1] - v[lo]) : v[lo];
        const auto [a, b] = select(bins_ch1, bins_ch2, [&](std::size_t k) { return p[k] <= q; });
        if (a.size() < QRM_RING_MIN_BINS)
            return std::nullopt;
        // Reports the bins left after the dropping; callers derive the size of chance effects from
        // this number.
        return CrossSpectrum{cross_matrix(a, b, a.size()), a.size()};
    }
    return CrossSpectrum{cross_matrix(bins_ch1, bins_ch2, n), n};
}

// The covariance of the ring around the carrier without its strongest bins. The spectra must have
// their carrier at offset 0.
std::optional<CrossSpectrum> _ring_covariance(std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                                              std::span<const double> offset_hz)
{
    const auto ring = _ring(offset_hz);
    const auto [a, b] = select(spectrum_ch1, spectrum_ch2, [&](std::size_t k) { return ring[k] != 0; });
    return _cross_spectral_matrix(a, b, QRM_RING_REJECT_FRACTION);
}

std::optional<CrossSpectrum> _measure_noise_covariance(std::span<const Sample> spectrum_ch1,
                                                       std::span<const Sample> spectrum_ch2, double bin_width_hz)
{
    return _ring_covariance(spectrum_ch1, spectrum_ch2, _bin_offsets_hz(spectrum_ch1.size(), bin_width_hz));
}

std::pair<Samples, Samples> _without_lines(std::span<const Sample> bins_ch1, std::span<const Sample> bins_ch2)
{
    const std::size_t n = bins_ch1.size();
    if (n == 0)
        return {};
    std::vector<double> p(n);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = bin_power(bins_ch1[k], bins_ch2[k]);
    // The limit follows the median, which a few strong lines hardly shift. If all powers are 0 the
    // limit is 0 too, and since equality passes, all bins stay.
    const double limit = NC_BAND_LINE_FACTOR * median(p);
    return select(bins_ch1, bins_ch2, [&](std::size_t k) { return p[k] <= limit; });
}

Matrix2 _loading(const Matrix2& covariance)
{
    // A small share of the mean channel power, added to the diagonal. Fully shared noise would
    // make the determinant 0 and the matrix impossible to invert; taking a share keeps the effect
    // independent of the signal level.
    const double epsilon = QRM_DIAGONAL_LOADING * (covariance(0, 0).real() + covariance(1, 1).real()) / 2;
    return Matrix2::Identity() * epsilon;
}

Matrix2 _loaded(const Matrix2& covariance) { return covariance + _loading(covariance); }

// How much of the noise both channels have in common, from 0 for none to 1 for all of it. A silent
// channel gives 0, and the upper limit trims rounding errors.
double _noise_coherence(const Matrix2& covariance)
{
    const double d = std::sqrt(covariance(0, 0).real() * covariance(1, 1).real());
    if (!(d > 0))
        return 0.0;
    return std::min(std::abs(covariance(0, 1)) / d, 1.0);
}

bool _carrier_found(std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                    std::span<const char> centre, const Matrix2& noise)
{
    const auto [a, b] = select(spectrum_ch1, spectrum_ch2, [&](std::size_t k) { return centre[k] != 0; });
    if (a.empty())
        return false;
    // The larger eigenvalue, at index 1, is the best ratio of centre power to noise power that any
    // weighting of the two channels reaches. A carrier counts as found when even this best case
    // passes the factor; a failed solution counts as not found.
    const auto es = solve_generalized(cross_matrix(a, b, a.size()), _loaded(noise), false);
    return es && es->eigenvalues()(1) > QRM_CARRIER_FACTOR;
}

std::optional<Setting> _setting_from_weights(std::complex<double> a1, std::complex<double> a2, double balance_max)
{
    // The solvers give weights w for a sum formed with conj(w), whereas the combiner multiplies
    // the samples directly, hence the conjugates.
    const std::complex<double> u1 = std::conj(a1);
    const std::complex<double> u2 = std::conj(a2);
    if (!(std::abs(u1) > 0) || !finite(u1) || !finite(u2))
        return std::nullopt;
    // A factor common to both weights changes nothing about the result, so only B's weight
    // relative to A's is kept. This needs a nonzero weight for A, which is checked above.
    const std::complex<double> ratio = u2 / u1;
    double magnitude = std::abs(ratio);
    if (!(magnitude > 0) || !std::isfinite(magnitude))
        return std::nullopt;
    // Remembered before the limits apply, so the record can tell that the ideal ratio was out of
    // reach.
    const bool clamped = magnitude > balance_max || magnitude < 1 / balance_max;
    magnitude = std::min(std::max(magnitude, 1 / balance_max), balance_max);
    // Back to the signed ratio of channel_gains. A magnitude of 4 wants B louder and gives 4,
    // which turns A down; 0.25 gives -4. With a limit of 10, 0.05 is raised to 0.1 and gives -10,
    // marked as clamped.
    const double balance = magnitude >= 1.0 ? magnitude : -1 / magnitude;
    return Setting{round_to(degrees(std::arg(ratio)), 2), round_to(balance, 2), clamped};
}

// The weights with the best ratio of carrier to noise: the inverse of the loaded noise matrix
// times the carrier's signature. With equal, unrelated noise in both channels they follow the
// signature itself, so strengths 2 and 1 lead to a balance of -2, B at half gain.
std::optional<Setting> _solve_max_sinr(std::pair<std::complex<double>, std::complex<double>> signature,
                                       const Matrix2& covariance, double balance_max)
{
    const Matrix2 l = _loaded(covariance);
    const std::complex<double> det = l(0, 0) * l(1, 1) - l(0, 1) * l(1, 0);
    if (!(std::abs(det) > 0))
        return std::nullopt;
    const auto [s_a, s_b] = signature;
    // The 2×2 inverse written out. The determinant was checked above, so the division is defined.
    const std::complex<double> a1 = (l(1, 1) * s_a - l(0, 1) * s_b) / det;
    const std::complex<double> a2 = (l(0, 0) * s_b - l(1, 0) * s_a) / det;
    return _setting_from_weights(a1, a2, balance_max);
}

// The weights that cancel the noise both channels share when there is no signal to hold on to.
// Each channel is measured against its own noise power, so the solution does not simply favour the
// quieter one. Noise powers 4 and 1 lead to a balance of 2, which brings both to the same level
// before they cancel.
std::optional<Setting> _noise_null_setting(const Matrix2& noise, double balance_max)
{
    Matrix2 d = Matrix2::Zero();
    d(0, 0) = noise(0, 0).real();
    d(1, 1) = noise(1, 1).real();
    const auto es = solve_generalized(noise, d, true);
    if (!es)
        return std::nullopt;
    // The eigenvalues ascend, so column 0 leaves the least noise; for a coherence of 0.9 they are
    // 0.1 and 1.9. x refers into the solver's result, so es must stay alive while it is used.
    const auto x = es->eigenvectors().col(0);
    return _setting_from_weights(x(0), x(1), balance_max);
}

std::optional<std::string> _signature_status(const CarrierMeasurement& carrier)
{
    if (auto status = _unusable_status(carrier.strength_ch1, carrier.strength_ch2, carrier.phase))
        return status;
    // A signature needs the carrier in both channels, as the ratio between them is what the
    // solution holds on to.
    if (carrier.strength_ch1 <= 0 || carrier.strength_ch2 <= 0)
        return std::string("No carrier to hold on to");
    return std::nullopt;
}

}  // namespace detail

// ---- Opt around a carrier ----

Value& minimum_qrm_result(Value& result, std::span<const Sample> spectrum_ch1, std::span<const Sample> spectrum_ch2,
                          std::span<const double> offset_hz, std::span<const char> centre,
                          const CarrierMeasurement& carrier)
{
    // Works on spectra with the carrier at offset 0 and chooses between two goals: the best
    // carrier-to-noise ratio if a carrier stands out, otherwise the cancelling of shared noise.
    // Early returns touch the status alone and rely on success being false already.
    if (const auto status = _signature_status(carrier)) {
        result["status"] = *status;
        return result;
    }
    // B is the reference with angle 0 and A carries the measured phase, matching the A minus B
    // direction of the cross matrix.
    const std::pair signature{std::polar(carrier.strength_ch1, carrier.phase * kPi / 180),
                              std::complex<double>(carrier.strength_ch2, 0.0)};
    const auto covariance = _ring_covariance(spectrum_ch1, spectrum_ch2, offset_hz);
    if (!covariance) {
        result["status"] = "Not enough spectrum around the carrier";
        return result;
    }
    const auto ring = _ring(offset_hz);
    const auto [ring_a, ring_b] = select(spectrum_ch1, spectrum_ch2, [&](std::size_t k) { return ring[k] != 0; });
    // A second noise estimate from the same ring with narrow lines removed. It decides whether a
    // carrier is there, so that a neighbouring carrier in the ring does not raise the noise level
    // and hide the wanted one.
    const auto [line_free_a, line_free_b] = _without_lines(ring_a, ring_b);
    const auto noise = _cross_spectral_matrix(line_free_a, line_free_b, 0.0);
    if (!noise) {
        result["status"] = "Not enough spectrum around the carrier";
        return result;
    }
    const double balance_max = double(balance_reach());
    const bool carrier_found = _carrier_found(spectrum_ch1, spectrum_ch2, centre, noise->matrix);
    std::optional<Setting> solution;
    double coherence = 0;
    std::size_t bins = 0;
    if (carrier_found) {
        // Uses the ring covariance, not the line-free one, so weaker lines left in the ring still
        // influence the weights.
        solution = _solve_max_sinr(signature, covariance->matrix, balance_max);
        coherence = _noise_coherence(covariance->matrix);
        bins = covariance->bins_used;
    } else {
        coherence = _noise_coherence(noise->matrix);
        // Even unrelated noise shows a coherence of about 1 / sqrt(N) over N bins, 0.05 for 400.
        // Only what exceeds this by the margin counts as shared noise worth cancelling; the
        // negated test also stops on NaN.
        if (!(coherence > NC_CHANCE_MARGIN / std::sqrt(double(noise->bins_used)))) {
            debug::debug_print(fmt::format("Minimum QRM: coherence={:.3f}: no carrier, nothing to cancel", coherence));
            result["status"] = NO_CARRIER_STATUS;
            return result;
        }
        solution = _noise_null_setting(noise->matrix, balance_max);
        bins = noise->bins_used;
    }
    if (!solution) {
        result["status"] = "Noise measurement failed";
        return result;
    }
    debug::debug_print(fmt::format("Minimum QRM: phase={:.1f}, balance={}, coherence={:.3f} over {} bins{}{}",
                                   solution->phase, json_writer::format_real(solution->balance), coherence, bins,
                                   carrier_found ? "" : ", no carrier: the noise cancelled",
                                   solution->clamped ? " (clamped)" : ""));
    result["success"] = true;
    result["status"] = "";
    result["phase"] = solution->phase;
    result["balance"] = solution->balance;
    result["coherence"] = coherence;
    result["clamped"] = solution->clamped;
    return result;
}

// Prepares the input of minimum_qrm_result: reads, mixes the carrier to 0 Hz, measures it in time
// and then takes the spectra of both channels.
Value find_minimum_qrm_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                double center_frequency_hz, double sampling_rate_hz, double frequency_offset_sdr_hz,
                                double frequency_offset_carrier_hz)
{
    Value result = initial_setting_record(norm_frequency_khz, true);
    const double mixer_hz = center_frequency_hz - (norm_frequency_khz.get<double>() * 1000 + frequency_offset_sdr_hz +
                                                   frequency_offset_carrier_hz);
    const auto reduced = read_at_dc(load_instructions, result, mixer_hz, sampling_rate_hz,
                                    double(_get_bandwidth_used(kTargetBandwidthHz)));
    if (!reduced)
        return result;
    const auto& [a, b, working_rate] = *reduced;
    const auto carrier = _measure_dc_carrier_difference(a, b, working_rate, kCarrierBandwidthHz);
    // Checked before the spectra are made, which saves the work and also ends the measurement when
    // no samples are left, since n is a divisor further down.
    if (const auto s = _signature_status(carrier)) {
        result["status"] = *s;
        return result;
    }
    // The very low side lobes of this window keep a strong carrier from leaking into the ring,
    // where it would pass for noise.
    const auto window = blackmanharris_f(a.size());
    const Samples spectrum_a = centred_spectrum(a, window);
    const Samples spectrum_b = centred_spectrum(b, window);
    const std::size_t n = a.size();
    // Uses the rate the data really has; with the requested one the borders of ring and centre
    // would shift.
    const auto offset_hz = _bin_offsets_hz(n, working_rate / double(n));
    std::vector<char> centre(n);
    for (std::size_t k = 0; k < n; ++k)
        centre[k] = std::abs(offset_hz[k]) <= QRM_CARRIER_HZ;
    return minimum_qrm_result(result, spectrum_a, spectrum_b, offset_hz, centre, carrier);
}

// ---- Opt beside the passband ----

double passband_reach_hz(double passband_width_hz)
{
    // The distance from the passband's centre to the outer edge of the noise band: half the
    // passband, the gap and the noise band's width. It also decides how much spectrum has to be
    // kept when resampling.
    return passband_width_hz / 2 + NC_BAND_SPACER_HZ + NC_BAND_WIDTH_HZ;
}

Value& minimum_noise_passband_result(Value& result, std::span<const Sample> spectrum_ch1,
                                     std::span<const Sample> spectrum_ch2, std::span<const double> offset_hz,
                                     double passband_width_hz)
{
    // Offset 0 is the centre of the passband here, not a carrier. The power inside is compared
    // with that of a band on each side, and the best weighting follows from the two matrices
    // without a carrier measurement.
    const double edge = passband_width_hz / 2;
    const double reach = passband_reach_hz(passband_width_hz);
    const auto [pass_a, pass_b] =
        select(spectrum_ch1, spectrum_ch2, [&](std::size_t k) { return std::abs(offset_hz[k]) <= edge; });
    const auto [band_a, band_b] = select(spectrum_ch1, spectrum_ch2, [&](std::size_t k) {
        const double d = std::abs(offset_hz[k]);
        return d >= edge + NC_BAND_SPACER_HZ && d <= reach;
    });
    const auto signal = _cross_spectral_matrix(pass_a, pass_b, 0.0);
    // Lines are removed from the noise bands alone; inside the passband they belong to the wanted
    // signal.
    const auto [line_free_a, line_free_b] = _without_lines(band_a, band_b);
    const auto noise = _cross_spectral_matrix(line_free_a, line_free_b, 0.0);
    if (!signal || !noise) {
        result["status"] = "Not enough spectrum around the passband";
        return result;
    }
    const double p_a = signal->matrix(0, 0).real();
    const double p_b = signal->matrix(1, 1).real();
    if (p_a == 0 && p_b == 0) {
        result["status"] = NO_SIGNAL_STATUS;
        return result;
    }
    // With one channel silent there is nothing to combine, so the other is used alone. Phase and
    // coherence keep the values the record came with.
    if (p_a == 0 || p_b == 0) {
        result["success"] = true;
        result["status"] = "";
        result["balance"] = p_a > p_b ? "A" : "B";
        return result;
    }
    // The same loading goes on both matrices, so a passband that holds nothing but the noise
    // beside it still gives a ratio of 1.
    const Matrix2 loading = _loading(noise->matrix);
    const auto es = solve_generalized(signal->matrix + loading, noise->matrix + loading, true);
    const double balance_max = double(balance_reach());
    const double chance = NC_CHANCE_MARGIN / std::sqrt(double(noise->bins_used));
    // Two measurements of the same noise scatter around a ratio of 1, so the best ratio must
    // exceed 1 by a chance margin that shrinks as more bins are used.
    const bool signal_found = es && es->eigenvalues()(1) > 1.0 + chance;
    const double coherence = _noise_coherence(noise->matrix);
    std::optional<Setting> setting;
    if (es) {
        if (signal_found) {
            // The column of the larger eigenvalue, the weighting with the most passband power for
            // its noise. It refers into es, which must outlive it.
            const auto v = es->eigenvectors().col(1);
            setting = _setting_from_weights(v(0), v(1), balance_max);
        } else if (coherence > chance) {
            setting = _noise_null_setting(noise->matrix, balance_max);
        } else {
            debug::debug_print(fmt::format(
                "Minimum noise beside the passband: passband/noise {:.3f}, coherence={:.3f}: no signal, nothing to cancel",
                es->eigenvalues()(1), coherence));
            result["status"] = NOTHING_TO_CANCEL_STATUS;
            return result;
        }
    }
    // Reached when the eigenproblem had no solution or the weights gave no usable ratio.
    if (!setting) {
        result["status"] = "Noise measurement failed";
        return result;
    }
    debug::debug_print(fmt::format("Minimum noise beside the passband: phase={:.1f}, balance={}, coherence={:.3f} over "
                                   "{} bins{}{}",
                                   setting->phase, json_writer::format_real(setting->balance), coherence,
                                   noise->bins_used, signal_found ? "" : ", no signal: the noise cancelled",
                                   setting->clamped ? " (clamped)" : ""));
    result["success"] = true;
    result["status"] = "";
    result["phase"] = setting->phase;
    result["balance"] = setting->balance;
    result["coherence"] = coherence;
    result["clamped"] = setting->clamped;
    return result;
}

Value find_minimum_noise_passband_settings(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                           double center_frequency_hz, double sampling_rate_hz,
                                           double frequency_offset_sdr_hz, double frequency_offset_carrier_hz,
                                           double passband_center_hz, double passband_width_hz)
{
    Value result = initial_setting_record(norm_frequency_khz, true);
    // The passband's centre is part of the shift, so the middle of the passband, not the carrier,
    // ends at 0 Hz.
    const double mixer_hz = center_frequency_hz - (norm_frequency_khz.get<double>() * 1000 + frequency_offset_sdr_hz +
                                                   frequency_offset_carrier_hz + passband_center_hz);
    // Twice the reach covers both sides; the added fifth keeps the outer noise bands away from the
    // resampler's edge.
    const auto reduced = read_at_dc(load_instructions, result, mixer_hz, sampling_rate_hz,
                                    double(_get_bandwidth_used(2 * passband_reach_hz(passband_width_hz))));
    if (!reduced)
        return result;
    const auto& [a, b, work_rate] = *reduced;
    const auto not_finite = [](const Samples& x) {
        return std::any_of(x.begin(), x.end(),
                           [](Sample s) { return !std::isfinite(s.real()) || !std::isfinite(s.imag()); });
    };
    // One NaN in the samples would spread over all bins of the spectrum and defeat the comparisons
    // there, so damaged data is reported here.
    if (not_finite(a) || not_finite(b)) {
        result["status"] = UNUSABLE_STATUS;
        return result;
    }
    const auto window = blackmanharris_f(a.size());
    const Samples spectrum_a = centred_spectrum(a, window);
    const Samples spectrum_b = centred_spectrum(b, window);
    const auto offsets = _bin_offsets_hz(a.size(), work_rate / double(a.size()));
    return minimum_noise_passband_result(result, spectrum_a, spectrum_b, offsets, passband_width_hz);
}

// ---- diversity map ----

namespace detail {

std::optional<std::pair<Value, Value>> _map_carrier_nc_setting(std::span<const Sample> data_ch1,
                                                               std::span<const Sample> data_ch2, double sample_rate_hz,
                                                               const CarrierMeasurement& carrier)
{
    // Runs the single-carrier optimization on samples already mixed so that this carrier is at 0
    // Hz. A failure gives no value, and the map then falls back to the plain setting.
    const std::size_t n = data_ch1.size();
    const auto window = blackmanharris_f(n);
    const Samples spectrum_a = centred_spectrum(data_ch1, window);
    const Samples spectrum_b = centred_spectrum(data_ch2, window);
    const auto offset_hz = _bin_offsets_hz(n, sample_rate_hz / double(n));
    std::vector<char> centre(n);
    for (std::size_t k = 0; k < n; ++k)
        centre[k] = std::abs(offset_hz[k]) <= QRM_CARRIER_HZ;
    // minimum_qrm_result leaves success alone when it gives up, so it has to be there as false
    // beforehand.
    Value r{{"success", false}};
    minimum_qrm_result(r, spectrum_a, spectrum_b, offset_hz, centre, carrier);
    if (!r.at("success").get<bool>())
        return std::nullopt;
    return std::pair{r.at("phase"), r.at("balance")};
}

// The text under which a frequency stands in the map. An integer is written as it is, 6070 as
// "6070"; a floating point value uses the JSON writer's number format.
std::string frequency_key(const Value& frequency_khz)
{
    if (frequency_khz.is_number_float())
        return json_writer::format_real(frequency_khz.get<double>());
    return frequency_khz.dump();
}

}  // namespace detail

// Reads the stretch once and searches each listed frequency for carriers in both channels, then
// measures each carrier found. If many frequencies are asked for, one shared first pass lowers the
// rate for all of them.
Value find_strongest_carrier_map(const LoadInstructions& load_instructions, const Value& norm_frequency_khz,
                                 double center_frequency_hz, double sampling_rate_hz,
                                 const std::vector<Value>& norm_frequency_list,
                                 const std::vector<double>& sdr_offset_list, int num_carriers_per_frequency,
                                 std::string_view optimization)
{
    Value result = initial_map_record(norm_frequency_khz, optimization);
    const double bandwidth_used = double(_get_bandwidth_used(kTargetBandwidthHz));
    auto [samples, status] = _read_samples(load_instructions);
    if (status) {
        result["status"] = *status;
        return result;
    }
    // The two lists belong together by index; entries without a partner are ignored.
    const std::size_t count = std::min(norm_frequency_list.size(), sdr_offset_list.size());
    std::vector<double> mixer_hz(count);
    for (std::size_t i = 0; i < count; ++i)
        mixer_hz[i] = center_frequency_hz - (norm_frequency_list[i].get<double>() * 1000 + sdr_offset_list[i]);
    double middle = 0;
    double span = 0;
    if (count > 0) {
        const auto [lo, hi] = std::minmax_element(mixer_hz.begin(), mixer_hz.end());
        // The shift to the middle of all wanted frequencies, so the band to be kept is as narrow
        // as possible.
        middle = (*lo + *hi) / 2;
        for (double m : mixer_hz)
            span = std::max(span, std::abs(m - middle));
    }
    // The rate that holds all frequencies with their working bands. With the outer ones 9000 Hz
    // apart, span is 4500 and the need (9000 + 240) / 0.8 = 11550. The next power-of-two multiple
    // of 240 is 15360, used if the recording's rate is at least four times that.
    const auto minimum_rate = static_cast<long long>((2 * span + bandwidth_used) / kFirstPassShare);
    const long long intermediate = _get_intermediate_rate(sampling_rate_hz, bandwidth_used, double(minimum_rate));
    Samples a = std::move(samples.a);
    Samples b = std::move(samples.b);
    double work_rate = sampling_rate_hz;
    if (intermediate != 0) {
        mix(a, middle, sampling_rate_hz);
        mix(b, middle, sampling_rate_hz);
        auto first_a = _resample_to(a, sampling_rate_hz, double(intermediate));
        // Frees the full-rate samples of A before those of B are resampled.
        release(a);
        a = std::move(first_a.first);
        work_rate = first_a.second;
        Samples first_b = _resample_to(b, sampling_rate_hz, double(intermediate)).first;
        b = std::move(first_b);
    } else {
        // Without a shared pass nothing has been mixed yet, so the loop below must apply each
        // frequency's full shift.
        middle = 0;
    }
    Value& measurements = result["measurements"];
    const bool nc = optimization == MAP_OPTIMIZATION_NC;
    for (std::size_t i = 0; i < count; ++i) {
        const Value& frequency = norm_frequency_list[i];
        Value& carriers = measurements[frequency_key(frequency)];
        // Set even if no carrier turns up, so each frequency appears in the map with at least an
        // empty list. A frequency listed twice keeps its last result.
        carriers = Value::array();
        // Mixing works in place, and the shared samples are needed again for the next frequency.
        Samples copy_a = a;
        Samples copy_b = b;
        // Just the part of the shift still missing: for a full shift of -5000 and a middle of
        // -3000 it is -2000, at the rate reached so far.
        mix(copy_a, mixer_hz[i] - middle, work_rate);
        mix(copy_b, mixer_hz[i] - middle, work_rate);
        auto [down_a, rate] = _downsample(copy_a, work_rate, bandwidth_used);
        release(copy_a);
        const Samples down_b = _downsample(copy_b, work_rate, bandwidth_used).first;
        release(copy_b);

        const std::size_t n = down_a.size();
        const Samples spectrum_a = centred_spectrum(down_a);
        const Samples spectrum_b = centred_spectrum(down_b);
        const double bin_width = rate / double(n);
        const std::size_t centre = n / 2;
        // The number of bins searched on each side of 0 Hz, never more than the spectrum has.
        const auto keep = std::min<std::size_t>(std::size_t(double(CARRIER_SEARCH_HZ) / bin_width), centre);
        // The cut has 2 · keep bins with 0 Hz at place keep. This is the middle that
        // find_am_carriers counts its offsets from.
        const auto search = [&](const Samples& s) {
            return std::span<const Sample>(s).subspan(centre - keep, 2 * keep);
        };
        auto finds = find_am_carriers(search(spectrum_a), bin_width, 0.0001, 3);
        const auto finds_b = find_am_carriers(search(spectrum_b), bin_width, 0.0001, 3);
        finds.insert(finds.end(), finds_b.begin(), finds_b.end());
        // Both channels are searched, so a carrier that fades in one is still found through the
        // other. A negative number of carriers counts as 0.
        const auto merged = _merge_carriers(std::move(finds), std::size_t(std::max(num_carriers_per_frequency, 0)));

        for (const auto& found : merged) {
            const double offset = found.frequency_offset_hz;
            Samples carrier_a = down_a;
            Samples carrier_b = down_b;
            // Moves the found carrier exactly to 0 Hz, where the narrow filter and the ring around
            // the carrier expect it.
            mix(carrier_a, -offset, rate);
            mix(carrier_b, -offset, rate);
            const auto c = _measure_dc_carrier_difference(carrier_a, carrier_b, rate, kCarrierBandwidthHz);
            // One unusable carrier discards the whole map, including the frequencies already done,
            // so a failed map has no partial results.
            if (const auto unusable = _unusable_status(c.strength_ch1, c.strength_ch2, c.phase)) {
                result["measurements"] = Value::object();
                result["status"] = *unusable;
                return result;
            }
            Value max_balance;
            // The same sign rule as in strongest_carrier_result, but without the limit of
            // balance_reach: the map keeps the measured ratio.
            if (c.strength_ch1 == 0 || c.strength_ch2 == 0)
                max_balance = c.strength_ch1 > c.strength_ch2 ? "A" : "B";
            else if (c.strength_ch2 > c.strength_ch1)
                max_balance = -round_to(c.strength_ch2 / c.strength_ch1, 2);
            else
                max_balance = round_to(c.strength_ch1 / c.strength_ch2, 2);
            const double phase = round_to(c.phase, 2);
            std::optional<std::pair<Value, Value>> optimized;
            if (nc)
                optimized = _map_carrier_nc_setting(carrier_a, carrier_b, rate, c);
            // With the other optimization, or if noise cancelling fails for this carrier, the
            // optimized fields repeat the plain setting, so readers find them in each carrier.
            if (!optimized)
                optimized = std::pair{Value(phase), max_balance};
            carriers.push_back(Value{{"carrier_frequency_khz", frequency.get<double>() + offset / 1000},
                                     {"balance", max_balance},
                                     {"phase", phase},
                                     {"optimized_phase", optimized->first},
                                     {"optimized_balance", optimized->second},
                                     {"amplitude", std::max(c.strength_ch1, c.strength_ch2)},
                                     {"snr_db", found.snr_db}});
        }
    }
    result["max_carriers"] = num_carriers_per_frequency;
    result["success"] = true;
    result["status"] = "";
    return result;
}

// Read from the preferences at each call, so a result follows the setting in force when it is
// computed, not when its task was queued.
int balance_reach()
{
    return int(preferences::get_pref_int("player", "diversity_balance_max", 2, constants::diversity_balance_limit));
}

long long map_balance_range(const Value& measurements, long long balance_max, long long balance_limit)
{
    long long range = 1;
    const auto widen = [&](const Value& balance) {
        // Letters are skipped, as they carry no ratio. The next whole number above the magnitude
        // is taken: -3.4 gives 4, and so does 3.0.
        if (balance.is_number())
            range = std::max(range, static_cast<long long>(std::abs(balance.get<double>())) + 1);
    };
    for (const auto& [key, carriers] : measurements.items())
        for (const auto& carrier : carriers) {
            widen(carrier.at("balance"));
            // Carriers without an optimized balance count their plain one twice, which does not
            // change the maximum.
            widen(carrier.contains("optimized_balance") ? carrier.at("optimized_balance") : carrier.at("balance"));
        }
    // If the measured ratios go past either limit, the smaller limit is the range. An empty map
    // gives 1, provided both limits are at least 1.
    if (range > balance_limit || range > balance_max)
        return std::min(balance_limit, balance_max);
    return range;
}

}  // namespace diversity
