// The SDR sampling rate offset compensation popup: its mode buttons, the
// manual value check, and the commands it sends to the window's handler.
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"

#include "ui/query_dialog.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <thread>

namespace {

namespace dc = dialog_sdr_sampling_rate_offset_compensation;

// The rows come in the fixed order OFF, FILE, BUILTIN, MANUAL, and callers index them by place.
// The table expects the FILE row to follow the stored text and the BUILTIN row to follow
// passive_possible, while OFF and MANUAL read the same in each case.
TEST(CompensationModes, FileAndBuiltinButtons)
{
    const struct {
        std::optional<std::string> stored;
        bool passive_possible;
        const char* file_text;
        // The FILE row is disabled when the file offers no values to apply: nothing stored, "OFF",
        // or "SDR_HW".
        bool file_disabled;
        const char* builtin_text;
        bool builtin_disabled;
    } cases[] = {
        {std::nullopt, true, "Use stored Compensation: (not available)", true, "Ostrela built-in passive compensation",
         false},
        {"OFF", true, "Use stored Compensation: (not available)", true, "Ostrela built-in passive compensation", false},
        {"SDR_HW", true, "Compensation by SDR hardware", true, "Ostrela built-in passive compensation", false},
        {"Known_2", false, "Use Import Compensation: (Two known frequencies)", false,
         "Ostrela built-in passive compensation (MW only)", true},
        {"CSV", true, "Use Import Compensation: (Pelkora generated)", false, "Ostrela built-in passive compensation",
         false},
        {"known_2", true, "Use Import Compensation: (\?\?\?)", false, "Ostrela built-in passive compensation", false},
    };
    for (const auto& c : cases) {
        const auto rows = dc::mode_buttons(c.stored, c.passive_possible);
        EXPECT_EQ(rows[0].mode, "OFF");
        EXPECT_EQ(rows[0].text, "No Compensation");
        EXPECT_EQ(rows[1].mode, "FILE");
        EXPECT_EQ(rows[1].text, c.file_text);
        EXPECT_EQ(rows[1].disabled, c.file_disabled);
        EXPECT_EQ(rows[2].mode, "BUILTIN");
        EXPECT_EQ(rows[2].text, c.builtin_text);
        EXPECT_EQ(rows[2].disabled, c.builtin_disabled);
        EXPECT_EQ(rows[3].mode, "MANUAL");
        EXPECT_EQ(rows[3].text, "Manual compensation");
        EXPECT_FALSE(rows[3].disabled);
    }
}

// This pins the order of checks in manual_values: the absolute text is converted, then the linear
// one, and the ranges are looked at after both. So "900" with "y" complains about the linear text,
// although 900 is out of range as well.
TEST(CompensationModes, ManualValues)
{
    // The lower bound is excluded and the upper one allowed: 500 passes as absolute offset, -500
    // fails for either value, and -499.9999 passes as linear. Blanks around a number and exponents
    // are accepted, a decimal comma is not. "nan" and "inf" do convert, so it is the range check
    // that has to reject them.
    const struct {
        const char* abs;
        const char* lin;
        const char* message;  // none: accepted
    } cases[] = {
        {"500", "-499.9999", nullptr},
        {" 1e2 ", "0", nullptr},
        {"-500", "0", "Absolute offset is out of range"},
        {"0", "-500", "Linear offset is out of range"},
        {"1,5", "0", "Absolute offset is not a floating point number"},
        {"0", "1,5", "Linear offset is not a floating point number"},
        {"x", "y", "Absolute offset is not a floating point number"},
        {"900", "y", "Linear offset is not a floating point number"},  // both converted before the ranges
        {"nan", "0", "Absolute offset is out of range"},
        {"0", "inf", "Linear offset is out of range"},
    };
    for (const auto& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(dc::manual_values(c.abs, c.lin)) << c.abs;
            continue;
        }
        // Getting past the call without an exception is the failure here. ADD_FAILURE records it
        // without leaving the loop, so the remaining cases still run.
        try {
            dc::manual_values(c.abs, c.lin);
            ADD_FAILURE() << c.abs << " " << c.lin << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The window's side: the mode in force, the manual pair it keeps, and every call.
struct FakeWindow {
    std::string mode = "FILE";
    dc::Pair file_pair{12.3456, -0.1234};
    dc::Pair manual_pair{1.0, 2.0};
    std::vector<std::string> calls;

    // Answers as the window would, and logs each call as "command data", with "-" for an absent
    // part and " values" when a pair came along. The numbers are not logged; tests read them from
    // manual_pair.
    dc::Pair execute(const std::optional<std::string>& command, const std::optional<std::string>& data,
                     const std::optional<std::array<double, 2>>& values)
    {
        calls.push_back(command.value_or("-") + " " + data.value_or("-") + (values ? " values" : ""));
        // The absent command is what closing sends. It returns before mode is touched, so the mode
        // in force outlives the dialog.
        if (!command)
            return {0.0, 0.0};
        // A command must come with data, since the optional is read without a check.
        mode = *data;
        // The new pair is kept before the MANUAL answer below is given, so the dialog gets back
        // the values it has just sent. MANUAL without values answers with the pair kept from
        // before.
        if (mode == "MANUAL" && values)
            manual_pair = {(*values)[0], (*values)[1]};
        if (mode == "FILE")
            return file_pair;
        if (mode == "MANUAL")
            return manual_pair;
        // Two absent values stand for an estimate still to come, which the dialog shows as empty
        // boxes.
        if (mode == "BUILTIN")
            return {std::nullopt, std::nullopt};
        return {0.0, 0.0};
    }
};

class CompensationDialog : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Dismissing alone may leave the popup in place until its closing has run, so the clock is
        // moved on before front() is asked again.
        while (auto* box = host.front()) {
            box->dismiss();
            host.clock.advance(1);
        }
        query_dialog::set_parent(nullptr);
        // No event loop runs between tests, so objects handed to deleteLater are destroyed here,
        // while host and window still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The QPointer turns null once the dialog is destroyed, so a test can hold it past closing.
    // The default "Known_2" gives a usable FILE button, which matches the mode FakeWindow starts
    // in.
    QPointer<dc::DialogSdrClockCompensation> open(std::optional<std::string> stored = "Known_2")
    {
        return dc::show_dialog([this](const auto& c, const auto& d, const auto& v) { return window.execute(c, d, v); },
                               true, stored, window.mode);
    }
    // Reads the front popup as "title: text", or gives an empty string when no popup is open or it
    // holds no label.
    std::string message() const
    {
        auto* box = host.front();
        auto* label = box ? box->content()->findChild<QLabel*>() : nullptr;
        return label ? (box->title() + ": " + label->text()).toStdString() : "";
    }
    std::pair<QString, QString> boxes(const dc::DialogSdrClockCompensation& d) const
    {
        return {d.edit_offset_abs->text(), d.edit_offset_lin->text()};
    }

    HostWindow host;
    FakeWindow window;
};

// Opening presses the button of the window's current mode, which sends one command, and the answer
// to it fills the boxes. Values are shown with four decimals. In FILE mode they can be frozen but
// not edited.
TEST_F(CompensationDialog, OpeningPressesTheModeInForce)
{
    auto d = open();
    ASSERT_TRUE(d);
    EXPECT_EQ(host.front()->title(), "SDR Sampling Rate Offset Compensation");
    EXPECT_EQ(window.calls, std::vector<std::string>{"sdr_clock_compensation_execute FILE"});
    EXPECT_TRUE(d->buttons[1]->isChecked());
    EXPECT_EQ(boxes(*d), std::make_pair(QString("12.3456"), QString("-0.1234")));
    EXPECT_TRUE(d->edit_offset_abs->isReadOnly());
    EXPECT_FALSE(d->button_set->isEnabled());
    EXPECT_TRUE(d->button_freeze->isEnabled());

    d->buttons[0]->click();  // No Compensation
    EXPECT_EQ(boxes(*d), std::make_pair(QString("0.0000"), QString("0.0000")));
    EXPECT_FALSE(d->button_freeze->isEnabled());
    d->buttons[0]->click();  // pressed again: stays down, sent again
    EXPECT_TRUE(d->buttons[0]->isChecked());
    EXPECT_EQ(window.calls.back(), "sdr_clock_compensation_execute OFF");
    // One FILE call from opening and two OFF calls from the clicks.
    EXPECT_EQ(window.calls.size(), 3u);

    d->buttons[2]->click();  // the estimate has no values yet: empty boxes
    EXPECT_EQ(boxes(*d), std::make_pair(QString(), QString()));
    d->set_parameters({3.25, -1.0});  // the estimate arrives
    EXPECT_EQ(boxes(*d), std::make_pair(QString("3.2500"), QString("-1.0000")));
}

// Set converts and checks the text before anything is sent. In MANUAL the boxes are editable and
// Set is enabled from the start.
TEST_F(CompensationDialog, SetChecksTheTypedPair)
{
    window.mode = "MANUAL";
    auto d = open();
    EXPECT_FALSE(d->edit_offset_abs->isReadOnly());
    EXPECT_TRUE(d->button_set->isEnabled());
    d->edit_offset_abs->setText("1,5");
    d->button_set->click();
    EXPECT_EQ(message(), "Invalid Input: Absolute offset is not a floating point number");
    EXPECT_EQ(d->edit_offset_abs->text(), "1,5");  // kept as typed, nothing sent
    // The single call is the one made by opening.
    EXPECT_EQ(window.calls.size(), 1u);
    host.front()->dismiss();
    host.clock.advance(1);

    d->edit_offset_abs->setText("500");
    d->edit_offset_lin->setText("-7.123456");
    d->button_set->click();
    EXPECT_EQ(window.calls.back(), "sdr_clock_compensation_execute MANUAL values");
    // The window receives the number at full precision, while the box shows the answer rounded:
    // -7.123456 becomes -7.1235.
    EXPECT_EQ(window.manual_pair, (dc::Pair{500.0, -7.123456}));
    EXPECT_EQ(boxes(*d), std::make_pair(QString("500.0000"), QString("-7.1235")));
}

// Freeze takes the pair shown for FILE, sends it as MANUAL values and moves the pressed button
// along, so the window's former manual pair {1.0, 2.0} is replaced.
TEST_F(CompensationDialog, FreezeMakesTheStoredPairManual)
{
    auto d = open();
    d->button_freeze->click();
    EXPECT_TRUE(d->buttons[3]->isChecked());
    EXPECT_EQ(boxes(*d), std::make_pair(QString("12.3456"), QString("-0.1234")));
    EXPECT_TRUE(d->button_set->isEnabled());
    EXPECT_FALSE(d->button_freeze->isEnabled());
    EXPECT_EQ(window.mode, "MANUAL");
    EXPECT_EQ(window.manual_pair, (dc::Pair{12.3456, -0.1234}));
}

// Freeze passes the same range check as Set, and does so before the mode changes. With 600 from
// the file the FILE button stays down and nothing beyond the opening call is sent.
TEST_F(CompensationDialog, FreezeOfAPairOutOfRangeStaysInFile)
{
    window.file_pair = {600.0, 1.0};
    auto d = open();
    d->button_freeze->click();
    EXPECT_EQ(message(), "Invalid Input: Absolute offset is out of range");
    EXPECT_TRUE(d->buttons[1]->isChecked());
    EXPECT_EQ(window.mode, "FILE");
    EXPECT_EQ(window.manual_pair, (dc::Pair{1.0, 2.0}));
    EXPECT_EQ(window.calls.size(), 1u);
}

TEST_F(CompensationDialog, CloseAndEscapeSendTheAbsentCommand)
{
    for (const bool escape : {false, true}) {
        // The mode needs no reset between the two passes, because the absent command leaves it at
        // FILE.
        window.calls.clear();
        auto d = open();
        if (escape) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // The key goes to the host window, not to the dialog, so the popup host has to pass it
            // on.
            QApplication::sendEvent(&host.window, &key);
        } else {
            d->findChild<QPushButton*>("button_close")->click();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(host.front(), nullptr);
        EXPECT_EQ(window.calls, (std::vector<std::string>{"sdr_clock_compensation_execute FILE", "- -"}));
        EXPECT_EQ(window.mode, "FILE");
    }
}

// A mode without a button leaves everything unpressed, and with no mode chosen neither Set nor
// Freeze has anything to act on.
TEST_F(CompensationDialog, OpeningWithAModeOfNoButtonSendsNothing)
{
    window.mode = "SOMETHING";
    auto d = open();
    EXPECT_TRUE(window.calls.empty());
    for (auto* b : d->buttons)
        EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(d->button_set->isEnabled());
    EXPECT_FALSE(d->button_freeze->isEnabled());
}

TEST_F(CompensationDialog, EstimateRunsBehindAProgressPopup)
{
    auto analysis = std::make_shared<data_container::DataContainer>();  // no files: nothing to measure
    std::optional<sdr_clock_calibration::Result> answer;
    dc::calibrate_builtin_in_background(analysis, [&](const auto& r) { answer = r; });
    // The work runs on real time while its answer is delivered through the host's clock, so each
    // round does both. The loop ends at the answer, or after 500 rounds of at least 2 ms, about a
    // second.
    for (int i = 0; i < 500 && !answer; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        host.clock.advance(0.01);
    }
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(message(), "Calibration Error: Not enough data available for calibration");
    EXPECT_EQ(host.host->popups().size(), 1u);  // the progress popup is gone

    // a receiver gone before the answer: nothing is called, the popup still closes
    auto gone = std::make_unique<QObject>();
    bool called = false;
    dc::calibrate_builtin_in_background(analysis, [&](const auto&) { called = true; }, gone.get());
    // The receiver is destroyed before the clock moves again, so the answer can only arrive after
    // it has gone.
    gone.reset();
    // A call that must not happen gives no signal to wait for, so this runs its full 100 rounds.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        host.clock.advance(0.01);
    }
    EXPECT_FALSE(called);
    // The one popup left is the error box of the first run: the second progress popup has closed
    // and added no box.
    EXPECT_EQ(host.host->popups().size(), 1u);
}

}  // namespace
