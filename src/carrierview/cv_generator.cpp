/*
 * Turns recordings into carrier views, pictures with one row per time step, and draws stored views
 * for the screen and for export. start(), start_extension() and start_growing() fill `_jobs` with
 * one job per row, and waves of them go to worker processes. poll_result() must then be called
 * again and again: it collects the answers, sends further waves and stores the rows. Answers are
 * filed by job index, so rows keep their date order whichever worker finishes first. A fixed run
 * stores its views after the last job, while a growing run appends rows as soon as no earlier one
 * is outstanding.
 */
#include "carrierview/cv_generator.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers_bands.h"
#include "base/helpers_dates.h"
#include "base/perf.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_process.h"
#include "overview/analysis_interface.h"
#include "overview/export_image.h"
#include "overview/mkimage_scales_carrierview.h"
#include "overview/mkimage_scales_time_analysis.h"
#include "overview/scale_drawing.h"
#include "recordings/planned_reader.h"
#include "runtime/record_reader.h"

#include <QImage>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

namespace cv_generator {

namespace {

using namespace std::chrono;

using osapi_process::machine_cpu_seconds;
using osapi_process::meminfo_bytes;
using osapi_process::process_memory;

// MemAvailable includes the cache the kernel can give back. MemFree, the fallback, leaves that out
// and so gives fewer workers. With neither readable the answer is 0, and _affordable_workers()
// still allows one worker.
std::int64_t available_memory_bytes()
{
    if (const auto available = meminfo_bytes("MemAvailable:"))
        return *available;
    return meminfo_bytes("MemFree:").value_or(0);
}

double monotonic_seconds() { return duration<double>(steady_clock::now().time_since_epoch()).count(); }

// Two characters tell 256 workers apart: 0 gives " A", 15 gives " P", 16 gives "AA" and 255 gives
// "OP". From 256 on the names repeat.
std::string worker_identifier(std::size_t i)
{
    static constexpr std::string_view first = " ABCDEFGHIJKLMNOP";
    static constexpr std::string_view second = "ABCDEFGHIJKLMNOP";
    return {first[(i / 16) % 16], second[i % 16]};
}

// Rounds to the nearest microsecond, since a cast would cut off a product that falls just below a
// whole number and let row dates drift by a microsecond a step.
microseconds seconds_us(double seconds) { return microseconds(std::llround(seconds * 1e6)); }

namespace rr = record_reader;

}  // namespace

// Checks a worker's answer before it is filed, so that the storing code can read its members
// without further tests; the first mismatch throws WrongShape. `width` goes in and out: while
// empty, the first row sets it, and afterwards rows of another width are refused.
void check_result(const Record& result, std::size_t rows, std::size_t channels, std::optional<std::size_t>& width)
{
    const Record& perf = rr::member(result, "perf", "perf");
    rr::number(rr::member(perf, "time_load_seconds", "load time"), "load time", 0);
    rr::number(rr::member(perf, "time_calc_seconds", "calculation time"), "calculation time", 0);
    const Record& spectra = rr::member(result, "spectra", "spectra");
    if (!spectra.is_array() || spectra.size() != rows)
        throw rr::WrongShape(fmt::format("a result of other than the run's {} rows", rows));
    std::optional<std::size_t> found = width;
    for (const Record& row : spectra) {
        for (std::size_t c = 0; c < channels; ++c) {
            // The first stored channel has plain member names, the second the same names with
            // "_b".
            const std::string suffix = c == 0 ? "" : "_b";
            const Record& grey = rr::member(row, "channel" + suffix, "row");
            if (!grey.is_binary() || grey.get_binary().empty())
                throw rr::WrongShape("a row that is no bytes");
            const std::size_t w = grey.get_binary().size();
            // One width holds for both channels and for the rows of all frequencies in the result.
            if (found && *found != w)
                throw rr::WrongShape(fmt::format("a row {} wide, the view's {}", w, *found));
            found = w;
            // The peak is a position within the row, so for a row 200 wide the last valid one is
            // 199.
            rr::integer(rr::member(row, "max_index" + suffix, "peak"), "peak", 0, std::int64_t(w) - 1);
            rr::number(rr::member(row, "snr_db" + suffix, "signal to noise"), "signal to noise");
        }
        // Diversity spectra are optional, but when present they must be bytes: _diversity_rows()
        // moves them out as binary.
        if (const auto it = row.find("diversity"); it != row.end() && !it->is_binary())
            throw rr::WrongShape("diversity spectra that are no bytes");
    }
    // Written only after the whole result has passed, so a refused result cannot fix the width for
    // the rest of the run.
    width = found;
}

// Only the address of the data container is kept, so the container must outlive the generator or
// be replaced through set_data_container() or extend().
Generator::Generator(const data_container::DataContainer& data_container, info_data::InfoData& info_data,
                     Callback callback_func)
    : _data_container(&data_container), _callback_func(std::move(callback_func)), _info_data(info_data)
{
}

// The workers stop first, then the growing view is stored. Storing may throw, and an exception
// that left a destructor would end the program, so it is caught and only logged.
Generator::~Generator()
{
    _shutdown_processes();
    // The rows a growing view gained go into its stored entry.
    try {
        _end_growth();
    } catch (const std::exception& e) {
        debug::debug_print(std::string("Carrier view: growing view not stored: ") + e.what());
    }
}

// Refused during a run, because jobs already built hold file paths, offsets and rates of the
// present container. A growing run gets its longer container through extend() instead.
bool Generator::set_data_container(const data_container::DataContainer& data_container)
{
    if (_busy)
        return false;
    _data_container = &data_container;
    return true;
}

// Rows that a growing view has already taken in are kept by _end_growth(); a fixed run's
// unfinished results are not stored. `_quitting` stays set until the next run begins, so later
// polls answer QUITTING.
void Generator::cancel()
{
    _quitting = true;
    _shutdown_processes();
    _end_growth();
    _busy = false;
}

// Cores left to the rest of the machine during background work: up to six, but at least three stay
// for the workers where the machine has them. 2 cores reserve 0, 4 reserve 1 (4 - 3), 8 reserve 2
// (the floor of two) and 16 reserve 6 (the cap).
int Generator::background_reserved_cores(int cores)
{
    return std::max(0, std::min({cores - 3, std::max(2, cores - 6), 6}));
}

// Valid only after _begin_run() has set `_time_range`, since the optional is read without a test.
cv_tools::TimeRange Generator::key_range() const { return {_time_range->begin, _time_range->end}; }

// ---- starting a run ---------------------------------------------------------

void Generator::_begin_run(const std::string& active_analysis_name, const Record& parameters,
                           const TimeRange& time_range)
{
    // Common start of the three kinds of run: clears what the last one left and sets the
    // parameters and the time range. It has to precede key_range(), _job_geometry() and
    // _build_jobs(), which read them. Callers that give up afterwards must clear `_busy`
    // themselves.
    max_threads = preferences::get_pref_int("setup", "max_threads", 0, preferences::max_threads_limit);
    current_carrierview_datastorage = &_info_data.get_carrierview_datastorage(active_analysis_name);
    current_analysis_name = active_analysis_name;
    _quitting = false;
    _busy = true;
    export_message.reset();
    _parameters = parameters;
    _time_range = time_range;
    _jobs.clear();
    _jobs_done = 0;
    _jobs_dispatched = 0;
    _result_table.reset();
    _storing = false;
    _pending_store.reset();
    _extension.reset();
    extended_datakey.reset();
}

// Starts views of several channels over one time range. Channels whose view is already stored are
// left out of the work but stay in `_datakeys`, so the final answer names all the keys asked for.
// `_frequencies_khz` and `_target_datakeys` hold only the new ones and must stay parallel, because
// storing pairs them by index.
StartAnswer Generator::start(const std::string& active_analysis_name, const std::vector<Record>& frequencies_khz,
                             const Record& parameters, const TimeRange& time_range, const std::string& output_path_,
                             const std::string& qth_name_, bool background)
{
    _begin_run(active_analysis_name, parameters, time_range);
    output_path = output_path_;
    qth_name = qth_name_;
    _datakeys.clear();
    _frequencies_khz.clear();
    _target_datakeys.clear();
    for (const auto& frequency : frequencies_khz) {
        const std::string key = cv_tools::datakey_of(frequency, parameters, key_range());
        _datakeys.push_back(key);
        if (!current_carrierview_datastorage->contains(key)) {
            _frequencies_khz.push_back(frequency);
            _target_datakeys.push_back(key);
        }
    }
    // `_busy` stays set on purpose of the protocol: the next poll_result() finds no frequencies,
    // answers DONE_FROMSTORAGE and clears it.
    if (_frequencies_khz.empty())
        return {true, ""};
    _build_jobs(time_range.begin, time_range.end);
    // No job means that no step of the range had a complete window in the recording. No worker has
    // been started yet, so only the busy flag needs undoing.
    if (_jobs.empty()) {
        _busy = false;
        return {false, "Time too short to generate a carrier view."};
    }
    return _start_jobs(background);
}

// Makes a stored view longer at either end by computing only the missing rows. The longer view
// gets a new key, since the time range is part of the key, and the old entry gives way to it in
// _file_pending().
StartAnswer Generator::start_extension(const std::string& active_analysis_name, const std::string& datakey,
                                       const TimeRange& time_range, const std::string& output_path_,
                                       const std::string& qth_name_, bool background)
{
    const Record& storage = _info_data.get_carrierview_datastorage(active_analysis_name);
    const auto found = storage.find(datakey);
    if (found == storage.end() || !found->contains("date_list") || (*found)["date_list"].empty())
        return {false, "The carrier view has been changed or deleted meanwhile."};
    // A copy, because the run lasts over many polls in which the stored entry may change;
    // _file_pending() compares the two before it removes the old one.
    const Record entry = *found;
    const Record parameters = cv_tools::parameters_of(entry);
    const auto date_of = [](const Record& text) { return helpers::string_to_date(text.get<std::string>()); };
    // The union of both ranges: a request that starts later or ends earlier than the view does not
    // shorten it.
    const TimeRange widened{std::min(time_range.begin, date_of(entry.at("time_begin"))),
                            std::max(time_range.end, date_of(entry.at("time_end")))};
    _begin_run(active_analysis_name, parameters, widened);
    output_path = output_path_;
    qth_name = qth_name_;
    const Record frequency = entry.at("norm_frequency_khz");
    const std::string new_key = cv_tools::datakey_of(frequency, parameters, key_range());
    _datakeys = {new_key};
    _frequencies_khz.clear();
    _target_datakeys.clear();
    // An unchanged key means that the union is the range the view already has.
    if (new_key == datakey) {
        _busy = false;
        return {false, NOTHING_TO_ADD};
    }
    // The longer view exists already. `_frequencies_khz` is still empty here, so the next poll
    // reports it as taken from storage.
    if (current_carrierview_datastorage->contains(new_key))
        return {true, ""};
    _frequencies_khz = {frequency};
    _target_datakeys = {new_key};

    const auto step = seconds_us(parameters.at("resolution_seconds").get<double>());
    const DateTime first = date_of(entry.at("date_list").front());
    const DateTime last = date_of(entry.at("date_list").back());
    // Dividing the durations gives whole steps only, so the new rows fall on the time grid of the
    // old ones. With the first row at 10:00:00, a step of 10 s and a wanted begin of 09:59:35, 25
    // s hold two steps and the new rows start at 09:59:40.
    const auto steps_back = std::max<std::int64_t>(0, (first - widened.begin) / step);
    _build_jobs(first - step * steps_back, first);
    // Counts the jobs really built, which can be fewer than `steps_back` where the recording has
    // holes. It later separates the rows that go before the old ones from those that go after.
    const std::size_t head_rows = _jobs.size();
    // Begins one step after the last row, which would otherwise appear twice. These jobs follow
    // the head jobs in `_jobs`, so their indices continue from `head_rows`.
    _build_jobs(last + step, widened.end);
    if (_jobs.empty()) {
        _busy = false;
        return {false, NOTHING_TO_ADD};
    }
    _extension = Extension{datakey, entry, head_rows};
    extended_datakey = datakey;
    return _start_jobs(background);
}

// The pool has to exist before the first wave, as _dispatch_wave() does nothing without workers.
// The result table gets one empty slot per job, and the row width is left to the first accepted
// result.
StartAnswer Generator::_start_jobs(bool background)
{
    _start_processes(_job_geometry().at("sample_num_input").get<std::int64_t>(), background);
    _result_table.emplace(_jobs.size());
    _row_width.reset();
    _dispatch_wave(true);
    return {true, ""};
}

// ---- jobs and read windows --------------------------------------------------

double Generator::_get_frequency_offset(const Record& norm_frequency_khz, DateTime date) const
{
    // Without a callback, or when its answer is no number, the channel is taken at its nominal
    // frequency.
    if (!_callback_func)
        return 0.0;
    const Record answer =
        _callback_func("get_frequency_offset", Record::array({norm_frequency_khz, helpers::date_to_string(date)}));
    return answer.is_number() ? answer.get<double>() : 0.0;
}

// Works out how much to read and transform for one row. The band computed is 20 % wider than the
// view, and the excess is cut off in bins at both edges. For 100 Hz at 0.5 Hz: 120 Hz computed,
// (120 - 100) / (0.5 * 2) = 20 bins at each edge and 120 / 0.5 = 240 output samples, of which 200
// remain.
Record Generator::_job_geometry() const
{
    const Record& p = *_parameters;
    const double bandwidth = p.at("bandwidth_hz").get<double>();
    const double resolution = p.at("resolution_hz").get<double>();
    const auto computed = static_cast<std::int64_t>(bandwidth * 1.2);
    const auto border_cutoff =
        static_cast<std::int64_t>((static_cast<double>(computed) - bandwidth) / (resolution * 2));
    const double rate = _data_container->sampling_rate_hz.value();
    const auto rates = helpers::get_effective_sample_rates(std::llround(rate), computed);
    const auto output_samples = static_cast<std::int64_t>(static_cast<double>(computed) / resolution);
    // Scales the output samples by the ratio of the two rates, so that the samples read last as
    // long as the output samples do at the reduced rate.
    const auto sample_num_input = static_cast<std::int64_t>(static_cast<double>(output_samples) *
                                                            static_cast<double>(rates.sample_rate_in) /
                                                            static_cast<double>(rates.sample_rate_out));
    return {{"resolution_hz", p.at("resolution_hz")},
            {"iq_channel_selection", p.value("iq_channel_selection", std::string("a"))},
            {"diversity", p.value("diversity_data", false)},
            {"bandwidth_hz", computed},
            {"border_cutoff", border_cutoff},
            {"sample_rate_input", rate},
            {"sample_rate_hz_in", rates.sample_rate_in},
            {"sample_rate_hz_out", rates.sample_rate_out},
            {"sample_num_input", sample_num_input}};
}

// Appends one job per step from `date` up to but not including `date_end`; without an end it goes
// on until the recording does. The date returned is the first one not dealt with, from which a
// growing run resumes when more has been recorded.
DateTime Generator::_build_jobs(DateTime date, std::optional<DateTime> date_end)
{
    const Record geometry = _job_geometry();
    const auto frames = geometry.at("sample_num_input").get<std::int64_t>();
    const double rate = _data_container->sampling_rate_hz.value();
    const auto half_window = seconds_us(static_cast<double>(frames) / 2.0 / rate);
    const auto step = seconds_us(_parameters->at("resolution_seconds").get<double>());
    const double center_hz = _data_container->center_frequency_hz.value();
    while (!date_end || date < *date_end) {
        // The window lies centred on the row's date, reaching half its length to either side. A
        // row near the end of the recording therefore has to wait until the half window after it
        // has been recorded too.
        const WindowAnswer reads = _window_reads(date - half_window, frames);
        if (std::holds_alternative<RecordingEnds>(reads))
            return date;
        // A missing window gives no job, but the date still advances: a hole in the recording
        // leaves out rows without ending the run.
        if (const auto* window = std::get_if<WindowReads>(&reads)) {
            Record job = geometry;
            // The index equals the job's place in `_jobs`. `_result_table`, `_block_of_job` and
            // the split of an extension all rely on that.
            job["index"] = _jobs.size();
            Record offsets = Record::array();
            Record mixing = Record::array();
            for (const auto& f : _frequencies_khz) {
                // Asked anew for each date, as the offset may change in the course of a recording.
                const double offset = _get_frequency_offset(f, date);
                offsets.push_back(offset);
                // The distance from the channel, offset included, to the recording's centre in Hz.
                // With the centre at 1,000,000 Hz, a channel of 999 kHz and an offset of 5 Hz it
                // is 1,000,000 - 999,005 = 995.
                mixing.push_back(center_hz - (f.get<double>() * 1000.0 + offset));
            }
            job["frequency_offsets_hz"] = std::move(offsets);
            job["frequencies_hz"] = std::move(mixing);
            job["date"] = helpers::date_to_string(date);
            job["file_list"] = window->paths;
            job["file_offset_list"] = window->offsets;
            job["file_samples_list"] = window->frames;
            // One format is used for all reads of the job, that of the recording's first file.
            job["file_format"] = _data_container->file_list.front().file_format;
            job["advanced_settings"] = _data_container->advanced_settings;
            _jobs.push_back(std::move(job));
        }
        date += step;
    }
    return date;
}

// Collects the pieces of files that make up one window. There are three outcomes: the pieces,
// WindowMissing when this window cannot be read whole but later ones may be, and RecordingEnds
// when the files run out, which stops _build_jobs().
WindowAnswer Generator::_window_reads(DateTime start, std::int64_t frames_to_read) const
{
    const auto& files = _data_container->file_list;
    const double rate = _data_container->sampling_rate_hz.value();
    auto index = _data_container->get_file_list_index_for_date(start);
    if (!index) {
        // A start before the first file is only missing, since later steps may reach into the
        // recording. Any other date without a file counts as its end.
        if (!files.empty() && start < files.front().date)
            return WindowMissing{};
        return RecordingEnds{};
    }
    auto offset = static_cast<std::int64_t>(duration<double>(start - files[*index].date).count() * rate);
    WindowReads reads;
    std::size_t i = *index;
    while (frames_to_read > 0) {
        if (i >= files.size())
            return RecordingEnds{};
        const auto& file = files[i];
        // The start may lie past the last frame of the file found. Without a hole the surplus
        // carries over: offset 1003 in a file of 1000 frames becomes offset 3 in the next one.
        if (offset >= file.frames) {
            if (_hole_after(i))
                return WindowMissing{};
            offset -= file.frames;
            ++i;
            continue;
        }
        std::error_code error;
        // The error code overload does not throw, so a file that was removed or cannot be reached
        // costs its rows and not the whole run.
        if (!file.path || !std::filesystem::is_regular_file(*file.path, error))
            return WindowMissing{};
        // Takes what this file still has. If 500 frames are wanted from offset 800 of a 1000-frame
        // file, 200 come from here and 300 from the start of the next.
        const std::int64_t samples = std::min(frames_to_read, file.frames - offset);
        reads.paths.push_back(*file.path);
        reads.offsets.push_back(offset);
        reads.frames.push_back(samples);
        frames_to_read -= samples;
        offset = 0;
        // A hole matters only while frames are still wanted; a window that ends exactly with the
        // file is complete.
        if (frames_to_read > 0 && _hole_after(i))
            return WindowMissing{};
        ++i;
    }
    return reads;
}

// Compares the computed end of a file with the start of the next. The absolute value makes an
// overlap of FILE_GAP_SECONDS or more count as a hole as well, because the samples would not join
// up there either. After the last file, or before one without a name, no hole is reported.
bool Generator::_hole_after(std::size_t index) const
{
    const auto& files = _data_container->file_list;
    const std::size_t following = index + 1;
    if (following >= files.size() || !files[following].name)
        return false;
    const double rate = _data_container->sampling_rate_hz.value();
    const DateTime end = files[index].date + seconds_us(static_cast<double>(files[index].frames) / rate);
    return std::abs(duration<double>(files[following].date - end).count()) >= FILE_GAP_SECONDS;
}

// Hands the next jobs to the workers, at most WAVE_JOBS_PER_WORKER for each. Sending them in waves
// leaves jobs over for workers that _adapt_pool() adds later.
void Generator::_dispatch_wave(bool first)
{
    const std::size_t workers = _processing_blocks.size();
    if (_jobs_dispatched >= _jobs.size() || workers == 0)
        return;
    std::size_t count = workers * WAVE_JOBS_PER_WORKER;
    if (first) {
        // The first pool may be smaller than the core target and takes only its share, rounded up.
        // With 100 jobs and 4 workers of a target of 8 that is (400 + 7) / 8 = 50 jobs, if the
        // wave limit allows as many.
        const std::size_t share = (_jobs.size() * workers + static_cast<std::size_t>(_core_target) - 1) /
                                  static_cast<std::size_t>(_core_target);
        count = std::min(count, share);
    }
    const std::size_t length = std::min(count, _jobs.size() - _jobs_dispatched);
    // Kept for _collect_results(), which sends the next wave once no more than half of this number
    // is outstanding.
    _wave_size = length;
    std::vector<std::vector<const Record*>> shares(workers);
    for (std::size_t n = 0; n < length; ++n) {
        const Record& job = _jobs[_jobs_dispatched + n];
        // Gives each worker a run of neighbouring jobs, whose windows can then be planned
        // together. Ten jobs on four workers split into 3, 2, 3 and 2.
        const std::size_t worker = n * workers / length;
        // A pointer into `_jobs`, good for this call only: the vector may move its elements when
        // extend() adds jobs.
        shares[worker].push_back(&job);
        // Lets _collect_results() tell which worker an answer came from, so that its memory is
        // measured from then on.
        _block_of_job[job.at("index").get<std::int64_t>()] = worker;
    }
    for (std::size_t w = 0; w < workers; ++w) {
        // With fewer jobs than workers the split skips some: two jobs on four workers go to
        // workers 0 and 2.
        if (shares[w].empty())
            continue;
        std::vector<planned_reader::ChunkList> chunk_lists;
        for (const Record* job : shares[w]) {
            planned_reader::ChunkList chunks;
            for (std::size_t i = 0; i < job->at("file_list").size(); ++i)
                chunks.push_back({job->at("file_list")[i].get<std::string>(),
                                  job->at("file_offset_list")[i].get<std::int64_t>(),
                                  job->at("file_samples_list")[i].get<std::int64_t>()});
            chunk_lists.push_back(std::move(chunks));
        }
        // `refs` has one list per job, in the order of `shares[w]`, and says in which planned
        // windows of which file that job's pieces are found.
        const auto [plans, refs] = planned_reader::plan_from_chunk_lists(chunk_lists);
        Record plan_windows = Record::object();
        for (const auto& [path, windows] : plans)
            for (const auto& window : windows)
                plan_windows[path].push_back({window.frame_pos, window.frame_count});
        Record plan_refs = Record::object();
        for (std::size_t j = 0; j < shares[w].size(); ++j) {
            Record list = Record::array();
            for (const auto& ref : refs[j])
                list.push_back({ref.path, ref.index});
            // Keyed by the job's index as text, because the names in a JSON object are strings.
            plan_refs[std::to_string(shares[w][j]->at("index").get<std::int64_t>())] = std::move(list);
        }
        const Record& lead = *shares[w].front();
        // The plan has to enter the worker's queue before the jobs whose pieces it describes.
        // Format and settings are taken from the share's first job and serve the whole share.
        _processing_blocks[w].set_job(Record::array({"PLAN",
                                                     {{"file_format", lead.at("file_format")},
                                                      {"advanced_settings", lead.at("advanced_settings")},
                                                      {"plans", std::move(plan_windows)},
                                                      {"refs", std::move(plan_refs)}}}));
        for (const Record* job : shares[w])
            _processing_blocks[w].set_job(Record::array({"DATA", *job}));
    }
    _jobs_dispatched += length;
}

// ---- the worker pool --------------------------------------------------------

std::int64_t Generator::_available_bytes() const
{
    // Memory that workers may use: what is available less a reserve, which is the larger of a
    // fixed minimum and a fraction of the installed memory. It never falls below 0.
    const std::int64_t total = meminfo_bytes("MemTotal:").value_or(0);
    const std::int64_t reserve = std::max(MEMORY_RESERVE_MIN_BYTES,
                                          static_cast<std::int64_t>(static_cast<double>(total) * MEMORY_RESERVE_FRACTION));
    return std::max<std::int64_t>(0, available_memory_bytes() - reserve);
}

// A guess for the time before any worker has been measured: a fixed base plus a cost per input
// sample, with a separate, additional rate for a second channel.
std::int64_t Generator::_estimated_worker_bytes() const
{
    // The length of the selection is the number of channels: "a" or "b" gives 1, "ab" gives 2.
    const auto channels = static_cast<std::int64_t>(_parameters->value("iq_channel_selection", std::string("a")).size());
    const std::int64_t per_sample = BYTES_PER_INPUT_SAMPLE + (channels - 1) * BYTES_PER_INPUT_SAMPLE_SECOND_CHANNEL;
    return WORKER_BASELINE_BYTES + _sample_num_input * per_sample;
}

// Zero stands for not measured yet; a measurement replaces the estimate from the first result on.
std::int64_t Generator::_bytes_per_worker() const
{
    return measured_bytes_per_worker != 0 ? measured_bytes_per_worker : _estimated_worker_bytes();
}

// Number of workers that fit into memory, those already running included. Running workers may not
// have reached their full size, so what they still lack is set aside first. At 500 MB each, two
// workers holding 300 MB have 400 MB to come; of 1900 MB available, 1500 remain, which allows
// three more, five in all.
int Generator::_affordable_workers() const
{
    const std::int64_t per_worker = std::max<std::int64_t>(1, _bytes_per_worker());
    std::int64_t pending = 0;
    for (auto& block : const_cast<std::vector<cv_generator_mp::ProcessingBlock>&>(_processing_blocks))
        if (const auto memory = process_memory(block.process().pid()))
            pending += std::max<std::int64_t>(0, per_worker - memory->rss);
    const std::int64_t headroom = std::max<std::int64_t>(0, _available_bytes() - pending);
    // At least one is allowed even without headroom, as a run could not proceed otherwise.
    return static_cast<int>(
        std::max<std::int64_t>(1, static_cast<std::int64_t>(_processing_blocks.size()) + headroom / per_worker));
}

// The number of workers the processor allows. The background reserve comes off before the user's
// limit is applied: 16 cores in the background leave 10, and a limit of 4 then gives 4. A
// `max_threads` of 0 sets no limit, and a failed count of cores is taken as one.
int Generator::_core_limit(bool background)
{
    int count = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    system_cores = count;
    if (background)
        count -= background_reserved_cores(count);
    if (max_threads > 0)
        count = static_cast<int>(std::min<std::int64_t>(count, max_threads));
    return std::max(1, count);
}

// The name comes from the present size of the pool. Workers are added only at the end and removed
// only all together, so `_block_ids` stays parallel to the blocks. An empty window name tells the
// worker that there is no shared window.
void Generator::_spawn_worker()
{
    const std::string id = worker_identifier(_processing_blocks.size());
    _processing_blocks.emplace_back(id, *_queue_processor_out,
                                    cv_generator_mp::Geometry{_sample_num_input, _frequencies_khz.size()}, worker_kind,
                                    _shared_window ? _shared_window->name() : std::string());
    _block_ids.push_back(id);
}

void Generator::_start_processes(std::int64_t sample_num_input, bool background)
{
    // Must be set before _affordable_workers() is asked below, because the memory estimate is
    // based on it; the zeroed measurement makes sure that the estimate is used.
    _sample_num_input = sample_num_input;
    _core_target = _core_limit(background);
    memory_available_gb_start = static_cast<double>(available_memory_bytes()) / 1e9;
    memory_available_gb_processing = memory_available_gb_start;
    measured_bytes_per_worker = 0;
    _block_of_job.clear();
    _blocks_measurable.clear();
    is_background = background;
    _queue_processor_out = process_context::get_context().make_queue();
    _processing_blocks.clear();
    _block_ids.clear();
    _shared_window.reset();
    try {
        if (sample_num_input > 0)
            _shared_window = cv_generator_mp::make_shared_window(static_cast<std::size_t>(sample_num_input));
    } catch (const std::exception& error) {
        // Each worker makes its own window then.
        debug::debug_print(std::string("carrier view: no shared window: ") + error.what());
    }
    // Starts with half of what memory affords, as long as the need per worker is only estimated:
    // if ten would fit and the core target is 8, five are started. _adapt_pool() adds the others
    // once real figures are known.
    const int initial = std::max(1, std::min(_core_target, _affordable_workers() / 2));
    for (int i = 0; i < initial; ++i)
        _spawn_worker();
    threads_used = static_cast<int>(_processing_blocks.size());
    _cpu_sample.reset();
    _waiting_for_cpu = false;
    // Stays in force until _shutdown_processes() takes it back with the same reason.
    osapi_hibernation_inhibit::enable(KEEP_AWAKE_REASON);
}

// The largest memory use among the workers that have delivered a result. The others are passed
// over, since a worker that has not yet done a job shows less than it will need. Where no peak is
// known, the present size is used.
std::int64_t Generator::_measured_bytes_per_worker() const
{
    std::int64_t peak = 0;
    for (std::size_t i = 0; i < _processing_blocks.size(); ++i) {
        if (!_blocks_measurable.contains(i))
            continue;
        auto& block = const_cast<cv_generator_mp::ProcessingBlock&>(_processing_blocks[i]);
        if (const auto memory = process_memory(block.process().pid()))
            peak = std::max(peak, memory->peak != 0 ? memory->peak : memory->rss);
    }
    return peak;
}

// The smaller of the core and the memory limit. A growing run lowers it further to the number that
// can keep pace with the recording, once there are timings to work that out.
int Generator::_pool_target() const
{
    int target = std::min(_core_target, _affordable_workers());
    if (_growth)
        if (const auto needed = _growth->workers_needed(_jobs.size() - _jobs_done))
            target = std::min(target, *needed);
    return std::max(1, target);
}

// Only enlarges the pool: a lower target does not stop workers that already run. The measured need
// never goes down within a run, so one modest reading cannot lead to too many workers.
void Generator::_adapt_pool()
{
    if (_processing_blocks.empty())
        return;
    measured_bytes_per_worker = std::max(measured_bytes_per_worker, _measured_bytes_per_worker());
    const auto target = static_cast<std::size_t>(_pool_target());
    while (_processing_blocks.size() < target)
        _spawn_worker();
    threads_used = std::max(threads_used, static_cast<int>(_processing_blocks.size()));
}

// Can be called at any time, as without workers it returns at once; cancel(), the destructor and
// the error path in poll_result() rely on that. The blocks have to be shut down before they and
// the shared window are dropped.
void Generator::_shutdown_processes()
{
    if (_processing_blocks.empty())
        return;
    cv_generator_mp::shut_down(_processing_blocks, *_queue_processor_out);
    _processing_blocks.clear();
    _block_ids.clear();
    _shared_window.reset();
    _waiting_for_cpu = false;
    osapi_hibernation_inhibit::disable(KEEP_AWAKE_REASON);
}

double Generator::_workers_cpu_seconds()
{
    double seconds = 0;
    for (auto& block : _processing_blocks)
        seconds += osapi_process::cpu_seconds_of(block.process().pid());
    return seconds;
}

// True when the machine is busy while the workers get only a small part of the time they could
// use, so other programs hold the processor. A low share on an idle machine does not count, as the
// workers are then held up by something else.
bool Generator::starved(double busy, double share) { return busy >= CPU_BUSY_FRACTION && share < CPU_STARVED_SHARE; }

// Compares two samples of the CPU counters at least CPU_WATCH_INTERVAL_S apart to set
// `_waiting_for_cpu`. The first call only stores a sample, having nothing to compare it with.
void Generator::_watch_cpu()
{
    const double now = monotonic_seconds();
    if (_cpu_sample && now - _cpu_sample->time < CPU_WATCH_INTERVAL_S)
        return;
    const auto [total, idle] = machine_cpu_seconds();
    const CpuSample sample{now, _workers_cpu_seconds(), total, idle};
    const std::optional<CpuSample> previous = _cpu_sample;
    _cpu_sample = sample;
    if (!previous)
        return;
    const double machine_total = sample.total - previous->total;
    // Counters that have not advanced would lead to a division by zero; the earlier verdict then
    // stands.
    if (machine_total <= 0)
        return;
    // If the counters advance by 40 s in all and 4 s of idle time, the machine is 0.9 busy. Four
    // workers could use 40 s in a span of 10 s; if they got 5 s, their share is 0.125.
    const double busy = 1.0 - (sample.idle - previous->idle) / machine_total;
    const double possible =
        (now - previous->time) * std::max(1.0, static_cast<double>(_processing_blocks.size()));
    _waiting_for_cpu = starved(busy, (sample.workers - previous->workers) / possible);
}

// ---- polling ----------------------------------------------------------------

std::optional<Record> Generator::_dead_worker()
{
    // Called only when the queue has nothing to give, so answers sent before a worker died are
    // taken first. A negative code is the signal that ended it. A normal end is an error as well
    // here, as jobs are still outstanding.
    for (std::size_t i = 0; i < _processing_blocks.size(); ++i) {
        const auto code = _processing_blocks[i].process().exit_code();
        if (code && *code < 0)
            return Record::array({"ERROR", fmt::format("Crash in process {} (signal {})", _block_ids[i], -*code)});
        // a worker ends only when asked, once its answers are sent
        if (code)
            return Record::array({"ERROR", fmt::format("Process {} ended (status {})", _block_ids[i], *code)});
    }
    return std::nullopt;
}

// Takes in what the queue holds without waiting and returns a record only if the run must stop.
// Nothing returned means that all jobs are done.
std::optional<Record> Generator::_collect_results()
{
    while (_jobs_done < _jobs.size()) {
        memory_available_gb_processing =
            std::min(memory_available_gb_processing, static_cast<double>(available_memory_bytes()) / 1e9);
        // Refills before the workers run dry: after a wave of 16, the next one goes out when 8 or
        // fewer jobs are outstanding. The pool is adapted first, so new workers get their part of
        // this wave.
        if (_jobs_dispatched < _jobs.size() && _jobs_dispatched - _jobs_done <= _wave_size / 2) {
            _adapt_pool();
            _dispatch_wave();
        }
        if (_queue_processor_out->empty())
            return _dead_worker();
        const auto message = _queue_processor_out->get_nowait();
        // The queue may report an entry that cannot be fetched yet; this is handled like an empty
        // queue and the next poll tries again.
        if (!message)
            return _dead_worker();
        const Record& record = *message;
        const std::string tag = record.is_array() && !record.empty() && record[0].is_string()
                                    ? record[0].get<std::string>()
                                    : std::string();
        if (tag == "END")
            continue;
        if (tag == "ERROR")
            return record;
        // Passes on only the tag and the text, leaving out the middle member.
        if (tag == "READ_ERROR" && record.size() == 3 && record[2].is_string())
            return Record::array({"READ_ERROR", record[2]});
        if (tag != "DATA")
            return Record::array({"ERROR", "Unknown result"});
        // a result of the wrong shape is dropped: its job's own result is still to come
        if (record.size() != 3) {
            rr::tell_dropped("Carrier view", "a result that is no job and its answer");
            continue;
        }
        // The checks inside throw before the table or the counters are touched, so a refused
        // answer leaves the state as it was and the job still counts as outstanding.
        record_reader::take("Carrier view", [&] {
            const auto index = rr::integer(record[1], "job", 0, std::int64_t(_jobs.size()) - 1);
            if ((*_result_table)[static_cast<std::size_t>(index)])
                throw rr::WrongShape(fmt::format("a second result of job {}", index));
            const std::string selection = _parameters->value("iq_channel_selection", std::string("a"));
            check_result(record[2], _frequencies_khz.size(), selection == "ab" ? 2 : 1, _row_width);
            const Record& perf = record[2].at("perf");
            (*_result_table)[static_cast<std::size_t>(index)] = record[2];
            // Feeds the timings from which a growing run works out how many workers it needs.
            if (_growth)
                _growth->job_done(perf);
            if (const auto it = _block_of_job.find(index); it != _block_of_job.end()) {
                // This worker has now been through a whole job, so its memory use is
                // representative.
                _blocks_measurable.insert(it->second);
                _block_of_job.erase(it);
            }
            ++_jobs_done;
        });
    }
    return std::nullopt;
}

// Takes the run one step further and says how it stands; to be called until a final answer comes.
// The order of the tests matters: a cancelled run must not look at its workers any more, and a run
// served from storage has neither jobs nor workers. Each final answer clears `_busy`, which allows
// the next run.
Record Generator::poll_result()
{
    if (_quitting) {
        _busy = false;
        return Record::array({"QUITTING"});
    }
    if (_frequencies_khz.empty()) {
        _busy = false;
        return Record::array(
            {"DONE_FROMSTORAGE", current_analysis_name ? Record(*current_analysis_name) : Record(), _datakeys});
    }
    if (auto error = _collect_results()) {
        // Workers first, then the rows of a growing view: what it had gained before the error is
        // still stored.
        _shutdown_processes();
        _end_growth();
        _busy = false;
        return *error;
    }
    // A growing run has its own end. With all its jobs done it may merely be waiting for more
    // recording, so it must not reach the storing step below.
    if (_growth)
        return _poll_growth();
    if (_jobs_done < _jobs.size()) {
        _watch_cpu();
        return Record::array(
            {"WAIT", static_cast<double>(_jobs_done) / static_cast<double>(_jobs.size()), POLL_DELAY_S});
    }
    return _poll_storing();
}

// ---- storing ----------------------------------------------------------------

Record Generator::_poll_storing()
{
    // Done once, on the first poll after the last result. The workers are no longer needed and
    // give their memory back before the views are put together. The interface has to exist before
    // _store_result(), whose weighting by signal to noise asks it.
    if (!_storing) {
        _storing = true;
        _stored_count = 0;
        _shutdown_processes();
        _calc_perf();
        _analysis_interface = _create_analysis_interface();
    }
    // Limits how long one poll keeps the caller waiting. The time is looked at after a view is
    // filed, so each poll with a finished picture files at least one.
    const double deadline = monotonic_seconds() + STORE_TIME_BUDGET_S;
    while (_stored_count < _frequencies_khz.size()) {
        // Left over from an earlier poll when its picture was not ready; building it again would
        // find the rows already moved away.
        if (!_pending_store)
            _store_result(_stored_count);
        if (!_pending_ready())
            break;  // a large picture is still being encoded
        _file_pending();
        // Has to follow _file_pending(), because the export reads the view from storage.
        _export_generated_images(_stored_count);
        ++_stored_count;
        if (monotonic_seconds() >= deadline)
            break;
    }
    // The progress is already 1.0, since the jobs are done; only the shorter matter of storing is
    // left.
    if (_stored_count < _frequencies_khz.size())
        return Record::array({"WAIT", 1.0, STORE_POLL_DELAY_S});
    _result_table.reset();
    _analysis_interface.reset();
    _busy = false;
    return Record::array({"DONE", *current_analysis_name, _datakeys});
}

// Builds the view of one channel from all results and sets off the encoding of its pictures. The
// rows are moved out and replaced by null, which frees memory channel by channel but means that
// this can run only once for each index.
void Generator::_store_result(std::size_t index)
{
    const Record& frequency_khz = _frequencies_khz[index];
    std::vector<Record> rows;
    rows.reserve(_result_table->size());
    for (auto& result : *_result_table) {
        Record& spectra = result->at("spectra");
        rows.push_back(std::move(spectra.at(index)));
        spectra[index] = nullptr;
    }
    // On the heap, because the view works on this very entry: the pointer can later move into
    // `_pending_store` without the entry changing its address.
    auto entry = std::make_unique<Record>();
    std::unique_ptr<cv_rows::CarrierViewRows> view;
    std::shared_ptr<const std::string> data_file;
    if (_extension) {
        view = _extended_rows(index, rows, *entry);
    } else {
        *entry = _new_entry(frequency_khz, _time_range->end);
        view = _rows_of(*entry);
        _append_run_rows(*view, index, rows, 0, rows.size());
    }
    // A save before the entry is filed must not take the rows just written.
    if (view->diversity())
        data_file = _info_data.hold_carrier_view_data(entry->at("diversity").at("file").get<std::string>());
    std::size_t pixels = 0;
    auto jobs = view->take_image_jobs();
    for (const auto& job : jobs)
        pixels += job.rows * job.width;
    // Large pictures are encoded on a thread of their own, so that polling goes on meanwhile.
    // Small ones are deferred and encoded by the caller when _file_pending() asks for them.
    const auto launch = pixels > ENCODE_OFF_THREAD_PIXELS ? std::launch::async : std::launch::deferred;
    _pending_store = PendingStore{index, std::move(entry), std::async(launch, [jobs = std::move(jobs)] {
                                      std::vector<std::pair<std::string, std::string>> images;
                                      for (const auto& job : jobs)
                                          images.emplace_back(job.member, job.encode());
                                      return images;
                                  }),
                                  std::move(data_file)};
}

// A deferred encoding reports `deferred` and not `timeout`, so it counts as ready; testing for
// `ready` would make it wait for ever.
bool Generator::_pending_ready() const
{
    return _pending_store->images.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
}

void Generator::_file_pending()
{
    // Moved out before anything can throw: get() passes on an error from the encoding, and
    // `_pending_store` is then already empty. The local object also keeps the hold on the
    // diversity file until the entry has been filed.
    PendingStore pending = std::move(*_pending_store);
    _pending_store.reset();
    Record& entry = *pending.entry;
    for (auto& [member, text] : pending.images.get())
        entry[member] = std::move(text);
    Record& storage = *current_carrierview_datastorage;
    if (_extension) {
        // The old key goes only while it still holds the view that was extended.
        const auto old = storage.find(_extension->datakey);
        if (old != storage.end() && *old == _extension->entry)
            storage.erase(_extension->datakey);
    }
    storage[_target_datakeys[pending.index]] = std::move(entry);
}

// Joins new and old rows of an extension in date order. `entry` belongs to the caller and must
// outlive the returned view, which is bound to it.
std::unique_ptr<cv_rows::CarrierViewRows> Generator::_extended_rows(std::size_t index, std::vector<Record>& rows,
                                                                    Record& entry)
{
    const std::size_t head = _extension->head_rows;
    std::unique_ptr<cv_rows::CarrierViewRows> view;
    if (head > 0) {
        // Rows before the first: a new view, those rows, then the old ones.
        entry = _new_entry(_frequencies_khz[index], _time_range->end);
        view = _rows_of(entry);
        _append_run_rows(*view, index, rows, 0, head);
        // A copy, as _rows_of() needs an entry it may change and `_extension->entry` must stay
        // intact for the comparison in _file_pending().
        Record old = _extension->entry;
        view->append_rows(*_rows_of(old));
    } else {
        // Without earlier rows the old view only has to be continued, so its copy serves as the
        // new entry.
        entry = _extension->entry;
        view = _rows_of(entry);
    }
    // The remaining rows all lie after the old ones. With `head` at 0 these are all rows of the
    // run.
    _append_run_rows(*view, index, rows, head, rows.size());
    // The entry must show the widened range, since that is what its new key was made from.
    entry["time_begin"] = helpers::date_to_string(_time_range->begin);
    entry["time_end"] = helpers::date_to_string(_time_range->end);
    return view;
}

// An entry without rows. `time_end` is passed in because a growing run has no real end: its
// `_time_range` reaches to the greatest date there is.
Record Generator::_new_entry(const Record& frequency_khz, DateTime time_end) const
{
    const Record& p = *_parameters;
    Record entry = {{"version", 2},
                    {"num_iq_channels", _data_container->num_iq_channels},
                    {"iq_channel_selection", p.value("iq_channel_selection", std::string("a"))},
                    {"time_begin", helpers::date_to_string(_time_range->begin)},
                    {"time_end", helpers::date_to_string(time_end)},
                    {"marker_width", p.at("marker_width")},
                    {"resolution_hz", p.at("resolution_hz")},
                    {"bandwidth_hz", p.at("bandwidth_hz")},
                    {"resolution_seconds", p.at("resolution_seconds")},
                    {"norm_frequency_khz", frequency_khz},
                    {cv_tools::ROW_DATES_CENTRED, true}};
    if (p.value("diversity_data", false))
        entry["diversity"] = cv_diversity_store::new_entry_value();
    return entry;
}

std::unique_ptr<cv_rows::CarrierViewRows> Generator::_rows_of(Record& entry) const
{
    return std::make_unique<cv_rows::CarrierViewRows>(entry, _info_data.carrier_view_data_dir());
}

// In a fixed run, row i belongs to job i, so `start` serves both as the first row taken and as the
// first job.
void Generator::_append_run_rows(cv_rows::CarrierViewRows& stored, std::size_t index, std::vector<Record>& rows,
                                 std::size_t start, std::size_t stop)
{
    _append_rows_of(stored, index, std::span<Record>(rows).subspan(start, stop - start), start);
}

// All or nothing: if a single row lacks its diversity record, none is returned and the rows are
// stored without. Otherwise each row's bytes are paired with the frequency offset its job was
// computed with.
std::optional<Generator::DiversityData> Generator::_diversity_rows(std::size_t index, std::span<const Record> jobs,
                                                                   std::span<Record> rows)
{
    const auto has_record = [](const Record& row) { return row.contains("diversity"); };
    if (rows.empty() || !std::all_of(rows.begin(), rows.end(), has_record))
        return std::nullopt;
    DiversityData data;
    data.first.reserve(rows.size());
    data.second.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The record's bytes move into the payload, no copy.
        data.first.push_back(std::move(static_cast<cv_diversity_store::Payload&>(rows[i]["diversity"].get_binary())));
        data.second.push_back(jobs[i].at("frequency_offsets_hz").at(index).get<double>());
    }
    return data;
}

