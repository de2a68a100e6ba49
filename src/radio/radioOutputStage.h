// The output stage process: takes the processing stage's audio blocks through
// the output bandpass, the AGC, fades, limiter, volume and balance, plays them
// on the sound device (or the timer-paced stream), gives each block's pipeline
// credit back when the device takes it, reports the date being heard, the
// AGC gain and blackouts, copies the audio for a tablet and the auxiliary
// output, and records it to WAV on request.
//
// Three threads: the loop thread (requests, block path, recorder, stream
// control), the sound callback thread, and the event forwarder, the only one
// that puts on the inter-process queues and releases credit. The callback
// never locks or allocates: blocks reach it through a lock-free ring of
// pooled items, and what it reports goes to the forwarder on another.
#pragma once

#include "radio/audio_agc.h"
#include "radio/radio_messages.h"
#include "radio/radio_shm.h"
#include "radio/sound_output_device.h"
#include "radio/take_file.h"
#include "runtime/process_context.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sf_private_tag;

namespace radioOutputStage {

using Queue = process_context::Queue;
using Record = process_context::Record;
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// Body of the output stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_out, Queue queue_info, radio_shm::PipelineCredit credit,
           Queue queue_remote_audio, Queue queue_aux_audio);

// Seconds of the machine-wide monotonic clock.
double clock_seconds();

// Bounded lock-free multi-producer multi-consumer ring; push and pop never
// wait and never allocate.
template <typename T>
class Ring {
public:
    explicit Ring(std::size_t capacity_pow2);
    bool push(const T& value);
    bool pop(T& value);

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };
    std::vector<Cell> cells_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

// A block ready for the sound device, after volume and balance.
struct SoundItem {
    std::int64_t request_id = 0;
    std::optional<Date> date;
    std::vector<float> frames;  // frames x 2, interleaved
    std::optional<Record> spectrum;
};

// What the stage's threads hand the event forwarder.
struct Event {
    enum Kind : std::uint8_t { END, OUT, INFO, CREDIT, PLAYED, INTERRUPTED, RESUMED, STATUS };
    Kind kind = END;
    std::int64_t request_id = 0;
    Record* message = nullptr;  // OUT, INFO: owned by the event
    SoundItem* item = nullptr;  // PLAYED: back to the pool afterwards
    bool remote = false;        // PLAYED: copy for the tablet
    std::int64_t sample_rate = 0;
    double values[3] = {0, 0, 0};     // PLAYED: heard_in, audible_at; INTERRUPTED: now, queued, arrival; RESUMED: duration
    std::int64_t counts[6] = {};      // INTERRUPTED: in flight, received, queued, played, received/queued since played; STATUS: flags
};

// The phrase naming the stage that stopped feeding; received and queued
// count the blocks since the last one played.
std::string blackout_verdict(std::int64_t in_flight, std::int64_t received, std::int64_t queued, int depth);
// "never" for 0, else "<n> ms ago" (rounded half to even).
std::string age(double now, double stamp);
// The date heard now for a block dated `date` heard in `heard_in` seconds.
Date date_heard_now(Date date, double heard_in);
// Interleaved stereo to 16-bit little-endian bytes (x 32767, half to even).
std::vector<std::uint8_t> pcm16_bytes(std::span<const float> frames);

class RadioOutputStage {
public:
    static constexpr double STREAM_WATCHDOG_SECONDS = 0.5;
    static constexpr int LIMIT_REMOTE_AUDIO = 50;

    RadioOutputStage(Queue queue_in, Queue queue_out, Queue queue_info, radio_shm::PipelineCredit credit,
                     Queue queue_remote_audio = {}, Queue queue_aux_audio = {});
    ~RadioOutputStage();
    RadioOutputStage(const RadioOutputStage&) = delete;
    RadioOutputStage& operator=(const RadioOutputStage&) = delete;

    void run();
    // One request through the request map; false after "end".
    bool dispatch(const Record& request);
    void start_event_forwarder();
    void stop_event_forwarder();

