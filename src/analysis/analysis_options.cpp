/*
 * Ties import methods to a band and an option dialog through one fixed table, and moves their
 * options in and out of preference "import"/"parameters". A change to one method's entry goes
 * through propagate(), which hands the shared keys to the rest of the band; store_options() and
 * the callback given to a dialog both take this path. store_options() then saves the preferences,
 * while the dialog path stops at set_pref. A dialog has to be in the registry before show_dialog()
 * asks for it.
 */
#include "analysis/analysis_options.h"

#include "base/import_constants.h"
#include "base/preferences.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace analysis_options {

namespace {

using import_constants::ImportMethod;

// Band and dialog are independent: the FM, OIRT and NOAA rows open the same dialog, yet OIRT and
// NOAA are each alone in their band and so pass their options to no other method.
struct BandEntry {
    const char* method;
    const char* band;
    const char* dialog;
};

// Methods with a band and an option dialog, in table order.
constexpr BandEntry _BANDS[] = {
    {ImportMethod::CARRIER_10K, "MW", "import_dialog_f10k"},
    {ImportMethod::CARRIER_MW, "MW", "import_dialog_fmw"},
    {ImportMethod::CARRIER_MW_COUNT, "MW", "import_dialog_fmw"},
    {ImportMethod::CARRIER_9K, "MW", "import_dialog_f9k"},
    {ImportMethod::CARRIER_5K, "SW", "import_dialog_f5k"},
    {ImportMethod::CARRIER_FM, "FM", "import_dialog_ffm"},
    {ImportMethod::CARRIER_FM50, "FM", "import_dialog_ffm"},
    {ImportMethod::CARRIER_OIRT, "OIRT", "import_dialog_ffm"},
    {ImportMethod::CARRIER_NOAA, "NOAA", "import_dialog_ffm"},
};

// The pointer leads into the constant table, so callers may keep it; null stands for a method
// without band and dialog.
const BandEntry* find(std::string_view analysis_type)
{
    for (const auto& entry : _BANDS)
        if (analysis_type == entry.method)
            return &entry;
    return nullptr;
}

// A local static is built on first use, so a dialog may register itself during static
// initialization of another source, whatever the order.
std::map<std::string, DialogOpener>& dialogs()
{
    static std::map<std::string, DialogOpener> registry;
    return registry;
}

// A null entry counts as missing. Any other value passes, even one that is no object, so callers
// that need an object test for that themselves.
bool has_entry(const Value& parameters, std::string_view method)
{
    if (!parameters.is_object())
        return false;
    const auto it = parameters.find(std::string(method));
    return it != parameters.end() && !it->is_null();
}

} // namespace

const std::vector<std::string>& OPTION_KEYS()
{
    static const std::vector<std::string> keys(import_constants::AnalysisOptionKeys.begin(),
                                               import_constants::AnalysisOptionKeys.end());
    return keys;
}

bool has_options(std::string_view analysis_type)
{
    return find(analysis_type) != nullptr;
}

std::optional<std::string> band(std::string_view analysis_type)
{
    const BandEntry* entry = find(analysis_type);
    return entry ? std::optional<std::string>(entry->band) : std::nullopt;
}

std::vector<std::string> same_band(std::string_view analysis_type)
{
    std::vector<std::string> methods;
    const auto own = band(analysis_type);
    if (!own)
        return methods;
    for (const auto& entry : _BANDS)
        if (*own == entry.band)
            methods.emplace_back(entry.method);
    return methods;
}

std::optional<std::string> _dialog_module(std::string_view analysis_type)
{
    const BandEntry* entry = find(analysis_type);
    return entry ? std::optional<std::string>(entry->dialog) : std::nullopt;
}

