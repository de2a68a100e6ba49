#include "analysis/import_calibration.h"
#include "dsp/fftw_planner.h"

#include "base/import_constants.h"
#include "dsp/windows.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace import_calibration {

namespace {

using import_helpers::now_seconds;

using CM = import_constants::CalibrationMethod;

constexpr double reference_window_hz = 100.0;
constexpr double _RASTER_SEARCH_WINDOW_HZ = 50.0;
constexpr std::size_t fewest_slots = 3;
constexpr std::size_t _PASSIVE_CANDIDATES = 20;
constexpr double _MAXIMUM_FIT_RESIDUAL_HZ = 3.0;

// Magnitude at a global index; bins outside the spectrum read as 0.
struct Spectrum {
    std::span<const double> values;
    std::int64_t offset = 0;
    double at(std::int64_t global) const
    {
        const std::int64_t a = global - offset;
        return a >= 0 && a < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(a)] : 0.0;
    }
};

// Geometry of a calibration job.
struct Geometry {
    double resolution;
    std::int64_t offset;
    double offset_diff;
};

Geometry geometry_of(const Record& job)
{
    return {job.at("fft_resolution_hz").get<double>(), job.at("fft_index_offset").get<std::int64_t>(),
            job.at("fft_index_offset_diff_hz").get<double>()};
}

// The double-precision transform and window of one length, kept per thread:
// both depend on the length alone, and all calibration jobs of a worker share it.
struct Transform {
    std::size_t n = 0;
    std::vector<double> window;  // Blackman; odd points negated for even n (centres the spectrum)
    fftw_planner::Buffer buf;
    fftw_planner::Plan plan;
};

// sum[i] += |z_i| over interleaved complex values; vectorises (no errno, see CMake).
void magnitudes_into(std::span<double> sum, const double* __restrict z)
{
    double* __restrict out = sum.data();
    for (std::size_t i = 0; i < sum.size(); ++i)
        out[i] += std::sqrt(z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1]);
}

Transform& transform_of(std::size_t n)
{
    thread_local Transform t;
    if (t.n == n && t.plan)
        return t;
    t = Transform{};
    t.window = windows::blackman(n, true);
    if (n % 2 == 0)
        for (std::size_t i = 1; i < n; i += 2)
            t.window[i] = -t.window[i];
    t.buf = fftw_planner::alloc_complex(n);
    t.plan = fftw_planner::plan_inplace(n, t.buf.get(), FFTW_FORWARD);
    t.n = n;
    return t;
}

Record record_head(const Record& job)
{
    Record r = Record::object();
    r["command"] = job.at("command");
    r["index"] = job.at("index");
    r["date"] = job.at("date");
    return r;
}

Record finish(Record record, Record perf, double t_calc)
{
    add_seconds(perf, "time_calc_seconds", now_seconds() - t_calc);
    record["perf"] = std::move(perf);
    return record;
}

// The record of an interval that measured nothing: no correction.
Record no_measurement(const Record& job, Record perf, double t_calc)
{
    Record r = record_head(job);
    r["deviation_absolute"] = 0.0;
    r["deviation_linear"] = 0.0;
    return finish(std::move(r), std::move(perf), t_calc);
}

Record deviations(const Record& job, double absolute, double linear)
{
    Record r = record_head(job);
    r["deviation_absolute"] = round_decimals(absolute, 6);
    r["deviation_linear"] = round_decimals(linear, 6);
    return r;
}

struct Found {
    double frequency;
    double snr;
};

std::optional<Found> find_reference(std::span<const double> spectrum, const Geometry& g, double reference_hz)
{
    const auto f = find_reference_carrier(spectrum, reference_hz, g.resolution, g.offset, g.offset_diff,
                                          reference_window_hz);
    if (!f)
        return std::nullopt;
    return Found{*f, get_snr(spectrum, *f, g.resolution, g.offset, g.offset_diff, reference_window_hz)};
}