    // requests
    void process_config(const Record& request);
    void process_request_data(const Record& request);
    void process_request_volume(const Record& request);
    void process_request_balance(const Record& request);
    void process_request_agc(const Record& request);
    void process_request_agc_group(const Record& request);
    void process_request_recording_start(const Record& request);
    void process_request_recording_stop(const Record& request);
    void process_request_sound_device(const Record& request);
    void process_request_reset(const Record& request);
    void process_request_remote_audio(const Record& request);
    void process_request_aux_audio(const Record& request);
    void process_request_unpaced(const Record& request);
    void process_request_end(const Record& request);

    // events
    void emit_out(const Record& message);
    void emit_info(const Record& message);
    void emit_credit(std::int64_t request_id);

    // sound output
    void sound_callback(float* out, unsigned long frames, const sound_output_device::TimeInfo* time,
                        const unsigned long* status);
    double audible_delay(const sound_output_device::TimeInfo* time) const;
    bool output_stream_start(bool report_failure = true);
    void output_stream_stop();
    void flush_sound_queue();
    void check_output_stream();
    void reopen_output_stream();
    void switch_output_clock();

    // block path
    // A right channel that is empty means a mono block.
    void apply_output_filter(std::span<float> data_l, std::span<float> data_r, bool restart_flag);
    void fade(std::span<float> data, const std::string& fader, bool restart_flag, bool stop_request) const;
    void update_fade_state(const std::string& fader, bool restart_flag, bool stop_request);
    void apply_stream_flags(bool disable_soundcard_request);

    // AGC
    audio_agc::AudioAgc& agc_for(int block_length);
    void apply_agc_settings();
    void report_agc_gain();

    // blackouts
    void end_blackout();
    void report_blackout(const Event& event);

    // recorder and copies
    void recorder(std::span<const float> data_l, std::span<const float> data_r);
    void recorder_close(bool report);
    void forward_remote_audio(std::int64_t request_id, std::int64_t sample_rate, std::span<const float> frames);
    void send_aux_audio(std::span<const float> data_l, std::span<const float> data_r, bool restart_flag);

    // Log lines; debug output by default, tests collect them.
    std::function<void(std::string_view)> log;

    // connections
    Queue queue_in, queue_out, queue_info;
    radio_shm::PipelineCredit credit;
    Queue queue_remote_audio, queue_aux_audio;

    std::atomic<std::int64_t> request_id{0};
    std::atomic<bool> remote_audio_enabled{false};
    std::atomic<bool> remote_audio_pc_muted{false};
    bool aux_audio_enabled = false;
    std::atomic<bool> unpaced{false};
    Record player_settings = Record::object();
    std::atomic<std::int64_t> sample_rate_af{0};
    std::int64_t samples_per_block_af = 0;
    std::unique_ptr<sound_output_device::OutputStream> output_stream;
    std::string sound_device_name, sound_device_api;
    bool sound_device_keep_open = false;

    using Sos = std::vector<std::array<double, 6>>;
    using FilterState = std::vector<std::array<double, 2>>;
    std::optional<Sos> output_filter, output_filter_new;
    FilterState output_filter_zi_l, output_filter_zi_r;

    std::atomic<double> output_latency{0.0};
    bool open_output_stream_failed_message_sent = false;
    // The requests queued while the sound system was waited for in vain: a
    // start among them (the second of a double click) takes that answer
    // without waiting again; a later one asks afresh.
    std::int64_t answered_by_no_answer = 0;
    std::string no_answer_reason;
    double stream_checked = 0.0;
    sound_output_device::ReopenSchedule reopen;
    bool quit_requested = false;

    std::atomic<std::int64_t> blocks_received{0}, blocks_queued{0}, blocks_played{0};
    std::atomic<std::int64_t> received_at_play{0}, queued_at_play{0};
    std::atomic<double> last_arrival{0.0}, last_queued{0.0};
    std::atomic<double> blackout_start{0.0};
    std::atomic<std::int64_t> silent_callbacks{0};
    std::atomic<bool> sound_blackout{true};

