/*
 * Loads the samples of a job's measurements and turns them into magnitude spectra and dB levels.
 * begin_job prepares a read plan from the job's chunk lists, load_data takes the measurements from
 * it in that order and reads directly when the plan does not fit or fails, and end_job closes it.
 * magnitude_spectrum applies the window, runs the transform and gives bins with frequency zero in
 * the middle. WorkData keeps the open file, buffers, window and transform between calls. The views
 * that load_data and magnitude_spectrum return point into these buffers, so use them before the
 * next call.
 */
#include "analysis/import_helpers.h"
#include "dsp/fftw_planner.h"

#include "base/debug.h"
#include "base/helpers_numbers.h"
#include "dsp/windows.h"

#include <fftw3.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace import_helpers {

namespace detail {

// One single-precision forward transform of length n from the windowed
// samples in `in` to `out`; the magnitudes are written over the start of
// `out`. Out of place, FFTW needs no scratch of its own at each transform.
struct FftPlan {
    std::size_t n = 0;
    fftw_planner::BufferF in, out;
    // Tied to the addresses of `in` and `out`, so these must not be replaced on their own;
    // declared last, the plan is destroyed before them.
    fftw_planner::PlanF plan;
};

}  // namespace detail

namespace {

constexpr float smallest_normal32 = std::numeric_limits<float>::min();  // 2^-126

}  // namespace

// Versions the processor chooses at load time need external linkage.
namespace lanes {

// The two loops around a transform, with an AVX2 version where the
// processor has it: the same products, sums and roots (no FMA, no fast
// math), so the same values; only the shuffles between them are fewer.
[[gnu::target("default")]] void window_into(float* __restrict buf, const float* __restrict in,
                                            const float* __restrict win, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        buf[2 * i] = in[2 * i] * win[i];
        buf[2 * i + 1] = in[2 * i + 1] * win[i];
    }
}

[[gnu::target("avx2")]] void window_into(float* __restrict buf, const float* __restrict in,
                                         const float* __restrict win, std::size_t n)
{
    // each window value taken twice, for the real and the imaginary part
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    std::size_t i = 0;
    // Eight samples, 16 floats, a step. With n = 20 the steps start at 0 and 8 and the plain loop
    // below does 16 to 19, so nothing past the n values is touched.
    for (; i + 8 <= n; i += 8) {
        const __m256 w = _mm256_loadu_ps(win + i);
        _mm256_storeu_ps(buf + 2 * i, _mm256_mul_ps(_mm256_loadu_ps(in + 2 * i), _mm256_permutevar8x32_ps(w, low)));
        _mm256_storeu_ps(buf + 2 * i + 8,
                         _mm256_mul_ps(_mm256_loadu_ps(in + 2 * i + 8), _mm256_permutevar8x32_ps(w, high)));
    }
    for (; i < n; ++i) {
        buf[2 * i] = in[2 * i] * win[i];
        buf[2 * i + 1] = in[2 * i + 1] * win[i];
    }
}

// Magnitude i is written at float i of the interleaved values it is made of
// (at 2i and 2i + 1), so `mag` may be `buf`: no value is overwritten before
// it is read.
[[gnu::target("default")]] void magnitudes_of(float* mag, const float* buf, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float re = buf[2 * i];
        const float im = buf[2 * i + 1];
        mag[i] = std::sqrt(re * re + im * im);
    }
}

[[gnu::target("avx2")]] void magnitudes_of(float* mag, const float* buf, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 a = _mm256_loadu_ps(buf + 2 * i);
        const __m256 b = _mm256_loadu_ps(buf + 2 * i + 8);
        // re² + im² of values 0 1 4 5 | 2 3 6 7, then put in order
        const __m256 sums = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        // 0xD8 takes the 64-bit pairs in the order 0, 2, 1, 3, which turns 0 1 4 5 2 3 6 7 into 0
        // to 7.
        const __m256 ordered = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8));
        _mm256_storeu_ps(mag + i, _mm256_sqrt_ps(ordered));
    }
    for (; i < n; ++i) {
        const float re = buf[2 * i];
        const float im = buf[2 * i + 1];
        mag[i] = std::sqrt(re * re + im * im);
    }
}

}  // namespace lanes

