// The EiBi shortwave schedule: eibi_schedule.csv in the program folder,
// semicolon-separated, with its code tables from eibi_codes.txt beside it.
// A load keeps the file as one buffer and files its station lines by
// channel; a channel's records, with the codes written out as names, are
// built when it is first asked for and kept until the next load.
#pragma once

#include "stations/eibi_codes.h"
#include "stations/frequency_list_dataset.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eibi_container {

using frequency_list_dataset::Entries;
using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Frequencies;
using frequency_list_dataset::Record;

inline constexpr std::size_t COLUMN_FREQUENCY = 0;
inline constexpr std::size_t COLUMN_TIMES = 1;
inline constexpr std::size_t COLUMN_DAYS = 2;
inline constexpr std::size_t COLUMN_COUNTRY = 3;
inline constexpr std::size_t COLUMN_STATION = 4;
inline constexpr std::size_t COLUMN_LANGUAGE = 5;
inline constexpr std::size_t COLUMN_TARGET = 6;
inline constexpr std::size_t COLUMN_SITE = 7;
inline constexpr std::size_t COLUMN_PERSISTENCE = 8;
inline constexpr std::size_t COLUMN_START = 9;
inline constexpr std::size_t COLUMN_STOP = 10;
inline constexpr std::size_t COLUMN_COUNT = 11;

inline constexpr int PERSISTENCE_INACTIVE = 8;
inline constexpr int PERSISTENCE_UTILITY = 90;

// The column header: begins with "kHz" and holds "Time(UTC)" and "Station".
bool is_header_line(std::string_view line);

// Field helpers (ISO-8859-1 in, ISO-8859-1 out).
// (country the signal comes from, site code) of the trimmed home country
// and site fields: "/RUS-s" is ("RUS", "s").
std::pair<std::string_view, std::string_view> _split_site(std::string_view country, std::string_view site);
// (utility station, persistence proper; none for a field that is no number).
std::pair<bool, std::optional<long long>> _split_persistence(std::string_view persistence);
void _parse_times(FrequencyListDataset& td, std::string_view times);
std::string _days_info(std::string_view days);
std::string _date_info(std::string_view field);
std::string _period_info(std::string_view start, std::string_view stop);
std::string _logged_info(std::string_view stop);

class _EiBiContainer : public frequency_list_dataset::StationDatabase {
public:
    // Loads the schedule and the code tables at once.
    _EiBiContainer();

    Entries get_entries(double frequency_norm) override;
    Frequencies get_frequencies() const override { return lines_.frequencies; }
    bool have_language() const override { return true; }
    bool load_successful() const override { return load_successful_; }

    const eibi_codes::EiBiCodes& codes() const { return *codes_; }

    // Loads both files; a schedule there that does not load is told by
    // get_entries, and one whose bytes are no EiBi schedule is moved aside.
    void load();
    bool load_file(const std::filesystem::path& path);
    // The file's bytes, kept as the buffer the filed lines point into; false
    // (and refusal() telling why) on any failure.
    bool load_text(std::string text);
    // Why the last load_text refused the bytes.
    const std::string& refusal() const { return refusal_; }
    // What the last load() found at the schedule's place when it did not load.
    const std::optional<frequency_list_dataset::FileProblem>& problem() const { return problem_; }
    // Reads the code tables; false, and the tables empty or as far as they
    // were read, when they did not load. A file there that cannot be read or
    // gives not one code is told by get_entries (after a load(), first on
    // every channel with stations), and the latter is moved aside.
    bool load_codes(const std::filesystem::path& path);
    // What the last load_codes found at the code tables' place when they
    // did not load.
    const std::optional<frequency_list_dataset::FileProblem>& codes_problem() const { return codes_problem_; }
    // Builds a channel's records and keeps them.
    Entries parse_frequency(double frequency_norm);
    // The record of a station line (throws std::runtime_error for one it
    // cannot read).
    FrequencyListDataset parse_line(std::string_view line) const;
    // The info line of a line's fields (UTF-8).
    std::string _build_info(const std::vector<std::string_view>& fields) const;

private:
    void clear();
    // Files the station lines of `text`.
    void index_lines(const std::vector<std::string_view>& lines, const std::string& text);
    // The notices of the code tables' problem; none without one.
    std::vector<std::string> codes_notices() const;

    frequency_list_dataset::LinesByChannel lines_;
    std::string refusal_;
    std::optional<frequency_list_dataset::FileProblem> problem_;
    std::optional<frequency_list_dataset::FileProblem> codes_problem_;
    std::shared_ptr<const eibi_codes::EiBiCodes> codes_;
    bool load_successful_ = false;
};

// The program's EiBi schedule, made (and loaded) by the first call.
_EiBiContainer& get_database();
// Has a container already made read both files again; nothing before that.
void force_reload();

namespace detail {
bool exists();
void reset();
} // namespace detail

} // namespace eibi_container
