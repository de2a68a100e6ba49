// Sample loading and spectrum measurement of import jobs: the read plan of a
// job, the samples of one measurement, the windowed and centred magnitude
// spectrum, and the dB conversion with its common floor.
//
// Every analysis method and the clock calibration measure through these; the
// import worker keeps one WorkData per method family across jobs.
#pragma once

#include "recordings/planned_reader.h"
#include "recordings/sdr_data_file.h"

#include "base/json_value.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace import_helpers {

using Record = json_value::Json;
using Complex = std::complex<float>;
using Measurement = planned_reader::ChunkList;  // one FFT's stretch: one chunk, or two across a file end

// A job's `measurement_list` (absent: none) as chunk lists. Throws
// std::invalid_argument for a chunk that is not [path, first frame, count]
// with a non-negative first frame and count.
std::vector<Measurement> measurements_of(const Record& job, const char* key = "measurement_list");

namespace detail {
struct FftPlan;
}

// What one owner keeps across the jobs of one method family. `fields` starts
// as a copy of the first job the owner met; methods may keep their own state
// in it. The sample and spectrum buffers are reused from job to job.
struct WorkData {
    explicit WorkData(Record first_job = Record::object());
    ~WorkData();
    WorkData(WorkData&&) noexcept;
    WorkData& operator=(WorkData&&) noexcept;
    WorkData(const WorkData&) = delete;
    WorkData& operator=(const WorkData&) = delete;

    Record fields;

    // How recordings are read: "a", "b" or "ab", the format name and reader settings.
    std::string iq_channel_selection = "a";
    std::string file_format;
    Record advanced_settings;

    // The direct reader and the path it has open ("" when none).
    std::string current_filepath;
    std::unique_ptr<sdr_data_file::SampleReader> file;

    // The current job's read plan (active while _plan_reader is set).
    std::unique_ptr<planned_reader::PlannedReaderSet> _plan_reader;
    // the planned readers' destination, kept from job to job so that a job's
    // readers allocate none (and the heap keeps its shape)
    std::shared_ptr<sdr_data_file::Scratch> _plan_scratch = std::make_shared<sdr_data_file::Scratch>(true);
    planned_reader::Refs _plan_refs;
    std::vector<Measurement> _plan_chunks;
    std::size_t _plan_cursor = 0;
    int _plan_failures = 0;

    // The analysis window, sign-alternated for even lengths (centres the spectrum).
    std::vector<float> _window;

    // The reader's samples of the current one-chunk measurement (a view of
    // its reused buffer), and reused buffers: interleaved samples of a
    // measurement across a file end, the split channels, and the FFT of the
    // current length.
    sdr_data_file::Samples held;
    std::vector<Complex> samples;
    std::array<std::vector<Complex>, 2> channels;
    std::unique_ptr<detail::FftPlan> fft;
};

// Drops any previous plan and plans the reads of the job's `measurement_list`
// (read-ahead by the planned reader). A plan that cannot be made leaves the
// job to direct reads, silently. Also takes the job's reader settings.
void begin_job(WorkData& work_data, const Record& job);
// Closes the plan's reader and forgets the plan; the direct reader stays open.
void end_job(WorkData& work_data);

// Samples of one measurement, one view per analysed IQ channel in the order
// of `iq_channel_selection` (two for "ab"). The views point into work_data
// and stay valid until its next load_data. From the plan when the
// measurement is the one it expects next, otherwise (and after a failed
// planned read) directly from the file.
struct Loaded {
    std::array<std::span<const Complex>, 2> channel;
    int count = 0;
};
Loaded load_data(WorkData& work_data, const Measurement& measurement);

// Magnitudes of the Blackman-windowed forward FFT (unnormalised, single
// precision) of `samples`, centred: the zero frequency at index N / 2. N is
// samples.size(), which must equal the job's `fft_frames`. The result is a
// view into work_data, valid until its next magnitude_spectrum.
std::span<float> magnitude_spectrum(WorkData& work_data, std::span<const Complex> samples);

// The cached window of length N (see WorkData::_window).
const std::vector<float>& _get_window(WorkData& work_data, std::size_t n);

// The analysis window of length N: Blackman, sign-alternated for even N.
std::vector<float> make_window(std::size_t n);
// A window made once by the owner of a run for all its workers: the next
// _get_window of its length takes it (moved) instead of making it again;
// later ones make their own.
void offer_window(std::vector<float> window);

// 2^-126, the smallest normal float: the floor of every level.
float get_smallest_normal32();
// 20·log10 of each value, values below the floor raised to it.
std::vector<double> array_to_dbm(std::span<const float> values);
// 20·log10 of the value; a value not above 0 takes the floor.
double value_to_dbm(double value);
// Rounded to one decimal, halves to the even tenth.
double round1(double value);

// Monotonic seconds, for the timings a job reports.
double now_seconds();

// The analysed IQ channels of a job: 2 for "ab", else 1.
int analysed_channels(const Record& job);
// Throws std::runtime_error when a bin a job reads lies outside its
// spectrum of n bins.
void check_bin(long long bin, long long n);
// The head of a line's result: the job's command, index, date and new_block.
Record line_result(const Record& job);
// Levels rounded to one decimal, as an array.
Record rounded(const std::vector<double>& levels);
// The medium-wave signal averages into a line's result, each where there is
// a channel for it: "signal_average_9k" of the 9 kHz channels off the 10 kHz
// raster, "signal_average_10k" of the 10 kHz channels off the 9 kHz raster
// (531 kHz + 9n), both with the IQ channel's suffix. The levels are those of
// the channels from first_9k and first_10k kHz on.
void add_mw_averages(Record& result, const std::string& suffix, const std::vector<double>& levels_9k,
                     long long first_9k, const std::vector<double>& levels_10k, long long first_10k);

// What the per-line sums of the methods share, fed one spectrum at a time:
// the job's spectrum size, its measurements, its scale and its analysed IQ
// channels.
class LineBase {
public:
    int channels() const { return C_; }

protected:
    LineBase(const Record& job, std::size_t num_measurements);
    // Throws std::runtime_error unless a spectrum of `bins` bins is the job's.
    void check_spectrum(std::size_t bins) const;

    long long n_fft_;
    float M_, scale_;
    int C_;
};

// One analysis job of a per-line method: every measurement's samples are
// loaded and each channel's magnitude spectrum handed to `Line::add`; the
// answer is the line's result with the load and calculation times.
template <class Line>
std::pair<bool, Record> measure_line(const Record& job, WorkData& work_data)
{
    const auto measurements = measurements_of(job);
    Line line(job, measurements.size());
    double time_load = 0.0, time_calc = 0.0;
    for (const auto& measurement : measurements) {
        const double t0 = now_seconds();
        const Loaded samples = load_data(work_data, measurement);
        const double t1 = now_seconds();
        time_load += t1 - t0;
        for (int c = 0; c < line.channels(); ++c)
            line.add(c, magnitude_spectrum(work_data, samples.channel[static_cast<std::size_t>(c)]));
        time_calc += now_seconds() - t1;
    }
    Record result = line.result(job);
    result["perf"] = Record{{"time_load_seconds", time_load}, {"time_calc_seconds", time_calc}};
    return {true, std::move(result)};
}

}  // namespace import_helpers
