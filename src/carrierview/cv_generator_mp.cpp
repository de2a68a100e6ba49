/*
 * Runs the worker processes of a carrier view: each takes job records from an input queue and
 * answers with grey spectrum rows on an output queue. The owner's side creates a worker with its
 * queue and cancel counter, stamps each request with that counter, and ends the workers by
 * cancelling, asking them to quit and finally killing them. In the worker, a job is checked, its
 * samples are read through a read plan or directly, and for each mixing frequency they are mixed,
 * windowed, resampled, transformed and turned into grey values. The samples, the window, the open
 * file and the FFT plan stay in the process from one job to the next. The window may be shared by
 * the pool, where an atomic state at the start of the segment decides which worker fills it.
 */
#include "carrierview/cv_generator_mp.h"

#include "analysis/cv_diversity_store.h"
#include "analysis/import_generator_mp.h"
#include "base/debug.h"
#include "carrierview/cv_tools.h"
#include "dsp/fftw_planner.h"
#include "dsp/soxr_resampler.h"
#include "native/ostrela_lib.h"
#include "os/osapi_process.h"
#include "recordings/planned_reader.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

namespace cv_generator_mp {

namespace {

namespace rr = record_reader;

constexpr const char* process_name = "_worker_func";

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One FFTW plan per length, kept for the worker's life.
struct FftCache {
    // Zero stands for nothing prepared yet, so the buffer is still null for a length of zero;
    // `_complex_row` refuses empty blocks before it asks.
    std::size_t length = 0;
    fftw_planner::BufferF buffer;
    fftw_planner::PlanF plan;

    // Holds just the latest length: another one replaces buffer and plan together. Callers fill
    // the buffer after this call, because FFTW planning may overwrite the array it plans for.
    fftwf_complex* prepare(std::size_t n)
    {
        if (n != length) {
            // The plan is bound to the buffer's address, so it goes before the buffer does.
            plan.reset();
            buffer = fftw_planner::alloc_complex_f(n);
            plan = fftw_planner::plan_inplace_f(n, buffer.get(), FFTW_FORWARD);
            length = n;
        }
        return buffer.get();
    }
};

FftCache& fft_cache()
{
    // Built at first use and shared by the rows of this process. There is no lock: rows are
    // transformed one after another on the worker's main thread.
    static FftCache cache;
    return cache;
}

int worker_main(process_context::WorkerStart& start)
{
    // The run's owner ends its workers itself; a worker dies with it anyway.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // Every row allocates and frees the same large buffers (the resampler's
    // among them): served from the heap and kept there, they are faulted in
    // once per worker instead of mapped, zeroed and unmapped at every row.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, -1);
    // The positions follow the list that `ProcessingBlock` hands to `start_worker`: requests
    // first, answers second.
    auto& queue_in = start.queues.at(0);
    auto& queue_out = start.queues.at(1);
    const std::string idstring = start.args.at("idstring").get<std::string>();
    const Geometry geometry{start.args.at("job_samples").get<std::int64_t>(), start.args.at("rows").get<std::size_t>()};
    import_generator_mp::_process_wrapper(
        [&] {
            // Opened inside the wrapped function, so a failure to open it passes through the
            // wrapper like other errors of the worker.
            const auto flag =
                process_context::SharedSegment::open(start.args.at("cancel_generation").get<std::string>());
            _worker_func(
                idstring, queue_in, queue_out,
                [&](std::int64_t generation) {
                    // A request is stale when the owner has cancelled since it was stamped: with
                    // the counter raised from 3 to 4, requests stamped 3 are skipped and those
                    // stamped 4 run.
                    return generation < flag.atomic_at<std::int64_t>(0).load(std::memory_order_acquire);
                },
                geometry, start.args.value("shared_window", std::string()));
        },
        process_name, queue_out);
    process_context::flush_queues();
    return 0;
}

const process_context::WorkerRegistration cv_worker(WORKER_KIND, &worker_main);

// A recording file that cannot be read as the job needs it.
class ReadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One channel's samples, kept from one row to the next. New storage is not
// zeroed: the read fills every sample a row uses.
class SampleArray {
public:
    // Returns exactly `n` samples, even when the storage is longer: after a row of 1000, a row of
    // 800 gets the first 800 of the same memory. Growing loses the old contents, and the values
    // are unspecified until the read writes them.
    std::span<std::complex<float>> take(std::size_t n)
    {
        if (n > capacity_) {
            data_.reset();  // the old storage goes before the new one comes
            data_.reset(static_cast<std::complex<float>*>(::operator new(n * sizeof(std::complex<float>))));
            capacity_ = n;
        }
        return {data_.get(), n};
    }

private:
    // The storage comes from plain `::operator new`, so it must go back through `::operator
    // delete` and not through `delete`.
    struct Free {
        void operator()(std::complex<float>* p) const { ::operator delete(p); }
    };
    std::unique_ptr<std::complex<float>, Free> data_;
    // Counted in samples, not bytes.
    std::size_t capacity_ = 0;
};

// States of the shared window, held in the 64-bit integer at the start of its segment. They go one
// way, from none over making to made, and the values may be read only once it is made.
constexpr std::int64_t WINDOW_NONE = 0;
constexpr std::int64_t WINDOW_MAKING = 1;
constexpr std::int64_t WINDOW_MADE = 2;

// Worker state kept from one request to the next.
struct WorkerState {
    // The path `file` is open on; cleared after a failed read so that the next job opens its file
    // anew.
    std::string current_filepath;
    std::unique_ptr<sdr_data_file::SampleReader> file;
    std::string shared_window_name;
    std::optional<process_context::SharedSegment> shared_window;  // opened at the first job
    std::vector<float> own_window;
    // A view without ownership; its length also tells whether the next job needs another window.
    std::span<const float> window;  // the pool's shared window or the own one
    std::vector<SampleArray> arrays;                    // per IQ channel
    std::vector<std::span<std::complex<float>>> sources;  // the row's samples in them
    std::unique_ptr<planned_reader::PlannedReaderSet> reader_set;
    planned_reader::Plans plans;  // the reader set's windows
    // Maps a job's index, written as a string, to one [path, window index] pair per file of that
    // job.
    std::optional<Record> plan_refs;
    // Counts failed planned reads since the plan was taken; `take_plan` sets it back to zero.
    int plan_failures = 0;

