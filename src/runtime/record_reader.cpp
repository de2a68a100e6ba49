#include "runtime/record_reader.h"

#include "base/debug.h"

#include <string>

namespace record_reader {

void tell_dropped(std::string_view reader, std::string_view why)
{
    debug::debug_print(std::string(reader) + ": a record of the wrong shape is dropped (" + std::string(why) + ")");
}

}  // namespace record_reader
