// The manual tuning popup offscreen on the manual clock.
#include "ui/dialog_manual_tuning.h"
#include "ui/query_dialog.h"

#include "artefacts.h"
#include "host_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace mt = dialog_manual_tuning;
using namespace std::chrono_literals;
using mt::Date;

namespace {

// 2024-03-05 10:00:00 UTC
constexpr Date kTen{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}.time_since_epoch() + 10h};

// One call of the dialog's callback, copied so that a test can check it after the dialog is gone.
// The popup state has to be taken inside the callback, because afterwards it would no longer tell
// whether the popup closed before or after the answer went out.
struct Answer {
    std::string command;
    mt::Payload data;
    bool popup_open = false;  // when the window heard it
};

// Opens the dialog in a host window and collects what it sends. The answers pile up over all
// dialogs a test opens, so tests that open several count on from the earlier ones or look at the
// last entry.
struct TuningPopup : testing::Test {
    HostWindow w;
    std::vector<Answer> answers;

    // Qt gives the keyboard focus to widgets of the active window, so without this activation the
    // hasFocus() checks would fail whatever the dialog does.
    TuningPopup()
    {
        w.window.activateWindow();
        QApplication::setActiveWindow(&w.window);
        QApplication::processEvents();
    }
    // Medium wave, 10:00 to 10:30, opened on 10:10 unless changed.
    mt::Options options() const
    {
        // The range spans 30 minutes and the moment lies 10 minutes in, so the slider of an
        // unchanged dialog has steps 0 to 30 and stands on 10. No capture is live and no reference
        // frequencies are given.
        mt::Options o;
        o.frequency_khz = 1370.0;
        o.frequency_khz_min = 531;
        o.frequency_khz_max = 1602;
        o.date = kTen + 10min;
        o.date_begin = kTen;
        o.date_end = kTen + 30min;
        return o;
    }
    // Shows the dialog and returns the content of the front popup. The cast gives null if that
    // content is of another type. With a tuning dialog already open, no second one is made and the
    // pointer is that of the first.
    mt::ManualTuningDialog* open(const mt::Options& o)
    {
        mt::show_dialog(
            [this](const std::string& command, const mt::Payload& data) {
                // The popup is queried at the moment of the call, which is what proves the order
                // of closing and answering.
                answers.push_back({command, data, mt::open_popup() != nullptr});
            },
            o);
        return dynamic_cast<mt::ManualTuningDialog*>(w.front()->content());
    }
    // These lookups go to the front popup by object name. While a message box lies over the dialog
    // they do not reach the dialog's own widgets.
    QLineEdit* field(const char* name) { return w.in_front<QLineEdit>(name); }
    QSlider* slider() { return w.in_front<QSlider>("date_slider"); }
    QPushButton* live_switch() { return w.in_front<QPushButton>("live_switch"); }
    // Finds a button of the front popup by its exact text, so "OK" is found in the message box
    // while that is on top. Returns null if no button bears the text.
    QPushButton* button(const QString& text)
    {
        for (auto* b : w.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Texts in the order findChildren() yields them, which the test for the ascending order relies
    // on.
    std::vector<QString> reference_buttons()
    {
        std::vector<QString> texts;
        for (auto* b : w.in_front<QWidget>("frequency_buttons")->findChildren<QPushButton*>())
            texts.push_back(b->text());
        return texts;
    }
    // The two focus steps of the dialog.
    void settle() { w.clock.advance(0.11); }
    // Goes through a real mouse click, while on_play(true) in other tests calls the dialog
    // directly.
    void play() { QTest::mouseClick(button("Play"), Qt::LeftButton); }
    // Joins the texts of all labels in the front popup, so callers look for the message within it
    // and do not compare the whole.
    QString message_box_text()
    {
        QString text;
        for (auto* label : w.front()->content()->findChildren<QLabel*>())
            text += label->text();
        return text;
    }
};

} // namespace

// Integers are written bare, and doubles keep at least one decimal even when whole: 5 gives "5"
// but 1370.0 gives "1370.0". The last case is a value in Hz divided down to kHz.
TEST(ManualTuningText, NumbersAsTheDialogWritesThem)
{
    EXPECT_EQ(mt::number_text(5LL), "5");
    EXPECT_EQ(mt::number_text(1370.0), "1370.0");
    EXPECT_EQ(mt::number_text(1549.31), "1549.31");
    EXPECT_EQ(mt::number_text(1370000.0 / 1000), "1370.0");
}

// Two stages with a message each. Text that does not parse as a number gets the example message,
// and a number outside the limits gets the range message. Blanks around the number and single
// underscores between digits are accepted, while a unit, a comma or a double underscore is not.
TEST(ManualTuningText, TheFrequencyFieldIsCheckedAsANumberThenAgainstTheRange)
{
    const std::string illegal = "Enter a valid frequency in kHz (e.g. 1370 or 1549.31)";
    const std::string range = "Frequency must be in range 531.0..1602.0";
    const struct {
        const char* text;
        std::optional<double> frequency_khz;
        std::string message;
    } cases[] = {
        {"1370", 1370, ""},
        {" 1549.31\t", 1549.31, ""},
        {"1_000", 1000, ""},
        {"1e3", 1000, ""},
        {"531", 531, ""},    // both ends belong to the range
        {"1602", 1602, ""},
        {"530.99", std::nullopt, range},
        {"1602.01", std::nullopt, range},
        {"-999", std::nullopt, range},
        {"nan", std::nullopt, range},  // a number to the test, outside every range
        {"Infinity", std::nullopt, range},
        {"", std::nullopt, illegal},
        {"abc", std::nullopt, illegal},
        {"1370 kHz", std::nullopt, illegal},
        {"1,370", std::nullopt, illegal},
        {"1__000", std::nullopt, illegal},
        {".", std::nullopt, illegal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto checked = mt::check_frequency(c.text, 531, 1602);
        // Comparing the optionals covers both outcomes: a rejected entry must carry no frequency,
        // and an accepted one must carry the value with an empty message.
        EXPECT_EQ(checked.frequency_khz, c.frequency_khz);
        EXPECT_EQ(checked.message, c.message);
    }
}

TEST_F(TuningPopup, PlaySendsTheFrequencyTheMinuteAndNotLiveAfterThePopupHasClosed)
{
    auto o = options();
    // The 42 seconds must not come back: the field shows 10:10 and the answer below holds exactly
    // 10:10:00.
    o.date = kTen + 10min + 42s;
    open(o);
    EXPECT_EQ(w.front()->title(), "Manual Tuning");
    EXPECT_EQ(w.front()->popup_size(), QSize(680, 240));
    EXPECT_FALSE(w.front()->auto_dismiss());
    // Without reference frequencies the row of buttons stays in the layout with no height, and the
    // popup keeps its smaller size of 240.
    EXPECT_EQ(w.in_front<QWidget>("frequency_buttons")->height(), 0);
    EXPECT_EQ(live_switch(), nullptr);  // no live capture
    EXPECT_EQ(w.in_front<QWidget>("live_box")->width(), 0);
    EXPECT_EQ(field("frequency")->text(), "1370.0");
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:10");
    EXPECT_TRUE(field("date")->isReadOnly());
    settle();
    w.window.grab().save(artefact_path("manual_tuning.png"));
    EXPECT_TRUE(field("frequency")->hasFocus());
    EXPECT_EQ(field("frequency")->selectedText(), "1370.0");

    // The text is selected after settle(), so the typed digits replace "1370.0". The new value 999
    // lies within 531 to 1602 and is accepted.
    QTest::keyClicks(field("frequency"), "999");
    play();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, "manual_tuning_execute");
    EXPECT_EQ(answers[0].data.frequency_khz, 999.0);
    EXPECT_EQ(answers[0].data.date, kTen + 10min);
    EXPECT_FALSE(answers[0].data.live);
    // The popup is already gone when the callback runs, so a receiver may open another one from
    // there.
    EXPECT_FALSE(answers[0].popup_open);
    EXPECT_EQ(w.front(), nullptr);
}

// Cancelling is answered too, with the same command as playing. A receiver tells the two apart by
// the empty frequency and date.
TEST_F(TuningPopup, EnterPlaysAndCancelAndEscapeSendNothingChosen)
{
    open(options());
    QTest::keyClick(field("frequency"), Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data.frequency_khz, 1370.0);

    const auto cancelled = [](const Answer& a) {
        return a.command == "manual_tuning_execute" && !a.data.frequency_khz && !a.data.date && !a.data.live &&
               !a.popup_open;
    };
    open(options());
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    open(options());
    QTest::keyClick(field("frequency"), Qt::Key_Escape);
    // One answer from Enter, one from Cancel and one from Escape.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(cancelled(answers[1]));
    EXPECT_TRUE(cancelled(answers[2]));
    EXPECT_EQ(w.front(), nullptr);

}

// A second call while the dialog is open brings back the focus and the selection but does not take
// over the new options.
TEST_F(TuningPopup, OpenedAgainTheOpenDialogTakesTheFocusWithWhatItHolds)
{
    auto* first = open(options());
    settle();
    field("frequency")->setText("999");
    button("Cancel")->setFocus();
    auto o = options();
    // This frequency must be ignored: the field still holds "999" below, and that is what gets
    // played.
    o.frequency_khz = 5LL;
    EXPECT_EQ(open(o), first);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(w.host->popups().size(), 1u);
    settle();
    EXPECT_TRUE(field("frequency")->hasFocus());
    EXPECT_EQ(field("frequency")->selectedText(), "999");
    first->on_play(true);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data.frequency_khz, 999.0);
}

