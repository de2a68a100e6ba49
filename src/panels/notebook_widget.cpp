/*
 * Shows a channel's notes as rows drawn by one list view, with at most one real editor widget laid
 * over blank rows kept free for it. While the editor is open, note_of and shown_row translate
 * between a note's index and its row. The editor works on a copy of the note; its buttons and
 * hotkeys come back through notebook_entry_widget_callback, which writes the notebook and reports
 * the change to the owner. The player's date drives the offset texts and the scrolling. Another
 * channel's notes enter the list through update_list, which sorts them first.
 */
#include "panels/notebook_widget.h"

#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace notebook_widget {

using gui::dp;

namespace {

// The cells of a note's strip take their share of its width, whatever their
// texts would ask for.
void share_width(QWidget* widget) { widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy()); }

// The cell holds only a layout, so its contents can be replaced between view and edit mode while
// its share of the strip stays put.
QWidget* cell(QHBoxLayout* strip, int stretch)
{
    auto* space = new QWidget;
    share_width(space);
    auto* layout = new QHBoxLayout(space);
    layout->setContentsMargins(0, 0, 0, 0);
    strip->addWidget(space, stretch);
    return space;
}

// findChildren hands back a list of its own, so deleting inside the loop does not disturb it.
// Direct children only: a grandchild goes with its parent and would otherwise be deleted twice.
// The layout is no widget and stays for the next contents.
void empty(QWidget* space)
{
    for (QWidget* child : space->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

} // namespace

// The later date comes first in the subtraction, so the divisions work on a value that is not
// negative and the sign is written separately. Heard 3725 seconds after the note gives (+
// 1:02:05), 65 seconds before it (- 1:05); equal dates give (+ 0:00), and fractions of a second
// are dropped.
std::string date_offset_text(DateTime note, DateTime heard)
{
    const bool after = heard >= note;
    const auto difference = after ? heard - note : note - heard;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(difference).count();
    const long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    const long long rest = seconds % 60;
    const char* sign = after ? "+" : "-";
    char text[64];
    if (hours != 0)
        std::snprintf(text, sizeof text, "(%s %lld:%02lld:%02lld)", sign, hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "(%s %lld:%02lld)", sign, minutes, rest);
    return text;
}

// --- the text field ---

TextInputWithHotkeys::TextInputWithHotkeys(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // a note in view mode reads like ordinary text
    QPalette p = palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    setPalette(p);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { emit minimum_height_changed(minimum_height()); });
}

// Rounded up so that a fraction of a pixel does not cut the last line, then the frame above and
// below is added: a document 33.4 high with a frame of 1 gives 34 + 2 = 36.
int TextInputWithHotkeys::minimum_height() const
{
    return static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth();
}

