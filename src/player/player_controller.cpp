/*
 * Connects the window and its player panel to the radio. A 50 ms clock polls the radio, whose
 * messages go by type to the panel, the window or a helper, while spectra wait in a schedule until
 * their sound is heard. Panel commands come back through one table and become playback, tuning or
 * stored channel settings. Playback is either of a recording or live, told apart by
 * playback_is_live, and pausing live listening turns it into a place in the recording. Channel
 * settings must be sent before the marked coordinates move, and nothing from the radio is handled
 * after shutdown() has begun.
 */
#include "player/player_controller.h"
#include "player/player_controller_detail.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/keyed_hash.h"
#include "base/message_routing.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/store_file.h"
#include "base/user_text.h"
#include "devices/sdr_device_module.h"
#include "devices/sdr_devices.h"
#include "os/osapi_hibernation_inhibit.h"
#include "player/dialog_agc.h"
#include "radio/audio_agc.h"
#include "radio/noise_blanker.h"
#include "radio/radio_constants.h"
#include "radio/sound_device_listing.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace player_controller {

using detail::stored_text;

// The key is the frequency rounded to 0.1 kHz, so 531.0 and 531.04 both give "531.0" and share one
// set of settings.
std::string player_parameters_key(double frequency_khz) { return fmt::format("{:.1f}", frequency_khz); }

// A linear search that appends an empty object for a key not yet present, so the entries stay in
// the order they were first asked for. Use the returned reference at once, because a later append
// may move the elements.
std::shared_ptr<PlayerParameters::Entry>& PlayerParameters::slot(const std::string& key)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (found != entries_.end())
        return found->second;
    return entries_.emplace_back(key, std::make_shared<Entry>(Entry::object())).second;
}

// Hands out the shared entry itself and not a copy: what a holder changes in it is what to_json()
// later writes. Asking for a frequency is enough to create its entry.
std::shared_ptr<PlayerParameters::Entry> PlayerParameters::entry(double frequency_khz)
{
    return slot(player_parameters_key(frequency_khz));
}

namespace {

// Whether a value is or holds a number that is not finite.
bool holds_non_finite(const json_value::Json& value)
{
    // Only a floating-point number can be NaN or infinite. Lists and maps are searched to any
    // depth, and everything else, integers and an empty list included, counts as finite.
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_structured())
        return std::any_of(value.begin(), value.end(), holds_non_finite);
    return false;
}

} // namespace

// Damage is handled at two levels. A document or a channel that is not an object throws and so
// refuses the whole map, while a number that is not finite costs just the member or item holding
// it, with a debug line for each.
PlayerParameters PlayerParameters::from_json(const json_value::Json& document)
{
    if (!document.is_object())
        throw std::invalid_argument("player parameters are not a JSON object");
    PlayerParameters result;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it.value().is_object())
            throw std::invalid_argument(fmt::format("player parameters of \"{}\" are not a JSON object", it.key()));
        // a number no setting can be (NaN, infinity) is as good as absent and
        // is not written back: a member that is one is left out, and so is an
        // item of a member's list or map that holds one (a notch of a list),
        // so the member's sound items stay
        json_value::Json entry = json_value::Json::object();
        const auto dropped = [&](const std::string& what) {
            debug::debug_print(
                fmt::format("player parameters of \"{}\": {} holds no finite number; dropped", it.key(), what));
        };
        for (auto member = it.value().begin(); member != it.value().end(); ++member) {
            const auto& value = member.value();
            if (!holds_non_finite(value)) {
                entry[member.key()] = value;
            } else if (value.is_array()) {
                // The list stays even if no item is left, and later items move up: [1, NaN, 3]
                // becomes [1, 3]. An item that is itself a list or map goes as a whole when such a
                // number lies anywhere inside it.
                auto& kept = entry[member.key()] = json_value::Json::array();
                for (std::size_t i = 0; i < value.size(); ++i)
                    if (holds_non_finite(value[i]))
                        dropped(fmt::format("\"{}\" item {}", member.key(), i));
                    else
                        kept.push_back(value[i]);
            } else if (value.is_object()) {
                auto& kept = entry[member.key()] = json_value::Json::object();
                for (auto item = value.begin(); item != value.end(); ++item)
                    if (holds_non_finite(item.value()))
                        dropped(fmt::format("\"{}\" member \"{}\"", member.key(), item.key()));
                    else
                        kept[item.key()] = item.value();
            } else {
                // A bare number leaves nothing to keep, so the member is missing from the entry
                // afterwards.
                dropped(fmt::format("\"{}\"", member.key()));
            }
        }
        *result.slot(it.key()) = std::move(entry);  // a repeated key: the last value counts
    }
    return result;
}

// The counterpart of from_json(). An entry that was looked up but never filled is written as well,
// as an empty object.
json_value::Json PlayerParameters::to_json() const
{
    json_value::Json document = json_value::Json::object();
    for (const auto& [key, entry] : entries_)
        document[key] = *entry;
    return document;
}

namespace {

const store_file::ReadAnew<PlayerParameters>& store()
{
    // far more than the settings of every channel ever played
    constexpr std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
    // Built on the first call and then shared by loading and saving, so both work on the same
    // store object. The size limit is 256 x 2^20 = 268435456 bytes.
    static const store_file::ReadAnew<PlayerParameters> parameters(
        osapi_directories::get_player_parameters_path, max_file_bytes,
        [](const json_value::Json& document) -> std::optional<PlayerParameters> {
            // Turns the refusal of from_json() into none, which load_player_parameters() reports
            // as damage. Exceptions of other types are not caught here.
            try {
                return PlayerParameters::from_json(document);
            } catch (const std::invalid_argument&) {
                return std::nullopt;
            }
        },
        [](const PlayerParameters& map) { return json_writer::dumps(map.to_json()); });
    return parameters;
}

} // namespace

// Does not report a failed read by throwing: the caller gets an empty map with the damaged flag
// set, and the player can start without its settings.
LoadedPlayerParameters load_player_parameters()
{
    auto read = store().read();
    // Moving the map out of *read leaves read itself set, so !read, evaluated second, still tells
    // whether the reading worked.
    return {read ? std::move(*read) : PlayerParameters{}, !read};
}

// Returns the path under which the store kept a damaged file aside, none when it reports no such
// file.
std::optional<std::filesystem::path> save_player_parameters(const PlayerParameters& player_parameters)
{
    if (const auto kept = store().save(player_parameters))
        return kept->aside;
    return std::nullopt;
}

// ---- settings the player sends to the radio ----

namespace {

// The lowered channel's volume of the balance law, for |b| in [0, 1].
double balance_volume(double b) { return 1 - b / (6 - 5 * b); }

} // namespace

