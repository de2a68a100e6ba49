/*
 * Edits where a live session records, how much it may hold and how long its files are. Build fills
 * the widgets and registers them in folder_inputs, number_inputs and toggle_groups, which
 * panel_closing later walks to write the settings back. Folder paths take a stricter route:
 * accepted_paths_ holds the last agreed ones, and panel_leaving puts changed ones through the
 * clash, file, missing folder and leftover checks before they replace these. A refusal puts the
 * accepted text back and keeps the page open.
 */
#include "livedialog/dialog_live_recording.h"

#include "base/osapi_directories.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "recordings/radio_iq_writer.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <charconv>
#include <filesystem>

namespace dialog_live_recording {

namespace fs = std::filesystem;
using dialog_live_common::make_label;
using dialog_live_common::options_of;
using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::SECTION_GAP;
using dialog_live_common::Options;
using dialog_live_common::Settings;
using dialog_live_common::Value;
using dialog_panel_settings::add_with_hint;

namespace {

constexpr const char* BUFFER_KEY = "buffer_folder";
constexpr const char* NORMAL_KEY = "recording_folder";

// Replaces the first {name} in the text and returns a text without that field unchanged. Calls are
// nested to fill several fields: put(put("{path}: {error}", "path", "/a"), "error", "full") gives
// "/a: full".
std::string put(std::string text, const std::string& name, const std::string& value)
{
    const std::string field = "{" + name + "}";
    if (const auto at = text.find(field); at != std::string::npos)
        text.replace(at, field.size(), value);
    return text;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A key that is not listed gives the same empty string as a field left blank; callers treat both
// as no folder set.
std::string path_of(const Paths& paths, const std::string& key)
{
    for (const auto& [k, p] : paths)
        if (k == key)
            return p;
    return "";
}

const std::map<std::string, std::string>& full_action_notes()
{
    static const std::map<std::string, std::string> notes{
        {radio_iq_writer::FULL_DELETE_FILE, "The oldest I/Q file of this session is deleted to maintain the limitation."},
        {radio_iq_writer::FULL_DELETE_SESSION, "The oldest session folder is deleted."},
        {radio_iq_writer::FULL_STOP, "Recording ends when the next file no longer fits, and the live analysis\n"
                                     "ends with it, because it reads what is recorded."},
    };
    return notes;
}

}  // namespace

// Brings typed text to the one spelling in which paths are compared here, so equality means the
// same folder key. Blank input returns early and stays empty, which the checks below take as not
// set.
std::string entered_path(const std::string& text)
{
    const std::string cleaned = osapi_directories::clean_entered_path(sdr_device_module::strip(text));
    if (cleaned.empty())
        return "";
    return radio_iq_writer::_path_key(fs::path(cleaned));
}

std::string format_value(const Value& value)
{
    const Value number = dialog_live_common::typed_value(dialog_live_common::field_text(value));
    if (number.is_number())
        return fmt::format("{:g}", number.get<double>());
    return dialog_live_common::field_text(value);
}

PanelLiveRecording::PanelLiveRecording(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

// Worked out anew at each call from the dialog's device and settings, so the durations shown
// follow the settings held at the moment a note is updated.
double PanelLiveRecording::bytes_per_second() const
{
    return sdr_devices::bytes_per_second(dialog()->device_key, dialog()->settings);
}

void PanelLiveRecording::build()
{
    add_heading("Recording Mode");
    const Value flags = {{"recording_enabled", sdr_device_module::truth(get_setting("recording_enabled", false))},
                         {"buffer_in_ram", sdr_device_module::truth(get_setting("buffer_in_ram", false))}};
    // Two stored flags are shown as one choice; panel_closing splits the choice into the flags
    // again through set_mode.
    recording_group = add_toggle_row("Record to:", options_of(sdr_recording::MODES), sdr_recording::mode(flags));
    add_ram_destination();
    add_destination("Analysis Buffer (This folder is emptied every time a session starts)", BUFFER_KEY,
                    "buffer_limit_gb", "buffer_file_minutes", false);
    add_destination("Normal Storage", NORMAL_KEY, "recording_limit_gb", "recording_file_minutes", true);
}

void PanelLiveRecording::add_ram_destination()
{
    add_heading("Analysis Buffer in RAM (Emptied every time a session starts)");
    QBoxLayout* row = add_row("Working Folder:");
    // A label, not an input: this folder is not in folder_inputs, so it takes no part in the path
    // checks and is not written back.
    auto* folder = make_label(sdr_recording::ram_buffer_folder());
    dialog_live_common::set_font_file(folder, osapi_fontname::get_local_text_font());
    add_with_hint(row, folder, 1.0);
    row = add_row("RAM Size (GB):");
    auto* input = add_text_input(row, format_value(get_setting("ram_buffer_limit_gb", "")), 0.3);
    auto* note = make_label("");
    add_with_hint(row, note, 0.7);
    number_inputs.emplace_back("ram_buffer_limit_gb", input);
    row = add_row("File Length:");
    auto* length = make_label("");
    length->setObjectName("ram_file_length");
    add_with_hint(row, length, 1.0);
    auto show_length = [this, length](const QString& text) {
        length->setText(QString::fromStdString(sdr_recording::ram_file_text(text.toStdString(), bytes_per_second())));
    };
    show_limit_duration(input, note, "oldest file deleted when exceeded");
    connect(input, &QLineEdit::textChanged, length, show_length);
    // textChanged fires on later edits alone, so the first text is shown by a direct call.
    show_length(input->text());
    add_note("The analysis file and audio recordings are written to the working folder.");
}

// Builds the rows of one folder on disk. The analysis buffer (normal false) gets a plain size
// limit and returns early; normal storage also gets the choice of limit mode and of what happens
// when the limit is reached.
void PanelLiveRecording::add_destination(const std::string& heading, const std::string& folder_key,
                                         const std::string& limit_key, const std::string& minutes_key, bool normal)
{
    add_heading(heading);
    QBoxLayout* row = add_row("Destination Path:");
    auto* path = add_text_input(row, entered_path(dialog_live_common::field_text(get_setting(folder_key, ""))), 1.0,
                                osapi_fontname::get_local_text_font());
    path->setObjectName(QString::fromStdString(folder_key));
    folder_inputs.emplace_back(folder_key, path);
    // The baseline is taken from the normalized text in the field, not from the raw setting,
    // because panel_leaving compares it with paths in that same form.
    accepted_paths_[folder_key] = sdr_device_module::strip(path->text().toStdString());
    if (!normal) {
        row = add_row("Data Limit (GB):");
        auto* input = add_text_input(row, format_value(get_setting(limit_key, "")), 0.3);
        auto* note = make_label("");
        add_with_hint(row, note, 0.7);
        show_limit_duration(input, note, "oldest file deleted when exceeded");
        number_inputs.emplace_back(limit_key, input);
        add_file_length_row(minutes_key);
        return;
    }
    auto* mode_group = add_toggle_row("Data Limit:", options_of(radio_iq_writer::LIMIT_MODES),
                                      get_setting(sdr_recording::LIMIT_MODE_KEY, radio_iq_writer::LIMIT_GB),
                                      [this](const Value& v) { on_limit_mode(v); });
    row = add_row("Limit (GB):");
    limit_input_ = add_text_input(row, format_value(get_setting(limit_key, "")), 0.3);
    limit_note_ = make_label("");
    add_with_hint(row, limit_note_, 0.7);
    // The updater is kept so that on_limit_mode can rebuild the duration when the size limit comes
    // back into use without the text having changed.
    update_limit_note_ = show_limit_duration(limit_input_, limit_note_, "how much this folder may hold");
    add_file_length_row(minutes_key);
    auto* action_group = add_toggle_row("When Limit Reached:", options_of(radio_iq_writer::FULL_ACTIONS),
                                        get_setting(sdr_recording::FULL_ACTION_KEY, radio_iq_writer::FULL_DELETE_FILE),
                                        [this](const Value& v) { on_full_action(v); });
    action_note_ = add_note("");
    action_note_->setFixedHeight(gui::dp(2 * HEADING_HEIGHT));
    // Both handlers are run once by hand to bring the page in line with the stored choices. They
    // use limit_input_, limit_note_, update_limit_note_ and action_note_, so these calls must stay
    // below the creation of all four.
    on_limit_mode(mode_group->selected());
    on_full_action(action_group->selected());
    number_inputs.emplace_back(limit_key, limit_input_);
    toggle_groups.emplace_back(sdr_recording::LIMIT_MODE_KEY, mode_group);
    toggle_groups.emplace_back(sdr_recording::FULL_ACTION_KEY, action_group);
    add_note("Each session is written to a subfolder named YYYYMMDD_hhmmss (UTC).");
}

void PanelLiveRecording::add_file_length_row(const std::string& minutes_key)
{
    QBoxLayout* row = add_row("File Length (min):");
    auto* input = add_text_input(row, format_value(get_setting(minutes_key, "")), 0.3);
    add_with_hint(row,
                  make_label("  " + format_value(sdr_recording::FILE_MINUTES_MIN) + " - " +
                             format_value(sdr_recording::FILE_MINUTES_MAX) + " minutes per file"),
                  0.7);
    number_inputs.emplace_back(minutes_key, input);
}

// Keeps the note beside a size field showing how long that much data lasts at the present data
// rate. When limit_minutes gives no value for the text, just the remark is shown. Returns the
// updater for callers that need to refresh the note themselves.
std::function<void(const QString&)> PanelLiveRecording::show_limit_duration(QLineEdit* input, QLabel* note,
                                                                            const std::string& remark)
{
    auto update = [this, input, note, remark](const QString& text) {
        // A disabled field means the limit is not in use; returning here keeps the "not used" note
        // of on_limit_mode from being overwritten.
        if (!input->isEnabled())
            return;
        const auto minutes = sdr_recording::limit_minutes(text.toStdString(), bytes_per_second());
        note->setText(QString::fromStdString(
            minutes ? "  = " + sdr_recording::minutes_text(*minutes) + " - " + remark : "  " + remark));
    };
    connect(input, &QLineEdit::textChanged, note, update);
    update(input->text());
    return update;
}

void PanelLiveRecording::on_limit_mode(const Value& mode)
{
    const bool unlimited = mode == Value(radio_iq_writer::LIMIT_FREE_SPACE);
    // Must precede the note update below, since the updater does nothing while the field is
    // disabled. The typed limit stays in the field and is still stored on closing.
    limit_input_->setEnabled(!unlimited);
    if (unlimited)
        limit_note_->setText(QString::fromStdString(
            "  not used - the drive is filled to its last " +
            format_value(double(radio_iq_writer::FREE_SPACE_RESERVE_BYTES) / 1e9) + " GB"));
    else
        update_limit_note_(limit_input_->text());
}

void PanelLiveRecording::on_full_action(const Value& action)
{
    const auto& notes = full_action_notes();
    // The type is tested before the string is taken out of the value; another type or an unknown
    // action clears the note.
    const auto it = action.is_string() ? notes.find(action.get<std::string>()) : notes.end();
    action_note_->setText(QString::fromStdString(it == notes.end() ? "" : it->second));
}

// The folder fields in the order they were built, buffer first, each in the form entered_path
// gives. Blank fields are included with an empty path.
Paths PanelLiveRecording::entered_paths() const
{
    Paths out;
    for (const auto& [key, input] : folder_inputs)
        out.emplace_back(key, entered_path(input->text().toStdString()));
    return out;
}

// Makes the typed paths the ones that revert_paths restores and later checks compare with. Called
// from paths_settled once the checks are passed or the user has agreed.
void PanelLiveRecording::accept_paths()
{
    for (const auto& [key, path] : entered_paths())
        accepted_paths_[key] = path;
}

void PanelLiveRecording::revert_paths()
{
    for (const auto& [key, input] : folder_inputs)
        input->setText(QString::fromStdString(accepted_paths_[key]));
}

// Returns the message for the first rule broken, or nothing. Each path is tested alone first, then
// the two against each other. Only the text is compared, so this can run before the folders exist.
std::optional<std::string> PanelLiveRecording::clashing_paths(const Paths& paths) const
{
    const std::string home = radio_iq_writer::_path_key(osapi_directories::home_directory());
    for (const auto& [key, path] : paths) {
        // An empty path equals its own empty root, so without this skip a blank field would be
        // refused as the top folder of a drive.
        if (path.empty())
            continue;
        std::optional<std::string> reason;
        if (path == home)
            reason = "your home folder";
        else if (fs::path(path) == fs::path(path).root_path())
            reason = "the top folder of a drive";
        if (reason)
            return put(put(OWN_FOLDER_MESSAGE, "path", path), "reason", *reason);
    }
    const std::string buffer = path_of(paths, BUFFER_KEY), normal = path_of(paths, NORMAL_KEY);
    if (buffer.empty() || normal.empty())
        return std::nullopt;
    if (buffer == normal)
        return SAME_PATH_MESSAGE;
    // Nesting is refused both ways because the buffer is emptied at each session start: with /rec
    // as buffer and /rec/keep as storage, the recordings would lie inside the emptied folder.
    if (radio_iq_writer::is_inside(buffer, normal) || radio_iq_writer::is_inside(normal, buffer))
        return NESTED_PATH_MESSAGE;
    return std::nullopt;
}

// Paths that are set and differ from the accepted ones. The disk checks run on these alone, so a
// folder accepted earlier that has since gone, such as an unplugged drive, raises no question
// here.
std::vector<std::string> PanelLiveRecording::changed_paths(const Paths& paths) const
{
    std::vector<std::string> out;
    for (const auto& [key, path] : paths) {
        const auto it = accepted_paths_.find(key);
        if (!path.empty() && (it == accepted_paths_.end() || it->second != path))
            out.push_back(path);
    }
    return out;
}

std::vector<std::string> PanelLiveRecording::not_a_folder(const Paths& paths) const
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& path : changed_paths(paths))
        if (fs::exists(path, ec) && !fs::is_directory(path, ec))
            out.push_back(path);
    return out;
}

std::vector<std::string> PanelLiveRecording::missing_folders(const Paths& paths) const
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& path : changed_paths(paths))
        if (!fs::exists(path, ec))
            out.push_back(path);
    return out;
}

