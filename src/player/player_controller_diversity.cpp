// The player controller's diversity measurements: the interval they read,
// the commands, their results and the settings kept per channel.
#include "player/player_controller.h"

#include "analysis/diversity.h"
#include "base/helpers_bands.h"
#include "base/helpers_dates.h"
#include "base/keyed_hash.h"
#include "radio/demodulators.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace player_controller {

// ---- diversity measurements ----

std::optional<helpers::DateTime> diversity_measurement_date(const data_container::DataContainer* dc,
                                                            bool playback_is_live,
                                                            std::optional<helpers::DateTime> date, double seconds)
{
    // Without an analysis, or with its sampling rate unset or zero, there is no interval to offer.
    // The empty result makes start_diversity_command abort instead of running its command.
    if (!dc || !dc->sampling_rate_hz || *dc->sampling_rate_hz == 0)
        return std::nullopt;
    // Guards the back() and front() calls below, which are undefined on an empty list.
    if (dc->file_list.empty())
        return std::nullopt;
    // The last entry: a document's closing entry at the recording's end, or
    // the newest file of a live analysis, which may still grow.
    const auto margin = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(seconds + diversity::MEASUREMENT_MARGIN_SECONDS));
    // The latest start that still leaves the whole interval plus the margin before the last entry.
    // With seconds = 10 and a last entry dated 12:00:00, this is 11:59:50 less the margin.
    const helpers::DateTime latest = dc->file_list.back().date - margin;
    // The span from first to last entry is shorter than interval and margin together, so no start
    // fits. A span that fits exactly still passes, with the first entry's date as the start.
    if (latest < dc->file_list.front().date)
        return std::nullopt;
    // Live playback ignores the requested date and takes the newest interval that is complete.
    if (!date || playback_is_live)
        return latest;
    // Pulls a date too close to the end back to the latest start, so the interval never runs past
    // the recorded data. An earlier date is kept as it is.
    return std::min(*date, latest);
}

// ---- diversity measurements

namespace {

// Whether a record read back from the companion file has what a restore
// hands on; a damaged one counts as none.
bool restorable(const std::string& kind, const Record& m)
{
    // Must come first, as the member lookups below need an object.
    if (!m.is_object())
        return false;
    // A map needs its measurements object and an integer carrier limit, the two members
    // restore_diversity_measurement reads with at(). The optimization is not required here;
    // diversity::map_optimization_of gets the whole record.
    if (kind == "MAP")
        return m.contains("measurements") && m["measurements"].is_object() && m.contains("max_carriers") &&
               m["max_carriers"].is_number_integer();
    // Kinds other than MAP hold one setting: a numeric phase, and a balance that is a number or
    // one of the sides "A" and "B". The iterator is compared with end() before it is dereferenced.
    const auto balance = m.find("balance");
    return m.contains("phase") && m["phase"].is_number() && balance != m.end() &&
           (balance->is_number() || *balance == "A" || *balance == "B");
}

}  // namespace

std::optional<Date> PlayerController::diversity_measurement_date(std::optional<Date> date, double seconds)
{
    // The qualified name is needed: unqualified, the call would find this member instead of the
    // free function with its four parameters.
    return player_controller::diversity_measurement_date(window.dc(), playback_is_live, date, seconds);
}

// measure_diversity compares this with "passband" to choose between its two minimum-noise methods.
std::string PlayerController::noise_reference()
{
    return demodulators::get(demodulator.value_or("")).noise_reference;
}

// Expects value as an array of frequency in kHz and start date, where a null date asks for the
// latest possible interval. The command gets the start after clamping, which may be earlier than
// the one requested: a date one second before the end of the recording moves back until the
// interval fits.
void PlayerController::start_diversity_command(const std::string& button, std::string_view length_name,
                                               const Record& value,
                                               const std::function<void(double, Date, int)>& command)
{
    const int seconds = diversity::measurement_seconds(length_name);
    const auto& date = value.at(1);
    const auto start =
        diversity_measurement_date(date.is_null() ? std::nullopt : std::optional(record_codec::decode_time(date)),
                                   seconds);
    // No measurement will run, so no result callback will release the button; that has to happen
    // here.
    if (!start)
        abort_diversity_command(button);
    else
        command(value.at(0).get<double>(), *start, seconds);
}

// Turns the window's pointer into a reference for the background measurements, throwing rather
// than dereferencing null.
const data_container::DataContainer& PlayerController::measured_analysis()
{
    const auto* dc = window.dc();
    if (!dc)  // the interval check lets no measurement start without one
        throw std::logic_error("diversity measurement without an analysis");
    return *dc;
}

