#include "dsp/fftw_planner.h"

namespace fftw_planner {

std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

} // namespace fftw_planner
