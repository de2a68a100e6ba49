/*
 * Holds the settings behind the dialog rows and decides which input is accepted. The constructor
 * takes values from a stored view or from the caller's parameters, puts defaults for missing or
 * unlisted resolutions, and builds the lists of times the sliders step through. Each time row has
 * a list, a position and a text: setting the position rewrites the text, and a readable text moves
 * the position. Setters report through _changed once the state is updated. get_time_range judges
 * the texts; the position matters there only on recordings longer than a day, where it picks the
 * day.
 */
#include "carrierview/carrier_view_settings_widget.h"

#include "analysis/cv_diversity_store.h"
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "carrierview/cv_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace carrier_view_settings_widget {

using namespace std::chrono;

// In these tables the index is the slider position, so reordering or inserting entries also shifts
// the defaults in row_of. The frequency index selects from MARKER_WIDTHS as well, which therefore
// needs an entry for each frequency.
const Json CarrierViewSettings::FREQUENCY_RESOLUTIONS_HZ = Json::array({5, 2, 1, 0.5, 0.2, 0.1, 0.05});
const Json CarrierViewSettings::TIME_RESOLUTIONS_S = Json::array({300, 120, 60, 30, 10, 5, 1});
const Json CarrierViewSettings::SPECTRUM_BANDWIDTHS_HZ = Json::array({10, 20, 50, 100, 200, 400, 800, 1200});

namespace {

using FiveMinutes = duration<long long, std::ratio<300>>;

// Ties a resolution to its key in the parameters, its table of values and the table index used
// when the parameters hold no listed value.
struct ResolutionRow {
    const char* key;
    const Json* table;
    int default_position;
};

// The defaults are indexes: 2 is 1 Hz, 2 is 60 s and 6 is 800 Hz. BANDWIDTH leaves the switch for
// the final return, so there is a result on each path.
ResolutionRow row_of(CarrierViewSettings::Resolution which)
{
    switch (which) {
    case CarrierViewSettings::Resolution::FREQUENCY:
        return {"resolution_hz", &CarrierViewSettings::FREQUENCY_RESOLUTIONS_HZ, 2};
    case CarrierViewSettings::Resolution::TIME:
        return {"resolution_seconds", &CarrierViewSettings::TIME_RESOLUTIONS_S, 2};
    case CarrierViewSettings::Resolution::BANDWIDTH:
        break;
    }
    return {"bandwidth_hz", &CarrierViewSettings::SPECTRUM_BANDWIDTHS_HZ, 6};
}

constexpr CarrierViewSettings::Resolution RESOLUTIONS[] = {
    CarrierViewSettings::Resolution::FREQUENCY, CarrierViewSettings::Resolution::TIME,
    CarrierViewSettings::Resolution::BANDWIDTH};

// Position of a numerically equal table entry, or none.
std::optional<int> position_in(const Json& table, const Json& value)
{
    // A missing parameter arrives here as a JSON null and gives none, like any other value that is
    // not a number.
    if (!value.is_number())
        return std::nullopt;
    // Compared as doubles, so a stored 5.0 matches the table's 5. There is no rounding to the
    // nearest entry: 3 Hz gives none.
    const double v = value.get<double>();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].get<double>() == v)
            return static_cast<int>(i);
    return std::nullopt;
}

// Replaces hour and minute but keeps the day and the seconds: 10:15:30 with the clock time 9:05
// becomes 09:05:30 on the same day.
DateTime with_clock(DateTime date, ClockTime clock)
{
    const auto day = floor<days>(date);
    const auto within_minute = date - floor<minutes>(date);
    return day + hours(clock.first) + minutes(clock.second) + within_minute;
}

// The entry must have the key with a string value; a missing key or another type throws.
DateTime stored_date(const Json& entry, const char* key)
{
    return helpers::string_to_date(entry.at(key).get_ref<const std::string&>());
}

}  // namespace

