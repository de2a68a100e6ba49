// The window's side panels, key map and overview context menu, offscreen on
// the manual clock with the fixture's document (carriers at 970, 1000 and
// 1020 kHz, 80 s) on screen.
#include "base/helpers_dates.h"
#include "analysis/info_data.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "panels/database_widget.h"
#include "panels/log_widget.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/player_controller.h"
#include "radio/demodulators.h"
#include "ui/gui_widgets.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace fs = std::filesystem;
using ostrelaWindow::OstrelaWindow;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Date = coordinates::Coordinates::Date;
using namespace std::chrono_literals;

namespace {

// The window with a document on screen, closed at the end.
struct Session {
    Frame f;
    // start_with() has the document on screen when it returns, so the helpers below can use the
    // window and its data at once.
    explicit Session(const fs::path& doc) { start_with(f, doc); }
    // Closing leaves work to timers, and the clock moves only by hand, so it is advanced while the
    // frame still exists.
    ~Session()
    {
        f.window->close();
        f.clock.advance(0.2);
    }
    OstrelaWindow& w() { return *f.window; }
    // Dereferenced without a check: valid only with a document loaded, which the constructor sees
    // to.
    Date begin() { return *w().dc->date_begin; }
    // A key press as the toolkit delivers it: to the widget with the focus.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        // With nothing in focus the key goes to the window itself, where the key map can take it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w();
        QKeyEvent e(QEvent::KeyPress, k, modifiers, QString(), repeat);
        QApplication::sendEvent(target, &e);
    }
    // The height is given as what is left over beyond the full window height, which is what the
    // panel layout depends on. Events are processed so that the new size has taken effect on
    // return.
    void resize_spare(int width, int spare)
    {
        w().resize(gui::dp(width), gui::dp(constants::full_window_height + spare));
        QApplication::processEvents();
    }
    const builder_main_widget::MainWidgets& ui() { return w().widgets(); }
    // Reads the popup in front, so a menu must be open when this is called.
    std::vector<std::string> menu_texts()
    {
        std::vector<std::string> texts;
        for (auto* b : f.front()->content()->findChildren<QPushButton*>())
            texts.push_back(b->text().toStdString());
        return texts;
    }
    // Turns a frequency and a time into a point in the overview's image. Both are rounded to whole
    // pixels, so the time found there can differ a little from the one asked for.
    void right_press(double frequency_khz, Date date)
    {
        auto& o = *w().overview();
        const QRect area = o.image_container_rect();
        // The time axis runs upwards: the converted value is a distance from the lower edge of the
        // image and is subtracted from it, while x is counted from the left edge.
        const QPoint at(area.left() + static_cast<int>(std::lround(*o.conv_frequency_to_x(frequency_khz))),
                        area.top() + area.height() - static_cast<int>(std::lround(*o.conv_date_to_y(date))));
        QMouseEvent e(QEvent::MouseButtonPress, at, o.mapToGlobal(at), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&o, &e);
    }
    // Null when the front popup has no such entry, so a click on a missing one crashes the test
    // instead of passing.
    QPushButton* menu_entry(const std::string& text)
    {
        for (auto* b : f.front()->content()->findChildren<QPushButton*>())
            if (b->text().toStdString() == text)
                return b;
        return nullptr;
    }
};

// dir stands before doc because the copy is made inside it. Its destructor removes the folder with
// the copy.
struct Document {
    QTemporaryDir dir;
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
};

// The order of the bases matters: Document is built before Session, which opens its file, and
// destroyed after it, so the window is closed before the folder goes.
struct Panels : testing::Test, Document, Session {
    Panels() : Session(doc) {}
};

