// The co-channel eliminator of FM. For now a pass-through stand-in that
// delays nothing; it accepts settings and a manual carrier and changes nothing.
#pragma once

#include "radio/cochannel_eliminator.h"

namespace cochannel_eliminator_fm {

class FmCochannelEliminator : public cochannel_eliminator::Eliminator {
public:
    FmCochannelEliminator(double sample_rate, int overlap);
    std::string kind() const override { return "fm"; }
    bool matches(double sample_rate, int overlap) const override;
    void set_settings(const nlohmann::ordered_json&) override {}
    void set_manual_carrier(std::optional<double>) override {}
    void process(std::span<std::complex<double>> block, bool enabled, std::optional<double> selected_hz) override;
    void reset(bool continuing) override;
    double latency_s() const override { return 0.0; }

private:
    double sample_rate_;
    int overlap_;
};

}  // namespace cochannel_eliminator_fm