// Names what lies in a newly chosen buffer folder, since a session start will empty it. The folder
// already accepted is not asked about again. The listing is one level deep: a subfolder counts as
// one entry, whatever it holds.
std::vector<std::string> PanelLiveRecording::buffer_leftover(const Paths& paths) const
{
    const std::string path = path_of(paths, BUFFER_KEY);
    const auto accepted = accepted_paths_.find(BUFFER_KEY);
    if (path.empty() || (accepted != accepted_paths_.end() && accepted->second == path))
        return {};
    std::vector<std::string> names;
    std::error_code ec;
    // Stepping with increment(ec) keeps a read error from throwing, which ++ could do; the loop
    // then ends on ec.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return ec ? std::vector<std::string>() : names;
}

// Decides whether the page may be left; calling proceed is what lets the user go on. Refusals and
// Cancel never call it, and the questions call it later from their buttons, so it may run after
// this method has returned.
void PanelLiveRecording::panel_leaving(std::function<void()> proceed)
{
    const Paths paths = entered_paths();
    bool unchanged = true;
    for (const auto& [key, path] : paths) {
        const auto it = accepted_paths_.find(key);
        // Compares blank fields too, so clearing a path is a change and goes on to be accepted
        // through paths_settled.
        unchanged = unchanged && it != accepted_paths_.end() && it->second == path;
    }
    if (unchanged) {
        proceed();
        return;
    }
    // Clashes come first because they need no disk access, and a folder that will be refused
    // anyway should not be created.
    if (const auto clash = clashing_paths(paths)) {
        revert_paths();
        query_dialog::dialog_ok("Recording Paths", *clash);
        return;
    }
    if (const auto taken = not_a_folder(paths); !taken.empty()) {
        revert_paths();
        query_dialog::dialog_ok("Recording Paths", put(NOT_A_FOLDER_MESSAGE, "path", taken.front()));
        return;
    }
    const auto missing = missing_folders(paths);
    if (missing.empty()) {
        paths_settled(paths, std::move(proceed));
        return;
    }
    const bool many = missing.size() > 1;
    // The questions are answered later, when the page may be gone. The callbacks therefore hold a
    // guarded pointer and their own copies of the paths, so what is created and settled is what
    // was asked about.
    QPointer<PanelLiveRecording> self(this);
    auto settle = [self, paths, proceed] {
        if (self)
            self->paths_settled(paths, proceed);
    };
    query_dialog::dialog_choice2(
        "Folder Does Not Exist", put(many ? MISSING_FOLDERS_MESSAGE : MISSING_FOLDER_MESSAGE, "paths", joined(missing)),
        {"Cancel",
         [self] {
             if (self)
                 self->revert_paths();
         }},
        {many ? "Create Folders" : "Create Folder", [self, missing, settle] {
             if (self)
                 self->create_folders(missing, settle);
         }});
}

