/*
 * Builds the text keys that stored views are filed under, snaps frequencies to a step grid, finds
 * and describes stored entries, and turns rows of magnitudes into grey bytes, peak bins and SNR.
 * Keys are put together in get_datakey whether their parts come from a parameters map or from a
 * stored entry, so both routes depend on the same number and date formatters to agree. On the grey
 * path, grey_row calls grey_rows, which scales each row and hands the untouched magnitudes to
 * rows_snr_db. No state is kept between calls.
 */
#include "carrierview/cv_tools.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/json_writer.h"
#include "spectrum/spectrum_baseline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace cv_tools {

namespace {

using spectrum_baseline::SMALLEST_NORMAL32;

// Span given to a row whose values are all equal, which would otherwise divide 0 by 0 in
// grey_rows; each of its bins then becomes 0 and is drawn black.
constexpr float FLAT_ROW_SPAN = 0.0001f;

// round(x, digits) as Python does it: the nearest decimal text read back.
double round_decimals(double value, int digits)
{
    // 0.30000000000000004 with one digit becomes the text 0.3 and reads back as the double nearest
    // to 0.3. Writing and reading use the same C locale, so they agree on the decimal sign.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return std::strtod(text, nullptr);
}

const Json& required(const Json& map, const char* key)
{
    auto it = map.find(key);
    if (it == map.end())
        throw std::out_of_range(fmt::format("missing key '{}'", key));
    return *it;
}

std::string range_end_text(const std::variant<DateTime, std::string>& end)
{
    if (const auto* date = std::get_if<DateTime>(&end))
        return key_date_text(*date);
    return std::get<std::string>(end);
}

// A stored `time_end` is a date text, or the marker of a live view.
std::variant<DateTime, std::string> stored_range_end(const Json& value)
{
    const auto& text = value.get_ref<const std::string&>();
    try {
        return helpers::string_to_date(text);
    } catch (const helpers::DateParseError&) {
        // Only a failed date parse makes the text a marker; other exceptions go on to the caller.
        return text;
    }
}

// Magnitudes that are not finite count as the floor, like zeros.
constexpr float SMALLEST_NORMAL32_F = static_cast<float>(SMALLEST_NORMAL32);
// The floor keeps log10 finite: a zero would give minus infinity and spoil the minimum and span of
// its whole row.
inline float floored(float m) { return (std::isfinite(m) && m >= SMALLEST_NORMAL32_F) ? m : SMALLEST_NORMAL32_F; }

template <typename T>
std::vector<std::uint8_t> to_pixels(std::span<const T> spectrum_norm)
{
    std::vector<std::uint8_t> grey(spectrum_norm.size());
    for (std::size_t i = 0; i < spectrum_norm.size(); ++i) {
        // Stretches 0.5..1 to 0..1: 0.75 becomes 0.5, then 127.5, and the ceiling makes it 128.
        // Rounding up also gives a value just above 0.5 at least 1, so it stays distinct from
        // black.
        T c = (spectrum_norm[i] - T(0.5)) / T(0.5);
        c = c > T(0) ? (c < T(1) ? c : T(1)) : T(0);  // NaN goes to 0
        grey[i] = static_cast<std::uint8_t>(std::ceil(c * T(255)));
    }
    return grey;
}

}  // namespace

// --- keys and parameters ---------------------------------------------------

std::string number_text(const Json& number)
{
    // An integer 10 and a real 10.0 give different texts and so different keys; the held type
    // matters as well as the value.
    if (number.is_number_integer())
        return number.dump();
    if (number.is_number_float())
        return json_writer::format_real(number.get<double>());
    throw std::invalid_argument("not a number: " + number.dump());
}

std::string key_date_text(DateTime date)
{
    std::string text = helpers::date_to_string(date);  // "...:SS.ffffff"
    if (text.ends_with(".000000"))
        text.resize(text.size() - 7);
    return text + "+00:00";
}

