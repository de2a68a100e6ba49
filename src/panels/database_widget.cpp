/*
 * Turns the tuned frequency, the passband, the playback time and the location buttons into a list
 * of station rows. The centre is update_list(): it picks the database, lets collect() gather and
 * sort the candidates, drops those off the air if asked to, and makes one row for each that is
 * left. After a build, index i means the same station in station_table_, station_list_ and
 * list_labels_, and selected_index_ counts in them too. A build starts with no selection and
 * hidden arrows, so a caller that wants them back restores them afterwards. Row clicks return
 * through on_list_clicked(), and a double click goes on to on_add_log() and the owner's callback.
 */
#include "panels/database_widget.h"

#include "base/constants.h"
#include "base/debug.h"
#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "radio/demodulators.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "stations/language_container.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace database_widget {

using gui::dp;

namespace {

QWidget* gap(int height)
{
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// With a width of 0 the size is left to the layout. The object name is what findChild() and style
// sheets can address the button by.
QPushButton* button(const QString& text, const char* id, int width = 0)
{
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    if (width > 0)
        b->setFixedWidth(width);
    return b;
}

// The fixed-width font at `pixel_size` with every character exactly
// `cell` pixels wide, so that the columns of the rows line up by count.
QFont cell_font(const QString& family, int pixel_size, int cell)
{
    QFont font(family);
    font.setPixelSize(pixel_size);
    font.setKerning(false);
    // One character is measured and the difference to the cell is added after each one: a cell of
    // 8 and an advance of 7.8 give a spacing of 0.2 pixels. Kerning is off because it would shift
    // single pairs out of the grid.
    const double advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('X'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, cell - advance);
    return font;
}

// An exception ends here as an empty dictionary and a debug message, so the panel can still be
// built.
country_container::LocationDict locations_or_none()
{
    try {
        return country_container::get_dict_by_location();
    } catch (const std::exception& e) {
        debug::debug_print(std::string("Database panel without locations: ") + e.what());
        return {};
    }
}

// On an exception the result is empty, and install_location_buttons() then makes the "All" button
// alone.
std::vector<std::string> sorted_locations_or_none()
{
    try {
        return country_container::get_sorted_locations();
    } catch (const std::exception&) {
        return {};
    }
}

// An empty code stands for a failed look-up, so a log entry can still be made without it.
std::string alpha_3b_or_none(const std::string& language)
{
    try {
        return language_container::get_alpha_3b_from_fullname(language);
    } catch (const std::exception& e) {
        debug::debug_print(std::string("no language table: ") + e.what());
        return {};
    }
}

} // namespace

// ---- a row ----

ClickableDatabaseLabel::ClickableDatabaseLabel(RowCallback callback, const QString& text, const QFont& font,
                                               int height, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), text_(text), font_(font), line_height_(height)
{
    setFixedHeight(height);
    // Ignored across: the row takes the width the list gives it, and a long text cannot widen the
    // list. The height is fixed, and wrap() alone changes it later.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ClickableDatabaseLabel::set_selection_mark(bool enable)
{
    bg_color_ = enable ? color_sel : color_def;
    update();
}

void ClickableDatabaseLabel::set_marker(bool direct_match, bool range_match)
{
    // A direct match is tested first, so a row for which both flags are set gets the match colour.
    // With neither, the arrow gets a colour of alpha 0: it is still painted but cannot be seen.
    const QColor& color = direct_match ? arrow_color_match : range_match ? arrow_color_range : arrow_color_hidden;
    // a carrier report a second marks every row: only a changed arrow is drawn again
    if (color == arrow_color_)
        return;
    arrow_color_ = color;
    update();
}

void ClickableDatabaseLabel::set_enabled(bool enable)
{
    text_color_ = enable ? text_color_normal : text_color_disabled;
    update();
}

// A wrapped row has to break the new text again, which can change its height; a row of one line is
// only painted anew.
void ClickableDatabaseLabel::set_text(const QString& text)
{
    text_ = text;
    if (indent_)
        wrap();
    update();
}

void ClickableDatabaseLabel::wrap_from(int indent)
{
    // Setting indent_ is also what makes this a wrapped row: set_text(), resizeEvent() and
    // paintEvent() test whether it has a value.
    indent_ = indent;
    wrap();
}

void ClickableDatabaseLabel::wrap()
{
    // the text stops where the row's background does
    const int room = std::max(width() - *indent_ - 12, 1);
    // split() gives one entry even for an empty text, so the height below is at least one line.
    // Three lines in a row of line height 15 make it 45 pixels high. The room is kept at 1 pixel
    // or more for a row narrower than its indent.
    lines_ = query_dialog::MessageText::wrapped(text_, QFontMetrics(font_), room).split(u'\n');
    setFixedHeight(line_height_ * static_cast<int>(lines_.size()));
    update();
}

void ClickableDatabaseLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a new width breaks the text again. wrap() sets the height and so causes a resize event
    // of its own, which must not start the same work once more.
    if (indent_ && event->size().width() != event->oldSize().width())
        wrap();
}

void ClickableDatabaseLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The arrow is sized by one line and not by height(), so in a wrapped row it stays beside the
    // first line, while the background covers all lines. With a line of 15 the triangle runs from
    // x = 3 to x = 10 and the background starts at x = 13.
    const double h = line_height_;
    painter.fillRect(QRectF(h * 4 / 6 + 3, 0, width() - 12 - h * 4 / 6, height()), bg_color_);
    painter.setFont(font_);
    painter.setPen(text_color_);
    if (indent_) {
        for (int i = 0; i < static_cast<int>(lines_.size()); ++i)
            painter.drawText(QRect(*indent_, i * line_height_, width() - *indent_, line_height_),
                             Qt::AlignLeft | Qt::AlignVCenter, lines_[i]);
    } else {
        const QString shown = gui::elided_text(painter.fontMetrics(), text_, Qt::ElideRight, width());
        painter.drawText(QRect(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrow_color_);
    // y runs downwards here: the triangle points right, at the left edge
    painter.drawPolygon(QPolygonF({QPointF(3, h / 6), QPointF(3, h * 5 / 6), QPointF(h * 4 / 6, h / 2)}));
}

// The row hands over its own pointer and knows no index; the panel finds the index in
// list_labels_. Qt sends a press before a double click, so a double click reports "" first and
// then "open".
void ClickableDatabaseLabel::mousePressEvent(QMouseEvent* event)
{
    callback_(this, "");
    event->accept();
}

void ClickableDatabaseLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    callback_(this, "open");
    event->accept();
}

// ---- the panel ----

DatabaseWidget::DatabaseWidget(Callback callback, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)),
      fixed_font_name_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()))),
      fixed_font_size_(dp(13)), label_height_(dp(15))
{
    QFont plain(fixed_font_name_);
    plain.setPixelSize(fixed_font_size_);
    // Rounded up to whole pixels, so that column positions are plain products of this width and
    // cell_font() never has to squeeze the characters: an advance of 7.8 becomes a cell of 8.
    fixed_font_width_ = static_cast<int>(std::ceil(QFontMetricsF(plain).horizontalAdvance(QLatin1Char('X'))));
    row_font_ = cell_font(fixed_font_name_, fixed_font_size_, fixed_font_width_);
    text_margin_ = dp(12);
    // Column widths in characters: with cells of 8 pixels, 92 for the frequency and 32 for the ITU
    // code.
    width_freq_ = static_cast<int>(fixed_font_width_ * 11.5);
    width_itu_ = fixed_font_width_ * 4;
    // Read once here and then passed to each look-up in collect().
    itu_list_ = locations_or_none();

    gui::fill_background(this, ClickableDatabaseLabel::color_def);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(gui::strip(dp(5), Qt::black));
    auto* title = new QLabel("Database");
    title->setFixedHeight(dp(20));
    title->setAlignment(Qt::AlignCenter);
    gui::fill_background(title, QColor::fromRgbF(0, 0.4f, 0, 1));
    box->addWidget(title);
    box->addWidget(gui::strip(dp(3), Qt::black));

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    box->addLayout(body, 1);
    location_button_space_ = new QWidget;
    location_button_space_->setObjectName("location_button_space");
    location_button_space_->setFixedWidth(dp(120));
    location_layout_ = new QGridLayout(location_button_space_);
    location_layout_->setContentsMargins(0, 0, 0, 0);
    location_layout_->setSpacing(0);
    body->addWidget(location_button_space_);
    auto* bar = new QWidget;
    bar->setFixedWidth(dp(3));
    gui::fill_background(bar, Qt::black);
    body->addWidget(bar);

    auto* list_column = new QVBoxLayout;
    list_column->setSpacing(0);
    body->addLayout(list_column, 1);
    auto* sort_row = new QHBoxLayout;
    sort_row->setSpacing(0);
    // Makes one header button and connects it to on_sort(). The item is captured by value because
    // the connection outlives this constructor. A width of 0 means stretch: that button takes what
    // the others leave of the row.
    const auto sort_button = [this, sort_row](const QString& text, const char* id, const std::string& item, int width) {
        auto* b = button(text, id, width);
        b->setFixedHeight(dp(20));
        connect(b, &QPushButton::clicked, this, [this, item] { on_sort(item); });
        sort_row->addWidget(b, width > 0 ? 0 : 1);
        return b;
    };
    sort_button("Frequency", "sortbutton_frequency", "frequency", width_freq_);
    sort_button("ITU", "sortbutton_itu", "itu", width_itu_);
    // Kept in a member because update_list() sets its width again whenever the station column
    // changes; dp(200) holds only until then.
    sortbutton_station_ = sort_button("Station", "sortbutton_station", "station", dp(200));
    sort_button("Location", "sortbutton_location", "location", 0);
    list_column->addLayout(sort_row);

    scrlv_ = new QScrollArea;
    scrlv_->setObjectName("scrlv");
    // The list takes the width of the viewport, so a resized panel reaches list_space_ as a resize
    // event, which eventFilter() uses to fit the row texts.
    scrlv_->setWidgetResizable(true);
    scrlv_->setFrameShape(QFrame::NoFrame);
    scrlv_->setStyleSheet(
        QString("QScrollBar:vertical { width: %1px; margin: 0; } QScrollBar:horizontal { height: %1px; margin: 0; }")
            .arg(dp(7)));
    list_space_ = new QWidget;
    list_space_->setObjectName("list_space");
    gui::fill_background(list_space_, ClickableDatabaseLabel::color_def);
    list_layout_ = new QVBoxLayout(list_space_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    scrlv_->setWidget(list_space_);
    list_column->addWidget(scrlv_, 1);
    // the user scrolling (bars or wheel), never the panel's own scrolling
    for (QScrollBar* bar_of : {scrlv_->verticalScrollBar(), scrlv_->horizontalScrollBar()})
        connect(bar_of, &QScrollBar::actionTriggered, this, [this](int) { on_scroll(); });

    box->addWidget(gui::strip(dp(3), Qt::black));
    box->addWidget(gap(dp(1)));
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    auto* descriptions = new QVBoxLayout;
    descriptions->setSpacing(0);
    QFont description_font(fixed_font_name_);
    description_font.setPixelSize(fixed_font_size_);
    description1_ = new gui::ElidedLabel;
    description2_ = new gui::ElidedLabel;
    description1_->setObjectName("description1");
    description2_->setObjectName("description2");
    for (auto* label : {description1_, description2_}) {
        label->setFont(description_font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ClickableDatabaseLabel::text_color_normal);
        label->setPalette(palette);
        // Ignored both ways: the two lines share the fixed height of their box equally, and a long
        // description cannot widen the panel.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        descriptions->addWidget(label, 1);
    }
    auto* description_box = new QWidget;
    description_box->setFixedHeight(dp(30));
    description_box->setLayout(descriptions);
    descriptions->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(description_box, 1);
    btn_active_ = button("On Air", "btn_active", dp(70));
    btn_active_->setCheckable(true);
    btn_database_ = button("", "btn_database", dp(100));
    btn_add_log_ = button("Add Log", "btn_add_log", dp(70));
    for (auto* b : {btn_active_, btn_database_, btn_add_log_}) {
        b->setFixedHeight(dp(30));
        bottom->addWidget(b);
    }
    // Both start disabled, as there is neither a list nor a selection yet; update_list() and
    // on_list_clicked() enable them.
    btn_database_->setEnabled(false);
    btn_add_log_->setEnabled(false);
    connect(btn_active_, &QPushButton::clicked, this, [this] { on_btn_onair(); });
    connect(btn_database_, &QPushButton::clicked, this, [this] { on_database_button(); });
    connect(btn_add_log_, &QPushButton::clicked, this, [this] { on_add_log(); });
    box->addLayout(bottom);
    box->addWidget(gap(dp(3)));

    install_location_buttons();
    // The comparison is false for a missing or non-boolean preference, which leaves the button
    // off. setChecked() does not emit clicked(), so restoring the state neither writes the
    // preference again nor rebuilds the list.
    btn_active_->setChecked(preferences::get_pref("database", "on_air_only") == true);
    // Installed last, when the layouts and buttons that the resize handling works on exist.
    list_space_->installEventFilter(this);
    location_button_space_->installEventFilter(this);
}

void DatabaseWidget::install_location_buttons()
{
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both are deleted here.
    while (QLayoutItem* item = location_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    location_buttons_.clear();
    // Zero matches neither one nor two columns, so arrange_location_buttons() is sure to place the
    // new buttons.
    location_columns_ = 0;
    std::vector<std::string> active;
    const auto stored = preferences::get_pref("gui", "flist_active_locations");
    if (stored.is_array())
        for (const auto& name : stored)
            if (name.is_string())
                active.push_back(name.get<std::string>());
    if (active.empty())
        active = {"All"};
    auto names = sorted_locations_or_none();
    // "All" has to stay last: on_location_button() and active_locations() find it with back() and
    // take the buttons before it as the locations. It also means that the vector is never empty
    // after this method.
    names.push_back("All");
    for (const auto& name : names) {
        auto* b = new QPushButton(QString::fromStdString(name));
        b->setCheckable(true);
        b->setChecked(std::find(active.begin(), active.end(), name) != active.end());
        // the column's buttons share its height
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        connect(b, &QPushButton::clicked, this, [this, b] { on_location_button(b); });
        location_buttons_.push_back(b);
    }
    arrange_location_buttons();
}

// Keeps "All" and the single locations exclusive. clicked() arrives after the button has changed,
// so isChecked() is already the new state. Example: with the first and third location on, a tap on
// "All" stores both states and turns them off; a second tap on "All" brings the two back.
void DatabaseWidget::on_location_button(QPushButton* instance)
{
    QPushButton* all = location_buttons_.back();
    const auto others = std::span(location_buttons_).first(location_buttons_.size() - 1);
    if (instance == all) {
        if (all->isChecked()) {
            location_state_backup_list_.clear();
            for (QPushButton* b : others) {
                location_state_backup_list_.push_back(b->isChecked());
                // setChecked() does not emit clicked(), so these changes do not come back into
                // this method.
                b->setChecked(false);
            }
        } else if (location_state_backup_list_.empty()) {
            // No earlier choice to return to: "All" cannot be switched off by itself.
            all->setChecked(true);
        } else {
            for (std::size_t i = 0; i < others.size() && i < location_state_backup_list_.size(); ++i)
                others[i]->setChecked(location_state_backup_list_[i]);
        }
    } else {
        all->setChecked(false);
        // Turning off the last single location falls back to "All", so a tap here does not end
        // with no button checked.
        if (std::none_of(others.begin(), others.end(), [](QPushButton* b) { return b->isChecked(); }))
            all->setChecked(true);
    }
    update_list();
    // The rebuilt rows have hidden arrows; a call with the unchanged channel marks them from the
    // stored carrier.
    on_frequency_exact(frequency_khz_);
    empty_description();
    auto_scroll_ = true;
}

std::vector<std::string> DatabaseWidget::active_locations() const
{
    if (location_buttons_.back()->isChecked())
        return {"All"};
    std::vector<std::string> active;
    for (std::size_t i = 0; i + 1 < location_buttons_.size(); ++i)
        if (location_buttons_[i]->isChecked())
            active.push_back(location_buttons_[i]->text().toStdString());
    return active;
}

// ---- following the player ----

void DatabaseWidget::on_frequency_changed(std::optional<double> frequency_khz)
{
    // No channel is held as -1, and update_list() leaves the list empty for a negative frequency.
    const double khz = frequency_khz.value_or(-1);
    if (khz == frequency_khz_)
        return;
    frequency_khz_ = khz;
    // The stored carrier belongs to the channel just left and must not mark stations of the new
    // one. This and the sort order are set before update_list(), because collect() reads the
    // order.
    frequency_exact_khz_.reset();
    empty_description();
    sort_item_ = "frequency";
    sort_dir_ = "normal";
    update_list();
}

void DatabaseWidget::on_time_changed(Date time)
{
    const Date minute = std::chrono::floor<std::chrono::minutes>(time);
    // current_time_ is empty before the first report and then equals no minute, so the first
    // report gets through.
    if (current_time_ == minute)
        return;
    current_time_ = minute;
    // The rows are rebuilt only when a station came on or went off the list this minute. Otherwise
    // the text colours are enough, and selection and scroll position stay untouched.
    if (get_on_air_stations() != station_table_)
        refresh_list();
    else
        update_labels();
}

// Minutes since midnight, 0 to 1439: 14:37 gives 14 * 60 + 37 = 877. current_time_ must be set;
// the callers test it first.
int DatabaseWidget::minutes() const
{
    const auto since_midnight = *current_time_ - std::chrono::floor<std::chrono::days>(*current_time_);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count());
}

void DatabaseWidget::update_labels()
{
    if (!current_time_)
        return;
    const int now = minutes();
    // Relies on station_list_ and list_labels_ having the same length and order, as update_list()
    // leaves them.
    for (std::size_t i = 0; i < list_labels_.size(); ++i)
        list_labels_[i]->set_enabled(is_on_air(*station_list_[i], now));
}

bool DatabaseWidget::is_on_air_only() const { return btn_active_->isChecked(); }

std::vector<Record> DatabaseWidget::get_on_air_stations() const
{
    // Until a playback time is known nothing can be ruled out, so the candidates are shown whole,
    // even with the button on.
    if (!is_on_air_only() || !current_time_)
        return station_candidates_;
    const int now = minutes();
    std::vector<Record> on_air;
    for (const Record& candidate : station_candidates_)
        if (is_on_air(*candidate, now))
            on_air.push_back(candidate);
    return on_air;
}

// Rebuilds the list and keeps what the user sees: the selected station, if it is still listed, and
// whether the view follows the carrier. If the station is gone, its description is emptied as
// well.
void DatabaseWidget::refresh_list()
{
    // The record itself is taken before the build, since its index may be another one afterwards.
    const Record selected_station = selected_index_ ? station_table_[*selected_index_] : nullptr;
    const bool scroll = auto_scroll_;
    update_list();
    // update_list() has switched following on. The old value must be back before
    // on_frequency_exact(), which scrolls to the carrier's rows only when following.
    auto_scroll_ = scroll;
    on_frequency_exact(frequency_khz_);
    const auto at = selected_station ? std::find(station_table_.begin(), station_table_.end(), selected_station)
                                     : station_table_.end();
    if (at == station_table_.end()) {
        empty_description();
        return;
    }
    const auto index = static_cast<std::size_t>(at - station_table_.begin());
    on_list_clicked(list_labels_[index]);
    // on_list_clicked() switches following off as for a tap by the user, so the value is restored
    // a second time. When the view does not follow, the build has left it at the top, and it is
    // moved to the selected row.
    auto_scroll_ = scroll;
    if (!scroll)
        scroll_to(index, scrlv_->height() / 3);
}

// From Hz to kHz, the unit of the carrier and the station frequencies: 5 Hz become 0.005. Arrows
// already shown stay until the carrier is next compared.
void DatabaseWidget::set_tolerance_hz(double tolerance_hz) { tolerance_khz_ = tolerance_hz / 1000; }

void DatabaseWidget::set_passband_hz(const std::optional<Range>& passband_hz)
{
    if (passband_hz == passband_hz_)
        return;
    const bool was_free_tuning = passband_hz_.has_value();
    passband_hz_ = passband_hz;
    if (frequency_khz_ < 0)
        return;
    // Going between a view with channels and one without can change which database answers, so the
    // list is built anew without comparing. For a passband that only moved, the stations are
    // collected again and the rows rebuilt only if they differ.
    if (is_free_tuning() != was_free_tuning) {
        refresh_list();
        return;
    }
    // the list that answered the build answers here too: no new look-up
    if (database_ && collect(*database_) != station_candidates_)
        refresh_list();
}

void DatabaseWidget::set_demodulator(const std::string& demodulator)
{
    const bool match = demodulators::get(demodulator).station_match;
    if (match == station_match_)
        return;
    station_match_ = match;
    // Reports are stored while marking is off, so switching it on can mark the rows at once from
    // the last carrier. Switching it off only hides the arrows and keeps the stored carrier.
    if (station_match_) {
        on_frequency_exact(frequency_khz_);
        return;
    }
    for (auto* label : list_labels_)
        label->set_marker(false, false);
}

void DatabaseWidget::on_frequency_exact(std::optional<double> frequency_khz, std::optional<double> frequency_exact_khz)
{
    if (station_list_.empty())
        return;
    on_frequency_changed(frequency_khz);
    bool force_update = false;
    if (!frequency_exact_khz) {
        // A call without a carrier takes the stored one. That would always agree with itself and
        // be dropped by the test below, so force_update carries it past; this is how rebuilt rows
        // get their arrows.
        force_update = frequency_exact_khz_.has_value();
        frequency_exact_khz = frequency_exact_khz_;
    }
    if (!frequency_exact_khz)
        return;
    // a report that agrees with the stored carrier to the 0.1 Hz step changes nothing
    if (!force_update && frequency_exact_khz_
        && std::trunc(*frequency_exact_khz * 10000) == std::trunc(*frequency_exact_khz_ * 10000))
        return;
    // Kept in steps of 0.0001 kHz: 6070.00123 becomes 6070.0012. It is stored before the test of
    // station_match_, so that set_demodulator() finds it later.
    frequency_exact_khz_ = std::round(*frequency_exact_khz * 10000) / 10000;
    if (!station_match_)
        return;
    std::optional<std::size_t> first_direct, last_direct;
    double least_deviation = 99999999;
    std::size_t least_deviation_index = 0;
    const double carrier = *frequency_exact_khz;
    for (std::size_t i = 0; i < station_list_.size(); ++i) {
        const FrequencyListDataset& station = *station_list_[i];
        // A precision of 0 takes the station out of the comparison: it gets no arrow here and
        // cannot be the nearest one either.
        if (station.frequency_precision == 0)
            continue;
        const double deviation = std::fabs(carrier - station.frequency_exact);
        if (deviation < least_deviation) {
            least_deviation = deviation;
            least_deviation_index = i;
        }
        // Direct means that the carrier is within the tolerance of the station's frequency. With
        // 0.005 kHz, a carrier of 6070.003 matches a station on 6070.000, being 0.003 off. The
        // range test below is wider: the carrier with its tolerance on both sides only has to
        // touch the span from the station's minimum to its maximum.
        const bool direct = deviation <= tolerance_khz_;
        const bool range = station.frequency_exact_min <= carrier + tolerance_khz_
                           && carrier - tolerance_khz_ <= station.frequency_exact_max;
        list_labels_[i]->set_marker(direct, range);
        if (direct) {
            last_direct = i;
            if (!first_direct)
                first_direct = i;
        }
    }
    // The arrows are updated in any case; only the scrolling depends on whether the view follows.
    if (!auto_scroll_)
        return;
    // With several direct matches the row midway between first and last is aimed at: rows 3 and 8
    // give row 5. Without one it is the row with the least deviation, or the top row if no station
    // could be compared.
    if (first_direct)
        scroll_to((*first_direct + *last_direct) / 2, scrlv_->height() / 2);
    else if (!list_labels_.empty())
        scroll_to(least_deviation_index, scrlv_->height() / 2);
}

void DatabaseWidget::on_new_database_loaded()
{
    update_list();
    on_frequency_exact(frequency_khz_);
}

void DatabaseWidget::release() { alive_.reset(); }

// From here on carrier reports mark rows without moving the view, until a list built anew switches
// following on again.
void DatabaseWidget::on_scroll() { auto_scroll_ = false; }

void DatabaseWidget::scroll_to(std::size_t row, int padding)
{
    if (row >= list_labels_.size())
        return;
    // Rows just added or changed in height have no valid position until the layouts have run, and
    // the scrolling needs that position.
    layout()->activate();
    gui::scroll_into_view(scrlv_, list_labels_[row], padding);
}

bool DatabaseWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The list also resizes when its height changes, which does not affect the texts, so only a
    // new width counts. list_width_ starts at -1 and so differs from the first real width.
    if (watched == list_space_ && event->type() == QEvent::Resize && list_space_->width() != list_width_) {
        list_width_ = list_space_->width();
        on_list_width();
    }
    if (watched == location_button_space_ && event->type() == QEvent::Resize)
        arrange_location_buttons();
    return QWidget::eventFilter(watched, event);
}

