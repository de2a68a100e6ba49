// The stores the program keeps in its data folder as the user meets them at
// start-up: a file that could not be read is moved aside and named, the
// defaults taking its place, and a folder that cannot be written is told.
#include "window/ostrelaWindow.h"

#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "devices/calibration_presets.h"
#include "devices/sdr_presets.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "stations/qth_container.h"
#include "ui/query_dialog.h"
#include "window/web_interface_control.h"

#include <fmt/format.h>

namespace ostrelaWindow {

namespace {

constexpr const char* DAMAGED_TITLE = "Damaged Settings File";

// What happened to a damaged file, for its message.
std::string kept_text(const store_file::KeptAside& kept)
{
    if (!kept.error.empty())
        return "It could not be moved aside (" + kept.error + ") and stays where it is.";
    return "The damaged file is kept as\n" + kept.aside.string();
}

void tell_damaged(const std::string& what, const std::string& uses, const store_file::KeptAside& kept)
{
    query_dialog::dialog_ok(DAMAGED_TITLE, what + "\n" + kept.file.string() + "\ncould not be read. Ostrela " +
                                               uses + ".\n" + kept_text(kept));
}

// A file of which nothing (left_out 0) or only a part could be read.
void tell_damage(const std::string& what, const std::string& uses, const std::string& elements,
                 const web_interface_control::StoreDamage& damage)
{
    if (damage.left_out == 0) {
        tell_damaged(what, uses, damage.kept);
        return;
    }
    query_dialog::dialog_ok(
        DAMAGED_TITLE,
        fmt::format("{} of the {} in\n{}\n{} no name or values of the wrong kind and {} left out.\n{}",
                    damage.left_out, elements, damage.kept.file.string(), damage.left_out == 1 ? "has" : "have",
                    damage.left_out == 1 ? "is" : "are",
                    damage.kept.error.empty() ? "The file as it was is kept as\n" + damage.kept.aside.string()
                                              : kept_text(damage.kept)));
}

}  // namespace

void OstrelaWindow::tell_store_problems()
{
    if (const auto reason = osapi_directories::program_directory_unwritable())
        query_dialog::dialog_ok("Settings Cannot Be Saved",
                                "Ostrela cannot write to its settings folder\n" +
                                    osapi_directories::get_program_directory().string() + "\n(" + *reason +
                                    "). Settings, presets, receiving locations and logs changed now are not "
                                    "saved.");
    if (const auto kept = preferences::keep_damaged_file())
        tell_damaged("The settings file", "starts with its built-in settings", *kept);
    if (const auto kept = sdr_presets::keep_damaged_file())
        tell_damaged("The receiver presets file", "starts without receiver presets", *kept);
    if (const auto kept = calibration_presets::keep_damaged_file())
        tell_damaged("The calibration presets file", "starts without calibration presets", *kept);
    if (const auto damage = qth_container::get_qth_container().keep_damaged_file())
        tell_damage("The receiving locations file", "starts without receiving locations", "receiving locations",
                    {damage->kept, damage->left_out});
    if (app_.web_interface)
        if (const auto damage = app_.web_interface->keep_damaged_devices())
            tell_damage("The paired devices file", "starts without paired devices", "paired devices", *damage);
    // the logbook tells of its own file as it loads; a log's recording that
    // a killed run copied in but never stored its log for goes then
    logbook_recordings::remove_unstored_copies(logbook_container::get_logbook_container());
}

}  // namespace ostrelaWindow
