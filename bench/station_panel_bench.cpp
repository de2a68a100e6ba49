// The shortwave schedules and the Database panel, with files of their real
// size written by the station list writer on /dev/shm (where reading costs
// no disk), each with the ratio to a lower bound measured in the same run:
// - the EiBi schedule (9 500 lines), an AOKI listing of a few MB and EiBi's
//   README loaded; goal 10 ms each; bound: reading the file and finding its
//   line ends with memchr ("vs_read_memchr");
// - the first build of the most crowded channel of each schedule; goal
//   0.2 ms; bound: splitting the channel's lines into their fields alone;
// - update_list of 300 rows; goal 15 ms; bound: 300 bare widgets of the
//   rows' size added to a box and laid out ("vs_bare_widgets");
// - set_passband_hz with a passband that reaches the same stations (no
//   rebuild); goal 20 us; bound: the range search alone;
// - one carrier report over 300 rows; goal 100 us; bound: working out the
//   300 rows' marks without the rows.
#include "bench_gui_main.h"
#include "station_list_writer.h"

#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "panels/database_widget.h"
#include "stations/aoki_container.h"
#include "stations/eibi_codes.h"
#include "stations/eibi_container.h"
#include "stations/frequency_list_dataset.h"
#include "stations/turtle_container.h"
#include "stations/update_task.h"

#include <fmt/format.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace w = station_list_writer;
namespace fld = frequency_list_dataset;
using Clock = std::chrono::steady_clock;

// ROWS fixes the number of stations written on 999 kHz, the number of bare widgets in the bound
// and the count the checks expect. The benchmark names and error texts say 300 literally, so they
// must change with it.
constexpr std::size_t EIBI_LINES = 9500;
constexpr std::size_t AOKI_LINES = 20000;
constexpr std::size_t ROWS = 300;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A channel of `rows` MWLIST entries at exact frequencies, on 999 kHz.
std::string crowded_turtle(std::size_t rows)
{
    std::vector<w::TurtleEntry> entries;
    for (std::size_t i = 0; i < rows; ++i) {
        w::TurtleEntry e;
        e.channel = "999";
        e.names = fmt::format("Station {},Town {},Area", i, i % 37);
        // The exact frequencies lie 0.7 Hz apart: row 0 is at 998.9000 kHz and row 299 at 998.9 +
        // 0.2093 = 999.1093 kHz. Four decimals keep neighbouring rows distinct.
        e.exact = fmt::format("{:.4f}", 998.9 + 0.0007 * static_cast<double>(i));
        entries.push_back(e);
    }
    return w::turtle_file(entries);
}

// A temporary home directory holding the written schedules, shared by all benchmarks of the run.
// The constructor's order matters: HOME is set before any path is asked for, the files are written
// to those paths, and the databases are asked for last. The process id in the name keeps two
// simultaneous runs apart.
struct Home {
    fs::path path = fs::path("/dev/shm") / ("station_panel_bench_" + std::to_string(::getpid()));
    fs::path eibi, aoki, codes;
    double eibi_crowded = 0, aoki_crowded = 0;
    Home()
    {
        fs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-bench-bus", 1);
        eibi = osapi_directories::get_eibi_path();
        aoki = osapi_directories::get_aoki_path();
        codes = osapi_directories::get_eibi_codes_path();
        // Each stream is a temporary that is flushed and closed at the end of its statement, so
        // the file is complete before anything reads it.
        std::ofstream(eibi, std::ios::binary) << w::eibi_sample(EIBI_LINES);
        std::ofstream(aoki, std::ios::binary) << w::aoki_sample(AOKI_LINES);
        std::ofstream(codes, std::ios::binary) << w::eibi_readme(700);
        std::ofstream(osapi_directories::get_turtle_path(), std::ios::binary) << crowded_turtle(ROWS);
        // no background download from the panel's updates
        update_task::set_task_queue([](auto&&...) { return false; });
        // This calls get_entries for every channel of both schedules, before any benchmark is
        // timed.
        eibi_crowded = crowded(eibi_container::get_database());
        aoki_crowded = crowded(aoki_container::get_database());
    }
    ~Home() { fs::remove_all(path); }
    template <class Db>
    static double crowded(Db& db)
    {
        // The comparison is strict, so the first of several equally crowded channels wins. The
        // result stays 0 when there are no frequencies or no channel has entries.
        std::size_t most = 0;
        double channel = 0;
        const auto frequencies = db.get_frequencies();
        for (const double c : *frequencies)
            if (const auto n = db.get_entries(c)->size(); n > most) {
                most = n;
                channel = c;
            }
        return channel;
    }
};

// Built on the first call and destroyed at program exit, which removes the directory. A benchmark
// run alone through a filter therefore still gets its files.
Home& home()
{
    static Home h;
    return h;
}

std::size_t read_and_count_lines(const fs::path& path)
{
    const std::string text = file_access::read_file(path, fld::LinesByChannel::MAX_TEXT);
    std::size_t lines = 0;
    // Each step past a line end restarts the search with the remaining length. After a final line
    // end that length is 0 and memchr answers null, which ends the loop. A last line without a
    // line end is not counted: "a\nb\nc" gives 2.
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
        ++lines;
    return lines;
}