void DatabaseWidget::arrange_location_buttons()
{
    if (location_buttons_.empty())
        return;
    // The buttons share the column's height. Where one column gives each
    // less than a legible label needs, they stand in two (the column twice
    // as wide), first down the left one; a label never grows past its
    // button into the next one: at most four fifths of its inner height.
    const int count = static_cast<int>(location_buttons_.size());
    const int height = location_button_space_->height();
    // The choice depends on the height alone. With a limit of 15 pixels, 25 buttons in 300 pixels
    // would get 12 each, so they go into two columns of 13 rows, and button 13 starts the right
    // one at row 0.
    const int columns = height / count >= dp(kLegibleLocationButtonDp) ? 1 : 2;
    if (columns != location_columns_) {
        // Stored before the width is set below: that resize returns here through eventFilter() and
        // must find the column count unchanged, or the buttons would be placed again.
        location_columns_ = columns;
        const int rows = (count + columns - 1) / columns;
        for (QPushButton* b : location_buttons_)
            location_layout_->removeWidget(b);
        for (int i = 0; i < count; ++i)
            location_layout_->addWidget(location_buttons_[static_cast<std::size_t>(i)], i % rows, i / rows);
        // rows a single column used before stay in the grid, emptied: no share
        for (int row = 0; row < location_layout_->rowCount(); ++row)
            location_layout_->setRowStretch(row, row < rows ? 1 : 0);
        location_button_space_->setFixedWidth(dp(120) * columns);
    }
    const int rows = (count + columns - 1) / columns;
    const int each = height / rows;
    const int standard = QFontInfo(QApplication::font(location_buttons_.front())).pixelSize();
    QFont font = QApplication::font(location_buttons_.front());
    // In the example of 13 rows in 300 pixels each button has 23, so the text gets (23 - 2) * 4 /
    // 5 = 16 pixels. It is never smaller than 6 and never larger than the application's font for
    // buttons.
    font.setPixelSize(std::clamp((each - 2) * 4 / 5, 6, standard));
    // Buttons that have this font already are left alone, as a font change makes the layout run
    // again.
    for (QPushButton* b : location_buttons_)
        if (b->font() != font)
            b->setFont(font);
}