namespace {

using lanes::magnitudes_of;
using lanes::window_into;

std::unique_ptr<detail::FftPlan> make_plan(std::size_t n)
{
    auto p = std::make_unique<detail::FftPlan>();
    p->n = n;
    p->in = fftw_planner::alloc_complex_f(n);
    p->out = fftw_planner::alloc_complex_f(n);
    // one plan per worker and length
    p->plan = fftw_planner::plan_outofplace_f(n, p->in.get(), p->out.get(), FFTW_FORWARD);
    return p;
}

std::int64_t chunk_int(const Record& v)
{
    if (!v.is_number_integer())
        throw std::invalid_argument("chunk frame values must be integers");
    const auto x = v.get<std::int64_t>();
    if (x < 0)
        throw std::invalid_argument("chunk frame values must not be negative");
    return x;
}

bool same_chunks(const Measurement& a, const Measurement& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].frame_pos != b[i].frame_pos || a[i].frame_count != b[i].frame_count)
            return false;
    return true;
}

int channel_count(const WorkData& wd) { return wd.iq_channel_selection == "ab" ? 2 : 1; }

// Splits interleaved frames of two channels into wd.channels.
Loaded split_channels(WorkData& wd, const Complex* src, std::size_t frames)
{
    // Frame k holds the two channels as values 2k and 2k + 1. The spans returned point into
    // wd.channels, so the next two-channel load overwrites them.
    auto& a = wd.channels[0];
    auto& b = wd.channels[1];
    a.resize(frames);
    b.resize(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        a[k] = src[2 * k];
        b[k] = src[2 * k + 1];
    }
    Loaded out;
    out.count = 2;
    out.channel[0] = a;
    out.channel[1] = b;
    return out;
}

// A measurement of one chunk is used where the reader put it (its buffer
// stays valid until the next read, as the views must); chunks across a file
// end are copied into the one measurement buffer as they arrive (a reader
// may hand out the same buffer every time).
template <class ChunkReader>
Loaded assemble(WorkData& wd, const Measurement& measurement, ChunkReader&& read_chunk)
{
    const int channels = channel_count(wd);
    const auto check = [&](const sdr_data_file::Samples& s, const planned_reader::Chunk& chunk) {
        // Each frame has a real and an imaginary float for each channel: 1000 frames of two
        // channels make 4000 values. A short read raises an error, so no measurement is analysed
        // with samples missing.
        const std::size_t values = static_cast<std::size_t>(chunk.frame_count) * 2 * channels;
        if (s.size() != values)
            throw std::runtime_error("reader returned " + std::to_string(s.size()) + " values for a chunk of " +
                                     std::to_string(values));
        return values;
    };
    const Complex* frames_at = nullptr;
    std::size_t frames = 0;
    if (measurement.size() == 1) {
        wd.held = read_chunk(0, measurement[0]);
        frames = check(wd.held, measurement[0]) / (2 * static_cast<std::size_t>(channels));
        frames_at = reinterpret_cast<const Complex*>(wd.held.data);
    } else {
        wd.held = {};
        std::int64_t total = 0;
        for (const auto& c : measurement)
            total += c.frame_count;
        // Sized once for all chunks, because the copy below writes at `pos` without growing it. An
        // empty measurement gives zero frames and an empty view.
        wd.samples.resize(static_cast<std::size_t>(total) * static_cast<std::size_t>(channels));
        std::size_t pos = 0;
        for (std::size_t i = 0; i < measurement.size(); ++i) {
            const sdr_data_file::Samples s = read_chunk(i, measurement[i]);
            const std::size_t values = check(s, measurement[i]);
            if (values)
                std::memcpy(reinterpret_cast<float*>(wd.samples.data() + pos), s.data, values * sizeof(float));
            // `pos` counts complex values and `values` counts floats: one-channel chunks of 600
            // and 400 frames copy 1200 and 800 floats, to positions 0 and 600.
            pos += values / 2;
        }
        frames = static_cast<std::size_t>(total);
        frames_at = wd.samples.data();
    }
    if (channels == 2)
        return split_channels(wd, frames_at, frames);
    Loaded out;
    out.count = 1;
    out.channel[0] = std::span<const Complex>(frames_at, frames);
    return out;
}