    // Can be called with no plan held. Reader set, windows and references go together, since the
    // references index into the windows; afterwards jobs are read directly.
    void drop_plan()
    {
        if (reader_set)
            reader_set->close();
        reader_set.reset();
        plans.clear();
        plan_refs.reset();
    }
};

// The windows of a plan's record: a map of paths to [frame, count] pairs,
// none longer than a job.
planned_reader::Plans plans_from(const Record& record, const Geometry& geometry)
{
    if (!record.is_object())
        throw rr::WrongShape("read plans are no map");
    planned_reader::Plans plans;
    for (const auto& [path, windows] : record.items()) {
        if (!windows.is_array())
            throw rr::WrongShape("the windows of a read plan are no list");
        // Creates the entry even when the list is empty, so a path without windows is still known
        // to the plan.
        auto& list = plans[path];
        for (const auto& w : windows)
            list.push_back({rr::integer(rr::element(w, 0, "window start"), "window start", 0),
                            rr::integer(rr::element(w, 1, "window length"), "window length", 0, geometry.job_samples)});
    }
    return plans;
}

void take_plan(WorkerState& state, const Record& plan, const Geometry& geometry)
{
    // Everything is read from the record before the old plan is dropped, so a plan of the wrong
    // shape throws here and leaves the previous one in use.
    const std::string format = rr::text(rr::member(plan, "file_format", "file format"), "file format");
    const Record& settings = rr::member(plan, "advanced_settings", "advanced settings");
    planned_reader::Plans plans = plans_from(rr::member(plan, "plans", "read plans"), geometry);
    const Record& refs = rr::member(plan, "refs", "read references");
    if (!refs.is_object())
        throw rr::WrongShape("read references are no map");
    state.drop_plan();
    state.reader_set = std::make_unique<planned_reader::PlannedReaderSet>(
        format, settings, plans, 4, planned_reader::DEFAULT_MAX_OPEN, planned_reader::DEFAULT_BUDGET_BYTES, true);
    state.plans = std::move(plans);
    state.plan_refs = refs;
    state.plan_failures = 0;
}

// The planned window of reference `ref` ([path, index]) that holds
// `frames` frames of the job's file `path`.
std::pair<std::string, std::size_t> planned_window(const WorkerState& state, const Record& ref, const std::string& path,
                                                   std::size_t frames)
{
    // The path and frame count must match the job exactly. The caller's buffers are cut to
    // `frames`, so a window of another length would not fit them.
    const std::string planned = rr::text(rr::element(ref, 0, "planned file"), "planned file");
    const auto windows = state.plans.find(planned);
    const auto index = std::size_t(rr::integer(rr::element(ref, 1, "planned window"), "planned window", 0));
    if (planned != path || windows == state.plans.end() || index >= windows->second.size() ||
        windows->second[index].frame_count != std::int64_t(frames))
        throw rr::WrongShape(fmt::format("a read plan without the window of {} frames of {}", frames, path));
    return {planned, index};
}

// The pool's shared window when it has `m` points, else null.
process_context::SharedSegment* shared_window_of(WorkerState& state, std::size_t m)
{
    if (state.shared_window_name.empty())
        return nullptr;
    // Opened once and kept for later jobs. After a failure the name is cleared, so the attempt is
    // not repeated and each new length gets a window of the worker's own.
    if (!state.shared_window) {
        try {
            state.shared_window = process_context::SharedSegment::open(state.shared_window_name);
        } catch (const std::exception& error) {
            debug::debug_print(std::string("carrier view: shared window not opened: ") + error.what());
            state.shared_window_name.clear();
            return nullptr;
        }
    }
    // The size must match exactly: for 1000 points the segment holds the header plus 4000 bytes. A
    // job of another length falls back to an own window.
    if (state.shared_window->size() != SHARED_WINDOW_HEADER + m * sizeof(float))
        return nullptr;
    return &*state.shared_window;
}

std::span<float> window_values(const process_context::SharedSegment& segment)
{
    // The floats start after the header, and their number follows from the size of the segment.
    // The segment must be at least as long as the header, or the unsigned subtraction would wrap.
    return {reinterpret_cast<float*>(segment.data() + SHARED_WINDOW_HEADER),
            (segment.size() - SHARED_WINDOW_HEADER) / sizeof(float)};
}

// A window of a new length, started before the job's read and finished
// after it: made here on a thread of its own, or waited for when another
// worker of the pool makes the shared one.
class WindowInMaking {
public:
    // Leaves one of three situations for `finish`: nothing to do as the length is unchanged, an
    // own window being computed, or the shared one being made by this worker or another.
    WindowInMaking(WorkerState& state, std::size_t m) : state_(state)
    {
        if (state.window.size() == m)
            return;
        shared_ = shared_window_of(state, m);
        if (!shared_) {
            own_ = std::async(std::launch::async, blackman_window, m);
            return;
        }
        // The exchange succeeds for a single worker, the one that finds the state at none, and
        // that one fills the window. The others see making or made and just wait in `finish`.
        std::int64_t expected = WINDOW_NONE;
        if (shared_->atomic_at<std::int64_t>(0).compare_exchange_strong(expected, WINDOW_MAKING,
                                                                      std::memory_order_acq_rel))
            making_ = std::async(std::launch::async, [segment = shared_] {
                fill_blackman_window(window_values(*segment));
                // The release store comes after the last value is written and pairs with the
                // acquire load in `finish`, so whoever sees made also sees the whole window.
                segment->atomic_at<std::int64_t>(0).store(WINDOW_MADE, std::memory_order_release);
            });
    }
    WindowInMaking(const WindowInMaking&) = delete;
    WindowInMaking& operator=(const WindowInMaking&) = delete;
    // A thread still making the window is waited for.
    ~WindowInMaking()
    {
        // Matters when the read fails and `finish` is not reached: the thread writes through a
        // pointer to the segment in the worker's state. A shared window is still completed for the
        // other workers.
        if (making_.valid())
            making_.wait();
        if (own_.valid())
            own_.wait();
    }

