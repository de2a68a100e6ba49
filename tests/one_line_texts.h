// A user's texts that a view of one line (a list line, a title, a file's
// name, the text export) must keep on one line and within its columns, and
// the test of a line shown.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace one_line_texts {

struct Case {
    const char* what;
    std::string text;
};

inline std::string many_marks(std::size_t count = 5000)
{
    std::string text = "e";
    for (std::size_t i = 0; i < count; ++i)
        text += "\u0301";
    return text;
}

inline std::vector<Case> cases()
{
    return {
        {"a line break", "BBC\nWorld"},
        {"CR LF", "BBC\r\nWorld"},
        {"a tab", "BBC\tWorld"},
        {"a line separator", "BBC\u2028World"},
        {"5000 marks", many_marks() + "x"},
        {"a right-to-left override", "\u202e" "lro."},
    };
}

// Whether the text holds a character that starts a new line or draws as a
// control: C0, DEL, NEL (U+0085), LS (U+2028), PS (U+2029).
inline bool breaks_line(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f || text.substr(i, 2) == "\u0085" || text.substr(i, 3) == "\u2028" ||
            text.substr(i, 3) == "\u2029")
            return true;
    }
    return false;
}

// The most combining marks (U+0300..U+036F) that follow one another.
inline std::size_t longest_mark_run(std::string_view text)
{
    std::size_t most = 0, run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0300..U+036F: CC 80..CD AF
        if ((lead == 0xCC && next >= 0x80) || (lead == 0xCD && next >= 0x80 && next <= 0xAF)) {
            most = std::max(most, ++run);
            i += 2;
            continue;
        }
        run = 0;
        ++i;
    }
    return most;
}

} // namespace one_line_texts
