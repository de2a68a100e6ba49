// The import engine: turns a set of I/Q recordings into an analysis document.
//
// Free functions that callers outside a run share (FFT geometry, recording
// scan, document path, job template, chunk spans, the document and its
// text), and `Generator`, one import run: start() once, then poll_result()
// on the owner's clock until "DONE", "ERROR" or "QUITTING"; cancel() at any time.
//
// Records: job records, results and file entries are ordered JSON maps;
// their dates are int64 microseconds since the epoch (UTC).
#pragma once

#include "analysis/import_generator_mp.h"
#include "base/atomic_file.h"

#include "base/json_value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace import_generator {

using Record = json_value::Json;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
using FileList = std::vector<Record>;
using Check = std::pair<bool, std::string>;  // (true, "") or (false, message)

// A recording starting this far (s) or more from the end of the previous one starts a new file block.
inline constexpr double FILE_GAP_SECONDS = 5;

// Frames the jobs of a run read per worker started (about thirteen f10k
// lines of a 2 MS/s recording). A worker's start, plan and first pages cost about
// what a million frames do, and workers side by side run their lines slower
// than one alone; with less work each, a run spends more CPU on workers than
// the wall time they save.
inline constexpr std::int64_t FRAMES_PER_WORKER = 8'000'000;

// Frames the jobs' measurements (the carrier windows included) read, all chunks counted.
std::int64_t frames_read(const std::vector<Record>& jobs);
// Workers for a run of `job_count` jobs reading `frames` frames on
// `processors` processors with the user's `limit` (0: none): at least one.
long long workers_for(std::size_t job_count, std::int64_t frames, long long processors, long long limit,
                      std::int64_t frames_per_worker = FRAMES_PER_WORKER);

// ---- FFT geometry ------------------------------------------------------------------

// Writes the usable band and the raster channels with their FFT slots of one
// recording into `parameters` (needs `analysis_name`, `fft_resolution_hz`
// and, outside medium wave, `khz_per_channel`). Keys stored before a refusal stay.
// A rate or centre frequency outside what the recording readers take
// (sdr_wav_header's bounds) is refused before any arithmetic.
Check build_geometry(Record& parameters, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                     int num_iq_channels, const std::string& file_format);

// ---- recordings and the document path ------------------------------------------------

// The first control character (U+0000..U+001F, U+007F) of a name, told as
// "a line break (U+000A)", "a tab (U+0009)", "a control character (U+001B)";
// none when the name holds none. A recording whose name holds one is not
// imported (its name goes into the document's name, the logs and lists,
// which are kept one line an entry), nor is a document given such a name.
std::optional<std::string> control_character_in(std::string_view name);

// Readable recordings of `path_list` as file entries in start-date order;
// (none, message) when none is readable or a DDC continuation misses its predecessor.
// Every path skipped as no readable recording, or as one whose name holds a
// control character, is added to `skipped` (when given) as "<path>: <reason>",
// the path on one line (user_text::one_line).
std::pair<std::optional<FileList>, std::string> scan_recordings(const std::vector<std::string>& path_list,
                                                                const Record& advanced_settings,
                                                                std::vector<std::string>* skipped = nullptr);

// Path of the analysis document of a non-empty file list: the first generated
// name at which no regular file stands.
std::filesystem::path analysis_file_path(const FileList& file_list, const Record& parameters);
// The same with the test of a generated name given: `usable(path)` answers
// whether that name may be taken (it is called in name order until it says yes).
std::filesystem::path analysis_file_path(const FileList& file_list, const Record& parameters,
                                         const std::function<bool(const std::filesystem::path&)>& usable);
// The longest document name (bytes, ".orl" included): the longest file name
// (255 bytes) less what the longest overview page
// ("_analysis_10k_cc_ch1_logs.png" in place of ".orl") adds to it.
inline constexpr std::size_t DOCUMENT_NAME_MAX = 230;
// The first of <folder>/<base><tail>.orl, <base><tail>_1.orl,
// <base><tail>_2.orl, ... that `usable` accepts, asked in that order: the
// numbering of every document name. Where a name would be longer than
// DOCUMENT_NAME_MAX, `base` is cut on a character's boundary so that it is
// not; the tail and the number stay. A name still too long without any of
// `base` is given as it is.
std::filesystem::path numbered_document_path(const std::filesystem::path& folder, const std::string& base,
                                             const std::string& tail,
                                             const std::function<bool(const std::filesystem::path&)>& usable);

// ---- jobs ---------------------------------------------------------------------------

