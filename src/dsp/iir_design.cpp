/*
 * Designs digital Butterworth filters as zeros, poles and gain, and turns them into second-order
 * sections or plain polynomials. butter_zpk checks the request, places the poles of an analog
 * prototype, reshapes them for the band type and maps them to the z plane. butter_sos passes that
 * to zpk2sos, which groups the roots into sections; butter_ba passes it to zpk2tf, which
 * multiplies them out. The band edges must be warped before the analog step, so that the bilinear
 * map puts them back in place.
 */
#include "dsp/iir_design.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace iir_design {

namespace {

using cplx = std::complex<double>;
using cvec = std::vector<cplx>;

// The exact comparison works after cplxreal, which stores values it takes for real with an
// imaginary part of exactly 0.
bool is_real(cplx v)
{
    return v.imag() == 0.0;
}

// Analog prototype: poles on the left half of the unit circle, no zeros.
Zpk buttap(int N)
{
    Zpk out;
    // N = 2 gives m = −1 and 1, the pair −0.707 ± 0.707i; an odd N includes m = 0, the real pole
    // −1.
    for (int m = -N + 1; m < N; m += 2)
        out.p.push_back(-std::exp(cplx(0.0, std::numbers::pi * m / (2.0 * N))));
    return out;
}

cplx prod(const cvec& v, cplx offset, double sign)
{
    cplx r = 1.0;
    for (cplx x : v)
        r *= offset + sign * x;
    return r;
}

// Here and below, degree counts the zeros at infinity. It is unsigned, so there must be at least
// as many poles as zeros. Scaling the roots by wo changes the response by a power of wo, which the
// gain makes up for.
Zpk lp2lp(Zpk in, double wo)
{
    const auto degree = in.p.size() - in.z.size();
    for (auto& z : in.z) z *= wo;
    for (auto& p : in.p) p *= wo;
    in.k *= std::pow(wo, double(degree));
    return in;
}

// Replaces s by wo / s, which moves the zeros at infinity to 0, where they block DC.
Zpk lp2hp(const Zpk& in, double wo)
{
    const auto degree = in.p.size() - in.z.size();
    Zpk out;
    for (cplx z : in.z) out.z.push_back(wo / z);
    for (cplx p : in.p) out.p.push_back(wo / p);
    out.z.insert(out.z.end(), degree, cplx(0.0));
    out.k = in.k * std::real(prod(in.z, 0.0, -1.0) / prod(in.p, 0.0, -1.0));
    return out;
}

// Each root v becomes the two solutions of s² − bw·v·s + wo² = 0, so the order doubles. Of the new
// zeros, degree lie at 0 and as many at infinity, which bilinear then places.
Zpk lp2bp(const Zpk& in, double wo, double bw)
{
    const auto degree = in.p.size() - in.z.size();
    Zpk out;
    auto split = [&](const cvec& src, cvec& dst) {
        cvec lp;
        for (cplx v : src) lp.push_back(v * (bw / 2.0));
        for (cplx v : lp) dst.push_back(v + std::sqrt(v * v - wo * wo));
        for (cplx v : lp) dst.push_back(v - std::sqrt(v * v - wo * wo));
    };
    split(in.z, out.z);
    split(in.p, out.p);
    out.z.insert(out.z.end(), degree, cplx(0.0));
    out.k = in.k * std::pow(bw, double(degree));
    return out;
}

// The inverse of the band-pass substitution: zeros at infinity land on ±i·wo, so the centre
// frequency is cut out completely.
Zpk lp2bs(const Zpk& in, double wo, double bw)
{
    const auto degree = in.p.size() - in.z.size();
    Zpk out;
    auto split = [&](const cvec& src, cvec& dst) {
        cvec hp;
        for (cplx v : src) hp.push_back((bw / 2.0) / v);
        for (cplx v : hp) dst.push_back(v + std::sqrt(v * v - wo * wo));
        for (cplx v : hp) dst.push_back(v - std::sqrt(v * v - wo * wo));
    };
    split(in.z, out.z);
    split(in.p, out.p);
    out.z.insert(out.z.end(), degree, cplx(0.0, wo));
    out.z.insert(out.z.end(), degree, cplx(0.0, -wo));
    out.k = in.k * std::real(prod(in.z, 0.0, -1.0) / prod(in.p, 0.0, -1.0));
    return out;
}

// The left half-plane maps inside the unit circle, which keeps a stable filter stable; zeros at
// infinity land on −1, the Nyquist frequency.
Zpk bilinear(const Zpk& in, double fs)
{
    const auto degree = in.p.size() - in.z.size();
    const double fs2 = 2.0 * fs;
    Zpk out;
    for (cplx z : in.z) out.z.push_back((fs2 + z) / (fs2 - z));
    for (cplx p : in.p) out.p.push_back((fs2 + p) / (fs2 - p));
    out.z.insert(out.z.end(), degree, cplx(-1.0));
    out.k = in.k * std::real(prod(in.z, fs2, -1.0) / prod(in.p, fs2, -1.0));
    return out;
}

// numpy.lexsort-like stable sort, then: one of each conjugate pair (positive
// imaginary part, averaged with its partner) followed by the real values.
cvec cplxreal(cvec z)
{
    if (z.empty())
        return z;
    const double tol = 100 * std::numeric_limits<double>::epsilon();
    std::stable_sort(z.begin(), z.end(), [](cplx a, cplx b) {
        if (a.real() != b.real())
            return a.real() < b.real();
        return std::abs(a.imag()) < std::abs(b.imag());
    });
    cvec zr, zp, zn;
    for (cplx v : z) {
        if (std::abs(v.imag()) <= tol * std::abs(v))
            zr.push_back(v.real());
        else if (v.imag() > 0)
            zp.push_back(v);
        else
            zn.push_back(v);
    }
    if (zp.size() != zn.size())
        throw std::invalid_argument("Array contains complex value with no matching conjugate.");
    // runs of (nearly) equal real part are ordered by |imag|
    std::size_t start = 0;
    // Rounding can order equal real parts differently in zp and zn. Sorting each run alike lines
    // up the partners, which the loop below matches index by index.
    while (start < zp.size()) {
        std::size_t stop = start + 1;
        while (stop < zp.size() && zp[stop].real() - zp[stop - 1].real() <= tol * std::abs(zp[stop - 1]))
            ++stop;
        auto by_imag = [](cplx a, cplx b) { return std::abs(a.imag()) < std::abs(b.imag()); };
        std::stable_sort(zp.begin() + long(start), zp.begin() + long(stop), by_imag);
        std::stable_sort(zn.begin() + long(start), zn.begin() + long(stop), by_imag);
        start = stop;
    }
    cvec out;
    for (std::size_t i = 0; i < zp.size(); ++i) {
        if (std::abs(zp[i] - std::conj(zn[i])) > tol * std::abs(zn[i]))
            throw std::invalid_argument("Array contains complex value with no matching conjugate.");
        out.push_back((zp[i] + std::conj(zn[i])) / 2.0);
    }
    out.insert(out.end(), zr.begin(), zr.end());
    return out;
}

// Index of the root nearest the unit circle, the first on a tie: of moduli 0.7 and 0.98 the second
// wins. The list must not be empty, since the answer is then used as an index.
std::size_t idx_worst(const cvec& p)
{
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double d = std::abs(1.0 - std::abs(p[i]));
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

enum class Which { real, complex, any };

std::size_t nearest_idx(const cvec& fro, cplx to, Which which)
{
    std::vector<std::size_t> order(fro.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return std::abs(fro[a] - to) < std::abs(fro[b] - to); });
    for (std::size_t i : order) {
        if (which == Which::any || (which == Which::real) == is_real(fro[i]))
            return i;
    }
    throw std::logic_error("zpk2sos: no zero of the kind needed");
}

cplx take(cvec& v, std::size_t i)
{
    const cplx x = v[i];
    v.erase(v.begin() + long(i));
    return x;
}

// numpy.poly: real coefficients of prod (x - r), highest power first.
std::vector<double> poly(const cvec& roots)
{
    // Multiplies by (x − r) one root at a time: roots 2 and 3 give 1, −2 and then 1, −5, 6.
    // Dropping the imaginary parts at the end is right only if complex roots come with their
    // conjugates.
    std::vector<cplx> c{1.0};
    for (cplx r : roots) {
        std::vector<cplx> n(c.size() + 1, 0.0);
        for (std::size_t i = 0; i < c.size(); ++i) {
            n[i] += c[i];
            n[i + 1] -= c[i] * r;
        }
        c = std::move(n);
    }
    std::vector<double> out;
    for (cplx v : c) out.push_back(v.real());
    return out;
}

Section single_section(const cvec& z, const cvec& p)
{
    // The layout is b0 b1 b2 a0 a1 a2, with a shorter polynomial aligned to the right and zeros
    // before it.
    Section s{};
    const auto b = poly(z);
    const auto a = poly(p);
    std::copy(b.begin(), b.end(), s.begin() + long(3 - b.size()));
    std::copy(a.begin(), a.end(), s.begin() + long(6 - a.size()));
    return s;
}

}  // namespace