void TextInputWithHotkeys::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+S also asks for an enabled field: it ends in the button that reads Save while editing
    // but Play in view mode.
    if (isEnabled() && hotkey_callback && event->key() == Qt::Key_S && (event->modifiers() & Qt::ControlModifier)) {
        hotkey_callback("s");
        return;
    }
    if (event->key() == Qt::Key_Escape && hotkey_callback) {
        hotkey_callback("escape");
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// --- one note ---

NotebookEntryWidget::NotebookEntryWidget(EntryCallback callback, Note* entry, bool edit_mode, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), entry_(entry), edit_mode_(!edit_mode), date_(entry->date)
{
    gui::fill_background(this, QColor::fromRgbF(0.11f, 0.11f, 0.11f));
    // over a list's rows too, whose place is filled with the base colour
    setBackgroundRole(QPalette::Window);
    // inside the list's style sheet the palette's text colour is not used
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(dp(3), dp(3), dp(3), dp(3));
    box->setSpacing(dp(3));
    auto* strip_widget = new QWidget;
    strip_widget->setFixedHeight(dp(30));
    auto* strip = new QHBoxLayout(strip_widget);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    // cell widths 1 : 1.2 : 0.8 : 0.8 : 0.8
    date_label_ = new QLabel;
    date_label_->setObjectName("date");
    date_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    share_width(date_label_);
    strip->addWidget(date_label_, 10);
    date_offset_space_ = cell(strip, 12);
    date_offset_space_->setObjectName("date_offset_space");
    delete_button_space_ = cell(strip, 8);
    delete_button_space_->setObjectName("delete_button_space");
    btn_edit_cancel_ = new QPushButton;
    btn_edit_cancel_->setObjectName("btn_edit_cancel");
    share_width(btn_edit_cancel_);
    strip->addWidget(btn_edit_cancel_, 8);
    btn_play_save_ = new QPushButton;
    btn_play_save_->setObjectName("btn_play_save");
    share_width(btn_play_save_);
    strip->addWidget(btn_play_save_, 8);
    box->addWidget(strip_widget);
    text_ = new TextInputWithHotkeys;
    text_->setObjectName("text");
    text_->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    box->addWidget(text_, 1);

    connect(btn_edit_cancel_, &QPushButton::pressed, this, [this] { on_button(btn_edit_cancel_); });
    connect(btn_play_save_, &QPushButton::pressed, this, [this] { on_button(btn_play_save_); });
    connect(text_, &TextInputWithHotkeys::minimum_height_changed, this, &NotebookEntryWidget::on_text_height);
    text_->hotkey_callback = [this](const std::string& hotkey) { hotkey_callback(hotkey); };
    // edit_mode_ was started at the opposite value, so this first call counts as a change of mode
    // and fills the buttons and cells, which have no text until then.
    update_widget(edit_mode);
}

// The label doubles as the command: on_button reads it in lower case, so "Set Time" reaches the
// owner as "set time". Changing a label changes the command.
QPushButton* NotebookEntryWidget::new_button(const QString& text, QWidget* space)
{
    auto* button = new QPushButton(text, space);
    share_width(button);
    space->layout()->addWidget(button);
    connect(button, &QPushButton::pressed, this, [this, button] { on_button(button); });
    return button;
}

void NotebookEntryWidget::update_widget(bool edit_mode)
{
    if (!entry_)
        return;
    // Buttons and cells are remade only when the mode changes; a call with the same mode just
    // refreshes the date, text and height below.
    if (edit_mode != edit_mode_) {
        edit_mode_ = edit_mode;
        empty(delete_button_space_);
        empty(date_offset_space_);
        date_offset_label_ = nullptr;
        if (edit_mode) {
            btn_play_save_->setText("Save");
            btn_edit_cancel_->setText("Cancel");
            text_->setEnabled(true);
            new_button("Delete", delete_button_space_)->setObjectName("btn_delete");
            new_button("Set Time", date_offset_space_)->setObjectName("btn_set_time");
        } else {
            btn_play_save_->setText("Play");
            btn_edit_cancel_->setText("Edit");
            text_->setEnabled(false);
            date_offset_label_ = new QLabel(date_offset_space_);
            date_offset_label_->setObjectName("date_offset_label");
            date_offset_space_->layout()->addWidget(date_offset_label_);
        }
    }
    date_label_->setText(QString::fromStdString(helpers::date_to_time(date_)));
    // typed text not yet saved gives way to the stored text
    {
        // Without the blocker, the new text's size would come back through on_text_height, which
        // in view mode calls update_widget again.
        const QSignalBlocker quiet(text_);
        text_->setPlainText(QString::fromStdString(entry_->text));
    }
    if (!edit_mode_)
        text_height_ = text_->minimum_height();
    setFixedHeight(dp(base_height) + (edit_mode_ ? std::max(dp(100), text_height_) : text_height_));
    if (edit_mode_)
        Clock::instance().schedule_once([this](double) { set_input_focus(); }, 0.05, this);
}

// The note belongs to the owner and may be replaced before this widget is deleted. With entry_
// null, update_widget, cancel_edit and on_button do nothing, and the silenced layout sends no more
// size changes.
void NotebookEntryWidget::detach()
{
    entry_ = nullptr;
    text_->document()->documentLayout()->blockSignals(true);
}

// Also the last step of a save: on_button has by then stored the text and date in the entry, so
// going back to the entry shows the saved values.
void NotebookEntryWidget::cancel_edit()
{
    if (!entry_)
        return;
    date_ = entry_->date;
    update_widget(false);
}

// Changes the working date only; the entry takes it when Save is pressed, and cancel_edit puts the
// entry's own date back.
void NotebookEntryWidget::set_date(DateTime date)
{
    date_ = date;
    update_widget(edit_mode_);
}

void NotebookEntryWidget::set_date_offset(DateTime heard)
{
    // The label exists in view mode only; in edit mode its cell holds the Set Time button and the
    // pointer is null.
    if (date_offset_label_)
        date_offset_label_->setText(QString::fromStdString(date_offset_text(date_, heard)));
}

void NotebookEntryWidget::clear_date_offset()
{
    if (date_offset_label_)
        date_offset_label_->clear();
}

void NotebookEntryWidget::on_button(QPushButton* button)
{
    if (!entry_)
        return;
    // Read once, before anything else: cancel_edit relabels the buttons, so a pressed "Cancel"
    // would read "Edit" afterwards.
    const std::string command = helpers::lower(button->text().toStdString());
    if (command == "save") {
        entry_->text = text_->toPlainText().toStdString();
        entry_->date = date_;
        text_height_ = text_->minimum_height();
    }
    if (command == "save" || command == "cancel" || command == "delete")
        cancel_edit();
    else if (command == "edit")
        start_edit();
    // Comes last, as the owner may close this row during the call; a saved entry already holds its
    // new text and date by now.
    callback_(command, this, entry_);
}

void NotebookEntryWidget::hotkey_callback(const std::string& hotkey)
{
    if (hotkey == "s")
        on_button(btn_play_save_);
    else if (hotkey == "escape")
        on_button(btn_edit_cancel_);
}

void NotebookEntryWidget::on_text_height(int height)
{
    text_height_ = height;
    // In edit mode only the height is noted, because update_widget would put the stored text back
    // over what is being typed.
    if (!edit_mode_)
        update_widget(false);
}

// Takes turns with set_input_focus_recheck until a recheck finds the field focused, so a focus
// taken away right after opening is asked for again.
void NotebookEntryWidget::set_input_focus()
{
    text_->setFocus();
    Clock::instance().schedule_once([this](double) { set_input_focus_recheck(); }, 0.1, this);
}

void NotebookEntryWidget::set_input_focus_recheck()
{
    if (text_->hasFocus())
        return;
    text_->setFocus();
    Clock::instance().schedule_once([this](double) { set_input_focus(); }, 0.1, this);
}

// --- the panel ---

namespace {

// A listed note's row: 3 dp around a strip of 30 dp and a line of text of
// 20 dp, 3 dp apart; 3 dp between rows, 6 dp in from the panel's sides.
constexpr int strip_height = 30;
constexpr int text_line_height = 20;
constexpr int row_padding = 3;
constexpr int row_gap = 3;
constexpr int list_inset = 6;
// The gap is counted in: 3 + 30 + 3 + 20 + 3 + 3 = 62 dp from one row to the next.
constexpr int row_height = row_padding + strip_height + row_padding + text_line_height + row_padding + row_gap;

} // namespace

NotebookWidget::NotebookWidget(Callback callback, QWidget* parent) : QWidget(parent), callback_(std::move(callback))
{
    gui::fill_background(this, QColor(60, 60, 60));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* title = new QLabel("Notes");
    title->setFixedHeight(dp(20));
    title->setAlignment(Qt::AlignCenter);
    gui::fill_background(title, QColor::fromRgbF(0, 0, 0.4f));
    box->addWidget(title);
    auto* rule = new QWidget;
    rule->setFixedHeight(dp(3));
    gui::fill_background(rule, Qt::black);
    box->addWidget(rule);
    btn_add_entry_ = new QPushButton("Add Note");
    btn_add_entry_->setObjectName("btn_add_entry");
    btn_add_entry_->setFixedHeight(dp(30));
    connect(btn_add_entry_, &QPushButton::clicked, this, [this] { on_add_entry(); });
    box->addWidget(btn_add_entry_);
    list_ = new row_list::RowList;
    list_->setObjectName("list_space");
    row_list::RowView* view = list_->view();
    view->setObjectName("scrlv");
    view->set_geometry(row_height, 0, list_inset + row_padding, row_gap);
    view->set_lines({strip_height, text_line_height}, row_padding);
    view->set_row_fill(QColor::fromRgbF(0.11f, 0.11f, 0.11f), list_inset);
    view->set_press_on_down(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setStyleSheet(QString("QScrollBar:vertical { width: %1px; } QScrollBar:horizontal { height: %1px; }")
                            .arg(dp(7)));
    box->addWidget(list_, 1);
    connect(list_, &row_list::RowList::pressed, this, &NotebookWidget::on_pressed);
    // The editor is a child of the viewport and no list row, so it has to be moved along whenever
    // the list scrolls.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_editor(); });
    view->viewport()->installEventFilter(this);
    btn_add_entry_->setEnabled(false);
    // every press inside the panel stops the list from following the player
    qApp->installEventFilter(this);
}

NotebookWidget::~NotebookWidget()
{
    // The editor is destroyed with the child widgets, after this panel's members and thus after
    // the record it points to; detaching it first drops that pointer.
    if (editor_)
        editor_->detach();
}

QAbstractScrollArea* NotebookWidget::scroll_view() const { return list_->view(); }

bool NotebookWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, the filter sees events of other windows and panels too, hence
    // the ancestry test. It answers false throughout, so no event is held back from its receiver.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && (widget == this || isAncestorOf(widget)))
            on_scroll();
    if (event->type() == QEvent::Resize && (watched == list_->view()->viewport() || (editor_ && watched == editor_)))
        place_editor();
    return false;
}

void NotebookWidget::apply_add_button_rule()
{
    // A missing channel is stored as -1, hence the test for a frequency of at least 0 besides the
    // one for a value.
    btn_add_entry_->setEnabled(frequency_khz_ && *frequency_khz_ >= 0 && channel_notebook_ && date_ && !edit_mode_);
}

std::optional<std::size_t> NotebookWidget::note_of(std::size_t shown) const
{
    // Rows before the editor keep their number, the editor's own rows stand for no note, and later
    // rows are shifted. With the editor at row 2 over 3 rows, row 5 is note 5 - 3 + 1 = 3 when
    // note 2 is being edited, as that note has no row of its own, but note 2 when the editor holds
    // a new note.
    if (!editor_ || shown < editor_at_)
        return shown;
    if (shown < editor_at_ + editor_rows_)
        return std::nullopt;
    return shown - editor_rows_ + (edited_ ? 1 : 0);
}

std::optional<std::size_t> NotebookWidget::shown_row(std::size_t note) const
{
    // The inverse of note_of: in the same example note 3 goes back to row 3 + 3 - 1 = 5. None
    // means the note is the one in the editor.
    if (!editor_ || note < editor_at_)
        return note;
    if (edited_ && note == *edited_)
        return std::nullopt;
    return note + editor_rows_ - (edited_ ? 1 : 0);
}

row_list::Row NotebookWidget::note_row(std::size_t note) const
{
    // the list may have been changed elsewhere since the rows were made
    if (!listed_notebook_ || note >= listed_notebook_->size())
        return {};
    const Note& record = (*listed_notebook_)[note];
    const QColor white(Qt::white);
    const auto text = [&](const QString& shown, double share, int line = 0) {
        row_list::Part part = row_list::text_part(shown, share);
        part.color = white;
        part.line = line;
        return part;
    };
    QString offset;
    // Only the notes on either side of the player's date get an offset. For notes at 10:00, 10:05
    // and 10:10 and a date of 10:07, first_after_ is 2: the third shows (- 3:00) and the second (+
    // 2:00). At 10:20 first_after_ stays on the last note, which is not later, so it alone shows
    // (+ 10:00).
    if (offsets_at_ && first_after_ < listed_notebook_->size() &&
        (note == first_after_ ||
         (note + 1 == first_after_ && (*listed_notebook_)[first_after_].date > *offsets_at_)))
        offset = QString::fromStdString(date_offset_text(record.date, *offsets_at_));
    // The parts use the proportions of the editor's strip, 1 : 1.2 : 0.8 : 0.8 : 0.8; the blank
    // third part stands where the editor has its Delete button.
    row_list::Part edit = row_list::button_part("Edit", 0);
    edit.share = 0.8;
    row_list::Part play = row_list::button_part("Play", 0);
    play.share = 0.8;
    row_list::Part body = text(QString::fromStdString(record.text), 1, 1);
    body.family = osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()));
    return {text(QString::fromStdString(helpers::date_to_time(record.date)), 1), text(offset, 1.2),
            text({}, 0.8), edit, play, body};
}

