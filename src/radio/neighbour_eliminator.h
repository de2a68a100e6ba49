// Neighbour channel eliminators: one AM station per side ("left" below,
// "right" above the tuned channel) taken out of the IF. A passive PLL follows
// the station's carrier through a narrow filter; the part of the station's
// band in phase with that carrier is subtracted. Also the settings model of
// the two sides, kept with a channel's player parameters.
#pragma once

#include "dsp/convolve.h"

#include "base/json_value.h"

#include <array>
#include <complex>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace neighbour_eliminator {

using Complex = std::complex<double>;
using Record = json_value::Json;

// ---- settings model: per side offset_khz, bandwidth_khz (null: raster, auto), depth_db

inline constexpr std::array<const char*, 2> SIDES{"left", "right"};
inline constexpr double DEPTH_FULL_DB = 40.0;
inline constexpr const char* PARAMETER_KEY = "nce_settings";

struct Limit {
    double minimum, maximum, step;
};
const Record& DEFAULTS();
const std::map<std::string, Limit>& LIMITS();

// value limited to the key's range and snapped to its grid; throws
// std::invalid_argument for a value that is no number.
double _clamped(const std::string& key, const Record& value);
// Complete settings of one side from anything; the offset carries the side's sign.
Record sanitize_side(const std::string& side, const Record& stored);
// Both sides from anything.
Record sanitize(const Record& stored);
// Only what differs from DEFAULTS per side; none when nothing does.
std::optional<Record> stored_form(const Record& settings);
// |offset| + 1, within 6 and 11 kHz.
double auto_bandwidth_khz(double offset_khz);
// Share of the estimate subtracted at a depth: 1 at full depth, else 1 - 10^(-depth/20).
double factor(double depth_db);
// (offset_khz, bandwidth_khz, depth_db) a sanitized side runs with; the
// raster offset is signed (negative on the left).
std::tuple<double, double, double> effective(const Record& side_settings, double raster_offset_khz);
// [offset_hz, bandwidth_hz, factor] for the processing stage.
Record spec(const Record& side_settings, double raster_offset_khz);

// ---- the eliminator

inline constexpr double CARRIER_FILTER_HZ = 150;
inline constexpr double NOTCH_HZ = 150;
inline constexpr std::size_t FILTER_TAPS = 599;

// The passive carrier loop; it follows a carrier and changes no samples.
// Frequencies in half cycles per sample, phases in half cycles.
class CarrierPll {
public:
    static constexpr std::array<double, 4> BANDWIDTHS{5e-07, 2e-07, 1e-07, 5e-08};
    static constexpr std::array<double, 4> THRESHOLDS{200.0, 20.0, 5.0, 3.0};

    CarrierPll(double start_frequency, int blocks_per_second);
    void reset();
    // The VCO over data (vco as long as data); the loop advances, the lock level follows.
    void run(std::span<const Complex> data, std::span<Complex> vco);
    // The VCO over data; the loop stays where it was.
    void look_ahead(std::span<const Complex> data, std::span<Complex> vco) const;

    double start_frequency;
    int blocks_per_second;
    double freq = 0, phase = 0, phase_difference = 0;
    std::optional<std::vector<double>> fo_hist;
    int lock_level = 0;
};

// taps moved to f_hz, zero phase about the centre tap.
std::vector<Complex> _shifted(std::span<const double> taps, double f_hz, double sample_rate);

class NeighbourEliminator {
public:
    NeighbourEliminator(double offset_hz, double bandwidth_hz, double factor, double sample_rate, int overlap,
                        int blocks_per_second);

    bool matches(double offset_hz, double bandwidth_hz, double sample_rate, int overlap,
                 int blocks_per_second) const;
    // The same stream on another channel: the carrier is looked for afresh.
    void retune();
    // A new stream.
    void reset();
    // The IF block with its overlaps, without the station, in place.
    void process(std::span<Complex> block);
    // The VCO over the whole block (vco as long as block); advances the loop.
    void _vco(std::span<const Complex> block, std::span<Complex> vco);

    double offset_hz, bandwidth_hz, factor, sample_rate;
    int overlap, blocks_per_second;
    CarrierPll pll;
    std::vector<Complex> carrier_filter;
    std::vector<Complex> band;
    std::vector<Complex> vco_leading;

private:
    convolve::SameConvolver carrier_convolver_, band_convolver_;
    std::vector<Complex> input_, vco_, in_band_;
};

// The eliminators for the entries of `specs` ([offset_hz, bandwidth_hz,
// factor] each), in order; one of `current` that matches an entry is kept
// with that entry's factor. An entry reaching beyond half the sample rate is
// left out with a diagnostic line. None while the rate, overlap or block
// rate is 0.
std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current, const Record& specs,
                                         double sample_rate, int overlap, int blocks_per_second);

}  // namespace neighbour_eliminator
