/*
 * Finds short pulses in complex IF blocks and replaces them with samples predicted from their
 * surroundings. process() fits a prediction model to the block, and detector() measures how badly
 * each sample fits it. Samples far above a floor taken from recent blocks become pulses, which
 * interpolate_into() fills and a short crossfade blends in. The steps share one Workspace, so a
 * scratch buffer holds its content only until the next step that uses it. The floor history, the
 * back-off and the counters carry over between calls; reset() clears them but keeps the settings.
 */
#include "radio/noise_blanker.h"

#include "devices/sdr_device_module.h"
#include "dsp/simd.h"
#include "radio/audio_agc.h"

#include <Eigen/Dense>

#include <algorithm>
#include <limits>
#include <cmath>
#include <numbers>

namespace noise_blanker {

namespace detail {

using simd::load;
using simd::store;
using simd::v4d;

// Two groups are eight outputs and eight running vector sums per pass. With four loaded vectors
// and two coefficients that makes 14, which still fits the sixteen vector registers of AVX2.
constexpr std::size_t kErrorGroups = 2;

// Keeps loaded vectors in registers (where a vector is one register): each
// is used twice, and a compiler that folds both uses into memory operands
// loads it twice, which makes the loads the bound of the loop.
// GCC only: clang keeps such vectors in registers by itself, and checks the
// constraint before the function is inlined where a vector is one register.
template <bool Pin>
[[gnu::always_inline]] inline void in_register([[maybe_unused]] v4d& a, [[maybe_unused]] v4d& b)
{
#if !defined(__clang__)
    // The empty asm has no instructions; its constraint claims to read and change both values,
    // which forces them into registers at this point.
    if constexpr (Pin)
        asm("" : "+x"(a), "+x"(b));
#endif
}

// Lags k .. k + L - 1 of autocorrelation() in one pass: each lag keeps its
// own four partial sums, combined as for one lag alone, while the lags share
// the loads of x[s] and their sums run side by side.
template <std::size_t L, bool Pin>
[[gnu::always_inline]] inline void lags_together(const double* re, const double* im, std::size_t n, std::size_t k,
                                                 Complex* r)
{
    v4d sr[L], si[L];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < L; ++j)
        sr[j] = si[j] = v4d{0, 0, 0, 0};
    // every lag takes the vector steps it has alone: the last lag has the fewest
    const std::size_t shortest = n - k - (L - 1);
    std::size_t s = 0;
    for (; s + 4 <= shortest; s += 4) {
        v4d br, bi;
        load(br, re + s);
        load(bi, im + s);
        in_register<Pin>(br, bi);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < L; ++j) {
            v4d ar, ai;
            load(ar, re + s + k + j);
            load(ai, im + s + k + j);
            in_register<Pin>(ar, ai);
            // The product x[s + k + j] * conj(x[s]) written out, with a as the later sample and b
            // as the earlier one.
            sr[j] += ar * br + ai * bi;
            si[j] += ai * br - ar * bi;
        }
    }
#pragma GCC unroll 4
    // Each lag now finishes alone. In the example with n = 10, lag 0 takes one more vector step
    // and then samples 8 and 9, while lag 3 adds samples 4 to 6 one at a time.
    for (std::size_t j = 0; j < L; ++j) {
        const std::size_t m = n - k - j;
        std::size_t t = s;
        for (; t + 4 <= m; t += 4) {
            v4d ar, ai, br, bi;
            load(ar, re + t + k + j);
            load(ai, im + t + k + j);
            load(br, re + t);
            load(bi, im + t);
            in_register<Pin>(ar, ai);
            in_register<Pin>(br, bi);
            sr[j] += ar * br + ai * bi;
            si[j] += ai * br - ar * bi;
        }
        // The partial sums are added in this fixed order because rounding depends on it; another
        // order could give a lag a different last bit.
        double tr = (sr[j][0] + sr[j][1]) + (sr[j][2] + sr[j][3]), ti = (si[j][0] + si[j][1]) + (si[j][2] + si[j][3]);
        for (; t < m; ++t) {
            tr += re[t + k + j] * re[t] + im[t + k + j] * im[t];
            ti += im[t + k + j] * re[t] - re[t + k + j] * im[t];
        }
        r[k + j] = Complex(tr, ti);
    }
}

template <bool Pin>
[[gnu::always_inline]] inline void lags_of(const double* re, const double* im, std::size_t n, std::size_t lags,
                                           Complex* r)
{
    // Lags of n or more have no products and their places in r are not written.
    // estimate_model_into() avoids that case by refusing blocks of up to twice the order.
    const std::size_t count = std::min(lags, n);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
        lags_together<4, Pin>(re, im, n, k, r);
    // The last one to three lags go singly through the same template, so their arithmetic is that
    // of the groups of four.
    for (; k < count; ++k)
        lags_together<1, Pin>(re, im, n, k, r);
}

// The inlined templates are compiled for the target of the function they land in, so AVX2
// instructions exist in this function and not in lags_plain(). Call it only after the processor
// test in autocorrelation().
[[gnu::target("avx2")]] void lags_avx2(const double* re, const double* im, std::size_t n, std::size_t lags,
                                       Complex* r)
{
    lags_of<true>(re, im, n, lags, r);
}

void lags_plain(const double* re, const double* im, std::size_t n, std::size_t lags, Complex* r)
{
    lags_of<false>(re, im, n, lags, r);
}

// r[k] = sum over s of x[s + k] conj(x[s]), k = 0 .. lags - 1, with x given
// as real and imaginary parts apart.
void autocorrelation(const double* re, const double* im, std::size_t n, std::size_t lags, Complex* r)
{
    // Static, so the processor is asked once and not for each block.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? lags_avx2 : lags_plain)(re, im, n, lags, r);
}