void NotebookWidget::show_rows()
{
    listed_ = listed_notebook_ ? listed_notebook_->size() : 0;
    std::size_t count = listed_;
    // Ten notes with an editor over 3 rows make 13 rows for a new note, but 12 when one of the ten
    // is being edited, since the editor takes its place.
    if (editor_)
        count = count + editor_rows_ - (edited_ ? 1 : 0);
    QScrollBar* bar = list_->view()->verticalScrollBar();
    const int scrolled = bar->value();
    list_->set_source({[count] { return count; },
                       [this](std::size_t shown) {
                           const auto note = note_of(shown);
                           return note ? note_row(*note) : row_list::Row{};
                       },
                       {}});
    // the new rows' places now, so that the list stays where it stood
    list_->view()->doItemsLayout();
    bar->setValue(scrolled);
    place_editor();
}

void NotebookWidget::place_editor()
{
    if (!editor_)
        return;
    row_list::RowView* view = list_->view();
    const int row_px = dp(row_height);
    // rows enough for the editor and the room below it
    const auto rows = static_cast<std::size_t>((editor_->height() + dp(row_gap) + row_px - 1) / row_px);
    // Rounded up to whole rows: at one pixel per dp an editor of 150 needs (150 + 3 + 61) / 62 = 3
    // rows. A changed number means other blank rows, so show_rows rebuilds the list and calls back
    // here; the number then matches and the editor is placed.
    if (rows != editor_rows_) {
        editor_rows_ = std::max<std::size_t>(rows, 1);
        show_rows();
        return;
    }
    const QRect at = view->visualRect(view->model()->index(static_cast<int>(editor_at_), 0));
    const int inset = dp(list_inset);
    editor_->setGeometry(inset, at.top() + dp(row_gap) / 2, view->viewport()->width() - 2 * inset, editor_->height());
    editor_->show();
}

