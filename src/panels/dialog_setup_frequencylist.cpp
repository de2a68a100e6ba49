/*
 * Builds the settings page for the AOKI, EiBi, FMSCAN and ILGRadio frequency lists and for the
 * choice of the shortwave source. The constructor lays out the rows, fills them from the
 * preferences and connects the handlers last. Typed values are written when an input loses focus,
 * the choice of a toggle button when it is pressed; the handler then tells the rest of the program
 * through event_callback. Downloads run through foreground_update, and a good result makes the
 * matching container reload. FMSCAN lists are instead fetched by the user and copied from a chosen
 * file. The preferences hold the state: the update methods redraw the page from them, so a handler
 * must write first and redraw afterwards.
 */
#include "panels/dialog_setup_frequencylist.h"

#include "base/constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "os/osapi_shell.h"
#include "panels/foreground_update.h"
#include "stations/aoki_container.h"
#include "stations/aoki_update.h"
#include "stations/eibi_container.h"
#include "stations/eibi_update.h"
#include "stations/fmlist_container.h"
#include "stations/frequency_list_dataset.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_update.h"
#include "stations/list_file.h"
#include "ui/dialog_file_browser.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <functional>

namespace dialog_setup_frequencylist {

using namespace dialog_panel_settings;
using foreground_update::DownloadResult;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    load_builder();
    return new detail::DialogSetupFrequencyList(parent);
}