    // The job's window in `state.window`.
    void finish()
    {
        // The vector is moved into the state first and the view taken from it there, so the view
        // outlives this object.
        if (own_.valid()) {
            state_.own_window = own_.get();
            state_.window = state_.own_window;
            return;
        }
        if (!shared_)
            return;
        // Passes on an exception of the filling thread; without this the loop below would wait for
        // a state that is not coming.
        if (making_.valid())
            making_.get();
        // Ends at once when the window was made here or earlier; otherwise it polls every
        // millisecond for the worker that is making it.
        while (shared_->atomic_at<std::int64_t>(0).load(std::memory_order_acquire) != WINDOW_MADE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state_.window = window_values(*shared_);
        // Freed only after `window` points to the shared values, since until then it may still
        // view this vector.
        state_.own_window = {};
    }

private:
    WorkerState& state_;
    process_context::SharedSegment* shared_ = nullptr;
    std::future<void> making_;
    std::future<std::vector<float>> own_;
};

// The job's window, read once, straight into the IQ channel arrays of the
// previous row (A and B from one read of a two-channel file): a one-channel
// file's values are converted into them, other files' split from the
// reader's reused buffer. The arrays stay while they are long enough, so a
// row faults in no fresh pages.
void read_window(WorkerState& state, const Record& jd)
{
    const auto& files = jd.at("file_list");
    if (files.empty())
        throw rr::WrongShape("carrier view job without files");
    const std::string selection = jd.at("iq_channel_selection").get<std::string>();
    const auto& offsets = jd.at("file_offset_list");
    const auto& counts = jd.at("file_samples_list");
    std::optional<Record> refs;
    if (state.plan_refs) {
        // A job that the plan has no entry for leaves `refs` empty, and its files are then read
        // directly.
        const auto it = state.plan_refs->find(std::to_string(jd.at("index").get<std::int64_t>()));
        if (it != state.plan_refs->end())
            refs = *it;
    }
    const std::size_t stride = selection == "ab" ? 4 : 2;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
        frames += static_cast<std::size_t>(std::max<std::int64_t>(counts.at(i).get<std::int64_t>(), 0));
    state.arrays.resize(stride / 2);
    auto& sources = state.sources;
    sources.clear();
    // Each array is sized for the whole job before the first file is read, so the spans in
    // `sources` stay valid throughout.
    for (SampleArray& array : state.arrays)
        sources.push_back(array.take(frames));
    std::vector<std::span<std::complex<float>>> parts(sources.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = files[i].get<std::string>();
        const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(counts.at(i).get<std::int64_t>(), 0));
        // Each file writes behind the previous ones: with files of 600 and 400 frames the second
        // fills samples 600 to 999 of every channel.
        for (std::size_t c = 0; c < sources.size(); ++c)
            parts[c] = sources[c].subspan(done, wanted);
        std::optional<std::int64_t> got;
        if (refs && state.reader_set) {
            try {
                const auto [planned, index] = planned_window(state, rr::element(*refs, i, "read reference"), path,
                                                             wanted);
                // When this throws a read failure, `got` stays empty, and that is what sends the
                // file to the direct read below.
                got = state.reader_set->read_into(planned, index, parts, selection);
            } catch (const std::exception& error) {
                // A file that no longer reads as a recording is read directly
                // too, which names it in the run's answer.
                if (!planned_reader::is_read_failure(error) &&
                    !dynamic_cast<const sdr_wav_header::HeaderError*>(&error))
                    throw;
                debug::debug_print("carrier view: planned read failed for " + path + " (" + error.what() +
                                   ") - reading it directly instead");
                if (++state.plan_failures >= planned_reader::MAX_READ_FAILURES) {
                    debug::debug_print(
                        fmt::format("carrier view: dropping the read plan after {} failures", state.plan_failures));
                    // `refs` is a copy of the job's entry and would survive the drop, so it is
                    // reset as well; the remaining files of this job are then read directly.
                    state.drop_plan();
                    refs.reset();
                }
            }
            // A planned read of the wrong length is an error of its own kind, not a `ReadFailure`,
            // so `_worker_func` does not answer it with READ_ERROR.
            if (got && static_cast<std::size_t>(*got) != wanted)
                throw std::runtime_error(fmt::format("carrier view: planned read gave {} of {} values from {}",
                                                     static_cast<std::size_t>(*got) * stride, wanted * stride, path));
        }
        if (!got) {
            try {
                // The reader stays open across jobs on the same path. The seek below sets the
                // position for each read, so it does not matter where the last one stopped.
                if (path != state.current_filepath || !state.file) {
                    state.current_filepath = path;
                    if (state.file)
                        state.file->close();
                    state.file.reset();
                    state.file = sdr_data_file::get_data_file(path, jd.at("file_format").get<std::string>(),
                                                              jd.at("advanced_settings"), std::nullopt, true);
                }
                state.file->seek(offsets.at(i).get<std::int64_t>());
                got = state.file->read_into(static_cast<std::int64_t>(wanted), parts, selection);
            } catch (const std::exception& error) {
                // Deleted by retention, moved by a switch, not a recording any more.
                state.current_filepath.clear();
                throw ReadFailure(path + ": " + error.what());
            }
            // A short read at a file's end would shift every later sample.
            if (static_cast<std::size_t>(*got) != wanted)
                throw ReadFailure(fmt::format("{}: {} of {} values read", path, static_cast<std::size_t>(*got) * stride,
                                              wanted * stride));
        }
        // Advanced by the wanted count, which both branches have made sure was delivered.
        done += wanted;
    }
}

Record bytes_of(const std::vector<std::uint8_t>& grey) { return Record::binary(grey); }

}  // namespace

void check_job(const Record& jd, const Geometry& geometry)
{
    // Runs before any file is touched. Later steps take fields from the record without checks of
    // their own and rely on what is established here, such as the number of files, offsets and
    // counts being equal.
    const auto field = [&](const char* key) -> const Record& { return rr::member(jd, key, key); };
    rr::integer(field("index"), "index", 0);
    const auto m = rr::integer(field("sample_num_input"), "sample_num_input", 1);
    if (m != geometry.job_samples)
        throw rr::WrongShape(fmt::format("a job of {} samples in a run of {}", m, geometry.job_samples));
    const std::string selection = rr::text(field("iq_channel_selection"), "iq_channel_selection");
    if (selection != "a" && selection != "b" && selection != "ab")
        throw rr::WrongShape("channel selection " + selection + " is none of a, b and ab");
    rr::text(field("file_format"), "file_format");
    field("advanced_settings");
    const Record& files = field("file_list");
    const Record& offsets = field("file_offset_list");
    const Record& counts = field("file_samples_list");
    if (!files.is_array() || files.empty())
        throw rr::WrongShape("a job without files");
    std::int64_t frames = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        rr::text(files[i], "file name");
        rr::integer(rr::element(offsets, i, "file offset"), "file offset", 0);
        // Each count is at most `m`, and the loop stops once the sum passes `m`, so the sum stays
        // within 2m and cannot run on to an overflow.
        frames += rr::integer(rr::element(counts, i, "file samples"), "file samples", 0, m);
        if (frames > m)
            break;
    }
    // The files must fill the job exactly: 600 and 400 frames pass for 1000, 600 and 300 do not.
    // The window length and the channel arrays depend on this.
    if (frames != m || offsets.size() != files.size() || counts.size() != files.size())
        throw rr::WrongShape(fmt::format("a job whose files hold other than its {} samples", m));
    // At least 1, because `_complex_row` divides by it to get the mixer's phase step.
    rr::number(field("sample_rate_input"), "sample_rate_input", 1);
    const double in = rr::number(field("sample_rate_hz_in"), "sample_rate_hz_in", 1);
    const double out = rr::number(field("sample_rate_hz_out"), "sample_rate_hz_out", 1);
    // The expected row length after resampling: 1,000,000 samples from 2,000,000 Hz to 2,000 Hz
    // give 1000 bins.
    const double bins = double(m) * out / in;
    // Written as a negated range so that a NaN is refused too; its comparisons are false.
    if (!(bins >= 1 && bins <= double(MAX_ROW_BINS)))
        throw rr::WrongShape(fmt::format("a row of {} bins, outside 1..{}", bins, MAX_ROW_BINS));
    // A bound from the estimated length. `_complex_row` tests again with the real length and more
    // strictly: of 1000 bins a cutoff of 500 passes here but leaves nothing there, while 499
    // leaves two.
    rr::integer(field("border_cutoff"), "border_cutoff", 0, std::int64_t(bins / 2));
    const Record& frequencies = field("frequencies_hz");
    if (!frequencies.is_array() || frequencies.size() != geometry.rows)
        throw rr::WrongShape(fmt::format("a job of other than the run's {} rows", geometry.rows));
    for (const Record& f : frequencies)
        rr::number(f, "mixing frequency");
    // May be missing; `compute_spectra` then takes it as false.
    if (const auto it = jd.find("diversity"); it != jd.end())
        rr::boolean(*it, "diversity");
}

