/*
 * Builds the General page in code and ties its controls to the stored preferences. The constructor
 * lays out the rows, fills each control from its current value through the update methods, and
 * only then connects the handlers that write changes back. Presentation mode is the exception: it
 * is read from and sent to the dialog's owner through event_callback and never stored here. The
 * thread slider and its label are both redrawn from the stored limit after each move.
 */
#include "window/dialog_setup_general.h"

#include "ui/gui_widgets.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/osapi_directories_start_menu.h"
#include "ui/query_dialog.h"
#include "panels/import_dialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <limits>
#include <thread>

namespace dialog_setup_general {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // The style is loaded first because the constructor reads settings_style() while it lays out
    // the rows.
    load_builder();
    return new detail::DialogSetupGeneral(parent);
}

namespace detail {

namespace {

QCheckBox* make_switch()
{
    auto* sw = new QCheckBox;
    sw->setText(QString());
    return sw;
}

// A row: its label with a width hint, then one control with its own.
dialog_panel_base::ColorBoxLayout* labelled_row(const QString& text, double label_hint, QWidget* control,
                                                 double control_hint)
{
    auto* row = SetupRow();
    add_with_hint(row->box(), SetupLabel(text), label_hint);
    add_with_hint(row->box(), control, control_hint);
    return row;
}

} // namespace

// hardware_concurrency() may return 0 when the count is unknown; the lower bound of 1 keeps the
// slider range and the clamp in threads_update valid.
DialogSetupGeneral::DialogSetupGeneral(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
    , max_threads(std::max(1u, std::thread::hardware_concurrency()))
{
    const Style& s = settings_style();
    QBoxLayout* page = box();

    page->addWidget(SetupHeading("General Settings"));
    ids.switch_check_for_updates = make_switch();
    page->addWidget(labelled_row("Notify me about new Ostrela releases:", 1.0, ids.switch_check_for_updates, 0.2));
    ids.switch_notebook_showhide = make_switch();
    page->addWidget(labelled_row("Auto show/hide notebook:", 1.0, ids.switch_notebook_showhide, 0.2));
    ids.button_import_configuration = new QPushButton("View/Modify Import Settings");
    connect(ids.button_import_configuration, &QPushButton::clicked, this,
            [] { import_dialogs::open_default_configuration(); });
    page->addWidget(labelled_row("Import Configuration:", label_size_hint_x, ids.button_import_configuration, 1.0));
    // An empty row of height 0 holds the place between the import and presentation rows. On Linux
    // the end of the constructor gives it its height and button; elsewhere it stays invisible.
    ids.start_menu_box = SetupRow();
    ids.start_menu_box->setFixedHeight(0);
    page->addWidget(ids.start_menu_box);
    ids.switch_presentation_mode = make_switch();
    page->addWidget(labelled_row("Presentation-Mode 16:9 (not saved):", 1.0, ids.switch_presentation_mode, 0.2));
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Troubleshooting"));
    auto* threads_row = SetupRow(Qt::Vertical);
    // The row height is the sum of the two fixed heights inside it, 25 for the label and 30 for
    // the slider line, plus the padding above and below. Change these numbers together.
    threads_row->setFixedHeight(gui::dp(25) + gui::dp(30) + 2 * s.row_padding_v);
    auto* threads_label = SetupLabel("Max threads for import and carrier view generation:");
    threads_label->setFixedHeight(gui::dp(25));
    threads_row->box()->addWidget(threads_label);
    auto* slider_box = new QWidget;
    slider_box->setFixedHeight(gui::dp(30));
    auto* slider_line = new QHBoxLayout(slider_box);
    slider_line->setContentsMargins(0, 0, 0, 0);
    ids.slider_thread_number = new QSlider(Qt::Horizontal);
    ids.label_thread_number = new QLabel("AUTO");
    ids.label_thread_number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    add_with_hint(slider_line, ids.slider_thread_number, 1.0);
    add_with_hint(slider_line, ids.label_thread_number, 0.15);
    threads_row->box()->addWidget(slider_box);
    page->addWidget(threads_row);
    page->addStretch(1);

    // The range must be set before threads_update runs, since that reads maximum() for the AUTO
    // position and a new QSlider ends at 99.
    ids.slider_thread_number->setRange(1, max_threads);
    ids.slider_thread_number->setSingleStep(1);
    ids.slider_thread_number->setPageStep(1);

    threads_update();
    presentation_mode_update();
    switch_check_for_updates_update();
    switch_notebook_showhide();

    // Handlers only now, so building the page stores nothing.
    connect(ids.switch_presentation_mode, &QCheckBox::toggled, this, &DialogSetupGeneral::on_switch_presentation_mode);
    connect(ids.switch_check_for_updates, &QCheckBox::toggled, this, &DialogSetupGeneral::on_switch_check_for_updates);
    connect(ids.switch_notebook_showhide, &QCheckBox::toggled, this, &DialogSetupGeneral::on_switch_notebook_showhide);
    connect(ids.slider_thread_number, &QSlider::valueChanged, this, &DialogSetupGeneral::on_slider_threads);

    if (osapi_directories::platform_system() == "Linux") {
        ids.start_menu_box->setFixedHeight(s.row_height);
        ids.button_start_menu = new QPushButton("Linux: Create or Delete Start Menu Entry");
        ids.start_menu_box->box()->addWidget(ids.button_start_menu);
        connect(ids.button_start_menu, &QPushButton::clicked, this, &DialogSetupGeneral::on_start_menu_entry);
    }
}

void DialogSetupGeneral::on_switch_check_for_updates(bool active)
{
    // Stored as the words "yes" and "no", not as a bool. switch_check_for_updates_update compares
    // with "yes", so any other stored value shows the switch as off.
    preferences::set_pref("update", "enable", active ? "yes" : "no");
}

void DialogSetupGeneral::switch_check_for_updates_update()
{
    ids.switch_check_for_updates->setChecked(preferences::get_pref("update", "enable") == "yes");
}

void DialogSetupGeneral::on_switch_notebook_showhide(bool active)
{
    // Stored as a bool, unlike the update switch; switch_notebook_showhide compares with true, so
    // writer and reader must keep the same form.
    preferences::set_pref("gui", "show_notebook_auto", active);
}

void DialogSetupGeneral::switch_notebook_showhide()
{
    ids.switch_notebook_showhide->setChecked(preferences::get_pref("gui", "show_notebook_auto") == true);
}

void DialogSetupGeneral::on_switch_presentation_mode(bool active)
{
    event_callback("presentation_mode", active);
}

void DialogSetupGeneral::presentation_mode_update()
{
    // With one argument event_callback asks the owner for the current state, with two it reports a
    // new one. An answer other than true shows the switch as off.
    ids.switch_presentation_mode->setChecked(event_callback("presentation_mode") == true);
}

// The right end of the slider means AUTO and is stored as 0, so the setting follows the processor
// count if that changes. With max_threads 8, position 8 stores 0 and position 7 stores 7. With one
// processor the only position is AUTO.
void DialogSetupGeneral::on_slider_threads(int value)
{
    preferences::set_pref("setup", "max_threads", value == max_threads ? 0 : value);
    threads_update();
}

void DialogSetupGeneral::threads_update()
{
    const auto limit = preferences::get_pref_int("setup", "max_threads", 0, preferences::max_threads_limit);
    // Without the blocker, setValue would call on_slider_threads and overwrite the preference
    // while it is merely being shown. A limit of 12 on a machine with 8 processors would move the
    // slider to 8 and so be stored as 0.
    const QSignalBlocker quiet(ids.slider_thread_number);
    if (limit == 0) {
        ids.slider_thread_number->setValue(ids.slider_thread_number->maximum());
        ids.label_thread_number->setText("AUTO");
    } else {
        // The slider is clamped to its range but the label shows the stored limit itself: a limit
        // of 12 with max_threads 8 puts the slider at its right end and the label at "12", which
        // tells it apart from AUTO.
        ids.slider_thread_number->setValue(static_cast<int>(std::clamp<long long>(limit, 1, max_threads)));
        ids.label_thread_number->setText(QString::number(limit));
    }
}

// Asks whether the entry exists at each press, so the question offered matches the present state.
// The two actions capture nothing from the page, so they do not depend on it still existing when
// the answer comes. The choices that leave things as they are carry an empty action.
void DialogSetupGeneral::on_start_menu_entry()
{
    const auto create = [] {
        std::string why;
        if (osapi_directories::install_app_in_start_menu(&why))
            query_dialog::dialog_ok("Start Menu Entry", "Start menu entry created successfully.");
        else
            query_dialog::dialog_ok("Start Menu Entry", "Start menu entry creation failed.\n" + why);
    };
    const auto remove = [] {
        if (osapi_directories::remove_app_from_start_menu())
            query_dialog::dialog_ok("Start Menu Entry", "Start menu entry removed successfully.");
        else
            query_dialog::dialog_ok("Start Menu Entry", "Removing start menu entry  failed.");
    };
    if (osapi_directories::is_app_in_start_menu())
        query_dialog::dialog_choice2("Start Menu Entry", "Start menu entry exists, delete it?",
                                     {"Keep start menu entry", {}}, {"Delete start menu entry", remove});
    else
        query_dialog::dialog_choice2("Start Menu Entry", "Create start menu entry?", {"Abort", {}},
                                     {"Create start menu entry", create});
}

} // namespace detail

} // namespace dialog_setup_general
