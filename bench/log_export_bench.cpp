// The log export of 100000 logs as the Export Logs dialog makes it: the logs
// selected and turned into rows (collect), then the file written (store).
// The ODS export, selection and rows included, is set against deflating the
// same content.xml alone at the level the package uses (goal: at most 1.5
// times); the CSV writer of the same rows against writing the same bytes
// alone (goal: at most 2 times) ("vs_lower_bound"). The CSV rows alone are
// timed for the record. User names by QTH over 30000 logs of as many QTHs
// aimed at the standard library's hash (one value) cost what random QTHs
// cost ("vs_random_keys"; goal: under 2). User names by QTH of 30000 logs of
// as many QTHs against a list of as many locations cost at most 2.6 times
// what half of each costs ("vs_half"; goal: at most 2.6).
// On /dev/shm, where the flush to disk costs nothing.
#include "base/helpers_dates.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "logbook/log_export.h"
#include "stations/country_container.h"
#include "stations/qth_container.h"

#include "crafted_keys.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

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

// Logs of one QTH each, the QTHs' names given.
std::vector<logbook_container::EntryPtr> logs_at(const std::vector<std::string>& qths)
{
    const auto date = helpers::string_to_date_m("2020-01-01 00:00");
    std::vector<logbook_container::EntryPtr> logs;
    for (const std::string& qth : qths) {
        auto e = std::make_shared<log_entry::LogEntry>();
        e->frequency_khz = 6070;
        e->date = date;
        e->station = "CFRX Toronto";
        e->qth = qth;
        e->prepare();
        logs.push_back(std::move(e));
    }
    return logs;
}

void BM_UserIdsByCraftedQths(benchmark::State& state)
{
    home();
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto aimed = logs_at(crafted_keys::texts_of_one_hash(n, "QTH"));
    const auto random = logs_at(crafted_keys::random_texts(n, "QTH"));
    const auto collect = [](const std::vector<logbook_container::EntryPtr>& logs) {
        const le::Collected collected =
            le::collect("CSV", "2000-01-01", "2030-12-31", 0, 1e6, {}, {}, le::USER_ID_QTH, "", logs);
        if (collected.rows.size() != logs.size())
            throw std::logic_error("a log was left out");
    };
    double aimed_s = 0, random_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        collect(aimed);
        aimed_s += seconds_since(t0);
        t0 = Clock::now();
        collect(random);
        random_s += seconds_since(t0);
    }
    state.counters["aimed_ms"] = aimed_s * 1e3 / double(state.iterations());
    state.counters["random_ms"] = random_s * 1e3 / double(state.iterations());
    state.counters["vs_random_keys"] = aimed_s / random_s;
}
BENCHMARK(BM_UserIdsByCraftedQths)->Arg(30000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The store's locations: `n` of them, "QTH <i>", each with a user name.
void write_locations(std::size_t n)
{
    json_value::Json list = json_value::Json::array();
    for (std::size_t i = 0; i < n; ++i)
        list.push_back({{"uuid", std::to_string(i)}, {"name", "QTH " + std::to_string(i)},
                        {"username_export", "ID" + std::to_string(i)}});
    fs::create_directories(home().path / ".ostrela");
    atomic_file::write(home().path / ".ostrela" / "qth.json", json_writer::dumps(list));
    qth_container::detail::drop_store();
    qth_container::get_qth_container();
}

void BM_UserIdsByQthGrowth(benchmark::State& state)
{
    home();
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto timed = [](std::size_t count) {
        write_locations(count);
        std::vector<std::string> qths;
        for (std::size_t i = 0; i < count; ++i)
            qths.push_back("QTH " + std::to_string(count - 1 - i));
        const auto logs = logs_at(qths);
        const auto t0 = Clock::now();
        const le::Collected collected =
            le::collect("CSV", "2000-01-01", "2030-12-31", 0, 1e6, {}, {}, le::USER_ID_QTH, "", logs);
        const double s = seconds_since(t0);
        if (collected.rows.size() != logs.size() || !collected.unresolved_qths.empty())
            throw std::logic_error("a log was left out or its user name not found");
        return s;
    };
    double half_s = 0, whole_s = 0;
    for (auto _ : state) {
        half_s += timed(n / 2);
        whole_s += timed(n);
    }
    state.counters["half_ms"] = half_s * 1e3 / double(state.iterations());
    state.counters["whole_ms"] = whole_s * 1e3 / double(state.iterations());
    state.counters["vs_half"] = whole_s / half_s;
}
BENCHMARK(BM_UserIdsByQthGrowth)->Arg(30000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
