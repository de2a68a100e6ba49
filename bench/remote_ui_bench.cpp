// A tablet's mirrored dialog of 500 widgets (labels, buttons, fields,
// sliders) that does not change: each flush builds its tree and finds the
// text equal to the one sent. The peer is writing the tree's JSON alone.
#include "remote/remote_ui.h"

#include "bench_gui_main.h"
#include "session_fakes.h"
#include "ui/gui_popup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <chrono>

namespace {

using Json = remote_ui::Json;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

void BM_UnchangedTreeFlush500(benchmark::State& state)
{
    ManualClock clock;
    remote_ui::install();
    session_fakes::RecordingClient tablet;
    int sends = 0;
    auto window = std::make_shared<remote_ui::UIWindow>(
        1, tablet.client, remote_ui::Viewport{}, [](const auto&, const auto& work) { work(); },
        [&](const auto&, const Json&) { ++sends; });
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    for (int i = 0; i < 500; ++i) {
        QWidget* w = nullptr;
        switch (i % 4) {
        case 0: w = new QLabel(QString("Label %1").arg(i)); break;
        case 1: w = new QPushButton(QString("Button %1").arg(i)); break;
        case 2: w = new QLineEdit(QString::number(i * 1000)); break;
        default: w = new QSlider(Qt::Horizontal); break;
        }
        grid->addWidget(w, i / 20, i % 20);
    }
    auto* popup = gui::modal_popup("Dialog", content, {1200, 780});
    window->context([&] { popup->open(); });
    window->flush();  // the first tree is sent; from here on nothing changes
    double flush = 0;
    double write = 0;
    const Json tree = window->tree();
    for (auto _ : state) {
        auto t0 = Steady::now();
        window->flush();
        flush += seconds_since(t0);
        t0 = Steady::now();
        benchmark::DoNotOptimize(tree.dump());
        write += seconds_since(t0);
    }
    if (sends != 1)
        state.SkipWithError("an unchanged tree was sent again");
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_flush"] = flush / n * 1e3;
    state.counters["ms_per_json"] = write / n * 1e3;
    state.counters["vs_json"] = flush / write;
    window->drop();
}
BENCHMARK(BM_UnchangedTreeFlush500)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