// What every analysis job of a run starts from.
Record build_job_template(const Record& source, std::int64_t sampling_rate_hz, double scale_factor);
// The band a reference carrier of the clock calibration must lie in: the
// recorded band less 200 Hz at each edge, both bounds inside (Hz).
std::pair<double, double> calibration_reference_band(double center_frequency_hz, double sampling_rate_hz);
// What every calibration job of a recording shares (without its "calibration"
// settings): a transform of the smallest power of two not below the rate and
// the band's low edge on its bin grid. Reads `file_format` and `advanced_settings`.
Record build_calibration_template(const Record& parameters, std::int64_t center_frequency_hz,
                                  std::int64_t sampling_rate_hz);
// Carrier window settings of an MW Carriers job.
Record carrier_job_parameters(const Record& source, std::int64_t sampling_rate_hz);
// Bytes one worker holds while it analyses a carrier window.
std::int64_t carrier_worker_bytes(std::int64_t sampling_rate_hz, const Record& source, int num_iq_channels);
// Reads ([path, first frame, count]) covering `frames` frames of a file block
// from block frame `frame_index`; none when the block does not hold them all.
std::optional<Record> chunks_spanning(const FileList& file_list, std::int64_t frame_index, std::int64_t frames);

// Date fields of records.
std::int64_t to_record_date(UtcTime t);
UtcTime from_record_date(const Record& value);

// Line dates of a file block: the first line on the grid of `time_interval_ms`
// anchored at the whole minute of the block start (moved half a line and
// 1 ms later), the last on the grid anchored two minutes after the whole
// minute of the block end, and the block frame where the first line's stretch begins.
struct LineGrid {
    UtcTime first_line;
    UtcTime last_line;
    std::int64_t frame_offset_initial = 0;
};
LineGrid line_grid(UtcTime block_start, UtcTime block_end, long long time_interval_ms, std::int64_t sampling_rate_hz);

// ---- the analysis document ---------------------------------------------------------

// The document of a run (or of a prefix of its results).
Record build_orl_document(const Record& parameters, const FileList& file_list, const std::vector<Record>& results);

// What a document's skeleton takes from the analysis results, gathered one
// result at a time (a growing live analysis keeps it up to date).
struct OrlSummary {
    Record analysis_list = Record::array();  // of the last analysis result
    std::vector<std::string> grids;          // in the order they first appear
    long long gaps = 0;                      // analysis results that start a block
    void add(const Record& result);          // anything but an analysis result is passed over
};
// The document without its rows: every grid's "data" and "averages" empty,
// the clock measurements `calibrations` in order.
Record build_orl_skeleton(const Record& parameters, const FileList& file_list, const OrlSummary& summary,
                          std::span<const Record> calibrations);
// The row of grid `grid_name` an analysis result gives the document.
Record orl_row(const Record& result, const std::string& grid_name, bool dual);
// The entry of "averages" an analysis result gives the document.
Record orl_averages(const Record& result);

using RowsByGrid = std::vector<std::pair<std::string, Record>>;  // in the order of analysis_list
// Text pieces are shared, so a row's text is encoded once and reused by
// every later document that holds the row.
using Piece = std::shared_ptr<const std::string>;
using RowTexts = std::vector<std::pair<std::string, std::vector<Piece>>>;

std::string _rows_marker(const std::string& analysis_name);
// (skeleton, rows by grid): each listed grid's "data" replaced by its marker.
std::pair<Record, RowsByGrid> split_orl_document(const Record& data);
// The skeleton's text, every plain real shortened to at most five decimals.
std::string encode_orl_skeleton(const Record& skeleton);
// One row's text, not shortened.
std::string encode_orl_row(const Record& row);
// The document text as pieces: the skeleton text with each grid's marker
// replaced by its rows. Throws std::invalid_argument for a grid without marker.
std::vector<Piece> join_orl_json(const std::string& skeleton_text, const RowTexts& row_texts);
// Puts the rows back into a parsed skeleton. Throws std::invalid_argument
// for a grid without its section.
Record& restore_orl_rows(Record& skeleton, const RowsByGrid& rows);
// The whole text of a document: one ASCII line, no final line break.
std::string dump_orl_json(const Record& data);

// ---- one import run ----------------------------------------------------------------------

// Throws record_reader::WrongShape unless a worker's `result` is one the
// document of the run of `parameters` can store: an analysis line (its date
// and new block) of the grids the run's method fills, each with a number a
// channel for its levels (both channels' where two are selected, their
// carriers in MW Carriers), or a clock measurement (its date and
// deviations); its averages and timings numbers, and no other field. Its
// index is its caller's to check.
void check_result(const Record& result, const Record& parameters);

struct PollResult {
    std::string state;      // "WAIT", "DONE", "ERROR" or "QUITTING"
    double fraction = 0.0;  // WAIT: jobs answered / jobs
    std::string text;       // DONE: document path; ERROR: message
    std::string warning;    // DONE: the automatic image export failed with this message
};