// The dialog keeps trying to focus its field for a limited time. A field blocked for 1.5 s still
// gets the focus once it is enabled, and one blocked for 2.5 s no longer does.
TEST_F(TuningPopup, TheFocusIsTriedForTwoSecondsOnly)
{
    for (const double blocked_s : {1.5, 2.5}) {
        SCOPED_TRACE(blocked_s);
        auto* dialog = open(options());
        field("frequency")->setEnabled(false);  // cannot take the focus
        for (double t = 0; t < blocked_s; t += 0.05)
            w.clock.advance(0.05);
        field("frequency")->setEnabled(true);
        // Puts the focus elsewhere, so that the field can have it at the end only if the dialog
        // tried again.
        button("Cancel")->setFocus();
        for (int i = 0; i < 10; ++i)
            w.clock.advance(0.05);
        EXPECT_EQ(field("frequency")->hasFocus(), blocked_s < 2);
        // Ends the dialog, so that the next round opens a new one and does not just refocus this
        // one.
        dialog->on_play(false);
    }
}

// A refused entry opens a message box over the dialog and sends no answer. One dialog lives
// through all the cases. "inf" parses as a number and therefore gets the range message.
TEST_F(TuningPopup, ARejectedEntryShowsWhyAndKeepsTheDialogAndItsText)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"abc", "Enter a valid frequency in kHz (e.g. 1370 or 1549.31)"},
        {"", "Enter a valid frequency in kHz (e.g. 1370 or 1549.31)"},
        {"inf", "Frequency must be in range 531.0..1602.0"},
        {"2000", "Frequency must be in range 531.0..1602.0"},
    };
    auto* dialog = open(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        field("frequency")->setText(c.text);
        dialog->on_play(true);
        ASSERT_EQ(w.host->popups().size(), 2u);
        EXPECT_EQ(w.front()->title(), "Illegal Input");
        EXPECT_TRUE(message_box_text().contains(c.message)) << message_box_text().toStdString();
        QTest::mouseClick(button("OK"), Qt::LeftButton);
        // The box leaves the host only after its action delay on the manual clock. The extra 0.01
        // s steps past that deadline.
        w.clock.advance(query_dialog::kActionDelay + 0.01);
        ASSERT_EQ(w.host->popups().size(), 1u);
        // With the box gone the tuning dialog is in front again, so this reads its own field.
        EXPECT_EQ(field("frequency")->text(), c.text);
    }
    EXPECT_TRUE(answers.empty());
}