// Outputs k .. k + 4 G - 1 of prediction_errors(): G groups of four outputs
// share each tap's coefficients; every output sums over the taps in order.
template <std::size_t G, bool Pin>
[[gnu::always_inline]] inline void errors_together(const double* re, const double* im, std::size_t k,
                                                   const Complex* a, std::size_t taps, double* f_re, double* f_im,
                                                   double* b_re, double* b_im)
{
    v4d fr[G], fi[G], br[G], bi[G];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g)
        fr[g] = fi[g] = br[g] = bi[g] = v4d{0, 0, 0, 0};
    for (std::size_t i = 0; i < taps; ++i) {
        const double cr = a[i].real(), ci = a[i].imag();
#pragma GCC unroll 4
        for (std::size_t g = 0; g < G; ++g) {
            const std::size_t at = k + 4 * g;
            v4d pr, pi, qr, qi;
            // At the first outputs this reads up to taps - 1 samples before the block, and re + at
            // + i reads as far past its end; the pads of zeros that detector() lays out cover
            // both.
            load(pr, re + at - i);
            load(pi, im + at - i);
            load(qr, re + at + i);
            load(qi, im + at + i);
            in_register<Pin>(pr, pi);
            in_register<Pin>(qr, qi);
            // The forward sum multiplies by a_i and the backward sum by its conjugate, hence the
            // opposite signs of the ci terms.
            fr[g] += cr * pr - ci * pi;
            fi[g] += cr * pi + ci * pr;
            br[g] += cr * qr + ci * qi;
            bi[g] += cr * qi - ci * qr;
        }
    }
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
        store(f_re + k + 4 * g, fr[g]);
        store(f_im + k + 4 * g, fi[g]);
        store(b_re + k + 4 * g, br[g]);
        store(b_im + k + 4 * g, bi[g]);
    }
}

template <bool Pin>
[[gnu::always_inline]] inline void errors_of(const double* re, const double* im, std::size_t n, const Complex* a,
                                             std::size_t taps, double* f_re, double* f_im, double* b_re,
                                             double* b_im)
{
    // For n = 23 two passes make outputs 0 to 15, one group of four makes 16 to 19, and the last
    // loop makes 20 to 22.
    std::size_t k = 0;
    for (; k + 4 * kErrorGroups <= n; k += 4 * kErrorGroups)
        errors_together<kErrorGroups, Pin>(re, im, k, a, taps, f_re, f_im, b_re, b_im);
    for (; k + 4 <= n; k += 4)
        errors_together<1, Pin>(re, im, k, a, taps, f_re, f_im, b_re, b_im);
    // Adds the taps in the same order as the vector loops, so the value of an output does not
    // depend on which loop produced it.
    for (; k < n; ++k) {
        double fr = 0, fi = 0, br = 0, bi = 0;
        for (std::size_t i = 0; i < taps; ++i) {
            const double cr = a[i].real(), ci = a[i].imag();
            fr += cr * re[k - i] - ci * im[k - i];
            fi += cr * im[k - i] + ci * re[k - i];
            br += cr * re[k + i] + ci * im[k + i];
            bi += cr * im[k + i] - ci * re[k + i];
        }
        f_re[k] = fr;
        f_im[k] = fi;
        b_re[k] = br;
        b_im[k] = bi;
    }
}

[[gnu::target("avx2")]] void errors_avx2(const double* re, const double* im, std::size_t n, const Complex* a,
                                         std::size_t taps, double* f_re, double* f_im, double* b_re, double* b_im)
{
    errors_of<true>(re, im, n, a, taps, f_re, f_im, b_re, b_im);
}

void errors_plain(const double* re, const double* im, std::size_t n, const Complex* a, std::size_t taps,
                  double* f_re, double* f_im, double* b_re, double* b_im)
{
    errors_of<false>(re, im, n, a, taps, f_re, f_im, b_re, b_im);
}

// Both prediction errors of n samples: forward f[k] = sum a_i x[k - i],
// backward b[k] = sum conj(a_i) x[k + i], i = 0 .. taps - 1, with x zero
// outside the block. x is given as real and imaginary parts with taps - 1
// zeros on either side (pointers at the block's first sample).
void prediction_errors(const double* re, const double* im, std::size_t n, const Complex* a, std::size_t taps,
                       double* f_re, double* f_im, double* b_re, double* b_im)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? errors_avx2 : errors_plain)(re, im, n, a, taps, f_re, f_im, b_re, b_im);
}

// The loops below vectorise (this file is built without errno for sqrt and
// with products never fused, see CMakeLists.txt), so each value is the one a
// sample at a time gives, bit for bit.

// mag[k] = |data[k]|; false when one is not finite.
__attribute__((target_clones("avx2", "default"))) bool magnitudes(const Complex* data, std::size_t n, double* mag)
{
    // The standard lets an array of complex numbers be read as pairs of doubles: z[2k] is the real
    // part and z[2k + 1] the imaginary part.
    const double* z = reinterpret_cast<const double*>(data);
    for (std::size_t k = 0; k < n; ++k)
        mag[k] = std::sqrt(z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1]);
    // Collected over the whole block without an early exit, which keeps the loop vectorisable. The
    // negated comparison also catches NaN, for which <= is false.
    std::int64_t bad = 0;
    for (std::size_t k = 0; k < n; ++k)
        bad |= std::int64_t(!(mag[k] <= std::numeric_limits<double>::max()));  // infinite or NaN
    return bad == 0;
}

