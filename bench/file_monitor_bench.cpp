// File Monitor delivery at 10 MS/s 16-bit: a writer thread grows a Linrad
// recording in real time (20 ms bursts, as recording programs write), and a
// loop shaped like the input stage's (blocks taken until none is due, then
// its pause: 2 ms, or less when the next block falls due sooner) takes the
// FileMonitorSource's blocks.
//   core_percent   CPU time of the reading thread per second of signal
//                  (the source and the loop's wake-ups)
//   source_percent time inside read_block per second of signal
//   delay_*_ms     from the moment a block is due to read_block handing it
//                  out: the stage's pause plus the source's own work
//   read_ms        time inside read_block for a block handed out
//   raw_read_ms    the native reader alone on the same blocks, read again
//                  one after another (the lower bound of read_ms)
#include "devices/radio_file_source.h"
#include "native/ostrela_lib.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kRate = 10000000;
constexpr std::int64_t kBlock = 125000;  // the stage's live block at 10 MS/s: 12.5 ms
constexpr std::int64_t kBurst = kRate / 50;

double now_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class GrowingFile {
public:
    explicit GrowingFile(const fs::path& folder)
    {
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = kRate;
        r.signal.tones = {{12345, 0.3, 0, 0}};
        r.signal.noise_rms = 0.01;
        r.signal.frames = 2 * kRate;  // two seconds before the session starts
        r.file_name = "growing.raw";
        path_ = synth::write_recording(folder, r);
        burst_ = synth::encode(r.signal, r.kind, 0, kBurst);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        thread_ = std::thread([this] {
            const auto began = std::chrono::steady_clock::now();
            for (int n = 1; !stop_; ++n) {
                std::this_thread::sleep_until(began + std::chrono::milliseconds(20 * n));
                if (::write(fd_, burst_.data(), burst_.size()) != static_cast<ssize_t>(burst_.size()))
                    return;
            }
        });
    }
    ~GrowingFile()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    synth::Bytes burst_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FileMonitorDeliveryAt10MSps16Bit(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("ostrela-bench-fm-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    double core_seconds = 0, signal_seconds = 0, read_seconds = 0, raw_seconds = 0;
    std::vector<double> delays;
    std::int64_t blocks = 0;
    {
        GrowingFile file(folder);
        double last_clock = 0;
        radio_file_source::FileMonitorSource source(
            {{"source", "file_monitor"}, {"path", file.path().string()}, {"channels", {0}}},
            [&last_clock] { return last_clock = now_seconds(); });
        source.open(kRate, 1000000);
        source.set_block_size(kBlock);
        source.start();
        const double anchor = last_clock;
        std::int64_t delivered = 0;
        for (auto _ : state) {
            const double cpu0 = thread_cpu_seconds();
            const double end = now_seconds() + 1.0;
            std::int64_t frames = 0;
            while (now_seconds() < end) {
                for (;;) {
                    const double t0 = now_seconds();
                    const auto block = source.read_block();
                    const double t1 = now_seconds();
                    if (!block)
                        break;
                    benchmark::DoNotOptimize(block->channels->front().data());
                    delivered += kBlock;
                    frames += kBlock;
                    read_seconds += t1 - t0;
                    delays.push_back(t1 - (anchor + static_cast<double>(delivered) / kRate));
                    ++blocks;
                }
                // the stage's pause: 2 ms, or until the next block is due
                std::this_thread::sleep_for(std::min(
                    std::chrono::duration<double>(0.002),
                    std::chrono::duration<double>(std::max(0.0, source.seconds_until_due().value_or(0.002)))));
            }
            core_seconds += thread_cpu_seconds() - cpu0;
            signal_seconds += static_cast<double>(frames) / kRate;
        }
        source.close();

        // the native reader alone on the blocks just read, one after another
        auto handle = ostrela_lib::io_file_open(file.path(), 2, 0);
        std::vector<float> out(2 * kBlock);
        const std::int64_t repeats = std::min<std::int64_t>(blocks, 200);
        const std::int64_t first = source.position() - repeats * kBlock;
        const double t0 = now_seconds();
        for (std::int64_t i = 0; i < repeats; ++i)
            ostrela_lib::io_file_read(handle, static_cast<std::uint64_t>(41 + (first + i * kBlock) * 4), 2 * kBlock, out);
        raw_seconds = (now_seconds() - t0) / static_cast<double>(repeats);
    }
    fs::remove_all(folder);
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) { return delays.empty() ? 0.0 : delays[std::size_t(q * double(delays.size() - 1))]; };
    double mean = 0;
    for (const double d : delays)
        mean += d;
    mean = delays.empty() ? 0.0 : mean / double(delays.size());
    state.counters["core_percent"] = signal_seconds > 0 ? 100.0 * core_seconds / signal_seconds : 0.0;
    state.counters["delay_mean_ms"] = 1e3 * mean;
    state.counters["delay_p99_ms"] = 1e3 * at(0.99);
    state.counters["delay_max_ms"] = 1e3 * at(1.0);
    state.counters["source_percent"] = signal_seconds > 0 ? 100.0 * read_seconds / signal_seconds : 0.0;
    state.counters["read_ms"] = blocks ? 1e3 * read_seconds / double(blocks) : 0.0;
    state.counters["raw_read_ms"] = 1e3 * raw_seconds;
    state.SetItemsProcessed(blocks * kBlock);
}
BENCHMARK(BM_FileMonitorDeliveryAt10MSps16Bit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