// Accepts one optional sign and then digits only, with blanks around them trimmed: "+7" gives 7,
// while an empty text, a lone "-" and "12a" give none.
std::optional<long long> whole_number(std::string_view text)
{
    text = helpers::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // As the value is held to 1000000000 after each digit, the next multiplication by ten
        // cannot overflow however long the text is.
        value = std::min(value * 10 + (c - '0'), 1000000000LL);  // saturates far beyond any clock value
    }
    return negative ? -value : value;
}

// Seconds are cut off, not rounded, so 09:05:59 reads 09:05.
std::string clock_text(DateTime date)
{
    const hh_mm_ss time{floor<seconds>(date - floor<days>(date))};
    return fmt::format("{:02d}:{:02d}", time.hours().count(), time.minutes().count());
}

CarrierViewSettings::CarrierViewSettings(const data_container::DataContainer& data_container, const Json& parameters,
                                         const TimeRangeRecord& time_range, bool live_available,
                                         const std::optional<Json>& fixed_view)
    : CarrierViewSettings(data_container.num_iq_channels, cv_tools::get_available_time_span(data_container),
                          parameters, time_range, live_available, fixed_view)
{
}

CarrierViewSettings::CarrierViewSettings(int num_iq_channels, std::optional<Span> span, const Json& parameters,
                                         const TimeRangeRecord& time_range, bool live_available,
                                         const std::optional<Json>& fixed_view)
    : _fixed_view(fixed_view), _num_iq_channels(num_iq_channels)
{
    // A stored view supplies both parameters and range, and the arguments of the same name are
    // then ignored.
    if (_fixed_view) {
        _parameters = cv_tools::parameters_of(*_fixed_view);
        _time_range = {stored_date(*_fixed_view, "time_begin"), stored_date(*_fixed_view, "time_end")};
    } else {
        // Lookups with value() throw on JSON that is not an object, so anything else is replaced
        // by an empty object.
        _parameters = parameters.is_object() ? parameters : Json::object();
        _time_range = time_range;
    }
    _init_dual_channel();
    _init_resolutions();
    // Only a stored boolean true turns the switch on; a number 1 or a text does not.
    _diversity_switch = _parameters.value("diversity_data", Json(false)) == Json(true);
    // Without a span the time lists stay empty, which span() reports as none and get_time_range
    // refuses.
    if (span)
        _init_time_range(span->first, span->second);
    // A stored view's range only grows to a fixed end.
    if (live_available && span && !_fixed_view) {
        _live_offered = true;
        // Live starts switched on while the recording has no two distinct whole minutes, as no
        // fixed range could be chosen yet.
        if (!_has_fixed_range())
            _live = true;
    }
}

void CarrierViewSettings::_changed() const
{
    // No callback is set while the constructor runs, so the setters it uses report nothing.
    if (_on_change)
        _on_change();
}

// --- channel row ----------------------------------------------------------

void CarrierViewSettings::_init_dual_channel()
{
    // Without exactly two channels the selection is forced to "a", whatever was stored.
    if (_num_iq_channels != 2) {
        _parameters["iq_channel_selection"] = "a";
        return;
    }
    const Json& stored = _parameters.value("iq_channel_selection", Json());
    for (const auto mode : DUAL_CHANNEL_MODES)
        if (stored.is_string() && stored.get_ref<const std::string&>() == mode) {
            on_dualchannel(mode);
            return;
        }
    // A missing or unknown stored mode falls back to the first mode.
    on_dualchannel(DUAL_CHANNEL_MODES.front());
}

// The mode goes into the parameters as given, so it must be one of DUAL_CHANNEL_MODES. The
// diversity switch is left alone, which lets its setting survive a change of channel.
void CarrierViewSettings::on_dualchannel(std::string_view mode)
{
    _parameters["iq_channel_selection"] = std::string(mode);
    _changed();
}

std::optional<std::string> CarrierViewSettings::pressed_channel_mode() const
{
    // The parameters hold "a" in this case too, but there is no choice to show, so no mode is
    // reported.
    if (_num_iq_channels != 2)
        return std::nullopt;
    return _parameters.at("iq_channel_selection").get<std::string>();
}

// --- resolutions ------------------------------------------------------------

