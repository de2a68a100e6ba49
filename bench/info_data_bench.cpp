// Saving the companion file of an analysis with 1000 bookmarks and 1000
// notes (over 100 channels, texts of about 60 characters, some outside
// ASCII), against its lower bound measured alternately in the same run: the
// same bytes written through the atomic file write alone ("vs_lower_bound").
// On the temporary folder's disk and on /dev/shm, where the flush to disk
// costs nothing and what is left is the model's own work. Goal: at most
// 20 ms per save.
#include "base/helpers_dates.h"
#include "analysis/info_data.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::filesystem::path& base) : path(base / ("info_data_bench_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

void fill(info_data::InfoData& data)
{
    const auto begin = helpers::string_to_date("2024-03-01 18:00:00.0");
    data.set_active_analysis("analysis_9k", "a");
    auto& bookmarks = data.get_bookmark_list("analysis_9k");
    for (int i = 0; i < 1000; ++i)
        bookmarks.push_back(531 + 9 * (i % 119) + (i / 119) * 0.001);
    for (int i = 0; i < 1000; ++i) {
        auto notes = data.get_notebook("analysis_9k", 531 + 9 * (i % 100));
        notes->push_back({begin + std::chrono::seconds(37 * i),
                          "Heard ID at the top of the hour, Radio K\xc3\xb6tzting, fading " + std::to_string(i)});
    }
    data.set_player_data(999, begin, "analysis_9k");
}

void save_companion_file(benchmark::State& state, const std::filesystem::path& base)
{
    Folder folder(base);
    info_data::InfoData data;
    data.load((folder.path / "X.ori").string());
    fill(data);
    if (data.save())
        state.SkipWithError("save failed");
    const auto bytes = std::filesystem::file_size(folder.path / "X.ori");
    const std::string text(bytes, 'x');
    double save_s = 0;
    double bound_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (data.save())
            state.SkipWithError("save failed");
        save_s += seconds_since(t0);
        state.PauseTiming();
        t0 = Clock::now();
        atomic_file::write(folder.path / "bound.ori", text);
        bound_s += seconds_since(t0);
        state.ResumeTiming();
    }
    state.counters["ms_per_save"] = save_s / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_lower_bound"] = save_s / bound_s;
    state.counters["file_kB"] = static_cast<double>(bytes) / 1e3;
}
void BM_SaveCompanionFile(benchmark::State& state) { save_companion_file(state, std::filesystem::temp_directory_path()); }
void BM_SaveCompanionFileInMemory(benchmark::State& state) { save_companion_file(state, "/dev/shm"); }
BENCHMARK(BM_SaveCompanionFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCompanionFileInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
