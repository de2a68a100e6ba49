// The Notes side panel: the notes of the channel being heard, in date order,
// following the moment heard, drawn as rows of a view only where they are in
// sight; and the note widget, which shows, edits, re-times, saves and
// deletes one note. The panel works on the channel's list in the companion
// data itself (InfoData::get_notebook); changes reach the companion file
// with its next save.
#pragma once

#include "analysis/info_data.h"
#include "base/helpers_dates.h"
#include "runtime/clock.h"
#include "ui/row_list.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractScrollArea;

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

// The places of a listed note's parts in its drawn row: the time of day,
// the offset, an empty cell, Edit and Play on the top line, the text below.
enum NotePart : std::size_t { date_part, offset_part, blank_part, edit_part, play_part, text_part };

// The panel. Commands to the window: ("play", frequency kHz, date) and
// ("notebook_changed", the frequency, none). The listed notes are rows of a
// view over the channel's list, drawn only where they are in sight; the
// note being edited or composed is the one NotebookEntryWidget, standing in
// the list where its note is (or will be) over rows kept free for it.
class NotebookWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::string& command, double frequency_khz, std::optional<DateTime> date)>;
    explicit NotebookWidget(Callback callback, QWidget* parent = nullptr);
    ~NotebookWidget() override;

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
    row_list::RowList* list() const { return list_; }
    QAbstractScrollArea* scroll_view() const;
    // The drawn row of a listed note (none while it is being edited), and
    // the note a drawn row shows (none for the rows kept for the editor).
    std::optional<std::size_t> shown_row(std::size_t note) const;
    std::optional<std::size_t> note_of(std::size_t shown) const;
    // The note being edited or composed, or null.
    NotebookEntryWidget* editor() const { return editor_; }
    // The row of a note being composed, or null.
    NotebookEntryWidget* new_row() const { return new_entry_mode_ ? editor_ : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    row_list::Row note_row(std::size_t note) const;
    void on_pressed(std::size_t shown, std::size_t part);
    void notebook_entry_widget_callback(const std::string& command, NotebookEntryWidget* row, Note* record);
    void on_scroll() { auto_scroll_ = false; }
    void apply_add_button_rule();
    // The editor on `record` at row `at`, over the rows of a listed note
    // `edited` or (none) between the rows.
    void open_editor(std::unique_ptr<Note> record, std::size_t at, std::optional<std::size_t> edited);
    void close_editor();
    // The rows anew from the list as it stands, unsorted, the scroll kept.
    void show_rows();
    void place_editor();
    // The note of `list` the editor's record stands for, if it still holds it.
    std::optional<std::size_t> edited_note(const Notebook* list) const;
    void follow(std::size_t shown);

    Callback callback_;
    std::optional<double> frequency_khz_;  // unset until the first channel; -1 for none
    std::optional<DateTime> date_;
    std::optional<DateTime> offsets_at_;   // the moment the offsets show, none after a rebuild
    std::size_t first_after_ = 0;
    std::shared_ptr<Notebook> channel_notebook_;
    // the list the rows were made from: the same channel given another list
    // keeps its rows until the next rebuild
    std::shared_ptr<Notebook> listed_notebook_;
    bool sorted_ = false;                  // the list in date order since its last rebuild
    bool auto_scroll_ = true;
    bool edit_mode_ = false;
    bool new_entry_mode_ = false;
    std::size_t listed_ = 0;               // the notes the rows were made for
    NotebookEntryWidget* editor_ = nullptr;
    std::unique_ptr<Note> edit_record_;    // the editor's: a new note, or a copy of the edited one
    std::optional<std::size_t> edited_;    // the listed note edited, none while composing
    Note edited_original_;
    std::size_t editor_at_ = 0;            // its first row
    std::size_t editor_rows_ = 0;          // rows kept for it
    QPushButton* btn_add_entry_;
    row_list::RowList* list_;
};

} // namespace notebook_widget