sdr_data_file::Samples read_direct(WorkData& wd, const planned_reader::Chunk& chunk)
{
    if (chunk.path != wd.current_filepath || !wd.file) {
        if (wd.file)
            wd.file->close();
        // File and path are cleared before the new file is opened: if that throws, the next call
        // opens again instead of reading from a closed file.
        wd.file.reset();
        wd.current_filepath.clear();
        auto reader = sdr_data_file::get_data_file(chunk.path, wd.file_format, wd.advanced_settings, std::nullopt,
                                                   /*reuse_buffer=*/true);
        wd.file = std::move(reader);
        wd.current_filepath = chunk.path;
    }
    wd.file->seek(chunk.frame_pos);
    return wd.file->read(chunk.frame_count, wd.iq_channel_selection);
}

void plan_read_failed(WorkData& wd, const Measurement& measurement, const std::exception& error)
{
    wd._plan_failures += 1;
    debug::debug_print("import: planned read failed for " + (measurement.empty() ? std::string() : measurement[0].path) +
                       " (" + error.what() + ") - reading it directly instead");
    if (wd._plan_failures >= planned_reader::MAX_READ_FAILURES) {
        debug::debug_print("import: dropping the read plan after " + std::to_string(wd._plan_failures) + " failures");
        // Comes after the message because it resets the count. Without a plan reader, load_data
        // takes the direct way for the rest of the job.
        end_job(wd);
    }
}

}  // namespace

