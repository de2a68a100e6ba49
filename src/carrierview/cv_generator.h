// Carrier-view generation runs: the jobs of a time range, a pool of worker
// processes sized by cores and memory, and the poll that collects the rows.
#pragma once

#include "analysis/cv_diversity_store.h"
#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "carrierview/cv_generator_mp.h"
#include "carrierview/cv_rows.h"
#include "carrierview/cv_tiles.h"
#include "carrierview/cv_tools.h"

#include "base/json_value.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace analysis_interface {
class InterfaceBase;
}

namespace cv_generator {

using Record = json_value::Json;
using DateTime = cv_tools::DateTime;

inline constexpr double POLL_DELAY_S = 1.0;
inline constexpr double STORE_POLL_DELAY_S = 0.05;
inline constexpr double STORE_TIME_BUDGET_S = 0.2;
// Views of more grey pixels than this are encoded off the GUI thread.
inline constexpr std::size_t ENCODE_OFF_THREAD_PIXELS = 1 << 20;
inline constexpr std::int64_t WORKER_BASELINE_BYTES = 67108864;
inline constexpr std::int64_t BYTES_PER_INPUT_SAMPLE = 56;
inline constexpr std::int64_t BYTES_PER_INPUT_SAMPLE_SECOND_CHANNEL = 24;
inline constexpr double MEMORY_RESERVE_FRACTION = 0.1;
inline constexpr std::int64_t MEMORY_RESERVE_MIN_BYTES = 1073741824;
inline constexpr int WAVE_JOBS_PER_WORKER = 24;
inline constexpr double CPU_WATCH_INTERVAL_S = 5.0;
inline constexpr double CPU_BUSY_FRACTION = 0.9;
inline constexpr double CPU_STARVED_SHARE = 0.25;
inline constexpr double FILE_GAP_SECONDS = 5.0;
inline constexpr const char* NOTHING_TO_ADD =
    "Nothing to add: the recording does not reach beyond the time range of the carrier view.";
inline constexpr const char* KEEP_AWAKE_REASON = "carrierview";

// Throws record_reader::WrongShape unless a worker's `result` holds a row of
// `channels` channels for each of `rows` frequencies, every row `width`
// wide (set to the first result's width when none is known yet), and its
// times.
void check_result(const Record& result, std::size_t rows, std::size_t channels, std::optional<std::size_t>& width);

// A closed time range of a run.
struct TimeRange {
    DateTime begin;
    DateTime end;
};

// The owner's answer to ("get_frequency_offset", [kHz, date text]): Hz.
using Callback = std::function<Record(const std::string& command, const Record& value)>;
// (success, message); the message is empty on success.
using StartAnswer = std::pair<bool, std::string>;

// Read window of one row: paths, first frames, frame counts.
struct WindowReads {
    std::vector<std::string> paths;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> frames;
};
// The window is not all there (a later one may be).
struct WindowMissing {};
// The window runs off the end of the recording, as every later one will.
struct RecordingEnds {};
using WindowAnswer = std::variant<WindowReads, WindowMissing, RecordingEnds>;

// What a growing run keeps.
struct _Growth {
    static constexpr double PLANNED_SHARE = 0.6;

    std::string datakey;
    // The view's rows over the run's own copy of its entry; the stored entry
    // is brought up to date when the growth ends.
    std::shared_ptr<cv_rows::CarrierViewRows> rows;
    DateTime next_date;
    std::size_t rows_stored = 0;
    bool finishing = false;
    double _job_seconds = 0;
    std::int64_t _jobs_timed = 0;
    std::optional<double> _last_increment_at;
    std::optional<double> _increment_interval_s;

    // Times one finished job from its `perf` record.
    void job_done(const Record& perf);
    // An increment of jobs arrived at monotonic time `now` (seconds).
    void increment_arrived(double now);
    // Workers that get `pending_jobs` done in PLANNED_SHARE of the interval
    // between increments; none (no limit) until both are measured.
    std::optional<int> workers_needed(std::size_t pending_jobs) const;
};

class Generator {
public:
    Generator(const data_container::DataContainer& data_container, info_data::InfoData& info_data,
              Callback callback_func);
    ~Generator();
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    bool is_busy() const { return _busy; }
    // Refused (false) while a run is under way.
    bool set_data_container(const data_container::DataContainer& data_container);
    void cancel();

