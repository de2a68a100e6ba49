#include "logbook/logbook_container.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace logbook_container {

bool valid_frequency(double frequency_khz) { return std::isfinite(frequency_khz) && frequency_khz > 0; }

LogbookContainer::LogbookContainer(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path LogbookContainer::add(const LogEntry& entry)
{
    if (!valid_frequency(entry.frequency_khz))
        throw std::invalid_argument("a log frequency must be finite and above 0 kHz");
    const nlohmann::ordered_json record = {
        {"frequency_khz", entry.frequency_khz}, {"frequency_khz_exact", entry.frequency_khz_exact},
        {"station", entry.station},             {"itu_country", entry.itu_country},
        {"snr", entry.snr},                     {"language", entry.language},
        {"qth", entry.qth},                     {"remarks", entry.remarks},
        {"date", helpers::date_to_string(entry.date)},
    };
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // the date to the microsecond and the channel name a log; a second log of
    // the same moment gets a number
    const std::string stem = fmt::format("{}_{}kHz", helpers::date_to_string(entry.date), entry.frequency_khz);
    std::string name;
    for (int n = 0;; ++n) {
        name = stem + (n ? fmt::format("_{}", n) : "") + ".json";
        for (char& c : name)
            if (c == ' ' || c == ':')
                c = '-';
        if (!std::filesystem::exists(folder_ / name, ec))
            break;
    }
    const auto path = folder_ / name;
    try {
        json_writer::write_file_atomic(path, record.dump(2));
    } catch (const std::exception& e) {
        throw std::runtime_error("Could not write " + path.string() + ": " + e.what());
    }
    return path;
}

LogbookContainer get_logbook_container()
{
    return LogbookContainer(osapi_directories::get_logbook_path().parent_path() / "logs");
}

} // namespace logbook_container