std::string hz_text(double hz)
{
    return hz == std::trunc(hz) && std::fabs(hz) < 1e15 ? fmt::format("{:.0f}", hz) : fmt::format("{}", hz);
}

using Method = Record (*)(const Record&, std::span<const double>, Record);

std::pair<bool, Record> run(const Record& job, import_helpers::WorkData& work_data, Method method)
{
    auto [spectrum, perf] = acquire_data(job, work_data);
    return {true, method(job, spectrum, std::move(perf))};
}

}  // namespace

std::pair<double, double> fit_line(std::span<const double> x, std::span<const double> y)
{
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double slope = sxy / sxx;
    return {slope, my - slope * mx};
}

std::int64_t frequency_to_fft_index(double frequency_hz, double fft_resolution_hz, double fft_index_offset_diff_hz)
{
    return static_cast<std::int64_t>(std::nearbyint((frequency_hz + fft_index_offset_diff_hz) / fft_resolution_hz));
}

double fft_index_to_frequency(double fft_index, double fft_resolution_hz, double fft_index_offset_diff_hz)
{
    return fft_index * fft_resolution_hz - fft_index_offset_diff_hz;
}

double interpolate_peak(std::span<const double> accumulated_fft_result, std::int64_t array_index)
{
    const Spectrum s{accumulated_fft_result, 0};
    const double left = s.at(array_index - 1);
    const double centre = s.at(array_index);
    const double right = s.at(array_index + 1);
    if (!(left > 0.0) || !(centre > 0.0) || !(right > 0.0))
        return 0.0;
    const double ll = std::log(left), lc = std::log(centre), lr = std::log(right);
    const double denominator = 2.0 * lc - ll - lr;
    if (!(denominator > 0.0))
        return 0.0;
    return std::clamp(0.5 * (lr - ll) / denominator, -0.5, 0.5);
}

Record new_perf() { return Record{{"time_load_seconds", 0}, {"time_calc_seconds", 0}}; }

void add_seconds(Record& perf, const char* key, double seconds)
{
    perf[key] = perf.at(key).get<double>() + seconds;
}

std::pair<std::vector<double>, Record> acquire_data(const Record& job, import_helpers::WorkData& work_data)
{
    Record perf = new_perf();
    const auto n = job.at("fft_frames").get<std::size_t>();
    if (n == 0)
        throw std::runtime_error("calibration job without samples per transform");
    std::vector<double> sum(n, 0.0);
    const auto measurements = import_helpers::measurements_of(job);
    if (measurements.empty())
        return {std::move(sum), std::move(perf)};
    Transform& t = transform_of(n);
    for (const auto& measurement : measurements) {
        const double t0 = now_seconds();
        const import_helpers::Loaded samples = import_helpers::load_data(work_data, measurement);
        const double t1 = now_seconds();
        add_seconds(perf, "time_load_seconds", t1 - t0);
        const std::span<const std::complex<float>> a = samples.channel[0];
        if (a.size() != n)
            throw std::runtime_error("calibration measurement of " + std::to_string(a.size()) +
                                     " frames for a transform of " + std::to_string(n));
        double* __restrict buf = reinterpret_cast<double*>(t.buf.get());
        const float* __restrict in = reinterpret_cast<const float*>(a.data());
        const double* __restrict w = t.window.data();
        for (std::size_t i = 0; i < n; ++i) {
            buf[2 * i] = static_cast<double>(in[2 * i]) * w[i];
            buf[2 * i + 1] = static_cast<double>(in[2 * i + 1]) * w[i];
        }
        fftw_execute(t.plan.get());
        // even n: the window's signs already put the lowest frequency first
        const std::size_t shift = n % 2 ? n - n / 2 : 0;
        magnitudes_into(std::span(sum).first(n - shift), buf + 2 * shift);
        magnitudes_into(std::span(sum).subspan(n - shift), buf);
        add_seconds(perf, "time_calc_seconds", now_seconds() - t1);
    }
    return {std::move(sum), std::move(perf)};
}

