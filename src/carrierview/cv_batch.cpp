/*
 * Turns a typed batch request into work for the generator. A channel list is cut at commas, and
 * its items are parsed as frequencies or ranges and matched against the analysis's raster. Time
 * ranges travel as bare clock times: stored_time_range writes them, and resolve_time_range places
 * them in a span that may cross midnight. missing_frequencies drops channels whose view is stored,
 * and split_into_runs cuts a list into runs sized by channels_per_run. No state is kept between
 * calls, and a TimeRangeRecord passed in needs both bounds set.
 */
#include "carrierview/cv_batch.h"

#include "analysis/cv_diversity_store.h"
#include "base/helpers_text.h"
#include "base/keyed_hash.h"
#include "base/user_text.h"
#include "carrierview/cv_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace cv_batch {

using namespace std::chrono;

namespace {

// Keeps empty parts: "a,,b" gives three, an empty text gives one. Callers use the count to refuse
// "5-10-15". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] [(e|E) [sign] digits], digits on one side of the point at least.
bool decimal_number_form(std::string_view t)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

Json channel_value(double khz)
{
    // Below 9.0e15 a double holds whole numbers exactly and the cast cannot overflow: 145.0
    // becomes the integer 145, while 145.5 stays a double.
    if (khz == std::floor(khz) && std::fabs(khz) < 9.0e15)
        return static_cast<std::int64_t>(khz);
    return khz;
}

// The first moment at or after `after` with this clock time, on the full minute. With `after` at
// 22:30:10, "22:30" has just passed and means the next day, while "23:00" is still today.
DateTime next_clock_time(std::pair<int, int> clock, DateTime after)
{
    DateTime candidate = floor<days>(after) + hours(clock.first) + minutes(clock.second);
    if (candidate < after)
        candidate += days(1);
    return candidate;
}

}  // namespace

std::optional<Json> _parse_frequency(std::string_view text)
{
    const std::string_view t = helpers::trim(text);
    if (!decimal_number_form(t))
        return std::nullopt;
    double value = 0;
    // from_chars takes no leading plus, so it is stepped over. The form check has already refused
    // an empty text, so there is a first character.
    const char* begin = t.data() + (t.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;  // also beyond the range of a double
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    return channel_value(value);
}

ChannelSelection parse_channel_list(std::string_view text, std::span<const double> channels_khz,
                                    std::span<const double> hidden_channels_khz)
{
    const keyed_hash::set<double> raster(channels_khz.begin(), channels_khz.end());
    const keyed_hash::set<double> hidden(hidden_channels_khz.begin(), hidden_channels_khz.end());
    std::set<double> selected;
    std::set<double> hidden_in_ranges;
    const auto failure = [](std::string error) {
        ChannelSelection result;
        result.error = std::move(error);
        return result;
    };

    for (const std::string_view cut : split(text, ',')) {
        const std::string_view item = helpers::trim(cut);
        if (item.empty())
            continue;
        const std::string quoted = user_text::quoted(item);
        // A minus makes the item a range before any number is read, so "-5" and "1e-3" are split
        // at it and refused as ranges.
        if (item.find('-') != std::string_view::npos) {
            const auto ends = split(item, '-');
            const auto low = ends.size() == 2 ? _parse_frequency(ends[0]) : std::nullopt;
            const auto high = ends.size() == 2 ? _parse_frequency(ends[1]) : std::nullopt;
            if (!low || !high)
                return failure(quoted + " is not a frequency range.");
            double lo = low->get<double>();
            double hi = high->get<double>();
            if (lo > hi)
                std::swap(lo, hi);
            // Set for hidden channels too, so a range over hidden channels alone is not reported
            // as holding no channel.
            bool any = false;
            for (const double channel : channels_khz) {
                if (channel < lo || channel > hi)
                    continue;
                any = true;
                if (hidden.contains(channel))
                    hidden_in_ranges.insert(channel);
                else
                    selected.insert(channel);
            }
            if (!any)
                return failure("No channel of this analysis lies within " + std::string(item) + " kHz.");
        } else {
            const auto value = _parse_frequency(item);
            if (!value)
                return failure(quoted + " is not a frequency.");
            // The match is on the exact double; a value between two raster steps is refused, not
            // rounded.
            if (!raster.contains(value->get<double>()))
                return failure(std::string(item) + " kHz is not a channel of this analysis.");
            // No look at `hidden` here: a hidden channel typed singly is taken, while a range
            // skips it.
            selected.insert(value->get<double>());
        }
    }

    ChannelSelection result;
    // Hidden channels that were also typed singly do not count as skipped: with 150 hidden,
    // "100-200, 150" selects 150 and counts no skip for it.
    result.hidden_skipped = static_cast<int>(
        std::count_if(hidden_in_ranges.begin(), hidden_in_ranges.end(), [&](double c) { return !selected.contains(c); }));
    if (selected.empty())
        return failure(result.hidden_skipped > 0 ? "All channels in the given ranges are hidden." : "No channels given.");
    for (const double channel : selected)
        result.frequencies_khz.push_back(channel_value(channel));
    return result;
}

// Sorts its own copy, so the same analyses give the same key in whatever order they come.
std::string method_key(std::vector<std::string> analysis_list)
{
    std::sort(analysis_list.begin(), analysis_list.end());
    std::string key;
    for (const auto& name : analysis_list)
        key += (key.empty() ? "" : "+") + name;
    return key;
}

std::string clock_time_text(DateTime date) { return carrier_view_settings_widget::clock_text(date); }

// Blanks and single digits pass, so " 7:5" reads as (7, 5); "24:00" and "7" give none.
std::optional<std::pair<int, int>> _parse_clock_time(std::string_view text)
{
    const auto parts = split(text, ':');
    if (parts.size() != 2)
        return std::nullopt;
    int values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const auto value = carrier_view_settings_widget::whole_number(parts[static_cast<std::size_t>(i)]);
        if (!value)
            return std::nullopt;
        values[i] = static_cast<int>(*value);
    }
    if (values[0] < 0 || values[0] > 23 || values[1] < 0 || values[1] > 59)
        return std::nullopt;
    return std::pair{values[0], values[1]};
}

