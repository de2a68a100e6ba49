// The station record every station database answers with, the look-up
// protocol they share, and the text readers of their list files.
#pragma once

#include "base/keyed_hash.h"
#include "base/store_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frequency_list_dataset {

// One entry of a station list: one station on one channel. Text fields are
// UTF-8. The fields are declared statically, so a misspelt field name is a
// compile error rather than a frozen-object check at run time.
struct FrequencyListDataset {
    std::string callsign;
    double frequency_norm = 0;       // channel, kHz; whole for most lists
    double frequency_exact = 0;      // kHz; 0: not known
    double frequency_exact_min = 0;  // kHz; 0: no range
    double frequency_exact_max = 0;  // kHz
    std::string frequency_exact_str;
    std::string frequency_range_str;  // "[a-b]" opening the MWLIST remarks
    int frequency_precision = 0;      // decimals of the exact frequency
    double power_kw_day = 0;
    double power_kw_night = 0;
    std::optional<std::string> time_on;  // HHMM as written; none: no time
    int time_on_minutes = 0;
    std::optional<std::string> time_off;
    int time_off_minutes = 0;  // last minute on the air; -1 for an end of 0000
    std::string station;       // in a pseudo-record: the notice
    std::string location;
    std::string language;
    std::string area;
    std::string country_itu;
    std::string info;
    std::string rds_pi;
    std::string rds_ps;
    std::string fmlist_id;
    bool star = false;
    bool notice = false;  // a pseudo-record, telling in `station` why there are no stations
};

// Records are shared with the callers, who only read them; a record held
// after a reload stays valid.
using Record = std::shared_ptr<const FrequencyListDataset>;
// A channel's records. A container hands out its stored list itself; a load
// makes new lists, so a list handed out before stays as it was.
using Entries = std::shared_ptr<const std::vector<Record>>;
using Frequencies = std::shared_ptr<const std::vector<double>>;

// What the Database panel asks of every station database (GUI thread).
class StationDatabase {
public:
    virtual ~StationDatabase() = default;
    // The records of a channel (kHz); pseudo-records telling why when the
    // list is not loaded. Never throws for a missing or broken file.
    virtual Entries get_entries(double frequency_norm) = 0;
    // The channels with at least one entry, in no order; empty when not loaded.
    virtual Frequencies get_frequencies() const = 0;
    virtual bool have_language() const = 0;
    virtual bool load_successful() const = 0;
};

// New pseudo-records on one channel, one per notice, in order.
Entries pseudo_records(double frequency_norm, const std::vector<std::string>& notices);

// The notice of a list being downloaded, and under it where a copy of the
// list file serves while the latest download of `database` found no network.
std::vector<std::string> downloading_notices(const std::string& notice, const std::string& database,
                                             const std::filesystem::path& file);

// The notices of a season schedule that is not loaded: without an address
// (preference <section>/url) "Address of the <title> schedule is not
// defined." and "Open Setup dialog for configuration.", with one "Failed
// to load <title> schedule (file content error)." when its file is there,
// else "Downloading <title> schedule..." (with the offline notice).
Entries schedule_notices(double frequency_norm, const char* section, const std::filesystem::path& file,
                         const std::string& title);

// A list's file that is there but did not load: why, and, for one whose
// bytes are no list, where it is kept now (kept.aside) or why it could not
// be moved (kept.error). A file that cannot be read at all stays in place.
struct FileProblem {
    std::filesystem::path file;
    std::string reason;
    store_file::KeptAside kept;
};

// A list's file as a load reads it: its bytes, or none with the problem of
// a file that is there but cannot be read (a folder, no permission, larger
// than LinesByChannel::MAX_TEXT); none and no problem when nothing is there.
struct ListText {
    std::optional<std::string> text;
    std::optional<FileProblem> problem;
};
ListText read_list(const std::filesystem::path& path);
// A file read whole whose bytes are no list (`reason`): moved aside to
// <name>_corrupted<n><ext>.
FileProblem keep_damaged(const std::filesystem::path& path, std::string reason);
// What a list's load makes of its file: the bytes handed to `load_text`;
// none when they loaded or nothing is there, else the problem of a file
// that cannot be read or whose bytes load_text refused (`refusal` telling
// why, which load_text sets), the latter moved aside by keep_damaged.
std::optional<FileProblem> load_list(const std::filesystem::path& path,
                                     const std::function<bool(std::string text)>& load_text,
                                     const std::string& refusal);
// Whether something else than the latest load_list of the path found is
// there now (a file come or gone, another size or modification time); false
// for a path no load has read.
bool changed_since_load(const std::filesystem::path& path);
// The notices of a file that did not load for the problem: "The <what>
// <file> cannot be read: <reason>." and what became of the file.
std::vector<std::string> problem_texts(const std::string& what, const FileProblem& problem);
// The same as pseudo-records on the channel.
Entries problem_notices(double frequency_norm, const std::string& what, const FileProblem& problem);

