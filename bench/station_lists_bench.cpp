// The station lists with lists of their real size, written by the station
// list writer on /dev/shm (where reading costs no disk):
// - the ILGRadio list A (88 000 lines, about 35 MB) loaded and indexed, in
//   GB/s and as a ratio to reading the same file and finding its line ends
//   with memchr alone ("vs_read_memchr"); goal: at least 0.5 GB/s; with CR LF
//   line ends (argument 0) and with lone CRs (1), which end lines too;
// - the MWLIST database of 20 000 entries loaded, per line; goal: 3 us;
// - get_entries of a loaded channel; goal: 1 us;
// - the first build of an ILGRadio channel (the most crowded one); goal:
//   0.5 ms;
// - the daily update's run() on a current turtle.txt; goal: 20 us;
// - an EiBi schedule of 100 000 lines whose channels are aimed at the
//   standard library's hash (one bucket of the table they fill) loaded, and
//   every 100th channel's records built, against its twin of random
//   channels ("vs_random_keys"); goal: under 2.
#include "station_list_writer.h"

#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "stations/eibi_container.h"
#include "stations/frequency_list_dataset.h"
#include "stations/ilgradio_container.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"

#include "crafted_keys.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t ILGRADIO_LINES = 88000;
constexpr std::size_t TURTLE_LINES = 20000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Home {
    fs::path path = fs::path("/dev/shm") / ("station_lists_bench_" + std::to_string(::getpid()));
    fs::path ilgradio;
    fs::path ilgradio_cr;  // the same list with lone CRs as line ends
    fs::path turtle;
    double crowded_channel = 0;
    Home()
    {
        fs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-bench-bus", 1);
        ilgradio = osapi_directories::get_ilgradio_path("A");
        ilgradio_cr = osapi_directories::get_ilgradio_path("B");
        turtle = osapi_directories::get_turtle_path();
        std::ofstream(ilgradio, std::ios::binary) << station_list_writer::ilgradio_sample(ILGRADIO_LINES);
        std::ofstream(ilgradio_cr, std::ios::binary) << station_list_writer::ilgradio_sample(ILGRADIO_LINES, "\r");
        std::ofstream(turtle, std::ios::binary) << station_list_writer::turtle_sample(TURTLE_LINES);
        // the channel with the most lines
        ilgradio_container::ILGRadioContainer list("A");
        std::size_t most = 0;
        for (const double channel : *list.get_frequencies()) {
            list.parse_frequency(channel);
            const auto n = list.get_entries(channel)->size();
            if (n > most) {
                most = n;
                crowded_channel = channel;
            }
        }
    }
    ~Home() { fs::remove_all(path); }
};

Home& home()
{
    static Home h;
    return h;
}

std::size_t read_and_count_lines(const fs::path& path)
{
    const std::string text = file_access::read_file(path, frequency_list_dataset::LinesByChannel::MAX_TEXT);
    std::size_t lines = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
        ++lines;
    return lines;
}

void BM_IlgradioLoad(benchmark::State& state)
{
    Home& h = home();
    const fs::path& file = state.range(0) ? h.ilgradio_cr : h.ilgradio;
    ilgradio_container::ILGRadioContainer list("A");
    const double bytes = static_cast<double>(fs::file_size(file));
    double own = 0, bound = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        list.load_file(file);
        own += seconds_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(read_and_count_lines(file));
        bound += seconds_since(t0);
    }
    if (!list.load_successful())
        state.SkipWithError("the list did not load");
    const double n = static_cast<double>(state.iterations());
    state.counters["GB_per_s"] = bytes * n / own / 1e9;
    state.counters["read_memchr_GB_per_s"] = bytes * n / bound / 1e9;
    state.counters["vs_read_memchr"] = own / bound;
    state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_IlgradioLoad)->Arg(0)->Arg(1)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TurtleLoadPerLine(benchmark::State& state)
{
    Home& h = home();
    turtle_container::TurtleContainer list;
    double own = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        list.load_file(h.turtle);
        own += seconds_since(t0);
    }
    if (!list.load_successful())
        state.SkipWithError("the list did not load");
    state.counters["us_per_line"] = own / static_cast<double>(state.iterations()) / TURTLE_LINES * 1e6;
}
BENCHMARK(BM_TurtleLoadPerLine)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_GetEntries(benchmark::State& state)
{
    turtle_container::TurtleContainer list;
    list.load_file(home().turtle);
    double channel = 531;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.get_entries(channel).get());
        channel = channel > 1600 ? 531 : channel + 9;
    }
}
BENCHMARK(BM_GetEntries)->Unit(benchmark::kNanosecond);

void BM_IlgradioFirstChannelBuild(benchmark::State& state)
{
    Home& h = home();
    ilgradio_container::ILGRadioContainer list("A");
    std::size_t records = 0;
    for (auto _ : state) {
        records = list.parse_frequency(h.crowded_channel)->size();
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_IlgradioFirstChannelBuild)->Unit(benchmark::kMicrosecond);

void BM_TurtleRunOnACurrentFile(benchmark::State& state)
{
    home();
    std::shared_ptr<int> receiver = std::make_shared<int>(0);
    preferences::get_pref("credentials_mwlist", "email");  // the store made beforehand
    for (auto _ : state)
        turtle_update::run(receiver, [] {});
}
BENCHMARK(BM_TurtleRunOnACurrentFile)->Unit(benchmark::kMicrosecond);

// An EiBi schedule of a line on each channel.
std::string eibi_schedule(const std::vector<double>& channels)
{
    std::vector<std::string> lines;
    station_list_writer::EibiEntry entry;
    for (const double channel : channels) {
        char digits[32];
        entry.frequency.assign(digits, std::to_chars(digits, digits + sizeof digits, channel).ptr);
        lines.push_back(station_list_writer::eibi_line(entry));
    }
    return station_list_writer::eibi_file(lines);
}

void BM_EibiAimedChannels(benchmark::State& state)
{
    home();
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto random = crafted_keys::random_doubles(n, 256, 32768);
    // the buckets of a table that n channels filled one by one
    std::unordered_set<double> filled;
    for (const double channel : random)
        filled.insert(channel);
    const auto aimed = crafted_keys::doubles_in_one_bucket(n, filled.bucket_count(), 256, 32768);
    const std::string aimed_text = eibi_schedule(aimed), random_text = eibi_schedule(random);
    const auto load = [n](const std::string& text, const std::vector<double>& channels) {
        eibi_container::_EiBiContainer schedule;
        const auto t0 = Clock::now();
        if (!schedule.load_text(text) || schedule.get_frequencies()->size() != n)
            throw std::logic_error("the schedule did not load every channel");
        for (std::size_t i = 0; i < channels.size(); i += 100)
            benchmark::DoNotOptimize(schedule.get_entries(channels[i])->size());
        return seconds_since(t0);
    };
    double aimed_s = 0, random_s = 0;
    for (auto _ : state) {
        aimed_s += load(aimed_text, aimed);
        random_s += load(random_text, random);
    }
    state.counters["aimed_ms"] = aimed_s * 1e3 / double(state.iterations());
    state.counters["random_ms"] = random_s * 1e3 / double(state.iterations());
    state.counters["vs_random_keys"] = aimed_s / random_s;
}
BENCHMARK(BM_EibiAimedChannels)->Arg(100000)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
