// What each import method's analysis options dialog consists of (title and
// rows), what it shows first for the stored parameters, and how its entries
// are read back into options or refused with one complaint. No GUI here: the
// PC's option dialogs and the tablet read the same forms.
#pragma once

#include "base/json_value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace analysis_option_forms {

using Value = json_value::Json;
using Choices = std::vector<std::pair<long long, std::string>>;  // (value, button title)

extern const Choices VIDEO_RESOLUTIONS;  // time_interval_ms
extern const Choices FFT_SAMPLES;        // measurements_per_minute, MW and SW
extern const Choices FFT_SAMPLES_FM;     // measurements_per_minute, FM
inline constexpr const char* ERROR_TITLE = "Channel Analysis Configuration: Illegal input";

enum class Kind { choice, contrast, list };

// One row of a dialog; the fields in use depend on the kind.
struct FormItem {
    Kind kind;
    std::string key;                 // choice, list
    std::array<std::string, 3> keys; // contrast: minimum, highlight, maximum
    std::string label;
    std::string name;                // contrast, list: what complaints call it
    const Choices* choices = nullptr;  // choice
    std::size_t fallback = 0;          // choice: index shown for a value not offered
    bool integer = false;              // list: whole kHz only
};

// The form's title; "Analysis Configuration" for a method without a form.
std::string title(std::string_view analysis_type);
// The method's rows in dialog order, or null without a form.
const std::vector<FormItem>* form(std::string_view analysis_type);
// The value a choice row shows for a stored value (null: none stored).
Value choice_value(const FormItem& item, const Value& stored);
// Parameter key -> what the dialog shows first (choice values, entry texts).
Value initial_values(std::string_view analysis_type, const Value& parameters);
// (parameters, none) when every entry is accepted, else (none, complaint
// about the first refused entry).
std::pair<std::optional<Value>, std::optional<std::string>> read(std::string_view analysis_type,
                                                                 const Value& values);

} // namespace analysis_option_forms
