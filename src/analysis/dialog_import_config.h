// The import configuration, without a screen: the analyses offered and the
// one pressed first, the analysis document name and its checks, the
// calibration fields, and Start: every entry checked first, then the import
// parameters record and the new "import"/"parameters" mapping.
#pragma once

#include "analysis/import_generator.h"

#include "base/json_value.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dialog_import_config {

using Record = json_value::Json;

struct AnalysisRow {
    const char* method;
    const char* title;
    const char* beta_feature; // null: always offered
};
// The two rows of analysis buttons.
extern const std::array<std::vector<AnalysisRow>, 2> _ANALYSIS_ROWS;

using Offered = std::array<std::vector<std::pair<std::string, std::string>>, 2>; // (method, title)
// The rows without the entries whose beta feature `enabled` refuses.
Offered offered_analyses(const std::function<bool(const std::string&)>& enabled);

// The method pressed first: the stored one, overridden by the selection's band
// (not in default-configuration mode), else the first offered.
std::string first_analysis(const std::optional<std::string>& stored_method, const std::string& broadcast_band,
                           bool default_config_mode, const Offered& offered);

inline constexpr char _ILLEGAL_NAME_CHARACTERS[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|'};
// The complaint about a name too long for a document name with ".orl"
// (import_generator::DOCUMENT_NAME_MAX), or none.
std::optional<std::string> name_length_message(const std::string& name);

// A method's stored record laid over its defaults; the keys the preferences
// never store (analysis name, FFT sizes ...) come from the defaults only.
Record complete_parameters(const std::string& method, const Record& stored);

// The document name the import would choose itself, without extension.
std::string default_name(const import_generator::FileList& recordings, const Record& method_parameters);

// (name, "") or (none, message) for the text of the name box.
std::pair<std::optional<std::string>, std::string>
get_name(const std::string& text, const import_generator::FileList& recordings, const Record& method_parameters);

// Position of a calibration method among sdr_calibration::METHODS; an
// unknown method counts as OFF.
std::size_t calibration_method_index(const Record& method_parameters);

struct CalibrationField {
    const char* key;
    std::vector<const char*> methods; // methods that read it
};
// Reference 1, Reference 2, Clock Deviation, Deviation Abs, Deviation Lin.
extern const std::array<CalibrationField, 5> CALIBRATION_FIELDS;
// The carried calibration keys, in order.
extern const std::array<const char*, 7> CARRIED_KEYS;

struct FieldState {
    std::string text;
    bool enabled = false;
};
// What the five value fields show for a method's record.
std::array<FieldState, 5> calibration_field_states(const Record& method_parameters);

// Copies the carried calibration keys of `selected` to the other methods of its band.
void propagate_calibration_settings(Record& import_parameters, const std::string& selected);

struct Location {
    std::string uuid, name, locator;
};

struct StartInput {
    bool default_config_mode = false;
    std::string selected_analysis;
    Record import_parameters;                             // the whole mapping
    std::optional<import_generator::FileList> recordings; // scanned recordings, or none
    std::string name_text;
    std::optional<Location> location;       // none: unknown or deleted
    std::array<std::string, 5> field_texts; // the calibration fields
    std::string iq_channel_selection;
    std::string import_path;
    std::vector<std::string> import_file_list;
};

struct StartResult {
    Record import_parameters; // to be stored as "import"/"parameters"
    Record record;            // the import parameters handed on
};
struct Refusal {
    std::string title, text;
};

// Checks every entry; on success the new mapping and the record, else the
// first refusal (nothing changed).
std::pair<std::optional<StartResult>, std::optional<Refusal>> start(const StartInput& input);

// Whole number of digits only, within 64 bits; none otherwise.
std::optional<long long> parse_digits(const std::string& text);
// Text without white space round it.
std::string trim(const std::string& text);

} // namespace dialog_import_config
