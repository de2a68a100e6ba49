/*
 * Runs the live analysis of a growing recording and turns its results into a document and a data
 * container. The owner calls poll() regularly: it first prepares the analysis once the recording
 * is there, then feeds it new data and publishes when there is news and the write interval allows.
 * A text in error stops this for good, while the recording is not affected. While files are being
 * moved, prepare_relocation(), relocate_files() and relocate_analysis() are called in that order,
 * so that paths, analysis and document stay in step.
 */
#include "live/live_session.h"

#include "analysis/import_generator.h"
#include "base/debug.h"
#include "recordings/radio_iq_ram.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace live_session {

// Counts from an arbitrary start and is untouched by changes of the wall clock; only differences
// between two readings mean anything.
double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LiveSession::LiveSession(std::vector<std::string> recording_paths_, std::string analysis_type_,
                         Record advanced_settings_, std::string qth_name_, std::string qth_locator_,
                         std::optional<Record> calibration_, Record analysis_options_, double write_interval_s_,
                         bool monitored_, MonotonicClock clock)
    : analysis_type(std::move(analysis_type_)), advanced_settings(std::move(advanced_settings_)),
      qth_name(std::move(qth_name_)), qth_locator(std::move(qth_locator_)), calibration(std::move(calibration_)),
      analysis_options(std::move(analysis_options_)), write_interval_s(write_interval_s_), monitored(monitored_),
      clock_(std::move(clock)), _started_at(clock_())
{
    // Keeps the first of equal paths and the order: a, b, a becomes a, b. The first path is the
    // one _prepare() waits for.
    for (auto& path : recording_paths_)
        if (std::find(recording_paths.begin(), recording_paths.end(), path) == recording_paths.end())
            recording_paths.push_back(std::move(path));
    recording_path = recording_paths.empty() ? "" : recording_paths.front();
}

LiveSession::~LiveSession() { flush(); }

void LiveSession::add_recording_file(const std::string& path)
{
    if (std::find(recording_paths.begin(), recording_paths.end(), path) != recording_paths.end())
        return;
    recording_paths.push_back(path);
    // Before the analysis exists, storing the path is enough, since _prepare() hands over the
    // whole list.
    if (analysis)
        analysis->add_file(path);
}

// Tried again at each poll until it succeeds. The analysis is built once and kept between
// attempts. A failure to build it is final at once, whereas a failing prepare() is taken as "not
// yet" until PREPARE_TIMEOUT_S has passed since the session was made.
bool LiveSession::_prepare()
{
    if (recording_path.empty() || !radio_iq_ram::path_isfile(recording_path))
        return false;
    if (!analysis) {
        try {
            analysis = std::make_unique<live_analysis::LiveAnalysis>(recording_paths, analysis_type, advanced_settings,
                                                                     std::nullopt, qth_name, qth_locator, calibration,
                                                                     analysis_options);
        } catch (const live_analysis::LiveAnalysisError& e) {
            error = e.what();
            return false;
        }
    }
    const auto [ok, message] = analysis->prepare();
    if (ok) {
        publisher = std::make_unique<live_orl::LiveOrl>(*analysis);
        _prepared = true;
        debug::debug_print("live analysis: " + analysis_type + " -> " + publisher->orl_path);
        return true;
    }
    if (clock_() - _started_at > PREPARE_TIMEOUT_S)
        error = message;
    return false;
}

// Returns a container only when a new one was made; null covers waiting, no news and errors alike.
std::shared_ptr<DataContainer> LiveSession::poll()
{
    radio_iq_ram::release_deleted();
    if (error)
        return nullptr;
    if (!_prepared && !_prepare())
        return nullptr;
    try {
        // A monitored session gets a time budget per poll; otherwise none is given.
        analysis->poll(monitored ? std::optional<double>(MONITOR_POLL_BUDGET_S) : std::nullopt);
    } catch (const std::exception& e) {
        // Not stored in error, so the next poll simply tries again.
        debug::debug_print(std::string("live analysis poll failed: ") + e.what());
        return nullptr;
    }
    if (!publisher->has_new_results() && !_republish)
        return nullptr;
    // With an interval of 60 s and a write at 100, new results at 130 wait, as 30 < 60. A
    // relocation, a new calibration or removed files do not wait; the latter two still need new
    // results to get past the test above.
    const bool interval_open = _last_write && clock_() - *_last_write < write_interval_s;
    if (interval_open && !_republish && !publisher->has_new_calibration() && !publisher->has_new_removals())
        return nullptr;
    return publish_now();
}