// Puts dates, pixels, peaks and weights of the rows together and appends them in one go. `rows[0]`
// belongs to job `first_job`; the two are given separately because a growing run passes only its
// newest rows, while `_jobs` still counts from the start of the run.
void Generator::_append_rows_of(cv_rows::CarrierViewRows& stored, std::size_t index, std::span<Record> rows,
                                std::size_t first_job)
{
    const std::size_t n = rows.size();
    std::vector<DateTime> dates;
    dates.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        dates.push_back(helpers::string_to_date(_jobs.at(first_job + i).at("date").get_ref<const std::string&>()));

    // Stored channels paired with the selections they are weighted by.
    const std::string selection = _parameters->value("iq_channel_selection", std::string("a"));
    // The first stored channel is weighted with the view's whole selection and a second one as
    // "b". For "ab" the plain channel thus uses "ab" and the one with the suffix "_b" uses "b";
    // for a single selection the second item goes unused.
    const std::vector<std::string> selections = {selection, "b"};
    const std::size_t pairs = std::min(stored.suffixes().size(), selections.size());
    // One channel's values for all rows. The pixels lie row after row, which is why the rows must
    // have the same width.
    struct Triple {
        std::vector<std::uint8_t> grey;
        std::size_t width = 0;
        std::vector<std::int32_t> max_index;
        std::vector<double> snr;
    };
    std::vector<Triple> triples(pairs);
    for (std::size_t c = 0; c < pairs; ++c) {
        const std::string& suffix = stored.suffixes()[c];
        Triple& t = triples[c];
        std::vector<double> row_snrs;
        for (std::size_t i = 0; i < n; ++i) {
            const Record& row = rows[i];
            const auto& grey = row.at("channel" + suffix).get_binary();
            if (i == 0)
                t.width = grey.size();
            else if (grey.size() != t.width)
                throw std::invalid_argument(fmt::format("rows are {} wide, the view {}", grey.size(), t.width));
            t.grey.insert(t.grey.end(), grey.begin(), grey.end());
            t.max_index.push_back(row.at("max_index" + suffix).get<std::int32_t>());
            row_snrs.push_back(row.at("snr_db" + suffix).get<double>());
        }
        t.snr = _snr_list(_frequencies_khz[index], dates, selections[c], row_snrs);
    }
    std::vector<cv_rows::ChannelRows> channels;
    for (const Triple& t : triples)
        channels.push_back({t.grey, t.width, t.max_index, t.snr});
    const auto diversity = _diversity_rows(index, std::span<const Record>(_jobs).subspan(first_job, n), rows);
    if (diversity)
        stored.append(dates, channels, cv_rows::DiversityRows{diversity->first, diversity->second});
    else
        stored.append(dates, channels);
}

