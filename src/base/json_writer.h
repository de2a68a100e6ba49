// JSON text as the program's files hold it: the layout of Python's
// json.dumps (", " and ": " separators, ASCII only, reals in repr form,
// NaN/Infinity tokens) and a NaN-aware reader into the shared DOM.
#pragma once

#include "base/json_value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace json_writer {

// Deepest nesting of arrays and objects loads takes: where Python's
// recursion limit stops its decoder.
inline constexpr std::size_t MAX_DEPTH = 1000;

// Text that is not a JSON document (also a leading UTF-8 byte-order mark,
// invalid UTF-8 or nesting deeper than MAX_DEPTH levels).
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A real as Python's repr writes it: shortest round-trip digits, "1.0",
// "0.0001", "1e-05", "1.5e+16", "NaN", "Infinity", "-Infinity".
std::string format_real(double value);

// How dumps writes reals; documents that shorten their reals pass their own.
using RealFormatter = std::string (*)(double value);

// Whether the text is UTF-8 that dumps can write (no surrogates, no
// overlong forms).
bool is_utf8(std::string_view text);

// Appends text as a JSON string as dumps writes it. Throws
// std::invalid_argument for text that is not UTF-8.
void append_string(std::string& out, std::string_view text);

// One line of JSON, every non-ASCII character as a lower-case \uXXXX escape
// (surrogate pairs above U+FFFF). Throws std::invalid_argument for strings
// that are not UTF-8 and for binary values.
std::string dumps(const json_value::Json& value, RealFormatter real = format_real);
// The same without any whitespace: "," and ":" alone.
std::string dumps_compact(const json_value::Json& value, RealFormatter real = format_real);

// json.dumps(value, indent=indent): every member and element on a line of
// its own, `indent` blanks per level, no line break at the end.
std::string dumps_indented(const json_value::Json& value, int indent);

// Parses one JSON document; accepts NaN, Infinity and -Infinity, keeps
// integers and reals apart and member order as written. Throws JsonParseError.
// A lone surrogate escape (a high one without a low one after it, or a low
// one without a high one before it), which JSON's grammar allows and UTF-8
// cannot hold, is read as U+FFFD; `lone_surrogates`, when given, gets the
// JSON Pointer ("/3/details") of each string, a member's name or a value,
// that held one, in the order of the text.
json_value::Json loads(std::string_view text, std::vector<std::string>* lone_surrogates = nullptr);

// The largest JSON text the program reads: no document of its own comes
// near it.
inline constexpr std::uint64_t MAX_TEXT_BYTES = std::uint64_t{1} << 30;

// Reads a whole regular file (at most `limit` bytes) and parses it with
// loads. Throws file_access::Refused for a file that cannot be read (missing,
// not a regular file, too large) and JsonParseError.
json_value::Json load_file(const std::filesystem::path& path, std::uint64_t limit = MAX_TEXT_BYTES,
                           std::vector<std::string>* lone_surrogates = nullptr);

} // namespace json_writer