// The block with every sample above `clip` scaled down to it, as real and
// imaginary parts apart.
__attribute__((target_clones("avx2", "default"))) void clipped_split(const Complex* data, const double* mag,
                                                                     std::size_t n, double clip, double* re,
                                                                     double* im)
{
    const double* z = reinterpret_cast<const double*>(data);
    for (std::size_t k = 0; k < n; ++k) {
        // With clip 2, a magnitude of 8 gives 2 / 8 = 0.25 and a magnitude of 1 gives 2 / 2 = 1.
        // Since clip is above zero, a zero sample cannot cause a division by zero.
        const double scale = std::min(1.0, clip / std::max(mag[k], clip));
        re[k] = z[2 * k] * scale;
        im[k] = z[2 * k + 1] * scale;
    }
}

// out[k] = the smaller magnitude of the two prediction errors' second
// differences, k = 1 .. n - 2 (out[0] and out[n - 1] are left alone).
__attribute__((target_clones("avx2", "default"))) void smaller_second_difference(
    const double* fr, const double* fi, const double* br, const double* bi, std::size_t n, double* out)
{
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double dfr = fr[k] - (fr[k - 1] + fr[k + 1]) * 0.5, dfi = fi[k] - (fi[k - 1] + fi[k + 1]) * 0.5;
        const double dbr = br[k] - (br[k - 1] + br[k + 1]) * 0.5, dbi = bi[k] - (bi[k - 1] + bi[k + 1]) * 0.5;
        // A pulse disturbs the forward error for some samples after it and the backward error for
        // some samples before it. The smaller one is large only where both are, which keeps the
        // pulse narrow. Taking the minimum of the squares needs one root instead of two.
        out[k] = std::sqrt(std::min(dfr * dfr + dfi * dfi, dbr * dbr + dbi * dbi));
    }
}

}  // namespace detail

