/*
 * Pins down the text handling around SoapySDR: device strings to and from JSON, log lines, quoted
 * literals and setting values. The tests call free functions with fixed inputs, so none needs a
 * receiver or an order of running.
 */
#include "devices/soapy_lib.h"

#include <gtest/gtest.h>

using J = json_value::Json;

TEST(SoapyLib, DeviceStringsParseAndFormat)
{
    EXPECT_TRUE(soapy_lib::parse_device_args("").empty());
    EXPECT_TRUE(soapy_lib::parse_device_args(" , ,, ").empty());
    // Empty items vanish and blanks around keys and values are trimmed.
    EXPECT_EQ(soapy_lib::parse_device_args(" driver = rsr200 , , serial = 1a "),
              (J{{"driver", "rsr200"}, {"serial", "1a"}}));
    EXPECT_EQ(soapy_lib::parse_device_args("flag"), (J{{"flag", ""}}));
    EXPECT_EQ(soapy_lib::format_device_args(J{{"flag", ""}}), "flag=");
    // Only the first "=" separates key from value.
    EXPECT_EQ(soapy_lib::parse_device_args("a=b=c")["a"], "b=c");
    // A repeated key keeps its first place but takes the last value, hence "a=3,b=2".
    const auto twice = soapy_lib::parse_device_args("a=1,b=2,a=3");
    EXPECT_EQ(soapy_lib::format_device_args(twice), "a=3,b=2");
    EXPECT_EQ(soapy_lib::format_device_args(J::object()), "");
    EXPECT_EQ(soapy_lib::format_device_args(J{{"a", "x,y=z"}}), "a=x,y=z");
}

TEST(SoapyLib, LogLinesCarryTheLevelNameAboveTheLimitOnly)
{
    const struct {
        int level;
        const char* message;
        int limit;
        // nullopt means the line is dropped: level 5 lies beyond the limit, as higher numbers are
        // less urgent.
        std::optional<std::string> line;
    } cases[] = {
        {5, "notice", soapy_lib::SOAPY_SDR_WARNING, std::nullopt},
        {4, "tuners out of step", soapy_lib::SOAPY_SDR_WARNING, "SoapySDR WARNING: tuners out of step"},
        {1, "x", soapy_lib::SOAPY_SDR_WARNING, "SoapySDR FATAL: x"},
        {0, "odd", soapy_lib::SOAPY_SDR_WARNING, "SoapySDR 0: odd"},
        {3, nullptr, soapy_lib::SOAPY_SDR_WARNING, "SoapySDR ERROR: "},
        {4, "bad \xff byte", soapy_lib::SOAPY_SDR_WARNING, "SoapySDR WARNING: bad \xEF\xBF\xBD byte"},
        {9, "ssi", soapy_lib::SOAPY_SDR_SSI, "SoapySDR SSI: ssi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soapy_lib::log_line(c.level, c.message, c.limit), c.line) << c.level;
}

TEST(SoapyLib, QuotedLiteralsEscapeWhatCannotBePrinted)
{
    EXPECT_EQ(soapy_lib::quoted_literal("driver=x"), "'driver=x'");
    // Double quotes are used only when the text holds a single quote and no double one.
    EXPECT_EQ(soapy_lib::quoted_literal("it's"), "\"it's\"");
    EXPECT_EQ(soapy_lib::quoted_literal("a'\"b"), "'a\\'\"b'");
    EXPECT_EQ(soapy_lib::quoted_literal("t\tn\n\x01\\"), "'t\\tn\\n\\x01\\\\'");
}

TEST(SoapyLib, SettingValuesReachTheDriverAsText)
{
    EXPECT_EQ(soapy_lib::setting_text(J("true")), "true");
    EXPECT_EQ(soapy_lib::setting_text(J(true)), "True");
    EXPECT_EQ(soapy_lib::setting_text(J(1280000)), "1280000");
    // A whole double loses its ".0".
    EXPECT_EQ(soapy_lib::setting_text(J(8.0)), "8");
    EXPECT_EQ(soapy_lib::setting_text(J(0.1)), "0.1");
}
