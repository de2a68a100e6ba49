// The live I/Q writer at the rate of a wide receiver: 2 channels of 24-bit
// I/Q at 10 MS/s (120 MB/s of file bytes) through AsyncWriter, to disk under
// /tmp and to the RAM analysis buffer. Counters: MB/s of file bytes written
// (wall time from the first block to the end of close), "x_rsr200" that rate
// over the 24 MB/s of the RSR200, and "core_at_10MSps" the CPU time of the
// writer thread per second of I/Q written. Also the cost of one rotation with
// retention deleting one file.
#include "recordings/radio_iq_ram.h"
#include "recordings/radio_iq_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace radio_iq_writer;

constexpr std::int64_t kRate = 10000000;
constexpr std::int64_t kBlockFrames = 1 << 17;
constexpr int kBlocks = 76;  // about 1 s of I/Q per iteration: 120 MB of file bytes
constexpr double kRsr200BytesPerSecond = 24e6;

// A private folder, removed at exit.
struct BenchDir {
    BenchDir()
    {
        std::string templ = (fs::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        path = templ;
        fs::create_directories(path / "live");
        radio_iq_ram::use_folder(path / "live");
    }
    ~BenchDir()
    {
        radio_iq_ram::clear_all();
        radio_iq_ram::release_pool();
        radio_iq_ram::release_deleted();
        fs::remove_all(path);
    }
    fs::path path;
};

BenchDir& bench_dir()
{
    static BenchDir dir;
    return dir;
}

double cpu_seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::vector<Sample>> signal_block()
{
    std::vector<std::vector<Sample>> chans(2, std::vector<Sample>(kBlockFrames));
    for (std::int64_t i = 0; i < kBlockFrames; ++i) {
        const float phase = static_cast<float>(i) * 0.001f;
        chans[0][i] = {0.5f * std::cos(phase), 0.5f * std::sin(phase)};
        chans[1][i] = {0.25f * std::sin(phase), -0.25f * std::cos(phase)};
    }
    return chans;
}

void run_async(benchmark::State& state, bool in_ram)
{
    const auto chans = signal_block();
    const Channels block{chans[0], chans[1]};
    const fs::path folder = in_ram ? bench_dir().path / "live" : bench_dir().path / "disk";
    double wall = 0, writer_cpu = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        RotatingLinradWriter::Options o;
        o.in_ram = in_ram;
        o.clear_folder = true;
        o.limit_bytes = in_ram ? 2000000000 : 0;
        auto async = AsyncWriter(std::make_unique<RotatingLinradWriter>(folder, kRate, 7200000, 2, 24, o));
        async.open();
        const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), own0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks; ++b)
            frames += async.write(block);
        async.close();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        writer_cpu += (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - own0);
        state.PauseTiming();
        for (const fs::path& p : async.files()) {
            if (radio_iq_ram::is_ram_path(p))
                radio_iq_ram::delete_(p);
            else
                fs::remove(p);
        }
        state.ResumeTiming();
    }
    const double bytes = static_cast<double>(frames) * 12;
    state.counters["MB_per_s"] = bytes / wall / 1e6;
    state.counters["x_rsr200"] = bytes / wall / kRsr200BytesPerSecond;
    state.counters["core_at_10MSps"] = writer_cpu / (static_cast<double>(frames) / kRate);
}

void BM_AsyncWriterToDisk(benchmark::State& state) { run_async(state, false); }
void BM_AsyncWriterToRam(benchmark::State& state) { run_async(state, true); }

// One rotation with retention deleting the oldest file, beyond a plain write
// of the same block: tiny 30-second files at 1 kHz, every block rotates.
void BM_Rotation(benchmark::State& state)
{
    const bool rotate = state.range(0) != 0;
    const std::vector<Sample> samples(30000);
    const Channels block{samples};
    RotatingLinradWriter::Options o;
    o.file_minutes = rotate ? 0.5 : 60.0;
    o.limit_bytes = rotate ? 3 * (41 + 30000 * 4) : 0;
    const fs::path folder = bench_dir().path / "rotation";
    RotatingLinradWriter w(folder, 1000, 7200000, 1, 16, o);
    w.open();
    for (auto _ : state)
        w.write(block);
    w.close();
    fs::remove_all(folder);
    state.SetLabel(rotate ? "write with rotation" : "write without rotation");
}

// Packing alone: 2 channels to 24 bits; "core_at_10MSps" is its share of a core.
void BM_Pack24TwoChannels(benchmark::State& state)
{
    const auto chans = signal_block();
    const Channels block{chans[0], chans[1]};
    std::vector<std::uint8_t> out;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pack_into(block, kBlockFrames, 2, 24, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double iq_seconds = static_cast<double>(state.iterations() * kBlockFrames) / kRate;
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    state.counters["core_at_10MSps"] = elapsed / iq_seconds;
}

}  // namespace

BENCHMARK(BM_Pack24TwoChannels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsyncWriterToDisk)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncWriterToRam)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotation)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);