std::string get_datakey(const Json& norm_frequency_khz, const Json& resolution_hz, const Json& resolution_seconds,
                        const Json& bandwidth_hz, const TimeRange& time_range, bool diversity)
{
    // With 1080, 0.1, 10 and 200 the key starts "1080kHz_0.1_10_200_", or
    // "1080kHz_0.1_10_200_div_" with diversity. Changing the order or format of a part changes the
    // keys of views already filed.
    return fmt::format("{}kHz_{}_{}_{}{}_{}_{}", number_text(norm_frequency_khz), number_text(resolution_hz),
                       number_text(resolution_seconds), number_text(bandwidth_hz), diversity ? "_div" : "",
                       key_date_text(time_range.begin), range_end_text(time_range.end));
}

std::string datakey_of(const Json& norm_frequency_khz, const Json& parameters, const TimeRange& time_range)
{
    // Parameters carry diversity as a flag that counts as false when absent, whereas a stored
    // entry shows it by having a "diversity" field at all, whatever the value.
    const bool diversity = parameters.value("diversity_data", false);
    return get_datakey(norm_frequency_khz, required(parameters, "resolution_hz"),
                       required(parameters, "resolution_seconds"), required(parameters, "bandwidth_hz"), time_range,
                       diversity);
}

std::string get_datakey_from_storage(const Json& entry)
{
    const Json& resolution_hz = required(entry, "resolution_hz");
    const Json& resolution_seconds = required(entry, "resolution_seconds");
    const Json& bandwidth_hz = required(entry, "bandwidth_hz");
    const Json& frequency = required(entry, "norm_frequency_khz");
    // The begin must parse as a date; only the end may be a marker.
    const TimeRange range{helpers::string_to_date(required(entry, "time_begin").get_ref<const std::string&>()),
                          stored_range_end(required(entry, "time_end"))};
    return get_datakey(frequency, resolution_hz, resolution_seconds, bandwidth_hz, range, entry.contains("diversity"));
}

Json parameters_of(const Json& entry)
{
    Json parameters = Json::object();
    parameters["resolution_hz"] = required(entry, "resolution_hz");
    parameters["resolution_seconds"] = required(entry, "resolution_seconds");
    parameters["bandwidth_hz"] = required(entry, "bandwidth_hz");
    parameters["iq_channel_selection"] = entry.value("iq_channel_selection", std::string("a"));
    parameters["marker_width"] = required(entry, "marker_width");
    // Turns the presence of the field into the flag datakey_of reads, so both ways of making a key
    // agree on diversity.
    parameters["diversity_data"] = entry.contains("diversity");
    return parameters;
}