// Makes the folders in turn, parents included, and stops at the first failure without calling
// proceed. Folders made before the failure stay on disk while the fields go back to the accepted
// paths.
void PanelLiveRecording::create_folders(const std::vector<std::string>& missing, std::function<void()> proceed)
{
    for (const auto& path : missing) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) {
            revert_paths();
            query_dialog::dialog_ok("Recording Paths",
                                    put(put(CREATE_FAILED_MESSAGE, "path", path), "error", ec.message()));
            return;
        }
    }
    proceed();
}

// The last step before the paths are accepted. Anything in a new buffer folder needs the user's
// consent; with nothing found, the page is left at once. In both cases accept_paths runs before
// proceed, because panel_closing restores the accepted paths before storing them.
void PanelLiveRecording::paths_settled(const Paths& paths, std::function<void()> proceed)
{
    const auto leftover = buffer_leftover(paths);
    if (leftover.empty()) {
        accept_paths();
        proceed();
        return;
    }
    QPointer<PanelLiveRecording> self(this);
    query_dialog::dialog_choice2(
        "Analysis Buffer Not Empty",
        put(put(BUFFER_NOT_EMPTY_MESSAGE, "path", path_of(paths, BUFFER_KEY)), "count",
             std::to_string(leftover.size())),
        {"Cancel",
         [self] {
             if (self)
                 self->revert_paths();
         }},
        {"Use This Folder", [self, proceed] {
             if (!self)
                 return;
             self->accept_paths();
             proceed();
         }});
}

void PanelLiveRecording::panel_closing()
{
    // Typed paths that were never accepted are dropped here, so the folder settings written below
    // are the agreed ones even when the dialog closes without panel_leaving having let the page
    // go.
    revert_paths();
    // set_mode starts from the stored buffer_in_ram, so a mode that leaves this flag alone keeps
    // its value. recording_enabled is not seeded and becomes false unless set_mode sets it.
    Settings flags = {{"buffer_in_ram", sdr_device_module::truth(get_setting("buffer_in_ram", false))}};
    sdr_recording::set_mode(flags, recording_group->selected().get<std::string>());
    set_setting("buffer_in_ram", flags.value("buffer_in_ram", false));
    set_setting("recording_enabled", flags.value("recording_enabled", false));
    for (const auto& [key, input] : folder_inputs)
        set_setting(key, sdr_device_module::strip(input->text().toStdString()));
    for (const auto& [key, input] : number_inputs)
        set_setting(key, dialog_live_common::typed_value(input->text().toStdString()));
    for (const auto& [key, group] : toggle_groups)
        set_setting(key, group->selected());
}

}  // namespace dialog_live_recording
