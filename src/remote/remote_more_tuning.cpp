// The sampling rate offset compensation dialog and the manual tuning dialog
// for tablets: what they open with, and their buttons carried out by the
// window as the PC's dialogs have it do them.
#include "remote/remote_more.h"

#include "remote/remote_carrier.h"

#include "base/helpers_dates.h"
#include "base/constants.h"
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"
#include "player/player_controller.h"
#include "ui/dialog_manual_tuning.h"
#include "window/ostrelaWindow.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace remote_more {

using remote_parts::arg;
using Mode = constants::SdrSamplingRateOffsetCompensationMode;
namespace compensation = dialog_sdr_sampling_rate_offset_compensation;

namespace {

using DateTime = helpers::DateTime;

// Microseconds of 0001-01-01 and of 10000-01-01 (UTC) since the epoch: the
// dates a tablet may give.
constexpr long long FIRST_US = -62135596800LL * 1000000;
// The end itself is excluded. Both limits are whole multiples of 1000 microseconds, so dividing
// them by 1000 for the comparisons below loses nothing.
constexpr long long END_US = 253402300800LL * 1000000;

// Milliseconds since the epoch as whole microseconds (a fraction kept to the
// microsecond); none for what is no number or no date of the years 1 to 9999.
std::optional<long long> microseconds(const Json& ms)
{
    // Must be asked before is_number_integer, which is true for unsigned numbers too: a value
    // beyond the signed range would wrap when read as long long. The limit is checked before
    // multiplying, so the product cannot overflow.
    if (ms.is_number_unsigned()) {
        const auto value = ms.get<unsigned long long>();
        if (value < static_cast<unsigned long long>(END_US / 1000))
            return static_cast<long long>(value) * 1000;
        return std::nullopt;
    }
    // Negative numbers arrive here and are dates before 1970: -1 becomes -1000 microseconds.
    if (ms.is_number_integer()) {
        const long long value = ms.get<long long>();
        if (value >= FIRST_US / 1000 && value < END_US / 1000)
            return value * 1000;
        return std::nullopt;
    }
    if (!ms.is_number())
        return std::nullopt;
    // A fraction is rounded to the nearest microsecond: 1.5 ms gives 1500, and 0.0004 ms gives 0.
    const double us = std::round(ms.get<double>() * 1000);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The cast below is defined only for values that fit, which this check ensures.
    if (!(us >= static_cast<double>(FIRST_US) && us < static_cast<double>(END_US)))
        return std::nullopt;
    return static_cast<long long>(us);
}

// Floor goes to the earlier minute before 1970 as well: 30 seconds before the epoch becomes 60
// seconds before it, where cutting towards zero would give the epoch itself.
DateTime to_minute(DateTime date) { return std::chrono::floor<std::chrono::minutes>(date); }

long long minute_ms(DateTime date) { return remote_carrier::_epoch_ms(to_minute(date)); }

// Worked out from the window at each call, so showing the buttons and judging a pressed one follow
// the same rule on the state of that moment.
std::array<compensation::ModeButton, 4> buttons_of(const ostrelaWindow::OstrelaWindow& window)
{
    return compensation::mode_buttons(window.dc->calibration.calibration_method,
                                      window.sdr_passive_compensation_possible());
}

} // namespace

// The position tells the offsets apart, absolute first and linear second, so a missing one keeps
// its place as an empty text: 1.5 and none give "1.5000" and "".
Json RemoteMore::_values(const std::array<std::optional<double>, 2>& values)
{
    Json texts = Json::array();
    for (const auto& value : values)
        texts.push_back(value ? fmt::format("{:.4f}", *value) : std::string());
    return texts;
}

// The built-in estimate is read from its own two fields, where either may be none; the other modes
// take the pair the window works out.
std::array<std::optional<double>, 2> RemoteMore::_offsets_in_force() const
{
    if (window.sdr_sampling_rate_offset_compensation == Mode::BUILTIN)
        return {window.sdr_sampling_rate_offset_builtin_absolute, window.sdr_sampling_rate_offset_builtin_linear};
    const auto [absolute, linear] = window.sdr_sampling_rate_offset_values();
    return {absolute, linear};
}

// ---- compensation

Json RemoteMore::sampling_rate_offset(const Json&)
{
    // Comes first because it throws while no analysis is loaded, and buttons_of reads the
    // analysis's calibration.
    const auto& w = _analysis();
    Json buttons = Json::array();
    for (const auto& button : buttons_of(w))
        buttons.push_back({{"mode", button.mode}, {"text", button.text}, {"disabled", button.disabled}});
    return Json{{"buttons", std::move(buttons)},
                {"mode", w.sdr_sampling_rate_offset_compensation},
                {"values", _values(_offsets_in_force())}};
}

