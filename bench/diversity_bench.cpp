// CPU time of the diversity measurements at their default lengths (Max 20 s,
// Opt around a carrier 40 s, Opt beside a 6 kHz passband 20 s, the map of
// three channels 20 s) on a 16-bit two-channel recording at 192 kS/s, with
// "vs_read": the ratio to reading the same stretch alone, and "x_realtime":
// recorded seconds measured per second of CPU.
#include "analysis/diversity.h"

#include "synth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::int64_t kRate = 192000;
constexpr std::int64_t kCentre = 999000;
// The longest stretch any benchmark here asks for, so a longer measurement needs a larger value.
// At 192000 frames a second this makes 7,680,000 frames.
constexpr int kSeconds = 40;

// A carrier on 999 kHz seen by both antennas, a neighbour on 1008 kHz, and a
// local interferer both antennas share.
struct DiversityRecording {
    DiversityRecording()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the
        // directory name can be taken from it only after the call.
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::PCM_16;
        r.center_frequency_hz = kCentre;
        r.signal.sampling_rate_hz = kRate;
        r.signal.num_iq_channels = 2;
        r.signal.frames = kRate * kSeconds;
        // Frequencies are offsets from kCentre: 20.37 Hz lies just above 999 kHz, and 9000 - 30.61
        // = 8969.39 Hz lands at 1007.96939 kHz, just below 1008 kHz.
        r.signal.tones = {{20.37, 0.2, 0.0, 0}, {20.37, 0.1, -0.8, 1}, {9000 - 30.61, 0.1, 0.0, 0},
                          {9000 - 30.61, 0.3, 1.0, 1}};
        r.signal.noise_rms = 0.002;
        r.signal.shared_noise_rms = 0.01;
        r.signal.shared_noise_b = {0.3, 0.4};
        path = synth::write_recording(dir, r);
    }
    ~DiversityRecording() { std::filesystem::remove_all(dir); }

    // Covers the first s seconds of the file, so s must not exceed kSeconds; 20 gives 3,840,000
    // frames.
    diversity::LoadInstructions seconds(int s) const { return {{path.string(), "raw_iq", nullptr, 0, kRate * s}}; }

    std::filesystem::path dir;
    std::filesystem::path path;
};

// The recording is written on the first call and shared by all four benchmarks; its directory is
// removed when the static is destroyed at normal program exit.
const DiversityRecording& recording()
{
    static const DiversityRecording r;
    return r;
}

double read_seconds(int seconds)
{
    const auto plan = recording().seconds(seconds);
    // The smallest of three runs counts, which keeps a disturbed or cold first read out of the
    // baseline.
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::clock();
        benchmark::DoNotOptimize(diversity::detail::_load_samples(plan));
        best = std::min(best, double(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    return best;
}

template <typename Measure>
void run(benchmark::State& state, int seconds, Measure measure)
{
    const auto plan = recording().seconds(seconds);
    // Taken before the timed loop, so the baseline reads don't enter the benchmark's own figures.
    const double read = read_seconds(seconds);
    double cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::clock();
        const diversity::Value r = measure(plan);
        // std::clock counts the CPU time of the whole process, so work on helper threads is
        // included and waiting is not.
        cpu += double(std::clock() - t0) / CLOCKS_PER_SEC;
        if (r.at("success") != true)
            state.SkipWithError(r.at("status").get<std::string>().c_str());
        benchmark::DoNotOptimize(r);
    }
    // With 0.5 s of CPU per run over 20 recorded seconds and a 0.1 s read, vs_read is 5 and
    // x_realtime is 40.
    const double per_run = cpu / double(state.iterations());
    state.counters["cpu_ms"] = per_run * 1000;
    state.counters["read_ms"] = read * 1000;
    state.counters["vs_read"] = per_run / read;
    state.counters["x_realtime"] = double(seconds) / per_run;
}

void BM_Max(benchmark::State& state)
{
    run(state, 20, [](const auto& plan) {
        return diversity::find_strongest_carrier_settings(plan, 999, kCentre, kRate, 0, 0);
    });
}

void BM_OptAroundCarrier(benchmark::State& state)
{
    run(state, 40, [](const auto& plan) {
        return diversity::find_minimum_qrm_settings(plan, 999, kCentre, kRate, 0, 0);
    });
}

void BM_OptBesidePassband(benchmark::State& state)
{
    run(state, 20, [](const auto& plan) {
        return diversity::find_minimum_noise_passband_settings(plan, 999, kCentre, kRate, 0, 0, 0, 6000);
    });
}

void BM_Map(benchmark::State& state)
{
    // The recording has no tone near 990 kHz, so that channel holds only noise.
    run(state, 20, [](const auto& plan) {
        return diversity::find_strongest_carrier_map(plan, 999, kCentre, kRate, {990, 999, 1008}, {0, 0, 0}, 4,
                                                     diversity::MAP_OPTIMIZATION_NC);
    });
}

}  // namespace

// MeasureProcessCPUTime makes the library's CPU column cover all threads, like the std::clock
// figures in run.
BENCHMARK(BM_Max)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_OptAroundCarrier)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_OptBesidePassband)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_Map)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
