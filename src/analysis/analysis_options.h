// Analysis options per import method (time per line, measurements per
// minute, default contrasts, hidden channels, included off-channel
// stations): read from and stored into preference "import"/"parameters",
// shared between the methods of one band, and the method's option dialog.
// Nothing here needs a screen except show_dialog.
#pragma once

#include "base/json_value.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis_options {

using Value = json_value::Json;

// The 17 option keys, in the import engine's order.
const std::vector<std::string>& OPTION_KEYS();

// The options one method passes to the other methods of its band.
inline constexpr std::array<std::string_view, 10> SHARED_KEYS = {
    "hidden_channels_9k_khz", "hidden_channels_10k_khz", "contrast_minimum_9k", "contrast_highlight_9k",
    "contrast_maximum_9k",    "contrast_minimum_10k",    "contrast_highlight_10k", "contrast_maximum_10k",
    "time_interval_ms",       "measurements_per_minute"};

// Whether the method has an option dialog (one of the nine methods with a band).
bool has_options(std::string_view analysis_type);
// "MW", "SW", "FM", "OIRT", "NOAA", or none.
std::optional<std::string> band(std::string_view analysis_type);
// The methods of the method's band in table order, itself included; empty without a band.
std::vector<std::string> same_band(std::string_view analysis_type);
// Name of the method's option dialog module ("import_dialog_f10k" ...), or none.
std::optional<std::string> _dialog_module(std::string_view analysis_type);

// The options stored for the method: the option keys that both its defaults
// and its stored entry hold, as independent copies. Empty for a method
// without defaults (the preferences are then not read).
Value get_options(std::string_view analysis_type);

// Within a whole "import"/"parameters" mapping, copies the method's shared
// options to the other methods of its band that hold the same keys.
void propagate(Value& parameters, std::string_view analysis_type);

// Merges options into the method's stored entry, propagates, stores and
// writes the preferences; false (nothing changed) when no entry is stored.
bool store_options(std::string_view analysis_type, const Value& options);

// Opens an option dialog on `parameters_entry` (edited in place) and returns
// at once; on an accepted Save the dialog writes the entry, closes and calls
// `dialog_closed`. Cancel calls nothing.
using DialogOpener = std::function<void(const std::string& import_method, Value& parameters_entry,
                                        std::function<void()> dialog_closed)>;
// The option dialogs register themselves under their module name.
void register_dialog(const std::string& dialog_module, DialogOpener opener);

// Opens the method's option dialog; false when it has none or no entry is
// stored for it. `parameters` is a whole "import"/"parameters" mapping the
// caller holds and stores itself (it must stay alive and unchanged in shape
// while the dialog is open), or null: then the stored mapping is used and put
// back with set_pref on Save. Either way an accepted Save puts the edited
// entry and the entries it propagated to into the preferences in memory (the
// file is not written). Throws std::logic_error when the dialog is not
// registered.
bool show_dialog(std::string_view analysis_type, Value* parameters = nullptr,
                 std::function<void()> closed_callback = nullptr);

} // namespace analysis_options