namespace detail {

namespace {

// Reads the preference at each call, so comparisons and redraws work with the current value and
// the page keeps no copy of its own.
std::string stored(const char* section, const char* key) { return frequency_list_dataset::text_pref(section, key); }

std::string trimmed(const QLineEdit* input) { return input->text().trimmed().toStdString(); }

// A checkable button flips its own state at a click. The press handlers therefore redraw the whole
// group from the stored value afterwards.
QPushButton* toggle(const char* text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    b->setObjectName(name);
    return b;
}

// The update and the container of a schedule.
struct ScheduleModules {
    // Plain function pointers let both schedules share one set of methods, with the differences
    // held in the table of schedules().
    std::string (*date_info)();
    // Called on the page's side; what it returns is the work that foreground_update::run carries
    // out.
    std::function<DownloadResult()> (*foreground_download)();
    // Takes the outcome of the download and returns the final result, whose success decides
    // between a reload and an error message.
    DownloadResult (*foreground_done)(const DownloadResult& result);
    void (*force_reload)();
};

} // namespace

struct DialogSetupFrequencyList::Schedule {
    const char* section;  // of the address preference
    const char* title;    // "AOKI", "EiBi"
    // The event name passed to event_callback after the address or the schedule has changed.
    const char* event;
    ScheduleModules source;
};

// The rows of the two schedules: AOKI, EiBi.
const DialogSetupFrequencyList::Schedule* DialogSetupFrequencyList::schedules()
{
    // The rows are static because the callback of a running download keeps a reference to its row,
    // even after the page is gone. Their order matters: the AOKI methods take index 0, the EiBi
    // methods index 1.
    static const Schedule rows[] = {
        {"aoki", "AOKI", "on_aoki_settings_changed",
         {&aoki_update::get_aoki_date_info, &aoki_update::foreground_download, &aoki_update::foreground_done,
          &aoki_container::force_reload}},
        {"eibi", "EiBi", "on_eibi_settings_changed",
         {&eibi_update::get_eibi_date_info, &eibi_update::foreground_download, &eibi_update::foreground_done,
          &eibi_container::force_reload}},
    };
    return rows;
}

DialogSetupFrequencyList::DialogSetupFrequencyList(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    // The input is passed as a reference to a pointer, so the row stores the new widget straight
    // into its member of ids. The other two row helpers work the same way.
    const auto input_row = [&](const char* label, QLineEdit*& input, const char* name) {
        auto* row = SetupRow();
        add_with_hint(row->box(), SetupLabel(label), label_size_hint_x);
        input = new QLineEdit;
        input->setObjectName(name);
        add_with_hint(row->box(), input, 1);
        page->addWidget(row);
    };
    const auto date_row = [&](QLabel*& label, const char* name, QPushButton*& button, const char* button_name) {
        auto* row = SetupRow();
        label = SetupLabel("");
        label->setObjectName(name);
        // Label and button share the row's width as 0.7 to 0.3.
        add_with_hint(row->box(), label, 0.7);
        button = new QPushButton("Update Now");
        button->setObjectName(button_name);
        add_with_hint(row->box(), button, 0.3);
        page->addWidget(row);
    };
    const auto button_row = [&](const char* label, QPushButton*& button, const char* name) {
        auto* row = SetupRow();
        add_with_hint(row->box(), SetupLabel(label), label_size_hint_x);
        button = new QPushButton;
        button->setObjectName(name);
        add_with_hint(row->box(), button, 1);
        page->addWidget(row);
    };

    page->addWidget(SetupHeading("AOKI Shortwave Schedule"));
    input_row("Schedule URL:", ids.ti_aoki_url, "ti_aoki_url");
    date_row(ids.lbl_aoki_last_update, "lbl_aoki_last_update", ids.btn_update_aoki, "btn_update_aoki");
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("EiBi Shortwave Schedule"));
    input_row("Schedule URL:", ids.ti_eibi_url, "ti_eibi_url");
    date_row(ids.lbl_eibi_last_update, "lbl_eibi_last_update", ids.btn_update_eibi, "btn_update_eibi");
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading(QString("FMSCAN Databases (%1)").arg(FMSCAN_DOMAIN)));
    button_row("AM List:", ids.btn_load_am, "btn_load_am");
    button_row("FM List:", ids.btn_load_fm, "btn_load_fm");
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading(QString("ILGRadio Database (%1)").arg(ILGRADIO_DOMAIN)));
    input_row("User:", ids.ti_ilgradio_user, "ti_ilgradio_user");
    input_row("Password:", ids.ti_ilgradio_password, "ti_ilgradio_password");
    ids.ti_ilgradio_password->setEchoMode(QLineEdit::Password);
    auto* list_row = SetupRow();
    // The shares of this row add up to the full width: 0.15 for the label and twice 0.425 for the
    // buttons.
    add_with_hint(list_row->box(), SetupLabel("Database:"), 0.15);
    ids.btn_ilgradio_list_a = toggle("A - Broadcasting and Utility", "btn_ilgradio_list_a");
    ids.btn_ilgradio_list_b = toggle("B - Broadcasting, Weather, Volmet and Time Signals", "btn_ilgradio_list_b");
    for (auto* b : {ids.btn_ilgradio_list_a, ids.btn_ilgradio_list_b}) {
        QFont font = b->font();
        font.setPixelSize(13);
        b->setFont(font);
        // the long names are shortened to the button's width (eventFilter)
        b->setProperty("full_text", b->text());
        // The tooltip keeps the whole name readable while the button shows a shortened one.
        b->setToolTip(b->text());
        add_with_hint(list_row->box(), b, 0.425);
    }
    page->addWidget(list_row);
    date_row(ids.lbl_ilgradio_last_update, "lbl_ilgradio_last_update", ids.btn_update_ilgradio, "btn_update_ilgradio");
    page->addWidget(SetupGap());

    // The heading starts empty and gets its text further down, where the frequency limit is put
    // in.
    ids.heading_shortwave = SetupHeading("");
    ids.heading_shortwave->setObjectName("heading_shortwave");
    page->addWidget(ids.heading_shortwave);
    auto* source_row = SetupRow();
    add_with_hint(source_row->box(), SetupLabel("Use:"), label_size_hint_x);
    ids.btn_shortwave_aoki = toggle("AOKI", "btn_shortwave_aoki");
    ids.btn_shortwave_eibi = toggle("EiBi", "btn_shortwave_eibi");
    ids.btn_shortwave_fmscan = toggle("FMSCAN AM List", "btn_shortwave_fmscan");
    ids.btn_shortwave_ilgradio = toggle("ILGRadio", "btn_shortwave_ilgradio");
    for (auto* b : {ids.btn_shortwave_aoki, ids.btn_shortwave_eibi, ids.btn_shortwave_fmscan, ids.btn_shortwave_ilgradio})
        add_with_hint(source_row->box(), b, 0.25);
    page->addWidget(source_row);
    page->addStretch(1);

    // The keys are the very values kept in the preference, so the same table serves to mark the
    // stored choice and to find the value of a pressed button.
    ilgradio_list_buttons = {{"A", ids.btn_ilgradio_list_a}, {"B", ids.btn_ilgradio_list_b}};
    using constants::ShortwaveSource;
    shortwave_source_buttons = {{std::string(ShortwaveSource::AOKI), ids.btn_shortwave_aoki},
                                {std::string(ShortwaveSource::EIBI), ids.btn_shortwave_eibi},
                                {std::string(ShortwaveSource::FMSCAN), ids.btn_shortwave_fmscan},
                                {std::string(ShortwaveSource::ILGRADIO), ids.btn_shortwave_ilgradio}};
    ids.heading_shortwave->setText(
        QString("Database for Shortwave (above %1 kHz)").arg(ShortwaveSource::LOWER_LIMIT_KHZ));

    // These calls read the preferences and the dates of the lists, and need all widgets and both
    // button tables in place.
    aoki_update();
    eibi_update();
    fmscan_list_update();
    ilgradio_update();
    shortwave_source_update();

    // handlers only now: showing the stored values writes nothing
    // the focus of the inputs reaches eventFilter, which the base installs on the application
    focus_handlers_ = true;
    connect(ids.btn_update_aoki, &QPushButton::clicked, this, [this] { on_update_aoki(); });
    connect(ids.btn_update_eibi, &QPushButton::clicked, this, [this] { on_update_eibi(); });
    connect(ids.btn_load_am, &QPushButton::clicked, this, [this] { on_fmscan_list("AM"); });
    connect(ids.btn_load_fm, &QPushButton::clicked, this, [this] { on_fmscan_list("FM"); });
    // The handlers hang on clicked, which setChecked does not emit, so a redraw of the buttons
    // never runs them. The pointer is copied with b = b because C++17 does not let a lambda
    // capture a structured binding directly.
    for (const auto& [_, b] : ilgradio_list_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_ilgradio_list_button(b); });
    connect(ids.btn_update_ilgradio, &QPushButton::clicked, this, [this] { on_update_ilgradio(); });
    for (const auto& [_, b] : shortwave_source_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_shortwave_source_button(b); });
}

