// The FMSCAN AM and FM lists: fmlist_am.csv and fmlist_fm.csv in the
// program folder, exports the user chose on the Setup page, read on first
// use. A load checks every line, keeps the file as one buffer and files its
// lines by channel; a channel's records are built when it is first asked
// for and kept until the next load. One container per list.
#pragma once

#include "stations/frequency_list_dataset.h"

#include <optional>
#include <string>
#include <string_view>

namespace fmlist_container {

using frequency_list_dataset::Entries;
using frequency_list_dataset::FrequencyListDataset;
using frequency_list_dataset::Frequencies;
using frequency_list_dataset::Record;

class FMListContainer : public frequency_list_dataset::StationDatabase {
public:
    // list_type "AM" or "FM"; loads the list's file at once.
    explicit FMListContainer(std::string list_type);

    Entries get_entries(double frequency_norm) override;
    Frequencies get_frequencies() const override { return lines_.frequencies; }
    bool have_language() const override { return true; }
    bool load_successful() const override { return load_successful_; }

    const std::string& list_type() const { return list_type_; }

    // Loads the list's file; a file there that does not load is told by
    // get_entries, and one whose bytes are no FMSCAN list is moved aside.
    void load();
    bool load_file(const std::filesystem::path& path);
    // The file's bytes, kept as the buffer the filed lines point into; false
    // (and refusal() telling why) on any failure.
    bool load_text(std::string text);
    // The record of a station line of this list's format; throws
    // std::runtime_error for a line it cannot read.
    FrequencyListDataset parse_line(std::string_view line) const;

    // How many station lines the loaded file holds.
    std::size_t line_count() const { return line_count_; }

    // Why the last load_text refused the bytes.
    const std::string& refusal() const { return refusal_; }
    // What the last load() found at the file's place when it did not load.
    const std::optional<frequency_list_dataset::FileProblem>& problem() const { return problem_; }

private:
    void clear();

    std::string list_type_;
    std::string refusal_;
    std::optional<frequency_list_dataset::FileProblem> problem_;
    frequency_list_dataset::LinesByChannel lines_;
    std::size_t line_count_ = 0;
    bool load_successful_ = false;
};

// "AM" gives the AM list's container, anything else the FM list's.
FMListContainer& get_database(const std::string& list_type);
// Has that list's container, when made, read its file again.
void force_reload(const std::string& list_type);

// Whether the file is the list's file itself.
bool is_list_file(const std::filesystem::path& path, const std::string& list_type);
// Copies a chosen export over the list's file (content and permission bits,
// through a temporary file beside it; the modification time is that of the
// copy). The list file itself is left as it is. Returns the failure text,
// none on success.
std::optional<std::string> copy_list_file(const std::filesystem::path& source, const std::string& list_type);

namespace detail {
bool exists(const std::string& list_type);
void reset();
} // namespace detail

} // namespace fmlist_container
