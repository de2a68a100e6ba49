#include "dsp/lfilter.h"

#include <Eigen/Dense>

#include <algorithm>
#include <stdexcept>

namespace lfilter {

namespace {

void normalise(std::vector<double>& b, std::vector<double>& a)
{
    if (b.empty() || a.empty() || a[0] == 0.0)
        throw std::invalid_argument("b and a need at least one value and a[0] != 0");
    const double a0 = a[0];
    for (double& v : b)
        v /= a0;
    for (double& v : a)
        v /= a0;
    const std::size_t n = std::max(a.size(), b.size());
    a.resize(n, 0.0);
    b.resize(n, 0.0);
}

}  // namespace

std::vector<double> lfilter_zi(std::span<const double> b_in, std::span<const double> a_in)
{
    std::vector<double> b(b_in.begin(), b_in.end()), a(a_in.begin(), a_in.end());
    normalise(b, a);
    const std::size_t n = a.size();
    if (n < 2)
        return {};
    // (I - A) zi = B with A the companion matrix, as scipy solves it
    const std::size_t m = n - 1;
    Eigen::MatrixXd i_minus_a = Eigen::MatrixXd::Identity(Eigen::Index(m), Eigen::Index(m));
    for (std::size_t j = 0; j < m; ++j)
        i_minus_a(Eigen::Index(j), 0) += a[j + 1];
    for (std::size_t r = 0; r + 1 < m; ++r)
        i_minus_a(Eigen::Index(r), Eigen::Index(r + 1)) -= 1.0;
    Eigen::VectorXd rhs(static_cast<Eigen::Index>(m));
    for (std::size_t j = 0; j < m; ++j)
        rhs(Eigen::Index(j)) = b[j + 1] - a[j + 1] * b[0];
    const Eigen::VectorXd zi = i_minus_a.partialPivLu().solve(rhs);
    return std::vector<double>(zi.data(), zi.data() + zi.size());
}

FiltFilt::FiltFilt(std::vector<double> b, std::vector<double> a) : b_(std::move(b)), a_(std::move(a))
{
    padlen_ = 3 * std::max(a_.size(), b_.size());
    normalise(b_, a_);
    zi_ = lfilter_zi(b_, a_);
    state_.resize(zi_.size());
}

namespace {

// Direct form II transposed over count samples, src and dst stepping by
// step (+1 or -1), the state carried in z between calls. The common low
// orders keep it in registers: the loops over the order are unrolled, so no
// state goes through memory between two samples (that would lengthen the
// recursion's chain by a store and a load).
template <std::size_t M>
void run_fixed(const double* b_in, const double* a_in, double* z_io, const double* src, double* dst,
               std::ptrdiff_t step, std::size_t count)
{
    double z[M];
    double b[M + 1], a[M + 1];
#pragma GCC unroll 8
    for (std::size_t j = 0; j <= M; ++j) {
        b[j] = b_in[j];
        a[j] = a_in[j];
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < M; ++j)
        z[j] = z_io[j];
    for (std::size_t k = 0; k < count; ++k, src += step, dst += step) {
        const double in = *src;
        const double out = b[0] * in + z[0];
#pragma GCC unroll 8
        for (std::size_t j = 0; j + 1 < M; ++j)
            z[j] = b[j + 1] * in + z[j + 1] - a[j + 1] * out;
        z[M - 1] = b[M] * in - a[M] * out;
        *dst = out;
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < M; ++j)
        z_io[j] = z[j];
}

void run_any(const double* b, const double* a, double* z, std::size_t m, const double* src, double* dst,
             std::ptrdiff_t step, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k, src += step, dst += step) {
        const double in = *src;
        const double out = b[0] * in + (m ? z[0] : 0.0);
        for (std::size_t j = 0; j + 1 < m; ++j)
            z[j] = b[j + 1] * in + z[j + 1] - a[j + 1] * out;
        if (m)
            z[m - 1] = b[m] * in - a[m] * out;
        *dst = out;
    }
}

}  // namespace

void FiltFilt::run(const double* src, double* dst, std::ptrdiff_t step, std::size_t count)
{
    switch (state_.size()) {
    case 2:
        return run_fixed<2>(b_.data(), a_.data(), state_.data(), src, dst, step, count);
    case 4:
        return run_fixed<4>(b_.data(), a_.data(), state_.data(), src, dst, step, count);
    default:
        return run_any(b_.data(), a_.data(), state_.data(), state_.size(), src, dst, step, count);
    }
}

void FiltFilt::start(double x0)
{
    // from the steady state for the pass's first sample
    for (std::size_t j = 0; j < zi_.size(); ++j)
        state_[j] = zi_[j] * x0;
}

void FiltFilt::process(std::span<const double> in, std::span<double> out)
{
    const std::size_t n = in.size();
    if (out.size() != n)
        throw std::invalid_argument("in and out must be equally long");
    if (n <= padlen_)
        throw std::invalid_argument("the signal must be longer than the padding");
    const std::size_t p = padlen_;
    const std::size_t total = n + 2 * p;
    work_.resize(total);
    double* w = work_.data();
    const double first = in[0], last = in[n - 1];
    for (std::size_t k = 0; k < p; ++k) {
        w[k] = 2 * first - in[p - k];
        w[p + n + k] = 2 * last - in[n - 2 - k];
    }
    // forward over the extended signal, its middle read from in
    start(w[0]);
    run(w, w, 1, p);
    run(in.data(), w + p, 1, n);
    run(w + p + n, w + p + n, 1, p);
    // backward from the end; what it gives for the leading pad is never used
    start(w[total - 1]);
    run(w + total - 1, w + total - 1, -1, p);
    run(w + p + n - 1, out.data() + n - 1, -1, n);
}

}  // namespace lfilter
