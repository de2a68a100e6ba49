// Co-channel eliminators: take the strongest station of the channel out of
// the IF. `Eliminator` is what the processing stage holds (one per IF rate and
// overlap); `CochannelEliminator` serves the AM family. For now a pass-through
// stand-in: it keeps its settings and manual carrier, delays nothing and takes
// nothing out.
#pragma once

#include <nlohmann/json.hpp>

#include <complex>
#include <optional>
#include <span>
#include <string>

namespace cochannel_eliminator {

// A channel's settings: `restore_db` (0 to 10) and `search_hz` (2 to 80).
const nlohmann::ordered_json& DEFAULTS();
// Every key of the defaults, clamped into its limits; a missing or unusable
// value (settings none included) takes its default.
nlohmann::ordered_json sanitize(const nlohmann::ordered_json& settings);

class Eliminator {
public:
    virtual ~Eliminator() = default;
    // Kind of the demodulator table's `cochannel` field: "am" or "fm".
    virtual std::string kind() const = 0;
    // Made for that IF rate (Hz) and overlap (IF samples per side)?
    virtual bool matches(double sample_rate, int overlap) const = 0;
    virtual void set_settings(const nlohmann::ordered_json& settings) = 0;
    // Carrier chosen by hand, Hz from the tuned frequency; none: the strongest.
    virtual void set_manual_carrier(std::optional<double> hz) = 0;
    // The block (with overlaps) without the strongest station while enabled,
    // in place; selected_hz: the carrier selected in the carrier widget.
    virtual void process(std::span<std::complex<double>> block, bool enabled,
                         std::optional<double> selected_hz) = 0;
    // A new stream; continuing: back on the channel just played.
    virtual void reset(bool continuing) = 0;
    // Delay of the output while on, seconds.
    virtual double latency_s() const = 0;
    // Carrier the last process took out, Hz from the tuned frequency.
    virtual std::optional<double> suppressed_hz() const { return std::nullopt; }
};

class CochannelEliminator : public Eliminator {
public:
    CochannelEliminator(double sample_rate, int overlap);
    std::string kind() const override { return "am"; }
    bool matches(double sample_rate, int overlap) const override;
    void set_settings(const nlohmann::ordered_json& settings) override;
    void set_manual_carrier(std::optional<double> hz) override;
    void process(std::span<std::complex<double>> block, bool enabled, std::optional<double> selected_hz) override;
    void reset(bool continuing) override;
    double latency_s() const override { return 0.0; }
    std::optional<double> suppressed_hz() const override { return std::nullopt; }

    const nlohmann::ordered_json& settings() const { return settings_; }
    std::optional<double> manual_carrier() const { return manual_carrier_; }

private:
    double sample_rate_;
    int overlap_;
    nlohmann::ordered_json settings_;
    std::optional<double> manual_carrier_;
};

}  // namespace cochannel_eliminator
