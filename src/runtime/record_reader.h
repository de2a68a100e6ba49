// The one way a queue's reader takes its records apart: a record whose shape
// is not the one its reader expects (a field missing or of another kind, a
// value out of its range) is dropped with a debug line, never thrown into
// the reader's loop or timer.
//
// Every check a reader makes of a record's values throws WrongShape, through
// the checked readers below or of its own; take() drops the record then.
// Other exceptions (std::out_of_range, std::invalid_argument of the code the
// values go to) are faults of the program and reach the reader's caller.
#pragma once

#include "base/json_value.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace record_reader {

using Record = json_value::Json;

// A record field missing or of another kind than its reader takes, or a
// value its reader cannot act on.
class WrongShape : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tells on the debug output that `reader` dropped a record of the wrong
// shape, and `why`.
void tell_dropped(std::string_view reader, std::string_view why);

// Calls `read`, which takes one record apart and acts on it. A WrongShape it
// throws, or the JSON library's type_error or out_of_range (a field taken
// with at() or get<>), drops the record: told, and false. True once read.
template <class Read>
bool take(std::string_view reader, Read&& read)
{
    try {
        std::forward<Read>(read)();
        return true;
    } catch (const WrongShape& e) {
        tell_dropped(reader, e.what());
    } catch (const nlohmann::json::type_error& e) {
        tell_dropped(reader, e.what());
    } catch (const nlohmann::json::out_of_range& e) {
        tell_dropped(reader, e.what());
    }
    return false;
}

// The checked readers of a record's values. Each answers the value `v`, or
// throws WrongShape naming `what` (the field, as "ring slot") and the fault.

// Element `i` of the array `rec`.
const Record& element(const Record& rec, std::size_t i, std::string_view what);
// Member `key` of the map `rec`.
const Record& member(const Record& rec, std::string_view key, std::string_view what);
// A whole number (no real) in lo..hi.
std::int64_t integer(const Record& v, std::string_view what, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                     std::int64_t hi = std::numeric_limits<std::int64_t>::max());
// A finite number, whole or real, in lo..hi.
double number(const Record& v, std::string_view what, double lo = -std::numeric_limits<double>::max(),
              double hi = std::numeric_limits<double>::max());
bool boolean(const Record& v, std::string_view what);
std::string text(const Record& v, std::string_view what);

}  // namespace record_reader
