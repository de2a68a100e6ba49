/*
 * Shows the receiving location in use and lets the user pick another, keeping the choice in
 * qth_uuid until the page closes. The build step seeds the uuid and the widgets from the live
 * entry; a pick in the manager replaces both through on_qth_selected. Nothing reaches the
 * preferences before panel_closing.
 */
#include "livedialog/dialog_live_qth.h"

#include "base/user_text.h"

#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "panels/dialog_qth_manager.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace dialog_live_qth {

PanelLiveQth::PanelLiveQth(dialog_live_settings::LiveSettingsDialog* dialog) : LivePanel(dialog) {}

void PanelLiveQth::build()
{
    const qth_container::QthEntry* entry = qth_container::get_live_qth_entry();
    qth_uuid = entry ? entry->uuid.value_or(std::string()) : std::string();
    add_heading("RX QTH");
    QBoxLayout* row = add_row("RX QTH:");
    // a long name is shortened within the button, whole as its tooltip
    qth_button = new gui::ElidedButton({}, Qt::ElideRight);
    add_button(row, qth_button, [this] { on_qth(); }, 0.4);
    qth_button->setObjectName("qth_button");
    dialog_live_common::set_font_file(qth_button, osapi_fontname::get_local_text_font());
    qth_note = dialog_live_common::make_label("");
    qth_note->setObjectName("qth_note");
    dialog_panel_settings::add_with_hint(row, qth_note, 0.6);
    hint_note = add_note("");
    hint_note->setObjectName("hint_note");
    // Comes last because show_qth writes to the button and both notes, which must exist by then. A
    // null entry shows the undefined state.
    show_qth(entry);
}

void PanelLiveQth::show_qth(const qth_container::QthEntry* entry)
{
    qth_button->set_full_text(QString::fromStdString(entry ? entry->name : UNDEFINED));
    const std::string locator = entry ? entry->locator : "";
    qth_note->setText(locator.empty() ? QString() : QString::fromStdString("  QTH Locator: " + user_text::in_line(locator)));
    hint_note->setText(entry ? HINT_SET : HINT_MISSING);
}

void PanelLiveQth::on_qth()
{
    // The manager's answer can come after this page is destroyed, so the callback holds a guarded
    // pointer and drops the pick then.
    QPointer<PanelLiveQth> self(this);
    dialog_qth_manager::show_dialog([self](qth_container::QthEntry& entry) {
        if (self)
            self->on_qth_selected(entry);
    });
}

void PanelLiveQth::on_qth_selected(const qth_container::QthEntry& entry)
{
    // An entry without a uuid is kept as the empty string, the same as no location.
    qth_uuid = entry.uuid.value_or(std::string());
    show_qth(&entry);
}

void PanelLiveQth::panel_closing() { preferences::set_pref("sdr", "qth_uuid", qth_uuid); }

}  // namespace dialog_live_qth
