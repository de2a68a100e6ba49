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
