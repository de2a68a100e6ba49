#include "base/helpers.h"

#include "base/constants.h"
#include "base/debug.h"
#include "base/preferences.h"
#include "base/user_text.h"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace helpers {
namespace {

using namespace std::chrono;

// --- date texts ---

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Reader {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i == s.size(); }
    bool literal(char c)
    {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool blanks()  // one or more white-space characters
    {
        std::size_t start = i;
        while (i < s.size() && is_blank(s[i]))
            ++i;
        return i > start;
    }
    // A field of min..max decimal digits; returns its digit count (0: none).
    int number(int min_digits, int max_digits, long long& value)
    {
        std::size_t start = i;
        value = 0;
        while (i < s.size() && i - start < static_cast<std::size_t>(max_digits) && s[i] >= '0' && s[i] <= '9')
            value = value * 10 + (s[i++] - '0');
        int n = static_cast<int>(i - start);
        // The next character must not continue the number.
        if (n < min_digits || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
            return 0;
        return n;
    }
};

struct Fields {
    long long year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
};

[[noreturn]] void no_match(std::string_view text, std::string_view layout)
{
    throw DateParseError(fmt::format("time data '{}' does not match format '{}'", text, layout));
}

// Reads "%Y-%m-%d" at the reader's position.
bool read_ymd(Reader& r, Fields& f)
{
    return r.number(4, 4, f.year) && r.literal('-') && r.number(1, 2, f.month) && r.literal('-') &&
           r.number(1, 2, f.day);
}

LocalDateTime to_local(const Fields& f, std::string_view text, std::string_view layout)
{
    year_month_day ymd{year{static_cast<int>(f.year)}, month{static_cast<unsigned>(f.month)},
                       day{static_cast<unsigned>(f.day)}};
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || !ymd.ok() || f.hour > 23 ||
        f.minute > 59 || f.second > 59)
        no_match(text, layout);
    return LocalDateTime{local_days{ymd}.time_since_epoch()} + hours{f.hour} + minutes{f.minute} +
           seconds{f.second} + microseconds{f.micro};
}

struct Split {
    year_month_day ymd;
    hh_mm_ss<microseconds> time;
};

Split split(LocalDateTime t)
{
    auto d = floor<days>(t);
    return {year_month_day{local_days{d.time_since_epoch()}}, hh_mm_ss<microseconds>{t - d}};
}

LocalDateTime as_local(DateTime t) { return LocalDateTime{t.time_since_epoch()}; }

// --- numbers ---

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
    if (ec == std::errc::result_out_of_range)  // Python gives inf or 0 here
        return std::strtod(clean.c_str(), nullptr);
    return value;
}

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

// --- colours ---

SchemeColor color(const nlohmann::ordered_json& scheme, const std::string& key)
{
    const auto& c = scheme.at(key);
    return {c.at(0).get<double>(), c.at(1).get<double>(), c.at(2).get<double>()};
}

bool scheme_is_zero(const nlohmann::ordered_json& scheme)
{
    const auto& id = scheme.at("scheme_id");
    if (id.is_boolean())
        return !id.get<bool>();
    return id.is_number() && id.get<double>() == 0;
}

} // namespace

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// --- Unicode texts ---

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text through one of ICU's full case mappings in the root locale.
std::string case_mapped(std::string_view text, CaseMapping mapping, const char* what)
{
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4))
        throw std::length_error(std::string("text too long to ") + what);
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(text.size(), u'\0');
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(wide.data(), length, &wide_length, text.data(), length, 0xFFFD, nullptr, &status);
    // a case mapping grows a text at most threefold (U+0390 to three letters)
    std::u16string mapped(static_cast<std::size_t>(wide_length) * 3 + 1, u'\0');
    const int32_t mapped_length =
        mapping(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), wide_length, "", &status);
    std::string out(static_cast<std::size_t>(mapped_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, mapped.data(), mapped_length, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode ") + what + ": " + u_errorName(status));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

} // namespace

std::string unicode_upper(std::string_view text)
{
    if (!is_ascii(text))
        return case_mapped(text, u_strToUpper, "upper-case");
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string unicode_lower(std::string_view text)
{
    return is_ascii(text) ? lower(text) : case_mapped(text, u_strToLower, "lower-case");
}

std::string_view utf8_prefix(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

std::string_view utf8_first(std::string_view text, std::size_t characters)
{
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == characters)
            break;
    return text.substr(0, at);
}

void pad_right(std::string& line, std::string_view text, std::size_t width)
{
    line += text;
    if (const std::size_t length = utf8_length(text); length < width)
        line.append(width - length, ' ');
}

void fit_cell(std::string& line, std::string_view text, std::size_t width)
{
    const std::string_view head = utf8_first(text, width);
    if (head.size() == text.size() || width == 0) {
        pad_right(line, head, width);
        return;
    }
    line += utf8_first(head, width - 1);
    line += "\u2026";
}

std::size_t utf8_length(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at)
{
    // a character takes four bytes at most
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, 4));
    int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    at += static_cast<std::size_t>(next);
    if (c < 0)
        return std::nullopt;
    return static_cast<char32_t>(c);
}

