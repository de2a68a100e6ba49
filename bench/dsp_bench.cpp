// Hot filter blocks: the IF "same" convolution with 599 taps over one block,
// the output stage's 4-section Butterworth over one audio block, and the input
// stage's resampling of one HF block at 2 MS/s: the half-band decimators, the
// whole I/Q resampler, and libsoxr alone from 2 MS/s (what the decimators spare);
// the carrier analyzer's window of FM (960 000 points) in float beside the
// double window it was made from; the FM low-pass filtfilt over one IF block
// beside the textbook form (copy, reverse, filter, reverse) of the same sums;
// an import line's transform with the kept, measured plan beside FFTW's
// estimate for the same length.
#include "dsp/convolve.h"
#include "dsp/fftw_planner.h"
#include "dsp/fir_design.h"
#include "dsp/halfband_decimator.h"
#include "dsp/iir_design.h"
#include "dsp/lfilter.h"
#include "dsp/soxr_resampler.h"
#include "dsp/sosfilt.h"
#include "dsp/windows.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <map>
#include <mutex>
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

// one FM IF block at 240000 Hz, 40 blocks a second, with overlaps; the
// processing stage's 15 kHz fourth-order Butterworth
constexpr std::size_t kFmBlock = 6000 + 2 * 1500;

struct FmLowpass {
    iir_design::Ba ba = [] {
        const double wn = 15000.0;
        return iir_design::butter_ba(4, std::span<const double>(&wn, 1), iir_design::BType::lowpass, 240000.0);
    }();
    std::vector<double> x = [] {
        std::mt19937 gen(4);
        std::normal_distribution<double> d;
        std::vector<double> v(kFmBlock);
        for (auto& s : v)
            s = d(gen);
        return v;
    }();
};

void count_fm_blocks(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFmBlock));
}

void BM_FiltFiltFmBlock(benchmark::State& state)
{
    const FmLowpass f;
    lfilter::FiltFilt ff(f.ba.b, f.ba.a);
    std::vector<double> y(kFmBlock);
    for (auto _ : state) {
        ff.process(f.x, y);
        benchmark::DoNotOptimize(y.data());
    }
    count_fm_blocks(state);
}
BENCHMARK(BM_FiltFiltFmBlock);

// the peer: the same sums over a copy reversed twice, the state in memory
void BM_FiltFiltFmBlockReversing(benchmark::State& state)
{
    const FmLowpass f;
    const auto& b = f.ba.b;
    const auto& a = f.ba.a;
    const auto zi = lfilter::lfilter_zi(b, a);
    const std::size_t p = 3 * std::max(a.size(), b.size()), n = kFmBlock, m = zi.size();
    std::vector<double> e(n + 2 * p), z(m), y(n);
    auto pass = [&] {
        for (std::size_t j = 0; j < m; ++j)
            z[j] = zi[j] * e[0];
        for (double& s : e) {
            const double in = s;
            const double out = b[0] * in + z[0];
            for (std::size_t j = 0; j + 1 < m; ++j)
                z[j] = b[j + 1] * in + z[j + 1] - a[j + 1] * out;
            z[m - 1] = b[m] * in - a[m] * out;
            s = out;
        }
    };
    for (auto _ : state) {
        for (std::size_t k = 0; k < p; ++k) {
            e[k] = 2 * f.x[0] - f.x[p - k];
            e[p + n + k] = 2 * f.x[n - 1] - f.x[n - 2 - k];
        }
        std::copy(f.x.begin(), f.x.end(), e.begin() + std::ptrdiff_t(p));
        pass();
        std::reverse(e.begin(), e.end());
        pass();
        std::reverse(e.begin(), e.end());
        std::copy(e.begin() + std::ptrdiff_t(p), e.begin() + std::ptrdiff_t(p + n), y.begin());
        benchmark::DoNotOptimize(y.data());
    }
    count_fm_blocks(state);
}
BENCHMARK(BM_FiltFiltFmBlockReversing);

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

// An import line's transform planned both ways, made once per length: the
// estimated plan before the planner learns the length's wisdom (FFTW would
// use it for an estimate too, and the benchmark enters this function more
// than once).
struct LinePlans {
    fftw_planner::BufferF in, out;
    fftw_planner::PlanF estimated, kept;
};

LinePlans& line_plans(std::size_t n)
{
    static std::map<std::size_t, LinePlans> plans;
    auto [it, made] = plans.try_emplace(n);
    LinePlans& p = it->second;
    if (made) {
        p.in = fftw_planner::alloc_complex_f(n);
        p.out = fftw_planner::alloc_complex_f(n);
        {
            std::lock_guard lock(fftw_planner::mutex());
            p.estimated.reset(fftwf_plan_dft_1d(static_cast<int>(n), p.in.get(), p.out.get(), FFTW_FORWARD, FFTW_ESTIMATE));
        }
        p.kept = fftw_planner::plan_outofplace_f(n, p.in.get(), p.out.get(), FFTW_FORWARD);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (std::size_t i = 0; i < n; ++i)
            p.in[i][0] = value(random), p.in[i][1] = value(random);
    }
    return p;
}

// Both plans run in every iteration.
void BM_LineTransform(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    LinePlans& p = line_plans(n);
    using Clock = std::chrono::steady_clock;
    Clock::duration t_estimated{}, t_kept{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < 20; ++k)
            fftwf_execute(p.estimated.get());
        const auto t1 = Clock::now();
        for (int k = 0; k < 20; ++k)
            fftwf_execute(p.kept.get());
        t_kept += Clock::now() - t1;
        t_estimated += t1 - t0;
        benchmark::DoNotOptimize(p.out[0][0]);
    }
    const double reps = 20.0 * static_cast<double>(state.iterations());
    state.counters["estimated_us"] = std::chrono::duration<double, std::micro>(t_estimated).count() / reps;
    state.counters["kept_us"] = std::chrono::duration<double, std::micro>(t_kept).count() / reps;
    state.counters["kept_vs_estimated"] = std::chrono::duration<double>(t_kept).count()
        / std::chrono::duration<double>(t_estimated).count();
    state.counters["has_wisdom"] = fftw_planner::has_wisdom_f(n) ? 1 : 0;
}
// 2 MS/s at 50 and 500 Hz, 1 MS/s at 50 Hz, 2.4 MS/s at 50 Hz, 192 kS/s at 50 Hz
BENCHMARK(BM_LineTransform)->Arg(40000)->Arg(4000)->Arg(20000)->Arg(48000)->Arg(3840)->Unit(benchmark::kMillisecond);

}  // namespace
