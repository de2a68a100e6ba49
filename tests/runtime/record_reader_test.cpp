#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include "debug_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using Record = nlohmann::ordered_json;

}  // namespace

// A record of the wrong shape, however its reader finds out, is dropped with
// one debug line naming the reader and why; the reader goes on. Any other
// failure is none of the record's shape and reaches the reader's caller.
TEST(RecordReader, ARecordOfTheWrongShapeIsDroppedWithADebugLine)
{
    const Record map = {{"id", 1}, {"seq", 0}};
    const Record array = Record::array({"x"});
    struct Case {
        const char* what;
        std::function<void()> read;
        const char* why;  // in the debug line; none for a record read
    };
    const Case cases[] = {
        {"a field of another kind", [&] { (void)map.at("id").get<std::string>(); }, "type must be string"},
        {"an element of a map", [&] { (void)map.at(0); }, "cannot use at() with object"},
        {"an element past the end", [&] { (void)array.at(1); }, "out of range"},
        {"a member missing", [&] { (void)map.at("name"); }, "key 'name' not found"},
        {"no array blob", [&] { (void)record_codec::decode_array<float>(array); }, "record field is not an array blob"},
        {"no time", [&] { (void)record_codec::decode_time(array); }, "time field is not an integer of microseconds"},
        {"the reader's own check", [] { throw record_reader::WrongShape("no channel 3"); }, "no channel 3"},
        {"a record read", [&] { (void)map.at("seq").get<int>(); }, nullptr},
    };
    DebugOutput debug_output;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const bool taken = record_reader::take("Reader", c.read);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(taken, c.why == nullptr) << c.what;
        if (!c.why) {
            EXPECT_EQ(out, "") << c.what;
            continue;
        }
        EXPECT_TRUE(out.starts_with("Reader: a record of the wrong shape is dropped (")) << c.what << ": " << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
    }
    EXPECT_THROW(record_reader::take("Reader", [] { throw std::runtime_error("the disk is full"); }),
                 std::runtime_error);
    EXPECT_THROW(record_reader::take("Reader", [] { throw std::bad_alloc(); }), std::bad_alloc);
}