std::vector<float> blackman_window(std::size_t m)
{
    std::vector<float> w(m);
    fill_blackman_window(w);
    return w;
}

process_context::SharedSegment make_shared_window(std::size_t m)
{
    auto segment = process_context::get_context().make_segment(SHARED_WINDOW_HEADER + m * sizeof(float));
    // The state is set before the segment is handed out; the first worker that needs the window
    // claims it from there.
    segment.atomic_at<std::int64_t>(0).store(WINDOW_NONE, std::memory_order_release);
    return segment;
}

void fill_blackman_window(std::span<float> w)
{
    const std::size_t m = w.size();
    // One point would make the divisor `m - 1` zero, and for an empty window the subtraction would
    // wrap; such windows are all ones.
    if (m < 2) {
        std::fill(w.begin(), w.end(), 1.0f);
        return;
    }
    const double d = static_cast<double>(m - 1);
    const auto cos1 = [d](std::size_t n) { return std::cos(2 * std::numbers::pi * static_cast<double>(n) / d); };
    const auto cos2 = [d](std::size_t n) { return std::cos(4 * std::numbers::pi * static_cast<double>(n) / d); };
    // The Blackman formula: at the ends both cosines are 1 and the value is about 0, in the middle
    // they are -1 and 1 and it reaches 1.
    const auto value = [](double c1, double c2) { return static_cast<float>(0.42 - 0.5 * c1 + 0.08 * c2); };
    // cos2(n) is bit for bit cos1(2n) (doubling is exact): along each chain
    // odd, 2 odd, 4 odd, ... one cosine serves two points, three cosines
    // in all for every two points instead of four.
    const std::size_t half = (m - 1) / 2;  // the last n with 2n <= m - 1
    w[0] = value(cos1(0), cos2(0));
    // Every index from 1 on is an odd number times a power of two, so the chains write each point
    // once. For m = 11, `half` is 5: the chain of 1 writes 1, 2, 4 and 8, that of 3 writes 3 and
    // 6, that of 5 writes 5 and 10, and 7 and 9 stand alone.
    for (std::size_t odd = 1; odd < m; odd += 2) {
        double c1 = cos1(odd);
        std::size_t n = odd;
        for (; n <= half; n *= 2) {
            const double c2 = cos1(2 * n);
            w[n] = value(c1, c2);
            // The doubled-angle cosine of this point is the plain cosine of the next, at index 2n.
            c1 = c2;
        }
        // The chain's last point: 2n lies beyond the window, so its second cosine has no one to
        // share with and is computed directly.
        if (n < m)
            w[n] = value(c1, cos2(n));
    }
}

