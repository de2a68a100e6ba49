/*
 * Takes the stronger of two FM signals out of the IF, modelling both as constant envelopes whose
 * phase steps can be predicted from earlier steps. process() files the block's core in a ring and
 * lets _work() advance: first a window is learned over several calls, then _hop() decides the
 * strong phase into phi, and _frames() fits a short filter from e^(j phi) to the input and adds
 * the result into fit. process() then hands out input from `delay` samples back, minus fit.
 * Positions such as decided_to, frame_next and fit_start are absolute stream indices, so hops must
 * run before frames and frames before the subtraction.
 */
#include "radio/cochannel_eliminator_fm.h"

#include "base/debug.h"
#include "dsp/angle.h"
#include "dsp/fftw_planner.h"
#include "dsp/unwrap.h"
#include "dsp/windows.h"
#include "native/ostrela_lib.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace cochannel_eliminator_fm {

// Autocorrelation of phase steps, lags 0 to ORDER, standing in for the weaker station in
// _start_learning, when nothing has been separated yet to measure it from.
const std::array<double, ORDER + 1> UNIVERSAL_ACF = {
    0.075687, 0.069233, 0.062217, 0.054866, 0.047024, 0.041218, 0.035841, 0.033718, 0.033844, 0.036034, 0.039613,
    0.04441,  0.048407, 0.048642, 0.044856, 0.039253, 0.034324, 0.030476, 0.027947, 0.027699, 0.030325, 0.034984,
    0.040643, 0.047006, 0.053107, 0.056476, 0.055145, 0.049928, 0.043358, 0.037127, 0.031733, 0.027928, 0.026824,
    0.028536, 0.032165, 0.036928, 0.042228, 0.046532, 0.04767,  0.044837, 0.039367, 0.033291, 0.027837, 0.023792,
    0.022039, 0.023153, 0.026815, 0.032158, 0.038394, 0.044285, 0.047981, 0.048005, 0.04436,  0.038464, 0.03201,
    0.026378, 0.022584, 0.021265, 0.022573, 0.026233, 0.031625, 0.037552, 0.042331, 0.044379, 0.043012};

namespace {

constexpr double kPi = std::numbers::pi;

// Transforms of one length, kept per thread; a few lengths at a time.
fftw_planner::InplacePair& fft_of(std::size_t length)
{
    // The buffer behind a returned pair is shared by all users of that length on the thread, so
    // results must be copied out before the next transform of that length.
    thread_local std::map<std::size_t, fftw_planner::InplacePair> cache;
    if (auto it = cache.find(length); it != cache.end())
        return it->second;
    // A ninth length empties the cache and invalidates references handed out earlier. Don't keep
    // one across a call for a different length.
    if (cache.size() >= 8)
        cache.clear();
    auto& pair = cache[length];
    pair.make(length);
    return pair;
}

// Signed frequency of FFT bin k. With n = 8 and fs = 800, bin 3 is 300 Hz and bin 4 is -400 Hz;
// with n = 5, bin 2 is still positive and bin 3 is -2 fs / 5.
double frequency_of(std::size_t k, std::size_t n, double fs)
{
    const bool lower = n % 2 == 0 ? k < n / 2 : k <= (n - 1) / 2;
    return lower ? double(k) * fs / double(n) : (double(k) - double(n)) * fs / double(n);
}

// Takes its argument by value because nth_element reorders it. An empty set gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    if (v.size() % 2 == 1)
        return v[mid];
    const double upper = v[mid];
    // nth_element leaves the smaller values in front, so their maximum is the lower middle one:
    // {4, 1, 3, 2} gives 3 and 2, hence 2.5.
    const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
    return (lower + upper) / 2;
}

// x wrapped into (-pi, pi]
double wrapped(double x)
{
    // ceil rather than floor puts the closed end at +pi: -pi gives ceil(-1) = -1 and becomes pi,
    // while 1.5 pi gives ceil(0.25) = 1 and becomes -0.5 pi.
    return x - 2 * kPi * std::ceil((x - kPi) / (2 * kPi));
}

// The phase steps of e^(j phase): wrapped differences of successive phases.
std::vector<double> phase_steps(std::span<const double> phase)
{
    // The empty case is handled apart because size() - 1 is unsigned and would wrap to a huge
    // length.
    std::vector<double> out(phase.empty() ? 0 : phase.size() - 1);
    for (std::size_t k = 0; k + 1 < phase.size(); ++k)
        out[k] = wrapped(phase[k + 1] - phase[k]);
    return out;
}

std::vector<double> hann_symmetric(std::size_t n)
{
    return windows::hann(n, true);
}

