// The input stage process: reads the recording, mixes the tuned channel down,
// resamples it to the IF rate and cuts dated, overlapping IF blocks into the
// shared ring, which it sends on under the pipeline credit.
//
// The stage object's fields are public: the playback measurement builds a
// stage of its own to read the geometry `player_setup` works out.
#pragma once

#include "devices/radio_live_source.h"
#include "dsp/soxr_resampler.h"
#include "radio/radio_messages.h"
#include "radio/radio_shm.h"
#include "radio/sample_buffer.h"
#include "recordings/radio_iq_writer.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/process_context.h"

#include "base/json_value.h"

#include <complex>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace radioInputStage {

using Queue = process_context::Queue;
using Record = json_value::Json;
using Date = radio_messages::Date;
using Sample = std::complex<float>;

// One file of the recording being played; the terminator entry has no path
// and dates the recording's end.
struct PlaybackFile {
    std::optional<std::string> path;
    Date date{};
    std::int64_t frames = 0;
    std::string file_format;

    // From a file list entry {"path", "date" (microseconds, or null),
    // "frames", "file_format"}.
    static PlaybackFile from_record(const Record& entry);
};

// A command for the player loop: "START" or "HALT" with its option words.
struct Command {
    std::string command;
    std::vector<std::string> options;
};

class RadioInputStage {
public:
    // how HF samples are brought to the IF rate; the stage streams
    enum ResampleMode { RM_STREAM = 0, RM_BLOCK_SOXR = 1, RM_BLOCK_POLYPHASE = 2, RM_DUMMY = 3 };
    // where the two channels of a dual-channel input are summed
    enum CombineMode { CM_PREMIX = 0, CM_POSTMIX = 1 };
    // precision of the signal path
    enum DataResolution { DR_FLOAT = 0, DR_DOUBLE = 1 };

    static constexpr ResampleMode resample_mode = RM_STREAM;
    static constexpr DataResolution data_resolution = DR_FLOAT;
    // element type of the IF blocks in the ring
    static constexpr radio_shm::DType c_type = radio_shm::DType::complex64;
    // blocks the player loop prepares ahead, and the credit's depth
    static constexpr int pipeline_depth = 3;
    static constexpr double PREFETCH_CUSHION_SECONDS = 4.0;
    static constexpr int PREFETCH_BUFFER_COUNT = 16;
    static constexpr std::int64_t PREFETCH_MAX_BYTES = 268435456;
    static constexpr int LIVE_CHUNKS_PER_BLOCK = 4;
    static constexpr double RESUME_HEARD_DELAY_S = 1.0;
    static constexpr double HALT_STARVED_GRACE_SECONDS = 0.3;
    static constexpr double STALL_REPORT_MS = 50.0;
    static constexpr double STALL_MIN_INTERVAL_SECONDS = 0.04;
    static constexpr double RAM_SWEEP_INTERVAL_SECONDS = 1.0;
    // Longest wait for credit that a request put also ends.
    static constexpr double CREDIT_WAIT_SECONDS = 0.1;
    static constexpr double OVERFLOW_REPORT_INTERVAL_SECONDS = 1.0;
    static constexpr double RETENTION_RELEASE_TIMEOUT_SECONDS = 0.5;
    static constexpr double LIVE_LENGTH_CACHE_SECONDS = 0.25;
    // most I/Q one pass drains, so that a source faster than real time never
    // keeps the loop from its requests; the rest waits for the next pass
    static constexpr double PUMP_MAX_SECONDS_PER_PASS = 1.0;
    // least seconds between two reports of failing live reads
    static constexpr double READ_FAILURE_REPORT_INTERVAL_SECONDS = 1.0;

    // Opens nothing and starts nothing. `data_ring` may be null: every block
    // then travels in its record.
    RadioInputStage(Queue queue_in, Queue queue_data_out, Queue queue_info, radio_shm::SharedRing* data_ring,
                    radio_shm::PipelineCredit* credit, std::optional<int> combine_mode = std::nullopt);
    ~RadioInputStage();
    RadioInputStage(const RadioInputStage&) = delete;
    RadioInputStage& operator=(const RadioInputStage&) = delete;

    // ---- loop and requests
    void run();
    // Between two passes of the loop: file playback held by the credit waits
    // for the next block heard; otherwise a short sleep.
    void pause_between_passes();
    void _add_command(const std::string& command, std::vector<std::string> options = {});
    void process_request_start(const Record& request);
    void process_request_halt(const Record& request);
    void process_request_phasing(const Record& request);
    void process_request_recording(const Record& request);
    void process_request_adjust(const Record& request);
    void process_request_release_ram(const Record& request);
    void process_request_tune(const Record& request);
    void process_request_reset(const Record& request);
    void process_request_test(const Record& request);
    void process_request_end(const Record& request);