TEST_F(Panels, DatabaseAndLogbookStandSideBySideWhenWideWithASpareRowElseStacked)
{
    struct Case {
        int width, spare;
        bool side_by_side, full_width;
    };
    // A row of panels takes 250 dp, a stack 500. At 1600 wide a spare 300 holds the row and 200
    // does not; at 1500 the panels are stacked and 520 holds the stack; at 1930 they stand side by
    // side even with 100 to spare, but in the other space.
    for (const Case c : {Case{1600, 300, true, true}, Case{1600, 200, false, false}, Case{1500, 520, false, true},
                         Case{1930, 100, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x spare " << c.spare);
        resize_spare(c.width, c.spare);
        // The panels are opened in the first round only. The later rounds find them open and so
        // check that a resize moves them to the right place.
        if (!w().database_widget)
            w().on_show_database_widget();
        if (!w().logbook_widget)
            w().on_show_logbook_widget();
        QWidget* space = c.full_width ? ui().database_widget_space2 : ui().database_widget_space1;
        QWidget* other = c.full_width ? ui().database_widget_space1 : ui().database_widget_space2;
        EXPECT_EQ(w().database_widget->parentWidget(), space);
        EXPECT_EQ(w().logbook_widget->parentWidget(), space);
        // The space not in use must be folded to nothing, or it would leave a gap in the window.
        EXPECT_EQ(other->maximumHeight(), 0);
        EXPECT_EQ(space->maximumHeight(), gui::dp(c.side_by_side ? 250 : 500));
        auto* layout = static_cast<QBoxLayout*>(space->layout());
        EXPECT_EQ(layout->direction(), c.side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        EXPECT_EQ(layout->indexOf(w().database_widget), 0);  // left, or on top
    }
    w().hide_database_widget();
    w().hide_logbook_widget();
    EXPECT_EQ(ui().database_widget_space1->maximumHeight(), 0);
    EXPECT_EQ(ui().database_widget_space2->maximumHeight(), 0);
}

TEST_F(Panels, LettersWithCtrlSwitchPanelsOrDiversityAndAloneDemodulatorsOrHistory)
{
    // The keys need a player position; without one they do nothing.
    w().move_player_to(1000, begin() + 40s);
    // D and L also choose demodulators when pressed alone, so the current one is kept to show that
    // Ctrl stops that.
    const auto stored = w().player->demodulator;
    key(Qt::Key_D, Qt::ControlModifier);
    ASSERT_NE(w().database_widget, nullptr);
    EXPECT_TRUE(ui().button_database->isChecked());
    EXPECT_EQ(preferences::get_pref("gui", "show_database"), true);
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_NE(w().logbook_widget, nullptr);
    EXPECT_EQ(w().player->demodulator, stored);  // no letter chose a demodulator
    key(Qt::Key_D, Qt::ControlModifier);
    key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(w().database_widget, nullptr);
    EXPECT_EQ(w().logbook_widget, nullptr);
    EXPECT_FALSE(ui().button_database->isChecked());
    EXPECT_EQ(preferences::get_pref("gui", "show_logbook"), false);

    for (const char letter : {'d', 'l', 'm'}) {
        // Turns the letter into its key by its distance from 'a': 'd' is 3 on, which gives Key_D.
        key(static_cast<Qt::Key>(Qt::Key_A + (letter - 'a')));
        EXPECT_EQ(w().player->demodulator, demodulators::KEYS.at(letter));
    }
    // Ctrl+M is diversity Max, not FM
    key(Qt::Key_A);
    // The loop ended on M, so A was pressed first: otherwise a Ctrl+M that wrongly chose M would
    // go unnoticed.
    key(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(w().player->demodulator, demodulators::KEYS.at('a'));

    // B steps back through the history, Ctrl+B (diversity A/B) does not
    w().frequency_hist.set(970);
    // The history now holds 970 and 1000 and stands on 1000, so one step back gives 970 and N
    // leads forward to 1000 again.
    w().frequency_hist.set(1000);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    key(Qt::Key_B);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 970);
    key(Qt::Key_B);  // nothing further back
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 970);
    key(Qt::Key_N);
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
}

TEST_F(Panels, HeldUpStepsAtMostFourTimesASecondAndStopsAtTheStart)
{
    w().move_player_to(1000, begin() + 60s);
    for (int i = 0; i <= 10; ++i) {  // auto-repeat every 0.1 s for one second
        // The first press is a real one, the ten that follow are marked as auto-repeat.
        key(Qt::Key_Up, Qt::NoModifier, i > 0);
        f.clock.advance(0.1);
    }
    // accepted at 0, 0.3, 0.6 and 0.9 s: 4 steps of 5 s
    EXPECT_EQ(w().coordinates_player.date(), begin() + 40s);
    // Waits out the limit on repeated steps, since the next press is the same key again.
    f.clock.advance(0.3);
    // With Shift a step is 30 s, so 40 s becomes 10 s.
    key(Qt::Key_Up, Qt::ShiftModifier);  // 30 s
    EXPECT_EQ(w().coordinates_player.date(), begin() + 10s);
    // No time has passed since the last press, yet Down moves by 5 s to 15 s: the limit holds for
    // a repeat of the same key.
    key(Qt::Key_Down);  // another key acts at once
    EXPECT_EQ(w().coordinates_player.date(), begin() + 15s);
    f.clock.advance(0.3);
    // 15 s less 60 s would lie before the recording, so the position stops at its beginning.
    key(Qt::Key_Up, Qt::ControlModifier);  // 60 s, clamped to the start
    EXPECT_EQ(w().coordinates_player.date(), begin());
}

TEST_F(Panels, KeysDoNothingWhileAPopupIsInFrontOrWithoutAPlayerPosition)
{
    const auto stored = w().player->demodulator;
    // The player has no position yet, so the letter must leave the demodulator alone. The second
    // half gives it one and lets a popup block the keys instead.
    key(Qt::Key_D);
    EXPECT_EQ(w().player->demodulator, stored);
    w().move_player_to(1000, begin() + 40s);
    query_dialog::dialog_ok("Title", "Text");
    key(Qt::Key_D, Qt::ControlModifier);
    key(Qt::Key_D);
    EXPECT_EQ(w().database_widget, nullptr);
    EXPECT_EQ(w().player->demodulator, stored);
}

// Space is the key map's play/pause, so Return presses the focused button:
// in the window and in a popup, not while held.
TEST_F(Panels, ReturnPressesTheFocusedButtonInTheWindowAndInAPopup)
{
    // There is a focus widget only in an active window, and key() sends to the focus widget.
    QApplication::setActiveWindow(&w());
    ui().button_database->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), ui().button_database);
    // An auto-repeated Return must not press the button, or holding the key would open and close
    // the panel in turn.
    key(Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(w().database_widget, nullptr);
    key(Qt::Key_Return);
    EXPECT_NE(w().database_widget, nullptr);
    ui().button_database->setFocus();
    // Enter on the number pad arrives with the keypad modifier and must still count as a plain
    // press. Here it closes the panel again.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w().database_widget, nullptr);

    bool answered = false;
    query_dialog::dialog_ok("Title", "Text", [&answered] { answered = true; });
    auto* ok = f.front()->content()->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    ok->setFocus();
    key(Qt::Key_Return);
    // The answer is carried out after a delay, so the clock has to pass it before the popup is
    // gone and the callback has run.
    f.clock.advance(query_dialog::kActionDelay + 0.01);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(answered);
}

TEST_F(Panels, ARightPressOpensTheMenuOfTheChannelAndMarkTimeSetsBothMarks)
{
    right_press(1000, begin() + 30s);
    // Read back from the window rather than taken as begin() + 30 s, because the press was rounded
    // to a pixel.
    const Date later = *w().coordinates_mouse.date();
    ASSERT_NE(f.front(), nullptr);
    EXPECT_EQ(f.front_title(), "1000 kHz");
    EXPECT_EQ(w().overview_owner, f.front());
    EXPECT_EQ(menu_texts(), (std::vector<std::string>{"Play / Pause", "High Resolution Carrier View", "Mark start time",
                                                      "Toggle Bookmark", "Hide channel", "Add Note", "Dismiss"}));
    menu_entry("Mark start time")->click();
    // Choosing an entry closes the menu and clears its owner in the overview.
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(w().overview_owner, nullptr);
    right_press(1000, begin() + 10s);
    const Date earlier = *w().coordinates_mouse.date();
    ASSERT_LT(earlier, later);
    // With one mark set, the menu offers the end time in place of the start time.
    menu_entry("Mark end time")->click();
    // the later mark first: the two are exchanged
    EXPECT_EQ(w()._time_marks["start"], helpers::date_to_string(earlier));
    EXPECT_EQ(w()._time_marks["end"], helpers::date_to_string(later));
    // Both marks are set, so the next one begins a new pair.
    EXPECT_EQ(w()._time_marks["state"], "start");

    right_press(1000, begin() + 10s);
    menu_entry("Toggle Bookmark")->click();
    // The bookmark is stored at exactly 1000, the frequency of the channel and not that of the
    // pixel.
    EXPECT_EQ(w().info_data->get_bookmark_list(*w().active_analysis_name), std::vector<double>{1000});
}

TEST_F(Panels, HighResolutionCarrierViewAsksForTheViewOfTheChannelPressed)
{
    right_press(1000, begin() + 30s);
    menu_entry("High Resolution Carrier View")->click();
    // The configuration opens by way of the clock, not directly in the click.
    f.clock.advance(0.2);
    ASSERT_NE(f.front(), nullptr);
    EXPECT_EQ(f.front_title(), "Carrier view configuration for 1000 kHz");
}

TEST_F(Panels, PlusAsksTheFrequencyOfANewLogRefusesWhatIsNoneAndOpensTheEditor)
{
    key(Qt::Key_Plus);
    ASSERT_EQ(f.front_title(), "Set frequency (in kHz) for new log entry:");
    // Fills the field of the question in front and confirms it with Return, then passes the delay
    // after which the answer takes effect.
    const auto answer = [&](const char* text) {
        auto* field = f.front()->content()->findChild<QLineEdit*>();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        f.clock.advance(query_dialog::kActionDelay + 0.01);
    };
    // Text, a negative number and zero are all refused. The loop goes on from the repeated
    // question, so the three come one after another in the same dialog sequence.
    for (const char* bad : {"abc", "-3", "0"}) {
        answer(bad);
        ASSERT_EQ(f.front_title(), "Illegal Input") << bad;
        EXPECT_EQ(f.front_text(), std::string(bad) + " is not a valid number.");
        f.answer_front();
        // asked again, with the same text
        ASSERT_EQ(f.front_title(), "Set frequency (in kHz) for new log entry:");
        EXPECT_EQ(f.front()->content()->findChild<QLineEdit*>()->text().toStdString(), bad);
    }
    answer("9580.12345");
    EXPECT_EQ(f.front(), nullptr);
    ASSERT_NE(w()._log_widget, nullptr);
    // The title shows three decimals, so 9580.12345 appears as 9580.123.
    EXPECT_EQ(w()._log_widget->title, " New Log for 9580.123 kHz");
    // the keyboard is the editor's while it is open
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w().database_widget, nullptr);
    // Discarding closes the editor and clears the window's pointer to it.
    w()._log_widget->btn_discard->click();
    EXPECT_EQ(w()._log_widget, nullptr);
}

