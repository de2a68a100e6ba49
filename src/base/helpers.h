// Small shared helpers: Python-style numerics, date texts, number lists,
// frequency texts, unreadable store file names, overview colour tables, and
// band, channel, rate and level questions. The helpers that need the GUI
// toolkit are in ui/gui_helpers.h.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace helpers {

// --- Python numerics -------------------------------------------------------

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

// --- Dates -----------------------------------------------------------------

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;         // marked UTC
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;  // without a zone
// A date-time that carries a zone: its own clock fields and that zone's offset.
struct ZonedDateTime {
    LocalDateTime local;
    std::chrono::seconds utc_offset{0};
    bool operator==(const ZonedDateTime&) const = default;
};

// A date text that does not match its layout.
class DateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

DateTime string_to_date(std::string_view date_string);      // "%Y-%m-%d %H:%M:%S.%f"
DateTime string_to_date_m(std::string_view date_string);    // "%Y-%m-%d %H:%M"
LocalDateTime string_to_date_ymd(std::string_view date_string);  // "%Y-%m-%d", midnight
bool is_date_string_ymd(std::string_view date_string);

std::string date_to_string(LocalDateTime date);  // "2024-03-05 07:09:02.000000"
std::string date_to_string(DateTime date);
std::string date_to_string(const ZonedDateTime& date);
std::string date_to_string_m(LocalDateTime date);  // "2024-03-05 07:09"
std::string date_to_string_m(DateTime date);
std::string date_to_string_m(const ZonedDateTime& date);
std::string date_to_string_ymd(LocalDateTime date);  // "2024-03-05"
std::string date_to_string_ymd(DateTime date);
std::string date_to_string_ymd(const ZonedDateTime& date);
std::string date_to_time(LocalDateTime date);  // "07:09:02"
std::string date_to_time(DateTime date);
std::string date_to_time(const ZonedDateTime& date);

// --- Numbers and times -------------------------------------------------------

// The text without ASCII white space at either end.
std::string_view trim(std::string_view s);
// The text with A-Z as a-z and every other byte as it is: for names,
// suffixes and keys that are ASCII (file endings, scheme names).
std::string lower(std::string_view s);

// --- Unicode texts -----------------------------------------------------------

// The UTF-8 text in upper case by Unicode's full case mapping, the same in
// every locale: one letter may become two ("straße" gives "STRASSE"). A byte
// that is no part of UTF-8 becomes U+FFFD.
std::string unicode_upper(std::string_view text);
// The UTF-8 text in lower case by Unicode's full case mapping, the same in
// every locale ("İ" gives "i" and U+0307, a final "Σ" gives "ς"). A byte
// that is no part of UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);
// The text without Unicode white space (U+0020, U+00A0, U+3000, ...) at
// either end.
std::string_view unicode_trim(std::string_view text);
// Characters (code points) of a UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The text cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);
// The first `characters` characters (code points) of a UTF-8 text.
std::string_view utf8_first(std::string_view text, std::size_t characters);
// Cells of fixed-width text lines, widths in characters:
// appends text and blanks up to width (a longer text stays whole);
void pad_right(std::string& line, std::string_view text, std::size_t width);
// appends text as a cell of width: padded with blanks, or, when longer, its
// first width - 1 characters and "…".
void fit_cell(std::string& line, std::string_view text, std::size_t width);
// The character of UTF-8 text that begins at `at`, `at` moved past it; none
// where the bytes are no UTF-8 (overlong forms, surrogates, beyond U+10FFFF
// too), `at` moved past their maximal part, so one U+FFFD for each none is
// Unicode's practice of replacement (ICU's U8_NEXT). `at` < the size.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at);

// The bytes with ASCII letters, digits and the characters of `kept` as they
// are, each other byte as "%" and two upper-case hex digits; a blank as "+"
// with `blank_as_plus` (as forms write it).
std::string percent_encode(std::string_view bytes, std::string_view kept, bool blank_as_plus = false);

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