std::optional<double> find_reference_carrier(std::span<const double> accumulated_fft_result, double reference_hz,
                                             double fft_resolution_hz, std::int64_t fft_index_offset,
                                             double fft_index_offset_diff_hz, double width_hz)
{
    const Spectrum s{accumulated_fft_result, fft_index_offset};
    if (!(fft_resolution_hz > 0.0) || !(width_hz > 0.0) || !std::isfinite(reference_hz))
        throw std::invalid_argument("reference carrier search needs a positive resolution and width");
    // at most 2^30 bins either side: far beyond any recording
    const int iterations = static_cast<int>(
        std::clamp(std::ceil(std::log2(width_hz / (2.0 * fft_resolution_hz))), 0.0, 30.0));
    std::int64_t half_width = std::int64_t{1} << iterations;
    std::int64_t index = frequency_to_fft_index(reference_hz, fft_resolution_hz, fft_index_offset_diff_hz);
    for (int pass = 0; pass <= iterations; ++pass) {
        double weight = 0.0, moment = 0.0;
        for (std::int64_t g = index - half_width; g <= index + half_width; ++g) {
            const double m = s.at(g);
            weight += m;
            moment += m * static_cast<double>(g);
        }
        // a window without energy has no centroid
        if (!(weight > 0.0))
            return std::nullopt;
        index = static_cast<std::int64_t>(std::nearbyint(moment / weight));
        half_width /= 2;
    }
    const double interpolated =
        static_cast<double>(index) + interpolate_peak(accumulated_fft_result, index - fft_index_offset);
    return fft_index_to_frequency(interpolated, fft_resolution_hz, fft_index_offset_diff_hz);
}

double get_snr(std::span<const double> accumulated_fft_result, double reference_hz, double fft_resolution_hz,
               std::int64_t fft_index_offset, double fft_index_offset_diff_hz, double width_hz)
{
    const Spectrum s{accumulated_fft_result, fft_index_offset};
    const std::int64_t index = frequency_to_fft_index(reference_hz, fft_resolution_hz, fft_index_offset_diff_hz);
    const double window = std::nearbyint(width_hz / fft_resolution_hz);
    const auto start = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(index) - window / 2));
    const auto stop = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(index) + window / 2));
    const double carrier = s.at(index);
    double local_maximum = import_helpers::get_smallest_normal32();
    auto consider = [&](std::int64_t g) {
        const double m = s.at(g);
        if (m > local_maximum && m > s.at(g - 1) && m > s.at(g + 1))
            local_maximum = m;
    };
    for (std::int64_t g = start; g <= index - 2; ++g)
        consider(g);
    for (std::int64_t g = index + 2; g < stop; ++g)
        consider(g);
    return import_helpers::value_to_dbm(carrier / local_maximum);
}

std::optional<std::string> undefined_deviation_message(std::string_view method, double reference1_hz,
                                                       double reference2_hz, double sdr_clock_deviation,
                                                       double center_frequency_hz)
{
    if (method == CM::KNOWN_1 && reference1_hz - (1 - sdr_clock_deviation) * center_frequency_hz == 0.0)
        return fmt::format("Calibration method Known_1: reference frequency #1 ({} Hz) equals "
                           "(1 - SDR clock deviation) x center frequency, so the clock error is undefined. "
                           "Change the reference frequency or the SDR clock deviation.",
                           hz_text(reference1_hz));
    if (method == CM::KNOWN_2 && reference1_hz == reference2_hz)
        return fmt::format("Calibration method Known_2: reference frequencies #1 and #2 are both {} Hz; "
                           "two different reference frequencies are needed.",
                           hz_text(reference1_hz));
    return std::nullopt;
}

double round_decimals(double x, int decimals)
{
    if (!std::isfinite(x))
        return x;
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return std::strtod(text, nullptr);
}

