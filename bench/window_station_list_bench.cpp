// The windowed program's memory with a huge MWLIST database: each run
// starts this program afresh as a child that runs the application offscreen
// with the radio controller, as the main function does, opens the Database
// panel once the late start-up has ended, points it at a channel (argument:
// kHz) and reports its resident memory (VmRSS) and its peak (VmHWM) at the
// next turn of the event loop. 999 kHz lists the 4 167 stations the sample
// has there, 1000 kHz none (the list alone). The same child on a home
// without the list gives what the window takes without it; the difference
// is over the file's size ("rss_over_file", goal at most 1.2 for the list
// alone; "peak_over_file").
#include "panels/database_widget.h"
#include "radio/ostrelaRadio.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"

#include "bench_home.h"
#include "bench_main.h"
#include "process_memory.h"
#include "station_list_writer.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using process_memory::status_bytes;

constexpr std::size_t LINES = 500000;

// The child: the application as the main function runs it; prints VmRSS
// and VmHWM once the panel has listed the channel, then closes the window.
int run_child(double khz)
{
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    app.set_radio(&radio);
    double rss = -1, peak = -1;
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* window = app.main_window.get();
        if (!window || !window->multiprocessing_pool || window->startup_popup)
            return;
        if (!asked) {
            window->show_database_widget();
            window->update_database_widget(khz);  // the panel lists it at once
            asked = true;
            return;
        }
        if (!window->database_widget || window->database_widget->frequency_khz() != khz
            || !window->database_widget->isVisible())
            return;
        rss = status_bytes("VmRSS");
        peak = status_bytes("VmHWM");
        watch.stop();
        window->close();
    });
    watch.start(10);
    app.run();
    radio.radio_shutdown();
    std::printf("%.0f %.0f\n", rss, peak);
    return 0;
}

std::string g_self;

// VmRSS and VmHWM of a child whose home is `home`; none when it failed.
std::optional<std::pair<double, double>> window_memory(const fs::path& home, double khz)
{
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    child.setProcessEnvironment(environment);
    child.start(QString::fromStdString(g_self), {"--memory-child", QString::number(khz)});
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return std::nullopt;
    std::istringstream out(child.readAllStandardOutput().toStdString());
    double rss = -1, peak = -1;
    out >> rss >> peak;
    if (rss <= 0 || peak <= 0)
        return std::nullopt;
    return std::pair(rss, peak);
}

// A home of its own with quiet preferences and, where given, the list.
fs::path make_home(const fs::path& root, const char* name, const std::string* list)
{
    const fs::path data = root / name / ".ostrela";
    fs::create_directories(data);
    std::ofstream(data / "preferences.json") << R"({"update": {"enable": "no"}})";
    if (list)
        std::ofstream(data / "turtle.txt", std::ios::binary) << *list;
    return root / name;
}

void BM_WindowWithHugeMwlistDatabase(benchmark::State& state)
{
    const auto khz = static_cast<double>(state.range(0));
    bench_home::BenchDir dir("ostrela-bench-window-list");
    const fs::path without = make_home(dir.path, "without", nullptr);
    fs::path with;
    {
        const std::string list = station_list_writer::turtle_sample(LINES);
        with = make_home(dir.path, "with", &list);
    }
    const double bytes = static_cast<double>(fs::file_size(with / ".ostrela" / "turtle.txt"));
    double rss = 0, peak = 0, base_rss = 0, base_peak = 0;
    for (auto _ : state) {
        const auto bare = window_memory(without, khz);
        const auto loaded = window_memory(with, khz);
        if (!bare || !loaded) {
            state.SkipWithError("the child failed");
            return;
        }
        base_rss += bare->first;
        base_peak += bare->second;
        rss += loaded->first;
        peak += loaded->second;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["window_without_list_MB"] = base_rss / n / 1e6;
    state.counters["window_with_list_MB"] = rss / n / 1e6;
    state.counters["rss_over_file"] = (rss - base_rss) / n / bytes;
    state.counters["peak_over_file"] = (peak - base_peak) / n / bytes;
}
BENCHMARK(BM_WindowWithHugeMwlistDatabase)->Arg(999)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::string(argv[1]) == "--memory-child")
        return run_child(std::stod(argv[2]));
    g_self = fs::read_symlink("/proc/self/exe").string();
    return run_benchmarks(argc, argv);
}
