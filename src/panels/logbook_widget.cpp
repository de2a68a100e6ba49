/*
 * Lists the logbook entries around the current frequency as painted rows and offers actions on the
 * selected one. A new frequency, or a passband or spacing that alters the collected entries, leads
 * to update_list, which takes them from a container snapshot, sorts them and builds one row each.
 * log_entries_ and list_labels_ run in parallel, so selected_index_ serves both and is reset with
 * each rebuild. Row clicks arrive in on_list_clicked, which enables the buttons to suit the entry.
 * Requests for other parts of the program leave through callback_ as a command name with an entry
 * or null.
 */
#include "panels/logbook_widget.h"

#include "base/debug.h"
#include "base/helpers_numbers.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "logbook/logbook_search.h"
#include "os/osapi_fontname.h"
#include "os/osapi_shell.h"
#include "ui/gui_helpers.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace logbook_widget {

using gui::dp;

namespace {

constexpr int kMinStationLocationWidth = 14;

using logbook_search::list_date;

} // namespace

std::vector<EntryPtr> collect_log_entries(const logbook_container::Snapshot& logbook, double frequency_khz,
                                          const std::optional<PassbandHz>& passband_hz,
                                          std::optional<double> channel_spacing_khz)
{
    // The passband wins over the channel spacing. Its ends are offsets in Hz from the frequency:
    // -3000 and 3000 around 6070 kHz ask for 6067 to 6073 kHz.
    if (passband_hz)
        return logbook.between(frequency_khz + passband_hz->first / 1000, frequency_khz + passband_hz->second / 1000);
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // spacings.
    if (!channel_spacing_khz || !(*channel_spacing_khz > 0))
        return logbook.for_frequency(frequency_khz);
    // Half a spacing to each side: 5 kHz around 6070 gives 6067.5 to 6072.5 kHz.
    return logbook.on_channel_or_between(frequency_khz, frequency_khz - *channel_spacing_khz / 2,
                                         frequency_khz + *channel_spacing_khz / 2);
}

int station_location_width(const std::vector<EntryPtr>& log_entries)
{
    return logbook_search::station_location_width(log_entries, kMinStationLocationWidth);
}

// Column numbers count character cells, and those after the station move with its width. At width
// 14 the station starts at 18, the date at 34, the SINPO value at 53 and the details at 60. A
// change to one cell's width has to be carried into the offsets after it.
std::vector<LineCell> entry_cells(const LogEntry& entry, int station_location_length)
{
    // A negative width would put the later columns to the left of the station's.
    const int station_cells = std::max(station_location_length, 0);
    using logbook_search::viewed;
    // The ISO code stands in for a missing language. An empty signal-to-noise value stays empty,
    // so that no lone "dB" appears.
    const std::string language = viewed(entry.language.empty() ? entry.lang_iso639_2 : entry.language),
                      signal = viewed(entry.signal), snr = entry.snr.empty() ? std::string() : viewed(entry.snr) + "dB";
    const std::string details = user_text::joined({logbook_search::details_text(entry), language, signal, snr}, ", ");
    // two blanks between the columns
    return {
        {0, helpers::get_formatted_frequency_string(entry.frequency_khz, entry.frequency_khz_exact)},
        {13, user_text::cell(entry.itu_country, 3)},
        {18, logbook_search::station_location_cell(entry, station_cells)},
        {20 + station_cells, list_date(entry.date)},
        {39 + station_cells, entry.sinpo == LogEntry::no_sinpo ? std::string(5, ' ') : user_text::cell(entry.sinpo, 5)},
        {46 + station_cells, details},
    };
}

// Places each text right where the one before ends: texts of 3, 5 and 4 cells start at columns 0,
// 3 and 8. Any gap between columns must already be part of the texts.
std::vector<LineCell> cells_in_turn(const std::vector<std::string>& columns)
{
    std::vector<LineCell> cells;
    std::size_t column = 0;
    for (const std::string& text : columns) {
        cells.push_back({static_cast<int>(column), text});
        // the last column ends with the line: its cells place nothing
        if (cells.size() < columns.size())
            column += user_text::cells(text);
    }
    return cells;
}

