// The two channels of a carrier view combined from its diversity data: a
// 10-hour view at 10 s row spacing (3600 rows) of 2000 bins. Each run reports
// pixels per second; the combining of a whole view is set against reading
// and decoding its file alone (its lower bound here), and the view drawn on
// screen combined against the same view drawn from its stored rows.
#include "bench_gui_main.h"

#include "base/constants.h"
#include "carrierview/cv_diversity.h"
#include "carrierview/cv_tiles.h"
#include "carrierview/cv_tools.h"

#include <chrono>
#include <complex>
#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ROWS = 3600;
constexpr std::size_t WIDTH = 2000;
constexpr const char* FILE_NAME = "bench.orcd";
const cv_diversity::Weights WEIGHTS{1.0, std::polar(0.7, 2.0)};
const info_data::Contrast CONTRAST{3, 20, 40};

// A view of both channels with its diversity file, in a folder of its own.
struct View {
    fs::path dir;
    cv_rows::Json entry = {{"version", 2},
                           {"num_iq_channels", 2},
                           {"iq_channel_selection", "ab"},
                           {"diversity", {{"file", FILE_NAME}, {"format", 1}}}};
    std::shared_ptr<cv_rows::CarrierViewRows> rows;

    View()
    {
        std::string pattern = (fs::temp_directory_path() / "ostrela_bench_XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 10.0f);
        cv_diversity_store::DiversityFile file((dir / FILE_NAME).string());
        std::vector<cv_diversity_store::Payload> payloads;
        std::vector<std::complex<float>> a(WIDTH), b(WIDTH);
        for (std::size_t r = 0; r < ROWS; ++r) {
            for (std::size_t x = 0; x < WIDTH; ++x) {
                a[x] = {noise(random), noise(random)};
                b[x] = {noise(random), noise(random)};
            }
            a[700] = b[1300] = 3000.0f;
            payloads.push_back(cv_diversity_store::encode_row(a, b, 4096));
            if (payloads.size() == 256 || r + 1 == ROWS) {
                const std::vector<double> offsets(payloads.size(), 0.0);
                file.append(file.size(), payloads, offsets, WIDTH);
                payloads.clear();
            }
        }
        rows = std::make_shared<cv_rows::CarrierViewRows>(entry, dir.string());
        std::vector<cv_compose::DateTime> dates;
        std::vector<std::uint8_t> grey(ROWS * WIDTH);
        for (auto& g : grey)
            g = static_cast<std::uint8_t>(random() >> 24);
        for (std::size_t i = 0; i < ROWS; ++i)
            dates.push_back(cv_compose::DateTime(std::chrono::seconds(10 * i)));
        const std::vector<std::int32_t> peaks(ROWS, 700);
        const std::vector<double> snr(ROWS, 0.75);
        const std::vector<cv_rows::ChannelRows> channels(2, {grey, WIDTH, peaks, snr});
        rows->append(dates, channels);
    }
    ~View()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path() const { return (dir / FILE_NAME).string(); }
};

const View& view()
{
    static const View v;
    return v;
}

void pixel_rate(benchmark::State& state, std::size_t pixels)
{
    state.counters["Mpixels_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

// The combination of one chunk, and the grey rows of a channel's chunk.
void BM_CombinedMagnitudeChunk(benchmark::State& state)
{
    const auto rows = cv_diversity_store::DiversityFile(view().path()).read(0, cv_diversity::CHUNK_ROWS);
    for (auto _ : state)
        benchmark::DoNotOptimize(cv_diversity::combined_magnitude(rows, WEIGHTS).data());
    pixel_rate(state, cv_diversity::CHUNK_ROWS * WIDTH);
}
BENCHMARK(BM_CombinedMagnitudeChunk)->Unit(benchmark::kMillisecond);

void BM_GreyRowsChunk(benchmark::State& state)
{
    const auto rows = cv_diversity_store::DiversityFile(view().path()).read(0, cv_diversity::CHUNK_ROWS);
    const auto magnitude = cv_diversity::combined_magnitude(rows, WEIGHTS);
    for (auto _ : state)
        benchmark::DoNotOptimize(cv_tools::grey_rows(magnitude, WIDTH).grey.data());
    pixel_rate(state, cv_diversity::CHUNK_ROWS * WIDTH);
}
BENCHMARK(BM_GreyRowsChunk)->Unit(benchmark::kMillisecond);

// The whole view's file read and decoded, chunk by chunk: the lower bound.
void BM_ReadWholeFile(benchmark::State& state)
{
    const cv_diversity_store::DiversityFile file(view().path());
    for (auto _ : state)
        for (std::size_t chunk = 0; chunk < ROWS; chunk += cv_diversity::CHUNK_ROWS)
            benchmark::DoNotOptimize(file.read(chunk, std::min(ROWS, chunk + cv_diversity::CHUNK_ROWS)).phase_ab.data());
    pixel_rate(state, ROWS * WIDTH);
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

void BM_CombinedRowsWholeFile(benchmark::State& state)
{
    const cv_diversity_store::DiversityFile file(view().path());
    for (auto _ : state)
        benchmark::DoNotOptimize(cv_diversity::combined_rows(file, WEIGHTS).grey.data());
    pixel_rate(state, ROWS * WIDTH);
}
BENCHMARK(BM_CombinedRowsWholeFile)->Unit(benchmark::kMillisecond);

// The view drawn whole on screen (all three y zoom levels), here: combined,
// and from the stored rows.
cv_compose::Style style(const std::string& selection)
{
    return cv_compose::make_style(constants::carrier_view_color_scheme, 2, selection, true, 3);
}

void BM_TilesWholeCombined(benchmark::State& state)
{
    for (auto _ : state) {
        auto combined = std::make_shared<cv_diversity::CombinedView>(view().rows, WEIGHTS, CONTRAST);
        cv_tiles::CarrierViewTiles tiles(combined, "combined", style("combined"));
        benchmark::DoNotOptimize(tiles.size());
    }
    pixel_rate(state, ROWS * WIDTH);
}
BENCHMARK(BM_TilesWholeCombined)->Unit(benchmark::kMillisecond);

void BM_TilesWholeStored(benchmark::State& state)
{
    for (auto _ : state) {
        cv_tiles::CarrierViewTiles tiles(view().rows, "a", style("a"));
        benchmark::DoNotOptimize(tiles.size());
    }
    pixel_rate(state, ROWS * WIDTH);
}
BENCHMARK(BM_TilesWholeStored)->Unit(benchmark::kMillisecond);

// The same, drawn in a pool of six workers (the program's pool), polled
// until done.
void tiles_in_pool(benchmark::State& state, bool combined)
{
    static multiprocessing_pool::Pool pool(6);
    for (auto _ : state) {
        std::unique_ptr<cv_tiles::CarrierViewTiles> tiles;
        if (combined)
            tiles = std::make_unique<cv_tiles::CarrierViewTiles>(
                std::make_shared<cv_diversity::CombinedView>(view().rows, WEIGHTS, CONTRAST), "combined",
                style("combined"), &pool);
        else
            tiles = std::make_unique<cv_tiles::CarrierViewTiles>(view().rows, "a", style("a"), &pool);
        while (!tiles->poll())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pixel_rate(state, ROWS * WIDTH);
}
void BM_TilesPoolCombined(benchmark::State& state) { tiles_in_pool(state, true); }
void BM_TilesPoolStored(benchmark::State& state) { tiles_in_pool(state, false); }
BENCHMARK(BM_TilesPoolCombined)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesPoolStored)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