std::pair<std::optional<std::string>, std::optional<std::string>> stored_time_range(const TimeRangeRecord& time_range,
                                                                                    const Span& span)
{
    std::pair<std::optional<std::string>, std::optional<std::string>> texts;
    // An edge that is reached leaves no text, so a whole-span range resolved against another span
    // covers that one whole too.
    if (*time_range.begin > span.first)
        texts.first = clock_time_text(*time_range.begin);
    if (*time_range.end < span.second)
        texts.second = clock_time_text(*time_range.end);
    return texts;
}

TimeRangeRecord resolve_time_range(const Span& span, const std::optional<std::string>& begin_text,
                                   const std::optional<std::string>& end_text)
{
    DateTime begin = span.first;
    // A text that does not parse, or whose next occurrence is not before the span's end, leaves
    // the span's start. For a span from 22:10 to 01:30, "23:00" is taken and "12:00" is not.
    if (const auto clock = begin_text ? _parse_clock_time(*begin_text) : std::nullopt) {
        const DateTime candidate = next_clock_time(*clock, span.first);
        if (candidate < span.second)
            begin = candidate;
    }
    DateTime end = span.second;
    if (const auto clock = end_text ? _parse_clock_time(*end_text) : std::nullopt) {
        // Sought from the begin just chosen, so after 23:00 an end of "00:30" falls on the next
        // day.
        DateTime candidate = next_clock_time(*clock, begin);
        // Equal clock times mean a full day, not an empty range; in a shorter span the end then
        // stays at the span's edge.
        if (candidate == begin)
            candidate += days(1);
        if (candidate < span.second)
            end = candidate;
    }
    return {begin, end};
}

std::vector<Json> missing_frequencies(const std::vector<Json>& frequencies_khz, const Json& parameters,
                                      const TimeRangeRecord& time_range, const Json& carrierview_datastorage)
{
    const cv_tools::TimeRange range{*time_range.begin, *time_range.end};
    std::vector<Json> missing;
    for (const Json& channel : frequencies_khz)
        if (!carrierview_datastorage.contains(cv_tools::datakey_of(channel, parameters, range)))
            missing.push_back(channel);
    return missing;
}

int channels_per_run(const Json& parameters, const TimeRangeRecord& time_range)
{
    const double duration_s = duration<double>(*time_range.end - *time_range.begin).count();
    // The quotients are cut to whole numbers, so lines and columns are held at 1 or more; a zero
    // would end up in the divisor below.
    const auto lines = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(duration_s / parameters.at("resolution_seconds").get<double>()));
    const auto width = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(parameters.at("bandwidth_hz").get<double>() /
                                     parameters.at("resolution_hz").get<double>()));
    std::int64_t bytes_per_pixel =
        static_cast<std::int64_t>(parameters.at("iq_channel_selection").get_ref<const std::string&>().size());
    if (parameters.value("diversity_data", Json(false)) == Json(true))
        bytes_per_pixel += cv_diversity_store::RAW_BYTES_PER_PIXEL;
    // Ten hours at 1 s make 36000 lines, and 4000 Hz at 10 Hz make 400 columns. With "ab", 2 bytes
    // per pixel, a channel takes 28.8 million bytes and 18 fit the budget. A channel larger than
    // the budget still gets a run.
    const std::int64_t bytes_per_channel = lines * width * bytes_per_pixel;
    return static_cast<int>(std::clamp<std::int64_t>(RESULT_BUDGET_BYTES / bytes_per_channel, 1, MAX_CHANNELS_PER_RUN));
}

std::vector<std::vector<Json>> split_into_runs(const std::vector<Json>& frequencies_khz, const Json& parameters,
                                               const TimeRangeRecord& time_range)
{
    std::vector<std::vector<Json>> runs;
    if (frequencies_khz.empty())
        return runs;
    const std::size_t limit = static_cast<std::size_t>(channels_per_run(parameters, time_range));
    const std::size_t n = frequencies_khz.size();
    // Both divisions round up, which evens out the runs without passing the limit: 33 channels at
    // a limit of 32 make runs of 17 and 16, not 32 and 1.
    const std::size_t run_count = (n + limit - 1) / limit;
    const std::size_t run_size = (n + run_count - 1) / run_count;
    for (std::size_t from = 0; from < n; from += run_size)
        runs.emplace_back(frequencies_khz.begin() + static_cast<std::ptrdiff_t>(from),
                          frequencies_khz.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + run_size)));
    return runs;
}

}  // namespace cv_batch