bool DialogSetupFrequencyList::eventFilter(QObject* watched, QEvent* event)
{
    // The filter also sees events of widgets outside this page, so each case tests which widget is
    // meant.
    if (event->type() == QEvent::Resize
        && (watched == ids.btn_ilgradio_list_a || watched == ids.btn_ilgradio_list_b)) {
        auto* b = static_cast<QPushButton*>(watched);
        // The text is cut from the full name kept in the property, not from the text shown;
        // otherwise a button that grows wider could not get its lost letters back. With dp(8)
        // equal to 8, a button 200 wide leaves 192 for the text.
        b->setText(b->fontMetrics().elidedText(b->property("full_text").toString(), Qt::ElideRight,
                                               b->width() - gui::dp(8)));
    }
    // Until the constructor has shown the stored values the flag is off, so focus changes during
    // the build write no preference.
    if (focus_handlers_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool got_focus = event->type() == QEvent::FocusIn;
        if (watched == ids.ti_aoki_url)
            on_aoki_focus(got_focus);
        else if (watched == ids.ti_eibi_url)
            on_eibi_focus(got_focus);
        else if (watched == ids.ti_ilgradio_user || watched == ids.ti_ilgradio_password)
            on_ilgradio_focus(got_focus);
    }
    // The event is passed on in every case; the page only watches and does not hold anything back.
    return DialogSettingsPanel::eventFilter(watched, event);
}