// Turns each row's signal to noise in dB into the weight it is drawn with, using the contrast of
// the overview. `_analysis_interface` must be set; _poll_storing() and extend() see to that.
std::vector<double> Generator::_snr_list(const Record& frequency_khz, std::span<const DateTime> date_list,
                                         const std::string& iq_channel_selection,
                                         std::span<const double> row_snrs_db) const
{
    const info_data::Contrast contrast = _analysis_interface->get_contrast();
    const double khz = frequency_khz.get<double>();
    std::vector<double> weights;
    weights.reserve(date_list.size());
    for (std::size_t i = 0; i < date_list.size(); ++i) {
        const double snr = _analysis_interface->get_carrier_view_snr(khz, date_list[i], iq_channel_selection,
                                                                     row_snrs_db[i]);
        weights.push_back(cv_tools::snr_factor(snr, contrast));
    }
    return weights;
}

// Without a name the running or last run's overview is meant, so one must have been started by
// then.
std::unique_ptr<analysis_interface::InterfaceBase> Generator::_create_analysis_interface(
    const std::optional<std::string>& analysis_name) const
{
    const std::string name = analysis_name.value_or(*current_analysis_name);
    auto defaults = analysis_interface::view_defaults(name, *_data_container);
    auto view = _info_data.view_settings(name, defaults.contrast, std::move(defaults.hidden_channels_khz));
    auto interface = analysis_interface::create_interface(name, *_data_container, {}, std::move(view));
    if (!interface)
        throw std::invalid_argument("no interface for the overview mode '" + name + "'");
    return interface;
}

