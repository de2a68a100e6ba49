// The live session's two recurring costs.
//
// BM_Publication/<rows>: one publication of the live analysis (the GUI
// thread's part: the document built with only its new rows encoded, handed
// to the writer thread, and the views' new container) after the analysis
// gained 2 rows, for an analysis of 80 rows (10 minutes of 7.5 s rows in 2
// files) and of 4800 rows (10 hours in 61 ten-minute files), 122 channels
// each; between two publications a poll looks at the files, as the
// session's polls do. Counters: "ms" per publication (goal: the same at
// both sizes within 20 %, at most 20 ms), split into "write_ms" and
// "container_ms";
// "bytes_encoded" (text encoded anew); "document_bytes" (what the writer
// thread writes). The file write itself runs on the writer thread and is
// timed apart (BM_PublicationFileWrite).
//
// BM_AnalysisCpu: CPU time of the live analysis of a 2 MS/s two-channel
// 16-bit recording (f10k, 7.5 s rows, 120 measurements a minute) per second
// of recording, "core_share" (goal: at most 0.05 of one core).
#include "live/live_analysis.h"
#include "live/live_orl.h"

#include "bench_home.h"
#include "live_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <filesystem>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using live_analysis::LiveAnalysis;
using live_orl::LiveOrl;
using Record = json_value::Json;

constexpr int kChannels = 122;
constexpr std::int64_t kRowMicroseconds = 7500000;
constexpr std::int64_t kRate = 2000000;

const fs::path& bench_dir()
{
    static const bench_home::BenchDir dir("ostrela-bench-live");
    return dir.path;
}

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A prepared analysis whose results are `rows` rows of 122 channels with
// levels like a real band's, over a recording of ten-minute files long
// enough to hold them (sparse files: nothing is read).
struct Session {
    explicit Session(int rows)
    {
        folder = bench_dir() / ("rows" + std::to_string(rows));
        fs::create_directories(folder);
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.signal.sampling_rate_hz = kRate;
        r.center_frequency_hz = 1000000;
        r.start = synth::UtcTime{std::chrono::seconds{1710504000}};
        const std::int64_t file_frames = 600 * kRate;
        std::vector<std::string> paths;
        for (std::int64_t covered = 0; covered < (rows + 2) * kRowMicroseconds / 1000000 * kRate;
             covered += file_frames) {
            const fs::path path = folder / live_fixture::file_name("live", r.start, paths.size() + 1);
            const auto header = synth::linrad_file_header(r);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
            fs::resize_file(path, static_cast<std::uintmax_t>(41 + file_frames * 4));
            paths.push_back(path.string());
            r.start += std::chrono::seconds(600);
        }
        analysis = std::make_unique<LiveAnalysis>(paths, "f10k");
        if (!analysis->prepare().first)
            std::abort();
        for (int i = 0; i < rows; ++i)
            add_row();
        orl = std::make_unique<LiveOrl>(*analysis);
        orl->write();
        orl->flush();
        orl->load_data_container();
    }

    void add_row()
    {
        Record values = Record::array();
        for (int c = 0; c < kChannels; ++c)
            values.push_back(std::round(levels(random) * 10.0) / 10.0);
        Record noise = Record::array();
        for (int c = 0; c < kChannels; ++c)
            noise.push_back(std::round((levels(random) - 20.0) * 10.0) / 10.0);
        const std::int64_t date = import_generator::to_record_date(*analysis->_next_time) +
                                  static_cast<std::int64_t>(analysis->results.size()) * kRowMicroseconds;
        analysis->results.push_back(Record{{"command", "analysis"},
                                           {"index", analysis->results.size()},
                                           {"date", date},
                                           {"new_block", false},
                                           {"analysis_list", Record::array({"analysis_10k"})},
                                           {"analysis_10k", {{"signal", values}, {"noise", noise}}},
                                           {"noise_average_dbm", -101.3}});
    }

    // What the session's polls between two publications (at least 15 s
    // apart) leave: the folder's time, changed by the last document
    // written, noted by a look at the files.
    void poll_between_publications()
    {
        fs::last_write_time(folder, settled_time);
        analysis->available_frames();
    }

    fs::path folder;
    const fs::file_time_type settled_time = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    std::mt19937 random{7};
    std::normal_distribution<double> levels{-90.0, 12.0};
    std::unique_ptr<LiveAnalysis> analysis;
    std::unique_ptr<LiveOrl> orl;
};

Session& session(int rows)
{
    static std::map<int, std::unique_ptr<Session>> sessions;
    auto& s = sessions[rows];
    if (!s)
        s = std::make_unique<Session>(rows);
    return *s;
}

void BM_Publication(benchmark::State& state)
{
    Session& s = session(static_cast<int>(state.range(0)));
    double write_seconds = 0, container_seconds = 0;
    std::size_t encoded = 0, publications = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        s.orl->flush();
        s.poll_between_publications();
        s.add_row();
        s.add_row();
        state.ResumeTiming();
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(s.orl->write());
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(s.orl->load_data_container());
        const auto t2 = clock::now();
        write_seconds += std::chrono::duration<double>(t1 - t0).count();
        container_seconds += std::chrono::duration<double>(t2 - t1).count();
        encoded += s.orl->bytes_encoded;
        ++publications;
    }
    s.orl->flush();
    const auto n = static_cast<double>(publications);
    state.counters["ms"] = (write_seconds + container_seconds) * 1000.0 / n;
    state.counters["write_ms"] = write_seconds * 1000.0 / n;
    state.counters["container_ms"] = container_seconds * 1000.0 / n;
    state.counters["bytes_encoded"] = static_cast<double>(encoded) / n;
    state.counters["document_bytes"] = static_cast<double>(fs::file_size(s.orl->orl_path));
}

// The writer thread's part: the whole document to disk, flushed and renamed.
void BM_PublicationFileWrite(benchmark::State& state)
{
    Session& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.orl->write();
        s.orl->flush();
    }
}

void BM_AnalysisCpu(benchmark::State& state)
{
    static const fs::path folder = [] {
        live_fixture::Options options;
        options.folder = bench_dir() / "cpu";
        options.signal.sampling_rate_hz = kRate;
        options.signal.num_iq_channels = 2;
        options.signal.noise_rms = 0.01;
        options.signal.tones = {{-300000.0, 0.1}, {120000.0, 0.05}, {410000.0, 0.02}};
        options.file_seconds = 30;
        live_fixture::GrowingRecording recording(options);
        recording.append(61 * kRate);
        return options.folder;
    }();
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    double cpu = 0, recorded = 0;
    for (auto _ : state) {
        LiveAnalysis analysis(paths, "f10k");
        if (!analysis.prepare().first)
            std::abort();
        const double t0 = thread_cpu_seconds();
        analysis.poll();
        cpu += thread_cpu_seconds() - t0;
        recorded += static_cast<double>(analysis.results.size()) * kRowMicroseconds / 1e6;
    }
    state.counters["core_share"] = cpu / recorded;
    state.counters["cpu_ms_per_row"] = cpu * 1000.0 / (recorded / (kRowMicroseconds / 1e6));
}

}  // namespace

BENCHMARK(BM_Publication)->Arg(80)->Arg(4800)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PublicationFileWrite)->Arg(80)->Arg(4800)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnalysisCpu)->Unit(benchmark::kMillisecond)->Iterations(3);