// Times load() and the bare read of the same file alternately, so that both meet the same state of
// the machine. The library's own time covers both halves of an iteration; only the counters tell
// them apart. load must return a value, which keeps its work from being optimized away.
template <class Load>
void load_against_read(benchmark::State& state, const fs::path& path, Load load)
{
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(load());
        own += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(read_and_count_lines(path));
        bound += seconds_since(t0);
    }
    // The sums are in seconds: 0.3 s over 30 iterations gives 10 ms. The ratio needs no division
    // by n, as both sums cover the same iterations.
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = own / n * 1e3;
    state.counters["vs_read_memchr"] = own / bound;
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void BM_EibiLoad(benchmark::State& state)
{
    Home& h = home();
    // A container of its own, reused for all the loads, so the database from get_database() is not
    // the one loaded here. The success check after the loop runs untimed.
    eibi_container::_EiBiContainer db;
    load_against_read(state, h.eibi, [&] { return db.load_file(h.eibi); });
    if (!db.load_successful())
        state.SkipWithError("the schedule did not load");
}
BENCHMARK(BM_EibiLoad)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_AokiLoad(benchmark::State& state)
{
    Home& h = home();
    aoki_container::_AOKIContainer db;
    load_against_read(state, h.aoki, [&] { return db.load_file(h.aoki); });
    if (!db.load_successful())
        state.SkipWithError("the listing did not load");
}
BENCHMARK(BM_AokiLoad)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_EibiReadmeLoad(benchmark::State& state)
{
    Home& h = home();
    // Declared outside the lambda so that the count of the last parse is still there for the
    // counter.
    std::size_t sites = 0;
    load_against_read(state, h.codes, [&] {
        const auto codes = eibi_codes::parse(file_access::read_file(h.codes, fld::LinesByChannel::MAX_TEXT));
        sites = codes->sites.size();
        return sites;
    });
    state.counters["sites"] = static_cast<double>(sites);
}
BENCHMARK(BM_EibiReadmeLoad)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The first build of a channel against splitting its lines alone.
template <class Db>
void channel_build(benchmark::State& state, Db& db, double channel, char separator)
{
    // The separator also selects the format: ';' reads the EiBi schedule, anything else the AOKI
    // listing. It must match the database that was passed in.
    const auto lines = fld::split_lines(file_access::read_file(separator == ';' ? home().eibi : home().aoki, fld::LinesByChannel::MAX_TEXT));
    std::vector<std::string_view> mine;
    // Collects the channel's lines before timing starts, so the bound holds no searching. Lines
    // whose frequency does not parse, such as headings, are dropped. The comparison is exact: for
    // channel 6070 a line at 6070.5 does not count.
    for (const auto line : lines)
        if (const auto f = fld::to_real(separator == ';' ? line.substr(0, line.find(';')) : fld::field(line, 0, 5));
            f && *f == channel)
            mine.push_back(line);
    double own = 0, bound = 0;
    std::size_t records = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Calls parse_frequency directly, as get_entries was already called for this channel while
        // the most crowded one was sought.
        records = db.parse_frequency(channel)->size();
        own += seconds_since(t0);
        t0 = Clock::now();
        // Summing something from every split line and handing over the total keeps the compiler
        // from removing the splitting.
        std::size_t fields = 0;
        for (const auto line : mine)
            fields += separator == ';' ? fld::split(line, ';').size() : aoki_container::_split_line(line).station.size();
        benchmark::DoNotOptimize(fields);
        bound += seconds_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = own / n * 1e3;
    state.counters["records"] = static_cast<double>(records);
    state.counters["vs_split_only"] = own / bound;
}

void BM_EibiChannelBuild(benchmark::State& state)
{
    channel_build(state, eibi_container::get_database(), home().eibi_crowded, ';');
}
BENCHMARK(BM_EibiChannelBuild)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AokiChannelBuild(benchmark::State& state)
{
    channel_build(state, aoki_container::get_database(), home().aoki_crowded, ' ');
}
BENCHMARK(BM_AokiChannelBuild)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A shown window with the panel tuned to 999 kHz, the channel crowded_turtle fills. home() comes
// first so that the files and the environment are in place before the panel exists. The events of
// showing run here, outside the timed loops.
struct Panel {
    QWidget window;
    database_widget::DatabaseWidget* panel;
    Panel()
    {
        home();
        window.resize(1400, 900);
        panel = new database_widget::DatabaseWidget([](const std::string&, const log_entry::LogEntry&) {}, &window);
        panel->setGeometry(0, 0, 1200, 250);
        window.show();
        QApplication::processEvents();
        panel->set_demodulator("SAM");
        panel->set_tolerance_hz(0.6);
        panel->on_frequency_changed(999);
    }
};