// Sums the times of all results and records averages per row. It has to run while `_result_table`
// is still there. The division needs no test, because a fixed run without jobs does not get as far
// as storing.
void Generator::_calc_perf()
{
    const Record& p = *_parameters;
    const std::string selection = p.value("iq_channel_selection", std::string("a"));
    // Views of both channels get a category of their own, so their times do not overwrite those of
    // single-channel views.
    const std::string category = fmt::format("CarrierView Res={} Hz, BW={}{}", cv_tools::number_text(p.at("resolution_hz")),
                                             cv_tools::number_text(p.at("bandwidth_hz")),
                                             selection.size() == 2 ? " - DUAL" : "");
    double load = 0, calc = 0;
    for (const auto& result : *_result_table) {
        load += result->at("perf").at("time_load_seconds").get<double>();
        calc += result->at("perf").at("time_calc_seconds").get<double>();
    }
    const double jobs = static_cast<double>(_jobs.size());
    perf::reset_category(category);
    perf::set_perf(category, "Number of cores/threads in system", static_cast<long long>(system_cores));
    perf::set_perf(category, "Number of cores/threads used", static_cast<long long>(threads_used));
    perf::set_perf(category, "User core/threads number limit",
                   max_threads == 0 ? perf::Value(std::string("auto")) : perf::Value(static_cast<long long>(max_threads)));
    perf::set_perf(category, "Free system memory (idle)", fmt::format("{:.1f} GB", memory_available_gb_start));
    perf::set_perf(category, "Minimum system memory during generation",
                   fmt::format("{:.1f} GB", memory_available_gb_processing));
    perf::set_perf(category, "Background processing", std::string(is_background ? "yes" : "no"));
    perf::set_perf(category, "Average data load time per line", fmt::format("{:.3f} s", load / jobs));
    perf::set_perf(category, "Average data processing time per line", fmt::format("{:.3f} s", calc / jobs));
    perf::set_perf(category, "Number of generated lines", static_cast<long long>(_jobs.size()));
    perf::set_perf(category, "Number of channels generated together", static_cast<long long>(_frequencies_khz.size()));
}

