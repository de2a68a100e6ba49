// The player controller: everything between the player panel and the radio
// controller. Its Qt-free parts: the per-frequency player settings kept in
// player_parameters.json in the program data folder, the audio recorder's
// file names, and the interval a diversity measurement reads. Then the
// PlayerController itself, which reaches the window and the panel (both
// built above or beside it) through the interfaces PlayerWindow and
// PlayerPanel declared here.
#pragma once

#include "analysis/data_container.h"
#include "analysis/diversity.h"
#include "analysis/info_data.h"
#include "base/coordinates.h"
#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "radio/ostrelaRadio.h"
#include "radio/spectrum_display.h"
#include "runtime/clock.h"

#include "base/json_value.h"

#include <cstddef>
#include <cstdint>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace progress_popup {
class Progress;
} // namespace progress_popup

namespace player_controller {

// The channel frequency in kHz in fixed-point notation with one decimal:
// 1000 → "1000.0", 7123.45 → "7123.4" (the binary value rounded).
std::string player_parameters_key(double frequency_khz);

// Map from frequency key to entry, in the order the keys were loaded or first
// used. Entries are JSON objects shared by reference: whoever was handed an
// entry writes the user's changes straight into it. Entries are never removed.
class PlayerParameters {
public:
    using Entry = json_value::Json;

    // The entry of the channel, made empty on first use.
    std::shared_ptr<Entry> entry(double frequency_khz);
    std::size_t size() const { return entries_.size(); }

    // Throws std::invalid_argument unless the document is an object of
    // objects. An entry's member that is a number that is not finite is
    // left out (so never written back), and so is an item of a member's list
    // or map that holds one.
    static PlayerParameters from_json(const json_value::Json& document);
    json_value::Json to_json() const;

private:
    // The entry under the key, made empty when missing.
    std::shared_ptr<Entry>& slot(const std::string& key);
    std::vector<std::pair<std::string, std::shared_ptr<Entry>>> entries_;
};

struct LoadedPlayerParameters {
    PlayerParameters player_parameters;
    // The file could not be read; the map is then empty.
    bool damaged = false;
};

// Reads player_parameters.json; a missing file gives an empty map, and so
// does a file that cannot be read (also one that is no regular file, never
// waited on), is not JSON or is not an object of objects: damaged.
LoadedPlayerParameters load_player_parameters();

// Writes the whole map through a temporary file renamed over
// player_parameters.json, a damaged file first renamed to
// player_parameters_corrupted<n>.json: where it is kept then. Throws
// std::system_error naming the file.
std::optional<std::filesystem::path> save_player_parameters(const PlayerParameters& player_parameters);

// ---- settings the player sends to the radio ----

// The FM de-emphasis choices of the Setup page, as stored.
inline constexpr std::array<std::string_view, 2> FM_PREEMPHASIS_CHOICES = {"50\u00b5s", "75\u00b5s"};

// What the player hands the radio from the preferences at its start and
// whenever Setup changes one of them, read through the checked readers: a
// stored value the radio cannot take reads as its default, so the start
// never fails on a stored value.
struct StoredRadioSettings {
    std::string sound_device, sound_device_api;
    bool sound_device_keep_open = false;
    std::string aux_device, aux_device_api;
    bool aux_prefilter = true;
    std::string aux_wfm_signal;
    std::string fm_preemphasis;           // one of FM_PREEMPHASIS_CHOICES
    double prefetch_cushion_seconds = 0;  // within the radio's range
    std::string server_mode;
    int server_port = 0;
    double volume_left = 1, volume_right = 1;  // from the stored balance
    json_value::Json agc, noise_blanker;
};
StoredRadioSettings stored_radio_settings();

// ---- audio recorder ----

// The name the output stage writes a recording under: the frequency
// ("0531kHz", "999.5kHz", "87.500000MHz" from 30000 kHz on), "__" (the slot
// for a station name), the date as %Y%m%d_%H%M%S, ".wav".
std::string recording_file_name(double frequency_khz, helpers::DateTime date);

// The selected station's name fit for a file name, or none: none when no
// station is selected or it is on another frequency than the one recorded.
// Blanks around the name go, characters that are blanks, controls or one of
// <>:"/\|?* become "-", trailing dots go; an empty result gives none.
std::optional<std::string> selected_station_name(const std::optional<std::pair<double, std::string>>& station,
                                                 double recording_frequency_khz);

// What the "Save recording" dialog offers: the file name of the recording
// without ".wav", the station name put into its slot and selected, or the
// cursor at the slot. Positions count characters. A station so long that
// the name a file of the take's `parts` is saved under (take_part_name)
// with the longest of the formats' extensions would pass `name_max` bytes
// (the folder's longest file name) is cut after a whole grapheme cluster (a
// letter with its marks) to fit; the rest of the name stays whole.
struct RecordingNameProposal {
    std::string name;
    std::size_t cursor = 0;
    std::optional<std::pair<std::size_t, std::size_t>> selection;  // (start, end)
};
RecordingNameProposal propose_recording_name(const std::filesystem::path& recording_filepath,
                                             const std::optional<std::string>& station_name,
                                             std::size_t name_max = 255, std::size_t parts = 1);

// The recorder's file formats; any other stored value counts as WAV.
enum class RecorderFormat { WAV, FLAC, MP3 };
RecorderFormat recorder_format(std::string_view file_format);

// The audio a take holds: what its converted save must read back as.
struct SoundShape {
    int sample_rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
};
// Whether the sound file at `path` reads back as `take`: its header's sample
// rate, channel count and frame count the take's, and every frame decoded to
// its end, as many as the take's (MP3 give or take one of its encoder's
// frames of 1152 samples).
bool reads_back_as(const std::filesystem::path& path, const SoundShape& take, RecorderFormat format);

// A save or discard that did not go through: title and text for a message box;
// `exists` when the name is taken (or too long for a file of the take) and
// the recording still waits for a name.
struct RecorderProblem {
    std::string title;
    std::string text;
    bool exists = false;
};

// The file a take was written to, as the output stage made it and, once it
// was closed, what it wrote (RECORDING_WRITTEN): only that file is the
// take's to move or remove. A file system whose inode numbers name a place
// (FUSE FAT) gives another file put at the name the take's number, so the
// size and first bytes name it too. The frames the stage wrote to it are
// what a converted save must hold, whatever its header counts.
struct RecordingFileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool written = false;  // size and head known
    std::uint64_t size = 0;
    std::string head;
    std::optional<std::int64_t> frames;  // known once written
};