// Mode, availability and values are all checked before the window is told anything, so a refused
// command leaves the compensation as it was.
Json RemoteMore::set_sampling_rate_offset(const Json& args)
{
    auto& w = _analysis();
    const Json& mode_arg = arg(args, "mode");
    const auto buttons = buttons_of(w);
    // A mode that is no text matches no button and so ends in the same refusal as an unknown one.
    const auto button = std::find_if(buttons.begin(), buttons.end(), [&](const compensation::ModeButton& b) {
        return mode_arg.is_string() && mode_arg.get<std::string>() == b.mode;
    });
    if (button == buttons.end())
        throw MoreError("bad_args", "mode must be OFF, FILE, BUILTIN or MANUAL");
    // Judged anew and not left to the tablet, whose buttons may date from before a change in the
    // calibration.
    if (button->disabled)
        throw MoreError("unavailable", button->text + " is not available for this analysis");
    // Stays none when the tablet sends no values, also for MANUAL; the window is then called
    // without offsets.
    std::optional<std::array<double, 2>> manual;
    // Values sent with another mode are refused, not ignored; even a null under this key counts as
    // given.
    if (args.contains("values")) {
        const Json& values = args["values"];
        if (button->mode != Mode::MANUAL || !values.is_array() || values.size() != 2)
            throw MoreError("bad_args", "values are the two manual offsets");
        // Numbers and typed texts both go through text_form, so one parser judges them, and its
        // own message reaches the tablet.
        try {
            const auto [absolute, linear] = compensation::manual_values(remote_protocol::text_form(values[0]),
                                                                        remote_protocol::text_form(values[1]));
            manual = std::array<double, 2>{absolute, linear};
        } catch (const std::invalid_argument& e) {
            throw MoreError("bad_args", e.what());
        }
    }
    w.on_sdr_sampling_rate_offset_compensation_execute(compensation::EXECUTE, button->mode, manual);
    // Read back from the window after the change, so the answer shows the mode and offsets now in
    // force and not what was asked for.
    return Json{{"mode", w.sdr_sampling_rate_offset_compensation}, {"values", _values(_offsets_in_force())}};
}

// ---- manual tuning

Json RemoteMore::manual_tuning(const Json&)
{
    auto& w = _analysis();
    const auto start = w.manual_tuning_start();
    // All three are dereferenced further down, so each has to be there before the answer is built.
    if (!start || !w.dc->date_begin || !w.dc->date_end)
        throw MoreError("unavailable", "there is no analysis loaded");
    const bool live_available = w.player->is_live_capture_active();
    // A copy, so that sorting leaves the calibration's own order alone.
    std::vector<double> references = w.dc->calibration.reference_frequencies_hz;
    std::sort(references.begin(), references.end());
    Json references_khz = Json::array();
    // From hertz to kilohertz, the unit of the frequency limits sent along: 198000 becomes 198.
    for (const double hz : references)
        references_khz.push_back(hz / 1000);
    // The three dates are cut to the minute, 12:34:56 going out as 12:34:00. The live flag is true
    // only while a live capture runs, whatever the player's own flag says.
    return Json{{"frequency", dialog_manual_tuning::number_text(start->first)},
                {"frequency_min", w.dc->get_frequency_khz_min()},
                {"frequency_max", w.dc->get_frequency_khz_max()},
                {"date", minute_ms(start->second)},
                {"date_begin", minute_ms(*w.dc->date_begin)},
                {"date_end", minute_ms(*w.dc->date_end)},
                {"references_khz", std::move(references_khz)},
                {"live_available", live_available},
                {"live", live_available && w.player->playback_is_live}};
}

// Frequency and date are both checked before the window tunes, so a refusal changes nothing. The
// date is used to the microsecond, not cut to the minute.
Json RemoteMore::manual_tuning_execute(const Json& args)
{
    auto& w = _analysis();
    const Json& frequency = arg(args, "frequency");
    // A missing frequency is checked as an empty text, and the limits are the same two that
    // manual_tuning sends.
    const auto checked = dialog_manual_tuning::check_frequency(
        frequency.is_null() ? std::string() : remote_protocol::text_form(frequency), w.dc->get_frequency_khz_min(),
        w.dc->get_frequency_khz_max());
    if (!checked.frequency_khz)
        throw MoreError("bad_args", checked.message);
    const auto us = microseconds(arg(args, "date"));
    if (!us)
        throw MoreError("bad_args", "date is milliseconds since the epoch");
    const DateTime date{std::chrono::microseconds(*us)};
    // The capture may have ended since the dialog opened; the wish for live is then dropped
    // without an error and the tuning goes ahead with the date.
    const bool live = remote_protocol::truthy(arg(args, "live")) && w.player->is_live_capture_active();
    w.manual_tuning_execute(dialog_manual_tuning::Payload{*checked.frequency_khz, date, live});
    return Json::object();
}

} // namespace remote_more
