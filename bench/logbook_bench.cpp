// The logbook store with 10000 logs (about 2 MB): loading at start, saving
// after every change, one log added (file check, sort, index, save) and a
// channel query. Loading is set against parsing the same bytes alone and
// saving against writing them alone ("vs_lower_bound"). On /dev/shm, where
// the flush to disk costs nothing. Goal: an added log at most 100 ms. Then
// the load of a logbook of a million logs (about 200 MB) with its memory.
#include "base/json_writer.h"
#include "logbook/logbook_container.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int LOGS = 10000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A program data folder on /dev/shm with a logbook of `logs` logs.
struct Home {
    fs::path path;
    fs::path logbook;
    std::string bytes;
    explicit Home(int logs, const std::string& name = "logbook_bench_")
        : path(fs::path("/dev/shm") / (name + std::to_string(::getpid())))
    {
        fs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
        logbook_container::set_notifier([](const std::string&, const std::string&) { std::abort(); });
        logbook_container::LogbookContainer book(path / "logbook.json");
        const auto begin = helpers::string_to_date_m("2020-01-01 00:00");
        for (int i = 0; i < logs; ++i) {
            auto e = std::make_shared<log_entry::LogEntry>();
            e->frequency_khz = 531 + 9 * (i % 119);
            e->date = begin + std::chrono::minutes(97 * i);
            e->last_modified_date = e->date;
            e->station = "Station " + std::to_string(i) + " R\u00e1dio";
            e->itu_country = "D";
            e->language = "German";
            e->qth = "Home";
            e->details = "Identification at the top of the hour, music and news";
            e->sinpo = "34333";
            book.log_list.push_back(std::move(e));
        }
        book.sort_and_index();
        book.save_log_list();
        logbook = book.logbook_path;
        std::ifstream in(logbook, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    ~Home() { fs::remove_all(path); }
};

Home& home()
{
    static Home h(LOGS);
    return h;
}

// The peak of the resident set since the last reset_peak_rss(), in bytes.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return 0;
}

// Bytes of the heap in use now (blocks given back to malloc but not to the
// system do not count).
double heap_in_use_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void BM_Load(benchmark::State& state)
{
    Home& h = home();
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        logbook_container::LogbookContainer book(h.logbook);
        own += seconds_since(t0);
        benchmark::DoNotOptimize(book.log_list.data());
        t0 = Clock::now();
        auto parsed = json_writer::loads(h.bytes);
        bound += seconds_since(t0);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["logs_per_s"] = benchmark::Counter(double(LOGS) * double(state.iterations()) / own);
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_Load)->UseRealTime()->Unit(benchmark::kMillisecond);

// The largest logbook the docs name: a million logs, about 200 MB, loaded
// once (the load runs on the GUI thread), against parsing its bytes alone;
// with the memory the load takes at its peak (resident set) and the heap the
// loaded logbook keeps.
void BM_LoadMillionLogs(benchmark::State& state)
{
    constexpr int MILLION = 1000000;
    static Home h(MILLION, "logbook_bench_large_");
    double own = 0, bound = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        const double before = peak_rss_bytes();
        const double heap_before = heap_in_use_bytes();
        reset_peak_rss();
        auto t0 = Clock::now();
        {
            logbook_container::LogbookContainer book(h.logbook);
            own += seconds_since(t0);
            peak = std::max(peak, peak_rss_bytes() - before);
            benchmark::DoNotOptimize(book.log_list.data());
            kept = std::max(kept, heap_in_use_bytes() - heap_before);
        }
        t0 = Clock::now();
        auto parsed = json_writer::loads(h.bytes);
        bound += seconds_since(t0);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["file_MB"] = double(h.bytes.size()) / 1e6;
    state.counters["load_s"] = own / double(state.iterations());
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["kept_MB"] = kept / 1e6;
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_LoadMillionLogs)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state)
{
    Home& h = home();
    logbook_container::LogbookContainer book(h.logbook);
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        book.save_log_list();
        own += seconds_since(t0);
        t0 = Clock::now();
        json_writer::write_file_atomic(h.path / "bound.json", h.bytes);
        bound += seconds_since(t0);
    }
    state.counters["MB_per_s"] = benchmark::Counter(double(h.bytes.size()) * double(state.iterations()) / own / 1e6);
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_Save)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AddLog(benchmark::State& state)
{
    Home& h = home();
    logbook_container::LogbookContainer book(h.logbook);
    for (auto _ : state) {
        auto e = std::make_shared<log_entry::LogEntry>();
        e->frequency_khz = 999;
        e->date = helpers::string_to_date_m("2024-03-01 07:05");
        e->station = "New";
        book.add_log_entry(e);
        state.PauseTiming();
        book.delete_log_entry(*e);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddLog)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChannelQuery(benchmark::State& state)
{
    logbook_container::LogbookContainer book(home().logbook);
    for (auto _ : state)
        benchmark::DoNotOptimize(book.get_log_entries_for_frequency(999).size());
}
BENCHMARK(BM_ChannelQuery)->Unit(benchmark::kMicrosecond);

} // namespace