void CarrierViewSettings::_init_resolutions()
{
    for (const auto which : RESOLUTIONS) {
        const ResolutionRow row = row_of(which);
        const auto it = _parameters.find(row.key);
        const auto position = it == _parameters.end() ? std::nullopt : position_in(*row.table, *it);
        // A value that is missing or not in the table is replaced by the default, so afterwards
        // each resolution parameter is a table entry.
        set_resolution_position(which, position.value_or(row.default_position));
    }
}

// Keeps the position and the parameter in step. An out-of-range position is clamped: 9 for the
// seven frequencies becomes 6, which is 0.05 Hz.
void CarrierViewSettings::set_resolution_position(Resolution which, int position)
{
    const ResolutionRow row = row_of(which);
    position = std::clamp(position, 0, static_cast<int>(row.table->size()) - 1);
    _resolution_positions[static_cast<std::size_t>(which)] = position;
    const Json& value = (*row.table)[static_cast<std::size_t>(position)];
    _parameters[row.key] = value;
    // The bandwidth callback runs only when the value differs from the last one, and after the
    // parameter is stored, so it can already read the new setting.
    if (which == Resolution::BANDWIDTH && _bandwidth_hz != value) {
        _bandwidth_hz = value;
        if (_on_bandwidth_changed)
            _on_bandwidth_changed(_bandwidth_hz);
    }
    _changed();
}

int CarrierViewSettings::resolution_position(Resolution which) const
{
    return _resolution_positions[static_cast<std::size_t>(which)];
}

int CarrierViewSettings::resolution_count(Resolution which)
{
    return static_cast<int>(row_of(which).table->size());
}

std::string CarrierViewSettings::resolution_label(Resolution which) const
{
    const ResolutionRow row = row_of(which);
    const char* unit = which == Resolution::TIME ? " s" : " Hz";
    // Time position 2, for instance, gives the table's 60 followed by " s".
    return cv_tools::number_text((*row.table)[static_cast<std::size_t>(resolution_position(which))]) + unit;
}

// --- diversity --------------------------------------------------------------

bool CarrierViewSettings::_diversity_possible() const
{
    // Diversity data needs both channels, so a recording with two channels and the selection "ab"
    // are required.
    return _num_iq_channels == 2 && _parameters.value("iq_channel_selection", Json()) == Json("ab");
}

// The choice is kept even while the channel selection rules diversity out. get_parameters then
// reports false, and going back to "ab" brings the choice into effect again.
void CarrierViewSettings::set_diversity_switch(bool active)
{
    _diversity_switch = active;
    _parameters["diversity_data"] = active;
    _changed();
}

std::string CarrierViewSettings::diversity_size_text() const
{
    if (!_diversity_possible() || !_diversity_switch)
        return {};
    // Frequency values per spectrum times spectra per hour. With the defaults that is 800 / 1 *
    // 3600 / 60 = 48000 pixels. The divisors come from the resolution tables, so they are never
    // zero.
    const double pixels_per_hour = _parameters.at("bandwidth_hz").get<double>() /
                                   _parameters.at("resolution_hz").get<double>() * 3600.0 /
                                   _parameters.at("resolution_seconds").get<double>();
    const double megabytes = pixels_per_hour * cv_diversity_store::COMPRESSED_BYTES_PER_PIXEL / 1000000.0;
    if (megabytes < 1)
        return "under 1 MB per hour";
    return fmt::format("about {:.0f} MB per hour", megabytes);
}

// Returns a copy completed with derived values; the stored parameters keep the user's own
// diversity choice.
Json CarrierViewSettings::get_parameters() const
{
    Json parameters = _parameters;
    const auto position = position_in(FREQUENCY_RESOLUTIONS_HZ, parameters.value("resolution_hz", Json()));
    // Looked up by frequency position, with 2 as the fallback, the same index as the default
    // frequency in row_of.
    parameters["marker_width"] = MARKER_WIDTHS[static_cast<std::size_t>(position.value_or(2))];
    parameters["diversity_data"] = parameters.value("diversity_data", Json(false)) == Json(true) && _diversity_possible();
    return parameters;
}

