// The MWLIST station database: turtle.txt in the program folder, read on
// first use. A load checks every line, keeps the file as one buffer and
// files its lines by channel; a channel's records are built when it is first
// asked for and kept until the next load, so a huge list costs little more
// than its own bytes.
#pragma once

#include "stations/frequency_list_dataset.h"

#include <map>
#include <string_view>

namespace turtle_container {

using frequency_list_dataset::Entries;
using frequency_list_dataset::Frequencies;
using frequency_list_dataset::Record;

// The 55 characters every MWLIST database file begins with.
extern const std::string_view FILE_HEADER;

class TurtleContainer : public frequency_list_dataset::StationDatabase {
public:
    // Loads turtle.txt at once.
    TurtleContainer();

    Entries get_entries(double frequency_norm) override;
    Frequencies get_frequencies() const override { return lines_.frequencies; }
    bool have_language() const override { return false; }
    bool load_successful() const override { return load_successful_; }

    void force_reload() { load(); }
    // Loads turtle.txt; a file there that does not load is told by
    // get_entries, and one whose bytes are no MWLIST database is moved aside.
    void load();
    // Reads and parses the file; false (and nothing loaded) on any failure.
    bool load_file(const std::filesystem::path& path);
    // The file's bytes, header line included, kept as the buffer the filed
    // lines point into; false (and refusal() telling why) on any failure.
    bool load_text(std::string text);

    // How many station lines the loaded file holds.
    std::size_t line_count() const { return line_count_; }
    // Why the last load_text refused the bytes.
    const std::string& refusal() const { return refusal_; }
    // What the last load() found at the file's place when it did not load.
    const std::optional<frequency_list_dataset::FileProblem>& problem() const { return problem_; }

private:
    void clear();

    frequency_list_dataset::LinesByChannel lines_;
    std::size_t line_count_ = 0;
    std::string refusal_;
    std::optional<frequency_list_dataset::FileProblem> problem_;
    bool load_successful_ = false;
};

// The program's MWLIST database, made (and loaded) by the first call.
TurtleContainer& get_database();
// Has a container already made read the file again; nothing before that.
void force_reload();

namespace detail {
// Whether the container has been made.
bool exists();
// Forgets the container (tests).
void reset();
} // namespace detail

} // namespace turtle_container
