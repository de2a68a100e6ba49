// A play's start on a sound device: from opening the stream to the device
// taking its first buffer, through the output stage's sound process (kept
// from play to play, PortAudio started in it) against PortAudio called in
// the stage's own process, as before the sound process (that path is kept
// here only). Both run in one session, alternated, on ALSA's null device
// through a private ALSA configuration: "ratio" is the sound process's start
// over the in-process one (the goal: within the old cost, about 1).
#include "bench_main.h"
#include "radio/sound_process.h"
#include "runtime/process_context.h"

#include <portaudio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr unsigned long kFrames = 2400;  // the stage's 50 ms block

void wait_until(const std::atomic<int>& calls, int count)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (calls.load() < count) {
        if (Clock::now() > until)
            throw std::runtime_error("the device took no buffer");
        std::this_thread::yield();
    }
}

// Seconds from opening to the device's first buffer, through the sound process.
double start_through_process(sound_process::SoundProcess& process)
{
    std::atomic<int> calls = 0;
    const auto t0 = Clock::now();
    auto stream = process.open_stream(std::nullopt, 2, kRate, kFrames,
                                      [&](float* out, unsigned long frames, const auto*, const unsigned long*) {
                                          std::fill(out, out + 2 * frames, 0.0f);
                                          ++calls;
                                      });
    stream->start();  // the owner's first buffer, filled before the start
    wait_until(calls, 2);  // the next, once the device took the first
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stream->stop();
    stream->close();
    return seconds;
}

int count_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user)
{
    std::fill(static_cast<float*>(output), static_cast<float*>(output) + 2 * frames, 0.0f);
    ++*static_cast<std::atomic<int>*>(user);
    return paContinue;
}

// The same with PortAudio in this process, as the stage called it before.
double start_in_process()
{
    std::atomic<int> calls = 0;
    const auto t0 = Clock::now();
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info)
        throw std::runtime_error("no default output device");
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, kRate, kFrames, paNoFlag, &count_callback, &calls) < 0 ||
        Pa_StartStream(stream) < 0)
        throw std::runtime_error("the stream did not open");
    wait_until(calls, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    return seconds;
}

void BM_PlayStartToFirstBuffer(benchmark::State& state)
{
    if (Pa_Initialize() < 0) {
        state.SkipWithError("PortAudio did not start");
        return;
    }
    auto process = std::make_shared<sound_process::SoundProcess>();
    process->prepare();
    start_through_process(*process);  // both started once before they are timed
    start_in_process();
    std::vector<double> through, in;
    for (auto _ : state) {
        through.push_back(start_through_process(*process));
        in.push_back(start_in_process());
    }
    Pa_Terminate();
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["process_ms"] = 1000 * median(through);
    state.counters["in_process_ms"] = 1000 * median(in);
    state.counters["ratio"] = median(through) / median(in);
}
BENCHMARK(BM_PlayStartToFirstBuffer)->Iterations(30)->Unit(benchmark::kMillisecond);

// ALSA's default made its null device for this run only, whatever the machine's.
class PrivateAlsa {
public:
    PrivateAlsa()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrela_sound_bench_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        std::ofstream(folder_ / "alsa.conf") << "pcm.!default { type null }\n";
        ::setenv("ALSA_CONFIG_PATH", (folder_ / "alsa.conf").c_str(), 1);
    }
    ~PrivateAlsa() { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char** argv)
{
    // before the fork server starts, so that every worker takes it (a worker
    // finds it set and makes none of its own)
    std::optional<PrivateAlsa> alsa;
    if (!std::getenv("ALSA_CONFIG_PATH"))
        alsa.emplace();
    process_context::dispatch_worker(argc, argv);
    return run_benchmarks(argc, argv);
}
