/*
 * Builds the export form, checks what was typed, runs the export on the logbook's reader and
 * remembers the choices after success. on_format is the central refresh: it loads one format's
 * settings into the fields through on_userid_btn and prepare_date, and the filter pickers return
 * through it too. An export passes from _validate_and_store_input to do_log_export and ends in
 * on_exported. These steps share log_export_settings, current_format_key, user_id_source and the
 * two optional filters; the free function _callback links the form to its popup and its opener.
 */
#include "panels/dialog_log_export.h"

#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "os/osapi_shell.h"
#include "panels/dialog_location_selection.h"
#include "panels/dialog_log_qth_selection.h"
#include "logbook/logbook_container.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace dialog_log_export {

namespace le = log_export;
namespace fs = std::filesystem;

namespace {

// This and g_popup belong to the dialog opened last, since show_dialog overwrites both. The
// QPointer turns null when its popup is destroyed.
Callback g_dialog_callback;
QPointer<gui::Popup> g_popup;
// Handed to le::date_range by on_date_button; empty unless detail::set_today has put a date here.
std::optional<std::string> g_today;

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

// A section box on opaque grey.
QWidget* section(QBoxLayout* parent, int height_dp, bool horizontal, QBoxLayout*& box)
{
    auto* widget = new QWidget;
    // Without this the Window colour set below would not be painted, because a child widget shows
    // its parent's background by default.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    widget->setPalette(palette);
    box = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(widget)) : new QVBoxLayout(widget);
    box->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    box->setSpacing(gui::dp(5));
    // A height of 0 means no fixed height and a stretch of 1, so the section takes up spare room;
    // 60 gives exactly 60 dp and no stretch.
    if (height_dp > 0)
        widget->setFixedHeight(gui::dp(height_dp));
    parent->addWidget(widget, height_dp > 0 ? 0 : 1);
    return widget;
}

QLabel* label(const QString& text, Qt::Alignment vertical = Qt::AlignVCenter)
{
    auto* l = gui::plain_label(text);
    l->setAlignment(Qt::AlignLeft | vertical);
    return l;
}

QPushButton* toggle(const QString& text, const char* id = nullptr)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    b->setFixedHeight(gui::dp(30));
    if (id)
        b->setObjectName(id);
    return b;
}

QLineEdit* input(const char* id)
{
    auto* e = new QLineEdit;
    e->setObjectName(id);
    e->setFixedHeight(gui::dp(30));
    return e;
}

// A row of fields with relative widths (in hundredths).
QHBoxLayout* row(QBoxLayout* parent, int spacing_dp, std::initializer_list<std::pair<QWidget*, int>> cells)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(gui::dp(spacing_dp));
    // The shares are stretch factors, weighed against the row's own sum: the date row has 60 + 100
    // + 50 + 100 + 162 = 472, so each field gets roughly a fifth. A null widget stands for an
    // empty gap, such as the 162 at the end of that row.
    for (const auto& [widget, share] : cells) {
        if (widget)
            r->addWidget(widget, share);
        else
            r->addStretch(share);
    }
    parent->addLayout(r);
    return r;
}

// Makes the toggles act as a radio group. A click flips a checkable button, so pressing the one
// already down would raise it; setting each button by name puts that right. setChecked does not
// emit clicked, so the handlers that call this are not entered again.
void set_down(const std::vector<std::pair<std::string, QPushButton*>>& group, const std::string& name)
{
    for (const auto& [key, button] : group)
        button->setChecked(key == name);
}

} // namespace

void detail::set_today(std::optional<std::string> today) { g_today = std::move(today); }

// Only CLOSE has an effect. A message comes with it after a successful export and is reported
// before the popup goes; Cancel sends none, so the opener hears nothing.
void _callback(const std::string& command, const std::optional<std::string>& message)
{
    if (command != "CLOSE")
        return;
    if (message && g_dialog_callback)
        g_dialog_callback("logbook_export_result", *message);
    if (g_popup)
        g_popup->dismiss();
}

void show_dialog(Callback callback, gui::PopupHost* host)
{
    g_dialog_callback = std::move(callback);
    auto* content = new _LogExportDialog(
        [](const std::string& command, const std::optional<std::string>& message) { _callback(command, message); });
    gui::Popup* popup = gui::modal_popup(QStringLiteral("Export Logs"), content, QSize(1000, 520));
    g_popup = popup;
    popup->open(host);
}