void NotebookWidget::open_editor(std::unique_ptr<Note> record, std::size_t at, std::optional<std::size_t> edited)
{
    // Must come before the new record is stored: that assignment destroys the old record, to which
    // an open editor would still point.
    close_editor();
    edit_record_ = std::move(record);
    edited_ = edited;
    // The note as it was before editing, by which edited_note finds it again; the record itself
    // changes on save.
    if (edited)
        edited_original_ = *edit_record_;
    editor_at_ = at;
    // Zero matches no real row count, so place_editor below is sure to make room in the list.
    editor_rows_ = 0;
    editor_ = new NotebookEntryWidget(
        [this](const std::string& c, NotebookEntryWidget* r, Note* n) { notebook_entry_widget_callback(c, r, n); },
        edit_record_.get(), true, list_->view()->viewport());
    editor_->installEventFilter(this);
    place_editor();
}

// Leaves the blank rows in the list, so each caller goes on to show_rows or opens another editor.
// The record is kept too, because a save in progress may still be reading it.
void NotebookWidget::close_editor()
{
    if (!editor_)
        return;
    // it may be the one telling us: gone once it has returned
    editor_->detach();
    editor_->removeEventFilter(this);
    editor_->hide();
    editor_->deleteLater();
    editor_ = nullptr;
    edited_.reset();
    editor_rows_ = 0;
}

