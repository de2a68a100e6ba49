#include "radio/cochannel_eliminator_fm.h"

namespace cochannel_eliminator_fm {

FmCochannelEliminator::FmCochannelEliminator(double sample_rate, int overlap)
    : sample_rate_(sample_rate), overlap_(overlap)
{
}

bool FmCochannelEliminator::matches(double sample_rate, int overlap) const
{
    return sample_rate == sample_rate_ && overlap == overlap_;
}

void FmCochannelEliminator::process(std::span<std::complex<double>>, bool, std::optional<double>) {}

void FmCochannelEliminator::reset(bool) {}

}  // namespace cochannel_eliminator_fm
