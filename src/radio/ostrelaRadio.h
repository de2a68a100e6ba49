// The GUI-side radio controller: makes the queues, the shared IF ring and the
// pipeline credit, starts and ends the four stage processes, designs the
// filters the player's settings ask for, numbers the playback requests and
// polls the one info queue all stages report on. GUI thread only.
#pragma once

#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "radio/radio_shm.h"

#include "base/json_value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrelaRadio {

using Record = json_value::Json;
using Queue = process_context::Queue;

// where the two channels of a dual-channel input are summed (CM_PREMIX)
inline constexpr int DUAL_CHANNEL_COMBINE = 0;
inline constexpr double START_TIMEOUT_SECONDS = 10;
inline constexpr double HALT_TIMEOUT_SECONDS = 1;

enum class PlayerState { IDLE = 0, PLAY_REQUEST = 1, PLAYING = 2, HALT_REQUEST = 3 };

// Info types passed on whatever their request id, and those of which only the
// newest of a poll reaches the callback.
extern const std::vector<std::string> request_id_agnostic_types;
extern const std::vector<std::string> coalesced_types;

// Runs a stage's body in its process: an escaping failure becomes
// [PROCESS_CRASH, -1, "Crash in process <name>\n<report lines>"] on the info
// queue and exit status 1; a normal return gives 0.
int process_wrapper(const std::function<void()>& process_func, const std::string& process_name,
                    Queue& queue_info_out);

// Receiver of the info messages the poll passes on: (type, request id, payload).
using PollCallback = std::function<void(const std::string&, std::int64_t, const Record&)>;

class ostrelaRadio {
public:
    ostrelaRadio();
    ~ostrelaRadio();
    ostrelaRadio(const ostrelaRadio&) = delete;
    ostrelaRadio& operator=(const ostrelaRadio&) = delete;

    // ---- start-up and shut-down
    void radio_startup();
    // (true, "") when not running or every stage ended; else (false, the
    // stages that did not end by the deadline; they are then terminated).
    std::pair<bool, std::string> radio_shutdown(double timeout = 5.0);
    // Reads and discards what arrives on `queues` until a pass finds them all
    // empty (each waited on for 5 ms) or `timeout` has passed.
    void drain_queues(std::vector<Queue*> queues, double timeout = 0.05);
    void release_shared_memory();
    void send_status(const std::string& message);

    // ---- playback requests and live capture
    void start_playback(const Record& file_list, std::int64_t file_index, std::int64_t frame_number_start,
                        double sampling_rate_hf_hz, double center_frequency_hz, double playback_frequency_hz,
                        const std::string& demodulator, const Record& advanced_settings, bool continuing = false);
    void start_live_playback(const Record& live_settings, const Record& live_recording,
                             double sampling_rate_hf_hz, double center_frequency_hz,
                             double playback_frequency_hz, const std::string& demodulator);
    void dispatch_pending_start();
    void halt_player(bool disable_soundcard = false, bool close_file = false,
                     std::optional<bool> wait = std::nullopt, bool release_file = false);
    void reset_player();
    bool set_playback_frequency(double playback_frequency_hz, bool new_channel = false);
    void set_live_capture(const Record& live_settings, const Record& live_recording);
    bool is_live_capture_active() const { return live_capture.has_value(); }
    Record live_recording_in_force(const Record& configured) const;
    bool switch_live_recording(const Record& live_recording, bool continue_session);
    bool adjust_live_capture(const Record& live_settings);
    void release_ram_buffer();
    void live_update();
    bool is_radio_playing() const;
    bool is_start_pending() const { return pending_start.has_value(); }
    bool is_radio_running() const { return radio_running; }
    void set_poll_callback(PollCallback callback) { poll_callback = std::move(callback); }

    // ---- info queue poll
    // Hands on the reports waiting; with `wait_seconds`, waits that long at
    // most for the first one (a stage that ends ends the wait too).
    void poll_player(double wait_seconds = 0.0);

    // ---- filter designs
    void set_demodulator(const std::string& demodulator);
    void set_bandpass(double center, double bandwidth);                  // Hz, Hz
    void set_output_highpass(double cutoff);                             // Hz
    void set_carrier_offset(double carrier_offset_hz);                   // Hz from the tuned frequency
    void set_tone_offset(double tone_offset_hz);                         // Hz
    void set_bandstop(const std::vector<std::pair<double, double>>& list);  // (centre Hz, width Hz)
    void set_eliminator(const Record& eliminator_list);                  // [[offset_hz, bandwidth_hz, factor], ...]
    void set_cochannel_eliminator(bool enabled);
    void set_cochannel_settings(const Record& settings);
    void set_cochannel_carrier(std::optional<double> carrier_hz);
    void set_binaural_mode(const std::string& mode);
    const std::vector<std::string>& get_binaural_modes() const { return binaural_mode_list; }
    void on_update_filter_settings();
    void on_update_bandpass();
    void on_update_output_bandpass();
    void on_update_carrier_offset();
    void on_update_bandstop();
    void on_update_eliminators();
    void on_update_binaural_mode();