void PlayerController::abort_diversity_command(const std::string& button)
{
    widget().diversity_release_button(button);
    window.set_info_text(NOT_ENOUGH_RECORDED_DATA);
}

// Shared by fresh and restored measurements, so both take the same path: the panel shows the
// values, the property callback receives them as an array of frequency, phase and balance, and the
// info text reports them.
void PlayerController::apply_diversity_setting(double norm_frequency_khz, double phase, const Record& balance)
{
    widget().set_property("phasing", phase, balance);
    player_widget_callback("property-phasing", Record::array({norm_frequency_khz, phase, balance}));
    window.set_info_text_diversity(phase, balance);
}

void PlayerController::store_diversity_measurement(const std::string& kind, double norm_frequency_khz,
                                                   std::optional<Date> date, const Record& values)
{
    // A result without a date is not kept, because the date is stored with the values and shown
    // when they are restored.
    if (date)
        channel_settings()->set_diversity_measurement(norm_frequency_khz, kind, *date, values);
}

// The kind must be one the result callbacks store under: "AUTO", "NC" or "MAP". The first two are
// applied as a setting, while a map is shown again in its widget.
void PlayerController::restore_diversity_measurement(const std::string& kind, double norm_frequency_khz)
{
    const auto stored = channel_settings()->diversity_measurement(norm_frequency_khz, kind);
    // A missing record and a damaged one end the same way, with a message and the current setting
    // untouched. Past this check the at() calls below find their members.
    if (!stored || !restorable(kind, stored->first)) {
        window.set_info_text("No measurement available.");
        return;
    }
    const auto& [m, date] = *stored;
    if (kind == "MAP")
        window.show_diversity_map_widget(norm_frequency_khz, m.at("measurements"), m.at("max_carriers").get<int>(),
                                         diversity::map_optimization_of(m), diversity_map_ticket);
    else
        apply_diversity_setting(norm_frequency_khz, m.at("phase").get<double>(), m.at("balance"));
    window.set_info_text("Using measurement from " + helpers::date_to_string_ymd(date) + " " +
                         helpers::date_to_time(date) + " UTC");
}

// Returns the balance unchanged if it is "A" or "B" and otherwise reads it as a number. Another
// string, such as "C", throws WrongShape, which keeps it out of the stored measurements.
Record PlayerController::_json_balance(const Record& balance)
{
    if (balance.is_string()) {
        const std::string side = record_reader::text(balance, "balance");
        if (side != "A" && side != "B")
            throw record_reader::WrongShape("balance " + side + " is neither A nor B");
        return balance;
    }
    return record_reader::number(balance, "balance");
}

// Tells whether a result should be used. The order matters: the button is released first, so a
// result that is then dropped still frees it; the channel comes next, so a failure on a channel
// already left shows no message; success is checked last. With the player on 6070, a result for
// 6075 ends silently whether it succeeded or not.
bool PlayerController::result_for_player(const std::string& button, const Record& result)
{
    namespace rr = record_reader;
    widget().diversity_release_button(button);
    const auto channel = player_frequency_khz();
    if (!channel || rr::number(rr::member(result, "norm_frequency_khz", "channel"), "channel") != *channel)
        return false;  // the player has moved on
    // The status text is read only for a failed measurement, so a successful result need not carry
    // one.
    if (!rr::boolean(rr::member(result, "success", "success"), "success")) {
        window.set_info_text(rr::text(rr::member(result, "status", "status"), "status"));
        return false;
    }
    return true;
}

void PlayerController::diversity_auto_callback(const Record& div_param, std::optional<Date> date, bool invert)
{
    apply_measured_setting("AUTO", div_param, date, invert);
}

void PlayerController::diversity_qrm_callback(const Record& div_param, std::optional<Date> date)
{
    apply_measured_setting("NC", div_param, date, false);
}

// The button name doubles as the kind the values are stored under, which is what a later restore
// must ask for.
void PlayerController::apply_measured_setting(const std::string& button, const Record& result,
                                              std::optional<Date> date, bool invert)
{
    namespace rr = record_reader;
    if (!result_for_player(button, result))
        return;
    const double channel = rr::number(rr::member(result, "norm_frequency_khz", "channel"), "channel");
    double phase = rr::number(rr::member(result, "phase", "phase"), "phase");
    const Record& balance = rr::member(result, "balance", "balance");
    // Stored before the inversion below, so the record holds the phase as measured even when the
    // inverted one is applied. The balance is checked while the arguments are built, so a
    // malformed one throws before anything is stored or applied.
    store_diversity_measurement(button, channel, date, {{"phase", phase}, {"balance", _json_balance(balance)}});
    if (invert)
        phase = diversity::inverted_phase(phase);
    apply_diversity_setting(channel, phase, balance);
}