std::string percent_encode(std::string_view bytes, std::string_view kept, bool blank_as_plus)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || kept.find(ch) != std::string_view::npos) {
            out += ch;
        } else if (blank_as_plus && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string_view unicode_trim(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// --- dates ---

DateTime string_to_date(std::string_view date_string)
{
    static constexpr std::string_view layout = "%Y-%m-%d %H:%M:%S.%f";
    Reader r{date_string};
    Fields f;
    long long fraction = 0;
    int digits = 0;
    if (!(read_ymd(r, f) && r.blanks() && r.number(1, 2, f.hour) && r.literal(':') && r.number(1, 2, f.minute) &&
          r.literal(':') && r.number(1, 2, f.second) && r.literal('.') && (digits = r.number(1, 6, fraction)) &&
          r.done()))
        no_match(date_string, layout);
    f.micro = fraction;
    for (int k = digits; k < 6; ++k)
        f.micro *= 10;
    return DateTime{to_local(f, date_string, layout).time_since_epoch()};
}

DateTime string_to_date_m(std::string_view date_string)
{
    static constexpr std::string_view layout = "%Y-%m-%d %H:%M";
    Reader r{date_string};
    Fields f;
    if (!(read_ymd(r, f) && r.blanks() && r.number(1, 2, f.hour) && r.literal(':') && r.number(1, 2, f.minute) &&
          r.done()))
        no_match(date_string, layout);
    return DateTime{to_local(f, date_string, layout).time_since_epoch()};
}

LocalDateTime string_to_date_ymd(std::string_view date_string)
{
    static constexpr std::string_view layout = "%Y-%m-%d";
    Reader r{date_string};
    Fields f;
    if (!(read_ymd(r, f) && r.done()))
        no_match(date_string, layout);
    return to_local(f, date_string, layout);
}

bool is_date_string_ymd(std::string_view date_string)
{
    try {
        string_to_date_ymd(date_string);
        return true;
    } catch (const DateParseError&) {
        return false;
    }
}

std::string date_to_string(LocalDateTime date)
{
    auto [ymd, t] = split(date);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), t.hours().count(), t.minutes().count(), t.seconds().count(),
                       t.subseconds().count());
}

std::string date_to_string_m(LocalDateTime date)
{
    auto [ymd, t] = split(date);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), t.hours().count(), t.minutes().count());
}

