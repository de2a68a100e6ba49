// The logbook store with 10000 logs (about 2 MB): loading at start, saving
// after every change, one log added (file check, sort, index, save) and a
// channel query. Loading is set against parsing the same bytes alone and
// saving against writing them alone ("vs_lower_bound"). On /dev/shm, where
// the flush to disk costs nothing. Goal: an added log at most 100 ms. Then
// the load of a logbook of a million logs (about 200 MB) with its memory.
//
// At 100000 logs: another logbook of 100000 logs imported (half of them
// held already, a quarter of those in a later version), set against loading
// both files alone; a Find of Find in Logbook (goal 50 ms) and its list shown
// in the dialog (goal 100 ms), set against one pass over the logs' texts
// (their times alone, without the pass's).
//
// One log imported into a logbook of 30000 logs that differ in their
// stations alone, the stations aimed at the standard library's hash (one
// value), against random stations of the same form ("vs_random_keys"; goal:
// under 2).
#include "bench_gui_main.h"

#include "base/helpers_dates.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_search.h"
#include "panels/dialog_logbook.h"

#include "crafted_keys.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int LOGS = 10000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string bytes_of_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
        logbook = path / "logbook.json";
        std::vector<logbook_container::EntryPtr> list;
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
            list.push_back(std::move(e));
        }
        atomic_file::write(logbook, logbook_container::logbook_text(logbook_container::Snapshot(std::move(list))));
        bytes = bytes_of_file(logbook);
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
        benchmark::DoNotOptimize(book.snapshot()->entries().data());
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
            benchmark::DoNotOptimize(book.snapshot()->entries().data());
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
        atomic_file::write(h.path / "bound.json", h.bytes);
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
        log_entry::LogEntry e;
        e.frequency_khz = 999;
        e.date = helpers::string_to_date_m("2024-03-01 07:05");
        e.station = "New";
        const auto stored = book.add_log_entry(std::move(e));
        state.PauseTiming();
        book.delete_log_entry(*stored->id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddLog)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChannelQuery(benchmark::State& state)
{
    logbook_container::LogbookContainer book(home().logbook);
    for (auto _ : state)
        benchmark::DoNotOptimize(book.snapshot()->for_frequency(999).size());
}
BENCHMARK(BM_ChannelQuery)->Unit(benchmark::kMicrosecond);

// ---- 100000 logs ----

constexpr int MANY = 100000;

// Logs of 3000 channels over 20 years; a third of the stations with
// letters outside ASCII.
std::shared_ptr<log_entry::LogEntry> many_log(int i, int minutes_later = 0)
{
    static const auto begin = helpers::string_to_date_m("2005-01-01 00:00");
    auto e = std::make_shared<log_entry::LogEntry>();
    e->frequency_khz = 153 + (i % 3000) * 9;
    e->date = begin + std::chrono::minutes(101 * i);
    e->last_modified_date = *e->date + std::chrono::minutes(minutes_later);
    e->station = i % 3 ? "Radio Station " + std::to_string(i) : "R\u00e1dio Nacional " + std::to_string(i);
    e->location = "Town " + std::to_string(i % 500);
    e->itu_country = i % 7 ? "D" : "AUT";
    e->language = "German";
    e->qth = "Home";
    e->details = i % 5 ? "Identification at the top of the hour, then news" : "Music and talk";
    e->details2 = i % 11 ? "" : "private note";
    e->sinpo = "34333";
    e->prepare();
    return e;
}

// A data folder on /dev/shm with its logbook's place, and another logbook's
// beside it.
struct ImportHome {
    fs::path path, own, other;
    explicit ImportHome(const std::string& name)
        : path(fs::path("/dev/shm") / (name + std::to_string(::getpid()))),
          own(path / "logbook.json"),
          other(path / "other" / "logbook.json")
    {
        fs::create_directories(path / "other");
        ::setenv("HOME", path.c_str(), 1);
        logbook_container::set_notifier([](const std::string&, const std::string&) {});
    }
    ~ImportHome() { fs::remove_all(path); }
};

