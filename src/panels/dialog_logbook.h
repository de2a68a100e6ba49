// Find in Logbook: four comma-separated filters (frequencies and ranges,
// stations, ITU countries, details) searched over the whole logbook, the
// found logs as fixed-width lines sortable by six columns with one marked
// line, and four named presets of the filters. The filters of the last
// search and the presets are kept in the preference log /
// logbook_search_parameters. A double tap on a found log hands it to the
// opener (the window tunes the player to it).
#pragma once

#include "logbook/logbook_search.h"
#include "panels/logbook_widget.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QColor>
#include <QWidget>

#include "base/json_value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace dialog_logbook {

using logbook_search::EntryPtr;
using logbook_search::SEARCH_KEYS;

// What a double tap on a found log asks of the opener.
using SetPlayer = std::function<void(const EntryPtr& log_entry)>;

// Opens the popup "Find in Logbook", 1000 dp wide and 0.9 of the window's
// height, in host (the default host when null), over the program's logbook.
void show_dialog(SetPlayer set_player = {}, gui::PopupHost* host = nullptr);
// "close" dismisses the popup opened last; every other command is ignored.
void callback_func(const std::string& command);
// The popup opened last, while it is open.
gui::Popup* current_popup();

// One result line: a log, its text (made when first drawn) and whether it
// is marked. The list draws the lines; a line is no widget of its own, so a
// result of the whole logbook lists at once.
class ClickableLogbookDialogLabel {
public:
    static inline const QColor color_def = QColor(60, 60, 60);
    static inline const QColor color_hil = QColor(100, 100, 100);

    // The log is held by the dialog's log_entry_list.
    explicit ClickableLogbookDialogLabel(const logbook_search::LogEntry& log_entry) : log_entry_(&log_entry) {}
    void set_selection_mark(bool enable) { bg_color_ = enable ? color_hil : color_def; }
    QColor bg_color() const { return bg_color_; }
    const logbook_search::LogEntry& log_entry() const { return *log_entry_; }
    // entry_text of the log at the column width.
    const QString& text(int station_location_width) const;
    // Its columns as the list draws them (logbook_widget::draw_cells).
    const std::vector<logbook_widget::LineCell>& cells(int station_location_width) const;

private:
    const logbook_search::LogEntry* log_entry_;
    QColor bg_color_ = color_def;
    mutable std::optional<QString> text_;
    mutable std::optional<std::vector<logbook_widget::LineCell>> cells_;
};

class DialogLogbook;

// The list area: the lines of the result top-down, 10 dp of padding and
// 3 px between lines, or one plain message; only the part in view is drawn.
class ResultList : public QWidget {
    Q_OBJECT
public:
    ResultList(DialogLogbook* dialog, QWidget* parent = nullptr);
    // Sets the height for the dialog's lines (or its message) and redraws.
    void relayout();
    // The line at a point of the list, none between lines and in the padding.
    std::optional<std::size_t> line_at(QPoint point) const;
    // The rectangle of a line.
    QRect line_rect(std::size_t index) const;
    // The tooltip at a point: the texts of the line there in full while the
    // line shows one shortened, else empty.
    QString tooltip_at(QPoint point) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    DialogLogbook* dialog_;
};