// Returns true when some text did not fit, which the rows use to decide on a tooltip. Cells must
// come in ascending column order, as each one ends where the next begins.
bool draw_cells(QPainter& painter, const std::vector<LineCell>& cells, int cell_width, const QRect& rect)
{
    // each column in its own room, clipped at its sides: a glyph wider than
    // its cells (a fallback font's) is shortened within the column; every
    // cell stands on the fixed font's baseline, so a taller script's line
    // is neither moved nor cut at its top
    painter.save();
    bool shortened = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int left = rect.left() + cells[i].column * cell_width;
        const int right = std::min(rect.left() + rect.width(),
                                   i + 1 < cells.size() ? rect.left() + cells[i + 1].column * cell_width
                                                        : rect.left() + rect.width());
        const QString whole = QString::fromStdString(cells[i].text);
        // No room is left, for example a cell at column 39 with 8 pixels per cell starts at 312 in
        // a 300 pixel rectangle. It counts as shortened unless it is blank.
        if (left >= right) {
            shortened = shortened || !whole.trimmed().isEmpty();
            continue;
        }
        const QString shown = gui::elided_text(painter.fontMetrics(), whole, Qt::ElideRight, right - left);
        shortened = shortened || shown != whole;
        const QRect room(left, rect.top(), right - left, rect.height());
        // Each call replaces the clip of the column before; the restore after the loop gives the
        // caller its own clip back.
        painter.setClipRect(room);
        gui::draw_on_baseline(painter, room, shown);
    }
    painter.restore();
    return shortened;
}

// --- a row ---

ClickableLogLabel::ClickableLogLabel(const QString& text, LogTableEntry* row) : QLabel(text, row), row_(row) {}

void ClickableLogLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A row without a recording has an empty label here, so its double click falls through to the
    // row like one on the text.
    if (text() == "[rec]" && rect().contains(event->position().toPoint())) {
        row_->report("play_recording");
        event->accept();
        return;
    }
    // the row opens the log
    event->ignore();
}

LogTableEntry::LogTableEntry(RowCallback callback, const QString& font_name, int font_size, std::vector<LineCell> cells,
                             bool have_recording, int height, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), cells_(std::move(cells)),
      rec_(have_recording ? "[rec]" : "")
{
    font_.setFamily(font_name);
    font_.setPixelSize(font_size);
    // One cell is as wide as an "X", so the font must have its family and size by now. With a
    // proportional font the columns would no longer match their texts.
    cell_width_ = QFontMetrics(font_).horizontalAdvance(QStringLiteral("X"));
    setFixedHeight(height);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addStretch(1);  // the info text is painted by the row
    recording_ = new ClickableLogLabel(rec_, this);
    recording_->setObjectName("recording");
    recording_->setFont(font_);
    // The width is the same with or without a recording, which keeps the room for the painted text
    // equal in all rows.
    recording_->setFixedWidth(dp(50));
    recording_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->addWidget(recording_);
    // These calls give both colours their first values. They come last because set_highlight
    // changes the palette of the recording label, which must exist.
    set_selection_mark(false);
    set_highlight(false);
}

void LogTableEntry::set_selection_mark(bool enable)
{
    // Selection changes the background and highlighting the text colour, so a row can show both at
    // once.
    bg_color_ = enable ? color_hil : color_def;
    update();
}

void LogTableEntry::set_highlight(bool enable)
{
    text_color_ = enable ? text_color_highlight : text_color_normal;
    // The label paints its own text and does not see text_color_, so the colour goes in through
    // its palette.
    QPalette palette = recording_->palette();
    palette.setColor(QPalette::WindowText, text_color_);
    recording_->setPalette(palette);
    update();
}

void LogTableEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int h = height();
    // Integer arithmetic: at height 15 the fill starts at 10 + 3 = 13, and in a row 400 wide it
    // spans 378 pixels, ending 9 short of the right edge. The text itself still starts at 0.
    const int left = h * 4 / 6 + 3;
    painter.fillRect(QRect(left, 0, width() - 12 - h * 4 / 6, h), bg_color_);
    painter.setFont(font_);
    painter.setPen(text_color_);
    const bool shortened = draw_cells(painter, cells_, cell_width_, QRect(0, 0, width() - recording_->width(), h));
    // Whether the line was cut depends on the current width, so the tooltip is settled at each
    // painting. Comparing first avoids a tooltip change event every time.
    const QString tip = cell_cut_ || shortened ? gui::hover_text(whole_) : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void LogTableEntry::set_whole_texts(const QString& whole, bool cell_cut)
{
    whole_ = whole;
    // Tells of a text already cut when its cell was made, which draw_cells cannot notice because
    // it sees just the shortened cell.
    cell_cut_ = cell_cut;
    // the line's end is known to be cut once the row is drawn
    setToolTip(cell_cut ? gui::hover_text(whole) : QString());
    update();
}

