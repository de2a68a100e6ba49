// The check of a log's fields as the log editors save them (the PC's and
// the tablet's): every field text read and converted, a refusal as a title
// and a message for a box, and the checked values written into the entry.
// Plain functions over values; they show and store nothing.
#pragma once

#include "base/helpers_numbers.h"
#include "logbook/log_entry.h"

#include "base/json_value.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace log_input {

using log_entry::LogEntry;
namespace fs = std::filesystem;

// The values of one SINPO digit, in stepping order; "-" is not rated.
inline constexpr std::array<const char*, 6> SINPO_VALUES = {"-", "1", "2", "3", "4", "5"};
// The most characters of public details MWLIST takes unshortened.
inline constexpr std::size_t MWLIST_DETAILS_LIMIT = 136;
// The recording label of a log without a recording.
inline constexpr const char* NO_RECORDING_TEXT = "No recording selected";
// The refusal of a new log without a receiving location.
inline constexpr const char* NO_RX_QTH_TEXT = "You need to select a RX QTH before you can save a log.";

// A field the log cannot be saved with: "Error" (or "Upload Offset Error")
// and the message.
class LogInputError : public std::runtime_error {
public:
    LogInputError(std::string title, std::string message)
        : std::runtime_error(message), title(std::move(title)), message(std::move(message))
    {
    }
    std::string title;
    std::string message;
};

// Public details longer than MWLIST takes, not yet allowed to be shortened.
class DetailsTooLong : public std::runtime_error {
public:
    DetailsTooLong() : std::runtime_error("the public details are longer than MWLIST takes") {}
};

// The editor's field texts, as typed.
struct LogTexts {
    std::string date;  // YYYY-MM-DD HH:MM
    std::string frequency_khz_exact;
    std::string station;
    std::string location;
    std::string itu_country;
    std::string language;
    std::string lang_iso639_2;
    std::string details;   // public
    std::string details2;  // private
    std::string snr;
};

// The checked values.
struct Validated {
    log_entry::DateTime date;
    std::string frequency_khz_exact;  // as typed, may be empty
    std::string station;              // trimmed (a stored one left as it was: as it was), never empty
    std::string location;
    std::string itu_country;          // upper case; empty or a known symbol
    std::string language;
    std::string lang_iso639_2;        // as typed; empty or a known code
    std::string details;
    std::string details2;
    std::string snr;                  // empty or digits
    std::string recording;            // a file name, or empty for none
    std::string sinpo;                // five values of SINPO_VALUES
    std::optional<std::string> qth;   // new logs: the RX QTH's name
};

// Checks the fields in order and stops at the first refusal (LogInputError
// or DetailsTooLong); nothing is changed. A stored log (viewer_mode) keeps
// its recording unless recording_changed, and has no RX QTH, MWLIST or
// offset rule. recording_path (the player's recording folder) is needed only
// when a recording named by the label is checked; recording_fullpath is a
// file picked with the browser. A recording must be a plain file name:
// any other fails as a recording that does not exist. With the offset to be
// posted, an exact frequency that is no number is refused in the offset
// rule's words.
Validated validate_log_input(const LogTexts& texts, const std::array<std::string, 5>& sinpo, bool viewer_mode,
                             const LogEntry& log_entry, const std::string& recording_text,
                             const std::optional<fs::path>& recording_fullpath, bool recording_changed,
                             const std::optional<fs::path>& recording_path,
                             const std::optional<std::string>& rx_qth_uuid, bool send_mwlist, bool send_offset,
                             bool override_details_limit = false);

// Writes the checked values and the resources into the entry (qth only for
// a new log). The upload list is not touched: "MWLIST" enters it once a
// post was accepted.
void apply_validated_input(LogEntry& log_entry, const Validated& validated,
                           const std::vector<log_entry::Resource>& resources);

// Whether a log may be posted to MWLIST: a new log (not viewer_mode) of a
// station of the station list (fmlist_id set, not "" or "0"), from 153 to
// 29999 kHz, with the account's e-mail and OMID set.
bool mwlist_allowed(const LogEntry& log_entry, bool viewer_mode);
// The preference (section log) holding the MWLIST switch's first state for
// the channel: "enable_mwlist_upload" from 153 to 1710 kHz, else
// "enable_mwlist_upload_sw".
const char* mwlist_switch_preference(double frequency_khz);

// The channel of a new log typed in by hand: a whole number for decimal
// digits alone, else the value rounded to three decimals; none for a text
// that is no number or no channel a log takes (valid_frequency).
std::optional<helpers::FrequencyKhz> manual_frequency(std::string_view text);

// The Div field's text: "" without phasing, "Bal=A" / "Bal=B", else
// "0.50 @ 45°" (balance with two decimals, the phase as held).
std::string phasing_text(const std::optional<json_value::Json>& phasing);

} // namespace log_input
