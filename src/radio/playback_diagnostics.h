// Playback diagnosis: a measurement of this machine against one file of the
// recording on screen (the drive alone, the real reader and the real mixer
// and resampler paced at real time, both unpaced, a skip and a file open),
// its verdict and report, the worker process that runs it, the description
// of the machine and the drive, and the text layout both diagnosis reports
// share (the session report is in playback_session_log).
//
// Results are records (`ordered_json`) with named fields, as the report and
// the verdict read them with defaults; a phase that cannot measure gives a
// record whose only field `error` says why. Times are milliseconds on the
// monotonic clock; MB is 1048576 bytes, GB 1073741824 bytes.
#pragma once

#include "base/helpers_dates.h"
#include "radio/radioInputStage.h"
#include "radio/radio_shm.h"
#include "recordings/sdr_data_file.h"
#include "runtime/process_context.h"

#include "base/json_value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace data_container {
class DataContainer;
}

namespace playback_diagnostics {

using Record = json_value::Json;
using LocalDateTime = helpers::LocalDateTime;
using radioInputStage::RadioInputStage;

// ---- text layout of both reports ---------------------------------------------

namespace text {
// Fixed point with `decimals` places (at least `width` characters, blanks on
// the left); the nearest value, a tie to the even neighbour.
std::string fixed(double value, int decimals, int width = 0);
// A whole number right-aligned in `width`.
std::string integer(std::int64_t value, int width);
// A text left-aligned in `width`; a longer one whole.
std::string left(const std::string& value, std::size_t width);
// The value's plain text: digits, the shortest real that reads back ("1.0"),
// a text as it is, "True"/"False", "None" for null.
std::string plain(const Record& value);
std::string plain_real(double value);
// "2024-03-05 07:09:02", then ".000123" when there is a fraction.
std::string plain(LocalDateTime date);
std::string plain(helpers::DateTime date);
// The same without a fraction.
std::string stamp(LocalDateTime date);

inline const std::string DOUBLE_RULE(76, '=');
inline const std::string SINGLE_RULE(76, '-');
// The rule and the two lines every report ends with.
void append_closing(std::vector<std::string>& lines);
// Lines joined by single line feeds, none after the last.
std::string join(const std::vector<std::string>& lines);
}  // namespace text

// Words of `text` (split at runs of white space) in lines of at most `width`
// characters; a longer word stands alone, unbroken. No line is empty.
std::vector<std::string> wrap(const std::string& text, std::size_t width);

// ---- the machine and the drive -------------------------------------------------

struct MountEntry {
    std::string device;
    std::string mount_point;
    std::string fs_type;
};
// The mounted file systems (/proc/self/mounts); empty where there is none.
std::vector<MountEntry> mounted_file_systems();

// `platform`, `processor`, `runtime`, `ostrela`, the cores, memory in GB and
// the processor load over 0.3 s (as far as the system tells them), and for a
// path the drive fields of _drive_info. Never fails; takes 0.3 s.
Record system_info(const std::string& file_path = {});
// `drive` (the recording's folder), `drive_free_gb` and `filesystem` of the
// mount whose mount point is the longest prefix of that folder. Never fails.
Record _drive_info(const std::string& file_path);
Record _drive_info(const std::string& file_path, const std::vector<MountEntry>& mounts);

// ---- configuration and profiles --------------------------------------------------

// What the worker receives: plain values only.
struct MeasurementConfig {
    std::string file_path;
    std::int64_t file_frames = 0;
    std::int64_t file_index = 0;
    std::int64_t file_count = 0;
    std::string file_format;
    bool is_dual_channel = false;
    Record advanced_settings;  // as the analysis holds it; null for none
    std::int64_t sampling_rate_hf_hz = 0;
    std::int64_t center_frequency_hz = 0;
    std::int64_t playback_frequency_hz = 0;
    Record sampling_rate_if_hz = 48000;  // a number, kept as given
    Record sampling_rate_af_hz = 24000;
    Record blocks_per_second = 20;
    Record prefetch_cushion_seconds = 4.0;
    std::string demodulator = "AM";
    int num_iq_channels = 1;
    std::string analysis_name;
    std::string profile = "quick";

