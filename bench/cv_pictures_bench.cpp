// Composition of carrier-view pictures: a 10-hour view at 10 s row spacing
// (3600 rows) of 2000 bins, one channel and both ("ab"). The time per
// iteration is the time of a full picture (master and finish, every row),
// of the whole view on screen, or of one row a growing view adds to its
// on-screen pictures (three y zoom levels).
#include "bench_gui_main.h"

#include "base/constants.h"
#include "carrierview/cv_tiles.h"

#include <random>

namespace {

constexpr std::size_t ROWS = 3600;
constexpr std::size_t WIDTH = 2000;

struct View {
    cv_rows::Json entry;
    std::shared_ptr<cv_rows::CarrierViewRows> rows;
    std::mt19937 random{3};

    View(const std::string& selection, std::size_t rows_count) : entry{{"version", 2}, {"iq_channel_selection", selection}}
    {
        rows = std::make_shared<cv_rows::CarrierViewRows>(entry);
        add(rows_count);
    }
    void add(std::size_t n)
    {
        std::vector<cv_compose::DateTime> dates;
        std::vector<std::uint8_t> grey(n * WIDTH);
        std::vector<std::int32_t> peaks;
        std::vector<double> snr;
        for (auto& g : grey)
            g = static_cast<std::uint8_t>(random() >> 24);
        for (std::size_t i = 0; i < n; ++i) {
            dates.push_back(cv_compose::DateTime(std::chrono::seconds(10 * (rows->size() + i))));
            peaks.push_back(static_cast<std::int32_t>(random() % WIDTH));
            snr.push_back(0.75);
        }
        std::vector<cv_rows::ChannelRows> channels(rows->suffixes().size(), {grey, WIDTH, peaks, snr});
        rows->append(dates, channels);
    }
};

cv_compose::Style style(const std::string& selection)
{
    auto scheme = constants::carrier_view_color_scheme;
    scheme["contrast"] = 50;
    return cv_compose::make_style(scheme, selection == "ab" ? 2 : 1, selection, true, 3);
}

void full_picture(benchmark::State& state, const std::string& selection)
{
    const View view(selection, ROWS);
    const auto channels = view.rows->channels(selection);
    const auto dates = cv_compose::dates_of(view.rows->dates());
    const auto s = style(selection);
    const int zoom_y = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto master = cv_compose::master_rgba(channels, s);
        benchmark::DoNotOptimize(cv_compose::finish(master, dates, zoom_y).pixels.data());
    }
    state.counters["Mpixels_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * ROWS * WIDTH) * zoom_y / 1e6, benchmark::Counter::kIsRate);
}
void BM_FullPictureOneChannel(benchmark::State& state) { full_picture(state, "a"); }
void BM_FullPictureBothChannels(benchmark::State& state) { full_picture(state, "ab"); }
BENCHMARK(BM_FullPictureOneChannel)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPictureBothChannels)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The view drawn whole on screen (all three y zoom levels).
void BM_TilesWhole(benchmark::State& state)
{
    const View view("a", ROWS);
    for (auto _ : state) {
        cv_tiles::CarrierViewTiles tiles(view.rows, "a", style("a"));
        benchmark::DoNotOptimize(tiles.size());
    }
}
BENCHMARK(BM_TilesWhole)->Unit(benchmark::kMillisecond);

// One row more on a growing view of 3600 rows on screen.
void grown_row(benchmark::State& state, const std::string& selection)
{
    View view(selection, ROWS);
    cv_tiles::CarrierViewTiles tiles(view.rows, selection, style(selection));
    for (auto _ : state) {
        state.PauseTiming();
        view.add(1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(tiles.grow());
    }
}
void BM_GrownRowOneChannel(benchmark::State& state) { grown_row(state, "a"); }
void BM_GrownRowBothChannels(benchmark::State& state) { grown_row(state, "ab"); }
BENCHMARK(BM_GrownRowOneChannel)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_GrownRowBothChannels)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
