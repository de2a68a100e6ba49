// load.browse's listing of 20 analysis documents of ten hours each (goal:
// under 1 s) against its lower bound, reading every byte of the same files.
#include "remote/remote_analysis.h"
#include "synthetic_document.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& folder()
{
    static QTemporaryDir dir;
    static const fs::path path = [] {
        const fs::path p = fs::path(dir.path().toStdString()) / "documents";
        fs::create_directories(p);
        synthetic_document::write_document(p / "analysis_00.orl", 4800);
        for (int i = 1; i < 20; ++i)
            fs::copy_file(p / "analysis_00.orl", p / ("analysis_" + std::to_string(100 + i).substr(1) + ".orl"));
        return p;
    }();
    return path;
}

double read_bytes()
{
    const auto t0 = Clock::now();
    std::size_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        total += bytes.size();
    }
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_LoadListing(benchmark::State& state)
{
    const remote_analysis::Json path = folder().string();
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto listed = remote_analysis::listing(path, dialog_file_browser::filedetails_orl);
        own += std::chrono::duration<double>(Clock::now() - t0).count();
        if (listed["files"].size() != 20 || listed["files"][0].contains("error"))
            state.SkipWithError("the documents were not read");
        bound += read_bytes();
    }
    state.counters["s_per_listing"] = own / double(state.iterations());
    state.counters["vs_reading_bytes"] = own / bound;
}
BENCHMARK(BM_LoadListing)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