    Record to_record() const;
    // The record of to_record; std::out_of_range or a type error for another.
    static MeasurementConfig from_record(const Record& record);
};

// How much of each phase one measurement does.
struct DiagnosisProfile {
    std::string label;
    int paced_seconds = 20;
    int capacity_seconds = 5;
    int dsp_seconds = 3;
    int raw_megabytes = 96;
    int skip_count = 3;
    int skip_seconds = 5;
    int settle_seconds = 2;
    std::optional<int> open_count;  // none: 3
};

// "quick" and "thorough", in this order.
const std::vector<std::pair<std::string, DiagnosisProfile>>& PROFILES();
inline const std::string DEFAULT_PROFILE = "quick";
// The profile of that name, or null.
const DiagnosisProfile* find_profile(const std::string& name);

inline constexpr double _DOMINANCE = 0.6;
inline constexpr std::int64_t DSP_POOL_BYTES = 134217728;
inline constexpr double OPEN_COST_NOTABLE_MS = 250;
inline constexpr double _HISTOGRAM_EDGES[] = {0.25, 0.5, 0.75, 1.0, 1.5, 3.0};
inline constexpr const char* _HISTOGRAM_LABELS[] = {"  0 -  25 %", " 25 -  50 %", " 50 -  75 %", " 75 - 100 %",
                                                    "100 - 150 %", "150 - 300 %", "over  300 %"};

// (config, none), or (none, the text to show under "Playback diagnosis").
// `player_settings` is read for "demodulator", "sampling_rate_if_hz" and
// "sampling_rate_af_hz"; `file_index` is the file the user looks at.
std::pair<std::optional<MeasurementConfig>, std::string> build_config(
    const data_container::DataContainer* dc, const Record& player_settings, const Record& blocks_per_second,
    const Record& prefetch_cushion_seconds, const std::string& profile_name = DEFAULT_PROFILE,
    std::optional<std::int64_t> file_index = std::nullopt, const std::string& analysis_name = "");
std::optional<std::size_t> _choose_file(const data_container::DataContainer& dc,
                                        std::optional<std::int64_t> file_index);

// ---- what a measurement reaches ----------------------------------------------------

// The file's own header, as the measurement uses it.
struct Header {
    std::optional<std::string> format;
    std::optional<std::string> subtype;
    std::optional<std::int64_t> sampling_rate_hz;
    int num_iq_channels = 1;
    std::optional<int> bytes_per_datavalue;
    std::optional<std::int64_t> frames;
    std::int64_t data_start_pos = 0;
    std::int64_t file_size_bytes = 0;

    std::int64_t bytes_per_frame() const { return std::int64_t(bytes_per_datavalue.value_or(0)) * 2 * num_iq_channels; }
    std::int64_t frame_count() const { return frames.value_or(0); }
    double rate() const { return double(sampling_rate_hz.value_or(0)); }
    Record to_record() const;
};

// A file read with no buffering of the program's own.
class RawFile {
public:
    virtual ~RawFile() = default;
    virtual void seek(std::int64_t offset) = 0;
    // Bytes read into `into`; 0 at the end. std::system_error on a failure.
    virtual std::int64_t read(std::span<std::byte> into) = 0;
};

// The probe input stage and the shared memory it was built with; the ring's
// and the credit's names are gone as soon as they are mapped.
struct Probe {
    Probe(radio_shm::SharedRing ring, radio_shm::PipelineCredit credit);
    radio_shm::SharedRing ring;
    radio_shm::PipelineCredit credit;
    std::unique_ptr<RadioInputStage> stage;
    ~Probe();
};

// Everything a measurement reads, times or sleeps through; tests script them.
struct MeasurementServices {
    std::function<double()> now;                  // monotonic seconds
    std::function<void(double)> sleep_until;      // until `now` reads at least this
    std::function<LocalDateTime()> local_now;     // the result's start and end
    std::function<Header(const std::string&, const Record&)> read_header;
    std::function<std::unique_ptr<Probe>(const MeasurementConfig&)> make_probe;
    std::function<std::unique_ptr<RawFile>(const std::string&)> open_raw;
    std::function<std::unique_ptr<sdr_data_file::SampleReader>(const MeasurementConfig&, const RadioInputStage&)>
        open_reader;
    // One block's signal work on the stage (the mixer and the resampler).
    std::function<void(RadioInputStage&, const sdr_data_file::Samples&)> dsp_block;
    std::function<Record(const std::string&)> system_info;

