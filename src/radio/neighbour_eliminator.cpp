/*
 * Turns stored settings of the two sides into numbers for processing, and takes a neighbouring
 * station out of overlapping IF blocks. Settings pass through sanitize() and spec(), whose entries
 * rebuild() matches with the eliminators already running. In process() a narrow filter isolates
 * the carrier, the PLL makes a clean copy of it, and what the band filter finds in phase with that
 * copy is subtracted. The loop state and the saved piece of VCO pass from block to block, so
 * blocks must arrive in order and with an unchanged overlap.
 */
#include "radio/neighbour_eliminator.h"

#include "base/debug.h"
#include "devices/sdr_device_module.h"
#include "dsp/fir_design.h"
#include "native/ostrela_lib.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace neighbour_eliminator {

namespace {

constexpr double kPi = std::numbers::pi;

double round_places(double v, int places)
{
    // Going through decimal text gives the double nearest to the printed number, which removes the
    // residue of multiplying by steps such as 0.1.
    return std::strtod(fmt::format("{:.{}f}", v, places).c_str(), nullptr);
}

bool finite(const ostrela_lib::PllState& s)
{
    return std::isfinite(s.freq) && std::isfinite(s.phase) && std::isfinite(s.phase_difference);
}

}  // namespace

// ---------------------------------------------------------------- settings

const Record& DEFAULTS()
{
    // A null offset stands for the raster offset and a null bandwidth for the automatic one;
    // effective() fills them in.
    static const Record d = {{"offset_khz", nullptr}, {"bandwidth_khz", nullptr}, {"depth_db", DEPTH_FULL_DB}};
    return d;
}

const std::map<std::string, Limit>& LIMITS()
{
    static const std::map<std::string, Limit> l = {
        {"offset_khz", {0.5, 12.5, 0.1}},
        {"bandwidth_khz", {1.0, 11.0, 0.5}},
        {"depth_db", {3.0, 40.0, 1.0}},
    };
    return l;
}

double _clamped(const std::string& key, const Record& value)
{
    const Limit& limit = LIMITS().at(key);
    const auto number = sdr_device_module::number(value, std::nullopt);
    if (!number)
        throw std::invalid_argument(key + " is not a number");
    // NaN ends at the minimum, as max(minimum, NaN) does
    double v = std::isnan(*number) ? limit.minimum : std::min(limit.maximum, std::max(limit.minimum, *number));
    // Steps count from the minimum: an offset of 3.14 is 26.4 steps of 0.1 above 0.5, so 26 steps,
    // so 3.1. Each maximum in LIMITS() lies on its own grid, so snapping cannot pass it.
    const double steps = std::nearbyint((v - limit.minimum) / limit.step);
    v = limit.minimum + steps * limit.step;
    return round_places(v, 6);
}

Record sanitize_side(const std::string& side, const Record& stored)
{
    Record out = DEFAULTS();
    if (!stored.is_object())
        return out;
    // Walks the default keys, so unknown keys in the stored record are dropped.
    for (auto it = out.begin(); it != out.end(); ++it) {
        const std::string key = it.key();
        if (!stored.contains(key))
            continue;
        const Record& v = stored[key];
        if (v.is_null() || v.is_boolean())
            continue;
        try {
            if (key == "offset_khz") {
                const auto number = sdr_device_module::number(v, std::nullopt);
                if (!number)
                    continue;
                // The limits are positive, so the magnitude is limited first and the sign comes
                // from the side: 9 or -9 stored on the left both give -9, and 0.2 gives -0.5.
                const double magnitude = _clamped(key, std::abs(*number));
                it.value() = side == "left" ? -magnitude : magnitude;
            } else {
                it.value() = _clamped(key, v);
            }
        } catch (const std::invalid_argument&) {
            // the default stays
        }
    }
    return out;
}

Record sanitize(const Record& stored)
{
    Record out = Record::object();
    for (const char* side : SIDES)
        out[side] = sanitize_side(side, stored.is_object() && stored.contains(side) ? stored[side] : Record());
    return out;
}

