// Number helpers of the helpers module: Python's integer division and
// float(), hour:minute texts, comma-separated number lists and frequency
// texts.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace helpers {

// Quotient rounded towards minus infinity (Python's //); b != 0.
constexpr long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// Remainder with the sign of b (Python's %); b != 0.
constexpr long long floor_mod(long long a, long long b) { return a - floor_div(a, b) * b; }
// round(): nearest whole number, a half going to the even neighbour.
inline double round_half_even(double x) { return std::nearbyint(x); }

// The value Python's float() gives for the text, or none when it refuses it.
std::optional<double> to_real(std::string_view text);
// Whether Python's float() accepts the text.
bool is_real_value(std::string_view element);
inline bool is_real_value(double) { return true; }
// Whether the text is hour:minute (0..23, 0..59, digits only).
bool is_time(std::string_view time);

template <class T>
struct ListResult {
    bool success = false;
    std::vector<T> values;  // on success
    std::string message;    // on failure
};

ListResult<double> extract_csv_real(std::string_view string, std::string_view list_type);
ListResult<long long> extract_csv_integer(std::string_view string, std::string_view list_type);

// "1530 kHz", "7.25 kHz", "97.500 MHz" (MHz above 30000 kHz).
std::string format_channel_frequency(double frequency_khz);
// A whole number (int) or a real (double) frequency in kHz.
using FrequencyKhz = std::variant<long long, double>;
// Frequency aligned on its point: whole part right-aligned in 6, then a point
// and decimals left-aligned in 4, or 5 blanks. An exact frequency's stored
// text is cut to those columns where it draws wider.
std::string get_formatted_frequency_string(FrequencyKhz norm_frequency_khz,
                                           std::optional<std::string_view> exact_frequency_string = std::nullopt);

} // namespace helpers
