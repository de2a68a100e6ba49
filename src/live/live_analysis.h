// The analysis of a live recording while it grows and rotates: every complete
// row window of the session's files is measured by the import method's own
// job function, in the calling thread, with the import's job layout; the
// receiver's clock is measured on the newest window once per calibration
// interval; rows read from files that have gone leave with them; the files
// can move to another folder while the analysis goes on.
//
// Files are told to the analysis as the writer opens them; it never searches
// a folder. Frames of all files share one frame space, numbered from the
// first frame of the first file and never renumbered.
#pragma once

#include "analysis/import_generator_mp.h"
#include "analysis/import_helpers.h"

#include "base/json_value.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace live_analysis {

using Record = json_value::Json;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using Check = std::pair<bool, std::string>;

// The analysis cannot be set up for the recording; the text is for the user.
class LiveAnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file of the session.
struct FileRecord {
    std::string path;
    std::int64_t global_frame_index = 0;  // its first frame in the frame space
    std::int64_t num_frames = 0;          // at the last count
    std::optional<UtcTime> date;          // header start, once read
    bool final = false;                   // a later file exists: never counted again
    bool seen = false;                    // found present with a frame
    bool missing = false;                 // found gone after being seen
};

// A stretch of files without a time gap, with its own row grid.
struct Block {
    std::int64_t first_frame = 0;
    UtcTime date;                // header date of its first file
    UtcTime origin;              // date of its first row
    std::int64_t offset = 0;     // frames from first_frame to that row's window
};

class LiveAnalysis {
public:
    // `file_paths`: the session's files so far, oldest first (at least one).
    // Empty `advanced_settings` take a copy of the import's defaults.
    // Throws LiveAnalysisError for no file or an unknown analysis type.
    LiveAnalysis(const std::vector<std::string>& file_paths, std::string analysis_type,
                 Record advanced_settings = nullptr, std::optional<std::string> iq_channel_selection = std::nullopt,
                 std::string qth_name = "", std::string qth_locator = "",
                 std::optional<Record> calibration = std::nullopt, Record analysis_options = nullptr);
    ~LiveAnalysis();
    LiveAnalysis(const LiveAnalysis&) = delete;
    LiveAnalysis& operator=(const LiveAnalysis&) = delete;

    // Reads the first file's header and sets up geometry, jobs and the clock
    // measurement; (false, message) while that cannot be done yet.
    Check prepare();
    // Analyses every complete window (with a budget in seconds: at least one,
    // then none started once the budget is used), then measures the clock
    // when due. The results of this call; each is also appended to `results`.
    std::vector<Record> poll(std::optional<double> budget_seconds = std::nullopt);
    // Releases what the work data hold open.
    void close();

    // ---- the session's files ----
    // Announces a file the recording rotated into; adopted at the next refresh.
    void add_file(const std::string& path);
    // Refreshes the files and answers the end of the newest file still present.
    std::int64_t available_frames();
    std::int64_t num_files_present() const;
    // The present files with frames, in the form the document builder
    // takes, from the first-th of them on.
    std::vector<Record> file_list(std::size_t first = 0) const;

    // ---- moving the files ----
    void begin_relocation() { _relocating = true; }
    void end_relocation() { _relocating = false; }
    void release_open_file();
    void relocate_file(const std::string& old_path, const std::string& new_path);

    // Configuration and recording facts.
    std::string file_path;
    std::string analysis_type;
    Record analysis_options;
    Record advanced_settings;
    std::optional<std::string> iq_channel_selection;
    std::string qth_name;
    std::string qth_locator;
    std::optional<Record> calibration;
    std::optional<UtcTime> date_begin;
    std::int64_t sampling_rate_hz = 0;
    std::int64_t center_frequency_hz = 0;
    int num_iq_channels = 1;
    std::string file_format;

    std::vector<FileRecord> files;
    int files_removed = 0;
    // Times a file already listed was moved or dated anew, changing its
    // entry in file_list().
    int files_changed = 0;

    Record parameters;  // null until prepared
    Record job_template;
    std::vector<Record> results;
    std::vector<Record> calibration_results;

    // ---- internal steps, public for tests ----
    std::optional<Record> _build_job();
    std::pair<bool, Record> _run_job(const Record& job);
    std::optional<Record> _chunks_for(std::int64_t frame_index, std::int64_t frames) const;
    std::int64_t _window_frame_index(UtcTime date) const;
    std::pair<std::int64_t, std::int64_t> _frame_span_for(UtcTime date) const;
    void _refresh_files();
    std::int64_t _frames_in(const std::string& path);
    std::optional<std::int64_t> _data_start(const std::string& path);
    std::optional<UtcTime> _file_date(const std::string& path) const;
    Block _make_block(std::int64_t first_frame, UtcTime date) const;
    void _update_blocks();
    std::size_t _block_index_for(UtcTime date) const;
    UtcTime _date_for_frame(std::int64_t frame_index) const;
    void _drop_removed_files();
    std::size_t _drop_results_in(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans);
    void _apply_calibration_parameters(Record& params) const;
    void _prepare_calibration();
    std::pair<double, double> _reference_range_hz() const;
    std::vector<std::pair<std::string, double>> _required_references() const;
    bool _poll_calibration();
    std::optional<Record> _build_calibration_job(std::int64_t start_frame);

    std::vector<Block> _blocks;
    std::optional<UtcTime> _next_time;
    bool _new_block = true;
    std::int64_t _fft_frames = 0;
    std::chrono::microseconds _time_step{0};
    std::int64_t _measurements_per_interval = 0;
    std::int64_t _frames_per_measurement = 0;
    std::optional<import_helpers::WorkData> work_data;
    std::optional<Record> _calibration_template;
    std::optional<import_helpers::WorkData> _calibration_work_data;
    std::int64_t _calibration_measurements = 0;
    std::int64_t _calibration_frames = 0;
    std::int64_t _calibration_step_frames = 0;
    std::int64_t _calibration_next_frame = 0;
    bool _relocating = false;

private:
    double rate_or_one() const;
    static void close_work_data(std::optional<import_helpers::WorkData>& data);
    static void release_work_data_file(std::optional<import_helpers::WorkData>& data);

    std::string _subtype;
    std::map<std::string, std::int64_t> _data_starts;
    std::set<std::string> _known_paths;
    // Modification times (ns) of the session's folders at the last look,
    // for those whose time then lay further back than any file system's
    // time grain.
    std::map<std::string, std::int64_t> _folder_times;
    std::vector<std::string> _pending_paths;
    import_generator_mp::JobFunction _analysis_func = nullptr;
};

}  // namespace live_analysis
