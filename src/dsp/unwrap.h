// numpy.unwrap for phases in radians.
#pragma once

#include <span>

namespace unwrap {

// In place: wherever two neighbouring values differ by more than pi, the
// multiple of 2 pi that brings the difference within +-pi is added to the
// rest of the sequence (numpy.unwrap with its default discont and period).
void unwrap(std::span<double> phase);

}  // namespace unwrap
