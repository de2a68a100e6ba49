// The IF cleaners per 50 ms block at the 48 kHz AM IF (3600 samples, cores of
// 2400): the noise blanker on a typical block and on one with 100 pulses (and
// its model and detector alone, to set builds side by side), one
// neighbour channel eliminator, the AM co-channel eliminator while it works;
// the eliminators against the FFTs they cannot do without, as the lower bound,
// the blanker against the FFTs its direct filters replaced.
#include "dsp/convolve.h"
#include "dsp/fftw_planner.h"
#include "radio/cochannel_eliminator.h"
#include "radio/cochannel_eliminator_fm.h"
#include "radio/neighbour_eliminator.h"
#include "radio/noise_blanker.h"
#include "rds_synth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Complex = std::complex<double>;
constexpr double kRate = 48000;
constexpr std::size_t kBlock = 3600, kOverlap = 600, kCore = 2400;
constexpr double kPi = std::numbers::pi;

// Two AM stations 9 kHz apart, a weak one beside the strong one on the
// channel, and weak noise.
std::vector<Complex> band(std::size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0.0, 1e-3);
    std::vector<Complex> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = double(k) / kRate;
        x[k] = (1 + 0.5 * std::cos(2 * kPi * 1000 * t)) * std::polar(1.0, 0.3) +
               0.2 * (1 + 0.5 * std::cos(2 * kPi * 700 * t)) * std::polar(1.0, 2 * kPi * 2.0 * t) +
               0.8 * (1 + 0.4 * std::cos(2 * kPi * 1300 * t)) * std::polar(1.0, -2 * kPi * 9000 * t) +
               Complex(g(gen), g(gen));
    }
    return x;
}

std::vector<Complex> with_pulses(std::size_t pulses)
{
    auto x = band(kBlock);
    std::mt19937 gen(5);
    for (std::size_t p = 0; p < pulses; ++p) {
        const std::size_t at = 20 + p * (kBlock - 40) / std::max<std::size_t>(pulses, 1);
        x[at] += std::polar(5.0, double(gen() % 628) / 100);
        x[at + 1] -= std::polar(4.0, double(gen() % 628) / 100);
    }
    return x;
}