void LogTableEntry::mousePressEvent(QMouseEvent* event)
{
    // An empty command selects the row and does nothing more.
    callback_(this, "");
    event->accept();
}

void LogTableEntry::mouseDoubleClickEvent(QMouseEvent* event)
{
    callback_(this, "open");
    event->accept();
}

// --- the panel ---

LogbookWidget::LogbookWidget(Callback callback, LogbookContainer& logbook, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)),
      fixed_font_name_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()))),
      fixed_font_size_(dp(13)), label_height_(dp(15)),
      fixed_font_width_(helpers::get_character_width(fixed_font_name_, fixed_font_size_)),
      width_freq_(static_cast<int>(12.5 * fixed_font_width_)), width_itu_(4 * fixed_font_width_),
      width_date_(18 * fixed_font_width_), logbook_container_(logbook)
{
    gui::fill_background(this, QColor(60, 60, 60));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(gui::strip(dp(5), Qt::black));
    auto* title = new QLabel("Logbook");
    title->setFixedHeight(dp(20));
    title->setAlignment(Qt::AlignCenter);
    gui::fill_background(title, QColor::fromRgbF(0.45f, 0.2f, 0));
    box->addWidget(title);
    box->addWidget(gui::strip(dp(3), Qt::black));

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    box->addLayout(body, 1);

    auto* buttons_space = new QWidget;
    buttons_space->setObjectName("location_button_space");
    buttons_space->setFixedWidth(dp(120));
    auto* buttons = new QVBoxLayout(buttons_space);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    connect(new_button("Find in Logs", "btn_find", buttons), &QPushButton::clicked, this,
            [this] { on_button_logbook("find"); });
    connect(new_button("Add new Log", "btn_add_log", buttons), &QPushButton::clicked, this,
            [this] { on_button_logbook("add"); });
    btn_view_edit_log_ = new_button("View/Edit Log", "btn_view_edit_log", buttons);
    connect(btn_view_edit_log_, &QPushButton::clicked, this, [this] { on_button_logbook("edit"); });
    buttons->addStretch(1);
    btn_set_player_ = new_button("Set Player", "btn_set_player", buttons);
    connect(btn_set_player_, &QPushButton::clicked, this, [this] { on_set_player(); });
    buttons->addSpacing(dp(3));
    auto* recording_label = new QLabel("Recording:");
    recording_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    buttons->addWidget(recording_label, 1);
    btn_recording_play_ = new_button("Play", "btn_recording_play", buttons);
    connect(btn_recording_play_, &QPushButton::clicked, this, [this] { on_play_recording(); });
    btn_recording_show_ = new_button("Show in Explorer", "btn_recording_show", buttons);
    connect(btn_recording_show_, &QPushButton::clicked, this, [this] { on_show_recording(); });
    // These act on a selected entry and there is none yet. update_list disables them again at each
    // rebuild, and on_list_clicked enables those that suit the entry.
    for (QPushButton* b : {btn_view_edit_log_, btn_set_player_, btn_recording_play_, btn_recording_show_})
        b->setEnabled(false);
    body->addWidget(buttons_space);
    auto* separator = new QWidget;
    separator->setFixedWidth(dp(3));
    gui::fill_background(separator, Qt::black);
    body->addWidget(separator);

    auto* list_column = new QVBoxLayout;
    list_column->setSpacing(0);
    body->addLayout(list_column, 1);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    // over their columns where the panel is wide enough; narrower, they
    // give way together and shorten their texts
    const auto sort_button = [this, header](const QString& text, const char* id, const std::string& item, int width) {
        auto* b = new gui::ElidedButton(text, Qt::ElideRight);
        b->setObjectName(id);
        b->setFixedHeight(dp(20));
        // A width of 0 means no limit: that button gets the stretch and fills the line behind the
        // other headers.
        if (width > 0) {
            b->set_preferred_width(width);
            b->setMaximumWidth(width);
        }
        // The item is captured by value, since the connection outlives this call and the reference
        // with it.
        connect(b, &QPushButton::clicked, this, [this, item] { on_sort(item); });
        header->addWidget(b, width > 0 ? 0 : 1);
        return b;
    };
    sort_button("Frequency", "sortbutton_frequency", "frequency", width_freq_);
    sort_button("ITU", "sortbutton_itu", "itu", width_itu_);
    sortbutton_station_ = sort_button("Station", "sortbutton_station", "station", dp(100));
    sortbutton_location_ = sort_button("Location", "sortbutton_location", "location", dp(100));
    sort_button("Date", "sortbutton_date", "date", width_date_);
    sort_button("", "sortbutton_blank", "42", 0);
    list_column->addLayout(header);

    scrlv_ = new QScrollArea;
    scrlv_->setObjectName("scrlv");
    // The list widget follows the width of the viewport, so rows grow and shrink with the panel.
    scrlv_->setWidgetResizable(true);
    scrlv_->setFrameShape(QFrame::NoFrame);
    scrlv_->setStyleSheet(
        QString("QScrollBar:vertical { width: %1px; } QScrollBar:horizontal { height: %1px; }").arg(dp(7)));
    list_space_ = new QWidget;
    list_space_->setObjectName("list_space");
    list_layout_ = new QVBoxLayout(list_space_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    scrlv_->setWidget(list_space_);
    list_column->addWidget(scrlv_, 1);
    list_column->addSpacing(dp(3));
}

QPushButton* LogbookWidget::new_button(const QString& text, const char* id, QLayout* layout)
{
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    // the column's controls share its height equally
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The cast is unchecked, so callers must pass a box layout.
    static_cast<QBoxLayout*>(layout)->addWidget(b, 1);
    return b;
}

std::vector<EntryPtr> LogbookWidget::collect() const
{
    // A negative frequency stands for none; on_frequency_changed stores -1 when it gets no value.
    if (frequency_khz_ < 0)
        return {};
    return collect_log_entries(*logbook_container_.snapshot(), frequency_khz_, passband_hz_, channel_spacing_khz_);
}

bool LogbookWidget::_in_highlighted_range(const std::optional<DateTime>& date) const
{
    // Both ends of the range belong to it. With either end or the entry's date absent, nothing is
    // highlighted.
    if (!date_highlight_start_ || !date_highlight_end_ || !date)
        return false;
    return *date_highlight_start_ <= *date && *date <= *date_highlight_end_;
}

void LogbookWidget::clear_rows()
{
    list_labels_.clear();
    // takeAt hands the item over to the caller, so it is deleted here. The spacing and the stretch
    // are items without a widget.
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            // Deferred because a rebuild could be started from a row's own mouse handler, which
            // still uses the row after its callback returns. Hiding it first takes it off the
            // screen at once.
            row->deleteLater();
        }
        delete item;
    }
}