_LogExportDialog::_LogExportDialog(CloseCallback callback, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback))
{
    log_export_settings = preferences::get_pref("log", "export_settings");
    // A missing or damaged preference becomes an empty object, because the find, contains and key
    // access used later need one.
    if (!log_export_settings.is_object())
        log_export_settings = le::Json::object();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    root->setSpacing(gui::dp(10));
    auto* upper = new QHBoxLayout;
    upper->setSpacing(gui::dp(10));
    root->addLayout(upper, 1);

    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    right->setSpacing(gui::dp(5));
    upper->addLayout(left, 35);
    upper->addLayout(right, 100);
    QBoxLayout* formats_box = nullptr;
    section(left, 0, false, formats_box)->setObjectName("bl_formats");
    gui::add_fixed_height(formats_box, label("Export format:"), gui::dp(30));
    fill_format_box(formats_box);

    QBoxLayout* box = nullptr;
    section(right, 110, false, box);
    box->addWidget(label("Date range", Qt::AlignTop));
    ti_date_begin = input("ti_date_begin");
    ti_date_end = input("ti_date_end");
    row(box, 10, {{label("Start:"), 60}, {ti_date_begin, 100}, {label("End:"), 50}, {ti_date_end, 100}, {nullptr, 162}});
    // The order of le::DATE_SELECTIONS matters beyond the layout: prepare_date switches entries 1
    // and 2, on_exported reads entry 2 as "Next", and the row below needs at least four entries.
    for (const char* selection : le::DATE_SELECTIONS) {
        const std::string id = helpers::lower(std::string("tb_date_") + selection);
        date_buttons.emplace_back(selection, toggle(selection));
        date_buttons.back().second->setObjectName(qs(id));
        connect(date_buttons.back().second, &QPushButton::clicked, this,
                [this, s = std::string(selection)] { on_date_button(s); });
    }
    row(box, 0,
        {{label("Log period:"), 60},
         {date_buttons[0].second, 100},
         {date_buttons[1].second, 100},
         {date_buttons[2].second, 100},
         {date_buttons[3].second, 100}});

    section(right, 60, false, box);
    box->addWidget(label("Frequency range (kHz)", Qt::AlignTop));
    ti_frequency_min = input("ti_frequency_min");
    ti_frequency_max = input("ti_frequency_max");
    row(box, 10,
        {{label("Min:"), 60}, {ti_frequency_min, 100}, {label("Max:"), 50}, {ti_frequency_max, 100}, {nullptr, 162}});

    // Builds one filter row and returns its button. It captures box by reference and lets section
    // point it at the new row, so box no longer refers to the section before.
    const auto filter_section = [&](const QString& caption, const char* id, void (_LogExportDialog::*press)()) {
        section(right, 40, true, box);
        box->addWidget(label(caption, Qt::AlignTop), 1);
        auto* button = new gui::ElidedButton({}, Qt::ElideRight, this);
        button->setObjectName(id);
        button->setFixedHeight(gui::dp(30));
        box->addWidget(button, 5);
        connect(button, &QPushButton::clicked, this, press);
        return button;
    };
    btn_qth_filter = filter_section("QTHs", "btn_qth_filter", &_LogExportDialog::on_set_qth_filter);
    btn_location_filter = filter_section("Locations", "btn_location_filter", &_LogExportDialog::on_set_location_filter);

    section(right, 75, false, box);
    // "Omit User ID" must stay third, since on_format enables or disables it as userid_buttons[2].
    const std::pair<const char*, const char*> sources[] = {{USER_ID_SRC_DEFAULT, "Default User ID"},
                                                            {USER_ID_SRC_QTH, "User ID from QTH"},
                                                            {USER_ID_SRC_OMIT, "Omit User ID"}};
    auto* source_row = new QHBoxLayout;
    source_row->addWidget(label("User ID (aka Who, aka OM)"), 1);
    for (const auto& [source, caption] : sources) {
        // The joined name is a temporary that lives until the end of this statement; that is
        // enough, because toggle copies it into the button's object name at once.
        QPushButton* b = toggle(caption, (std::string("btn_userid_") + source).c_str());
        b->setFixedWidth(gui::dp(146));
        userid_buttons.emplace_back(source, b);
        source_row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, s = std::string(source)] { on_userid_btn(s); });
    }
    box->addLayout(source_row);
    ti_user_id = input("ti_user_id");
    ti_user_id->setFixedWidth(gui::dp(440));
    auto* user_row = new QHBoxLayout;
    user_row->addWidget(label("Default User ID:"), 1);
    user_row->addWidget(ti_user_id);
    box->addLayout(user_row);

    section(right, 40, false, box);
    ti_output_folder = input("ti_output_folder");
    row(box, 10, {{label("Output folder:"), 30}, {ti_output_folder, 100}});
    right->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel");
    auto* ok = new QPushButton("Export Logs");
    cancel->setObjectName("btn_cancel");
    ok->setObjectName("btn_export");
    for (auto* b : {cancel, ok}) {
        b->setFixedHeight(gui::dp(30));
        buttons->addWidget(b, 1);
    }
    connect(cancel, &QPushButton::clicked, this, &_LogExportDialog::on_abort);
    connect(ok, &QPushButton::clicked, this, &_LogExportDialog::on_ok);
    root->addLayout(buttons);

    // The stored format is taken up only if it is a string that le::find_format still knows;
    // otherwise the form starts with the first format of the table.
    const auto stored = log_export_settings.find("format_key");
    std::string first = le::formats().front().first;
    if (stored != log_export_settings.end() && stored->is_string() && le::find_format(stored->get<std::string>()))
        first = stored->get<std::string>();
    // Comes last because on_format writes into the fields and buttons made above.
    on_format(first);
}

