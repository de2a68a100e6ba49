// A carrier view of one MW channel at 200 Hz / 0.1 Hz / 10 s over a 16-bit
// recording at 2 MS/s (OSTRELA_CV_BENCH_SECONDS long, default 120 s; a
// 10-hour one takes 288 GB): wall time of the run until every row is in,
// the workers' CPU time, the bytes read, and the goal's lower bound
// max(read time, CPU time / workers), with the read time measured by reading
// the same bytes sequentially from a cold cache and the CPU time by computing
// one row in this process. With OSTRELA_CV_BENCH_ROWS=<path> the stored rows
// (grey values, peaks and SNR of every row) are written there, to compare
// two builds' results byte for byte.
#include "bench_home.h"
#include "bench_main.h"
#include "bench_recording.h"
#include "analysis/analysis_modes.h"
#include "carrierview/cv_generator.h"
#include "carrierview/cv_generator_mp.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/process_context.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Record = json_value::Json;

std::int64_t bench_seconds()
{
    const char* text = std::getenv("OSTRELA_CV_BENCH_SECONDS");
    return text ? std::atoll(text) : 120;
}

const bench_home::BenchDir& home()
{
    static const bench_home::BenchDir dir("ostrela-bench-carrierview");
    return dir;
}

// The stored rows of every view of the run, as text.
void write_rows(cv_generator::Generator& generator, info_data::InfoData& info, const std::string& path)
{
    std::ofstream out(path);
    const std::string analysis(analysis_modes::SPECTRUM);
    for (const auto& [key, entry] : info.get_carrierview_datastorage(analysis).items()) {
        const auto rows = generator.stored_rows(analysis, key);
        if (!rows)
            continue;
        for (const auto& channel : rows->channels("a")) {
            out << key << " " << channel.rows << " x " << channel.width << "\n";
            for (std::size_t r = 0; r < channel.rows; ++r) {
                out << channel.max_index(r) << " " << fmt::format("{}", channel.snr(r));
                for (std::size_t k = 0; k < channel.width; ++k)
                    out << " " << static_cast<int>(channel.grey(r)[k]);
                out << "\n";
            }
        }
    }
}

