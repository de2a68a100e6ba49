// The whole radio chain (input, processing and output stage processes) on a
// 2 MS/s 16-bit recording in SAM through ostrela-play's library, unpaced
// (seconds of audio per second of wall time, CPU per second of audio) and
// paced by the timer (% of one core, each stage's share), against the lower
// bound of the input stage's resampling from 2 MS/s alone (half-band
// decimators and libsoxr VHQ), back to back and paced as the input stage calls
// it, in the same run; and libsoxr VHQ from 2 MS/s alone, as the stage
// resampled before the decimators.
#include "bench_main.h"
#include "bench_recording.h"
#include "dsp/soxr_resampler.h"
#include "play.h"
#include "runtime/process_context.h"
#include "synth.h"

#include <chrono>
#include <complex>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kRate = BenchRecording::kRate;

// 999 kHz carrier, 50 % AM with 1 kHz, and a neighbour; long enough for the
// longest run below, made once.
const BenchRecording& recording()
{
    static const BenchRecording rec({{-1000.0, 0.3}, {-2000.0, 0.075}, {0.0, 0.075}, {-300000.0, 0.2}},
                                    33 * kRate, 0.01);
    return rec;
}

play::Result play_sam(double seconds, bool unpaced)
{
    const auto& rec = recording();
    play::Options o;
    o.recording = rec.path.string();
    o.khz = 999;
    o.demodulator = "SAM";
    o.seconds = seconds;
    o.out = (rec.dir / "out.wav").string();
    o.unpaced = unpaced;
    return play::run(o);
}

const char* const kStageCounters[] = {"input_pct", "processing_pct", "output_pct", "carrier_pct"};

// Runs of `shorter` and `longer` seconds of audio: the figures of the longer
// run, and the CPU that the extra seconds cost ("marginal"), which leaves out
// starting and stopping the four processes.
void report_runs(benchmark::State& state, double shorter, double longer, bool unpaced)
{
    play::Result a, b;
    for (auto _ : state) {
        try {
            a = play_sam(shorter, unpaced);
            b = play_sam(longer, unpaced);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double extra = b.audio_seconds - a.audio_seconds;
    if (unpaced) {
        state.counters["audio_per_wall"] = b.audio_seconds / b.wall_seconds;
        state.counters["marginal_audio_per_wall"] = extra / (b.wall_seconds - a.wall_seconds);
        state.counters["cpu_pct"] = 100.0 * b.cpu_seconds / b.audio_seconds;
    }
    // paced, a second of audio is a second of wall time: % of one core
    state.counters["marginal_cpu_pct"] = 100.0 * (b.cpu_seconds - a.cpu_seconds) / extra;
    for (std::size_t i = 0; i < b.stage_cpu_seconds.size(); ++i)
        state.counters[kStageCounters[i]] = 100.0 * (b.stage_cpu_seconds[i] - a.stage_cpu_seconds[i]) / extra;
}

// The whole chain unpaced: 10 s and 30 s of audio.
void BM_WholeChainUnpacedSam(benchmark::State& state)
{
    report_runs(state, 10, 30, true);
}
BENCHMARK(BM_WholeChainUnpacedSam)->Iterations(1)->Unit(benchmark::kSecond);

// The whole chain paced by the timer: 4 s and 12 s of audio.
void BM_WholeChainPacedSam(benchmark::State& state)
{
    report_runs(state, 4, 12, false);
}
BENCHMARK(BM_WholeChainPacedSam)->Iterations(1)->Unit(benchmark::kSecond);

constexpr std::size_t kBlock = 150000;  // the input stage's read at 2 MS/s

// The input stage's resampler, or libsoxr alone, over one block of recording.
struct StageResampler {
    soxr_resampler::IqResampler r{double(kRate), 48000, soxr_resampler::Quality::VHQ};
    std::vector<std::complex<float>> out = std::vector<std::complex<float>>(r.max_output(kBlock));
    std::size_t process(const std::vector<std::complex<float>>& in) { return r.process(in, out); }
};

struct SoxrAlone {
    soxr_resampler::StreamResampler r{double(kRate), 48000, 2, soxr_resampler::Quality::VHQ};
    std::vector<float> out = std::vector<float>(2 * r.max_output_frames(kBlock));
    std::size_t process(const std::vector<std::complex<float>>& in)
    {
        return r.process({reinterpret_cast<const float*>(in.data()), 2 * in.size()}, out);
    }
};

std::vector<std::complex<float>> hf_block()
{
    std::vector<std::complex<float>> in(kBlock);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = std::polar(0.3f, float(n) * 0.01f);
    return in;
}

// One second of recording to the 48 kHz IF.
template <typename Resampler>
void BM_LowerBound(benchmark::State& state)
{
    Resampler r;
    const auto in = hf_block();
    for (auto _ : state)
        benchmark::DoNotOptimize(r.process(in));
    // seconds of CPU per second of recording, in percent
    state.counters["cpu_pct"] = benchmark::Counter(double(kBlock) / double(kRate) / 100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_LowerBound<StageResampler>)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LowerBound<SoxrAlone>)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The same resampling paced as the input stage does it: one block of
// recording at a time, each when the recording has reached it.
template <typename Resampler>
void BM_LowerBoundPaced(benchmark::State& state)
{
    const auto period = std::chrono::duration<double>(double(kBlock) / double(kRate));
    Resampler r;
    const auto in = hf_block();
    r.process(in);  // builds the filters
    double cpu = 0;
    auto due = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(due);
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        const double before = thread_cpu_seconds();
        benchmark::DoNotOptimize(r.process(in));
        cpu += thread_cpu_seconds() - before;
    }
    state.counters["cpu_pct"] = 100.0 * cpu / (double(state.iterations()) * period.count());
}
BENCHMARK(BM_LowerBoundPaced<StageResampler>)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBoundPaced<SoxrAlone>)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    return run_benchmarks(argc, argv);
}
