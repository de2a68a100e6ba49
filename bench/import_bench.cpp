// Import of synthetic 10-minute recordings (2 MS/s, 16-bit, one and two I/Q
// channels) with f10k and f9k: wall time, real-time factor, MB/s of
// recording, cost per line, and the ratio to a lower bound measured in the
// same run: the same reads and FFTs of every line, spread over as many
// threads as the import has workers, in one tight loop.
#include "bench_home.h"
#include "base/import_constants.h"
#include "analysis/import_generator.h"
#include "analysis/import_helpers.h"
#include "os/osapi_hibernation_inhibit.h"
#include "base/preferences.h"
#include "runtime/process_context.h"

#include "synth.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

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
namespace ig = import_generator;

// Also the number of frames in one second, which is how recording() uses it when it encodes its
// one repeated second.
constexpr std::int64_t kRate = 2000000;
constexpr std::int64_t kSeconds = 600;

const std::filesystem::path& bench_dir()
{
    static const bench_home::BenchDir dir("ostrela-bench-import");
    return dir.path;
}

// A 10-minute iq_ recording: one second of tones (whole-hertz offsets, so
// it repeats exactly) written 600 times.
const std::filesystem::path& recording(int channels)
{
    // Written once per channel count, so the f10k and f9k runs share a file. One second of one
    // channel takes 2000000 * 4 bytes = 8 MB, the whole file 4.8 GB, and twice that with two
    // channels.
    static std::map<int, std::filesystem::path> files;
    if (auto it = files.find(channels); it != files.end())
        return it->second;
    synth::Recording r;
    r.format = synth::Format::Iq;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = kRate;
    r.signal.num_iq_channels = channels;
    r.signal.frames = kRate * kSeconds;
    r.signal.tones = {{-10000.0, 0.3, 0.0, -1}, {250000.0, 0.01, 1.0, -1}, {531000.0, 0.05, 2.0, -1}};
    r.center_frequency_hz = 1000000;
    const auto folder = bench_dir() / ("ch" + std::to_string(channels));
    std::filesystem::create_directories(folder);
    const auto path = folder / synth::default_file_name(r);
    const synth::Bytes second = synth::encode(r.signal, r.kind, 0, kRate);
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t s = 0; s < kSeconds; ++s)
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    // Closing hands the stream's buffered bytes to the system; an fsync before this would miss
    // them.
    out.close();
    // written back before the runs, which then read from the page cache
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // If the file can't be opened here, only the write-back is skipped.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // Returns a reference into the map. Map entries stay in place when others are added, so
    // callers may keep it.
    return files[channels] = path;
}

// Starts from the method's own parameters and sets what depends on this recording; import_path is
// the folder, not the file.
Record parameters(const std::string& method, const std::filesystem::path& path, int channels)
{
    Record p = import_constants::parameters_for(method);
    p["command"] = method;
    p["import_file_list"] = Record::array({path.string()});
    p["import_path"] = path.parent_path().string();
    p["advanced_settings"] = import_constants::import_advanced_settings();
    p["qth_name"] = "";
    p["iq_channel_selection"] = channels == 2 ? "ab" : "a";
    return p;
}

// The analysis jobs the run makes, without starting it.
std::vector<Record> analysis_jobs(Record p)
{
    auto [files, error] = ig::scan_recordings({p["import_file_list"][0].get<std::string>()}, p["advanced_settings"]);
    ig::FileList& list = *files;
    list[0]["global_frame_index"] = 0;
    const Record& e = list[0];
    // p is this function's own copy, so the caller's record stays as it was. The geometry comes
    // before the interval is read from p and before the Generator is built from it.
    ig::build_geometry(p, e["sampling_rate_hz"], e["center_frequency_hz"], e["num_iq_channels"], e["file_format"]);
    const auto start = ig::from_record_date(e["date"]);
    // Rounded, not cut off, to whole microseconds, so a duration a hair below 600 s in floating
    // point still gives 600000000.
    const auto end = start + std::chrono::microseconds(std::llround(e["duration_seconds"].get<double>() * 1e6));
    const long long interval = p["time_interval_ms"];
    const auto grid = ig::line_grid(start, end, interval, kRate);
    ig::Generator g(p);
    return g._create_analysis_jobs(list, false, kRate, grid.first_line, grid.last_line,
                                   std::chrono::milliseconds(interval), grid.frame_offset_initial)
        .jobs;
}

