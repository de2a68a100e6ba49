// Manual tuning from the window, offscreen on the manual clock with the
// fixture's document (947.5 to 1052.5 kHz, carriers at 970, 1000 and 1020
// kHz, 80 s) on screen and the timer-paced stream in place of a sound device.
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "player/player_controller.h"
#include "ui/clickable_button.h"
#include "ui/dialog_manual_tuning.h"
#include "live_fixture.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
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

// A key press as the toolkit delivers it: to the widget with the focus.
void key(QWidget& window, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // With nothing focused the press goes to the window, as when a digit opens the dialog. Once a
    // field of the dialog has the focus, the same call types into that field.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    const bool digit = k >= Qt::Key_0 && k <= Qt::Key_9;
    // An edit field inserts the text of the event and not its key code, so digits carry one: Key_7
    // gives '0' + 7, "7". Other keys, Escape among them, carry an empty text.
    QKeyEvent e(QEvent::KeyPress, k, modifiers, digit ? QString(QChar('0' + (k - Qt::Key_0))) : QString());
    // Delivery is synchronous, so the handlers have run when this returns and the event can live
    // on the stack.
    QApplication::sendEvent(target, &e);
}

// The tests on a recording share this set-up: a window showing its own copy of the document,
// closed again after each test.
struct WindowTuning : testing::Test {
    // Declared before the frame and so destroyed after it: the directory with the copied document
    // outlives the window that has it open.
    QTemporaryDir dir;
    Frame f;
    void SetUp() override
    {
        start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
        f.radio.set_remote_audio(false, true);
    }
    void TearDown() override
    {
        f.window->close();
        // The manual clock moves only when told to, so callbacks that fall due within 0.2 s of the
        // closing get their turn here, while the frame still exists.
        f.clock.advance(0.2);
    }
    OstrelaWindow& w() { return *f.window; }
    // Dereferences the document and its start date, so it is valid only after SetUp has loaded the
    // recording.
    Date begin() { return *w().dc->date_begin; }
    // Needs a popup in front, which is why the tests assert tuning_open() first. The result is
    // null when the content has no field of that name.
    QLineEdit* field(const char* name) { return f.front()->content()->findChild<QLineEdit*>(name); }
    // The player setting is in Hz while the window and the preferences count in kHz: 1000 kHz
    // reads 1000000.0 here. The default of 0.0 matches none of the awaited frequencies.
    double tuned_hz() { return f.radio.player_settings.value("playback_frequency_hz", 0.0); }
    // The manual tuning popup in front, its focus steps done.
    bool tuning_open()
    {
        f.clock.advance(0.11);
        return f.front_title() == "Manual Tuning";
    }
    void cancel()
    {
        // A failed assertion below leaves only this helper, not the calling test, which goes on
        // with the popup still open.
        key(w(), Qt::Key_Escape);
        ASSERT_EQ(f.front(), nullptr);
    }
};

} // namespace