std::vector<Measurement> measurements_of(const Record& job, const char* key)
{
    std::vector<Measurement> out;
    const auto it = job.find(key);
    if (it == job.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw std::invalid_argument(std::string(key) + " must be a list");
    out.reserve(it->size());
    for (const auto& m : *it) {
        if (!m.is_array())
            throw std::invalid_argument("a measurement must be a list of chunks");
        Measurement chunks;
        chunks.reserve(m.size());
        for (const auto& c : m) {
            if (!c.is_array() || c.size() != 3 || !c[0].is_string())
                throw std::invalid_argument("a chunk must be [path, first frame, frame count]");
            chunks.push_back({c[0].get<std::string>(), chunk_int(c[1]), chunk_int(c[2])});
        }
        out.push_back(std::move(chunks));
    }
    return out;
}

WorkData::WorkData(Record first_job) : fields(std::move(first_job))
{
    if (!fields.is_object())
        fields = Record::object();
    if (auto it = fields.find("iq_channel_selection"); it != fields.end() && it->is_string())
        iq_channel_selection = it->get<std::string>();
    if (auto it = fields.find("file_format"); it != fields.end() && it->is_string())
        file_format = it->get<std::string>();
    if (auto it = fields.find("advanced_settings"); it != fields.end())
        advanced_settings = *it;
}

WorkData::~WorkData()
{
    end_job(*this);
    if (file)
        file->close();
}

WorkData::WorkData(WorkData&&) noexcept = default;
WorkData& WorkData::operator=(WorkData&&) noexcept = default;

// Starts with end_job, so a plan left from an earlier job is not read for this one. Settings
// missing in the job keep the values the work data had.
void begin_job(WorkData& wd, const Record& job)
{
    end_job(wd);
    // each job's own reader settings (one worker may serve jobs of different runs' shapes)
    if (auto it = job.find("iq_channel_selection"); it != job.end() && it->is_string())
        wd.iq_channel_selection = it->get<std::string>();
    if (auto it = job.find("file_format"); it != job.end() && it->is_string())
        wd.file_format = it->get<std::string>();
    if (auto it = job.find("advanced_settings"); it != job.end())
        wd.advanced_settings = *it;

    std::vector<Measurement> chunks = measurements_of(job);
    if (chunks.empty())
        return;
    // Measurement m of `chunks` has its reads at refs[m], one for each chunk; load_data steps
    // through both with one cursor, so they must stay in step.
    auto [plans, refs] = planned_reader::plan_from_chunk_lists(chunks);
    try {
        wd._plan_reader = std::make_unique<planned_reader::PlannedReaderSet>(
            wd.file_format, wd.advanced_settings, std::move(plans), 4, planned_reader::DEFAULT_MAX_OPEN,
            planned_reader::DEFAULT_BUDGET_BYTES, /*reuse_buffer=*/true, wd._plan_scratch);
    } catch (const std::exception&) {
        return;  // no plan: every load of this job goes direct
    }
    wd._plan_refs = std::move(refs);
    wd._plan_chunks = std::move(chunks);
    wd._plan_cursor = 0;
    wd._plan_failures = 0;
}

// The reader is moved out of `wd` before it is closed, so a second call, or one with no plan, only
// resets the fields. Held samples are let go too, so finish with the views of a load first.
void end_job(WorkData& wd)
{
    if (wd._plan_reader) {
        auto reader = std::move(wd._plan_reader);
        reader->close();
    }
    wd.held = {};
    wd._plan_refs.clear();
    wd._plan_chunks.clear();
    wd._plan_cursor = 0;
    wd._plan_failures = 0;
}

// The plan serves measurements only in the order of the job's list. One that differs from the next
// planned one is read directly and leaves the cursor where it is, so the plan carries on when the
// expected one comes.
Loaded load_data(WorkData& wd, const Measurement& measurement)
{
    if (wd._plan_reader) {
        const std::size_t c = wd._plan_cursor;
        if (c < wd._plan_chunks.size() && same_chunks(measurement, wd._plan_chunks[c])) {
            // Advanced before reading: after a failure this measurement is read directly and the
            // plan goes on with the next one.
            wd._plan_cursor = c + 1;
            const auto& refs = wd._plan_refs[c];
            try {
                return assemble(wd, measurement, [&](std::size_t i, const planned_reader::Chunk&) {
                    return wd._plan_reader->read(refs[i].path, refs[i].index, wd.iq_channel_selection);
                });
            } catch (const std::exception& e) {
                if (!planned_reader::is_read_failure(e))
                    throw;
                plan_read_failed(wd, measurement, e);
            }
        }
    }
    // A fallback starts the whole measurement again, so chunks the plan had already copied are
    // overwritten from the start of wd.samples.
    return assemble(wd, measurement,
                    [&](std::size_t, const planned_reader::Chunk& chunk) { return read_direct(wd, chunk); });
}

namespace {

// The window offer_window gave (empty when none).
std::vector<float>& offered_window()
{
    static std::vector<float> window;
    return window;
}

}  // namespace

// The offered window is accepted by its length alone, so it must hold what make_window(n) gives,
// sign changes included. Taking it leaves the offer empty; another work data of the same length
// computes its own.
const std::vector<float>& _get_window(WorkData& wd, std::size_t n)
{
    if (wd._window.size() == n && n > 0)
        return wd._window;
    // moved, not copied: the first work data of its length takes it
    if (offered_window().size() == n)
        wd._window = std::exchange(offered_window(), {});
    else
        wd._window = make_window(n);
    return wd._window;
}

std::vector<float> make_window(std::size_t n)
{
    const std::vector<double> w = windows::blackman(n, true);
    std::vector<float> window(w.begin(), w.end());
    // For even n, turning the sign of every second sample moves the spectrum by n / 2 bins, so
    // frequency zero lands on bin n / 2 without reordering: n = 4 gives the bins 2, 3, 0, 1. For
    // odd n that shift is no whole number of bins, so magnitude_spectrum rotates instead.
    if (n % 2 == 0)
        for (std::size_t i = 1; i < n; i += 2)
            window[i] = -window[i];
    return window;
}

void offer_window(std::vector<float> window) { offered_window() = std::move(window); }

// The spectrum lies in the plan's output buffer: the next call with the same work data overwrites
// it, and a call with another length frees it. No samples give an empty span.
std::span<float> magnitude_spectrum(WorkData& wd, std::span<const Complex> samples)
{
    const std::size_t n = samples.size();
    if (n == 0)
        return {};
    const std::vector<float>& w = _get_window(wd, n);
    if (!wd.fft || wd.fft->n != n)
        wd.fft = make_plan(n);
    auto& f = *wd.fft;
    window_into(reinterpret_cast<float*>(f.in.get()), reinterpret_cast<const float*>(samples.data()), w.data(), n);
    fftwf_execute(f.plan.get());
    float* buf = reinterpret_cast<float*>(f.out.get());
    magnitudes_of(buf, buf, n);
    const std::span<float> magnitudes(buf, n);
    // With n = 5 the rotation is by 5 - 2 = 3 and gives the bins 3, 4, 0, 1, 2, with frequency
    // zero at index 2, again n / 2.
    if (n % 2 == 1)
        std::rotate(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(n - n / 2), magnitudes.end());
    return magnitudes;
}

float get_smallest_normal32() { return smallest_normal32; }

// Values below 2^-126, zero included, are raised to it, so zero gives about -758.6 dB and not
// minus infinity.
std::vector<double> array_to_dbm(std::span<const float> values)
{
    std::vector<double> out(values.size());
    constexpr double floor = smallest_normal32;
    for (std::size_t i = 0; i < values.size(); ++i) {
        double v = values[i];
        if (v < floor)
            v = floor;
        out[i] = 20.0 * std::log10(v);
    }
    return out;
}

// Zero, negative values and NaN give the level array_to_dbm has for zero; positive values are
// converted as they are.
double value_to_dbm(double value)
{
    if (value > 0.0)
        return 20.0 * std::log10(value);
    return 20.0 * std::log10(static_cast<double>(smallest_normal32));
}

// In the default rounding mode ties go to the even digit: 0.25 becomes 2.5, then 2, and gives 0.2,
// while 0.75 gives 0.8.
double round1(double value) { return std::nearbyint(value * 10.0) / 10.0; }

int analysed_channels(const Record& job)
{
    return job.at("iq_channel_selection").get<std::string>().size() == 2 ? 2 : 1;
}

void check_bin(long long bin, long long n)
{
    if (bin < 0 || bin >= n)
        throw std::runtime_error("analysis job reads bin " + std::to_string(bin) + " outside its spectrum of " +
                                 std::to_string(n) + " bins");
}

Record line_result(const Record& job)
{
    Record result = Record::object();
    for (const char* key : {"command", "index", "date", "new_block"})
        result[key] = job.at(key);
    return result;
}

Record rounded(const std::vector<double>& levels)
{
    Record out = Record::array();
    for (const double v : levels)
        out.push_back(round1(v));
    return out;
}

// Each average takes only frequencies on its own raster that are not on the other, so one that
// could belong to both counts for neither. With first_9k = 531, 531 counts, as it is no multiple
// of 10, and 540 does not; on the 10k side 550 counts, since 550 - 531 = 19 is no multiple of 9,
// and 540 does not.
void add_mw_averages(Record& result, const std::string& suffix, const std::vector<double>& levels_9k,
                     long long first_9k, const std::vector<double>& levels_10k, long long first_10k)
{
    double sum9 = 0.0, sum10 = 0.0;
    int count9 = 0, count10 = 0;
    for (std::size_t i = 0; i < levels_9k.size(); ++i) {
        const long long f = first_9k + 9 * static_cast<long long>(i);
        if (helpers::floor_mod(f - 531, 9) == 0 && helpers::floor_mod(f, 10) != 0) {
            sum9 += levels_9k[i];
            ++count9;
        }
    }
    for (std::size_t i = 0; i < levels_10k.size(); ++i) {
        const long long f = first_10k + 10 * static_cast<long long>(i);
        if (helpers::floor_mod(f, 10) == 0 && helpers::floor_mod(f - 531, 9) != 0) {
            sum10 += levels_10k[i];
            ++count10;
        }
    }
    // With nothing counted the key is left out, which also avoids a division by zero.
    if (count9)
        result["signal_average_9k" + suffix] = round1(sum9 / count9);
    if (count10)
        result["signal_average_10k" + suffix] = round1(sum10 / count10);
}

LineBase::LineBase(const Record& job, std::size_t num_measurements)
    : n_fft_(job.at("fft_frames").get<long long>()),
      M_(static_cast<float>(num_measurements)),
      scale_(static_cast<float>(job.at("scale_factor").get<double>())),
      C_(analysed_channels(job))
{
}

void LineBase::check_spectrum(std::size_t bins) const
{
    if (static_cast<long long>(bins) != n_fft_)
        throw std::runtime_error("spectrum of " + std::to_string(bins) + " bins for a job of " + std::to_string(n_fft_));
}

// Taken from the steady clock, so only the difference between two calls means anything; setting
// the system time does not disturb it.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace import_helpers