// ---- the list ----

std::vector<Record> DatabaseWidget::collect(StationDatabase& database) const
{
    auto stations = collect_stations(database, frequency_khz_, active_locations(), itu_list_,
                                     passband_khz(frequency_khz_, passband_hz_));
    // The stations are taken to arrive in frequency order, so this item needs no sorting, only a
    // reversal for the other direction.
    if (sort_item_ == "frequency") {
        if (sort_dir_ != "normal")
            std::reverse(stations.begin(), stations.end());
        return stations;
    }
    // Returns a reference into the record, so comparing copies no strings.
    const auto key = [this](const Record& r) -> const std::string& {
        return sort_item_ == "itu" ? r->country_itu : sort_item_ == "station" ? r->station : r->location;
    };
    if (sort_item_ != "itu" && sort_item_ != "station" && sort_item_ != "location")
        return stations;
    const bool ascending = sort_dir_ == "normal";
    // The sort is stable, so stations with equal keys stay in frequency order. Descending swaps
    // the operands instead of reversing the result, which keeps that order among equals there too.
    std::stable_sort(stations.begin(), stations.end(), [&key, ascending](const Record& a, const Record& b) {
        return ascending ? key(a) < key(b) : key(b) < key(a);
    });
    return stations;
}

std::string DatabaseWidget::get_station_text(const FrequencyListDataset& station) const
{
    // Whole characters that fit in a row: a list 500 pixels wide with a margin of 12 and cells of
    // 8 has room for 488 / 8 = 61. The two limits prevent a negative count and a division by zero.
    const int characters = std::max(0, (list_space_->width() - text_margin_) / std::max(fixed_font_width_, 1));
    return station_text(station, station_space_, have_language_, characters);
}

