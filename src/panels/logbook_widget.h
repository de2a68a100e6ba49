// The Logbook side panel: the logs of the channel the player is on (or of
// the passband in views without channels), newest first, in fixed-width
// lines; logs inside the analysis on screen in yellow. It changes no log:
// opening, playing and adding go to the owner through one callback.
#pragma once

#include "base/helpers_dates.h"
#include "logbook/logbook_container.h"
#include "runtime/clock.h"
#include "ui/gui_widgets.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPainter;
class QPushButton;
class QRect;
class QScrollArea;
class QVBoxLayout;

namespace logbook_widget {

using helpers::DateTime;
using logbook_container::EntryPtr;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;
// (lowest, highest) Hz off the channel.
using PassbandHz = std::pair<double, double>;

// With a passband: the logs whose frequency (exact where noted) lies in it,
// whatever their channel. Else the logs filed under the channel and, given
// the grid's channel spacing, every log whose frequency lies within half of
// it either side (a 999 kHz log on the 1000 kHz channel of a 10 kHz grid).
// Newest first, equal dates in logbook order.
std::vector<EntryPtr> collect_log_entries(const logbook_container::Snapshot& logbook, double frequency_khz,
                                          const std::optional<PassbandHz>& passband_hz,
                                          std::optional<double> channel_spacing_khz = std::nullopt);
// Cells of the station and location column: the longest text, at least 14,
// at most logbook_search::kMostStationLocationWidth (a longer text is
// shortened within the column).
int station_location_width(const std::vector<EntryPtr>& log_entries);

// A column of a list line: where it begins, in cells of the fixed-width font,
// and its text (fitted to its cells, a user's text isolated).
struct LineCell {
    int column;
    std::string text;
    bool operator==(const LineCell&) const = default;
};
// One list line: frequency, country, station and location, date, SINPO,
// details; each drawn in its own place, so that no text moves the next.
std::vector<LineCell> entry_cells(const LogEntry& entry, int station_location_length);

// Columns set one after the other, each beginning where the cells of those
// before it end (user_text::cells).
std::vector<LineCell> cells_in_turn(const std::vector<std::string>& columns);
// Draws a line's cells in `rect`, each from its column (cells of
// `cell_width` pixels from the rect's left) to the next one's, the last to
// the rect's end, clipped there and shortened with "…" where it does not
// fit, on the font's baseline (gui::draw_on_baseline), so that no text
// moves the next. Answers whether one was shortened or left out.
bool draw_cells(QPainter& painter, const std::vector<LineCell>& cells, int cell_width, const QRect& rect);

class LogTableEntry;
using RowCallback = std::function<void(LogTableEntry* row, const std::string& command)>;

// The "[rec]" mark of a row: a double tap on it plays the recording.
class ClickableLogLabel : public QLabel {
    Q_OBJECT
public:
    ClickableLogLabel(const QString& text, LogTableEntry* row);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    LogTableEntry* row_;
};

// One line of the list. A tap reports "", a double tap "open".
class LogTableEntry : public QWidget {
    Q_OBJECT
public:
    static inline const QColor color_def = QColor(60, 60, 60);
    static inline const QColor color_hil = QColor(100, 100, 100);
    static inline const QColor text_color_normal = Qt::white;
    static inline const QColor text_color_highlight = Qt::yellow;

    LogTableEntry(RowCallback callback, const QString& font_name, int font_size, std::vector<LineCell> cells,
                  bool have_recording, int height, QWidget* parent = nullptr);

    void set_selection_mark(bool enable);
    void set_highlight(bool enable);
    // The tooltip of the row while its line shows a text shortened: `whole`,
    // the texts in full; `cell_cut` when a column of the line shortened one.
    void set_whole_texts(const QString& whole, bool cell_cut);
    void report(const std::string& command) { callback_(this, command); }

