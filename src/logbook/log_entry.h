// One reception log: when and on which channel a station was heard, where
// and how; and its JSON object in the logbook file.
#pragma once

#include "base/helpers_dates.h"

#include "base/json_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace log_entry {

using DateTime = helpers::DateTime;

// The highest channel a log can be filed under, kHz: the readers' highest
// centre frequency (1 THz). A number beyond it is a damaged value.
inline constexpr double MAX_FREQUENCY_KHZ = 1e9;

// Whether a log can be filed under the channel: a finite number within
// ±MAX_FREQUENCY_KHZ.
inline bool is_channel(double frequency_khz) { return frequency_khz >= -MAX_FREQUENCY_KHZ && frequency_khz <= MAX_FREQUENCY_KHZ; }

// One link kept with a log: a web address or a file or folder path.
struct Resource {
    std::string name;
    bool operator==(const Resource&) const = default;
};

class LogEntry {
public:
    // SINPO not given.
    static constexpr std::string_view no_sinpo = "-----";

    std::optional<DateTime> date;  // UTC; the file keeps the minute
    double frequency_khz = 0;      // the channel the log is filed under
    std::string station;
    std::string itu_country;
    std::string language;
    std::string qth;  // receiving location's name
    std::optional<DateTime> last_modified_date;
    std::optional<std::string> location = std::string();  // transmitter site
    std::string lang_iso639_2;
    std::string frequency_khz_exact;  // decimal text in kHz, or empty
    std::string sinpo{no_sinpo};
    std::string signal;
    std::string snr;
    std::string details;   // public
    std::string details2;  // private
    std::vector<std::string> upload;
    std::string recording;  // file name in the logbook's recordings folder
    // {"balance": "A" | "B" | ratio, "phase": degrees}, or unset
    std::optional<json_value::Json> phasing;
    std::vector<Resource> resources;
    std::optional<long long> id;  // the logbook's number in this run, never stored
    std::optional<std::string> fmlist_id;  // never stored
    std::string station_location_string;   // "station" or "station, location"

    // Renews station_location_string; with true stamps last_modified_date
    // with the current UTC time.
    void prepare(bool set_last_modified_date = false);
    // (true, "") when read, else (false, the member that failed). Never
    // throws; fields read before a failure stay set.
    std::pair<bool, std::string> read_from_json(const json_value::Json& json_entry);
    // The entry's JSON object, members in file order. std::invalid_argument
    // when a date is unset.
    json_value::Json create_json_entry() const;
};

// A date text of the file ("2024-03-01 07:05", fields of one or two digits
// accepted). helpers::DateParseError for any other text.
DateTime _string_to_date(std::string_view date_string);

} // namespace log_entry
