/*
 * Searches a logbook by four comma-separated filters and shows the hits as a sortable list painted
 * by one widget. Searches and sorts go through list_logs: the work runs on the container's reader,
 * arrange sorts and measures there, and show_list puts the answer into the widgets unless a newer
 * request has started since. log_entry_list_ and label_list_ run parallel, one line per log, and
 * selected_instance_ indexes both. Filter texts and the four presets live in one JSON object,
 * search_parameters_, which is kept in the preferences and written by verify_input and
 * save_preset.
 */
#include "panels/dialog_logbook.h"

#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "panels/dialog_country_selection.h"
#include "ui/dialog_string_input.h"
#include "ui/gui_helpers.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace dialog_logbook {

using gui::dp;
using Json = json_value::Json;

namespace {

constexpr int kPaddingDp = 10;
// In plain pixels, while the padding is scaled by dp. relayout, line_rect, line_at and paintEvent
// all compute with this pair and must agree, or clicks would miss the painted lines.
constexpr int kLineSpacingPx = 3;
const QColor kGrey(60, 60, 60);

QPointer<gui::Popup>& popup()
{
    // Turns null by itself when the popup is deleted, so the functions below need no notice of its
    // end.
    static QPointer<gui::Popup> opened;
    return opened;
}

void fill(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without this a plain child widget does not paint its Window colour and the parent shows
    // through.
    widget->setAutoFillBackground(true);
}

QLabel* row_label(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The ignored width keeps a long label from widening its row, so the stretch factors alone
    // divide the space.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QPushButton* button(const QString& text, const char* id = nullptr)
{
    auto* b = new QPushButton(text);
    if (id)
        b->setObjectName(id);
    return b;
}

std::string text_of(const QLineEdit* field) { return field->text().toStdString(); }

// The sort key of a log for a column: a number or a text.
struct SortKey {
    double number = 0;
    // Points into the log entry, so a key is valid only while that entry lives; arrange keeps the
    // EntryPtr beside it. Null stands for a missing text.
    const std::string* text = nullptr;
    std::optional<log_entry::DateTime> date;
};

SortKey sort_key(const logbook_search::LogEntry& log, const std::string& sort_item)
{
    SortKey key;
    // Names not listed here, "date" among them, sort by the date. A log with an empty language is
    // sorted by its lang_iso639_2 instead.
    if (sort_item == "frequency")
        key.number = logbook_container::entry_khz(log);
    else if (sort_item == "itu")
        key.text = &log.itu_country;
    else if (sort_item == "station")
        key.text = &log.station;
    else if (sort_item == "location")
        key.text = log.location ? &*log.location : nullptr;
    else if (sort_item == "language")
        key.text = log.language.empty() ? &log.lang_iso639_2 : &log.language;
    else
        key.date = log.date;
    return key;
}

bool key_less(const SortKey& a, const SortKey& b)
{
    static const std::string none;
    // Both keys come from the same column, so if only one has a text the other's is missing: it
    // compares as empty and comes first in ascending order. Two missing texts fall through to 0 <
    // 0 and count as equal.
    if (a.text || b.text)
        return (a.text ? *a.text : none) < (b.text ? *b.text : none);
    // An empty optional compares less than any date.
    if (a.date || b.date)
        return a.date < b.date;
    return a.number < b.number;
}

// The logs sorted by the column (stable), and the cells of their station
// and location column: the work that grows with what was found, done off
// the GUI thread.
int arrange(std::vector<EntryPtr>& logs, const std::string& sort_item, bool descending)
{
    std::vector<std::pair<SortKey, EntryPtr>> keyed;
    keyed.reserve(logs.size());
    // The key is computed once per log instead of in the comparisons. std::move is only a cast
    // here: the pointer moves when the pair is built, after sort_key has read the entry, and the
    // entry itself stays where the key's text pointer expects it.
    for (EntryPtr& log : logs)
        keyed.emplace_back(sort_key(*log, sort_item), std::move(log));
    // Descending swaps the arguments instead of negating the result: a negated comparison would be
    // true for equal keys, which breaks the strict ordering std::stable_sort requires. Equal keys
    // thus keep their order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        return descending ? key_less(b.first, a.first) : key_less(a.first, b.first);
    });
    // The loop above left moved-from pointers in logs, so they are put back before the width is
    // measured.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        logs[i] = std::move(keyed[i].second);
    return logbook_search::station_location_width(logs);
}

} // namespace