double mean_power(std::span<const Complex> z)
{
    if (z.empty())
        return 0.0;
    double s = 0;
    for (const Complex& v : z)
        s += std::norm(v);
    return s / double(z.size());
}

// The last `keep` values of a followed by b.
std::vector<double> joined_tail(const std::vector<double>& a, std::span<const double> b, std::size_t keep)
{
    std::vector<double> out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() > keep)
        out.erase(out.begin(), out.begin() + std::ptrdiff_t(out.size() - keep));
    return out;
}

}  // namespace

// ------------------------------------------------------------ statistics

std::vector<double> steps(std::span<const Complex> z)
{
    std::vector<double> out(z.empty() ? 0 : z.size() - 1);
    // The angle of z[k+1] conj(z[k]) is the phase difference already wrapped, so no unwrapping is
    // needed.
    for (std::size_t k = 0; k + 1 < z.size(); ++k)
        out[k] = std::arg(z[k + 1] * std::conj(z[k]));
    return out;
}

// Lowpass by one transform over the whole block. The gain is 1 up to BAND_HZ - BAND_EDGE_HZ / 2,
// 0.5 at BAND_HZ and 0 from BAND_HZ + BAND_EDGE_HZ / 2. The filter is circular, so the two ends of
// the block leak into each other.
std::vector<Complex> within_band(std::span<const Complex> z, double fs)
{
    const std::size_t n = z.size();
    if (n == 0)
        return {};
    auto& f = fft_of(n);
    std::copy(z.begin(), z.end(), f.data());
    f.forward();
    Complex* x = f.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double hz = std::abs(frequency_of(k, n, fs));
        // Dividing by n undoes the gain of FFTW's unnormalised forward and backward pair.
        x[k] *= std::clamp((BAND_HZ + BAND_EDGE_HZ / 2 - hz) / BAND_EDGE_HZ, 0.0, 1.0) / double(n);
    }
    f.backward();
    return std::vector<Complex>(x, x + n);
}

// Noise power within +-BAND_HZ, extrapolated from the density in a band on either side of the
// carrier. The quieter side counts, so a neighbouring station on one side does not raise the
// estimate. Fewer than NOISE_FFT samples give 0, which the callers raise to a tiny share of the
// mean power.
double noise_power(std::span<const Complex> raw, double fs)
{
    const auto w = hann_symmetric(NOISE_FFT);
    const double w2 = std::inner_product(w.begin(), w.end(), w.begin(), 0.0);
    std::vector<std::size_t> upper_bins, lower_bins;
    for (std::size_t k = 0; k < std::size_t(NOISE_FFT); ++k) {
        const double hz = frequency_of(k, NOISE_FFT, fs);
        if (NOISE_BAND_HZ[0] <= hz && hz < NOISE_BAND_HZ[1])
            upper_bins.push_back(k);
        if (NOISE_BAND_HZ[0] <= -hz && -hz < NOISE_BAND_HZ[1])
            lower_bins.push_back(k);
    }
    std::vector<double> upper, lower;
    auto& f = fft_of(NOISE_FFT);
    for (std::size_t at = 0; at + NOISE_FFT <= raw.size(); at += NOISE_FFT) {
        Complex* x = f.data();
        for (std::size_t i = 0; i < std::size_t(NOISE_FFT); ++i)
            x[i] = raw[at + i] * w[i];
        f.forward();
        for (const std::size_t k : upper_bins)
            upper.push_back(std::norm(x[k]) / (w2 * fs));
        for (const std::size_t k : lower_bins)
            lower.push_back(std::norm(x[k]) / (w2 * fs));
    }
    // Periodogram bins of Gaussian noise are exponentially distributed, with a median of ln 2
    // times the mean. Dividing by ln 2 turns a median of 0.693 back into a mean density of 1, and
    // 2 BAND_HZ is the width it is spread over.
    return std::min(median(std::move(upper)), median(std::move(lower))) / std::numbers::ln2 * 2 * BAND_HZ;
}

// Amplitudes of the two signals from the mean and variance of |r|^2. For powers P and Q plus noise
// N, the mean is P + Q + N and the variance 2PQ + 2(P + Q)N + N^2; P and Q are then the roots of
// x^2 - s x + pq. Without noise, amplitudes 2 and 1 give mean 5 and variance 8, so s = 5, pq = 4,
// q = 1 and a1 = 2.
std::optional<std::pair<double, double>> levels(std::span<const Complex> r, double noise)
{
    if (r.empty())
        return std::nullopt;
    double total = 0;
    for (const Complex& v : r)
        total += std::norm(v);
    total /= double(r.size());
    // Written as a negation so that a NaN total is rejected along with silence.
    if (!(total > 1e-30))
        return std::nullopt;
    double var = 0;
    for (const Complex& v : r) {
        const double d = std::norm(v) - total;
        var += d * d;
    }
    var /= double(r.size());
    // Keeps a signal power of at least a tenth of the total when the noise estimate is too high,
    // so a1 stays above 0.
    const double s = std::max(total - noise, 0.1 * total);
    const double pq = std::max((var - 2 * s * noise - noise * noise) / 2, 0.0);
    const double q = (s - std::sqrt(std::max(s * s - 4 * pq, 0.0))) / 2;
    const double a1 = std::sqrt(s - q);
    // The floor on a2 matters when the envelope shows no second signal: later steps divide by a2.
    return std::make_pair(a1, std::max(std::sqrt(q), MIN_RATIO * a1));
}