std::optional<std::size_t> NotebookWidget::edited_note(const Notebook* list) const
{
    if (!edited_ || !list)
        return std::nullopt;
    const Notebook& notes = *list;
    // The old position is tried first, so that of two equal notes the one opened is found; only
    // when it no longer matches is the first equal note taken. None means it was removed or
    // changed elsewhere.
    if (*edited_ < notes.size() && notes[*edited_] == edited_original_)
        return edited_;
    // moved by a change made elsewhere meanwhile
    const auto found = std::find(notes.begin(), notes.end(), edited_original_);
    if (found == notes.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - notes.begin());
}

void NotebookWidget::on_frequency_changed(std::optional<double> frequency_khz, std::shared_ptr<Notebook> channel_notebook)
{
    const double khz = frequency_khz.value_or(-1);
    channel_notebook_ = std::move(channel_notebook);
    // For the same channel only the pointer to its notebook is renewed. The rows go on reading
    // listed_notebook_, and an open edit with its typed text survives.
    if (frequency_khz_ && *frequency_khz_ == khz)
        return;
    frequency_khz_ = khz;
    edit_mode_ = false;
    new_entry_mode_ = false;
    apply_add_button_rule();
    update_list();
}

void NotebookWidget::on_date_changed(std::optional<DateTime> date)
{
    date_ = date;
    apply_add_button_rule();
    offsets_at_ = date;
    // The notebook may have shrunk or grown since the rows were made; only notes that exist and
    // have a row are searched.
    const std::size_t count = listed_notebook_ ? std::min(listed_, listed_notebook_->size()) : 0;
    if (date && count > 0) {
        const auto begin = listed_notebook_->begin();
        const auto later = [&](const Note& n) { return n.date > *date; };
        // a note re-timed since the rebuild may stand out of order
        const auto found = sorted_ ? std::upper_bound(begin, begin + static_cast<long>(count), *date,
                                                      [](DateTime d, const Note& n) { return d < n.date; })
                                   : std::find_if(begin, begin + static_cast<long>(count), later);
        // With no later note the last one is taken, so first_after_ stays a usable index; note_row
        // compares the dates to tell the two cases apart.
        first_after_ = found == begin + static_cast<long>(count) ? count - 1 : static_cast<std::size_t>(found - begin);
    }
    list_->refresh();
    if (!date || !auto_scroll_ || count == 0)
        return;
    const std::size_t target = first_after_ < 2 ? (first_after_ + count - 1) % count : first_after_;
    // A note being edited has no row of its own, so the editor's first row stands in for it.
    follow(shown_row(target).value_or(editor_at_));
}

