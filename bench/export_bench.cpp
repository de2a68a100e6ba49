// Overview page export of 10-hour analyses (4800 rows of 7.5 s, merged to
// 600): a 10 kHz MW grid of 118 channels and a 1 kHz SW grid of 1980
// channels, with three averages columns. ms per page, drawing alone and
// drawing plus the PNG written through its temporary file.
#include "overview/export_image.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

struct Grid {
    const char* name;
    double khz_first;
    double khz_per_channel;
    export_image::Raster raster;
};

std::unique_ptr<data_container::DataContainer> ten_hours(const Grid& grid, int channels)
{
    constexpr int rows = 4800;
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->analysis_list = {grid.name};
    dc->import_path = "/rec/night";
    auto& g = *dc->grid(grid.name);
    g.khz_first = grid.khz_first;
    g.khz_per_channel = grid.khz_per_channel;
    // The last channel belongs to the range, hence channels - 1: 530 + 10 * 117 = 1700 kHz for 118
    // MW channels, 5900 + 1979 = 7879 kHz for 1980 SW channels. The list below ends on the same
    // value.
    g.khz_last = grid.khz_first + grid.khz_per_channel * (channels - 1);
    g.num_channels = channels;
    g.frequency_list_khz.emplace();
    for (int c = 0; c < channels; ++c)
        g.frequency_list_khz->push_back(grid.khz_first + grid.khz_per_channel * c);
    g.contrast = {3, 15, 30};
    g.hidden_channels_khz = {grid.khz_first + grid.khz_per_channel};
    // The fixed seed gives every run the same levels.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-5, 45);
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours(18);
    for (int r = 0; r < rows; ++r) {
        std::vector<float> signal(static_cast<std::size_t>(channels)), noise(signal.size());
        for (std::size_t c = 0; c < signal.size(); ++c) {
            // Noise falls between -125.5 and -120.5, and the signal lies -5 to 45 above the noise
            // of its own channel, so noise is set first.
            noise[c] = -125.0f + level(random) / 10;
            signal[c] = noise[c] + level(random);
        }
        // Both vectors are moved away, so each row makes new ones. The flag is true in rows 999,
        // 1999, 2999 and 3999.
        g.append_data(start + std::chrono::milliseconds(7500LL * r), r % 1000 == 999, std::move(signal),
                      std::move(noise));
        // One record per appended row, in the same order; the three columns repeat after 13, 11
        // and 7 rows.
        dc->averages.push_back({{"signal_average_10k", -80.0 + r % 13},
                                {"signal_average_9k", -82.0 + r % 11},
                                {"noise_average_dbm", -110.0 + r % 7}});
    }
    return dc;
}

const Grid MW{"analysis_10k", 530, 10, export_image::Raster::f10k};
const Grid SW{"analysis_1k", 5900, 1, export_image::Raster::f1k};

// The container is built once before the timed loop, so only drawing and, with write, saving are
// measured.
void page(benchmark::State& state, const Grid& grid, bool write)
{
    const int channels = static_cast<int>(state.range(0));
    const auto dc = ten_hours(grid, channels);
    const std::string path = (std::filesystem::temp_directory_path() / "ostrela_bench_page.png").string();
    QSize size;
    for (auto _ : state) {
        const QImage image =
            export_image::draw_page(*dc, *dc->grid(grid.name), grid.name, "Night", "Home", grid.raster);
        size = image.size();
        // A true result from save_page means failure.
        if (write && export_image::save_page(image, path))
            state.SkipWithError("the page could not be written");
    }
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
    // After a draw-only run there may be no such file; remove then just returns false.
    std::filesystem::remove(path);
}

void BM_OverviewPage10k(benchmark::State& state) { page(state, MW, true); }
void BM_OverviewPage1k(benchmark::State& state) { page(state, SW, true); }
void BM_OverviewPageDrawOnly10k(benchmark::State& state) { page(state, MW, false); }
void BM_OverviewPageDrawOnly1k(benchmark::State& state) { page(state, SW, false); }
BENCHMARK(BM_OverviewPage10k)->Arg(118)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewPage1k)->Arg(1980)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewPageDrawOnly10k)->Arg(118)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewPageDrawOnly1k)->Arg(1980)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The 0 keeps a platform already set in the environment. This must precede the
    // QGuiApplication, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt gets only the program name, and the benchmark options go to run_benchmarks.
    // QGuiApplication keeps referring to qt_argc and qt_argv, so both must outlive it.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QGuiApplication app(qt_argc, qt_argv);  // fonts
    return run_benchmarks(argc, argv);
}