namespace {

constexpr double kPi = std::numbers::pi;

// |v| without hypot's care for overflow, which IF samples never come near
double magnitude(Complex v) { return std::sqrt(v.real() * v.real() + v.imag() * v.imag()); }

Settings defaults_record()
{
    return Settings{{"enabled", true},       {"sensitivity", 0.5},    {"guard_ms", 0.1},
                    {"max_width_ms", 3.0},   {"max_blanked_pct", 15}, {"fill", "interpolate"}};
}

// Python's comparison of stored values: numbers by value, the rest as they are.
bool same_value(const json_value::Json& a, const json_value::Json& b)
{
    // The default 15 is an integer while sanitize() yields 15.0 after clamping; comparing as
    // doubles keeps such a value out of the stored differences.
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>();
    return a == b;
}

// The median of v (mean of the two middle values for an even count); v is reordered.
double median_of(std::span<double> v)
{
    // v must not be empty, because v[mid] is read in any case. process() meets this by returning
    // early when the core is empty.
    const std::size_t n = v.size();
    const std::size_t mid = n / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    const double upper = v[mid];
    if (n % 2 == 1)
        return upper;
    // nth_element left no value above v[mid] in front of it, so the largest there is the lower
    // middle one: {4, 1, 3, 2} has 3 and 2 as its middle values and gives 2.5.
    const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
    return (lower + upper) / 2;
}

void second_difference_into(std::span<const Complex> v, std::span<double> d)
{
    const std::size_t m = v.size();
    if (m < 3) {
        std::fill(d.begin(), d.end(), 0.0);
        return;
    }
    // The ends lack a neighbour on one side and count as zero.
    d[0] = d[m - 1] = 0.0;
    for (std::size_t k = 1; k + 1 < m; ++k)
        d[k] = magnitude(v[k] - (v[k - 1] + v[k + 1]) * 0.5);
}

// extrapolate() into out: the all-pole recursion from the last p samples of history.
void extrapolate_into(std::span<const Complex> history, std::span<const Complex> model, std::span<Complex> out,
                      std::vector<Complex>& state)
{
    const std::size_t p = model.size() - 1;
    const std::size_t length = out.size();
    state.assign(p + length, Complex());
    // A history shorter than p is lined up against the gap and zeros stand in for what lies
    // further back: with p = 3 and two samples the state begins 0, h0, h1.
    const std::size_t have = std::min(p, history.size());
    std::copy(history.end() - std::ptrdiff_t(have), history.end(), state.begin() + std::ptrdiff_t(p - have));
    for (std::size_t k = 0; k < length; ++k) {
        Complex y = 0;
        // Starts at 1 because model[0] is 1 and belongs to the sample being predicted. From the
        // second output on, the sum also uses earlier predictions.
        for (std::size_t i = 1; i <= p; ++i)
            y -= model[i] * state[p + k - i];
        state[p + k] = y;
        out[k] = y;
    }
}

// Least squares over the prediction errors whose windows lie in the block
// around a short gap. The forward errors pin a gap at the block's end well;
// near its start they leave it to the last coefficient alone, so there the
// time-reversed block with the conjugate model is solved instead.
void least_squares_gap(std::span<const Complex> data, std::span<const Complex> model, std::size_t low,
                       std::size_t high, std::span<Complex> out)
{
    const std::size_t n = data.size();
    const std::size_t L = high - low;
    const std::size_t p = model.size() - 1;
    // Takes at most p samples on either side, since an error window spans p + 1 samples and those
    // further away do not touch the gap.
    const std::size_t start = low >= p ? low - p : 0;
    const std::size_t stop = std::min(n, high + p);
    const std::size_t size = stop - start;
    // No complete error window fits in so few samples, so there is no equation to solve and the
    // gap becomes zero.
    if (size <= p) {
        std::fill(out.begin(), out.end(), Complex());
        return;
    }
    // One row per complete window. For p = 4 and a gap at 2 to 3 in a long block, samples 0 to 7
    // are used and give 4 equations for 2 unknowns.
    const Eigen::Index rows = Eigen::Index(size - p);
    Eigen::MatrixXcd unknown(rows, Eigen::Index(L));
    Eigen::VectorXcd known = Eigen::VectorXcd::Zero(rows);
    unknown.setZero();
    for (Eigen::Index j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < size; ++i) {
            // Row j is the prediction error at sample start + p + j, and sample start + i enters
            // it with the coefficient of this lag.
            const std::ptrdiff_t lag = std::ptrdiff_t(p) + j - std::ptrdiff_t(i);
            if (lag < 0 || lag > std::ptrdiff_t(p))
                continue;
            const std::size_t at = start + i;
            // Gap samples become columns of the matrix; known samples move to the right-hand side,
            // which is why they are subtracted.
            if (at >= low && at < high)
                unknown(j, Eigen::Index(at - low)) = model[std::size_t(lag)];
            else
                known(j) -= model[std::size_t(lag)] * data[at];
        }
    // the least-norm solution with numpy's rank cut-off, by a rank-revealing
    // orthogonal decomposition, which costs a fraction of an SVD
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXcd> cod;
    // Set before compute(), which already uses the rank to finish the decomposition.
    cod.setThreshold(std::numeric_limits<double>::epsilon() * double(std::max<Eigen::Index>(rows, Eigen::Index(L))));
    cod.compute(unknown);
    const Eigen::VectorXcd u = cod.solve(known);
    for (std::size_t k = 0; k < L; ++k)
        out[k] = u(Eigen::Index(k));
}

void interpolate_into(std::span<const Complex> data, std::span<const Complex> model, std::size_t low,
                      std::size_t high, std::span<Complex> out, Workspace& ws)
{
    Workspace& w = ws;
    const std::size_t n = data.size();
    const std::size_t L = high - low;
    const std::size_t p = model.size() - 1;

    // True when p known samples lie on both sides of the gap, so that each error touching it can
    // be computed completely.
    const bool both_sides = low >= p && high + p <= n;
    if (both_sides && L <= INTERPOLATE_MAX_SAMPLES) {
        // least-squares AR interpolation: the normal equations are Toeplitz
        w.segment.assign(data.begin() + std::ptrdiff_t(low - p), data.begin() + std::ptrdiff_t(high + p));
        std::fill(w.segment.begin() + std::ptrdiff_t(p), w.segment.begin() + std::ptrdiff_t(p + L), Complex());
        w.error.assign(L + p, Complex());
        // The L + p errors that involve the gap, with the gap itself taken as zero. Choosing the
        // gap samples that make the sum of their squares smallest leads to the equations below.
        for (std::size_t j = 0; j < L + p; ++j) {
            Complex e = 0;
            for (std::size_t i = 0; i <= p; ++i)
                e += model[i] * w.segment[p + j - i];
            w.error[j] = e;
        }
        // For the model {1, -0.5} and one missing sample between 2 and 4, the errors are -1 and 4,
        // the right side is 3 and the column is 1.25. The sample becomes 3 / 1.25 = 2.4.
        w.rhs.assign(L, Complex());
        for (std::size_t i = 0; i < L; ++i) {
            Complex s = 0;
            for (std::size_t k = 0; k <= p; ++k)
                s += std::conj(model[k]) * w.error[i + k];
            w.rhs[i] = -s;
        }
        w.column.assign(L, Complex());
        // Coefficients more than p apart do not overlap, so the rest of the column stays zero.
        for (std::size_t m = 0; m < std::min(L, p + 1); ++m) {
            Complex c = 0;
            for (std::size_t k = 0; k + m <= p; ++k)
                c += model[k + m] * std::conj(model[k]);
            w.column[m] = c;
        }
        if (detail::solve_toeplitz(w.column, w.rhs, out, ws))
            return;
        // positive definite in exact arithmetic; rounding falls back to prediction
    }
    // Also reached with both sides present when the solver above failed; out may then hold partial
    // values, which are all overwritten here. Short gaps near an end of the block go on to least
    // squares.
    if (L > INTERPOLATE_MAX_SAMPLES || L > 2 * p || both_sides) {
        const bool have_forward = low > 0;
        const bool have_backward = high < n;
        if (have_forward) {
            w.ahead.resize(L);
            extrapolate_into(data.first(low), model, w.ahead, w.state);
        }
        if (have_backward) {
            // Holds the samples after the gap in reverse, ending with data[high], the one next to
            // it. Predicting onward from there runs backwards through the gap, so the result is
            // turned round afterwards.
            w.reversed.assign(data.rbegin(), data.rend() - std::ptrdiff_t(high));
            w.conj_model.resize(model.size());
            // Reversing time conjugates the autocorrelation of a complex signal, and the model
            // that fits it is conjugated as well.
            for (std::size_t i = 0; i < model.size(); ++i)
                w.conj_model[i] = std::conj(model[i]);
            w.behind.resize(L);
            extrapolate_into(w.reversed, w.conj_model, w.behind, w.state);
            std::reverse(w.behind.begin(), w.behind.end());
        }
        for (std::size_t k = 0; k < L; ++k) {
            if (have_forward && have_backward) {
                // Each prediction counts most near the side it started from. For L = 3 the
                // backward share is 0.25, 0.5 and 0.75, and neither side reaches 0 or 1.
                const double c = double(k + 1) / double(L + 1);
                out[k] = w.ahead[k] * (1 - c) + w.behind[k] * c;
            } else if (have_forward) {
                out[k] = w.ahead[k];
            } else if (have_backward) {
                out[k] = w.behind[k];
            } else {
                out[k] = 0;
            }
        }
        return;
    }
    if (low < p && high + p <= n) {
        w.reversed.assign(data.rbegin(), data.rend());
        w.conj_model.resize(model.size());
        for (std::size_t i = 0; i < model.size(); ++i)
            w.conj_model[i] = std::conj(model[i]);
        // In the reversed block the gap low .. high - 1 starts at n - high: with n = 100, a gap at
        // 3 to 5 lies at 94 to 96.
        least_squares_gap(w.reversed, w.conj_model, n - high, n - low, out);
        std::reverse(out.begin(), out.end());
        return;
    }
    least_squares_gap(data, model, low, high, out);
}

bool estimate_model_into(std::span<const Complex> data, int order, Workspace& ws, std::vector<Complex>& model)
{
    const std::size_t n = data.size();
    const std::size_t p = std::size_t(std::max(order, 0));
    // Refuses a block too short for its order. A false result at any point leaves model in no
    // defined state, so callers must not use it then.
    if (n <= 2 * p)
        return false;
    auto& mag = ws.real_a;
    auto& sorted = ws.real_b;
    mag.resize(n);
    if (!detail::magnitudes(data.data(), n, mag.data()))
        return false;
    sorted.assign(mag.begin(), mag.end());
    // The percentile lies between two sorted values: for the 50th of 4 samples h is 1.5, halfway
    // between the second and third smallest. Partial sorting suffices, as the next larger value is
    // the minimum of what follows j.
    const double h = MODEL_CLIP_PERCENTILE / 100.0 * double(n - 1);
    const std::size_t j = std::size_t(std::floor(h));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(j), sorted.end());
    double percentile = sorted[j];
    if (h > double(j)) {
        const double next = *std::min_element(sorted.begin() + std::ptrdiff_t(j + 1), sorted.end());
        percentile += (h - double(j)) * (next - sorted[j]);
    }
    // Limits strong pulses before the autocorrelation is taken, so that they do not shape the
    // model that is meant to expose them.
    const double clip = MODEL_CLIP * percentile;
    // A silent block has a limit of zero and no model; the negated comparison turns NaN away too.
    if (!(clip > 0) || !std::isfinite(clip))
        return false;

