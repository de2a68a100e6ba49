// Throughput of the RAM readers over a 32 MiB Linrad file in shared memory,
// and its ratio to memcpy of the same bytes in the same block size ("vs_memcpy").
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include "synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Frames per read. File lengths are cut to a multiple of this, so every read of a pass asks for a
// full block.
constexpr std::int64_t kBlockFrames = 65536;
constexpr std::int64_t kFileBytes = 32 << 20;

// One recording held twice: path names the RAM file the reader opens, bytes is the same content on
// the heap as the source for memcpy_pass.
struct File {
    std::filesystem::path path;
    std::string format;
    std::int64_t frames = 0;
    std::vector<std::uint8_t> bytes;
};

// A private folder for the recordings and the RAM files, removed at exit.
struct BenchDir {
    BenchDir()
    {
        // mkdtemp overwrites the XXXXXX in place, so it needs a string of its own that may be
        // changed.
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        path = templ;
        radio_iq_ram::use_folder(path);
    }
    ~BenchDir()
    {
        // The RAM files live under this folder, so they are cleared before the folder itself goes.
        radio_iq_ram::clear_all();
        std::filesystem::remove_all(path);
    }
    std::filesystem::path path;
};

const std::filesystem::path& bench_dir()
{
    static const BenchDir dir;
    return dir.path;
}

// Builds the recording of one sample kind on first use and keeps it. The benchmark library may
// call a benchmark function several times to settle its iteration count, and later calls get the
// stored entry. References stay valid because a std::map does not move its nodes.
const File& file(synth::SampleKind kind)
{
    static std::map<int, File> files;
    if (auto it = files.find(static_cast<int>(kind)); it != files.end()) return it->second;
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.kind = kind;
    r.signal.sampling_rate_hz = 2000000;
    r.signal.num_iq_channels = 2;
    // Two IQ channels of two components each: 4 x 2 bytes for 16 bit, 4 x 3 for 24 bit.
    const int bytes_per_frame = kind == synth::SampleKind::PCM_16 ? 8 : 12;
    // Rounds down to whole blocks: 16 bit gives 4194304 frames, exactly 64 blocks; 24 bit gives
    // 2796202, cut to 42 blocks or 2752512 frames.
    r.signal.frames = kFileBytes / bytes_per_frame / kBlockFrames * kBlockFrames;
    r.signal.tones = {{12345.0, 0.5, 0.0, -1}};
    r.file_name = "disk" + std::to_string(static_cast<int>(kind)) + ".raw";
    const auto disk = synth::write_recording(bench_dir() / "disk", r);
    std::ifstream in(disk, std::ios::binary);
    File f;
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    f.path = bench_dir() / ("ram" + std::to_string(static_cast<int>(kind)) + ".raw");
    radio_iq_ram::create(f.path, static_cast<std::int64_t>(f.bytes.size())).write(f.bytes);
    const sdr_wav_header::SdrWavHeader h(f.path);
    f.format = *h.format;
    f.frames = *h.frames;
    return files[static_cast<int>(kind)] = std::move(f);
}

// Seconds for one pass of memcpy over the data in blocks of `block_bytes`.
double memcpy_pass(const File& f, std::size_t block_bytes)
{
    static std::vector<std::uint8_t> buffer;
    buffer.resize(block_bytes);
    const auto t0 = Clock::now();
    // The first 41 bytes are left out here and in the byte counts of ram_reader, so both sides are
    // measured on sample data alone.
    for (std::size_t pos = 41; pos < f.bytes.size(); pos += block_bytes) {
        std::memcpy(buffer.data(), f.bytes.data() + pos, std::min(block_bytes, f.bytes.size() - pos));
        benchmark::DoNotOptimize(buffer.data());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void ram_reader(benchmark::State& state, synth::SampleKind kind)
{
    const File& f = file(kind);
    const std::size_t block_bytes = (f.bytes.size() - 41) / static_cast<std::size_t>(f.frames / kBlockFrames);
    // An untimed pass first, so that sizing the static buffer and touching its pages does not
    // count in the mean below.
    memcpy_pass(f, block_bytes);
    double memcpy_s = 0;
    for (int i = 0; i < 5; ++i) memcpy_s += memcpy_pass(f, block_bytes) / 5;
    auto reader = sdr_data_file::get_data_file(f.path, f.format, nullptr);
    double reader_s = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        reader->seek(0);
        for (std::int64_t done = 0; done < f.frames; done += kBlockFrames)
            benchmark::DoNotOptimize(reader->read(kBlockFrames, "ab").data);
        reader_s += std::chrono::duration<double>(Clock::now() - t0).count();
        ++passes;
    }
    state.SetBytesProcessed(passes * static_cast<std::int64_t>(f.bytes.size() - 41));
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(passes * f.frames), benchmark::Counter::kIsRate);
    // Mean seconds of a memcpy pass over mean seconds of a reader pass: 4 ms against 8 ms gives
    // 0.5, so higher is better for the reader.
    state.counters["vs_memcpy"] = memcpy_s / (reader_s / static_cast<double>(passes));
}

BENCHMARK_CAPTURE(ram_reader, pcm16, synth::SampleKind::PCM_16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ram_reader, pcm24, synth::SampleKind::PCM_24)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
