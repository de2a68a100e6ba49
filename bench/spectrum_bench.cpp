// Spectrum view computation: strip lines, composing and colouring, first screen.
#include "spectrum/spectrum_baseline.h"
#include "spectrum/spectrum_geometry.h"
#include "spectrum/spectrum_tiles.h"
#include "spectrum/spectrum_worker.h"

#include "analysis/import_helpers.h"
#include "base/constants.h"
#include "base/import_constants.h"
#include "overview/image_maker.h"
#include "runtime/multiprocessing_pool.h"
#include "synth.h"

#include "bench_gui_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace spectrum_geometry;
using spectrum_worker::StripJob;

// One pair of values serves the synthetic file, the view geometry and each strip job, so the three
// agree on where a frequency lies. The rate is a whole number, so casting it to an integer for the
// recording loses nothing.
constexpr double RATE = 2.4e6;
constexpr double CENTER = 1.3e6;

// A one-channel 16-bit raw I/Q recording at 2.4 MS/s in a fresh folder;
// `sparse_seconds` lengthens the file with a hole (zeros) to that length.
struct Recording2M4 {
    Recording2M4(std::int64_t frames, double sparse_seconds = 0)
    {
        std::string templ = (fs::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        // mkdtemp writes the folder's real name over the X characters of `templ`, so `dir` can be
        // set only after it.
        if (!mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = static_cast<std::int64_t>(RATE);
        r.signal.frames = frames;
        r.signal.tones = {{10000, 0.1}, {-250000, 0.01}};
        r.signal.noise_rms = 0.001;
        r.center_frequency_hz = static_cast<std::int64_t>(CENTER);
        path = synth::write_recording(dir, r);
        if (sparse_seconds > 0)
            fs::resize_file(path, static_cast<std::uintmax_t>(sparse_seconds * RATE) * 4);
        // Taken from the file after the resize, so the hole counts as recording. Dividing the
        // whole size by 4 holds only because the raw format has no header.
        total_frames = static_cast<std::int64_t>(fs::file_size(path) / 4);
    }
    ~Recording2M4() { fs::remove_all(dir); }
    // The destructor deletes the folder, so a copy going out of scope would take the file from the
    // other object.
    Recording2M4(const Recording2M4&) = delete;
    Recording2M4& operator=(const Recording2M4&) = delete;

    // The result names the file by its path and holds no data, so this object must outlive the
    // jobs made from it.
    spectrum_geometry::Recording recording() const
    {
        return spectrum_geometry::Recording({{path.string(), 0, total_frames, true}}, RATE);
    }

    fs::path dir;
    fs::path path;
    std::int64_t total_frames = 0;
};

// Describes the strip of tile row `ty` from tile column `first` to `last`, both included: 200 and
// 200 give a strip one TILE_WIDTH wide that starts at pixel column 200 * TILE_WIDTH. Nothing is
// read or computed here.
StripJob job_of(const ViewGeometry& g, const spectrum_geometry::Recording& rec, const Level& level, std::int64_t ty,
                std::int64_t first, std::int64_t last)
{
    StripJob job;
    job.key = ty;
    job.file_format = "IQ";
    job.advanced_settings = import_constants::import_advanced_settings();
    job.read_mode = "a";
    job.sampling_rate_hz = RATE;
    job.center_hz = CENTER;
    job.frames = fft_frames(RATE, level.hz_per_pixel);
    job.f0 = g.f0();
    job.hz_per_pixel = level.hz_per_pixel;
    job.u0 = first * TILE_WIDTH;
    job.width = (last - first + 1) * TILE_WIDTH;
    // Takes TILE_LINES lines whatever the recording's length, so a last row that is only partly
    // filled has as many entries as the others.
    for (std::int64_t j = ty * TILE_LINES; j < (ty + 1) * TILE_LINES; ++j)
        job.lines.push_back(line_measurements(g, rec, level, j));
    return job;
}

// One tile row of strips at 10 Hz / 0.1 s, one tile wide: ms per line, and
// the ratio to reading and transforming the same samples alone.
void BM_StripLine10Hz(benchmark::State& state)
{
    const Recording2M4 file(static_cast<std::int64_t>(RATE * 7));
    const spectrum_geometry::Recording rec = file.recording();
    const ViewGeometry g(CENTER, RATE, {}, rec.end_s());
    const Level level = g.level_of(10, 0.1);
    const StripJob job = job_of(g, rec, level, 0, 200, 200);

    // Lower bound: the raw reads and FFTs of the strip's lines.
    import_helpers::WorkData work;
    // The format and settings are the job's own, so the bound decodes the samples the same way as
    // the strip does.
    work.file_format = "IQ";
    work.advanced_settings = job.advanced_settings;
    double bound_s = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        for (const auto& line : job.lines)
            for (const auto& m : line) {
                const auto samples = import_helpers::load_data(work, {{m[0].path, m[0].offset, m[0].frames}});
                benchmark::DoNotOptimize(import_helpers::magnitude_spectrum(work, samples.channel[0]).data());
            }
        // The shortest of three rounds counts, since other load on the machine can only lengthen a
        // round. The start value of 1e9 s gives way to the first one.
        bound_s = std::min(bound_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    double best_s = 1e9;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        // Called directly and not through the pool, so the time holds no hand-over between
        // processes and can be set against the bound measured above.
        benchmark::DoNotOptimize(spectrum_worker::compute_strip(job).values.data());
        best_s = std::min(best_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    const auto lines = static_cast<double>(job.lines.size());
    state.counters["ms_per_line"] = best_s / lines * 1e3;
    state.counters["bound_ms_per_line"] = bound_s / lines * 1e3;
    // Both are best times over the same lines: 1.5 would mean that half as much time again goes
    // into work beyond reading and transforming.
    state.counters["ratio"] = best_s / bound_s;
}
BENCHMARK(BM_StripLine10Hz)->Unit(benchmark::kMillisecond)->Iterations(5);

// The noise baseline of one line at 10 Hz bins on 2.4 MHz: 240 spans of 1000 bins.
void BM_NoiseBaseline240k(benchmark::State& state)
{
    std::mt19937 rng(2);
    // The power of Gaussian noise in an FFT bin is exponentially distributed, so these values
    // stand in for a spectrum without signals. The fixed seed gives each run the same ones.
    std::exponential_distribution<double> noise(1.0);
    std::vector<double> power(240000);
    for (double& p : power)
        p = noise(rng);
    const std::int64_t bins = spectrum_baseline::span_bins(10);
    for (auto _ : state)
        benchmark::DoNotOptimize(spectrum_baseline::noise_baseline_db(power, bins, 1).db.data());
}
BENCHMARK(BM_NoiseBaseline240k)->Unit(benchmark::kMillisecond);

// Composing a 2128 x 1328 rectangle of two channels from held tiles and
// colouring it as a picture of both channels, as a redraw does.
void BM_ComposeColorize(benchmark::State& state)
{
    const ViewGeometry g(CENTER, RATE, {}, 3600);
    const Level level = g.level_of(1000, 1);
    spectrum_tiles::TileCache cache;
    std::mt19937 rng(1);
    std::normal_distribution<float> db(0, 4);
    for (std::int64_t ty = 0; ty < 24; ++ty)
        for (std::int64_t tx = 0; tx < level.tiles_x(); ++tx) {
            // Twice TILE_VALUES, as a tile holds both channels. The vector is moved into the
            // cache, so each tile needs a new one.
            std::vector<spectrum_tiles::Half> values(static_cast<std::size_t>(2 * spectrum_tiles::TILE_VALUES));
            for (auto& v : values)
                v = static_cast<spectrum_tiles::Half>(db(rng));
            cache.put({level.key(), tx, ty}, std::move(values));
        }
    const info_data::Contrast contrast{0, 25, 40};
    const image_maker::ColorLut lut = image_maker::pixel_colors(constants::analysis_color_scheme, contrast, true, "ab");
    // as a redraw of the same size: the rectangle and the image are reused
    spectrum_tiles::Composed c;
    std::vector<std::uint32_t> image(std::size_t{2128} * 1328);
    double compose_s = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        spectrum_tiles::compose(cache, g, level, 100, 100, 2128, 1328, 2, c);
        compose_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        spectrum_tiles::colorize_into(c, lut, contrast, true, {0, 0, 0}, {0, 1}, image);
        benchmark::DoNotOptimize(image.data());
    }
    // A mean over the iterations, unlike the best time in BM_StripLine10Hz. The benchmark's own
    // time covers composing and colouring, so the difference is the colouring.
    state.counters["compose_ms"] = compose_s / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_ComposeColorize)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The base level of a one-hour recording (in the page cache) through the
// worker pool into an empty tile cache, one strip a tile row, then composed
// and coloured: what the first screen of the view waits for.
void BM_FirstScreenOneHour(benchmark::State& state)
{
    const Recording2M4 file(static_cast<std::int64_t>(RATE), 3600);
    const spectrum_geometry::Recording rec = file.recording();
    const ViewGeometry g(CENTER, RATE, {}, rec.end_s());
    const Level base = g.base();
    // Fetched before the timed loop, so that whatever the first call costs is not counted.
    multiprocessing_pool::Pool& pool = multiprocessing_pool::get_pool();
    const info_data::Contrast contrast{0, 25, 40};
    const image_maker::ColorLut lut = image_maker::pixel_colors(constants::analysis_color_scheme, contrast, false, "a");
    for (auto _ : state) {
        // Made anew in each iteration, or the later ones would find the tiles of the first.
        spectrum_tiles::TileCache cache;
        cache.pinned.insert(base.key());
        // Answers may come in any order, so each is kept with its tile row, which is needed to
        // file its tiles.
        std::deque<std::pair<std::int64_t, multiprocessing_pool::AsyncResult>> running;
        for (std::int64_t ty = 0; ty < base.tiles_y(); ++ty)
            running.emplace_back(
                ty, pool.submit({spectrum_worker::STRIP_JOB, job_of(g, rec, base, ty, 0, base.tiles_x() - 1).to_record()}));
        // Goes over the open jobs without waiting for any one, so a slow strip doesn't hold up the
        // merging of finished ones. The loop ends once each job has answered.
        while (!running.empty()) {
            for (auto it = running.begin(); it != running.end();) {
                const auto answer = it->second.get_nowait();
                if (!answer) {
                    ++it;
                    continue;
                }
                const spectrum_worker::StripResult r = spectrum_worker::StripResult::from_record(*answer);
                std::vector<spectrum_tiles::Half> part(static_cast<std::size_t>(TILE_LINES * TILE_WIDTH));
                for (std::int64_t tx = 0; tx < base.tiles_x(); ++tx) {
                    for (std::int64_t line = 0; line < TILE_LINES; ++line)
                        std::copy_n(r.values.data() + line * r.width + tx * TILE_WIDTH, TILE_WIDTH,
                                    part.data() + line * TILE_WIDTH);
                    cache.merge({base.key(), tx, it->first}, 0, part, 1, TILE_LINES);
                }
                it = running.erase(it);
            }
            // Keeps the polling from using up a core that the workers need, at the price of
            // noticing an answer about a millisecond late.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const spectrum_tiles::Composed c = spectrum_tiles::compose(cache, g, base, 0, 0, base.columns, base.lines, 1);
        benchmark::DoNotOptimize(spectrum_tiles::colorize(c, lut, contrast, false, {0, 0, 0}).data());
    }
    state.counters["processes"] = pool.processes();
}
// The strips are computed in other processes while this one mostly sleeps, so its CPU time would
// say little; wall-clock time is what the user waits.
BENCHMARK(BM_FirstScreenOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