    auto& re = ws.split_re;
    auto& im = ws.split_im;
    re.resize(n);
    im.resize(n);
    detail::clipped_split(data.data(), mag.data(), n, clip, re.data(), im.data());
    auto& R = ws.complex_a;
    R.resize(p + 1);
    detail::autocorrelation(re.data(), im.data(), n, p + 1, R.data());
    const double norm = 1.0 / double(n);
    for (auto& r : R)
        r *= norm;
    // Enlarging lag 0 acts like a little added white noise and keeps the equations solvable for a
    // nearly pure tone. Taking the real part drops any imaginary rest.
    R[0] = R[0].real() * (1 + MODEL_LOADING);

    auto& rhs = ws.complex_b;
    rhs.resize(p);
    // The equations say that the prediction error is uncorrelated with the p samples before it.
    // For order 1 this leaves a_1 = -R[1] / R[0].
    for (std::size_t k = 0; k < p; ++k)
        rhs[k] = -R[k + 1];
    model.resize(p + 1);
    model[0] = 1.0;
    if (!detail::solve_toeplitz(std::span<const Complex>(R).first(p), rhs, std::span<Complex>(model).subspan(1), ws))
        return false;
    for (std::size_t k = 1; k <= p; ++k)
        if (!std::isfinite(model[k].real()) || !std::isfinite(model[k].imag()))
            return false;
    return true;
}

}  // namespace

// ------------------------------------------------------------- settings model

const std::array<Parameter, 4>& PARAMETERS()
{
    // The keys must match those of defaults_record(). sanitize() applies the minimum and maximum
    // but does not snap to the step.
    static const std::array<Parameter, 4> table{{
        {"sensitivity", "Sensitivity", 0, 1, 0.01, "%"},
        {"guard_ms", "Guard time", 0, 1, 0.05, "ms"},
        {"max_width_ms", "Max. pulse", 0.5, 20, 0.5, "ms"},
        {"max_blanked_pct", "Max. blanked", 1, 50, 1, "%"},
    }};
    return table;
}

const std::map<std::string, std::string>& FILL_TITLES()
{
    static const std::map<std::string, std::string> titles{{"interpolate", "Interpolate"}, {"zero", "Zero"}};
    return titles;
}

double threshold_db(double sensitivity)
{
    const double s = std::clamp(sensitivity, 0.0, 1.0);
    // Linear in decibels: 0 gives THRESHOLD_DB_LEAST, 1 gives THRESHOLD_DB_MOST and 0.5 lies
    // midway.
    return THRESHOLD_DB_LEAST - s * (THRESHOLD_DB_LEAST - THRESHOLD_DB_MOST);
}

Settings defaults(const std::optional<std::string>& group)
{
    Settings s = defaults_record();
    // The two FM groups start switched off; other groups and a call without a group start switched
    // on.
    if (group && (*group == "WFM" || *group == "NFM"))
        s["enabled"] = false;
    return s;
}

Settings sanitize(const json_value::Json& settings, const std::optional<std::string>& group)
{
    Settings s = defaults(group);
    if (!settings.is_object())
        return s;
    if (settings.contains("enabled"))
        s["enabled"] = sdr_device_module::truth(settings["enabled"]);
    if (settings.contains("fill") && settings["fill"].is_string()) {
        const auto fill = settings["fill"].get<std::string>();
        if (std::find(FILL_MODES.begin(), FILL_MODES.end(), fill) != FILL_MODES.end())
            s["fill"] = fill;
    }
    for (const Parameter& p : PARAMETERS()) {
        if (!settings.contains(p.key))
            continue;
        const auto value = sdr_device_module::number(settings[p.key], std::nullopt);
        // NaN is skipped because clamping would let it through. An infinite value is kept and ends
        // at the nearer limit.
        if (!value || std::isnan(*value))
            continue;
        s[p.key] = std::clamp(*value, p.minimum, p.maximum);
    }
    return s;
}

