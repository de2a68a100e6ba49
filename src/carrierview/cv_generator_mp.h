// Carrier-view worker processes: each reads a job's window of the recording
// once and answers the row of every channel of the job; the run's handles
// start, feed, cancel and stop them.
#pragma once

#include "runtime/process_context.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace cv_generator_mp {

using Record = process_context::Record;
using Samples = std::vector<std::complex<float>>;

// Worker kind of the carrier-view worker process.
inline constexpr const char* WORKER_KIND = "cv_generator_mp._worker_func";
// Seconds all workers of a pool get together to end before the rest are terminated.
inline constexpr double SHUTDOWN_GRACE_S = 2.0;

// What every job of a run has: its window's samples and its rows (mixing
// frequencies). A worker drops a job of another geometry.
struct Geometry {
    std::int64_t job_samples = 0;
    std::size_t rows = 0;
};
// Most bins of a row's FFT a job may ask for.
inline constexpr std::size_t MAX_ROW_BINS = std::size_t{1} << 22;
// Throws record_reader::WrongShape for job `jd` unless it is one of a run of
// `geometry` with values the worker can compute with.
void check_job(const Record& jd, const Geometry& geometry);

// Symmetric Blackman window of `m` points, computed in double, stored as float.
std::vector<float> blackman_window(std::size_t m);
// The same window written into `w` (its size is the length).
void fill_blackman_window(std::span<float> w);

// Bytes before the values of a shared window: its state word (0 not made,
// 1 being made, 2 made).
inline constexpr std::size_t SHARED_WINDOW_HEADER = 64;
// A window of `m` points the workers of a pool share: the first worker that
// needs it makes it while it reads, the others wait for it after their read.
process_context::SharedSegment make_shared_window(std::size_t m);

// The whole block resampled in one shot (libsoxr HQ).
Samples _resample_block_soxr(std::span<const std::complex<float>> data_iq_shift, double sample_rate_hz_in,
                             double sample_rate_hz_out);

struct ComplexRow {
    Samples spectrum;  // the bins the view shows, in increasing frequency
    std::size_t fft_length = 0;
};
// One channel's spectrum; mixes `data_iq` to 0 Hz and windows it in place.
// Throws record_reader::WrongShape when `data_iq` and `window` differ in
// length or the job leaves no bins between its border cutoffs.
ComplexRow _complex_row(std::span<std::complex<float>> data_iq, std::span<const float> window, double frequency_hz,
                        const Record& jd);

// Row records of every mixing frequency of job `jd`; consumes the sources
// (one or two IQ channels of M samples each). A job of two channels that
// asks for `diversity` also gets both spectra of each row, encoded.
Record compute_spectra(std::span<const std::span<std::complex<float>>> data_iq_array, std::span<const float> window,
                       const Record& jd);

// Request loop of a worker: "PLAN", "DATA", anything else ends it. A job
// whose recording file cannot be read is answered ("READ_ERROR", index,
// "<path>: <reason>") and the worker goes on; so is a request of the wrong
// shape (a job not of `geometry`, a plan without the job's windows):
// ("ERROR", why), dropped with its debug line. Other errors end it.
// `cancelled(generation)` tells whether requests put in that cancel
// generation have been discarded since. `shared_window` names the pool's
// shared window segment, if it has one.
void _worker_func(const std::string& idstring, process_context::Queue& queue_in, process_context::Queue& queue_out,
                  const std::function<bool(std::int64_t)>& cancelled, const Geometry& geometry,
                  const std::string& shared_window = {});

// The run's handle on one worker process.
class ProcessingBlock {
public:
    // Starts a worker of `kind` (tests give a registered stand-in) for jobs
    // of `geometry`; the worker uses the window in the segment named
    // `shared_window`, if any.
    ProcessingBlock(const std::string& idstring, process_context::Queue queue_output, const Geometry& geometry,
                    const std::string& kind = WORKER_KIND, const std::string& shared_window = {});
    ProcessingBlock(ProcessingBlock&&) = default;
    ProcessingBlock& operator=(ProcessingBlock&&) = default;

    process_context::WorkerHandle& process() { return _proc_worker; }
    // Puts a ("PLAN", plan) or ("DATA", job) message on the worker's queue.
    void set_job(const Record& task);
    // Discards every message still waiting for the worker.
    void cancel();
    // The worker ends after every message put before this.
    void request_quit();
    bool has_exited();
    void join(double timeout_s);
    // SIGKILL, not waited for.
    void terminate();

private:
    process_context::Queue _queue_input;
    process_context::Queue _queue_output;
    process_context::SharedSegment cancel_generation_;
    process_context::WorkerHandle _proc_worker;
};

// Stops every worker of `blocks` against one deadline; the rest is terminated.
void shut_down(std::vector<ProcessingBlock>& blocks, process_context::Queue& queue_output);
// Discards every message waiting on `queue_output`.
void _drain(process_context::Queue& queue_output);

}  // namespace cv_generator_mp
