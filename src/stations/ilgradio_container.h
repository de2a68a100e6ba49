// The ILGRadio shortwave lists A and B: ilgradio_a.csv and ilgradio_b.csv,
// fixed-column text. A load keeps the file as one buffer and files its
// station lines by channel; a channel's records are built when it is first
// asked for and kept until the next load. One container per list.
#pragma once

#include "base/keyed_hash.h"
#include "stations/frequency_list_dataset.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ilgradio_container {

using frequency_list_dataset::Entries;
using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Frequencies;
using frequency_list_dataset::Record;

using Column = std::pair<std::size_t, std::size_t>;  // first position, end position

inline constexpr std::size_t LINE_LENGTH = 398;
inline constexpr std::string_view FILE_SIGNATURE = "FREQkhz;";
inline constexpr std::string_view ALL_DAYS = "1234567";
inline constexpr Column COLUMN_FREQUENCY{0, 7};
inline constexpr Column COLUMN_STATION{8, 38};
inline constexpr Column COLUMN_TIMES{39, 48};
inline constexpr Column COLUMN_DAYS{49, 56};
inline constexpr Column COLUMN_LANGUAGE{57, 75};
inline constexpr Column COLUMN_TARGET{125, 133};
inline constexpr Column COLUMN_LOCATION{134, 159};
inline constexpr Column COLUMN_POWER{160, 167};
inline constexpr Column COLUMN_REMARKS{172, 187};
inline constexpr Column COLUMN_ITU{246, 249};
inline constexpr Column COLUMN_NOTES{305, 325};
inline constexpr Column COLUMN_CALLSIGN{333, 383};

// A field of a station line, stripped.
std::string_view _field(std::string_view line, Column column);
// The four time fields from the stripped times field; false for a field of
// more than one "-" (the line then gives no record).
bool _parse_times(FrequencyListDataset& td, std::string_view times);
// What the Database panel shows below its list for the station (UTF-8).
std::string _build_info(std::string_view line);

class ILGRadioContainer : public frequency_list_dataset::StationDatabase {
public:
    // Loads the list's file at once.
    explicit ILGRadioContainer(std::string list_type);

    Entries get_entries(double frequency_norm) override;
    Frequencies get_frequencies() const override { return frequencies_; }
    bool have_language() const override { return true; }
    bool load_successful() const override { return load_successful_; }

    const std::string& list_type() const { return list_type_; }

    // Loads the list's file; a file there that does not load is told by
    // get_entries, and one whose bytes are no ILGRadio list is moved aside.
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
    // The record of a station line; none for a line it cannot read.
    static std::optional<FrequencyListDataset> parse_line(std::string_view line);

private:
    void clear();
    // Files the station lines after the header; false when a frequency is
    // infinite or not a number.
    bool index_lines(std::string_view text);

    std::string list_type_;
    std::string refusal_;
    std::optional<frequency_list_dataset::FileProblem> problem_;
    std::shared_ptr<const std::string> buffer_;
    keyed_hash::map<double, std::vector<std::string_view>> lines_by_freq_norm_;
    keyed_hash::map<double, Entries> by_freq_norm_;
    Frequencies frequencies_;
    bool load_successful_ = false;
};

// The selected list (preference credentials_ilgradio/list) without a type.
ILGRadioContainer& get_database(const std::optional<std::string>& list_type = std::nullopt);
void force_reload(const std::optional<std::string>& list_type = std::nullopt);

namespace detail {
bool exists(const std::string& list_type);
void reset();
} // namespace detail

} // namespace ilgradio_container
