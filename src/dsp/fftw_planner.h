// FFTW buffers and plans owned by RAII types. FFTW's planner is not
// thread-safe (plan creation and destruction share its state); executing
// distinct plans is. Every plan made or destroyed in the program holds the
// one lock below, which these helpers take.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>

namespace fftw_planner {

std::mutex& mutex();

struct FreeF {
    void operator()(void* p) const { fftwf_free(p); }
};
struct Free {
    void operator()(void* p) const { fftw_free(p); }
};
struct DestroyF {
    void operator()(fftwf_plan p) const;
};
struct Destroy {
    void operator()(fftw_plan p) const;
};

using BufferF = std::unique_ptr<fftwf_complex[], FreeF>;
using Buffer = std::unique_ptr<fftw_complex[], Free>;
using PlanF = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, DestroyF>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, Destroy>;

// n complex values, SIMD-aligned; throws std::bad_alloc.
BufferF alloc_complex_f(std::size_t n);
Buffer alloc_complex(std::size_t n);

// An in-place transform of n points over buf; sign FFTW_FORWARD or
// FFTW_BACKWARD. FFTW_ESTIMATE: plans are made once per length and kept, and
// measuring at run time costs seconds a length. Throws std::runtime_error
// when FFTW cannot plan it.
PlanF plan_inplace_f(std::size_t n, fftwf_complex* buf, int sign);
Plan plan_inplace(std::size_t n, fftw_complex* buf, int sign);
// The same from in to out, without the buffer an in-place plan copies its
// sub-transforms through at every execute. Forward, at the lengths of
// has_wisdom_f, the plan is the measured one kept in the program's wisdom
// where this processor can run it.
PlanF plan_outofplace_f(std::size_t n, fftwf_complex* in, fftwf_complex* out, int sign);
// Whether the program keeps a measured plan for an out-of-place forward
// transform of n points.
bool has_wisdom_f(std::size_t n);

// A forward and a backward in-place transform over one buffer, remade only
// when another length is asked for.
class InplacePair {
public:
    void make(std::size_t n);
    std::size_t size() const { return n_; }
    std::complex<double>* data() { return reinterpret_cast<std::complex<double>*>(buffer_.get()); }
    void forward() { fftw_execute(forward_.get()); }
    void backward() { fftw_execute(backward_.get()); }

private:
    std::size_t n_ = 0;
    Buffer buffer_;
    Plan forward_, backward_;
};

} // namespace fftw_planner