// ---- pictures of stored views -----------------------------------------------

namespace {

constexpr const char* NO_MASTER = "carrier view version 1 has no composable master image";

// A view's rows with the snapshot of the entry they are bound to.
struct ViewSnapshot {
    // Must stay declared before `rows`: members are built in this order, and the rows are bound to
    // this copy.
    Record entry;
    cv_rows::CarrierViewRows rows;
    ViewSnapshot(Record e, std::optional<std::string> data_dir) : entry(std::move(e)), rows(entry, std::move(data_dir))
    {
    }
};

std::vector<DateTime> entry_dates(const Record& entry)
{
    std::vector<DateTime> dates;
    for (const Record& d : entry.at("date_list"))
        dates.push_back(helpers::string_to_date(d.get_ref<const std::string&>()));
    return dates;
}

}  // namespace

// Refers into the storage, so the reference holds only until the entry is removed. A missing key
// throws.
Record& Generator::_entry(const std::string& analysis_name, const std::string& datakey)
{
    return _info_data.get_carrierview_datastorage(analysis_name).at(datakey);
}

// Lists what can be drawn from a stored view. Entries that do not name their channels count as
// "a". A view of both channels offers either one too, and the combined picture only if it has
// diversity data and there is a folder to read them from.
std::vector<std::string> Generator::get_available_iq_channel_selections(const std::string& analysis_name,
                                                                        const std::string& datakey)
{
    const Record& entry = _entry(analysis_name, datakey);
    if (!entry.contains("num_iq_channels") || entry["num_iq_channels"] == 1 || !entry.contains("iq_channel_selection"))
        return {"a"};
    const std::string selection = entry["iq_channel_selection"].get<std::string>();
    if (selection != "ab")
        return {selection};
    if (entry.contains("diversity") && _info_data.carrier_view_data_dir())
        return {"ab", "a", "b", std::string(analysis_modes::COMBINED)};
    return {"ab", "a", "b"};
}

