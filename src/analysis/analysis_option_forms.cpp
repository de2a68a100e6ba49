/*
 * Describes the configuration form of each import method as rows of data and converts between
 * stored parameters and form contents. _FORMS ties a method to its title and rows; initial_values
 * walks the rows to turn parameters into what the form shows, and read walks the same rows to
 * check the entries and turn them back into parameters. Both switch on the row's kind, so a new
 * kind needs a branch in each. The rows and choice lists are shared constants that the functions
 * only read.
 */
#include "analysis/analysis_option_forms.h"

#include "base/helpers_numbers.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/user_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace analysis_option_forms {

namespace {

using import_constants::ImportMethod;

// The first item of a comma list that reads as a number but not a finite one
// ("inf", "nan", "1e999"), trimmed; none when there is none.
std::optional<std::string> first_infinite_item(const std::string& text)
{
    // The bound includes text.size() so that an empty item after a final comma is still visited;
    // start then moves past the end and the loop stops. For "5,inf" the items are "5" and "inf",
    // and the second is returned.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const auto first = item.find_first_not_of(" \t\r\n\f\v");
        if (first != std::string::npos) {
            const std::string trimmed = item.substr(first, item.find_last_not_of(" \t\r\n\f\v") - first + 1);
            const auto value = helpers::to_real(trimmed);
            if (value && !std::isfinite(*value))
                return trimmed;
        }
        start = comma + 1;
    }
    return std::nullopt;
}

Choices make_samples(long long first, long long step, int count)
{
    Choices c;
    for (int i = 0; i < count; ++i)
        c.emplace_back(first + i * step, std::to_string(first + i * step));
    return c;
}

FormItem _resolution()
{
    FormItem item{Kind::choice, "time_interval_ms", {}, "Video Resolution (Seconds per line in highest zoom level):", "",
                  &VIDEO_RESOLUTIONS, 2, false};
    return item;
}

// The item keeps the address of `choices`, so the list passed in must outlive the form; the calls
// in _FORMS pass namespace-level constants.
FormItem _samples(const Choices& choices, std::size_t fallback)
{
    return FormItem{Kind::choice, "measurements_per_minute", {},
                    "FFT samples per minute (more samples = better quality + more processing time):", "", &choices,
                    fallback, false};
}

// The keys must stay in the order minimum, highlight, maximum, because read pairs them by index
// with its words and its order check. `name` is appended to complaints as it is, hence the leading
// space in " 9k", which gives "Contrast Min 9k".
FormItem _contrast(const std::string& band, const std::string& label = "Default Contrast:",
                   const std::string& name = "")
{
    return FormItem{Kind::contrast,
                    "",
                    {"contrast_minimum_" + band, "contrast_highlight_" + band, "contrast_maximum_" + band},
                    label,
                    name,
                    nullptr,
                    0,
                    false};
}

// The true at the end is the integer flag: read then accepts whole numbers for this list, whereas
// _off_channel passes false and takes reals.
FormItem _hidden(const std::string& band, const std::string& label = "Hidden channels (kHz, comma sep):",
                 const std::string& name = "Hidden channels")
{
    return FormItem{Kind::list, "hidden_channels_" + band + "_khz", {}, label, name, nullptr, 0, true};
}

FormItem _off_channel()
{
    return FormItem{Kind::list, "off_channel_includes_khz", {}, "Included off-channel stations (comma sep):",
                    "Included off-channel stations", nullptr, 0, false};
}

struct Form {
    std::string title;
    const std::vector<FormItem>* rows;
};