// For each sample, r is the sum of two vectors of known lengths a1 and a2, which leaves two
// mirror-image triangles. The law of cosines gives the angle beta between r and the strong one, so
// its phase is theta + beta or theta - beta; sequence() decides which. With a1 = 2, a2 = 1 and |r|
// = 3 the vectors are in line, beta is 0 and both candidates agree.
Split split(std::span<const Complex> r, double a1, double a2)
{
    const std::size_t n = r.size();
    Split out;
    std::vector<double> theta(n);
    angle::angle(r, theta);
    unwrap::unwrap(theta);
    for (int c = 0; c < 2; ++c) {
        out.phase[std::size_t(c)].resize(n);
        out.weak[std::size_t(c)].resize(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double env = std::abs(r[i]);
        // Noise can push the envelope outside a1 - a2 to a1 + a2, where no triangle exists; the
        // clamp then takes the in-line case. The tiny term avoids a division by zero at |r| = 0.
        const double cos_beta = std::clamp((a1 * a1 + env * env - a2 * a2) / (2 * a1 * env + 1e-30), -1.0, 1.0);
        const double beta = std::acos(cos_beta);
        out.phase[0][i] = theta[i] + beta;
        out.phase[1][i] = theta[i] - beta;
        // a1 e^(j(theta +- beta)) from the direction of r, without sines of the phases
        const Complex along = env > 0 ? r[i] / env : Complex(std::cos(theta[i]), std::sin(theta[i]));
        const double sin_beta = std::sqrt(std::max(1 - cos_beta * cos_beta, 0.0));
        out.weak[0][i] = r[i] - a1 * along * Complex(cos_beta, sin_beta);
        out.weak[1][i] = r[i] - a1 * along * Complex(cos_beta, -sin_beta);
    }
    return out;
}

// Linear predictor of the next phase step from the last ORDER ones, with e the rms of its error.
// acf must hold at least ORDER + 1 lags.
Predictor predictor(std::span<const double> acf, double phase_noise, double floor)
{
    std::vector<double> c(acf.begin(), acf.begin() + ORDER + 1);
    // White phase noise of variance v adds 2v to lag 0 of the steps and -v to lag 1, since
    // neighbouring steps share one noisy phase with opposite signs. `floor` adds a further share
    // of lag 0 as white noise, which steadies the solution.
    c[0] += floor * c[0] + 2 * phase_noise * phase_noise;
    c[1] -= phase_noise * phase_noise;
    // Levinson-Durbin on T h = c[1..ORDER], T[i][k] = c[|i - k|]
    Predictor p;
    std::vector<double> a(ORDER, 0.0), previous(ORDER, 0.0);
    double error = c[0];
    for (int m = 0; m < ORDER; ++m) {
        // A constant input has zero autocorrelation and ends here in the first round, before ok is
        // set.
        if (!(error > 0) || !std::isfinite(error))
            return p;
        double acc = c[std::size_t(m + 1)];
        for (int i = 0; i < m; ++i)
            acc -= a[std::size_t(i)] * c[std::size_t(m - i)];
        const double k = acc / error;
        previous = a;
        // The new reflection coefficient becomes the last weight and corrects the earlier ones
        // from their mirrored copy, hence the need for `previous`.
        a[std::size_t(m)] = k;
        for (int i = 0; i < m; ++i)
            a[std::size_t(i)] = previous[std::size_t(i)] - k * previous[std::size_t(m - 1 - i)];
        error *= 1 - k * k;
    }
    double surprise = c[0];
    for (int k = 0; k < ORDER; ++k)
        surprise -= a[std::size_t(k)] * c[std::size_t(k + 1)];
    p.c = std::move(a);
    // The lower bound keeps e at 1e-6 or more, so the weights 1 / (2 e^2) in sequence() stay
    // finite.
    p.e = std::sqrt(std::max(surprise, 1e-12));
    p.ok = std::all_of(p.c.begin(), p.c.end(), [](double v) { return std::isfinite(v); });
    return p;
}

std::vector<double> plain_acf(std::span<const double> f)
{
    const std::size_t length = f.size();
    const double mean = std::accumulate(f.begin(), f.end(), 0.0) / double(length);
    std::size_t n = 1;
    // Padding to at least twice the length keeps the circular correlation from wrapping: 5 values
    // are transformed at length 16.
    while (n < 2 * length)
        n <<= 1;
    auto& t = fft_of(n);
    Complex* x = t.data();
    for (std::size_t i = 0; i < n; ++i)
        x[i] = i < length ? Complex(f[i] - mean, 0.0) : Complex(0.0, 0.0);
    t.forward();
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::norm(x[i]);
    t.backward();
    std::vector<double> out(ORDER + 1);
    // One n undoes the transform pair. Dividing by the full length whatever the lag gives the
    // biased estimate, which cannot yield a negative spectrum and so suits the Levinson recursion.
    for (int k = 0; k <= ORDER; ++k)
        out[std::size_t(k)] = x[k].real() / double(n) / double(length);
    return out;
}

// Autocorrelation of phase steps with a flat noise floor removed: averaged spectrum of
// half-overlapping frames, minus the floor, transformed back. At least PSD_FFT steps are needed,
// otherwise there is no frame to average; _hop() checks this before learning.
std::vector<double> cleaned_acf(std::span<const double> f, double fs)
{
    constexpr std::size_t N = PSD_FFT;
    const auto w = hann_symmetric(N);
    const double w2 = std::inner_product(w.begin(), w.end(), w.begin(), 0.0);
    const double mean = std::accumulate(f.begin(), f.end(), 0.0) / double(f.size());
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + N <= f.size(); at += N / 2)
        starts.push_back(at);
    std::vector<double> psd(N / 2 + 1, 0.0);
    auto& t = fft_of(N);
    Complex* x = t.data();
    // two real frames at a time, as the real and the imaginary part
    for (std::size_t j = 0; j < starts.size(); j += 2) {
        const bool pair = j + 1 < starts.size();
        for (std::size_t i = 0; i < N; ++i)
            x[i] = Complex((f[starts[j] + i] - mean) * w[i], pair ? (f[starts[j + 1] + i] - mean) * w[i] : 0.0);
        t.forward();
        for (std::size_t k = 0; k <= N / 2; ++k) {
            const Complex zk = x[k], zn = std::conj(x[(N - k) % N]);
            // For two real frames packed as a + jb, the conjugate-symmetric part of the spectrum
            // belongs to a and the rest to b. The missing factor of j for b does not matter to its
            // power.
            psd[k] += std::norm((zk + zn) * 0.5);
            if (pair)
                psd[k] += std::norm((zk - zn) * 0.5);
        }
    }
    std::vector<double> band;
    for (std::size_t k = 0; k <= N / 2; ++k) {
        psd[k] /= double(starts.size()) * w2;
        const double hz = double(k) * fs / double(N);
        if (MPX_END_HZ[0] < hz && hz < MPX_END_HZ[1])
            band.push_back(psd[k]);
    }
    const double level = median(std::move(band));
    // Bins at or below the floor keep a small positive value, so the spectrum stays positive and
    // the predictor's equations solvable.
    const double least = std::max(FLOOR_KEEP * level, 1e-15);
    // inverse real transform of the cleaned spectrum
    for (std::size_t k = 0; k <= N / 2; ++k)
        x[k] = std::max(psd[k] - level, least);
    // Mirroring the lower half makes the spectrum symmetric, so the inverse transform is real and
    // its real part loses nothing.
    for (std::size_t k = N / 2 + 1; k < N; ++k)
        x[k] = x[N - k];
    t.backward();
    std::vector<double> out(ORDER + 1);
    for (int k = 0; k <= ORDER; ++k)
        out[std::size_t(k)] = x[k].real() / double(N);
    return out;
}