// For the view that is growing, its live rows are returned, as the stored entry is brought up to
// date only at the end of growth. For other views it is a snapshot that later changes to the
// storage do not reach.
std::shared_ptr<const cv_rows::CarrierViewRows> Generator::stored_rows(const std::string& analysis_name,
                                                                       const std::string& datakey)
{
    if (_growth && _growth->datakey == datakey && current_analysis_name == analysis_name)
        return _growth->rows;
    auto snapshot = std::make_shared<ViewSnapshot>(_entry(analysis_name, datakey), _info_data.carrier_view_data_dir());
    // This form of shared_ptr points at the rows but owns the whole snapshot, so the entry they
    // are bound to lives as long as they do.
    return {snapshot, &snapshot->rows};
}

// The combined picture wraps the same rows together with the present weights and the overview's
// contrast; the other selections draw the rows directly.
cv_tiles::ViewRows Generator::_drawn_rows(const std::string& analysis_name, const std::string& datakey,
                                          const std::string& iq_channel_selection)
{
    auto rows = stored_rows(analysis_name, datakey);
    if (iq_channel_selection != analysis_modes::COMBINED)
        return rows;
    const info_data::Contrast contrast = _create_analysis_interface(analysis_name)->get_contrast();
    return std::make_shared<cv_diversity::CombinedView>(std::move(rows), _combiner_weights, contrast);
}

std::unique_ptr<cv_tiles::CarrierViewTiles> Generator::carrier_view_tiles(
    const std::string& analysis_name, const std::string& datakey, bool enable_snr,
    const std::optional<std::string>& iq_channel_selection, multiprocessing_pool::Pool* pool)
{
    const std::string selection = iq_channel_selection.value_or("a");
    // Callers get a null pointer for any failure, be it a view of the first format, a missing key
    // or unreadable rows; the reason goes to the debug output.
    try {
        if (_get_image_version(analysis_name, datakey) == 1)
            throw std::invalid_argument(NO_MASTER);
        const Record& entry = _entry(analysis_name, datakey);
        const auto style = cv_compose::make_style(_current_color_scheme(), _data_container->num_iq_channels, selection,
                                                  enable_snr, entry.at("marker_width").get<int>());
        return std::make_unique<cv_tiles::CarrierViewTiles>(_drawn_rows(analysis_name, datakey, selection), selection,
                                                             style, pool);
    } catch (const std::exception& e) {
        debug::debug_print("Carrier view: cannot compose " + datakey + ": " + e.what());
        return nullptr;
    }
}

bool Generator::has_xray_support(const std::string& analysis_name, const std::string& datakey)
{
    return _get_image_version(analysis_name, datakey) > 1;
}

// Entries without a version are of the first format.
int Generator::_get_image_version(const std::string& analysis_name, const std::string& datakey)
{
    const Record& entry = _entry(analysis_name, datakey);
    return entry.contains("version") ? entry["version"].get<int>() : 1;
}

Record Generator::_current_color_scheme()
{
    if (preferences::get_pref("gui", "export_color_scheme_selection") == "default")
        return constants::carrier_view_color_scheme;
    // The user's colours are laid over the defaults one by one, so a scheme that lacks some of the
    // colours still yields a complete one.
    Record scheme = constants::carrier_view_color_scheme;
    const Record user = preferences::get_pref("gui", "carrier_view_color_scheme");
    if (user.is_object())
        for (const auto& [key, value] : user.items())
            scheme[key] = value;
    return scheme;
}

// Returns the full-size picture, composed anew only when something it depends on has changed. The
// reference points into the cache and holds until a call with another key replaces it.
const cv_compose::Image& Generator::_get_master_rgba(const std::string& analysis_name, const std::string& datakey,
                                                     bool enable_snr,
                                                     const std::optional<std::string>& iq_channel_selection)
{
    const Record scheme = _current_color_scheme();
    const std::string selection = iq_channel_selection.value_or("a");
    const Record& entry = _entry(analysis_name, datakey);
    // The number of rows is part of the key, so a view that has gained rows is not drawn from an
    // old picture. The weights are added only for the combined selection; changing them leaves the
    // other pictures valid.
    MasterKey key{analysis_name, datakey, entry.at("date_list").size(), enable_snr, selection, scheme, std::nullopt};
    if (selection == analysis_modes::COMBINED)
        key.combiner_weights = _combiner_weights;
    if (_master_rgba_cache && _master_rgba_cache->first == key)
        return _master_rgba_cache->second;
    if (_get_image_version(analysis_name, datakey) == 1)
        throw std::invalid_argument(NO_MASTER);
    const auto style = cv_compose::make_style(scheme, _data_container->num_iq_channels, selection, enable_snr,
                                              entry.at("marker_width").get<int>());
    const auto rows = _drawn_rows(analysis_name, datakey, selection);
    // The rows are of one of two types, plain or combined, and both answer channels().
    const auto channels = std::visit([&](const auto& held) { return held->channels(selection); }, rows);
    _master_rgba_cache.reset();  // one master at a time
    _master_rgba_cache.emplace(std::move(key), cv_compose::master_rgba(channels, style));
    return _master_rgba_cache->second;
}

cv_compose::Image Generator::_compose_pil_image(const std::string& analysis_name, const std::string& datakey,
                                                double base_frequency_zoom, double zoom_x, int zoom_y,
                                                bool enable_snr,
                                                const std::optional<std::string>& iq_channel_selection)
{
    // The first format holds one finished picture, so neither the signal-to-noise switch nor the
    // channel selection has an effect on it.
    if (_get_image_version(analysis_name, datakey) == 1)
        return _compose_pil_image_v1(analysis_name, datakey, base_frequency_zoom, zoom_x, zoom_y);
    const cv_compose::Image& master = _get_master_rgba(analysis_name, datakey, enable_snr, iq_channel_selection);
    const std::vector<DateTime> dates = entry_dates(_entry(analysis_name, datakey));
    // Both zooms act on the width and the fraction is dropped: 1000 pixels at 1.5 and 0.5 become
    // 750. The height is governed by `zoom_y` alone.
    const auto width = static_cast<std::size_t>(static_cast<double>(master.width) * zoom_x * base_frequency_zoom);
    return cv_compose::finish(master, cv_compose::dates_of(dates), zoom_y, width);
}

