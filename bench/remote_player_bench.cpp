// The remote player's record, read at every poll of the remote session: its
// state() over the real main window and player panel, with a synthetic
// analysis on screen and a diversity map of 20 channels of 8 carriers
// recorded, against a deep copy of the record it builds (the least that
// makes a document of that size). Goal: <= 0.3 ms.
#include "window/synthetic_document.h"
#include "bench_home.h"
#include "bench_gui_main.h"

#include "player/player_widget.h"
#include "radio/ostrelaRadio.h"
#include "remote/remote_player.h"
#include "remote/remote_protocol.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using remote_player::Json;

fs::path g_document;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }


Json diversity_map()
{
    Json measurements = Json::object();
    for (int c = 0; c < 20; ++c) {
        Json carriers = Json::array();
        for (int k = 0; k < 8; ++k)
            carriers.push_back({{"carrier_frequency_khz", 531 + 9 * c + k * 0.0001},
                                {"snr_db", 10.5 + k},
                                {"phase", -170.25 + 40 * k},
                                {"balance", k % 3 == 0 ? Json("A") : Json(0.8 + 0.1 * k)},
                                {"optimized_phase", 12.5 * k},
                                {"optimized_balance", 1.25}});
        measurements[std::to_string(531 + 9 * c)] = std::move(carriers);
    }
    return {{"rev", 1}, {"norm_frequency_khz", 612}, {"measurements", std::move(measurements)}, {"max_carriers", 8},
            {"optimization", "max"}, {"ticket", "t"}};
}

void BM_PlayerState(benchmark::State& state)
{
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    app.set_load_file(g_document.string());
    app.set_radio(&radio);
    auto& window = app.build();
    window.show();
    if (!analysis_on_screen(window)) {
        state.SkipWithError("the analysis did not come on screen");
        return;
    }
    window.widgets().player_widget->enable_diversity(true);
    window.diversity_map_last = diversity_map();
    remote_player::RemotePlayer player(window);
    const Json record = player.state();
    double own = 0;
    double bound = 0;
    for (auto _ : state) {
        auto t0 = Steady::now();
        {
            Json built = player.state();
            benchmark::DoNotOptimize(built);
        }
        own += seconds_since(t0);
        t0 = Steady::now();
        {
            Json copied = record;
            benchmark::DoNotOptimize(copied);
        }
        bound += seconds_since(t0);
    }
    state.counters["bytes"] = static_cast<double>(remote_protocol::encode(record).size());
    state.counters["ms_per_state"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_copy"] = own / bound;
    window.close();
    run_until([&] { return !window.isVisible(); }, 5);
}
BENCHMARK(BM_PlayerState)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench_home::BenchDir dir("ostrela-bench-remote-player");
    dir.quiet_preferences();
    g_document = dir.path / "analysis.orl";
    synthetic_document::write_document(g_document, 400);
    return run_benchmarks(argc, argv);
}