// ---- schedules ----

void DialogSetupFrequencyList::schedule_update(const Schedule& schedule)
{
    // The std::string makes this a comparison of the text; two char pointers would be compared by
    // address.
    const bool aoki = schedule.section == std::string("aoki");
    text_fields::set_whole_text(aoki ? ids.ti_aoki_url : ids.ti_eibi_url,
                              QString::fromStdString(stored(schedule.section, "url")));
    (aoki ? ids.lbl_aoki_last_update : ids.lbl_eibi_last_update)
        ->setText(QString::fromStdString("Last schedule update: " + schedule.source.date_info()));
}

void DialogSetupFrequencyList::aoki_update() { schedule_update(schedules()[0]); }
void DialogSetupFrequencyList::eibi_update() { schedule_update(schedules()[1]); }

// Saves the address when the input is left. An address that equals the stored one after trimming
// is neither written nor announced, so merely passing through the field has no effect.
void DialogSetupFrequencyList::on_schedule_focus(const Schedule& schedule, bool got_focus)
{
    if (got_focus)
        return;
    const bool aoki = schedule.section == std::string("aoki");
    const std::string address = trimmed(aoki ? ids.ti_aoki_url : ids.ti_eibi_url);
    if (address == stored(schedule.section, "url"))
        return;
    preferences::set_pref(schedule.section, "url", address);
    // Announced after the write, so a receiver that reads the preference finds the new address.
    event_callback(schedule.event);
}

void DialogSetupFrequencyList::on_aoki_focus(bool got_focus) { on_schedule_focus(schedules()[0], got_focus); }
void DialogSetupFrequencyList::on_eibi_focus(bool got_focus) { on_schedule_focus(schedules()[1], got_focus); }

void DialogSetupFrequencyList::on_update_schedule(const Schedule& schedule)
{
    // The stored address counts here, not the text in the input; the input is written to the
    // preference when it loses focus.
    if (stored(schedule.section, "url").empty()) {
        query_dialog::dialog_ok(schedule.title,
                                std::string("Enter the address of the ") + schedule.title + " schedule first.");
        return;
    }
    // The user may close the page before the download ends. QPointer turns null when the page is
    // deleted, which the callback can test, unlike a plain this.
    QPointer<DialogSetupFrequencyList> page(this);
    foreground_update::run(QString("Downloading the %1 schedule...").arg(schedule.title),
                           schedule.source.foreground_download(), [page, &schedule](const DownloadResult& downloaded) {
                               // The result is finished and the container reloaded before the page
                               // is tested, so a completed download takes effect even when the
                               // page is gone.
                               const auto result = schedule.source.foreground_done(downloaded);
                               if (!result.success)
                                   query_dialog::dialog_ok("Download Error", result.message.text);
                               else
                                   schedule.source.force_reload();
                               if (!page)
                                   return;
                               // Reached after a failure as well: the date line is then redrawn
                               // from what is there, and the event is sent all the same.
                               page->schedule_update(schedule);
                               page->event_callback(schedule.event);
                           });
}

void DialogSetupFrequencyList::on_update_aoki() { on_update_schedule(schedules()[0]); }
void DialogSetupFrequencyList::on_update_eibi() { on_update_schedule(schedules()[1]); }

// ---- FMSCAN ----

std::string DialogSetupFrequencyList::fmscan_list_getbuttontext(const std::string& list_type)
{
    // Without a modification time there is no list yet and the button reads "Load AM" or "Load
    // FM"; otherwise it offers an update and shows the date of the file.
    const auto path = osapi_directories::get_fmlist_path(list_type);
    if (!list_file::modification_time(path))
        return "Load " + list_type;
    return "Update Now (last update: " + list_file::date_text(path) + ")";
}

