/*
 * Adds a list of carriers per channel to the medium-wave result of import_fmw. do_analysis runs
 * that measurement first, because the carrier search needs its noise levels, then sums the
 * magnitude spectra of the longer carrier windows through add_carrier_spectrum and searches the
 * sum around each channel centre with find_carriers. The alternating sign in _window puts the
 * lowest frequency on bin 0, and the frequency arithmetic in do_analysis and find_carriers depends
 * on it. Window and transform are cached per thread and rebuilt when their length changes.
 */
#include "analysis/import_fmwc.h"
#include "dsp/fftw_planner.h"

#include "analysis/carrier_count.h"
#include "analysis/import_calibration.h"
#include "analysis/import_fmw.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace import_fmwc {

namespace {

using import_helpers::now_seconds;

// The carrier transform of one length: an in-place single-precision buffer
// and its plan, kept per thread like the window.
struct Transform {
    std::size_t length = 0;
    fftw_planner::BufferF buf;
    // Declared after buf and so destroyed before it, while the buffer it was planned on still
    // exists.
    fftw_planner::PlanF plan;
};

// The reference stays usable until the same thread asks for another length. The buffer still holds
// the output of the previous transform.
Transform& transform_of(std::size_t length)
{
    thread_local Transform t;
    if (t.length == length && t.plan)
        return t;
    // The old buffer and plan go before the new ones are made, so two large buffers are not held
    // at once.
    t = Transform{};
    t.buf = fftw_planner::alloc_complex_f(length);
    t.plan = fftw_planner::plan_inplace_f(length, t.buf.get(), FFTW_FORWARD);
    // Set last: if allocation or planning throws, length is still 0 and the next call starts
    // afresh.
    t.length = length;
    return t;
}

// 20 log10 of a level, levels below the smallest normal float raised to it.
double level_dbm(double v)
{
    // A level of zero thus gives about -758.6 dB instead of minus infinity.
    const double floor = import_helpers::get_smallest_normal32();
    return 20.0 * std::log10(v < floor ? floor : v);
}

}  // namespace

// Odd samples carry a negated weight. Multiplying by alternating signs moves the spectrum by half
// its length, so the transform comes out in ascending frequency with the centre frequency on bin
// length / 2 and needs no reordering. Three frames give the weights 0, -1, 0. The returned
// reference is overwritten when the same thread asks for another size.
const std::vector<float>& _window(std::size_t frames)
{
    thread_local std::vector<float> window;
    if (window.size() == frames && frames > 0)
        return window;
    // clear alone would keep the old allocation while the new one is made.
    window.clear();
    window.shrink_to_fit();
    // the symmetric Blackman window of dsp/windows, computed point by point into
    // 32-bit floats: at 2e7 points a 64-bit copy would cost 160 MB more
    window.resize(frames);
    const double pi = std::numbers::pi;
    const double step = frames > 1 ? 2.0 * pi / static_cast<double>(frames - 1) : 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        // The last point is set to pi directly, so rounding in step cannot spoil the symmetry of
        // the ends.
        const double fac = i + 1 == frames ? pi : -pi + step * static_cast<double>(i);
        const double w = frames == 1 ? 1.0 : 0.42 + 0.5 * std::cos(fac) + 0.08 * std::cos(2.0 * fac);
        window[i] = static_cast<float>(i % 2 ? -w : w);
    }
    return window;
}

namespace detail {

// Adds magnitudes, not complex values, so the phase differences between windows do not cancel a
// carrier. The first call sizes and overwrites sum; later calls must use the same length, as they
// add without checking it.
void add_carrier_spectrum(std::span<const std::complex<float>> samples, std::size_t length, std::vector<float>& sum,
                          bool first)
{
    const std::size_t n = samples.size();
    // The half-length shift made by the window's signs lands on a whole bin only when length is
    // even.
    if (length < n || length % 2 != 0)
        throw std::runtime_error("carrier transform of " + std::to_string(length) + " points for a window of " +
                                 std::to_string(n));
    const std::vector<float>& w = _window(n);
    Transform& t = transform_of(length);
    float* __restrict buf = reinterpret_cast<float*>(t.buf.get());
    const float* __restrict in = reinterpret_cast<const float*>(samples.data());
    const float* __restrict win = w.data();
    for (std::size_t i = 0; i < n; ++i) {
        buf[2 * i] = in[2 * i] * win[i];
        buf[2 * i + 1] = in[2 * i + 1] * win[i];
    }
    // The transform runs in place, so the tail holds old output and has to be cleared each time.
    // With n = 6 and length = 8 these are floats 12 to 15.
    std::memset(buf + 2 * n, 0, (length - n) * 2 * sizeof(float));
    fftwf_execute(t.plan.get());
    if (first)
        sum.resize(length);
    float* __restrict out = sum.data();
    if (first)
        for (std::size_t i = 0; i < length; ++i)
            out[i] = std::sqrt(buf[2 * i] * buf[2 * i] + buf[2 * i + 1] * buf[2 * i + 1]);
    else
        for (std::size_t i = 0; i < length; ++i)
            out[i] += std::sqrt(buf[2 * i] * buf[2 * i] + buf[2 * i + 1] * buf[2 * i + 1]);
}

}  // namespace detail