std::string date_to_string_ymd(LocalDateTime date)
{
    auto [ymd, t] = split(date);
    return fmt::format("{:04d}-{:02d}-{:02d}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::string date_to_time(LocalDateTime date)
{
    auto t = split(date).time;
    return fmt::format("{:02d}:{:02d}:{:02d}", t.hours().count(), t.minutes().count(), t.seconds().count());
}

std::string date_to_string(DateTime date) { return date_to_string(as_local(date)); }
std::string date_to_string(const ZonedDateTime& date) { return date_to_string(date.local); }
std::string date_to_string_m(DateTime date) { return date_to_string_m(as_local(date)); }
std::string date_to_string_m(const ZonedDateTime& date) { return date_to_string_m(date.local); }
std::string date_to_string_ymd(DateTime date) { return date_to_string_ymd(as_local(date)); }
std::string date_to_string_ymd(const ZonedDateTime& date) { return date_to_string_ymd(date.local); }
std::string date_to_time(DateTime date) { return date_to_time(as_local(date)); }
std::string date_to_time(const ZonedDateTime& date) { return date_to_time(date.local); }

// --- numbers and times ---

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

// --- frequency texts ---

std::string format_channel_frequency(double frequency_khz)
{
    if (frequency_khz > 30000)
        return fmt::format("{:.3f} MHz", frequency_khz / 1000);
    if (std::isfinite(frequency_khz) && frequency_khz == std::trunc(frequency_khz))
        return fmt::format("{} kHz", static_cast<long long>(frequency_khz));
    std::string text = fmt::format("{:.3f}", frequency_khz);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " kHz";
}

std::string get_formatted_frequency_string(FrequencyKhz norm_frequency_khz,
                                           std::optional<std::string_view> exact_frequency_string)
{
    if (exact_frequency_string && exact_frequency_string->find('.') != std::string_view::npos) {
        std::string_view exact = *exact_frequency_string;
        std::size_t point = exact.find('.');
        std::string_view decimals = exact.substr(point + 1);
        decimals = decimals.substr(0, decimals.find('.'));
        return fmt::format("{:>6}.{:<4}", exact.substr(0, point), decimals);
    }
    if (const double* real = std::get_if<double>(&norm_frequency_khz)) {
        std::string text = fmt::format("{}", *real);  // shortest round-trip text
        std::size_t point = text.find('.');
        if (point != std::string::npos) {
            std::string decimals = text.substr(point + 1);
            bool nonzero = !decimals.empty() && decimals.find_first_not_of('0') != std::string::npos;
            if (nonzero)
                return fmt::format("{:>6}.{:<4}", text.substr(0, point), decimals);
            return fmt::format("{:>6}     ", text.substr(0, point));
        }
        return fmt::format("{:>6}     ", text);
    }
    return fmt::format("{:>6}     ", std::get<long long>(norm_frequency_khz));
}

double estimate_text_width(std::string_view s, double scaling)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    double width = 0.0;
    for (int32_t i = 0; i < length;) {
        // ASCII by its classes, which are Unicode's for these characters
        if (const uint8_t b = bytes[i]; b < 0x80) {
            ++i;
            width += b >= '0' && b <= '9'                 ? 0.18
                     : b >= 'A' && b <= 'Z'               ? 0.22
                     : b >= 'a' && b <= 'z'               ? 0.17
                     : b == ' ' || (b >= '\t' && b <= '\r') ? 0.12
                                                          : 0.25;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isdigit(c))
            width += 0.18;
        else if (c >= 0 && u_isupper(c))
            width += 0.22;
        else if (c >= 0 && u_islower(c))
            width += 0.17;
        else if (c >= 0 && u_isUWhiteSpace(c))
            width += 0.12;
        else
            width += 0.25;
    }
    return width * scaling;
}

// --- colours ---

OutputColor get_analysis_background_color(const nlohmann::ordered_json& analysis_color_scheme)
{
    SchemeColor bg = color(analysis_color_scheme, scheme_is_zero(analysis_color_scheme) ? "sc0_background" : "sc1_background");
    return {static_cast<int>(bg[0] * 255), static_cast<int>(bg[1] * 255), static_cast<int>(bg[2] * 255)};
}

OutputColor mix_scale_colors(const SchemeColor& col1, const SchemeColor& col2, double ratio)
{
    const double iratio = 1 - ratio;
    OutputColor out;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int>((col1[k] * ratio + col2[k] * iratio) * 255);
    return out;
}

std::array<double, 3> analysis_brightness_tones(double value)
{
    const double b0 = std::min(255.0, std::trunc(value)) / 255;
    const double b1 = value > 127 ? std::min(255.0, std::trunc((value - 128) * 2)) / 255 : 0.0;
    const double b2 = value > 255 ? std::min(255.0, std::trunc(value - 256)) / 255 : 0.0;
    return {b0, b1, b2};
}

std::array<SchemeColor, 5> analysis_channel_colors(const nlohmann::ordered_json& analysis_color_scheme,
                                                   bool is_dual_channel_analysis,
                                                   std::string_view iq_channel_selection)
{
    const auto& scheme = analysis_color_scheme;
    const bool forced = is_dual_channel_analysis && iq_channel_selection.size() == 1 &&
                        !scheme.at("sc_use_dual_channel_colors").get<bool>();
    const std::string p = scheme_is_zero(scheme) ? "sc0_" : "sc1_";
    const SchemeColor bg = color(scheme, p + "background");
    if (is_dual_channel_analysis && !forced)
        return {color(scheme, p + "signal1"), color(scheme, p + "highlight1"), color(scheme, p + "signal2"),
                color(scheme, p + "highlight2"), bg};
    const SchemeColor s = color(scheme, p + "signal0"), h = color(scheme, p + "highlight0");
    return {s, h, s, h, bg};
}

std::array<ColorTable, 3> get_analysis_pixel_colors(double highlight_threshold,
                                                    const nlohmann::ordered_json& analysis_color_scheme,
                                                    bool is_dual_channel_analysis,
                                                    std::string_view iq_channel_selection)
{
    const auto [s1, h1, s2, h2, bg] =
        analysis_channel_colors(analysis_color_scheme, is_dual_channel_analysis, iq_channel_selection);
    const SchemeColor hidden{1.0, 0.75, 0};
    const bool scheme0 = scheme_is_zero(analysis_color_scheme);
    std::array<ColorTable, 3> tables;
    for (auto& t : tables)
        t.reserve(512);
    auto entry = [&, &bg = bg](const SchemeColor& signal, const SchemeColor& highlight, int v,
                               const std::array<double, 3>& b) {
        const bool high = v >= highlight_threshold;
        if (scheme0) {
            const SchemeColor& c = high ? highlight : signal;
            return ColorEntry{mix_scale_colors(c, bg, b[0]), mix_scale_colors(c, bg, b[1]), mix_scale_colors(c, bg, b[2])};
        }
        ColorEntry e{mix_scale_colors(signal, bg, b[0]), mix_scale_colors(signal, bg, b[1]),
                     mix_scale_colors(signal, bg, b[2])};
        if (high) {
            const double r = std::min(std::max(0.0, b[2] - 0.5), 1.0);
            e[0] = mix_scale_colors(highlight, bg, 1);
            e[1] = mix_scale_colors(highlight, signal, r);
        }
        return e;
    };
    for (int v = 0; v < 512; ++v) {
        const auto b = analysis_brightness_tones(v);
        tables[0].push_back({mix_scale_colors(hidden, bg, b[1] / 4), mix_scale_colors(hidden, bg, b[2] / 8),
                             mix_scale_colors(bg, bg, 1)});
        tables[1].push_back(entry(s1, h1, v, b));
        tables[2].push_back(entry(s2, h2, v, b));
    }
    return tables;
}

// --- bands, channels, rates, levels ---

namespace {

// Whole-hertz rates that stand for a third or a ninth of a whole rate: the
// rate, the whole rate, and the factor.
struct Upscale {
    long long rate, effective, factor;
    const char* message;
};
constexpr Upscale kUpscales[] = {
    {333333, 1000000, 3, "Sampling rate upscale * 3: "},
    {555555, 5000000, 9, "Sampling rate upscale * 9: "},
    {1666667, 5000000, 3, "Sampling rate upscale * 3: "},
};

}  // namespace

double true_sample_rate(double sample_rate_hz)
{
    for (const auto& u : kUpscales)
        if (sample_rate_hz == double(u.rate))
            return double(u.effective) / double(u.factor);
    return sample_rate_hz;
}

EffectiveRates get_effective_sample_rates(long long sample_rate_in, long long sample_rate_out, bool test_mode)
{
    if (sample_rate_in <= 0 || sample_rate_out <= 0)
        throw std::invalid_argument(
            fmt::format("sampling rates must be positive: {} Hz to {} Hz", sample_rate_in, sample_rate_out));
    long long base = sample_rate_in;
    long long out = sample_rate_out;
    for (const auto& u : kUpscales)
        if (sample_rate_in == u.rate) {
            base = u.effective;
            out = sample_rate_out * u.factor;
            debug::debug_print(fmt::format("{}{}Hz -> {} up", u.message, u.rate, u.effective));
            break;
        }

    long long effective = 0;
    long long up = 0;
    bool skip_first = test_mode;
    for (long long offset = 0; effective == 0; ++offset) {
        for (long long candidate : {base + offset, base - offset}) {
            // A rate of 0 Hz (or below) is no candidate.
            if (candidate <= 0)
                continue;
            long long u = out / std::gcd(candidate, out);
            if (u > max_upsample)
                continue;
            if (skip_first) {
                skip_first = false;
                continue;
            }
            effective = candidate;
            up = u;
            break;
        }
    }
    const long long down = effective / std::gcd(effective, out);
    debug::debug_print(fmt::format("Effective resampling factors: {} up {} down", up, down));
    const long long difference = effective - base;
    const char* sign = difference > 0 ? "+" : "";
    const double adoption = static_cast<double>(effective) / static_cast<double>(base);
    const double ppm = (adoption - 1) * 1000000;
    debug::debug_print(fmt::format("Sampling rate adoption: {}{}Hz = {}{}ppm", sign, difference, sign,
                                   static_cast<long long>(round_half_even(ppm))));
    return {effective, out, adoption};
}

std::string detect_broadcast_band(double start, double end)
{
    if (end > 530 && start < 1720)
        return "MW";
    if (end >= 1720 && start < 30000)
        return "SW";
    if (end >= 76000 && start <= 108000)
        return "FM";
    if (end >= 65000 && start <= 74000)
        return "OIRT";
    if (end >= 162400 && start <= 162550)
        return "NOAA";
    return "";
}

std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double f,
                                                      std::string_view neighbour_channel_9k,
                                                      std::string_view neighbour_channel_10k)
{
    const std::string name = constants::base_analysis(analysis_name);
    long long grid = 10;
    bool nine_khz_rule = false;
    if (name == "analysis_5k")
        grid = 5;
    else if (name == "analysis_10k")
        nine_khz_rule = neighbour_channel_10k == "9 kHz";
    else if (name == "analysis_9k")
        nine_khz_rule = neighbour_channel_9k == "9 kHz";

    // beyond any receiver's reach a frequency counts as that limit, so every
    // step below stays exact and within long long
    constexpr double limit_khz = 1e9;
    f = std::isnan(f) ? 0.0 : std::clamp(f, -limit_khz, limit_khz);
    if (nine_khz_rule) {
        // the first of 531 + 9 k (k >= 0) above f
        const long long steps = f < 531 ? 0 : static_cast<long long>(std::floor((f - 531) / 9)) + 1;
        const long long upper = 531 + 9 * steps;
        long long lower = upper - 9;
        if (lower == f)
            lower -= 9;
        return {lower, upper};
    }
    const long long base = static_cast<long long>(std::trunc(f / static_cast<double>(grid))) * grid;
    long long lower = base;
    if (lower == f)
        lower -= grid;
    return {lower, base + grid};
}

