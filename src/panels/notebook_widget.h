// The Notes side panel: the notes of the channel being heard, in date order,
// following the moment heard; and its rows, one note each, which show, edit,
// re-time, save and delete a note. The panel works on the channel's list in
// the companion data itself (InfoData::get_notebook); changes reach the
// companion file with its next save.
#pragma once

#include "analysis/info_data.h"
#include "base/helpers_dates.h"
#include "runtime/clock.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace notebook_widget {

using helpers::DateTime;
using info_data::Note;
using info_data::Notebook;

// The offset of the moment heard from a note: "(+ 2:03:04)", "(- 0:07)";
// whole seconds, hours not folded into days.
std::string date_offset_text(DateTime note, DateTime heard);

// A multi-line text field in which Ctrl+S (further modifiers allowed, only
// while enabled) and Escape are handed to hotkey_callback as "s" and "escape".
class TextInputWithHotkeys : public QTextEdit {
    Q_OBJECT
public:
    explicit TextInputWithHotkeys(QWidget* parent = nullptr);
    std::function<void(const std::string& hotkey)> hotkey_callback;
    // The height the whole text needs, pixels.
    int minimum_height() const;

signals:
    void minimum_height_changed(int height);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class NotebookEntryWidget;
// The owner's handler: (command, row, record).
using EntryCallback = std::function<void(const std::string& command, NotebookEntryWidget* row, Note* record)>;

// One note: its time of day, its offset from the moment heard and its text,
// with Play / Edit in view mode and Set Time / Delete / Cancel / Save in edit
// mode. Writes into its record only on Save.
class NotebookEntryWidget : public QWidget {
    Q_OBJECT
public:
    // `entry` must outlive the row.
    NotebookEntryWidget(EntryCallback callback, Note* entry, bool edit_mode = false, QWidget* parent = nullptr);

    void update_widget(bool edit_mode);
    void start_edit() { update_widget(true); }
    // Back to the stored note in view mode.
    void cancel_edit();
    void set_date(DateTime date);
    // Nothing in edit mode (there is no offset label then).
    void set_date_offset(DateTime heard);
    void clear_date_offset();
    // "s" presses Save / Play, "escape" Cancel / Edit.
    void hotkey_callback(const std::string& hotkey);
    void set_input_focus();
    // The list was rebuilt: the row no longer touches its record.
    void detach();

    bool edit_mode() const { return edit_mode_; }
    Note* entry() const { return entry_; }
    DateTime date() const { return date_; }
    TextInputWithHotkeys* text() const { return text_; }
    QLabel* date_offset_label() const { return date_offset_label_; }

    static constexpr double base_height = 43;  // dp, the row without its text

private:
    void on_button(QPushButton* button);
    void on_text_height(int height);
    void set_input_focus_recheck();
    QPushButton* new_button(const QString& text, QWidget* space);

    EntryCallback callback_;
    Note* entry_;
    bool edit_mode_;
    int text_height_ = 0;
    DateTime date_;
    QLabel* date_label_;
    QWidget* date_offset_space_;
    QWidget* delete_button_space_;
    QPushButton* btn_edit_cancel_;
    QPushButton* btn_play_save_;
    TextInputWithHotkeys* text_;
    QLabel* date_offset_label_ = nullptr;
};

// The panel. Commands to the window: ("play", frequency kHz, date) and
// ("notebook_changed", the frequency, none).
class NotebookWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::string& command, double frequency_khz, std::optional<DateTime> date)>;
    explicit NotebookWidget(Callback callback, QWidget* parent = nullptr);

    // None for an unknown channel; a list of none without companion data.
    // Rebuilds the rows only when the channel changes.
    void on_frequency_changed(std::optional<double> frequency_khz, std::shared_ptr<Notebook> channel_notebook);
    // The moment heard: offsets of the notes around it, and the list follows it.
    void on_date_changed(std::optional<DateTime> date);
    // Opens a new note at `date` (else the moment heard) in edit mode; false,
    // changing nothing, while a note is edited or composed, without a date or
    // without a list of the channel.
    bool on_add_entry(std::optional<DateTime> date = std::nullopt);
    bool is_edit_mode() const { return edit_mode_; }
    void update_list();

    bool auto_scroll() const { return auto_scroll_; }
    QPushButton* add_button() const { return btn_add_entry_; }
    QScrollArea* scroll_view() const { return scrlv_; }
    // The rows of the listed notes, in list order.
    const std::vector<NotebookEntryWidget*>& rows() const { return widget_list_; }
    // The row of a note being composed, or null.
    NotebookEntryWidget* new_row() const { return new_row_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void notebook_entry_widget_callback(const std::string& command, NotebookEntryWidget* row, Note* record);
    void handle_trailing_widgets(bool insert);
    void on_scroll() { auto_scroll_ = false; }
    void apply_add_button_rule();
    void clear_rows();

    Callback callback_;
    std::optional<double> frequency_khz_;  // unset until the first channel; -1 for none
    std::optional<DateTime> date_;
    std::shared_ptr<Notebook> channel_notebook_;
    bool auto_scroll_ = true;
    bool edit_mode_ = false;
    bool new_entry_mode_ = false;
    std::vector<NotebookEntryWidget*> widget_list_;
    std::unique_ptr<Note> new_entry_;  // the note being composed
    NotebookEntryWidget* new_row_ = nullptr;
    QPushButton* btn_add_entry_;
    QScrollArea* scrlv_;
    QWidget* list_space_;
    QVBoxLayout* list_layout_;
    QWidget* spacer_;
    QWidget* filler_;
};

} // namespace notebook_widget
