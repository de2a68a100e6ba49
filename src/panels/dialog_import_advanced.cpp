/*
 * Shows a small settings popup whose presses go straight into the caller's JSON record, with no
 * separate save step. show_dialog keeps the caller's callback and the popup in file-level
 * variables; the dialog reports to the local callback function, which dismisses the popup on CLOSE
 * and passes other commands on. The on_ methods for the settings write the record and the update_
 * methods set the buttons from it, first at the end of the constructor, when the buttons exist.
 */
#include "panels/dialog_import_advanced.h"

#include "ui/gui_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialog_import_advanced {

namespace {

// Turns null by itself when the popup is destroyed, so callback and open_popup do not see a
// dangling pointer.
QPointer<gui::Popup> popup_;
Callback dialog_callback_;

void callback(const std::string& command)
{
    if (command == "CLOSE") {
        if (popup_)
            popup_->dismiss();
        return;
    }
    if (dialog_callback_)
        dialog_callback_(command);
}

QLabel* row_label(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setFixedWidth(gui::dp(320));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QPushButton* toggle(const QString& text, const char* id)
{
    auto* button = new QPushButton(text);
    button->setObjectName(id);
    button->setCheckable(true);
    button->setFixedHeight(gui::dp(30));
    return button;
}

} // namespace

AdvancedImportDialog::AdvancedImportDialog(Callback callback, json_value::Json& advanced_parameters)
    : callback_(std::move(callback)), advanced_parameters_(advanced_parameters)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* zone = new QHBoxLayout;
    zone->addWidget(row_label(tr("Time zone of file name date:")));
    button_sdrs_time_local_ = toggle(tr("Local"), "button_sdrs_time_local");
    button_sdrs_time_utc_ = toggle(tr("UTC"), "button_sdrs_time_utc");
    zone->addWidget(button_sdrs_time_local_, 1);
    zone->addWidget(button_sdrs_time_utc_, 1);
    connect(button_sdrs_time_local_, &QPushButton::clicked, this, [this] { on_sdrs_time("LOCAL"); });
    connect(button_sdrs_time_utc_, &QPushButton::clicked, this, [this] { on_sdrs_time("UTC"); });
    layout->addLayout(zone);

    auto* wav = new QHBoxLayout;
    wav->addWidget(row_label(tr("Ignore WAV header recording length:")));
    button_ignore_wav_header_ = toggle(tr("Ignore"), "button_ignore_wav_header");
    connect(button_ignore_wav_header_, &QPushButton::clicked, this, &AdvancedImportDialog::on_ignore_wav_header);
    wav->addWidget(button_ignore_wav_header_, 1);
    auto* note = new QLabel(tr("(temporary setting)"));
    note->setAlignment(Qt::AlignCenter);
    wav->addWidget(note, 1);
    layout->addLayout(wav);
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton(tr("Close"));
    close->setObjectName("btn_close");
    close->setFixedHeight(gui::dp(30));
    connect(close, &QPushButton::clicked, this, &AdvancedImportDialog::on_close);
    bottom->addStretch(1);
    bottom->addWidget(close, 1);
    bottom->addStretch(1);
    layout->addLayout(bottom);

    update_sdrs();
    update_ignore_wav_header();
}

void AdvancedImportDialog::on_close()
{
    callback_("CLOSE");
}

void AdvancedImportDialog::on_sdrs_time(const std::string& mode)
{
    // The record is written first, so the opener finds the new mode when it handles "reload".
    // update_sdrs must follow because a click flips a checkable button: pressing an active "UTC"
    // would otherwise leave it up.
    advanced_parameters_["filenametime_mode"] = mode;
    update_sdrs();
    callback_("reload");
}

void AdvancedImportDialog::update_sdrs()
{
    // A missing key yields an empty Json that equals neither string, so both buttons stay up.
    const auto mode = advanced_parameters_.value("filenametime_mode", json_value::Json());
    button_sdrs_time_local_->setChecked(mode == "LOCAL");
    button_sdrs_time_utc_->setChecked(mode == "UTC");
}

void AdvancedImportDialog::on_ignore_wav_header()
{
    // clicked arrives after the button has flipped, so isChecked is already the new state: a press
    // on a raised button stores true.
    advanced_parameters_["ignore_wav_header_recording_length"] = button_ignore_wav_header_->isChecked();
}

void AdvancedImportDialog::update_ignore_wav_header()
{
    // The comparison with true lets a missing or non-boolean value count as off.
    button_ignore_wav_header_->setChecked(
        advanced_parameters_.value("ignore_wav_header_recording_length", json_value::Json()) == true);
}

void show_dialog(json_value::Json& advanced_settings, Callback dialog_callback, gui::PopupHost* host)
{
    dialog_callback_ = std::move(dialog_callback);
    auto* content = new AdvancedImportDialog(&callback, advanced_settings);
    auto* popup = gui::modal_popup(QObject::tr("Advanced Import Settings"), content, QSize(680, 280));
    // Stored before open, so that a CLOSE from the dialog finds the popup to dismiss.
    popup_ = popup;
    popup->open(host);
}

gui::Popup* open_popup()
{
    return popup_;
}

} // namespace dialog_import_advanced