// Every read and FFT of the jobs, `threads` contiguous shares in parallel.
double lower_bound_seconds(const std::vector<Record>& jobs, int threads)
{
    const auto t0 = Clock::now();
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each share ends where the next begins, so no job is lost or done twice, and sizes
            // differ by at most one: 10 jobs on 4 threads split at 0, 2, 5, 7 and 10.
            const std::size_t begin = jobs.size() * t / threads;
            const std::size_t end = jobs.size() * (t + 1) / threads;
            // With fewer jobs than threads some shares are empty; they leave before setting up
            // work data, and with no jobs at all before jobs[begin] would read past the end.
            if (begin == end)
                return;
            // Each thread has its own work data, set up from its first job and reused for the rest
            // of its share.
            import_helpers::WorkData wd(jobs[begin]);
            // Adding one value of each spectrum to sink, and handing sink to DoNotOptimize, keeps
            // the compiler from dropping the transforms.
            float sink = 0;
            for (std::size_t j = begin; j < end; ++j)
                for (const auto& m : import_helpers::measurements_of(jobs[j])) {
                    const auto loaded = import_helpers::load_data(wd, m);
                    for (int c = 0; c < loaded.count; ++c)
                        sink += import_helpers::magnitude_spectrum(wd, loaded.channel[c])[0];
                }
            benchmark::DoNotOptimize(sink);
        });
    }
    // Destroying the jthreads joins them, so the clock is read only after the slowest share has
    // ended. Starting the threads and setting up their work data count towards the bound.
    pool.clear();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_Import(benchmark::State& state, const char* method, int channels)
{
    const auto& path = recording(channels);
    const Record p = parameters(method, path, channels);
    // Worked out once, as every iteration imports the same recording with the same parameters.
    const auto jobs = analysis_jobs(p);
    double wall = 0;
    double bound = 0;
    long long workers = 0;
    for (auto _ : state) {
        ig::Generator g(p);
        // The clock starts after the Generator is built but before start(), so launching the
        // workers is part of the wall time.
        const auto t0 = Clock::now();
        const auto [ok, message] = g.start();
        if (!ok) {
            state.SkipWithError(message.c_str());
            return;
        }
        ig::PollResult r;
        // Polls again after about 1 ms while the state is WAIT, so the measured end may be late by
        // about that much.
        do {
            r = g.poll_result();
            if (r.state == "WAIT")
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (r.state == "WAIT");
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The loop also ends on states other than DONE; those count as failure, with r.text as the
        // message. After DONE, r.text is the path of the result, removed below so results don't
        // pile up.
        if (r.state != "DONE") {
            state.SkipWithError(r.text.c_str());
            return;
        }
        // With UseManualTime only this value is reported as time; removing the result and
        // measuring the bound stay out of it.
        state.SetIterationTime(seconds);
        wall += seconds;
        workers = g.threads_used;
        std::filesystem::remove(r.text);
        // Measured right after each import with the number of threads that import used, so both
        // meet similar conditions.
        bound += lower_bound_seconds(jobs, static_cast<int>(workers));
    }
    const double n = static_cast<double>(state.iterations());
    const double mean = wall / n;
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["workers"] = static_cast<double>(workers);
    state.counters["lines"] = static_cast<double>(jobs.size());
    // With a mean of 20 s, for example, rt_factor is 600 / 20 = 30, and the 4.8 GB of one channel
    // give 240 MB_per_s. A vs_bound of 1 would mean the import took no longer than its bare reads
    // and transforms.
    state.counters["rt_factor"] = static_cast<double>(kSeconds) / mean;
    state.counters["MB_per_s"] = bytes / 1e6 / mean;
    state.counters["ms_per_line"] = mean * 1e3 / static_cast<double>(jobs.size());
    state.counters["bound_s"] = bound / n;
    state.counters["vs_bound"] = mean / (bound / n);
}

BENCHMARK_CAPTURE(BM_Import, f10k_1ch, "f10k", 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Import, f10k_2ch, "f10k", 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Import, f9k_1ch, "f9k", 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Import, f9k_2ch, "f9k", 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // import workers are started from this program
    process_context::dispatch_worker(argc, argv);
    // Reached after dispatch_worker has seen the arguments, so a worker's command line is looked
    // at before any benchmark option is parsed.
    return run_benchmarks(argc, argv);
}
