/*
 * Pins down the reading and writing of date texts, the checks on number and time texts,
 * Python-style integer arithmetic, and the layout of frequency texts. The tests share no state and
 * can run in any order. Date checks compare against instants built by utc(), so the expected value
 * never passes through the parser it judges. Most tables pair an input with its expected answer
 * and print the input when a row fails.
 */
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using helpers::DateTime;
using helpers::LocalDateTime;

namespace {

// The clock fields are added as durations onto midnight, so nothing is range-checked: an hour of
// 24 would silently land on the next day.
DateTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0)
{
    return DateTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

} // namespace

TEST(DateTexts, Reading)
{
    // The digits after the point are a decimal fraction, not a count of microseconds: ".5" is
    // 500000 us and ".000001" is 1 us.
    EXPECT_EQ(helpers::string_to_date("2024-03-05 07:09:02.5"), utc(2024, 3, 5, 7, 9, 2, 500000));
    EXPECT_EQ(helpers::string_to_date("2024-03-05 07:09:02.000001"), utc(2024, 3, 5, 7, 9, 2, 1));
    EXPECT_EQ(helpers::string_to_date("2024-3-5 7:9:2.25"), utc(2024, 3, 5, 7, 9, 2, 250000));
    EXPECT_EQ(helpers::string_to_date_m("2024-3-5 7:09"), utc(2024, 3, 5, 7, 9, 0));
    // A run of blanks or a tab may separate date and time here.
    EXPECT_EQ(helpers::string_to_date_m("2024-03-05  07:09"), utc(2024, 3, 5, 7, 9, 0));
    EXPECT_EQ(helpers::string_to_date_m("2024-03-05\t07:09"), utc(2024, 3, 5, 7, 9, 0));
    EXPECT_EQ(helpers::string_to_date_ymd("2024-02-29"), LocalDateTime{local_days{year{2024} / 2 / 29}});
}

TEST(DateTexts, ReadingRefuses)
{
    // Each text breaks one rule: no fraction, seven fraction digits, a month, day, hour, minute or
    // second out of range, a two-digit year, outer blanks, no separator, or a three-digit month.
    const char* full[] = {
        "2024-03-05 07:09:02",  "2024-03-05 07:09:02.1234567", "2024-13-05 07:09:02.0", "2024-02-30 07:09:02.0",
        "2024-03-05 24:00:00.0", "2024-03-05 07:60:02.0",     "2024-03-05 07:09:60.0", "24-03-05 07:09:02.0",
        " 2024-03-05 07:09:02.0", "2024-03-05 07:09:02.0 ",   "2024-03-0507:09:02.0",  "2024-003-05 07:09:02.0",
        "0000-01-01 00:00:00.0",  // there is no year 0
    };
    for (const char* text : full)
        EXPECT_THROW(helpers::string_to_date(text), helpers::DateParseError) << text;
    // The shorter forms must match to the end of the text, so seconds or a trailing blank are
    // refused rather than ignored.
    EXPECT_THROW(helpers::string_to_date_m("2024-03-05 07:09:00"), helpers::DateParseError);
    EXPECT_THROW(helpers::string_to_date_ymd("2024-03-05 "), helpers::DateParseError);
}

TEST(DateTexts, IsDateStringYmd)
{
    // The day is checked against the calendar: 29 February exists in 2024 but not in 2023. A bad
    // text gives false here instead of an exception.
    EXPECT_TRUE(helpers::is_date_string_ymd("2024-02-29"));
    EXPECT_FALSE(helpers::is_date_string_ymd("2023-02-29"));
    EXPECT_FALSE(helpers::is_date_string_ymd("2024-02-30"));
    EXPECT_FALSE(helpers::is_date_string_ymd(""));
    EXPECT_FALSE(helpers::is_date_string_ymd("2024-00-10"));
    EXPECT_FALSE(helpers::is_date_string_ymd("0000-01-01"));
    EXPECT_TRUE(helpers::is_date_string_ymd("0001-01-01"));
}

