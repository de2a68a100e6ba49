// The whole radio chain (input, processing and output stage processes) on a
// 2 MS/s 16-bit recording in SAM, run unpaced through ostrela-play's library:
// seconds of audio per second of wall time and the CPU of the four stage
// processes per second of audio ("cpu_pct"), against the lower bound of the
// chain's own soxr resampling from 2 MS/s alone, in the same run. Until the
// processing stage produces audio the chain reports its failed start.
#include "bench_main.h"
#include "bench_recording.h"
#include "dsp/soxr_resampler.h"
#include "play.h"
#include "runtime/process_context.h"
#include "synth.h"

#include <chrono>
#include <complex>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr std::int64_t kRate = BenchRecording::kRate;
constexpr double kAudioSeconds = 10;

void BM_WholeChainUnpacedSam(benchmark::State& state)
{
    // 999 kHz carrier, 50 % AM with 1 kHz, and a neighbour
    BenchRecording rec({{-1000.0, 0.3}, {-2000.0, 0.075}, {0.0, 0.075}, {-300000.0, 0.2}}, 13 * kRate, 0.01);
    play::Options o;
    o.recording = rec.path.string();
    o.khz = 999;
    o.demodulator = "SAM";
    o.seconds = kAudioSeconds;
    o.out = (rec.dir / "out.wav").string();
    o.unpaced = true;
    play::Result r;
    for (auto _ : state) {
        try {
            r = play::run(o);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["audio_per_wall"] = r.audio_seconds / r.wall_seconds;
    state.counters["cpu_pct"] = 100.0 * r.cpu_seconds / r.audio_seconds;
    const char* stages[] = {"input_pct", "processing_pct", "output_pct", "carrier_pct"};
    for (std::size_t i = 0; i < r.stage_cpu_seconds.size(); ++i)
        state.counters[stages[i]] = 100.0 * r.stage_cpu_seconds[i] / r.audio_seconds;
}
BENCHMARK(BM_WholeChainUnpacedSam)->Iterations(1)->Unit(benchmark::kSecond);

// One second of recording through the VHQ resampler to the 48 kHz IF.
void BM_SoxrLowerBound(benchmark::State& state)
{
    constexpr std::size_t kBlock = 150000;
    soxr_resampler::StreamResampler r(kRate, 48000, 2, soxr_resampler::Quality::VHQ);
    std::vector<std::complex<float>> in(kBlock);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = std::polar(0.3f, float(n) * 0.01f);
    std::vector<float> out(2 * r.max_output_frames(kBlock));
    for (auto _ : state)
        benchmark::DoNotOptimize(r.process({reinterpret_cast<const float*>(in.data()), 2 * in.size()}, out));
    // seconds of CPU per second of recording, in percent
    state.counters["cpu_pct"] = benchmark::Counter(double(kBlock) / double(kRate) / 100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_SoxrLowerBound)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    return run_benchmarks(argc, argv);
}