    audio_agc::SettingsAll agc_settings;
    std::optional<std::string> agc_group;
    std::unique_ptr<audio_agc::AudioAgc> agc;
    bool agc_reset_pending = true;
    std::atomic<double> agc_latency{0.0};
    int agc_report_countdown = 0;

    bool binaural_mode = false;
    bool sound_enabled = false;
    bool sound_faded_out = true;
    double volume = 0.0;
    double balance_l = 1.0, balance_r = 1.0;

    sf_private_tag* recorder_handle = nullptr;
    std::string recorder_path;        // the file made (the folder as asked, the name made)
    std::string recorder_asked_path;  // the name asked for it
    // the folder the take started in, held while it lasts: each of its files is made there
    file_access::Fd recorder_folder;
    std::string recorder_folder_seen;  // where that folder was last known to be
    int recorder_channels = 1;
    std::unique_ptr<take_file::TakeFile> recorder_take;  // the file recorder_handle writes
    // how often the take's file is flushed to the drive while it is written (zero: at its end only)
    std::chrono::milliseconds recorder_flush_period = take_file::kFlushPeriod;
    // the most bytes a file of the take holds: the take goes on in the next file
    std::uint64_t recorder_part_bytes = take_file::kWavBytesMost;
    std::int64_t recorder_frames = 0;  // written to the file open
    bool recorder_continued = false;   // the take went on in another file, as the status line says
    bool recorder_open_flag = false;
    bool recorder_close_flag = false;
    std::optional<std::string> recorder_reopen_path;  // after a rate change, at the next block
    // ("recording-start", path, frames) opens the file at the next block, at
    // that block's rate, and writes exactly `frames`: the block that reaches
    // the count is cut there and ends the recording faded out
    std::optional<std::string> recorder_start_path;
    std::optional<std::int64_t> recorder_frames_left;

private:
    SoundItem* take_item();
    void post(const Event& event);
    void event_forwarder();
    void handle_event(const Event& event);
    void recorder_open(const std::string& path);
    // Holds the folder of `path` for a new take; false (told) when it
    // cannot be opened.
    bool recorder_hold_folder(const std::string& path);
    void recorder_release_folder();
    // Where the take's file `path` is now: its file name in the take's
    // folder as the kernel names that folder now (where it was last seen
    // when it was removed).
    std::string recorder_where(const std::string& path);
    // Opens the file left for this block by a request or a rate change.
    bool recorder_open_pending(std::optional<std::string>& pending);
    // Ends the file and goes on in the take's next one, with no fade; false
    // when that failed (and was told).
    bool recorder_next_part();
    void recorder_continues();
    void recorder_failed(const std::string& text);
    // Ends the take's file: libsndfile's last header written, the file and
    // its name flushed to the drive, and what it holds reported
    // (RECORDING_WRITTEN). The reason when that failed or the file is gone
    // from its folder, else empty.
    std::string recorder_finish();
    // An unpaced callback waits for the next block: a block wakes it, a
    // stopping stream lets it go.
    void wake_callback();
    void release_callback();

    std::map<std::string, void (RadioOutputStage::*)(const Record&)> request_map_;
    Ring<SoundItem*> queue_sound_{64};
    Ring<SoundItem*> free_items_{256};
    std::vector<std::unique_ptr<SoundItem>> items_;
    Ring<Event> queue_events_{4096};
    std::atomic<std::uint32_t> events_posted_{0};
    std::atomic<std::uint32_t> sound_posted_{0};  // unpaced runs wait on it
    std::atomic<bool> callback_release_{false};   // ... until the stream stops
    std::thread event_thread_;
    std::atomic<bool> forwarder_ended_{false};
    std::mutex fatal_lock_;
    std::optional<std::string> fatal_error_;
    std::vector<float> scratch_;
    radio_messages::AudioBlock block_;  // the block being processed, its arrays reused
};

}  // namespace radioOutputStage