struct SaveRecordingOutcome {
    std::optional<RecorderProblem> problem;
    // The file name (without folder) the recording was saved under, also
    // when it kept its proposed name.
    std::optional<std::string> saved_file_name;
};

// Saves the finished WAV recording as `save_file_name` plus the format's
// extension in `save_folder` (the recording's own folder when empty), or
// deletes it when the name is none. WAV is moved (copied and removed across
// volumes); FLAC and MP3 are converted through libsndfile and the WAV removed.
// The proposed WAV name kept unchanged leaves the file alone. A failed move or
// conversion keeps the WAV where it was and removes any partial result. A
// name taken before or while the recording is saved there (a file, a folder)
// is `exists`. Only the take's own file `take` (none: no file was made for
// it) is ever removed or saved: another file at `recording_filepath` stays,
// also one put there while the take is moved (it goes back).
// `progress` hears the share of a conversion done (0 to 1), from the thread
// that saves.
using SaveProgress = std::function<void(double fraction)>;
SaveRecordingOutcome save_recording(const std::filesystem::path& recording_filepath,
                                    const std::optional<RecordingFileId>& take,
                                    const std::filesystem::path& save_folder,
                                    const std::optional<std::string>& save_file_name, RecorderFormat format,
                                    const SaveProgress& progress = {});

// One file of a take as the output stage made it (RECORDING_STARTED): a
// change of the audio rate mid-take ends one and starts the next, since a
// file holds one rate. `held` keeps it open until the take's question is
// answered, so no other file takes its inode meanwhile.
struct TakePart {
    std::filesystem::path path;
    RecordingFileId id;
    file_access::Fd held;
    // the folder the file was made in, where it is saved or removed
    // whatever `path` leads to by now (none: found by `path`)
    file_access::Fd folder;
};

// The name the take's part `index` (from 0) is saved under: the take's own
// name for its first file, "<name>_2", "<name>_3", ... for the later ones.
std::string take_part_name(const std::string& name, std::size_t index);

// Saves every file of a take as save_recording does one, each under its
// take_part_name, or discards them all (no name). A name taken, or one too
// long for its folder, before anything moves is `exists`, with nothing
// done; once a part is saved, a failure of another (its name taken
// meanwhile too) keeps that one where it is and is told with the others'
// problems, one line each, while the rest are saved. `saved_file_name` is
// the first part's.
// `progress` hears the share of the whole take done (a moved file counts
// when it is moved).
SaveRecordingOutcome save_take(std::span<const TakePart> parts, const std::filesystem::path& save_folder,
                               const std::optional<std::string>& save_file_name, RecorderFormat format,
                               const SaveProgress& progress = {});