Sos zpk2sos(const Zpk& zpk)
{
    cvec z = zpk.z;
    cvec p = zpk.p;
    if (z.empty() && p.empty())
        return {Section{zpk.k, 0, 0, 1, 0, 0}};
    // Roots at 0 bring both lists to equal length, and an odd count gets one more of each, which
    // cancel. Three poles thus fill two sections.
    if (p.size() < z.size()) p.resize(z.size(), 0.0);
    if (z.size() < p.size()) z.resize(p.size(), 0.0);
    const std::size_t n_sections = (p.size() + 1) / 2;
    if (p.size() % 2 == 1) {
        p.push_back(0.0);
        z.push_back(0.0);
    }
    z = cplxreal(std::move(z));
    p = cplxreal(std::move(p));

    auto real_count = [](const cvec& v) {
        return std::count_if(v.begin(), v.end(), is_real);
    };
    Sos sos(n_sections);
    // Filled from the back, so the pole nearest the unit circle goes into the last section. After
    // cplxreal one complex entry stands for a conjugate pair, which is why p2 can be conj(p1)
    // without being taken from p.
    for (std::size_t si = n_sections; si-- > 0;) {
        const cplx p1 = take(p, idx_worst(p));
        if (is_real(p1) && real_count(p) == 0) {
            // last remaining real pole
            const cplx z1 = take(z, nearest_idx(z, p1, Which::real));
            sos[si] = single_section({z1, 0.0}, {p1, 0.0});
        } else if (p.size() + 1 == z.size() && !is_real(p1) && real_count(p) == 1 && real_count(z) == 1) {
            // one real pole and one real zero left: pair with a complex zero
            const cplx z1 = take(z, nearest_idx(z, p1, Which::complex));
            sos[si] = single_section({z1, std::conj(z1)}, {p1, std::conj(p1)});
        } else {
            cplx p2;
            if (is_real(p1)) {
                cvec reals;
                std::vector<std::size_t> idx;
                for (std::size_t i = 0; i < p.size(); ++i)
                    if (is_real(p[i])) {
                        reals.push_back(p[i]);
                        idx.push_back(i);
                    }
                p2 = take(p, idx[idx_worst(reals)]);
            } else {
                p2 = std::conj(p1);
            }
            if (!z.empty()) {
                // A complex zero fills the section together with its conjugate, while a real one
                // needs a second real zero. The real zeros are even in number after the padding,
                // so one is left to find.
                const cplx z1 = take(z, nearest_idx(z, p1, Which::any));
                if (!is_real(z1)) {
                    sos[si] = single_section({z1, std::conj(z1)}, {p1, p2});
                } else if (!z.empty()) {
                    const cplx z2 = take(z, nearest_idx(z, p1, Which::real));
                    sos[si] = single_section({z1, z2}, {p1, p2});
                } else {
                    sos[si] = single_section({z1}, {p1, p2});
                }
            } else {
                sos[si] = single_section({}, {p1, p2});
            }
        }
    }
    // The sections are built from monic polynomials, so the whole gain goes into the first
    // numerator.
    for (int i = 0; i < 3; ++i)
        sos[0][i] *= zpk.k;
    return sos;
}