SettingsAll load_all(const json_value::Json& stored)
{
    SettingsAll all;
    // Goes by the known groups, so each has complete settings afterwards and unknown groups in the
    // stored value are dropped.
    for (const auto& [group, _] : audio_agc::GROUPS())
        all[group] = sanitize(stored.is_object() && stored.contains(group) ? stored[group] : Settings(), group);
    return all;
}

json_value::Json to_store(const SettingsAll& settings_all)
{
    json_value::Json out = json_value::Json::object();
    for (const auto& [group, _] : audio_agc::GROUPS()) {
        const auto it = settings_all.find(group);
        const Settings s = sanitize(it != settings_all.end() ? it->second : Settings(), group);
        const Settings d = defaults(group);
        json_value::Json diff = json_value::Json::object();
        // Compared with the defaults of the same group, so switching the blanker on is stored for
        // WFM while for AM it is not.
        for (auto field = s.begin(); field != s.end(); ++field)
            if (!same_value(field.value(), d[field.key()]))
                diff[field.key()] = field.value();
        if (!diff.empty())
            out[group] = std::move(diff);
    }
    return out;
}

json_value::Json to_record(const SettingsAll& settings_all)
{
    json_value::Json out = json_value::Json::object();
    for (const auto& [group, _] : audio_agc::GROUPS()) {
        const auto it = settings_all.find(group);
        out[group] = sanitize(it != settings_all.end() ? it->second : Settings(), group);
    }
    return out;
}

// ---------------------------------------------------------- prediction model

std::optional<std::vector<Complex>> estimate_model(std::span<const Complex> data, int order, Workspace& ws)
{
    std::vector<Complex> model;
    if (!estimate_model_into(data, order, ws, model))
        return std::nullopt;
    return model;
}

std::optional<std::vector<Complex>> estimate_model(std::span<const Complex> data, int order)
{
    Workspace ws;
    return estimate_model(data, order, ws);
}

void detector(std::span<const Complex> data, std::span<const Complex> model, std::span<double> out, Workspace& ws)
{
    const std::size_t n = data.size();
    if (n < 3) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    // both prediction errors, directly: the filter is short
    const std::size_t taps = model.size(), pad = taps > 0 ? taps - 1 : 0;
    // The buffers that held the clipped copy for the model are filled with the samples as they
    // are, so a pulse shows at its full height.
    auto& re = ws.split_re;
    auto& im = ws.split_im;
    // zeros only in the pads: the block is written over the middle
    re.resize(n + 2 * pad);
    im.resize(n + 2 * pad);
    // resize() keeps old values in a reused buffer, so the pads have to be cleared for each block.
    std::fill_n(re.begin(), pad, 0.0);
    std::fill_n(im.begin(), pad, 0.0);
    std::fill_n(re.begin() + std::ptrdiff_t(pad + n), pad, 0.0);
    std::fill_n(im.begin() + std::ptrdiff_t(pad + n), pad, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        re[pad + k] = data[k].real();
        im[pad + k] = data[k].imag();
    }
    auto& fr = ws.forward_re;
    auto& fi = ws.forward_im;
    auto& br = ws.backward_re;
    auto& bi = ws.backward_im;
    fr.resize(n);
    fi.resize(n);
    br.resize(n);
    bi.resize(n);
    detail::prediction_errors(re.data() + pad, im.data() + pad, n, model.data(), taps, fr.data(), fi.data(),
                              br.data(), bi.data());
    // the smaller of the two second-difference magnitudes
    out[0] = out[n - 1] = 0.0;
    detail::smaller_second_difference(fr.data(), fi.data(), br.data(), bi.data(), n, out.data());
}

std::vector<double> detector(std::span<const Complex> data, std::span<const Complex> model)
{
    Workspace ws;
    std::vector<double> out(data.size());
    detector(data, model, out, ws);
    return out;
}

std::vector<Complex> interpolate(std::span<const Complex> data, std::span<const Complex> model, std::size_t low,
                                 std::size_t high)
{
    Workspace ws;
    std::vector<Complex> out(high - low);
    interpolate_into(data, model, low, high, out, ws);
    return out;
}