void NotebookWidget::follow(std::size_t shown)
{
    // in sight with half the view's height around it, as far as the list allows
    row_list::RowView* view = list_->view();
    QScrollBar* bar = view->verticalScrollBar();
    const QRect at = view->visualRect(view->model()->index(static_cast<int>(shown), 0));
    if (!at.isValid())
        return;
    const int height = view->viewport()->height();
    const int margin = height / 2;
    const int top = at.top() + bar->value() - margin;
    const int bottom = at.bottom() + bar->value() + margin;
    // A margin of half the view on both sides leaves no room for the row itself, so this is the
    // usual case and centres it. In a view of 400, a row of 62 at 1000 spans 800 to 1261 with its
    // margins; the bar goes to 1030 - 200 = 830, leaving 170 above the row and 168 below.
    if (bottom - top + 1 > height)
        bar->setValue((top + bottom) / 2 - height / 2);
    else if (bottom > bar->value() + height - 1)
        bar->setValue(bottom - height + 1);
    else if (top < bar->value())
        bar->setValue(top);
}

void NotebookWidget::update_list()
{
    close_editor();
    // first_after_ belongs to the old rows, so no offset is shown until the next date arrives.
    offsets_at_.reset();
    // Sorts the shared notebook itself, not a copy, so its other holders see the new order too.
    // The stable sort keeps notes of equal date in their order.
    if (channel_notebook_)
        std::stable_sort(channel_notebook_->begin(), channel_notebook_->end(),
                         [](const Note& a, const Note& b) { return a.date < b.date; });
    sorted_ = true;
    listed_notebook_ = channel_notebook_;
    show_rows();
    list_->view()->scrollToTop();
    auto_scroll_ = true;
}

