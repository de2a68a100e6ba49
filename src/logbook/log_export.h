// Exports of the logbook: the seven formats, what the export form shows for
// a format and the checks of its fields, the logs an export takes and their
// rows, the file's name, the writers (ODS, CSV, text) and the settings kept
// per format. Plain functions over values, shared by the Export Logs dialog,
// the tablet and tools/log_export, so all of them write the same files. GUI
// thread (formats() fills the MWC DX Loggings' locations once).
//
// log_export.cpp: formats, form rules, collection, naming, remembering;
// log_export_rows.cpp: heads and rows; log_export_writers.cpp: the files.
#pragma once

#include "logbook/logbook_container.h"

#include "base/json_value.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace log_export {

using log_entry::LogEntry;
using Json = json_value::Json;
namespace fs = std::filesystem;

// A cell: text, or (the frequency of the club-bulletin rows) a number, a
// whole frequency as an integer.
using Cell = std::variant<std::string, long long, double>;
// One log's cells under the titles of its format's head (the generic row
// has one more cell per resource).
using Row = std::vector<Cell>;
using Head = std::vector<std::string>;

// (log, user ID of this log, user-ID source) -> row.
using RowBuilder = Row (*)(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
// (rows, destination without extension, head or none) -> the path written;
// throws write_error() when the file could not be written.
using Writer = fs::path (*)(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head);
using HeadMaker = Head (*)();
// The characters of a log, as its row holds them, that the format's file
// cannot hold as they are.
using UnheldCounter = std::size_t (*)(const LogEntry& log_entry, const Row& row);

// User-ID sources, stored as these texts.
inline constexpr const char* USER_ID_DEFAULT = "default";  // the form's user ID for every log
inline constexpr const char* USER_ID_QTH = "qth";          // the export user name of each log's QTH
inline constexpr const char* USER_ID_OMIT = "omit";        // none
// The user ID field's text while none is stored; refused as a user ID.
inline constexpr const char* NO_USER_ID = "your_user_id_here";
inline constexpr std::array<const char*, 4> DATE_SELECTIONS = {"Full", "Last", "Next", "User"};
inline constexpr const char* FULL_DATE_BEGIN = "2000-01-01";
// Formats that may go without a user ID, and those whose locations are fixed.
inline constexpr std::array<std::string_view, 3> USER_ID_OPTIONAL = {"TEXT", "CSV", "ODS"};
inline constexpr std::array<std::string_view, 2> FIXED_LOCATIONS = {"MWCE", "MWCD"};

struct Format {
    std::string title;
    long long frequency_khz_min = 0;  // kHz, the form's default range
    long long frequency_khz_max = 0;
    RowBuilder collect = nullptr;
    Writer store = nullptr;
    HeadMaker head = nullptr;
    std::vector<std::string> qth_filter;       // default filters: empty is any
    std::vector<std::string> location_filter;
    std::string filename_suffix;  // may be empty
    UnheldCounter unheld = nullptr;  // none: the file holds every character
};
// Format keys and records in the order the formats are listed: ODS, CSV,
// MWCD, MWCE, TEXT, RKWH, SWB.
using FormatTable = std::vector<std::pair<std::string, Format>>;

// The table, with the MWC DX Loggings' locations (every location but
// "Europe") filled in at the first call.
const FormatTable& formats();
// The record of a key of the table, or null.
const Format* find_format(std::string_view format_key);

// A field of the export form that cannot be used: a title and a message as
// a message box shows them.
class ExportError : public std::runtime_error {
public:
    ExportError(std::string title, std::string message)
        : std::runtime_error(message), title(std::move(title)), message(std::move(message))
    {
    }
    std::string title;
    std::string message;
};

// What the export form shows for a format.
struct Form {
    std::string frequency_khz_min;  // whole kHz as text
    std::string frequency_khz_max;
    std::vector<std::string> qth_filter;
    std::string qth_text;
    std::vector<std::string> location_filter;
    std::string location_text;
    bool location_fixed = false;
    std::string user_id_source;
    bool user_id_optional = false;
    bool have_previous_date = false;  // "Last" and "Next" can be offered
};

// The stored settings of the format (settings: the preference log /
// export_settings) or its defaults; filters given take the place of the
// stored ones, empty lists too. A stored value of the wrong type, not finite
// or not a date counts as missing. std::out_of_range for a key that is not
// in the table.
Form form(const Json& settings, const std::string& format_key,
          const std::optional<std::vector<std::string>>& qth_filter = std::nullopt,
          const std::optional<std::vector<std::string>>& location_filter = std::nullopt);
// The user ID field's text: the stored user ID, else "" for "omit" and
// NO_USER_ID for the other sources.
std::string user_id_text(const Json& settings, const std::string& format_key, const std::string& user_id_source);
// (begin, end) as YYYY-MM-DD for "Full", "Last" and "Next"; none for "User".
// today (YYYY-MM-DD) is the current UTC date when not given. "Last" and
// "Next" without a stored range: std::out_of_range.
std::optional<std::pair<std::string, std::string>> date_range(const Json& settings, const std::string& format_key,
                                                              const std::string& selection,
                                                              const std::optional<std::string>& today = std::nullopt);

// The form's texts read: the frequencies as kHz, the user ID trimmed.
struct Validated {
    double frequency_khz_min = 0;
    double frequency_khz_max = 0;
    std::string user_id;
};
// ExportError "Illegal Input" for the first field that cannot be used: a
// date that is not YYYY-MM-DD, a frequency that is no finite number, no user
// ID (or NO_USER_ID) unless the source is "omit".
Validated validate(const std::string& date_begin, const std::string& date_end, const std::string& frequency_min_text,
                   const std::string& frequency_max_text, const std::string& user_id,
                   const std::string& user_id_source);

// "Any QTH", or the names joined by ", ".
std::string qth_filter_text(const std::vector<std::string>& qth_filter);
// "Any Location"; "All except " and the locations missing when three or
// fewer are; else the names joined by ", ".
std::string location_filter_text(const std::vector<std::string>& location_filter);
// The QTH names the logs use, each once, in order of first use.
const std::vector<std::string>& logbook_qths(const logbook_container::Snapshot& logbook);
// The folder log_export in the program data folder, created when missing.
fs::path default_output_folder();

// What the format's file cannot hold of the logs as they are: the
// characters it leaves out or writes as others, and the logs that hold any.
struct Unheld {
    std::size_t characters = 0;
    std::size_t logs = 0;
    bool operator==(const Unheld&) const = default;
};
// What collect selected: one row per log in frequency order, the QTH
// names (each once, in order of first use) that have no export user name,
// and what the format cannot hold of those logs.
struct Collected {
    std::vector<Row> rows;
    std::vector<std::string> unresolved_qths;
    Unheld unheld;
};
// The warning about the QTHs of an export that have no export user name
// (Collected::unresolved_qths, not empty): the first few named, and how
// many more (user_text::listed).
std::string unresolved_warning(const std::vector<std::string>& unresolved_qths);
// What an export takes and how its rows are made: the logs with
// frequency_khz in [min, max], dated from 00:00:00 UTC of date_begin_str to
// 23:59:59 UTC of date_end_str (valid YYYY-MM-DD texts), of a QTH of
// qth_filter and of a country in a location of location_filter (a log
// without a country passes), with the QTHs' export user names as they are
// when it is made.
struct Selection {
    const Format* format = nullptr;
    log_entry::DateTime begin, end;
    double frequency_khz_min = 0, frequency_khz_max = 0;
    std::set<std::string> qths;       // none: any
    bool by_location = false;
    std::set<std::string> countries;  // of the locations, by_location
    std::string user_id_source, user_id;
    std::map<std::string, std::string> qth_user_ids;  // QTH name -> export user name, by QTH
};
// The selection of an export; it reads the QTH store: GUI thread.
Selection selection(const std::string& format_key, const std::string& date_begin_str, const std::string& date_end_str,
                    double frequency_khz_min, double frequency_khz_max, const std::vector<std::string>& qth_filter,
                    const std::vector<std::string>& location_filter, const std::string& user_id_source,
                    const std::string& user_id);
// The selection's logs of log_list (a snapshot's entries, in channel
// order), each turned into its row: any thread.
Collected collect(const Selection& selection, const std::vector<logbook_container::EntryPtr>& log_list);
// Both in one (GUI thread).
Collected collect(const std::string& format_key, const std::string& date_begin_str, const std::string& date_end_str,
                  double frequency_khz_min, double frequency_khz_max, const std::vector<std::string>& qth_filter,
                  const std::vector<std::string>& location_filter, const std::string& user_id_source,
                  const std::string& user_id, const std::vector<logbook_container::EntryPtr>& log_list);
// "logs_<begin>_<end>", then "_<suffix>" and "_<user ID>" where they apply;
// "/", "\" and control characters of the user ID become "_".
std::string file_name(const std::string& format_key, const std::string& date_begin, const std::string& date_end,
                      const std::string& user_id, const std::string& user_id_source);
// The format's writer with its head: the path written. Throws write_error().
fs::path store(const std::string& format_key, const std::vector<Row>& rows, const fs::path& dest_path);
// The line that tells what the format's file could not hold (Collected::
// unheld), naming the format, what it does with such characters and that
// CSV keeps them; none when it holds everything.
std::optional<std::string> unheld_warning(const std::string& format_key, const Unheld& unheld);
// The export made becomes the format's stored settings (output_folder only
// when given) and the last format; stored with set_pref.
void remember(Json& settings, const std::string& format_key, const std::string& date_begin,
              const std::string& date_end, double frequency_khz_min, double frequency_khz_max,
              const std::string& user_id, const std::string& user_id_source,
              const std::vector<std::string>& qth_filter, const std::vector<std::string>& location_filter,
              const std::optional<std::string>& output_folder = std::nullopt);

// ---- heads and rows (log_export_rows.cpp)

// The frequency as a whole number when it has no fraction, else as it is
// (1593, 1593.5); _frequency_text: its decimal text.
Cell _frequency(const LogEntry& log_entry);
std::string _frequency_text(const LogEntry& log_entry);
// The written language, else the language table's name of the code, else "".
std::string _language_name(const LogEntry& log_entry);

Head head_all();
Row collect_all(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
Head head_mwce();
Row collect_mwce(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
Head head_mwcd();
Row collect_mwcd(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
Head head_txt();
Row collect_txt(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
// The characters of the log that the text file writes as their signs: of
// its texts in the row of collect_txt (the station's cell already holds
// their signs) as store_txt writes them.
std::size_t txt_unheld(const LogEntry& log_entry, const Row& row);
Head head_rkwh();
Row collect_rkwh(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);
Head head_swb();
Row collect_swb(const LogEntry& log_entry, const std::string& user_id, const std::string& user_id_source);

// The MWC DX Loggings' split of a station text: (callsign, the rest).
std::pair<std::string, std::string> callsign_cut(const std::string& station);
// S, I and O of a SINPO of five characters without "-", else "".
std::string sio(const std::string& sinpo);

// ---- the files (log_export_writers.cpp)
// Each builds the whole file in memory and writes it to a temporary file
// beside the target, then renames it; a failure removes the temporary file
// and throws write_error(). The extension is appended to dest_path.

// ExportError "Export Error": "Failed to save exported logs", then the file
// that could not be written and why (the system's reason where it has one).
ExportError write_error(const fs::path& path, const std::exception& cause);

// An OpenDocument spreadsheet (".ods"): one table "Logs", columns as wide as
// their widest estimated text, the head, then the rows; numbers as number
// cells.
fs::path store_odf(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head);
// UTF-8 text (".csv"), cells joined by ","; a cell holding ",", '"', CR or
// LF is quoted (RFC 4180).
fs::path store_csv(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head);
// UTF-8 text (".txt"), one line a row: each cell on one line
// (user_text::one_line: a control character as its sign), the last one
// trimmed first; columns two cells wider than their longest text, counted in
// the cells a fixed-width font draws (user_text::cells).
fs::path store_txt(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head);

// The parts of the ODS package (tests, benchmarks): the text of content.xml,
// and the whole package, which deflates content.xml as it is made.
std::string ods_content(const std::vector<Row>& rows, const std::optional<Head>& head);
std::string ods_package(const std::vector<Row>& rows, const std::optional<Head>& head);
// A column width of the ODS table for its widest estimate (cm): "3.69cm".
std::string ods_column_width(double widest_estimate_cm);
// The characters of a row the ODS file leaves out (every control character
// of C0 but tab, LF and CR, characters XML forbids, bytes that are no UTF-8)
// or writes as others (a CR that is no part of CR LF, a line end there).
std::size_t ods_unheld(const LogEntry& log_entry, const Row& row);
// The cell's text as the widths and the text writer see it.
std::string cell_text(const Cell& cell);

} // namespace log_export