double elapsed(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Drops the file's pages from the cache, so the next read comes from disk.
void drop_cache(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// CPU seconds of every live worker of this program (children of its fork server).
void sample_worker_cpu(std::map<int, double>& cpu)
{
    const pid_t server = process_context::fork_server_pid();
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(dir.path() / "stat");
        std::string field;
        std::vector<std::string> fields;
        while (stat >> field)
            fields.push_back(field);
        if (fields.size() > 15 && std::atoi(fields[3].c_str()) == server)
            cpu[std::atoi(fields[0].c_str())] = (std::atof(fields[13].c_str()) + std::atof(fields[14].c_str())) / tick;
    }
}

void BM_CarrierViewRun(benchmark::State& state)
{
    home();
    const std::int64_t seconds = bench_seconds();
    const BenchRecording rec({{10000.0, 0.3, 0.0, -1}, {-250000.0, 0.05, 1.0, -1}}, BenchRecording::kRate * seconds,
                             0.001);
    const Record settings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};
    const sdr_wav_header::SdrWavHeader header(rec.path, settings);
    const std::int64_t frames = header.frames.value();
    data_container::DataContainer container;
    container.sampling_rate_hz = BenchRecording::kRate;
    container.center_frequency_hz = 1000000;
    container.advanced_settings = settings;
    const auto begin = cv_tools::DateTime(std::chrono::seconds(1710525600));
    data_container::FileInfo file(rec.path.filename().string(), begin, frames, *header.format);
    file.path = rec.path.string();
    container.file_list.push_back(file);
    container.file_list.emplace_back(std::nullopt, begin + std::chrono::seconds(seconds), 0);
    const Record parameters = {{"resolution_hz", 0.1},         {"resolution_seconds", 10}, {"bandwidth_hz", 200},
                               {"iq_channel_selection", "a"}, {"marker_width", 3},        {"diversity_data", false}};
    const std::uintmax_t bytes = std::filesystem::file_size(rec.path);

    for (auto _ : state) {
        // Lower bound 1: the same bytes read sequentially from a cold cache.
        drop_cache(rec.path);
        auto start = Clock::now();
        {
            auto reader = sdr_data_file::get_data_file(rec.path, *header.format, settings);
            reader->seek(0);
            for (std::int64_t done = 0; done < frames; done += BenchRecording::kRate)
                benchmark::DoNotOptimize(reader->read(std::min(BenchRecording::kRate, frames - done)).data);
        }
        const double read_s = elapsed(start);

        info_data::InfoData info;
        cv_generator::Generator generator(container, info, nullptr);
        // Lower bound 2: one row computed here, as often as the run has rows.
        generator.start(std::string(analysis_modes::SPECTRUM), {1010}, parameters, {begin, begin + std::chrono::seconds(seconds)}, "", "", false);
        const Record job = generator.jobs().front();
        generator.cancel();
        auto reader = sdr_data_file::get_data_file(rec.path, *header.format, settings);
        reader->seek(job["file_offset_list"][0].get<std::int64_t>());
        const auto samples = reader->read(job["file_samples_list"][0].get<std::int64_t>());
        std::vector<cv_generator_mp::Samples> sources(1, cv_generator_mp::Samples(samples.rows));
        for (std::int64_t n = 0; n < samples.rows; ++n)
            sources[0][n] = {samples.at(n, 0), samples.at(n, 1)};
        const auto window = cv_generator_mp::blackman_window(sources[0].size());
        start = Clock::now();
        const std::vector<std::span<std::complex<float>>> arrays(sources.begin(), sources.end());
        benchmark::DoNotOptimize(cv_generator_mp::compute_spectra(arrays, window, job));
        const double row_cpu_s = elapsed(start);

        drop_cache(rec.path);
        std::map<int, double> worker_cpu;
        start = Clock::now();
        generator.start(std::string(analysis_modes::SPECTRUM), {1010}, parameters, {begin, begin + std::chrono::seconds(seconds)}, "", "", false);
        const double rows = static_cast<double>(generator.jobs().size());
        for (;;) {
            sample_worker_cpu(worker_cpu);
            const Record answer = generator.poll_result();
            if (answer[0] == "DONE")
                break;
            if (answer[0] != "WAIT") {
                state.SkipWithError(answer.dump().c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall_s = elapsed(start);
        if (const char* path = std::getenv("OSTRELA_CV_BENCH_ROWS"))
            write_rows(generator, info, path);
        double cpu_s = 0;
        for (const auto& [pid, s] : worker_cpu)
            cpu_s += s;
        const double workers = generator.threads_used;
        const double bound = std::max(read_s, row_cpu_s * rows / workers);
        state.counters["rows"] = rows;
        state.counters["workers"] = workers;
        state.counters["wall_s"] = wall_s;
        state.counters["worker_cpu_s"] = cpu_s;
        state.counters["read_s"] = read_s;
        state.counters["row_cpu_s"] = row_cpu_s;
        state.counters["MB_read"] = static_cast<double>(bytes) / 1e6;
        state.counters["wall_over_bound"] = wall_s / bound;  // goal <= 1.3
        generator.cancel();
    }
}
BENCHMARK(BM_CarrierViewRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The Blackman window of one row of the run above: 20 million points.
void BM_BlackmanWindow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(cv_generator_mp::blackman_window(20000000));
}
BENCHMARK(BM_BlackmanWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

// One row of both channels of a 100 Hz view at 0.05 Hz (2000 bins kept of
// 2400, 20 s at 24 kS/s), without (0) and with (1) its diversity record.
void BM_RowOfBothChannels(benchmark::State& state)
{
    constexpr std::size_t m = 480000;
    std::vector<cv_generator_mp::Samples> sources(2, cv_generator_mp::Samples(m));
    for (std::size_t n = 0; n < m; ++n) {
        sources[0][n] = std::polar(0.5f, 0.001f * static_cast<float>(n % 6283));
        sources[1][n] = std::polar(0.3f, 0.0013f * static_cast<float>(n % 4833));
    }
    const Record job = {{"iq_channel_selection", "ab"}, {"sample_num_input", m},       {"sample_rate_input", 24000},
                        {"sample_rate_hz_in", 24000},     {"sample_rate_hz_out", 120}, {"border_cutoff", 200},
                        {"frequencies_hz", {0.0}},        {"diversity", state.range(0) == 1}};
    const auto window = cv_generator_mp::blackman_window(m);
    auto copies = sources;
    for (auto _ : state) {
        state.PauseTiming();
        copies = sources;
        const std::vector<std::span<std::complex<float>>> arrays(copies.begin(), copies.end());
        state.ResumeTiming();
        benchmark::DoNotOptimize(cv_generator_mp::compute_spectra(arrays, window, job));
    }
}
BENCHMARK(BM_RowOfBothChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // carrier-view workers are started from this program
    process_context::dispatch_worker(argc, argv);
    return run_benchmarks(argc, argv);
}
