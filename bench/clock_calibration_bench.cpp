// The built-in passive clock offset estimate of a recording (five one-second
// blocks, transforms as long as the sampling rate) at 2 and 10 MS/s, against
// its lower bound measured alternately in the same run: five bare in-place
// double-precision FFTs of that length and a plain read of the same bytes
// ("vs_lower_bound"). Goal: at most 0.5 s at 2 MS/s.
#include "analysis/sdr_clock_calibration.h"
#include "base/import_constants.h"
#include "bench_recording.h"
#include "synth.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kCentre = 1000000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Carriers on every tenth raster slot, D(f) = 5 Hz + 10 Hz/MHz.
std::vector<synth::Tone> raster_tones()
{
    std::vector<synth::Tone> tones;
    for (double f = 531000; f <= 1602000; f += 90000)
        tones.push_back({std::round(f + 5 + 10 * f / 1e6) - kCentre, 0.02});
    return tones;
}

// The lower bound: five bare transforms of the length and a plain read of the file.
class LowerBound {
public:
    LowerBound(std::int64_t length, std::filesystem::path path) : length_(length), path_(std::move(path))
    {
        buf_ = fftw_alloc_complex(static_cast<std::size_t>(length));
        plan_ = fftw_plan_dft_1d(static_cast<int>(length), buf_, buf_, FFTW_FORWARD, FFTW_ESTIMATE);
        bytes_.resize(std::filesystem::file_size(path_));
    }
    ~LowerBound()
    {
        fftw_destroy_plan(plan_);
        fftw_free(buf_);
    }
    double seconds()
    {
        const auto t0 = Clock::now();
        std::ifstream(path_, std::ios::binary).read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        benchmark::DoNotOptimize(bytes_.back());
        for (int b = 0; b < 5; ++b) {
            for (std::int64_t i = 0; i < length_; ++i) {
                buf_[i][0] = static_cast<double>(bytes_[static_cast<std::size_t>(i) % bytes_.size()]);
                buf_[i][1] = 0.0;
            }
            fftw_execute(plan_);
            benchmark::DoNotOptimize(buf_[1][0]);
        }
        return seconds_since(t0);
    }

private:
    std::int64_t length_;
    std::filesystem::path path_;
    std::vector<char> bytes_;
    fftw_complex* buf_;
    fftw_plan plan_;
};

void BM_BuiltinEstimate(benchmark::State& state)
{
    const std::int64_t rate = state.range(0);
    const BenchRecording recording(raster_tones(), 5 * rate, 0.001, rate);
    data_container::DataContainer dc;
    dc.sampling_rate_hz = static_cast<double>(rate);
    dc.center_frequency_hz = kCentre;
    dc.advanced_settings = import_constants::import_advanced_settings();
    dc.file_list.emplace_back("rec", data_container::DateTime{}, 5 * rate, "Linrad");
    dc.file_list.back().path = recording.path.string();
    dc.file_list.back().accessible = true;
    dc.file_list.emplace_back(std::nullopt, data_container::DateTime{}, 0);

    // the first run also makes the window and the plan of the length
    const auto t_first = Clock::now();
    const auto first = sdr_clock_calibration::calibrate_builtin(dc);
    state.counters["first_s"] = seconds_since(t_first);
    if (!first.success)
        state.SkipWithError((first.title + " " + first.message).c_str());

    LowerBound bound(rate, recording.path);
    double estimate = 0.0, lower = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(sdr_clock_calibration::calibrate_builtin(dc));
        estimate += seconds_since(t0);
        lower += bound.seconds();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["estimate_s"] = estimate / n;
    state.counters["lower_bound_s"] = lower / n;
    state.counters["vs_lower_bound"] = estimate / lower;
    state.counters["MS_per_s"] = 5.0 * static_cast<double>(rate) / (estimate / n) / 1e6;
}
BENCHMARK(BM_BuiltinEstimate)->Arg(2000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
