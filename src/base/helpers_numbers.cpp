/*
 * Parses numbers, number lists and times of day from text, and lays out frequencies for display.
 * python_float holds the real-number grammar, shared by to_real, is_real_value and
 * extract_csv_real, so all three accept the same texts. extract_csv does the splitting and the
 * error message for both list functions, which differ only in the check they pass in. Refused
 * input is reported through an empty optional, false or a ListResult message.
 */
#include "base/helpers_numbers.h"

#include "base/helpers_text.h"
#include "base/user_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace helpers {
namespace {

// Only `a` is folded to lower case, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them; appends the digits to `out`.
bool digit_part(std::string_view s, std::size_t& i, std::string& out)
{
    if (i >= s.size() || !is_digit(s[i]))
        return false;
    out += s[i++];
    while (i < s.size()) {
        // An underscore is skipped only when a digit follows: "1_000" yields "1000". In "1__0" or
        // "1_" the scan stops at the underscore, and the caller refuses the text because something
        // is left over.
        if (is_digit(s[i]))
            out += s[i++];
        else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1]))
            ++i;
        else
            break;
    }
    return true;
}

// Python's float() of a text: the value, or none when it refuses the text.
std::optional<double> python_float(std::string_view text)
{
    std::string_view s = trim(text);
    // The text is rebuilt in a form from_chars can read: without underscores and without a leading
    // plus, which from_chars does not accept.
    std::string clean;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            clean += '-';
        ++i;
    }
    std::string_view rest = s.substr(i);
    if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) {
        clean += iequals(rest, "nan") ? "nan" : "inf";
    } else {
        bool whole = digit_part(s, i, clean);
        bool fraction = false;
        if (i < s.size() && s[i] == '.') {
            clean += s[i++];
            fraction = digit_part(s, i, clean);
        }
        // One side of the point may be empty, so "5." and ".5" pass, but a lone "." or an empty
        // text does not.
        if (!whole && !fraction)
            return std::nullopt;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            clean += s[i++];
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                clean += s[i++];
            if (!digit_part(s, i, clean))
                return std::nullopt;
        }
        if (i != s.size())
            return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (end != clean.data() + clean.size())
        return std::nullopt;
    // from_chars leaves `value` untouched when the number is out of range, so returning it would
    // give 0 even for "1e999"; strtod tells overflow from underflow.
    if (ec == std::errc::result_out_of_range)  // Python gives inf or 0 here
        return std::strtod(clean.c_str(), nullptr);
    return value;
}

// `check` takes a trimmed, non-empty part and returns an optional value. Empty parts are skipped,
// so "1,,2," gives 1 and 2, and an empty text succeeds with no values.
template <class T, class Check>
ListResult<T> extract_csv(std::string_view string, std::string_view list_type, Check check, const char* message)
{
    ListResult<T> result;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = string.find(',', start);
        std::string_view part = trim(string.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start));
        if (!part.empty()) {
            auto value = check(part);
            if (!value) {
                // The first bad part ends the scan. Values read before it stay in the result, so
                // callers must look at `success` first.
                result.message = fmt::format("Input {} in {} {}", user_text::quoted(part), list_type, message);
                return result;
            }
            result.values.push_back(*value);
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    result.success = true;
    return result;
}

} // namespace

std::optional<double> to_real(std::string_view text) { return python_float(text); }

bool is_real_value(std::string_view element) { return python_float(element).has_value(); }

bool is_time(std::string_view time)
{
    std::size_t colon = time.find(':');
    if (colon == std::string_view::npos || time.find(':', colon + 1) != std::string_view::npos)
        return false;
    std::string_view parts[2] = {time.substr(0, colon), time.substr(colon + 1)};
    long long values[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (parts[k].empty())
            return false;
        for (char c : parts[k]) {
            if (!is_digit(c))
                return false;
            // The cap keeps a long run of digits from overflowing. A capped value stays at 1000
            // and fails the range test below, while leading zeros do no harm: "007:5" is accepted.
            values[k] = std::min<long long>(values[k] * 10 + (c - '0'), 1000);
        }
    }
    return values[0] <= 23 && values[1] <= 59;
}

ListResult<double> extract_csv_real(std::string_view string, std::string_view list_type)
{
    return extract_csv<double>(string, list_type, python_float, "is not an integer or real value");
}

ListResult<long long> extract_csv_integer(std::string_view string, std::string_view list_type)
{
    auto whole = [](std::string_view part) -> std::optional<long long> {
        // from_chars would take a minus sign, so this test is what limits the list to unsigned
        // whole numbers.
        if (!std::all_of(part.begin(), part.end(), is_digit))
            return std::nullopt;
        long long value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;  // beyond 64 bits
        return value;
    };
    return extract_csv<long long>(string, list_type, whole, "is not an integer value");
}

std::string format_channel_frequency(double frequency_khz)
{
    // Exactly 30000 is still written in kHz; 97500 becomes "97.500 MHz".
    if (frequency_khz > 30000)
        return fmt::format("{:.3f} MHz", frequency_khz / 1000);
    // The finite test comes first because infinity equals its own truncation and cannot be cast to
    // an integer.
    if (std::isfinite(frequency_khz) && frequency_khz == std::trunc(frequency_khz))
        return fmt::format("{} kHz", static_cast<long long>(frequency_khz));
    std::string text = fmt::format("{:.3f}", frequency_khz);
    // 7.25 is written "7.250" and becomes "7.25". 7.0001 rounds to "7.000", loses its zeros and
    // then its point, and ends as "7".
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " kHz";
}

std::string get_formatted_frequency_string(FrequencyKhz norm_frequency_khz,
                                           std::optional<std::string_view> exact_frequency_string)
{
    // A stored text wins over the number only if it contains a point; otherwise the number is
    // formatted as if no text had been given.
    if (exact_frequency_string && exact_frequency_string->find('.') != std::string_view::npos) {
        std::string_view exact = *exact_frequency_string;
        std::size_t point = exact.find('.');
        std::string_view decimals = exact.substr(point + 1);
        // Keeps only what lies before a second point, so "7.25.1" shows the decimals "25".
        decimals = decimals.substr(0, decimals.find('.'));
        // a stored text: each part on one line, isolated, padded by what it
        // draws and cut to its column, so the columns after it stay in place
        const std::string_view whole = exact.substr(0, point);
        return (user_text::cells(whole, 7) > 6 ? user_text::cell(whole, 6) : user_text::right_aligned(whole, 6)) + "." +
               user_text::cell(decimals, 4);
    }
    if (const double* real = std::get_if<double>(&norm_frequency_khz)) {
        std::string text = fmt::format("{}", *real);  // shortest round-trip text
        std::size_t point = text.find('.');
        if (point != std::string::npos) {
            std::string decimals = text.substr(point + 1);
            // Decimals that are all zeros are replaced by five blanks, the width of the point and
            // four decimals, so 1530.0 lines up like the integer 1530.
            bool nonzero = !decimals.empty() && decimals.find_first_not_of('0') != std::string::npos;
            if (nonzero)
                return fmt::format("{:>6}.{:<4}", text.substr(0, point), decimals);
            return fmt::format("{:>6}     ", text.substr(0, point));
        }
        return fmt::format("{:>6}     ", text);
    }
    return fmt::format("{:>6}     ", std::get<long long>(norm_frequency_khz));
}

} // namespace helpers
