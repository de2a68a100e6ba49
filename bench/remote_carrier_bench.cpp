// Carrier views for tablets, a 10-hour view at 10 s (3600 lines of 2000
// bins, one channel, noise with a carrier): composing its picture at its own
// size (master and hour lines) against writing the picture once; the whole
// job of an opening on the tile worker (the stored rows read from the
// entry's copy, then composed) against reading the rows alone; and encoding
// its 512 x 256 PNG tiles against deflating the same bytes at the same level
// alone. Times are thread CPU times: what one core spends.
#include "bench_gui_main.h"

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "base/helpers_dates.h"
#include "carrierview/cv_generator.h"
#include "carrierview/cv_rows.h"
#include "remote/remote_carrier.h"
#include "remote/remote_png.h"

#include <zlib.h>

#include <chrono>
#include <ctime>
#include <random>

namespace {

constexpr std::size_t LINES = 3600;
constexpr std::size_t BINS = 2000;

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A stored entry as the generator files it, rows of noise with a carrier.
cv_rows::Json stored_view()
{
    cv_rows::Json entry = {{"version", 2},          {"num_iq_channels", 1},   {"iq_channel_selection", "a"},
                           {"marker_width", 3},     {"resolution_hz", 0.1},   {"bandwidth_hz", 200},
                           {"resolution_seconds", 10}, {"norm_frequency_khz", 1000}};
    cv_rows::CarrierViewRows rows(entry);
    std::mt19937 random(5);
    std::vector<std::uint8_t> grey(LINES * BINS);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i % BINS == 1000 ? 250 : 40 + (random() >> 27));
    std::vector<cv_rows::DateTime> dates;
    const auto t0 = helpers::string_to_date("2024-01-15 18:00:05.000000");
    for (std::size_t i = 0; i < LINES; ++i)
        dates.push_back(t0 + std::chrono::seconds(10 * i));
    const std::vector<std::int32_t> peaks(LINES, 1000);
    const std::vector<double> snr(LINES, 0.8);
    rows.append(dates, std::vector<cv_rows::ChannelRows>{{grey, BINS, peaks, snr}});
    rows.write_image();
    return entry;
}

struct View {
    data_container::DataContainer container;
    info_data::InfoData info;
    cv_generator::Generator generator{container, info,
                                      [](const std::string&, const cv_generator::Record&) { return cv_generator::Record(); }};
    View() { info.get_carrierview_datastorage("analysis_10k")["v"] = stored_view(); }
    std::function<cv_compose::Image()> composer() { return generator.full_size_composer("analysis_10k", "v", true, "a"); }
};

// Master and hour lines over rows already read, against writing the
// picture's bytes once.
void BM_Composition(benchmark::State& state)
{
    View view;
    cv_rows::Json copy = view.info.get_carrierview_datastorage("analysis_10k")["v"];
    const cv_rows::CarrierViewRows rows(copy);
    const auto channels = rows.channels("a");
    const auto style = cv_compose::make_style(cv_generator::Generator::_current_color_scheme(), 1, "a", true, 3);
    const auto dates = cv_compose::dates_of(rows.dates());
    double own = 0;
    double bound = 0;
    std::vector<std::uint8_t> out(LINES * BINS * 3);
    for (auto _ : state) {
        double t0 = thread_seconds();
        const auto master = cv_compose::master_rgba(channels, style);
        const auto picture = cv_compose::finish(master, dates, 1, master.width);
        own += thread_seconds() - t0;
        benchmark::DoNotOptimize(picture.pixels.data());
        t0 = thread_seconds();
        std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(state.iterations()));
        benchmark::DoNotOptimize(out.data());
        bound += thread_seconds() - t0;
    }
    state.counters["Mpx_per_s"] = static_cast<double>(LINES * BINS) * static_cast<double>(state.iterations()) / own / 1e6;
    state.counters["vs_writing_picture"] = own / bound;
}
BENCHMARK(BM_Composition)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole job of an opening: the stored rows read from the entry's copy,
// then composed; against reading the rows alone.
void BM_Opening(benchmark::State& state)
{
    View view;
    double own = 0;
    double bound = 0;
    double snapshot = 0;
    for (auto _ : state) {
        double t0 = thread_seconds();
        auto compose = view.composer();
        snapshot += thread_seconds() - t0;
        t0 = thread_seconds();
        const auto picture = compose();
        own += thread_seconds() - t0;
        benchmark::DoNotOptimize(picture.pixels.data());
        if (picture.width != BINS || picture.height != LINES)
            state.SkipWithError("not a pixel per bin and line");
        cv_rows::Json copy = view.info.get_carrierview_datastorage("analysis_10k")["v"];
        t0 = thread_seconds();
        const cv_rows::CarrierViewRows rows(copy);
        benchmark::DoNotOptimize(rows.size());
        bound += thread_seconds() - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["Mpx_per_s"] = static_cast<double>(LINES * BINS) * n / own / 1e6;
    state.counters["gui_thread_ms"] = snapshot / n * 1e3;
    state.counters["vs_reading_rows"] = own / bound;
}
BENCHMARK(BM_Opening)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TilePng(benchmark::State& state)
{
    View view;
    const auto picture = view.composer()();
    const std::size_t stride = BINS * 3;
    // the picture's tiles of 512 x 256, cut at its right edge
    std::vector<std::pair<std::size_t, std::size_t>> tiles;
    for (std::size_t y = 0; y + remote_carrier::TILE_LINES <= LINES; y += remote_carrier::TILE_LINES)
        for (std::size_t x = 0; x < BINS; x += remote_carrier::TILE_WIDTH)
            tiles.emplace_back(x, y);
    std::size_t raw = 0;
    std::size_t packed = 0;
    double own = 0;
    double bound = 0;
    std::string bytes;
    for (auto _ : state) {
        for (const auto& [x, y] : tiles) {
            const std::size_t w = std::min(remote_carrier::TILE_WIDTH, BINS - x);
            const std::uint8_t* first = picture.pixels.data() + y * stride + x * 3;
            double t0 = thread_seconds();
            const std::string png = remote_png::encode({first, w, remote_carrier::TILE_LINES, stride, 3});
            own += thread_seconds() - t0;
            raw += w * remote_carrier::TILE_LINES * 3;
            packed += png.size();
            // the same bytes deflated alone, as one block
            bytes.clear();
            for (std::size_t r = 0; r < remote_carrier::TILE_LINES; ++r)
                bytes.append(reinterpret_cast<const char*>(first + r * stride), w * 3);
            uLongf size = compressBound(static_cast<uLong>(bytes.size()));
            std::string deflated(size, '\0');
            t0 = thread_seconds();
            compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uLong>(bytes.size()), remote_png::COMPRESSION_LEVEL);
            bound += thread_seconds() - t0;
            benchmark::DoNotOptimize(deflated.data());
        }
    }
    state.counters["MB_per_s_per_core"] = static_cast<double>(raw) / own / 1e6;
    state.counters["ms_per_tile"] = own / static_cast<double>(state.iterations() * tiles.size()) * 1e3;
    state.counters["png_share"] = static_cast<double>(packed) / static_cast<double>(raw);
    state.counters["vs_deflate"] = own / bound;
}
BENCHMARK(BM_TilePng)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
