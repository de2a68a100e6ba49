// The MWLIST station database: turtle.txt in the program folder, read on
// first use and filed by channel.
#pragma once

#include "stations/frequency_list_dataset.h"

#include <map>
#include <string_view>
#include <unordered_map>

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
    Frequencies get_frequencies() const override { return frequencies_; }
    bool have_language() const override { return false; }
    bool load_successful() const override { return load_successful_; }

    void force_reload() { load(); }
    void load();
    // Reads and parses the file; false (and nothing loaded) on any failure.
    bool load_file(const std::filesystem::path& path);
    // The file's bytes, header line included.
    bool load_text(std::string_view text);

    const std::vector<Record>& turtle_list() const { return turtle_list_; }

private:
    void clear();

    std::vector<Record> turtle_list_;
    std::unordered_map<double, Entries> by_freq_norm_;
    Frequencies frequencies_;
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