class DialogLogbook : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    // `logbook` (the program's, get_logbook_container) must outlive the dialog.
    DialogLogbook(std::function<void(const std::string& command)> callback, logbook_container::LogbookContainer& logbook,
                  SetPlayer set_player = {}, QWidget* parent = nullptr);

    // Writes the field's tidied text into it; answers its items.
    std::vector<std::string> get_cleaned_up_list(QLineEdit* instance, bool text_upper_case);
    // Tidies the fields and stores them as the last search; false after
    // "Invalid Input" for a bad frequency (the other fields untouched).
    bool verify_input();
    void on_find();
    // Searches the logbook with the fields' items (on the logbook's
    // reader); the lines follow.
    void fill_list();
    // Sorts log_entry_list by sort_item and sort_dir (off the GUI thread)
    // and makes the lines.
    void update_list();
    // "date", "frequency", "itu", "station", "location", "language".
    void on_sort(const std::string& sort_item);
    void on_list_clicked(std::size_t index);
    // The found log of a line double-tapped goes to the opener.
    void on_list_double_clicked(std::size_t index);
    // Without a command: the Select Country popup; "select" with (designation,
    // symbol): the symbol added to the countries field unless it is there.
    void on_add_country(const std::optional<std::string>& command = std::nullopt,
                        const std::pair<std::string, std::string>& country = {});
    void on_close();
    void ostrela_close_request() override { on_close(); }

    void config_preset_buttons();
    void on_preset(int index);
    void save_preset(int index, const std::optional<std::string>& title);
    void on_save_preset();
    void release_preset_button();

    const json_value::Json& search_parameters() const { return search_parameters_; }
    const std::vector<EntryPtr>& log_entry_list() const { return log_entry_list_; }
    const std::vector<ClickableLogbookDialogLabel>& label_list() const { return label_list_; }
    std::optional<std::size_t> selected_instance() const { return selected_instance_; }
    const std::string& sort_item() const { return sort_item_; }
    const std::string& sort_dir() const { return sort_dir_; }
    bool save_preset_mode() const { return save_preset_mode_; }
    // The plain text shown in place of lines, or empty.
    const QString& list_message() const { return list_message_; }
    int station_location_length() const { return station_location_length_; }
    int fixed_font_width() const { return fixed_font_width_; }
    const QFont& fixed_font() const { return fixed_font_; }
    int label_height() const { return label_height_; }
    QScrollArea* scroll_view() const { return scrlv_; }
    ResultList* list_space() const { return list_space_; }
    QLineEdit* ti_frequency() const { return ti_frequency_; }
    QLineEdit* ti_station() const { return ti_station_; }
    QLineEdit* ti_country() const { return ti_country_; }
    QLineEdit* ti_details() const { return ti_details_; }
    const std::array<gui::ElidedButton*, 4>& preset_buttons() const { return preset_buttons_; }

private:
    // What a listing finds (none: no field has an item), on the logbook's reader.
    using Find = std::function<std::optional<std::vector<EntryPtr>>(const logbook_container::SnapshotPtr& logbook)>;
    // The logs found, sorted, and their station and location column's cells.
    struct Arranged {
        std::optional<std::vector<EntryPtr>> found;
        int width = 0;
    };
    // Finds and sorts on the logbook's reader, then shows the lines, the
    // remembered log selected and in view; a later listing supersedes it.
    void list_logs(Find find, EntryPtr remembered);
    void show_list(const Arranged& arranged, const EntryPtr& remembered);
    // A stored text of the record; "" for one missing or of another type.
    std::string stored_text(const std::string& key) const;
    // The four fields from the stored texts of the last search (suffix "")
    // or of a preset (its number).
    void fill_fields(const std::string& suffix);
    std::string preset_title(int index) const;
    void store_search_parameters() const;

    std::function<void(const std::string&)> callback_;
    logbook_container::LogbookContainer& logbook_;
    std::uint64_t listing_turn_ = 0;
    SetPlayer set_player_;
    json_value::Json search_parameters_;
    std::string sort_item_ = "date";
    std::string sort_dir_ = "normal";
    QFont fixed_font_;
    int label_height_;
    int fixed_font_width_;
    bool save_preset_mode_ = false;
    std::vector<EntryPtr> log_entry_list_;
    std::vector<ClickableLogbookDialogLabel> label_list_;
    std::optional<std::size_t> selected_instance_;
    QString list_message_;
    int station_location_length_ = 20;

    QLineEdit* ti_frequency_;
    QLineEdit* ti_station_;
    QLineEdit* ti_country_;
    QLineEdit* ti_details_;
    std::array<gui::ElidedButton*, 4> preset_buttons_{};
    QPushButton* sortbutton_station_;
    QPushButton* sortbutton_location_;
    QScrollArea* scrlv_;
    ResultList* list_space_;
    std::optional<gui::FocusKeeper> focus_;
    ClockEvent release_event_;
};

} // namespace dialog_logbook
