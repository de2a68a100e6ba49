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
// - WiNRADiO: 16- and 32-bit samples from the ring converted to CS16, CS32
//   and CF32 (goal: at least 1 G values/s on one core, "Gvalues_per_s"); the
//   memcpy copies the bytes written.
// - SDRplay: the receive callback interleaving I and Q into slots as CS16 and
//   as CF32 (goal as above).
// - 60 s of a G65DDC at its top rate (80 MS/s) and of an RSP1A at 10 MS/s
//   through the test libraries, as CF32, with a reader that empties the ring
//   and sleeps 2 ms: "overflows" and "dropped" must be 0.
// - The empty readStream of both (goal: below 2 µs, "ns_per_read", without
//   allocation, "allocations").
#include "PerseusDriver.h"
#include "SdrplayDriver.hpp"
#include "SoapyAirspy.hpp"
#include "WinradioDriver.h"
#include "rsr200_core.h"
#include "scripted_perseus.h"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <thread>

extern "C" void fake_sdrplay_deliver(const char* serial, int tuner, unsigned int first, unsigned int count,
                                     const short* xi, const short* xq);

// Allocations of the whole program, for the empty read paths: malloc is
// this program's own, counting, over glibc's.
std::atomic<long long> g_allocations{0};
extern "C" void* __libc_malloc(size_t n);
extern "C" void* malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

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

namespace {

// The plug-ins' informational lines stay out of the figures.
const bool g_quiet = (SoapySDR::setLogLevel(SOAPY_SDR_WARNING), true);

// A test receiver script in a file of this run, named by OSTRELA_FAKE_DEVICES.
class Script {
public:
    explicit Script(const std::string& text)
        : path_("/tmp/ostrela-bench-ddc-" + std::to_string(::getpid()) + ".txt")
    {
        std::ofstream(path_) << text;
        ::setenv("OSTRELA_FAKE_DEVICES", path_.c_str(), 1);
    }
    ~Script() { std::remove(path_.c_str()); }

private:
    std::string path_;
};

// A WiNRADiO model whose API library is the test library of that model.
wr_model fake_model(const char* key)
{
    static std::string libraries[6];
    wr_model m = *wr_model_by_key(key);
    libraries[m.id] = std::string(OSTRELA_TEST_FAKES_DIR "/") + m.api_library;
    m.api_library = libraries[m.id].c_str();
    return m;
}

using DeliverFn = void (*)(int32_t, const void*, uint32_t, uint32_t);

void BM_WinradioConversion(benchmark::State& state)
{
    const auto bits = static_cast<uint32_t>(state.range(0));
    const auto format = static_cast<uint32_t>(state.range(1));
    Script script("g33ddc serial=A1 paced=0 ddc=2000000:1600000:" + std::to_string(bits) + "\n");
    const wr_model model = fake_model("g33ddc");
    wr_core* core = nullptr;
    if (const int32_t rc = wr_core_open(&model, "A1", 64 << 20, &core); rc != WR_OK) {
        state.SkipWithError(wrErrorText(rc).c_str());
        return;
    }
    wr_core_start(core, 8192);
    auto deliver = reinterpret_cast<DeliverFn>(dlsym(dlopen(model.api_library, RTLD_NOW), "fake_winradio_deliver"));
    constexpr uint32_t kSets = 8192, kBuffers = 64;  // 524288 sample sets
    std::vector<uint8_t> buffer(kSets * bits / 4, 1);
    std::vector<uint8_t> out(static_cast<size_t>(kSets) * kBuffers * wr_core_format_bytes(format));
    double busy = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBuffers; ++b)
            deliver(0, buffer.data(), kSets, bits);
        const double t0 = thread_cpu_seconds();
        benchmark::DoNotOptimize(wr_core_read(core, out.data(), kSets * kBuffers, format, 0, nullptr));
        busy += thread_cpu_seconds() - t0;
        benchmark::ClobberMemory();
    }
    const double per_read = busy / static_cast<double>(state.iterations());
    state.counters["Gvalues_per_s"] = 2.0 * kSets * kBuffers / per_read / 1e9;
    state.counters["vs_memcpy"] = per_read / memcpy_seconds(out.size(), 20);
    wr_core_close(core);
}
BENCHMARK(BM_WinradioConversion)
    ->ArgNames({"bits", "format"})
    ->ArgsProduct({{16, 32}, {WR_FORMAT_CS16, WR_FORMAT_CS32, WR_FORMAT_CF32}})
    ->Unit(benchmark::kMillisecond);

