// The player panel's bandpass display, each against its lower bound in the
// same run ("vs_lower_bound"):
// - one drag move of the passband, which runs the whole chain at once (the
//   passband rules, the rectangles, the radio's IF bandpass and output filter
//   designs, the player parameters), against the radio's designs alone;
// - a paint of the display with a trace of 350 points, against filling the
//   same widget with one colour;
// - the release of due spectra from the schedule (60 times a second), which
//   looks only at the entries it releases and one more, against taking as
//   many spectra off a plain queue; the pending count does not matter.
#include "player/bandpass_widget.h"
#include "radio/ostrelaRadio.h"
#include "radio/spectrum_display.h"

#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void set_counters(benchmark::State& state, double own_s, double bound_s, const char* own, const char* bound)
{
    const double n = double(state.iterations());
    state.counters[own] = own_s / n * 1e6;
    state.counters[bound] = bound_s / n * 1e6;
    state.counters["vs_lower_bound"] = own_s / bound_s;
}

void BM_DragMove(benchmark::State& state)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.player_settings["demodulator"] = "AM";
    radio.on_update_filter_settings();
    bandpass_widget::BandpassWidget widget;
    widget.resize(350, 140);
    widget.do_layout();
    widget.set_callback([&radio](double center, double bandwidth) { radio.set_bandpass(center, bandwidth); });
    widget.set_player_parameters(std::make_shared<bandpass_widget::Entry>(bandpass_widget::Entry::object()));
    widget.on_touch_down({175, 50, "left"});
    double own = 0, bound = 0;
    int step = 0;
    for (auto _ : state) {
        // every move lands elsewhere, so every design is made anew
        step = (step + 1) % 40;
        const auto t0 = Clock::now();
        widget.on_touch_move({175.0 + step, 50, "left"});
        own += seconds_since(t0);
        const auto t1 = Clock::now();
        radio.set_bandpass(std::nearbyint(step * 46.875 / 10) * 10 + 5, 7020);
        bound += seconds_since(t1);
    }
    set_counters(state, own, bound, "move_us", "designs_us");
}
BENCHMARK(BM_DragMove)->Unit(benchmark::kMicrosecond);

void BM_PaintTrace(benchmark::State& state)
{
    bandpass_widget::BandpassWidget widget;
    widget.resize(350, 140);
    widget.show();  // laid out once, as on screen
    widget.set_player_parameters(std::make_shared<bandpass_widget::Entry>(
        bandpass_widget::Record::parse(R"({"bandstops": [[3000, 200], [-1500, 400]]})")));
    std::vector<float> values(350);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(-90 + 8 * std::sin(double(i) * 0.7));
    widget.fftdata({{1, values}});
    QImage image(350, 140, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        widget.paint(painter);
        own += seconds_since(t0);
        const auto t1 = Clock::now();
        painter.fillRect(image.rect(), Qt::darkGray);
        bound += seconds_since(t1);
    }
    state.counters["points"] = double(widget._fft_spectrum_line_points->size() / 2);
    set_counters(state, own, bound, "paint_us", "fill_us");
}
BENCHMARK(BM_PaintTrace)->Unit(benchmark::kMicrosecond);

void BM_PopDue(benchmark::State& state)
{
    const auto pending = std::size_t(state.range(0)), released = std::size_t(state.range(1));
    const spectrum_display::BlockSpectrum spectrum{1, std::vector<float>(350, -80)};
    spectrum_display::SpectrumSchedule schedule(1e9, pending);
    std::deque<spectrum_display::BlockSpectrum> plain;
    // one entry due per unit of time; `pending` of them held
    double next = 0;
    for (std::size_t i = 0; i < pending; ++i) {
        schedule.push(7, spectrum, next, 0);
        plain.push_back(spectrum);
        next += 1;
    }
    double now = -0.5, own = 0, bound = 0;
    for (auto _ : state) {
        now += double(released);
        const auto t0 = Clock::now();
        auto due = schedule.pop_due(now, 7);
        own += seconds_since(t0);
        const auto t1 = Clock::now();
        std::vector<spectrum_display::BlockSpectrum> taken;
        for (std::size_t i = 0; i < released; ++i) {
            taken.push_back(std::move(plain.front()));
            plain.pop_front();
        }
        bound += seconds_since(t1);
        benchmark::DoNotOptimize(due.data());
        benchmark::DoNotOptimize(taken.data());
        for (std::size_t i = 0; i < released; ++i) {
            schedule.push(7, std::move(due[i]), next, 0);
            plain.push_back(std::move(taken[i]));
            next += 1;
        }
    }
    set_counters(state, own, bound, "pop_due_us", "plain_queue_us");
}
BENCHMARK(BM_PopDue)->Args({1, 1})->Args({64, 0})->Args({64, 1})->Args({64, 4})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
