// The overview as tablets get it, each against its lower bound in the same
// run: one tile drawn and encoded (against deflating its pixels alone), the
// tiles of a 1280 x 800 screen, and the model, its reuse test and its time
// axis for 34 560 rows (four days at 10 s).
#include "base/helpers_dates.h"
#include "remote/remote_overview.h"

#include "bench_analysis.h"
#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>

namespace {

namespace ro = remote_overview;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// Rows 10 s apart, a block start every 2000 rows.
std::shared_ptr<const data_container::DataContainer> analysis(int rows, int channels)
{
    return bench_analysis(rows, channels, std::chrono::seconds(10), 2000);
}

std::shared_ptr<ro::OverviewModel> model_of(const std::shared_ptr<const data_container::DataContainer>& dc)
{
    return std::make_shared<ro::OverviewModel>(dc, "analysis_10k", "a", nullptr, nullptr, std::nullopt);
}

// Deflating the pixels at the PNG's level: what encoding costs at least.
double deflate_seconds(const std::vector<std::uint8_t>& pixels)
{
    const auto t0 = Steady::now();
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, pixels.data(), static_cast<uLong>(pixels.size()), 3);
    benchmark::DoNotOptimize(out.data());
    return seconds_since(t0);
}

// The pixels of a drawn tile, decoded once for the deflate peer.
std::vector<std::uint8_t> pixels_of(const ro::Picture& tile)
{
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(tile.png.data()), static_cast<int>(tile.png.size()),
                                    "PNG")
                       .convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 3);
    return out;
}

// One full wide tile of zoom 8 (256 lines x 128 channels); arg 1 keeps the
// tile row's value table in the cache, arg 0 makes it every time.
void BM_OverviewTile(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    const auto model = model_of(analysis(4800, 1000));
    ro::ValueCache cache(ro::VALUE_CACHE_BYTES);
    const auto pixels = pixels_of(*model->render_tile(8, "wide", 5, 3));
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        auto tile = model->render_tile(8, "wide", 5, 3, cached ? &cache : nullptr);
        benchmark::DoNotOptimize(tile->png.data());
        own += seconds_since(t0);
        state.counters["png_kb"] = static_cast<double>(tile->png.size()) / 1024;
        bound += deflate_seconds(pixels);
    }
    state.counters["ms_per_tile"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_deflate"] = own / bound;
}
BENCHMARK(BM_OverviewTile)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same tile's pixels deflated with other settings than the encoder's
// (level 3, default strategy, rows unfiltered), each against that choice in
// the same run: whether another strategy, window, memory level or row filter
// brings the tile under its goal. Filters are applied to the rows as PNG
// does (a filter byte before each row).
struct DeflateChoice {
    const char* name;
    int level, strategy, window_bits, mem_level;
    int filter;  // 0 none, 1 SUB, 2 UP
};
constexpr DeflateChoice DEFLATE_CHOICES[] = {
    {"level3", 3, Z_DEFAULT_STRATEGY, 15, 8, 0},  {"level1", 1, Z_DEFAULT_STRATEGY, 15, 8, 0},
    {"level2", 2, Z_DEFAULT_STRATEGY, 15, 8, 0},  {"level3_rle", 3, Z_RLE, 15, 8, 0},
    {"level3_filtered", 3, Z_FILTERED, 15, 8, 0}, {"level3_mem9", 3, Z_DEFAULT_STRATEGY, 15, 9, 0},
    {"level3_window12", 3, Z_DEFAULT_STRATEGY, 12, 8, 0}, {"level3_sub", 3, Z_DEFAULT_STRATEGY, 15, 8, 1},
    {"level3_up", 3, Z_DEFAULT_STRATEGY, 15, 8, 2}, {"level3_sub_rle", 3, Z_RLE, 15, 8, 1},
    {"level3_up_rle", 3, Z_RLE, 15, 8, 2},       {"level1_up", 1, Z_DEFAULT_STRATEGY, 15, 8, 2},
};

// The rows as PNG's scanlines: a filter byte, then the row filtered.
std::vector<std::uint8_t> scanlines(const std::vector<std::uint8_t>& pixels, std::size_t row_bytes, int filter)
{
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size() + pixels.size() / row_bytes);
    for (std::size_t at = 0; at < pixels.size(); at += row_bytes) {
        out.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::uint8_t v = pixels[at + i];
            const std::uint8_t before = filter == 1 ? (i >= 3 ? pixels[at + i - 3] : 0)
                                        : filter == 2 ? (at >= row_bytes ? pixels[at - row_bytes + i] : 0)
                                                      : 0;
            out.push_back(static_cast<std::uint8_t>(v - before));
        }
    }
    return out;
}

struct Deflated {
    double seconds;
    std::size_t bytes;
};