// The frequency and the moment are chosen separately. A stored 98000 kHz is cut to the upper edge,
// 1052.5, although the player stands at 1000, yet the moment still comes from the player, 30 s
// into the recording.
TEST_F(WindowTuning, TheStartIsTheLastEntryElseThePlayerElseTheLowestKeptInsideTheAnalysis)
{
    const struct {
        const char* name;
        // Null stands for nothing stored. The text "1000" is skipped although it looks like a
        // number, so that row falls through to the lowest frequency.
        preferences::Value stored;
        std::optional<double> player_khz;
        double expected_khz;
    } cases[] = {
        {"stored above the analysis", 98000.0, 1000, 1052.5},
        {"stored below it", 500.0, std::nullopt, 947.5},
        {"stored inside it", 1020.0, 1000, 1020},
        {"nothing stored: the player", nullptr, 999, 999},
        {"nothing stored, no player", nullptr, std::nullopt, 947.5},
        {"a stored text is no frequency", "1000", std::nullopt, 947.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences::set_pref("gui", "manual_tuning_frequency_khz", c.stored);
        // The position left by the row before would otherwise serve as the player in the rows that
        // have none.
        w().coordinates_player.reset();
        if (c.player_khz)
            w().move_player_to(*c.player_khz, begin() + 30s);
        const auto start = w().manual_tuning_start();
        // The result is optional, so it has to be asserted before the arrow below reads it.
        ASSERT_TRUE(start);
        EXPECT_EQ(start->first, c.expected_khz);
        EXPECT_EQ(start->second, c.player_khz ? begin() + 30s : begin());
    }
}

TEST_F(WindowTuning, ADigitOpensTheDialogWithItTypedAtThePlayersMomentAndNoLiveSwitch)
{
    // before the player has a position: the start of the recording
    key(w(), Qt::Key_7);
    ASSERT_TRUE(tuning_open());
    EXPECT_EQ(field("frequency")->text(), "7");
    // Nothing is selected and the cursor stands behind the digit, so the next key adds to it: 7
    // and then 3 make 73. A selected text would be replaced.
    EXPECT_TRUE(field("frequency")->selectedText().isEmpty());
    EXPECT_EQ(field("frequency")->cursorPosition(), 1);
    // The field shows whole minutes, so the expected moment is floored to the minute before it is
    // turned into text.
    EXPECT_EQ(field("date")->text().toStdString(),
              helpers::date_to_string_m(std::chrono::floor<std::chrono::minutes>(begin())));
    EXPECT_EQ(f.front()->content()->findChild<QPushButton*>("live_switch"), nullptr);
    // the window's keys wait while the dialog is open: typing goes on
    key(w(), Qt::Key_3);
    EXPECT_EQ(field("frequency")->text(), "73");
    cancel();

    // with Ctrl and from the number pad too, at the player's moment
    w().move_player_to(1000, begin() + 70s);
    // 70 s is more than a minute, so this moment floors to a later minute than the start does, and
    // the date field can tell the two apart.
    key(w(), Qt::Key_4, Qt::ControlModifier);
    ASSERT_TRUE(tuning_open());
    EXPECT_EQ(field("frequency")->text(), "4");
    EXPECT_EQ(field("date")->text().toStdString(),
              helpers::date_to_string_m(std::chrono::floor<std::chrono::minutes>(begin() + 70s)));
    cancel();
    key(w(), Qt::Key_9, Qt::KeypadModifier);
    ASSERT_TRUE(tuning_open());
    EXPECT_EQ(field("frequency")->text(), "9");
    cancel();
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);  // Escape changed nothing
}

TEST_F(WindowTuning, TheMenuCommandOpensOnTheStartWithTheFrequencySelected)
{
    w().move_player_to(1020, begin() + 10s);
    w().analysis_options_callback("manual_tuning", nullptr);
    ASSERT_TRUE(tuning_open());
    EXPECT_EQ(field("frequency")->text(), "1020.0");
    // Opened without a digit, the whole frequency is selected, so that typing replaces it.
    EXPECT_EQ(field("frequency")->selectedText(), "1020.0");
    cancel();

    // the player panel's double tap goes the same way
    QTest::mouseDClick(w().findChild<QWidget*>("frequency_input"), Qt::LeftButton);
    ASSERT_TRUE(tuning_open());
    EXPECT_EQ(field("frequency")->text(), "1020.0");
    cancel();
}

TEST_F(WindowTuning, PlayingAnEntryPlaysTheRecordingThereAndRemembersTheFrequency)
{
    // The player starts on 970 kHz, so the 1000 checked below can only come from the entry.
    w().move_player_to(970, begin() + 10s);
    key(w(), Qt::Key_1);
    ASSERT_TRUE(tuning_open());
    // The digit that opened the dialog is already in the field: "1" and "000" make 1000, and
    // Return confirms it.
    QTest::keyClicks(field("frequency"), "000");
    QTest::keyClick(field("frequency"), Qt::Key_Return);
    EXPECT_EQ(f.front(), nullptr);
    ASSERT_TRUE(f.run_until([&] { return w().player->is_playing() && tuned_hz() == 1000000.0; }));
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1000);
    EXPECT_EQ(preferences::get_pref("gui", "manual_tuning_frequency_khz"), 1000.0);
    EXPECT_EQ(w().frequency_hist.entries().back(), 1000);  // into the tuning history
    // The entry just stored is what the next opening starts from.
    EXPECT_EQ(w().manual_tuning_start()->first, 1000);
}