// Why the take cannot be saved under `save_file_name`: a part's name taken
// or too long for its folder (`exists`); none when every one is free.
std::optional<RecorderProblem> take_names_problem(std::span<const TakePart> parts,
                                                  const std::filesystem::path& save_folder,
                                                  const std::string& save_file_name, RecorderFormat format);

// ---- diversity measurements ----

// Status text when a measurement has no interval to read.
inline constexpr const char* NOT_ENOUGH_RECORDED_DATA = "Not enough recorded data available.";

// Start of the interval of `seconds` a measurement reads: the player's date,
// but no later than the newest file's begin minus seconds and margin (that
// bound alone while playing live or without a date). None without an
// analysis, files or sampling rate, or when the bound lies before the first
// file begins.
std::optional<helpers::DateTime> diversity_measurement_date(const data_container::DataContainer* dc,
                                                            bool playback_is_live,
                                                            std::optional<helpers::DateTime> date, double seconds);

// ---- the controller ----

using Record = json_value::Json;
using Date = helpers::DateTime;

// The per-channel settings of the view on screen: the per-frequency entries
// of the player's map and what the analysis companion file keeps per channel.
// A view without per-channel settings hands out fresh entries, defaults and
// nothing stored.
class ChannelSettings {
public:
    virtual ~ChannelSettings() = default;
    virtual std::shared_ptr<PlayerParameters::Entry> player_parameters(double frequency_khz) = 0;
    virtual Record cochannel_settings(double frequency_khz) = 0;
    // 0 entered and returned for a channel without one.
    virtual double fsam_offset_hz(double frequency_khz) = 0;
    virtual void set_fsam_offset_hz(double frequency_khz, double offset_hz) = 0;
    // (phase, balance: "A", "B" or a ratio), or none.
    virtual std::optional<std::pair<double, Record>> phasing(double frequency_khz) = 0;
    // The channel's stored list of notes, or null without an analysis to keep them.
    virtual std::shared_ptr<info_data::Notebook> notebook(double frequency_khz) = 0;
    virtual void set_demodulator(const std::string& demodulator) = 0;
    virtual void set_phasing(double frequency_khz, double phase, const Record& balance) = 0;
    virtual void set_cochannel_settings(double frequency_khz, const Record& settings) = 0;
    // The stored diversity measurement of the channel and kind ("AUTO", "NC"
    // or "MAP"): its values and the start of the measured interval; none
    // without one or without companion data.
    virtual std::optional<std::pair<Record, Date>> diversity_measurement(double frequency_khz,
                                                                         const std::string& kind) = 0;
    // Replaces the record of the channel and kind: `values` (an object), then
    // the date; dropped without companion data.
    virtual void set_diversity_measurement(double frequency_khz, const std::string& kind, Date date,
                                           const Record& values) = 0;
};

// The player panel's bandpass display, as far as the controller wires it.
class PlayerBandpass {
public:
    virtual ~PlayerBandpass() = default;
    virtual void set_callback(std::function<void(double center_hz, double bandwidth_hz)> callback) = 0;
    virtual void set_callback_bandstop(
        std::function<void(const std::vector<std::pair<double, double>>& bandstops)> callback) = 0;
    virtual void set_callback_status_bar(std::function<void(const std::string& text)> callback) = 0;
    // Keeps the entry and writes the user's passband and notch changes into it.
    virtual void set_player_parameters(std::shared_ptr<PlayerParameters::Entry> entry) = 0;
    virtual double get_bandpass_width_hz() const = 0;
    virtual double get_bandpass_center_hz() const = 0;
};

// Commands of the panel: (command, value); dates travel as
// record_codec::encode_time (microseconds). Only "recorder" answers.
using PanelCallback = std::function<Record(const std::string& command, const Record& value)>;

// The player panel, as far as the controller drives it.
class PlayerPanel {
public:
    virtual ~PlayerPanel() = default;
    virtual PlayerBandpass& bandpass_widget() = 0;