void LogbookWidget::update_list()
{
    // Reset before the entries are replaced, as the old index would point at a different entry or
    // past the end.
    selected_index_.reset();
    for (QPushButton* b : {btn_view_edit_log_, btn_set_player_, btn_recording_play_, btn_recording_show_})
        b->setEnabled(false);
    clear_rows();
    log_entries_ = collect();
    // Measured over all entries, so that every row and the two header buttons below share one
    // width.
    const int width = station_location_width(log_entries_);

    if (sort_item_ == "date") {
        // The order in which collect returns the entries is taken as the date order, so descending
        // needs just a reversal.
        if (sort_dir_ != "normal")
            std::reverse(log_entries_.begin(), log_entries_.end());
    } else {
        const auto key = [this](const LogEntry& e) -> const std::string& {
            if (sort_item_ == "itu")
                return e.itu_country;
            if (sort_item_ == "station")
                return e.station;
            // Static because the lambda returns a reference, which must outlive the call when an
            // entry has no location.
            static const std::string none;
            return e.location ? *e.location : none;
        };
        // Descending swaps the operands instead of reversing the result. With the stable sort,
        // entries with equal keys keep their collected order in both directions.
        const bool ascending = sort_dir_ == "normal";
        if (sort_item_ == "frequency")
            std::stable_sort(log_entries_.begin(), log_entries_.end(), [ascending](const EntryPtr& a, const EntryPtr& b) {
                const double ka = logbook_container::entry_khz(*a), kb = logbook_container::entry_khz(*b);
                return ascending ? ka < kb : kb < ka;
            });
        else if (sort_item_ == "itu" || sort_item_ == "station" || sort_item_ == "location")
            std::stable_sort(log_entries_.begin(), log_entries_.end(),
                             [&key, ascending](const EntryPtr& a, const EntryPtr& b) {
                                 return ascending ? key(*a) < key(*b) : key(*b) < key(*a);
                             });
    }

    std::optional<std::size_t> first_highlighted;
    for (const EntryPtr& entry : log_entries_) {
        auto* row = new LogTableEntry([this](LogTableEntry* r, const std::string& c) { on_list_clicked(r, c); },
                                      fixed_font_name_, fixed_font_size_, entry_cells(*entry, width),
                                      !entry->recording.empty(), label_height_);
        row->set_whole_texts(QString::fromStdString(logbook_search::whole_texts(*entry)),
                             logbook_search::station_location_cut(*entry, width));
        if (_in_highlighted_range(entry->date)) {
            row->set_highlight(true);
            // Taken before the push_back below, so the size is the index this row is about to get.
            if (!first_highlighted)
                first_highlighted = list_labels_.size();
        }
        list_layout_->addWidget(row);
        row->show();  // counted by the layout now, not after the next event
        list_labels_.push_back(row);
    }
    list_layout_->addSpacing(6);
    // Keeps the rows at the top, at their fixed height, when they do not fill the view.
    list_layout_->addStretch(1);

    scrlv_->verticalScrollBar()->setValue(0);
    // A scroll still waiting would refer to a row that clear_rows has just handed over for
    // deletion.
    scroll_event_.cancel();
    if (first_highlighted)
        scroll_into_view_later(list_labels_[*first_highlighted], 1, 2 * label_height_);

    // The rows show station and location in one cell, the header in two halves. At width 14 and 8
    // pixels per character each button gets 8 * 17 / 2 = 68 pixels, together 17 cells.
    const int header_width = fixed_font_width_ * (width + 3) / 2;
    for (gui::ElidedButton* b : {sortbutton_station_, sortbutton_location_}) {
        b->set_preferred_width(header_width);
        b->setMaximumWidth(header_width);
    }
}

