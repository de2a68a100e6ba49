#include "base/user_text.h"

#include "base/helpers_text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The marks on the base a text has come to: keeps(c) answers whether the
// character after them is kept (a mark beyond kMostMarks is not).
class MarksOnBase {
public:
    bool keeps(char32_t c)
    {
        if (is_mark(c))
            return ++marks_ <= kMostMarks;
        // a joiner or a direction control between marks begins no new base
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            marks_ = 0;
        return true;
    }
    // ASCII, and a byte that is no UTF-8, is a base of its own
    void new_base() { marks_ = 0; }

private:
    std::size_t marks_ = 0;
};

// Puts the sign a one-line view shows for a control character or a line
// separator; false (nothing put) for any other character.
bool put_sign(std::string& out, char32_t c)
{
    if (c < 0x20 || c == 0x7f) {
        // U+2400 + code (U+2421 for DEL), three bytes of UTF-8: E2 90 80+code
        out += "\xE2\x90";
        out += static_cast<char>(0x80 | (c == 0x7f ? 0x21 : c));
        return true;
    }
    if (c == U'\u0085' || c == U'\u2028' || c == U'\u2029') {
        out += "\u2424";
        return true;
    }
    if (c >= 0x80 && c <= 0x9f) {
        // C1 has no pictures of its own: the substitute's second form
        out += "\u2426";
        return true;
    }
    return false;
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

// Calls each(bytes, c) for each character of the text in turn, while
// go_on() holds: c its code (below 0x80 for ASCII), none for a byte that is
// no UTF-8. Answers the bytes of the text it has read.
struct Always {
    bool operator()() const { return true; }
};

template <typename Each, typename GoOn = Always>
std::size_t each_character(std::string_view text, Each&& each, GoOn go_on = {})
{
    std::size_t at = 0;
    while (at < text.size() && go_on()) {
        const std::size_t from = at;
        std::optional<char32_t> c;
        if (is_ascii(text[at]))
            c = static_cast<unsigned char>(text[at++]);
        else
            c = helpers::next_utf8(text, at);
        each(text.substr(from, at - from), c);
    }
    return at;
}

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

// counted by every thread that cuts a text (the logbook's reader too)
std::atomic<std::size_t> bytes_segmented_count{0};

// Calls take(cluster, cells) for each grapheme cluster of the text in order
// while it answers true.
template <class Take>
void each_cluster(std::string_view text, Take take)
{
    bytes_segmented_count.fetch_add(text.size(), std::memory_order_relaxed);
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

// What a line of a few cells is made from of a long text, so that nothing
// grows with the text: these many bytes of its line a cell and two cells
// more (a whole cluster more tells whether it is cut); no cluster drawn in
// a cell takes as many (a letter and its marks, an emoji sequence in two).
constexpr std::size_t kBytesPerCell = 128;
// How far a text is read for each byte of its line, at the most.
constexpr std::size_t kReadPerLineByte = 64;

// A text's start: `more` when the text goes on past it.
struct Start {
    std::string_view text;
    bool more = false;
};

// The text up to `bytes` bytes (and a few more to end the character that
// the cut reaches, so that what lies before the cut is segmented as in the
// whole text), cut between characters.
Start start_of_bytes(std::string_view text, std::size_t bytes)
{
    if (bytes >= text.size() || text.size() - bytes <= 4)
        return {text};
    std::size_t end = bytes + 4;
    // a UTF-8 sequence has at most three bytes after its first
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back)
        --end;
    return {text.substr(0, end), true};
}

// each_cluster over a line of a text's start: its last cluster is left out
// while the text goes on, as it may be the first part of a longer one.
template <class Take>
void each_whole_cluster(std::string_view line, bool more, Take take)
{
    each_cluster(line, [&](std::string_view cluster, std::size_t n) {
        if (more && cluster.data() + cluster.size() == line.data() + line.size())
            return false;
        return take(cluster, n);
    });
}

} // namespace