    virtual void setup_player(PanelCallback callback, ostrelaRadio::ostrelaRadio& radio) = 0;
    virtual void start_widget(std::optional<Date> date) = 0;
    virtual void set_broadcast_band(const std::string& broadcast_band) = 0;
    virtual void set_analysis_name(const std::string& analysis_name) = 0;
    virtual void enable_diversity(bool enable, bool diversity_map) = 0;
    virtual void set_frequency_range(std::optional<std::pair<double, double>> frequency_range_khz,
                                     bool editable) = 0;
    // "demodulator" (value: name) or "phasing" (value: phase, value2: balance).
    virtual void set_property(const std::string& property_name, const Record& value,
                              const Record& value2 = nullptr) = 0;
    // None keeps the channel; the offset and lock update the frequency display.
    virtual void set_frequency(std::optional<double> norm_frequency_khz,
                               std::optional<double> carrier_offset_hz = std::nullopt,
                               bool pll_locked = false) = 0;
    virtual void radio_date_data(Date date, bool manual_mode) = 0;
    virtual void cancel_loop() = 0;
    virtual std::pair<double, Record> get_diversity_settings() = 0;
    virtual double get_carrier_offset_hz() = 0;
    virtual void on_mute() = 0;
    virtual void on_frequency_resolution_changed() = 0;
    virtual void on_diversity_balance_max_changed() = 0;
    virtual void on_tone_offsets_changed() = 0;
    virtual bool toggle_cochannel() = 0;
    virtual void eliminate_cochannel(double offset_hz) = 0;
    virtual void radio_carrier_data(const Record& fft_resolution, const Record& carrier_data,
                                    const Record& suppressed_hz) = 0;
    // Whether the carrier strip is shown: on screen, or on a tablet, which
    // draws this strip's picture, while `tablet` (the RDS strip stands in its
    // place in wideband FM; a minimised window shows nothing).
    virtual bool carrier_display_shown(bool tablet) = 0;
    virtual void on_noise_blanker_report(const Record& report) = 0;  // [events/s, % blanked, backoff dB]
    virtual void on_rds(const Record& rds) = 0;
    virtual void radio_fft_data(const std::vector<spectrum_display::BlockSpectrum>& frames) = 0;
    virtual void set_player_parameters(std::shared_ptr<PlayerParameters::Entry> entry) = 0;
    virtual void set_cochannel_settings(const Record& settings) = 0;
    virtual void set_fsam_offset(double offset_hz) = 0;
    // Whether the diversity controls work (a second I/Q channel).
    virtual bool diversity_enabled() = 0;
    // Ends the busy state of "AUTO", "NC" or "MAP" when that button is the busy one.
    virtual void diversity_release_button(const std::string& button) = 0;
    // The diversity controls' handlers; `restore` is the right click.
    virtual void on_diversity_auto(bool restore = false) = 0;
    virtual void on_diversity_null() = 0;
    virtual void on_diversity_minimum_qrm(bool restore = false) = 0;
    virtual void on_diversity_map(bool restore = false) = 0;
    virtual void on_diversity_invert() = 0;
    virtual void on_diversity_ab() = 0;
    virtual void on_diversity_reset() = 0;
};

// The diversity data the carrier view on screen keeps: Max, Opt around a
// carrier and Opt beside the passband measured at once on its stored rows.
// Each answers a result record like the sample measurement's (plus "source"),
// or none when the view does not cover the measurement.
class CarrierViewDiversity {
public:
    virtual ~CarrierViewDiversity() = default;
    virtual std::optional<Record> strongest_carrier_settings(double norm_frequency_khz, Date date, int seconds,
                                                             double frequency_offset_sdr_hz,
                                                             double frequency_offset_carrier_hz,
                                                             std::optional<double> meas_bandwidth_hz) = 0;
    virtual std::optional<Record> minimum_qrm_settings(double norm_frequency_khz, Date date, int seconds,
                                                       double frequency_offset_sdr_hz,
                                                       double frequency_offset_carrier_hz) = 0;
    virtual std::optional<Record> minimum_noise_passband_settings(double norm_frequency_khz, Date date, int seconds,
                                                                  double frequency_offset_sdr_hz,
                                                                  double frequency_offset_carrier_hz,
                                                                  double passband_center_hz,
                                                                  double passband_width_hz) = 0;
};

// The main window as the player sees it: the player position, the analysis
// on screen, its panels, the status bar, the live session and the services
// the window reaches on the player's behalf.
class PlayerWindow {
public:
    virtual ~PlayerWindow() = default;
    virtual PlayerPanel& player_widget() = 0;
    virtual coordinates::Coordinates& coordinates_player() = 0;
    // The analysis on screen, or null.
    virtual const data_container::DataContainer* dc() = 0;
    virtual bool has_info_data() = 0;
    // "a", "b", "ab" or the combined selection of the view on screen.
    virtual std::string iq_channel_selection() = 0;
    virtual std::optional<double> get_snr_for_date(double frequency_khz, Date date, const std::string& channel) = 0;
    virtual std::unique_ptr<ChannelSettings> channel_settings(PlayerParameters& player_parameters) = 0;
    virtual std::filesystem::path analysis_dir() = 0;
    // The player settings the running live session started with, or null.
    virtual Record live_player_settings() = 0;
    virtual double get_frequency_offset_hz(double norm_frequency_khz, Date date) = 0;

