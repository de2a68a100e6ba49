/*
 * Builds the account, tolerance and offset-logging page in code, shows the stored preferences in
 * it and writes user changes straight back, with no save step. The email and OMID are stored as a
 * pair when either input loses focus, which arrives through eventFilter; the buttons and the
 * switch work through their signals. A changed account or tolerance is then announced with
 * event_callback. "Update Now" hands the download to foreground_update::run, and its result is
 * handled on the GUI thread even if the page has closed by then.
 */
#include "panels/dialog_setup_mwlist.h"

#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "panels/foreground_update.h"
#include "stations/frequency_list_dataset.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace dialog_setup_mwlist {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // Needed before the page is built; after the first call in a run the style is already loaded.
    load_builder();
    return new detail::DialogSetupMWLIST(parent);
}

namespace detail {

namespace {

// Each text is both the button's caption and the stored preference value, so changing one here
// leaves an old stored setting without a matching button.
const char* const TOLERANCES[] = {"AUTO", "0.5", "0.75", "1.0", "1.25", "1.5", "2.0", "4.0"};

std::string stored(const char* section, const char* key) { return frequency_list_dataset::text_pref(section, key); }

// Blanks around the text are cut off, so an input holding only spaces counts as empty and passes
// both checks below.
std::string trimmed(const QLineEdit* input) { return input->text().trimmed().toStdString(); }

// Empty is allowed, so the account can be cleared. Otherwise an '@' anywhere is enough: "a@b"
// passes, "abc" does not.
bool valid_email(const std::string& email) { return email.empty() || email.find('@') != std::string::npos; }

bool valid_omid(const std::string& omid)
{
    // all_of is true for an empty string, so an empty OMID passes too. "1234" passes, while "12
    // 34" fails on the inner space.
    return std::all_of(omid.begin(), omid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Works in a fixed order: create the widgets, show the stored values, then connect the handlers.
// The update methods use the pointers in ids, which have no value until they are set here.
DialogSetupMWLIST::DialogSetupMWLIST(dialog_panel_base::PanelDialog* parent) : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("MWLIST Access Credentials for Database and Log Upload"));

    auto* email_row = SetupRow();
    add_with_hint(email_row->box(), SetupLabel("Email:"), label_size_hint_x);
    ids.ti_mwlist_email = new QLineEdit;
    ids.ti_mwlist_email->setObjectName("ti_mwlist_email");
    add_with_hint(email_row->box(), ids.ti_mwlist_email, 1);
    page->addWidget(email_row);

    auto* omid_row = SetupRow();
    add_with_hint(omid_row->box(), SetupLabel("OMID:"), label_size_hint_x);
    ids.ti_mwlist_omid = new QLineEdit;
    ids.ti_mwlist_omid->setObjectName("ti_mwlist_omid");
    ids.ti_mwlist_omid->setEchoMode(QLineEdit::Password);
    add_with_hint(omid_row->box(), ids.ti_mwlist_omid, 1);
    page->addWidget(omid_row);

    auto* update_row = SetupRow();
    ids.lbl_last_update = SetupLabel("");
    ids.lbl_last_update->setObjectName("lbl_last_update");
    add_with_hint(update_row->box(), ids.lbl_last_update, 0.7);
    ids.btn_update_turtle = new QPushButton("Update Now");
    ids.btn_update_turtle->setObjectName("btn_update_turtle");
    add_with_hint(update_row->box(), ids.btn_update_turtle, 0.3);
    page->addWidget(update_row);
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Carrier Offset Match Tolerance in Database Widget"));
    auto* tolerance_row = SetupRow();
    add_with_hint(tolerance_row->box(), SetupLabel("Tolerance (Hz):"), label_size_hint_x);
    for (std::size_t i = 0; i < std::size(TOLERANCES); ++i) {
        auto* b = new QPushButton(TOLERANCES[i]);
        b->setCheckable(true);
        // The numbering skips "AUTO": index 1, "0.5", becomes frq_match_0 and index 7, "4.0",
        // becomes frq_match_6.
        b->setObjectName(i == 0 ? QString("frq_match_auto") : QString("frq_match_%1").arg(i - 1));
        // Eight buttons at 0.125 each share out the full width; another tolerance needs a smaller
        // hint.
        add_with_hint(tolerance_row->box(), b, 0.125);
        freq_match_tol_buttons.push_back(b);
    }
    page->addWidget(tolerance_row);
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Send Carrier Offset to MWLIST when publishing logs"));
    auto* switch_row = SetupRow();
    add_with_hint(switch_row->box(), SetupLabel("Enable frequency offset logging:"), 1);
    ids.switch_offset_logging = new gui::Switch;
    ids.switch_offset_logging->setObjectName("switch_offset_logging");
    add_with_hint(switch_row->box(), ids.switch_offset_logging, 0.2);
    page->addWidget(switch_row);
    page->addStretch(1);

    switch_offset_logging_update();
    mwlist_update();
    on_freq_match_tol_button_update();
    turtle_date_update();

    // handlers only now: showing the stored values writes nothing
    connect(ids.switch_offset_logging, &QPushButton::toggled, this, [this](bool on) { on_switch_offset_logging(on); });
    // the focus of the inputs reaches eventFilter, which the base installs on the application
    focus_handlers_ = true;
    // The buttons are in no group, so on_freq_match_tol_button itself has to keep a single one
    // down.
    for (auto* b : freq_match_tol_buttons)
        connect(b, &QPushButton::clicked, this, [this, b] { on_freq_match_tol_button(b); });
    connect(ids.btn_update_turtle, &QPushButton::clicked, this, [this] { on_update_turtle(); });
}

bool DialogSetupMWLIST::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees events of other widgets as well, so the watched object is compared first.
    // focus_handlers_ is tested before the pointers in ids because events can arrive while the
    // constructor is still setting them.
    if (focus_handlers_ && (watched == ids.ti_mwlist_email || watched == ids.ti_mwlist_omid)
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        on_mwlist_focus(static_cast<QLineEdit*>(watched), event->type() == QEvent::FocusIn);
    // The event is passed on and not consumed, so the input still gets its own focus handling.
    return DialogSettingsPanel::eventFilter(watched, event);
}

void DialogSetupMWLIST::switch_offset_logging_update()
{
    // setChecked emits toggled when the state changes. Once the handler is connected, a call here
    // would therefore store the same value again.
    ids.switch_offset_logging->setChecked(preferences::get_pref_bool("log", "enable_exact_frequency"));
}

void DialogSetupMWLIST::on_switch_offset_logging(bool active)
{
    preferences::set_pref("log", "enable_exact_frequency", active);
}

void DialogSetupMWLIST::mwlist_update()
{
    text_fields::set_whole_text(ids.ti_mwlist_email, QString::fromStdString(stored("credentials_mwlist", "email")));
    text_fields::set_whole_text(ids.ti_mwlist_omid, QString::fromStdString(stored("credentials_mwlist", "omid")));
}

// Stores email and OMID together, or neither. The input just left reports its own error; a bad
// value in the other one only blocks the storing.
void DialogSetupMWLIST::on_mwlist_focus(QLineEdit* instance, bool got_focus)
{
    if (got_focus)
        return;
    const std::string email = trimmed(ids.ti_mwlist_email);
    const std::string omid = trimmed(ids.ti_mwlist_omid);
    if (instance == ids.ti_mwlist_email && !valid_email(email)) {
        query_dialog::dialog_ok("Error", "Invalid value for EMAIL.");
        return;
    }
    if (instance == ids.ti_mwlist_omid && !valid_omid(omid)) {
        query_dialog::dialog_ok("Error", "Invalid value for OMID.");
        return;
    }
    // Reached with a bad value only in the other input. With "abc" as email, leaving a valid OMID
    // stores nothing and shows no second message.
    if (!valid_email(email) || !valid_omid(omid))
        return;
    // Compared before set_pref, since afterwards the stored values would equal the inputs. Focus
    // is often lost without an edit, and then no event is sent.
    const bool changed =
        stored("credentials_mwlist", "email") != email || stored("credentials_mwlist", "omid") != omid;
    preferences::set_pref("credentials_mwlist", "email", email);
    preferences::set_pref("credentials_mwlist", "omid", omid);
    if (changed)
        event_callback("on_mwlist_credentials_changed");
}

void DialogSetupMWLIST::on_freq_match_tol_button_update()
{
    const std::string tolerance = stored("database", "frequency_match_tolerance");
    // A stored value that matches no caption leaves all the buttons up.
    for (auto* b : freq_match_tol_buttons)
        b->setChecked(b->text().toStdString() == tolerance);
}

void DialogSetupMWLIST::on_freq_match_tol_button(QPushButton* instance)
{
    preferences::set_pref("database", "frequency_match_tolerance", instance->text().toStdString());
    // A click on a checkable button flips it, so clicking the pressed one would lift it; setting
    // the whole row again puts it back down.
    on_freq_match_tol_button_update();
    event_callback("on_frequency_match_tolerance_changed");
}

void DialogSetupMWLIST::turtle_date_update()
{
    // The text is fetched at the moment of the call, so this has to run again after a download to
    // show the new date.
    ids.lbl_last_update->setText(
        QString::fromStdString("Last MWLIST database update: " + turtle_update::get_turtle_date_info()));
}

void DialogSetupMWLIST::on_update_turtle()
{
    // The page can be closed while the download runs. The guarded pointer then becomes null and
    // only the label update is skipped.
    QPointer<DialogSetupMWLIST> page(this);
    // foreground_download() is called here and returns the function that then runs on the other
    // thread.
    foreground_update::run("Downloading the MWLIST database...", turtle_update::foreground_download(),
                           [page](const foreground_update::DownloadResult& downloaded) {
                               const auto result = turtle_update::foreground_done(downloaded);
                               // Only a successful download reloads the database; a failed one
                               // shows the message, with the offline hint on a line of its own
                               // when there is one.
                               if (!result.success) {
                                   // offline: where a copy of the list serves as well
                                   const auto hint = download_failure::offline_notice(
                                       turtle_update::DATABASE_NAME, osapi_directories::get_turtle_path());
                                   query_dialog::dialog_ok("Download Error",
                                                           result.message.text + (hint ? "\n" + *hint : ""));
                               } else
                                   turtle_container::force_reload();
                               if (page)
                                   page->turtle_date_update();
                           });
}

} // namespace detail

} // namespace dialog_setup_mwlist
