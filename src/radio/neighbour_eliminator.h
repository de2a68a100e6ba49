// Neighbour channel eliminators, one per neighbouring station to remove. For
// now pass-through stand-ins: they keep their settings and geometry and
// hand every block on unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <complex>
#include <string_view>
#include <span>
#include <vector>

namespace neighbour_eliminator {

// ---- the user's settings of one channel: a side per neighbour ----

using Settings = nlohmann::ordered_json;  // {"left": side, "right": side}

// "left" (the neighbour below, NCE-L), then "right" (above, NCE-R).
inline constexpr std::array<const char*, 2> SIDES{"left", "right"};
inline constexpr double DEPTH_FULL_DB = 40.0;
// Key of the stored form in a channel's player parameters.
inline constexpr const char* PARAMETER_KEY = "nce_settings";

// offset_khz none (the channel raster), bandwidth_khz none (automatic),
// depth_db full.
const Settings& DEFAULTS();

// Complete side settings from anything stored: values limited to their range
// and snapped to their step, offset_khz signed by the side; what is missing
// or no number keeps its default.
Settings sanitize_side(std::string_view side, const nlohmann::ordered_json& stored);
// Both sides from anything stored (not a mapping: nothing stored).
Settings sanitize(const nlohmann::ordered_json& stored);
// Per side only what differs from the defaults; null when nothing does.
nlohmann::ordered_json stored_form(const nlohmann::ordered_json& settings);
// |offset| + 1 kHz, within 6 to 11 kHz.
double auto_bandwidth_khz(double offset_khz);
// The share of the estimate subtracted at depth_db: 1 at full depth.
double factor(double depth_db);
// [offset Hz, bandwidth Hz, factor] of a sanitised side, its unset offset
// taken from the raster (kHz, signed) and its unset bandwidth automatic.
nlohmann::ordered_json spec(const nlohmann::ordered_json& side_settings, double raster_offset_khz);

// ---- the eliminators the processing stage runs ----

class NeighbourEliminator {
public:
    NeighbourEliminator(double offset_hz, double bandwidth_hz, double factor, double sample_rate,
                        int overlap, int blocks_per_second);

    // The IF block with its overlaps, without the neighbouring station, in place.
    void process(std::span<std::complex<double>> block);
    // A new stream.
    void reset();
    // The same stream on another channel: the carrier is looked for afresh.
    void retune();

    double offset_hz() const { return offset_hz_; }
    double bandwidth_hz() const { return bandwidth_hz_; }
    double factor() const { return factor_; }
    void set_factor(double factor) { factor_ = factor; }
    bool matches(double offset_hz, double bandwidth_hz, double sample_rate, int overlap,
                 int blocks_per_second) const;

private:
    double offset_hz_, bandwidth_hz_, factor_, sample_rate_;
    int overlap_, blocks_per_second_;
};

// Eliminators for `specs` ([offset_hz, bandwidth_hz, factor] each), in order.
// One of `current` that matches an entry is taken over with the entry's
// factor; one reaching beyond half the sample rate is left out
// with a diagnostic line. Empty when a rate, overlap or block rate is 0.
std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current,
                                         const nlohmann::ordered_json& specs, double sample_rate, int overlap,
                                         int blocks_per_second);

}  // namespace neighbour_eliminator