// Two logbooks of MANY logs: this one, and another that holds every second
// log of this one (one in four of those modified later) and as many new ones.
struct ManyHome : ImportHome {
    std::string own_bytes;
    ManyHome()
        : ImportHome("logbook_bench_many_")
    {
        std::vector<logbook_container::EntryPtr> ours, theirs;
        for (int i = 0; i < MANY; ++i) {
            ours.push_back(many_log(i));
            theirs.push_back(i % 2 ? many_log(MANY + i) : many_log(i, i % 8 ? 0 : 60));
        }
        atomic_file::write(own, logbook_container::logbook_text(logbook_container::Snapshot(std::move(ours))));
        atomic_file::write(other, logbook_container::logbook_text(logbook_container::Snapshot(std::move(theirs))));
        own_bytes = bytes_of_file(own);
    }
};

ManyHome& many_home()
{
    static ManyHome h;
    return h;
}

// One pass over the texts a Find reads: every byte of station, details and
// private details of every log.
std::size_t one_pass(const std::vector<logbook_container::EntryPtr>& logs)
{
    std::size_t blanks = 0;
    for (const auto& e : logs)
        for (const std::string* text : {&e->station, &e->details, &e->details2})
            blanks += static_cast<std::size_t>(std::count(text->begin(), text->end(), ' '));
    return blanks;
}

void BM_Import100kInto100k(benchmark::State& state)
{
    ManyHome& h = many_home();
    double own = 0, bound = 0;
    logbook_container::ImportStats stats;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream(h.own, std::ios::binary | std::ios::trunc) << h.own_bytes;
        }
        auto t0 = Clock::now();
        auto book = std::make_unique<logbook_container::LogbookContainer>(h.own);
        logbook_container::LogbookContainer theirs(h.other);
        bound += seconds_since(t0);
        state.ResumeTiming();
        t0 = Clock::now();
        stats = book->import_logbook(h.other, "import", true);
        own += seconds_since(t0);
        state.PauseTiming();
        book.reset();
        state.ResumeTiming();
    }
    std::ofstream(h.own, std::ios::binary | std::ios::trunc) << h.own_bytes;
    if (stats.added_count != MANY / 2 || stats.update_count != MANY / 8)
        state.SkipWithError("the merge did not add and update what it should");
    state.counters["logs_per_s"] = benchmark::Counter(double(MANY) * double(state.iterations()) / own);
    state.counters["vs_loading_both"] = own / bound;
}
BENCHMARK(BM_Import100kInto100k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Find100k(benchmark::State& state)
{
    logbook_container::LogbookContainer book(many_home().own);
    const auto stations = logbook_search::clean_up_list("r\u00e1dio, station 12", false).second;
    const auto details = logbook_search::clean_up_list("news,private", false).second;
    double own = 0, bound = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        found = logbook_search::search(book.snapshot()->entries(), {}, stations, {}, details)->size();
        const double find = seconds_since(t0);
        own += find;
        state.SetIterationTime(find);
        t0 = Clock::now();
        benchmark::DoNotOptimize(one_pass(book.snapshot()->entries()));
        bound += seconds_since(t0);
    }
    state.counters["found"] = double(found);
    state.counters["vs_one_pass"] = own / bound;
}
BENCHMARK(BM_Find100k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FindListShown100k(benchmark::State& state)
{
    logbook_container::LogbookContainer book(many_home().own);
    QWidget window;
    window.resize(1200, 800);
    auto* dialog = new dialog_logbook::DialogLogbook([](const std::string&) {}, book, {}, &window);
    dialog->resize(1000, 720);
    window.show();
    QApplication::processEvents();
    // every log of the logbook: the longest list there is
    dialog->ti_frequency()->setText("0-100000");
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        dialog->on_find();
        book.wait_idle();
        QApplication::processEvents();
        dialog->scroll_view()->viewport()->repaint();
        const double shown = seconds_since(t0);
        own += shown;
        state.SetIterationTime(shown);
        t0 = Clock::now();
        benchmark::DoNotOptimize(one_pass(book.snapshot()->entries()));
        bound += seconds_since(t0);
    }
    if (dialog->label_list().size() != MANY)
        state.SkipWithError("the list does not hold every log");
    state.counters["vs_one_pass"] = own / bound;
}
BENCHMARK(BM_FindListShown100k)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the window's share at 300000 logs ----