TEST(DateTexts, Writing)
{
    const DateTime t = utc(2024, 3, 5, 7, 9, 2);
    // Six fraction digits are written even when they are zero. string_to_date() refuses a text
    // without a fraction, so dropping them would break the round trip below.
    EXPECT_EQ(helpers::date_to_string(t), "2024-03-05 07:09:02.000000");
    EXPECT_EQ(helpers::date_to_string(t + microseconds{500000}), "2024-03-05 07:09:02.500000");
    EXPECT_EQ(helpers::date_to_string_m(t), "2024-03-05 07:09");
    EXPECT_EQ(helpers::date_to_string_ymd(t), "2024-03-05");
    EXPECT_EQ(helpers::date_to_time(t), "07:09:02");
    // The year is padded to four digits, and the five seconds are left out.
    EXPECT_EQ(helpers::date_to_string_m(utc(987, 1, 2, 3, 4, 5)), "0987-01-02 03:04");
    // A date-time of another zone writes its own clock fields, unshifted.
    helpers::ZonedDateTime z{LocalDateTime{local_days{year{2024} / 3 / 5}} + hours{9} + minutes{9}, hours{2}};
    // Applying the two-hour offset would turn the hour 09 into 07 or 11.
    EXPECT_EQ(helpers::date_to_string(z), "2024-03-05 09:09:00.000000");
    EXPECT_EQ(helpers::date_to_string_m(z), "2024-03-05 09:09");
    // round trip
    EXPECT_EQ(helpers::string_to_date(helpers::date_to_string(t + microseconds{123456})), t + microseconds{123456});
}

