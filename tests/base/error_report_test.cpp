/*
 * Checks the text made from a caught exception: a heading, the calls down to the throw, then the
 * type and message. Two helpers that must not be inlined give the trace known function names to
 * look for. The exception travels as an exception_ptr, so it is formatted after its catch block
 * has ended.
 */
#include "base/error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {
[[gnu::noinline]] void thrower_deep_inside(int depth)
{
    // Called with 2, the function runs at depths 2, 1 and 0 and throws in the innermost call.
    if (depth == 0)
        throw std::runtime_error("boom");
    thrower_deep_inside(depth - 1);
    asm volatile(""); // keeps the recursion from becoming a jump
}

[[gnu::noinline]] std::exception_ptr caught_elsewhere()
{
    try {
        thrower_deep_inside(2);
    } catch (...) {
        return std::current_exception();
    }
    // Not reached, because the call above ends in a throw.
    return {};
}
} // namespace

TEST(ErrorReport, NamesTypeMessageAndTheCallsUpToTheThrow)
{
    const std::string text = error_report::format(caught_elsewhere());
    EXPECT_EQ(text.rfind("Traceback (most recent call last):\n", 0), 0u) << text;
    EXPECT_NE(text.find("thrower_deep_inside"), std::string::npos) << text;
    EXPECT_NE(text.find("caught_elsewhere"), std::string::npos) << text;
    // the throw comes last, then the error itself
    EXPECT_LT(text.find("caught_elsewhere"), text.rfind("thrower_deep_inside")) << text;
    const std::string tail = "std::runtime_error: boom\n";
    // Keeps the subtraction below from wrapping around when the text is too short.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(ErrorReport, ExceptionsOfAnyTypeAreNamed)
{
    std::exception_ptr error;
    try {
        throw 42;
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = error_report::format(error);
    // An int carries no message, so the type name alone ends the text.
    EXPECT_EQ(text.substr(text.size() - 4), "int\n") << text;
    EXPECT_EQ(error_report::format(nullptr), "");
    // a message of several lines: each ends in a line feed
    try {
        throw std::invalid_argument("first\nsecond");
    } catch (...) {
        error = std::current_exception();
    }
    const std::string lines = error_report::format(error);
    // The leading line feed shows that the type starts a line of its own.
    const std::string tail = "\nstd::invalid_argument: first\nsecond\n";
    ASSERT_GT(lines.size(), tail.size());
    EXPECT_EQ(lines.substr(lines.size() - tail.size()), tail) << lines;
}