constexpr int HUGE = 300000;

// A data folder on /dev/shm with a logbook of `logs` such logs, and another
// that holds every second of them (a quarter of those in a later version)
// and as many new ones.
struct SizedHome : ImportHome {
    SizedHome(int logs, const std::string& name)
        : ImportHome(name)
    {
        std::vector<logbook_container::EntryPtr> ours, theirs;
        for (int i = 0; i < logs; ++i) {
            ours.push_back(many_log(i));
            theirs.push_back(i % 2 ? many_log(logs + i) : many_log(i, i % 8 ? 0 : 60));
        }
        atomic_file::write(own, logbook_container::logbook_text(logbook_container::Snapshot(std::move(ours))));
        atomic_file::write(other, logbook_container::logbook_text(logbook_container::Snapshot(std::move(theirs))));
    }
};

// The GUI thread's seconds of one log saved as the window saves it: the call
// that hands it to the store's writer, and the answer's work (the Logbook
// panel's channel and the log tags of a day, as the window refreshes them
// then); `whole` gets the seconds until the answer came. The log is deleted
// again after. Its channel is one of its own (off the logs' 9 kHz grid), so
// the panel lists the same one log whatever the logbook holds.
double window_share_of_a_save(logbook_container::LogbookContainer& book, double& whole)
{
    log_entry::LogEntry log = *many_log(0);
    log.frequency_khz = 998.5;
    double window = 0;
    logbook_container::EntryPtr stored;
    const auto t0 = Clock::now();
    book.add(log, [&](const logbook_container::Saved& saved) {
        const auto t1 = Clock::now();
        stored = saved.entry;
        const auto logbook = book.snapshot();
        benchmark::DoNotOptimize(logbook->for_frequency(998.5).size());
        benchmark::DoNotOptimize(logbook->dated_between(*log.date, *log.date + std::chrono::hours(24)).size());
        window += seconds_since(t1);
    });
    window += seconds_since(t0);
    if (!run_until([&] { return stored != nullptr; }, 600))
        throw std::runtime_error("the save was never answered");
    whole += seconds_since(t0);
    book.delete_log_entry(*stored->id);
    return window;
}

// The window's share of a log saved at 3000 and at 300000 logs, in one run
// ("vs_3000_logs", goal about 1: what the log weighs, not the logbook), and
// the whole save at 300000 logs until it is told saved.
void BM_SaveOnTheWindowsThread(benchmark::State& state)
{
    const SizedHome small(HUGE / 100, "logbook_bench_3000_"), large(HUGE, "logbook_bench_300000_");
    logbook_container::LogbookContainer few(small.own), many(large.own);
    double window_few = 0, window_many = 0, whole_few = 0, whole_many = 0;
    for (auto _ : state) {
        window_few += window_share_of_a_save(few, whole_few);
        window_many += window_share_of_a_save(many, whole_many);
    }
    const double n = double(state.iterations());
    state.counters["window_us_3000"] = window_few / n * 1e6;
    state.counters["window_us_300000"] = window_many / n * 1e6;
    state.counters["vs_3000_logs"] = window_many / window_few;
    state.counters["whole_s_300000"] = whole_many / n;
    state.counters["whole_s_3000"] = whole_few / n;
}
BENCHMARK(BM_SaveOnTheWindowsThread)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The writer's whole save of 300000 logs (serialise, write, sync, backup
// copy, rename) against writing its bytes alone.
void BM_WholeSave300k(benchmark::State& state)
{
    const SizedHome h(HUGE, "logbook_bench_save_");
    logbook_container::LogbookContainer book(h.own);
    const std::string bytes = bytes_of_file(h.own);
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        book.save_log_list();
        own += seconds_since(t0);
        t0 = Clock::now();
        atomic_file::write(h.path / "bound.json", bytes);
        bound += seconds_since(t0);
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["vs_lower_bound"] = own / bound;
}
BENCHMARK(BM_WholeSave300k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A sync of two logbooks of 300000 logs as the page asks for it: the GUI
// thread's share (the call and the answer) and its worst gap between the
// ticks of a 10 ms timer while the store reads, merges and writes both
// files (goal: under 0.5 s), and the whole sync.
void BM_SyncTwo300kOnTheWindowsThread(benchmark::State& state)
{
    const SizedHome h(HUGE, "logbook_bench_sync_");
    double window = 0, worst_gap = 0, whole = 0;
    for (auto _ : state) {
        state.PauseTiming();
        logbook_container::LogbookContainer book(h.own);
        state.ResumeTiming();
        std::optional<logbook_container::ImportStats> stats;
        auto last_tick = Clock::now();
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            worst_gap = std::max(worst_gap, seconds_since(last_tick));
            last_tick = Clock::now();
        });
        ticks.start(10);
        const auto t0 = Clock::now();
        book.import(h.other, "sync", true, [&](const logbook_container::Imported& imported) {
            const auto t1 = Clock::now();
            stats = imported.stats;
            window += seconds_since(t1);
        });
        window += seconds_since(t0);
        if (!run_until([&] { return stats.has_value(); }, 1800))
            state.SkipWithError("the sync was never answered");
        whole += seconds_since(t0);
        if (stats && stats->added_count != HUGE / 2)
            state.SkipWithError("the sync did not add what it should");
    }
    const double n = double(state.iterations());
    state.counters["window_ms"] = window / n * 1e3;
    state.counters["worst_gap_ms"] = worst_gap * 1e3;
    state.counters["whole_s"] = whole / n;
}
BENCHMARK(BM_SyncTwo300kOnTheWindowsThread)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- stations aimed at a fixed-seed hash ----