namespace {

// What isolating a text keeps of it.
enum class Keep {
    shown,  // a view's: marks beyond kMostMarks and a PDI of no isolate dropped
    whole   // a file's: every character, a PDI of no isolate given one of its own
};

std::string isolate(std::string_view text, Keep keep)
{
    // a text left to right throughout cannot move the message around it
    const bool isolate = needs_isolate(text);
    std::string out;
    out.reserve(text.size() + 2 * kFirstStrongIsolate.size());
    bool open = false;
    std::size_t inner = 0;  // isolates the text opened and has not closed yet
    MarksOnBase marks;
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
    each_character(text, [&](std::string_view bytes, std::optional<char32_t> c) {
        if (c && *c < 0x80) {
            if (ends_paragraph(static_cast<char>(*c)))
                end();
            else
                begin();
            out += bytes;
            marks.new_base();
            return;
        }
        if (!c) {
            begin();
            out += bytes;
            marks.new_base();
            return;
        }
        if (u_charDirection(static_cast<UChar32>(*c)) == U_BLOCK_SEPARATOR) {
            // a paragraph ends every isolate: the next line gets one of its own
            end();
            out += bytes;
            marks.new_base();
            return;
        }
        begin();
        if (!marks.keeps(*c) && keep == Keep::shown)
            return;
        if (opens_isolate(*c)) {
            ++inner;
        } else if (*c == U'\u2069') {
            // a PDI of the text's own closes only what the text opened
            if (inner == 0) {
                if (keep == Keep::shown)
                    return;
                out += kFirstStrongIsolate;
                ++inner;
            }
            --inner;
        }
        out += bytes;
    });
    end();
    return out;
}

// The text with each control character and line separator as its sign;
// with `shown` the marks beyond kMostMarks on one base dropped. It stops
// after the character that takes it to `most` bytes; `took` gets the bytes
// of the text it has read.
std::string signs(std::string_view text, Keep keep, std::size_t most = std::string::npos, std::size_t* took = nullptr)
{
    std::string out;
    out.reserve(std::min(text.size(), most));
    MarksOnBase marks;
    const std::size_t read = each_character(
        text,
        [&](std::string_view bytes, std::optional<char32_t> c) {
            if (!c || *c < 0x80)
                marks.new_base();
            else if (!marks.keeps(*c) && keep == Keep::shown)
                return;
            if (!c || !put_sign(out, *c))
                out += bytes;
        },
        [&] { return out.size() < most; });
    if (took)
        *took = read;
    return out;
}

// A text's line (one_line) as far as a line of `cells` cells (or clusters)
// reaches with a margin; `more` when the line goes on past it.
struct LineStart {
    std::string text;
    bool more = false;
};

LineStart line_start(std::string_view text, std::size_t cells)
{
    if (cells >= text.size() / kBytesPerCell)
        return {one_line(text)};
    const std::size_t bytes = (cells + 2) * kBytesPerCell;
    // marks beyond kMostMarks take bytes of the text and none of the line:
    // the text is read further than the line is made, but as far only
    const Start read = start_of_bytes(text, bytes * kReadPerLineByte);
    std::size_t took = 0;
    LineStart line{signs(read.text, Keep::shown, bytes, &took), read.more};
    line.more = line.more || took < read.text.size();
    return line;
}

} // namespace

std::string isolated(std::string_view text) { return isolate(text, Keep::shown); }

std::string quoted(std::string_view text) { return "\"" + isolated(text) + "\""; }

std::string one_line(std::string_view text) { return signs(text, Keep::shown); }

std::string file_cell(std::string_view text) { return isolate(signs(text, Keep::whole), Keep::whole); }

std::string with_signs(std::string_view text) { return signs(text, Keep::whole); }

std::string typed_over_signs(std::string_view loaded, std::string_view typed)
{
    // each character of the loaded text as the field showed it, and as it was
    struct Character {
        std::string shown;
        std::string_view was;
    };
    std::vector<Character> before;
    each_character(loaded, [&](std::string_view bytes, std::optional<char32_t> c) {
        std::string sign;
        if (!c || !put_sign(sign, *c))
            sign = bytes;
        before.push_back({std::move(sign), bytes});
    });
    std::vector<std::string_view> now;
    each_character(typed, [&](std::string_view bytes, std::optional<char32_t>) { now.push_back(bytes); });
    const std::size_t most = std::min(before.size(), now.size());
    std::size_t start = 0;
    while (start < most && now[start] == before[start].shown)
        ++start;
    std::size_t end = 0;
    while (end < most - start && now[now.size() - 1 - end] == before[before.size() - 1 - end].shown)
        ++end;
    std::vector<Character> replaced;
    for (std::size_t i = start; i < before.size() - end; ++i)
        if (before[i].shown != before[i].was)
            replaced.push_back(before[i]);
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < start; ++i)
        out += before[i].was;
    for (std::size_t i = start; i < now.size() - end; ++i) {
        const auto sign = std::find_if(replaced.begin(), replaced.end(),
                                       [&](const Character& c) { return c.shown == now[i]; });
        if (sign == replaced.end()) {
            out += now[i];
        } else {
            out += sign->was;
            replaced.erase(sign);
        }
    }
    for (std::size_t i = before.size() - end; i < before.size(); ++i)
        out += before[i].was;
    return out;
}

std::size_t cells(std::string_view text)
{
    std::size_t total = 0;
    each_cluster(one_line(text), [&total](std::string_view, std::size_t n) {
        total += n;
        return true;
    });
    return total;
}

std::size_t cells(std::string_view text, std::size_t most)
{
    const LineStart line = line_start(text, most);
    std::size_t total = 0;
    each_whole_cluster(line.text, line.more, [&](std::string_view, std::size_t n) {
        total += n;
        return total < most;
    });
    return line.more ? most : std::min(total, most);
}

std::string in_line(std::string_view text) { return isolated(one_line(text)); }

