// CPU time of Max (20 s), Opt around a carrier (40 s) and Opt beside a 6 kHz
// passband (20 s) taken from a carrier view's diversity rows, one row a
// second: a 200 Hz view of 0.5 Hz bins for the first two, an 8 kHz one for
// the third. "vs_read": the ratio to reading and decoding the covered rows
// alone; "open_ms": reading the file's index, which every measurement does
// first (the file holds 60 rows); "bins_per_s": bins of the covered rows
// measured per CPU second.
#include "analysis/cv_diversity_store.h"
#include "base/helpers_dates.h"
#include "bench_home.h"
#include "carrierview/cv_diversity_measure.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <ctime>
#include <optional>
#include <random>

namespace {

namespace m = cv_diversity_measure;
namespace store = cv_diversity_store;
using namespace std::chrono_literals;

constexpr double kResolutionHz = 0.5;
constexpr int kRows = 60;
const m::DateTime kStart = m::DateTime(std::chrono::sys_days(std::chrono::year(2024) / 3 / 15)) + 18h;

const bench_home::BenchDir& home()
{
    static const bench_home::BenchDir dir("ostrela-bench-cv-diversity");
    return dir;
}

// A view of `width` bins, rows dated every second: noise both antennas share
// under each one's own, and a carrier in the middle bin.
struct View {
    m::Json entry;
    m::DataDir data_dir;
    std::size_t width;

    explicit View(std::size_t width_) : width(width_)
    {
        data_dir = (home().path / "analysis.cvd").string();
        entry = {{"norm_frequency_khz", 999},
                 {"resolution_hz", kResolutionHz},
                 {"diversity", store::new_entry_value()},
                 {"date_list", m::Json::array()}};
        std::mt19937 random(1);
        std::normal_distribution<float> normal;
        const std::complex<float> shared_b = std::polar(0.5f, -1.0f);
        std::vector<store::Payload> payloads;
        for (int r = 0; r < kRows; ++r) {
            entry["date_list"].push_back(helpers::date_to_string(kStart + std::chrono::seconds(r + 1)));
            std::vector<std::complex<float>> a(width), b(width);
            for (std::size_t k = 0; k < width; ++k) {
                const std::complex<float> shared(normal(random), normal(random));
                a[k] = shared + 0.01f * std::complex<float>(normal(random), normal(random));
                b[k] = shared_b * shared + 0.01f * std::complex<float>(normal(random), normal(random));
            }
            a[width / 2] += 100.0f;
            b[width / 2] += std::polar(50.0f, 0.7f);
            payloads.push_back(store::encode_row(a, b, 1000));
        }
        store::DiversityFile file(*store::path_of(entry, data_dir));
        if (!file.append(0, payloads, std::vector<double>(payloads.size(), 0.0), width))
            std::abort();
    }
};

template <typename Measure>
void run(benchmark::State& state, const View& view, int seconds, Measure measure)
{
    // the rows a measurement of `seconds` from kStart covers: windows of 2 s
    const std::size_t rows = static_cast<std::size_t>(seconds) - 1;
    const store::DiversityFile file(*store::path_of(view.entry, view.data_dir));
    double read = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::clock();
        benchmark::DoNotOptimize(file.read(0, rows));
        read = std::min(read, double(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    double open = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = std::clock();
        benchmark::DoNotOptimize(store::DiversityFile(file.path()));
        open = std::min(open, double(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    double cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::clock();
        const std::optional<m::Json> result = measure();
        cpu += double(std::clock() - t0) / CLOCKS_PER_SEC;
        if (!result || result->at("success") != true) {
            const std::string why = result ? result->at("status").get<std::string>() : "not covered";
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    const double per_run = cpu / double(state.iterations());
    state.counters["cpu_ms"] = per_run * 1000;
    state.counters["read_ms"] = read * 1000;
    state.counters["open_ms"] = open * 1000;
    state.counters["vs_read"] = per_run / read;
    state.counters["bins_per_s"] = double(rows * view.width) / per_run;
}

const View& narrow()
{
    static const View v(400);
    return v;
}

const View& wide()
{
    static const View v(16000);
    return v;
}

void BM_Max(benchmark::State& state)
{
    run(state, narrow(), 20, [] {
        return m::strongest_carrier_settings(narrow().entry, narrow().data_dir, 999, kStart, 20, 0, 0);
    });
}

void BM_OptAroundCarrier(benchmark::State& state)
{
    run(state, narrow(), 40,
        [] { return m::minimum_qrm_settings(narrow().entry, narrow().data_dir, 999, kStart, 40, 0, 0); });
}

void BM_OptBesidePassband(benchmark::State& state)
{
    run(state, wide(), 20, [] {
        return m::minimum_noise_passband_settings(wide().entry, wide().data_dir, 999, kStart, 20, 0, 0, 0, 6000);
    });
}

}  // namespace

BENCHMARK(BM_Max)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OptAroundCarrier)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OptBesidePassband)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
