/*
 * Turns bytes from outside into valid UTF-8 and back, and bounds the user's texts for an answer.
 * Percent-decoding and the plain repair of bytes both pass through the same decoder and encoder,
 * so invalid input ends as replacement characters and not as an error. The functions share no
 * state and can be called in any order.
 */
#include "remote/remote_text.h"

#include "base/helpers_text.h"
#include "base/user_text.h"

namespace remote_text {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::u32string decode_utf8_replacing(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto c = static_cast<unsigned char>(bytes[i]); c < 0x80) {
            out += static_cast<char32_t>(c);
            ++i;
        } else {
            // next_utf8 moves i on itself, past a whole character or an invalid part, which is why
            // the loop has no step of its own.
            out += helpers::next_utf8(bytes, i).value_or(U'\uFFFD');
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        // The ranges choose one to four bytes. U+00E9 takes two: 0xC0 | 3 is 0xC3, and 0x80 | 0x29
        // is 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8_replacing(std::string_view bytes) { return encode_utf8(decode_utf8_replacing(bytes)); }

std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so a "%4" at its end stays as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // UTF-8 is read only after all escapes are bytes, since one character may span several:
    // "%C3%A9" becomes "é".
    return utf8_replacing(bytes);
}

std::string percent_encode(std::string_view text) { return helpers::percent_encode(text, "_.-~/"); }

bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
           || c == 0x3000;
}

std::string answer_text(std::string_view text)
{
    if (fits_answer(text))
        return std::string(text);
    constexpr std::string_view ellipsis = "\u2026";
    // The ellipsis takes 3 bytes in UTF-8, leaving 1021 of the 1024 for whole clusters, so the
    // result keeps within the bound.
    return std::string(user_text::whole_clusters(text, MOST_TEXT_BYTES - ellipsis.size())) + std::string(ellipsis);
}

bool fits_answer(std::string_view text) { return text.size() <= MOST_TEXT_BYTES; }

std::vector<std::string> answer_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> carried;
    for (const auto& line : lines)
        carried.push_back(answer_text(line));
    return carried;
}

std::vector<std::string> answer_names(const std::vector<std::string>& names)
{
    std::vector<std::string> carried;
    for (const auto& name : names) {
        // The limit counts the names kept, so those left out for their length take no place.
        if (carried.size() == MOST_LISTED)
            break;
        if (fits_answer(name))
            carried.push_back(name);
    }
    return carried;
}

} // namespace remote_text
