// Cost of one MW Carriers line at the default 0.1 Hz carrier resolution of a
// 2 MHz recording (a carrier transform of 20000000 points), against the bare
// in-place single-precision FFT of the same length timed alternately in the
// same run ("vs_bare_fft"), and the memory a worker keeps for it ("line_MB", the
// growth of the resident set over a worker's first line; "estimate_MB", what
// the import reserves per worker).
#include "base/import_constants.h"
#include "analysis/import_fmwc.h"
#include "analysis/import_generator.h"
#include "analysis/import_helpers.h"

#include "synth.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <unistd.h>

#include <chrono>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Record = json_value::Json;

constexpr std::int64_t kRate = 2000000;
constexpr std::int64_t kCentre = 1000000;

double rss_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct BenchDir {
    BenchDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        path = templ;
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Run parameters of a MW Carriers import of a 2 MHz recording around 1 MHz.
const Record& run_parameters()
{
    static const Record p = [] {
        Record p = import_constants::parameters_for("fmwc");
        p["command"] = "fmwc";
        p["iq_channel_selection"] = "a";
        p["center_frequency_hz"] = kCentre;
        p["advanced_settings"] = import_constants::import_advanced_settings();
        if (!import_generator::build_geometry(p, kRate, kCentre, 1, "IQ").first)
            std::abort();
        return p;
    }();
    return p;
}

// One MW Carriers job over a 10.5 s recording with carriers on a few channels.
const Record& carrier_job()
{
    static const BenchDir dir;
    static const Record job = [] {
        synth::Recording r;
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = kRate;
        r.signal.frames = kRate * 21 / 2;
        r.signal.tones = {{-100003.0, 0.1}, {53001.5, 0.05}, {212004.0, 0.02}, {-440000.0, 0.01}};
        r.center_frequency_hz = kCentre;
        const std::string path = synth::write_recording(dir.path, r).string();

        Record j = import_generator::build_job_template(run_parameters(), kRate, 1.0);
        j["index"] = 0;
        j["date"] = 0;
        j["new_block"] = false;
        const std::int64_t n = j["fft_frames"];
        Record list = Record::array();
        for (int m = 0; m < 15; ++m)
            list.push_back(Record::array({Record::array({path, m * kRate / 2, n})}));
        j["measurement_list"] = list;
        j["carrier_measurement_list"] =
            Record::array({Record::array({Record::array({path, kRate / 4, j["carrier_fft_frames"]})})});
        return j;
    }();
    return job;
}

// The bare in-place single-precision transform of the carrier length, timed
// between the runs of the code under test so that both see the same machine.
class BareFft {
public:
    explicit BareFft(int length) : length_(length)
    {
        buf_ = fftwf_alloc_complex(static_cast<std::size_t>(length));
        plan_ = fftwf_plan_dft_1d(length, buf_, buf_, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    ~BareFft()
    {
        fftwf_destroy_plan(plan_);
        fftwf_free(buf_);
    }
    double seconds()
    {
        for (int i = 0; i < length_; ++i) {
            buf_[i][0] = static_cast<float>(i % 7) * 0.1f;
            buf_[i][1] = 0.0f;
        }
        const auto t0 = Clock::now();
        fftwf_execute(plan_);
        benchmark::DoNotOptimize(buf_[1][0]);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

private:
    int length_;
    fftwf_complex* buf_;
    fftwf_plan plan_;
};

// One whole line as a worker runs it: reading, the 50 Hz grids and the carriers.
void BM_CarrierLine(benchmark::State& state)
{
    const Record& job = carrier_job();
    import_helpers::WorkData wd(job);
    // the first line of a worker also makes the windows and plans; what it
    // leaves in memory is what a worker holds for its carrier lines
    const double rss_before = rss_mb();
    const auto t_first = Clock::now();
    import_helpers::begin_job(wd, job);
    import_fmwc::do_analysis(job, wd);
    import_helpers::end_job(wd);
    state.counters["first_line_s"] = std::chrono::duration<double>(Clock::now() - t_first).count();
    state.counters["line_MB"] = rss_mb() - rss_before;
    state.counters["estimate_MB"] =
        static_cast<double>(import_generator::carrier_worker_bytes(kRate, run_parameters(), 1)) / 1e6;

    BareFft bare(job["carrier_fft_len"].get<int>());
    double line = 0.0, fft = 0.0, load = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        import_helpers::begin_job(wd, job);
        const auto [ok, result] = import_fmwc::do_analysis(job, wd);
        import_helpers::end_job(wd);
        line += std::chrono::duration<double>(Clock::now() - t0).count();
        load += result["perf"]["time_load_seconds"].get<double>();
        benchmark::DoNotOptimize(ok);
        fft += bare.seconds();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["line_s"] = line / n;
    state.counters["load_s"] = load / n;
    state.counters["bare_fft_s"] = fft / n;
    state.counters["vs_bare_fft"] = line / fft;
}
BENCHMARK(BM_CarrierLine)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The carrier window's transform and search alone, samples already in memory.
void BM_CarrierStage(benchmark::State& state)
{
    const Record& job = carrier_job();
    const auto n = job["carrier_fft_frames"].get<std::size_t>();
    const auto length = job["carrier_fft_len"].get<std::size_t>();
    std::vector<std::complex<float>> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = {static_cast<float>(i % 11) * 0.01f, static_cast<float>(i % 5) * 0.01f};
    const std::vector<double> centres = import_fmwc::_channel_centers_hz(job, "analysis_10k");
    const std::vector<double> noise(centres.size(), -100.0);
    std::vector<float> sum;
    import_fmwc::detail::add_carrier_spectrum(samples, length, sum, true);
    BareFft bare(static_cast<int>(length));
    double stage = 0.0, fft = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        import_fmwc::detail::add_carrier_spectrum(samples, length, sum, true);
        const auto found = import_fmwc::find_carriers(sum, 1e-7, kCentre - kRate / 2.0,
                                                      static_cast<double>(kRate) / static_cast<double>(length),
                                                      centres, noise, 50.0, 1.0, 0.0);
        benchmark::DoNotOptimize(found.data());
        stage += std::chrono::duration<double>(Clock::now() - t0).count();
        fft += bare.seconds();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["stage_s"] = stage / iterations;
    state.counters["bare_fft_s"] = fft / iterations;
    state.counters["vs_bare_fft"] = stage / fft;
}
BENCHMARK(BM_CarrierStage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