void DatabaseWidget::on_list_width()
{
    // Rows are fitted to the width again only when the database has languages. Notices are passed
    // over, because a wrapped row breaks its own text in resizeEvent().
    if (!have_language_)
        return;
    for (std::size_t i = 0; i < list_labels_.size(); ++i)
        if (!station_list_[i]->notice)
            list_labels_[i]->set_text(QString::fromStdString(get_station_text(*station_list_[i])));
}

void DatabaseWidget::clear_rows()
{
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // deleteLater() keeps a row alive until control is back in the event loop, which
            // matters if its own mouse handler led to this build. Until then it is still a child
            // of the list, so it is hidden to keep it from being painted among the new rows.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    list_labels_.clear();
}

// Builds the rows from the present state; frequency, passband and sort order must be set before
// the call. It empties neither the description nor restores arrows or selection, which is left to
// the callers.
void DatabaseWidget::update_list()
{
    selected_index_.reset();
    btn_add_log_->setEnabled(false);
    // Done before the return for a missing channel, so the button's text and state fit the view
    // even when the list stays empty.
    update_database_button();
    clear_rows();
    station_list_.clear();
    station_table_.clear();
    station_candidates_.clear();
    database_ = nullptr;
    if (frequency_khz_ < 0)
        return;
    const auto active = active_locations();
    // The location choice is saved here, at each build with a channel, and is read back by
    // install_location_buttons().
    preferences::set_pref("gui", "flist_active_locations", active);
    const auto [database, run_update] = database_for(frequency_khz_, is_free_tuning());
    database_ = database;
    have_language_ = database->have_language();
    // the update holds on to alive_ only: a panel dropped meanwhile is not called
    if (run_update)
        run_update(alive_, [this] { on_new_database_loaded(); });
    station_candidates_ = collect(*database);
    // notices have lines of their own, not the station column
    std::vector<Record> stations;
    stations.reserve(station_candidates_.size());
    std::copy_if(station_candidates_.begin(), station_candidates_.end(), std::back_inserter(stations),
                 [](const Record& r) { return !r->notice; });
    // Measured over all candidates and not only those on the air, so the column keeps its width as
    // broadcasts begin and end. The name is qualified because the class has a method
    // station_space() that would be found first.
    station_space_ = database_widget::station_space(stations);
    station_table_ = get_on_air_stations();
    list_labels_.reserve(station_table_.size());
    // one layout pass for all rows, not one per row shown
    list_layout_->setEnabled(false);
    for (const Record& station : station_table_) {
        station_list_.push_back(station);
        auto* row = new ClickableDatabaseLabel(
            [this](ClickableDatabaseLabel* label, const std::string& command) { on_list_clicked(label, command); },
            QString::fromStdString(station->notice ? station->station : get_station_text(*station)), row_font_,
            label_height_);
        // a notice is read whole: in lines from the station column on
        if (station->notice)
            row->wrap_from(fixed_font_width_ * STATION_COLUMN);
        else if (database_widget::station_cut(*station, station_space_))
            row->setToolTip(gui::hover_text(QString::fromStdString(station->station)));
        list_layout_->addWidget(row);
        row->show();  // counted by the layout now, not after the next event
        list_labels_.push_back(row);
    }
    // Some space below the last row, and a stretch that takes the spare height, so a short list
    // stays at the top.
    list_layout_->addSpacing(6);
    list_layout_->addStretch(1);
    list_layout_->setEnabled(true);
    list_layout_->activate();
    scrlv_->verticalScrollBar()->setValue(0);
    // Each build lets the view follow the carrier again. A caller that wants the earlier value has
    // to save it first, as refresh_list() does.
    auto_scroll_ = true;
    update_labels();
    // The header button follows its column: 20 characters in cells of 8 pixels make 21.5 * 8 =
    // 172.
    sortbutton_station_->setFixedWidth(static_cast<int>(fixed_font_width_ * (station_space_ + 1.5)));
}