void BM_UpdateList300Rows(benchmark::State& state)
{
    Panel p;
    // The bound's widgets get an area of the panel's size in the same window, 10 pixels below it,
    // so the two do not overlap.
    auto* bare_space = new QWidget(&p.window);
    bare_space->setGeometry(0, 260, 1200, 250);
    bare_space->show();
    auto* box = new QVBoxLayout(bare_space);
    double own = 0, with_events = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        p.panel->update_list();
        own += seconds_since(t0);
        // the rows before are deleted, the new ones polished: the rest of a rebuild
        QApplication::processEvents();
        // Still counted from the start of update_list, so this sum includes own: 12 ms of update
        // and 5 ms of events add 12 to own and 17 here.
        with_events += seconds_since(t0);
        t0 = Clock::now();
        std::vector<QWidget*> rows;
        // With the layout disabled, adding rows triggers no layout work in between. It must be
        // enabled again before activate(), which does nothing on a disabled layout; the 300 rows
        // are then laid out once.
        box->setEnabled(false);
        for (std::size_t i = 0; i < ROWS; ++i) {
            auto* row = new QWidget;
            row->setFixedHeight(15);
            box->addWidget(row);
            row->show();
            rows.push_back(row);
        }
        box->setEnabled(true);
        box->activate();
        bound += seconds_since(t0);
        // Deleting a widget also takes it out of its layout. Without this the box would grow by
        // 300 rows per iteration and the bound with it. It happens after the clock was read, so it
        // is not part of the bound.
        for (auto* row : rows)
            delete row;
        QApplication::processEvents();
    }
    if (p.panel->list_labels().size() != ROWS)
        state.SkipWithError("the channel does not hold 300 rows");
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = own / n * 1e3;
    state.counters["with_events_ms"] = with_events / n * 1e3;
    state.counters["vs_bare_widgets"] = own / bound;
}
BENCHMARK(BM_UpdateList300Rows)->UseRealTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_UnchangedPassband(benchmark::State& state)
{
    Panel p;
    // a view without channels: the 300 stations within the passband
    p.panel->set_passband_hz(database_widget::Range{-4000, 4000});
    // A copy taken before the loop; the comparison at the end shows whether the list is still the
    // same.
    const auto rows = p.panel->list_labels();
    auto& db = turtle_container::get_database();
    const double khz = 999;
    double own = 0, bound = 0;
    bool wide = false;
    for (auto _ : state) {
        // Alternates the range so that no call repeats the one before. The setup used 4000 Hz, so
        // the first iteration takes 4400. The stations lie between -100 Hz and +109.3 Hz around
        // 999 kHz, well inside both ranges.
        wide = !wide;
        auto t0 = Clock::now();
        p.panel->set_passband_hz(database_widget::Range{wide ? -4400 : -4000, wide ? 4400 : 4000});
        own += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(database_widget::stations_between(db, khz - 4, khz + 4).size());
        bound += seconds_since(t0);
    }
    if (p.panel->list_labels() != rows)
        state.SkipWithError("the passband rebuilt the list");
    const double n = static_cast<double>(state.iterations());
    state.counters["us"] = own / n * 1e6;
    state.counters["stations"] = static_cast<double>(rows.size());
    state.counters["vs_range_search"] = own / bound;
}
BENCHMARK(BM_UnchangedPassband)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CarrierReport300Rows(benchmark::State& state)
{
    Panel p;
    const auto rows = p.panel->list_labels();
    const auto& stations = p.panel->station_list();
    const double tolerance = p.panel->tolerance_khz();
    double own = 0, bound = 0;
    double carrier = 999.0;
    for (auto _ : state) {
        // The carrier climbs by 1.23 Hz per report and returns to 998.9 once it has passed 999.1,
        // staying among the rows. With a tolerance of 0.6 Hz, the spans of two successive steps do
        // not overlap, so different rows match each time.
        carrier = carrier > 999.1 ? 998.9 : carrier + 0.00123;
        auto t0 = Clock::now();
        p.panel->on_frequency_exact(999, carrier);
        own += seconds_since(t0);
        t0 = Clock::now();
        int marks = 0;
        for (const auto& s : stations) {
            // A row counts 2 when its exact frequency is within the tolerance, 1 when only its
            // minimum to maximum range meets the carrier's span, otherwise 0. For the first
            // carrier, 999.00123, and 0.0006 kHz, the rows at 999.0008 and 999.0015 match
            // directly, while 999.0001 and 999.0022 do not.
            const bool direct = std::fabs(carrier - s->frequency_exact) <= tolerance;
            const bool range = s->frequency_exact_min <= carrier + tolerance && carrier - tolerance <= s->frequency_exact_max;
            marks += direct ? 2 : range;
        }
        benchmark::DoNotOptimize(marks);
        bound += seconds_since(t0);
        // Events the report left pending run outside both timings, so they do not pile up over the
        // iterations.
        QApplication::processEvents();
    }
    if (rows.size() != ROWS)
        state.SkipWithError("the channel does not hold 300 rows");
    const double n = static_cast<double>(state.iterations());
    state.counters["us"] = own / n * 1e6;
    state.counters["vs_marks_only"] = own / bound;
}
BENCHMARK(BM_CarrierReport300Rows)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

// The BENCHMARK lines register their functions during static initialization, so main needs no list
// of them.
int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
