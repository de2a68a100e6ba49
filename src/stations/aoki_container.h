// The AOKI shortwave schedule: aoki_schedule.txt in the program folder, a
// fixed-column listing. A load keeps the file as one buffer and files its
// station lines by channel; a channel's records are built when it is first
// asked for and kept until the next load. Fields are cut relative to two
// anchors, the broadcast time and the site coordinates, so a line that lost
// a character in a name still comes apart at the right places.
#pragma once

#include "stations/frequency_list_dataset.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aoki_container {

using frequency_list_dataset::Entries;
using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Frequencies;
using frequency_list_dataset::Record;

// First position and end position (exclusive); none: to the end of the line.
struct Column {
    std::size_t first;
    std::optional<std::size_t> end;
};

inline constexpr Column COLUMN_FREQUENCY{0, 5};
inline constexpr Column COLUMN_FLAG{5, 6};
inline constexpr Column COLUMN_STATION{6, 38};
inline constexpr Column COLUMN_TIMES{38, 47};
inline constexpr Column COLUMN_DAYS{48, 55};
inline constexpr Column COLUMN_LANGUAGE{56, 77};
inline constexpr Column COLUMN_POWER{77, 81};
inline constexpr Column COLUMN_AZIMUTH{81, 85};
inline constexpr Column COLUMN_LOCATION{85, 109};
inline constexpr Column COLUMN_ITU{109, 113};
inline constexpr Column COLUMN_COORDINATES{113, 128};
inline constexpr Column COLUMN_REMARKS{129, std::nullopt};

inline constexpr std::string_view ALL_DAYS = "1234567";

// The eleven fields of a line, trimmed, ISO-8859-1 as in the file.
struct Fields {
    std::string_view frequency, flag, station, times, days, language, power, azimuth, location, itu, remarks;
};

// The column header: begins with "FRE" and holds "STATION" and "Location".
bool is_header_line(std::string_view line);

// One trimmed field: from first + offset to end + offset, cut at the end of
// the line; empty when it starts at or after the end (or the cut is reversed).
std::string_view _field(std::string_view line, Column column, long offset = 0);
// The fields of a line, placed by the time anchor (t) and the coordinate
// anchor (c).
Fields _split_line(std::string_view line);
// The shifts of a line: t, then c.
std::pair<long, long> _anchors(std::string_view line);
// The info line: flag, azimuth, days other than every day, remarks (UTF-8).
std::string _build_info(const Fields& fields);
// Fills the times of a record from the times field; false for a field of
// more than one "-" (the line gives no record).
bool _parse_times(FrequencyListDataset& record, std::string_view times);

class _AOKIContainer : public frequency_list_dataset::StationDatabase {
public:
    // Loads the file at once.
    _AOKIContainer();

    Entries get_entries(double frequency_norm) override;
    Frequencies get_frequencies() const override { return lines_.frequencies; }
    bool have_language() const override { return true; }
    bool load_successful() const override { return load_successful_; }

    // The trimmed title line of the loaded file (UTF-8); empty when not loaded.
    const std::string& title() const { return title_; }

    // Loads the file; a file there that does not load is told by
    // get_entries, and one whose bytes are no AOKI schedule is moved aside.
    void load();
    bool load_file(const std::filesystem::path& path);
    // The file's bytes, kept as the buffer the filed lines point into; false
    // (and refusal() telling why) on any failure.
    bool load_text(std::string text);
    // Why the last load_text refused the bytes.
    const std::string& refusal() const { return refusal_; }
    // What the last load() found at the file's place when it did not load.
    const std::optional<frequency_list_dataset::FileProblem>& problem() const { return problem_; }
    // Builds a channel's records and keeps them.
    Entries parse_frequency(double frequency_norm);
    // The record of a station line; throws std::runtime_error for a line it
    // cannot read.
    static FrequencyListDataset parse_line(std::string_view line);

private:
    void clear();
    // Files the station lines (the lines after the header).
    // Files the station lines of `text`.
    void index_lines(const std::vector<std::string_view>& lines, const std::string& text);

    std::string title_;
    std::string refusal_;
    std::optional<frequency_list_dataset::FileProblem> problem_;
    frequency_list_dataset::LinesByChannel lines_;
    bool load_successful_ = false;
};

// The program's AOKI schedule, made (and loaded) by the first call.
_AOKIContainer& get_database();
// Has a container already made read the file again; nothing before that.
void force_reload();

namespace detail {
bool exists();
void reset();
} // namespace detail

} // namespace aoki_container