TEST_F(TuningPopup, ReferenceButtonsStandAscendingAndOnlyFillTheField)
{
    auto o = options();
    o.frequency_khz = std::nullopt;
    // Given in Hz and in descending order, shown in kHz and ascending: 1370000 becomes "1370.0
    // kHz" and comes first.
    o.reference_frequencies_hz = {1549310, 1370000};
    open(o);
    // The row of buttons makes the popup 35 higher than the 240 it has without them.
    EXPECT_EQ(w.front()->popup_size(), QSize(680, 275));
    EXPECT_GT(w.in_front<QWidget>("frequency_buttons")->height(), 0);
    ASSERT_EQ(reference_buttons(), (std::vector<QString>{"1370.0 kHz", "1549.31 kHz"}));
    w.window.grab().save(artefact_path("manual_tuning_references.png"));
    EXPECT_EQ(field("frequency")->text(), "");
    settle();
    EXPECT_TRUE(field("frequency")->hasFocus());
    QTest::mouseClick(button("1370.0 kHz"), Qt::LeftButton);
    EXPECT_EQ(field("frequency")->text(), "1370.0");
    QTest::mouseClick(button("1549.31 kHz"), Qt::LeftButton);
    EXPECT_EQ(field("frequency")->text(), "1549.31");
    EXPECT_TRUE(answers.empty());
}

