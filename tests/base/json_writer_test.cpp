#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

#include "golden/json_writer_cases.inc"

using Json = nlohmann::ordered_json;

std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(JsonWriter, RealsAsPythonReprAndBack)
{
    for (const auto& c : real_cases) {
        const double x = std::bit_cast<double>(c.bits);
        EXPECT_EQ(json_writer::format_real(x), c.text);
        EXPECT_EQ(json_writer::dumps(Json(x)), c.text);
        const Json back = json_writer::loads(c.text);
        ASSERT_TRUE(back.is_number_float()) << c.text;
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
    EXPECT_EQ(json_writer::dumps(d), R"({"a": 3, "b": 2})");
}

TEST(JsonWriter, ReaderRefusesWhatPythonRefuses)
{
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

TEST(JsonWriter, NestingLimitedLikePythonsRecursionLimit)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(json_writer::loads(nested(1000)));
    EXPECT_THROW(json_writer::loads(nested(1001)), json_writer::JsonParseError);
}

TEST(JsonWriter, WriterRefusesInvalidUtf8)
{
    EXPECT_THROW(json_writer::dumps(Json(std::string("\xFF"))), std::invalid_argument);
    EXPECT_THROW(json_writer::dumps(Json(std::string("\xED\xA0\x80"))), std::invalid_argument);
}

TEST(JsonWriter, AtomicWriteReplacesWholeFileAndLeavesNoTemporary)
{
    QTemporaryDir tmp;
    const std::filesystem::path dir = tmp.path().toStdString();
    const auto file = dir / "store.json";
    json_writer::write_file_atomic(file, "{\"a\": 1, \"long\": \"xxxxxxxx\"}");
    json_writer::write_file_atomic(file, "{}");
    EXPECT_EQ(read_all(file), "{}");
    EXPECT_EQ(json_writer::load_file(file), Json::object());
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(JsonWriter, FailedAtomicWriteKeepsTargetAndCleansUp)
{
    QTemporaryDir tmp;
    const std::filesystem::path dir = tmp.path().toStdString();
    EXPECT_THROW(json_writer::write_file_atomic(dir / "missing" / "x.json", "{}"), std::system_error);

    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "taken.json");
    EXPECT_THROW(json_writer::write_file_atomic(dir / "taken.json", "{}"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.json"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1);

    EXPECT_THROW(json_writer::load_file(dir / "none.json"), std::system_error);
}

} // namespace