// Wraps a callback for results that may arrive after the controller is gone. The closure holds
// only a weak pointer to alive_, so it does not extend its lifetime; once lock() fails, the result
// is dropped. The callback gets the controller as a parameter and so needs no captured this.
diversity::ResultCallback
PlayerController::while_alive(std::function<void(PlayerController&, const Record&)> callback)
{
    return [alive = std::weak_ptr(alive_), callback = std::move(callback)](const Record& result) {
        if (const auto player = alive.lock())
            callback(**player, result);
    };
}

void PlayerController::command_diversity_auto(double norm_frequency_khz, Date date, int seconds, bool invert)
{
    // Set before measuring, because a result from the carrier view arrives inside
    // measure_diversity; set afterwards, this text would replace a failure status.
    window.set_info_text(invert ? "Collecting data for carrier nulling..."
                                : "Collecting data for diversity auto maximization...");
    // Date and invert are captured by value, as the result may come after this method has
    // returned. The date goes along so the result is stored under the start of its interval.
    measure_diversity("max", norm_frequency_khz, date, seconds,
                      while_alive([date, invert](PlayerController& p, const Record& result) {
                          p.diversity_auto_callback(result, date, invert);
                      }));
}

void PlayerController::command_diversity_minimum_qrm(double norm_frequency_khz, Date date, int seconds)
{
    window.set_info_text("Collecting data for the optimum signal...");
    measure_diversity("nc", norm_frequency_khz, date, seconds,
                      while_alive([date](PlayerController& p, const Record& result) {
                          p.diversity_qrm_callback(result, date);
                      }));
}

// Each branch first tries the carrier view, which may answer at once, and starts a background
// measurement on the analysis only if that gives nothing. Both routes hand their result to the
// same callback. Any kind other than "max" is measured for least noise, by the method the
// demodulator's noise reference selects.
void PlayerController::measure_diversity(const std::string& kind, double norm_frequency_khz, Date date, int seconds,
                                         const diversity::ResultCallback& callback)
{
    // AM and FM use a carrier offset of zero, other modes the player's own offset. An unset
    // demodulator compares unequal to both names and so counts as another mode.
    const bool am_or_fm = demodulator == "AM" || demodulator == "FM";
    const double carrier_hz = am_or_fm ? 0 : coordinates_player_frequency_offset_hz;
    const double sdr_hz = window.get_frequency_offset_hz(norm_frequency_khz, date);
    if (kind == "max") {
        // Stays empty outside AM and FM, so the measurement can tell that no bandwidth was given.
        std::optional<double> bandwidth_hz;
        if (am_or_fm)
            bandwidth_hz = bandpass_widget().get_bandpass_width_hz();
        // Capturing by reference is fine here, as the lambda is called before
        // _measure_on_carrier_view returns and is not kept.
        if (_measure_on_carrier_view(callback, [&](CarrierViewDiversity& view) {
                return view.strongest_carrier_settings(norm_frequency_khz, date, seconds, sdr_hz, carrier_hz,
                                                       bandwidth_hz);
            }))
            return;
        diversity::find_strongest_carrier_settings_background(callback, measured_analysis(), norm_frequency_khz,
                                                              date, seconds, sdr_hz, carrier_hz, bandwidth_hz);
    } else if (noise_reference() == "passband") {
        const double center_hz = bandpass_widget().get_bandpass_center_hz();
        const double width_hz = bandpass_widget().get_bandpass_width_hz();
        if (_measure_on_carrier_view(callback, [&](CarrierViewDiversity& view) {
                return view.minimum_noise_passband_settings(norm_frequency_khz, date, seconds, sdr_hz, carrier_hz,
                                                            center_hz, width_hz);
            }))
            return;
        diversity::find_minimum_noise_passband_settings_background(callback, measured_analysis(), norm_frequency_khz,
                                                                   date, seconds, sdr_hz, carrier_hz, center_hz,
                                                                   width_hz);
    } else {
        if (_measure_on_carrier_view(callback, [&](CarrierViewDiversity& view) {
                return view.minimum_qrm_settings(norm_frequency_khz, date, seconds, sdr_hz, carrier_hz);
            }))
            return;
        diversity::find_minimum_qrm_settings_background(callback, measured_analysis(), norm_frequency_khz, date,
                                                        seconds, sdr_hz, carrier_hz);
    }
}

// True means the callback has already run with a result, so the caller must not measure again.
// False means it has not been called, either for lack of a view or because the view had no result.
bool PlayerController::_measure_on_carrier_view(
    const diversity::ResultCallback& callback,
    const std::function<std::optional<Record>(CarrierViewDiversity& view)>& measure)
{
    auto* view = window.carrier_view_diversity();
    if (!view)
        return false;
    const auto result = measure(*view);
    if (!result)
        return false;
    callback(*result);
    return true;
}