// Everything here depends on the amplitudes but not on the predictors, so one result serves
// several sequence() passes while the predictors are refined.
Candidates candidates(std::span<const Complex> r, double a1, double a2)
{
    Candidates out{split(r, a1, a2), {}};
    for (int c = 0; c < 2; ++c) {
        out.weak_angle[std::size_t(c)].resize(r.size());
        angle::angle(out.split.weak[std::size_t(c)], out.weak_angle[std::size_t(c)]);
    }
    return out;
}

// Settles the sign of beta for each sample, using the predictors of both stations; pick holds 0 or
// 1 per sample. The weights 1 / (2 e^2) scale squared prediction errors as in a Gaussian
// likelihood, so the more predictable station counts for more.
Sequence sequence(const Candidates& found, std::span<const double> c1, std::span<const double> c2, double e1,
                  double e2)
{
    const auto& s = found.split;
    const std::size_t n = s.phase[0].size();
    const double w1 = 1 / (2 * e1 * e1), w2 = 1 / (2 * e2 * e2);
    const auto pick = ostrela_lib::fm_split_sequence(s.phase[0], s.phase[1], found.weak_angle[0],
                                                     found.weak_angle[1], c1, c2, w1, w2, BITS);
    Sequence out;
    out.phase.resize(n);
    out.weak.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.phase[i] = s.phase[pick[i]][i];
        out.weak[i] = s.weak[pick[i]][i];
    }
    return out;
}

