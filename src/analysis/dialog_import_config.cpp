/*
 * Supplies an import dialog with plain functions on JSON records and texts, keeping no state
 * between calls. Button rows, the method pressed first, a default name and the field states are
 * worked out for display; start then takes the entries back in one StartInput. It copies the
 * stored parameters, checks name, QTH and calibration texts in the light of the effective
 * calibration method, and returns at the first refusal, so the caller's mapping is never half
 * changed. On success it gives two records: the mapping to store and the complete parameters for
 * the import.
 */
#include "analysis/dialog_import_config.h"

#include "analysis/analysis_options.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "base/user_text.h"
#include "devices/sdr_calibration.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using M = import_constants::ImportMethod;

namespace dialog_import_config {

// Row and entry order count: first_analysis falls back to the first entry of the first row that is
// not empty. The MW Carriers entry appears just when the feature "mw_carriers" is enabled.
const std::array<std::vector<AnalysisRow>, 2> _ANALYSIS_ROWS = {{
    {{M::CARRIER_10K, "MW 10kHz", nullptr},
     {M::CARRIER_MW, "MW 9+10kHz", nullptr},
     {M::CARRIER_9K, "MW 9kHz Fast", nullptr},
     {M::CARRIER_MW_COUNT, "MW Carriers", "mw_carriers"},
     {M::CARRIER_5K, "SW 5kHz", nullptr}},
    {{M::CARRIER_FM, "FM 100kHz", nullptr},
     {M::CARRIER_FM50, "FM 50kHz", nullptr},
     {M::CARRIER_OIRT, "FM OIRT", nullptr},
     {M::CARRIER_NOAA, "NOAA Weather Radio", nullptr}},
}};

// The order is fixed: start addresses the fields by position, 0 to 4, and the same position picks
// the typed text in field_texts. Known_2 reads both references, Known_1 the first reference and
// the clock deviation, Known_1_abs the first reference alone.
const std::array<CalibrationField, 5> CALIBRATION_FIELDS = {{
    {"calibration_reference1_hz", {"Known_1", "Known_1_abs", "Known_2"}},
    {"calibration_reference2_hz", {"Known_2"}},
    {"calibration_sdr_clock_deviation", {"Known_1"}},
    {"calibration_manual_deviation_absolute", {"Manual"}},
    {"calibration_manual_deviation_linear", {"Manual"}},
}};

const std::array<const char*, 7> CARRIED_KEYS = {"calibration_preset_name",
                                                 "calibration_method",
                                                 "calibration_reference1_hz",
                                                 "calibration_reference2_hz",
                                                 "calibration_sdr_clock_deviation",
                                                 "calibration_manual_deviation_absolute",
                                                 "calibration_manual_deviation_linear"};

namespace {

constexpr double kDeviationMin = 0.9;
constexpr double kDeviationMax = 1.1;

// Gives the text a value field shows. A whole float keeps its decimal point, so a stored 1.0 shows
// as 1.0 and not as 1; a stored string passes unchanged, and null or other types give an empty
// text.
std::string number_text(const Record& value)
{
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float()) {
        std::string text = fmt::format("{}", value.get<double>());
        if (text.find_first_of(".eni") == std::string::npos)
            text += ".0";
        return text;
    }
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool reads(const CalibrationField& field, const std::string& method)
{
    return std::find(field.methods.begin(), field.methods.end(), method) != field.methods.end();
}

// Turns a missing or unknown stored method into the first of METHODS, so the field display and
// start work from the same method.
std::string effective_method(const Record& method_parameters)
{
    return sdr_calibration::METHODS[calibration_method_index(method_parameters)].first;
}

} // namespace

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Signs, blanks, points and the empty text are refused, so the result is never negative; leading
// zeros are accepted, "007" gives 7.
std::optional<long long> parse_digits(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 9223372036854775808 is one above the long long maximum and
    // sets ec, thus none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Offered offered_analyses(const std::function<bool(const std::string&)>& enabled)
{
    Offered rows;
    for (std::size_t r = 0; r < _ANALYSIS_ROWS.size(); ++r)
        for (const auto& entry : _ANALYSIS_ROWS[r])
            if (!entry.beta_feature || enabled(entry.beta_feature))
                rows[r].emplace_back(entry.method, entry.title);
    return rows;
}

// Settles the method in two steps: the band may replace the stored method, then the result must be
// among the offered ones. A stored CARRIER_MW_COUNT survives the MW band but, with its feature
// off, is not offered and becomes CARRIER_10K, the first entry.
std::string first_analysis(const std::optional<std::string>& stored_method, const std::string& broadcast_band,
                           bool default_config_mode, const Offered& offered)
{
    std::string method = stored_method.value_or(M::CARRIER_10K);
    const auto keep_or = [&method](std::initializer_list<const char*> kept, const char* otherwise) {
        if (std::none_of(kept.begin(), kept.end(), [&method](const char* m) { return method == m; }))
            method = otherwise;
    };
    if (!default_config_mode) {
        if (broadcast_band == "MW")
            keep_or({M::CARRIER_10K, M::CARRIER_9K, M::CARRIER_MW, M::CARRIER_MW_COUNT}, M::CARRIER_10K);
        else if (broadcast_band == "SW")
            method = M::CARRIER_5K;
        else if (broadcast_band == "FM")
            keep_or({M::CARRIER_FM, M::CARRIER_FM50}, M::CARRIER_FM);
        else if (broadcast_band == "OIRT")
            method = M::CARRIER_OIRT;
        else if (broadcast_band == "NOAA")
            keep_or({M::CARRIER_FM, M::CARRIER_NOAA}, M::CARRIER_NOAA);
    }
    for (const auto& row : offered)
        for (const auto& [m, title] : row)
            if (m == method)
                return method;
    for (const auto& row : offered)
        if (!row.empty())
            return row.front().first;
    return method;
}

std::optional<std::string> name_length_message(const std::string& name)
{
    if (name.size() + 4 <= import_generator::DOCUMENT_NAME_MAX)
        return std::nullopt;
    return fmt::format("The name is too long: a file name may hold at most {} bytes, \".orl\" included.",
                       import_generator::DOCUMENT_NAME_MAX);
}

// A stored null also replaces its default, since the key counts and not the value. An unknown
// method starts from an empty object, and a stored value that is not an object leaves the defaults
// alone.
Record complete_parameters(const std::string& method, const Record& stored)
{
    const Record& defaults = import_constants::DefaultParameters();
    Record merged = defaults.contains(method) ? defaults.at(method) : Record::object();
    const auto& never_stored = import_constants::DoNotSaveParameterKeys;
    if (stored.is_object())
        for (const auto& [key, value] : stored.items())
            if (std::find(never_stored.begin(), never_stored.end(), key) == never_stored.end())
                merged[key] = value;
    return merged;
}

std::string default_name(const import_generator::FileList& recordings, const Record& method_parameters)
{
    Record parameters = method_parameters;
    parameters.erase("orl_name");
    return import_generator::analysis_file_path(recordings, parameters).stem().string();
}

// Normalises the text first, then refuses in this order: empty, control character, illegal
// character or final dot, length, existing file. The name returned carries no extension.
std::pair<std::optional<std::string>, std::string>
get_name(const std::string& text, const import_generator::FileList& recordings, const Record& method_parameters)
{
    std::string name = trim(text);
    // One extension in any letter case is dropped, then the blanks before it: " Test .ORL "
    // becomes "Test". A bare ".orl" ends empty and is refused below.
    if (name.size() >= 4 && helpers::lower(name.substr(name.size() - 4)) == ".orl") {
        name.resize(name.size() - 4);
        // With nothing left, find_last_not_of gives npos, and npos + 1 wraps to 0, which yields
        // the empty name.
        name = name.substr(0, name.find_last_not_of(" \t\r\n\f\v") + 1);
    }
    if (name.empty())
        return {std::nullopt, "Please enter a name for the analysis file."};
    if (auto control = import_generator::control_character_in(name))
        return {std::nullopt, "The name must not contain " + *control + "."};
    const bool illegal = std::any_of(name.begin(), name.end(), [](char c) {
        return std::find(std::begin(_ILLEGAL_NAME_CHARACTERS), std::end(_ILLEGAL_NAME_CHARACTERS), c)
               != std::end(_ILLEGAL_NAME_CHARACTERS);
    });
    if (illegal || name.back() == '.') {
        std::string message = "The name must not contain any of  ";
        for (std::size_t i = 0; i < std::size(_ILLEGAL_NAME_CHARACTERS); ++i)
            message += (i ? " " : "") + std::string(1, _ILLEGAL_NAME_CHARACTERS[i]);
        return {std::nullopt, message + "  or end with a dot."};
    }
    if (auto message = name_length_message(name))
        return {std::nullopt, *message};
    Record parameters = method_parameters;
    parameters["orl_name"] = name;
    const fs::path path = import_generator::analysis_file_path(recordings, parameters);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    // The error_code keeps a failed lookup from throwing.
    if (fs::exists(fs::symlink_status(path, ec)))
        return {std::nullopt, user_text::isolated(path.filename().string()) + " already exists in\n" +
                                  path.parent_path().string() + "\n\nPlease choose another name."};
    return {name, ""};
}

std::size_t calibration_method_index(const Record& method_parameters)
{
    const Record method = method_parameters.value("calibration_method", Record());
    for (std::size_t i = 0; i < std::size(sdr_calibration::METHODS); ++i)
        if (method.is_string() && method.get<std::string>() == sdr_calibration::METHODS[i].first)
            return i;
    return 0;
}

// Fields the method does not read stay empty and disabled. With a preset chosen, the fields that
// are read show their values but are disabled too.
std::array<FieldState, 5> calibration_field_states(const Record& method_parameters)
{
    const std::string method = effective_method(method_parameters);
    const bool preset = !method_parameters.value("calibration_preset_name", Record()).is_null();
    std::array<FieldState, 5> states;
    for (std::size_t i = 0; i < CALIBRATION_FIELDS.size(); ++i)
        if (reads(CALIBRATION_FIELDS[i], method)) {
            states[i].text = number_text(method_parameters.value(CALIBRATION_FIELDS[i].key, Record()));
            states[i].enabled = !preset;
        }
    return states;
}

void propagate_calibration_settings(Record& import_parameters, const std::string& selected)
{
    if (!import_parameters.contains(selected))
        return;
    const Record source = import_parameters.at(selected);
    // Methods without a record are skipped, not created. A key missing in the source is written as
    // null, so that an older value of the other method does not survive.
    for (const auto& method : analysis_options::same_band(selected))
        if (method != selected && import_parameters.contains(method))
            for (const char* key : CARRIED_KEYS)
                import_parameters[method][key] = source.value(key, Record());
}

// Works on copies of the input. The name is checked first, then the QTH, then the fields the
// method reads, where the clock deviation comes before reference 2; this order decides which
// refusal is seen when several entries are wrong.
std::pair<std::optional<StartResult>, std::optional<Refusal>> start(const StartInput& input)
{
    const auto refuse = [](std::string title, std::string text) {
        return std::pair<std::optional<StartResult>, std::optional<Refusal>>{
            std::nullopt, Refusal{std::move(title), std::move(text)}};
    };
    Record parameters = input.import_parameters;
    Record method_record = parameters.value(input.selected_analysis, Record::object());
    const std::string method = effective_method(method_record);
    // Stores the effective method, so that an unknown one is replaced in the stored mapping and in
    // the record too.
    method_record["calibration_method"] = method;

    std::optional<std::string> orl_name;
    if (!input.default_config_mode && input.recordings) {
        auto [name, message] =
            get_name(input.name_text, *input.recordings, complete_parameters(input.selected_analysis, method_record));
        if (!name)
            return refuse("Analysis File Name", message);
        orl_name = name;
    }
    if (!input.location)
        return refuse("QTH not set", "Please define the RX QTH for this recording.");

    const auto text = [&input](std::size_t i) { return trim(input.field_texts[i]); };
    if (reads(CALIBRATION_FIELDS[0], method)) {
        const auto value = parse_digits(text(0));
        if (!value)
            return refuse("Illegal Input", "Calibration reference #1 must be integer value.");
        method_record[CALIBRATION_FIELDS[0].key] = *value;
    }
    if (reads(CALIBRATION_FIELDS[2], method)) {
        const std::string t = text(2);
        const auto value = helpers::to_real(t);
        // The isfinite test is needed beside the range test because NaN makes both comparisons
        // false and would pass as in range.
        if (!value || !std::isfinite(*value) || *value < kDeviationMin || *value > kDeviationMax)
            return refuse("Illegal Input", "SDR Clock Deviation must be real value (0.9--1.1).");
        method_record[CALIBRATION_FIELDS[2].key] = *value;
    }
    if (reads(CALIBRATION_FIELDS[1], method)) {
        const auto value = parse_digits(text(1));
        if (!value)
            return refuse("Illegal Input", "Calibration reference #2 must be integer value.");
        method_record[CALIBRATION_FIELDS[1].key] = *value;
    }
    if (method == "Manual") {
        Record manual = {{CALIBRATION_FIELDS[3].key, text(3)}, {CALIBRATION_FIELDS[4].key, text(4)}};
        if (auto message = sdr_calibration::validate_manual_deviations(manual))
            return refuse("Illegal Input", *message);
        // Both dereferences rely on validate_manual_deviations having refused texts that to_real
        // cannot read.
        method_record[CALIBRATION_FIELDS[3].key] = *helpers::to_real(text(3));
        method_record[CALIBRATION_FIELDS[4].key] = *helpers::to_real(text(4));
    }

    StartResult result;
    // Built after the checks, so the typed values lie over the defaults. Keys added below go into
    // this record alone and do not reach the stored method parameters.
    Record record = complete_parameters(input.selected_analysis, method_record);
    if (!parameters.contains("advanced_settings"))
        parameters["advanced_settings"] = import_constants::import_advanced_settings();
    record["advanced_settings"] = parameters["advanced_settings"];
    record["iq_channel_selection"] = input.iq_channel_selection;
    record["command"] = input.selected_analysis;
    if (!input.default_config_mode) {
        record["import_path"] = input.import_path;
        record["import_file_list"] = input.import_file_list;
        record["orl_name"] = orl_name ? Record(*orl_name) : Record();
    }
    record["qth_name"] = input.location->name;
    record["qth_locator"] = input.location->locator;
    record["qth_uuid"] = input.location->uuid;

    parameters[input.selected_analysis] = method_record;
    parameters["import_method"] = input.selected_analysis;
    // Must follow the assignment of method_record, as the values are read back from the mapping.
    propagate_calibration_settings(parameters, input.selected_analysis);
    result.import_parameters = std::move(parameters);
    result.record = std::move(record);
    return {std::move(result), std::nullopt};
}

} // namespace dialog_import_config