TEST(Numbers, IsRealValue)
{
    // Blanks around the number are accepted, blanks inside it are not. An underscore must stand
    // singly between two digits, which holds in the fraction and the exponent too: "1_0.2_5e1_0"
    // passes, "1__0" and "1_" fail.
    struct Case {
        const char* text;
        bool real;
    } cases[] = {
        {"7.5", true},   {"  7.5 ", true}, {"-1e3", true},  {"1_000", true},  {"nan", true},   {"Infinity", true},
        {"-inf", true},  {".5", true},     {"5.", true},    {"1E+5", true},   {"+3", true},    {"1_0.2_5e1_0", true},
        {"1,5", false},  {"", false},      {".", false},    {"1 000", false}, {"1__0", false}, {"_1", false},
        {"1_", false},   {"e5", false},    {"1e", false},   {"infi", false},  {"   ", false},  {"0x10", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::is_real_value(c.text), c.real) << '"' << c.text << '"';
    EXPECT_TRUE(helpers::is_real_value(2.5));
}

TEST(Numbers, IsTime)
{
    // Hours run to 23 and minutes to 59. Leading zeros do not matter, so "007:05" passes, but
    // signs, blanks and a third field are refused.
    struct Case {
        const char* text;
        bool time;
    } cases[] = {
        {"0:0", true},    {"23:59", true},  {"7:5", true},     {"07:05", true},  {"007:05", true},
        {"24:00", false}, {"12:60", false}, {"12:00:00", false}, {" 7:05", false}, {"+7:05", false},
        {":05", false},   {"7:", false},    {"", false},       {"7", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::is_time(c.text), c.time) << '"' << c.text << '"';
}

TEST(Numbers, ExtractCsvReal)
{
    auto empty = helpers::extract_csv_real("", "Frequency list");
    EXPECT_TRUE(empty.success);
    EXPECT_TRUE(empty.values.empty());

    // Blank items are skipped, including the one after the last comma, so four pieces give two
    // values.
    auto list = helpers::extract_csv_real("1, ,2.5 ,", "Frequency list");
    EXPECT_TRUE(list.success);
    EXPECT_EQ(list.values, (std::vector<double>{1.0, 2.5}));

    auto bad = helpers::extract_csv_real("5, 7.5, x, y", "Frequency list");
    EXPECT_FALSE(bad.success);
    // The message names the first bad item, trimmed: "x", though "y" is bad as well.
    EXPECT_EQ(bad.message, "Input \"x\" in Frequency list is not an integer or real value");
}

TEST(Numbers, ExtractCsvInteger)
{
    auto ok = helpers::extract_csv_integer(" 007, 12 ", "Channel list");
    EXPECT_TRUE(ok.success);
    // Leading zeros do not make a number octal: "007" is 7.
    EXPECT_EQ(ok.values, (std::vector<long long>{7, 12}));
    // Stricter than the list of reals: an item may hold nothing but digits, so even "+3" and "5.0"
    // are refused.
    for (const char* bad : {"-5", "5.0", "1 2", "+3"}) {
        auto r = helpers::extract_csv_integer(bad, "Channel list");
        EXPECT_FALSE(r.success) << bad;
        EXPECT_EQ(r.message, std::string("Input \"") + bad + "\" in Channel list is not an integer value");
    }
}

TEST(Numbers, PythonDivisionAndRounding)
{
    // The quotient is rounded down, not towards zero: -7 / 2 is -3.5 and gives -4, where the C++
    // operator gives -3.
    EXPECT_EQ(helpers::floor_div(-7, 2), -4);
    EXPECT_EQ(helpers::floor_div(7, -2), -4);
    EXPECT_EQ(helpers::floor_div(7, 2), 3);
    // The remainder takes the divisor's sign: -35 - (-2 * 30) = 25, where the C++ operator gives
    // -5.
    EXPECT_EQ(helpers::floor_mod(-7, 2), 1);
    EXPECT_EQ(helpers::floor_mod(7, -2), -1);
    EXPECT_EQ(helpers::floor_mod(-35, 30), 25);
    // Ties go to the even neighbour; std::round would give 3 and -3 for 2.5 and -2.5.
    EXPECT_EQ(helpers::round_half_even(2.5), 2.0);
    EXPECT_EQ(helpers::round_half_even(3.5), 4.0);
    EXPECT_EQ(helpers::round_half_even(-2.5), -2.0);
}

TEST(FrequencyTexts, ChannelFrequency)
{
    // 30000 still reads in kHz while 30001 switches to MHz with three decimals. In kHz, trailing
    // zeros go and a stray fourth decimal is dropped: 1530.1004 becomes "1530.1".
    struct Case {
        double khz;
        const char* text;
    } cases[] = {
        {97500, "97.500 MHz"}, {30000, "30000 kHz"}, {30001, "30.001 MHz"}, {1530, "1530 kHz"},
        {7.25, "7.25 kHz"},    {1530.1004, "1530.1 kHz"}, {1530.0004, "1530 kHz"}, {999.5, "999.5 kHz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::format_channel_frequency(c.khz), c.text) << c.khz;
}

TEST(FrequencyTexts, AlignedFrequency)
{
    // The whole part is right-aligned in six columns, and the point with its fraction fills five
    // more, so the points line up in a list.
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530LL), "  1530     ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530.0), "  1530     ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530.5), "  1530.5   ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(7215.25), "  7215.25  ");
    // cut to its column, so the columns after it stay in place
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530LL, "1530.12345"), "  1530.123\u2026");
    // The stored text supplies the fraction for the whole number 1530, but 1530.5 keeps its own
    // digits against "1530" or an empty text.
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530LL, "1530.1"), "  1530.1   ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530.5, "1530"), "  1530.5   ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530.5, ""), "  1530.5   ");
    // Seven digits overflow the six columns: the number is kept whole and the text grows to
    // twelve.
    EXPECT_EQ(helpers::get_formatted_frequency_string(1234567LL), "1234567     ");
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530LL).size(), 11u);
    // a stored exact text: each part on one line and isolated, aligned by what it draws
    const std::string FSI = "\u2068", PDI = "\u2069", RLO = "\u202e";
    // The direction marks take no column. "15", the newline's symbol and "3" draw four columns,
    // hence two blanks before; the point and "5" draw two, hence three blanks after. Isolating
    // each part keeps the override from reordering its neighbours.
    EXPECT_EQ(helpers::get_formatted_frequency_string(1530LL, RLO + "15\n3." + RLO + "5"),
              "  " + FSI + RLO + "15\u240A3" + PDI + "." + FSI + RLO + "5" + PDI + "   ");
}

TEST(TextWidth, Estimate)
{
    EXPECT_DOUBLE_EQ(helpers::estimate_text_width(""), 0.0);
    EXPECT_NEAR(helpers::estimate_text_width("Ab 1"), 0.69, 1e-12);
    // The second argument scales the sum: 0.69 * 2 = 1.38. The tolerance allows for the rounding
    // of added decimals.
    EXPECT_NEAR(helpers::estimate_text_width("Ab 1", 2.0), 1.38, 1e-12);
    EXPECT_NEAR(helpers::estimate_text_width("-"), 0.25, 1e-12);
    // Widths are taken per character, not per byte: four bytes count as two letters.
    EXPECT_NEAR(helpers::estimate_text_width("\xC3\x84\xC3\xA4"), 0.22 + 0.17, 1e-12);  // Ä ä
}