Sequence sequence(std::span<const Complex> r, double a1, double a2, std::span<const double> c1,
                  std::span<const double> c2, double e1, double e2)
{
    return sequence(candidates(r, a1, a2), c1, c2, e1, e2);
}

// -------------------------------------------------------------- the frame

FmCochannelEliminator::FmCochannelEliminator(double sample_rate, int overlap_)
    : fs(sample_rate), overlap(overlap_), usable(sample_rate == IF_RATE), window(std::int64_t(WINDOW_S * fs)),
      hop(std::int64_t(HOP_S * fs)), frame(std::int64_t(FRAME_S * fs)), core(4 * std::int64_t(overlap_)),
      half_taps(SYNC_TAPS / 2)
{
    frame_window.resize(std::size_t(std::max<std::int64_t>(frame, 0)));
    for (std::size_t k = 0; k < frame_window.size(); ++k)
        frame_window[k] = 0.5 - 0.5 * std::cos(2 * kPi * double(k) / double(frame));
    correlation_fft = 1;
    // Long enough for the correlations of a frame with its half_taps margins to reach the lags
    // used without wrapping round.
    while (correlation_fft < std::size_t(2 * frame + 2 * SYNC_TAPS))
        correlation_fft <<= 1;
    // The first four terms are how far frame_next can lag behind the input once hops and frames
    // have caught up. The overlaps come on top, so the delayed block, whose end reaches one
    // overlap past its core, is covered by finished frames.
    delay = hop + GUARD + frame + half_taps + 5 * std::int64_t(overlap_);
    reset(false);
}

bool FmCochannelEliminator::matches(double sample_rate, int overlap_) const
{
    return sample_rate == fs && overlap_ == overlap;
}

// Sample i of the stream sits in slot i % raw.size(): sample 23 is in slot 3 of a ring of 10.
// Positions before raw_start stay zero. stop must not exceed n, as slots beyond it hold old data.
std::vector<Complex> FmCochannelEliminator::_raw(std::int64_t start, std::int64_t stop) const
{
    std::vector<Complex> out(std::size_t(std::max<std::int64_t>(stop - start, 0)));
    std::int64_t i = std::max(start, raw_start);
    const auto cap = std::int64_t(raw.size());
    while (i < stop) {
        // up to the ring's end, then from its start
        const std::int64_t at = i % cap;
        const std::int64_t count = std::min(stop - i, cap - at);
        std::copy_n(raw.begin() + at, count, out.begin() + (i - start));
        i += count;
    }
    return out;
}

// Writes at n but leaves n alone; process() advances it afterwards. The ring grows when live and
// new samples together would not fit, as otherwise the oldest live ones would be overwritten.
void FmCochannelEliminator::_append(std::span<const Complex> samples)
{
    const auto live = n - raw_start;
    const auto needed = live + std::int64_t(samples.size());
    if (needed > std::int64_t(raw.size())) {
        // grown in place of the order: each live sample to its slot in the larger ring
        std::vector<Complex> grown(std::size_t(std::max(needed, 2 * std::int64_t(raw.size()))));
        const auto old = _raw(raw_start, n);
        const auto cap = std::int64_t(grown.size());
        // A slot depends on the ring's size, so a plain copy would misplace samples: sample 17
        // moves from slot 7 of 10 to slot 17 of 20.
        for (std::int64_t k = 0; k < live; ++k)
            grown[std::size_t((raw_start + k) % cap)] = old[std::size_t(k)];
        raw = std::move(grown);
    }
    const auto cap = std::int64_t(raw.size());
    std::size_t done = 0;
    while (done < samples.size()) {
        const std::int64_t at = (n + std::int64_t(done)) % cap;
        const auto count = std::min<std::size_t>(samples.size() - done, std::size_t(cap - at));
        std::copy_n(samples.begin() + std::ptrdiff_t(done), count, raw.begin() + at);
        done += count;
    }
}