void LogbookWidget::scroll_into_view_later(LogTableEntry* row, double view_share, int less)
{
    // once the panel and its new rows are laid out; a rebuild drops the wait
    scroll_event_ = Clock::instance().schedule_once(
        [this, row, view_share, less](double) {
            // The viewport is measured when the callback runs, not when it is scheduled. A share
            // of 1 with 30 less gives a margin of 170 in a viewport 200 high.
            scroll_into_view(row, static_cast<int>(scrlv_->viewport()->height() * view_share) - less);
        },
        0, this);
}

void LogbookWidget::scroll_into_view(QWidget* row, int margin)
{
    // Carries out pending layout work, since freshly added rows may not have their final positions
    // yet.
    layout()->activate();
    gui::scroll_into_view(scrlv_, row, margin);
}

void LogbookWidget::on_frequency_changed(std::optional<double> frequency_khz, std::optional<DateTime> date_start,
                                         std::optional<DateTime> date_end)
{
    date_highlight_start_ = date_start;
    date_highlight_end_ = date_end;
    const double khz = frequency_khz.value_or(-1);
    if (khz == frequency_khz_)
        return;
    frequency_khz_ = khz;
    // Another frequency starts again in ascending date order, whatever sorting was chosen before.
    sort_item_ = "date";
    sort_dir_ = "normal";
    update_list();
}

template <class T>
void LogbookWidget::change_listing(T& field, const T& value)
{
    if (value == field)
        return;
    // Collected under the old value, so it has to come before the assignment. If the new value
    // yields the same entries the list is left alone, which keeps the selection and the scroll
    // position.
    const auto before = collect();
    field = value;
    if (collect() != before)
        update_list();
}

void LogbookWidget::set_passband_hz(const std::optional<PassbandHz>& passband_hz)
{
    change_listing(passband_hz_, passband_hz);
}