namespace {

// A view of the first picture format: its one stored picture over its hour lines.
cv_compose::Image compose_v1(const Record& entry, double base_frequency_zoom, double zoom_x, int zoom_y)
{
    // Converted to four bytes a pixel, which the size of the buffer and the copying below depend
    // on.
    const QImage picture = cv_rows::decode_image(entry.at("image_data").get_ref<const std::string&>())
                               .convertToFormat(QImage::Format_RGBA8888);
    const std::vector<DateTime> dates = entry_dates(entry);
    // Each picture row needs its date for the hour lines; a mismatch would put them in the wrong
    // places.
    if (static_cast<std::size_t>(picture.height()) != dates.size())
        throw std::invalid_argument(fmt::format("carrier view picture of {} rows, its dates {}", picture.height(),
                                                dates.size()));
    cv_compose::Image master;
    master.width = static_cast<std::size_t>(picture.width());
    master.height = static_cast<std::size_t>(picture.height());
    master.pixels.resize(master.width * master.height * 4);
    for (std::size_t r = 0; r < master.height; ++r)
        std::memcpy(master.pixels.data() + r * master.width * 4, picture.constScanLine(static_cast<int>(r)),
                    master.width * 4);
    const auto width = static_cast<std::size_t>(static_cast<double>(master.width) * zoom_x * base_frequency_zoom);
    return cv_compose::finish(master, cv_compose::dates_of(dates), zoom_y, width);
}

}  // namespace

cv_compose::Image Generator::_compose_pil_image_v1(const std::string& analysis_name, const std::string& datakey,
                                                   double base_frequency_zoom, double zoom_x, int zoom_y)
{
    return compose_v1(_entry(analysis_name, datakey), base_frequency_zoom, zoom_x, zoom_y);
}

// Returns a function that can run later without the generator. It owns a copy of the entry, and
// the colours are those in force now. The combined selection is refused, as it would need the
// weights and the diversity data, which the function does not carry.
std::function<cv_compose::Image()> Generator::full_size_composer(const std::string& analysis_name,
                                                                 const std::string& datakey, bool enable_snr,
                                                                 const std::string& iq_channel_selection)
{
    if (iq_channel_selection == analysis_modes::COMBINED)
        throw std::invalid_argument("a combined carrier view is drawn with the analysis");
    auto entry = std::make_shared<Record>(_entry(analysis_name, datakey));
    if (_get_image_version(analysis_name, datakey) == 1)
        return [entry] { return compose_v1(*entry, 1, 1, 1); };
    const auto style = cv_compose::make_style(_current_color_scheme(), _data_container->num_iq_channels,
                                              iq_channel_selection, enable_snr, entry->at("marker_width").get<int>());
    return [entry, style, selection = iq_channel_selection] {
        // No data folder is passed, since the selections admitted here draw from the entry alone.
        const cv_rows::CarrierViewRows rows(*entry);
        const auto channels = rows.channels(selection);
        const cv_compose::Image master = cv_compose::master_rgba(channels, style);
        const std::vector<DateTime> dates = entry_dates(*entry);
        return cv_compose::finish(master, cv_compose::dates_of(dates), 1, master.width);
    };
}

// ---- image export -------------------------------------------------------------

namespace {

const QColor BOX(60, 60, 60);

// A page that could not be made or written: "<path>: <reason>".
class PageNotWritten : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One legend item: its label, the signal colour and inside it the highlight.
void _draw_color_legend(QImage& page, int x, int y, int height, const scale_drawing::Font& font, const QString& text,
                        const Record& scheme, const char* color_key, const char* color_key_hl)
{
    // Reads a colour from the scheme by its key; a missing key throws.
    const auto color = [&](const char* key) {
        const cv_compose::Rgb rgb = cv_compose::_rgb(scheme.at(key));
        return QColor(rgb[0], rgb[1], rgb[2]);
    };
    scale_drawing::text(page, x, y + 2, text, font);
    scale_drawing::rect(page, x + 40, y + 2, x + 80, y + height - 3, color(color_key));
    // The highlight sits five pixels inside the signal colour on each side. At a height of 20 the
    // outer box spans y + 2 to y + 17 and the inner one y + 7 to y + 12.
    scale_drawing::rect(page, x + 45, y + 7, x + 75, y + height - 8, color(color_key_hl));
}

QImage rgb_image(const cv_compose::Image& image)
{
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGB888);
    // Copied line by line, because QImage pads its lines to multiples of four bytes: 101 pixels
    // take 303 bytes here but 304 in the image.
    for (std::size_t r = 0; r < image.height; ++r)
        std::memcpy(out.scanLine(static_cast<int>(r)), image.pixels.data() + r * image.width * 3, image.width * 3);
    return out;
}

}  // namespace

// Writes a view as one or more PNG pages and returns the path of the main one. Which pages are
// made depends on the stored selection: a view of both channels can give up to three, a
// single-channel view gives one. Failures are thrown, not returned.
std::pair<bool, std::string> Generator::export_image(const std::string& active_analysis_name,
                                                     const std::string& datakey, const std::string& export_dir,
                                                     const Record& frequency_khz, const std::string& qth_string,
                                                     bool enable_snr,
                                                     const std::optional<std::string>& iq_channel_selection,
                                                     bool individual_channels)
{
    const Record& entry = _entry(active_analysis_name, datakey);
    const std::vector<DateTime> dates = entry_dates(entry);
    if (dates.empty())
        throw std::invalid_argument("the carrier view has no rows");
    std::string resolution = cv_tools::number_text(entry.at("resolution_hz"));
    // Keeps the decimal point out of this part of the file name: 0.5 becomes "0_5".
    std::replace(resolution.begin(), resolution.end(), '.', '_');
    const std::string base =
        (std::filesystem::path(export_dir) /
         fmt::format("highres_{}kHz_{}_bw{}Hz_fr{}Hz{}", cv_tools::number_text(frequency_khz),
                     helpers::date_to_string_ymd(dates.front()), cv_tools::number_text(entry.at("bandwidth_hz")),
                     resolution, enable_snr ? "" : "_xray"))
            .string();
    // Makes one page and turns any failure into PageNotWritten with the path in front, by which
    // _export_generated_images() recognises it.
    const auto page = [&](const std::optional<std::string>& selection, const char* suffix) {
        const std::string path = base + suffix + ".png";
        try {
            _export_image(active_analysis_name, datakey, path, frequency_khz, qth_string, enable_snr, selection);
        } catch (const std::exception& e) {
            std::string reason = e.what();
            const std::string prefix = "Could not write " + user_text::isolated(path) + ": ";
            // An error from saving may already begin with the path; that beginning is cut off so
            // the path is not named twice.
            if (reason.starts_with(prefix))
                reason.erase(0, prefix.size());
            throw PageNotWritten(user_text::isolated(path) + ": " + reason);
        }
        return path;
    };
    const auto suffix_of = [](const std::string& selection) {
        if (selection == "a")
            return "_ch1";
        if (selection == "b")
            return "_ch2";
        if (selection == std::string(analysis_modes::COMBINED))
            return "_combined";
        return "";
    };
    if (entry.value("iq_channel_selection", std::string()) == "ab") {
        // An explicit selection gives just that page, with its suffix; `individual_channels` then
        // has no effect.
        if (iq_channel_selection)
            return {true, page(iq_channel_selection, suffix_of(*iq_channel_selection))};
        const std::string main = page(std::string("ab"), "");
        if (individual_channels) {
            page(std::string("a"), "_ch1");
            page(std::string("b"), "_ch2");
        }
        return {true, main};
    }
    // The caller's selection comes first, then the stored one; an entry that names none is drawn
    // as "a".
    std::string selection = iq_channel_selection.value_or(entry.value("iq_channel_selection", std::string()));
    if (selection.empty())
        selection = "a";
    return {true, page(selection, "")};
}

bool Generator::_export_image(const std::string& active_analysis_name, const std::string& datakey,
                              const std::string& image_path, const Record& frequency_khz,
                              const std::string& qth_string, bool enable_snr,
                              const std::optional<std::string>& iq_channel_selection)
{
    // Composed at full size, one pixel for each stored bin and row, and without zoom.
    const cv_compose::Image flat =
        _compose_pil_image(active_analysis_name, datakey, 1, 1, 1, enable_snr, iq_channel_selection);
    const Record& entry = _entry(active_analysis_name, datakey);
    const std::vector<DateTime> dates = entry_dates(entry);
    const int w = static_cast<int>(flat.width);
    const int h = static_cast<int>(flat.height);
    // The picture is placed at (70, 50): 70 pixels at each side are for the time scales, 50 above
    // and below for the header, the footer and the frequency scales. The offsets below all follow
    // from these margins.
    QImage page = export_image::new_page(w + 140, h + 100);
    const export_image::Fonts fonts = export_image::page_fonts();

    std::string title = "High-res carrier analysis for " + cv_tools::number_text(frequency_khz) + " kHz";
    if (iq_channel_selection == std::string(analysis_modes::COMBINED))
        title += " - Channels combined";
    if (!enable_snr)
        title += " - X-Ray Mode";
    export_image::draw_header(page, export_image::header_layout(fonts, title, qth_string, page.width()), fonts);

    const auto bandwidth = static_cast<long long>(entry.at("bandwidth_hz").get<double>());
    const double resolution = entry.at("resolution_hz").get<double>();
    const double centre = entry.at("norm_frequency_khz").get<double>();
    // The upper scale takes y 20 to 49, right above the picture; the lower one starts at h + 50,
    // right below its last row.
    for (const auto& [location, y] : {std::pair<const char*, int>{"top", 20}, {"bottom", h + 50}})
        export_image::paste(page, mkimage_scales_carrierview::create_scale_tb(location, 30, 1, bandwidth, resolution,
                                                                               centre),
                            70, y, w + 70, 30);
    for (const auto& [location, x] : {std::pair<const char*, int>{"left", 0}, {"right", w + 70}})
        export_image::paste(page,
                            mkimage_scales_time_analysis::create_scale_lr(location, {70, 50}, 1, dates, {}),
                            x, 50, 70, h);
    // The corners between the scales: the left ones show the dates of the first and the last row,
    // the right ones stay empty.
    scale_drawing::rect(page, 0, 20, 69, 49, BOX);
    scale_drawing::text(page, 2, 20, QString::fromStdString(helpers::date_to_string_ymd(dates.front())), fonts.data);
    scale_drawing::rect(page, 0, h + 50, 69, h + 79, BOX);
    scale_drawing::text(page, 2, h + 68, QString::fromStdString(helpers::date_to_string_ymd(dates.back())), fonts.data);
    export_image::paste(page, rgb_image(flat), 70, 50, w, h);
    scale_drawing::rect(page, w + 70, 20, w + 139, 49, BOX);
    scale_drawing::rect(page, w + 70, h + 50, w + 139, h + 79, BOX);
    export_image::draw_footer(page, h + 80, fonts);
    scale_drawing::text(page, 2, h + 82,
                        QString::fromStdString("Frequency resolution: " +
                                               cv_tools::number_text(entry.at("resolution_hz")) + "Hz"),
                        fonts.head);

    const Record scheme = _current_color_scheme();
    const std::string selection = iq_channel_selection.value_or("");
    // Own colours for single channels are used only with a two-channel recording and when the
    // scheme asks for them.
    const bool dual_colors =
        _data_container->num_iq_channels == 2 && scheme.at("cv_use_dual_channel_colors").get<bool>();
    const auto legend = [&](int x, const char* text, const char* signal, const char* highlight) {
        _draw_color_legend(page, x, h + 80, 20, fonts.head, text, scheme, signal, highlight);
    };
    if (_data_container->num_iq_channels != 2 || selection.empty())
        legend(250, "Disp:", "cv_signal0", "cv_highlight0");
    else if (selection == analysis_modes::COMBINED)
        legend(250, "Comb:", "cv_signal0", "cv_highlight0");
    else if (selection == "a")
        legend(250, "Ch 1:", dual_colors ? "cv_signal1" : "cv_signal0", dual_colors ? "cv_highlight1" : "cv_highlight0");
    else if (selection == "b")
        legend(250, "Ch 2:", dual_colors ? "cv_signal2" : "cv_signal0", dual_colors ? "cv_highlight2" : "cv_highlight0");
    else {
        // What is left is the view of both channels, which needs its two colours whatever the
        // scheme says, as they tell the channels apart.
        legend(250, "Ch 1:", "cv_signal1", "cv_highlight1");
        legend(350, "Ch 2:", "cv_signal2", "cv_highlight2");
    }
    // save_page() returns a text on failure; it is thrown so that export_image() can put the path
    // to it.
    if (auto error = export_image::save_page(page, image_path))
        throw std::runtime_error(*error);
    return true;
}