Samples _resample_block_soxr(std::span<const std::complex<float>> data_iq_shift, double sample_rate_hz_in,
                             double sample_rate_hz_out)
{
    const std::span<const float> interleaved(reinterpret_cast<const float*>(data_iq_shift.data()),
                                             data_iq_shift.size() * 2);
    const auto out = soxr_resampler::resample_block(interleaved, sample_rate_hz_in, sample_rate_hz_out, 2,
                                                    soxr_resampler::Quality::HQ);
    Samples block(out.size() / 2);
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = {out[2 * n], out[2 * n + 1]};
    return block;
}

// Works in place: mixing and windowing overwrite `data_iq`, so a caller that needs the samples
// again must pass a copy.
ComplexRow _complex_row(std::span<std::complex<float>> data_iq, std::span<const float> window, double frequency_hz,
                        const Record& jd)
{
    if (data_iq.size() != window.size())
        throw rr::WrongShape(
            fmt::format("carrier view job of {} samples for a window of {}", data_iq.size(), window.size()));
    const double fs = jd.at("sample_rate_input").get<double>();
    // The step is in radians per sample: a frequency of a quarter of the sample rate gives pi / 2.
    ostrela_lib::mixer32(data_iq, frequency_hz * std::numbers::pi * 2 / fs, 1.0, 0.0);
    for (std::size_t n = 0; n < data_iq.size(); ++n)
        data_iq[n] *= window[n];
    const Samples block = _resample_block_soxr(data_iq, jd.at("sample_rate_hz_in").get<double>(),
                                               jd.at("sample_rate_hz_out").get<double>());
    const std::size_t n = block.size();
    const auto cutoff = jd.at("border_cutoff").get<std::size_t>();
    // Also protects the unsigned `n - 2 * cutoff` below, which would wrap to a huge size if the
    // cutoff took more bins than there are.
    if (n == 0 || 2 * cutoff >= n)
        throw rr::WrongShape(fmt::format("carrier view FFT of {} bins with border cutoff {}", n, cutoff));
    auto& fft = fft_cache();
    fftwf_complex* buf = fft.prepare(n);
    std::memcpy(buf, block.data(), n * sizeof(fftwf_complex));
    fftwf_execute(fft.plan.get());
    // Shifted: bin floor(n/2) is 0 Hz. Kept bins cutoff .. n-cutoff-1.
    const auto* bins = reinterpret_cast<const std::complex<float>*>(buf);
    const std::size_t half = n / 2;
    // The full transform length goes along with the trimmed spectrum, since it cannot be told from
    // the number of kept bins; the diversity row is encoded with both.
    ComplexRow row{Samples(n - 2 * cutoff), n};
    // Undoes the FFT's order, which starts at 0 Hz and puts the negative frequencies last. For n =
    // 8 and cutoff 1 the row takes bins 5, 6, 7, 0, 1, 2, with 0 Hz at index 3.
    for (std::size_t k = 0; k < row.spectrum.size(); ++k)
        row.spectrum[k] = bins[(k + cutoff + n - half) % n];
    return row;
}