// Starts the running state with `phases` already decided from stream index start on; an empty list
// starts deciding at start itself.
void FmCochannelEliminator::_run_from(std::int64_t start, std::vector<double> phases)
{
    running = true;
    decided_to = start + std::int64_t(phases.size());
    phi = std::move(phases);
    phi_start = start;
    const std::int64_t step = frame / 2;
    // The first frame needs half_taps phases before it, and its start is rounded up to a multiple
    // of half a frame: start 1000, 16 half taps and a step of 100 give 1100.
    frame_next = (start + half_taps + step - 1) / step * step;
    fit.clear();
    fit_start = frame_next;
    // The first half frame is covered by a single rising window, so fit is complete only from the
    // second half on.
    valid_from = frame_next + step;
}

// Forgets the predictors too, so running again takes a fresh learning window. The ring is left
// alone.
void FmCochannelEliminator::_stop()
{
    running = false;
    learning.reset();
    c1.reset();
    c2.reset();
    steps1.clear();
    steps2.clear();
    phi.clear();
    fit.clear();
}

void FmCochannelEliminator::_trim(std::int64_t keep)
{
    // the ring's older samples are only given up: nothing moves
    raw_start = std::max(raw_start, n - keep);
}

// When continuing, n, the predictors and the step histories survive, and deciding resumes at once
// without learning. Otherwise the next window is learned from scratch. Either way a stream that
// had failed gets another try.
void FmCochannelEliminator::reset(bool continuing)
{
    if (!continuing) {
        n = 0;
        c1.reset();
        c2.reset();
        steps1.clear();
        steps2.clear();
    }
    // Nothing before this index is read as context by _hop(), so samples of the previous stream
    // cannot leak into the new estimates.
    stream_start = n;
    raw_start = n;
    learning.reset();
    failed = false;
    if (!c2)
        running = false;
    else
        _run_from(n, {});
}

void FmCochannelEliminator::process(std::span<Complex> block, bool enabled, std::optional<double>)
{
    if (!usable)
        return;
    const auto length = std::int64_t(block.size());
    const std::int64_t ov = overlap;
    if (length > 2 * ov) {
        // Neighbouring blocks repeat each other's overlaps, so the core alone enters the ring;
        // otherwise those samples would be counted twice.
        _append(block.subspan(std::size_t(ov), std::size_t(length - 2 * ov)));
        n += length - 2 * ov;
    }
    // The core just stored ends at n and the block one overlap later; both ends are moved back by
    // delay.
    const std::int64_t stop = n - delay + ov;
    const std::int64_t start = stop - length;
    // Runs before the enabled check, so the ring keeps a full window while switched off and
    // learning can begin without waiting for new input. A disabled block is returned untouched and
    // undelayed.
    _trim(window + delay + 2 * length);
    if (!enabled) {
        if (running || learning)
            _stop();
        return;
    }
    if (!failed) {
        try {
            _work();
        } catch (const std::exception& e) {
            debug::debug_print(std::string("FM co-channel eliminator stopped for this stream: ") + e.what());
            // From here until reset() the output is the delayed input with nothing subtracted, so
            // the timing does not jump.
            failed = true;
            _stop();
        }
    }
    std::vector<Complex> out = _raw(start, stop);
    if (running) {
        const std::int64_t lo = std::max(start, valid_from);
        // Beyond frame_next one of the two overlapping windows is still to be added, so fit is not
        // yet complete there.
        const std::int64_t hi = std::min(stop, frame_next);
        for (std::int64_t i = lo; i < hi; ++i)
            out[std::size_t(i - start)] -= fit[std::size_t(i - fit_start)];
        // Drops what lies before this block, but not past frame_next, where the next frame will
        // still add to fit.
        const std::int64_t drop_fit = std::min(start, frame_next) - fit_start;
        if (drop_fit > 0) {
            fit.erase(fit.begin(), fit.begin() + std::min<std::int64_t>(drop_fit, std::int64_t(fit.size())));
            fit_start += drop_fit;
        }
        // The next frame reads phases from frame_next - half_taps on, so those must stay.
        const std::int64_t drop_phi = std::min(frame_next - half_taps - phi_start, std::int64_t(phi.size()));
        if (drop_phi > 0) {
            phi.erase(phi.begin(), phi.begin() + drop_phi);
            phi_start += drop_phi;
        }
    }
    std::copy(out.begin(), out.end(), block.begin());
}

void FmCochannelEliminator::_work()
{
    if (learning) {
        // One pass per call spreads the cost of learning over several blocks; the backlog this
        // leaves is worked off by the hops.
        _learning_pass();
        return;
    }
    if (!running) {
        if (n - stream_start >= window)
            _start_learning();
        return;
    }
    // The cap bounds the work of a call yet allows more hops than a core of that size brings in,
    // so the backlog after learning shrinks.
    for (std::int64_t k = 0; k < 1 + core / hop; ++k) {
        // A hop also looks GUARD samples past its end, so those must have arrived.
        if (n < decided_to + hop + GUARD)
            break;
        _hop();
    }
    _frames();
}

