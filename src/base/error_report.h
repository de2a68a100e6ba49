// Text report of an exception: the chain of calls that led to the throw (taken
// when it was thrown), the exception's type and its message.
#pragma once

#include <exception>
#include <string>

namespace error_report {

// "Traceback (most recent call last):", one line per call from the outermost
// to the throw, then "<type>: <message>"; every line, the last too, ends in a
// line feed (none: no error, no text). The call lines are missing for an
// exception thrown where the throw could not be watched (inside the C++
// runtime library itself).
std::string format(std::exception_ptr error);

} // namespace error_report