void show_dialog(SetPlayer set_player, gui::PopupHost* host)
{
    if (!host)
        host = gui::PopupHost::default_host();
    // Reached only when neither the caller nor the default gives a host; the code below
    // dereferences it.
    if (!host)
        throw std::logic_error("Find in Logbook without a window to show it in");
    auto* content = new DialogLogbook(&callback_func, logbook_container::get_logbook_container(), std::move(set_player));
    auto* opened = gui::modal_popup("Find in Logbook", content, QSize(1000, host->window()->height() * 9 / 10));
    // Remembered before it opens, so callback_func can find the popup from the start.
    popup() = opened;
    opened->open(host);
}

void callback_func(const std::string& command)
{
    // A "close" after the popup has gone is ignored, as the QPointer is null by then.
    if (command == "close" && popup())
        popup()->dismiss();
}

gui::Popup* current_popup() { return popup() && popup()->is_open() ? popup().data() : nullptr; }

// ---- a line ----

const std::vector<logbook_widget::LineCell>& ClickableLogbookDialogLabel::cells(int station_location_width) const
{
    // Built on the first call and kept, so the width passed later is ignored. That holds because
    // show_list makes new lines whenever it sets a new width. Lines that are never painted never
    // pay for their cells.
    if (!cells_)
        cells_ = logbook_widget::cells_in_turn(logbook_search::entry_columns(*log_entry_, station_location_width));
    return *cells_;
}

const QString& ClickableLogbookDialogLabel::text(int station_location_width) const
{
    // Kept on the same terms as the cells; a line's text is first needed when the mouse rests on
    // it.
    if (!text_)
        text_ = QString::fromStdString(logbook_search::entry_text(*log_entry_, station_location_width));
    return *text_;
}

// ---- the list area ----

ResultList::ResultList(DialogLogbook* dialog, QWidget* parent) : QWidget(parent), dialog_(dialog)
{
    setObjectName("list_space");
    fill(this, kGrey);
}

void ResultList::relayout()
{
    const auto& lines = dialog_->label_list();
    // An empty list with a message counts as one line, the one paintEvent writes the message in.
    const int count = lines.empty() && !dialog_->list_message().isEmpty() ? 1 : static_cast<int>(lines.size());
    // Gaps lie only between lines: at a label height of 15 pixels, three lines take 3 * 15 + 2 * 3
    // = 51. Zero lines are a case of their own, as the formula would give -3.
    const int content = count == 0 ? 0 : count * dialog_->label_height() + (count - 1) * kLineSpacingPx;
    setMinimumHeight(2 * dp(kPaddingDp) + content);
    update();
}

QRect ResultList::line_rect(std::size_t index) const
{
    const int top = dp(kPaddingDp) + static_cast<int>(index) * (dialog_->label_height() + kLineSpacingPx);
    return {dp(kPaddingDp), top, width() - 2 * dp(kPaddingDp), dialog_->label_height()};
}

std::optional<std::size_t> ResultList::line_at(QPoint point) const
{
    const int step = dialog_->label_height() + kLineSpacingPx;
    const int y = point.y() - dp(kPaddingDp);
    // A negative y has to go before the division: -5 / 18 is 0 in C++ and would name the first
    // line.
    if (y < 0 || point.x() < dp(kPaddingDp) || point.x() >= width() - dp(kPaddingDp))
        return std::nullopt;
    const auto index = static_cast<std::size_t>(y / step);
    if (y % step >= dialog_->label_height() || index >= dialog_->label_list().size())
        return std::nullopt;
    return index;
}