namespace detail {

Record known_1(const Record& job, std::span<const double> spectrum, Record perf)
{
    const double t_calc = now_seconds();
    const Record& cal = job.at("calibration");
    const double R = cal.at("reference1_hz").get<double>();
    const double D = cal.at("sdr_clock_deviation").get<double>();
    const double C = job.at("center_frequency_hz").get<double>();
    const auto found = find_reference(spectrum, geometry_of(job), R);
    if (!found)
        return no_measurement(job, std::move(perf), t_calc);
    const double slope = found->frequency / (R - (1 - D) * C);
    const double intercept = found->frequency - slope * R;
    const double linear = (slope - 1) * 1000000;
    if (!std::isfinite(intercept) || !std::isfinite(linear))
        return no_measurement(job, std::move(perf), t_calc);
    Record r = deviations(job, intercept, linear);
    r["measured_ref_1_hz"] = round_decimals(found->frequency, 6);
    r["measured_snr_1_db"] = round_decimals(found->snr, 1);
    return finish(std::move(r), std::move(perf), t_calc);
}

Record known_1_abs(const Record& job, std::span<const double> spectrum, Record perf)
{
    const double t_calc = now_seconds();
    const double R = job.at("calibration").at("reference1_hz").get<double>();
    const auto found = find_reference(spectrum, geometry_of(job), R);
    if (!found)
        return no_measurement(job, std::move(perf), t_calc);
    Record r = deviations(job, found->frequency - R, 0.0);
    r["measured_ref_1_hz"] = round_decimals(found->frequency, 6);
    r["measured_snr_1_db"] = round_decimals(found->snr, 1);
    return finish(std::move(r), std::move(perf), t_calc);
}

Record known_2(const Record& job, std::span<const double> spectrum, Record perf)
{
    const double t_calc = now_seconds();
    const Record& cal = job.at("calibration");
    const double R1 = cal.at("reference1_hz").get<double>();
    const double R2 = cal.at("reference2_hz").get<double>();
    const Geometry g = geometry_of(job);
    std::optional<Found> first = Found{0.0, 0.0};
    if (R1 != 0.0)
        first = find_reference(spectrum, g, R1);
    const auto second = find_reference(spectrum, g, R2);
    if (!first || !second)
        return no_measurement(job, std::move(perf), t_calc);
    const double O1 = first->frequency - R1;
    const double O2 = second->frequency - R2;
    const double slope = (O2 - O1) / (R2 - R1);
    const double intercept = O1 - slope * R1;
    const double linear = slope * 1000000;
    if (!std::isfinite(intercept) || !std::isfinite(linear))
        return no_measurement(job, std::move(perf), t_calc);
    Record r = deviations(job, intercept, linear);
    if (R1 == 0.0) {
        r["measured_ref_1_hz"] = 0;
        r["measured_snr_1_db"] = 0;
    } else {
        r["measured_ref_1_hz"] = round_decimals(first->frequency, 6);
        r["measured_snr_1_db"] = round_decimals(first->snr, 1);
    }
    r["measured_ref_2_hz"] = round_decimals(second->frequency, 6);
    r["measured_snr_2_db"] = round_decimals(second->snr, 1);
    return finish(std::move(r), std::move(perf), t_calc);
}

Record passive(const Record& job, std::span<const double> spectrum, Record perf)
{
    const double t_calc = now_seconds();
    const Geometry g = geometry_of(job);
    const Spectrum s{spectrum, g.offset};
    const auto slots = raster_slots(job.at("calibration").at("method").get<std::string>(),
                                    job.at("center_frequency_hz").get<double>(),
                                    job.at("sampling_rate_hz").get<double>());
    std::vector<double> slot_hz, carrier_hz, strength;
    for (const std::int64_t slot : slots) {
        const double f = static_cast<double>(slot);
        const std::int64_t start = frequency_to_fft_index(f - _RASTER_SEARCH_WINDOW_HZ, g.resolution, g.offset_diff);
        const std::int64_t stop = frequency_to_fft_index(f + _RASTER_SEARCH_WINDOW_HZ, g.resolution, g.offset_diff);
        double peak_value = 0.0;
        std::optional<std::int64_t> peak;
        for (std::int64_t i = start; i <= stop; ++i) {
            const double m = s.at(i);
            if (!(m > peak_value))
                continue;
            if (m > s.at(i - 1) && m > s.at(i + 1)) {
                peak = i;
                peak_value = m;
            }
        }
        if (!peak)
            continue;
        slot_hz.push_back(f);
        carrier_hz.push_back(fft_index_to_frequency(
            static_cast<double>(*peak) + interpolate_peak(spectrum, *peak - g.offset), g.resolution, g.offset_diff));
        strength.push_back(peak_value);
    }
    if (slot_hz.size() < fewest_slots)
        return no_measurement(job, std::move(perf), t_calc);

    std::vector<double> x, y;
    if (slot_hz.size() > _PASSIVE_CANDIDATES) {
        std::vector<std::size_t> order(slot_hz.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return strength[a] > strength[b]; });
        order.resize(_PASSIVE_CANDIDATES);
        std::sort(order.begin(), order.end());
        for (const auto i : order) {
            x.push_back(slot_hz[i]);
            y.push_back(carrier_hz[i] - slot_hz[i]);
        }
    } else {
        for (std::size_t i = 0; i < slot_hz.size(); ++i) {
            x.push_back(slot_hz[i]);
            y.push_back(carrier_hz[i] - slot_hz[i]);
        }
    }
    auto residuals = [&](double slope, double intercept) {
        std::vector<double> r(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            r[i] = std::fabs(y[i] - (slope * x[i] + intercept));
        return r;
    };
    while (x.size() > static_cast<std::size_t>(PASSIVE_MINIMUM_SLOTS)) {
        const auto [slope, intercept] = fit_line(x, y);
        const auto r = residuals(slope, intercept);
        const auto worst = std::max_element(r.begin(), r.end()) - r.begin();
        x.erase(x.begin() + worst);
        y.erase(y.begin() + worst);
    }
    const auto [slope, intercept] = fit_line(x, y);
    for (const double r : residuals(slope, intercept))
        if (!(r <= _MAXIMUM_FIT_RESIDUAL_HZ))
            return no_measurement(job, std::move(perf), t_calc);
    const double linear = slope * 1000000;
    if (!std::isfinite(intercept) || !std::isfinite(linear))
        return no_measurement(job, std::move(perf), t_calc);
    return finish(deviations(job, intercept, linear), std::move(perf), t_calc);
}

}  // namespace detail

