/*
 * Text helpers for UTF-8 strings: trimming, case mapping, cutting, padding, decoding,
 * percent-encoding and a width estimate. Cutting and counting work directly on bytes, taking each
 * byte that is not a continuation byte (10xxxxxx) as the start of a character; ICU is used where
 * Unicode properties or decoding matter. The trimming and cutting functions return views into the
 * caller's text, which must outlive them. pad_right and fit_cell append to a line that the caller
 * builds up cell by cell.
 */
#include "base/helpers_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace helpers {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_ascii_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_ascii_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Bytes from 0x80 up are left alone, so UTF-8 sequences survive but letters such as "É" keep their
// case.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text through one of ICU's full case mappings in the root locale.
std::string case_mapped(std::string_view text, CaseMapping mapping, const char* what)
{
    // ICU counts in int32_t; this limit leaves room for the threefold buffer below.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4))
        throw std::length_error(std::string("text too long to ") + what);
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count is enough room.
    // Ill-formed bytes become U+FFFD instead of failing the call.
    std::u16string wide(text.size(), u'\0');
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(wide.data(), length, &wide_length, text.data(), length, 0xFFFD, nullptr, &status);
    // a case mapping grows a text at most threefold (U+0390 to three letters)
    std::u16string mapped(static_cast<std::size_t>(wide_length) * 3 + 1, u'\0');
    const int32_t mapped_length =
        mapping(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), wide_length, "", &status);
    // A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(mapped_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, mapped.data(), mapped_length, &status);
    // One check is enough for the three calls, because ICU functions do nothing once `status`
    // holds a failure.
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode ") + what + ": " + u_errorName(status));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

} // namespace

std::string unicode_upper(std::string_view text)
{
    // Pure ASCII skips ICU with the same result. Otherwise the length may change: "straße" becomes
    // "STRASSE".
    if (!is_ascii(text))
        return case_mapped(text, u_strToUpper, "upper-case");
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string unicode_lower(std::string_view text)
{
    return is_ascii(text) ? lower(text) : case_mapped(text, u_strToLower, "lower-case");
}

std::string_view utf8_prefix(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t n = bytes;
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so the cut moves back: "aé" limited to 2 bytes gives "a".
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

std::string_view utf8_first(std::string_view text, std::size_t characters)
{
    std::size_t at = 0;
    // n++ runs only on bytes that start a character, so the loop stops at the start of the first
    // unwanted one and keeps the last wanted one whole.
    for (std::size_t n = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == characters)
            break;
    return text.substr(0, at);
}

void pad_right(std::string& line, std::string_view text, std::size_t width)
{
    line += text;
    // Width is counted in characters, not bytes, and a longer text is appended uncut.
    if (const std::size_t length = utf8_length(text); length < width)
        line.append(width - length, ' ');
}

void fit_cell(std::string& line, std::string_view text, std::size_t width)
{
    const std::string_view head = utf8_first(text, width);
    // Width 0 is handled here because width - 1 below would wrap around.
    if (head.size() == text.size() || width == 0) {
        pad_right(line, head, width);
        return;
    }
    // The ellipsis takes one of the columns: "abcdef" in width 4 gives "abc…".
    line += utf8_first(head, width - 1);
    line += "\u2026";
}

std::size_t utf8_length(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at)
{
    // a character takes four bytes at most
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, 4));
    int32_t next = 0;
    UChar32 c = 0;
    // `at` must lie inside the text. Ill-formed input also moves it on by at least one byte, so a
    // loop over the text comes to an end even when it gets none back.
    U8_NEXT(bytes, next, length, c);
    at += static_cast<std::size_t>(next);
    if (c < 0)
        return std::nullopt;
    return static_cast<char32_t>(c);
}

std::string percent_encode(std::string_view bytes, std::string_view kept, bool blank_as_plus)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // The unsigned value is needed for the digit lookup, since a negative char would give a
        // negative index. Encoding goes byte by byte: "é" becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || kept.find(ch) != std::string_view::npos) {
            out += ch;
        } else if (blank_as_plus && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string_view unicode_trim(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence counts as text and ends the trimming, as it does from the other
        // end.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    int32_t end = length;
    // Stepping back is bounded by `begin`, so an all-blank text gives an empty view.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

double estimate_text_width(std::string_view s, double scaling)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    double width = 0.0;
    for (int32_t i = 0; i < length;) {
        // ASCII by its classes, which are Unicode's for these characters
        if (const uint8_t b = bytes[i]; b < 0x80) {
            ++i;
            // Rough widths by character class, summed and then scaled: "Ab 1" gives 0.22 + 0.17 +
            // 0.12 + 0.18 = 0.69 at scaling 1.
            width += b >= '0' && b <= '9'                 ? 0.18
                     : b >= 'A' && b <= 'Z'               ? 0.22
                     : b >= 'a' && b <= 'z'               ? 0.17
                     : b == ' ' || (b >= '\t' && b <= '\r') ? 0.12
                                                          : 0.25;
            continue;
        }
        UChar32 c = 0;
        // Moves i past the whole character, so a multi-byte letter is counted once; an ill-formed
        // sequence gets the default 0.25.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isdigit(c))
            width += 0.18;
        else if (c >= 0 && u_isupper(c))
            width += 0.22;
        else if (c >= 0 && u_islower(c))
            width += 0.17;
        else if (c >= 0 && u_isUWhiteSpace(c))
            width += 0.12;
        else
            width += 0.25;
    }
    return width * scaling;
}

} // namespace helpers