    // The machine's own.
    static MeasurementServices system();
};

// Whether the measurement is to stop; empty: never.
using CancelEvent = std::function<bool()>;
using Progress = std::function<void(const std::string&)>;

// ---- the measurement ----------------------------------------------------------

// The header of the file through the recording readers.
Header read_header(const std::string& file_path, const Record& advanced_settings);
// The probe: a ring, a credit of depth 3 and an input stage set up as
// playback sets one up, tuned to the configuration's playback frequency.
std::unique_ptr<Probe> _geometry(const MeasurementConfig& config);
// The reader playback's input stage builds, with its read-ahead arguments.
std::unique_ptr<sdr_data_file::SampleReader> _open_reader(const MeasurementConfig& config,
                                                          const RadioInputStage& stage);
// The input stage's own work on one block read from the recording.
void _dsp_block(RadioInputStage& stage, const sdr_data_file::Samples& block);
// "RM_STREAM", ... or the value in digits.
std::string _resample_mode_name(int mode);
// The measurement's `geometry` record of the probe after its set-up.
Record _geometry_record(const RadioInputStage& stage, const Header& header);

Record _stats(std::vector<double> values);
Record _regions(std::int64_t frames, std::int64_t block_frames, double sample_rate_hz,
                const DiagnosisProfile& profile);
Record _histogram(const std::vector<double>& values, double budget_ms);

Record _phase_raw_read(const MeasurementConfig& config, const Header& header, int megabytes,
                       const CancelEvent& cancel_event, const MeasurementServices& services);
Record _phase_paced(const MeasurementConfig& config, RadioInputStage& stage, const Header& header,
                    std::int64_t start_frame, const DiagnosisProfile& profile, const Progress& progress,
                    const CancelEvent& cancel_event, const MeasurementServices& services,
                    std::int64_t buffer_frames);
Record _phase_capacity(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                       std::int64_t bytes_per_frame, std::int64_t start_frame, const DiagnosisProfile& profile,
                       const CancelEvent& cancel_event, const MeasurementServices& services);
Record _phase_dsp(const MeasurementConfig& config, RadioInputStage& stage, const Header& header,
                  const DiagnosisProfile& profile, const CancelEvent& cancel_event,
                  const MeasurementServices& services);
Record _phase_skips(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                    std::int64_t start_frame, const DiagnosisProfile& profile, const CancelEvent& cancel_event,
                    const MeasurementServices& services);
Record _phase_open(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                   std::int64_t bytes_per_frame, const DiagnosisProfile& profile, const CancelEvent& cancel_event,
                   const MeasurementServices& services);

// `headline`, `notes` and the three factors of a finished result.
Record _verdict(const Record& result);

// The measurement with the configuration's profile: the result, or none when
// the cancel event stopped it. Errors pass to the caller (a header without a
// sampling rate or value width is one, naming the file and its format).
std::optional<Record> measure(const MeasurementConfig& config, const Progress& progress,
                              const CancelEvent& cancel_event = {},
                              const MeasurementServices& services = MeasurementServices::system());
std::optional<Record> measure(const MeasurementConfig& config, const DiagnosisProfile& profile,
                              const Progress& progress, const CancelEvent& cancel_event,
                              const MeasurementServices& services);

// ---- the report --------------------------------------------------------------

std::string format_report(const MeasurementConfig& config, const Record& result);
std::string _stat_line(const Record& stats);

// ---- the worker process ---------------------------------------------------------

// Worker kind of the measurement.
inline constexpr const char* WORKER_KIND = "playback_diagnosis";

// Entry of the worker: below-normal priority, the measurement, then exactly
// one final message on `queue` after its ["PROGRESS", text] messages:
// ["RESULT", report, headline], ["CANCELLED"] or ["ERROR", text]. The queue
// is flushed before it returns. `cancelled` is the cancel event.
void run_worker(const MeasurementConfig& config, process_context::Queue& queue, const CancelEvent& cancelled,
                const DiagnosisProfile* profile = nullptr,
                const MeasurementServices& services = MeasurementServices::system());

}  // namespace playback_diagnostics
