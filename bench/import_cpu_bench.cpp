// CPU spent by imports, counted over the whole process tree: per worker
// start, per f10k line, and for a whole batch import (the program run as
// `ostrela --nogui -import=f10k,...`) of an 8-minute 2 MS/s 16-bit recording,
// against a plain numpy implementation of the same measurement run on the
// same file in the same run (when /usr/bin/python3 has numpy); and the wall
// time of a short import against its CPU time.
#include "bench_home.h"
#include "base/import_constants.h"
#include "analysis/import_f10k.h"
#include "analysis/import_generator.h"
#include "analysis/import_helpers.h"
#include "dsp/fftw_planner.h"
#include "os/osapi_hibernation_inhibit.h"
#include "runtime/process_context.h"

#include "synth.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Record = json_value::Json;
namespace ig = import_generator;

constexpr std::int64_t kRate = 2000000;
constexpr std::int64_t kSeconds = 480;

const process_context::WorkerRegistration noop_worker("bench.noop", +[](process_context::WorkerStart&) { return 0; });

const std::filesystem::path& bench_dir()
{
    static const bench_home::BenchDir dir("ostrela-bench-cpu");
    return dir.path;
}

// Eight minutes of tones and noise (one second written 480 times).
const std::filesystem::path& recording()
{
    static const std::filesystem::path path = [] {
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = kRate;
        r.signal.frames = kRate * kSeconds;
        r.signal.noise_rms = 0.001;
        r.signal.tones = {{-10000.0, 0.3, 0.0, -1}, {250000.0, 0.01, 1.0, -1}, {531000.0, 0.05, 2.0, -1}};
        r.center_frequency_hz = 1000000;
        const auto file = bench_dir() / synth::default_file_name(r);
        const synth::Bytes second = synth::encode(r.signal, r.kind, 0, kRate);
        std::ofstream out(file, std::ios::binary);
        for (std::int64_t s = 0; s < kSeconds; ++s)
            out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
        return file;
    }();
    return path;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// User + system seconds of this process, or of its waited-for descendants.
double rusage_s(int who)
{
    rusage u{};
    ::getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// CPU seconds of a live process (its own, to the nanosecond) and of the
// children it has reaped (in clock ticks).
double process_tree_s(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream sched(proc + "/schedstat");
    double own_ns = 0;
    sched >> own_ns;
    std::ifstream in(proc + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return own_ns * 1e-9;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 16; ++i)
        fields >> skip;
    double cutime = 0, cstime = 0;
    fields >> cutime >> cstime;
    return own_ns * 1e-9 + (cutime + cstime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU of this process, its reaped children and the fork server's tree so far.
double tree_cpu_s()
{
    const pid_t server = process_context::fork_server_pid();
    return rusage_s(RUSAGE_SELF) + rusage_s(RUSAGE_CHILDREN) + (server > 0 ? process_tree_s(server) : 0.0);
}

// Minor page faults of the waited-for descendants.
long children_minor_faults()
{
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_minflt;
}

// Whole-tree CPU and wall seconds of a program run to its end, its standard
// output written to `output`; false when it failed.
bool run_program(const std::vector<std::string>& args, double& cpu_s, double& wall_s,
                 const std::string& output = "/dev/null")
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const double before = rusage_s(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu_s = rusage_s(RUSAGE_CHILDREN) - before;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Record parameters(const std::filesystem::path& path = recording())
{
    Record p = import_constants::parameters_for("f10k");
    p["command"] = "f10k";
    p["import_file_list"] = Record::array({path.string()});
    p["import_path"] = path.parent_path().string();
    p["advanced_settings"] = import_constants::import_advanced_settings();
    p["qth_name"] = "";
    p["iq_channel_selection"] = "a";
    return p;
}

std::vector<Record> analysis_jobs()
{
    Record p = parameters();
    auto [files, error] = ig::scan_recordings({recording().string()}, p["advanced_settings"]);
    ig::FileList& list = *files;
    list[0]["global_frame_index"] = 0;
    const Record& e = list[0];
    ig::build_geometry(p, e["sampling_rate_hz"], e["center_frequency_hz"], e["num_iq_channels"], e["file_format"]);
    const auto start = ig::from_record_date(e["date"]);
    const auto end = start + std::chrono::microseconds(std::llround(e["duration_seconds"].get<double>() * 1e6));
    const long long interval = p["time_interval_ms"];
    const auto grid = ig::line_grid(start, end, interval, kRate);
    ig::Generator g(p);
    return g._create_analysis_jobs(list, false, kRate, grid.first_line, grid.last_line,
                                   std::chrono::milliseconds(interval), grid.frame_offset_initial)
        .jobs;
}

// The CPU seconds of its timed loop that the numpy reference printed ("cpu_s <s>"); 0 when none.
double reference_loop_s(const std::string& output)
{
    std::ifstream in(output);
    for (std::string word; in >> word;)
        if (word == "cpu_s") {
            double seconds = 0;
            in >> seconds;
            return seconds;
        }
    return 0;
}

double process_cpu_s()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One worker started and joined per iteration. The first start of the
// program also starts the fork server (reported apart).
void BM_WorkerStart(benchmark::State& state)
{
    auto& ctx = process_context::get_context();
    const double first0 = tree_cpu_s();
    ctx.start_worker("bench.noop").join(10);
    const double first = tree_cpu_s() - first0;
    const double cpu0 = tree_cpu_s();
    for (auto _ : state) {
        auto w = ctx.start_worker("bench.noop");
        if (!w.join(10) || w.exit_code() != 0) {
            state.SkipWithError("worker failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_start"] = (tree_cpu_s() - cpu0) * 1e3 / n;
    state.counters["first_start_cpu_ms"] = first * 1e3;
    state.counters["forked"] = process_context::fork_server_pid() > 0 ? 1 : 0;
}
BENCHMARK(BM_WorkerStart)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every f10k line of the recording in this process, as a worker runs them;
// `vs_fft` against the bare transforms of the same count and length.
void BM_F10kLine(benchmark::State& state)
{
    const auto jobs = analysis_jobs();
    const auto n = static_cast<std::size_t>(jobs.front().at("fft_frames").get<std::int64_t>());
    std::size_t transforms = 0;
    for (const auto& job : jobs)
        transforms += job.at("measurement_list").size();
    auto in = fftw_planner::alloc_complex_f(n);
    auto out = fftw_planner::alloc_complex_f(n);
    auto plan = fftw_planner::plan_outofplace_f(n, in.get(), out.get(), FFTW_FORWARD);
    std::fill_n(&in[0][0], 2 * n, 0.25f);
    double lines_cpu = 0, fft_cpu = 0;
    for (auto _ : state) {
        import_helpers::WorkData wd(jobs.front());
        const double t0 = process_cpu_s();
        for (const auto& job : jobs) {
            import_helpers::begin_job(wd, job);
            benchmark::DoNotOptimize(import_f10k::do_analysis(job, wd));
            import_helpers::end_job(wd);
        }
        const double t1 = process_cpu_s();
        for (std::size_t i = 0; i < transforms; ++i)
            fftwf_execute(plan.get());
        lines_cpu += t1 - t0;
        fft_cpu += process_cpu_s() - t1;
    }
    const double it = static_cast<double>(state.iterations());
    const double lines = static_cast<double>(jobs.size());
    state.counters["lines"] = lines;
    state.counters["cpu_ms_per_line"] = lines_cpu * 1e3 / it / lines;
    state.counters["fft_ms_per_line"] = fft_cpu * 1e3 / it / lines;
    state.counters["vs_fft"] = lines_cpu / fft_cpu;
}
BENCHMARK(BM_F10kLine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch import as a user runs it, whole process tree, against numpy.
void BM_WholeImport(benchmark::State& state)
{
    const auto& path = recording();
    const std::string log = (bench_dir() / "import.log").string();
    const std::string reference_output = (bench_dir() / "reference.txt").string();
    double cpu = 0, wall = 0, numpy = 0, numpy_fft = 0, numpy_loop = 0, engine_wall = 0;
    long faults = 0;
    bool have_numpy = false;
    for (auto _ : state) {
        double c = 0, w = 0;
        const long faults0 = children_minor_faults();
        if (!run_program({OSTRELA_EXECUTABLE, "--nogui", "--logfile=" + log, "-import=f10k,path=" + path.string()}, c, w)) {
            state.SkipWithError("the import failed");
            return;
        }
        faults += children_minor_faults() - faults0;
        cpu += c;
        wall += w;
        for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
            if (e.path().extension() == ".orl")
                std::filesystem::remove(e.path());
        // the engine alone, without the console runner's pauses
        ig::Generator g(parameters());
        const auto t0 = Clock::now();
        if (!g.start().first) {
            state.SkipWithError("the engine refused the import");
            return;
        }
        ig::PollResult r;
        do {
            r = g.poll_result();
            if (r.state == "WAIT")
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (r.state == "WAIT");
        engine_wall += std::chrono::duration<double>(Clock::now() - t0).count();
        std::filesystem::remove(r.text);
        have_numpy = run_program({"/usr/bin/python3", "-c", "import numpy"}, c, w);
        if (have_numpy) {
            // the script's own choice (scipy's single-precision transform where
            // installed), then numpy's double one
            for (double* total : {&numpy, &numpy_fft}) {
                std::vector<std::string> args = {"/usr/bin/python3", OSTRELA_SOURCE_DIR "/tools/f10k_numpy_reference.py",
                                                 path.string(), std::to_string(kRate), "1000000"};
                if (total == &numpy_fft)
                    args.push_back("--numpy-fft");
                if (!run_program(args, c, w, reference_output)) {
                    state.SkipWithError("the numpy reference failed");
                    return;
                }
                *total += c;
                if (total == &numpy)
                    numpy_loop += reference_loop_s(reference_output);
            }
        }
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["tree_cpu_s"] = cpu / it;
    state.counters["program_wall_s"] = wall / it;
    state.counters["tree_minor_faults"] = static_cast<double>(faults) / it;
    state.counters["engine_rt_factor"] = static_cast<double>(kSeconds) / (engine_wall / it);
    if (have_numpy) {
        state.counters["numpy_cpu_s"] = numpy / it;
        state.counters["vs_numpy"] = cpu / numpy;
        state.counters["numpy_fft_cpu_s"] = numpy_fft / it;
        state.counters["vs_numpy_fft"] = cpu / numpy_fft;
        // the reference's own timed loop, without its interpreter's start and imports
        state.counters["numpy_loop_cpu_s"] = numpy_loop / it;
        if (numpy_loop > 0)
            state.counters["vs_numpy_loop"] = cpu / numpy_loop;
    }
}
BENCHMARK(BM_WholeImport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 26 s recording at 125 kHz as a user imports it (`ostrela --nogui
// -import=f10k,...,time_interval_ms=2500`): the program's wall time against
// the CPU time of its whole tree and against the engine's own wall time in
// this process, so the time the program spends waiting shows as the ratios.
void BM_ShortImportWall(benchmark::State& state)
{
    static const std::filesystem::path path = [] {
        synth::Recording r;
        r.signal.sampling_rate_hz = 125000;
        r.signal.frames = 125000 * 26;
        r.signal.tones = {{0, 0.3}};
        r.signal.noise_rms = 0.001;
        return synth::write_recording(bench_dir() / "short", r);
    }();
    const std::string log = (bench_dir() / "short.log").string();
    const std::string task = "-import=f10k,path=" + path.string() + ",time_interval_ms=2500";
    const auto remove_documents = [&] {
        for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
            if (e.path().extension() == ".orl")
                std::filesystem::remove(e.path());
    };
    double cpu = 0, wall = 0, engine_wall = 0;
    for (auto _ : state) {
        double c = 0, w = 0;
        if (!run_program({OSTRELA_EXECUTABLE, "--nogui", "--logfile=" + log, task}, c, w)) {
            state.SkipWithError("the import failed");
            return;
        }
        cpu += c;
        wall += w;
        remove_documents();
        Record p = parameters(path);
        p["time_interval_ms"] = 2500;
        ig::Generator g(p);
        const auto t0 = Clock::now();
        if (!g.start().first) {
            state.SkipWithError("the engine refused the import");
            return;
        }
        ig::PollResult r;
        for (r = g.poll_result(); r.state == "WAIT"; r = g.poll_result())
            g.wait(1.0);
        engine_wall += std::chrono::duration<double>(Clock::now() - t0).count();
        remove_documents();
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["program_wall_s"] = wall / it;
    state.counters["tree_cpu_s"] = cpu / it;
    state.counters["engine_wall_s"] = engine_wall / it;
    state.counters["wall_vs_cpu"] = wall / cpu;
    state.counters["wall_vs_engine"] = wall / engine_wall;
}
BENCHMARK(BM_ShortImportWall)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // workers are started from this program
    process_context::dispatch_worker(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