// --- Frequency texts ---------------------------------------------------------

// "1530 kHz", "7.25 kHz", "97.500 MHz" (MHz above 30000 kHz).
std::string format_channel_frequency(double frequency_khz);
// A whole number (int) or a real (double) frequency in kHz.
using FrequencyKhz = std::variant<long long, double>;
// Frequency aligned on its point: whole part right-aligned in 6, then a point
// and decimals left-aligned in 4, or 5 blanks.
std::string get_formatted_frequency_string(FrequencyKhz norm_frequency_khz,
                                           std::optional<std::string_view> exact_frequency_string = std::nullopt);

// Estimated printed width of a text in centimetres, times `scaling`: per
// character 0.18 for a digit, 0.22 for an upper-case letter, 0.17 for a
// lower-case letter, 0.12 for white space, 0.25 for anything else.
double estimate_text_width(std::string_view s, double scaling = 1.0);

// --- Overview colours --------------------------------------------------------

using SchemeColor = std::array<double, 3>;  // 0.0 .. 1.0
using OutputColor = std::array<int, 3>;     // 0 .. 255
using ColorEntry = std::array<OutputColor, 3>;  // centre, beside, outer
using ColorTable = std::vector<ColorEntry>;     // 512 entries, values 0..511

OutputColor get_analysis_background_color(const nlohmann::ordered_json& analysis_color_scheme);
// col1 laid over col2 at ratio (1: col1, 0: col2).
OutputColor mix_scale_colors(const SchemeColor& col1, const SchemeColor& col2, double ratio);
// Brightness of centre, beside and outer tones of a value 0..511.
std::array<double, 3> analysis_brightness_tones(double value);
// Signal 1, highlight 1, signal 2, highlight 2, background.
std::array<SchemeColor, 5> analysis_channel_colors(const nlohmann::ordered_json& analysis_color_scheme,
                                                   bool is_dual_channel_analysis,
                                                   std::string_view iq_channel_selection);
// [hidden table, channel 1 table, channel 2 table].
std::array<ColorTable, 3> get_analysis_pixel_colors(double highlight_threshold,
                                                    const nlohmann::ordered_json& analysis_color_scheme,
                                                    bool is_dual_channel_analysis,
                                                    std::string_view iq_channel_selection);

// --- Bands, channels, rates, levels ------------------------------------------

// Largest upsampling factor the resampler search accepts.
inline constexpr long long max_upsample = 22;

struct EffectiveRates {
    long long sample_rate_in;   // Hz
    long long sample_rate_out;  // Hz
    double adoption;            // effective input rate / base rate
};
// Input and output rates for a rational resampler with a small up factor.
// Rates must be positive (std::invalid_argument otherwise); never picks 0 Hz.
EffectiveRates get_effective_sample_rates(long long sample_rate_in, long long sample_rate_out, bool test_mode = false);
// The rate a recording's rate in whole hertz stands for: 333333, 555555 and
// 1666667 Hz are 10^6/3, 5·10^6/9 and 5·10^6/3 Hz (as get_effective_sample_rates
// takes them); any other rate is itself.
double true_sample_rate(double sample_rate_hz);

// "MW", "SW", "FM", "OIRT", "NOAA" or "" for the span in kHz.
std::string detect_broadcast_band(double frequency_start_khz, double frequency_end_khz);

// Lower and upper neighbour channels (kHz) of a frequency on an analysis'
// raster; reads the player's neighbour channel preferences. A frequency
// beyond ±1e9 kHz counts as that bound, NaN as 0.
std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz);
// The same with the preference texts given ("9 kHz" or "10 kHz").
std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz,
                                                      std::string_view neighbour_channel_9k,
                                                      std::string_view neighbour_channel_10k);

// S-meter text and SINPO signal digit of a level in dBm.
std::pair<std::string, int> s_meter_from_dbm(double dbm);

} // namespace helpers