// Gathers the preferences afresh at every call. The set_... methods below each call it and send
// their own part, so a changed preference reaches the radio when the matching method is called.
StoredRadioSettings stored_radio_settings()
{
    namespace rc = radio_constants;
    StoredRadioSettings s;
    s.sound_device = sound_device_listing::name_of_stored(stored_text("player", "sound_device"));
    s.sound_device_api = stored_text("player", "sound_device_api");
    s.sound_device_keep_open = preferences::get_pref_bool("player", "sound_device_keep_open");
    s.aux_device = sound_device_listing::name_of_stored(stored_text("player", "sound_device_mpx"));
    s.aux_device_api = stored_text("player", "sound_device_mpx_api");
    s.aux_prefilter = preferences::get_pref_bool("player", "sound_device_mpx_prefilter");
    s.aux_wfm_signal = stored_text("player", "sound_device_mpx_wfm_signal");
    // The type is tested before the text is looked up, since reading a value that is not a string
    // as one would throw. A text outside FM_PREEMPHASIS_CHOICES fails the check.
    s.fm_preemphasis = preferences::get_pref_checked("player", "fm_pre-emphasis", [](const auto& v) {
                           return v.is_string() && std::find(FM_PREEMPHASIS_CHOICES.begin(), FM_PREEMPHASIS_CHOICES.end(),
                                                             v.template get<std::string>()) != FM_PREEMPHASIS_CHOICES.end();
                       }).get<std::string>();
    // a cushion out of range is taken to its nearest end, as the Setup slider shows it
    s.prefetch_cushion_seconds = std::clamp(preferences::get_pref_real("player", "prefetch_cushion_seconds", -1e9, 1e9),
                                            double(rc::PREFETCH_CUSHION_SECONDS_MIN),
                                            double(rc::PREFETCH_CUSHION_SECONDS_MAX));
    s.server_mode = stored_text("interface", "server_mode");
    s.server_port = static_cast<int>(preferences::get_pref_int("interface", "server_port", 1024, 65535));
    // the file's balance lies in [-1, 1]; one set beyond goes to its end
    const double b = std::clamp(preferences::get_pref_real("player", "balance", -1e9, 1e9), -1.0, 1.0);
    // A positive balance lowers the left channel and a negative one the right; the other keeps the
    // default of the struct, and at 0 both do. For b = 0.5 the left volume is 1 - 0.5 / 3.5 =
    // 0.857, for b = 1 it is 1 - 1 / 1 = 0.
    if (b > 0)
        s.volume_left = balance_volume(b);
    else if (b < 0)
        s.volume_right = balance_volume(-b);
    s.agc = audio_agc::to_record(audio_agc::load_all(preferences::get_pref("player", "agc")));
    // Made an object before the loop, so that the radio gets an empty object and not null when
    // there are no groups.
    s.noise_blanker = json_value::Json::object();
    for (auto& [group, group_settings] : noise_blanker::load_all(preferences::get_pref("player", "noise_blanker")))
        s.noise_blanker[group] = std::move(group_settings);
    return s;
}

// ---- the controller ----

namespace {

namespace rc = radio_constants;

// A lock value or flag as the stages send it: a boolean or a number.
bool truthy(const Record& value)
{
    // Null, text, lists and maps fall through to false rather than throw, so an unexpected value
    // reads as a flag that is not set. Among numbers, 0 and 0.0 are false and -1 is true.
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    return false;
}

// The one clock that spectra are queued, released and timed by, so the differences taken between
// its readings and the audible times mean something.
double performance_counter() { return ostrelaRadio::ostrelaRadio::steady_seconds(); }

Date utc_now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// The loaded file list as the radio's start request carries it.
Record file_list_record(const data_container::DataContainer& dc)
{
    // Keeps the order of dc.file_list, because restart_player() names the file to start with by
    // its index in that list. A file without a path is sent with null in its place.
    Record files = Record::array();
    for (const auto& f : dc.file_list)
        files.push_back({{"path", f.path ? Record(*f.path) : Record(nullptr)},
                         {"date", record_codec::encode_time(f.date)},
                         {"frames", f.frames},
                         {"file_format", f.file_format}});
    return files;
}


}  // namespace

// Loads the channel settings and begins polling 20 times a second, but sends the radio no settings
// yet; that is left to startup(). The callback and the clock both hold `this`, which the
// destructor has to undo.
PlayerController::PlayerController(PlayerWindow& window_, ostrelaRadio::ostrelaRadio& radio_)
    : window(window_), radio(radio_)
{
    load_player_parameters();
    radio.set_poll_callback([this](const std::string& type, std::int64_t request_id, const Record& payload) {
        poll_radio_callback(type, request_id, payload);
    });
    clock_radio = Clock::instance().schedule_interval([this](double dt) { poll_radio_data(dt); }, 0.05);
}

// Each of these callbacks holds `this`. Left in place, the next tick or radio message would reach
// an object that no longer exists.
PlayerController::~PlayerController()
{
    clock_radio.cancel();
    spectrum_release_.cancel();
    recorder_wait_.cancel();
    radio.set_poll_callback(nullptr);
}

// Starts the radio, sends it the stored settings and settles the demodulator before the panel is
// wired, since init_player_widget() goes straight on to start the panel when the radio is running.
void PlayerController::startup()
{
    radio.radio_startup();
    radio.set_fftdatasize(350);
    radio.set_carrier_view_resolution_hz(4);
    set_sound_device();
    set_aux_output();
    set_fm_preemphasis();
    set_prefetch_cushion();
    set_iq_server();
    set_balance();
    set_agc();
    set_noise_blanker();
    const auto& names = radio.get_demodulator_list();
    // A demodulator chosen earlier is kept if the radio offers it; otherwise the first of the list
    // is taken. With an empty list the choice stays as it is, even if there is none.
    if (!names.empty() && (!demodulator || std::find(names.begin(), names.end(), *demodulator) == names.end()))
        demodulator = names.front();
    init_player_widget();
    // The damage was found in the constructor, when the settings were loaded, and is told to the
    // user here, once the panel is set up.
    if (player_parameters_damaged_)
        window.set_info_text("The player settings file " +
                                 user_text::isolated(osapi_directories::get_player_parameters_path().string()) +
                                 " could not be read; the player starts without them and keeps the file aside "
                                 "when it saves them.",
                             true);
}

// Ends the timed work but leaves the radio running and its callback in place. A spectrum arriving
// later starts no new release, because arm_spectrum_release() looks at whether clock_radio is
// still pending.
void PlayerController::stop_polling()
{
    clock_radio.cancel();
    spectrum_release_.cancel();
    recorder_wait_.cancel();
    osapi_hibernation_inhibit::disable("player");
}

// The flag is set first, so that messages arriving while the radio shuts down are dropped by
// poll_radio_callback(). The radio's answer is returned unchanged.
std::pair<bool, std::string> PlayerController::shutdown()
{
    shut_down_ = true;
    recorder_wait_.cancel();
    return radio.radio_shutdown();
}

