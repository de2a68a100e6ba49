// Upper case and trimming of Unicode texts, against Qt's full case mapping.
#include "base/helpers.h"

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

TEST(UnicodeTexts, TrimmingTakesUnicodeWhiteSpaceFromBothEnds)
{
    EXPECT_EQ(helpers::unicode_trim(" \t radio x \n"), "radio x");
    EXPECT_EQ(helpers::unicode_trim("\u00a0\u3000voice\u2003of\u2009\u00a0"), "voice\u2003of");
    EXPECT_EQ(helpers::unicode_trim(" \u00a0 "), "");
    EXPECT_EQ(helpers::unicode_trim(""), "");
    // a broken sequence is no white space: it stays
    EXPECT_EQ(helpers::unicode_trim(" \xc2 x\xe3\x80"), "\xc2 x\xe3\x80");
}

} // namespace
