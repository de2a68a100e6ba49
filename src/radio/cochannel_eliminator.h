// Co-channel eliminators: take the strongest station of the channel out of
// the IF. `Eliminator` is what the processing stage holds (one per IF rate and
// overlap); `CochannelEliminator` serves the AM family: it subtracts the
// carrier and nulls the sidebands along the principal direction of the
// covariance of mirrored sideband bins, with the station listened to put
// back, half a second behind the input.
#pragma once

#include "dsp/fftw_planner.h"

#include "base/json_value.h"

#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cochannel_eliminator {

using Complex = std::complex<double>;
using Record = json_value::Json;

class Eliminator {
public:
    virtual ~Eliminator() = default;
    // Kind of the demodulator table's `cochannel` field: "am" or "fm".
    virtual std::string kind() const = 0;
    // Made for that IF rate (Hz) and overlap (IF samples per side)?
    virtual bool matches(double sample_rate, int overlap) const = 0;
    virtual void set_settings(const Record& settings) = 0;
    // Carrier chosen by hand, Hz from the tuned frequency; none: the strongest.
    virtual void set_manual_carrier(std::optional<double> hz) = 0;
    // The block (with overlaps) without the strongest station while enabled,
    // in place; selected_hz: the carrier selected in the carrier widget.
    virtual void process(std::span<Complex> block, bool enabled, std::optional<double> selected_hz) = 0;
    // A new stream; continuing: back on the channel just played.
    virtual void reset(bool continuing) = 0;
    // Delay of the output while on, seconds.
    virtual double latency_s() const = 0;
    // Carrier the last process took out, Hz from the tuned frequency.
    virtual std::optional<double> suppressed_hz() const { return std::nullopt; }
};

// ---- settings of a channel: restore_db, search_hz

struct Limit {
    double minimum, maximum, step;
};
const Record& DEFAULTS();
const std::map<std::string, Limit>& LIMITS();
// Both keys, each within its limits; never throws.
Record sanitize(const Record& settings);

inline constexpr int DECIMATED_HZ = 200;
inline constexpr double HISTORY_S = 20.0;
inline constexpr double MIN_HISTORY_S = 5.0;
inline constexpr double DETECT_EVERY_S = 1.0;
inline constexpr double FRAME_S = 0.02;
inline constexpr double SMOOTH_S = 0.2;
inline constexpr double CARRIER_SUPPORT_S = 0.25;
inline constexpr double CARRIER_HALF_BW = 0.3;
inline constexpr double LOW_SUPPORT_S = 0.1;
inline constexpr double FLOOR_DB = -35.0;
inline constexpr double PROMINENCE_DB = 10.0;
inline constexpr double MIN_SPACING_HZ = 0.8;
inline constexpr double MIRROR_TOLERANCE_HZ = 0.15;
inline constexpr double SAME_CARRIER_HZ = 0.5;
inline constexpr int CARRIER_PASSES = 3;
inline constexpr double LOW_ZONE_HZ = 60.0;
inline constexpr double LOW_ZONE_MARGIN_HZ = 50.0;
inline constexpr double TOP_HZ = 5000.0;

// ---- carrier functions (Hz from the tuned frequency)

// Zero-phase lowpass of 2 side + 1 taps summing to 1: flat to half_bw / 2,
// 0.5 at half_bw, 0 from 1.5 half_bw; fs in Hz.
std::vector<double> _band_taps(int side, double half_bw, double fs);
// Carriers within search_hz of 0 Hz in a decimated history, strongest first.
std::vector<double> detect_carriers(std::span<const Complex> history, double fs, double search_hz = 12.0);
// The transform's plan and buffer and the window of a detection, kept for
// the next one of the same history length (made again for another). A
// forward plan alone: the detection never transforms back.
struct DetectWork {
    std::size_t length = 0;  // of the transform
    fftw_planner::Buffer buffer;
    fftw_planner::Plan forward;
    std::vector<double> window;
};
std::vector<double> detect_carriers(std::span<const Complex> history, double fs, double search_hz, DetectWork& work);
// The carrier to take out first (the strongest or the one chosen by hand), then the rest.
std::vector<double> strong_first(std::span<const double> carriers, std::optional<double> manual_hz);
// The station to put back whole, or none.
std::optional<double> choose_target(std::span<const double> carriers, std::optional<double> selected_hz);

class CochannelEliminator : public Eliminator {
public:
    CochannelEliminator(double sample_rate, int overlap);
    ~CochannelEliminator() override;
    CochannelEliminator(const CochannelEliminator&) = delete;
    CochannelEliminator& operator=(const CochannelEliminator&) = delete;

    std::string kind() const override { return "am"; }
    bool matches(double sample_rate, int overlap) const override;
    void set_settings(const Record& settings) override;
    void set_manual_carrier(std::optional<double> hz) override;
    void process(std::span<Complex> block, bool enabled, std::optional<double> selected_hz) override;
    void reset(bool continuing) override;
    double latency_s() const override { return double(delay) / fs; }
    std::optional<double> suppressed_hz() const override { return suppressed_hz_; }

    // The settings in force (sanitized) and the carrier chosen by hand.
    const Record& settings() const { return settings_; }
    std::optional<double> manual_carrier() const { return manual_hz; }

    // stream bookkeeping
    void _take(std::span<const Complex> core);
    void _trim(std::int64_t needed_from);
    // Input samples [start, stop), zeros before the first one kept.
    std::vector<Complex> _raw(std::int64_t start, std::int64_t stop) const;
    // Estimates of every carrier over input samples [start, stop), in the order of freqs.
    std::vector<std::vector<Complex>> _carriers(std::span<const double> freqs, std::int64_t start,
                                                std::int64_t stop) const;
    // The carriers' zone filter turned to freqs[0] and the first bin beyond it.
    std::pair<std::vector<Complex>, int> _low_zone(std::span<const double> freqs);
    // Input samples [start, stop) without the station of carriers[0].
    std::vector<Complex> _eliminate(std::int64_t start, std::int64_t stop, std::span<const double> carriers,
                                    std::optional<double> target_hz);

    // geometry
    double fs;
    int overlap;
    int dec;
    double fs_dec;
    int nperseg;
    int hop;
    std::vector<double> window;
    double ola_norm;
    int smooth;
    int carrier_side;
    std::vector<double> carrier_taps;
    int low_side;
    std::map<double, std::vector<double>> low_taps;  // zone half width, Hz -> lowpass
    std::int64_t back;
    std::int64_t delay;

    // settings
    std::optional<double> max_gain;
    std::optional<double> search_hz;
    std::optional<double> manual_hz;

    // stream
    std::int64_t n = 0;
    std::vector<Complex> raw;       // samples from raw_head on are live
    std::size_t raw_head = 0;
    std::int64_t raw_start = 0;     // index of raw[raw_head] in the stream
    std::vector<Complex> pending;
    std::vector<Complex> history;
    std::int64_t history_start = 0;
    std::vector<double> carriers;
    double since_detect = 0;
    std::int64_t stream_start = 0;

private:
    struct Work;
    void raw_into(std::int64_t start, std::int64_t stop, std::span<Complex> out) const;
    void carriers_into(std::span<const double> freqs, std::int64_t start, std::int64_t stop,
                       std::vector<std::vector<Complex>>& out) const;
    void eliminate_into(std::int64_t start, std::int64_t stop, std::span<const double> carriers,
                        std::optional<double> target_hz, std::span<Complex> out);

    Record settings_;
    std::optional<double> suppressed_hz_;
    std::unique_ptr<Work> work_;
};

}  // namespace cochannel_eliminator