void BM_SdrplayInterleave(benchmark::State& state)
{
    const bool cf32 = state.range(0) != 0;
    Script script("sdrplay serial=1A hw=255 paced=0\n");
    SdrplayDriver dev(SoapySDR::Kwargs{{"serial", "1A"}});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, cf32 ? SOAPY_SDR_CF32 : SOAPY_SDR_CS16, {}, {});
    dev.activateStream(stream, 0, 0, 0);
    size_t handle = 0;
    const void* slots[1] = {nullptr};
    int flags = 0;
    long long time = 0;
    dev.acquireReadBuffer(stream, handle, slots, flags, time, 0);  // asks for the drain
    constexpr unsigned kLength = 20480, kBlocks = 23;
    std::vector<short> xi(kLength, 100), xq(kLength, -100);
    unsigned first = 0;
    double busy = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        for (unsigned b = 0; b < kBlocks; ++b, first += kLength)
            fake_sdrplay_deliver("1A", 1, first, kLength, xi.data(), xq.data());
        busy += thread_cpu_seconds() - t0;
        while (dev.acquireReadBuffer(stream, handle, slots, flags, time, 0) > 0)
            dev.releaseReadBuffer(stream, handle);
    }
    const double per_round = busy / static_cast<double>(state.iterations());
    state.counters["Gvalues_per_s"] = 2.0 * kLength * kBlocks / per_round / 1e9;
    state.counters["vs_memcpy"] = per_round / (memcpy_seconds(kLength * (cf32 ? 8 : 4), 400) * kBlocks);
    dev.closeStream(stream);
}
BENCHMARK(BM_SdrplayInterleave)->ArgName("cf32")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reads everything there is, then sleeps 2 ms.
struct Polled {
    long long samples = 0;
    int overflows = 0;
    double reading = 0;
};
// Streams CF32 for `seconds` with reads of `chunk` samples and reports.
void poll_for(benchmark::State& state, SoapySDR::Device& dev, int seconds, size_t chunk)
{
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.activateStream(stream, 0, 0, 0);
    std::vector<float> buffer(2 * chunk);
    void* buffs[] = {buffer.data()};
    Polled p;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        const double t0 = thread_cpu_seconds();
        for (;;) {
            int flags = 0;
            long long time = 0;
            const int n = dev.readStream(stream, buffs, chunk, flags, time, 0);
            if (n == SOAPY_SDR_OVERFLOW)
                ++p.overflows;
            else if (n > 0)
                p.samples += n;
            else
                break;
        }
        p.reading += thread_cpu_seconds() - t0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    dev.closeStream(stream);
    state.counters["overflows"] = p.overflows;
    state.counters["Msps"] = p.samples / 1e6 / seconds;
    state.counters["reader_core_percent"] = 100.0 * p.reading / seconds;
    state.counters["vs_memcpy"] =
        p.reading / (memcpy_seconds(chunk * 8, 50) * static_cast<double>(p.samples) / static_cast<double>(chunk));
}

void BM_WinradioG65TopRateFor60Seconds(benchmark::State& state)
{
    Script script("g65ddc serial=E1 ddc=80000000:64000000:16\n");
    const wr_model model = fake_model("g65ddc");
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        WinradioDriver dev(model, {{"serial", "E1"}});
        poll_for(state, dev, seconds, 262144);
        state.counters["dropped"] = std::stod(dev.readSensor("samples_dropped"));
    }
}
BENCHMARK(BM_WinradioG65TopRateFor60Seconds)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SdrplayTenMegasamplesFor60Seconds(benchmark::State& state)
{
    Script script("sdrplay serial=1A hw=255\n");
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SdrplayDriver dev(SoapySDR::Kwargs{{"serial", "1A"}});
        dev.setSampleRate(SOAPY_SDR_RX, 0, 10e6);
        poll_for(state, dev, seconds, 20480);
    }
}
BENCHMARK(BM_SdrplayTenMegasamplesFor60Seconds)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

void empty_reads(benchmark::State& state, SoapySDR::Device& dev, SoapySDR::Stream* stream)
{
    std::vector<float> buffer(2 * 1024);
    void* buffs[] = {buffer.data()};
    long long reads = 0;
    const long long before = g_allocations.load();
    const double t0 = thread_cpu_seconds();
    for (auto _ : state) {
        int flags = 0;
        long long time = 0;
        benchmark::DoNotOptimize(dev.readStream(stream, buffs, 1024, flags, time, 0));
        ++reads;
    }
    state.counters["ns_per_read"] = (thread_cpu_seconds() - t0) * 1e9 / static_cast<double>(reads);
    state.counters["allocations_per_read"] = static_cast<double>(g_allocations.load() - before) / static_cast<double>(reads);
}

void BM_WinradioEmptyRead(benchmark::State& state)
{
    Script script("g33ddc serial=A1 paced=0\n");
    WinradioDriver dev(fake_model("g33ddc"), {{"serial", "A1"}});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.activateStream(stream, 0, 0, 0);
    empty_reads(state, dev, stream);
    dev.closeStream(stream);
}
BENCHMARK(BM_WinradioEmptyRead);

void BM_SdrplayEmptyRead(benchmark::State& state)
{
    Script script("sdrplay serial=1A hw=255 paced=0\n");
    SdrplayDriver dev(SoapySDR::Kwargs{{"serial", "1A"}});
    auto* stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    dev.activateStream(stream, 0, 0, 0);
    std::vector<float> buffer(2 * 1024);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long time = 0;
    dev.readStream(stream, buffs, 1024, flags, time, 0);      // asks for the drain
    fake_sdrplay_deliver("1A", 1, 0, 100, nullptr, nullptr);  // drains; no slot is ready
    empty_reads(state, dev, stream);
    dev.closeStream(stream);
}
BENCHMARK(BM_SdrplayEmptyRead);

}  // namespace