std::optional<Record> stored_form(const Record& settings)
{
    const Record s = sanitize(settings);
    Record out = Record::object();
    for (const char* side : SIDES) {
        // With only the right depth changed to 20 the result is {"right": {"depth_db": 20}};
        // sanitize() restores the rest when it is read back.
        Record diff = Record::object();
        for (auto it = s[side].begin(); it != s[side].end(); ++it) {
            const Record& d = DEFAULTS()[it.key()];
            const bool same = it.value().is_number() && d.is_number() ? it.value().get<double>() == d.get<double>()
                                                                     : it.value() == d;
            if (!same)
                diff[it.key()] = it.value();
        }
        if (!diff.empty())
            out[side] = std::move(diff);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// 9 kHz gives 10, 3 kHz is raised to 6, and 12.5 kHz is held at 11.
double auto_bandwidth_khz(double offset_khz) { return std::clamp(std::abs(offset_khz) + 1.0, 6.0, 11.0); }

double factor(double depth_db)
{
    // The formula would leave a remainder of 0.01 at 40 dB, so full depth is set to exactly 1; 20
    // dB gives 0.9.
    if (depth_db >= DEPTH_FULL_DB)
        return 1.0;
    return 1 - std::pow(10.0, -depth_db / 20);
}

std::tuple<double, double, double> effective(const Record& side_settings, double raster_offset_khz)
{
    const Record& o = side_settings.at("offset_khz");
    const Record& b = side_settings.at("bandwidth_khz");
    const double offset = o.is_null() ? raster_offset_khz : o.get<double>();
    const double bandwidth = b.is_null() ? auto_bandwidth_khz(offset) : b.get<double>();
    return {offset, bandwidth, side_settings.at("depth_db").get<double>()};
}

Record spec(const Record& side_settings, double raster_offset_khz)
{
    const auto [offset, bandwidth, depth] = effective(side_settings, raster_offset_khz);
    // Whole hertz, so that matches() can compare with == after the values went through the record:
    // -9 kHz, 10 kHz and 20 dB become [-9000, 10000, 0.9].
    return Record::array({std::int64_t(std::nearbyint(offset * 1000)), std::int64_t(std::nearbyint(bandwidth * 1000)),
                          factor(depth)});
}

// ------------------------------------------------------------ carrier loop

CarrierPll::CarrierPll(double start_frequency_, int blocks_per_second_)
    : start_frequency(start_frequency_), blocks_per_second(blocks_per_second_)
{
    reset();
}

void CarrierPll::reset()
{
    freq = start_frequency;
    phase = 0.0;
    phase_difference = 0.0;
    // Without a history the next run() only fills it and leaves the lock level at 0, the widest
    // loop bandwidth.
    fo_hist.reset();
    lock_level = 0;
}

void CarrierPll::run(std::span<const Complex> data, std::span<Complex> vco)
{
    const auto s = ostrela_lib::pll_core_passive(data, BANDWIDTHS[std::size_t(lock_level)], freq, phase,
                                                 phase_difference, vco);
    if (!finite(s)) {
        // a state that is not finite would stay so: start afresh
        reset();
        std::fill(vco.begin(), vco.begin() + std::ptrdiff_t(data.size()), Complex(1, 0));
        return;
    }
    freq = s.freq;
    phase = s.phase;
    phase_difference = s.phase_difference;
    if (!fo_hist) {
        // Ten seconds of block frequencies, all set to the present one. The sums below reach back
        // eleven entries, so blocks_per_second must be at least 2.
        fo_hist = std::vector<double>(std::size_t(10 * blocks_per_second), freq);
        return;
    }
    auto& h = *fo_hist;
    std::rotate(h.begin(), h.begin() + 1, h.end());
    h.back() = freq;
    const std::size_t L = h.size();
    const double oldest = std::accumulate(h.begin(), h.begin() + 10, 0.0);
    const double before_newest = std::accumulate(h.begin() + std::ptrdiff_t(L - 11), h.end() - 1, 0.0);
    // Compares ten blocks from about ten seconds ago with the ten before the newest. A steady
    // shift of 0.002 half cycles per sample gives 10 * 0.002 * 1000 = 20.
    const double variation = std::abs(oldest - before_newest) * 1000;
    // Falling needs 1.5 times the threshold, so the level does not flutter: level 1 rises below
    // 20, falls above 30 and stays in between. It moves at most one step per block.
    if (lock_level > 0 && variation > 1.5 * THRESHOLDS[std::size_t(lock_level)])
        --lock_level;
    else if (lock_level < 3 && variation < THRESHOLDS[std::size_t(lock_level)])
        ++lock_level;
}

void CarrierPll::look_ahead(std::span<const Complex> data, std::span<Complex> vco) const
{
    // The returned state is dropped on purpose, because run() passes over these same samples in
    // the next block.
    ostrela_lib::pll_core_passive(data, BANDWIDTHS[std::size_t(lock_level)], freq, phase, phase_difference, vco);
}

// -------------------------------------------------------------- eliminator

std::vector<Complex> _shifted(std::span<const double> taps, double f_hz, double sample_rate)
{
    // With 599 taps the centre is tap 299, whose factor is 1. Counting the rotation from tap 0
    // would turn the phase of whatever the filter passes.
    const double centre = double(taps.size() - 1) / 2;
    std::vector<Complex> out(taps.size());
    for (std::size_t k = 0; k < taps.size(); ++k)
        out[k] = taps[k] * std::polar(1.0, 2 * kPi * f_hz * (double(k) - centre) / sample_rate);
    return out;
}

namespace {

std::vector<Complex> band_of(double offset_hz, double bandwidth_hz, double sample_rate)
{
    const auto lowpass = fir_design::firwin(FILTER_TAPS, bandwidth_hz, "hamming", true, true, sample_rate);
    auto band = _shifted(lowpass, offset_hz, sample_rate);
    // At offset 0 the wanted carrier and the tuned one coincide, so a notch would remove what the
    // filter is meant to pass.
    if (offset_hz == 0)
        return band;
    // the tuned carrier kept out: the middle taps of band * highpass
    const auto highpass = fir_design::firwin(FILTER_TAPS, NOTCH_HZ, "hamming", false, true, sample_rate);
    std::vector<Complex> out(FILTER_TAPS);
    // Of the 1197 taps of the full convolution, 299 to 897 are kept, so the result is as long as
    // the carrier filter and has the same centre.
    const std::size_t c = (FILTER_TAPS - 1) / 2;
    for (std::size_t m = 0; m < FILTER_TAPS; ++m) {
        const std::size_t full = m + c;  // tap of the full convolution
        Complex s = 0;
        for (std::size_t i = 0; i < FILTER_TAPS; ++i)
            if (full >= i && full - i < FILTER_TAPS)
                s += band[i] * highpass[full - i];
        out[m] = s;
    }
    return out;
}

}  // namespace

// The loop starts at the offset in half cycles per sample: 9000 Hz at 48000 Hz is 0.375. Members
// are initialised in the order the class declares them, so carrier_filter and band must stay
// declared before the convolvers built from them.
NeighbourEliminator::NeighbourEliminator(double offset_hz_, double bandwidth_hz_, double factor_, double sample_rate_,
                                         int overlap_, int blocks_per_second_)
    : offset_hz(offset_hz_), bandwidth_hz(bandwidth_hz_), factor(factor_), sample_rate(sample_rate_),
      overlap(overlap_), blocks_per_second(blocks_per_second_),
      pll(offset_hz_ / (sample_rate_ / 2), blocks_per_second_),
      carrier_filter(_shifted(fir_design::firwin(FILTER_TAPS, CARRIER_FILTER_HZ, "hamming", true, true, sample_rate_),
                              offset_hz_, sample_rate_)),
      band(band_of(offset_hz_, bandwidth_hz_, sample_rate_)), carrier_convolver_(carrier_filter),
      band_convolver_(band)
{
    reset();
}

bool NeighbourEliminator::matches(double offset_hz_, double bandwidth_hz_, double sample_rate_, int overlap_,
                                  int blocks_per_second_) const
{
    // The factor is not compared, since rebuild() can change it without losing the lock on the
    // carrier.
    return offset_hz_ == offset_hz && bandwidth_hz_ == bandwidth_hz && sample_rate_ == sample_rate &&
           overlap_ == overlap && blocks_per_second_ == blocks_per_second;
}

// vco_leading stays, unlike in reset(), so the first overlap of the next block still continues the
// previous VCO.
void NeighbourEliminator::retune() { pll.reset(); }

void NeighbourEliminator::reset()
{
    pll.reset();
    vco_leading.assign(std::size_t(overlap), Complex(1, 0));
}

void NeighbourEliminator::_vco(std::span<const Complex> block, std::span<Complex> vco)
{
    const std::size_t N = block.size();
    const std::size_t ov = std::size_t(overlap);
    input_.resize(N);
    carrier_convolver_.process(block, input_);
    std::copy(vco_leading.begin(), vco_leading.end(), vco.begin());
    // With 1000 samples and an overlap of 100, samples 0 to 99 use the saved VCO, the loop
    // advances over 100 to 899 and looks ahead over 900 to 999. Samples 800 to 899 are saved,
    // because they are the first 100 of the next block. The block must hold at least two overlaps.
    pll.run(std::span<const Complex>(input_).subspan(ov, N - 2 * ov), vco.subspan(ov, N - 2 * ov));
    pll.look_ahead(std::span<const Complex>(input_).subspan(N - ov, ov), vco.subspan(N - ov, ov));
    std::copy(vco.begin() + std::ptrdiff_t(N - 2 * ov), vco.begin() + std::ptrdiff_t(N - ov), vco_leading.begin());
}

void NeighbourEliminator::process(std::span<Complex> block)
{
    const std::size_t N = block.size();
    vco_.resize(N);
    _vco(block, vco_);
    in_band_.resize(N);
    // Both filters must read the block before the loop below changes it.
    band_convolver_.process(block, in_band_);
    for (std::size_t i = 0; i < N; ++i) {
        // Projects the band on the carrier; the part at right angles to it stays in the block.
        const double in_phase = (in_band_[i] * std::conj(vco_[i])).real();
        block[i] -= factor * in_phase * vco_[i];
    }
}

std::vector<NeighbourEliminator> rebuild(std::vector<NeighbourEliminator> current, const Record& specs,
                                         double sample_rate, int overlap, int blocks_per_second)
{
    std::vector<NeighbourEliminator> out;
    if (sample_rate == 0 || overlap == 0 || blocks_per_second == 0 || !specs.is_array())
        return out;
    for (const auto& s : specs) {
        const double offset = s.at(0).get<double>();
        const double bandwidth = s.at(1).get<double>();
        const double share = s.at(2).get<double>();
        // The band reaches its bandwidth to both sides of the offset: 9000 and 10000 Hz need a
        // sample rate of at least 38000.
        if (std::abs(offset) + std::abs(bandwidth) > sample_rate / 2) {
            debug::debug_print("warning: eliminator exceeding sample_rate / 2 was omitted");
            continue;
        }
        auto it = std::find_if(current.begin(), current.end(), [&](const NeighbourEliminator& e) {
            return e.matches(offset, bandwidth, sample_rate, overlap, blocks_per_second);
        });
        if (it != current.end()) {
            // The kept eliminator brings its loop state along, so a change of depth takes effect
            // without a new search for the carrier. Erasing it from current stops a second equal
            // entry from taking it again.
            it->factor = share;
            out.push_back(std::move(*it));
            current.erase(it);
        } else {
            out.emplace_back(offset, bandwidth, share, sample_rate, overlap, blocks_per_second);
        }
    }
    return out;
}

}  // namespace neighbour_eliminator