Value get_options(std::string_view analysis_type)
{
    Value answer = Value::object();
    const Value& all_defaults = import_constants::DefaultParameters();
    const auto defaults = all_defaults.find(std::string(analysis_type));
    if (defaults == all_defaults.end())
        return answer;
    const Value stored = preferences::get_pref("import", "parameters");
    Value entry = Value::object();
    // An entry that is no object is treated as empty, which leaves the answer empty too.
    if (has_entry(stored, analysis_type) && stored[std::string(analysis_type)].is_object())
        entry = stored[std::string(analysis_type)];
    for (const auto& key : OPTION_KEYS())
        if (defaults->contains(key) && entry.contains(key))
            answer[key] = entry[key];
    return answer;
}

void propagate(Value& parameters, std::string_view analysis_type)
{
    if (!has_entry(parameters, analysis_type))
        return;
    // A copy, so that writing to other entries of the same mapping cannot touch what is being
    // passed on.
    const Value source = parameters[std::string(analysis_type)];
    if (!source.is_object())
        return;
    for (const auto& method : same_band(analysis_type)) {
        if (method == analysis_type || !has_entry(parameters, method))
            continue;
        Value& target = parameters[method];
        if (!target.is_object())
            continue;
        for (const auto key : SHARED_KEYS) {
            const std::string k(key);
            // Keys are overwritten but not added: a new time_interval_ms reaches a method of the
            // band only if its entry already has that key.
            if (source.contains(k) && target.contains(k))
                target[k] = source[k];
        }
    }
}

bool store_options(std::string_view analysis_type, const Value& options)
{
    if (!options.is_object())
        throw std::invalid_argument("options must be a mapping");
    Value mapping = preferences::get_pref("import", "parameters");
    if (!has_entry(mapping, analysis_type))
        return false;
    Value& entry = mapping[std::string(analysis_type)];
    // A merge: keys that options does not name keep their stored value.
    for (const auto& [key, value] : options.items())
        entry[key] = value;
    propagate(mapping, analysis_type);
    preferences::set_pref("import", "parameters", mapping);
    preferences::save_pref();
    return true;
}

void register_dialog(const std::string& dialog_module, DialogOpener opener)
{
    dialogs()[dialog_module] = std::move(opener);
}

bool show_dialog(std::string_view analysis_type, Value* parameters, std::function<void()> closed_callback)
{
    const auto module = _dialog_module(analysis_type);
    if (!module)
        return false;
    // The caller's mapping, or this call's own, kept alive until the dialog closes.
    std::shared_ptr<Value> own;
    if (!parameters) {
        own = std::make_shared<Value>(preferences::get_pref("import", "parameters"));
        parameters = own.get();
    }
    // An owned copy, because the callback outlives this call and the caller's string_view may not.
    const std::string method(analysis_type);
    if (!has_entry(*parameters, method))
        return false;
    const auto opener = dialogs().find(*module);
    if (opener == dialogs().end())
        throw std::logic_error("option dialog " + *module + " is not available");

    // Capturing own keeps the mapping alive that parameters points into; without it the pointer
    // would dangle once this function returns with the dialog still open.
    auto on_dialog_closed = [parameters, own, method, closed_callback = std::move(closed_callback)]() {
        // Comes before the comparison below, which would otherwise miss the entries of the other
        // methods in the band.
        propagate(*parameters, method);
        if (own) {
            preferences::set_pref("import", "parameters", *own);
        } else {
            // The edited entries count in the preferences at once, whoever
            // holds the mapping: the method's entry and its band's.
            Value stored = preferences::get_pref("import", "parameters");
            bool changed = false;
            // Entry by entry, so unsaved changes the caller made to methods outside the band stay
            // out of the preferences.
            for (const auto& m : same_band(method))
                if (has_entry(stored, m) && has_entry(*parameters, m) && stored[m] != (*parameters)[m]) {
                    stored[m] = (*parameters)[m];
                    changed = true;
                }
            if (changed)
                preferences::set_pref("import", "parameters", stored);
        }
        if (closed_callback)
            closed_callback();
    };
    opener->second(method, (*parameters)[method], std::move(on_dialog_closed));
    return true;
}

} // namespace analysis_options