void DatabaseWidget::empty_description()
{
    description1_->setText("");
    description2_->setText("");
}

// Selects the row, shows its description, and for "open" also logs it. refresh_list() and
// on_sort() call it too, to select a station again after a build. A row that is no longer in
// list_labels_ is ignored.
void DatabaseWidget::on_list_clicked(ClickableDatabaseLabel* instance, const std::string& command)
{
    const auto it = std::find(list_labels_.begin(), list_labels_.end(), instance);
    // a notice is read, never chosen: no selection, no log of its text
    if (it == list_labels_.end() || station_list_[static_cast<std::size_t>(it - list_labels_.begin())]->notice)
        return;
    auto_scroll_ = false;
    // The old mark is cleared before the new one is set. In the other order a second tap on the
    // same row would leave it selected without its mark.
    if (selected_index_)
        list_labels_[*selected_index_]->set_selection_mark(false);
    selected_index_ = static_cast<std::size_t>(it - list_labels_.begin());
    btn_add_log_->setEnabled(true);
    const auto [first, second] = station_description(*station_list_[*selected_index_]);
    description1_->setText(QString::fromStdString(first));
    description2_->setText(QString::fromStdString(second));
    instance->set_selection_mark(true);
    if (command == "open")
        on_add_log();
}

Record DatabaseWidget::get_selected_station() const
{
    // An empty record means no selection.
    return selected_index_ ? station_list_[*selected_index_] : nullptr;
}

