// The one way a queue's reader takes its records apart: a record whose shape
// is not the one its reader expects (a field missing or of another kind) is
// dropped with a debug line, never thrown into the reader's loop or timer.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace record_reader {

// A record field missing or of another kind than its reader takes.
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

}  // namespace record_reader