void LogbookWidget::set_channel_spacing_khz(std::optional<double> spacing_khz)
{
    change_listing(channel_spacing_khz_, spacing_khz);
}

void LogbookWidget::on_list_clicked(LogTableEntry* instance, const std::string& command)
{
    const auto it = std::find(list_labels_.begin(), list_labels_.end(), instance);
    // The row is no longer part of the list, so it has no entry to select.
    if (it == list_labels_.end())
        return;
    // The old mark goes before the new one is set, so a second click on the same row leaves it
    // marked.
    if (selected_index_)
        list_labels_[*selected_index_]->set_selection_mark(false);
    selected_index_ = static_cast<std::size_t>(it - list_labels_.begin());
    const LogEntry& log = *log_entries_[*selected_index_];
    btn_view_edit_log_->setEnabled(true);
    btn_recording_play_->setEnabled(!log.recording.empty());
    btn_recording_show_->setEnabled(!log.recording.empty());
    instance->set_selection_mark(true);
    // The player can be set just for entries dated inside the highlighted range.
    btn_set_player_->setEnabled(_in_highlighted_range(log.date));
    // Commands run last, once selection and buttons are up to date; on_play_recording reads
    // selected_index_ to find its file.
    if (command == "open")
        callback_("show_log_widget", log_entries_[*selected_index_]);
    else if (command == "play_recording")
        on_play_recording();
}

void LogbookWidget::on_button_logbook(const std::string& command)
{
    // Finding and adding need no selection and pass null. Editing without a selected row does
    // nothing.
    if (command == "find")
        callback_("show_logbook_dialog", nullptr);
    else if (command == "edit" && selected_index_)
        callback_("show_log_widget", log_entries_[*selected_index_]);
    else if (command == "add")
        callback_("on_add_log", nullptr);
}

void LogbookWidget::on_set_player()
{
    if (selected_index_)
        callback_("set_player", log_entries_[*selected_index_]);
}

std::optional<std::string> LogbookWidget::recording_path() const
{
    if (!selected_index_)
        return std::nullopt;
    const std::string& name = log_entries_[*selected_index_]->recording;
    // the logbook file names a file inside the recordings folder, nothing else
    if (!logbook_container::plain_file_name(name)) {
        // An empty name means that the entry has no recording, which is ordinary and not worth a
        // message. Both cases return no path, and the callers then do nothing.
        if (!name.empty())
            debug::debug_print("logbook: recording name is no file name: " + name);
        return std::nullopt;
    }
    return (osapi_directories::get_logbook_recordings_path() / name).string();
}

void LogbookWidget::on_play_recording()
{
    if (const auto path = recording_path())
        osapi_shell::open_generic(*path);
}

void LogbookWidget::on_show_recording()
{
    if (const auto path = recording_path())
        osapi_shell::open_file_browser(*path);
}

void LogbookWidget::on_sort(const std::string& sort_item)
{
    if (log_entries_.empty())
        return;
    // The blank header button sends this item. It is caught before the sort state is touched, so
    // the list stays as it is.
    if (sort_item == "42") {
        // Counts first and compares for equality, so the 17th press shows the message and later
        // ones stay silent.
        if (++sort_easteregg_ == 17)
            query_dialog::dialog_ok("", "Please do not press this button again.");
        return;
    }
    // Copied now because update_list resets the index and replaces the entries it points into.
    const EntryPtr selected = selected_index_ ? log_entries_[*selected_index_] : nullptr;
    gui::choose_sort(sort_item_, sort_dir_, sort_item);
    update_list();
    if (!selected)
        return;
    // The rebuild reads a new snapshot, in which the entry may be gone; the list then stays
    // without a selection.
    const auto it = std::find(log_entries_.begin(), log_entries_.end(), selected);
    if (it == log_entries_.end())
        return;
    LogTableEntry* row = list_labels_[static_cast<std::size_t>(it - log_entries_.begin())];
    // Without a command this just selects, marking the new row and enabling the buttons that the
    // rebuild had disabled.
    on_list_clicked(row);
    // Requested after update_list, which cancels a waiting scroll and may ask for one to the first
    // highlighted row. The margin is a third of the viewport height.
    scroll_into_view_later(row, 1.0 / 3, 0);
}

} // namespace logbook_widget