    // The window's progress popup, open until dismissed.
    virtual std::shared_ptr<progress_popup::Progress> open_progress_popup(const std::string& text) = 0;

    // status bar
    virtual void set_info_text(const std::string& text, bool show_long = false) = 0;
    virtual void clear_info_text() = 0;
    virtual void set_info_text_diversity(double phase, const Record& balance) = 0;

    // overview and marker
    virtual bool is_carrier_view() = 0;
    virtual void set_live_state(bool live) = 0;
    virtual void set_player_passband(const Record& passband_hz) = 0;
    virtual void set_cochannel_carrier(const Record& carrier) = 0;
    virtual void update_player_marker(bool follow = true) = 0;

    // side panels (a panel that is not there ignores the call)
    virtual void update_side_panels(std::optional<double> frequency_khz, std::optional<Date> date) = 0;
    virtual bool has_database_widget() = 0;
    virtual void database_on_time_changed(Date date) = 0;
    virtual void database_on_frequency_exact(double frequency_khz, double frequency_exact_khz) = 0;
    virtual void database_set_demodulator(const std::string& demodulator) = 0;
    // (frequency kHz the panel lists, selected station's name), or none.
    virtual std::optional<std::pair<double, std::string>> database_selected_station() = 0;
    virtual bool has_notebook_widget() = 0;
    virtual void notebook_on_date_changed(Date date) = 0;
    virtual void show_notebook_widget(std::optional<double> frequency_khz = std::nullopt,
                                      std::optional<Date> date = std::nullopt) = 0;
    virtual void hide_notebook_widget() = 0;
    virtual void frequency_hist_set(double frequency_khz) = 0;

    // window reactions
    virtual void poll_live_session() = 0;
    virtual void republish_live_analysis() = 0;
    virtual void tune_frequency(double frequency_khz, bool by_wheel) = 0;
    virtual void analysis_options_callback(const std::string& command, const Record& data) = 0;
    virtual void on_player_passband(const Record& passband_hz) = 0;
    virtual void on_diversity_applied(double phase, const Record& balance, const Record& tuning) = 0;
    virtual void on_update_dm_widget_diversity_setting(double phase, const Record& balance) = 0;
    virtual void on_live_gps_lock(bool locked) = 0;
    virtual void on_live_error() = 0;
    virtual void on_live_recording_file(const std::string& recording_path, bool first_of_session) = 0;
    virtual void on_live_recording_switched(const std::string& folder, const std::string& error) = 0;
    virtual void emergency_shutdown(const std::string& crash_report) = 0;
    // A message box with one "OK" button, to whom the message routing names;
    // `closed` runs once it is closed.
    virtual void dialog_ok(const std::string& title, const std::string& text, std::function<void()> closed = {}) = 0;

    // playback session log of the diagnostics
    virtual void playback_log_record(const Record& entry, std::optional<Date> playback_date) = 0;
    virtual void playback_log_record_stall(const Record& entry, std::optional<Date> playback_date) = 0;
    virtual void playback_log_record_overflow(const Record& entry, std::optional<Date> playback_date) = 0;
    virtual void playback_log_set_context(const Record& context) = 0;

    // diversity
    virtual std::string active_analysis_name() = 0;
    // The diversity data of the carrier view on screen, or null without
    // companion data or a carrier view on screen.
    virtual CarrierViewDiversity* carrier_view_diversity() = 0;
    // The diversity map popup: on the PC for no ticket, else on that tablet.
    virtual void show_diversity_map_widget(double norm_frequency_khz, const Record& measurements, int max_carriers,
                                           const std::string& optimization,
                                           const std::optional<std::string>& ticket) = 0;
};

// One per main window; GUI thread only.
class PlayerController {
public:
    PlayerController(PlayerWindow& window, ostrelaRadio::ostrelaRadio& radio);
    ~PlayerController();
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    PlayerPanel& widget() { return window.player_widget(); }
    PlayerBandpass& bandpass_widget() { return widget().bandpass_widget(); }