// ---------------------------------------------------------------- learning

void FmCochannelEliminator::_start_learning()
{
    const std::int64_t start = n - window;
    const auto samples = _raw(start, n);
    // The lower bound keeps the noise above zero even when the side bands are empty.
    const double noise = std::max(noise_power(samples, fs), 1e-12 * mean_power(samples));
    auto r = within_band(samples, fs);
    const auto found = levels(r, noise);
    if (!found)
        return;
    const auto [a1, a2] = *found;
    // The strong station dominates the phase of the mixture, so the steps of the unsplit signal
    // give a usable first predictor for it.
    const Predictor first1 = predictor(plain_acf(steps(r)));
    const Predictor first2 = predictor(UNIVERSAL_ACF, std::sqrt(noise / 2) / a2, UNIVERSAL_FLOOR);
    // phase steps that never change give no predictor: taken as silence
    if (!first1.ok || !first2.ok)
        return;
    c1 = first1.c;
    e1 = first1.e;
    c2 = first2.c;
    e2 = first2.e;
    Candidates split_window = candidates(r, a1, a2);
    learning = Learning{start, std::move(r), a1, a2, noise, 0, std::move(split_window)};
}

void FmCochannelEliminator::_learning_pass()
{
    Learning& l = *learning;
    auto found = sequence(l.found, *c1, *c2, e1, e2);
    auto s1 = phase_steps(found.phase);
    auto s2 = steps(found.weak);
    // If this fails, the predictors of the previous pass stay in force and the passes go on.
    _learn(l.a1, l.a2, l.noise, s1, s2);
    if (++l.passes < FIRST_PASSES)
        return;
    // l refers into learning, so start has to be copied before the reset destroys it.
    const std::int64_t start = l.start;
    learning.reset();
    steps1 = std::move(s1);
    steps2 = std::move(s2);
    // The last GUARD phases were chosen with little or nothing after them to support the choice;
    // they are dropped and the first hop decides them again.
    found.phase.resize(found.phase.size() > std::size_t(GUARD) ? found.phase.size() - GUARD : 0);
    _run_from(start, std::move(found.phase));
}

// Refits both predictors from separated phase steps. They are replaced together or not at all, so
// c1 and c2 stay a matching pair.
bool FmCochannelEliminator::_learn(double a1, double a2, double noise, std::span<const double> s1,
                                   std::span<const double> s2)
{
    // Half of the noise power lies across the signal's direction and turns its phase; divided by
    // the amplitude it is in radians. Noise 0.02 gives 0.1 rad at amplitude 1 and 0.2 rad at 0.5.
    const double noise1 = std::sqrt(noise / 2) / a1, noise2 = std::sqrt(noise / 2) / a2;
    Predictor learnt1 = predictor(cleaned_acf(s1, fs), noise1);
    Predictor learnt2 = predictor(cleaned_acf(s2, fs), noise2);
    if (!learnt1.ok || !learnt2.ok)
        return false;
    c1 = std::move(learnt1.c);
    e1 = learnt1.e;
    c2 = std::move(learnt2.c);
    e2 = learnt2.e;
    return true;
}

// ------------------------------------------------------------------ a hop

void FmCochannelEliminator::_hop()
{
    const std::int64_t first = decided_to, last = first + hop, stop = last + GUARD;
    // The choice runs over the hop plus GUARD samples on both sides, so that its edges fall
    // outside the part that is kept.
    const std::int64_t lo = std::max(first - GUARD, stream_start);
    // Noise and levels are measured over up to a full window, as a single hop would give
    // unsteadier values.
    const std::int64_t span = std::max(std::min(lo, stop - window), stream_start);
    const auto samples = _raw(span, stop);
    const double noise = std::max(noise_power(samples, fs), 1e-12 * mean_power(samples));
    const auto r = within_band(samples, fs);
    const auto found = levels(r, noise);
    // Zeros stand when no level is found: phi must still grow by a hop, or its indices would no
    // longer match the stream.
    std::vector<double> hop_phases(std::size_t(hop), 0.0);
    if (found) {
        const auto [a1, a2] = *found;
        const std::span<const Complex> part = std::span<const Complex>(r).subspan(std::size_t(lo - span));
        const auto h0 = std::size_t(first - lo);
        std::vector<double> recent1, recent2;
        const Candidates split_part = candidates(part, a1, a2);
        for (int pass = 0; pass < PASSES; ++pass) {
            const auto seq = sequence(split_part, *c1, *c2, e1, e2);
            std::copy(seq.phase.begin() + std::ptrdiff_t(h0), seq.phase.begin() + std::ptrdiff_t(h0 + std::size_t(hop)),
                      hop_phases.begin());
            const auto strong = phase_steps(hop_phases);
            const auto weak = steps(std::span<const Complex>(seq.weak).subspan(h0, std::size_t(hop)));
            // Joined to the stored history rather than to the last pass's result, so this hop's
            // steps enter once however many passes run.
            recent1 = joined_tail(steps1, strong, std::size_t(window));
            recent2 = joined_tail(steps2, weak, std::size_t(window));
            if (recent1.size() >= std::size_t(PSD_FFT))
                _learn(a1, a2, noise, recent1, recent2);
        }
        steps1 = std::move(recent1);
        steps2 = std::move(recent2);
    }
    // Phases may jump by multiples of 2 pi between hops, since each part is unwrapped on its own;
    // _frames() uses them through e^(j phi), where this makes no difference.
    phi.insert(phi.end(), hop_phases.begin(), hop_phases.end());
    decided_to = last;
}