// With select_input off the field opens with the cursor behind the given digit, so "31" typed
// after "5" makes "531". Were the digit selected, typing would replace it and leave "31". The
// starting 5 lies below the range, which does not matter until play.
TEST_F(TuningPopup, ATypedDigitStaysUnselectedAndTypingGoesOnAfterIt)
{
    auto o = options();
    o.frequency_khz = 5LL;
    o.select_input = false;
    open(o);
    EXPECT_EQ(field("frequency")->text(), "5");
    settle();
    EXPECT_TRUE(field("frequency")->selectedText().isEmpty());
    EXPECT_EQ(field("frequency")->cursorPosition(), 1);
    QTest::keyClicks(field("frequency"), "31");
    EXPECT_EQ(field("frequency")->text(), "531");
}

TEST_F(TuningPopup, TheSliderHasAStepPerMinuteAndTheMomentFollowsIt)
{
    // Begin, end and moment are cut to whole minutes, then the moment is held within the range. In
    // the third case 10:00:30 to 10:30:50 becomes 10:00 to 10:30 with 30 steps, and 10:05:59
    // becomes step 5. A range within one minute has no steps at all, and its slider stays at 0.
    const struct {
        const char* name;
        Date begin, end, date;
        int steps, step;
        const char* shown;
    } cases[] = {
        {"before the start", kTen, kTen + 30min, kTen - 1h, 30, 0, "2024-03-05 10:00"},
        {"after the end", kTen, kTen + 30min, kTen + 2h, 30, 30, "2024-03-05 10:30"},
        {"seconds dropped first", kTen + 30s, kTen + 30min + 50s, kTen + 5min + 59s, 30, 5, "2024-03-05 10:05"},
        {"one minute only", kTen + 10s, kTen + 50s, kTen + 20s, 0, 0, "2024-03-05 10:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.date_begin = c.begin;
        o.date_end = c.end;
        o.date = c.date;
        auto* dialog = open(o);
        EXPECT_EQ(dialog->steps(), c.steps);
        EXPECT_EQ(slider()->maximum(), c.steps);
        EXPECT_EQ(slider()->value(), c.step);
        EXPECT_EQ(field("date")->text(), c.shown);
        // Playing also closes the dialog. Left open, it would be returned by the next open() with
        // the options of this case.
        dialog->on_play(true);
        // The played moment counts from the begin cut to its minute, not from the begin as given.
        EXPECT_EQ(answers.back().data.date, std::chrono::floor<std::chrono::minutes>(c.begin) + c.step * 1min);
    }
    // moving the slider moves the moment shown and played
    open(options());
    slider()->setValue(25);
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:25");
    slider()->setValue(30);  // the last step is no live edge without a capture
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:30");
    EXPECT_TRUE(field("date")->isEnabled());
    play();
    EXPECT_EQ(answers.back().data.date, kTen + 30min);
    EXPECT_FALSE(answers.back().data.live);
}

// live_active alone has no effect: without live_available the dialog opens on the given moment,
// here step 10.
TEST_F(TuningPopup, LiveWithoutALiveCaptureOpensNotLive)
{
    auto o = options();
    o.live_active = true;
    auto* dialog = open(o);
    EXPECT_FALSE(dialog->live());
    EXPECT_EQ(slider()->value(), 10);
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:10");
}

// While live, the slider stands on its last step and the date field is disabled and reads "Live".
// Moving the slider off or onto that step turns the switch, and turning the switch on moves the
// slider there.
TEST_F(TuningPopup, OpenedLiveTheSliderAndTheSwitchMoveEachOther)
{
    auto o = options();
    o.live_available = true;
    o.live_active = true;
    auto* dialog = open(o);
    EXPECT_EQ(w.in_front<QWidget>("live_box")->width(), 150);
    ASSERT_NE(live_switch(), nullptr);
    EXPECT_TRUE(live_switch()->isChecked());
    EXPECT_EQ(slider()->value(), 30);
    EXPECT_EQ(field("date")->text(), "Live");
    EXPECT_FALSE(field("date")->isEnabled());
    w.window.grab().save(artefact_path("manual_tuning_live.png"));

    // off the last step: the switch goes off and the moment shows
    slider()->setValue(29);
    EXPECT_FALSE(live_switch()->isChecked());
    EXPECT_FALSE(dialog->live());
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:29");
    EXPECT_TRUE(field("date")->isEnabled());
    slider()->setValue(30);
    EXPECT_TRUE(live_switch()->isChecked());
    EXPECT_EQ(field("date")->text(), "Live");

    // the switch turned off leaves the slider on its last step
    live_switch()->click();
    EXPECT_EQ(slider()->value(), 30);
    EXPECT_FALSE(dialog->live());
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:30");
    // turned on from another step, the slider goes to the last one
    slider()->setValue(3);
    live_switch()->click();
    EXPECT_EQ(slider()->value(), 30);
    EXPECT_TRUE(dialog->live());
    play();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data.frequency_khz, 1370.0);
    // A live answer still carries a moment, that of the last step.
    EXPECT_EQ(answers[0].data.date, kTen + 30min);
    EXPECT_TRUE(answers[0].data.live);
}

// The last step with the switch off means the end of the recording. Its date equals that of a live
// answer, so the live flag alone tells them apart.
TEST_F(TuningPopup, TheLiveSwitchTurnedOffOnTheLastStepPlaysTheRecording)
{
    auto o = options();
    o.live_available = true;
    o.live_active = true;
    open(o);
    live_switch()->click();
    play();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data.date, kTen + 30min);
    EXPECT_FALSE(answers[0].data.live);
}

// An available capture brings the switch into the dialog, but the switch starts off and the slider
// follows the given moment.
TEST_F(TuningPopup, WithALiveCaptureNotHeardLiveTheDialogOpensOnTheMoment)
{
    auto o = options();
    o.live_available = true;
    auto* dialog = open(o);
    EXPECT_FALSE(live_switch()->isChecked());
    EXPECT_FALSE(dialog->live());
    EXPECT_EQ(slider()->value(), 10);
    EXPECT_EQ(field("date")->text(), "2024-03-05 10:10");
}