// One tick of the clock: waiting radio messages are handled first, and the states derived from
// them follow, so that these already reflect what the messages changed.
void PlayerController::poll_radio_data(double)
{
    if (shut_down_)
        return;
    radio.poll_player();
    if (shut_down_)  // a crash report ended everything during the poll
        return;
    update_hibernation_inhibit();
    update_carrier_display();
    window.poll_live_session();
}

// Asked again at each tick instead of at each change of state, so the hold follows within 50 ms. A
// running capture keeps the computer awake even while its playback is paused.
void PlayerController::update_hibernation_inhibit()
{
    if (radio.is_live_capture_active() || is_playing())
        osapi_hibernation_inhibit::enable("player");
    else
        osapi_hibernation_inhibit::disable("player");
}

void PlayerController::update_carrier_display()
{
    radio.set_carrier_display(widget().carrier_display_shown(tablet_carrier_view_));
}

// Draws the due spectra in one batch and then arms the timer for the next. Rearming is needed even
// when nothing was due, because each timer fires once.
void PlayerController::release_spectra(double)
{
    if (shut_down_)
        return;
    auto due = spectrum_schedule.pop_due(performance_counter(), radio.request_id);
    if (!due.empty())
        widget().radio_fft_data(due);
    arm_spectrum_release();
}

void PlayerController::arm_spectrum_release()
{
    // one wake-up per spectrum, at its audible moment, rather than a tick
    // that mostly finds none due; none once polling has stopped
    const auto at = spectrum_schedule.next_release_at();
    // A release already pending is left alone, since release_spectra() arms the next one itself. A
    // pending clock_radio is the sign that polling still runs.
    if (!at || spectrum_release_.is_pending() || !clock_radio.is_pending())
        return;
    // A spectrum due at 12.30 s when the clock reads 12.25 s waits 0.05 s. One whose moment has
    // passed would give a negative delay and is released with a delay of 0 instead.
    spectrum_release_ = Clock::instance().schedule_once([this](double dt) { release_spectra(dt); },
                                                        std::max(0.0, *at - performance_counter()));
}

// The date that goes with blackouts, stalls and overflows in the playback log; none while the
// coordinates are not valid.
std::optional<Date> PlayerController::playback_date()
{
    auto& coordinates = window.coordinates_player();
    return coordinates.is_valid() ? coordinates.date() : std::nullopt;
}

void PlayerController::on_playback_info(const Record& data)
{
    // The size is tested before data[1] is read, because indexing a constant list past its end is
    // undefined. A message without a date, or one saying that nothing plays, changes nothing.
    if (!truthy(record_reader::element(data, 0, "playing")) || data.size() < 2 || data[1].is_null())
        return;
    const Date date = std::chrono::floor<std::chrono::seconds>(record_codec::decode_time(data[1]));
    window.coordinates_player().set(std::nullopt, date);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    // The remainder of a negative number is negative in C++, so dates before 1970 need the extra
    // 60: -1 gives -1, then 59, and 59 % 60 is 59. The result is always in 0..59.
    const int second = static_cast<int>(((seconds % 60) + 60) % 60);
    // The coordinates above follow each message, while the marker, panel, database and notebook
    // are refreshed when the second changes, so several messages within one second cost one
    // refresh.
    if (second == radio_data_last_time_second)
        return;
    radio_data_last_time_second = second;
    window.update_player_marker();
    widget().radio_date_data(date, false);
    if (window.has_database_widget())
        window.database_on_time_changed(date);
    if (window.has_notebook_widget())
        window.notebook_on_date_changed(date);
}

// The panel is shown the offset and the lock state in any case. The exact frequency is recorded
// only when the loop is locked or the offset set by hand, and only with valid coordinates to
// relate it to.
void PlayerController::on_pll_info(const Record& data)
{
    const double offset_hz = record_reader::number(record_reader::element(data, 0, "carrier offset"), "carrier offset");
    const bool locked = truthy(record_reader::element(data, 1, "lock"));
    const bool manual = truthy(record_reader::element(data, 2, "manual"));
    coordinates_player_frequency_offset_hz = offset_hz;
    widget().set_frequency(std::nullopt, offset_hz, locked);
    auto& coordinates = window.coordinates_player();
    if (!(locked || manual) || !coordinates.is_valid())
        return;
    const double khz = *coordinates.frequency_khz();
    // A pair of the nominal and the exact frequency in kHz. With 531 kHz and an offset of 12.5 Hz
    // it is (531, 531.0125).
    frequency_exact = std::pair{khz, khz + offset_hz / 1000};
    if (window.has_database_widget())
        window.database_on_frequency_exact(khz, khz + offset_hz / 1000);
}