// Writes the pictures that the settings ask for, after a view has been stored. The normal picture
// and the X-ray one are tried independently, and a page that cannot be written does not stop the
// run. Other exceptions are passed on.
void Generator::_export_generated_images(std::size_t index)
{
    const bool normal = preferences::get_pref_bool("setup", "autosave_carrier_view_image");
    const bool xray = preferences::get_pref_bool("setup", "autosave_carrier_view_image_xray");
    const bool channels = preferences::get_pref_bool("setup", "autosave_carrier_view_image_channels");
    const std::string& datakey = _target_datakeys[index];
    for (const bool enable_snr : {true, false}) {
        if (enable_snr ? !normal : !xray)
            continue;
        try {
            export_image(*current_analysis_name, datakey, output_path, _frequencies_khz[index], qth_name, enable_snr,
                         std::nullopt, channels);
        } catch (const PageNotWritten& e) {
            // One report a run: a folder that cannot be written fails every page.
            if (!export_message) {
                export_message = std::string("Carrier view image not written: ") + e.what();
                debug::debug_print(*export_message);
            }
        }
    }
}

// ---- growing runs -----------------------------------------------------------

void _Growth::job_done(const Record& perf)
{
    // Adds up loading and calculating time, so that workers_needed() can reckon with the mean per
    // job.
    _job_seconds += perf.at("time_load_seconds").get<double>() + perf.at("time_calc_seconds").get<double>();
    ++_jobs_timed;
}

// Notes when new jobs came in, to learn how often the recording grows. The first call has nothing
// to compare with and sets only the time. The interval is taken as at least 1 s, so two calls in
// quick succession do not ask for a huge pool.
void _Growth::increment_arrived(double now)
{
    if (_last_increment_at)
        _increment_interval_s = std::max(1.0, now - *_last_increment_at);
    _last_increment_at = now;
}

// The number of workers that finish the pending jobs before the next increment is due. With 30
// jobs of 2 s on average there are 60 s of work; this is divided by the interval times
// PLANNED_SHARE and rounded up. No answer until a job has been timed and two increments have
// arrived.
std::optional<int> _Growth::workers_needed(std::size_t pending_jobs) const
{
    if (_jobs_timed == 0 || !_increment_interval_s)
        return std::nullopt;
    const double work = static_cast<double>(pending_jobs) * _job_seconds / static_cast<double>(_jobs_timed);
    return std::max(1, static_cast<int>(std::ceil(work / (*_increment_interval_s * PLANNED_SHARE))));
}

void Generator::start_growing(const std::string& active_analysis_name, const Record& frequency_khz,
                              const Record& parameters, DateTime time_begin, const std::string& datakey)
{
    // The range is open-ended: extend() decides how far the jobs reach, and the caller supplies
    // the key, because none can be made from an end that is not known.
    _begin_run(active_analysis_name, parameters, {time_begin, DateTime::max()});
    output_path.clear();
    qth_name.clear();
    _frequencies_khz = {frequency_khz};
    _datakeys = {datakey};
    _target_datakeys = {datakey};
    Record& storage = *current_carrierview_datastorage;
    // An entry already stored under this key is continued and not replaced.
    if (!storage.contains(datakey))
        storage[datakey] = _new_entry(frequency_khz, time_begin);
    cv_rows::CarrierViewRows{storage[datakey]};  // the stored entry gets its row lists
    auto snapshot = std::make_shared<ViewSnapshot>(storage[datakey], _info_data.carrier_view_data_dir());
    DateTime next = time_begin;
    // Goes on one step after the last stored row, so no row is computed twice when growth is taken
    // up again.
    if (snapshot->rows.size() > 0)
        next = snapshot->rows.dates().back() + seconds_us(parameters.at("resolution_seconds").get<double>());
    _growth.emplace();
    _growth->datakey = datakey;
    _growth->rows = std::shared_ptr<cv_rows::CarrierViewRows>(snapshot, &snapshot->rows);
    _growth->next_date = next;
    _result_table.emplace();
    // The workers start before there are jobs. `_frequencies_khz` has to be set by now, because
    // each worker is told the number of channels. This kind of run counts as background work.
    _start_processes(_job_geometry().at("sample_num_input").get<std::int64_t>(), true);
    extend(*_data_container);
    _dispatch_wave(true);
}

// Takes over the longer recording and adds jobs for the rows that have become complete. It sends
// nothing itself: the next poll_result() dispatches them. Refused when nothing grows or finish()
// has been called.
bool Generator::extend(const data_container::DataContainer& data_container)
{
    if (!_growth || _growth->finishing)
        return false;
    _data_container = &data_container;
    _analysis_interface = _create_analysis_interface();
    const std::size_t before = _jobs.size();
    // Resumes at the first date whose window was not yet complete; an unchanged number of jobs
    // means that no further one is.
    _growth->next_date = _build_jobs(_growth->next_date, std::nullopt);
    if (_jobs.size() == before)
        return true;
    // Resizing keeps the results already there and adds empty slots for the new jobs.
    _result_table->resize(_jobs.size());
    _growth->increment_arrived(monotonic_seconds());
    return true;
}

std::size_t Generator::rows_pending() const { return _growth ? _jobs.size() - _growth->rows_stored : 0; }

// Only marks the end: extend() takes no more, and poll_result() answers DONE after the rows still
// pending have been appended.
void Generator::finish()
{
    if (_growth)
        _growth->finishing = true;
}

Record Generator::_poll_growth()
{
    // Counts the results that follow the stored rows without a gap, because rows must be appended
    // in date order. With five rows stored and the slots 5, 6 and 8 filled, the count is 2; slot 8
    // waits for 7.
    std::size_t count = 0;
    while (_growth->rows_stored + count < _result_table->size() && (*_result_table)[_growth->rows_stored + count])
        ++count;
    if (count > 0) {
        _append_rows(_growth->rows_stored, count);
        // The position within the view, which may hold rows from before this run, whereas
        // `rows_stored` counts this run's jobs only.
        const std::size_t first_row = _growth->rows->size() - count;
        return Record::array({"GREW", *current_analysis_name, _growth->datakey, first_row, count, POLL_DELAY_S});
    }
    // Before the first job there is nothing to divide by, and the run counts as complete.
    const double fraction =
        _jobs.empty() ? 1.0 : static_cast<double>(_jobs_done) / static_cast<double>(_jobs.size());
    if (_jobs_done < _jobs.size()) {
        _watch_cpu();
        return Record::array({"WAIT", fraction, POLL_DELAY_S});
    }
    if (_growth->finishing) {
        _shutdown_processes();
        _end_growth();
        _busy = false;
        return Record::array({"DONE", *current_analysis_name, _datakeys});
    }
    // All caught up but not finished: the run stays alive and waits for extend().
    return Record::array({"WAIT", fraction, POLL_DELAY_S});
}

// Moves the finished rows into the live view and frees what they took up. `first` is a job index.
void Generator::_append_rows(std::size_t first, std::size_t count)
{
    std::vector<Record> rows;
    rows.reserve(count);
    for (std::size_t i = first; i < first + count; ++i)
        rows.push_back(std::move((*_result_table)[i]->at("spectra").at(0)));
    _append_rows_of(*_growth->rows, 0, rows, first);
    // Has to be read before the jobs are set to null below.
    const DateTime last = helpers::string_to_date(_jobs[first + count - 1].at("date").get_ref<const std::string&>());
    _growth->rows->entry()["time_end"] =
        helpers::date_to_string(last + seconds_us(_parameters->at("resolution_seconds").get<double>()));
    // Slots and jobs are emptied but not removed, as later indices must stay valid. This keeps a
    // run of many hours from holding each row twice.
    for (std::size_t i = first; i < first + count; ++i) {
        (*_result_table)[i].reset();
        _jobs[i] = nullptr;
    }
    _growth->rows_stored += count;
}

// Stores the grown view and ends the growth; a second call does nothing. The picture has to be
// written into the live entry before that is copied to the storage.
void Generator::_end_growth()
{
    if (!_growth)
        return;
    _growth->rows->write_image();
    Record& storage = *current_carrierview_datastorage;
    // A view deleted meanwhile stays deleted.
    if (storage.contains(_growth->datakey))
        storage[_growth->datakey] = _growth->rows->entry();
    _growth.reset();
}

}  // namespace cv_generator
