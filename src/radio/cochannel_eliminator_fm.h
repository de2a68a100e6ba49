// The FM co-channel eliminator: takes the strongest FM station of a channel
// out of the IF with one antenna, so that the station under it can be heard.
// Both stations have a constant envelope, so |r| tells how far the mix's
// phase lies from the strong station's, up to a sign; the signs are decided
// as a sequence by a trellis search (in ostrelalib) in which each survivor
// predicts both stations' next phase step by linear prediction. The
// predictors are learnt from the stream's first half second and relearnt as
// it runs; the strong station is rebuilt per frame by a least-squares filter
// and subtracted from the delayed input. Works at 240000 Hz only; any other
// rate passes through.
//
// Positions are absolute sample numbers of the stream (0 at a reset for a
// new stream, block cores only); every store is an array with the number of
// its first element.
#pragma once

#include "radio/cochannel_eliminator.h"

#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cochannel_eliminator_fm {

using Complex = std::complex<double>;

inline constexpr int IF_RATE = 240000;
inline constexpr double BAND_HZ = 110000;
inline constexpr double BAND_EDGE_HZ = 10000;
inline constexpr int NOISE_FFT = 1024;
inline constexpr double NOISE_BAND_HZ[2] = {100000, 110000};
inline constexpr double MIN_RATIO = 0.01;
inline constexpr int ORDER = 64;
inline constexpr int PSD_FFT = 8192;
inline constexpr double MPX_END_HZ[2] = {65000, 105000};
inline constexpr double FLOOR_KEEP = 0.02;
inline constexpr double UNIVERSAL_FLOOR = 0.02;
inline constexpr int BITS = 3;
inline constexpr double WINDOW_S = 0.5;
inline constexpr double HOP_S = 0.1;
inline constexpr double FRAME_S = 0.05;
inline constexpr int SYNC_TAPS = 15;
inline constexpr int GUARD = 1024;
inline constexpr int FIRST_PASSES = 4;
inline constexpr int PASSES = 2;

// Autocorrelation of the phase steps of an average station, lags 0..ORDER.
extern const std::array<double, ORDER + 1> UNIVERSAL_ACF;

// ---- signal statistics (stateless)

// Phase steps in (-pi, pi]: len(z) - 1 values.
std::vector<double> steps(std::span<const Complex> z);
// Zero-phase band limit to +-BAND_HZ with a linear edge of BAND_EDGE_HZ.
std::vector<Complex> within_band(std::span<const Complex> z, double fs = IF_RATE);
// Noise power within +-BAND_HZ, from the quieter side beyond the sidebands.
double noise_power(std::span<const Complex> raw, double fs = IF_RATE);
// The strong and the weak station's amplitudes; none for silence.
std::optional<std::pair<double, double>> levels(std::span<const Complex> r, double noise);
struct Split {
    std::array<std::vector<double>, 2> phase;  // the strong station's phase, candidates 0 and 1
    std::array<std::vector<Complex>, 2> weak;  // the weak station that goes with each
};
Split split(std::span<const Complex> r, double a1, double a2);
// Coefficients (weight of the step k + 1 back at k) and rms surprise; ok
// false when the Toeplitz system has no solution or the result is not finite.
struct Predictor {
    std::vector<double> c;
    double e = 0;
    bool ok = false;
};
Predictor predictor(std::span<const double> acf, double phase_noise = 0.0, double floor = 0.0);
std::vector<double> plain_acf(std::span<const double> f);
std::vector<double> cleaned_acf(std::span<const double> f, double fs = IF_RATE);

// The strong station's phase and the weak station, signs found by the search.
struct Sequence {
    std::vector<double> phase;
    std::vector<Complex> weak;
};
Sequence sequence(std::span<const Complex> r, double a1, double a2, std::span<const double> c1,
                  std::span<const double> c2, double e1, double e2);
// The split of a stretch with the weak candidates' phase angles, made once
// for the passes that search the same stretch with other predictors.
struct Candidates {
    Split split;
    std::array<std::vector<double>, 2> weak_angle;
};
Candidates candidates(std::span<const Complex> r, double a1, double a2);
Sequence sequence(const Candidates& found, std::span<const double> c1, std::span<const double> c2, double e1,
                  double e2);

class FmCochannelEliminator : public cochannel_eliminator::Eliminator {
public:
    FmCochannelEliminator(double sample_rate, int overlap);

    std::string kind() const override { return "fm"; }
    bool matches(double sample_rate, int overlap) const override;
    void set_settings(const json_value::Json&) override {}
    void set_manual_carrier(std::optional<double>) override {}
    // The block's span `delay` samples earlier without the strong station
    // while usable and enabled (in place); untouched otherwise.
    void process(std::span<Complex> block, bool enabled, std::optional<double> selected_hz) override;
    void reset(bool continuing) override;
    double latency_s() const override { return double(delay) / fs; }

    // ---- steps of the method, on the fields
    std::vector<Complex> _raw(std::int64_t start, std::int64_t stop) const;
    void _append(std::span<const Complex> samples);
    void _run_from(std::int64_t start, std::vector<double> phases);
    void _stop();
    void _trim(std::int64_t keep);
    void _work();
    void _start_learning();
    void _learning_pass();
    // Replaces both predictors; false (and nothing changed) when either failed.
    bool _learn(double a1, double a2, double noise, std::span<const double> s1, std::span<const double> s2);
    void _hop();
    void _frames();

    // ---- fixed
    double fs;
    int overlap;
    bool usable;
    std::int64_t window, hop, frame, core;
    int half_taps;
    std::vector<double> frame_window;
    std::size_t correlation_fft;
    std::int64_t delay;

    // ---- stream
    std::int64_t n = 0;
    std::int64_t stream_start = 0;
    // a ring: sample i of the stream, raw_start <= i < n, at raw[i % raw.size()]
    std::vector<Complex> raw;
    std::int64_t raw_start = 0;
    struct Learning {
        std::int64_t start = 0;
        std::vector<Complex> r;
        double a1 = 0, a2 = 0, noise = 0;
        int passes = 0;
        Candidates found;  // the split of r, the same for every pass
    };
    std::optional<Learning> learning;
    bool running = false;
    std::optional<std::vector<double>> c1, c2;
    double e1 = 0, e2 = 0;
    std::vector<double> steps1, steps2;
    std::vector<double> phi;
    std::int64_t phi_start = 0;
    std::int64_t decided_to = 0;
    std::int64_t frame_next = 0;
    std::vector<Complex> fit;
    std::int64_t fit_start = 0;
    std::int64_t valid_from = 0;
    // an error the method could not handle: the delayed input passes for the rest of the stream
    bool failed = false;
};

}  // namespace cochannel_eliminator_fm
