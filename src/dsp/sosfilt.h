// Cascaded second-order sections (direct form II transposed), with
// scipy.signal.sosfilt and sosfilt_zi semantics.
#pragma once

#include "dsp/iir_design.h"

#include <array>
#include <span>
#include <vector>

namespace sosfilt {

using State = std::vector<std::array<double, 2>>;

// Steady-state state of each section for a unit step input; multiply by the
// first input sample to start a filter without a transient.
State sosfilt_zi(const iir_design::Sos& sos);

class SosFilter {
public:
    // sos: at least one section, each with a0 == 1; zi: one pair per section,
    // or empty for a zero state. Throws std::invalid_argument otherwise.
    explicit SosFilter(iir_design::Sos sos, State zi = {});

    // in and out of equal length; out may be in. Does not allocate.
    void process(std::span<const float> in, std::span<float> out);
    void process(std::span<const double> in, std::span<double> out);

    // State back to the initial state given at construction (or zero).
    void reset();

    const State& state() const { return zi_; }
    void set_state(const State& zi);
    std::size_t sections() const { return sos_.size(); }

private:
    template <typename T>
    void run(std::span<const T> in, std::span<T> out);

    iir_design::Sos sos_;
    State zi0_;
    State zi_;
};

}  // namespace sosfilt
