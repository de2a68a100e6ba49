#include "radio/cochannel_eliminator.h"

namespace cochannel_eliminator {

CochannelEliminator::CochannelEliminator(double sample_rate, int overlap)
    : sample_rate_(sample_rate), overlap_(overlap)
{
}

bool CochannelEliminator::matches(double sample_rate, int overlap) const
{
    return sample_rate == sample_rate_ && overlap == overlap_;
}

void CochannelEliminator::set_settings(const nlohmann::ordered_json& settings)
{
    settings_ = settings;
}

void CochannelEliminator::set_manual_carrier(std::optional<double> hz)
{
    manual_carrier_ = hz;
}

void CochannelEliminator::process(std::span<std::complex<double>>, bool, std::optional<double>) {}

void CochannelEliminator::reset(bool) {}

}  // namespace cochannel_eliminator