void DatabaseWidget::on_add_log()
{
    if (!selected_index_)
        return;
    const FrequencyListDataset& station = *station_list_[*selected_index_];
    log_entry::LogEntry entry;
    // The tuned frequency is logged, not the one listed for the station.
    entry.frequency_khz = frequency_khz_;
    entry.station = station.station;
    // an area without a site is not logged
    entry.location = !station.area.empty() && !station.location.empty()
                         ? station.location + " (" + station.area + ")"
                         : station.location;
    entry.itu_country = station.country_itu;
    entry.language = station.language;
    entry.lang_iso639_2 = alpha_3b_or_none(station.language);
    entry.fmlist_id = station.fmlist_id;
    callback_("add_log", entry);
}

void DatabaseWidget::on_sort(const std::string& sort_item)
{
    // With an empty list a tap on a header changes nothing, not even the stored sort order.
    if (station_table_.empty())
        return;
    auto_scroll_ = false;
    // The selection follows the station and not the row number: the record is kept over the build
    // and looked up at its new place.
    const Record selected = selected_index_ ? station_table_[*selected_index_] : nullptr;
    gui::choose_sort(sort_item_, sort_dir_, sort_item);
    update_list();
    if (!selected)
        return;
    const auto at = std::find(station_table_.begin(), station_table_.end(), selected);
    if (at == station_table_.end()) {
        empty_description();
        return;
    }
    const auto index = static_cast<std::size_t>(at - station_table_.begin());
    on_list_clicked(list_labels_[index]);
    scroll_to(index, scrlv_->height() / 3);
}

