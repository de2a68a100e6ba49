// The overview at 1920 x 1080, offscreen raster: a full repaint of a
// 1980-channel picture with its four scales, the overlay (crosshair, readout,
// player marker) and 200 log tags; a pan step (drag moved, view repainted);
// a zoom step (wheel level chosen, image and scales replaced, repainted).
// Goal: each at most 8 ms, so panning keeps 60 frames a second. Zoom steps
// are measured to a level visited before and to a new one; the frequency
// strip a new level draws, with labels drawn before and with new ones.
#include "base/constants.h"
#include "overview/log_tag_overlay.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/overview_images.h"
#include "overview/overview_picture.h"
#include "overview/overview_widget.h"

#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <random>
#include <thread>

namespace {

constexpr int CHANNELS = 1980;
constexpr int ROWS = 2880;  // 6 hours at 7.5 s

data_container::DateTime row_date(int row)
{
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(18) +
           std::chrono::milliseconds(7500LL * row);
}

std::unique_ptr<data_container::DataContainer> analysis()
{
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->analysis_list = {"analysis_10k"};
    auto& g = dc->analysis_10k;
    g.khz_first = 100;
    g.khz_last = 100 + 10.0 * (CHANNELS - 1);
    g.khz_per_channel = 10;
    g.num_channels = CHANNELS;
    g.contrast = {3, 15, 30};
    std::mt19937 random(1);
    std::uniform_real_distribution<float> snr(-5, 45);
    for (int r = 0; r < ROWS; ++r) {
        std::vector<float> signal(CHANNELS), noise(CHANNELS, -120.0f);
        for (auto& s : signal)
            s = snr(random) - 120.0f;
        g.append_data(row_date(r), false, std::move(signal), std::move(noise));
    }
    return dc;
}

struct Scene {
    Scene()
    {
        multiprocessing_pool::Pool pool(std::min(6u, std::max(1u, std::thread::hardware_concurrency())));
        dc = analysis();
        overview_images::OverviewImages images(pool);
        images.start(*dc, "analysis_10k", "a", 1, false, nullptr, constants::analysis_color_scheme);
        for (;;) {
            auto r = images.poll();
            if (r.state == "DONE") {
                done = r.done;
                break;
            }
            if (r.state != "WAIT")
                std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        interface = analysis_interface::create_interface("analysis_10k", *dc);
        widget.resize(1920, 1080);
        widget.set_log_tag_layer(std::make_unique<log_tag_overlay::LogTagOverlay>());
        widget.set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*done), interface.get());
        widget.show_analysis(774);
        std::vector<overview_widget::LogTagEntry> tags;
        std::mt19937 random(2);
        std::uniform_int_distribution<int> channel(0, 150), row(0, ROWS - 1);
        for (int i = 0; i < 200; ++i)
            tags.push_back({100 + 10.0 * (channel(random) + 100), row_date(row(random)),
                            "Station " + std::to_string(i)});
        widget.set_log_tags(tags, 0.2);
        const auto [x0, y0] = *widget.image_pos();
        widget.set_player_marker(x0 + 700, 500, widget.player_marker_zoom());
        widget.set_crosshair(703.5, 400);
        widget.set_frequency_hover(703.5, 400, 1000, {});
    }
    void paint()
    {
        QPainter p(&frame);
        widget.render(&p);
    }
    QImage frame{1920, 1080, QImage::Format_ARGB32_Premultiplied};
    std::unique_ptr<data_container::DataContainer> dc;
    std::shared_ptr<const overview_images::Done> done;
    std::unique_ptr<analysis_interface::InterfaceBase> interface;
    overview_widget::OverviewWidget widget;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_FullRepaint(benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state) {
        s.paint();
        benchmark::DoNotOptimize(s.frame.bits());
    }
    state.counters["picture_width"] = s.widget.image_size()->first;
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_PanStep(benchmark::State& state)
{
    auto& s = scene();
    s.widget.pan_begin();
    int step = 0;
    for (auto _ : state) {
        // back and forth within the picture, as a drag does
        const double dx = -(step % 200) * 7.0;
        s.widget.pan_move("image", dx, (step % 50) * 3.0);
        s.paint();
        benchmark::DoNotOptimize(s.frame.bits());
        ++step;
    }
    s.widget.commit_player_marker();
}
BENCHMARK(BM_PanStep)->Unit(benchmark::kMillisecond);

// Arg 0: to a level visited before (its scales kept); 1: to a level whose
// scales were not drawn yet.
void BM_ZoomStep(benchmark::State& state)
{
    auto& s = scene();
    const bool first_visit = state.range(0) == 1;
    const auto area = s.widget.image_container_rect();
    const overview_widget::Point at{area.left() + 800.0, s.widget.height() - (area.top() + 500.0)};
    bool in = true;
    for (auto _ : state) {
        if (first_visit) {
            state.PauseTiming();
            s.widget.set_analysis_interface(s.interface.get());  // forgets the scales drawn
            state.ResumeTiming();
        }
        s.widget.zoom_at(at, "image", in);
        s.widget.release_lock_if_marker_left_view();
        s.paint();
        benchmark::DoNotOptimize(s.frame.bits());
        in = !in;
    }
}
BENCHMARK(BM_ZoomStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One frequency strip of the picture above at zoom 1. Arg 0: its labels were
// drawn before; 1: labels never drawn yet (the range moves on every step).
void BM_FrequencyStrip(benchmark::State& state)
{
    const bool new_labels = state.range(0) == 1;
    double first = 100;
    for (auto _ : state) {
        QImage strip = mkimage_scales_channel_raster::create_scale_tb(mkimage_scales_channel_raster::Raster::f10k,
                                                                      "top", 30, 1, CHANNELS, first,
                                                                      first + 10.0 * (CHANNELS - 1), 10, {});
        benchmark::DoNotOptimize(strip.bits());
        if (new_labels)
            first += 10.0 * CHANNELS;
    }
}
BENCHMARK(BM_FrequencyStrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);



} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