void _LogExportDialog::fill_format_box(QBoxLayout* box)
{
    // Adds the buttons in table order, so format_button_list[i] belongs to le::formats()[i];
    // on_format depends on that pairing.
    for (const auto& [key, format] : le::formats()) {
        QPushButton* b = toggle(qs(format.title), ("tb_format_" + key).c_str());
        format_button_list.push_back(b);
        box->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, k = key] { on_format(k); });
    }
    box->addStretch(1);
}

// Shows the settings of one format. It runs for a press on a format button, once from the
// constructor, and again with an unchanged key after a filter has been picked, so that le::form
// can work out the new button texts.
void _LogExportDialog::on_format(const std::string& key)
{
    const auto& table = le::formats();
    for (std::size_t i = 0; i < table.size(); ++i)
        format_button_list[i]->setChecked(table[i].first == key);
    // the user ID in the field stays for a format that has none of its own
    std::string typed_user_id;
    // Must be read before on_userid_btn replaces the field's text. The first call, from the
    // constructor, has no current format and thus nothing typed; under "Omit" the text is not kept
    // either.
    if (!current_format_key.empty() && user_id_source != USER_ID_SRC_OMIT)
        typed_user_id = std::string(helpers::trim(text_of(ti_user_id)));
    // Filters picked for one format do not carry over to another. With the same key they stay,
    // which is how a fresh pick from a filter popup reaches le::form.
    if (key != current_format_key) {
        qth_filter.reset();
        location_filter.reset();
    }
    // Set before the calls below, because on_userid_btn and on_date_button look up their values by
    // current_format_key.
    current_format_key = key;
    // Gives a format without a usable record an empty one, so that the lookup of its output folder
    // further down works on an object.
    if (!log_export_settings.contains(key) || !log_export_settings[key].is_object())
        log_export_settings[key] = le::Json::object();
    const le::Form shown = le::form(log_export_settings, key, qth_filter, location_filter);
    ti_frequency_min->setText(qs(shown.frequency_khz_min));
    ti_frequency_max->setText(qs(shown.frequency_khz_max));
    qth_filter = shown.qth_filter;
    btn_qth_filter->set_full_text(qs(shown.qth_text));
    location_filter = shown.location_filter;
    btn_location_filter->set_full_text(qs(shown.location_text));
    btn_location_filter->setEnabled(!shown.location_fixed);
    // This also sets user_id_source, so the condition that follows tests the source of the new
    // format, not that of the one before.
    on_userid_btn(shown.user_id_source);
    // Puts the earlier text back only where the new format shows the NO_USER_ID placeholder. A
    // user ID stored for the format therefore wins over the typed one, and the placeholder itself
    // is not carried along.
    if (!typed_user_id.empty() && typed_user_id != le::NO_USER_ID && user_id_source != USER_ID_SRC_OMIT &&
        text_of(ti_user_id) == le::NO_USER_ID)
        text_fields::set_whole_text(ti_user_id, qs(typed_user_id));

    std::string folder;
    const le::Json& entry = log_export_settings[key];
    // A stored folder counts only while it exists; one that has been deleted or unmounted since
    // gives way to the default. The error_code overload reports a failed check as false instead of
    // throwing.
    if (const auto it = entry.find("output_folder"); it != entry.end() && it->is_string()) {
        std::error_code ignored;
        if (fs::is_directory(it->get<std::string>(), ignored))
            folder = it->get<std::string>();
    }
    text_fields::set_whole_text(ti_output_folder, qs(folder.empty() ? le::default_output_folder().string() : folder));
    prepare_date(shown.have_previous_date);
    userid_buttons[2].second->setEnabled(shown.user_id_optional);
}

