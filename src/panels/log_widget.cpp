/*
 * Builds the floating editor for one log, new or stored, and carries its edits through checking,
 * copying the recording, storing, and optional publishing or deletion. Construction lays out the
 * controls, then fills them from log_entry; the buttons then reach the player and the host window
 * through callback. A save runs in steps that each start the next: validate, copy, store, settle
 * the copy, finish. The copy and the store answer later, so copying_ and saving_ block a second
 * start, and stored_ marks an editor whose log has been written or removed. Late answers hold a
 * QPointer, because the editor may be gone by then.
 */
#include "panels/log_widget.h"

#include "base/debug.h"
#include "base/helpers_dates.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "logbook/logbook_recordings.h"
#include "os/osapi_fontname.h"
#include "panels/dialog_country_selection.h"
#include "panels/dialog_log_resources.h"
#include "panels/dialog_qth_manager.h"
#include "panels/mwlist_log_upload.h"
#include "stations/qth_container.h"
#include "ui/dialog_file_browser.h"
#include "ui/dialog_language_selection.h"
#include "ui/drag_label.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace log_widget {

namespace {

using gui::dp;
namespace rec = logbook_recordings;

// Both heights are unscaled units: dp() is applied where they are used, so a new use must go
// through dp() as well.
constexpr int kRowHeight = 30;
constexpr int kGapHeight = 5;

// Channels and alpha are fractions from 0.0 to 1.0, not 0 to 255.
QColor rgba(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The std::string side of both conversions is UTF-8, so size() on such a text counts bytes while
// QString counts UTF-16 units.
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// A stored text as a label or a button shows it: itself, or when longer
// than a field edits its first whole characters within that and "…".
QString shown_start(std::string_view text)
{
    // The limit is in bytes and inclusive: a text of exactly most_edited_bytes is shown unchanged,
    // and one byte more brings the cut. whole_clusters makes the cut so that no character is
    // split.
    if (text.size() <= LogWidget::most_edited_bytes)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return q(std::string(user_text::whole_clusters(text, LogWidget::most_edited_bytes)) + "\u2026");
}

// A widget of a row, its share of the width given by weight.
template <typename W>
W* add(QHBoxLayout* row, W* widget, double weight)
{
    // With the Ignored policy a widget's own size hint has no say in the width, so a long caption
    // or text can't push its neighbours and the weights alone divide the row.
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // Stretch factors are integers, so a weight is taken in thousandths: 0.125 becomes 125 and the
    // thin bar's 0.005 becomes 5. Weights are relative within a row and need not add up to 1.
    row->addWidget(widget, int(std::lround(weight * 1000)));
    return widget;
}

void add_space(QHBoxLayout* row, double weight)
{
    // Uses the same thousandths as add(), so gaps and widgets share the width on one scale.
    row->addStretch(int(std::lround(weight * 1000)));
}

QLabel* caption(const char* text)
{
    auto* label = gui::plain_label(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QPushButton* button(const char* text, const char* name = nullptr)
{
    auto* b = new QPushButton(text);
    // Only a named button gets an object name, the handle by which Qt code can find it later.
    if (name)
        b->setObjectName(name);
    return b;
}

// A text field; `caption`, when given, names it in the notice of a text cut
// to the field's limit.
QLineEdit* field(const char* name, const char* caption = nullptr)
{
    auto* f = new QLineEdit;
    f->setObjectName(name);
    // Without a caption no notice of a cut is set up, as for the read-only phasing field, which
    // nobody types into.
    if (caption)
        text_fields::tell_cut(f, caption, "Error");
    return f;
}

QHBoxLayout* add_row(QVBoxLayout* rows)
{
    // The row lives in a holder widget because a layout can't be given a fixed height itself. The
    // holder keeps each row at the same height, while the widgets in it expand to fill that
    // height.
    auto* holder = new QWidget;
    holder->setFixedHeight(dp(kRowHeight));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rows->addWidget(holder);
    return row;
}

void add_gap(QVBoxLayout* rows) { rows->addSpacing(dp(kGapHeight)); }

// The shortest decimal text of the channel; a floating-point value keeps one
// decimal at least, as stored logs show it.
std::string frequency_text(double khz, bool floating)
{
    // With floating set, 6070 ends as "6070.0" while 6070.5 stays "6070.5". The search also looks
    // for 'e' and 'n', so an exponent form, "inf" or "nan" gets no ".0" appended.
    std::string text = fmt::format("{}", khz);
    if (floating && text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

bool same_channel(const Value& answer, double frequency_khz)
{
    // The comparison is exact, with no tolerance: 6070.0 matches 6070, but 6070.001 does not. An
    // answer that is no number, null included, counts as another channel.
    return answer.is_number() && answer.get<double>() == frequency_khz;
}

std::optional<helpers::DateTime> read_date(const Value& answer)
{
    if (!answer.is_string())
        return std::nullopt;
    // A string that can't be parsed as a date is treated like no answer at all, so callers have a
    // single empty case to handle.
    try {
        return helpers::string_to_date(answer.get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Anything but a string, null included, becomes an empty text, so callers test empty() instead of
// the type.
std::string text_of(const Value& answer) { return answer.is_string() ? answer.get<std::string>() : std::string(); }

// The words of a failure the logbook answered.
std::string error_text(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the only standard way to reach the message inside an exception_ptr. The
        // pointer must hold an exception; callers test it first.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace

// Fields are filled only after build() has created them, and the title is composed before it
// because build() puts it into the title label. log_resources is a shared vector so that the
// resources dialog can work on the same list as the editor.
LogWidget::LogWidget(QWidget* parent_widget_, Callback callback_, logbook_container::LogbookContainer& logbook,
                     LogEntry log_entry_, bool viewer_mode_, bool allow_send_exact_frequency_upload_)
    : QFrame(parent_widget_),
      parent_widget(parent_widget_),
      callback(std::move(callback_)),
      logbook_container(logbook),
      log_entry(std::move(log_entry_)),
      viewer_mode(viewer_mode_),
      allow_send_exact_frequency_upload(allow_send_exact_frequency_upload_),
      log_resources(std::make_shared<std::vector<std::string>>()),
      poster_([](const LogEntry& posted, const std::string& email, const std::string& omid, bool offset,
                 std::function<void(bool)> done, std::function<void()> published) {
          mwlist_log_upload::do_upload(posted, email, omid, offset, std::move(done), std::move(published));
      })
{
    setObjectName("log_widget");
    // A stored log's frequency is shown with at least one decimal, a new one's in its shortest
    // form: 6070 gives "View Log for 6070.0 kHz" or "New Log for 6070 kHz".
    title = std::string(viewer_mode ? " View Log for " : " New Log for ") +
            frequency_text(log_entry.frequency_khz, viewer_mode) + " kHz";
    // recording_org keeps the recording's name from the time of opening. log_entry is replaced
    // after a save, so this is what later tells whether the log had another recording before.
    recording_org = log_entry.recording;
    phasing = log_entry.phasing;
    // the log as this editor found it: its save changes only what was edited since
    if (viewer_mode)
        base_ = log_merge::digests(log_entry);
    build();
    fill_fields();
}

// Creates the widgets row by row and then connects the buttons; no log data except the title is
// read here. The weights in a row are shares for add(), so changing one of them shifts the whole
// row.
void LogWidget::build()
{
    setFixedSize(dp(editor_width), dp(editor_height));
    QPalette text_palette = palette();
    text_palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(text_palette);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    title_label = new drag_label::DragLabel(q(title));
    title_label->setObjectName("title_label");
    title_label->setFixedHeight(dp(20));
    title_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_label->setAutoFillBackground(true);
    QPalette title_palette = title_label->palette();
    title_palette.setColor(QPalette::Window, rgba(0.1, 0.1, 0.6));
    title_palette.setColor(QPalette::WindowText, Qt::white);
    title_label->setPalette(title_palette);
    // The drag handler gets a Qt position, with y growing downwards from the parent's top, while
    // set_pos() takes the height of the editor's lower edge above the parent's bottom. With a
    // parent 1000 high and an editor 400 high at y 100, the result is 1000 - 100 - 400 = 500.
    title_label->set_pos_handler([this](QPointF qt_pos) {
        const double h = parent_widget ? parent_widget->height() : 0;
        set_pos(qt_pos.x(), h - qt_pos.y() - height());
    });
    outer->addWidget(title_label);

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(5, 5, 5, 5);
    rows->setSpacing(dp(3));
    outer->addLayout(rows);

    auto* row = add_row(rows);
    add(row, caption("Station:"), 0.25);
    ti_station = add(row, field("ti_station", "Station"), 0.40);
    add(row, caption("Location:"), 0.2);
    ti_location = add(row, field("ti_location", "Location"), 0.40);

    row = add_row(rows);
    add(row, caption("Date:"), 0.25);
    ti_date = add(row, field("ti_date", "Date"), 0.6);
    btn_date_now = add(row, button("\"Now\"", "btn_date_now"), 0.2);
    btn_date_reset = add(row, button("Reset", "btn_date_reset"), 0.2);

    row = add_row(rows);
    add(row, caption("Language:"), 0.25);
    ti_language = add(row, field("ti_language", "Language"), 0.35);
    add(row, caption("ISO639-2:"), 0.15);
    ti_language_alpha3t = add(row, field("ti_language_alpha3t", "ISO639-2"), 0.1);
    btn_language = add(row, button("...", "btn_language"), 0.05);
    add(row, caption("Country:"), 0.15);
    ti_country = add(row, field("ti_country", "Country"), 0.15);
    btn_country = add(row, button("...", "btn_country"), 0.05);
    add_gap(rows);

    row = add_row(rows);
    add(row, caption("Details (public):"), 0.25);
    ti_details_public = add(row, field("ti_details_public", "Details (public)"), 1);
    row = add_row(rows);
    add(row, caption("Details (private):"), 0.25);
    ti_details_private = add(row, field("ti_details_private", "Details (private)"), 1);

    row = add_row(rows);
    add(row, caption("Exact Frequency:"), 0.25);
    ti_exact_frequency = add(row, field("ti_exact_frequency", "Exact Frequency"), 0.21);
    btn_exact_freq_update = add(row, button("Update", "btn_exact_freq_update"), 0.11);
    btn_exact_freq_clear = add(row, button("Clear", "btn_exact_freq_clear"), 0.11);
    add_space(row, 0.02);
    add(row, caption("Div:"), 0.08);
    ti_phasing = add(row, field("ti_phasing"), 0.24);
    // The field only displays the phasing member, which is what gets saved. Typed text would have
    // no way back into it.
    ti_phasing->setReadOnly(true);
    btn_phasing_update = add(row, button("Update", "btn_phasing_update"), 0.11);
    btn_phasing_clear = add(row, button("Clear", "btn_phasing_clear"), 0.11);

    row = add_row(rows);
    add(row, caption("Signal:"), 0.25);
    add(row, caption("SNR (dB):"), 0.15);
    ti_snr = add(row, field("ti_snr", "SNR"), 0.125);
    btn_update_snr = add(row, button("Update", "btn_update_snr"), 0.125);
    add(row, caption("SINPO:"), 0.15);
    auto* sinpo_box = add(row, new QWidget, 0.45);
    sinpo_box->setObjectName("bl_sinpo");
    auto* bl_sinpo = new QHBoxLayout(sinpo_box);
    bl_sinpo->setContentsMargins(0, 0, 0, 0);
    bl_sinpo->setSpacing(dp(3));
    for (std::size_t i = 0; i < sinpo_list.size(); ++i) {
        sinpo_list[i] = new NumberInput;
        sinpo_list[i]->setObjectName(QString("sinpo_%1").arg(i));
        bl_sinpo->addWidget(sinpo_list[i], 1);
    }
    // Each box is linked to the one after it; the bound i + 1 < size() leaves the last box without
    // a successor.
    for (std::size_t i = 0; i + 1 < sinpo_list.size(); ++i)
        sinpo_list[i]->set_next_instance(sinpo_list[i + 1]);
    add_gap(rows);

    row = add_row(rows);
    add(row, caption("Recording:"), 0.25);
    auto* bar = add(row, new QWidget, 0.005);
    bar->setAutoFillBackground(true);
    QPalette bar_palette = bar->palette();
    bar_palette.setColor(QPalette::Window, rgba(0.15, 0.15, 0.4));
    bar->setPalette(bar_palette);
    lb_recording = add(row, new gui::ElidedLabel(no_recording_text, dp(4)), 0.69);
    lb_recording->setObjectName("lb_recording");
    lb_recording->setAutoFillBackground(true);
    QPalette recording_palette = lb_recording->palette();
    recording_palette.setColor(QPalette::Window, rgba(0.2, 0.2, 0.45));
    lb_recording->setPalette(recording_palette);
    add_space(row, 0.005);
    btn_recording_last = add(row, button("Last", "btn_recording_last"), 0.1);
    btn_recording_select = add(row, button("Select", "btn_recording_select"), 0.1);
    btn_recording_clear = add(row, button("Clear", "btn_recording_clear"), 0.1);
    add_gap(rows);

    row = add_row(rows);
    add(row, caption("Resources:"), 0.25);
    btn_resources = add(row, button("", "btn_resources"), 0.8);
    btn_add_resource = add(row, button("Add Resource", "btn_add_resource"), 0.2);
    add_gap(rows);

    row = add_row(rows);
    add(row, caption("RX QTH:"), 0.25);
    btn_rxqth = add(row, new gui::ElidedButton(no_qth_text, Qt::ElideRight), 0.50);
    btn_rxqth->setObjectName("btn_rxqth");
    btn_rxqth->setFont(QFont(osapi_fontname::font_family(q(osapi_fontname::get_local_text_font()))));
    add_space(row, 0.02);
    // The two publishing buttons have a holder and layout of their own, splitting its width 1000
    // to 700. When a stored log drops the offset button, the other one takes the whole holder and
    // the rest of the row does not move.
    auto* mwlist_holder = add(row, new QWidget, 0.48);
    mwlist_space = new QHBoxLayout(mwlist_holder);
    mwlist_space->setContentsMargins(0, 0, 0, 0);
    mwlist_space->setSpacing(0);
    btn_send_mwlist = add(mwlist_space, button("Publish to MWLIST", "btn_send_mwlist"), 1);
    btn_send_mwlist->setCheckable(true);
    btn_send_exact_frequency = add(mwlist_space, button("Publish Offset", "btn_send_exact_frequency"), 0.70);
    btn_send_exact_frequency->setCheckable(true);

    rows->addStretch(1);
    auto* buttons = new QWidget;
    buttons->setFixedHeight(dp(kRowHeight));
    // Kept as a member because fill_fields() takes the delete button out for a new log, whereupon
    // the other two share the width.
    button_space = new QHBoxLayout(buttons);
    button_space->setContentsMargins(0, 0, 0, 0);
    button_space->setSpacing(dp(3));
    btn_discard = add(button_space, button("Discard", "btn_discard"), 1);
    btn_delete = add(button_space, button("Delete Log", "btn_delete"), 1);
    btn_save = add(button_space, button("Save Log", "btn_save"), 1);
    rows->addWidget(buttons);

    // Passing this as the context object ends each connection together with the editor, so these
    // lambdas can use this without a QPointer, unlike the dialog callbacks further down.
    connect(btn_date_now, &QPushButton::clicked, this, [this] { set_date(); });
    connect(btn_date_reset, &QPushButton::clicked, this, [this] { reset_date(); });
    connect(btn_language, &QPushButton::clicked, this, [this] { on_select_language(); });
    connect(btn_country, &QPushButton::clicked, this, [this] { on_select_country(); });
    connect(btn_exact_freq_update, &QPushButton::clicked, this, [this] { on_frequency_exact("update"); });
    connect(btn_exact_freq_clear, &QPushButton::clicked, this, [this] { on_frequency_exact("clear"); });
    connect(btn_phasing_update, &QPushButton::clicked, this, [this] { on_phasing("update"); });
    connect(btn_phasing_clear, &QPushButton::clicked, this, [this] { on_phasing("clear"); });
    connect(btn_update_snr, &QPushButton::clicked, this, [this] { on_update_snr(); });
    connect(btn_recording_last, &QPushButton::clicked, this, [this] { on_recording("last"); });
    connect(btn_recording_select, &QPushButton::clicked, this, [this] { on_recording("select"); });
    connect(btn_recording_clear, &QPushButton::clicked, this, [this] { on_recording("clear"); });
    connect(btn_resources, &QPushButton::clicked, this, [this] { on_resources("show"); });
    connect(btn_add_resource, &QPushButton::clicked, this, [this] { on_resources("add"); });
    connect(btn_rxqth, &QPushButton::clicked, this, [this] { on_rx_qth(); });
    connect(btn_send_mwlist, &QPushButton::clicked, this, [this] { on_btn_send_mwlist(); });
    connect(btn_discard, &QPushButton::clicked, this, [this] { on_discard(); });
    connect(btn_delete, &QPushButton::clicked, this, [this] { on_button_delete(); });
    connect(btn_save, &QPushButton::clicked, this, [this] { on_button_save(); });
}

// The one table that ties a text field to its caption and to its value in log_entry; fill_fields()
// and typed() both walk it. The date is not in it, being converted on its own path, and neither is
// the phasing.
std::array<LogWidget::StoredText, 9> LogWidget::stored_texts() const
{
    // An absent location needs an existing empty string to stand for it. Being static, it outlives
    // the call, and both branches of the conditional are const strings, so no temporary is
    // created.
    static const std::string no_location;
    return {{
        {ti_station, "Station", log_entry.station},
        {ti_location, "Location", log_entry.location ? *log_entry.location : no_location},
        {ti_exact_frequency, "Exact Frequency", log_entry.frequency_khz_exact},
        {ti_language, "Language", log_entry.language},
        {ti_language_alpha3t, "ISO639-2", log_entry.lang_iso639_2},
        {ti_country, "Country", log_entry.itu_country},
        {ti_details_public, "Details (public)", log_entry.details},
        {ti_details_private, "Details (private)", log_entry.details2},
        {ti_snr, "SNR", log_entry.snr},
    }};
}

void LogWidget::fill_fields()
{
    // a stored text longer than a field takes is shown (and saved) whole,
    // its controls as their signs, up to what a field edits
    for (const auto& [input, caption, text] : stored_texts()) {
        // textEdited is emitted for the user's edits and not for programmatic changes, so
        // show_signs() can rewrite the field without calling itself again. The init-capture copies
        // the pointer, as a structured binding itself can't be captured in C++17.
        connect(input, &QLineEdit::textEdited, this, [this, field = input] { show_signs(field); });
        if (text.size() <= most_edited_bytes) {
            // The original is kept beside the shown form: typed() compares the two later, so that
            // controls the user did not touch return to the saved text as they were.
            loaded_texts[input] = text;
            text_fields::set_whole_text(input, q(user_text::with_signs(text)));
            continue;
        }
        // longer, its start is shown and the text kept as it is
        const std::string told = std::string(caption) + " holds " + std::to_string(text.size()) +
                                 " bytes, too long to edit here: it is kept as it is.";
        const QString start = q(user_text::with_signs(user_text::whole_clusters(text, most_edited_bytes)) + "\u2026");
        text_fields::set_whole_text(input, start);
        input->setCursorPosition(0);
        // Read-only is also the mark by which typed() knows that the field shows just the start
        // and that the stored text has to be returned.
        input->setReadOnly(true);
        input->setToolTip(q(told));
        callback("status_bar_info", told);
        // a picker or a Clear button that replaces it makes the field an editable one again
        connect(input, &QLineEdit::textChanged, this, [field = input, start] {
            if (field->isReadOnly() && field->text() != start) {
                field->setReadOnly(false);
                field->setToolTip({});
            }
        });
    }
    lb_recording->setText(log_entry.recording.empty() ? QString(no_recording_text) : shown_start(log_entry.recording));

    setup_mwlist_controls();

    for (const auto& resource : log_entry.resources)
        log_resources->push_back(resource.name);
    // Brings the count and the enabled state of the resources button in line with the list just
    // filled; with no resource the button is off.
    on_resources("update");

    if (!viewer_mode) {
        // A null argument asks the host for the receiving location's name used last;
        // on_save_stored() passes a name under the same command to remember it.
        const std::string name = text_of(callback("log_rx_qth_name", nullptr));
        // The lookup is by name here, but the uuid is what the editor keeps. If no entry has that
        // name, the button keeps no_qth_text until the user picks one.
        if (const auto* qth = qth_container::get_qth_container().get_entry(std::nullopt, name)) {
            rx_qth_uuid = qth->uuid;
            btn_rxqth->set_full_text(q(qth->name));
        }
        button_space->removeWidget(btn_delete);
        btn_delete->hide();
    } else {
        // A stored log shows the location text it was saved with. The button is off, so no other
        // entry can be picked for it.
        rx_qth_uuid = std::string();
        btn_rxqth->set_full_text(shown_start(log_entry.qth));
        btn_rxqth->setEnabled(false);
        btn_discard->setText("Close");
        btn_save->setText("Save changes");
        // These three buttons read the player's present state, which has no bearing on a log made
        // earlier. The Clear buttons stay enabled.
        for (QPushButton* b : {btn_exact_freq_update, btn_phasing_update, btn_update_snr})
            b->setEnabled(false);
    }
    on_phasing_update();
    // The rating is stored as one string with a character per box: "45333" fills the boxes with 4,
    // 5, 3, 3 and 3. A string of another length can't be assigned to the boxes and is not shown.
    if (viewer_mode && log_entry.sinpo.size() == sinpo_list.size())
        for (std::size_t i = 0; i < sinpo_list.size(); ++i)
            sinpo_list[i]->set_text(log_entry.sinpo.substr(i, 1));
    reset_date();
    if (viewer_mode)
        btn_date_now->setEnabled(false);
}

// Sets the publishing switches for the log's channel; for a stored log it then turns them into a
// plain statement of where the log was published.
void LogWidget::setup_mwlist_controls()
{
    const double khz = log_entry.frequency_khz;
    // Kept in a member because on_save_stored() needs it again: the switch state is remembered
    // only where publishing was on offer.
    allow_mwlist = log_input::mwlist_allowed(log_entry, viewer_mode);
    if (allow_mwlist) {
        // The preference is chosen by frequency, so the switch opens as it was left for that kind
        // of channel. The offset, by contrast, starts unchecked every time.
        btn_send_mwlist->setChecked(preferences::get_pref_bool("log", log_input::mwlist_switch_preference(khz)));
        btn_send_exact_frequency->setChecked(false);
        btn_send_exact_frequency->setEnabled(allow_send_exact_frequency_upload);
    } else {
        // Unchecking matters as much as disabling: validation and the finish of a save read
        // isChecked(), not whether the button is enabled.
        for (QPushButton* b : {btn_send_mwlist, btn_send_exact_frequency}) {
            b->setChecked(false);
            b->setEnabled(false);
        }
    }
    if (!viewer_mode)
        return;
    mwlist_space->removeWidget(btn_send_exact_frequency);
    btn_send_exact_frequency->hide();
    std::string published;
    // Each service is followed by a space, so two of them, "A" and "B", read "Log published to A B
    // ". shown_start() limits the length, since the list comes from stored data.
    for (const auto& service : log_entry.upload)
        published += service + " ";
    btn_send_mwlist->setText(log_entry.upload.empty() ? QString("Log was not published")
                                                      : shown_start("Log published to " + published));
}

// ---- position

void LogWidget::set_pos(double x, double y) { move(drag_label::floating_top_left(parent_widget, size(), x, y)); }

// The position in the upward-counting form that store_window_pos() saves and showEvent() hands
// back to set_pos().
QPointF LogWidget::pos_up() const { return drag_label::floating_pos_up(parent_widget, this); }

bool LogWidget::is_dragging() const { return title_label->dragging(); }

void LogWidget::store_window_pos() { drag_label::store_floating_pos("log", pos_up()); }

// The stored position is applied at the first show only. A later hide and show leaves the editor
// where the user dragged it.
void LogWidget::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (!first_layout)
        return;
    first_layout = false;
    const QPointF stored = drag_label::stored_floating_pos("log");
    set_pos(stored.x(), stored.y());
}

void LogWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // its colour over the window's black: opaque, so the panel it floats
    // over never shows through between its fields
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect(), rgba(0.1, 0.1, 0.4, 0.9));
    painter.setPen(QPen(rgba(0.1, 0.1, 0.6), 2));
    // The pen is 2 wide and centred on its line, so insetting the rectangle by 1 on each side
    // keeps the whole border inside the widget instead of clipping half of it.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    QFrame::paintEvent(event);
}

void LogWidget::mousePressEvent(QMouseEvent* event)
{
    // a press on the editor's own background ends here, not on what lies beneath
    event->accept();
}

void LogWidget::moveEvent(QMoveEvent* event)
{
    QFrame::moveEvent(event);
    // a layer over the whole window shows the editor only, and lets presses beside it through
    if (parentWidget() && parentWidget() != parent_widget)
        parentWidget()->setMask(QRegion(geometry()));
}

// ---- the fields the player fills

bool LogWidget::player_on_channel(const char* refusal)
{
    if (same_channel(callback("get_current_frequency_khz", nullptr), log_entry.frequency_khz))
        return true;
    query_dialog::dialog_ok("Error", refusal);
    return false;
}

void LogWidget::reset_date()
{
    // Goes back to the date in log_entry, not to the last one typed; a log without a date gets an
    // empty field.
    ti_date->setText(log_entry.date ? q(helpers::date_to_string_m(*log_entry.date)) : QString());
}

void LogWidget::set_date()
{
    if (!player_on_channel("Can not read date, player is on wrong frequency."))
        return;
    // An answer that holds no readable date leaves the field as it is.
    if (const auto date = read_date(callback("get_current_date", nullptr)))
        ti_date->setText(q(helpers::date_to_string_m(*date)));
}

void LogWidget::on_frequency_exact(const std::string& cmd)
{
    // Any command other than "update" clears the field. This needs no player, so it comes before
    // the channel check and works for stored logs too.
    if (cmd != "update") {
        ti_exact_frequency->clear();
        return;
    }
    if (!player_on_channel("Can not read exact frequency, player is on wrong frequency."))
        return;
    ti_exact_frequency->setText(q(text_of(callback("get_frequency_khz_exact", true))));
}

void LogWidget::on_phasing(const std::string& cmd)
{
    // a refused update keeps the phasing the log had
    if (cmd == "update") {
        if (!player_on_channel("Can not read exact frequency, player is on wrong frequency."))
            return;
        const Value answer = callback("get_phasing", nullptr);
        // Only an object counts as a phasing. Any other answer, such as null, leaves the log
        // without one.
        phasing = answer.is_object() ? std::optional(answer) : std::nullopt;
    } else {
        phasing.reset();
    }
    // The field is derived from the member, so it is redrawn after either command has changed it.
    on_phasing_update();
}

void LogWidget::on_phasing_update() { ti_phasing->setText(q(log_input::phasing_text(phasing))); }

void LogWidget::on_update_snr()
{
    if (!player_on_channel("Can not read SNR, player is on wrong frequency."))
        return;
    const Value answer = callback("get_snr", nullptr);
    // An answer that is no string keeps the present text, unlike the exact frequency above, which
    // becomes empty in that case.
    if (answer.is_string())
        ti_snr->setText(q(answer.get<std::string>()));
}

// Handles "last", "select" and "clear". Each starts by dropping a file picked earlier, so that
// recording_fullpath can't point to one recording while the label names another.
void LogWidget::on_recording(const std::string& cmd)
{
    recording_changed = true;
    recording_fullpath.reset();
    std::string label = no_recording_text;
    if (cmd == "last") {
        const Value last = callback("get_last_recording", nullptr);
        // The expected answer is an array of frequency, date and file name. Its shape is checked
        // before any index is used, and a wrong shape is treated like having no recording.
        const bool triple = last.is_array() && last.size() == 3;
        const std::string name = triple ? text_of(last[2]) : std::string();
        if (name.empty())
            query_dialog::dialog_ok("Error", "Make a recording first");
        else if (!same_channel(last[0], log_entry.frequency_khz))
            query_dialog::dialog_ok("Error", "Last recording was made on a different frequency");
        else {
            // Only the name is taken: with recording_fullpath empty, recording_source() later
            // looks for it in the recording folder. The log's date follows the recording's when
            // that date can be read.
            label = name;
            if (const auto date = read_date(last[1]))
                ti_date->setText(q(helpers::date_to_string_m(*date)));
        }
    } else if (cmd == "select") {
        const std::string recording_path = text_of(callback("get_recording_path", nullptr));
        const std::string logbook_recordings = osapi_directories::get_logbook_recordings_path().string();
        QPointer<LogWidget> self(this);
        dialog_file_browser::show_dialog(
            recording_path, {std::begin(rec::RECORDING_PATTERNS), std::end(rec::RECORDING_PATTERNS)},
            "Select a Recording", "Select",
            [self](const std::string& path) {
                if (self)
                    self->on_dialog_file_browser(path);
            },
            {}, {{"Recordings", recording_path}, {"Log Recordings", logbook_recordings}});
    }
    // For "select" this shows the empty state while the browser is open. The chosen name is set by
    // on_dialog_file_browser(), which must therefore run after this line.
    lb_recording->setText(q(label));
}

void LogWidget::on_dialog_file_browser(const std::string& file_path)
{
    // The full path is kept as the source of the copy, while the label holds the bare file name,
    // which validate_input() passes on as the recording's name.
    recording_fullpath = fs::path(file_path);
    lb_recording->setText(q(recording_fullpath->filename().string()));
}

// ---- pickers

void LogWidget::on_select_country()
{
    QPointer<LogWidget> self(this);
    // The dialog can outlive the editor. The QPointer becomes null when the editor is destroyed,
    // and a late choice is then dropped.
    dialog_country_selection::show_dialog([self](const std::string& command, const selection_grid::Choice& data) {
        if (self)
            self->select_country_callback(command, data);
    });
}

void LogWidget::select_country_callback(const std::string& command, const selection_grid::Choice& data)
{
    if (command == "select")
        ti_country->setText(q(data.second));
}

void LogWidget::on_select_language()
{
    QPointer<LogWidget> self(this);
    dialog_language_selection::show_dialog([self](const std::string& command, const selection_grid::Choice& data) {
        if (self)
            self->select_language_callback(command, data);
    });
}

void LogWidget::select_language_callback(const std::string& command, const selection_grid::Choice& data)
{
    if (command != "select")
        return;
    // One choice fills both fields, the name from first and the code from second, so the two stay
    // a matching pair.
    ti_language->setText(q(data.first));
    ti_language_alpha3t->setText(q(data.second));
}

void LogWidget::on_rx_qth()
{
    QPointer<LogWidget> self(this);
    dialog_qth_manager::show_dialog([self](qth_container::QthEntry& item) {
        if (self)
            self->qth_manager_callback(item);
    });
}

void LogWidget::qth_manager_callback(const qth_container::QthEntry& item)
{
    // Name and uuid are copied and no pointer to the entry is kept. The entry is looked up again
    // by uuid after saving and before publishing, and both places cope with its being gone by
    // then.
    btn_rxqth->set_full_text(q(item.name));
    rx_qth_uuid = item.uuid;
}

void LogWidget::on_btn_send_mwlist()
{
    // The offset can be sent only along with a publication. Each change of the main switch also
    // unchecks it, so it has to be chosen anew.
    btn_send_exact_frequency->setEnabled(btn_send_mwlist->isChecked() && allow_send_exact_frequency_upload);
    btn_send_exact_frequency->setChecked(false);
}

// "add" and "show" open the same dialog on the shared list and differ only in its last argument.
// The dialog reports back through this method too, with "select" to open one resource and "update"
// after a change to the list.
void LogWidget::on_resources(const std::string& action, const std::string& item)
{
    if (action == "update") {
        const std::size_t n = log_resources->size();
        btn_resources->setText(QString("Show Resources (%1)").arg(n));
        btn_resources->setEnabled(n > 0);
    } else if (action == "add" || action == "show") {
        QPointer<LogWidget> self(this);
        dialog_log_resources::show_dialog(
            log_resources,
            [self](const std::string& resource) {
                if (self)
                    self->on_resources("select", resource);
            },
            [self] {
                if (self)
                    self->on_resources("update");
            },
            action == "add");
    } else if (action == "select") {
        dialog_log_resources::open_resource(item);
    }
}

// ---- saving

std::string LogWidget::typed(const QLineEdit* field) const
{
    const auto loaded = loaded_texts.find(field);
    if (loaded != loaded_texts.end())
        return user_text::typed_over_signs(loaded->second, s(field->text()));
    // a text too long to edit here was only shown, unless replaced
    if (field->isReadOnly())
        for (const StoredText& stored : stored_texts())
            if (stored.input == field)
                return stored.text;
    return s(field->text());
}

void LogWidget::show_signs(QLineEdit* field)
{
    // In the usual case there is nothing to replace, and returning early leaves the field and its
    // cursor alone on every ordinary keystroke.
    if (user_text::signs_in(s(field->text())) == 0)
        return;
    // a sign takes its control's place, one UTF-16 unit for one
    const int cursor = field->cursorPosition();
    // The text must be read before the field is rewritten below. C++17 evaluates the right side of
    // the assignment first, so typed() does not yet find the entry that the index on the left may
    // create.
    loaded_texts[field] = typed(field);
    text_fields::set_whole_text(field, q(user_text::with_signs(loaded_texts[field])));
    // Replacing the text moves the cursor. As signs and controls have equal length in UTF-16
    // units, the old position still marks the same place.
    field->setCursorPosition(cursor);
}

// Collects the fields, the rating and the switches, and has log_input check them. The result goes
// into validated_input, which the later steps use without reading the fields again. On false a
// dialog has already told the user why.
bool LogWidget::validate_input()
{
    // The values are assigned by position, so their order has to match the members of LogTexts;
    // most are strings, and the compiler would not notice two of them swapped.
    const log_input::LogTexts texts{s(ti_date->text()),        typed(ti_exact_frequency),
                                    typed(ti_station),         typed(ti_location),
                                    typed(ti_country),         typed(ti_language),
                                    typed(ti_language_alpha3t), typed(ti_details_public),
                                    typed(ti_details_private), typed(ti_snr)};
    std::optional<fs::path> recording_path;
    // The recording folder is asked for only if the name may refer to a file in it: no file was
    // picked, and the log is new or its recording was changed.
    if (!recording_fullpath && (!viewer_mode || recording_changed))
        recording_path = fs::path(text_of(callback("get_recording_path", nullptr)));
    const bool send_mwlist = btn_send_mwlist->isChecked();
    // The offset counts only together with a publication, whatever its own button shows.
    const bool send_offset = send_mwlist && btn_send_exact_frequency->isChecked();
    std::array<std::string, 5> sinpo;
    for (std::size_t i = 0; i < sinpo.size(); ++i)
        sinpo[i] = sinpo_list[i]->get_text();
    try {
        // If this throws, the assignment does not happen and validated_input keeps its former
        // value, so callers must go by the return value and not by whether it is set.
        validated_input = log_input::validate_log_input(
            texts, sinpo, viewer_mode, log_entry, s(lb_recording->text()), recording_fullpath, recording_changed,
            recording_path, rx_qth_uuid, send_mwlist, send_offset, override_mwlist_details_length_limit);
    } catch (const log_input::DetailsTooLong&) {
        QPointer<LogWidget> self(this);
        query_dialog::dialog_choice2(
            "Error",
            "When uploading to MWLIST, the details field must be shortened to 136 Bytes.\nThe Ostrela logbook is not "
            "affected and will contain the full message.",
            {"Go back to Log widget", {}}, {"Upload to MWLIST with shortened Details field", [self] {
                                                if (!self)
                                                    return;
                                                // The consent is remembered and the save starts over
                                                // from the button handler, so everything is
                                                // validated again. The flag stays set for further
                                                // saves in this editor.
                                                self->override_mwlist_details_length_limit = true;
                                                self->on_button_save();
                                            }});
        return false;
    } catch (const log_input::LogInputError& e) {
        // Handlers are tried in the order written, so this specific one, with its own title, has
        // to stay ahead of the general one.
        query_dialog::dialog_ok(e.title, e.message);
        return false;
    } catch (const std::exception& e) {
        // a country or language table that cannot be read
        query_dialog::dialog_ok("Error", e.what());
        return false;
    }
    return true;
}

void LogWidget::on_discard()
{
    // While a copy or a store is running, closing is ignored, as the editor is still waiting for
    // the answer.
    if (copying_ || saving_)
        return;
    store_window_pos();
    callback("close", nullptr);
}

void LogWidget::on_button_save()
{
    // validate_input() stands last on purpose: it opens dialogs, which must not appear for a log
    // already stored or a save already running.
    if (stored_ || copying_ || saving_ || !validate_input())
        return;
    store_window_pos();
    // A new log is saved at once; changing a stored one needs a confirmation first.
    if (!viewer_mode) {
        on_save();
        return;
    }
    QPointer<LogWidget> self(this);
    query_dialog::dialog_choice2("Change log entry?", "Save the modifications to this log entry?",
                                 {"Discard the modifications", {}}, {"Yes, I want to save the changes", [self] {
                                                                         if (self)
                                                                             self->on_save();
                                                                     }});
}

void LogWidget::on_save()
{
    // The state is tested again because the question may have stayed open while something else
    // changed it, such as a second question answered before this one.
    if (validated_input && !stored_ && !copying_ && !saving_)
        on_save_copy_recording();
}

std::optional<fs::path> LogWidget::recording_source()
{
    // A picked file wins; otherwise the name is looked up in the recording folder. Both paths
    // return a value, which the caller relies on when it dereferences the result. validated_input
    // must be set.
    if (recording_fullpath)
        return recording_fullpath;
    return fs::path(text_of(callback("get_recording_path", nullptr))) / validated_input->recording;
}

void LogWidget::on_save_copy_recording()
{
    // Forgets the copy of an earlier attempt, so that settle_copy() after this save can't act on
    // it.
    copied_.reset();
    const std::string& name = validated_input->recording;
    // a stored log naming the recording it had keeps its copy as it is
    const bool copy = !name.empty() && (!viewer_mode || (recording_changed && name != recording_org));
    if (!copy) {
        on_save_perform_saving();
        return;
    }
    // the window goes on meanwhile; the editor waits for the copy's answer
    copying_ = true;
    setEnabled(false);
    callback("status_bar_info", "Copying the recording " + user_text::isolated(name) + " into the logbook");
    QPointer<LogWidget> self(this);
    // The answer may come after the editor is gone, so the container is captured by reference
    // instead of being reached through this. It therefore has to outlive the copy.
    const auto& logbook = logbook_container;
    rec::copy_in_background(
        *recording_source(), name, *logbook_container.snapshot(),
        [self, &logbook](const rec::Copied& copied) {
            // With the editor gone nobody will save the log, so the copy is settled here against
            // the logbook as it stands now.
            if (self)
                self->on_save_copied(copied);
            else
                rec::settle_copy(copied, *logbook.snapshot());
        },
        room_reader);
}

void LogWidget::on_save_copied(const logbook_recordings::Copied& copied)
{
    // The editor is released before the outcome is examined, so it is usable again after a stop or
    // a failure. Only a completed copy is remembered and leads on to saving.
    copying_ = false;
    setEnabled(true);
    // a copy the program's close stopped: the user asked for that
    if (copied.stopped)
        return;
    if (copied.failure) {
        query_dialog::dialog_ok("Error", *copied.failure);
        return;
    }
    copied_ = copied;
    on_save_perform_saving();
}

void LogWidget::on_save_perform_saving()
{
    // Starts from the whole log_entry, so values this editor has no field for are carried over.
    // The phasing is added separately because validation does not handle it.
    LogEntry edited = log_entry;
    std::vector<log_entry::Resource> resources;
    for (const auto& resource : *log_resources)
        resources.push_back({resource});
    log_input::apply_validated_input(edited, *validated_input, resources);
    edited.phasing = phasing;
    store(std::move(edited));
}

void LogWidget::store(LogEntry edited)
{
    // the window goes on while the logbook is written; the editor waits for its answer
    saving_ = true;
    setEnabled(false);
    QPointer<LogWidget> self(this);
    auto& logbook = logbook_container;
    // The answer takes its own copies of the log and of the copy's record. It is built before
    // edited is moved away below; the other way round it would capture an emptied log.
    const auto answer = [self, &logbook, edited, copied = copied_](const logbook_container::Saved& saved) {
        if (self) {
            self->on_save_stored(saved, edited);
            return;
        }
        // the editor has gone: what it copied in stays only for a log that names it
        if (copied)
            rec::settle_copy(*copied, *logbook.snapshot());
    };
    // A stored log is sent with base_, the digests of what the editor started from, by which
    // changes made elsewhere meanwhile are recognised. A new log has nothing to compare with.
    if (viewer_mode)
        logbook_container.update(std::move(edited), base_, answer);
    else
        logbook_container.add(std::move(edited), answer);
}

void LogWidget::on_save_stored(const logbook_container::Saved& saved, const LogEntry& edited)
{
    saving_ = false;
    setEnabled(true);
    // Clashes are handled first and leave copied_ alone, because the user may choose to store the
    // same log again and would then need the copied recording.
    if (!saved.clashes.empty()) {
        on_save_clashed(saved.clashes, *saved.current, edited);
        return;
    }
    if (saved.error) {
        // the logbook is as it was: so is the recordings folder
        settle_copy();
        query_dialog::dialog_ok("Error", error_text(saved.error));
        return;
    }
    settle_copy();
    const logbook_container::EntryPtr entry = saved.entry;
    // From here on stored_ keeps the save and delete handlers from starting again, so a new log
    // can't be added twice.
    stored_ = entry;
    log_entry = *entry;
    btn_save->setEnabled(false);
    if (!viewer_mode) {
        // The switch is remembered only after a new log was really stored, and under the
        // frequency's own preference, the one setup_mwlist_controls() reads.
        if (allow_mwlist)
            preferences::set_pref("log", log_input::mwlist_switch_preference(entry->frequency_khz),
                                  btn_send_mwlist->isChecked());
        if (const auto* qth = qth_container::get_qth_container().get_entry(rx_qth_uuid))
            callback("log_rx_qth_name", qth->name);
    }
    // the old recording is offered for deletion once the change is on disk
    const bool replaced = viewer_mode && !recording_org.empty() && entry->recording != recording_org;
    const auto unused = replaced ? rec::unused_recording_file(*logbook_container.snapshot(), recording_org) : std::nullopt;
    // No file to offer for deletion means no question, and the save finishes directly. Otherwise
    // both answers lead to on_save_finish(), so the host hears of the save either way.
    if (!unused) {
        on_save_finish();
        return;
    }
    QPointer<LogWidget> self(this);
    query_dialog::dialog_choice2("Unused recording",
                                 "The recording " + user_text::isolated(recording_org) +
                                     " was removed from the log.\nDelete the recording from the logbook_recordings "
                                     "folder now?",
                                 {"No, keep the recording", [self] {
                                      if (self)
                                          self->on_save_finish();
                                  }},
                                 {"Yes, delete the recording", [self] {
                                      if (self)
                                          self->on_save_delete_old_recording();
                                  }});
}

void LogWidget::on_save_clashed(const std::vector<log_merge::Clash>& clashes, const LogEntry& current,
                                const LogEntry& edited)
{
    QPointer<LogWidget> self(this);
    query_dialog::dialog_choice3(
        "Log changed meanwhile", log_merge::clash_text(clashes) + "\nSave your changes over them?",
        {"Go back to Log widget",
         [self] {
             // Going back gives up the copied file but leaves base_ as it was, so the next save is
             // compared against the same starting point and copies the recording again if needed.
             if (self)
                 self->settle_copy();
         }},
        {"Keep the other changes",
         [self, clashes, edited] {
             if (!self)
                 return;
             // Both remaining choices adjust base_ to the user's decision and store the same
             // edited log again. Neither validates or copies anew, and a further change made
             // meanwhile can raise another clash.
             self->base_ = log_merge::keeping(self->base_, clashes, edited);
             self->store(edited);
         }},
        {"Save my changes over them", [self, clashes, current, edited] {
             if (!self)
                 return;
             self->base_ = log_merge::overwriting(self->base_, clashes, current);
             self->store(edited);
         }});
}

void LogWidget::settle_copy()
{
    if (copied_)
        rec::settle_copy(*copied_, *logbook_container.snapshot());
    // Forgetting the copy makes a second call do nothing, so each copy is settled once at most.
    copied_.reset();
}

void LogWidget::on_save_delete_old_recording()
{
    // The file is looked up again instead of being carried over from the question, because another
    // log may have come to use the recording while the dialog was open.
    if (const auto path = rec::unused_recording_file(*logbook_container.snapshot(), recording_org))
        rec::delete_recording_file(*path);
    on_save_finish();
}

void LogWidget::on_save_finish()
{
    // Only a new log is published from here. Its upload then reports "saved" itself, so the host
    // is told after the upload's outcome and not before.
    if (!viewer_mode && btn_send_mwlist->isChecked())
        mwlist_upload();
    else
        callback("saved", nullptr);
}

void LogWidget::mwlist_upload()
{
    if (!stored_)
        return;
    const bool post_offset = btn_send_exact_frequency->isChecked();
    const Value email = preferences::get_pref("credentials_mwlist", "email");
    // An entry deleted meanwhile, or none chosen, yields an empty id; the upload is still
    // attempted.
    const auto* qth = qth_container::get_qth_container().get_entry(rx_qth_uuid);
    const std::string omid = qth ? qth->mwlist_id : std::string();
    QPointer<LogWidget> self(this);
    auto& logbook = logbook_container;
    // The upload gets its own copy of the stored log, as it may finish after the editor has been
    // destroyed.
    const LogEntry posted = *stored_;
    poster_(
        posted, email.is_string() ? email.get<std::string>() : std::string(), omid, post_offset,
        [self](bool accepted) {
            if (!self)
                return;
            if (accepted) {
                self->callback("status_bar_info", "Log published to MWLIST");
                self->callback("saved", nullptr);
                return;
            }
            query_dialog::dialog_choice2("Error while uploading log", "Uploading the log to MWLIST failed. Try again?",
                                         {"Abort", [self] {
                                              // Giving up still reports "saved": the log has been
                                              // in the logbook since before the upload, and only
                                              // its publication failed.
                                              if (self)
                                                  self->callback("saved", nullptr);
                                          }},
                                         {"Try again", [self] {
                                              // A retry runs the whole method again, so it picks
                                              // up an email changed in the preferences since the
                                              // last attempt.
                                              if (self)
                                                  self->mwlist_upload();
                                          }});
        },
        // the log names MWLIST once the service took it, whether or not the editor is still open
        [&logbook, posted] {
            log_uploader_mwlist::record_published(logbook, posted, [](const std::optional<std::string>& failure) {
                if (failure)
                    query_dialog::dialog_ok("Error", *failure);
            });
        });
}

// ---- deleting

void LogWidget::on_button_delete()
{
    // Only a stored log can be deleted, and neither after it has been saved or deleted in this
    // editor nor while a copy or a store is running.
    if (!viewer_mode || stored_ || copying_ || saving_)
        return;
    QPointer<LogWidget> self(this);
    query_dialog::dialog_choice2("Delete log entry?", "Delete this log entry permanently?",
                                 {"Abort and keep the log entry", {}}, {"Yes, delete the log entry", [self] {
                                                                            if (self)
                                                                                self->on_delete();
                                                                        }});
}

void LogWidget::on_delete()
{
    if (!viewer_mode || stored_ || saving_)
        return;
    // The same flag as for saving, so Save, Discard and Delete are all blocked until the logbook
    // has answered.
    saving_ = true;
    setEnabled(false);
    QPointer<LogWidget> self(this);
    logbook_container.remove(log_entry.id.value_or(0), [self](const logbook_container::Saved& saved) {
        if (self)
            self->on_deleted(saved);
    });
}

void LogWidget::on_deleted(const logbook_container::Saved& saved)
{
    saving_ = false;
    setEnabled(true);
    // After a failed removal stored_ remains unset, so the editor can be used as before and the
    // deletion tried again.
    if (saved.error) {
        query_dialog::dialog_ok("Error", error_text(saved.error));
        return;
    }
    // Set here although nothing was saved: it marks the editor as finished, so that a late answer
    // to an open question can't store or remove the log again.
    stored_ = std::make_shared<LogEntry>(log_entry);
    btn_save->setEnabled(false);
    btn_delete->setEnabled(false);
    // The check uses a snapshot taken after the removal, so the deleted log no longer counts as a
    // user of its recording.
    if (!rec::unused_recording_file(*logbook_container.snapshot(), recording_org)) {
        on_delete_finish();
        return;
    }
    QPointer<LogWidget> self(this);
    query_dialog::dialog_choice2("Unused recording",
                                 "The recording of the deleted log " + user_text::isolated(recording_org) +
                                     " is no longer in use.\nDelete the recording from the logbook_recordings "
                                     "folder now?",
                                 {"No, keep the recording", [self] {
                                      if (self)
                                          self->on_delete_finish();
                                  }},
                                 {"Yes, delete the recording", [self] {
                                      if (self)
                                          self->on_delete_delete_old_recording();
                                  }});
}

void LogWidget::on_delete_delete_old_recording()
{
    // Looked up once more at the moment of deletion, since the logbook may have changed while the
    // question was open; without a result the file is left alone.
    if (const auto path = rec::unused_recording_file(*logbook_container.snapshot(), recording_org))
        rec::delete_recording_file(*path);
    on_delete_finish();
}

// A deletion ends with the same "saved" command as a save, so the host has one signal for a
// finished editor.
void LogWidget::on_delete_finish() { callback("saved", nullptr); }

} // namespace log_widget
