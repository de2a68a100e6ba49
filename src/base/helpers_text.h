// Text helpers of the helpers module: trimming, ASCII and Unicode case,
// UTF-8 lengths and cuts, fixed-width cells, percent-encoding and a text's
// estimated printed width. The lowest floor of base: it uses nothing of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace helpers {

// ASCII white space: blank, tab, line feed, carriage return, form feed,
// vertical tab.
constexpr bool is_ascii_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// The text without ASCII white space at either end.
std::string_view trim(std::string_view s);
// The text with A-Z as a-z and every other byte as it is: for names,
// suffixes and keys that are ASCII (file endings, scheme names).
std::string lower(std::string_view s);

// The UTF-8 text in upper case by Unicode's full case mapping, the same in
// every locale: one letter may become two ("straße" gives "STRASSE"). A byte
// that is no part of UTF-8 becomes U+FFFD.
std::string unicode_upper(std::string_view text);
// The UTF-8 text in lower case by Unicode's full case mapping, the same in
// every locale ("İ" gives "i" and U+0307, a final "Σ" gives "ς"). A byte
// that is no part of UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);
// The text without Unicode white space (U+0020, U+00A0, U+3000, ...) at
// either end.
std::string_view unicode_trim(std::string_view text);
// Characters (code points) of a UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The text cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);
// The first `characters` characters (code points) of a UTF-8 text.
std::string_view utf8_first(std::string_view text, std::size_t characters);
// Cells of fixed-width text lines, widths in characters:
// appends text and blanks up to width (a longer text stays whole);
void pad_right(std::string& line, std::string_view text, std::size_t width);
// appends text as a cell of width: padded with blanks, or, when longer, its
// first width - 1 characters and "…".
void fit_cell(std::string& line, std::string_view text, std::size_t width);
// The character of UTF-8 text that begins at `at`, `at` moved past it; none
// where the bytes are no UTF-8 (overlong forms, surrogates, beyond U+10FFFF
// too), `at` moved past their maximal part, so one U+FFFD for each none is
// Unicode's practice of replacement (ICU's U8_NEXT). `at` < the size.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at);

// The bytes with ASCII letters, digits and the characters of `kept` as they
// are, each other byte as "%" and two upper-case hex digits; a blank as "+"
// with `blank_as_plus` (as forms write it).
std::string percent_encode(std::string_view bytes, std::string_view kept, bool blank_as_plus = false);

// Estimated printed width of a text in centimetres, times `scaling`: per
// character 0.18 for a digit, 0.22 for an upper-case letter, 0.17 for a
// lower-case letter, 0.12 for white space, 0.25 for anything else.
double estimate_text_width(std::string_view s, double scaling = 1.0);

} // namespace helpers
