// Hot filter blocks: the IF "same" convolution with 599 taps over one block
// and the output stage's 4-section Butterworth over one audio block.
#include "dsp/convolve.h"
#include "dsp/fir_design.h"
#include "dsp/iir_design.h"
#include "dsp/sosfilt.h"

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

}  // namespace