    const std::vector<LineCell>& cells() const { return cells_; }
    const QString& rec() const { return rec_; }
    QColor bg_color() const { return bg_color_; }
    QColor text_color() const { return text_color_; }
    ClickableLogLabel* recording() const { return recording_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    RowCallback callback_;
    QFont font_;
    std::vector<LineCell> cells_;
    int cell_width_;  // pixels of one cell of the font
    QString rec_;
    QColor bg_color_;
    QColor text_color_;
    QString whole_;
    bool cell_cut_ = false;
    ClickableLogLabel* recording_;
};

// Commands to the owner: ("show_log_widget", log), ("show_logbook_dialog",
// none), ("set_player", log), ("on_add_log", none).
class LogbookWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::string& command, const EntryPtr& data)>;
    // `logbook` is the program's one (get_logbook_container) and must outlive the panel.
    LogbookWidget(Callback callback, LogbookContainer& logbook, QWidget* parent = nullptr);

    // The player's channel (none: no channel) and the analysis's time span;
    // the list is rebuilt, sorted by date, only for another channel.
    void on_frequency_changed(std::optional<double> frequency_khz, std::optional<DateTime> date_start,
                              std::optional<DateTime> date_end);
    // None: the channel's logs; else the logs in the passband. Rebuilds only
    // when that lists other logs or another order.
    void set_passband_hz(const std::optional<PassbandHz>& passband_hz);
    // The channel spacing of the grid on screen (kHz), none without one; the
    // same rebuild rule.
    void set_channel_spacing_khz(std::optional<double> spacing_khz);
    // Rebuilds the list from the logbook; clears the selection.
    void update_list();

    // The logs listed for the channel or passband, newest first.
    std::vector<EntryPtr> collect() const;
    bool _in_highlighted_range(const std::optional<DateTime>& date) const;
    void on_list_clicked(LogTableEntry* instance, const std::string& command = {});
    // "find", "edit", "add".
    void on_button_logbook(const std::string& command);
    void on_set_player();
    void on_play_recording();
    void on_show_recording();
    // "frequency", "itu", "station", "location", "date"; "42" the blank button.
    void on_sort(const std::string& sort_item);

    const std::vector<EntryPtr>& log_entries() const { return log_entries_; }
    const std::vector<LogTableEntry*>& list_labels() const { return list_labels_; }
    std::optional<std::size_t> selected_index() const { return selected_index_; }
    const std::string& sort_item() const { return sort_item_; }
    const std::string& sort_dir() const { return sort_dir_; }
    int fixed_font_width() const { return fixed_font_width_; }
    QScrollArea* scroll_view() const { return scrlv_; }

private:
    QPushButton* new_button(const QString& text, const char* id, QLayout* layout);
    // The recording of the selected log in the logbook recordings folder;
    // none without one, or for a name that is no plain file name.
    std::optional<std::string> recording_path() const;
    // Scrolls the row into view with a margin of view_share of the view's
    // height less `less` pixels, on the next turn of the clock.
    void scroll_into_view_later(LogTableEntry* row, double view_share, int less);
    void scroll_into_view(QWidget* row, int margin);
    void clear_rows();
    // Sets a field the listing depends on; rebuilds only when the logs
    // listed or their order change.
    template <class T>
    void change_listing(T& field, const T& value);

    Callback callback_;
    std::string sort_item_ = "date";
    std::string sort_dir_ = "normal";
    int sort_easteregg_ = 0;
    double frequency_khz_ = -1;
    std::optional<PassbandHz> passband_hz_;
    std::optional<double> channel_spacing_khz_;
    QString fixed_font_name_;
    int fixed_font_size_;
    int label_height_;
    int fixed_font_width_;
    int width_freq_;
    int width_itu_;
    int width_date_;
    LogbookContainer& logbook_container_;
    std::vector<EntryPtr> log_entries_;
    std::vector<LogTableEntry*> list_labels_;
    std::optional<std::size_t> selected_index_;
    std::optional<DateTime> date_highlight_start_;
    std::optional<DateTime> date_highlight_end_;

    QPushButton* btn_view_edit_log_;
    QPushButton* btn_set_player_;
    QPushButton* btn_recording_play_;
    QPushButton* btn_recording_show_;
    gui::ElidedButton* sortbutton_station_;
    gui::ElidedButton* sortbutton_location_;
    QScrollArea* scrlv_;
    QWidget* list_space_;
    QVBoxLayout* list_layout_;
    ClockEvent scroll_event_;
};

} // namespace logbook_widget