// For each channel, collects local maxima near the centre that reach the SNR floor, then keeps the
// strongest ones that lie far enough apart. Bin 0 of spectrum must be at first_bin_hz with
// frequency ascending. Each channel gets an entry in the answer, empty if nothing qualifies, with
// carriers ordered by falling SNR as pairs of offset in Hz and SNR in dB.
std::vector<std::vector<Carrier>> find_carriers(std::span<const float> spectrum, double scale, double first_bin_hz,
                                                double bin_hz, std::span<const double> centers_hz,
                                                std::span<const double> noise_dbm, double window_hz,
                                                double min_separation_hz, double snr_floor_db)
{
    if (centers_hz.size() != noise_dbm.size())
        throw std::invalid_argument("carrier search needs one noise level per channel");
    std::vector<std::vector<Carrier>> out(centers_hz.size());
    if (spectrum.empty())
        return out;
    const auto half = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(window_hz / bin_hz)));
    // The window has 2 * half + 1 bins, plus one neighbour on each side for the maximum test. 50
    // Hz at 0.5 Hz per bin gives half = 100, so 203 columns of which 1 to 201 are tested.
    const std::int64_t columns = 2 * half + 3;
    const auto last = static_cast<std::int64_t>(spectrum.size()) - 1;
    const double separation = min_separation_hz / bin_hz;
    std::vector<double> level(static_cast<std::size_t>(columns));
    struct Candidate {
        std::int64_t bin;
        double snr, offset;
    };
    std::vector<Candidate> candidates;
    for (std::size_t c = 0; c < centers_hz.size(); ++c) {
        const double centre = centers_hz[c];
        const auto centre_bin = static_cast<std::int64_t>(std::nearbyint((centre - first_bin_hz) / bin_hz));
        const std::int64_t first_column = centre_bin - half - 1;
        for (std::int64_t k = 0; k < columns; ++k) {
            const std::int64_t bin = std::clamp(first_column + k, std::int64_t{0}, last);
            level[static_cast<std::size_t>(k)] =
                level_dbm(static_cast<double>(spectrum[static_cast<std::size_t>(bin)]) * scale);
        }
        candidates.clear();
        for (std::int64_t k = 1; k <= 2 * half + 1; ++k) {
            const double l = level[static_cast<std::size_t>(k)];
            // Strict on the left and not on the right, so a flat top such as 3, 5, 5, 2 counts
            // once, at its lower bin. The strict side also rejects the repeated edge levels that
            // clamping produces, so the unclamped bin number computed below is always inside the
            // spectrum.
            if (!(l > level[static_cast<std::size_t>(k - 1)] && l >= level[static_cast<std::size_t>(k + 1)]))
                continue;
            const double snr = l - noise_dbm[c];
            // Written as a negation so that a NaN level or noise is skipped too.
            if (!(snr >= snr_floor_db))
                continue;
            const std::int64_t bin = first_column + k;
            // The offset is taken from the exact centre, not from the rounded centre_bin. With 0.3
            // Hz bins from 0 and a centre of 1000 Hz, centre_bin is 3333 and bin 3340 gives 1002 -
            // 1000 = 2.0 Hz; counting seven bins would give 2.1.
            candidates.push_back({bin, snr, first_bin_hz + static_cast<double>(bin) * bin_hz - centre});
        }
        // strongest first; equal SNRs keep ascending frequency
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.snr > b.snr; });
        std::vector<std::int64_t> kept;
        for (const Candidate& k : candidates) {
            if (kept.size() == static_cast<std::size_t>(carrier_count::MAX_COUNT))
                break;
            // Only carriers already kept block a candidate. With a separation of 10 bins and
            // falling SNR at bins 100, 106 and 112, 106 is dropped and 112 is kept, although it
            // lies 6 bins from 106.
            const bool far = std::all_of(kept.begin(), kept.end(), [&](std::int64_t b) {
                return static_cast<double>(std::llabs(k.bin - b)) >= separation;
            });
            if (!far)
                continue;
            kept.push_back(k.bin);
            out[c].push_back({import_calibration::round_decimals(k.offset, 1),
                              import_calibration::round_decimals(k.snr, 1)});
        }
    }
    return out;
}

