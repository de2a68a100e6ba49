// The CAT serial output fed by the window's poll, offscreen on the manual
// clock with the fixture's document (carriers at 970, 1000 and 1020 kHz) on
// screen and the port on a pseudo-terminal.
#include "analysis/data_container.h"
#include "base/preferences.h"
#include "overview/analysis_interface.h"
#include "player/cat_serial_port.h"
#include "player/dialog_setup_aux.h"
#include "player/player_controller.h"
#include "window/cat_controller.h"
#include "window/dialog_setup.h"

#include "pseudo_terminal.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fmt/chrono.h>
#include <fmt/format.h>

namespace fs = std::filesystem;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Date = coordinates::Coordinates::Date;
using namespace std::chrono_literals;

namespace {

// Fixture that reads the CAT output from the far end of a pseudo-terminal. A test sets mode and
// port name, starts the window, moves the player and then reads what a tick() sent. Mode, port
// name and the open port belong to the process and not to the window, so the destructor has to put
// them back.
struct CatInWindow : testing::Test {
    QTemporaryDir dir;
    // Its initialiser uses dir, so dir must stay declared above it; the frame comes last and is
    // destroyed before the terminal and the folder.
    fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Pty pty;
    Frame f;

    void start(const std::string& mode)
    {
        // Preferences come first: the port is opened from them while the window starts, with no
        // configure() call here.
        preferences::set_pref("interface", "cat_serial_port_mode", mode);
        preferences::set_pref("interface", "cat_serial_port_name", pty.name());
        start_with(f, doc);
    }
    ~CatInWindow() override
    {
        // The window closes before the port is reconfigured, so no poll runs in between; the OFF
        // mode then leaves the port closed for the next test.
        f.window->close();
        f.clock.advance(0.2);
        preferences::set_pref("interface", "cat_serial_port_mode", "OFF");
        cat_serial_port::configure();
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    Date begin() { return *w().dc->date_begin; }
    std::string tick()
    {
        // Advances by one poll period and returns what reached the terminal, empty if the poll
        // sent nothing.
        f.clock.advance(cat_controller::kPollSeconds);
        return pty.read();
    }
    data_container::AnalysisData& row_at(Date date)
    {
        // The lookup yields a const row; the cast lets a test change levels in memory. A date
        // without a row would be dereferenced as null, so pass one inside the recording.
        return const_cast<data_container::AnalysisData&>(*w().analysis_interface_regular->get_dataset_bydate(date));
    }
};

} // namespace

TEST_F(CatInWindow, EachTickSendsThePlayerPositionAndTheLevelOfItsChannelAndRow)
{
    ASSERT_TRUE(pty.ok());
    start("RadioLog");
    ASSERT_TRUE(cat_serial_port::is_port_enabled());
    const Date date = begin() + 40s;
    w().move_player_to(1000, date);
    // Halted so that the position, and with it the time in the IT line, stays put between ticks.
    w().player->halt();
    const auto slot = w().analysis_interface_regular->get_slot_index(1000);
    ASSERT_TRUE(slot);
    ASSERT_LT(*slot, row_at(date).signal.size());
    // The level is cut, not rounded, and padded to four places: 37.9 is sent as "IS  37;".
    row_at(date).signal[*slot] = 37.9f;
    const auto second = std::chrono::floor<std::chrono::seconds>(*w().coordinates_player.date());
    const std::string it = fmt::format("IT{:%Y%m%d_%H%M%S};", second);
    // Whole hertz in twelve digits: with an offset of 0.3 Hz, 1000000.3 becomes "IX000001000000;".
    const double exact = std::nearbyint(1000e3 + w().player->get_carrier_offset_hz());
    const std::string ix = fmt::format("IX{:012.0f};", exact);
    // The eleven digits after IF are the frequency in Hz, 00001000000 for 1000 kHz.
    EXPECT_EQ(tick(), "IF00001000000000000000000000050000000;" + it + "IS  37;" + ix);
    EXPECT_EQ(tick(), "");  // nothing changed

    // a level that is no number, or a row shorter than the slot: no IS line
    for (const bool shorten : {false, true}) {
        // The NaN round has to come first: the second one cuts the row to *slot entries, after
        // which index *slot no longer exists.
        auto& row = row_at(date);
        if (shorten)
            row.signal.resize(*slot);
        else
            row.signal[*slot] = NAN;
        // Makes the output send its lines again although nothing changed; they may be spread over
        // several ticks, so four are collected.
        pty.write("AI1;");
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += tick();
        EXPECT_EQ(out, "IF00001000000000000000000000050000000;" + ix) << shorten;
    }
}

TEST_F(CatInWindow, TheSetupEventReopensThePortWithTheStoredModeAndTheCloseEndsThePoll)
{
    ASSERT_TRUE(pty.ok());
    start("OFF");
    EXPECT_FALSE(cat_serial_port::is_port_enabled());
    w().move_player_to(970, begin() + 10s);
    w().player->halt();
    EXPECT_EQ(tick(), "");
    // Changing the preference alone does not open the port; the event on the next line does. In
    // this mode the tick brings the IF line and none of the IT, IS or IX lines.
    preferences::set_pref("interface", "cat_serial_port_mode", "R-5000");
    w().setup_dialog_callback("on_cat_comport_changed", preferences::Value(pty.name()));
    EXPECT_TRUE(cat_serial_port::is_port_enabled());
    EXPECT_EQ(tick(), "IF00000970000000000000000000050000000;");
    pty.write("AI1;");
    w().close();
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += tick();
    EXPECT_EQ(out, "");  // no poll after the close, although the port stays open
}

// The Setup page "Auxiliary Outputs" as the user meets it: whichever of the
// port and the mode is set last, the output starts at once.
TEST_F(CatInWindow, TheSetupPageStartsTheOutputWhenTheModeOrThePortIsSetLast)
{
    ASSERT_TRUE(pty.ok());
    start("OFF");
    for (const bool mode_last : {true, false}) {
        // Each round begins with neither mode nor port, applied by configure(), so the second does
        // not inherit the port of the first.
        preferences::set_pref("interface", "cat_serial_port_mode", "OFF");
        preferences::set_pref("interface", "cat_serial_port_name", "");
        cat_serial_port::configure();
        w().move_player_to(970, begin() + 10s);
        w().player->halt();
        ASSERT_FALSE(cat_serial_port::is_port_enabled());

        w().widgets().button_setup->click();
        const auto& kind = dialog_setup::detail::SetupDialog::kind();
        ASSERT_TRUE(kind.popup);
        auto* dialog = static_cast<dialog_panel_base::PanelDialog*>(kind.popup->content());
        for (auto* button : dialog->button_list())
            if (button->text() == "Auxiliary Outputs")
                QTest::mouseClick(button, Qt::LeftButton);
        auto* page = dynamic_cast<dialog_setup_aux::detail::DialogSetupAux*>(dialog->current_panel());
        ASSERT_NE(page, nullptr);
        const auto set_port = [&] {
            // setText() does not count as finished editing; the focus-out event sent by hand is
            // what makes the field hand over its text, as when the user leaves it.
            page->ids.ti_cat_comport->setText(QString::fromStdString(pty.name()));
            QFocusEvent out(QEvent::FocusOut);
            QApplication::sendEvent(page->ids.ti_cat_comport, &out);
        };
        if (mode_last) {
            set_port();
            EXPECT_FALSE(cat_serial_port::is_port_enabled());  // the mode is still OFF
            page->ids.button_cat_radiolog->click();
        } else {
            page->ids.button_cat_r5000->click();
            EXPECT_FALSE(cat_serial_port::is_port_enabled());  // no port yet
            set_port();
        }
        EXPECT_TRUE(cat_serial_port::is_port_enabled()) << mode_last;
        // Compares the beginning because the RadioLog round adds further lines after the IF line,
        // while the R-5000 round does not.
        EXPECT_TRUE(tick().starts_with("IF00000970000000000000000000050000000;")) << mode_last;
        page->ids.button_cat_off->click();
        EXPECT_FALSE(cat_serial_port::is_port_enabled()) << mode_last;
        kind.popup->dismiss();
        f.clock.advance(0.5);
    }
}

TEST_F(CatInWindow, AMissingPortIsToldAtStartUp)
{
    // Set before the start, which is when the port is opened. The steps of start() are not used,
    // since it would enter the pseudo-terminal's name.
    preferences::set_pref("interface", "cat_serial_port_mode", "R-5000");
    preferences::set_pref("interface", "cat_serial_port_name", "/dev/ttyNONE");
    f.app.set_load_file(doc.string());
    f.start_up();
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    f.clock.advance(1.5);  // the start-up popup has gone
    EXPECT_EQ(f.front_title(), "Serial Port Error");
    EXPECT_EQ(f.front_text(), "Could not open serial port /dev/ttyNONE (error 1)");
    EXPECT_FALSE(cat_serial_port::is_port_enabled());
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr);
}
