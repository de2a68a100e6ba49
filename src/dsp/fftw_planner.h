// FFTW's planner is not thread-safe (plan creation and destruction share its
// state); executing distinct plans is. Every plan made or destroyed anywhere
// in the program holds this one lock.
#pragma once

#include <mutex>

namespace fftw_planner {

std::mutex& mutex();

} // namespace fftw_planner