namespace detail {

std::vector<Complex> extrapolate(std::span<const Complex> history, std::span<const Complex> model,
                                 std::size_t length)
{
    std::vector<Complex> out(length), state;
    extrapolate_into(history, model, out, state);
    return out;
}

std::vector<double> second_difference(std::span<const Complex> values)
{
    std::vector<double> d(values.size());
    second_difference_into(values, d);
    return d;
}

std::vector<double> ramp(std::size_t length)
{
    std::vector<double> r(length);
    // Rises without touching 0 or 1: a length of 3 gives about 0.146, 0.5 and 0.854. process()
    // uses the same curve at the edges of a pulse.
    for (std::size_t k = 0; k < length; ++k)
        r[k] = 0.5 - 0.5 * std::cos(kPi * double(k + 1) / double(length + 1));
    return r;
}

bool solve_toeplitz(std::span<const Complex> column, std::span<const Complex> rhs, std::span<Complex> x,
                    Workspace& ws)
{
    // Levinson recursion with a forward and a backward vector: T f = e_first,
    // T b = e_last for the leading minor of each size.
    const std::size_t N = column.size();
    if (N == 0)
        return true;
    const Complex c0 = column[0];
    // The recursion divides by the diagonal element, so zero or a value that is not finite ends it
    // here.
    if (c0 == Complex() || !std::isfinite(c0.real()) || !std::isfinite(c0.imag()))
        return false;
    auto& f = ws.levinson_f;
    auto& b = ws.levinson_b;
    auto& t = ws.levinson_t;
    f.assign(N, Complex());
    b.assign(N, Complex());
    t.assign(N, Complex());
    f[0] = b[0] = 1.0 / c0;
    x[0] = rhs[0] / c0;
    for (std::size_t n = 1; n < N; ++n) {
        // What the vectors of size n give in the row that is added: ef for f with a zero appended,
        // eb for b with a zero in front, and ex for the solution so far. The conjugate in eb
        // supplies the upper half of the matrix, which is taken as Hermitian.
        Complex ef = 0, eb = 0, ex = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ef += column[n - i] * f[i];
            eb += std::conj(column[i + 1]) * b[i];
            ex += column[n - i] * x[i];
        }
        const Complex denom = 1.0 - ef * eb;
        if (denom == Complex() || !std::isfinite(denom.real()) || !std::isfinite(denom.imag()))
            return false;
        const Complex inv = 1.0 / denom;
        // f' = ([f;0] - ef [0;b]) / denom, b' = ([0;b] - eb [f;0]) / denom
        for (std::size_t i = 0; i <= n; ++i) {
            const Complex fi = i < n ? f[i] : Complex();
            const Complex bi = i > 0 ? b[i - 1] : Complex();
            // The new b goes to t first, because the next turn of the loop still needs the old
            // b[i].
            t[i] = (bi - eb * fi) * inv;
            f[i] = (fi - ef * bi) * inv;
        }
        std::copy(t.begin(), t.begin() + std::ptrdiff_t(n + 1), b.begin());
        // Adding a multiple of b changes the last equation alone and leaves the solved ones
        // intact. For column {2, 1} and right side {4, 5}, x starts as 2, scale is 5 - 2 = 3 and b
        // is {-1/3, 2/3}, which gives {1, 2}.
        const Complex scale = rhs[n] - ex;
        x[n] = 0;
        for (std::size_t i = 0; i <= n; ++i)
            x[i] += scale * b[i];
    }
    // Rounding near a singular matrix can overflow without tripping the earlier tests. After a
    // false result x may be partly filled.
    for (std::size_t i = 0; i < N; ++i)
        if (!std::isfinite(x[i].real()) || !std::isfinite(x[i].imag()))
            return false;
    return true;
}

}  // namespace detail

// ----------------------------------------------------------- block processing

NoiseBlanker::NoiseBlanker(const std::optional<Settings>& settings)
{
    set_settings(settings.value_or(Settings()));
    reset();
}

bool NoiseBlanker::enabled() const { return enabled_; }

void NoiseBlanker::set_settings(const Settings& settings)
{
    // Sanitized without a group, so a record that lacks "enabled" switches the blanker on whatever
    // the group is. Pass complete settings such as those from load_all().
    settings_ = sanitize(settings);
    enabled_ = settings_["enabled"].get<bool>();
    sensitivity_ = settings_["sensitivity"].get<double>();
    guard_ms_ = settings_["guard_ms"].get<double>();
    max_width_ms_ = settings_["max_width_ms"].get<double>();
    max_blanked_pct_ = settings_["max_blanked_pct"].get<double>();
    fill_zero_ = settings_["fill"] == "zero";
}

void NoiseBlanker::reset()
{
    floor_history_.clear();
    backoff_db_ = 0;
    events_ = blanked_samples_ = core_samples_ = 0;
}

void NoiseBlanker::set_counters(std::int64_t events, std::int64_t blanked, std::int64_t core, double backoff_db)
{
    events_ = events;
    blanked_samples_ = blanked;
    core_samples_ = core;
    backoff_db_ = backoff_db;
}

Pulses NoiseBlanker::find_pulses(std::span<const double> detected, double threshold, int merge_gap, int max_width)
{
    Pulses out;
    find_pulses(detected, threshold, merge_gap, max_width, out);
    return out;
}

void NoiseBlanker::find_pulses(std::span<const double> detected, double threshold, int merge_gap, int max_width,
                               Pulses& out)
{
    out.starts.clear();
    out.stops.clear();
    const std::size_t n = detected.size();
    // With a merge gap of 2, hits at 5 and 8 are 3 apart and form one pulse from 5 to 9 (stop
    // excluded); hits at 5 and 9 stay two pulses.
    const std::size_t join = std::size_t(std::max(merge_gap, 0)) + 1;
    std::size_t k = 0;
    while (k < n) {
        if (!(detected[k] > threshold)) {
            ++k;
            continue;
        }
        const std::size_t start = k;
        std::size_t last = k;
        for (std::size_t j = k + 1; j < n && j - last <= join; ++j)
            if (detected[j] > threshold)
                last = j;
        const std::size_t stop = last + 1;
        // A run that is too wide is left out as a whole instead of being cut to the limit, so
        // longer signals stay untouched.
        if (stop - start <= std::size_t(std::max(max_width, 0))) {
            out.starts.push_back(start);
            out.stops.push_back(stop);
        }
        // Continues after the whole run, even a rejected one, so its parts do not come back as
        // short pulses.
        k = stop;
    }
}

void NoiseBlanker::release(double db) { backoff_db_ = std::max(0.0, backoff_db_ - db); }