// Built on the first call. The map holds pointers to static row vectors, and several methods share
// one: a change to `fm` shows in four forms, a change to `mw` in two.
const std::map<std::string, Form, std::less<>>& _FORMS()
{
    static const std::vector<FormItem> mw10{_resolution(), _samples(FFT_SAMPLES, 4), _contrast("10k"), _hidden("10k"),
                                            _off_channel()};
    static const std::vector<FormItem> mw9{_resolution(), _samples(FFT_SAMPLES, 4), _contrast("9k"), _hidden("9k"),
                                           _off_channel()};
    // Both bands appear in one form. Their keys carry the band, as in contrast_minimum_9k and
    // contrast_minimum_10k, so they do not collide and are the same keys the single-band forms
    // use.
    static const std::vector<FormItem> mw{
        _resolution(),
        _samples(FFT_SAMPLES, 4),
        _contrast("9k", "Default Contrast 9k:", " 9k"),
        _hidden("9k", "Hidden channels in 9k analysis (kHz, comma sep):", "Hidden channels in 9kHz Analysis"),
        _contrast("10k", "Default Contrast 10k:", " 10k"),
        _hidden("10k", "Hidden channels in 10k analysis (kHz, comma sep):", "Hidden channels in 10kHz Analysis"),
        _off_channel()};
    static const std::vector<FormItem> sw{_resolution(), _samples(FFT_SAMPLES, 4), _contrast("sw")};
    static const std::vector<FormItem> fm{_resolution(), _samples(FFT_SAMPLES_FM, 3), _contrast("fm")};
    static const std::map<std::string, Form, std::less<>> forms{
        {ImportMethod::CARRIER_10K, {"MW 10kHz Channel Analysis Configuration", &mw10}},
        {ImportMethod::CARRIER_9K, {"MW 9kHz Channel Analysis Configuration", &mw9}},
        {ImportMethod::CARRIER_MW, {"MW 9+10kHz Channel Analysis Configuration", &mw}},
        {ImportMethod::CARRIER_MW_COUNT, {"MW Carriers Channel Analysis Configuration", &mw}},
        {ImportMethod::CARRIER_5K, {"SW 5kHz Channel Analysis Configuration", &sw}},
        {ImportMethod::CARRIER_FM, {"FM 100kHz Channel Analysis Configuration", &fm}},
        {ImportMethod::CARRIER_FM50, {"FM 50kHz Channel Analysis Configuration", &fm}},
        {ImportMethod::CARRIER_NOAA, {"FM NOAA Weather Radio Channel Analysis Configuration", &fm}},
        {ImportMethod::CARRIER_OIRT, {"FM OIRT Channel Analysis Configuration", &fm}},
    };
    return forms;
}

// Numbers compare by value (7500 == 7500.0); texts, flags and null never
// equal a choice.
bool equals_choice(const Value& v, long long choice)
{
    if (v.is_number_integer())
        return v.get<long long>() == choice;
    // The choices are small whole numbers, so the cast to double is exact and equality is a sound
    // test.
    if (v.is_number_float())
        return v.get<double>() == static_cast<double>(choice);
    return false;
}

// A stored value as the entry shows it: a text as it is, an integer in
// decimal, a real in its shortest round-trip form.
std::string as_text(const Value& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return v.dump();
    if (v.is_number_float())
        return json_writer::format_real(v.get<double>());
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    // A stored null becomes a visible word, not an empty entry. In a contrast field, read then
    // refuses it because it is not made of digits.
    if (v.is_null())
        return "None";
    return v.dump();
}

std::string strip(const std::string& s)
{
    const char* blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Returns a reference into `values`, so the result must not outlive it. A missing key and a stored
// null look alike here; callers that need to tell them apart ask contains as well.
const Value& value_of(const Value& values, const std::string& key)
{
    static const Value none;
    if (!values.is_object())
        return none;
    const auto it = values.find(key);
    return it == values.end() ? none : *it;
}

std::string trim_colons(std::string label)
{
    while (!label.empty() && label.back() == ':')
        label.pop_back();
    return label;
}

} // namespace

// The numbers are milliseconds and the texts seconds. _resolution names its default by index, 2
// for 7500, so inserting or reordering items here moves the default.
const Choices VIDEO_RESOLUTIONS{{15000, "15s"}, {10000, "10s"}, {7500, "7.5s"}, {5000, "5s"}, {2500, "2.5s"}};
// Gives 24, 48 and so on up to 240. The forms use index 4 as the default, which is 24 + 4 * 24 =
// 120.
const Choices FFT_SAMPLES = make_samples(24, 24, 10);
// Gives 240 to 960 in steps of 120; the default index 3 is 240 + 3 * 120 = 600.
const Choices FFT_SAMPLES_FM = make_samples(240, 120, 7);

std::string title(std::string_view analysis_type)
{
    const auto it = _FORMS().find(analysis_type);
    return it == _FORMS().end() ? "Analysis Configuration" : it->second.title;
}

// An unknown type gives a null pointer. initial_values and read both treat that as a form without
// rows and return an empty object, read without a complaint.
const std::vector<FormItem>* form(std::string_view analysis_type)
{
    const auto it = _FORMS().find(analysis_type);
    return it == _FORMS().end() ? nullptr : it->second.rows;
}

// Returns the stored value itself on a match, so 7500.0 stays a real. A missing value arrives as
// null, matches nothing and gets the default, as does one no longer offered, such as 100 samples.
// Valid for choice rows only, since other kinds have no list to point to.
Value choice_value(const FormItem& item, const Value& stored)
{
    for (const auto& choice : *item.choices)
        if (equals_choice(stored, choice.first))
            return stored;
    return (*item.choices)[item.fallback].first;
}

