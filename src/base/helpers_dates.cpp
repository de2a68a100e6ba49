/*
 * Reads and writes the program's fixed date layouts. Each parser runs a Reader over the text,
 * gathers the numbers in Fields and lets to_local check them and build the time point; a mismatch
 * at either stage ends in no_match, which throws DateParseError. The formatters work on
 * LocalDateTime, which split breaks into calendar date and time of day. The DateTime and
 * ZonedDateTime overloads only convert and forward, so a layout is changed in one place.
 */
#include "base/helpers_dates.h"

#include "base/helpers_text.h"

#include <fmt/format.h>

namespace helpers {
namespace {

using namespace std::chrono;

// A cursor over the text. A failed read may leave the cursor advanced, so callers chain the reads
// with && and give up at the first failure.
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
        while (i < s.size() && is_ascii_blank(s[i]))
            ++i;
        return i > start;
    }
    // A field of min..max decimal digits; returns its digit count (0: none).
    int number(int min_digits, int max_digits, long long& value)
    {
        std::size_t start = i;
        value = 0;
        // Stops after max_digits, so the value stays small. The check below then refuses a longer
        // run of digits: "12345" is no four-digit year.
        while (i < s.size() && i - start < static_cast<std::size_t>(max_digits) && s[i] >= '0' && s[i] <= '9')
            value = value * 10 + (s[i++] - '0');
        int n = static_cast<int>(i - start);
        // The next character must not continue the number.
        if (n < min_digits || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
            return 0;
        return n;
    }
};

// The defaults stand for whatever a layout leaves out, so a date without a time means midnight.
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
    // ymd.ok() catches days that the plain ranges let through, such as 2023-02-29. Year 0 and
    // second 60 are refused too.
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
    // floor rounds towards the past, which keeps the time of day from going negative before 1970:
    // one hour before the epoch becomes day -1 at 23:00, not day 0 at -1 hour.
    auto d = floor<days>(t);
    return {year_month_day{local_days{d.time_since_epoch()}}, hh_mm_ss<microseconds>{t - d}};
}

// Keeps the tick count and changes only the clock type, so a UTC time prints its UTC fields with
// no conversion to the machine's zone.
LocalDateTime as_local(DateTime t) { return LocalDateTime{t.time_since_epoch()}; }

} // namespace

DateTime string_to_date(std::string_view date_string)
{
    static constexpr std::string_view layout = "%Y-%m-%d %H:%M:%S.%f";
    Reader r{date_string};
    Fields f;
    long long fraction = 0;
    int digits = 0;
    // The digit count of the fraction is kept because the value alone loses leading zeros. A count
    // of 0 is false and fails the chain.
    if (!(read_ymd(r, f) && r.blanks() && r.number(1, 2, f.hour) && r.literal(':') && r.number(1, 2, f.minute) &&
          r.literal(':') && r.number(1, 2, f.second) && r.literal('.') && (digits = r.number(1, 6, fraction)) &&
          r.done()))
        no_match(date_string, layout);
    f.micro = fraction;
    // Scales the fraction to microseconds: ".5" has one digit and is multiplied by ten five times,
    // giving 500000, while ".000012" stays 12.
    for (int k = digits; k < 6; ++k)
        f.micro *= 10;
    return DateTime{to_local(f, date_string, layout).time_since_epoch()};
}

DateTime string_to_date_m(std::string_view date_string)
{
    static constexpr std::string_view layout = "%Y-%m-%d %H:%M";
    Reader r{date_string};
    Fields f;
    // done() refuses trailing text, so a time with seconds does not pass here.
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
    // The parse itself is the test, so a well-formed text naming a day that does not exist gives
    // false.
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
    // Fractions of a second are dropped, not rounded: 07:09:02.999999 gives "07:09:02".
    auto t = split(date).time;
    return fmt::format("{:02d}:{:02d}:{:02d}", t.hours().count(), t.minutes().count(), t.seconds().count());
}

std::string date_to_string(DateTime date) { return date_to_string(as_local(date)); }
// A zoned date prints its own clock fields; utc_offset is neither applied nor written.
std::string date_to_string(const ZonedDateTime& date) { return date_to_string(date.local); }
std::string date_to_string_m(DateTime date) { return date_to_string_m(as_local(date)); }
std::string date_to_string_m(const ZonedDateTime& date) { return date_to_string_m(date.local); }
std::string date_to_string_ymd(DateTime date) { return date_to_string_ymd(as_local(date)); }
std::string date_to_string_ymd(const ZonedDateTime& date) { return date_to_string_ymd(date.local); }
std::string date_to_time(DateTime date) { return date_to_time(as_local(date)); }
std::string date_to_time(const ZonedDateTime& date) { return date_to_time(date.local); }

} // namespace helpers