Deflated deflated(const std::vector<std::uint8_t>& pixels, std::size_t row_bytes, const DeflateChoice& c)
{
    const auto t0 = Steady::now();
    const auto lines = scanlines(pixels, row_bytes, c.filter);
    z_stream z{};
    deflateInit2(&z, c.level, Z_DEFLATED, c.window_bits, c.mem_level, c.strategy);
    std::vector<Bytef> out(deflateBound(&z, static_cast<uLong>(lines.size())));
    z.next_in = const_cast<Bytef*>(lines.data());
    z.avail_in = static_cast<uInt>(lines.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
    return {seconds_since(t0), size};
}

void BM_TileDeflateChoice(benchmark::State& state)
{
    const DeflateChoice& choice = DEFLATE_CHOICES[state.range(0)];
    state.SetLabel(choice.name);
    const auto model = model_of(analysis(4800, 1000));
    const auto tile = model->render_tile(8, "wide", 5, 3);
    const auto pixels = pixels_of(*tile);
    const std::size_t row_bytes = pixels.size() / 256;
    double own = 0, bound = 0;
    std::size_t size = 0, base = 0;
    for (auto _ : state) {
        const Deflated mine = deflated(pixels, row_bytes, choice);
        own += mine.seconds;
        size = mine.bytes;
        const Deflated level3 = deflated(pixels, row_bytes, DEFLATE_CHOICES[0]);
        bound += level3.seconds;
        base = level3.bytes;
    }
    state.counters["ms"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["kb"] = static_cast<double>(size) / 1024;
    state.counters["vs_level3"] = own / bound;
    state.counters["size_vs_level3"] = static_cast<double>(size) / static_cast<double>(base);
}
BENCHMARK(BM_TileDeflateChoice)->DenseRange(0, std::size(DEFLATE_CHOICES) - 1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tiles under a 1280 x 800 view at x zoom 1 and y zoom 8 that starts
// inside a tile (3 columns x 5 rows), drawn for a rendering the worker has no
// table of yet.
void BM_Screen(benchmark::State& state)
{
    const auto model = model_of(analysis(4800, 1000));
    std::vector<std::pair<long long, long long>> tiles;
    for (long long row = 4; row < 9; ++row)
        for (long long col = 1; col < 4; ++col)
            tiles.emplace_back(row, col);
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const auto& [row, col] : tiles)
        pixels.push_back(pixels_of(*model->render_tile(8, "wide", row, col)));
    double own = 0, bound = 0;
    for (auto _ : state) {
        ro::ValueCache cache(ro::VALUE_CACHE_BYTES);
        const auto t0 = Steady::now();
        for (const auto& [row, col] : tiles) {
            auto tile = model->render_tile(8, "wide", row, col, &cache);
            benchmark::DoNotOptimize(tile->png.data());
        }
        own += seconds_since(t0);
        for (const auto& p : pixels)
            bound += deflate_seconds(p);
    }
    state.counters["ms_per_screen"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_deflate"] = own / bound;
}
BENCHMARK(BM_Screen)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int AXIS_ROWS = 34560;

// Reading every row's date and block flag: what any model of the rows costs.
double read_rows_seconds(const data_container::DataContainer& dc)
{
    const auto t0 = Steady::now();
    std::vector<ro::DateTime> dates;
    std::vector<std::uint8_t> flags;
    dates.reserve(dc.analysis_10k.data->size());
    flags.reserve(dc.analysis_10k.data->size());
    for (const auto& row : *dc.analysis_10k.data) {
        dates.push_back(row.date);
        flags.push_back(row.new_block);
    }
    benchmark::DoNotOptimize(dates.data());
    benchmark::DoNotOptimize(flags.data());
    return seconds_since(t0);
}

void BM_Model(benchmark::State& state)
{
    const auto dc = analysis(AXIS_ROWS, 10);
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        auto model = model_of(dc);
        benchmark::DoNotOptimize(model.get());
        own += seconds_since(t0);
        bound += read_rows_seconds(*dc);
    }
    state.counters["ms_per_model"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_read_rows"] = own / bound;
}
BENCHMARK(BM_Model)->UseRealTime()->Unit(benchmark::kMillisecond);

// A poll on which nothing changed, with the left scale on local time, against
// the one converter call it cannot spare.
void BM_Reuse(benchmark::State& state)
{
    const auto dc = analysis(AXIS_ROWS, 10);
    const auto converter = time_display::Converter([](helpers::DateTime utc) {
        const auto offset = time_display::system_utc_offset_at(utc);
        return helpers::ZonedDateTime{helpers::LocalDateTime(utc.time_since_epoch()) + offset, offset};
    });
    ro::OnShow shown{dc, 1, "analysis_10k", "a", {{"1000", {"red"}}, {"1200", {"red", "dodgerblue"}}},
                     {{"state", "start"}, {"start", nullptr}, {"end", nullptr}}};
    const remote_parts::ModelPtr first = ro::model_for(shown, nullptr, converter);
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        auto same = ro::model_for(shown, first, converter);
        benchmark::DoNotOptimize(same.get());
        own += seconds_since(t0);
        if (same != first)
            state.SkipWithError("the model was made anew");
        const auto t1 = Steady::now();
        benchmark::DoNotOptimize(converter(ro::_PROBE_DATE));
        bound += seconds_since(t1);
    }
    state.counters["us_per_poll"] = own / static_cast<double>(state.iterations()) * 1e6;
    state.counters["vs_convert"] = own / bound;
}
BENCHMARK(BM_Reuse)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole axis with the left scale on the system's local time, against
// turning every row's date into protocol time alone.
void BM_Axis(benchmark::State& state)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto dc = analysis(AXIS_ROWS, 10);
    const auto model = std::make_shared<ro::OverviewModel>(
        dc, "analysis_10k", "a", nullptr, nullptr, time_display::Converter([](helpers::DateTime utc) {
            const auto offset = time_display::system_utc_offset_at(utc);
            return helpers::ZonedDateTime{helpers::LocalDateTime(utc.time_since_epoch()) + offset, offset};
        }));
    const auto& dates = model->level(8)->dates;
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        auto axis = model->time_axis(0);
        benchmark::DoNotOptimize(axis);
        own += seconds_since(t0);
        const auto t1 = Steady::now();
        long long sum = 0;
        for (const auto& d : dates)
            sum += ro::_epoch_ms(d);
        benchmark::DoNotOptimize(sum);
        bound += seconds_since(t1);
        state.counters["runs"] = static_cast<double>(axis["runs"].size());
    }
    state.counters["ms_per_axis"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_epoch_ms"] = own / bound;
}
BENCHMARK(BM_Axis)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