void DialogSetupFrequencyList::fmscan_list_update()
{
    ids.btn_load_am->setText(QString::fromStdString(fmscan_list_getbuttontext("AM")));
    ids.btn_load_fm->setText(QString::fromStdString(fmscan_list_getbuttontext("FM")));
}

void DialogSetupFrequencyList::on_fmscan_list(const std::string& list_type)
{
    // Step 4 is the one instruction that differs between the lists; any type other than "AM" gets
    // the FM wording.
    const std::string step4 = list_type == "AM"
                                  ? "4. Select \"LW/MW/SW (0-30 MHz)\", \"CSV format\" and \"semicolon\"\n"
                                  : "4. Click on an \"FM+\" or \"Sporadic E\" List\n";
    const std::string text =
        std::string("1. Log in to ") + FMSCAN_ADDRESS + "\n" + "2. Click on \"Tools (userlist etc.)\"\n"
        + "3. Click on \"Userlists for Perseus / ELAD / Winradio / Stationlist / SDR Console\"\n" + step4
        + "5. Click on \"DOWNLOAD userlist1.csv\" and wait until the download completes.\"\n"
        + "6. Click on \"Select File\" in this dialog, then select the downloaded file in the following dialog.\n";
    // Read before the dialogs open and captured by value, so the file browser starts in the folder
    // of the last copied list.
    const std::string start_folder = stored("setup", "fmlist_sourcepath");
    QPointer<DialogSetupFrequencyList> page(this);
    std::string domain = FMSCAN_DOMAIN;
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return std::toupper(c); });
    query_dialog::dialog_choice3(
        "Load/Update FMSCAN " + list_type + " List Update Instructions", text, {"Cancel", {}},
        {"Select File",
         [page, list_type, start_folder] {
             // The page may vanish while the instructions are open and again while the file
             // browser is, so each callback tests it anew.
             if (!page)
                 return;
             // The bracket pairs accept the ending in any mix of cases, such as "userlist1.csv"
             // and "USERLIST1.CSV".
             dialog_file_browser::show_dialog(start_folder, {"*.[cC][sS][vV]"},
                                              QString::fromStdString("Select " + list_type + " Data File"),
                                              "Select File", [page, list_type](const std::string& path) {
                                                  if (page)
                                                      page->on_fmscan_list_selectfile(list_type, path);
                                              });
         }},
        {"Open " + domain + " in Browser",
         [] {
             // This choice needs nothing from the page and captures nothing, so it works whether
             // or not the page still exists.
             if (!osapi_shell::open_generic(FMSCAN_ADDRESS))
                 query_dialog::dialog_ok("Error", std::string("Could not open ") + FMSCAN_ADDRESS + ".");
         },
         false});
}

// Takes over the chosen file as the program's list. If the choice is already that list, it ends
// without a copy, a stored folder or a reload.
void DialogSetupFrequencyList::on_fmscan_list_selectfile(const std::string& list_type, const std::string& src_path)
{
    if (fmlist_container::is_list_file(src_path, list_type))
        return;  // the list is what it was
    // A returned text means the copy failed; the stored folder then stays as it was and the
    // container is not reloaded.
    if (const auto failure = fmlist_container::copy_list_file(src_path, list_type)) {
        query_dialog::dialog_ok("Error", "The FMSCAN " + list_type + " list could not be copied:\n" + *failure);
        return;
    }
    // The folder is kept, not the file: from "/data/lists/userlist1.csv" the preference gets
    // "/data/lists".
    preferences::set_pref("setup", "fmlist_sourcepath", std::filesystem::path(src_path).parent_path().string());
    // The button text shows the date of the copied file, so it can be made only after the copy.
    fmscan_list_update();
    fmlist_container::force_reload(list_type);
}

// ---- ILGRadio ----