int NoiseBlanker::process(std::span<Complex> data, double sample_rate, std::size_t core_start, std::size_t core_stop)
{
    // Returns before anything is counted, so time spent switched off does not dilute the rates in
    // the report.
    if (!enabled_ || core_stop <= core_start || !(sample_rate > 0))
        return 0;
    const std::size_t core_length = core_stop - core_start;
    core_samples_ += std::int64_t(core_length);
    const double release_db = BACKOFF_RELEASE_DB_PER_S * double(core_length) / sample_rate;

    std::vector<Complex>& model = model_;
    // Without a model the block stays as it is and adds nothing to the floor history, but its time
    // still lets the back-off decay.
    if (!estimate_model_into(data, MODEL_ORDER, ws_, model)) {
        release(release_db);
        return 0;
    }
    const std::size_t n = data.size();
    detected_.resize(n);
    detector(data, model, detected_, ws_);

    // A copy, because median_of() reorders its input while detected_ is still needed in order.
    // Using the core alone keeps the overlaps out of the floor.
    floor_work_.assign(detected_.begin() + std::ptrdiff_t(core_start), detected_.begin() + std::ptrdiff_t(core_stop));
    floor_history_.push_back(median_of(floor_work_));
    if (floor_history_.size() > FLOOR_BLOCKS)
        floor_history_.pop_front();
    // The median over recent blocks keeps a single block full of pulses from lifting the floor,
    // and the threshold with it.
    floor_work_.assign(floor_history_.begin(), floor_history_.end());
    const double reference = median_of(floor_work_);
    // A floor of zero would make the threshold zero, and any sample with the slightest error would
    // count as a pulse.
    if (!(reference > 0) || !std::isfinite(reference)) {
        release(release_db);
        return 0;
    }

    // At 48000 Hz a guard of 0.1 ms is 4.8 samples, so 5, and a maximum width of 3 ms is 144.
    const int guard = int(std::nearbyint(guard_ms_ / 1000 * sample_rate));
    const int max_width = std::max(1, int(std::nearbyint(max_width_ms_ / 1000 * sample_rate)));
    const double max_blanked = max_blanked_pct_ / 100 * double(core_length);
    const double base_db = threshold_db(sensitivity_);

    auto widened = [&](std::size_t i) {
        // Compared before subtracting, since the indices are unsigned: start 3 with guard 5 must
        // give 0 and not wrap round.
        const std::size_t low = pulses_.starts[i] > std::size_t(guard) ? pulses_.starts[i] - std::size_t(guard) : 0;
        const std::size_t high = std::min(n, pulses_.stops[i] + std::size_t(guard));
        return std::pair{low, high};
    };
    bool raised = false;
    std::int64_t blanked = 0;
    for (;;) {
        // Decibels of amplitude: 20 dB above the floor is a factor of 10.
        const double threshold = reference * std::pow(10.0, (base_db + backoff_db_) / 20);
        // Pulses too close to leave room for a guard on both sides are merged, so the widened
        // ranges do not overlap and no sample is counted or filled twice.
        find_pulses(detected_, threshold, 2 * guard + MERGE_GAP, max_width, pulses_);
        blanked = 0;
        for (std::size_t i = 0; i < pulses_.starts.size(); ++i) {
            const auto [low, high] = widened(i);
            const std::size_t a = std::max(low, core_start), b = std::min(high, core_stop);
            if (b > a)
                blanked += std::int64_t(b - a);
        }
        // While too much of the core would be blanked, the threshold goes up one step and the
        // search is repeated. The back-off has a ceiling, which ends the loop; at the ceiling the
        // pulses found are blanked even above the limit.
        if (double(blanked) <= max_blanked || backoff_db_ >= BACKOFF_MAX_DB)
            break;
        backoff_db_ = std::min(backoff_db_ + BACKOFF_STEP_DB, BACKOFF_MAX_DB);
        raised = true;
    }
    // The raised threshold stays for the following blocks and sinks with time, in blocks that did
    // not have to raise it themselves.
    if (!raised)
        release(release_db);

    int counted = 0;
    // Repairs run from left to right in place, so the fill of a pulse sees earlier pulses already
    // replaced and later ones still raw.
    for (std::size_t i = 0; i < pulses_.starts.size(); ++i) {
        const std::size_t start = pulses_.starts[i], stop = pulses_.stops[i];
        const auto [low, high] = widened(i);
        const std::size_t length = high - low;
        replacement_.resize(length);
        if (fill_zero_)
            std::fill(replacement_.begin(), replacement_.end(), Complex());
        else
            interpolate_into(data, model, low, high, replacement_, ws_);
        // Shorter than the guard where the block's edge cut the range off. With 3 samples the
        // weights rise by 0.146, 0.5 and 0.854, stay at 1 across the pulse and fall in mirror
        // image.
        const std::size_t rise = start - low, fall = high - stop;
        for (std::size_t k = 0; k < length; ++k) {
            double w = 1.0;
            if (k < rise)
                w = 0.5 - 0.5 * std::cos(kPi * double(k + 1) / double(rise + 1));
            else if (k >= length - fall)
                w = 0.5 - 0.5 * std::cos(kPi * double(length - k) / double(fall + 1));
            Complex& s = data[low + k];
            s = w == 1.0 ? replacement_[k] : s * (1 - w) + replacement_[k] * w;
        }
        // Pulses in the overlaps are repaired too, but an event counts where its start lies in the
        // core, so blocks whose cores adjoin do not count it twice.
        if (start >= core_start && start < core_stop)
            ++counted;
    }
    events_ += counted;
    blanked_samples_ += blanked;
    return counted;
}

std::optional<Report> NoiseBlanker::take_report(double sample_rate)
{
    if (!(sample_rate > 0) || double(core_samples_) < REPORT_SECONDS * sample_rate)
        return std::nullopt;
    const double seconds = double(core_samples_) / sample_rate;
    // For example, 480000 core samples at 48000 Hz are 10 s; 25 events then give 2.5 per second
    // and 4800 blanked samples give 1 percent.
    Report r{double(events_) / seconds, 100.0 * double(blanked_samples_) / double(core_samples_), backoff_db_};
    // Starts the next reporting period. The back-off stays, because it steers process() and is not
    // a count.
    events_ = blanked_samples_ = core_samples_ = 0;
    return r;
}

}  // namespace noise_blanker
