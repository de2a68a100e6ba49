// Start-up of the windowed program with a 10-hour 10 kHz analysis (118
// channels, 4800 rows) named on the command line: each iteration starts this
// program afresh as a child that runs the application offscreen with the
// radio controller, as the main function does, and reports when the late
// start-up ended ("Ready.", the start-up popup gone) and when the first
// picture was handed to the view. Times count from the spawn of the child.
// Goal: the picture on screen within 2.0 s (1.5 s are the start-up minimum).
#include "base/helpers.h"
#include "base/json_writer.h"
#include "base/version.h"
#include "radio/ostrelaRadio.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"

#include "window/synthetic_document.h"
#include "bench_home.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

double monotonic_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child: the application as the main function runs it; prints the two
// moments on the monotonic clock, then closes the window.
int run_child(const std::string& document)
{
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    app.set_load_file(document);
    app.set_radio(&radio);
    double picture = 0, ready = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* window = app.main_window.get();
        if (!window)
            return;
        if (!picture && window->overview()->have_image())
            picture = monotonic_seconds();
        if (!ready && window->multiprocessing_pool && !window->startup_popup)
            ready = monotonic_seconds();
        if (picture && ready) {
            watch.stop();
            window->close();
        }
    });
    watch.start(2);
    app.run();
    radio.radio_shutdown();
    std::printf("%.6f %.6f\n", ready, picture);
    return 0;
}

std::filesystem::path g_document;
std::string g_self;

void BM_StartupWithTenHourAnalysis(benchmark::State& state)
{
    double ready_sum = 0, picture_sum = 0, shown_sum = 0;
    for (auto _ : state) {
        QProcess child;
        const double t0 = monotonic_seconds();
        child.start(QString::fromStdString(g_self), {"--startup-child", QString::fromStdString(g_document.string())});
        if (!child.waitForFinished(60000)) {
            state.SkipWithError("the child did not end");
            return;
        }
        std::istringstream out(child.readAllStandardOutput().toStdString());
        double ready = 0, picture = 0;
        out >> ready >> picture;
        if (!ready || !picture) {
            state.SkipWithError("the child reported nothing");
            return;
        }
        // the picture is seen once the start-up popup over it has gone
        const double shown = std::max(ready, picture) - t0;
        state.SetIterationTime(shown);
        ready_sum += ready - t0;
        picture_sum += picture - t0;
        shown_sum += shown;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ready_s"] = ready_sum / n;
    state.counters["picture_handed_over_s"] = picture_sum / n;
    state.counters["picture_on_screen_s"] = shown_sum / n;
    state.counters["goal_s"] = 2.0;
}
BENCHMARK(BM_StartupWithTenHourAnalysis)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::string(argv[1]) == "--startup-child")
        return run_child(argv[2]);
    bench_home::BenchDir dir("ostrela-bench-window");
    std::filesystem::create_directories(dir.path / "home" / ".ostrela");
    std::ofstream(dir.path / "home" / ".ostrela" / "preferences.json") << R"({"update": {"enable": "no"}})";
    g_document = dir.path / "analysis_10h.orl";
    synthetic_document::write_document(g_document, 4800);
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run_benchmarks(argc, argv);
}