    // The player's diversity setting as the pair of complex weights the
    // selection "combined" is drawn with from now on; (1, 1) at the start.
    using CombinerWeights = std::pair<std::complex<double>, std::complex<double>>;
    void set_combiner_weights(const CombinerWeights& weights) { _combiner_weights = weights; }
    const CombinerWeights& combiner_weights() const { return _combiner_weights; }

    // Channels in kHz as they are held (integers where whole).
    StartAnswer start(const std::string& active_analysis_name, const std::vector<Record>& frequencies_khz,
                      const Record& parameters, const TimeRange& time_range, const std::string& output_path,
                      const std::string& qth_name, bool background);
    StartAnswer start_extension(const std::string& active_analysis_name, const std::string& datakey,
                                const TimeRange& time_range, const std::string& output_path,
                                const std::string& qth_name, bool background);
    // --- growing runs (one channel, no end) ---
    // Starts the growing run of the view under `datakey` from `time_begin`
    // on, continuing a view stored there after its last row.
    void start_growing(const std::string& active_analysis_name, const Record& frequency_khz, const Record& parameters,
                       DateTime time_begin, const std::string& datakey);
    // Takes a newer container with the jobs of the windows recorded since;
    // false (not taken) without a growing run or while it finishes.
    bool extend(const data_container::DataContainer& data_container);
    // Rows of the growing run not stored yet.
    std::size_t rows_pending() const;
    // No more increments: DONE once the jobs there are are stored.
    void finish();
    bool is_growing() const { return _growth.has_value(); }

    // ["WAIT", fraction, delay], ["DONE_FROMSTORAGE", name, keys], ["QUITTING"],
    // ["GREW", name, datakey, first_row, count, delay] (a growing run stored rows),
    // ["ERROR", text] (a worker crashed: fatal), ["READ_ERROR", "<path>:
    // <reason>"] (a recording file could not be read: the run has ended, the
    // owner tells the user).
    Record poll_result();

    // Whether the run is held up by a busy machine (its workers starved).
    bool waiting_for_cpu() const { return _waiting_for_cpu; }
    // Logical processors a background run leaves to the rest of the machine.
    static int background_reserved_cores(int cores);
    // The CPU watch's decision: the machine busy (0..1) and the workers'
    // share of one core each (0..1) below what they could have.
    static bool starved(double busy, double share);

    // Job geometry of the run's parameters and container.
    Record _job_geometry() const;
    // Appends the jobs of the rows from `date` on, a row apart, before
    // `date_end` (none: no end); answers the first row's date not added.
    DateTime _build_jobs(DateTime date, std::optional<DateTime> date_end);
    WindowAnswer _window_reads(DateTime start, std::int64_t frames_to_read) const;
    bool _hole_after(std::size_t index) const;
    const std::vector<Record>& jobs() const { return _jobs; }

    // --- storing a finished run ---
    // A new entry of a channel of the run: its settings, no rows.
    Record _new_entry(const Record& frequency_khz, DateTime time_end) const;
    // Rows object over an entry.
    std::unique_ptr<cv_rows::CarrierViewRows> _rows_of(Record& entry) const;
    // Adds rows start..stop of the index'th channel (`rows`: its row records
    // of the whole job table; their diversity records are taken) to `stored`.
    void _append_run_rows(cv_rows::CarrierViewRows& stored, std::size_t index, std::vector<Record>& rows,
                          std::size_t start, std::size_t stop);
    // The diversity records of rows of the index'th channel (taken out of
    // `rows`) with each job's SDR offset; none unless every row has one.
    using DiversityData = std::pair<std::vector<cv_diversity_store::Payload>, std::vector<double>>;
    static std::optional<DiversityData> _diversity_rows(std::size_t index, std::span<const Record> jobs,
                                                        std::span<Record> rows);
    // SNR weights (0..1) of rows of a channel under the analysis's contrast.
    std::vector<double> _snr_list(const Record& frequency_khz, std::span<const DateTime> date_list,
                                  const std::string& iq_channel_selection, std::span<const double> row_snrs_db) const;
    std::unique_ptr<analysis_interface::InterfaceBase> _create_analysis_interface(
        const std::optional<std::string>& analysis_name = std::nullopt) const;