// Sorts a radio message by its type. The payload is a list whose fields have a meaning per type;
// `field` reads one by index and `text` one as text, the first unless told otherwise. A type not
// named here is passed over silently.
void PlayerController::poll_radio_callback(const std::string& data_type, std::int64_t request_id,
                                           const Record& data)
{
    if (shut_down_)
        return;
    namespace rr = record_reader;
    const auto field = [&](std::size_t i) -> const Record& { return rr::element(data, i, data_type); };
    const auto text = [&](std::size_t i = 0) { return rr::text(field(i), data_type); };
    if (data_type == rc::FFT_DATA) {
        auto spectrum = spectrum_display::from_record(rr::element(data, 0, "spectrum"));
        const double audible_at = rr::number(rr::element(data, 1, "audible time"), "audible time");
        // The spectrum is queued and not drawn here, with the request it belongs to and the moment
        // its sound is heard, so that picture and sound keep step. The timer must be armed
        // afterwards, or an empty schedule that just got its first spectrum would never release
        // it.
        spectrum_schedule.push(request_id, std::move(spectrum), audible_at, performance_counter());
        arm_spectrum_release();
    } else if (data_type == rc::CARRIER_ANALYSIS) {
        // points a hertz, the levels (the panel reads them), the suppressed carrier or none
        const double resolution = rr::number(field(0), "carrier points a hertz", 0, 1000);
        // Called for its check alone: the number read is not used, and the field goes on to the
        // panel as it came. Null is allowed and means no suppressed carrier.
        if (!field(2).is_null())
            rr::number(field(2), "suppressed carrier");
        widget().radio_carrier_data(Record(resolution), field(1), field(2));
    } else if (data_type == rc::PLAYBACK_INFO) {
        on_playback_info(data);
    } else if (data_type == rc::BLACKOUT) {
        window.playback_log_record(field(0), playback_date());
    } else if (data_type == rc::PLAYBACK_STALL) {
        window.playback_log_record_stall(field(0), playback_date());
    } else if (data_type == rc::SDR_OVERFLOW) {
        window.playback_log_record_overflow(field(0), playback_date());
    } else if (data_type == rc::GPS_LOCK) {
        window.on_live_gps_lock(truthy(field(0)));
    } else if (data_type == rc::NOISE_BLANKER) {
        widget().on_noise_blanker_report(Record::array({field(0), field(1), field(2)}));
    } else if (data_type == rc::AGC_GAIN) {
        dialog_agc::show_gain(rr::number(field(0), "gain"));
    } else if (data_type == rc::PLL_INFO) {
        on_pll_info(data);
    } else if (data_type == rc::PLAYBACK_ERROR || data_type == rc::AUX_OUTPUT_ERROR ||
               data_type == rc::IQ_SERVER_ERROR) {
        report_playback_error(text());
    } else if (data_type == rc::SDR_ERROR) {
        // The error is reported like one of playback, and the window is told in addition, because
        // a failing SDR concerns the live session too.
        report_playback_error(text());
        window.on_live_error();
    } else if (data_type == rc::PLAYBACK_STATUS) {
        window.set_info_text(text(), true);
    } else if (data_type == rc::RECORDING_FILE) {
        window.on_live_recording_file(text(), truthy(field(1)));
    } else if (data_type == rc::RECORDING_SWITCHED) {
        window.on_live_recording_switched(text(), text(1));
    } else if (data_type == rc::RECORDING_STARTED) {
        // an inode may lie past the signed range
        const auto whole = [&](std::size_t i, std::string_view what) -> std::uint64_t {
            // A value such as 9223372036854775808 fits the unsigned type only and is read as such.
            // A value stored as signed goes through the reader with a lower bound of 0, so that
            // the cast cannot turn a negative number into a huge one.
            const Record& v = field(i);
            return v.is_number_unsigned() ? v.get<std::uint64_t>()
                                          : static_cast<std::uint64_t>(rr::integer(v, what, 0));
        };
        RecordingFileId id;
        id.device = whole(1, "device");
        id.inode = whole(2, "inode");
        // where the stage found the file, its folder as the kernel names it
        recording_started(text(), id, data.size() > 3 ? text(3) : std::string());
    } else if (data_type == rc::RECORDING_WRITTEN) {
        // Passed on as raw bytes in a std::string, which may contain zeros. A field that is not
        // binary becomes an empty string instead of an error.
        const Record& head = field(2);
        recording_written(text(), static_cast<std::uint64_t>(rr::integer(field(1), "size", 0)),
                          head.is_binary() ? std::string(head.get_binary().begin(), head.get_binary().end())
                                           : std::string(),
                          rr::integer(field(3), "frames", 0));
    } else if (data_type == rc::RECORDING_COMPLETE) {
        // Set whether the recording ended well or not. Text in the first field means a failure; an
        // empty list or any other value there means none, and testing for emptiness first keeps
        // at(0) from throwing.
        recording_complete_flag = true;
        if (!data.empty() && data.at(0).is_string())
            recording_failed(text());
    } else if (data_type == rc::PROCESS_CRASH) {
        window.emergency_shutdown(text());
    } else if (data_type == rc::RDS_DATA) {
        widget().on_rds(field(0));
    }
}

// ---- per-frequency parameters

void PlayerController::load_player_parameters()
{
    // The namespace has to be written out: the bare name would find this method and call it
    // without end. The same holds for the save below.
    auto loaded = player_controller::load_player_parameters();
    player_parameters = std::move(loaded.player_parameters);
    player_parameters_damaged_ = loaded.damaged;
}

void PlayerController::save_player_parameters()
{
    if (const auto aside = player_controller::save_player_parameters(player_parameters))
        debug::debug_print("damaged player_parameters.json kept as " + aside->string());
}

// Made anew for each use and owned by the caller. It is given this controller's map, so changes to
// channel settings can end up in player_parameters.
std::unique_ptr<ChannelSettings> PlayerController::channel_settings()
{
    return window.channel_settings(player_parameters);
}

// In live listening the played frequency is kept apart from the marked coordinates, which are not
// asked then.
std::optional<double> PlayerController::player_frequency_khz()
{
    if (playback_is_live)
        return live_playback_frequency_khz;
    return window.coordinates_player().frequency_khz();
}

// Compares with the frequency still marked, so callers that change the channel must call this
// before they set the coordinates; afterwards each new channel would look like the old one and its
// settings would not be applied. For an unchanged frequency the controls stay as they are, and
// only the carrier view gets its offset again.
void PlayerController::send_player_parameters(double frequency_khz, std::optional<Date> date)
{
    const auto current = window.coordinates_player().frequency_khz();
    if (current && *current == frequency_khz) {
        if (window.is_carrier_view())
            send_player_parameters_fsam(frequency_khz);
        return;
    }
    apply_player_parameters(frequency_khz);
    send_player_parameters_fsam(frequency_khz);
    widget().on_diversity_balance_max_changed();
    if (date)
        send_player_parameters_diversity(frequency_khz, *date);
    show_notebook_auto(frequency_khz, date);
}

// The part of a channel change that needs no date, which is why prepare_live() can use it
// directly. The panel and the bandpass widget are given the same entry, so both work on one set of
// settings.
void PlayerController::apply_player_parameters(double frequency_khz)
{
    widget().set_frequency(frequency_khz);
    const auto store = channel_settings();
    const auto entry = store->player_parameters(frequency_khz);
    widget().set_player_parameters(entry);
    bandpass_widget().set_player_parameters(entry);
    widget().set_cochannel_settings(store->cochannel_settings(frequency_khz));
}

// Given an offset, it is stored for the channel and shown; without one, the stored offset is read
// and shown.
void PlayerController::send_player_parameters_fsam(double frequency_khz, std::optional<double> frequency_offset_hz)
{
    const auto store = channel_settings();
    double offset_hz = 0;
    if (frequency_offset_hz) {
        store->set_fsam_offset_hz(frequency_khz, *frequency_offset_hz);
        offset_hz = *frequency_offset_hz;
    } else {
        offset_hz = store->fsam_offset_hz(frequency_khz);
    }
    widget().set_fsam_offset(offset_hz);
}

// Applies to recordings with exactly two selected IQ channels. A stored phasing comes first;
// without one the phase starts at 0 and the balance goes to a single channel, picked from the
// current selection.
void PlayerController::send_player_parameters_diversity(double frequency_khz, Date date)
{
    const auto* dc = window.dc();
    if (!dc || dc->iq_channel_selection.size() != 2)
        return;
    double phase = 0;
    Record balance;
    if (auto stored = channel_settings()->phasing(frequency_khz)) {
        std::tie(phase, balance) = *stored;
    } else {
        const auto selection = window.iq_channel_selection();
        // The combined view favours neither channel, so there is no starting balance to derive and
        // the controls keep what they show.
        if (selection == analysis_modes::COMBINED)
            return;
        if (selection == "ab") {
            const auto a = window.get_snr_for_date(frequency_khz, date, "a");
            const auto b = window.get_snr_for_date(frequency_khz, date, "b");
            if (!a || !b)
                return;
            // The channel with the better SNR at this date is taken, and a tie goes to A: 12
            // against 12 gives "A", 12 against 12.5 gives "B". If either value is missing, the
            // return above leaves the controls alone.
            balance = *b > *a ? "B" : "A";
        } else {
            balance = selection == "b" ? "B" : "A";
        }
    }
    widget().set_property("phasing", phase, balance);
    window.on_update_dm_widget_diversity_setting(phase, balance);
}