void blank(benchmark::State& state, std::size_t pulses)
{
    const auto pristine = with_pulses(pulses);
    auto block = pristine;
    noise_blanker::NoiseBlanker blanker;
    for (auto _ : state) {
        std::copy(pristine.begin(), pristine.end(), block.begin());
        benchmark::DoNotOptimize(blanker.process(block, kRate, kOverlap, kOverlap + kCore));
    }
    state.counters["blocks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NoiseBlankerTypical(benchmark::State& state) { blank(state, 2); }
BENCHMARK(BM_NoiseBlankerTypical)->Unit(benchmark::kMillisecond);

void BM_NoiseBlanker100Pulses(benchmark::State& state) { blank(state, 100); }
BENCHMARK(BM_NoiseBlanker100Pulses)->Unit(benchmark::kMillisecond);

// The blanker's parts on the typical block: the model (magnitudes, the 95th
// percentile, the clipped copy, 33 lags, the Levinson solution), the
// detector (both 33-tap prediction errors, the second differences).
void BM_NoiseBlankerModel(benchmark::State& state)
{
    const auto x = with_pulses(2);
    noise_blanker::Workspace ws;
    for (auto _ : state)
        benchmark::DoNotOptimize(noise_blanker::estimate_model(x, noise_blanker::MODEL_ORDER, ws));
}
BENCHMARK(BM_NoiseBlankerModel)->Unit(benchmark::kMicrosecond);

void BM_NoiseBlankerDetector(benchmark::State& state)
{
    const auto x = with_pulses(2);
    const auto model = *noise_blanker::estimate_model(x);
    noise_blanker::Workspace ws;
    std::vector<double> out(x.size());
    for (auto _ : state) {
        noise_blanker::detector(x, model, out, ws);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NoiseBlankerDetector)->Unit(benchmark::kMicrosecond);

// What the blanker's model and detector cost through FFTs, as they were
// before their short filters ran directly: a forward and an inverse transform
// of 8192 points for the model, two forward and two inverse ones of 4096 for
// the detector.
void BM_NoiseBlankerFfts(benchmark::State& state)
{
    fftw_planner::InplacePair model, fir;
    model.make(8192);
    fir.make(4096);
    std::fill(model.data(), model.data() + 8192, Complex(0.5, 0.25));
    std::fill(fir.data(), fir.data() + 4096, Complex(0.5, 0.25));
    for (auto _ : state) {
        model.forward();
        model.backward();
        fir.forward();
        fir.forward();
        fir.backward();
        fir.backward();
        benchmark::DoNotOptimize(fir.data());
    }
}
BENCHMARK(BM_NoiseBlankerFfts)->Unit(benchmark::kMillisecond);

void BM_NeighbourEliminatorOneSide(benchmark::State& state)
{
    const auto stream = band(kCore * 400 + 2 * kOverlap);
    neighbour_eliminator::NeighbourEliminator e(-9000, 10000, 1.0, kRate, int(kOverlap), 20);
    std::vector<Complex> block(kBlock);
    std::size_t k = 0;
    for (auto _ : state) {
        const std::size_t first = (k++ % 400) * kCore;
        std::copy(stream.begin() + std::ptrdiff_t(first), stream.begin() + std::ptrdiff_t(first + kBlock),
                  block.begin());
        e.process(block);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_NeighbourEliminatorOneSide)->Unit(benchmark::kMillisecond);

// Its two FFT convolutions of the block with 599 taps.
void BM_NeighbourEliminatorFfts(benchmark::State& state)
{
    const std::vector<Complex> taps(neighbour_eliminator::FILTER_TAPS, Complex(1e-3, 0));
    convolve::SameConvolver a(taps), b(taps);
    const auto block = band(kBlock);
    std::vector<Complex> out(kBlock);
    for (auto _ : state) {
        a.process(block, out);
        b.process(block, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NeighbourEliminatorFfts)->Unit(benchmark::kMillisecond);

void BM_CochannelWorking(benchmark::State& state)
{
    const std::size_t blocks = 400;
    const auto stream = band(kCore * blocks + 2 * kOverlap);
    cochannel_eliminator::CochannelEliminator e(kRate, int(kOverlap));
    e.set_manual_carrier(0.0);
    std::vector<Complex> block(kBlock);
    std::size_t k = 0;
    auto next = [&] {
        const std::size_t first = (k++ % blocks) * kCore;
        std::copy(stream.begin() + std::ptrdiff_t(first), stream.begin() + std::ptrdiff_t(first + kBlock),
                  block.begin());
        e.process(block, true, 2.0);
    };
    for (int i = 0; i < 30; ++i)  // past the first 1.1 s, from which it works
        next();
    for (auto _ : state) {
        next();
        benchmark::DoNotOptimize(block.data());
    }
    if (!e.suppressed_hz())
        state.SkipWithError("the eliminator is not working");
}
BENCHMARK(BM_CochannelWorking)->Unit(benchmark::kMillisecond);

// Its FFTs per block: the carriers' zone convolution (one forward and one
// inverse transform of 36000 points, the fast length over the 34 700 samples
// it reads) and the frames (95 forward, 19 inverse transforms of 1024 points).
void BM_CochannelFfts(benchmark::State& state)
{
    fftw_planner::InplacePair zone, frame;
    zone.make(36000);
    frame.make(1024);
    std::fill(zone.data(), zone.data() + 36000, Complex(0.5, 0.25));
    std::fill(frame.data(), frame.data() + 1024, Complex(0.5, 0.25));
    for (auto _ : state) {
        zone.forward();
        zone.backward();
        for (int f = 0; f < 95; ++f)
            frame.forward();
        for (int f = 0; f < 19; ++f)
            frame.backward();
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_CochannelFfts)->Unit(benchmark::kMillisecond);

// The FM co-channel eliminator at the FM IF (240000 Hz, blocks of 18000 with
// cores of 12000), a station 10 dB under another: the running blocks, which
// carry a hop every other block, and the five blocks that start and make the
// learning passes. The sign search's own figure and its ratio to its
// multiply-add bound are in bench_ostrelalib.
namespace fmc = cochannel_eliminator_fm;

std::vector<Complex> fm_channel(double seconds)
{
    rds_synth::Options o;
    o.rate = 240000;
    o.seconds = seconds;
    o.noise_rms = 0.0005;
    o.stations[0].rds = false;
    rds_synth::Station weak;
    weak.rds = false;
    weak.tone_hz = 400;
    weak.offset_hz = 37;
    weak.amplitude = o.stations[0].amplitude * std::pow(10.0, -0.5);
    o.stations.push_back(weak);
    return rds_synth::iq(o);
}

void feed(fmc::FmCochannelEliminator& e, const std::vector<Complex>& x, std::size_t& at, std::vector<Complex>& b)
{
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = x[(at + i) % x.size()];
    e.process(b, true, std::nullopt);
    at += 12000;
}

void BM_FmCochannelRunning(benchmark::State& state)
{
    static const auto x = fm_channel(8.0);
    fmc::FmCochannelEliminator e(240000, 3000);
    std::vector<Complex> b(18000);
    std::size_t at = 0;
    while (!e.running)
        feed(e, x, at, b);
    for (int k = 0; k < 10; ++k)
        feed(e, x, at, b);
    for (auto _ : state) {
        feed(e, x, at, b);
        benchmark::DoNotOptimize(b.data());
    }
    if (!e.running || e.failed)
        state.SkipWithError("the eliminator is not running");
    state.counters["blocks/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FmCochannelRunning)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FmCochannelLearningBlocks(benchmark::State& state)
{
    static const auto x = fm_channel(1.0);
    std::vector<Complex> b(18000);
    for (auto _ : state) {
        state.PauseTiming();
        fmc::FmCochannelEliminator e(240000, 3000);
        std::size_t at = 0;
        for (int k = 0; k < 9; ++k)
            feed(e, x, at, b);
        state.ResumeTiming();
        for (int k = 0; k < 5; ++k)
            feed(e, x, at, b);
        if (!e.running)
            state.SkipWithError("learning did not hand over");
    }
    state.counters["blocks/s"] = benchmark::Counter(5, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FmCochannelLearningBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
