// The line splitting every list and schedule reader shares.
#include "stations/frequency_list_dataset.h"

#include <gtest/gtest.h>

namespace {

namespace fld = frequency_list_dataset;
using Lines = std::vector<std::string_view>;

TEST(SplitLines, LineEndsAndTheLastLine)
{
    const struct {
        std::string_view text, also_breaks;
        Lines lines;
    } cases[] = {
        {"", "", {}},
        {"\n", "", {""}},
        {"a", "", {"a"}},
        {"a\nb", "", {"a", "b"}},
        {"a\nb\n", "", {"a", "b"}},
        {"a\r\nb\r\n", "", {"a", "b"}},
        {"a\rb\r", "", {"a", "b"}},
        {"a\n\r\nb", "", {"a", "", "b"}},
        {"a\r\rb", "", {"a", "", "b"}},
        {"a\n\rb", "", {"a", "", "b"}},
        {"a\r\n\r", "", {"a", ""}},
        {"\r\n\n", "", {"", ""}},
        {"x\r", "", {"x"}},
        {"a\x0b" "b\x85" "c\r\nd", "\x0b\x85", {"a", "b", "c", "d"}},
        {"a\x0b" "b", "", {"a\x0b" "b"}},
        {"\x1c\x1c", "\x1c", {"", ""}},
        {"a\r\n\x1c" "b\r", "\x1c", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fld::split_lines(c.text, c.also_breaks), c.lines) << testing::PrintToString(std::string(c.text));
}

} // namespace

// A list labelled ISO-8859-1 is read as windows-1252, as browsers read that
// label: 0x80-0x9f as the signs real lists mean by them (€ „ " " – — …),
// the five it leaves free as themselves, every other byte as ISO-8859-1.
TEST(ListText, Windows1252BytesAsUtf8)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Radio", "Radio"},
        {"K\xf6ln \xc4", "K\u00f6ln \u00c4"},
        {"\x80 \x84x\x93 \x96 \x97 \x85", "\u20ac \u201ex\u201c \u2013 \u2014 \u2026"},
        {"\x8a\x9a\x9f\x99", "\u0160\u0161\u0178\u2122"},
        {"\x81\x8d\x8f\x90\x9d", "\u0081\u008d\u008f\u0090\u009d"},
        {"\xa0\xff", "\u00a0\u00ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fld::windows1252_to_utf8(c.bytes), c.text) << c.bytes;
}
