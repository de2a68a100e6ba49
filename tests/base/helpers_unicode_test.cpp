// Upper and lower case and trimming of Unicode texts, against Qt's full case
// mapping.
#include "base/helpers_text.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(UnicodeTexts, UpperCaseMapsWholeTextsLikeQt)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"radio 1, voice of", "RADIO 1, VOICE OF"},
        {"straße", "STRASSE"},
        {"ﬁnal", "FINAL"},                 // a ligature becomes two letters
        {"ǆ", "Ǆ"},                         // a title-case pair takes its capital
        {"\u0390", "\u0399\u0308\u0301"},  // three code points from one
        {"istanbul ıi", "ISTANBUL II"},     // no Turkish rule: the same everywhere
        {"Ελληνικά", "ΕΛΛΗΝΙΚΆ"},
        {"東京 fm", "東京 FM"},
    };
    for (const auto& [text, upper] : cases) {
        EXPECT_EQ(helpers::unicode_upper(text), upper) << text;
        EXPECT_EQ(helpers::unicode_upper(text), QString::fromStdString(text).toUpper().toStdString()) << text;
    }
    // bytes that are no UTF-8 stand for U+FFFD
    EXPECT_EQ(helpers::unicode_upper("a\xff" "b\xc3"), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
}

TEST(UnicodeTexts, LowerCaseMapsWholeTextsLikeQt)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"RADIO 1, Voice OF", "radio 1, voice of"},
        {"STRASSE ẞ", "strasse ß"},   // the capital sharp s
        {"İstanbul I", "i̇stanbul i"},  // one letter gives two, no Turkish rule
        {"Ǆ ǅ", "ǆ ǆ"},       // a title-case pair takes its small form
        {"K", "k"},                        // the Kelvin sign
        {"ΕΛΛΗΝΙΚΆ", "ελληνικά"},
        {"ЗВЕЗДА", "звезда"},
        {"東京 FM", "東京 fm"},
    };
    for (const auto& [text, lower] : cases) {
        EXPECT_EQ(helpers::unicode_lower(text), lower) << text;
        EXPECT_EQ(helpers::unicode_lower(text), QString::fromStdString(text).toLower().toStdString()) << text;
    }
    // a sigma at the end of a word takes its final form, which Qt does not
    EXPECT_EQ(helpers::unicode_lower("ΟΔΟΣ ΣΟΦΟΣ."), "οδος σοφος.");
    EXPECT_EQ(helpers::unicode_lower("Σ"), "σ");
    // bytes that are no UTF-8 stand for U+FFFD
    EXPECT_EQ(helpers::unicode_lower("A\xff" "B\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(UnicodeTexts, TrimmingTakesUnicodeWhiteSpaceFromBothEnds)
{
    EXPECT_EQ(helpers::unicode_trim(" \t radio x \n"), "radio x");
    EXPECT_EQ(helpers::unicode_trim("\u00a0\u3000voice\u2003of\u2009\u00a0"), "voice\u2003of");
    EXPECT_EQ(helpers::unicode_trim(" \u00a0 "), "");
    EXPECT_EQ(helpers::unicode_trim(""), "");
    // a broken sequence is no white space: it stays
    EXPECT_EQ(helpers::unicode_trim(" \xc2 x\xe3\x80"), "\xc2 x\xe3\x80");
}

// One character at a time, and past the maximal part that is no UTF-8:
// the replacements come out as Unicode's practice counts them.
TEST(UnicodeTexts, NextUtf8ReadsACharacterOrTheBytesThatAreNone)
{
    const struct {
        std::string bytes;
        std::vector<long> read;  // each character, -1 for a part that is no UTF-8
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
        {"\xC0\xAF", {-1, -1}},              // overlong: the lead alone
        {"\xE0\x80\xAF", {-1, -1, -1}},     // overlong of three bytes
        {"\xED\xA0\x80", {-1, -1, -1}},     // a surrogate
        {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},  // above U+10FFFF
        {"\xE2\x82", {-1}},                  // cut short: its valid part at once
        {"\xE2\x82x", {-1, 'x'}},
        {"\x80\xBF", {-1, -1}},              // stray continuation bytes
        {"\xFF", {-1}},
        {"\xF0\x9F\x98", {-1}},
    };
    for (const auto& c : cases) {
        std::vector<long> read;
        for (std::size_t at = 0; at < c.bytes.size();) {
            const auto character = helpers::next_utf8(c.bytes, at);
            read.push_back(character ? static_cast<long>(*character) : -1);
        }
        EXPECT_EQ(read, c.read) << testing::PrintToString(c.bytes);
    }
}

TEST(UnicodeTexts, APrefixEndsOnACharactersBoundary)
{
    const struct {
        std::string text;
        std::size_t bytes;
        std::string prefix;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\u00e9b", 2, "a"},           // not into the two bytes of é
        {"a\u00e9b", 3, "a\u00e9"},
        {"\u20ac\u20ac", 5, "\u20ac"},    // three bytes a character
        {"\U0001F600x", 3, ""},         // four
        {"\U0001F600x", 4, "\U0001F600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpers::utf8_prefix(c.text, c.bytes), c.prefix) << c.text << " " << c.bytes;
}

TEST(UnicodeTexts, PercentEncodingKeepsLettersDigitsAndWhatIsAsked)
{
    EXPECT_EQ(helpers::percent_encode("a b/\xC3\xA9~_.-x%+@", "_.-~/"), "a%20b/%C3%A9~_.-x%25%2B%40");
    EXPECT_EQ(helpers::percent_encode("a b/\xC3\xA9~_.-x%+@", "-._~", true), "a+b%2F%C3%A9~_.-x%25%2B%40");
    EXPECT_EQ(helpers::percent_encode(std::string("\0\x7F\n", 3), ""), "%00%7F%0A");
    EXPECT_EQ(helpers::percent_encode("", "/"), "");
}

} // namespace