// The records of a channel's lines in ascending order of frequency_exact
// (equal values in file order); a line whose record cannot be built
// (std::runtime_error) is left out with the debug line "unparsable <kind>
// line" and the line's first 40 characters.
Entries build_records(const std::vector<std::string_view>& lines,
                      const std::function<FrequencyListDataset(std::string_view)>& parse_line, const std::string& kind);

// A list file kept as one buffer whose station lines are filed by channel
// on load; a channel's records are built on its first question and kept
// until the next load.
struct LinesByChannel {
    using ParseLine = std::function<FrequencyListDataset(std::string_view line)>;

    // A filed line: where it begins in the buffer and its length, half the
    // size of a view, as a huge list has millions of them.
    struct Line {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    // The largest text whose lines can be filed (4 GiB).
    static constexpr std::size_t MAX_TEXT = UINT32_MAX;

    // Empties it (all but the heading).
    void clear();
    // Files a line of `text` (the buffer keep() is then given, at most
    // MAX_TEXT bytes; throws std::length_error for a larger one) under its channel.
    void file(double frequency_norm, std::string_view line, const std::string& text);
    // After filing: keeps the buffer the lines are in and lists the channels.
    void keep(std::shared_ptr<const std::string> text);
    // The records of a channel: a new empty list for one without lines, else
    // the same list on every call (built with build_records at the first).
    Entries entries(double frequency_norm, const ParseLine& parse_line, const std::string& kind);
    // Builds a channel's records anew and keeps them.
    Entries build(double frequency_norm, const ParseLine& parse_line, const std::string& kind);

    // Notices that head the records of every channel built (as pseudo-records
    // on the channel), set by the owner.
    std::vector<std::string> heading;
    std::shared_ptr<const std::string> buffer;
    keyed_hash::map<double, std::vector<Line>> lines_by_freq_norm;
    keyed_hash::map<double, Entries> by_freq_norm;
    Frequencies frequencies = std::make_shared<const std::vector<double>>();
};

// Puts the records of each channel in ascending order of frequency_exact,
// equal values in file order.
void sort_by_exact(std::vector<Record>& records);

// A list's records filed by channel, each channel's list in ascending order
// of frequency_exact (equal values in file order), and the channels.
struct ChannelIndex {
    keyed_hash::map<double, Entries> by_freq_norm;
    Frequencies frequencies;
};
ChannelIndex index_by_channel(const std::vector<Record>& records);
// The records of a channel from an index: the stored list, or a new empty one.
Entries entries_of(const keyed_hash::map<double, Entries>& by_freq_norm, double frequency_norm);

// The debug line after a load: "Loaded frequency list from " or "Failed to
// load frequency list from ", and the path.
void report_load(bool loaded, const std::filesystem::path& path);

// A stored text preference; the built-in default for a stored value that is
// no text.
std::string text_pref(const char* section, const char* key);

// Fills time_on/time_off and their minutes from a time text of two halves
// joined by `separator`. False (nothing set) when the text does not split
// into exactly two halves; the minutes stay 0 unless both halves are four
// digits.
bool set_times(FrequencyListDataset& td, std::string_view times, char separator);

// ---- reading list files (ISO-8859-1, one byte a character) ----

// The white space of Python's str.strip() on ISO-8859-1 text.
inline bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}
std::string_view strip(std::string_view text);
// The lines of the text; LF, CR LF, a lone CR and any character of
// `also_breaks` end a line and are not part of it. A last line without an
// end counts; no line after a final end.
std::vector<std::string_view> split_lines(std::string_view text, std::string_view also_breaks = {});
// The lines of a text one at a time, as split_lines gives them without
// `also_breaks`, for a load that need not hold a list of them all.
class LineReader {
public:
    explicit LineReader(std::string_view text);
    // The next line; none after the last.
    std::optional<std::string_view> next();

private:
    const char* find(char c) const;

    const char* start_;
    const char* end_;
    const char* lf_;  // the next LF and CR, searched again only once passed
    const char* cr_;
};
// Every piece between `separator`s (n separators give n + 1 pieces).
std::vector<std::string_view> split(std::string_view text, char separator);
// The characters at [first, end) of a line, stripped; empty past its end.
std::string_view field(std::string_view line, std::size_t first, std::size_t end);
// The bytes of a list labelled ISO-8859-1 as UTF-8 text, read as
// windows-1252 (as browsers read that label): 0x80-0x9f as its signs
// ("€", "„", "–", ...), every other byte as ISO-8859-1 has it.
std::string windows1252_to_utf8(std::string_view text);
// Python's int() and float() of a text (white space around allowed).
std::optional<long long> to_int(std::string_view text);
std::optional<double> to_real(std::string_view text);
// A channel's decimal form: a whole number without a point (1485), else the
// shortest text that reads back as the same number (6069.5).
std::string plain_decimal(double value);
// The whole regular file (opened without waiting), or none when it cannot be read.
std::optional<std::string> read_list_file(const std::filesystem::path& path);
// Whether a regular file is at the path (a folder of that name is none).
bool is_regular_file(const std::filesystem::path& path);

} // namespace frequency_list_dataset
