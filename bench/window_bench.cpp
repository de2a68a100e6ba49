// Start-up of the windowed program with a 10-hour 10 kHz analysis (118
// channels, 4800 rows) named on the command line: each iteration starts this
// program afresh as a child that runs the application offscreen with the
// radio controller, as the main function does, and reports when the late
// start-up ended ("Ready.", the start-up popup gone) and when the first
// picture was handed to the view. Times count from the spawn of the child.
// Goal: the picture on screen within 2.0 s (1.5 s are the start-up minimum).
// Then the same start-up with two million bookmarks in the companion file.
#include "analysis/info_data.h"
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
#include <optional>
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
std::filesystem::path g_bookmarked;  // the same analysis, its companion file with BOOKMARKS bookmarks
std::string g_self;
constexpr int BOOKMARKS = 2000000;

// Seconds from the spawn of a child on `document` until it was ready and
// until the picture was handed to the view; none when the child failed.
std::optional<std::pair<double, double>> startup_times(const std::filesystem::path& document)
{
    QProcess child;
    const double t0 = monotonic_seconds();
    child.start(QString::fromStdString(g_self), {"--startup-child", QString::fromStdString(document.string())});
    if (!child.waitForFinished(120000))
        return std::nullopt;
    std::istringstream out(child.readAllStandardOutput().toStdString());
    double ready = 0, picture = 0;
    out >> ready >> picture;
    if (!ready || !picture)
        return std::nullopt;
    return std::pair(ready - t0, picture - t0);
}

void BM_StartupWithTenHourAnalysis(benchmark::State& state)
{
    double ready_sum = 0, picture_sum = 0, shown_sum = 0;
    for (auto _ : state) {
        const auto times = startup_times(g_document);
        if (!times) {
            state.SkipWithError("the child failed");
            return;
        }
        // the picture is seen once the start-up popup over it has gone
        const double shown = std::max(times->first, times->second);
        state.SetIterationTime(shown);
        ready_sum += times->first;
        picture_sum += times->second;
        shown_sum += shown;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ready_s"] = ready_sum / n;
    state.counters["picture_handed_over_s"] = picture_sum / n;
    state.counters["picture_on_screen_s"] = shown_sum / n;
    state.counters["goal_s"] = 2.0;
}
BENCHMARK(BM_StartupWithTenHourAnalysis)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same start-up with BOOKMARKS bookmarks in the companion file (read,
// turned into the scales' markers, drawn), against the start-up without
// them in the same run, alternately ("vs_without_bookmarks").
void BM_StartupWithTwoMillionBookmarks(benchmark::State& state)
{
    double with_sum = 0, without_sum = 0;
    for (auto _ : state) {
        const auto with = startup_times(g_bookmarked);
        const auto without = startup_times(g_document);
        if (!with || !without) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(with->second);
        with_sum += with->second;
        without_sum += without->second;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["picture_handed_over_s"] = with_sum / n;
    state.counters["without_bookmarks_s"] = without_sum / n;
    state.counters["vs_without_bookmarks"] = with_sum / without_sum;
    state.counters["bookmarks"] = BOOKMARKS;
}
BENCHMARK(BM_StartupWithTwoMillionBookmarks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::string(argv[1]) == "--startup-child")
        return run_child(argv[2]);
    bench_home::BenchDir dir("ostrela-bench-window");
    dir.quiet_preferences();
    g_document = dir.path / "analysis_10h.orl";
    synthetic_document::write_document(g_document, 4800);
    g_bookmarked = dir.path / "bookmarked" / "analysis_10h.orl";
    std::filesystem::create_directories(g_bookmarked.parent_path());
    std::filesystem::copy_file(g_document, g_bookmarked);
    {
        // frequencies to the Hz across the whole band, each its own marker
        json_value::Json bookmarks = json_value::Json::array();
        for (int i = 0; i < BOOKMARKS; ++i)
            bookmarks.push_back(500 + i * 0.001);
        const json_value::Json companion = {{"selected_analysis", "analysis_10k"},
                                                  {"analysis_list", {"analysis_10k"}},
                                                  {"analysis_10k", {{"bookmark_list", std::move(bookmarks)}}}};
        std::ofstream(info_data::info_path_for(g_bookmarked.string())) << json_writer::dumps(companion);
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run_benchmarks(argc, argv);
}
