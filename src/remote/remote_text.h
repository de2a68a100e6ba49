// Text helpers of the Web Interface's server: UTF-8 read with replacement
// characters, percent-encoding both ways, white space as Python sees it,
// and the user's texts and lists an answer carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// What an answer carries of the user's data is bounded by what a person
// reads, so that it stays far within the page's message bound however long
// a text or a list is: at most this many bytes of one text (a name, a
// station, a log's details), at most this many elements of a list to pick
// from (its whole length told beside it).
inline constexpr std::size_t MOST_TEXT_BYTES = 1024;
inline constexpr std::size_t MOST_LISTED = 1000;

// The text itself when it has at most MOST_TEXT_BYTES, else its first whole
// grapheme clusters within them and "…".
std::string answer_text(std::string_view text);
// Whether an answer carries the text whole (a name given back as it is).
bool fits_answer(std::string_view text);
// Lines of a user's texts (a log's whole texts), each as answer_text.
std::vector<std::string> answer_lines(const std::vector<std::string>& lines);
// Names to pick from and be given back as they are: the first MOST_LISTED
// of those an answer carries whole (a longer one could not be picked).
std::vector<std::string> answer_names(const std::vector<std::string>& names);

} // namespace remote_text