    // ---- stage settings requests
    void set_sound_device(const std::string& name, const std::string& api, bool keep_open);
    void set_aux_output(const std::string& name, const std::string& api, bool prefilter,
                        const std::string& wfm_signal);
    void set_aux_output_group(const std::optional<std::string>& group);
    void send_aux_output();
    void set_server(const std::string& server_mode, int server_port);
    void set_fm_preemphasis(const std::string& fm_preemphasis);  // "50µs", "75µs"
    void set_prefetch_cushion_seconds(double seconds);
    std::string get_demodulator() const;
    const std::vector<std::string>& get_demodulator_list() const { return demodulator_list; }
    void set_denoiser_mode(const Record& denoiser_mode);
    void set_test_mode(bool test_mode);
    void set_carrier_view_resolution_hz(int datapoints_per_hz);
    // Whether anything shows the carrier display (the player's carrier strip
    // on screen, a tablet's); without it the processing stage sends the
    // carrier analyzer no blocks for spectra and none are computed.
    void set_carrier_display(bool shown);
    bool carrier_display() const { return carrier_display_shown; }
    void test(bool enable) { set_test_mode(enable); }
    Queue& get_radio_data_queue() { return queue_info_out; }
    void set_fftdatasize(int num_datapoints);
    void set_fft_zoom(int zoom);
    void set_volume(double volume);
    void set_remote_audio(bool enabled, bool pc_muted);
    void set_phasing(double phase, double balance_a, double balance_b);  // degrees, gains
    void set_balance(double volume_l, double volume_r);
    void set_agc(const Record& settings);
    void set_agc_group(const std::string& group);
    void set_noise_blanker(const Record& settings);
    void set_noise_blanker_group(const std::string& group);
    void start_recording(const std::string& filepath);
    void stop_recording(bool force);

    // ---- fields (read directly by the player controller and the main window)
    int processing_blocks_per_second = 20;
    std::atomic<bool> radio_running{false};  // read by set_remote_audio on any thread
    bool radio_error = false;
    bool radio_async_halt = false;
    Queue queue_mainloop_in;
    Queue queue_process_data_in;
    Queue queue_sound_out_in;
    Queue queue_carrier_analyzer_in;
    Queue queue_info_out;
    process_context::WorkerHandle proc_mainloop;
    process_context::WorkerHandle proc_process_data;
    process_context::WorkerHandle proc_sound_out;
    process_context::WorkerHandle proc_carrier_analyzer;
    // Whether the program itself was asked to end by that signal: a stage
    // ended by it went with the program (its process group), no crash.
    std::function<bool(int signal)> termination_requested_by = osapi_process::termination_requested_by;
    std::optional<radio_shm::SharedRing> data_ring;
    std::optional<radio_shm::PipelineCredit> credit;
    double bandpass_bandwidth = 3000;
    double bandpass_center = 0;
    Record bandpass_uid;  // memo keys: the design inputs as a tuple, null before the first design
    double output_highpass_am = 100;
    Record output_bandpass_uid;
    double carrier_offset_hz = 0;
    Record carrier_offset_uid;
    double tone_offset_hz = 0;
    std::vector<std::pair<double, double>> bandstop_list;
    Record bandstop_uid;
    Record eliminator_list = Record::array();
    Record eliminator_uid;
    Record player_settings = Record::object();
    Record player_settings_next = Record::object();
    Record player_settings_live = Record::object();
    std::vector<std::string> demodulator_list;
    std::vector<std::string> binaural_mode_list{"OFF", "CSB", "FIL", "I/Q", "I\u00b1Q"};
    std::string binaural_mode = "OFF";
    Record binaural_uid;
    std::int64_t request_id = 0;
    int carrier_view_fft_datapoints_per_hz = 4;
    bool carrier_display_shown = true;
    PollCallback poll_callback;
    PlayerState player_state = PlayerState::IDLE;
    double start_deadline = 0;  // monotonic seconds (steady_seconds)
    double halt_deadline = 0;
    std::optional<Record> pending_start;
    bool iq_server_enabled = false;
    struct AuxDevice {
        std::string name;  // empty: no auxiliary output
        std::string api;
        bool prefilter = false;  // RDS prefilter of the multiplex signal
    } aux_device;
    std::string aux_wfm_signal = "MPX";
    std::optional<std::string> aux_group;
    std::string aux_signal = "OFF";
    int fm_preemphasis_us = 50;
    int prefetch_cushion_seconds = 4;
    std::optional<Record> live_capture;  // {"live_settings": ..., "live_recording": ...}
    std::optional<std::int64_t> request_id_halting;
    Queue queue_remote_audio;

    // Worker kinds started for the four stages, in stage order; tests put
    // kinds of their own here to run stand-ins that misbehave.
    std::array<std::string, 4> stage_kinds{"radioInputStage", "radioProcessingStage", "radioOutputStage",
                                           "radioCarrierAnalyzer"};

    // Monotonic seconds, the time base of every deadline.
    static double steady_seconds();

private:
    void start_request(double sampling_rate_hf_hz, double center_frequency_hz, double playback_frequency_hz,
                       const std::string& demodulator, bool continuing);
    // The newest report of each coalesced type: its request id and payload.
    using CoalescedReports = std::vector<std::pair<std::string, std::pair<std::int64_t, Record>>>;
    // One report of the stages, taken apart: acted on, handed to the
    // callback, or kept in `newest`.
    void poll_player_take(const Record& m, CoalescedReports& newest);
    void poll_player_handle_playback_info(std::int64_t id, bool playing);
    void poll_player_handle_async_halt(std::int64_t id);
    void poll_player_check_deadline();
    std::vector<int> check_stage_signals();
    void release_startup_leftovers();
    std::array<process_context::WorkerHandle*, 4> stage_handles();

    std::array<bool, 4> signal_reported_{};
};

}  // namespace ostrelaRadio
