// Memory of huge station lists against the size of their files, lists
// written by the station list writer on /dev/shm:
// - ostrela-stations asked for one channel of a data folder holding the
//   list: its peak resident memory above that of the same run on the folder
//   without the list, over the file's size ("tool_peak_over_file"); goal: at
//   most 1.2 for the MWLIST database (argument: lines; 500 000 lines are
//   178 MB), for the ILGRadio list A (300 000 lines, 120 MB) and for the
//   FMSCAN AM and FM lists (1 000 000 lines, about 65 MB each);
// - the list loaded in a process of its own: the resident memory it keeps
//   after the load ("kept_over_file"; goal: at most 1.2), the load's peak
//   ("load_peak_over_file") and the memory once every channel's records have
//   been built, as a panel that visits them all would ("all_built_over_file").
#include "process_memory.h"
#include "station_list_writer.h"

#include "stations/fmlist_container.h"
#include "stations/ilgradio_container.h"
#include "stations/turtle_container.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using process_memory::status_bytes;

// A data folder of its own (a .ostrela folder, as ostrela-stations takes it).
struct Folder {
    fs::path home = fs::path("/dev/shm") / ("station_list_memory_" + std::to_string(::getpid()));
    fs::path data = home / ".ostrela";
    Folder()
    {
        fs::create_directories(data);
        // the containers read the program folder of this home too
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-bench-bus", 1);
    }
    ~Folder() { fs::remove_all(home); }
};

// The peak resident memory (bytes) of one ostrela-stations run. A forked
// child whose memory is this process's present one, not its peak, execs
// the tool, so the peak is the tool's own.
double tool_peak_bytes(const fs::path& data, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{OSTRELA_STATIONS, "--data", data.string(), "--at", "2026-04-01T06:30Z"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024;  // KiB
}

struct List {
    const char* file;
    std::vector<std::string> query;  // ostrela-stations' channel and list
};

// What a list costs in a process of its own (a forked child, so that
// nothing this process held before counts): the resident memory above the
// start after the load, the peak of the load, and after every channel's
// records were built. `make` makes the list's container, which loads the
// file at once.
std::array<double, 3> load_in_child(const auto& make)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {-1, -1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const double before = status_bytes("VmRSS");
        const auto list = make();
        std::array<double, 3> sizes{status_bytes("VmRSS") - before, status_bytes("VmHWM") - before, -1};
        if (list->load_successful()) {
            for (const double channel : *list->get_frequencies())
                benchmark::DoNotOptimize(list->get_entries(channel).get());
            sizes[2] = status_bytes("VmRSS") - before;
        }
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], sizes.data(), sizeof sizes);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::array<double, 3> sizes{-1, -1, -1};
    if (pid < 0 || ::read(pipe_ends[0], sizes.data(), sizeof sizes) != sizeof sizes)
        sizes = {-1, -1, -1};
    ::close(pipe_ends[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return sizes;
}

void measure(benchmark::State& state, const List& list, const auto& text, const auto& make)
{
    Folder folder;
    const double empty_peak = tool_peak_bytes(folder.data, list.query);
    const fs::path path = folder.data / list.file;
    std::ofstream(path, std::ios::binary) << text();  // the text is let go of at once
    // and what made it handed back, or the forked children below would
    // start with it resident (and fill it again instead of growing)
    ::malloc_trim(0);
    const double bytes = static_cast<double>(fs::file_size(path));
    double peak = 0;
    std::array<double, 3> sizes{};
    for (auto _ : state) {
        peak = tool_peak_bytes(folder.data, list.query);
        sizes = load_in_child(make);
    }
    if (peak < 0 || empty_peak < 0)
        state.SkipWithError("ostrela-stations did not run");
    if (sizes[2] < 0)
        state.SkipWithError("the list did not load");
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["tool_peak_over_file"] = (peak - empty_peak) / bytes;
    state.counters["kept_over_file"] = sizes[0] / bytes;
    state.counters["load_peak_over_file"] = sizes[1] / bytes;
    state.counters["all_built_over_file"] = sizes[2] / bytes;
}

void BM_HugeMwlistDatabase(benchmark::State& state)
{
    measure(state, {"turtle.txt", {"--khz", "999"}},
            [&] { return station_list_writer::turtle_sample(static_cast<std::size_t>(state.range(0))); },
            [] { return std::make_unique<turtle_container::TurtleContainer>(); });
}
BENCHMARK(BM_HugeMwlistDatabase)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugeIlgradioList(benchmark::State& state)
{
    measure(state, {"ilgradio_a.csv", {"--khz", "6070", "--source", "ILG"}},
            [&] { return station_list_writer::ilgradio_sample(static_cast<std::size_t>(state.range(0))); },
            [] { return std::make_unique<ilgradio_container::ILGRadioContainer>("A"); });
}
BENCHMARK(BM_HugeIlgradioList)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugeFmscanList(benchmark::State& state, bool am)
{
    measure(state, {am ? "fmlist_am.csv" : "fmlist_fm.csv", {"--khz", am ? "207" : "98500"}},
            [&] { return station_list_writer::fmlist_sample(static_cast<std::size_t>(state.range(0)), am); },
            [am] { return std::make_unique<fmlist_container::FMListContainer>(am ? "AM" : "FM"); });
}
BENCHMARK_CAPTURE(BM_HugeFmscanList, AM, true)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HugeFmscanList, FM, false)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