bool NotebookWidget::on_add_entry(std::optional<DateTime> date)
{
    // an open edit keeps its typed text; a note needs a date and a list
    if (edit_mode_ || !channel_notebook_ || !(date || date_))
        return false;
    auto record = std::make_unique<Note>(Note{date ? *date : *date_, ""});
    // The editor opens where the player is, even if the note is given another date: among notes at
    // 10:00, 10:05 and 10:10 with the player at 10:07 it stands before the third. The note joins
    // the notebook only on save, when sorting finds its real place.
    const DateTime position_date = date_ ? *date_ : record->date;
    const std::size_t listed = std::min(listed_, channel_notebook_->size());
    const auto k = std::find_if(channel_notebook_->begin(), channel_notebook_->begin() + static_cast<long>(listed),
                                [&](const Note& n) { return n.date > position_date; }) -
                   channel_notebook_->begin();
    open_editor(std::move(record), static_cast<std::size_t>(k), std::nullopt);
    edit_mode_ = true;
    new_entry_mode_ = true;
    btn_add_entry_->setEnabled(false);
    return true;
}

void NotebookWidget::on_pressed(std::size_t shown, std::size_t part)
{
    const auto note = note_of(shown);
    if (!note || !listed_notebook_ || *note >= listed_notebook_->size())
        return;
    if (part == play_part) {
        // Playback is asked for from a little before the note: one at 10:05:00 plays from
        // 10:04:57.
        callback_("play", frequency_khz_.value_or(-1), (*listed_notebook_)[*note].date - std::chrono::seconds(3));
    } else if (part == edit_part) {
        if (new_entry_mode_) {
            // the new note is dropped, and no note is edited
            edit_mode_ = false;
            update_list();
            apply_add_button_rule();
            auto_scroll_ = true;
        } else {
            // one note edited at a time: another's edit ends unsaved
            open_editor(std::make_unique<Note>((*listed_notebook_)[*note]), *note, *note);
            edit_mode_ = true;
            auto_scroll_ = false;
            btn_add_entry_->setEnabled(false);
        }
        new_entry_mode_ = false;
    }
}

void NotebookWidget::notebook_entry_widget_callback(const std::string& command, NotebookEntryWidget* row, Note* record)
{
    const double khz = frequency_khz_.value_or(-1);
    if (command == "cancel" || command == "delete") {
        // A new note was never in the notebook, so cancel and delete alike just drop it and report
        // no change.
        if (new_entry_mode_) {
            new_entry_mode_ = false;
            update_list();
        } else if (command == "delete") {
            // Looked up before update_list, which closes the editor and with it forgets which note
            // was edited. A note already gone is not erased again.
            if (const auto note = edited_note(channel_notebook_.get()))
                channel_notebook_->erase(channel_notebook_->begin() + static_cast<long>(*note));
            update_list();
            callback_("notebook_changed", khz, std::nullopt);
        } else {
            // Nothing was written, so the rows are only closed up again, and the list stays where
            // it was scrolled.
            close_editor();
            show_rows();
        }
        edit_mode_ = false;
        apply_add_button_rule();
        auto_scroll_ = true;
    } else if (command == "save") {
        edit_mode_ = false;
        auto_scroll_ = true;
        if (new_entry_mode_) {
            new_entry_mode_ = false;
            if (channel_notebook_)
                channel_notebook_->push_back(*record);
            update_list();
        } else {
            // into the note the row showed, not re-sorted; a note removed
            // elsewhere meanwhile comes back
            const auto note = edited_note(listed_notebook_.get());
            Notebook& notes = *listed_notebook_;
            if (note)
                notes[*note] = *record;
            else
                notes.push_back(*record);
            const std::size_t at = note.value_or(notes.size() - 1);
            // Compares the saved note with its neighbours only. If the middle one of 10:00, 10:05
            // and 10:10 is saved as 10:12, it is later than the next, so sorted_ goes false and
            // on_date_changed searches note by note until update_list sorts again.
            if (!note || (at > 0 && notes[at - 1].date > record->date) ||
                (at + 1 < notes.size() && record->date > notes[at + 1].date))
                sorted_ = false;
            close_editor();
            show_rows();
        }
        apply_add_button_rule();
        callback_("notebook_changed", khz, std::nullopt);
    } else if (command == "set time") {
        // The editor stays open and the notebook is untouched; the new date is stored only if the
        // edit is saved.
        if (date_)
            row->set_date(*date_);
    }
}

} // namespace notebook_widget