std::array<long long, 2> get_neighbouring_frequencies(std::string_view analysis_name, double norm_frequency_khz)
{
    auto text = [](const preferences::Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    return get_neighbouring_frequencies(analysis_name, norm_frequency_khz,
                                        text(preferences::get_pref("player", "neighbour_channel_9k")),
                                        text(preferences::get_pref("player", "neighbour_channel_10k")));
}

std::pair<std::string, int> s_meter_from_dbm(double dbm)
{
    if (dbm == 0)
        return {"", 0};
    struct Row {
        double threshold;
        const char* text;
        int digit;
    };
    static constexpr Row rows[] = {
        {-99999999, "n/a", 1}, {-121, "S1", 1},    {-115, "S2", 1},    {-109, "S3", 2},    {-103, "S4", 2},
        {-97, "S5", 3},        {-91, "S6", 3},     {-85, "S7", 3},     {-79, "S8", 4},     {-73, "S9", 4},
        {-63, "S9+10", 5},     {-53, "S9+20", 5},  {-43, "S9+30", 5},  {-33, "S9+40", 5},  {-23, "S9+50", 5},
    };
    std::pair<std::string, int> reading{"", 0};
    for (const auto& row : rows) {
        if (dbm < row.threshold)
            break;
        reading = {row.text, row.digit};
    }
    return reading;
}

} // namespace helpers