constexpr std::size_t AIMED = 30000;

// Logbooks of AIMED logs on one channel at one time and QTH, the stations
// aimed or random, and another of one log.
struct AimedHome : ImportHome {
    std::string aimed_bytes, random_bytes;
    static logbook_container::EntryPtr log_of(const std::string& station)
    {
        auto e = std::make_shared<log_entry::LogEntry>();
        e->frequency_khz = 6070;
        e->date = helpers::string_to_date_m("2020-01-01 00:00");
        e->last_modified_date = e->date;
        e->station = station;
        e->qth = "Home";
        e->prepare();
        return e;
    }
    static std::string bytes_of(const fs::path& path, const std::vector<std::string>& stations)
    {
        std::vector<logbook_container::EntryPtr> list;
        for (const std::string& station : stations)
            list.push_back(log_of(station));
        atomic_file::write(path, logbook_container::logbook_text(logbook_container::Snapshot(std::move(list))));
        return bytes_of_file(path);
    }
    AimedHome()
        : ImportHome("logbook_bench_aimed_")
    {
        aimed_bytes = bytes_of(own, crafted_keys::texts_of_one_hash(AIMED, "Station"));
        random_bytes = bytes_of(own, crafted_keys::random_texts(AIMED, "Station"));
        bytes_of(other, {"CFRX Toronto"});
    }

    // The import's time into a logbook of these bytes.
    double import_into(const std::string& bytes) const
    {
        std::ofstream(own, std::ios::binary | std::ios::trunc) << bytes;
        logbook_container::LogbookContainer book(own);
        const auto t0 = Clock::now();
        const auto stats = book.import_logbook(other, "import", true);
        const double seconds = seconds_since(t0);
        if (stats.added_count != 1 || book.snapshot()->size() != AIMED + 1)
            throw std::logic_error("the import did not add the one log");
        return seconds;
    }
};

void BM_ImportOneIntoAimedStations(benchmark::State& state)
{
    const AimedHome h;
    double aimed_s = 0, random_s = 0;
    for (auto _ : state) {
        aimed_s += h.import_into(h.aimed_bytes);
        random_s += h.import_into(h.random_bytes);
    }
    state.counters["aimed_ms"] = aimed_s * 1e3 / double(state.iterations());
    state.counters["random_ms"] = random_s * 1e3 / double(state.iterations());
    state.counters["vs_random_keys"] = aimed_s / random_s;
}
BENCHMARK(BM_ImportOneIntoAimedStations)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
