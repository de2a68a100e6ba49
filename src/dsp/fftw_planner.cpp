#include "dsp/fftw_planner.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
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

// Measured plans for the import's line lengths. At most of them FFTW's
// estimate picks a plan slower than a measured one, 1.6 times at the median
// and up to 2.4 (40 000 points: 0.13-0.20 against 0.07-0.10 ms here), and
// measuring takes seconds a length. FFTW refuses wisdom whose codelets this
// processor or FFTW build lacks; the plans are then estimated.
struct Wisdom {
    std::size_t n;
    const char* text;
};
constexpr Wisdom kWisdomF[] = {
#include "dsp/fftw_wisdom_f.inc"
};
constexpr bool by_length(const Wisdom& a, const Wisdom& b) { return a.n < b.n; }
static_assert(std::is_sorted(std::begin(kWisdomF), std::end(kWisdomF), by_length));

const Wisdom* wisdom_for(std::size_t n)
{
    const auto* it = std::lower_bound(std::begin(kWisdomF), std::end(kWisdomF), Wisdom{n, nullptr}, by_length);
    return it != std::end(kWisdomF) && it->n == n ? it : nullptr;
}

// Imports the wisdom for n once; the caller holds mutex().
void learn_f(std::size_t n)
{
    static std::array<bool, std::size(kWisdomF)> learnt{};
    const Wisdom* w = wisdom_for(n);
    if (!w)
        return;
    bool& done = learnt[static_cast<std::size_t>(w - std::begin(kWisdomF))];
    if (!done)
        fftwf_import_wisdom_from_string(w->text);
    done = true;
}

} // namespace

bool has_wisdom_f(std::size_t n) { return wisdom_for(n) != nullptr; }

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
        if (in != out && sign == FFTW_FORWARD)
            learn_f(n);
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