    // --- pictures of stored views (any generator, running or not) ---
    // The selections a view can be shown in, the default first.
    std::vector<std::string> get_available_iq_channel_selections(const std::string& analysis_name,
                                                                 const std::string& datakey);
    // The view's rows over a snapshot of its entry.
    std::shared_ptr<const cv_rows::CarrierViewRows> stored_rows(const std::string& analysis_name,
                                                                const std::string& datakey);
    // What a selection of the view is drawn from: its stored rows, or for
    // "combined" a new CombinedView over them with the weights now in force
    // and the analysis's contrast.
    cv_tiles::ViewRows _drawn_rows(const std::string& analysis_name, const std::string& datakey,
                                   const std::string& iq_channel_selection);
    // The on-screen pictures (drawn in `pool` when given: poll them); none
    // when the view cannot be drawn (the reason goes to the debug output).
    std::unique_ptr<cv_tiles::CarrierViewTiles> carrier_view_tiles(
        const std::string& analysis_name, const std::string& datakey, bool enable_snr,
        const std::optional<std::string>& iq_channel_selection = std::nullopt,
        multiprocessing_pool::Pool* pool = nullptr);
    bool has_xray_support(const std::string& analysis_name, const std::string& datakey);
    int _get_image_version(const std::string& analysis_name, const std::string& datakey);
    // The colour scheme in force (gui/export_color_scheme_selection).
    static Record _current_color_scheme();
    // The view at its own resolution; the last one composed is kept.
    const cv_compose::Image& _get_master_rgba(const std::string& analysis_name, const std::string& datakey,
                                              bool enable_snr,
                                              const std::optional<std::string>& iq_channel_selection = std::nullopt);
    // The view at one zoom over its hour lines, RGB.
    cv_compose::Image _compose_pil_image(const std::string& analysis_name, const std::string& datakey,
                                         double base_frequency_zoom, double zoom_x, int zoom_y, bool enable_snr,
                                         const std::optional<std::string>& iq_channel_selection);
    cv_compose::Image _compose_pil_image_v1(const std::string& analysis_name, const std::string& datakey,
                                            double base_frequency_zoom, double zoom_x, int zoom_y);
    // What _compose_pil_image draws at all three zooms 1 (a pixel per bin, a
    // line per row), taken from a copy of the entry and the colour scheme
    // made now: the function may then run on any thread, once. "combined"
    // is refused (std::invalid_argument): it needs the analysis.
    std::function<cv_compose::Image()> full_size_composer(const std::string& analysis_name,
                                                          const std::string& datakey, bool enable_snr,
                                                          const std::string& iq_channel_selection);

    // --- image export ---
    // Writes the pages of a stored view into `export_dir`: (true, the main
    // page's path). Errors pass to the caller.
    std::pair<bool, std::string> export_image(const std::string& active_analysis_name, const std::string& datakey,
                                              const std::string& export_dir, const Record& frequency_khz,
                                              const std::string& qth_string, bool enable_snr,
                                              const std::optional<std::string>& iq_channel_selection = std::nullopt,
                                              bool individual_channels = true);
    bool _export_image(const std::string& active_analysis_name, const std::string& datakey,
                       const std::string& image_path, const Record& frequency_khz, const std::string& qth_string,
                       bool enable_snr, const std::optional<std::string>& iq_channel_selection);
    // The automatic export of the index'th channel of a finished run.
    void _export_generated_images(std::size_t index);
    // "Carrier view image not written: <path>: <reason>" of the run's first
    // failed automatic export; storing goes on without it.
    std::optional<std::string> export_message;

    std::optional<std::string> extended_datakey;
    std::optional<std::string> current_analysis_name;
    std::string output_path;
    std::string qth_name;
    std::int64_t max_threads = 0;
    int threads_used = 0;
    int system_cores = 0;
    bool is_background = false;
    double memory_available_gb_start = 0;
    double memory_available_gb_processing = 0;
    std::int64_t measured_bytes_per_worker = 0;
    // Worker kind the pool starts; tests put a registered stand-in here.
    std::string worker_kind = cv_generator_mp::WORKER_KIND;

private:
    CombinerWeights _combiner_weights{1.0, 1.0};

    struct Extension {
        std::string datakey;
        Record entry;  // as filed when the run started
        std::size_t head_rows = 0;
    };