TEST_F(WindowTuning, TheAnswerIsCheckedAgainstTheAnalysisAndItsMomentKeptInside)
{
    // out of the analysis: refused
    w().manual_tuning_execute({2000.0, begin(), false});
    EXPECT_EQ(f.front_title(), "Error");
    EXPECT_EQ(f.front_text(), "Frequency out of range.");
    f.answer_front();
    // The refusal comes before anything is changed: the player still has no position and the
    // frequency is not remembered.
    EXPECT_FALSE(w().coordinates_player.is_valid());
    EXPECT_TRUE(preferences::get_pref("gui", "manual_tuning_frequency_khz").is_null());
    // nothing chosen: nothing happens
    w().manual_tuning_execute({});
    EXPECT_FALSE(w().coordinates_player.is_valid());

    // a moment before the recording plays from its start; live asked for
    // without a live capture plays the recording
    w().manual_tuning_execute({1020.0, begin() - 1h, true});
    ASSERT_TRUE(f.run_until([&] { return w().player->is_playing() && tuned_hz() == 1020000.0; }));
    EXPECT_EQ(w().coordinates_player.frequency_khz(), 1020);
    EXPECT_LT(*w().coordinates_player.date() - begin(), 10s);
}

// A digit, the menu command and the player's own callback are tried in turn, and without a
// document none of them may open a popup.
TEST(ManualTuningWindow, NothingOpensWithoutAnAnalysis)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    // No start-up popup may be left in front, or the check for null at the end would say nothing
    // about manual tuning.
    ASSERT_EQ(f.front(), nullptr);
    key(*f.window, Qt::Key_7);
    f.window->analysis_options_callback("manual_tuning", nullptr);
    f.window->player->player_widget_callback("manual_tuning");
    f.clock.advance(0.2);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_FALSE(f.window->manual_tuning_start());
}

TEST(ManualTuningWindow, AtTheLiveEdgeOfALiveCapturePlayRetunesTheReceiverInPlace)
{
    live_fixture::StandInReceivers receivers;
    live_fixture::Location location;
    Frame f;
    // The receiver settings go into the home directory before the start-up, so the window finds
    // them when it starts.
    live_fixture::store_perseus(f.home.path());
    f.start_up();
    f.clock.advance(1.5);
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    f.window->widgets().button_live->click();
    f.front()->content()->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
    auto& w = *f.window;
    // Waits for the live view and for the end of the overview rendering, so that the tuning below
    // meets a settled window.
    ASSERT_TRUE(f.run_until([&] { return w._live_view_active && !w.overview_rendering(); }));
    ASSERT_TRUE(f.radio.is_live_capture_active());

    w.analysis_options_callback("manual_tuning", nullptr);
    f.clock.advance(0.11);
    ASSERT_EQ(f.front_title(), "Manual Tuning");
    auto* live_switch = f.front()->content()->findChild<QPushButton*>("live_switch");
    ASSERT_NE(live_switch, nullptr);
    EXPECT_EQ(live_switch->isChecked(), w.player->playback_is_live);
    // The switch opens in the state of the player, so it is clicked only when off; a click on a
    // checked one would leave live listening.
    if (!live_switch->isChecked())
        live_switch->click();
    auto* frequency = f.front()->content()->findChild<QLineEdit*>("frequency");
    EXPECT_EQ(f.front()->content()->findChild<QLineEdit*>("date")->text(), "Live");
    frequency->setText("1020");
    QTest::keyClick(frequency, Qt::Key_Return);
    // If a popup is still in front, its title and text go into the failure message and name the
    // reason.
    EXPECT_EQ(f.front(), nullptr) << f.front_title() << ": " << f.front_text();
    EXPECT_TRUE(w.player->playback_is_live);
    // The player's own frequency and the position kept by the window are separate values, and both
    // have to follow the retuning.
    EXPECT_EQ(w.player->player_frequency_khz(), 1020);
    EXPECT_EQ(w.coordinates_player.frequency_khz(), 1020);
    EXPECT_EQ(preferences::get_pref("gui", "manual_tuning_frequency_khz"), 1020.0);

    // opened again while listening live: live, on the frequency entered last
    w.analysis_options_callback("manual_tuning", nullptr);
    f.clock.advance(0.11);
    EXPECT_TRUE(f.front()->content()->findChild<QPushButton*>("live_switch")->isChecked());
    EXPECT_EQ(f.front()->content()->findChild<QLineEdit*>("frequency")->text(), "1020.0");
    key(w, Qt::Key_Escape);
    w.close();
    f.clock.advance(0.2);
}
