#include "dsp/fftw_planner.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace fftw_planner {

namespace {

int length_of(std::size_t n)
{
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(n));
    return static_cast<int>(n);
}

} // namespace

std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

void DestroyF::operator()(fftwf_plan p) const
{
    std::lock_guard lock(mutex());
    fftwf_destroy_plan(p);
}

void Destroy::operator()(fftw_plan p) const
{
    std::lock_guard lock(mutex());
    fftw_destroy_plan(p);
}

BufferF alloc_complex_f(std::size_t n)
{
    BufferF buf(fftwf_alloc_complex(n));
    if (!buf)
        throw std::bad_alloc();
    return buf;
}

Buffer alloc_complex(std::size_t n)
{
    Buffer buf(fftw_alloc_complex(n));
    if (!buf)
        throw std::bad_alloc();
    return buf;
}

PlanF plan_inplace_f(std::size_t n, fftwf_complex* buf, int sign) { return plan_outofplace_f(n, buf, buf, sign); }

PlanF plan_outofplace_f(std::size_t n, fftwf_complex* in, fftwf_complex* out, int sign)
{
    const int size = length_of(n);
    PlanF plan;
    {
        std::lock_guard lock(mutex());
        plan.reset(fftwf_plan_dft_1d(size, in, out, sign, FFTW_ESTIMATE));
    }
    if (!plan)
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(n));
    return plan;
}

Plan plan_inplace(std::size_t n, fftw_complex* buf, int sign)
{
    const int size = length_of(n);
    Plan plan;
    {
        std::lock_guard lock(mutex());
        plan.reset(fftw_plan_dft_1d(size, buf, buf, sign, FFTW_ESTIMATE));
    }
    if (!plan)
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(n));
    return plan;
}

void InplacePair::make(std::size_t n)
{
    if (n == n_)
        return;
    buffer_ = alloc_complex(n);
    forward_ = plan_inplace(n, buffer_.get(), FFTW_FORWARD);
    backward_ = plan_inplace(n, buffer_.get(), FFTW_BACKWARD);
    n_ = n;
}

} // namespace fftw_planner