    // ---- core
    void startup();
    void stop_polling();
    std::pair<bool, std::string> shutdown();
    void poll_radio_data(double dt);
    void update_hibernation_inhibit();
    // A tablet shows the carrier display (the Web Interface says so while
    // one is connected); the radio computes the spectra while it or the
    // panel's strip shows them.
    void set_tablet_carrier_view(bool shown) { tablet_carrier_view_ = shown; }
    // Tells the radio whether anything shows the carrier display; every poll.
    void update_carrier_display();
    void release_spectra(double dt);
    // Schedules release_spectra for the moment the next held spectrum is due.
    void arm_spectrum_release();
    void poll_radio_callback(const std::string& data_type, std::int64_t request_id, const Record& data);

    // ---- per-frequency parameters
    void load_player_parameters();
    void save_player_parameters();
    void send_player_parameters(double frequency_khz, std::optional<Date> date);
    void show_notebook_auto(double frequency_khz, std::optional<Date> date = std::nullopt);
    void apply_player_parameters(double frequency_khz);
    void send_player_parameters_diversity(double frequency_khz, Date date);
    void send_player_parameters_fsam(double frequency_khz, std::optional<double> frequency_offset_hz = std::nullopt);
    std::unique_ptr<ChannelSettings> channel_settings();
    std::optional<double> player_frequency_khz();

    // ---- settings sent to the radio
    void set_sound_device();
    void set_aux_output();
    void set_fm_preemphasis();
    void set_prefetch_cushion();
    void set_iq_server();
    void set_balance();
    void set_agc();
    void set_noise_blanker();
    void set_test(bool enable);
    bool toggle_cochannel_eliminator();
    void eliminate_cochannel(double offset_hz);

    // ---- panel wiring and commands
    void init_player_widget();
    void start_player_widget();
    void set_analysis_info(const std::string& broadcast_band, const std::string& analysis_name,
                           bool enable_diversity, bool diversity_map = true,
                           std::optional<std::pair<double, double>> frequency_range_khz = std::nullopt,
                           bool free_tuning = false);
    void set_demodulator(const std::string& demodulator);
    void set_frequency(std::optional<double> frequency_khz);
    void set_date(Date date, bool manual_mode = false);
    void cancel_loop();
    void set_phasing(double phase, const Record& balance);
    std::pair<double, Record> get_diversity_settings();
    double get_carrier_offset_hz();
    void toggle_mute();
    void on_frequency_resolution_changed();
    void on_diversity_balance_max_changed();
    void on_tone_offsets_changed();
    Record player_widget_callback(const std::string& command, const Record& value = nullptr);

    // ---- playback control
    bool is_playing();
    void halt(bool disable_soundcard = true, bool close_file = false, bool release_file = false);
    void release_ram_buffer();
    void halt_keeping_capture();
    void toggle_play_pause();
    void pause_playback();
    void forget_live_pause();
    void continue_playback();
    bool resume_live_at(Date date);
    void resume_playback();
    bool restart_player_in_session(std::optional<double> norm_frequency_khz = std::nullopt,
                                   std::optional<Date> date = std::nullopt, bool manual_mode = false,
                                   bool user = false);
    bool restart_player(std::optional<double> norm_frequency_khz = std::nullopt,
                        std::optional<Date> date = std::nullopt, bool manual_mode = false, bool user = true,
                        bool continuing = false);
    void user_started_playback();
    void report_playback_error(const std::string& text, const std::string& title = "Error");

    // ---- live listening
    bool is_live_capture_active();
    void stop_live_capture();
    bool switch_live_recording(const Record& live_recording, bool continue_session);
    bool adjust_live_settings(const Record& live_settings);
    std::optional<Record> current_live_player_settings();
    double sdr_playback_frequency_hz(double center_frequency_hz, double sampling_rate_hz);
    void prepare_live(double frequency_khz);
    void end_live_playback();
    std::optional<double> live_playback_frequency_hz();
    bool retune_live_correction();
    void start_live(const Record& settings);
    bool tune_live(std::optional<double> frequency_khz = std::nullopt, bool user = true);
    bool retune_playback(double frequency_khz);

