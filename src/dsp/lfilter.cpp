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

template <std::size_t M>
void FiltFilt::pass_fixed(std::span<double> x)
{
    // the state in registers: the common low orders unrolled by the compiler
    double z[M];
    double b[M + 1], a[M + 1];
    for (std::size_t j = 0; j <= M; ++j) {
        b[j] = b_[j];
        a[j] = a_[j];
    }
    for (std::size_t j = 0; j < M; ++j)
        z[j] = zi_[j] * x[0];
    for (double& v : x) {
        const double in = v;
        const double out = b[0] * in + z[0];
        for (std::size_t j = 0; j + 1 < M; ++j)
            z[j] = b[j + 1] * in + z[j + 1] - a[j + 1] * out;
        z[M - 1] = b[M] * in - a[M] * out;
        v = out;
    }
}

void FiltFilt::pass(std::span<double> x)
{
    // direct form II transposed from the steady state for x[0]
    const std::size_t m = zi_.size();
    switch (m) {
    case 2:
        return pass_fixed<2>(x);
    case 4:
        return pass_fixed<4>(x);
    default:
        break;
    }
    for (std::size_t j = 0; j < m; ++j)
        state_[j] = zi_[j] * x[0];
    for (double& v : x) {
        const double in = v;
        const double out = b_[0] * in + (m ? state_[0] : 0.0);
        for (std::size_t j = 0; j + 1 < m; ++j)
            state_[j] = b_[j + 1] * in + state_[j + 1] - a_[j + 1] * out;
        if (m)
            state_[m - 1] = b_[m] * in - a_[m] * out;
        v = out;
    }
}

void FiltFilt::process(std::span<const double> in, std::span<double> out)
{
    const std::size_t n = in.size();
    if (out.size() != n)
        throw std::invalid_argument("in and out must be equally long");
    if (n <= padlen_)
        throw std::invalid_argument("the signal must be longer than the padding");
    const std::size_t p = padlen_;
    work_.resize(n + 2 * p);
    const double first = in[0], last = in[n - 1];
    for (std::size_t k = 0; k < p; ++k) {
        work_[k] = 2 * first - in[p - k];
        work_[p + n + k] = 2 * last - in[n - 2 - k];
    }
    std::copy(in.begin(), in.end(), work_.begin() + std::ptrdiff_t(p));
    std::span<double> x(work_);
    pass(x);
    std::reverse(x.begin(), x.end());
    pass(x);
    std::reverse(x.begin(), x.end());
    std::copy(x.begin() + std::ptrdiff_t(p), x.begin() + std::ptrdiff_t(p + n), out.begin());
}

}  // namespace lfilter
