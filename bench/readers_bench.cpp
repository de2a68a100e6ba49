// Throughput of every sample reader kind from the page cache, and its ratio
// to plain pread of the same bytes in the same block size ("vs_pread").
#include "native/ostrela_lib.h"
#include "recordings/planned_reader.h"
#include "recordings/sdr_data_file.h"

#include "synth.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The unit of every read and planned window. File lengths are whole multiples of it, which run
// relies on when it divides by the number of blocks.
constexpr std::int64_t kBlockFrames = 65536;
constexpr std::int64_t kFileBytes = 32 << 20;

// What both sides of a comparison need: format and frames for the reader, data_start and
// data_bytes for pread, which knows nothing of the header.
struct File {
    std::filesystem::path path;
    std::string format;
    std::int64_t frames = 0;
    std::int64_t data_start = 0;
    std::int64_t data_bytes = 0;
};

// A private folder for the recordings, removed at exit.
struct BenchDir {
    BenchDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        path = templ;
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// The folder is made on the first call, so a run that needs no recording creates none.
const std::filesystem::path& bench_dir()
{
    static const BenchDir dir;
    return dir.path;
}

// Writes each pair of format and sample kind once and hands out the stored entry afterwards. The
// four benchmarks on 16 bit Rcvr data thus share one file, and writing it stays outside their
// timed loops.
const File& file(synth::Format format, synth::SampleKind kind)
{
    static std::map<std::pair<int, int>, File> files;
    const auto key = std::make_pair(static_cast<int>(format), static_cast<int>(kind));
    if (auto it = files.find(key); it != files.end()) return it->second;
    synth::Recording r;
    r.format = format;
    r.kind = kind;
    r.signal.sampling_rate_hz = format == synth::Format::Rxw ? 2000000 : 2000000;
    // Bytes for one I/Q pair. Two packed 18 bit values take 36 bits, or 4.5 bytes, which is why
    // this is a double; the other kinds take twice their whole sample size.
    const double bytes_per_frame = kind == synth::SampleKind::LINRAD_18 ? 4.5 : 2.0 * [&] {
        switch (kind) {
        case synth::SampleKind::PCM_16: return 2;
        case synth::SampleKind::PCM_24: return 3;
        default: return 4;
        }
    }();
    // Cut to whole blocks. At 4.5 bytes a frame, 32 MiB holds 7456540 frames, which become 113
    // blocks or 7405568 frames.
    r.signal.frames = static_cast<std::int64_t>(kFileBytes / bytes_per_frame) / kBlockFrames * kBlockFrames;
    r.signal.tones = {{12345.0, 0.5, 0.0, -1}};
    r.rxw_frames_per_block = 16384;
    r.file_name = "bench" + std::to_string(key.first) + "_" + std::to_string(key.second) +
                  (format == synth::Format::Rcvr ? ".wav" : format == synth::Format::Rxw ? ".rxw" : ".raw");
    // This name spells out the sampling rate set above, so the two have to change together.
    if (format == synth::Format::Iq) r.file_name = "iq_float_sr2000000_dt20240315-180000z.raw";
    const auto path = synth::write_recording(bench_dir(), r);
    const sdr_wav_header::SdrWavHeader h(path);
    File f{path, *h.format, *h.frames, *h.data_start_pos, 0};
    // Counts everything from the first sample byte to the end of the file, so pread covers that
    // whole stretch.
    f.data_bytes = h.file_size_bytes - f.data_start;
    return files[key] = f;
}

// Seconds for one pass of pread over the data in blocks of `block_bytes`.
double pread_pass(const File& f, std::int64_t block_bytes)
{
    static std::vector<char> buffer;
    buffer.resize(static_cast<std::size_t>(block_bytes));
    // Opened before the clock starts and closed after it is read, so only the reads are timed. A
    // failed open gives -1, and the first pread then aborts.
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto t0 = Clock::now();
    for (std::int64_t pos = f.data_start; pos < f.data_start + f.data_bytes; pos += block_bytes) {
        // The last block is clipped to the end of the data; without that the check below would
        // take a short read there for an error.
        const auto n = static_cast<std::size_t>(std::min(block_bytes, f.data_start + f.data_bytes - pos));
        if (::pread(fd, buffer.data(), n, pos) != static_cast<ssize_t>(n)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    return s;
}

// pread and the reader take turns, one pass each, so both see the same
// machine state (load on the shared cores, what the file has left in L3).
template <class Pass>
void run(benchmark::State& state, const File& f, Pass pass)
{
    // Bytes that correspond to one block of frames, so pread makes requests of the same size as
    // the reader: 262144 for 16 bit I/Q. The file must hold at least one block, or this divides by
    // zero.
    const std::int64_t block_bytes = f.data_bytes / (f.frames / kBlockFrames);
    pread_pass(f, block_bytes);  // into the page cache
    pass();                      // warm-up: opens
    double pread_s = 0;
    double reader_s = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        // Keeps the pread pass out of the time the library reports; its seconds go only into the
        // ratio.
        state.PauseTiming();
        pread_s += pread_pass(f, block_bytes);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        pass();
        reader_s += std::chrono::duration<double>(Clock::now() - t0).count();
        ++passes;
    }
    state.SetBytesProcessed(passes * f.data_bytes);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(passes * f.frames), benchmark::Counter::kIsRate);
    // Both sums cover the same number of passes, so their quotient needs no scaling. A value of
    // 0.5 means the reader took twice as long as pread.
    state.counters["vs_pread"] = pread_s / reader_s;
}

// Reads the file front to back through one reader that stays open over all passes. Without a value
// in prefetch it runs as the sync cases, with one block as the readahead cases.
void sequential(benchmark::State& state, synth::Format format, synth::SampleKind kind, std::optional<std::int64_t> prefetch)
{
    const File& f = file(format, kind);
    auto reader = sdr_data_file::get_data_file(f.path, f.format, nullptr, prefetch, true, 4);
    run(state, f, [&] {
        // The previous pass left the reader at the end of the data.
        reader->seek(0);
        for (std::int64_t done = 0; done < f.frames; done += kBlockFrames) {
            const auto s = reader->read(kBlockFrames, "ab");
            benchmark::DoNotOptimize(s.data);
        }
    });
}

// The native synchronous reader alone, for the readers' own overhead.
void native_wav16(benchmark::State& state)
{
    const File& f = file(synth::Format::Rcvr, synth::SampleKind::PCM_16);
    auto handle = ostrela_lib::io_file_open(f.path, 2, 0);
    std::vector<float> out(kBlockFrames * 2);
    run(state, f, [&] {
        for (std::int64_t done = 0; done < f.frames; done += kBlockFrames)
            ostrela_lib::io_file_read(handle, static_cast<std::uint64_t>(f.data_start + done * 4), out.size(), out);
        benchmark::DoNotOptimize(out.data());
    });
}

// Reads the same blocks as the sequential 16 bit cases, but with the whole list of windows given
// up front.
void planned(benchmark::State& state)
{
    const File& f = file(synth::Format::Rcvr, synth::SampleKind::PCM_16);
    std::vector<sdr_data_file::Window> windows;
    // Windows lie end to end without gaps, 128 of them for the 16 bit file, so the bytes match
    // those of the pread pass.
    for (std::int64_t pos = 0; pos < f.frames; pos += kBlockFrames) windows.push_back({pos, kBlockFrames});
    run(state, f, [&] {
        // Made anew in each pass, so its set-up and teardown count in the measured time, unlike in
        // sequential, where the reader is opened once.
        auto reader = sdr_data_file::get_planned_data_file(f.path, f.format, nullptr, windows, 4, true);
        for (std::size_t i = 0; i < windows.size(); ++i) benchmark::DoNotOptimize(reader->read(i, "ab").data);
    });
}

using synth::Format;
using synth::SampleKind;

// Wall time is used throughout, since time spent waiting or in other threads would not show in the
// CPU time of this one.
BENCHMARK(native_wav16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, wav16_sync, Format::Rcvr, SampleKind::PCM_16, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, wav16_readahead, Format::Rcvr, SampleKind::PCM_16, kBlockFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, wav24_sync, Format::Rcvr, SampleKind::PCM_24, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, float_sync, Format::Iq, SampleKind::FLOAT, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, linrad18_sync, Format::Linrad, SampleKind::LINRAD_18, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, linrad18_readahead, Format::Linrad, SampleKind::LINRAD_18, kBlockFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sequential, rxw, Format::Rxw, SampleKind::PCM_32, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(planned)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
