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

#include "bench_home.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace {

double monotonic_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The document as the import engine writes it: MW 530 to 1700 kHz.
void write_document(const std::filesystem::path& path, int rows)
{
    constexpr int channels = 118;
    nlohmann::ordered_json doc;
    doc["id"] = "ostrela data file v1";
    doc["ostrela_version"] = version::program_build;
    doc["analysis_list"] = {"analysis_10k"};
    doc["general"] = {{"import_path", path.parent_path().string()},
                      {"source_file_format", "Perseus SDR"},
                      {"qth_name", "Bench"},
                      {"sampling_rate_hz", 2000000},
                      {"center_frequency_hz", 1100000},
                      {"num_iq_channels", 1},
                      {"iq_channel_selection", "a"},
                      {"calibration_method", "OFF"},
                      {"calibration_version", 3},
                      {"advanced_settings", {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}}},
                      {"have_calibration", false},
                      {"num_gaps", 0}};
    doc["calibration"] = nlohmann::ordered_json::array();
    doc["file_list"] = {{{"name", "perseus_1100000Hz_20240315_180000.wav"},
                         {"date", "2024-03-15 18:00:00.000000"},
                         {"num_frames", 72000000000LL},
                         {"time_gap_seconds", 0}},
                        {{"name", nullptr}, {"date", "2024-03-16 04:00:00.000000"}, {"num_frames", 0}, {"time_gap_seconds", 0}}};
    doc["averages"] = nlohmann::ordered_json::array();
    std::mt19937 random(1);
    std::uniform_real_distribution<double> level(-110, -40);
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(18);
    for (int r = 0; r < rows; ++r) {
        const auto date = std::chrono::floor<std::chrono::microseconds>(start + std::chrono::milliseconds(7500LL * r + 7500));
        nlohmann::ordered_json signal = nlohmann::ordered_json::array(), noise = nlohmann::ordered_json::array();
        for (int c = 0; c < channels; ++c) {
            signal.push_back(std::round(level(random) * 10) / 10);
            noise.push_back(-110.0);
        }
        data.push_back({{"date", helpers::date_to_string(date)}, {"new_block", false}, {"signal", signal}, {"noise", noise}});
    }
    doc["analysis_10k"] = {{"data", data},
                           {"khz_first", 530},
                           {"khz_last", 530 + 10 * (channels - 1)},
                           {"khz_per_channel", 10},
                           {"contrast_minimum", 4},
                           {"contrast_highlight", 18},
                           {"contrast_maximum", 24},
                           {"hidden_channels_khz", nlohmann::ordered_json::array()}};
    std::ofstream(path) << json_writer::dumps(doc);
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
        if (!picture && window->overview()->shown_picture())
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
    write_document(g_document, 4800);
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run_benchmarks(argc, argv);
}
