// load.browse's listing of 20 analysis documents of ten hours each (goal:
// under 1 s) against its lower bound, reading every byte of the same files;
// and files.browse's logbook listing of a folder of 100 000 files made into
// the answer's text, against its lower bound, reading the folder's entries
// and each file's date.
#include "remote/remote_analysis.h"
#include "remote/remote_protocol.h"
#include "synthetic_document.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Built on the first call and kept for the later ones; the temporary directory is declared first
// because the path's initialiser uses it.
const fs::path& folder()
{
    static QTemporaryDir dir;
    static const fs::path path = [] {
        const fs::path p = fs::path(dir.path().toStdString()) / "documents";
        fs::create_directories(p);
        // One document is written and the other 19 are copies of it. Adding 100 and dropping the
        // first digit pads the number: 7 becomes "107", then "07".
        synthetic_document::write_document(p / "analysis_00.orl", 4800);
        for (int i = 1; i < 20; ++i)
            fs::copy_file(p / "analysis_00.orl", p / ("analysis_" + std::to_string(100 + i).substr(1) + ".orl"));
        return p;
    }();
    return path;
}

// Times opening the folder and reading each file whole into a string, and returns the seconds
// rather than the byte total.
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
    // The first call of folder() writes the documents, so it has to come before the timed loop.
    const remote_analysis::Json path = folder().string();
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string text = remote_analysis::listing(path, dialog_file_browser::filedetails_orl);
        own += std::chrono::duration<double>(Clock::now() - t0).count();
        // Parsed after the clock has stopped, so only the making of the text counts. The check
        // wants all 20 entries and looks for an error in the first one.
        const auto listed = *remote_protocol::parse_json(text);
        if (listed["files"].size() != 20 || listed["files"][0].contains("error"))
            state.SkipWithError("the documents were not read");
        bound += read_bytes();
    }
    state.counters["s_per_listing"] = own / double(state.iterations());
    state.counters["vs_reading_bytes"] = own / bound;
}
// The reported time covers the whole loop body, parsing and lower bound included; the counters
// give the listing by itself.
BENCHMARK(BM_LoadListing)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int LONG_FILES = 100000;

const fs::path& long_folder()
{
    static QTemporaryDir dir;
    static const fs::path path = [] {
        const fs::path p = fs::path(dir.path().toStdString()) / "logbooks";
        fs::create_directories(p);
        char name[32];
        // Each stream is a temporary that closes at the end of its statement, so the loop holds
        // one file open at a time. A name such as "club_000042.json" takes 16 characters and fits
        // the buffer.
        for (int i = 0; i < LONG_FILES; ++i) {
            std::snprintf(name, sizeof name, "club_%06d.json", i);
            std::ofstream(p / name).put('x');
        }
        return p;
    }();
    return path;
}

// What any listing of the folder reads: its entries and each file's date.
double readdir_statx()
{
    const auto t0 = Clock::now();
    DIR* dir = ::opendir(long_folder().c_str());
    // Counts regular files only, which leaves out the entries "." and ".."; a failed statx adds
    // nothing. Names are looked up relative to the open directory, so no full paths are built.
    std::size_t files = 0;
    struct statx info {};
    while (const dirent* entry = ::readdir(dir))
        files += ::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) == 0 &&
                 S_ISREG(info.stx_mode);
    ::closedir(dir);
    benchmark::DoNotOptimize(files);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_LongListingText(benchmark::State& state)
{
    namespace ra = remote_analysis;
    // Creates the 100 000 files on first use, ahead of the clock.
    const remote_analysis::Json path = long_folder().string();
    double own = 0, bound = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string text =
            ra::listing(path, {}, remote_file_choice::purpose_patterns(remote_file_choice::Purpose::logbook), {}, remote_file_choice::Purpose::logbook);
        // The clock stops before the size check, which takes a text under 100 000 * 40 = 4,000,000
        // bytes for an incomplete listing.
        own += std::chrono::duration<double>(Clock::now() - t0).count();
        if (text.size() < LONG_FILES * 40u)
            state.SkipWithError("the folder was not listed whole");
        bound += readdir_statx();
    }
    state.counters["s_per_listing"] = own / double(state.iterations());
    // Each round adds one listing and one scan, so the two sums divide directly without the number
    // of rounds.
    state.counters["vs_readdir_statx"] = own / bound;
}
BENCHMARK(BM_LongListingText)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