// A fixture of its own per window: one application object at a time.
TEST(PanelsReopened, ANoteAddedFromTheMenuIsStoredAndShownAfterReopening)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    // Declared outside the block because the second window needs the same time to find the note.
    Date at;
    {
        // The block ends the first session, and so closes its window, before the second one is
        // made.
        Session t(doc);
        auto& w = t.w();
        at = t.begin() + 20s;
        t.right_press(1000, at);
        t.menu_entry("Add Note")->click();
        ASSERT_NE(w.notebook_widget, nullptr);
        EXPECT_TRUE(t.ui().button_notebook->isChecked());
        EXPECT_EQ(t.ui().notebook_widget_space->maximumWidth(), gui::dp(355));
        ASSERT_NE(w.notebook_widget->new_row(), nullptr);
        // the keyboard belongs to the note being written
        const auto stored = w.player->demodulator;
        t.key(Qt::Key_D);
        EXPECT_EQ(w.player->demodulator, stored);
        w.notebook_widget->new_row()->text()->setPlainText("Carrier on 1000");
        // The button's pressed signal is sent directly, as saving hangs on that and not on a whole
        // click.
        emit w.notebook_widget->new_row()->findChild<QPushButton*>("btn_play_save")->pressed();
    }
    // Read after the window is closed. The notes are filed under the analysis and then under the
    // frequency as text.
    const auto companion = json_writer::load_file(info_data::info_path_for(doc.string()));
    EXPECT_EQ(companion["analysis_10k"]["notebook"]["1000"][0]["text"], "Carrier on 1000");
    Session again(doc);
    // The notebook lists the notes of the player's channel, so the player is put on 1000 before
    // the panel is opened.
    again.w().move_player_to(1000, at);
    again.w().on_show_hide_notebook_widget();
    ASSERT_EQ(again.w().notebook_widget->list()->size(), 1u);
    EXPECT_EQ(again.w().notebook_widget->list()->row(0)[notebook_widget::text_part].text.toStdString(),
              "Carrier on 1000");
}

} // namespace