    // ---- diversity measurements
    // Start of the interval a measurement of `seconds` reads, or none.
    std::optional<Date> diversity_measurement_date(std::optional<Date> date, double seconds);
    void abort_diversity_command(const std::string& button);
    void apply_diversity_setting(double norm_frequency_khz, double phase, const Record& balance);
    // Nothing without a date; `values` is an object of the result values.
    void store_diversity_measurement(const std::string& kind, double norm_frequency_khz, std::optional<Date> date,
                                     const Record& values);
    void restore_diversity_measurement(const std::string& kind, double norm_frequency_khz);
    // A text balance as it is, any other as a real.
    static Record _json_balance(const Record& balance);
    void diversity_auto_callback(const Record& div_param, std::optional<Date> date = std::nullopt,
                                 bool invert = false);
    void command_diversity_auto(double norm_frequency_khz, Date date, int seconds, bool invert);
    // kind "max" or "nc"; the callback runs within the call when the carrier
    // view on screen answers or there are no samples, else on a later tick
    // of the background task scheduler.
    void measure_diversity(const std::string& kind, double norm_frequency_khz, Date date, int seconds,
                           const diversity::ResultCallback& callback);
    bool _measure_on_carrier_view(
        const diversity::ResultCallback& callback,
        const std::function<std::optional<Record>(CarrierViewDiversity& view)>& measure);
    bool diversity_enabled();
    void auto_nc_demodulator();
    // "max", "null", "nc", "map", "invert", "ab" or "reset"; another action
    // throws std::invalid_argument.
    void diversity_shortcut(const std::string& action);
    void diversity_qrm_callback(const Record& div_param, std::optional<Date> date = std::nullopt);
    void command_diversity_minimum_qrm(double norm_frequency_khz, Date date, int seconds);
    void command_diversity_map_callback(const Record& result, std::optional<Date> date,
                                        const std::optional<std::string>& ticket);
    void command_diversity_map(double norm_frequency_khz, Date date, int seconds);

    // ---- audio recorder
    std::tuple<double, std::optional<Date>, std::string> get_last_recording() const;
    // Switching off answers false at once; the stop completes on the clock
    // and then offers the "Save recording" dialog (or fills recorder_remote).
    bool recorder(bool recorder_on);
    void _recorder_problem(const std::string& title, const std::string& text);
    std::optional<std::string> get_selected_station_name();
    std::optional<std::filesystem::path> unsaved_recording() const;
    // Every file of the take that waits for its name (none when none waits).
    std::vector<std::filesystem::path> unsaved_recording_files() const;
    void follow_recording_folder(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder);
    void on_save_recording(const std::optional<std::string>& save_file_name);
    // Saves the waiting take under the name, or discards it (none): its
    // files are moved or converted on a thread of their own while the
    // window answers, a progress popup shown once that takes long. `done`
    // hears the problem (none: done) on the GUI thread when the save ends,
    // or at once for one found before anything moves.
    using SaveDone = std::function<void(const std::optional<RecorderProblem>& problem)>;
    void save_recording(const std::optional<std::string>& save_file_name, SaveDone done);
    // Whether a take's save runs; no take starts meanwhile.
    bool recorder_saving() const { return static_cast<bool>(saving_); }
    // A take that ended on a failure and waits for its name, asked of a
    // paired device through `remote` ("error" and "name" filled in).
    void offer_failed_take(const std::shared_ptr<Record>& remote);
    // Whether a stop is still waiting for the output stage to close the file.
    bool recorder_stopping() const { return recorder_wait_.is_pending(); }
    // One round of a stop's wait (the clock runs them 0.1 s apart).
    void recorder_wait_round();
    // `done` runs on the GUI thread once the stop waiting now has ended (the
    // file complete and its name asked, or given up); a tablet's stop is
    // answered so, never by waiting on the window's thread.
    void when_recorder_stopped(std::function<void()> done);

    // ---- fields
    PlayerWindow& window;
    ostrelaRadio::ostrelaRadio& radio;
    std::optional<std::string> demodulator;
    double coordinates_player_frequency_offset_hz = 0;
    int radio_data_last_time_second = -1;
    bool recording_complete_flag = false;
    bool recorder_on = false;
    // the take's name: the one asked, then its first file's
    std::optional<std::filesystem::path> recording_filepath;
    // the files the output stage made for the take, in the order made; one
    // question names, saves or discards them all
    std::vector<TakePart> recording_parts;
    // why the take ended before it was stopped, while it waits for its name:
    // a paired device's next switch of the recorder is told and asked
    std::optional<std::string> recording_failure;
    // the folder the take was asked for, and another one a save goes to
    // when it moved meanwhile (a live recording kept); none: the take's own
    std::optional<std::filesystem::path> recording_folder;
    std::optional<std::filesystem::path> recording_save_folder;
    bool recording_unsaved = false;
    std::string recording_last_filename;
    double recording_last_frequency_khz = 0;
    std::optional<Date> recording_last_date;
    bool playback_is_live = false;
    std::optional<double> live_playback_frequency_khz;
    std::optional<Date> live_pause_date;
    PlayerParameters player_parameters;
    ClockEvent clock_radio;
    spectrum_display::SpectrumSchedule spectrum_schedule;
    ClockEvent spectrum_release_;