// --- time range ---------------------------------------------------------------

void CarrierViewSettings::_init_time_range(DateTime date_begin, DateTime date_end)
{
    // Rounds the start up and the end down, so that only whole minutes inside the recording are
    // offered: 10:02:30 to 10:21:40 becomes 10:03 to 10:21.
    DateTime first = floor<minutes>(date_begin);
    if (first < date_begin)
        first += minutes(1);
    const DateTime last = floor<minutes>(date_end);
    std::vector<DateTime> steps;
    // Starting from a multiple of five minutes puts the steps on round times. If the step is 5,
    // the range 10:03 to 10:21 gives 10:05, 10:10, 10:15 and 10:20. The strict comparison keeps
    // the last minute from being listed twice in the end list.
    for (DateTime step = floor<FiveMinutes>(first) + minutes(TIME_STEP_MINUTES); step < last;
         step += minutes(TIME_STEP_MINUTES))
        steps.push_back(step);
    _time_start_list = {first};
    _time_start_list.insert(_time_start_list.end(), steps.begin(), steps.end());
    _time_end_list = steps;
    _time_end_list.push_back(last);

    // Leaves only times that widen the stored range. With those steps and a stored 10:10 to 10:15,
    // Start offers 10:03, 10:05 and 10:10, and End offers 10:15, 10:20 and 10:21.
    if (_fixed_view) {
        const DateTime begin = stored_date(*_fixed_view, "time_begin");
        const DateTime end = stored_date(*_fixed_view, "time_end");
        std::erase_if(_time_start_list, [&](DateTime d) { return d >= begin; });
        _time_start_list.push_back(begin);
        std::erase_if(_time_end_list, [&](DateTime d) { return d <= end; });
        _time_end_list.insert(_time_end_list.begin(), end);
    }
    _time_span_text = "recording " + clock_text(first) + " \u2013 " + clock_text(last);

    // A limit that is missing or lies outside the lists is set to the outermost time offered.
    if (!_time_range.begin || *_time_range.begin < _time_start_list.front())
        _time_range.begin = _time_start_list.front();
    if (!_time_range.end || *_time_range.end > _time_end_list.back())
        _time_range.end = _time_end_list.back();

    // The sliders start at the range's own dates, which matters only where a
    // clock time occurs more than once in the recording.
    const auto step_at_or_before = [](const std::vector<DateTime>& list, DateTime date) {
        // n counts the entries up to the date, so n - 1 is the last of them. A date before the
        // whole list gives -1, which is clamped to 0.
        const auto n = std::upper_bound(list.begin(), list.end(), date) - list.begin();
        return static_cast<int>(std::clamp<std::ptrdiff_t>(n - 1, 0, static_cast<std::ptrdiff_t>(list.size()) - 1));
    };
    // Must be set before the texts, because on a long recording set_time_text picks the day
    // nearest to the current position.
    _time_positions = {step_at_or_before(_time_start_list, *_time_range.begin),
                       step_at_or_before(_time_end_list, *_time_range.end)};
    set_time_text(TimeRow::START, clock_text(*_time_range.begin));
    set_time_text(TimeRow::END, clock_text(*_time_range.end));
}

std::optional<Span> CarrierViewSettings::span() const
{
    // Both lists are filled together, so testing one is enough.
    if (_time_start_list.empty())
        return std::nullopt;
    return Span{_time_start_list.front(), _time_end_list.back()};
}

// Rounding can put the last minute on or before the first: 10:02:10 to 10:02:50 gives 10:03 and
// 10:02, which is no range.
bool CarrierViewSettings::_has_fixed_range() const
{
    const auto s = span();
    return s && s->second > s->first;
}

const std::vector<DateTime>& CarrierViewSettings::time_list(TimeRow row) const
{
    return row == TimeRow::START ? _time_start_list : _time_end_list;
}

int CarrierViewSettings::time_position(TimeRow row) const { return _time_positions[static_cast<std::size_t>(row)]; }