std::vector<double> _channel_centers_hz(const Record& job, std::string_view grid)
{
    // Any name other than analysis_9k is read as the 10 kHz grid. The order matches the noise
    // lists, which find_carriers pairs with the centres by index.
    const bool nine = grid == "analysis_9k";
    const long long step = nine ? 9 : 10;
    const long long first = job.at(nine ? "frequency_range_9k_khz" : "frequency_range_10k_khz").at("first").get<long long>();
    const long long count = job.at(nine ? "num_channels_9k" : "num_channels_10k").get<long long>();
    std::vector<double> centres;
    for (long long i = 0; i < count; ++i)
        centres.push_back(static_cast<double>(first + step * i) * 1000.0);
    return centres;
}

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    auto [ok, result] = import_fmw::do_analysis(job, work_data);
    const auto windows = import_helpers::measurements_of(job, "carrier_measurement_list");
    // Without carrier windows the result is returned as import_fmw made it, with no carriers keys.
    if (windows.empty())
        return {ok, std::move(result)};

    const auto n = job.at("carrier_fft_frames").get<std::size_t>();
    const auto length = job.at("carrier_fft_len").get<std::size_t>();
    const double rate = job.at("sampling_rate_hz").get<double>();
    const double first_bin_hz = job.at("center_frequency_hz").get<double>() - rate / 2;
    // The spacing follows the padded length, not the n samples: 2000000 Hz over 4000000 points
    // gives 0.5 Hz.
    const double bin_hz = rate / static_cast<double>(length);
    // A steady carrier's magnitude grows with the number of windowed samples, so levels are
    // brought back to those of an fft_frames transform: 1000 against n = 4000 gives a factor of
    // 1/4.
    const double scale = job.at("scale_factor").get<double>() * job.at("fft_frames").get<double>() /
                         static_cast<double>(n);
    Record& perf = result["perf"];
    double time_load = 0.0, time_calc = 0.0;

    const int channels = job.at("iq_channel_selection").get<std::string>().size() == 2 ? 2 : 1;
    std::vector<std::vector<float>> sums(static_cast<std::size_t>(channels));
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const double t0 = now_seconds();
        const import_helpers::Loaded samples = import_helpers::load_data(work_data, windows[w]);
        const double t1 = now_seconds();
        time_load += t1 - t0;
        for (int c = 0; c < channels; ++c) {
            const auto s = samples.channel[static_cast<std::size_t>(c)];
            // scale is computed for n samples, so a window of another size would be summed at the
            // wrong level.
            if (s.size() != n)
                throw std::runtime_error("carrier window of " + std::to_string(s.size()) + " frames for a job of " +
                                         std::to_string(n));
            detail::add_carrier_spectrum(s, length, sums[static_cast<std::size_t>(c)], w == 0);
        }
        time_calc += now_seconds() - t1;
    }

    const double t2 = now_seconds();
    const double window_hz = job.at("carrier_window_hz").get<double>();
    const double separation_hz = job.at("carrier_min_separation_hz").get<double>();
    const double snr_floor_db = job.at("carrier_snr_floor_db").get<double>();
    for (int c = 0; c < channels; ++c) {
        const std::string suffix = c == 0 ? "" : "_b";
        for (const char* grid : {"analysis_9k", "analysis_10k"}) {
            const std::vector<double> noise = result.at(grid).at("noise" + suffix).get<std::vector<double>>();
            // Dividing by the window count turns the summed magnitudes into their average.
            const auto found = find_carriers(sums[static_cast<std::size_t>(c)],
                                             scale / static_cast<double>(windows.size()), first_bin_hz, bin_hz,
                                             _channel_centers_hz(job, grid), noise, window_hz, separation_hz,
                                             snr_floor_db);
            Record list = Record::array();
            for (const auto& channel : found) {
                Record pairs = Record::array();
                for (const Carrier& k : channel)
                    pairs.push_back(Record::array({k[0], k[1]}));
                // Empty lists are stored as well, so the position in the list remains the channel
                // index.
                list.push_back(std::move(pairs));
            }
            result[grid]["carriers" + suffix] = std::move(list);
        }
        // Swapping with an empty vector releases the memory before the next channel is searched;
        // clear would keep it.
        std::vector<float>().swap(sums[static_cast<std::size_t>(c)]);
    }
    time_calc += now_seconds() - t2;
    // The carrier times are added to those import_fmw has already stored.
    perf["time_load_seconds"] = perf.at("time_load_seconds").get<double>() + time_load;
    perf["time_calc_seconds"] = perf.at("time_calc_seconds").get<double>() + time_calc;
    return {true, std::move(result)};
}

}  // namespace import_fmwc