Record compute_spectra(std::span<const std::span<std::complex<float>>> data_iq_array, std::span<const float> window,
                       const Record& jd)
{
    const auto& frequencies = jd.at("frequencies_hz");
    const std::size_t last = frequencies.size() - 1;
    // A diversity row combines both channels, so the flag has no effect on a job with a single
    // one.
    const bool keep = jd.value("diversity", false) && data_iq_array.size() == 2;
    Record spectra = Record::array();
    for (std::size_t index = 0; index < frequencies.size(); ++index) {
        Record row = Record::object();
        Samples kept_a;  // channel A's spectrum until B's is made
        for (std::size_t c = 0; c < data_iq_array.size(); ++c) {
            Samples copy;
            std::span<std::complex<float>> samples = data_iq_array[c];
            // Since `_complex_row` overwrites its input, all but the last frequency work on a
            // copy. The last one uses the samples themselves, which saves a copy but leaves
            // `data_iq_array` spent after this call.
            if (index != last) {
                copy.assign(samples.begin(), samples.end());
                samples = copy;
            }
            ComplexRow spectrum = _complex_row(samples, window, frequencies[index].get<double>(), jd);
            std::vector<float> magnitude(spectrum.spectrum.size());
            for (std::size_t k = 0; k < magnitude.size(); ++k)
                magnitude[k] = std::abs(spectrum.spectrum[k]);
            const auto grey = cv_tools::grey_row(magnitude);
            // The suffix goes by position, not by the selected channel: a job for "b" alone has
            // one array and is stored under the plain names.
            const std::string suffix = c == 0 ? "" : "_b";
            row["channel" + suffix] = bytes_of(grey.grey);
            row["max_index" + suffix] = grey.peak_bin;
            row["snr_db" + suffix] = grey.snr_db;
            // Moved out only after the magnitudes were taken from it; the second channel's pass
            // then finds it in `kept_a`.
            if (keep && c == 0)
                kept_a = std::move(spectrum.spectrum);
            else if (keep)
                row["diversity"] =
                    Record::binary(cv_diversity_store::encode_row(kept_a, spectrum.spectrum, spectrum.fft_length));
        }
        spectra.push_back(std::move(row));
    }
    return spectra;
}

