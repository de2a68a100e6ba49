// The player panel's carrier strip: one carrier analysis taken in (scroll,
// one picture row, upload) at an even width, where the columns are the
// pixels, and at an odd one, where the row is widened by the spline; and a
// view change, which computes every picture row again. Analyses arrive every
// 0.05 s while playing.
#include "player/carrier_widget.h"

#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<double> spectrum()
{
    std::mt19937 random(1);
    std::normal_distribution<double> noise(-90, 3);
    std::vector<double> v(6000);
    for (auto& x : v)
        x = noise(random);
    v[3001] = -30;
    return v;
}

void BM_CarrierData(benchmark::State& state)
{
    carrier_widget::CarrierViewWidget strip;
    strip.layout_strip(double(state.range(0)), 85);
    const auto levels = spectrum();
    for (auto _ : state)
        strip.carrier_data(4, levels);
}
BENCHMARK(BM_CarrierData)->Arg(350)->Arg(351)->Unit(benchmark::kMicrosecond);

void BM_ViewChange(benchmark::State& state)
{
    carrier_widget::CarrierViewWidget strip;
    strip.layout_strip(double(state.range(0)), 85);
    const auto levels = spectrum();
    for (int i = 0; i < 85; ++i)
        strip.carrier_data(4, levels);
    double centre = 50;
    for (auto _ : state) {
        strip.update_view_offset(centre);
        centre = -centre;
    }
}
BENCHMARK(BM_ViewChange)->Arg(350)->Arg(351)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
