// Hot filter blocks: the IF "same" convolution with 599 taps over one block,
// the output stage's 4-section Butterworth over one audio block, and the input
// stage's resampling of one HF block at 2 MS/s: the half-band decimators, the
// whole I/Q resampler, and libsoxr alone from 2 MS/s (what the decimators spare);
// the carrier analyzer's window of FM (960 000 points) in float beside the
// double window it was made from.
#include "dsp/convolve.h"
#include "dsp/fir_design.h"
#include "dsp/halfband_decimator.h"
#include "dsp/iir_design.h"
#include "dsp/soxr_resampler.h"
#include "dsp/sosfilt.h"
#include "dsp/windows.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace {

// one IF block at 48000 Hz and 20 blocks per second, with overlaps
constexpr std::size_t kIfBlock = 2400 + 2 * 300;
constexpr std::size_t kAfBlock = 1200;

template <typename C>
void BM_ConvolveSame599(benchmark::State& state)
{
    const auto lp = fir_design::firwin(599, 1500.0, "hamming", true, true, 48000.0);
    std::vector<C> taps(lp.begin(), lp.end());
    std::mt19937 gen(1);
    std::normal_distribution<typename C::value_type> d;
    std::vector<C> x(kIfBlock), y(kIfBlock);
    for (auto& v : x)
        v = {d(gen), d(gen)};
    for (auto _ : state) {
        convolve::convolve_same<C>(x, taps, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kIfBlock));
    // real-time factor at an IF rate of 48000 samples/s
    state.counters["x_realtime"] = benchmark::Counter(double(kIfBlock) / 48000.0 * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvolveSame599<std::complex<double>>);

void BM_SameConvolverFft599(benchmark::State& state)
{
    const auto lp = fir_design::firwin(599, 1500.0, "hamming", true, true, 48000.0);
    std::vector<std::complex<double>> taps(lp.begin(), lp.end());
    convolve::SameConvolver conv(taps);
    const std::size_t n = std::size_t(state.range(0));
    std::mt19937 gen(1);
    std::normal_distribution<double> d;
    std::vector<std::complex<double>> x(n), y(n);
    for (auto& v : x)
        v = {d(gen), d(gen)};
    conv.process(x, y);  // plans made outside the timed loop
    for (auto _ : state) {
        conv.process(x, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    // real-time factor: one block is 1/20 s of IF plus overlaps (48000 Hz, or 240000 Hz for FM)
    const double rate = n > kIfBlock ? 240000.0 : 48000.0;
    state.counters["x_realtime"] = benchmark::Counter(double(n - 600) / rate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SameConvolverFft599)->Arg(kIfBlock)->Arg(12000 + 600);
BENCHMARK(BM_ConvolveSame599<std::complex<float>>);

void BM_SosfiltBandpass4(benchmark::State& state)
{
    const std::vector<double> band{100.0, 1500.0};
    const auto sos = iir_design::butter_sos(4, band, iir_design::BType::bandpass, 24000.0);
    sosfilt::SosFilter f(sos, sosfilt::sosfilt_zi(sos));
    std::mt19937 gen(2);
    std::normal_distribution<float> d;
    std::vector<float> x(kAfBlock), y(kAfBlock);
    for (auto& v : x)
        v = d(gen);
    for (auto _ : state) {
        f.process(x, y);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kAfBlock));
    state.counters["x_realtime"] = benchmark::Counter(double(kAfBlock) / 24000.0 * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SosfiltBandpass4);

// one HF block of the input stage: 75 ms at 2 MS/s
constexpr std::size_t kHfBlock = 150000;
constexpr double kHfRate = 2e6;

std::vector<std::complex<float>> hf_block()
{
    std::mt19937 gen(3);
    std::normal_distribution<float> d(0.0f, 0.2f);
    std::vector<std::complex<float>> x(kHfBlock);
    for (auto& v : x)
        v = {d(gen), d(gen)};
    return x;
}

// "core_pct": the share of one core a second of recording costs
void count_hf_blocks(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kHfBlock));
    state.counters["core_pct"] = benchmark::Counter(double(kHfBlock) / kHfRate / 100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// 2 MS/s to 125 kS/s in four half-band stages, alias-free in ±24 kHz at
// 178.6 dB, in double precision and in single precision (the input stage's)
template <class Decimator>
void BM_HalfbandDecimator(benchmark::State& state)
{
    Decimator d(kHfRate, 24000, 4, 28 * 6.0206 + 10);
    const auto x = hf_block();
    std::vector<typename Decimator::Sample> y(d.max_output(kHfBlock));
    for (auto _ : state)
        benchmark::DoNotOptimize(d.process(x, y));
    count_hf_blocks(state);
}
BENCHMARK(BM_HalfbandDecimator<halfband_decimator::Decimator>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalfbandDecimator<halfband_decimator::DecimatorF>)->Unit(benchmark::kMicrosecond);

// The input stage's resampler: 2 MS/s to the 48 kHz IF, decimators then libsoxr VHQ
void BM_IqResamplerVhq(benchmark::State& state)
{
    soxr_resampler::IqResampler r(kHfRate, 48000, soxr_resampler::Quality::VHQ);
    const auto x = hf_block();
    std::vector<std::complex<float>> y(r.max_output(kHfBlock));
    for (auto _ : state)
        benchmark::DoNotOptimize(r.process(x, y));
    count_hf_blocks(state);
}
BENCHMARK(BM_IqResamplerVhq)->Unit(benchmark::kMicrosecond);

// libsoxr VHQ alone from 2 MS/s to 48 kHz, I and Q as two channels
void BM_SoxrAloneVhq(benchmark::State& state)
{
    soxr_resampler::StreamResampler r(kHfRate, 48000, 2, soxr_resampler::Quality::VHQ);
    const auto x = hf_block();
    std::vector<float> y(2 * r.max_output_frames(kHfBlock));
    for (auto _ : state)
        benchmark::DoNotOptimize(r.process({reinterpret_cast<const float*>(x.data()), 2 * x.size()}, y));
    count_hf_blocks(state);
}
BENCHMARK(BM_SoxrAloneVhq)->Unit(benchmark::kMicrosecond);

void BM_BlackmanFloat(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(windows::blackman_float(std::size_t(state.range(0))));
}
BENCHMARK(BM_BlackmanFloat)->Arg(960000)->Unit(benchmark::kMillisecond);

void BM_BlackmanDouble(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(windows::blackman(std::size_t(state.range(0))));
}
BENCHMARK(BM_BlackmanDouble)->Arg(960000)->Unit(benchmark::kMillisecond);

}  // namespace