    // ---- playback start and geometry
    void player_setup();
    std::optional<std::int64_t> resume_read_position(const Record& request_file_list) const;
    std::int64_t resume_window_frames() const;
    bool is_current_file(const std::optional<std::string>& path) const;

    // ---- player loop
    void player();
    bool halt_starved_stream();
    bool prepare_data();
    void report_stall(double elapsed_ms);
    void reset();
    // A halt that closes files: the capture and its recording end, then the reader.
    void close_current_file();
    // The reader only; the capture runs on.
    void close_playback_file();
    void clear_downsample_buffer();

    // ---- reading the recording
    bool prepare_data_file();
    std::unique_ptr<sdr_data_file::SampleReader> open_data_file(const std::string& file_path);
    void report_prefetch_cushion(const sdr_data_file::SampleReader& reader);
    void use_current_file(const std::string& file_path);
    sdr_data_file::Samples read_block_normal(const std::string& file_path, std::int64_t offset,
                                             std::int64_t num_frames);
    sdr_data_file::Samples read_block_split(const std::string& file_path1, const std::string& file_path2,
                                            std::int64_t offset1, std::int64_t num_frames1,
                                            std::int64_t num_frames2);
    std::vector<std::span<Sample>>& split_destination(std::size_t frame_count);
    // One or two channel arrays. A one-channel block is the frames themselves,
    // which the mix-down then changes in place.
    std::vector<std::span<Sample>> split_channels(const sdr_data_file::Samples& data_array);

    // ---- mix-down, resampling and IF blocks
    void process_datablock(std::vector<std::span<Sample>> channels, Date date);
    void process_datablock_inner(std::vector<std::span<Sample>>& channels, Date date);
    // One block's signal work: the channels mixed down, resampled to the IF
    // rate and combined; the oscillator and the resamplers move on. A
    // one-channel block is mixed in place.
    std::vector<Sample> mix_and_resample(std::vector<std::span<Sample>>& channels);
    std::vector<Sample> resample_stream(std::span<const Sample> data_iq_shift, soxr_resampler::IqResampler& resampler);
    // (slot, length, payload) of the block made of the parts in order
    std::tuple<std::int64_t, std::int64_t, std::optional<std::vector<Sample>>> store_block(
        std::span<const std::span<const Sample>> parts);

    // ---- live capture: one source, kept across requests while its settings stay
    bool ensure_capture(const Record& live_settings);
    bool open_live_source(const Record& live_settings);
    bool start_capture_stream();
    // Every pass: takes every block the source has, records it, plays what playback has room for.
    void pump_capture();
    // The only reader of the source; records the block before handing it out.
    std::optional<radio_live_source::Block> take_live_block();
    void write_live_block(const radio_iq_writer::Channels& channels);
    bool prepare_data_live();
    void report_overflows(const std::optional<Record>& status);
    void report_gps_lock(const std::optional<Record>& status);
    void close_capture();
    // The canonical texts of live settings and recording settings.
    static std::pair<std::string, std::string> capture_config_of(const Record& live_settings,
                                                                 const Record& recording_settings);

    // ---- live recording
    bool open_iq_writer();
    std::optional<std::string> start_iq_writer();
    void close_iq_writer();
    void report_new_recording_files();
    // Writer-thread side of retention: playback's file list, and letting go of a file.
    std::vector<std::filesystem::path> retention_file_list();
    bool release_for_retention(const std::filesystem::path& path);
    // Stage side: lets go of the file the writer thread asked for.
    void serve_retention_release();

    // ---- following a recording that is being written
    bool is_being_written(const std::optional<std::string>& path) const;
    std::optional<std::int64_t> live_recording_frames();
    void forget_live_recording_frames();
    bool recording_extended();
    bool adopt_missed_files();
    std::optional<PlaybackFile> last_listed_file() const;
    std::vector<std::string> writer_files_after(const std::string& path) const;
    void adopt_rotated_file(const std::string& path);
    std::optional<std::int64_t> rotated_from_index(const std::string& path) const;
    std::optional<sdr_wav_header::SdrWavHeader> recording_file_header(const std::optional<std::string>& path) const;
    std::int64_t recording_file_frames(const std::optional<std::string>& path) const;
    bool recording_is_ahead() const;
    bool recording_continues_here();
    bool wait_for_recording();

    // ---- the RAM analysis buffer
    void release_deleted_ram_files();
    void release_emptied_ram_pool();

    // ---- clocks: wall clock for grace times and rate limits, monotonic for
    // durations and sweeps (seconds); tests replace them
    std::function<double()> wall_clock;
    std::function<double()> monotonic_clock;