void PlayerController::command_diversity_map(double norm_frequency_khz, Date date, int seconds)
{
    window.set_info_text("Collecting data for diversity map...");
    const auto neighbours = helpers::get_neighbouring_frequencies(window.active_analysis_name(), norm_frequency_khz);
    // Neighbours of 6065 and 6075 around 6070 enter as 6065, 6075, 6070 and leave the sort as
    // 6065, 6070, 6075.
    std::vector<Record> frequencies{neighbours[0], neighbours[1], norm_frequency_khz};
    std::ranges::stable_sort(frequencies, {}, [](const Record& f) { return f.get<double>(); });
    // Built after the sort, so each offset has the same index as its frequency.
    std::vector<double> sdr_offsets;
    for (const auto& f : frequencies)
        sdr_offsets.push_back(window.get_frequency_offset_hz(f.get<double>(), date));
    // The ticket is copied now, so the map is later shown with the one current when the
    // measurement began, even if the member has changed by then.
    auto callback = while_alive([date, ticket = diversity_map_ticket](PlayerController& p, const Record& result) {
        p.command_diversity_map_callback(result, date, ticket);
    });
    diversity::find_strongest_carrier_map_background(callback, measured_analysis(), date, seconds, norm_frequency_khz,
                                                     frequencies, sdr_offsets);
}

void PlayerController::command_diversity_map_callback(const Record& result, std::optional<Date> date,
                                                      const std::optional<std::string>& ticket)
{
    if (!result_for_player("MAP", result))
        return;
    namespace rr = record_reader;
    const double channel = rr::number(rr::member(result, "norm_frequency_khz", "channel"), "channel");
    // Builds a checked copy to store: every carrier field must be a number, except the two
    // balances, which may also be "A" or "B". A malformed field throws before anything is stored
    // or shown.
    Record measurements = Record::object();
    for (const auto& [key, carriers] : rr::member(result, "measurements", "measurements").items()) {
        auto& stored = measurements[key] = Record::array();
        for (const auto& carrier : carriers) {
            Record copy = Record::object();
            for (const auto& [name, v] : carrier.items())
                copy[name] = name == "balance" || name == "optimized_balance" ? _json_balance(v)
                                                                                : Record(rr::number(v, "measurement"));
            stored.push_back(std::move(copy));
        }
    }
    const auto optimization = diversity::map_optimization_of(result);
    // The upper limit passed to the reader is the largest int, so the cast cannot overflow.
    const int max_carriers = int(rr::integer(rr::member(result, "max_carriers", "carriers"), "carriers", 0,
                                             std::numeric_limits<int>::max()));
    store_diversity_measurement(
        "MAP", channel, date,
        {{"measurements", measurements}, {"max_carriers", max_carriers}, {"optimization", optimization}});
    // Removes the collecting message. A failed measurement returns earlier, which leaves its
    // status text standing.
    window.clear_info_text();
    window.show_diversity_map_widget(channel, result.at("measurements"), max_carriers, optimization, ticket);
}

bool PlayerController::diversity_enabled() { return widget().diversity_enabled(); }

// Keeps the current demodulator if it preserves the clicked carrier and switches to FSAM
// otherwise.
void PlayerController::auto_nc_demodulator()
{
    if (!demodulators::keeps_clicked_carrier(demodulator.value_or("")))
        set_demodulator("FSAM");
}

void PlayerController::diversity_shortcut(const std::string& action)
{
    using Handler = void (*)(PlayerPanel&);
    // Built once and shared by all controllers, which works because the handlers capture nothing
    // and take the panel as an argument.
    static const keyed_hash::map<std::string, Handler> handlers{
        {"max", [](PlayerPanel& panel) { panel.on_diversity_auto(); }},
        {"null", [](PlayerPanel& panel) { panel.on_diversity_null(); }},
        {"nc", [](PlayerPanel& panel) { panel.on_diversity_minimum_qrm(); }},
        {"map", [](PlayerPanel& panel) { panel.on_diversity_map(); }},
        {"invert", [](PlayerPanel& panel) { panel.on_diversity_invert(); }},
        {"ab", [](PlayerPanel& panel) { panel.on_diversity_ab(); }},
        {"reset", [](PlayerPanel& panel) { panel.on_diversity_reset(); }},
    };
    // Looked up before the enabled check, so an unknown action throws even with diversity off,
    // while a known one then does nothing.
    const auto handler = handlers.find(action);
    if (handler == handlers.end())
        throw std::invalid_argument("unknown diversity shortcut " + action);
    if (widget().diversity_enabled())
        handler->second(widget());
}

} // namespace player_controller