std::pair<bool, Record> calibration_method_known_1(const Record& job, import_helpers::WorkData& work_data)
{
    return run(job, work_data, detail::known_1);
}

std::pair<bool, Record> calibration_method_known_1_abs(const Record& job, import_helpers::WorkData& work_data)
{
    return run(job, work_data, detail::known_1_abs);
}

std::pair<bool, Record> calibration_method_known_2(const Record& job, import_helpers::WorkData& work_data)
{
    return run(job, work_data, detail::known_2);
}

std::pair<bool, Record> calibration_method_passive(const Record& job, import_helpers::WorkData& work_data)
{
    return run(job, work_data, detail::passive);
}

std::pair<bool, Record> do_calibration(const Record& job, import_helpers::WorkData& work_data)
{
    const std::string method = job.at("calibration").at("method").get<std::string>();
    if (method == CM::KNOWN_1)
        return calibration_method_known_1(job, work_data);
    if (method == CM::KNOWN_1_ABS)
        return calibration_method_known_1_abs(job, work_data);
    if (method == CM::KNOWN_2)
        return calibration_method_known_2(job, work_data);
    if (method == CM::PASSIVE || method == CM::PASSIVE_10K)
        return calibration_method_passive(job, work_data);
    throw std::runtime_error("Unknown calibration method " + method);
}

}  // namespace import_calibration