Json round_frequency_khz(const Json& frequency_khz, double step_khz)
{
    double value = 0;
    if (frequency_khz.is_number()) {
        value = frequency_khz.get<double>();
    } else if (frequency_khz.is_string()) {
        const auto parsed = helpers::to_real(frequency_khz.get_ref<const std::string&>());
        if (!parsed)
            throw std::invalid_argument("not a frequency: " + frequency_khz.get<std::string>());
        value = *parsed;
    } else {
        throw std::invalid_argument("not a frequency: " + frequency_khz.dump());
    }
    if (!std::isfinite(value))
        throw std::invalid_argument("not a finite frequency: " + frequency_khz.dump());
    // With a step of 0.5, 531.3 is 1062.6 steps, so 1063 steps or 531.5. Products can carry binary
    // noise, such as 3 * 0.1 = 0.30000000000000004, which the rounding to one decimal removes.
    const double on_grid = std::nearbyint(value / step_khz) * step_khz;
    const double rounded = round_decimals(on_grid, 1);
    // Whole values become integers so that number_text writes 531 and not 531.0 into keys and
    // descriptions.
    if (rounded == std::trunc(rounded))
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

namespace {

std::string hours_minutes(const Json& date_text)
{
    // The date and the space after it fill 11 characters, so 2024-01-05 18:30:00.000000 yields
    // 18:30.
    const std::string text = helpers::date_to_string(helpers::string_to_date(date_text.get_ref<const std::string&>()));
    return text.substr(11, 5);
}

}  // namespace

std::pair<Json, Json> frequency_band_khz(const data_container::DataContainer& data_container)
{
    // Rounding to six decimals comes before ceil and floor because 0.3 / 0.1 is 2.9999999999999996
    // in doubles, and floor alone would lose the step at 3. Ceil and floor both move the edges
    // inwards.
    const double lowest = std::ceil(round_decimals(data_container.get_frequency_khz_min() / FREQUENCY_STEP_KHZ, 6));
    const double highest = std::floor(round_decimals(data_container.get_frequency_khz_max() / FREQUENCY_STEP_KHZ, 6));
    return {round_frequency_khz(lowest * FREQUENCY_STEP_KHZ), round_frequency_khz(highest * FREQUENCY_STEP_KHZ)};
}

Json preset_frequency_khz(const Json& frequency_khz, const std::pair<Json, Json>& band_khz)
{
    Json frequency = round_frequency_khz(frequency_khz, PRESET_STEP_KHZ);
    // The limits are applied after rounding, since rounding can leave the band: with a lower edge
    // of 531.3, a click at 531.2 rounds to 531 and is raised to 531.3, which is off the preset
    // grid.
    if (frequency.get<double>() < band_khz.first.get<double>())
        frequency = band_khz.first;
    if (frequency.get<double>() > band_khz.second.get<double>())
        frequency = band_khz.second;
    return frequency;
}

std::vector<std::string> views_near(const Json& carrierview_datastorage, double frequency_khz, double width_hz)
{
    std::vector<std::pair<double, std::string>> near;
    for (const auto& [key, entry] : carrierview_datastorage.items()) {
        // Distances are rounded to whole Hz so that binary noise cannot push a view over the
        // limit: 100 Hz away still counts for a width of 200. A width of 0 keeps only views that
        // round to 0 Hz.
        const double distance_hz =
            std::abs(std::nearbyint((required(entry, "norm_frequency_khz").get<double>() - frequency_khz) * 1000.0));
        if (distance_hz <= width_hz / 2)
            near.emplace_back(distance_hz, key);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (auto& [distance, key] : near)
        keys.push_back(std::move(key));
    return keys;
}

std::string get_friendly_description(const Json& d, bool with_frequency)
{
    std::string text;
    if (with_frequency)
        text = number_text(required(d, "norm_frequency_khz")) + " kHz - ";
    text += fmt::format("Res: {}Hz/{}s - BW: {}Hz - Time: {}...{}", number_text(required(d, "resolution_hz")),
                        number_text(required(d, "resolution_seconds")), number_text(required(d, "bandwidth_hz")),
                        hours_minutes(required(d, "time_begin")), hours_minutes(required(d, "time_end")));
    const auto channels = d.find("num_iq_channels");
    const auto selection = d.find("iq_channel_selection");
    // A channel is named only for two-channel entries with a one-letter selection; a longer
    // selection adds nothing to the text.
    if (channels != d.end() && selection != d.end() && *channels == 2 && selection->get_ref<const std::string&>().size() == 1)
        text += *selection == "a" ? " (Ch 1)" : " (Ch 2)";
    if (d.contains("diversity"))
        text += " (Diversity)";
    return text;
}

std::string describe_frequencies(std::span<const Json> frequencies_khz)
{
    if (frequencies_khz.empty())
        throw std::invalid_argument("describe_frequencies needs at least one frequency");
    // Compares as doubles because the list may mix integers and reals; the list need not be
    // sorted.
    const auto by_value = [](const Json& a, const Json& b) { return a.get<double>() < b.get<double>(); };
    if (frequencies_khz.size() == 1)
        return number_text(frequencies_khz.front());
    const auto [lowest, highest] = std::minmax_element(frequencies_khz.begin(), frequencies_khz.end(), by_value);
    return fmt::format("{}-{} ({})", number_text(*lowest), number_text(*highest), frequencies_khz.size());
}

// Takes the first unbroken run of existing files in list order. Missing files before the run are
// passed over and the first one after it ends the search, so missing, present, present, missing,
// present gives files two and three. Entries without a path neither start nor end a run.
std::optional<std::pair<DateTime, DateTime>> get_available_time_span(const data_container::DataContainer& data_container)
{
    std::optional<std::pair<DateTime, DateTime>> span;
    const double rate = data_container.sampling_rate_hz.value_or(0.0);
    for (const auto& file : data_container.file_list) {
        if (!file.path)
            continue;
        std::error_code error;
        if (!std::filesystem::is_regular_file(*file.path, error)) {
            if (span)
                break;
            continue;
        }
        const DateTime end =
            file.date + std::chrono::microseconds(std::llround(static_cast<double>(file.frames) / rate * 1e6));
        if (!span)
            span.emplace(file.date, end);
        else
            span->second = end;
    }
    return span;
}

// The window is the reciprocal of the bin resolution, 10 s for 0.1 Hz, and does not depend on
// resolution_seconds.
double row_window_seconds(const Json& entry) { return 1.0 / required(entry, "resolution_hz").get<double>(); }

// --- grey rows and SNR -----------------------------------------------------

std::vector<std::uint8_t> spectrum_to_pixels(std::span<const float> spectrum_norm) { return to_pixels(spectrum_norm); }
std::vector<std::uint8_t> spectrum_to_pixels(std::span<const double> spectrum_norm) { return to_pixels(spectrum_norm); }

std::vector<double> rows_snr_db(std::span<const float> magnitude, std::size_t bins)
{
    if (bins < 1 || magnitude.empty() || magnitude.size() % bins != 0)
        throw std::invalid_argument("rows_snr_db needs rows of at least one bin");
    std::vector<double> power(magnitude.size());
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        const float m = magnitude[i];
        power[i] = std::isfinite(m) ? m * m : 0.0f;  // the float power, held exactly
    }
    // Holds each row's baseline in dB until the loop below replaces it with peak minus baseline.
    std::vector<double> snr =
        spectrum_baseline::row_baselines_db(power, static_cast<std::int64_t>(bins), 1);
    const std::size_t rows = power.size() / bins;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto row = std::span<const double>(power).subspan(r * bins, bins);
        // The lower limit keeps log10 finite for a row of zeros. A peak power of 0.01 is -20 dB,
        // so a baseline of -50 dB gives an SNR of 30 dB.
        const double peak = std::max(*std::max_element(row.begin(), row.end()), SMALLEST_NORMAL32);
        snr[r] = 10.0 * std::log10(peak) - snr[r];
    }
    return snr;
}