    // ---- fields
    Queue queue_in, queue_data_out, queue_info;
    radio_shm::SharedRing* data_ring = nullptr;
    radio_shm::PipelineCredit* credit = nullptr;
    int combine_mode = CM_PREMIX;
    std::map<std::string, std::function<void(const Record&)>> request_map;
    std::vector<Command> command_queue;
    bool quit_requested = false;
    std::string state_machine = "IDLE";
    Record player_settings = Record::object();
    std::vector<radio_messages::DataBlock> dataset_buffer;
    sample_buffer::ChunkBuffer<Sample> downsample_buffer;
    std::vector<std::span<const Sample>> block_parts_;  // the next block's pieces of the held arrays
    std::optional<Date> downsample_head_date;
    bool capture_active = false;
    bool playback_from_file = true;
    bool playback_waiting_for_data = false;
    Record test = false;
    double phase = 0;
    std::complex<double> phase_rotation{1.0, 0.0};
    double balance_a = 0.5;
    double balance_b = 0.5;
    std::optional<std::pair<double, bool>> retune_pending;
    double oscillator_frequency = 0;
    double oscillator_real = 1.0;
    double oscillator_imag = 0.0;
    std::int64_t request_id = 0;
    Record advanced_settings = nullptr;
    double sample_rate_hf = 0, sample_rate_if = 0, sample_rate_af = 0, blocks_per_second = 0;
    long long effective_sample_rate_hf = 0, effective_sample_rate_if = 0;
    std::int64_t samples_per_block_hf = 0, samples_per_block_if = 0, samples_per_block_af = 0;
    std::int64_t samples_per_block_if_full = 0, samples_per_block_live = 0;
    std::int64_t overlap_size_if = 0, overlap_size_af = 0, overlap_size_hf_block_mode = 0;
    std::optional<soxr_resampler::IqResampler> resampler_a, resampler_b;
    std::int64_t prefetch_data_size = 0;
    double prefetch_cushion_requested_seconds = 0.0;
    std::optional<std::pair<double, double>> prefetch_cushion_reported;
    std::vector<PlaybackFile> file_list;
    std::int64_t file_list_index = 0;
    std::int64_t file_offset = 0;
    std::optional<std::int64_t> file_frame_count;
    std::string file_format;
    bool is_dual_channel = false;
    Date current_file_date{};
    std::optional<std::string> current_file_path;
    std::unique_ptr<sdr_data_file::SampleReader> current_file_handle;
    std::int64_t block_count = 0;
    std::optional<std::vector<std::span<Sample>>> split_buffers;
    std::optional<double> halt_pending_since;
    double stall_read_ms = 0.0, stall_dsp_ms = 0.0;
    bool stall_reopened = false;
    double stall_last_sent = 0.0;
    std::int64_t stall_suppressed = 0;
    double ram_sweep_time = 0.0;
    bool ram_release_requested = false;

    // live capture and its recording
    std::function<std::unique_ptr<radio_live_source::Source>(const Record&)> source_factory;
    std::unique_ptr<radio_live_source::Source> live_source;
    bool capture_is_new = false;
    std::optional<std::pair<std::string, std::string>> capture_config;
    std::int64_t overflow_reported = 0;
    double overflow_last_sent = 0.0;
    std::optional<bool> gps_locked_reported;
    double read_failure_last_sent = 0.0;
    // the stage's own writer, or the live source's monitored recording
    std::shared_ptr<radio_iq_writer::StageWriter> iq_writer;
    bool recording_continues_session = false;
    std::optional<std::string> live_length_path;
    std::int64_t live_length_frames = 0;
    double live_length_taken = 0.0;

private:
    // the end of a recording or a failed read: everything dropped, then the report
    bool end_playback(const char* type, const std::string& text);
    // runs a read; a reader's failure ends playback with its report (false)
    bool read_guarded(const std::function<void()>& read, const std::string& file_path);

    void set_current_file_path(std::optional<std::string> path);
    void play_live_block(const radio_live_source::Block& block);
    // The writer thread's copy of the paths of file_list.
    void sync_retention_paths();
    void halt_for_retention(const std::string& path);

    std::vector<std::vector<Sample>> split_storage_;  // behind split_buffers
    std::vector<std::vector<Sample>> live_storage_;   // a live block the mixer may change

    // Shared with the writer thread: playback's file list and open file, and
    // the retention request the stage loop serves.
    std::mutex retention_lock_;
    std::condition_variable retention_cv_;
    std::vector<std::filesystem::path> retention_paths_;
    bool retention_from_file_ = false;
    std::optional<std::string> retention_current_;
    std::optional<std::string> retention_release_path_;
    bool retention_release_done_ = true;
    std::thread::id stage_thread_ = std::this_thread::get_id();
    std::vector<Sample> channel_b_if_;                // channel B at IF rate (postmix)
};

// Body of the input stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_data_out, Queue queue_info, const Record& ring_descriptor,
           radio_shm::PipelineCredit credit, std::optional<int> combine_mode = std::nullopt);

}  // namespace radioInputStage