namespace {

// The bytes of the first `clusters` grapheme clusters of a line (of a
// text's start that the text goes on past: of its whole clusters).
std::size_t cluster_bytes(std::string_view line, std::size_t clusters, bool more = false)
{
    std::size_t bytes = 0, taken = 0;
    each_whole_cluster(line, more, [&](std::string_view cluster, std::size_t) {
        if (taken == clusters)
            return false;
        bytes += cluster.size();
        ++taken;
        return true;
    });
    return bytes;
}

} // namespace

std::string first_characters(std::string_view text, std::size_t clusters)
{
    const LineStart line = line_start(text, clusters);
    return line.text.substr(0, cluster_bytes(line.text, clusters, line.more));
}

std::string_view whole_clusters(std::string_view text, std::size_t bytes)
{
    // the cluster that reaches past `bytes` is never kept
    const Start start = start_of_bytes(text, bytes);
    std::size_t kept = 0;
    each_whole_cluster(start.text, start.more, [&](std::string_view cluster, std::size_t) {
        if (kept + cluster.size() > bytes)
            return false;
        kept += cluster.size();
        return true;
    });
    return text.substr(0, kept);
}

std::string joined(std::initializer_list<std::string_view> texts, std::string_view between,
                   std::string (*each)(std::string_view))
{
    std::string out;
    for (const std::string_view text : texts) {
        if (text.empty())
            continue;
        if (!out.empty())
            out += between;
        out += each(text);
    }
    return out;
}

std::string joined_to_first(std::string_view first, std::initializer_list<std::string_view> rest,
                            std::string_view between, std::string (*each)(std::string_view))
{
    std::string out = each(first);
    for (const std::string_view text : rest)
        if (!text.empty()) {
            out += between;
            out += each(text);
        }
    return out;
}

namespace {

// The text without the white space at its end.
std::string_view without_trailing_space(std::string_view text)
{
    while (!text.empty()) {
        std::size_t from = text.size() - 1;
        while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
            --from;
        std::size_t at = from;
        const auto c = helpers::next_utf8(text, at);
        if (!c || at != text.size() || !u_isUWhiteSpace(static_cast<UChar32>(*c)))
            break;
        text.remove_suffix(text.size() - from);
    }
    return text;
}

} // namespace

std::string shortened(std::string_view text, std::size_t clusters)
{
    const LineStart start = line_start(text, clusters);
    const std::string& line = start.text;
    if (!start.more && cluster_bytes(line, clusters) == line.size())
        return isolated(line);
    const std::string_view stays =
        std::string_view(line).substr(0, clusters > 0 ? cluster_bytes(line, clusters - 1, start.more) : 0);
    return isolated(without_trailing_space(stays)) + "\u2026";
}

namespace {

// The blanks that fill the text's column of `width` cells; none past it.
std::string padding(std::string_view text, std::size_t width)
{
    return std::string(width - cells(text, width), ' ');
}

} // namespace

std::string right_aligned(std::string_view text, std::size_t width) { return padding(text, width) + in_line(text); }

std::string left_aligned(std::string_view text, std::size_t width) { return in_line(text) + padding(text, width); }

std::string cell(std::string_view text, std::size_t width, Cut how)
{
    std::size_t used = 0;
    std::size_t fits = 0;       // bytes of the clusters within the width
    std::size_t fits_cut = 0;   // and within it less the ellipsis
    std::size_t used_cut = 0;
    const LineStart start = line_start(text, width);
    // a text that goes on past its start is cut within it
    bool cut = start.more;
    const std::string& line = start.text;
    each_whole_cluster(line, start.more, [&](std::string_view cluster, std::size_t n) {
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
    if (!cut || width == 0 || how == Cut::plain) {
        out = isolated(std::string_view(line).substr(0, fits));
    } else {
        out = isolated(std::string_view(line).substr(0, fits_cut)) + "\u2026";
        used = used_cut + 1;
    }
    out.append(width - std::min(width, used), ' ');
    return out;
}

std::string cell_start(std::string_view text, std::size_t width)
{
    LineStart start = line_start(text, width);
    if (!start.more)
        return std::string(text);
    std::string& line = start.text;
    std::size_t kept = 0;
    each_whole_cluster(line, true, [&](std::string_view cluster, std::size_t) {
        kept += cluster.size();
        return true;
    });
    line.resize(kept);
    return line + "\u2026";
}

std::string listed(const std::vector<std::string>& texts)
{
    std::string out;
    const std::size_t named = std::min(texts.size(), kMostListed);
    for (std::size_t i = 0; i < named; ++i)
        out += "\n" + shortened(texts[i], kListedClusters);
    if (texts.size() > named)
        out += "\n\u2026 and " + std::to_string(texts.size() - named) + " more";
    return out;
}

namespace detail {
std::size_t bytes_segmented() { return bytes_segmented_count.load(std::memory_order_relaxed); }
} // namespace detail

} // namespace user_text
