/*
 * Drives the notebook panel of a channel from its smallest piece up to very long lists: the offset
 * text, one row widget on its own, then the whole panel. Input goes in as emitted button signals,
 * key events, presses on drawn rows and calls that change the channel or the moment heard. Results
 * are read back from the shared Notebook, from the commands told to a callback and from what the
 * list holds or draws. A manual clock stands in for time, and tests that depend on layout or
 * posted work process events before they look.
 */
#include "base/helpers_dates.h"
#include "panels/notebook_widget.h"

#include "runtime/clock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "readable_texts.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace notebook_widget;

namespace {

// Moments on one fixed day, so that notes and moments heard differ only by their time. Larger
// second counts are added on top by the callers.
DateTime at(int hour, int minute, int second = 0)
{
    return helpers::string_to_date("2024-03-01 00:00:00.0") + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// Gives null when the row has no child of that object name, and the callers use the result
// unchecked.
QPushButton* button(QWidget* row, const char* name) { return row->findChild<QPushButton*>(name); }

std::string offset(NotebookEntryWidget* row)
{
    return row->date_offset_label() ? row->date_offset_label()->text().toStdString() : "<none>";
}

// Delivers the press straight to the widget, whichever widget has the focus, and returns after it
// was handled, so results can be checked on the next line.
void key(QWidget* widget, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(widget, &event);
}

// One call of the panel's callback; date stays empty when the panel passes none.
struct Report {
    std::string command;
    double frequency_khz;
    std::optional<DateTime> date;
};

} // namespace

TEST(NoteOffset, WholeSecondsAroundTheNote)
{
    // Plus means heard after the note, minus before it. 3909 s is 1 h, 5 min and 9 s, so hours
    // appear only once there are any. 59.9 s is cut to 0:59, not rounded up to a minute, and 26 h
    // stays 26 hours rather than turning into a day.
    const DateTime note = at(20, 0);
    const struct {
        DateTime heard;
        const char* text;
    } cases[] = {
        {note, "(+ 0:00)"},
        {note - std::chrono::seconds(7), "(- 0:07)"},
        {note + std::chrono::seconds(3909), "(+ 1:05:09)"},
        {note + std::chrono::milliseconds(59900), "(+ 0:59)"},
        {note + std::chrono::hours(26), "(+ 26:00:00)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_offset_text(note, c.heard), c.text);
}

// A row on its own, working on the fixture's note. The callback checks that the row hands back
// that very record and not a copy, and keeps the commands in order.
class NoteRow : public testing::Test {
protected:
    ManualClock clock;
    Note note{at(20, 0), "heard ID"};
    std::vector<std::string> reports;
    EntryCallback callback = [this](const std::string& command, NotebookEntryWidget*, Note* record) {
        EXPECT_EQ(record, &note);
        reports.push_back(command);
    };
};

TEST_F(NoteRow, ViewEditCancelAndSave)
{
    // The window has to be declared before the row: the row is then destroyed first and leaves its
    // parent. The other way round the window would delete a child that lives on the stack.
    QWidget window;
    NotebookEntryWidget row(callback, &note, false, &window);
    window.show();
    EXPECT_FALSE(row.edit_mode());
    EXPECT_EQ(button(&row, "btn_play_save")->text(), "Play");
    EXPECT_EQ(row.findChild<QLabel*>("date")->text(), "20:00:00");
    EXPECT_FALSE(row.text()->isEnabled());
    row.set_date_offset(at(20, 0, 7));
    EXPECT_EQ(offset(&row), "(+ 0:07)");

    // One button is Edit in view mode and Cancel in edit mode, and btn_play_save likewise plays or
    // saves, so the same signal means different things as the test goes on.
    emit button(&row, "btn_edit_cancel")->pressed();
    EXPECT_TRUE(row.edit_mode());
    EXPECT_EQ(reports.back(), "edit");
    EXPECT_EQ(offset(&row), "<none>") << "no offset in edit mode";
    // The row has no offset label at this point, and both calls have to cope with that.
    row.set_date_offset(at(20, 0, 7));
    row.clear_date_offset();
    EXPECT_TRUE(row.text()->isEnabled());
    EXPECT_GE(row.height(), NotebookEntryWidget::base_height + 100);

    // Set Time refreshes the row from the record: the typed text gives way
    row.text()->setPlainText("typed");
    row.set_date(at(21, 30));
    EXPECT_EQ(row.findChild<QLabel*>("date")->text(), "21:30:00");
    EXPECT_EQ(row.text()->toPlainText(), "heard ID");
    emit button(&row, "btn_edit_cancel")->pressed();
    EXPECT_EQ(reports.back(), "cancel");
    EXPECT_EQ(note.date, at(20, 0)) << "cancel restores the record's date";
    EXPECT_EQ(row.date(), at(20, 0));

    emit button(&row, "btn_edit_cancel")->pressed();
    // The date is set before the text because set_date loads the text from the record again and
    // would undo an earlier change of it.
    row.set_date(at(21, 30));
    row.text()->setPlainText("");
    emit button(&row, "btn_play_save")->pressed();
    EXPECT_EQ(reports.back(), "save");
    EXPECT_EQ(note, (Note{at(21, 30), ""})) << "an empty text is stored";
    EXPECT_FALSE(row.edit_mode());
    emit button(&row, "btn_play_save")->pressed();
    EXPECT_EQ(reports.back(), "play");
}

TEST_F(NoteRow, HotkeysOnlyWhileEditing)
{
    QWidget window;
    // Passing true opens the row in edit mode, with no press of Edit.
    NotebookEntryWidget row(callback, &note, true, &window);
    window.show();
    clock.advance(0.2);
    // A window that was not activated leaves the application without a focus widget, so that case
    // passes too; focus on some other widget fails.
    EXPECT_TRUE(row.text()->hasFocus() || !QApplication::focusWidget()) << "the field asks for the focus";
    row.text()->setPlainText("Radio X");
    key(row.text(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(reports, std::vector<std::string>{"save"});
    EXPECT_EQ(note.text, "Radio X");
    // The save above ended the edit, so the count of reports must stay at one.
    key(row.text(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(reports.size(), 1u) << "disabled in view mode";

    row.start_edit();
    key(row.text(), Qt::Key_Escape);
    EXPECT_EQ(reports.back(), "cancel");
    EXPECT_FALSE(row.edit_mode());
}

// A panel over two notes. The notebook is shared between test and panel, so tests can read what
// was stored and also change it behind the panel's back.
class NotesPanel : public testing::Test {
protected:
    ManualClock clock;
    std::vector<Report> reports;
    // Stored latest first on purpose, so that the order seen later is the panel's doing.
    std::shared_ptr<Notebook> notes = std::make_shared<Notebook>(Notebook{{at(20, 10), "b"}, {at(20, 0), "a"}});
    QWidget window;
    // Owned by the window, which is destroyed before the notebook, the reports and the clock
    // declared above it.
    NotebookWidget* panel = new NotebookWidget(
        [this](const std::string& c, double khz, std::optional<DateTime> d) { reports.push_back({c, khz, d}); },
        &window);

    void SetUp() override
    {
        window.resize(350, 600);
        panel->resize(350, 600);
        window.show();
        // Puts the panel on 594 kHz, the frequency expected later in the play report.
        panel->on_frequency_changed(594, notes);
    }
    // The offset of each listed note, top to bottom, with an empty string for a note that shows
    // none. Rows that stand for no note are left out. It reads the list's rows and not the
    // drawing, so notes scrolled out of sight count as well.
    std::vector<std::string> offsets() const
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < panel->list()->size(); ++i)
            if (panel->note_of(i))
                out.push_back(panel->list()->row(i)[offset_part].text.toStdString());
        return out;
    }
    // A press on a part of a listed note's row, as a click on it does.
    void press(std::size_t note, NotePart part) const
    {
        // The argument is the note's index in the notebook, which shown_row turns into the row it
        // has now; a note being edited has no such row. A failed ASSERT leaves only this helper,
        // and the test goes on.
        const auto shown = panel->shown_row(note);
        ASSERT_TRUE(shown) << "note " << note << " is listed";
        panel->list()->view()->press(*shown, part);
    }
    // Read from the notebook itself, in stored order, not from what the panel lists.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Note& n : *notes)
            out.push_back(n.text);
        return out;
    }
};

// At the panel's width every text reads whole, listed or being edited, with
// no sideways scrolling.
TEST_F(NotesPanel, EveryTextIsWholeAndReadableListedAndWhileEditing)
{
    // Between the two notes both rows carry an offset, so the strip is checked with all of its
    // parts filled.
    panel->on_date_changed(at(20, 5));
    EXPECT_EQ(readable_texts::problems(&window), std::vector<std::string>{});
    const auto drawn = panel->list()->view()->drawn();
    ASSERT_EQ(drawn.size(), 2u);
    // The drawn text is compared with the full text of the part, so a shortened one would show up
    // as a difference.
    for (const auto& row : drawn)
        for (std::size_t i = 0; i < row.row.size(); ++i)
            EXPECT_EQ(row.texts[i], row.row[i].text) << "row " << row.shown << ", part " << i << " reads whole";
    ASSERT_TRUE(panel->on_add_entry());
    clock.advance(0.2);
    EXPECT_EQ(readable_texts::problems(&window), std::vector<std::string>{});
    EXPECT_FALSE(panel->scroll_view()->horizontalScrollBar()->isVisible());
}

TEST_F(NotesPanel, RowsInDateOrderWithOffsetsAroundTheMomentHeard)
{
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"})) << "the stored list is sorted";
    EXPECT_FALSE(panel->add_button()->isEnabled()) << "no moment heard yet";
    // Only the notes next to the moment get an offset. At 20:05 these are 20:00, five minutes
    // earlier, and 20:10, five minutes later. At 19:00 there is no note before and at 21:00 none
    // after, so one side stays empty. A note exactly at the moment counts as the one before it,
    // with (+ 0:00).
    const struct {
        DateTime heard;
        std::vector<std::string> offsets;
    } cases[] = {
        {at(20, 5), {"(+ 5:00)", "(- 5:00)"}},
        {at(19, 0), {"(- 1:00:00)", ""}},
        {at(21, 0), {"", "(+ 50:00)"}},
        {at(20, 0), {"(+ 0:00)", "(- 10:00)"}},
    };
    for (const auto& c : cases) {
        panel->on_date_changed(c.heard);
        EXPECT_EQ(offsets(), c.offsets);
    }
    EXPECT_TRUE(panel->add_button()->isEnabled());
    panel->on_date_changed(std::nullopt);
    EXPECT_EQ(offsets(), (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(panel->add_button()->isEnabled());
}

TEST_F(NotesPanel, ANewNoteJoinsTheListOnSaveInDateOrder)
{
    // No date is passed to on_add_entry below, so the new note takes this moment.
    panel->on_date_changed(at(19, 0));
    ASSERT_TRUE(panel->on_add_entry());
    EXPECT_TRUE(panel->is_edit_mode());
    EXPECT_FALSE(panel->add_button()->isEnabled());
    EXPECT_FALSE(panel->on_add_entry()) << "one note at a time";
    // Playback moves on while the note is being written; the button must not come back with it.
    panel->on_date_changed(at(19, 1));
    EXPECT_FALSE(panel->add_button()->isEnabled()) << "stays disabled while composing";
    NotebookEntryWidget* row = panel->new_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(offsets().size(), 2u) << "not a listed row";
    row->text()->setPlainText("early");
    emit button(row, "btn_play_save")->pressed();
    EXPECT_EQ(texts(), (std::vector<std::string>{"early", "a", "b"}));
    // The note keeps 19:00, when it was opened, although 19:01 was heard before the save.
    EXPECT_EQ(notes->front().date, at(19, 0));
    // Only the save is told; opening the new note reported nothing.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].command, "notebook_changed");
    EXPECT_FALSE(panel->is_edit_mode());
    EXPECT_TRUE(panel->add_button()->isEnabled());

    // cancelled or deleted before saving: nothing stored, nothing told
    for (const char* name : {"btn_edit_cancel", "btn_delete"}) {
        // A date passed in is used in place of the moment heard.
        ASSERT_TRUE(panel->on_add_entry(at(22, 0)));
        emit button(panel->new_row(), name)->pressed();
        EXPECT_EQ(notes->size(), 3u) << name;
        EXPECT_EQ(reports.size(), 1u) << name;
        EXPECT_FALSE(panel->new_row());
    }
}

TEST_F(NotesPanel, EditDeleteAndPlay)
{
    panel->on_date_changed(at(20, 5));
    press(0, edit_part);
    EXPECT_TRUE(panel->is_edit_mode());
    EXPECT_FALSE(panel->auto_scroll());
    ASSERT_TRUE(panel->editor());
    EXPECT_EQ(panel->editor()->entry()->text, "a");
    EXPECT_FALSE(panel->shown_row(0)) << "the editor stands in its row";
    // Opening the second note closes the first editor, and note 0 becomes an ordinary row again.
    press(1, edit_part);
    EXPECT_TRUE(panel->shown_row(0)) << "one note edited at a time";
    NotebookEntryWidget* second = panel->editor();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->entry()->text, "b");
    emit button(second, "btn_set_time")->pressed();
    EXPECT_EQ(second->date(), at(20, 5));
    emit button(second, "btn_play_save")->pressed();
    // Set Time moved the note from 20:10 to 20:05. That is still after "a" at 20:00, so it keeps
    // index 1.
    EXPECT_EQ((*notes)[1].date, at(20, 5));
    EXPECT_EQ(reports.back().command, "notebook_changed");

    press(0, edit_part);
    emit button(panel->editor(), "btn_delete")->pressed();
    EXPECT_EQ(texts(), std::vector<std::string>{"b"});
    EXPECT_EQ(reports.back().command, "notebook_changed");
    EXPECT_EQ(panel->list()->size(), 1u);

    // After the delete, index 0 is "b" at 20:05:00. Playing starts 3 s earlier, which gives
    // 20:04:57.
    press(0, play_part);
    EXPECT_EQ(reports.back().command, "play");
    EXPECT_EQ(reports.back().frequency_khz, 594);
    EXPECT_EQ(reports.back().date, at(20, 4, 57)) << "3 s before the note";
}

TEST_F(NotesPanel, ComposingEndsWithAnEditOfAnotherNoteOrAnotherChannel)
{
    panel->on_date_changed(at(20, 5));
    ASSERT_TRUE(panel->on_add_entry());
    // While a new note is open, a press on Edit only drops that unsaved note. It does not open the
    // pressed one, so neither new_row nor editor is left.
    press(0, edit_part);
    EXPECT_FALSE(panel->is_edit_mode());
    EXPECT_FALSE(panel->new_row());
    EXPECT_FALSE(panel->editor()) << "no note in edit mode";
    EXPECT_EQ(offsets().size(), 2u);
    EXPECT_EQ(notes->size(), 2u);

    ASSERT_TRUE(panel->on_add_entry());
    auto others = std::make_shared<Notebook>();
    panel->on_frequency_changed(603, others);
    EXPECT_FALSE(panel->is_edit_mode());
    EXPECT_EQ(panel->list()->size(), 0u);
    // The frequency is still 603, so the rows are not rebuilt although another notebook is passed.
    // The panel does take that notebook: the update_list below lists its two notes.
    panel->on_frequency_changed(603, notes);
    EXPECT_EQ(panel->list()->size(), 0u) << "the same channel keeps its rows";
    panel->update_list();
    EXPECT_EQ(panel->list()->size(), 2u);
    // Now the panel holds an empty notebook while its two rows come from the earlier one. Reading
    // or playing a row must go to the list it was made from; looking up index 1 in the new list
    // would run past its end.
    panel->on_frequency_changed(603, others);
    ASSERT_EQ(panel->list()->row(1).size(), 6u) << "the rows of the list they were made from";
    EXPECT_EQ(panel->list()->row(1)[text_part].text, "b");
    press(1, play_part);
    // Three seconds before "b" at 20:10:00.
    EXPECT_EQ(reports.back().date, at(20, 9, 57));
    panel->on_frequency_changed(std::nullopt, nullptr);
    // Without a channel even an explicit date does not open a note.
    EXPECT_FALSE(panel->on_add_entry(at(20, 0)));
    EXPECT_FALSE(panel->add_button()->isEnabled());
}

TEST_F(NotesPanel, ANoteBeforeAnyPlayback)
{
    panel->on_date_changed(std::nullopt);
    EXPECT_FALSE(panel->on_add_entry()) << "no moment to put it at";
    ASSERT_TRUE(panel->on_add_entry(at(18, 0)));
    // Set Time has nothing heard to take, so it must leave the 18:00 the note was opened with.
    emit button(panel->new_row(), "btn_set_time")->pressed();
    EXPECT_EQ(panel->new_row()->date(), at(18, 0)) << "no moment heard to take";
    panel->new_row()->text()->setPlainText("first");
    emit button(panel->new_row(), "btn_play_save")->pressed();
    EXPECT_EQ(texts(), (std::vector<std::string>{"first", "a", "b"}));
}

TEST_F(NotesPanel, APressStopsFollowingUntilTheListIsRebuilt)
{
    // Twenty notes from 21:00 to 21:19 make the list longer than the panel, so that there is
    // something to scroll.
    for (int i = 0; i < 20; ++i)
        notes->push_back({at(21, i), "more"});
    panel->update_list();
    // Lets the rebuilt list settle before the panel scrolls to a moment in it.
    QApplication::processEvents();
    panel->on_date_changed(at(21, 15));
    const int followed = panel->scroll_view()->verticalScrollBar()->value();
    const QAbstractItemView* view = panel->list()->view();
    // Rows 0 and 1 are "a" and "b", so 21:00 is row 2, 21:15 is row 17 and row 18 is 21:16. The
    // checks below want it inside the visible height, and want the list to have been scrolled to
    // get there.
    const int shown_at = view->visualRect(view->model()->index(18, 0)).y();  // the note just after 21:15
    EXPECT_GT(shown_at, 0);
    EXPECT_LT(shown_at, panel->scroll_view()->viewport()->height());
    EXPECT_GT(followed, 0);
    // an edit opened and ended leaves the list where it stands
    press(18, edit_part);
    ASSERT_TRUE(panel->editor());
    QApplication::processEvents();
    // The editor takes the place of a row, and neither opening nor closing it may move the scroll
    // position.
    EXPECT_EQ(panel->scroll_view()->verticalScrollBar()->value(), followed);
    emit button(panel->editor(), "btn_edit_cancel")->pressed();
    QApplication::processEvents();
    EXPECT_EQ(panel->scroll_view()->verticalScrollBar()->value(), followed);
    EXPECT_TRUE(panel->auto_scroll());
    // A real click on the add button opens a new note, which stops the following; cancelling that
    // note starts it again.
    QTest::mousePress(panel->add_button(), Qt::LeftButton);
    QTest::mouseRelease(panel->add_button(), Qt::LeftButton);
    EXPECT_FALSE(panel->auto_scroll());
    ASSERT_TRUE(panel->new_row());
    emit button(panel->new_row(), "btn_edit_cancel")->pressed();
    EXPECT_TRUE(panel->auto_scroll());
}

// A listed note is a drawn row: its strip above its text, and a press on
// its buttons acts as the mouse goes down, the list then standing still.
TEST_F(NotesPanel, ARowsButtonsActOnTheirPress)
{
    panel->on_date_changed(at(20, 5));
    QApplication::processEvents();
    // A copy of what was drawn, so the rectangles stay readable after later presses change the
    // view.
    const auto drawn = panel->list()->view()->drawn();
    ASSERT_EQ(drawn.size(), 2u);
    const auto& second = drawn[1];
    EXPECT_GT(second.rects[text_part].top(), second.rects[play_part].bottom()) << "the text below the buttons";
    EXPECT_EQ(second.texts[date_part], "20:10:00");
    EXPECT_EQ(second.texts[offset_part], "(- 5:00)");
    EXPECT_EQ(second.texts[edit_part], "Edit");
    EXPECT_EQ(second.texts[play_part], "Play");
    EXPECT_EQ(second.texts[text_part], "b");
    QWidget* viewport = panel->list()->view()->viewport();
    // Pressed on the viewport at the middle of the drawn Play part, since a listed row has no
    // button widget to press.
    QTest::mousePress(viewport, Qt::LeftButton, {}, second.rects[play_part].center());
    ASSERT_EQ(reports.size(), 1u) << "told on the press";
    EXPECT_EQ(reports[0].command, "play");
    EXPECT_EQ(reports[0].date, at(20, 9, 57));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, second.rects[play_part].center());
    EXPECT_EQ(reports.size(), 1u) << "and not again on the release";
    EXPECT_FALSE(panel->auto_scroll());

    // This rectangle was taken before the press on Play, so it hits the right row only because the
    // list has stopped following and has not moved.
    QTest::mousePress(viewport, Qt::LeftButton, {}, drawn[0].rects[edit_part].center());
    ASSERT_TRUE(panel->editor());
    EXPECT_EQ(panel->editor()->entry()->text, "a");
    EXPECT_TRUE(panel->editor()->isVisible());
    EXPECT_EQ(panel->editor()->y(), drawn[0].rect.y() + 1) << "it stands where its row was";
    // Drawn anew because the editor needs more room than the row it replaced, which pushes "b"
    // down.
    const auto after = panel->list()->view()->drawn();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().row[text_part].text, "b");
    EXPECT_GE(after.back().rect.top(), panel->editor()->geometry().bottom()) << "the next note below the editor";
}

// While a note is edited the list may change elsewhere (the tablet's
// notes): Save writes the edit into that note wherever it stands now, and
// brings it back when it was deleted meanwhile.
TEST_F(NotesPanel, AnEditIsSavedIntoItsNoteAfterTheListChangedElsewhere)
{
    // Opens "b", which stands at index 1 now.
    press(1, edit_part);
    ASSERT_TRUE(panel->editor());
    // the list grows past its room and the edited note moves
    notes->insert(notes->begin(), {at(19, 0), "elsewhere"});
    // Growing the vector this far is bound to move its elements, and the insert before it shifted
    // "b" to index 2. A pointer or an index kept from the start of the edit would no longer lead
    // to the note.
    for (int i = 0; i < 1000; ++i)
        notes->push_back({at(23, 0), "more"});
    panel->editor()->text()->setPlainText("b edited");
    emit button(panel->editor(), "btn_play_save")->pressed();
    EXPECT_EQ((*notes)[0].text, "elsewhere");
    EXPECT_EQ((*notes)[1].text, "a");
    EXPECT_EQ((*notes)[2].text, "b edited");
    // Three notes and the thousand added ones: the save changed a note and added none.
    EXPECT_EQ(notes->size(), 1003u);

    // Index 0 is now "elsewhere". It is erased while open, leaving 1002 notes, and the save brings
    // the count back to 1003. The note returns at the end of the list, although its date of 19:00
    // is the earliest.
    press(0, edit_part);
    notes->erase(notes->begin());
    panel->editor()->text()->setPlainText("kept");
    emit button(panel->editor(), "btn_play_save")->pressed();
    EXPECT_EQ(notes->back().text, "kept") << "nothing typed is lost";
    EXPECT_EQ(notes->size(), 1003u);
}

TEST_F(NotesPanel, NotesOfEqualDatesKeepTheirOrder)
{
    // With "first" put in front, the stored order is first, a, b, c, and all but "b" are at 20:00.
    // Sorting by date may only move "b" behind "c".
    notes->push_back({at(20, 0), "c"});
    notes->insert(notes->begin(), {at(20, 0), "first"});
    // The second round sorts a list already in order; equal dates must not change places then
    // either.
    for (int i = 0; i < 2; ++i) {
        panel->update_list();
        EXPECT_EQ(texts(), (std::vector<std::string>{"first", "a", "c", "b"}));
    }
}

// A channel's notes cost the panel no widget each: shown, following the
// moment heard, rebuilt and taking a new note, a panel over 100 000 notes
// holds as many widgets as one over three.
TEST(NotesPanelOfManyNotes, HoldsNoWidgetPerNote)
{
    ManualClock clock;
    // Notes 10 s apart, numbered by date and stored latest first. The loop tests i before lowering
    // it, so it runs from count - 1 down to 0 without wrapping the unsigned index.
    const auto notebook_of = [](std::size_t count) {
        auto notes = std::make_shared<Notebook>();
        notes->reserve(count);
        // stored out of order: the panel sorts them
        for (std::size_t i = count; i-- > 0;)
            notes->push_back({at(0, 0) + std::chrono::seconds(10 * i), "note " + std::to_string(i)});
        return notes;
    };
    // What one run leaves to compare: the number of widgets after each step, and how far the list
    // had scrolled to follow the moment.
    struct Steps {
        std::vector<long> widgets;
        int followed_to = 0;
    };
    // Runs the same steps over a notebook of the given size. Window, panel and notes are made
    // anew, so that nothing from one run is counted in the other.
    const auto run = [&](std::size_t count) {
        auto notes = notebook_of(count);
        QWidget window;
        window.resize(350, 600);
        auto* panel = new NotebookWidget([](const std::string&, double, std::optional<DateTime>) {}, &window);
        panel->resize(350, 600);
        window.show();
        Steps steps;
        const auto count_widgets = [&] {
            // Widgets given to deleteLater remain children until this event is delivered, and
            // processEvents alone may leave it waiting. Without this line, widgets on their way
            // out would still be counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            steps.widgets.push_back(panel->findChildren<QWidget*>().size());
        };
        panel->on_frequency_changed(594, notes);
        count_widgets();
        // the moment 5 s after the middle note
        panel->on_date_changed(at(0, 0) + std::chrono::seconds(10 * (count / 2) + 5));
        count_widgets();
        steps.followed_to = panel->scroll_view()->verticalScrollBar()->value();
        // the notes around the moment are in sight with their offsets
        std::vector<std::string> around;
        // Collected from the drawn rows, so a note that has its offset but was not scrolled into
        // sight would be missing here.
        for (const auto& row : panel->list()->view()->drawn())
            if (!row.texts[offset_part].isEmpty())
                around.push_back(row.row[text_part].text.toStdString() + " " + row.texts[offset_part].toStdString());
        EXPECT_EQ(around, (std::vector<std::string>{"note " + std::to_string(count / 2) + " (+ 0:05)",
                                                    "note " + std::to_string(count / 2 + 1) + " (- 0:05)"}));
        panel->update_list();
        count_widgets();
        EXPECT_EQ(panel->scroll_view()->verticalScrollBar()->value(), 0) << "a rebuild shows the top";
        EXPECT_TRUE(panel->on_add_entry());
        count_widgets();
        // The note was opened at the moment heard, between two stored notes, so the save has to
        // place it in the middle to keep the order checked below.
        panel->new_row()->text()->setPlainText("new");
        emit panel->new_row()->findChild<QPushButton*>("btn_play_save")->pressed();
        count_widgets();
        EXPECT_EQ(notes->size(), count + 1);
        EXPECT_TRUE(std::is_sorted(notes->begin(), notes->end(),
                                   [](const Note& a, const Note& b) { return a.date < b.date; }));
        return steps;
    };
    const Steps few = run(3);
    const Steps many = run(100'000);
    // Compares the counts step by step, so a widget per note showing up at any one step fails the
    // test.
    EXPECT_EQ(many.widgets, few.widgets);
    EXPECT_GT(many.followed_to, few.followed_to) << "the list follows the moment into its middle";
}
