// Text helpers of the Web Interface's server: UTF-8 read with replacement
// characters, percent-encoding both ways, and white space as Python sees it.
#pragma once

#include <string>
#include <string_view>

namespace remote_text {

// Reads UTF-8, putting U+FFFD for each maximal invalid part (the Unicode
// practice Python's "replace" follows); the result is valid UTF-8.
std::u32string decode_utf8_replacing(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
// The bytes as valid UTF-8 (invalid parts replaced as above).
std::string utf8_replacing(std::string_view bytes);

// Every "%" and two hex digits becomes its byte, then the bytes are read as
// UTF-8 with replacement; a "%" without two hex digits and a "+" stay.
std::string percent_decode(std::string_view text);
// UTF-8 bytes with ASCII letters, digits and "_.-~/" kept, every other byte
// as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// Whether Python's str.isspace holds for the character.
bool is_space(char32_t c);

} // namespace remote_text