GreyRows grey_rows(std::span<const float> magnitude, std::size_t bins)
{
    if (bins < 1 || magnitude.empty() || magnitude.size() % bins != 0)
        throw std::invalid_argument("grey_rows needs rows of at least one bin");
    GreyRows out;
    out.bins = bins;
    out.rows = magnitude.size() / bins;
    std::vector<float> norm(magnitude.size());
    for (std::size_t i = 0; i < magnitude.size(); ++i)
        norm[i] = std::log10(floored(magnitude[i]));
    out.peak_bins.resize(out.rows);
    for (std::size_t r = 0; r < out.rows; ++r) {
        const auto row = std::span<float>(norm).subspan(r * bins, bins);
        const auto [lo, hi] = std::minmax_element(row.begin(), row.end());
        const float spectrum_min = *lo;
        float spectrum_max = *hi;
        if (spectrum_max <= spectrum_min)
            spectrum_max = spectrum_min + FLAT_ROW_SPAN;
        const float span = spectrum_max - spectrum_min;
        // Each row is scaled by its own extremes, so greys do not compare levels between rows.
        // Magnitudes 1, 10 and 100 become 0, 0.5 and 1, and then the greys 0, 0 and 255.
        for (float& v : row)
            v = (v - spectrum_min) / span;
        // Searched anew because minmax_element points to the last of equal maxima, while
        // max_element gives the first.
        out.peak_bins[r] = static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
    }
    out.grey = to_pixels(std::span<const float>(norm));
    // Needs the raw magnitudes, as the scaled rows have lost their levels.
    out.snr_db = rows_snr_db(magnitude, bins);
    return out;
}

GreyRow grey_row(std::span<const float> magnitude)
{
    // The whole span is one row, so an empty span means zero bins and throws.
    GreyRows rows = grey_rows(magnitude, magnitude.size());
    return GreyRow{std::move(rows.grey), rows.peak_bins[0], rows.snr_db[0]};
}

}  // namespace cv_tools