Zpk butter_zpk(int N, std::span<const double> Wn, BType btype, double fs)
{
    if (N < 1)
        throw std::invalid_argument("filter order must be at least 1");
    if (!(fs > 0.0))
        throw std::invalid_argument("fs must be > 0");
    const bool band = btype == BType::bandpass || btype == BType::bandstop;
    if (Wn.size() != (band ? 2u : 1u))
        throw std::invalid_argument(band ? "band filters need two critical frequencies"
                                         : "low-pass and high-pass filters need one critical frequency");
    std::vector<double> w;
    for (double v : Wn) {
        const double n = 2.0 * v / fs;
        if (!(n > 0.0 && n < 1.0))
            throw std::invalid_argument("Digital filter critical frequencies must be 0 < Wn < fs/2");
        w.push_back(n);
    }
    if (band && !(w[0] < w[1]))
        throw std::invalid_argument("Wn[0] must be less than Wn[1]");

    // pre-warp at the normalised rate 2 as scipy does
    const double fsn = 2.0;
    // With fs = 1000 and an edge of 100, v is 0.2 and the warped edge 4·tan(0.1π) ≈ 1.30, which
    // bilinear at the same fsn maps back to 100.
    std::vector<double> warped;
    for (double v : w)
        warped.push_back(2.0 * fsn * std::tan(std::numbers::pi * v / fsn));

    Zpk proto = buttap(N);
    Zpk analog;
    switch (btype) {
    case BType::lowpass: analog = lp2lp(std::move(proto), warped[0]); break;
    case BType::highpass: analog = lp2hp(proto, warped[0]); break;
    // Band types pass the geometric mean of the edges and their distance. N = 4 gives 8 poles
    // here.
    case BType::bandpass:
        analog = lp2bp(proto, std::sqrt(warped[0] * warped[1]), warped[1] - warped[0]);
        break;
    case BType::bandstop:
        analog = lp2bs(proto, std::sqrt(warped[0] * warped[1]), warped[1] - warped[0]);
        break;
    }
    return bilinear(analog, fsn);
}

Sos butter_sos(int N, std::span<const double> Wn, BType btype, double fs)
{
    return zpk2sos(butter_zpk(N, Wn, btype, fs));
}

// The gain goes into b alone, so a[0] stays 1. At high orders these expanded polynomials are more
// sensitive to rounding than sections.
Ba zpk2tf(const Zpk& zpk)
{
    Ba ba{poly(zpk.z), poly(zpk.p)};
    for (double& v : ba.b)
        v *= zpk.k;
    return ba;
}

Ba butter_ba(int N, std::span<const double> Wn, BType btype, double fs)
{
    return zpk2tf(butter_zpk(N, Wn, btype, fs));
}

}  // namespace iir_design
