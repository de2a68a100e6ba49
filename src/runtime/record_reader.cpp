/*
 * Checks the values of a queue record one at a time. A reader reaches a field with element() or
 * member(), which return references into the record, and hands it to integer(), number(),
 * boolean() or text(), which return copies. Each failed check throws WrongShape, and take() passes
 * its message to tell_dropped().
 */
#include "runtime/record_reader.h"

#include "base/debug.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace record_reader {

void tell_dropped(std::string_view reader, std::string_view why)
{
    debug::debug_print(std::string(reader) + ": a record of the wrong shape is dropped (" + std::string(why) + ")");
}

const Record& element(const Record& rec, std::size_t i, std::string_view what)
{
    // The kind is tested first because size() also answers for objects, and gives 1 for a plain
    // scalar.
    if (!rec.is_array() || rec.size() <= i)
        throw WrongShape(fmt::format("{} missing", what));
    return rec[i];
}

const Record& member(const Record& rec, std::string_view key, std::string_view what)
{
    if (!rec.is_object())
        throw WrongShape(fmt::format("{} missing", what));
    const auto it = rec.find(key);
    // A key that holds null counts as present; the reader of its value refuses it then.
    if (it == rec.end())
        throw WrongShape(fmt::format("{} missing", what));
    return *it;
}

std::int64_t integer(const Record& v, std::string_view what, std::int64_t lo, std::int64_t hi)
{
    if (!v.is_number_integer())
        throw WrongShape(fmt::format("{} is no whole number", what));
    // an unsigned value past the signed range is past every range here
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw WrongShape(fmt::format("{} {} outside {}..{}", what, v.get<std::uint64_t>(), lo, hi));
    const auto n = v.get<std::int64_t>();
    // Both bounds are allowed: with 0..7, 7 passes and 8 throws.
    if (n < lo || n > hi)
        throw WrongShape(fmt::format("{} {} outside {}..{}", what, n, lo, hi));
    return n;
}

double number(const Record& v, std::string_view what, double lo, double hi)
{
    if (!v.is_number())
        throw WrongShape(fmt::format("{} is no number", what));
    const auto x = v.get<double>();
    // Must precede the range test: NaN compares false with both bounds and would pass it.
    if (!std::isfinite(x))
        throw WrongShape(fmt::format("{} is not finite", what));
    if (x < lo || x > hi)
        throw WrongShape(fmt::format("{} {} outside {}..{}", what, x, lo, hi));
    return x;
}

bool boolean(const Record& v, std::string_view what)
{
    // The numbers 0 and 1 are not taken as truth values.
    if (!v.is_boolean())
        throw WrongShape(fmt::format("{} is no truth value", what));
    return v.get<bool>();
}

std::string text(const Record& v, std::string_view what)
{
    if (!v.is_string())
        throw WrongShape(fmt::format("{} is no text", what));
    return v.get<std::string>();
}

}  // namespace record_reader
