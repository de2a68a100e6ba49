/*
 * Builds the AF Recorder page and keeps its buttons and path field in step with the "recorder"
 * preferences. A press is handled in two steps: the handler stores the new value, then the
 * matching update method reads it back and redraws the whole group. The path field has two roles:
 * it edits the stored user path, or it shows the owner's "csv_path" answer without allowing
 * changes. An event filter on the field saves typed text when it loses focus.
 */
#include "window/dialog_setup_recorder.h"

#include "base/constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dialog_setup_recorder {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    load_builder();
    return new detail::DialogSetupRecorder(parent);
}

namespace detail {

namespace {

QPushButton* toggle(const char* text)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    return b;
}

// A missing value or one that is not a string gives an empty string, so callers can compare the
// result without checking its type.
std::string stored(const char* key)
{
    const auto v = preferences::get_pref("recorder", key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The key of the pressed button, or the fallback.
std::string key_of(const std::vector<std::pair<std::string, QPushButton*>>& buttons, const QPushButton* instance,
                   std::string fallback)
{
    for (const auto& [key, b] : buttons)
        if (b == instance)
            return key;
    return fallback;
}

} // namespace

DialogSetupRecorder::DialogSetupRecorder(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("Recorder Settings"));

    auto* formats = SetupRow();
    add_with_hint(formats->box(), SetupLabel("File Format:"), label_size_hint_x);
    ids.btn_recformat_wav = toggle("WAV");
    ids.btn_recformat_flac = toggle("FLAC");
    ids.btn_recformat_mp3 = toggle("MP3");
    for (auto* b : {ids.btn_recformat_wav, ids.btn_recformat_flac, ids.btn_recformat_mp3})
        add_with_hint(formats->box(), b, 0.333);
    page->addWidget(formats);

    auto* folders = SetupRow();
    add_with_hint(folders->box(), SetupLabel("Recording output path:"), label_size_hint_x);
    ids.button_recfolder_csv = toggle("Same Path as ORL");
    ids.button_recfolder_user = toggle("User Path");
    add_with_hint(folders->box(), ids.button_recfolder_csv, 0.5);
    add_with_hint(folders->box(), ids.button_recfolder_user, 0.5);
    page->addWidget(folders);

    auto* path_row = SetupRow();
    ids.lbl_recpath = SetupLabel("Path:");
    add_with_hint(path_row->box(), ids.lbl_recpath, label_size_hint_x);
    ids.ti_recording_path = new QLineEdit;
    add_with_hint(path_row->box(), ids.ti_recording_path, 0.8);
    page->addWidget(path_row);
    page->addStretch(1);

    ids.ti_recording_path->setFont(
        QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    // Both tables must be filled before the update calls below, which loop over them to set the
    // pressed state, and before the connections, which are made from them.
    recpath_buttons = {{std::string(constants::RecordPathSelection::CSV), ids.button_recfolder_csv},
                       {std::string(constants::RecordPathSelection::USER), ids.button_recfolder_user}};
    rec_file_format_buttons = {
        {"WAV", ids.btn_recformat_wav}, {"FLAC", ids.btn_recformat_flac}, {"MP3", ids.btn_recformat_mp3}};
    recording_path_update();
    recording_format_update();

    // clicked is used rather than toggled because setChecked does not emit it, so the update
    // methods can redraw the buttons without calling the handlers again. The capture b = b copies
    // the pointer, as a structured binding cannot be captured by name before C++20.
    for (const auto& [_, b] : rec_file_format_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_button_recformat(b); });
    for (const auto& [_, b] : recpath_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_button_recording_path(b); });
    ids.ti_recording_path->installEventFilter(this);
}

// Only watches the focus changes and then passes the event on; returning true here would keep it
// from the field, which needs it for its cursor and selection.
bool DialogSetupRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ids.ti_recording_path && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        on_recording_path(event->type() == QEvent::FocusIn);
    return DialogSettingsPanel::eventFilter(watched, event);
}

// A checkable button has already flipped itself when clicked arrives, so a second press on "WAV"
// would leave it up. The update afterwards presses the stored one again and releases the others,
// which makes the group exclusive. An unknown button stores the present format once more.
void DialogSetupRecorder::on_button_recformat(QPushButton* instance)
{
    preferences::set_pref("recorder", "file_format", key_of(rec_file_format_buttons, instance, stored("file_format")));
    recording_format_update();
}

// A stored format that matches none of the keys leaves all three buttons up.
void DialogSetupRecorder::recording_format_update()
{
    const std::string format = stored("file_format");
    for (const auto& [key, b] : rec_file_format_buttons)
        b->setChecked(key == format);
}

void DialogSetupRecorder::on_button_recording_path(QPushButton* instance)
{
    // The selection is stored before the redraw because recording_path_update, and
    // on_recording_path if the field loses focus meanwhile, read it from the preferences and not
    // from the buttons.
    preferences::set_pref("recorder", "path_selection",
                          key_of(recpath_buttons, instance, std::string(constants::RecordPathSelection::CSV)));
    recording_path_update();
}

// Any selection other than USER is shown as the current path, though an unknown one leaves both
// buttons up. The field can be edited only for USER. If the owner's answer is not a string, the
// field is emptied.
void DialogSetupRecorder::recording_path_update()
{
    const std::string selection = stored("path_selection");
    const bool user = selection == constants::RecordPathSelection::USER;
    std::string path;
    if (user) {
        path = stored("user_path");
        ids.lbl_recpath->setText("User Path:");
    } else {
        const auto answer = event_callback("csv_path");
        path = answer.is_string() ? answer.get<std::string>() : std::string();
        ids.lbl_recpath->setText("Current Path:");
    }
    for (const auto& [value, b] : recpath_buttons)
        b->setChecked(value == selection);
    ids.ti_recording_path->setReadOnly(!user);
    ids.ti_recording_path->setEnabled(user);
    text_fields::set_whole_text(ids.ti_recording_path, QString::fromStdString(path));
}

// Saves on loss of focus only, and only for USER; otherwise the field holds the owner's path,
// which must not replace the stored user path. The final update shows the path as it was stored
// after cleaning, which may differ from what was typed.
void DialogSetupRecorder::on_recording_path(bool got_focus)
{
    if (got_focus || stored("path_selection") != constants::RecordPathSelection::USER)
        return;
    // blanks around go on every system (clean_entered_path keeps them on an unquoted text)
    const std::string typed = ids.ti_recording_path->text().trimmed().toStdString();
    preferences::set_pref("recorder", "user_path", osapi_directories::clean_entered_path(typed));
    recording_path_update();
}

} // namespace detail

} // namespace dialog_setup_recorder