QString ResultList::tooltip_at(QPoint point) const
{
    const auto index = line_at(point);
    if (!index)
        return {};
    const auto& line = dialog_->label_list()[*index];
    const int width = dialog_->station_location_length();
    const QString& text = line.text(width);
    // A line can be shortened in two ways: its station or location was cut to the column width, or
    // the whole line is wider than the widget. Only then is there a tip.
    const bool shortened = logbook_search::station_location_cut(line.log_entry(), width) ||
                           gui::elided_text(QFontMetrics(dialog_->fixed_font()), text, Qt::ElideRight,
                                            line_rect(*index).width()) != text;
    return shortened ? gui::hover_text(QString::fromStdString(logbook_search::whole_texts(line.log_entry())))
                     : QString();
}

bool ResultList::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = tooltip_at(help->pos());
    // A tip that is not empty means line_at found a line, so its result can be dereferenced. Given
    // the line's rectangle, Qt hides the tip once the mouse leaves that line.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, this, line_rect(*line_at(help->pos())));
    return true;
}

void ResultList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setFont(dialog_->fixed_font());
    painter.setPen(Qt::white);
    const auto& lines = dialog_->label_list();
    if (lines.empty()) {
        if (!dialog_->list_message().isEmpty())
            painter.drawText(line_rect(0), Qt::AlignLeft | Qt::AlignVCenter, dialog_->list_message());
        return;
    }
    const int step = dialog_->label_height() + kLineSpacingPx;
    const int first = std::max(0, (event->rect().top() - dp(kPaddingDp)) / step);
    const int last = std::min<int>(static_cast<int>(lines.size()) - 1, (event->rect().bottom() - dp(kPaddingDp)) / step);
    for (int i = first; i <= last; ++i) {
        const QRect rect = line_rect(static_cast<std::size_t>(i));
        const auto& line = lines[static_cast<std::size_t>(i)];
        painter.fillRect(rect.adjusted(0, 0, -6, 0), line.bg_color());
        logbook_widget::draw_cells(painter, line.cells(dialog_->station_location_length()),
                                   dialog_->fixed_font_width(), rect);
    }
}

