// Memory of huge station lists against the size of their files, lists
// written by the station list writer on /dev/shm:
// - ostrela-stations asked for one channel of a data folder holding the
//   list: its peak resident memory above that of the same run on the folder
//   without the list, over the file's size ("peak_over_file"); goal: at most
//   1.2 for the MWLIST database (argument: lines; 500 000 lines are 178 MB)
//   and for the ILGRadio list A (300 000 lines, 120 MB);
// - the list loaded in this process: the resident memory it keeps after the
//   load ("kept_over_file"; goal: at most 1.2) and once every channel's
//   records have been built, as a panel that visits them all would
//   ("all_built_over_file").
#include "station_list_writer.h"

#include "stations/ilgradio_container.h"
#include "stations/turtle_container.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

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

// The peak resident memory (bytes) of one ostrela-stations run.
double tool_peak_bytes(const fs::path& data, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{OSTRELA_STATIONS, "--data", data.string(), "--at", "2026-04-01T06:30Z"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024;  // KiB
}

// This process's resident memory (bytes).
double resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

struct List {
    const char* file;
    std::vector<std::string> query;  // ostrela-stations' channel and list
};

// `make` makes the list's container (which loads the folder's file at once).
void measure(benchmark::State& state, const List& list, const std::string& text, const auto& make)
{
    Folder folder;
    const double empty_peak = tool_peak_bytes(folder.data, list.query);
    const fs::path path = folder.data / list.file;
    std::ofstream(path, std::ios::binary) << text;
    const double bytes = static_cast<double>(fs::file_size(path));
    double peak = 0, kept = 0, built = 0;
    for (auto _ : state) {
        peak = tool_peak_bytes(folder.data, list.query);
        const double before = resident_bytes();
        const auto loaded = make();
        if (!loaded->load_successful())
            state.SkipWithError("the list did not load");
        kept = resident_bytes() - before;
        for (const double channel : *loaded->get_frequencies())
            benchmark::DoNotOptimize(loaded->get_entries(channel).get());
        built = resident_bytes() - before;
    }
    if (peak < 0 || empty_peak < 0)
        state.SkipWithError("ostrela-stations did not run");
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["peak_over_file"] = (peak - empty_peak) / bytes;
    state.counters["kept_over_file"] = kept / bytes;
    state.counters["all_built_over_file"] = built / bytes;
}

void BM_HugeMwlistDatabase(benchmark::State& state)
{
    measure(state, {"turtle.txt", {"--khz", "999"}},
            station_list_writer::turtle_sample(static_cast<std::size_t>(state.range(0))),
            [] { return std::make_unique<turtle_container::TurtleContainer>(); });
}
BENCHMARK(BM_HugeMwlistDatabase)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugeIlgradioList(benchmark::State& state)
{
    measure(state, {"ilgradio_a.csv", {"--khz", "6070", "--source", "ILG"}},
            station_list_writer::ilgradio_sample(static_cast<std::size_t>(state.range(0))),
            [] { return std::make_unique<ilgradio_container::ILGRadioContainer>("A"); });
}
BENCHMARK(BM_HugeIlgradioList)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