const std::string& CarrierViewSettings::time_text(TimeRow row) const { return _time_texts[static_cast<std::size_t>(row)]; }

// Reads hours and minutes with or without a colon: "930" is 9:30, "9:3" is 9:03 and ":15" is 0:15.
// A bare "12", "9:" or "24:00" gives none.
std::optional<ClockTime> CarrierViewSettings::_parse_time(std::string_view text)
{
    std::string t(helpers::trim(text));
    if (t.find(':') == std::string::npos && t.size() > 2)
        t.insert(t.size() - 2, ":");
    if (std::count(t.begin(), t.end(), ':') != 1)
        return std::nullopt;
    const auto colon = t.find(':');
    const std::string_view left = std::string_view(t).substr(0, colon);
    const std::string_view right = std::string_view(t).substr(colon + 1);
    const auto hour = left.empty() ? std::optional<long long>(0) : whole_number(left);
    const auto minute = whole_number(right);
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return std::nullopt;
    return ClockTime{static_cast<int>(*hour), static_cast<int>(*minute)};
}

// A clock time before the first minute belongs to the next day: with a start at 22:03, 01:00 is
// the following morning. The result may lie beyond the recording, so get_time_range still checks
// it.
DateTime CarrierViewSettings::_start_moment(ClockTime clock) const
{
    const DateTime first = _time_start_list.front();
    DateTime moment = with_clock(first, clock);
    if (moment < first)
        moment += days(1);
    return moment;
}

// The mirror of _start_moment: with an end at 02:21, 23:00 is the evening before.
DateTime CarrierViewSettings::_end_moment(ClockTime clock) const
{
    const DateTime last = _time_end_list.back();
    DateTime moment = with_clock(last, clock);
    if (moment > last)
        moment -= days(1);
    return moment;
}

// The date-time a clock time of a row stands for. Within a day of recording
// it occurs once; on a longer recording it is the occurrence within the
// row's reach nearest the row's slider.
DateTime CarrierViewSettings::_moment(TimeRow row, ClockTime clock) const
{
    // There must be a span, as it is used unchecked below; callers test for one or for a filled
    // list first.
    const auto s = span();
    const DateTime fallback = row == TimeRow::START ? _start_moment(clock) : _end_moment(clock);
    if (s->second - s->first <= days(1))
        return fallback;
    const auto& list = time_list(row);
    const DateTime reference = list[static_cast<std::size_t>(time_position(row))];
    const DateTime pattern = row == TimeRow::START ? list.front() : list.back();
    std::optional<DateTime> best;
    // Tries the clock time on each day of the list; the pattern contributes only its seconds. For
    // a list from Monday 08:00 to Wednesday 20:00 with the slider at Tuesday 09:00, 10:00 is 23, 1
    // and 25 hours away, so Tuesday wins. On a tie the earlier day stays.
    for (DateTime candidate = with_clock(floor<days>(list.front()) + (pattern - floor<days>(pattern)), clock);
         candidate <= list.back(); candidate += days(1))
        if (candidate >= list.front() && (!best || abs(candidate - reference) < abs(*best - reference)))
            best = candidate;
    return best.value_or(fallback);
}

void CarrierViewSettings::set_time_position(TimeRow row, int position)
{
    const auto& list = time_list(row);
    if (list.empty())
        return;
    position = std::clamp(position, 0, static_cast<int>(list.size()) - 1);
    // Stored before the text is set, since set_time_text uses this position to tell which day the
    // clock time means.
    _time_positions[static_cast<std::size_t>(row)] = position;
    set_time_text(row, clock_text(list[static_cast<std::size_t>(position)]));
}

// Keeps the text exactly as typed, even if it cannot be read. The position then stays where it
// was, and get_time_range refuses the text later.
void CarrierViewSettings::set_time_text(TimeRow row, const std::string& text)
{
    _time_texts[static_cast<std::size_t>(row)] = text;
    const auto& list = time_list(row);
    const auto clock = _parse_time(text);
    if (clock && !list.empty()) {
        const DateTime moment = _moment(row, *clock);
        const auto n = std::upper_bound(list.begin(), list.end(), moment) - list.begin();
        _time_positions[static_cast<std::size_t>(row)] =
            static_cast<int>(std::clamp<std::ptrdiff_t>(n - 1, 0, static_cast<std::ptrdiff_t>(list.size()) - 1));
    }
    _changed();
}