void PlayerController::show_notebook_auto(double frequency_khz, std::optional<Date> date)
{
    if (!preferences::get_pref_bool("gui", "show_notebook_auto") || !window.has_info_data())
        return;
    const auto notes = channel_settings()->notebook(frequency_khz);
    // Hiding the notebook here keeps the notes of the previous channel from staying open over one
    // that has none.
    if (!notes || notes->empty()) {
        window.hide_notebook_widget();
        return;
    }
    // Without a date, as when prepare_live() calls, the coordinates cannot be relied on to name
    // the channel, so the frequency is handed over.
    if (window.coordinates_player().is_valid() && date)
        window.show_notebook_widget();
    else
        window.show_notebook_widget(frequency_khz, date);
}

// ---- settings sent to the radio

void PlayerController::set_sound_device()
{
    const auto s = stored_radio_settings();
    radio.set_sound_device(s.sound_device, s.sound_device_api, s.sound_device_keep_open);
}

void PlayerController::set_aux_output()
{
    const auto s = stored_radio_settings();
    radio.set_aux_output(s.aux_device, s.aux_device_api, s.aux_prefilter, s.aux_wfm_signal);
}

void PlayerController::set_fm_preemphasis() { radio.set_fm_preemphasis(stored_radio_settings().fm_preemphasis); }

void PlayerController::set_prefetch_cushion()
{
    radio.set_prefetch_cushion_seconds(stored_radio_settings().prefetch_cushion_seconds);
}

void PlayerController::set_iq_server()
{
    const auto s = stored_radio_settings();
    radio.set_server(s.server_mode, s.server_port);
}

void PlayerController::set_balance()
{
    // Both volumes come from a fresh struct, so when the balance moves to the other side, the
    // channel lowered before goes back to its default.
    const auto s = stored_radio_settings();
    radio.set_balance(s.volume_left, s.volume_right);
}

void PlayerController::set_agc() { radio.set_agc(stored_radio_settings().agc); }

void PlayerController::set_noise_blanker() { radio.set_noise_blanker(stored_radio_settings().noise_blanker); }

void PlayerController::set_test(bool enable) { radio.test(enable); }

bool PlayerController::toggle_cochannel_eliminator() { return widget().toggle_cochannel(); }

void PlayerController::eliminate_cochannel(double offset_hz) { widget().eliminate_cochannel(offset_hz); }

// ---- panel wiring and commands

void PlayerController::init_player_widget()
{
    // Panel commands take the way through player_widget_callback(), whereas the bandpass widget
    // below drives the radio's filters directly.
    widget().setup_player([this](const std::string& command, const Record& value) {
        return player_widget_callback(command, value);
    }, radio);
    bandpass_widget().set_callback([this](double center, double bandwidth) { radio.set_bandpass(center, bandwidth); });
    bandpass_widget().set_callback_bandstop(
        [this](const std::vector<std::pair<double, double>>& bandstops) { radio.set_bandstop(bandstops); });
    bandpass_widget().set_callback_status_bar([this](const std::string& text) { window.set_info_text(text); });
    // Comes last so that anything the widgets report while taking their first settings finds its
    // callback in place.
    start_player_widget();
}

void PlayerController::start_player_widget()
{
    // Nothing is started while the radio is not running. Without valid coordinates or a loaded
    // analysis the panel still starts, but with no date and no channel settings.
    if (!radio.is_radio_running())
        return;
    std::optional<Date> date;
    auto& coordinates = window.coordinates_player();
    if (coordinates.is_valid() && window.dc()) {
        date = coordinates.date();
        send_player_parameters(*coordinates.frequency_khz(), date);
    }
    widget().start_widget(date);
}

void PlayerController::set_analysis_info(const std::string& broadcast_band, const std::string& analysis_name,
                                         bool enable_diversity, bool diversity_map,
                                         std::optional<std::pair<double, double>> frequency_range_khz,
                                         bool free_tuning)
{
    widget().set_broadcast_band(broadcast_band);
    widget().set_analysis_name(analysis_name);
    widget().enable_diversity(enable_diversity, diversity_map);
    widget().set_frequency_range(frequency_range_khz, free_tuning);
}

void PlayerController::set_demodulator(const std::string& demodulator_)
{
    demodulator = demodulator_;
    widget().set_property("demodulator", demodulator_);
}

void PlayerController::set_frequency(std::optional<double> frequency_khz) { widget().set_frequency(frequency_khz); }
void PlayerController::set_date(Date date, bool manual_mode) { widget().radio_date_data(date, manual_mode); }
void PlayerController::cancel_loop() { widget().cancel_loop(); }
void PlayerController::set_phasing(double phase, const Record& balance)
{
    widget().set_property("phasing", phase, balance);
}
std::pair<double, Record> PlayerController::get_diversity_settings() { return widget().get_diversity_settings(); }
double PlayerController::get_carrier_offset_hz() { return widget().get_carrier_offset_hz(); }
void PlayerController::toggle_mute() { widget().on_mute(); }
void PlayerController::on_frequency_resolution_changed() { widget().on_frequency_resolution_changed(); }
void PlayerController::on_diversity_balance_max_changed() { widget().on_diversity_balance_max_changed(); }
void PlayerController::on_tone_offsets_changed() { widget().on_tone_offsets_changed(); }