void DialogSetupFrequencyList::ilgradio_update()
{
    text_fields::set_whole_text(ids.ti_ilgradio_user, QString::fromStdString(stored("credentials_ilgradio", "user")));
    text_fields::set_whole_text(ids.ti_ilgradio_password,
                              QString::fromStdString(stored("credentials_ilgradio", "password")));
    const std::string list = stored("credentials_ilgradio", "list");
    // Every button is set, not just the matching one: with "B" stored, A is cleared and B is
    // marked. A stored value that is neither leaves both unmarked.
    for (const auto& [key, b] : ilgradio_list_buttons)
        b->setChecked(key == list);
    // In front of :: the compiler looks for a namespace or type and skips functions, so this name
    // means the namespace and not the method of the same name.
    ids.lbl_ilgradio_last_update->setText(
        QString::fromStdString("Last list " + list + " update: " + ilgradio_update::get_ilgradio_date_info()));
}

// User and password share this handler, so moving from one to the other already saves. If either
// differs from the stored value both are written, followed by a single event.
void DialogSetupFrequencyList::on_ilgradio_focus(bool got_focus)
{
    if (got_focus)
        return;
    const std::string user = trimmed(ids.ti_ilgradio_user);
    const std::string password = trimmed(ids.ti_ilgradio_password);
    if (stored("credentials_ilgradio", "user") == user && stored("credentials_ilgradio", "password") == password)
        return;
    preferences::set_pref("credentials_ilgradio", "user", user);
    preferences::set_pref("credentials_ilgradio", "password", password);
    event_callback("on_ilgradio_settings_changed");
}

void DialogSetupFrequencyList::on_ilgradio_list_button(QPushButton* instance)
{
    // Starting from the stored value means a button missing from the table leaves the choice
    // unchanged.
    std::string selection = stored("credentials_ilgradio", "list");
    for (const auto& [key, b] : ilgradio_list_buttons)
        if (b == instance) {
            selection = key;
            break;
        }
    preferences::set_pref("credentials_ilgradio", "list", selection);
    // Must follow the write, as it reads the preference back. It also marks the button again if
    // the user pressed the one already chosen, since that click had cleared it.
    ilgradio_update();
    event_callback("on_ilgradio_settings_changed");
}

void DialogSetupFrequencyList::on_update_ilgradio()
{
    // Both stored values are needed; if one is empty, no download starts.
    if (stored("credentials_ilgradio", "user").empty() || stored("credentials_ilgradio", "password").empty()) {
        query_dialog::dialog_ok("ILGRadio", "Enter the ILGRadio user and password first.");
        return;
    }
    // The same course as on_update_schedule: finish the result, reload on success, and touch the
    // page only if it still exists.
    QPointer<DialogSetupFrequencyList> page(this);
    foreground_update::run("Downloading the ILGRadio list...", ilgradio_update::foreground_download(),
                           [page](const DownloadResult& downloaded) {
                               const auto result = ilgradio_update::foreground_done(downloaded);
                               if (!result.success)
                                   query_dialog::dialog_ok("Download Error", result.message.text);
                               else
                                   ilgradio_container::force_reload();
                               if (!page)
                                   return;
                               page->ilgradio_update();
                               page->event_callback("on_ilgradio_settings_changed");
                           });
}

// ---- shortwave source ----

void DialogSetupFrequencyList::shortwave_source_update()
{
    // As with the ILGRadio list, one stored value decides the state of all four buttons, so at
    // most one is marked.
    const std::string source = stored("database", "shortwave_source");
    for (const auto& [value, b] : shortwave_source_buttons)
        b->setChecked(value == source);
}

void DialogSetupFrequencyList::on_shortwave_source_button(QPushButton* instance)
{
    std::string selection = stored("database", "shortwave_source");
    for (const auto& [value, b] : shortwave_source_buttons)
        if (b == instance) {
            selection = value;
            break;
        }
    preferences::set_pref("database", "shortwave_source", selection);
    // The click has flipped just the pressed button; this clears the one chosen before, and marks
    // the pressed one again if it was already the choice.
    shortwave_source_update();
    event_callback("on_shortwave_source_changed");
}

} // namespace detail

} // namespace dialog_setup_frequencylist
