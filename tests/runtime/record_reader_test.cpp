/*
 * Runs tables of small read lambdas against the record readers, to pin down which failures are
 * absorbed and which travel on. The first test hands each lambda to record_reader::take with
 * standard output captured, then compares the returned bool and the printed line with the table.
 * The second calls the checked readers directly and catches WrongShape itself, so it sees the
 * refusal before take would. The lambdas capture the sample records by reference, so those records
 * are declared before each table.
 */
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include "debug_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using Record = json_value::Json;

}  // namespace

// A record of the wrong shape, however its reader finds out, is dropped with
// one debug line naming the reader and why; the reader goes on. Any other
// failure is none of the record's shape and reaches the reader's caller.
TEST(RecordReader, ARecordOfTheWrongShapeIsDroppedWithADebugLine)
{
    const Record map = {{"id", 1}, {"seq", 0}};
    // One element, so index 1 is the first past the end. The same list also stands in for a blob
    // and a time, being neither.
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
        // Capture starts afresh for each case, so the newline count below sees that case's output
        // alone. GoogleTest allows one stdout capture at a time, so it is closed before the next
        // round.
        testing::internal::CaptureStdout();
        const bool taken = record_reader::take("Reader", c.read);
        const std::string out = testing::internal::GetCapturedStdout();
        // A null reason doubles as the expected result: the last case must return true and print
        // nothing, the others false.
        EXPECT_EQ(taken, c.why == nullptr) << c.what;
        if (!c.why) {
            EXPECT_EQ(out, "") << c.what;
            continue;
        }
        EXPECT_TRUE(out.starts_with("Reader: a record of the wrong shape is dropped (")) << c.what << ": " << out;
        // Searched for, not compared whole, so a case names only the telling part of the message.
        EXPECT_NE(out.find(c.why), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
    }
    // take has to choose by exception type: runtime_error and bad_alloc are both std::exception,
    // so a catch that broad would swallow them and fail here.
    EXPECT_THROW(record_reader::take("Reader", [] { throw std::runtime_error("the disk is full"); }),
                 std::runtime_error);
    EXPECT_THROW(record_reader::take("Reader", [] { throw std::bad_alloc(); }), std::bad_alloc);
}

// The checked readers answer a value of their kind in its range and refuse
// anything else as a wrong shape naming the field.
TEST(RecordReader, TheCheckedReadersAnswerAValueInItsRangeOrRefuseIt)
{
    namespace rr = record_reader;
    const Record map = {{"rate", 48000}};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void()> read;
        bool refused;
    };
    // Bounds are inclusive: -1 passes for -1 to 5 and 6 does not; 2 passes for 0 to 2. The stored
    // kind decides, not the value, so 2.0 is no whole number, while the integer 2 reads as the
    // number 2.0. 1 << 63 is one more than the largest signed 64-bit value and is refused even
    // with no range given.
    const Case cases[] = {
        {"an element", [&] { EXPECT_EQ(rr::element(Record::array({1, 2}), 1, "x"), 2); }, false},
        {"an element past the end", [&] { rr::element(Record::array({1}), 1, "x"); }, true},
        {"an element of a map", [&] { rr::element(map, 0, "x"); }, true},
        {"a member", [&] { EXPECT_EQ(rr::member(map, "rate", "x"), 48000); }, false},
        {"a member missing", [&] { rr::member(map, "slot", "x"); }, true},
        {"a member of a list", [&] { rr::member(Record::array({1}), "rate", "x"); }, true},
        {"a whole number", [&] { EXPECT_EQ(rr::integer(Record(-1), "x", -1, 5), -1); }, false},
        {"a whole number past its range", [&] { rr::integer(Record(6), "x", -1, 5); }, true},
        {"a real for a whole number", [&] { rr::integer(Record(2.0), "x"); }, true},
        {"an unsigned number past every signed one", [&] { rr::integer(Record(std::uint64_t{1} << 63), "x"); }, true},
        {"a number", [&] { EXPECT_EQ(rr::number(Record(2), "x", 0, 2), 2.0); }, false},
        {"a number not finite", [&] { rr::number(Record(inf), "x"); }, true},
        {"a number past its range", [&] { rr::number(Record(2.5), "x", 0, 2); }, true},
        {"a text for a number", [&] { rr::number(Record("2"), "x"); }, true},
        {"a truth value", [&] { EXPECT_TRUE(rr::boolean(Record(true), "x")); }, false},
        {"a number for a truth value", [&] { rr::boolean(Record(1), "x"); }, true},
        {"a text", [&] { EXPECT_EQ(rr::text(Record("a"), "x"), "a"); }, false},
        {"a list for a text", [&] { rr::text(Record::array(), "x"); }, true},
    };
    for (const Case& c : cases) {
        bool refused = false;
        try {
            // Accepted values are compared inside the lambda; any exception other than WrongShape
            // leaves the loop and fails the test.
            c.read();
        } catch (const rr::WrongShape& e) {
            refused = true;
            // Each call passes "x" as the field name, so the message must open with it.
            EXPECT_TRUE(std::string(e.what()).starts_with("x ")) << c.what << ": " << e.what();
        }
        EXPECT_EQ(refused, c.refused) << c.what;
    }
}