    // (channel kHz, exact carrier kHz), or none.
    std::optional<std::pair<double, double>> frequency_exact;
    // Set by the remote session while it runs.
    std::function<void()> playback_started_hook;
    std::function<bool(const std::string& title, const std::string& text)> playback_error_hook;
    // The playback errors whose boxes are open (title, text): the same error
    // again while its box is open (one start told twice, a double click)
    // opens no second one.
    std::shared_ptr<std::set<std::pair<std::string, std::string>>> open_error_boxes =
        std::make_shared<std::set<std::pair<std::string, std::string>>>();
    // A tablet's recorder exchange: "station" given ([kHz, name] or null);
    // "name" ([proposal, [start, end] or null]) or "error" filled in when the
    // stop completes, which may be after the switch returned.
    std::shared_ptr<Record> recorder_remote;
    // The ticket of a tablet's Map request while the remote player carries it out.
    std::optional<std::string> diversity_map_ticket;

private:
    void on_playback_info(const Record& data);
    void on_pll_info(const Record& data);
    std::optional<Date> playback_date();
    // The output stage could not open or write the recording and closed it:
    // the recorder is off (the panel's switch too), what was written is
    // offered for naming, the message is shown; playback goes on.
    void recording_failed(const std::string& text);
    // The output stage made a file of the take at `path` (another name than
    // the one asked when that was taken), which is at `where` (the same name
    // in the take's folder as the kernel names it): its first, or a later
    // one after a change of the audio rate. Its folder is held with it.
    void recording_started(const std::string& path, const RecordingFileId& id, const std::string& where);
    // The output stage closed a file of the take: what it wrote.
    void recording_written(const std::string& path, std::uint64_t size, std::string head,
                           std::int64_t frames);
    void recording_stopped(const std::shared_ptr<Record>& remote);
    // The stop's wait over: those waiting for it told.
    void end_recorder_wait();
    // The tablet's station when it drives the switch, else the database panel's.
    std::optional<std::string> station_name_for(const std::shared_ptr<Record>& remote);
    void recorder_problem_to(const std::shared_ptr<Record>& remote, const std::string& title,
                             const std::string& text);
    void show_save_dialog(const std::string& name, std::optional<int> cursor,
                          std::optional<std::pair<int, int>> selection);
    // A running save's progress popup: opened on the second tick, then kept current.
    void show_save_progress();
    // The save's thread is done: the outcome told, a take whose first name
    // was taken meanwhile waiting again.
    void save_ended(SaveRecordingOutcome outcome, std::vector<TakePart> parts);

    // The noise reference of the demodulator in force: "carrier" or "passband".
    std::string noise_reference();
    // A measurement button's command [channel kHz, date]: the interval of the
    // button's length from the date, or the button released for lack of data.
    void start_diversity_command(const std::string& button, std::string_view length_name, const Record& value,
                                 const std::function<void(double, Date, int)>& command);
    // The analysis on screen, which a started measurement reads.
    const data_container::DataContainer& measured_analysis();
    // Releases the button; whether the result is for the channel playing and
    // successful (a failure's status is shown).
    bool result_for_player(const std::string& button, const Record& result);
    // Max, Null and Opt: stored under the button, applied (Null inverted).
    void apply_measured_setting(const std::string& button, const Record& result, std::optional<Date> date,
                                bool invert);
    // The callback made for a measurement result, dropped once the controller is gone.
    diversity::ResultCallback while_alive(std::function<void(PlayerController&, const Record&)> callback);

    bool shut_down_ = false;
    bool tablet_carrier_view_ = false;
    std::shared_ptr<PlayerController*> alive_ = std::make_shared<PlayerController*>(this);
    ClockEvent recorder_wait_;
    int recorder_wait_rounds_ = 0;
    bool recorder_forced_ = false;
    std::shared_ptr<Record> recorder_wait_remote_;
    std::vector<std::function<void()>> recorder_stopped_;
    // the take's save while it runs (its end joins the thread)
    struct TakeSave;
    std::shared_ptr<TakeSave> saving_;
    // player_parameters.json could not be read: told at the start
    bool player_parameters_damaged_ = false;
};

} // namespace player_controller