void _worker_func(const std::string& idstring, process_context::Queue& queue_in, process_context::Queue& queue_out,
                  const std::function<bool(std::int64_t)>& cancelled, const Geometry& geometry,
                  const std::string& shared_window)
{
    osapi_process::set_priority(osapi_process::PRIO_BELOW_NORMAL);
    WorkerState state;
    state.shared_window_name = shared_window;
    for (;;) {
        Record request = queue_in.get();
        // Anything but a list starting with a string gets an empty type and ends the worker, just
        // as END or an unknown type does.
        const bool typed = request.is_array() && !request.empty() && request[0].is_string();
        const std::string type = typed ? request[0].get<std::string>() : std::string();
        if (type != "PLAN" && type != "DATA") {
            state.drop_plan();
            // The message is echoed to the output queue before the worker leaves its loop.
            queue_out.put(request);
            debug::debug_print("Shutting down process " + idstring);
            return;
        }
        // the generator waits for an answer to each request
        const bool taken = record_reader::take("Carrier view worker " + idstring, [&] {
            // The generation is the third element, appended by `set_job`; a request without one is
            // not skipped. It is looked at only here, so a job already begun runs to its end. A
            // skipped request returns without putting an answer, as does a plan that was taken.
            if (request.size() > 2 && cancelled(rr::integer(request[2], "cancel generation")))
                return;
            if (type == "PLAN") {
                take_plan(state, rr::element(request, 1, "plan"), geometry);
                return;
            }
            const Record& jd = rr::element(request, 1, "job");
            check_job(jd, geometry);
            const double start = now_s();
            const auto m = std::size_t(geometry.job_samples);
            // A window of a new length is made while the samples are read.
            WindowInMaking window(state, m);
            try {
                read_window(state, jd);
            } catch (const ReadFailure& failure) {
                queue_out.put(Record::array({"READ_ERROR", jd.at("index"), failure.what()}));
                return;
            }
            window.finish();
            // The load time therefore includes any wait for the window that outlasted the read.
            const double load_end = now_s();
            // The result holds its own rows; the samples in `state.sources` are overwritten by
            // this call and are filled again by the next job.
            Record result = {{"spectra", compute_spectra(state.sources, state.window, jd)}};
            const double calc_end = now_s();
            result["perf"] = {{"time_load_seconds", load_end - start}, {"time_calc_seconds", calc_end - load_end}};
            queue_out.put(Record::array({"DATA", jd.at("index"), std::move(result)}));
        });
        // Carries no job index, as the request may be too malformed to have one.
        if (!taken)
            queue_out.put(Record::array({"ERROR", "A carrier view request of the wrong shape"}));
    }
}

