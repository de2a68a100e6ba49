/*
 * Holds what the station lists have in common: reading a list file, cutting its bytes into lines
 * and fields, building the records of a channel, and telling failures as records. load_list notes
 * the state of the file, reads it and hands the text to the container's own load_text; a refused
 * file is moved aside, and changed_since_load compares against the noted state. Within load_text a
 * container calls file() per station line and then keep(), after which entries() builds a channel
 * on first request and answers from its cache later. Views into the text are turned into UTF-8
 * strings when they enter a record.
 */
#include "stations/frequency_list_dataset.h"

#include "base/debug.h"
#include "base/file_access.h"
#include "base/helpers_numbers.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "stations/download_failure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frequency_list_dataset {

// A notice travels as a record whose station field holds the text, marked by the notice flag, so
// it can be returned wherever stations are. No notices give an empty list, not a null one.
Entries pseudo_records(double frequency_norm, const std::vector<std::string>& notices)
{
    auto list = std::make_shared<std::vector<Record>>();
    for (const auto& notice : notices) {
        auto td = std::make_shared<FrequencyListDataset>();
        td->frequency_norm = frequency_norm;
        td->station = notice;
        td->notice = true;
        list->push_back(std::move(td));
    }
    return list;
}

std::vector<std::string> downloading_notices(const std::string& notice, const std::string& database,
                                             const std::filesystem::path& file)
{
    std::vector<std::string> notices{notice};
    if (auto offline = download_failure::offline_notice(database, file))
        notices.push_back(std::move(*offline));
    return notices;
}

Entries schedule_notices(double frequency_norm, const char* section, const std::filesystem::path& file,
                         const std::string& title)
{
    // The missing address is told first, even when a file is there. After that a file present
    // means its content failed, and no file means that the download is being waited for.
    if (text_pref(section, "url").empty())
        return pseudo_records(frequency_norm, {"Address of the " + title + " schedule is not defined.",
                                               "Open Setup dialog for configuration."});
    // The qualified name is needed: for a path argument the lookup also finds the function of that
    // name in std::filesystem, and the call would be ambiguous.
    if (frequency_list_dataset::is_regular_file(file))
        return pseudo_records(frequency_norm, {"Failed to load " + title + " schedule (file content error)."});
    return pseudo_records(frequency_norm, downloading_notices("Downloading " + title + " schedule...", section, file));
}

// Gives the text, or a problem, or neither when no file is there. Only something that is neither a
// folder nor a regular file is moved aside here; a file too large or unreadable stays in place,
// with kept left empty.
ListText read_list(const std::filesystem::path& path)
{
    try {
        // opened once, never waited on: what is no regular file is damaged
        const file_access::OpenedFile file = file_access::open_for_reading(path);
        if (file.kind() == file_access::Kind::folder)  // the user's, never moved
            return {std::nullopt, FileProblem{path, std::strerror(EISDIR), {}}};
        if (!file.regular())
            return {std::nullopt,
                    keep_damaged(path, "it is " + std::string(file_access::kind_name(file.kind())) + ", not a regular file")};
        if (file.size() > LinesByChannel::MAX_TEXT)
            return {std::nullopt, FileProblem{path, "it is larger than 4 GiB", {}}};
        return {file.read_all(LinesByChannel::MAX_TEXT), std::nullopt};
    } catch (const file_access::Refused& e) {
        // A missing file is no problem to report: both members stay empty, and the caller chooses
        // its own wording.
        if (e.why() == file_access::Refused::Why::missing)
            return {};
        return {std::nullopt, FileProblem{path, e.code().message(), {}}};
    }
}

FileProblem keep_damaged(const std::filesystem::path& path, std::string reason)
{
    // The problem names the original place; where the file went, or why it could not be moved, is
    // in kept.
    return {path, std::move(reason), store_file::keep_aside(path)};
}

