/*
 * Holds the JSON reader and writer to Python's behaviour: the text of reals, escapes, layout, key
 * order, number kinds, and what is refused. The first tests run over tables from the included
 * golden file, in both directions, so reader and writer are checked against fixed texts and not
 * merely against each other. Later ones feed hand-made texts to loads() and judge the result by
 * value, by kind, or by what dumps() writes from it. No state passes between the tests.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

#include "golden/json_writer_cases.inc"

using Json = json_value::Json;

TEST(JsonWriter, RealsAsPythonReprAndBack)
{
    for (const auto& c : real_cases) {
        // Building the number from its bits keeps a decimal literal's conversion out of the check.
        const double x = std::bit_cast<double>(c.bits);
        EXPECT_EQ(json_writer::format_real(x), c.text);
        EXPECT_EQ(json_writer::dumps(Json(x)), c.text);
        const Json back = json_writer::loads(c.text);
        // The kind must survive too: a real whose text lost its ".0" would come back as an
        // integer.
        ASSERT_TRUE(back.is_number_float()) << c.text;
        // A NaN equals nothing, itself included, so it is tested apart. Other reals are compared
        // by bits, since == would accept 0.0 for -0.0.
        if (std::isnan(x))
            EXPECT_TRUE(std::isnan(back.get<double>()));
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()), c.bits) << c.text;
    }
}

TEST(JsonWriter, StringsAsciiOnlyWithLowerCaseEscapes)
{
    for (const auto& c : string_cases) {
        EXPECT_EQ(json_writer::dumps(Json(std::string(c.utf8))), c.text);
        EXPECT_EQ(json_writer::loads(c.text).get<std::string>(), c.utf8);
    }
}

TEST(JsonWriter, DocumentLayoutOrderAndNumberKindsSurviveRoundTrip)
{
    const Json doc = json_writer::loads(document_text);
    // This holds only while the golden text is already in the writer's own layout, as the
    // comparison is byte for byte.
    EXPECT_EQ(json_writer::dumps(doc), document_text);
    EXPECT_TRUE(doc["gui"]["size"][0].is_number_integer());
    EXPECT_TRUE(doc["gui"]["x"].is_number_float());
    EXPECT_EQ(doc["n"].get<std::int64_t>(), -3);
    EXPECT_EQ(doc.begin().key(), "gui");
    EXPECT_EQ(json_writer::dumps(Json(1)), "1");
    EXPECT_EQ(json_writer::dumps(Json(1.0)), "1.0");
}

TEST(JsonWriter, ReaderTakesNanTokensAndDuplicateKeysLikePython)
{
    const Json v = json_writer::loads(" [NaN, Infinity, -Infinity]\n");
    EXPECT_TRUE(std::isnan(v[0].get<double>()));
    EXPECT_EQ(v[1].get<double>(), INFINITY);
    EXPECT_EQ(v[2].get<double>(), -INFINITY);
    EXPECT_EQ(json_writer::dumps(v), "[NaN, Infinity, -Infinity]");

    const Json d = json_writer::loads(R"({"a": 1, "b": 2, "a": 3})");
    // The last value of a repeated key wins but stays at the first one's place, so "a" is 3 and
    // still precedes "b".
    EXPECT_EQ(json_writer::dumps(d), R"({"a": 3, "b": 2})");
}

// Numbers are read correctly rounded and keep their kind; RapidJSON's own
// conversion read 0e59 as 1.298e+33 and -0e99 as -6.5e+296.
TEST(JsonWriter, ReaderReadsNumbersExactly)
{
    // The expected value's kind is part of each case. Whole numbers stay integers up to
    // 18446744073709551615, the largest 64-bit unsigned value, and become reals beyond it.
    // 9007199254740993 is 2^53 + 1: exact as an integer, but with ".0" it rounds to the even
    // neighbour ending in 2.
    const struct {
        std::string text;
        Json value;
    } cases[] = {
        {"0e59", 0.0}, {"0e300", 0.0}, {"-0e99", -0.0}, {"0E+3", 0.0}, {"0.000e-3", 0.0}, {"-0", 0}, {"-0.0", -0.0},
        {"0.1", 0.1}, {"1e23", 1e23}, {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324}, {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e-400", 0.0}, {"-1e-400", -0.0}, {"1.8e308", INFINITY},          // beyond the range, as Python reads them
        {"1e309", INFINITY}, {"-1E+400", -INFINITY}, {"0e309", 0.0}, {"0E+400", 0.0}, {"-0e99999", -0.0},
        {"1" + std::string(309, '0'), INFINITY}, {"12" + std::string(400, '0') + ".5e-3", INFINITY},
        {"9007199254740993", std::int64_t{9007199254740993}}, {"9007199254740993.0", 9007199254740992.0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::uint64_t{9223372036854775808U}}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 18446744073709551616.0}, {"-9223372036854775809", -9223372036854775809.0},
        {"Infinity", INFINITY}, {"-Infinity", -INFINITY}, {"NaN", NAN},
    };
    for (const auto& c : cases) {
        const Json read = json_writer::loads(c.text);
        // The kind is checked first because the branches below read the value according to it.
        ASSERT_EQ(read.type(), c.value.type()) << c.text;
        if (read.is_number_float() && std::isnan(c.value.get<double>()))
            EXPECT_TRUE(std::isnan(read.get<double>()));
        else if (read.is_number_float())
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read.get<double>()), std::bit_cast<std::uint64_t>(c.value.get<double>()))
                << c.text << " read as " << read.get<double>();
        else
            EXPECT_EQ(read, c.value) << c.text;
    }
}

// Numbers the reader's range check would refuse stand among others, in
// strings and beside NaN: each keeps its place.
TEST(JsonWriter, ReaderTakesNumbersPastTheDoubleRangeInPlace)
{
    // Digits inside strings and keys must stay untouched, and the escaped quote in "x\"1e500" must
    // not be taken for the string's end.
    const Json v = json_writer::loads(R"({"a": "1e400", "b": NaN, "1e999": [1, 1e400, 2, -Infinity, 0e999, 3.5, "x\"1e500"]})");
    EXPECT_EQ(json_writer::dumps(v), R"({"a": "1e400", "b": NaN, "1e999": [1, Infinity, 2, -Infinity, 0.0, 3.5, "x\"1e500"]})");
    // RapidJSON also reads -NaN, one number like the others
    EXPECT_EQ(json_writer::dumps(json_writer::loads("[1, -NaN, 1e400, 2]")), "[1, NaN, Infinity, 2]");
    // An out-of-range number earlier in the text does not loosen the grammar: the leading zero of
    // 01 is still refused.
    EXPECT_THROW(json_writer::loads("[1e400, 01]"), json_writer::JsonParseError);
}

TEST(JsonWriter, ReaderRefusesWhatPythonRefuses)
{
    // Views rather than C strings, because the last text contains a NUL: its explicit length of 4
    // keeps the NUL and the "x" after it in the input.
    const std::string_view bad[] = {
        "\xEF\xBB\xBF{}",          // byte-order mark
        "",                        // empty
        "{",                       // truncated
        "{} {}",                   // two documents
        "{'a': 1}",                // single quotes
        "[1,]",                    // trailing comma
        "\"a\tb\"",                // raw control character in a string
        "\"\xC3\"",                // broken UTF-8
        "\"\xC0\xAF\"",            // overlong UTF-8
        std::string_view("{}\0x", 4),
    };
    for (auto text : bad)
        EXPECT_THROW(json_writer::loads(text), json_writer::JsonParseError) << text;
}

// Python keeps a lone surrogate in its text (and writes it so); UTF-8
// cannot, so the reader takes U+FFFD for it and tells which strings held
// one. Pairs, and escapes that only look like one, stay as they are.
TEST(JsonWriter, ReaderTakesLoneSurrogatesAsReplacementCharacters)
{
    struct Case {
        std::string_view text;
        std::string_view written;  // dumps of what was read
        // One JSON Pointer for each string that held a lone surrogate, in document order. In a
        // pointer "~" is written "~0" and "/" is written "~1", so the key "b/~" appears as
        // "b~1~0"; the empty pointer is the document itself.
        std::vector<std::string> pointers;
    };
    const Case cases[] = {
        {R"(["\ude00"])", R"(["\ufffd"])", {"/0"}},
        {R"(["a\ud83d"])", R"(["a\ufffd"])", {"/0"}},
        {R"(["\ud83d\u0041"])", R"(["\ufffdA"])", {"/0"}},
        {R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])", {"/0"}},
        {R"({"\udfff": 1})", R"({"\ufffd": 1})", {"/\ufffd"}},
        {R"(["\u7d83d\ude00\u00e9"])", R"(["\u7d83d\ufffd\u00e9"])", {"/0"}},
        {R"([{"a": "x", "b/~": ["\uD800", "y", "\uDC00\uDC00"]}, "\udbff"])",
         R"([{"a": "x", "b/~": ["\ufffd", "y", "\ufffd\ufffd"]}, "\ufffd"])", {"/0/b~1~0/0", "/0/b~1~0/2", "/1"}},
        // past the double range, read a second time
        {R"([1e400, "\ud800"])", R"([Infinity, "\ufffd"])", {"/1"}},
        {R"("\ud800")", R"("\ufffd")", {""}},
        {R"(["\\ud800", "\ud83d\ude00\ud7ff\ue000"])", R"(["\\ud800", "\ud83d\ude00\ud7ff\ue000"])", {}},
    };
    for (const Case& c : cases) {
        // A fresh list for each case, so that earlier pointers cannot show up in the comparison.
        std::vector<std::string> pointers;
        EXPECT_EQ(json_writer::dumps(json_writer::loads(c.text, &pointers)), c.written) << c.text;
        EXPECT_EQ(pointers, c.pointers) << c.text;
        // The list is optional; leaving it out must not change what is read.
        EXPECT_EQ(json_writer::dumps(json_writer::loads(c.text)), c.written) << c.text;
    }
    // an escape cut off by the text's end is still refused
    for (std::string_view text : {R"(["\ud80)", R"(["\ud800)", R"(["\ud800\u)"})
        EXPECT_THROW(json_writer::loads(text), json_writer::JsonParseError) << text;
}

TEST(JsonWriter, NestingLimitedLikePythonsRecursionLimit)
{
    // A depth of 2 gives "[[]]" here and {"k": {"k": 0}} from the builder below, so the depth
    // counts the brackets open at once.
    const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "{\"k\": ";
        return text + "0" + std::string(depth, '}');
    };
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    // Both kinds of container are tried on each side of the limit, to catch a count that is off by
    // one. The very deep text has to end in the ordinary parse error, not in an exhausted stack.
    const Case cases[] = {
        {"arrays at the limit", arrays(json_writer::MAX_DEPTH), true},
        {"arrays one level past it", arrays(json_writer::MAX_DEPTH + 1), false},
        {"objects at the limit", objects(json_writer::MAX_DEPTH), true},
        {"objects one level past it", objects(json_writer::MAX_DEPTH + 1), false},
        {"arrays 100 000 deep", arrays(100000), false},
    };
    for (const Case& c : cases) {
        try {
            (void)json_writer::loads(c.text);
            // Reached only if loads() returned, so a text that should have been refused fails
            // here.
            EXPECT_TRUE(c.read) << c.what;
        } catch (const json_writer::JsonParseError& e) {
            EXPECT_FALSE(c.read) << c.what << ": " << e.what();
            // The message spells the limit out, so a change of MAX_DEPTH has to be carried into
            // this text.
            EXPECT_STREQ(e.what(), "JSON text nested deeper than 1000 levels") << c.what;
        }
    }
}

TEST(JsonWriter, WriterRefusesInvalidUtf8)
{
    // 0xFF occurs nowhere in UTF-8, and ED A0 80 would encode the surrogate U+D800. The writer
    // throws for both instead of replacing them as the reader does with escapes.
    EXPECT_THROW(json_writer::dumps(Json(std::string("\xFF"))), std::invalid_argument);
    EXPECT_THROW(json_writer::dumps(Json(std::string("\xED\xA0\x80"))), std::invalid_argument);
    // The further cases are an overlong NUL, a sequence cut short, and a code point above
    // U+10FFFF.
    for (const char* bad : {"\xFF", "\xED\xA0\x80", "\xC0\x80", "a\xE2\x82", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(json_writer::is_utf8(bad)) << bad;
    // EF BF BF is U+FFFF: a noncharacter, yet well-formed UTF-8, so it passes.
    for (const char* good : {"", "abc", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"})
        EXPECT_TRUE(json_writer::is_utf8(good)) << good;
}

TEST(JsonWriter, CompactFormHasNoWhitespaceAndSameEscapes)
{
    const Json v = Json::parse(R"({"a": [1, 2.5, null], "b": {"c": "\u00e9 x"}})");
    EXPECT_EQ(json_writer::dumps_compact(v), "{\"a\":[1,2.5,null],\"b\":{\"c\":\"\\u00e9 x\"}}");
    EXPECT_EQ(json_writer::dumps(v), "{\"a\": [1, 2.5, null], \"b\": {\"c\": \"\\u00e9 x\"}}");
}

TEST(JsonWriter, AMissingFileIsRefused)
{
    QTemporaryDir tmp;
    // The folder is new and empty, so the file cannot exist. The failure is a system error,
    // distinct from the JsonParseError of a text that is read but malformed.
    EXPECT_THROW(json_writer::load_file(std::filesystem::path(tmp.path().toStdString()) / "none.json"),
                 std::system_error);
}

} // namespace