Value initial_values(std::string_view analysis_type, const Value& parameters)
{
    Value shown = Value::object();
    const auto* rows = form(analysis_type);
    if (!rows)
        return shown;
    for (const auto& row : *rows) {
        switch (row.kind) {
        case Kind::choice:
            shown[row.key] = choice_value(row, value_of(parameters, row.key));
            break;
        case Kind::contrast:
            // A missing level is shown as an empty entry, with no default put in its place; read
            // refuses it until a number is entered.
            for (const auto& key : row.keys) {
                const Value& v = value_of(parameters, key);
                const bool present = parameters.is_object() && parameters.contains(key);
                shown[key] = present ? as_text(v) : "";
            }
            break;
        case Kind::list: {
            // Joined without blanks, in the comma form read takes apart again: [530, 540.5]
            // becomes "530,540.5". Anything but an array leaves the entry empty.
            std::string joined;
            const Value& v = value_of(parameters, row.key);
            if (v.is_array())
                for (const auto& x : v)
                    joined += (joined.empty() ? "" : ",") + as_text(x);
            shown[row.key] = joined;
            break;
        }
        }
    }
    return shown;
}

// Exactly one half of the pair is set: the complete parameters, or the complaint about the first
// bad row. A refusal drops the rows already converted, so a caller never receives a partial set.
std::pair<std::optional<Value>, std::optional<std::string>> read(std::string_view analysis_type, const Value& values)
{
    Value parameters = Value::object();
    const auto* rows = form(analysis_type);
    if (!rows)
        return {parameters, std::nullopt};
    const auto refuse = [](std::string complaint) {
        return std::pair<std::optional<Value>, std::optional<std::string>>{std::nullopt, std::move(complaint)};
    };
    for (const auto& row : *rows) {
        switch (row.kind) {
        case Kind::choice: {
            const Value& v = value_of(values, row.key);
            // Checked again although the form offers buttons, because `values` may hold anything;
            // a missing key arrives as null and is refused.
            const bool offered = std::any_of(row.choices->begin(), row.choices->end(),
                                             [&](const auto& c) { return equals_choice(v, c.first); });
            if (!offered)
                return refuse("\"" + trim_colons(row.label) + "\" must be one of the buttons offered.");
            parameters[row.key] = v;
            break;
        }
        case Kind::contrast: {
            static const char* words[3] = {"Min", "Highlight", "Max"};
            long long levels[3] = {};
            for (int i = 0; i < 3; ++i) {
                const Value& v = value_of(values, row.keys[static_cast<std::size_t>(i)]);
                const std::string entry = strip(v.is_null() && !values.contains(row.keys[static_cast<std::size_t>(i)])
                                                    ? std::string()
                                                    : as_text(v));
                // Digits alone are allowed, so "-5", "+5" and "7.5" are refused while " 70 "
                // passes after strip. The test is needed because from_chars would accept a minus
                // sign.
                const bool digits = !entry.empty() && std::all_of(entry.begin(), entry.end(), [](char c) {
                    return c >= '0' && c <= '9';
                });
                // Beyond 64 bits no contrast makes sense: refused like any non-number.
                const auto [end, ec] =
                    digits ? std::from_chars(entry.data(), entry.data() + entry.size(), levels[i])
                           : std::from_chars_result{nullptr, std::errc::invalid_argument};
                if (!digits || ec != std::errc() || end != entry.data() + entry.size())
                    return refuse("\"Contrast " + std::string(words[i]) + row.name + "\" must be an integer value.");
            }
            // Both comparisons are strict: 10, 20, 30 passes, while 10, 10, 30 is refused. It runs
            // after the loop, as it needs the three levels parsed.
            if (!(levels[0] < levels[1] && levels[1] < levels[2]))
                return refuse("Contrast" + row.name + " must be Min < Highlight < Max.");
            for (int i = 0; i < 3; ++i)
                parameters[row.keys[static_cast<std::size_t>(i)]] = levels[i];
            break;
        }
        case Kind::list: {
            const Value& v = value_of(values, row.key);
            const bool present = values.is_object() && values.contains(row.key);
            const std::string entry = present ? as_text(v) : "";
            if (row.integer) {
                auto result = helpers::extract_csv_integer(entry, row.name);
                if (!result.success)
                    return refuse(result.message);
                // The list is stored in ascending order whatever order was typed: "540,530"
                // becomes [530, 540].
                std::sort(result.values.begin(), result.values.end());
                parameters[row.key] = result.values;
            } else {
                auto result = helpers::extract_csv_real(entry, row.name);
                if (!result.success)
                    return refuse(result.message);
                // This has to precede the sort, since a NaN breaks the ordering std::sort
                // requires. JSON also has no form for infinity or NaN, so such a value could not
                // be stored. For "530,1e999" the complaint names "1e999".
                if (auto item = first_infinite_item(entry))
                    return refuse("Input " + user_text::quoted(*item) + " in " + row.name + " is not an integer or real value");
                std::sort(result.values.begin(), result.values.end());
                parameters[row.key] = result.values;
            }
            break;
        }
        }
    }
    return {parameters, std::nullopt};
}

} // namespace analysis_option_forms