// Jobs of one file block, or the message that refuses the run.
struct Jobs {
    bool ok = true;
    std::vector<Record> jobs;
    std::string message;
};

// Automatic overview image export after a run: (document path, title,
// location name, single channels too) -> (success, image path or message).
// None set: no export.
using ImageExport = std::function<std::pair<bool, std::string>(const std::filesystem::path&, const std::string&,
                                                               const std::string&, bool)>;
void set_image_export(ImageExport image_export);

class Generator {
public:
    explicit Generator(Record parameters);
    ~Generator();
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // Checks the recordings, reserves the document name, makes every job and
    // hands them to new workers.
    Check start();
    // Takes in what the workers answered; finishes the run when all have.
    PollResult poll_result();
    // Sleeps until the next poll would end the run (every job answered, a
    // failure, a worker's end), `timeout_s` has passed or `wake` (a
    // descriptor, -1 for none) is readable; answers that come meanwhile are
    // taken in for that poll. At once when no run is going on.
    void wait(double timeout_s, int wake = -1);
    // Ends the workers; the next poll answers QUITTING.
    void cancel();
    bool is_busy() const { return _busy; }

    // Run record (read by the owner, the performance report and tests).
    Record _parameters;
    std::optional<FileList> _file_list;
    std::optional<std::filesystem::path> _data_file_path;
    std::vector<Record> _manual_calibration;
    std::vector<Record> _result_table;  // one slot per job (null until answered)
    std::size_t _jobs_done = 0;
    bool _quitting = false;
    bool _busy = false;
    long long max_threads = 0;
    long long threads_used = 0;
    long long system_cores = 0;
    std::int64_t frames_per_worker = FRAMES_PER_WORKER;  // a test may start more workers for less work
    double memory_available_gb_start = 0;
    double memory_available_gb_processing = 0;
    std::optional<process_context::Queue> _queue_processor_out;
    std::vector<import_generator_mp::ProcessingBlock> _processing_blocks;
    // The analysis window the workers take instead of each making it (none
    // when the run's jobs need none).
    process_context::SharedSegment _window_segment;
    // Recordings of the import list that start() skipped: "<path>: <reason>".
    std::vector<std::string> skipped_recordings;

    // Steps of a run, public for tests and the live analysis.
    // Jobs of one file block, indices from 0; (false, message) refuses the run.
    Jobs _create_calibration_jobs(const FileList& file_list, std::int64_t center_frequency_hz,
                                  std::int64_t sampling_rate_hz, UtcTime time_start, UtcTime time_end,
                                  std::int64_t frame_offset_initial);
    Jobs _create_analysis_jobs(const FileList& file_list, bool new_block, std::int64_t sampling_rate_hz,
                               UtcTime time_start, UtcTime time_end, std::chrono::microseconds time_step,
                               std::int64_t frame_offset_initial);
    static std::optional<Record> _carrier_window(const FileList& file_list, std::int64_t interval_first_frame,
                                                 std::int64_t frames_per_interval, std::int64_t frames);
    // Starts the workers `workers_for` allows for `job_count` jobs reading
    // `frames` frames; `window_frames` > 0 makes the analysis window of that
    // length once, for all of them.
    void _start_processes(std::size_t job_count, std::int64_t frames, std::size_t window_frames = 0);
    void _shutdown_processes();
    void _distribute_jobs(std::vector<Record> jobs);
    void _calc_perf();
    void _store_result();

    // Worker name of worker i: "_A".."_P", "AA".."AP", "BA"...
    static std::string worker_idstring(std::size_t i);
    // Worker index (in `_processing_blocks`) job n of `count` goes to among `workers`.
    static std::size_t worker_for_job(std::size_t n, std::size_t count, std::size_t workers);

private:
    // Takes the reservation of `document`: the document's own temporary,
    // held to the run's end and committed with `existing`. False when
    // another live run holds the name or it cannot be made (errno set, and
    // reservation_error_ to the writer's line).
    bool reserve(const std::filesystem::path& document, atomic_file::Existing existing);
    // Removes this run's reservation, if any (every end without a document).
    void remove_placeholder();
    std::optional<PollResult> check_workers_alive();
    // Files one answer of a worker; the run's failure text when it ends the run.
    std::optional<std::string> take_answer(Record& message);
    std::optional<std::string> failure_;       // taken in by wait(), for the next poll
    std::optional<atomic_file::AtomicFile> reservation_;  // while the run holds its name
    std::string reservation_error_;                      // why the last reservation failed
};

}  // namespace import_generator