// "Last" and "Next" build on the range of an earlier export, so without one they are disabled and
// the form starts with "Full" instead of "Next". The direct call is needed because checking a
// button in code would not fill the dates.
void _LogExportDialog::prepare_date(bool have_previous_date)
{
    date_buttons[1].second->setEnabled(have_previous_date);
    date_buttons[2].second->setEnabled(have_previous_date);
    on_date_button(have_previous_date ? "Next" : "Full");
}

// Only "User" opens the two date fields for typing; the other choices lock them and show the
// computed range. If le::date_range throws out_of_range, the fields keep the dates they had.
void _LogExportDialog::on_date_button(const std::string& selection)
{
    set_down(date_buttons, selection);
    ti_date_begin->setEnabled(selection == "User");
    ti_date_end->setEnabled(selection == "User");
    std::optional<std::pair<std::string, std::string>> range;
    try {
        range = le::date_range(log_export_settings, current_format_key, selection, g_today);
    } catch (const std::out_of_range&) {
        // "Last" and "Next" are offered only with a stored range
    }
    if (range) {
        ti_date_begin->setText(qs(range->first));
        ti_date_end->setText(qs(range->second));
    }
}

// Overwrites the field with the text le::user_id_text gives for the current format and this
// source, so a typed ID is lost here; on_format saves it beforehand and may restore it. "Omit"
// also locks the field.
void _LogExportDialog::on_userid_btn(const std::string& source)
{
    user_id_source = source;
    set_down(userid_buttons, source);
    text_fields::set_whole_text(ti_user_id, qs(le::user_id_text(log_export_settings, current_format_key, source)));
    ti_user_id->setEnabled(source != USER_ID_SRC_OMIT);
}

void _LogExportDialog::on_set_qth_filter()
{
    // The picker answers later, when this dialog may be gone; the QPointer is then null and the
    // selection is dropped.
    QPointer<_LogExportDialog> self(this);
    dialog_log_qth_selection::show_dialog(
        [self](std::vector<std::string> selected) {
            if (!self)
                return;
            self->qth_filter = std::move(selected);
            // Called with the unchanged key, so the filter just stored survives and only its
            // display and the rest of the form are refreshed.
            self->on_format(self->current_format_key);
        },
        qth_filter.value_or(std::vector<std::string>{}), gui::PopupHost::of(this));
}

// Works like on_set_qth_filter. on_format disables the button when the form reports
// location_fixed, so a click cannot lead here for such a format.
void _LogExportDialog::on_set_location_filter()
{
    QPointer<_LogExportDialog> self(this);
    dialog_location_selection::show_dialog(
        [self](std::vector<std::string> selected) {
            if (!self)
                return;
            self->location_filter = std::move(selected);
            self->on_format(self->current_format_key);
        },
        location_filter.value_or(std::vector<std::string>{}), gui::PopupHost::of(this));
}

void _LogExportDialog::on_abort() { callback_("CLOSE", std::nullopt); }

// Returns true once the export has been started, not when it is finished; its outcome arrives in
// on_exported. Each false return leaves the form open with its input.
bool _LogExportDialog::_validate_and_store_input()
{
    // progress_ doubles as the running flag: it is set in do_log_export and reset in on_exported,
    // so a second press in between does nothing.
    if (progress_)
        return false;
    const std::string begin = text_of(ti_date_begin), end = text_of(ti_date_end);
    le::Validated valid;
    // le::validate reports bad input by throwing, with a title and message ready for the box. Its
    // result holds the frequencies as numbers and the user ID to use, while the dates go on as
    // typed.
    try {
        valid = le::validate(begin, end, text_of(ti_frequency_min), text_of(ti_frequency_max), text_of(ti_user_id),
                             user_id_source);
    } catch (const le::ExportError& error) {
        query_dialog::dialog_ok(error.title, error.message);
        return false;
    }
    const std::string folder =
        osapi_directories::clean_entered_path(std::string(helpers::trim(text_of(ti_output_folder))));
    std::error_code ignored;
    if (folder.empty() || !fs::is_directory(folder, ignored)) {
        query_dialog::dialog_ok("Illegal Input", "Folder does not exist. Enter a existing output folder path.");
        return false;
    }
    do_log_export(begin, end, valid.frequency_khz_min, valid.frequency_khz_max, valid.user_id, folder);
    return true;
}

void _LogExportDialog::on_ok() { _validate_and_store_input(); }