void ResultList::mousePressEvent(QMouseEvent* event)
{
    // An accepted press stops here; one on a gap or the padding goes to the base class, which
    // passes it on to the parent.
    if (const auto index = line_at(event->position().toPoint())) {
        dialog_->on_list_clicked(*index);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ResultList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers an ordinary press before the double click, so the line is normally selected
    // already.
    if (const auto index = line_at(event->position().toPoint())) {
        dialog_->on_list_double_clicked(*index);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// ---- the dialog ----

DialogLogbook::DialogLogbook(std::function<void(const std::string&)> callback,
                             logbook_container::LogbookContainer& logbook, SetPlayer set_player, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), logbook_(logbook), set_player_(std::move(set_player)),
      search_parameters_(preferences::get_pref_checked("log", "logbook_search_parameters",
                                                       [](const Json& value) { return value.is_object(); })),
      label_height_(dp(15))
{
    fixed_font_.setFamily(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name())));
    fixed_font_.setPixelSize(dp(13));
    fixed_font_width_ = helpers::get_character_width(fixed_font_.family(), dp(13));
    // Counted in characters of the fixed font, so that the sort buttons stand over the columns of
    // the painted lines. At 8 pixels a character the date gets 148, the frequency 96, the ITU
    // column 36 and the language 120.
    const int width_date = static_cast<int>(18.5 * fixed_font_width_), width_freq = 12 * fixed_font_width_,
              width_itu = static_cast<int>(4.5 * fixed_font_width_), width_language = 15 * fixed_font_width_;

    fill(this, kGrey);
    auto* content = gui::vbox(this, 5);

    auto* search_area = new QWidget;
    search_area->setFixedHeight(dp(150));
    auto* search = gui::hbox(search_area, 5);
    auto* fields_column = new QWidget;
    auto* fields = gui::vbox(fields_column, 5);
    fields->setContentsMargins(5, 5, 5, 5);
    // Adds a labelled field and returns it with its row's layout, so buttons can still be put at
    // its end. Stretch factors are whole numbers, hence the weight times ten: 0.9 becomes 9
    // against the label's 6.
    const auto field_row = [&](const QString& label, const char* id, const QString& name, double weight) {
        auto* row = new QWidget;
        row->setFixedHeight(dp(30));
        auto* line = gui::hbox(row);
        line->addWidget(row_label(label), 6);
        auto* field = new QLineEdit;
        field->setObjectName(id);
        field->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
        text_fields::tell_cut(field, name, "Invalid Input");
        connect(field, &QLineEdit::returnPressed, this, [this] { on_find(); });
        line->addWidget(field, static_cast<int>(weight * 10));
        fields->addWidget(row);
        return std::pair{field, line};
    };
    const auto clear_button = [&](QLineEdit* field, QHBoxLayout* line) {
        auto* x = button("X");
        connect(x, &QPushButton::clicked, field, &QLineEdit::clear);
        line->addWidget(x, 1);
    };
    // Reused for each row in turn, so a row's buttons must be added before the next std::tie
    // replaces it.
    QHBoxLayout* line = nullptr;
    std::tie(ti_frequency_, line) = field_row("Frequencies (or ranges, comma sep.):", "ti_frequency", "Frequencies", 0.9);
    clear_button(ti_frequency_, line);
    std::tie(ti_station_, line) = field_row("Stations (comma separated):", "ti_station", "Stations", 0.9);
    clear_button(ti_station_, line);
    std::tie(ti_country_, line) = field_row("Country (ITU, comma separated):", "ti_country", "Country", 0.8);
    auto* add_country = button("...", "btn_add_country");
    connect(add_country, &QPushButton::clicked, this, [this] { on_add_country(); });
    line->addWidget(add_country, 1);
    clear_button(ti_country_, line);
    std::tie(ti_details_, line) = field_row("Details (comma separated):", "ti_details", "Details", 0.9);
    clear_button(ti_details_, line);
    fields->addStretch(1);
    search->addWidget(fields_column, 10);

    auto* presets_column = new QWidget;
    auto* presets = gui::vbox(presets_column);
    presets->addWidget(row_label("Presets:"), 1);
    // Counts from 1, as do the button texts, on_preset and the stored keys such as "frequencies2";
    // only array positions use n - 1.
    for (int n = 1; n <= 4; ++n) {
        // a long preset name is shortened within its button
        auto* preset = new gui::ElidedButton(QString("Preset %1").arg(n), Qt::ElideRight);
        preset->setObjectName(QString("btn_pres%1").arg(n));
        preset->setCheckable(true);
        preset->setEnabled(false);
        preset->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        connect(preset, &QPushButton::clicked, this, [this, n] { on_preset(n); });
        presets->addWidget(preset, 1);
        preset_buttons_[static_cast<std::size_t>(n - 1)] = preset;
    }
    presets->addSpacing(3);
    auto* save = button("Save Preset", "btn_save_preset");
    save->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    connect(save, &QPushButton::clicked, this, [this] { on_save_preset(); });
    presets->addWidget(save, 1);
    search->addWidget(presets_column, 4);
    content->addWidget(search_area);

    auto* find = button("Find Logs", "btn_find");
    connect(find, &QPushButton::clicked, this, [this] { on_find(); });
    gui::add_fixed_height(content, find, dp(30));
    gui::add_space(content, dp(10));

    auto* header = new QWidget;
    header->setFixedHeight(dp(20));
    auto* header_line = gui::hbox(header);
    const auto sort_button = [&](const QString& text, const char* id, const std::string& item, int width) {
        auto* b = button(text, id);
        b->setFixedWidth(width);
        // The item is captured by copy, since the parameter is gone when the button is clicked.
        connect(b, &QPushButton::clicked, this, [this, item] { on_sort(item); });
        header_line->addWidget(b);
        return b;
    };
    sort_button("Date", "sortbutton_date", "date", width_date);
    sort_button("Frequency", "sortbutton_frequency", "frequency", width_freq);
    sort_button("ITU", "sortbutton_itu", "itu", width_itu);
    // This width and the next are provisional: show_list replaces them once a result has been
    // measured.
    sortbutton_station_ = sort_button("Station", "sortbutton_station", "station", dp(100));
    sortbutton_location_ = sort_button("Location", "sortbutton_location", "location", dp(100));
    sort_button("Language", "sortbutton_language", "language", width_language);
    header_line->addWidget(button(""), 1);
    content->addWidget(header);

    scrlv_ = new QScrollArea;
    scrlv_->setObjectName("scrlv");
    // The list follows the viewport's width, while the minimum height set by relayout decides
    // whether there is something to scroll.
    scrlv_->setWidgetResizable(true);
    scrlv_->setFrameShape(QFrame::NoFrame);
    scrlv_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrlv_->setStyleSheet(QString("QScrollBar:vertical { width: %1px; margin: 0px; }").arg(gui::px(this, 7)));
    list_space_ = new ResultList(this);
    scrlv_->setWidget(list_space_);
    content->addWidget(scrlv_, 1);
    gui::add_space(content, dp(10));
    auto* close = button("Close", "btn_close");
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
    gui::add_fixed_height(content, close, dp(30));

    // Stored preferences may lack keys or hold other types, so the texts and the preset titles are
    // put into shape here, before config_preset_buttons and fill_fields read them.
    for (const std::string& key : SEARCH_KEYS)
        search_parameters_[key] = stored_text(key);
    // Indexing inserts a null when the key is missing; that fails is_array and leads to the four
    // empty titles below.
    const Json& titles = search_parameters_["presets"];
    const bool titles_usable = titles.is_array() && titles.size() == 4
                               && std::all_of(titles.begin(), titles.end(), [](const Json& t) { return t.is_string(); });
    if (!titles_usable)
        search_parameters_["presets"] = Json::array({"", "", "", ""});
    config_preset_buttons();
    fill_fields("");
    focus_.emplace(ti_frequency_);
    focus_->schedule_step(0.05);
}

// A missing key or a value of another type reads as the empty text instead of throwing.
std::string DialogLogbook::stored_text(const std::string& key) const
{
    const auto it = search_parameters_.find(key);
    return it != search_parameters_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The empty suffix reads the filters of the last search, "1" to "4" those of a preset: "2" reads
// "frequencies2", "stations2" and so on.
void DialogLogbook::fill_fields(const std::string& suffix)
{
    // a stored text longer than a field takes is shown whole
    text_fields::set_whole_text(ti_frequency_, QString::fromStdString(stored_text("frequencies" + suffix)));
    text_fields::set_whole_text(ti_station_, QString::fromStdString(stored_text("stations" + suffix)));
    text_fields::set_whole_text(ti_country_, QString::fromStdString(stored_text("countries" + suffix)));
    text_fields::set_whole_text(ti_details_, QString::fromStdString(stored_text("details" + suffix)));
}

std::string DialogLogbook::preset_title(int index) const
{
    // Takes 1 to 4 and converts without a check; the constructor has made sure of an array of four
    // strings.
    return search_parameters_["presets"][static_cast<std::size_t>(index - 1)].get<std::string>();
}

void DialogLogbook::store_search_parameters() const
{
    preferences::set_pref("log", "logbook_search_parameters", search_parameters_);
}

// Besides returning the items it writes the tidied text back into the field, which callers use
// even when they ignore the list.
std::vector<std::string> DialogLogbook::get_cleaned_up_list(QLineEdit* instance, bool text_upper_case)
{
    auto [tidied, items] = logbook_search::clean_up_list(text_of(instance), text_upper_case);
    instance->setText(QString::fromStdString(tidied));
    return items;
}

bool DialogLogbook::verify_input()
{
    // Only the frequencies can be refused. They are checked first, so a refusal leaves the other
    // fields and the stored parameters as they were.
    if (const auto complaint = logbook_search::frequency_error(get_cleaned_up_list(ti_frequency_, false))) {
        query_dialog::dialog_ok("Invalid Input", *complaint);
        return false;
    }
    // Called for the tidying alone: the texts stored below are the tidied ones, with the countries
    // in upper case.
    get_cleaned_up_list(ti_station_, false);
    get_cleaned_up_list(ti_country_, true);
    get_cleaned_up_list(ti_details_, false);
    search_parameters_["frequencies"] = text_of(ti_frequency_);
    search_parameters_["stations"] = text_of(ti_station_);
    search_parameters_["countries"] = text_of(ti_country_);
    search_parameters_["details"] = text_of(ti_details_);
    store_search_parameters();
    return true;
}

void DialogLogbook::on_find()
{
    if (verify_input())
        fill_list();
}

void DialogLogbook::fill_list()
{
    // The fields are read before the work is handed over, and the lists are copied into the
    // function: it runs on the reader, where widgets must not be touched.
    const auto frequencies = get_cleaned_up_list(ti_frequency_, false);
    const auto stations = get_cleaned_up_list(ti_station_, false);
    const auto countries = get_cleaned_up_list(ti_country_, true);
    const auto details = get_cleaned_up_list(ti_details_, false);
    // the logbook is walked on its reader: the window goes on meanwhile
    list_logs(
        [frequencies, stations, countries, details](const logbook_container::SnapshotPtr& logbook) {
            return logbook_search::search(logbook->entries(), frequencies, stations, countries, details);
        },
        nullptr);
}

void DialogLogbook::update_list()
{
    // Hands back the logs already found instead of searching, so they are only sorted and measured
    // again and their lines rebuilt. With null for the remembered log the selection is dropped.
    list_logs([found = log_entry_list_](const logbook_container::SnapshotPtr&) { return std::optional(found); },
              nullptr);
}

void DialogLogbook::on_sort(const std::string& sort_item)
{
    if (log_entry_list_.empty())
        return;
    // Kept as a pointer, because the index will belong to another log once the order has changed;
    // show_list looks the pointer up again.
    const EntryPtr remembered = selected_instance_ ? log_entry_list_[*selected_instance_] : nullptr;
    gui::choose_sort(sort_item_, sort_dir_, sort_item);
    list_logs([found = log_entry_list_](const logbook_container::SnapshotPtr&) { return std::optional(found); },
              remembered);
}

void DialogLogbook::list_logs(Find find, EntryPtr remembered)
{
    // a newer search or sort takes the place of one not answered yet
    const std::uint64_t turn = ++listing_turn_;
    QPointer<DialogLogbook> self(this);
    // The reader copies only this shared pointer, not the QPointer inside it; whether the dialog
    // still exists is checked when the answer is delivered.
    const auto finish = std::make_shared<std::function<void(const Arranged&)>>(
        [self, turn, remembered](const Arranged& arranged) {
            // If a sort with turn 2 starts while a search with turn 1 is running, listing_turn_ is
            // 2 when the first answer arrives, and that answer is dropped.
            if (self && self->listing_turn_ == turn)
                self->show_list(arranged, remembered);
        });
    // Column and direction are copied at the time of asking, so the reader does not read members
    // that a click may change meanwhile.
    logbook_.read([finish, find = std::move(find), sort_item = sort_item_, descending = sort_dir_ != "normal"](
                      const logbook_container::SnapshotPtr& logbook) -> std::function<void()> {
        Arranged arranged{find(logbook), 0};
        // No value means that no filter was set, which is different from a search that found
        // nothing; there is nothing to sort then, and show_list puts up its message.
        if (arranged.found)
            arranged.width = arrange(*arranged.found, sort_item, descending);
        // The result travels inside the returned function, so nothing is shared with the reader's
        // work once that is done.
        return [finish, arranged = std::move(arranged)] { (*finish)(arranged); };
    });
}

void DialogLogbook::show_list(const Arranged& arranged, const EntryPtr& remembered)
{
    // Lines and selection are cleared before the log list is replaced: an old index would mark
    // another log or lie outside the new list.
    label_list_.clear();
    selected_instance_.reset();
    list_message_.clear();
    if (!arranged.found) {
        log_entry_list_.clear();
        list_message_ = "Set at least one filter to search";
        list_space_->relayout();
        return;
    }
    log_entry_list_ = *arranged.found;
    station_location_length_ = arranged.width;
    label_list_.reserve(log_entry_list_.size());
    for (const EntryPtr& log : log_entry_list_)
        label_list_.emplace_back(*log);
    // The measured length covers station and location together, so each button gets half. At 8
    // pixels a character and a length of 60 that is 8 * 61.5 / 2 = 246 pixels.
    const int width = static_cast<int>(fixed_font_width_ * (station_location_length_ + 1.5) / 2);
    sortbutton_station_->setFixedWidth(width);
    sortbutton_location_->setFixedWidth(width);
    list_space_->relayout();
    if (!remembered)
        return;
    // Compares pointers, not contents: a sort hands on the same entries, so the log is found at
    // its new place.
    const auto it = std::find(log_entry_list_.begin(), log_entry_list_.end(), remembered);
    if (it == log_entry_list_.end())
        return;
    const auto index = static_cast<std::size_t>(it - log_entry_list_.begin());
    on_list_clicked(index);
    // the list's new height before it scrolls
    list_space_->resize(list_space_->width(), std::max(list_space_->minimumHeight(), scrlv_->viewport()->height()));
    const QRect rect = list_space_->line_rect(index);
    // The vertical margin of a third keeps the line away from the edges: in an area 600 pixels
    // high its centre stays 200 from top and bottom, as far as the list's ends allow.
    scrlv_->ensureVisible(rect.center().x(), rect.center().y(), 0, scrlv_->height() / 3);
}

void DialogLogbook::on_list_clicked(std::size_t index)
{
    if (index >= label_list_.size())
        return;
    // The old mark goes before the new one is set; the other way round, a click on the selected
    // line would unmark it.
    if (selected_instance_)
        label_list_[*selected_instance_].set_selection_mark(false);
    label_list_[index].set_selection_mark(true);
    selected_instance_ = index;
    list_space_->update();
}

void DialogLogbook::on_list_double_clicked(std::size_t index)
{
    on_list_clicked(index);
    // The index is tested again because on_list_clicked returns silently for one out of range.
    // Without a player function a double click only selects.
    if (set_player_ && index < log_entry_list_.size())
        set_player_(log_entry_list_[index]);
}

void DialogLogbook::on_add_country(const std::optional<std::string>& command,
                                   const std::pair<std::string, std::string>& country)
{
    // Serves both halves of a choice: without a command it opens the country list, which then
    // calls back here with its command and the country.
    if (!command) {
        QPointer<DialogLogbook> self(this);
        dialog_country_selection::show_dialog(
            [self](const std::string& c, const std::pair<std::string, std::string>& choice) {
                if (self)
                    self->on_add_country(c, choice);
            },
            gui::PopupHost::of(this));
        return;
    }
    if (*command != "select")
        return;
    // Tidying puts the field in upper case before the symbol is looked up, and a country already
    // listed is not added twice. "AAA" and the symbol "BBB" become "AAA,BBB"; an empty field gets
    // no leading comma.
    const auto items = get_cleaned_up_list(ti_country_, true);
    const std::string& symbol = country.second;
    if (std::find(items.begin(), items.end(), symbol) != items.end())
        return;
    const QString text = ti_country_->text();
    ti_country_->setText(text + (text.isEmpty() ? "" : ",") + QString::fromStdString(symbol));
}

void DialogLogbook::on_close()
{
    // Stopped first, since the callback may dismiss the popup this widget lives in.
    focus_->stop();
    callback_("close");
}

void DialogLogbook::config_preset_buttons()
{
    for (int n = 1; n <= 4; ++n) {
        gui::ElidedButton* b = preset_buttons_[static_cast<std::size_t>(n - 1)];
        // While a target is being chosen all four buttons are enabled, unused presets included,
        // and shown pressed; their texts stay as they are.
        if (save_preset_mode_) {
            b->setEnabled(true);
            b->setChecked(true);
            continue;
        }
        const std::string title = preset_title(n);
        // An empty title marks an unused preset: its button shows the number and cannot be
        // clicked.
        b->setEnabled(!title.empty());
        b->set_full_text(title.empty() ? QString("Preset %1").arg(n) : QString::fromStdString(title));
        b->setChecked(false);
    }
}

void DialogLogbook::on_preset(int index)
{
    // In save mode a click names the target instead of loading it. An aborted name box still calls
    // save_preset, without a title, so that the mode ends.
    if (save_preset_mode_) {
        QPointer<DialogLogbook> self(this);
        dialog_string_input::show_dialog(
            "Set Preset Name", {"Abort", "Save Preset"},
            [self, index](const std::optional<QString>& title) {
                if (self)
                    self->save_preset(index, title ? std::optional(title->toStdString()) : std::nullopt);
            },
            QString("Preset %1").arg(index), true, std::nullopt, std::nullopt, gui::PopupHost::of(this));
        return;
    }
    const std::string n = std::to_string(index);
    if (!search_parameters_.contains("frequencies" + n))
        return;
    // on_find reads its filters from the fields, so they are filled first. Through verify_input
    // the preset also becomes the stored last search.
    fill_fields(n);
    on_find();
    // A checkable button stays down after its click and is let up after 0.1 seconds. A release
    // still pending from an earlier click is cancelled, or it would let the new one up too soon.
    release_event_.cancel();
    release_event_ = Clock::instance().schedule_once([this](double) { release_preset_button(); }, 0.1, this);
}

void DialogLogbook::save_preset(int index, const std::optional<std::string>& title)
{
    // Without a title the presets and the preferences stay unchanged, but save mode ends below all
    // the same.
    if (title) {
        const std::string n = std::to_string(index);
        search_parameters_["frequencies" + n] = text_of(ti_frequency_);
        search_parameters_["stations" + n] = text_of(ti_station_);
        search_parameters_["countries" + n] = text_of(ti_country_);
        search_parameters_["details" + n] = text_of(ti_details_);
        search_parameters_["presets"][static_cast<std::size_t>(index - 1)] = *title;
        store_search_parameters();
    }
    save_preset_mode_ = false;
    config_preset_buttons();
    release_event_.cancel();
    release_event_ = Clock::instance().schedule_once([this](double) { release_preset_button(); }, 0.1, this);
}

void DialogLogbook::on_save_preset()
{
    // A second press on the button leaves save mode without storing a preset.
    if (save_preset_mode_) {
        save_preset_mode_ = false;
        config_preset_buttons();
        return;
    }
    // The filters are checked and tidied before a target can be chosen, so a refused frequency
    // never starts save mode.
    if (!verify_input())
        return;
    save_preset_mode_ = true;
    config_preset_buttons();
}

void DialogLogbook::release_preset_button()
{
    // Resets only the pressed look; which buttons are enabled remains the business of
    // config_preset_buttons.
    for (QPushButton* b : preset_buttons_)
        b->setChecked(false);
}

} // namespace dialog_logbook
