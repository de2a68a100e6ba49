// The driver plug-ins' data paths, each against a memcpy of the same bytes in
// the same run ("vs_memcpy" is the path's time over memcpy's). Times are the
// CPU time of the measuring thread, so that the figures are those of one core
// also on a busy machine:
// - Perseus: 24-bit samples from the ring converted to CF32 (goal: at least
//   200 MS/s on one core, "Msps").
// - RSR200: completed reads of 4096-byte packets processed into the ring and
//   read out as CF32 (goal: at least 1 GB/s, "GBps"; the USB 3 link carries
//   400 MB/s); the memcpy copies the same reads into a buffer of the ring's
//   size, one after the other, as the packets go into the ring.
// - Airspy R2 at 10 MS/s CF32 through the test libairspy for 60 s, with a
//   reader that sleeps 2 ms between reads: "overflows" must be 0;
//   "reader_core_percent" is the share of one core the reads cost (CPU time
//   of the reading thread), "vs_memcpy" that CPU time over memcpy's.
#include "PerseusDriver.h"
#include "SoapyAirspy.hpp"
#include "rsr200_core.h"
#include "scripted_perseus.h"

#include <SoapySDR/Formats.hpp>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One memcpy of `bytes` into a destination of `span` bytes, at successive
// places; CPU seconds a copy.
double memcpy_seconds(size_t bytes, int repeats, size_t span = 0)
{
    span = std::max(span, bytes);
    std::vector<uint8_t> from(bytes, 1), to(span, 0);
    size_t at = 0;
    const double t0 = thread_cpu_seconds();
    for (int i = 0; i < repeats; ++i) {
        std::memcpy(to.data() + at, from.data(), bytes);
        benchmark::ClobberMemory();
        at = at + 2 * bytes <= span ? at + bytes : 0;
    }
    return (thread_cpu_seconds() - t0) / repeats;
}

void BM_PerseusConversion(benchmark::State& state)
{
    ScriptedPerseus scripted;
    perseus_core_device* dev = nullptr;
    perseus_core_options options{nullptr, 0, 4 << 20};
    perseus_core_open(&options, &dev);
    perseus_core_start(dev);
    constexpr int kTransfers = 300;  // 3.7 MB, 614400 samples
    constexpr int kSamples = kTransfers * 2048;
    std::vector<float> out(2 * kSamples);
    double busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kTransfers; ++i)
            scripted.deliver(2048, static_cast<uint32_t>(i));
        state.ResumeTiming();
        const double t0 = thread_cpu_seconds();
        benchmark::DoNotOptimize(perseus_core_read(dev, out.data(), kSamples, PERSEUS_FORMAT_CF32, 0, nullptr));
        busy += thread_cpu_seconds() - t0;
    }
    const double per_read = busy / static_cast<double>(state.iterations());
    state.counters["Msps"] = kSamples / per_read / 1e6;
    state.counters["vs_memcpy"] = per_read / memcpy_seconds(kSamples * 6, 20);
    perseus_core_close(dev);
}
BENCHMARK(BM_PerseusConversion)->Unit(benchmark::kMillisecond);

void BM_Rsr200PacketsAndRing(benchmark::State& state)
{
    rsr200_device* dev = rsr200_open_detached(64 << 20);
    constexpr int kPackets = 16;  // one 64 KiB read
    std::vector<uint8_t> read(4096 * kPackets, 0);
    uint32_t number = 0;
    std::vector<float> out(2 * 1020 * kPackets);
    void* buffers[] = {out.data()};
    double busy = 0;
    const int reads = 64;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        for (int r = 0; r < reads; ++r) {
            for (int p = 0; p < kPackets; ++p) {
                std::memcpy(&read[4096 * static_cast<size_t>(p)], &number, 4);
                ++number;
            }
            rsr200_process_read(dev, read.data(), static_cast<uint32_t>(read.size()));
            benchmark::DoNotOptimize(rsr200_read(dev, buffers, 1020 * kPackets, RSR200_FORMAT_CF32, 0, nullptr));
        }
        busy += thread_cpu_seconds() - t0;
    }
    const double bytes = 4096.0 * kPackets * reads * static_cast<double>(state.iterations());
    state.counters["GBps"] = bytes / busy / 1e9;
    state.counters["vs_memcpy"] = (busy / static_cast<double>(state.iterations())) /
                                  (memcpy_seconds(4096 * kPackets, 4096, 128 << 20) * reads);
    rsr200_close(dev);
}
BENCHMARK(BM_Rsr200PacketsAndRing)->Unit(benchmark::kMillisecond);

void BM_AirspyR2TenMegasamplesFor60Seconds(benchmark::State& state)
{
    const std::string script = "/tmp/ostrela-bench-airspy-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(script) << "airspy serial=1 rates=10000000,2500000\n";
    ::setenv("OSTRELA_FAKE_DEVICES", script.c_str(), 1);
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        AirspyDriver dev(SoapySDR::Kwargs{});
        auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
        dev.setSampleRate(SOAPY_SDR_RX, 0, 10e6);
        dev.activateStream(stream, 0, 0, 0);
        std::vector<float> buffer(2 * 65536);
        void* buffs[] = {buffer.data()};
        long long samples = 0;
        int overflows = 0;
        double reading = 0;  // CPU time of the reading thread inside readStream
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            int flags = 0;
            long long time = 0;
            const double t0 = thread_cpu_seconds();
            const int n = dev.readStream(stream, buffs, 65536, flags, time, 100000);
            reading += thread_cpu_seconds() - t0;
            if (n == SOAPY_SDR_OVERFLOW)
                ++overflows;
            else if (n > 0)
                samples += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        dev.deactivateStream(stream, 0, 0);
        dev.closeStream(stream);
        state.counters["overflows"] = overflows;
        state.counters["Msps"] = samples / 1e6 / seconds;
        state.counters["reader_core_percent"] = 100.0 * reading / seconds;
        state.counters["vs_memcpy"] = reading / (memcpy_seconds(65536 * 8, 50) * static_cast<double>(samples) / 65536);
    }
    std::remove(script.c_str());
}
BENCHMARK(BM_AirspyR2TenMegasamplesFor60Seconds)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