    void _begin_run(const std::string& active_analysis_name, const Record& parameters, const TimeRange& time_range);
    StartAnswer _start_jobs(bool background);
    double _get_frequency_offset(const Record& norm_frequency_khz, DateTime date) const;
    std::int64_t _available_bytes() const;
    std::int64_t _estimated_worker_bytes() const;
    std::int64_t _bytes_per_worker() const;
    int _affordable_workers() const;
    int _core_limit(bool background);
    void _spawn_worker();
    void _start_processes(std::int64_t sample_num_input, bool background);
    std::int64_t _measured_bytes_per_worker() const;
    void _adapt_pool();
    int _pool_target() const;
    void _shutdown_processes();
    double _workers_cpu_seconds();
    void _watch_cpu();
    void _dispatch_wave(bool first = false);
    std::optional<Record> _collect_results();
    std::optional<Record> _dead_worker();
    Record _poll_storing();
    Record _poll_growth();
    void _append_rows(std::size_t first, std::size_t count);
    void _end_growth();
    void _append_rows_of(cv_rows::CarrierViewRows& stored, std::size_t index, std::span<Record> rows,
                         std::size_t first_job);
    // Builds the view of the index'th channel; its pictures are encoded
    // until it is filed (_file_pending), in the background when large.
    void _store_result(std::size_t index);
    bool _pending_ready() const;
    void _file_pending();
    // The view an extending run stores, bound to `entry`: the old rows with
    // the run's before and after them.
    std::unique_ptr<cv_rows::CarrierViewRows> _extended_rows(std::size_t index, std::vector<Record>& rows,
                                                             Record& entry);
    void _calc_perf();
    cv_tools::TimeRange key_range() const;

    std::vector<Record> _frequencies_khz;
    std::vector<std::string> _target_datakeys;
    std::vector<std::string> _datakeys;
    std::optional<Record> _parameters;
    std::optional<TimeRange> _time_range;
    std::vector<Record> _jobs;
    std::size_t _jobs_done = 0;
    std::optional<std::vector<std::optional<Record>>> _result_table;
    std::optional<std::size_t> _row_width;  // of the run's first result
    bool _storing = false;
    std::size_t _stored_count = 0;
    std::unique_ptr<analysis_interface::InterfaceBase> _analysis_interface;
    struct MasterKey {
        std::string analysis_name;
        std::string datakey;
        std::size_t rows = 0;
        bool enable_snr = true;
        std::string iq_channel_selection;
        Record color_scheme;
        std::optional<cv_diversity::Weights> combiner_weights;  // "combined" only
        bool operator==(const MasterKey&) const = default;
    };
    std::optional<std::pair<MasterKey, cv_compose::Image>> _master_rgba_cache;
    std::optional<_Growth> _growth;
    // A channel's view built and waiting for its pictures.
    struct PendingStore {
        std::size_t index = 0;
        std::unique_ptr<Record> entry;
        std::future<std::vector<std::pair<std::string, std::string>>> images;
        std::shared_ptr<const std::string> data_file;  // its diversity file, kept by saves until filed
    };
    std::optional<PendingStore> _pending_store;
    Record& _entry(const std::string& analysis_name, const std::string& datakey);
    std::vector<cv_generator_mp::ProcessingBlock> _processing_blocks;
    std::vector<std::string> _block_ids;
    std::optional<process_context::Queue> _queue_processor_out;
    // The window the pool's workers share; none where no segment could be made.
    std::optional<process_context::SharedSegment> _shared_window;
    bool _quitting = false;
    bool _busy = false;
    std::optional<Extension> _extension;
    const data_container::DataContainer* _data_container;
    Callback _callback_func;
    std::map<std::int64_t, std::size_t> _block_of_job;
    std::set<std::size_t> _blocks_measurable;
    std::size_t _jobs_dispatched = 0;
    std::size_t _wave_size = 0;
    std::int64_t _sample_num_input = 0;
    int _core_target = 0;
    // Last sample of the CPU watch: monotonic seconds, the workers' CPU
    // seconds, the machine's total and idle CPU seconds.
    struct CpuSample {
        double time = 0;
        double workers = 0;
        double total = 0;
        double idle = 0;
    };
    std::optional<CpuSample> _cpu_sample;
    bool _waiting_for_cpu = false;
    Record* current_carrierview_datastorage = nullptr;
    info_data::InfoData& _info_data;
};

}  // namespace cv_generator