std::shared_ptr<DataContainer> LiveSession::publish_now()
{
    if (!publisher)
        return nullptr;
    _republish = false;
    // Set before writing, so a write that fails or has nothing to do starts the interval as well.
    _last_write = clock_();
    // Asked before write(), which brings the publisher up to date. Both flags add up over several
    // publishes and are not cleared here.
    calibration_updated = calibration_updated || publisher->has_new_calibration();
    data_removed = data_removed || publisher->has_new_removals();
    std::optional<std::string> path;
    // Any failure of building or encoding the document stops the analysis
    // with its text; the recording itself goes on.
    try {
        // The file is written on another thread, so a disk failure shows up as an exception at a
        // later write.
        path = publisher->write();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    // The document is written even with few blocks; just the container waits for enough of them.
    if (!path || analysis->results.size() < MIN_BLOCKS_FOR_CONTAINER)
        return nullptr;
    auto answer = publisher->load_data_container();
    if (!answer.success) {
        debug::debug_print("live analysis: reloading " + *path + " failed: " + answer.message);
        return nullptr;
    }
    data_container = std::move(answer.container);
    return data_container;
}

std::optional<recording_files::RecordingFiles> LiveSession::recording() const
{
    if (!analysis || !_prepared)
        return std::nullopt;
    recording_files::RecordingFiles files;
    for (const auto& entry : analysis->file_list())
        files.files.push_back({entry.at("path").get<std::string>(),
                               import_generator::from_record_date(entry.at("date")),
                               entry.at("num_frames").get<std::int64_t>(), true});
    files.file_format = analysis->file_format;
    return files;
}

void LiveSession::flush()
{
    if (publisher)
        publisher->flush();
}

// After this the session counts as unprepared. The last container and any error text stay
// readable.
void LiveSession::close()
{
    flush();
    if (analysis) {
        analysis->close();
        // the writer reads the analysis: it goes first
        publisher.reset();
        analysis.reset();
    }
    _prepared = false;
}

std::string LiveSession::status_text()
{
    if (error)
        return "Live analysis stopped: " + *error;
    if (!_prepared)
        return "Live analysis waiting for the recording...";
    // A rate of 0 is replaced by 1 to avoid dividing by zero. 5,760,000 frames at 48,000 Hz are
    // 120 s, shown as "2.0 min".
    const double rate = analysis->sampling_rate_hz != 0 ? static_cast<double>(analysis->sampling_rate_hz) : 1.0;
    const double seconds = static_cast<double>(analysis->available_frames()) / rate;
    std::string text = fmt::format("{} {:.1f} min", monitored ? "Monitoring" : "Recording", seconds / 60.0);
    if (const auto present = analysis->num_files_present(); present > 1)
        text += fmt::format(", {} files", present);
    return text;
}

// Called before the first pass and again before a retry, so the relocation may be begun twice
// before relocate_analysis() ends it.
void LiveSession::prepare_relocation()
{
    if (!analysis)
        return;
    analysis->begin_relocation();
    analysis->available_frames();
    analysis->release_open_file();
}

// Takes moves in batches as they finish. Without an analysis the changed list is enough, as a
// later _prepare() reads it.
void LiveSession::relocate_files(const std::vector<std::pair<std::string, std::string>>& moved)
{
    for (const auto& [old_path, new_path] : moved) {
        std::replace(recording_paths.begin(), recording_paths.end(), old_path, new_path);
        if (recording_path == old_path)
            recording_path = new_path;
        if (analysis)
            analysis->relocate_file(old_path, new_path);
    }
}

std::optional<std::string> LiveSession::relocate_analysis()
{
    if (analysis)
        analysis->end_relocation();
    if (!publisher)
        return std::nullopt;
    const std::string path = publisher->relocate();
    // Makes the next poll write the document again even without new results or within the write
    // interval.
    _republish = true;
    return path;
}

}  // namespace live_session