// Rewrites a readable entry in full, such as "930" as "09:30". Unreadable text is left for the
// user to correct.
void CarrierViewSettings::leave_time_field(TimeRow row)
{
    if (const auto clock = _parse_time(time_text(row)))
        set_time_text(row, fmt::format("{:02d}:{:02d}", clock->first, clock->second));
}

// The fields show no seconds, so a stored end of 10:15:30 reads back as 10:15:00 and would be
// refused as moved earlier. A moment in the bound's own minute is therefore replaced by the exact
// bound.
DateTime CarrierViewSettings::_fixed_moment(DateTime moment, const char* key) const
{
    const DateTime bound = stored_date(*_fixed_view, key);
    return moment == floor<minutes>(bound) ? bound : moment;
}

void CarrierViewSettings::set_live(bool live)
{
    // Returning on an unchanged value also ends the round from the Live button through the refresh
    // and back.
    if (live == _live)
        return;
    _live = live;
    if (_on_live_changed)
        _on_live_changed(_live);
    _changed();
}

// Checks in a fixed order and stops at the first refusal, so the user gets one message at a time.
// Exactly one half of the pair is filled.
std::pair<std::optional<TimeRangeRecord>, std::optional<Refusal>> CarrierViewSettings::get_time_range()
{
    const auto refuse = [](std::string title, std::string text) {
        return std::pair<std::optional<TimeRangeRecord>, std::optional<Refusal>>{
            std::nullopt, Refusal{std::move(title), std::move(text)}};
    };
    const auto illegal = [&](std::string text) { return refuse("Illegal Input", std::move(text)); };
    const auto s = span();
    if (!s)
        return refuse("No Recording", "The recording files of this analysis are not available.");
    const auto [first, last] = *s;
    // Live mode gets past this check because it needs no end time.
    if (!_live && !_has_fixed_range())
        return refuse("Recording Too Short", "The recording does not span a whole minute yet.");

    const auto start_clock = _parse_time(time_text(TimeRow::START));
    if (!start_clock)
        return illegal("Illegal value " + user_text::quoted(time_text(TimeRow::START)) + " in Start Time.");
    DateTime start = _moment(TimeRow::START, *start_clock);
    if (_fixed_view) {
        start = _fixed_moment(start, "time_begin");
        if (start > stored_date(*_fixed_view, "time_begin"))
            return illegal("The start time can only be moved earlier.");
    }
    if (_live) {
        // On a recording of less than a minute the rounded last can lie before first. Taking the
        // larger one still lets first itself pass.
        if (start < first || start > std::max(first, last))
            return illegal("Start time out of range.");
        _time_range.begin = start;
        // A live range has no end. Returning here also means an unreadable End text does not stand
        // in the way.
        return {TimeRangeRecord{start, std::nullopt}, std::nullopt};
    }
    // Start may not be the last minute, as no later end would be left.
    if (start < first || start >= last)
        return illegal("Start time out of range.");

    const auto end_clock = _parse_time(time_text(TimeRow::END));
    if (!end_clock)
        return illegal("Illegal value " + user_text::quoted(time_text(TimeRow::END)) + " in End Time.");
    DateTime end = _moment(TimeRow::END, *end_clock);
    if (_fixed_view) {
        end = _fixed_moment(end, "time_end");
        if (end < stored_date(*_fixed_view, "time_end"))
            return illegal("The end time can only be moved later.");
    }
    if (end <= first || end > last)
        return illegal("End time out of range.");
    if (end <= start)
        return illegal("End time must be later than start time.");
    // Stored only after all checks have passed, so a refused entry leaves the earlier range in
    // place.
    _time_range = {start, end};
    return {_time_range, std::nullopt};
}

}  // namespace carrier_view_settings_widget
