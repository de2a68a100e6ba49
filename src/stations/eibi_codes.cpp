#include "stations/eibi_codes.h"

#include "base/helpers_text.h"
#include "stations/frequency_list_dataset.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace eibi_codes {

namespace fld = frequency_list_dataset;

namespace {

bool is_space(char c) { return fld::is_space(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }

std::string_view rstrip(std::string_view text)
{
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::size_t skip_spaces(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// Where the run of characters accepted by `accept` that begins at `at` ends.
template <class Accept>
std::size_t run_end(std::string_view text, std::size_t at, Accept accept)
{
    while (at < text.size() && accept(text[at]))
        ++at;
    return at;
}

// The name text of a line: from the first non-white character at `at` to the
// last one; none when only white space is left.
std::optional<std::string_view> name_from(std::string_view line, std::size_t at)
{
    if (at >= line.size() || is_space(line[at]))
        return std::nullopt;
    return rstrip(line.substr(at));
}

bool three_spaces(std::string_view line) { return line.substr(0, 3) == "   "; }

// "   (\S{1,max})" then `after` white characters at least: the code and
// where the white space after it ends.
std::optional<std::pair<std::string_view, std::size_t>> indented_code(std::string_view line, std::size_t max,
                                                                       std::size_t min_white)
{
    if (!three_spaces(line))
        return std::nullopt;
    const std::size_t code_end = run_end(line, 3, [](char c) { return !is_space(c); });
    const std::size_t length = code_end - 3;
    if (length < 1 || length > max)
        return std::nullopt;
    const std::size_t white_end = skip_spaces(line, code_end);
    if (white_end - code_end < min_white)
        return std::nullopt;
    return std::pair(line.substr(3, length), white_end);
}

using Entry = std::pair<std::string_view, std::string_view>;

// ^   (\S{1,5})(\s\s+|\t)(\S.*?)\s*$: two white characters part the code
// from the name, or one TAB (older editions write "   ABW<TAB>Aruba").
std::optional<Entry> match_entry(std::string_view line)
{
    const auto code = indented_code(line, 5, 1);
    if (!code)
        return std::nullopt;
    const std::size_t code_end = 3 + code->first.size();
    if (code->second - code_end < 2 && line[code_end] != '\t')
        return std::nullopt;
    const auto name = name_from(line, code->second);
    if (!name)
        return std::nullopt;
    return Entry{code->first, *name};
}

// ^   (\S{1,4})\s+-\s+(\S.*?)\s*$
std::optional<Entry> match_target(std::string_view line)
{
    const auto code = indented_code(line, 4, 1);
    if (!code || code->second >= line.size() || line[code->second] != '-')
        return std::nullopt;
    const std::size_t after_dash = code->second + 1;
    const std::size_t name_at = skip_spaces(line, after_dash);
    if (name_at == after_dash)
        return std::nullopt;
    const auto name = name_from(line, name_at);
    if (!name)
        return std::nullopt;
    return Entry{code->first, *name};
}

// ^   ([A-Z]{1,3}):\s*(\S.*?)\s*$
std::optional<Entry> match_site_country(std::string_view line)
{
    if (!three_spaces(line))
        return std::nullopt;
    const std::size_t code_end = run_end(line, 3, is_upper);
    const std::size_t length = code_end - 3;
    if (length < 1 || length > 3 || code_end >= line.size() || line[code_end] != ':')
        return std::nullopt;
    const auto name = name_from(line, skip_spaces(line, code_end + 1));
    if (!name)
        return std::nullopt;
    return Entry{line.substr(3, length), *name};
}

// ^ {8,}(\S.*?)\s*$: the site lines of a country are indented by eight
// blanks, some by nine.
std::optional<std::string_view> match_site_entry(std::string_view line)
{
    const std::size_t indent = run_end(line, 0, [](char c) { return c == ' '; });
    if (indent < 8)
        return std::nullopt;
    return name_from(line, indent);
}

// Where the site code or the codes joined by commas ("648,1296") that begin
// at `at` end: each one to three letters or digits or four digits, each
// character taken by `accept`.
std::optional<std::size_t> codes_end(std::string_view text, std::size_t at, bool (*accept)(char))
{
    for (;;) {
        const std::size_t end = run_end(text, at, accept);
        const bool four_digits = end - at == 4 && std::all_of(text.begin() + at, text.begin() + end, is_digit);
        if (end == at || (end - at > 3 && !four_digits))
            return std::nullopt;
        if (end + 1 >= text.size() || text[end] != ',' || !accept(text[end + 1]))
            return end;
        at = end + 1;
    }
}

// A site item: its codes ("b", "648,1296") and where its description begins.
using ItemStart = std::pair<std::string_view, std::size_t>;

// A site item as a site text begins with it: its codes, a dash, blanks
// allowed around it ("b-Brest", "b - Brest", "1224-Vidin", "648,1296-Orfordness").
std::optional<ItemStart> leading_item(std::string_view text, std::size_t at)
{
    const auto end = codes_end(text, at, is_alnum);
    if (!end)
        return std::nullopt;
    const std::size_t dash = skip_spaces(text, *end);
    if (dash >= text.size() || text[dash] != '-')
        return std::nullopt;
    return ItemStart{text.substr(at, *end - at), skip_spaces(text, dash + 1)};
}

bool is_capital(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return is_upper(c) || (byte >= 0xc0 && byte <= 0xde && byte != 0xd7);  // ISO-8859-1 capitals
}

// A site item further on in a text ("603-Guangdong 684-Dongfang"): codes of
// lower-case letters and digits, a dash right after them and a capital
// right after it, so that a name with a dash ("Pol-e-Charkhi") stays whole.
std::optional<ItemStart> later_item(std::string_view text, std::size_t at)
{
    const auto end = codes_end(text, at, [](char c) { return is_lower(c) || is_digit(c); });
    if (!end || *end + 1 >= text.size() || text[*end] != '-' || !is_capital(text[*end + 1]))
        return std::nullopt;
    return ItemStart{text.substr(at, *end - at), *end + 1};
}

// "except" that begins the text or follows a white character or a comma,
// with an optional ":" and white space, and a site item behind it
// ("Riyadh 24N30-46E23, except j-Jeddah 21N32-39E10").
std::optional<ItemStart> item_after_except(std::string_view text, std::size_t at)
{
    constexpr std::string_view word = "except";
    if (text.substr(at, word.size()) != word || (at > 0 && !is_space(text[at - 1]) && text[at - 1] != ','))
        return std::nullopt;
    std::size_t after = at + word.size();
    if (after < text.size() && text[after] == ':')
        ++after;
    const std::size_t code_at = skip_spaces(text, after);
    return code_at > after ? leading_item(text, code_at) : std::nullopt;
}

struct SiteItem {
    std::string_view codes;        // "b", "648,1296"
    std::string_view description;  // up to the next item
};

// A site text cut into the text before its first item and its items.
struct SiteText {
    std::string_view lead;
    // the lead is a broadcaster's name before its sites ("Radio Oman: t-Thumrait")
    bool broadcaster = false;
    std::vector<SiteItem> items;
};

// Items begin the text, follow "except", or follow a white character or
// ";" ("657-Chernivtsi. 936-Krasne.", "s-Skelton; r-Rampisham"); none
// begins inside a note in parentheses or quotes. One pass: every check
// reads a run no other check reads again, and the closing character of a
// note is looked for once ahead of where the scan stands.
SiteText scan_site_text(std::string_view text)
{
    SiteText out;
    std::optional<ItemStart> open;
    const auto begin_item = [&](std::size_t cut, const ItemStart& item) {
        if (open)
            out.items.push_back({open->first, text.substr(open->second, cut - open->second)});
        else
            out.lead = text.substr(0, cut);
        open = item;
    };
    std::size_t at = 0;
    if (const auto item = leading_item(text, 0)) {
        begin_item(0, *item);
        at = item->second;
    }
    std::size_t close = 0, quote = 0;  // the next ")" and "\"" found, npos for none
    while (at < text.size()) {
        const char c = text[at];
        if (c == '(' || c == '"') {
            std::size_t& next = c == '(' ? close : quote;
            if (next != std::string_view::npos && next <= at)
                next = text.find(c == '(' ? ')' : '"', at + 1);
            if (next != std::string_view::npos) {
                at = next + 1;
                continue;
            }
        }
        std::optional<ItemStart> item = item_after_except(text, at);
        if (!item && at > 0 && (is_space(text[at - 1]) || text[at - 1] == ';'))
            item = later_item(text, at);
        if (item) {
            begin_item(at, *item);
            at = item->second;
        } else {
            ++at;
        }
    }
    if (open) {
        out.items.push_back({open->first, text.substr(open->second)});
        out.broadcaster = rstrip(out.lead).ends_with(':');
    } else {
        out.lead = text;
    }
    return out;
}

// \d{1,3}\s?[NS][\d '"]*-?\s?\d{1,3}[EW]: where the first match begins.
// A start must begin a run of at most three digits (a longer run leaves a
// digit where N or S must stand); after the letter the run of digits,
// blanks and quotes must end in a digit that E or W follows, or be followed
// by "-" or a white character other than a blank and then one to three
// digits and E or W. The runs after the letters are disjoint, so the search
// is linear.
std::optional<std::size_t> find_site_coordinates(std::string_view text)
{
    const std::size_t n = text.size();
    const auto east_west = [&](std::size_t at) { return at < n && (text[at] == 'E' || text[at] == 'W'); };
    // one to three digits and E or W from `at`
    const auto longitude = [&](std::size_t at) {
        const std::size_t end = run_end(text, at, is_digit);
        return end - at >= 1 && end - at <= 3 && east_west(end);
    };
    std::size_t digits_to = 0;  // end of the run of digits the start lies in
    for (std::size_t s = 0; s < n; ++s) {
        if (!is_digit(text[s]))
            continue;
        if (s >= digits_to)
            digits_to = run_end(text, s, is_digit);
        if (digits_to - s > 3)
            continue;
        std::size_t u = digits_to;
        if (u < n && is_space(text[u]))
            ++u;
        if (u >= n || (text[u] != 'N' && text[u] != 'S'))
            continue;
        const std::size_t r =
            run_end(text, u + 1, [](char c) { return is_digit(c) || c == ' ' || c == '\'' || c == '"'; });
        if (r > u + 1 && is_digit(text[r - 1]) && east_west(r))
            return s;
        if (r < n && text[r] == '-') {
            std::size_t v = r + 1;
            if (v < n && is_space(text[v]))
                ++v;
            if (longitude(v))
                return s;
        } else if (r < n && is_space(text[r]) && longitude(r + 1)) {
            return s;
        }
    }
    return std::nullopt;
}

// Every \s*\([^)]*\) and \s*"[^"]*" taken out, left to right.
std::string without_notes(std::string_view text)
{
    const std::size_t n = text.size();
    // next_close[i], next_quote[i]: the first ")" and "\"" at or after i
    std::vector<std::size_t> next_close(n + 1, n), next_quote(n + 1, n), white_to(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
        next_close[i] = text[i] == ')' ? i : next_close[i + 1];
        next_quote[i] = text[i] == '"' ? i : next_quote[i + 1];
        white_to[i] = is_space(text[i]) ? white_to[i + 1] : i;
    }
    std::string out;
    for (std::size_t i = 0; i < n;) {
        const std::size_t j = white_to[i];
        if (j < n && text[j] == '(' && next_close[j + 1] < n) {
            i = next_close[j + 1] + 1;
        } else if (j < n && text[j] == '"' && next_quote[j + 1] < n) {
            i = next_quote[j + 1] + 1;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::string_view strip_chars(std::string_view text, std::string_view chars)
{
    while (!text.empty() && chars.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

// Whether the word (any letter case) is the key, or for a key of six letters
// or more the key with one letter missing, added or changed ("Lanuage").
bool is_key_word(std::string_view any_case, std::string_view key)
{
    const std::string word = helpers::lower(any_case);
    if (word == key)
        return true;
    if (key.size() < 6 || word.size() + 1 < key.size() || word.size() > key.size() + 1)
        return false;
    std::size_t front = 0;
    while (front < word.size() && front < key.size() && word[front] == key[front])
        ++front;
    std::size_t back = 0;
    while (back < word.size() - front && back < key.size() - front
           && word[word.size() - 1 - back] == key[key.size() - 1 - back])
        ++back;
    // what differs lies between the common front and back: one letter at most
    return word.size() - front - back <= 1 && key.size() - front - back <= 1;
}

enum Table : int { kLanguages, kCountries, kTargets, kSites, kTableCount };

struct HeadingKey {
    std::string_view number;
    std::array<std::string_view, 3> words;  // the key word's forms ("" unused)
};
constexpr std::array<HeadingKey, kTableCount> kHeadingKeys{{
    {"I", {"language", "", ""}},
    {"II", {"country", "countries", ""}},
    {"III", {"target", "", ""}},
    {"IV", {"transmitter", "site", "sites"}},
}};

struct Section {
    std::string_view number;  // "IV"
    std::string_view rest;    // what follows the ")"
};

// A section line of the README, a heading or a line of its table of
// contents: its trimmed text begins with a Roman number and ")".
std::optional<Section> section_of(std::string_view line)
{
    const std::string_view text = fld::strip(line);
    const std::size_t number_end = run_end(text, 0, [](char c) { return c == 'I' || c == 'V' || c == 'X'; });
    if (number_end == 0 || number_end >= text.size() || text[number_end] != ')')
        return std::nullopt;
    return Section{text.substr(0, number_end), text.substr(number_end + 1)};
}

// The table a line heads: its number, then at most four words of which the
// first begins with the table's key word ("IV) Transmitter-site codes.",
// "I) Lanuage codes."); the letter case and one letter more or less of a
// long key word do not count.
std::optional<Table> heading_of(std::string_view line)
{
    const auto section = section_of(line);
    if (!section)
        return std::nullopt;
    const std::string_view rest = section->rest;
    std::size_t words = 0;
    for (std::size_t i = skip_spaces(rest, 0); i < rest.size(); i = skip_spaces(rest, i)) {
        i = run_end(rest, i, [](char c) { return !is_space(c); });
        ++words;
    }
    if (words == 0 || words > 4)
        return std::nullopt;
    const std::size_t word_at = skip_spaces(rest, 0);
    const std::string_view word =
        rest.substr(word_at, run_end(rest, word_at, [](char c) { return is_upper(c) || is_lower(c); }) - word_at);
    for (std::size_t table = 0; table < kHeadingKeys.size(); ++table) {
        const HeadingKey& key = kHeadingKeys[table];
        if (section->number != key.number)
            continue;
        for (const std::string_view form : key.words)
            if (!form.empty() && is_key_word(word, form))
                return static_cast<Table>(table);
    }
    return std::nullopt;
}

// The text without the bracketed translations that end it, with the white
// space before them ("Arabic      [Arabisch]" is "Arabic"); a bracket that is
// the whole text stays.
std::string_view without_translations(std::string_view text)
{
    for (;;) {
        const std::string_view tail = rstrip(text);
        const std::size_t open = tail.rfind('[');
        if (tail.empty() || tail.back() != ']' || open == std::string_view::npos
            || tail.find(']', open) != tail.size() - 1)
            return text;
        const std::string_view before = rstrip(tail.substr(0, open));
        if (before.empty())
            return text;
        text = before;
    }
}

std::string lookup(const keyed_hash::map<std::string, std::string>& table, std::string_view code)
{
    const auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

bool has(const keyed_hash::map<std::string, std::string>& table, std::string_view code)
{
    return table.contains(code);
}

struct Direction {
    char prefix;
    const char* word;
};
constexpr std::array<Direction, 5> _DIRECTIONS{
    {{'C', "Central"}, {'E', "East"}, {'N', "North"}, {'S', "South"}, {'W', "West"}}};

} // namespace

std::vector<std::string_view> _lines(std::string_view text)
{
    // VT, FF, FS, GS, RS and NEL end a line too
    return fld::split_lines(text, "\x0b\x0c\x1c\x1d\x1e\x85");
}

std::string _plain_name(std::string_view text)
{
    text = without_translations(text);
    if (!text.empty() && text.back() == '*') {
        text.remove_suffix(1);
        text = rstrip(text);
    }
    text = text.substr(0, std::min(text.find('('), text.find(',')));
    return std::string(fld::strip(text));
}

std::string _language_name(std::string_view text)
{
    const std::string_view tail = rstrip(text);
    if (tail.size() >= 5 && tail.back() == ']' && tail[tail.size() - 5] == '['
        && std::all_of(tail.end() - 4, tail.end() - 1, is_lower))
        text = rstrip(tail.substr(0, tail.size() - 5));
    text = without_translations(text);
    text = text.substr(0, text.find(':'));
    text = text.substr(0, text.find('/'));
    return _plain_name(text);
}

std::string _site_name(std::string_view text)
{
    if (const auto coordinates = find_site_coordinates(text))
        text = text.substr(0, *coordinates);
    const std::string plain = without_notes(text);
    std::string joined;
    for (std::size_t i = skip_spaces(plain, 0); i < plain.size(); i = skip_spaces(plain, i)) {
        const std::size_t end = run_end(plain, i, [](char c) { return !is_space(c); });
        if (!joined.empty())
            joined += ' ';
        joined.append(plain, i, end - i);
        i = end;
    }
    // the notes are gone, so a "(" left is never closed: the name ends before it
    std::string_view name = strip_chars(joined, " ,");
    if (const std::size_t bracket = name.find('('); bracket != std::string_view::npos && bracket > 0)
        name = name.substr(0, bracket);
    while (!name.empty() && std::string_view(" ,.;").find(name.back()) != std::string_view::npos)
        name.remove_suffix(1);
    return std::string(name);
}

std::vector<Place> _places(std::string_view text)
{
    // coordinates are short: a longer word is none, so every colon costs a few steps
    constexpr std::size_t kLongestCoordinates = 24;
    std::vector<Place> out;
    std::size_t from = 0;  // where the next place's name may begin
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        // the word after the colon, read no further than one character beyond the longest
        const std::string_view ahead = text.substr(0, std::min(text.size(), colon + 2 + kLongestCoordinates));
        const std::size_t word_end = run_end(ahead, colon + 1, [](char c) { return !is_space(c); });
        const std::string_view word = text.substr(colon + 1, word_end - colon - 1);
        if (word.empty() || word.size() > kLongestCoordinates || find_site_coordinates(word) != 0)
            continue;
        std::string_view name = text.substr(from, colon - from);
        // a heading before the first place ("Regional Stations: Fuzhou") ends at its colon
        if (const std::size_t heading = name.rfind(':'); heading != std::string_view::npos)
            name.remove_prefix(heading + 1);
        if (std::string plain = _site_name(name); !plain.empty())
            out.push_back({std::move(plain), std::string(word)});
        from = word_end;
        colon = word_end - 1;
    }
    return out;
}

EiBiCodes::EiBiCodes(std::string_view text)
{
    if (!text.empty())
        _parse(text);
}

void EiBiCodes::_parse(std::string_view text)
{
    const auto lines = _lines(text);
    // The table of contents names the headings too, so each heading is the
    // last one of its table before the heading that follows it, the site
    // heading the last of all.
    std::array<long, kTableCount> heading{-1, -1, -1, -1};
    long bound = static_cast<long>(lines.size());
    for (int table = kSites; table >= kLanguages; --table) {
        for (long i = bound - 1; i >= 0; --i)
            if (heading_of(lines[static_cast<std::size_t>(i)]) == table) {
                heading[static_cast<std::size_t>(table)] = i;
                bound = i;
                break;
            }
        if (table == kSites && heading[kSites] < 0)
            return;
    }
    // a table runs from its heading (line 0 without one) to the next heading
    // found; section lines are never entries
    const auto table = [&](int which) {
        const long first = heading[static_cast<std::size_t>(which)] + 1;
        long end = static_cast<long>(lines.size());
        for (int next = which + 1; next < kTableCount; ++next)
            if (heading[static_cast<std::size_t>(next)] >= 0) {
                end = heading[static_cast<std::size_t>(next)];
                break;
            }
        std::vector<std::string_view> part;
        for (long i = first; i < end; ++i)
            if (!section_of(lines[static_cast<std::size_t>(i)]))
                part.push_back(lines[static_cast<std::size_t>(i)]);
        return part;
    };
    for (const auto line : table(kLanguages))
        if (const auto entry = match_entry(line))
            languages[std::string(entry->first)] = _language_name(entry->second);
    for (const auto line : table(kCountries))
        if (const auto entry = match_entry(line))
            countries[std::string(entry->first)] = _plain_name(entry->second);
    for (const auto line : table(kTargets))
        if (const auto entry = match_target(line); entry && !entry->first.ends_with(".."))
            targets[std::string(entry->first)] = _plain_name(entry->second);
    _parse_sites(table(kSites));
}

void EiBiCodes::_parse_sites(const std::vector<std::string_view>& lines)
{
    std::string_view current;
    // A default site is filed when its text ends: a site line that begins
    // with no site and no broadcaster right below it carries it on (a
    // sentence over several lines). The first default of a country stays.
    std::string carried;
    bool carrying = false;
    const auto end_default = [&] {
        if (carrying)
            if (std::string name = _site_name(carried); !name.empty())
                sites.try_emplace({std::string(current), std::string()}, std::move(name));
        carrying = false;
    };
    for (const auto line : lines) {
        std::string_view text;
        bool site_line = false;
        if (const auto entry = match_site_country(line)) {
            end_default();
            current = entry->first;
            text = entry->second;
        } else if (const auto site = match_site_entry(line); site && !current.empty()) {
            text = *site;
            site_line = true;
        } else {
            end_default();
            continue;
        }
        // places with coordinates and no codes: none is the country's
        // default, nor a heading carried from the line above
        if (auto listed = _places(text); !listed.empty()) {
            if (carrying && rstrip(carried).ends_with(':'))
                carrying = false;
            end_default();
            auto& kept = places[std::string(current)];
            kept.insert(kept.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
            continue;
        }
        // "except:" ending the text: the lines below are the other sites
        constexpr std::string_view marker = "except:";
        const bool listing_follows = text.ends_with(marker);
        if (listing_follows)
            text = rstrip(text.substr(0, text.size() - marker.size()));
        const SiteText scanned = scan_site_text(text);
        const std::string_view lead = fld::strip(scanned.lead);
        const bool lead_is_site = !lead.empty() && !scanned.broadcaster;
        // a text ending in ":" introduces the lines below and joins no sentence
        const bool heading = lead.ends_with(':') && scanned.items.empty() && !listing_follows;
        if (site_line && carrying && lead_is_site && !heading) {
            carried += ' ';
            carried += lead;
        } else {
            end_default();
            if (lead_is_site) {
                carried = lead;
                carrying = true;
            }
        }
        if (!scanned.items.empty() || listing_follows)
            end_default();
        for (const SiteItem& item : scanned.items)
            _add_site(current, item.codes, item.description);
    }
    end_default();
}

void EiBiCodes::_add_site(std::string_view country, std::string_view codes, std::string_view description)
{
    const std::string name = _site_name(description);
    for (std::size_t at = 0; at < codes.size();) {
        const std::size_t end = std::min(codes.find(',', at), codes.size());
        sites[{std::string(country), std::string(codes.substr(at, end - at))}] = name;
        at = end + 1;
    }
}

std::string EiBiCodes::language(std::string_view code) const
{
    code = fld::strip(code);
    if (code.empty())
        return {};
    if (has(languages, code))
        return lookup(languages, code);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i <= code.size();) {
        const std::size_t end = std::min(code.find_first_of(",-", i), code.size());
        const std::string_view piece = code.substr(i, end - i);
        i = end + 1;
        if (piece.empty())
            continue;
        if (!first)
            out += '/';
        first = false;
        out += has(languages, piece) ? lookup(languages, piece) : std::string(piece);
    }
    return out;
}

std::string EiBiCodes::country(std::string_view code) const
{
    code = fld::strip(code);
    return has(countries, code) ? lookup(countries, code) : std::string(code);
}

std::string EiBiCodes::target(std::string_view code) const
{
    code = fld::strip(code);
    if (code.empty())
        return {};
    if (has(targets, code))
        return lookup(targets, code);
    if (has(countries, code))
        return lookup(countries, code);
    if (code.size() > 1) {
        for (const auto& [prefix, word] : _DIRECTIONS) {
            if (code.front() != prefix)
                continue;
            const std::string_view rest = code.substr(1);
            std::string name = lookup(targets, rest);
            if (name.empty())
                name = lookup(countries, rest);
            if (!name.empty())
                return std::string(word) + " " + name;
        }
    }
    return std::string(code);
}

std::string EiBiCodes::site(std::string_view country, std::string_view code) const
{
    const auto it = sites.find({std::string(fld::strip(country)), std::string(fld::strip(code))});
    return it == sites.end() ? std::string() : it->second;
}

std::shared_ptr<const EiBiCodes> parse(std::string_view text) { return std::make_shared<const EiBiCodes>(text); }

bool is_codes_text(std::string_view text)
{
    if (text.find(_HEADING_LANGUAGES) != std::string_view::npos && text.find(_HEADING_SITES) != std::string_view::npos)
        return true;
    const EiBiCodes codes(text);
    return codes.is_loaded() && !codes.languages.empty();
}

} // namespace eibi_codes