// ------------------------------------------------------- rebuild, frames

void FmCochannelEliminator::_frames()
{
    // For each frame, finds the SYNC_TAPS filter that best maps the unit-amplitude strong signal
    // onto the input in the least-squares sense. The filter takes up amplitude, carrier phase and
    // short echoes, which the decided phase alone lacks.
    const int taps = SYNC_TAPS;
    const std::size_t nfft = correlation_fft;
    const std::int64_t half = half_taps;
    const auto fr = std::size_t(frame);
    std::vector<Complex> s(fr + 2 * std::size_t(half)), spectrum(nfft);
    // A frame needs phases half_taps beyond its end, because the filter reaches to both sides.
    while (frame_next + frame + half <= decided_to) {
        const std::int64_t start = frame_next;
        const auto offset = std::size_t(start - half - phi_start);
        for (std::size_t m = 0; m < s.size(); ++m)
            s[m] = std::polar(1.0, phi[offset + m]);
        const auto x = _raw(start, start + frame);

        auto& t = fft_of(nfft);
        Complex* buf = t.data();
        std::fill(buf, buf + nfft, Complex(0.0, 0.0));
        std::copy(s.begin(), s.end(), buf);
        t.forward();
        std::copy(buf, buf + nfft, spectrum.begin());
        for (std::size_t k = 0; k < nfft; ++k)
            buf[k] = std::norm(spectrum[k]);
        t.backward();
        std::vector<Complex> acf(SYNC_TAPS);
        for (int l = 0; l < taps; ++l)
            acf[std::size_t(l)] = buf[l] / double(nfft);
        // Slight diagonal loading; a strong signal with hardly any modulation would otherwise make
        // the matrix nearly singular.
        acf[0] *= 1.000001;

        std::fill(buf, buf + nfft, Complex(0.0, 0.0));
        std::copy(x.begin(), x.end(), buf);
        t.forward();
        for (std::size_t k = 0; k < nfft; ++k)
            buf[k] *= std::conj(spectrum[k]);
        t.backward();
        Eigen::VectorXcd rhs(taps);
        // Negative lags of a circular correlation sit at the end of the buffer, so lag -j is at
        // nfft - j, and the modulo maps j = 0 to 0.
        for (int j = 0; j < taps; ++j)
            rhs[j] = buf[(nfft - std::size_t(j)) % nfft] / double(nfft);

        // normal equations: sum_k h[k] R(k - j) = rhs[j]
        Eigen::MatrixXcd a(taps, taps);
        for (int j = 0; j < taps; ++j)
            for (int k = 0; k < taps; ++k)
                a(j, k) = k >= j ? acf[std::size_t(k - j)] : std::conj(acf[std::size_t(j - k)]);
        // Hermitian (a(k, j) = conj(a(j, k))) and positive definite by the loading of acf[0]
        const Eigen::LLT<Eigen::MatrixXcd> llt(a);
        if (llt.info() != Eigen::Success)
            throw std::runtime_error("the frame's normal equations have no solution");
        const Eigen::VectorXcd h = llt.solve(rhs);

        const std::int64_t end = start + frame;
        if (end - fit_start > std::int64_t(fit.size()))
            fit.resize(std::size_t(end - fit_start), Complex(0.0, 0.0));
        Complex* into = fit.data() + (start - fit_start);
        for (std::size_t i = 0; i < fr; ++i) {
            Complex acc(0.0, 0.0);
            // s begins half_taps before the frame, so tap half_taps is the one without time shift.
            for (int k = 0; k < taps; ++k)
                acc += h[k] * s[i + std::size_t(k)];
            // Added, not assigned: the first half already holds the falling half of the previous
            // frame.
            into[i] += frame_window[i] * acc;
        }
        frame_next += frame / 2;
    }
}

}  // namespace cochannel_eliminator_fm
