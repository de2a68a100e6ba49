// Reception logs and where they are kept. Until the logbook proper exists,
// the store writes each saved log to a file of its own in the logs folder
// beside the logbook's place; nothing is read back yet.
#pragma once

#include "base/helpers.h"

#include <filesystem>
#include <string>

namespace logbook_container {

struct LogEntry {
    double frequency_khz = 0;
    std::string frequency_khz_exact;
    std::string station;
    std::string itu_country;
    std::string snr;
    std::string language;
    std::string qth;
    std::string remarks;
    helpers::DateTime date{};
};

// A log frequency the logbook takes: finite and above 0 kHz.
bool valid_frequency(double frequency_khz);

class LogbookContainer {
public:
    explicit LogbookContainer(std::filesystem::path folder);
    // Writes the log (temp file, then rename) and answers its file;
    // std::invalid_argument for an invalid frequency, std::runtime_error
    // naming the file when it cannot be written.
    std::filesystem::path add(const LogEntry& entry);
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The program's logbook: the "logs" folder beside the logbook file.
LogbookContainer get_logbook_container();

} // namespace logbook_container