// Looks the command up in a table and runs its handler. Handlers answer null except "recorder",
// which returns its own result. An unknown command is logged and answered with null, while a value
// of the wrong type throws from its accessor to the caller.
Record PlayerController::player_widget_callback(const std::string& command, const Record& value)
{
    using Handler = Record (*)(PlayerController&, const Record&);
    // Built once and shared by all controllers, so the handlers capture nothing and get the
    // controller as `p`. A handler with captures would not convert to the plain function pointer
    // the table holds.
    static const keyed_hash::map<std::string, Handler> commands{
        {"command-diversity-auto",
         [](PlayerController& p, const Record& v) -> Record {
             // The inner function captures the controller that `p` refers to and not the handler's
             // own parameter, so it may run after the handler has returned, as long as the
             // controller exists.
             p.start_diversity_command("AUTO", "max", v, [&p](double khz, Date date, int seconds) {
                 p.command_diversity_auto(khz, date, seconds, false);
             });
             return nullptr;
         }},
        {"command-diversity-null",
         [](PlayerController& p, const Record& v) -> Record {
             p.start_diversity_command("AUTO", "max", v, [&p](double khz, Date date, int seconds) {
                 // The last argument is what sets this command apart from
                 // "command-diversity-auto"; the rest is the same.
                 p.command_diversity_auto(khz, date, seconds, true);
             });
             return nullptr;
         }},
        {"command-diversity-qrm",
         [](PlayerController& p, const Record& v) -> Record {
             // The reference is asked for when the command arrives, where the other diversity
             // commands pass the fixed text "max".
             p.start_diversity_command("NC", p.noise_reference(), v, [&p](double khz, Date date, int seconds) {
                 p.command_diversity_minimum_qrm(khz, date, seconds);
             });
             return nullptr;
         }},
        {"command-diversity-map",
         [](PlayerController& p, const Record& v) -> Record {
             p.start_diversity_command("MAP", "max", v, [&p](double khz, Date date, int seconds) {
                 p.command_diversity_map(khz, date, seconds);
             });
             return nullptr;
         }},
        {"command-diversity-restore",
         [](PlayerController& p, const Record& v) -> Record {
             p.restore_diversity_measurement(v.at(0).get<std::string>(), v.at(1).get<double>());
             return nullptr;
         }},
        {"property-demodulator",
         [](PlayerController& p, const Record& v) -> Record {
             p.demodulator = v.get<std::string>();
             p.channel_settings()->set_demodulator(*p.demodulator);
             if (p.window.has_database_widget())
                 p.window.database_set_demodulator(*p.demodulator);
             return nullptr;
         }},
        {"property-passband",
         [](PlayerController& p, const Record& v) -> Record {
             p.window.on_player_passband(v);
             p.window.set_player_passband(v);
             // Follows the two calls above, so that the marker is updated when the window already
             // has the new passband.
             p.window.update_player_marker(false);
             return nullptr;
         }},
        {"property-phasing",
         [](PlayerController& p, const Record& v) -> Record {
             // the controls work only for a loaded analysis of two channels
             const auto* dc = p.window.dc();
             if (!dc || dc->num_iq_channels == 1)
                 return nullptr;
             // The value is a list of frequency in kHz, phase and balance. The balance is passed
             // on unread, because it may be a text such as "A" or "B".
             const double phase = v.at(1).get<double>();
             p.channel_settings()->set_phasing(v.at(0).get<double>(), phase, v.at(2));
             p.window.on_update_dm_widget_diversity_setting(phase, v.at(2));
             p.window.set_info_text_diversity(phase, v.at(2));
             return nullptr;
         }},
        {"diversity-applied",
         [](PlayerController& p, const Record& v) -> Record {
             p.window.on_diversity_applied(v.at(0).get<double>(), v.at(1), v.at(2));
             return nullptr;
         }},
        {"property-fsam-offset",
         [](PlayerController& p, const Record& v) -> Record {
             const double khz = v.at(0).get<double>();
             // Rounds to a millionth of a hertz. Adding 0.0 turns a negative zero into a plain
             // one: -0.0000002 becomes -0.2, then -0, and ends as 0.
             const double offset_hz = std::nearbyint(v.at(1).get<double>() * 1e6) / 1e6 + 0.0;
             p.channel_settings()->set_fsam_offset_hz(khz, offset_hz);
             // An offset set by hand updates the same fields as a locked loop does in
             // on_pll_info(), so their readers need not know where it came from.
             p.frequency_exact = std::pair{khz, khz + offset_hz / 1000};
             if (p.window.has_database_widget())
                 p.window.database_on_frequency_exact(khz, khz + offset_hz / 1000);
             p.coordinates_player_frequency_offset_hz = offset_hz;
             return nullptr;
         }},
        {"cochannel-carrier",
         [](PlayerController& p, const Record& v) -> Record {
             p.window.set_cochannel_carrier(v);
             return nullptr;
         }},
        {"cochannel-settings",
         [](PlayerController& p, const Record& v) -> Record {
             p.channel_settings()->set_cochannel_settings(v.at(0).get<double>(), v.at(1));
             return nullptr;
         }},
        {"tune_frequency",
         [](PlayerController& p, const Record& v) -> Record {
             p.window.tune_frequency(v.get<double>(), false);
             return nullptr;
         }},
        {"tune_frequency_by_wheel",
         [](PlayerController& p, const Record& v) -> Record {
             p.window.tune_frequency(v.get<double>(), true);
             return nullptr;
         }},
        {"change_date",
         [](PlayerController& p, const Record& v) -> Record {
             p.restart_player(std::nullopt, record_codec::decode_time(v));
             return nullptr;
         }},
        {"loop_date",
         [](PlayerController& p, const Record& v) -> Record {
             // A jump within a loop is no start by the user, so the first two flags are false and
             // the started hook stays quiet; the last marks the playback as continuing.
             p.restart_player(std::nullopt, record_codec::decode_time(v), false, false, true);
             return nullptr;
         }},
        {"loop_start_date",
         [](PlayerController& p, const Record& v) -> Record {
             // Differs from "loop_date" in the user flag: entering the loop counts as a start by
             // the user and calls the hook.
             p.restart_player(std::nullopt, record_codec::decode_time(v), false, true, true);
             return nullptr;
         }},
        {"recorder", [](PlayerController& p, const Record& v) -> Record { return p.recorder(v.get<bool>()); }},
        {"play_pause",
         [](PlayerController& p, const Record&) -> Record {
             p.toggle_play_pause();
             return nullptr;
         }},
        {"halt_for_change",
         [](PlayerController& p, const Record&) -> Record {
             // Neither gives up the sound card nor closes the file, so that "resume_after_change"
             // can pick up again soon.
             p.halt(false, false);
             return nullptr;
         }},
        {"resume_after_change",
         [](PlayerController& p, const Record&) -> Record {
             p.resume_playback();
             return nullptr;
         }},
        {"status_bar",
         [](PlayerController& p, const Record& v) -> Record {
             if (v.is_null())
                 p.window.clear_info_text();
             else
                 p.window.set_info_text(v.get<std::string>());
             return nullptr;
         }},
        {"manual_tuning",
         [](PlayerController& p, const Record&) -> Record {
             if (p.window.dc())
                 p.window.analysis_options_callback("manual_tuning", nullptr);
             return nullptr;
         }},
    };
    const auto found = commands.find(command);
    if (found == commands.end()) {
        debug::debug_print("unknown player_widget_callback command " + command);
        return nullptr;
    }
    return found->second(*this, value);
}

// ---- playback control

bool PlayerController::is_playing() { return radio.is_radio_playing(); }

