#include "base/user_text.h"

#include "base/helpers_text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace user_text {

namespace {

constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";

bool opens_isolate(char32_t c) { return c == U'\u2066' || c == U'\u2067' || c == U'\u2068'; }

bool is_mark(char32_t c)
{
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Whether the character can turn the order of what stands around it in a
// left-to-right message: a right-to-left letter, an Arabic digit, a
// direction control.
bool moves_order(char32_t c)
{
    switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// ASCII holds no right-to-left letter, digit or control: only paragraph
// separators of its own
bool ends_paragraph(char byte) { return byte == '\n' || byte == '\r' || (byte >= '\x1c' && byte <= '\x1e'); }

bool needs_isolate(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (is_ascii(text[at])) {
            ++at;
            continue;
        }
        if (const auto c = helpers::next_utf8(text, at); c && moves_order(*c))
            return true;
    }
    return false;
}

// The cells of one grapheme cluster.
std::size_t cluster_cells(std::string_view cluster)
{
    bool shown = false;
    for (std::size_t at = 0; at < cluster.size();) {
        const auto c = helpers::next_utf8(cluster, at);
        if (!c)
            return 1;
        const auto code = static_cast<UChar32>(*c);
        const auto width = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
        if (width == U_EA_WIDE || width == U_EA_FULLWIDTH || u_hasBinaryProperty(code, UCHAR_EMOJI_PRESENTATION) ||
            (*c == U'\uFE0F' && shown))
            return 2;
        shown = shown || u_charType(code) != U_FORMAT_CHAR;
    }
    return shown ? 1 : 0;
}

// Calls take(cluster, cells) for each grapheme cluster of the text in order
// while it answers true.
template <class Take>
void each_cluster(std::string_view text, Take take)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, decltype(&utext_close)> utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> clusters(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_SUCCESS(status))
        ubrk_setUText(clusters.get(), utf8.get(), &status);
    if (U_FAILURE(status)) {
        // without ICU's rules each character is a cluster of its own
        for (std::size_t at = 0, from = 0; at < text.size(); from = at) {
            helpers::next_utf8(text, at);
            if (!take(text.substr(from, at - from), cluster_cells(text.substr(from, at - from))))
                return;
        }
        return;
    }
    // a UTF-8 text's break positions are byte offsets
    for (int32_t from = ubrk_first(clusters.get()), to = ubrk_next(clusters.get()); to != UBRK_DONE;
         from = to, to = ubrk_next(clusters.get())) {
        const std::string_view cluster = text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        if (!take(cluster, cluster_cells(cluster)))
            return;
    }
}

} // namespace

std::string isolated(std::string_view text)
{
    // a text left to right throughout cannot move the message around it
    const bool isolate = needs_isolate(text);
    std::string out;
    out.reserve(text.size() + 2 * kFirstStrongIsolate.size());
    bool open = false;
    std::size_t inner = 0;  // isolates the text opened and has not closed yet
    std::size_t marks = 0;  // marks on the current base
    const auto begin = [&] {
        if (isolate && !open)
            out += kFirstStrongIsolate;
        open = isolate;
    };
    const auto end = [&] {
        if (!open)
            return;
        for (; inner > 0; --inner)
            out += kPopDirectionalIsolate;
        out += kPopDirectionalIsolate;
        open = false;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (const char byte = text[at]; is_ascii(byte)) {
            if (ends_paragraph(byte))
                end();
            else
                begin();
            out += byte;
            marks = 0;
            ++at;
            continue;
        }
        const std::size_t from = at;
        const auto c = helpers::next_utf8(text, at);
        const std::string_view bytes = text.substr(from, at - from);
        if (!c) {
            begin();
            out += bytes;
            marks = 0;
            continue;
        }
        if (u_charDirection(static_cast<UChar32>(*c)) == U_BLOCK_SEPARATOR) {
            // a paragraph ends every isolate: the next line gets one of its own
            end();
            out += bytes;
            marks = 0;
            continue;
        }
        begin();
        if (is_mark(*c)) {
            if (++marks > kMostMarks)
                continue;
        } else if (!u_hasBinaryProperty(static_cast<UChar32>(*c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            // a joiner or a direction control between marks begins no new base
            marks = 0;
        }
        if (opens_isolate(*c)) {
            ++inner;
        } else if (*c == U'\u2069') {
            // a PDI of the text's own closes only what the text opened
            if (inner == 0)
                continue;
            --inner;
        }
        out += bytes;
    }
    end();
    return out;
}

std::string quoted(std::string_view text) { return "\"" + isolated(text) + "\""; }

std::size_t cells(std::string_view text)
{
    std::size_t total = 0;
    each_cluster(text, [&total](std::string_view, std::size_t n) {
        total += n;
        return true;
    });
    return total;
}

std::string cell(std::string_view text, std::size_t width)
{
    std::size_t used = 0;
    std::size_t fits = 0;       // bytes of the clusters within the width
    std::size_t fits_cut = 0;   // and within it less the ellipsis
    std::size_t used_cut = 0;
    bool cut = false;
    each_cluster(text, [&](std::string_view cluster, std::size_t n) {
        if (used + n > width) {
            cut = true;
            return false;
        }
        used += n;
        fits += cluster.size();
        if (used < width) {
            fits_cut = fits;
            used_cut = used;
        }
        return true;
    });
    std::string out;
    if (!cut || width == 0) {
        out = isolated(text.substr(0, fits));
    } else {
        out = isolated(text.substr(0, fits_cut)) + "\u2026";
        used = used_cut + 1;
    }
    out.append(width - std::min(width, used), ' ');
    return out;
}

} // namespace user_text