void _LogExportDialog::do_log_export(const std::string& date_begin, const std::string& date_end,
                                     double frequency_khz_min, double frequency_khz_max, const std::string& user_id,
                                     const std::string& output_folder)
{
    const fs::path destination =
        fs::path(output_folder) / le::file_name(current_format_key, date_begin, date_end, user_id, user_id_source);
    // what the export takes is read here; the logbook is walked and the file written on the logbook's reader
    le::Selection selection = le::selection(
        current_format_key, date_begin, date_end, frequency_khz_min, frequency_khz_max,
        qth_filter.value_or(std::vector<std::string>{}), location_filter.value_or(std::vector<std::string>{}),
        user_id_source, user_id);
    // The values travel with the job, so on_exported remembers the dates, frequencies, user ID and
    // folder that were exported and not what the fields hold by then.
    Exported asked;
    asked.format_key = current_format_key;
    asked.date_begin = date_begin;
    asked.date_end = date_end;
    asked.frequency_khz_min = frequency_khz_min;
    asked.frequency_khz_max = frequency_khz_max;
    asked.user_id = user_id;
    asked.output_folder = output_folder;
    progress_ = std::make_unique<progress_popup::ProgressPopup>("Exporting logs...", QSize(440, 120),
                                                                std::function<void()>{}, QString(),
                                                                gui::PopupHost::of(this));
    QPointer<_LogExportDialog> self(this);
    // Drops the result if the dialog has been destroyed meanwhile. Behind a shared pointer the
    // QPointer is not copied when the job's functions are; they copy only the handle.
    const auto finish = std::make_shared<std::function<void(const Exported&)>>([self](const Exported& exported) {
        if (self)
            self->on_exported(exported);
    });
    // The work has two halves. The outer function uses captured values and the logbook snapshot
    // and touches no widget; the function it returns carries the finished record to the dialog
    // through finish.
    logbook_container::get_logbook_container().read(
        [finish, asked = std::move(asked), selection = std::move(selection), destination](
            const logbook_container::SnapshotPtr& logbook) -> std::function<void()> {
            // A copy, because what this lambda captured is const inside it and the results must be
            // filled in.
            Exported exported = asked;
            le::Collected collected = le::collect(selection, logbook->entries());
            exported.count = collected.rows.size();
            exported.unresolved_qths = std::move(collected.unresolved_qths);
            exported.unheld = collected.unheld;
            // With no rows no file is written and count stays 0, which on_exported reports. An
            // ExportError is kept as title and message, since the box for it can be shown only by
            // the dialog.
            try {
                if (!collected.rows.empty())
                    exported.written = le::store(exported.format_key, collected.rows, destination);
            } catch (const le::ExportError& e) {
                exported.failure = {e.title, e.message};
            }
            return [finish, exported = std::move(exported)] { (*finish)(exported); };
        });
}

// Ends an export. No rows or a failure return early: the form stays open, nothing is remembered
// and the user can change the input and try again. Only a written file leads on to le::remember
// and CLOSE.
void _LogExportDialog::on_exported(const Exported& exported)
{
    // Goes first, which takes the progress popup away before any message box and lets the export
    // button work again after an early return.
    progress_.reset();
    // Shown before the count is checked, so the user learns of unresolved QTHs even when no log
    // matched.
    if (!exported.unresolved_qths.empty())
        query_dialog::dialog_ok("Unresolved QTH Information", le::unresolved_warning(exported.unresolved_qths));
    if (exported.count == 0) {
        std::string text = "Did not find any logs that match the search criteria.";
        // Entry 2 is "Next". Its narrow range is a likely reason for an empty result, hence the
        // hint.
        if (date_buttons[2].second->isChecked())
            text += "\n\"Next\" takes only the days since the last export of this format; \"Full\" takes every log.";
        query_dialog::dialog_ok("No logs found", text);
        return;
    }
    if (exported.failure) {
        query_dialog::dialog_ok(exported.failure->first, exported.failure->second);
        return;
    }
    if (const auto warning = le::unheld_warning(exported.format_key, exported.unheld))
        query_dialog::dialog_ok("Export Logs", *warning);
    // written has a value here: both early returns are behind, so there were rows and le::store
    // returned the path.
    osapi_shell::open_file_browser(exported.written->string());
    written_path = exported.written;
    le::remember(log_export_settings, exported.format_key, exported.date_begin, exported.date_end,
                 exported.frequency_khz_min, exported.frequency_khz_max, exported.user_id, user_id_source,
                 qth_filter.value_or(std::vector<std::string>{}), location_filter.value_or(std::vector<std::string>{}),
                 exported.output_folder);
    // Kept as the last step, because _callback reports the message to the opener and then
    // dismisses the popup that holds this dialog.
    callback_("CLOSE", "Logs exported to " + user_text::isolated(written_path->string()));
}

} // namespace dialog_log_export