void DatabaseWidget::update_database_button()
{
    btn_database_->setText(QString::fromStdString(get_database_name()));
    // Stepping makes sense only between at least two lists, so with fewer the button just shows
    // the name.
    btn_database_->setEnabled(get_shortwave_choices().size() >= 2);
}

void DatabaseWidget::on_database_button()
{
    // If there was no step to another source, list, selection and description stay as they are.
    if (!next_shortwave_source(frequency_khz_, is_free_tuning()))
        return;
    update_list();
    on_frequency_exact(frequency_khz_);
    empty_description();
    auto_scroll_ = true;
}

void DatabaseWidget::on_btn_onair()
{
    // Saved for the next start, where the constructor reads it. refresh_list() then keeps the
    // selected station if it is still among the rows.
    preferences::set_pref("database", "on_air_only", is_on_air_only());
    refresh_list();
}

// ---- the view and its database ----

std::optional<std::string> DatabaseWidget::get_shortwave_source() const
{
    return shortwave_source(frequency_khz_, is_free_tuning());
}

std::vector<std::string> DatabaseWidget::get_shortwave_choices() const
{
    return shortwave_choices(frequency_khz_, is_free_tuning());
}

std::string DatabaseWidget::get_database_name() const { return database_name(frequency_khz_, is_free_tuning()); }

// The qualified name is needed: inside the class the plain one finds this method itself, which
// takes no frequency. The same holds for the FM test below.
bool DatabaseWidget::is_mwlist_band() const { return database_widget::is_mwlist_band(frequency_khz_); }

bool DatabaseWidget::is_fm_band() const { return database_widget::is_fm_band(frequency_khz_); }

bool DatabaseWidget::is_ilgradio_shortwave() const
{
    // An empty optional is unequal to any string, so the answer is false when no shortwave source
    // applies. The two tests below work the same way.
    return get_shortwave_source() == std::string(constants::ShortwaveSource::ILGRADIO);
}

bool DatabaseWidget::is_aoki_shortwave() const
{
    return get_shortwave_source() == std::string(constants::ShortwaveSource::AOKI);
}

bool DatabaseWidget::is_eibi_shortwave() const
{
    return get_shortwave_source() == std::string(constants::ShortwaveSource::EIBI);
}

} // namespace database_widget