namespace {

// What is at a list file's place: nothing, or a file of a size and a
// modification time.
struct Stamp {
    bool present = false;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    // Compares presence, size and time, so two absent files are equal.
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::filesystem::path& path)
{
    struct stat st{};
    // Whatever makes stat fail counts as absent, not only a missing file.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // Seconds and nanoseconds become one number, 2 s and 5 ns giving 2000000005, so that changes
    // within one second can still differ.
    return {true, static_cast<std::uintmax_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The place of every list file as its latest load found it (GUI thread).
std::map<std::filesystem::path, Stamp>& stamps()
{
    static std::map<std::filesystem::path, Stamp> loaded;
    return loaded;
}

} // namespace

std::optional<FileProblem> load_list(const std::filesystem::path& path,
                                     const std::function<bool(std::string text)>& load_text,
                                     const std::string& refusal)
{
    // taken before the read: a change while it reads counts as one
    stamps()[path] = stamp_of(path);
    auto read = read_list(path);
    // Returns the problem, or none when the file is missing. None therefore does not mean loaded;
    // the caller has to keep that flag itself.
    if (!read.text)
        return std::move(read.problem);
    if (load_text(std::move(*read.text)))
        return std::nullopt;
    // refusal is a reference to a text that load_text has just written, so it must not be read
    // before that call.
    auto problem = keep_damaged(path, refusal);
    // Moving the file aside alters its place. Without a new stamp changed_since_load would take
    // that move for a change from outside.
    stamps()[path] = stamp_of(path);
    return problem;
}

bool changed_since_load(const std::filesystem::path& path)
{
    const auto it = stamps().find(path);
    // A path that was never loaded has not changed. A file that appeared or vanished has, as the
    // presence is part of the stamp.
    return it != stamps().end() && stamp_of(path) != it->second;
}

std::vector<std::string> problem_texts(const std::string& what, const FileProblem& problem)
{
    std::vector<std::string> notices{"The " + what + " " + user_text::isolated(problem.file.string()) +
        " cannot be read: " +
                                     problem.reason + "."};
    // At most one of the two follows: the new place, or the reason the move failed. With both
    // empty no move was tried, and the first notice stands alone.
    if (!problem.kept.aside.empty())
        notices.push_back("The damaged file is kept as " + user_text::isolated(problem.kept.aside.string()) + ".");
    else if (!problem.kept.error.empty())
        notices.push_back("It could not be moved aside (" + problem.kept.error + ") and stays where it is.");
    return notices;
}

Entries problem_notices(double frequency_norm, const std::string& what, const FileProblem& problem)
{
    return pseudo_records(frequency_norm, problem_texts(what, problem));
}

Entries build_records(const std::vector<std::string_view>& lines,
                      const std::function<FrequencyListDataset(std::string_view)>& parse_line, const std::string& kind)
{
    std::vector<Record> records;
    records.reserve(lines.size());
    for (const auto line : lines) {
        try {
            records.push_back(std::make_shared<const FrequencyListDataset>(parse_line(line)));
        } catch (const std::runtime_error&) {
            // Only this line is left out and the rest of the channel is still built. Exceptions
            // other than runtime_error pass through to the caller.
            debug::debug_print("unparsable " + kind + " line " + windows1252_to_utf8(line.substr(0, 40)));
        }
    }
    sort_by_exact(records);
    return std::make_shared<const std::vector<Record>>(std::move(records));
}

void LinesByChannel::clear()
{
    buffer.reset();
    lines_by_freq_norm.clear();
    by_freq_norm.clear();
    // A new empty list is put in place instead of emptying the old one, so whoever still holds the
    // old frequencies keeps them unchanged.
    frequencies = std::make_shared<const std::vector<double>>();
}

void LinesByChannel::file(double frequency_norm, std::string_view line, const std::string& text)
{
    // Place and length are stored in 32 bits below, and a larger text would make them wrap.
    if (text.size() > MAX_TEXT)
        throw std::length_error("a list text of more than 4 GiB");
    // line must be a view into text itself, as its place is the distance between the two pointers.
    // A copy of the line would give a meaningless offset.
    lines_by_freq_norm[frequency_norm].push_back(
        {static_cast<std::uint32_t>(line.data() - text.data()), static_cast<std::uint32_t>(line.size())});
}

// To be called after the last file(), with the very text the offsets were measured in; build()
// cuts the lines out of it again.
void LinesByChannel::keep(std::shared_ptr<const std::string> text)
{
    std::vector<double> keys;
    keys.reserve(lines_by_freq_norm.size());
    for (const auto& entry : lines_by_freq_norm)
        keys.push_back(entry.first);
    frequencies = std::make_shared<const std::vector<double>>(std::move(keys));
    buffer = std::move(text);
}

Entries LinesByChannel::entries(double frequency_norm, const ParseLine& parse_line, const std::string& kind)
{
    // A channel without stations gets an empty list, with no heading and no entry in the cache.
    if (lines_by_freq_norm.find(frequency_norm) == lines_by_freq_norm.end())
        return std::make_shared<const std::vector<Record>>();
    if (const auto built = by_freq_norm.find(frequency_norm); built != by_freq_norm.end())
        return built->second;
    return build(frequency_norm, parse_line, kind);
}

// Builds anew even if the channel is cached and replaces what was there; lists handed out before
// live on with their holders.
Entries LinesByChannel::build(double frequency_norm, const ParseLine& parse_line, const std::string& kind)
{
    std::vector<std::string_view> lines;
    // Looked up with find, as operator[] would add the channel to the index.
    if (const auto filed = lines_by_freq_norm.find(frequency_norm); filed != lines_by_freq_norm.end()) {
        lines.reserve(filed->second.size());
        for (const Line line : filed->second)
            lines.push_back(std::string_view(*buffer).substr(line.at, line.size));
    }
    auto list = build_records(lines, parse_line, kind);
    if (!heading.empty()) {
        // The heading goes in front after the records are sorted, so the sort cannot move it among
        // the stations.
        auto headed = std::make_shared<std::vector<Record>>(*pseudo_records(frequency_norm, heading));
        headed->insert(headed->end(), list->begin(), list->end());
        list = std::move(headed);
    }
    by_freq_norm[frequency_norm] = list;
    return list;
}

void sort_by_exact(std::vector<Record>& records)
{
    // Stable, so records of the same exact frequency keep the order they came in. A NaN would
    // break the ordering that the sort relies on.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a->frequency_exact < b->frequency_exact; });
}

ChannelIndex index_by_channel(const std::vector<Record>& records)
{
    keyed_hash::map<double, std::vector<Record>> channels;
    std::vector<double> keys;
    for (const auto& record : records) {
        // The key is noted only when the channel is new, so frequencies holds each once in order
        // of first appearance: 6070, 5000, 6070 gives 6070, 5000.
        auto [it, added] = channels.try_emplace(record->frequency_norm);
        if (added)
            keys.push_back(record->frequency_norm);
        it->second.push_back(record);
    }
    ChannelIndex index;
    for (auto& [channel, list] : channels) {
        sort_by_exact(list);
        // The list is moved out of the working map, which is not read again.
        index.by_freq_norm.emplace(channel, std::make_shared<const std::vector<Record>>(std::move(list)));
    }
    index.frequencies = std::make_shared<const std::vector<double>>(std::move(keys));
    return index;
}

Entries entries_of(const keyed_hash::map<double, Entries>& by_freq_norm, double frequency_norm)
{
    const auto it = by_freq_norm.find(frequency_norm);
    // An unknown channel gives an empty list, so the caller needs no null check.
    return it != by_freq_norm.end() ? it->second : std::make_shared<const std::vector<Record>>();
}

void report_load(bool loaded, const std::filesystem::path& path)
{
    debug::debug_print((loaded ? "Loaded frequency list from " : "Failed to load frequency list from ") + path.string());
}

std::string text_pref(const char* section, const char* key)
{
    return preferences::get_pref_checked(section, key, [](const preferences::Value& v) { return v.is_string(); })
        .get<std::string>();
}

namespace {

bool four_digits(std::string_view s)
{
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs four digits, which set_times checks first: "0630" gives 6 * 60 + 30 = 390. Hours and
// minutes are not held to a range.
int minutes(std::string_view hhmm) { return ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[2] - '0') * 10 + (hhmm[3] - '0'); }

} // namespace

bool set_times(FrequencyListDataset& td, std::string_view times, char separator)
{
    const auto halves = split(times, separator);
    // With no separator there is one piece, with two there are three; both return before td is
    // changed.
    if (halves.size() != 2)
        return false;
    td.time_on = windows1252_to_utf8(halves[0]);
    td.time_off = windows1252_to_utf8(halves[1]);
    // Other text is kept in time_on and time_off, while the minutes stay as they were.
    if (four_digits(halves[0]) && four_digits(halves[1])) {
        td.time_on_minutes = minutes(halves[0]);
        // The off minute is the last one on air: "0600-0700" becomes 360 and 419, "0000-2400"
        // becomes 0 and 1439.
        td.time_off_minutes = minutes(halves[1]) - 1;
    }
    return true;
}

std::string_view strip(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    // Text of nothing but spaces ends with b equal to e and gives an empty view.
    while (b < e && is_space(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && is_space(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

std::vector<std::string_view> split_lines(std::string_view text, std::string_view also_breaks)
{
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    // the line ends after `brk`: CR LF is one end
    const auto next_start = [&](const char* brk) {
        // The test against end comes before the look at the next byte, as a view need not have a
        // readable byte behind it.
        return *brk == '\r' && brk + 1 < end && brk[1] == '\n' ? brk + 2 : brk + 1;
    };
    if (also_breaks.empty()) {
        LineReader reader(text);
        while (const auto line = reader.next())
            lines.push_back(*line);
        return lines;
    }
    // One table lookup per byte, however many extra breaks there are. The index is cast to
    // unsigned, as a char above 0x7f may be negative.
    std::array<bool, 256> breaks{};
    breaks['\n'] = breaks['\r'] = true;
    for (const char c : also_breaks)
        breaks[static_cast<unsigned char>(c)] = true;
    for (const char* p = start; p < end;) {
        if (!breaks[static_cast<unsigned char>(*p)]) {
            ++p;
            continue;
        }
        lines.emplace_back(start, static_cast<std::size_t>(p - start));
        start = p = next_start(p);
    }
    // Text after the last break is a line too, but a final break adds no empty one: "a\nb\n" gives
    // two lines, "a\n\nb" three.
    if (start < end)
        lines.emplace_back(start, static_cast<std::size_t>(end - start));
    return lines;
}

// find() reads start_ and end_, so the class must declare those two before lf_ and cr_, as members
// are set in order of declaration.
LineReader::LineReader(std::string_view text)
    : start_(text.data()), end_(text.data() + text.size()), lf_(find('\n')), cr_(find('\r'))
{
}

const char* LineReader::find(char c) const
{
    // An empty view may have a null pointer, which must not reach memchr. end_ stands for "not
    // found" throughout the reader.
    if (start_ == end_)
        return end_;
    const void* at = std::memchr(start_, c, static_cast<std::size_t>(end_ - start_));
    return at ? static_cast<const char*>(at) : end_;
}

// lf_ and cr_ remember the next break of each kind, and a search runs again only once start_ has
// passed the old find. A text without CR is therefore scanned for it once and not per line. In
// "a\r\nb" the CR at 1 ends the line "a", start_ goes to 3, and both are looked for anew.
std::optional<std::string_view> LineReader::next()
{
    if (start_ == end_)
        return std::nullopt;
    const char* brk = std::min(lf_, cr_);
    const std::string_view line(start_, static_cast<std::size_t>(brk - start_));
    // The last line has no break behind it. It is returned, possibly up to the very end of the
    // text, and the next call gives none.
    if (brk == end_) {
        start_ = end_;
        return line;
    }
    // CR LF is one end
    start_ = *brk == '\r' && brk + 1 < end_ && brk[1] == '\n' ? brk + 2 : brk + 1;
    if (lf_ < start_)
        lf_ = find('\n');
    if (cr_ < start_)
        cr_ = find('\r');
    return line;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // The rest is added even if empty, so there is one piece more than separators: "a;;b"
            // gives three, an empty text one.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string_view field(std::string_view line, std::size_t first, std::size_t end)
{
    // A line too short for the column gives an empty field; past its size, substr would throw.
    if (first >= line.size())
        return {};
    // The columns run from first up to but not including end, cut to what the line has. end must
    // not be below first, as the unsigned difference would wrap.
    return strip(line.substr(first, std::min(end, line.size()) - first));
}

std::string windows1252_to_utf8(std::string_view text)
{
    // 0x80-0x9f as windows-1252 has them; the five it leaves free stand for themselves
    static constexpr std::array<char16_t, 32> high = {
        u'\u20ac', u'\u0081', u'\u201a', u'\u0192', u'\u201e', u'\u2026', u'\u2020', u'\u2021',
        u'\u02c6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008d', u'\u017d', u'\u008f',
        u'\u0090', u'\u2018', u'\u2019', u'\u201c', u'\u201d', u'\u2022', u'\u2013', u'\u2014',
        u'\u02dc', u'\u2122', u'\u0161', u'\u203a', u'\u0153', u'\u009d', u'\u017e', u'\u0178'};
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0xa0 up are their own code point, so only 32 need the table. 0xe4 becomes the
        // two bytes c3 a4, while 0x80 stands for U+20AC and becomes the three bytes e2 82 ac.
        const char16_t code = c >= 0x80 && c < 0xa0 ? high[c - 0x80] : c;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return out;
}

std::optional<long long> to_int(std::string_view text)
{
    std::string_view s = strip(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Checked here because from_chars accepts a minus of its own: "+-5" would otherwise pass as
    // -5. A sign with nothing behind it is refused as well.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;  // beyond 64 bits: no channel or offset of a list
    // The digits were read as a positive number, so the lowest 64-bit value is refused as too
    // large.
    return negative ? -value : value;
}

std::optional<double> to_real(std::string_view text) { return helpers::to_real(strip(text)); }

std::string plain_decimal(double value)
{
    // The bound keeps the cast within long long, beyond which its result is undefined. 6070.0
    // becomes "6070", while 6070.5 goes to format_real.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
        return std::to_string(static_cast<long long>(value));
    return json_writer::format_real(value);
}

std::optional<std::string> read_list_file(const std::filesystem::path& path)
{
    try {
        return file_access::read_file(path, LinesByChannel::MAX_TEXT);
    } catch (const std::exception&) {
        // The reason is dropped here; read_list is the one that tells it.
        return std::nullopt;
    }
}

bool is_regular_file(const std::filesystem::path& path)
{
    std::error_code ec;
    // The error code form gives false where the path cannot be examined, instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace frequency_list_dataset