ProcessingBlock::ProcessingBlock(const std::string& idstring, process_context::Queue queue_output,
                                 const Geometry& geometry, const std::string& kind, const std::string& shared_window)
    : _queue_output(std::move(queue_output))
{
    auto& context = process_context::get_context();
    _queue_input = context.make_queue();
    cancel_generation_ = context.make_segment(sizeof(std::int64_t));
    // Set before the worker is started, so it finds a valid counter when it opens the segment by
    // name.
    cancel_generation_.atomic_at<std::int64_t>(0).store(0);
    Record args = {{"idstring", idstring},
                   {"cancel_generation", cancel_generation_.name()},
                   {"job_samples", geometry.job_samples},
                   {"rows", geometry.rows}};
    // Left out when empty; the worker then reads an empty name and makes its own windows.
    if (!shared_window.empty())
        args["shared_window"] = shared_window;
    // The argument names and the order of the queues must match what `worker_main` takes out.
    _proc_worker = context.start_worker(kind, args, {_queue_input, _queue_output});
}

void ProcessingBlock::set_job(const Record& task)
{
    // The messages wait at the worker's end of the queue: each carries the
    // cancel generation it was put in, and the worker skips older ones.
    Record message = task;
    // `task` must be a list of type and payload, so that the stamp lands as the third element,
    // where the worker looks for it.
    message.push_back(cancel_generation_.atomic_at<std::int64_t>(0).load(std::memory_order_acquire));
    _queue_input.put(message);
}

// Makes the requests put so far stale without touching the queue; those put afterwards carry the
// new number and run. A job in progress is not interrupted.
void ProcessingBlock::cancel() { cancel_generation_.atomic_at<std::int64_t>(0).fetch_add(1, std::memory_order_acq_rel); }

// Needs no stamp: the worker tests the type before the generation, so a cancel does not make it
// skip this message.
void ProcessingBlock::request_quit() { _queue_input.put(Record::array({"END"})); }

// A negative pid, with no process to ask, counts as exited.
bool ProcessingBlock::has_exited() { return _proc_worker.pid() < 0 || _proc_worker.exit_code().has_value(); }

void ProcessingBlock::join(double timeout_s)
{
    if (_proc_worker.pid() >= 0)
        _proc_worker.join(timeout_s);
}

void ProcessingBlock::terminate()
{
    // The worker ignores SIGTERM (its owner ends it); SIGKILL is the terminate.
    if (_proc_worker.pid() >= 0)
        _proc_worker.kill();
}

void _drain(process_context::Queue& queue_output)
{
    while (queue_output.get_nowait()) {
    }
}

void shut_down(std::vector<ProcessingBlock>& blocks, process_context::Queue& queue_output)
{
    if (blocks.empty())
        return;
    // All are cancelled before any is asked to quit, so each worker skips its waiting jobs and
    // gets to its END soon.
    for (auto& block : blocks)
        block.cancel();
    for (auto& block : blocks)
        block.request_quit();
    // One deadline for the whole pool, not one per worker.
    const double deadline = now_s() + SHUTDOWN_GRACE_S;
    std::vector<ProcessingBlock*> running;
    for (auto& block : blocks)
        running.push_back(&block);
    while (!running.empty() && now_s() < deadline) {
        // Late answers and the echoed END messages are thrown away here, so nothing of use may be
        // left in the queue when this is called.
        _drain(queue_output);
        // The short wait on one worker only paces the loop; the line after it removes whichever
        // workers have exited, in any order.
        running.front()->join(0.001);
        std::erase_if(running, [](ProcessingBlock* block) { return block->has_exited(); });
    }
    // Only those still running at the deadline are left in the list. They are killed but not
    // waited for here.
    for (ProcessingBlock* block : running) {
        debug::debug_print("carrier view: a worker did not stop in time, terminating it");
        block->terminate();
    }
}

}  // namespace cv_generator_mp