void PlayerController::halt(bool disable_soundcard, bool close_file, bool release_file)
{
    radio.halt_player(disable_soundcard, close_file, std::nullopt, release_file);
}

void PlayerController::release_ram_buffer() { radio.release_ram_buffer(); }

void PlayerController::halt_keeping_capture() { halt(true, false, true); }

void PlayerController::toggle_play_pause()
{
    // Continuing is announced as a start by the user here, after continue_playback() has tried its
    // several ways; pausing is not announced.
    if (is_playing()) {
        pause_playback();
    } else {
        continue_playback();
        user_started_playback();
    }
}

void PlayerController::pause_playback()
{
    auto& coordinates = window.coordinates_player();
    const std::optional<Date> date = playback_is_live ? coordinates.date() : std::nullopt;
    // A live pause with a known date becomes a place in the recording: the moment is remembered,
    // the coordinates take the live frequency and live mode ends. Without a date the player stays
    // in live mode, and resuming tunes to the live edge again.
    if (date) {
        live_pause_date = date;
        coordinates.set(live_playback_frequency_khz);
        playback_is_live = false;
        window.set_live_state(false);
    }
    halt(true, false);
    window.update_player_marker();
}

void PlayerController::forget_live_pause() { live_pause_date.reset(); }

void PlayerController::continue_playback()
{
    // The remembered moment is cleared before it is used, so a failed attempt is not repeated at
    // the next call. Tried in order are the paused moment, the live edge and the ordinary resume.
    const auto paused_at = std::exchange(live_pause_date, std::nullopt);
    if (paused_at && (resume_live_at(*paused_at) || tune_live(std::nullopt, false)))
        return;
    resume_playback();
}

bool PlayerController::resume_live_at(Date date)
{
    // Needs a capture that still runs, the frequency last listened to and a loaded analysis; with
    // one missing the caller falls back to the live edge.
    if (!radio.is_live_capture_active() || !live_playback_frequency_khz || !window.dc())
        return false;
    if (!restart_player_in_session(live_playback_frequency_khz, date))
        return false;
    // The delay is shown in seconds below a minute and as minutes and seconds from there on: 45
    // gives "45 s", 125 gives "2:05 min".
    const auto n = std::chrono::duration_cast<std::chrono::seconds>(utc_now() - date).count();
    const std::string behind = n < 60 ? fmt::format("{} s", n) : fmt::format("{}:{:02} min", n / 60, n % 60);
    window.set_info_text("Continuing " + behind + " behind the live edge.", true);
    return true;
}

// Live mode goes back to the live edge first. Otherwise, or if that fails, the recording is
// started at the marked place, and as a last resort the marked frequency is tuned live. With no
// capture running that last step does nothing.
void PlayerController::resume_playback()
{
    if (playback_is_live && tune_live(std::nullopt, false))
        return;
    if (restart_player_in_session())
        return;
    tune_live(window.coordinates_player().frequency_khz(), false);
}

bool PlayerController::restart_player_in_session(std::optional<double> norm_frequency_khz, std::optional<Date> date,
                                                 bool manual_mode, bool user)
{
    if (restart_player(norm_frequency_khz, date, manual_mode, user))
        return true;
    // Without a running capture a second try would meet the same analysis. With one, the analysis
    // is published again and the start tried once more, and that answer is final.
    if (!radio.is_live_capture_active())
        return false;
    window.republish_live_analysis();
    return restart_player(norm_frequency_khz, date, manual_mode, user);
}

bool PlayerController::restart_player(std::optional<double> norm_frequency_khz, std::optional<Date> date,
                                      bool manual_mode, bool user, bool continuing)
{
    window.clear_info_text();
    auto& coordinates = window.coordinates_player();
    // Frequency and date given together need no valid coordinates; if either is missing, it is
    // taken from them. Up to the checks on the analysis and the file, a refusal has changed
    // nothing but the info text.
    if ((!norm_frequency_khz || !date) && !coordinates.is_valid())
        return false;
    const double khz = norm_frequency_khz.value_or(coordinates.frequency_khz().value_or(0));
    const Date at = date.value_or(coordinates.date().value_or(Date{}));
    const auto* dc = window.dc();
    if (!dc || !dc->sampling_rate_hz || !dc->center_frequency_hz)
        return false;
    const auto [file_index, frame_offset] = dc->get_file_list_index_and_offset_for_date(at);
    // past the last file's frames the container answers the closing entry, which names no file
    if (!file_index || !dc->file_list[*file_index].name)
        return false;
    // From here on the start goes ahead. The pause mark and the live mode end only now, so that a
    // refusal above leaves a live session as it was.
    live_pause_date.reset();
    if (playback_is_live) {
        playback_is_live = false;
        window.set_live_state(false);
    }
    // The radio is tuned to the corrected frequency, while settings, marker and log keep the
    // nominal one. With 531 kHz and a correction of 3 Hz it gets 531003 Hz.
    const double playback_frequency_hz = khz * 1000 + window.get_frequency_offset_hz(khz, at);
    window.update_side_panels(khz, at);
    if (window.has_database_widget())
        window.database_on_time_changed(at);
    // Must stay ahead of coordinates.set(), because it recognises a new channel by comparing with
    // the frequency still marked.
    send_player_parameters(khz, at);
    coordinates.set(khz, at);
    widget().radio_date_data(at, manual_mode);
    window.update_player_marker();
    radio.start_playback(file_list_record(*dc), static_cast<std::int64_t>(*file_index), frame_offset,
                         *dc->sampling_rate_hz, *dc->center_frequency_hz, playback_frequency_hz,
                         demodulator.value_or(""),
                         import_constants::advanced_settings_or_default(dc->advanced_settings), continuing);
    // the demodulator the panel started with was never chosen here: keep the one that plays
    if (demodulator)
        channel_settings()->set_demodulator(*demodulator);
    const auto& file = dc->file_list[*file_index];
    // Files are counted from one for the reader, so index 0 of three files reads "1 of 3". The
    // frequency is rounded to 0.1 kHz: 531.04 is logged as 531.
    window.playback_log_set_context({{"source", "recording"},
                                     {"file_path", file.path.value_or("")},
                                     {"file", fmt::format("{} of {}", *file_index + 1, dc->file_list.size())},
                                     {"format", dc->file_list.front().file_format},
                                     {"sampling_rate_hz", *dc->sampling_rate_hz},
                                     {"demodulator", demodulator.value_or("")},
                                     {"frequency_khz", std::nearbyint(khz * 10) / 10}});
    if (user)
        user_started_playback();
    return true;
}

void PlayerController::user_started_playback()
{
    if (playback_started_hook)
        playback_started_hook();
}

