// Overview rendering throughput: cells per second of the row renderer on one
// core, wall time of whole renderings (pool of min(6, cores), polls back to
// back so the figure is the work, not the 0.1 s poll timer), painting a
// 1920 x 1080 viewport, and one frequency strip of a 9900-channel raster.
#include "base/constants.h"
#include "overview/image_maker.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/overview_images.h"

#include "bench_analysis.h"
#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <random>

namespace {

// A 10-hour analysis: rows 7.5 s apart, a block start every 1000 rows.
std::unique_ptr<data_container::DataContainer> analysis(int rows, int channels)
{
    return bench_analysis(rows, channels, std::chrono::milliseconds(7500), 1000);
}

const json_value::Json& scheme() { return constants::analysis_color_scheme; }

void BM_RowRenderer(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    auto dc = analysis(4800, channels);
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto hours = image_maker::hour_change_flags(table.dates);
    const auto in = style.render_arguments(table, 8, hours);
    const std::size_t lines = image_maker::line_count(in.new_block, in.rows, 8);
    std::vector<std::uint8_t> wide(lines * channels * 21), narrow(lines * channels * 9);
    for (auto _ : state) {
        image_maker::render_rows_into(in, 0, wide.data(), narrow.data());
        benchmark::DoNotOptimize(wide.data());
    }
    state.SetItemsProcessed(state.iterations() * 4800LL * channels);
    state.counters["Mcells/s"] =
        benchmark::Counter(4800.0 * channels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RowRenderer)->Arg(1980)->Arg(122)->Unit(benchmark::kMillisecond);

void BM_WholeRendering(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    auto dc = analysis(4800, channels);
    overview_images::OverviewImages images(multiprocessing_pool::get_pool());
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        // stage ends read off the progress: 0.2 once converted and submitted, 0.6 once drawn
        const auto begin = clock::now();
        auto drawn = begin, converted = begin;
        images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
        overview_images::PollResult r;
        for (r = images.poll(); r.state == "WAIT"; r = images.poll()) {
            if (r.progress < 0.2 || converted == begin)
                converted = clock::now();
            if (r.progress < 0.6)
                drawn = clock::now();
        }
        if (r.state != "DONE")
            state.SkipWithError(r.message.c_str());
        state.counters["convert_ms"] = ms(converted - begin);
        state.counters["draw_ms"] = ms(drawn - converted);
        state.counters["upload_ms"] = ms(clock::now() - drawn);
    }
    state.counters["workers"] = multiprocessing_pool::size();
}
BENCHMARK(BM_WholeRendering)->Arg(1980)->Arg(122)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PaintViewport(benchmark::State& state)
{
    const int zoom_x = static_cast<int>(state.range(0));
    auto dc = analysis(4800, 1980);
    overview_images::OverviewImages images(multiprocessing_pool::get_pool());
    images.start(*dc, "analysis_10k", "a", 1, false, nullptr, scheme());
    overview_images::PollResult r;
    for (r = images.poll(); r.state == "WAIT"; r = images.poll()) {
    }
    // x zoom level 0 is the narrow picture
    const double factor = zoom_x == 0 ? image_maker::ZOOM_X_NARROW : zoom_x;
    auto widget = r.done->image_table.at({factor, 8.0});
    QImage frame(1920, 1080, QImage::Format_RGB32);
    // a viewport in the middle of the picture, across a column seam at zoom 2 and 3
    const QPoint offset(std::max(0, widget->width() / 2 - 960), 1500);
    for (auto _ : state) {
        widget->render(&frame, QPoint(), QRegion(QRect(offset, QSize(1920, 1080))));
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(BM_PaintViewport)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_FrequencyStrip(benchmark::State& state)
{
    const json_value::Json markers = {{"5000", {"red", "dodgerblue"}}};
    for (auto _ : state) {
        QImage strip = mkimage_scales_channel_raster::create_scale_tb(mkimage_scales_channel_raster::Raster::f1k, "top",
                                                                      30, 3, 9900, 100, 9999, 1, markers);
        benchmark::DoNotOptimize(strip.bits());
        state.counters["width"] = strip.width();
    }
}
BENCHMARK(BM_FrequencyStrip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
