// The log export of 100000 logs as the Export Logs dialog makes it: the logs
// selected and turned into rows (collect), then the file written (store).
// The ODS export, selection and rows included, is set against deflating the
// same content.xml alone at the level the package uses (goal: at most 1.5
// times); the CSV writer of the same rows against writing the same bytes
// alone (goal: at most 2 times) ("vs_lower_bound"). The CSV rows alone are
// timed for the record.
// On /dev/shm, where the flush to disk costs nothing.
#include "base/helpers_dates.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "logbook/log_export.h"
#include "stations/country_container.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace le = log_export;
using Clock = std::chrono::steady_clock;
constexpr int LOGS = 100000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Home {
    fs::path path = fs::path("/dev/shm") / ("log_export_bench_" + std::to_string(::getpid()));
    std::vector<logbook_container::EntryPtr> logs;
    Home()
    {
        fs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
        // the format table takes its locations from the shipped country list
        country_container::detail::use_table_file(fs::path(OSTRELA_BUILD_TREE) / "resources" / "itu.csv");
        const auto begin = helpers::string_to_date_m("2020-01-01 00:00");
        const auto frequency = [](int i) { return 531 + 9 * (i % 119) + (i % 7 == 0 ? 0.5 : 0.0); };
        // made in the logbook's order (by channel), as loading its file lays them out
        std::vector<int> order(LOGS);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return frequency(a) < frequency(b); });
        for (const int i : order) {
            auto e = std::make_shared<log_entry::LogEntry>();
            e->frequency_khz = frequency(i);
            e->date = begin + std::chrono::minutes(17 * i);
            e->station = "Station " + std::to_string(i) + " R\u00e1dio";
            e->location = "Town " + std::to_string(i % 300);
            e->itu_country = "D";
            e->language = "German";
            e->qth = "Home";
            e->details = "Identification at the top of the hour, music & news";
            e->details2 = "weak, fading";
            e->sinpo = "34333";
            e->snr = "12";
            e->prepare();
            logs.push_back(std::move(e));
        }
    }
    ~Home() { fs::remove_all(path); }

    le::Collected collect(const std::string& key) const
    {
        return le::collect(key, "2000-01-01", "2030-12-31", 0, 1e6, {}, {}, le::USER_ID_DEFAULT, "AB", logs);
    }
};

Home& home()
{
    static Home h;
    return h;
}

// Raw deflate of the bytes, as a zip member is compressed.
std::size_t deflated_size(const std::string& bytes)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_ExportOds(benchmark::State& state)
{
    Home& h = home();
    const std::string content = le::ods_content(h.collect("ODS").rows, le::head_all());
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const le::Collected collected = h.collect("ODS");
        benchmark::DoNotOptimize(le::store("ODS", collected.rows, h.path / "logs"));
        own += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(deflated_size(content));
        bound += seconds_since(t0);
    }
    state.counters["logs_per_s"] = benchmark::Counter(double(LOGS) * double(state.iterations()) / own);
    state.counters["content_MB"] = double(content.size()) / 1e6;
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_ExportOds)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExportCsv(benchmark::State& state)
{
    Home& h = home();
    const std::vector<le::Row> rows = h.collect("CSV").rows;
    const std::string bytes = read(le::store("CSV", rows, h.path / "first"));
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(le::store("CSV", rows, h.path / "logs"));
        own += seconds_since(t0);
        t0 = Clock::now();
        atomic_file::write(h.path / "bound.csv", bytes);
        bound += seconds_since(t0);
    }
    state.counters["logs_per_s"] = benchmark::Counter(double(LOGS) * double(state.iterations()) / own);
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["vs_lower_bound"] = own / bound;
}

// The selection and the rows of the CSV export alone, for the record.
void BM_CollectCsv(benchmark::State& state)
{
    Home& h = home();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.collect("CSV").rows.size());
    state.counters["logs_per_s"] = benchmark::Counter(double(LOGS) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportCsv)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectCsv)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