void PlayerController::report_playback_error(const std::string& text, const std::string& title)
{
    // The hook can take over an error by answering true, and then no box is opened.
    if (playback_error_hook && playback_error_hook(title, text))
        return;
    const auto shown = std::pair(title, text);
    // The same title and text open one box at a time: while it is up, a repeated error finds its
    // pair in the set and returns. Closing the box removes the pair, after which the error can
    // show again.
    if (!open_error_boxes->insert(shown).second)
        return;
    message_routing::addressed_to pc({});
    // The box may still be open when the controller is gone, so its callback holds the set weakly;
    // if the set no longer exists, nothing is done.
    window.dialog_ok(title, text, [open = std::weak_ptr(open_error_boxes), shown] {
        if (const auto boxes = open.lock())
            boxes->erase(shown);
    });
}

// ---- live listening

bool PlayerController::is_live_capture_active() { return radio.is_live_capture_active(); }

void PlayerController::stop_live_capture() { radio.set_live_capture(nullptr, nullptr); }

bool PlayerController::switch_live_recording(const Record& live_recording, bool continue_session)
{
    return radio.switch_live_recording(live_recording, continue_session);
}

bool PlayerController::adjust_live_settings(const Record& live_settings)
{
    return radio.adjust_live_capture(live_settings);
}

// Settings of the running session win for a device tuned by its source. Otherwise they are worked
// out from the stored device, and null or a ValueError becomes none, which makes tune_live()
// refuse before it has changed anything.
std::optional<Record> PlayerController::current_live_player_settings()
{
    const auto key = stored_text("sdr", "device");
    auto running = window.live_player_settings();
    if (!running.is_null() && sdr_devices::tuned_by_source(key))
        return running;
    try {
        auto settings = sdr_devices::get_player_settings(key);
        if (settings.is_null())
            return std::nullopt;
        return settings;
    } catch (const sdr_device_module::ValueError&) {
        return std::nullopt;
    }
}

double PlayerController::sdr_playback_frequency_hz(double center_frequency_hz, double sampling_rate_hz)
{
    const double half = sampling_rate_hz / 2;
    const auto khz = window.coordinates_player().frequency_khz();
    if (!khz)
        return center_frequency_hz;
    const double current = *khz * 1000;
    // The marked frequency is kept if it lies strictly inside the received span. With a centre of
    // 7100000 Hz and a rate of 2000000 Hz, 6500 kHz is 600000 Hz off and stays, whereas 8100 kHz
    // is exactly 1000000 Hz off and gives way to the centre.
    return std::abs(current - center_frequency_hz) < half ? current : center_frequency_hz;
}

// Only prepares: it stores the live state and frequency and shows the channel's settings, but does
// not tune the radio. It has to run before live_playback_frequency_hz() is asked, which reads the
// frequency stored here.
void PlayerController::prepare_live(double frequency_khz)
{
    playback_is_live = true;
    live_playback_frequency_khz = frequency_khz;
    apply_player_parameters(frequency_khz);
    if (window.dc() && window.has_info_data()) {
        send_player_parameters_fsam(frequency_khz);
        show_notebook_auto(frequency_khz);
    }
}

// Forgets the paused moment too, so that continuing later does not look for a place in a session
// that has ended.
void PlayerController::end_live_playback()
{
    playback_is_live = false;
    live_playback_frequency_khz.reset();
    live_pause_date.reset();
}

// The correction is taken for the present moment, as live listening has no date of its own; none
// when no live frequency is set.
std::optional<double> PlayerController::live_playback_frequency_hz()
{
    if (!live_playback_frequency_khz)
        return std::nullopt;
    return *live_playback_frequency_khz * 1000 +
           window.get_frequency_offset_hz(*live_playback_frequency_khz, utc_now());
}

// Sends the frequency again with the correction of this moment. Settings, marker and history stay
// as they are, because the channel itself does not change.
bool PlayerController::retune_live_correction()
{
    if (!playback_is_live)
        return false;
    const auto f = live_playback_frequency_hz();
    if (!f)
        return false;
    radio.set_playback_frequency(*f);
    return true;
}

void PlayerController::start_live(const Record& settings)
{
    live_pause_date.reset();
    // Looked for with contains() first, since indexing a constant object with a key it lacks is
    // undefined. The keys read with at() below are required and throw when missing.
    const Record configured = settings.contains("live_recording") ? settings["live_recording"] : Record(nullptr);
    const double center_hz = settings.at("center_frequency_hz").get<double>();
    // Without a frequency set by prepare_live(), the playback falls back to the centre of the
    // received span.
    radio.start_live_playback(settings.at("live_settings"), radio.live_recording_in_force(configured),
                              settings.at("sampling_rate_hf_hz").get<double>(), center_hz,
                              live_playback_frequency_hz().value_or(center_hz), demodulator.value_or(""));
}

// Refuses without changing anything when no capture runs or no settings are to be had. The
// frequency is the given one, else the last one listened to live, else the marked one if the
// device receives it, else the centre.
bool PlayerController::tune_live(std::optional<double> frequency_khz, bool user)
{
    if (!radio.is_live_capture_active())
        return false;
    const auto settings = current_live_player_settings();
    if (!settings)
        return false;
    if (!frequency_khz)
        frequency_khz = live_playback_frequency_khz;
    if (!frequency_khz)
        frequency_khz = sdr_playback_frequency_hz(settings->at("center_frequency_hz").get<double>(),
                                                  settings->at("sampling_rate_hf_hz").get<double>()) /
                        1000;
    // Has to come before start_live(), which takes the frequency to play from the live state set
    // here.
    prepare_live(*frequency_khz);
    window.set_live_state(true);
    window.frequency_hist_set(*frequency_khz);
    window.clear_info_text();
    start_live(*settings);
    window.update_player_marker();
    if (user)
        user_started_playback();
    return true;
}

// Moves a running playback to another frequency without starting it anew, and answers false when
// nothing plays or its mode lacks a capture or valid coordinates. Each success counts as a start
// by the user.
bool PlayerController::retune_playback(double frequency_khz)
{
    if (!is_playing())
        return false;
    auto& coordinates = window.coordinates_player();
    std::optional<double> f;
    if (playback_is_live) {
        if (!radio.is_live_capture_active())
            return false;
        prepare_live(frequency_khz);
        window.frequency_hist_set(frequency_khz);
        f = live_playback_frequency_hz();
    } else {
        if (!coordinates.is_valid())
            return false;
        const Date date = *coordinates.date();
        f = frequency_khz * 1000 + window.get_frequency_offset_hz(frequency_khz, date);
        send_player_parameters(frequency_khz, date);
    }
    // Set after both branches, because send_player_parameters() above still needs the old
    // frequency for its comparison.
    coordinates.set(frequency_khz);
    // `f` is set in both branches: the live one has just stored its frequency in prepare_live(),
    // so the value read back there cannot be none.
    radio.set_playback_frequency(*f, true);
    window.clear_info_text();
    window.update_player_marker();
    user_started_playback();
    return true;
}

} // namespace player_controller
