// The window's answers to the log editor: SNR and exact frequency at the
// player's position, calibration digits, frequency accuracy, the recording
// folder and the RX QTH name, and the editor they fill, offscreen with the
// fixture's document (carriers at 970, 1000 and 1020 kHz, 80 s) on screen.
#include "base/helpers_dates.h"
#include "base/import_constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "held_room.h"
#include "logbook/logbook_container.h"
#include "panels/log_widget.h"
#include "player/player_controller.h"
#include "stations/qth_container.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using namespace std::chrono_literals;
using cm = import_constants::CalibrationMethod;

namespace {

struct LogAnswers : testing::Test {
    // Declared before the frame and so destroyed after it: the folder with the document's copy is
    // still there while the window goes.
    QTemporaryDir dir;
    Frame f;
    LogAnswers() { start_with(f, copy_of_document(fs::path(dir.path().toStdString()))); }
    ~LogAnswers() override
    {
        f.window->close();
        // Time passes here only by advance(), so work the closing leaves for a little later gets
        // its turn before the frame is destroyed.
        f.clock.advance(0.2);
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    coordinates::Coordinates::Date begin() { return *w().dc->date_begin; }
    // Two kinds of missing answer have to be told apart in the tests: null and the empty string.
    // Without a value a command is asked plainly; some commands take one as a flag or as something
    // to store.
    json_value::Json ask(const std::string& command, const json_value::Json& value = nullptr)
    {
        return w().log_widget_callback(command, value);
    }
    // A new log's editor whose save waits for its recording's copy, held
    // at the room check by `room`; the logbook empty, "Home" the one RX QTH.
    QPointer<log_widget::LogWidget> save_waiting_for_its_copy(HeldRoom& room)
    {
        auto& book = logbook_container::get_logbook_container();
        book.load_log_list(osapi_directories::get_logbook_path());
        auto& qths = qth_container::get_qth_container();
        auto home = qths.get_new_entry();
        home.name = "Home";
        // Replaces the whole list, because the container is shared by the process and may hold
        // entries of an earlier test. Tests that use this helper empty it again at their end.
        qths.qth_list = {home};
        w().dc->qth_name = "Home";
        const fs::path take = fs::path(dir.path().toStdString()) / "take.wav";
        // The length of 12 is given because the literal contains zero bytes; without it the string
        // would end after "RIFF". With "take" the file has 16 bytes. The unnamed stream closes at
        // the end of the statement, so the file is complete before the editor is given it.
        std::ofstream(take) << std::string("RIFF\0\0\0\0WAVE", 12) + "take";
        log_entry::LogEntry typed;
        typed.frequency_khz = 999.5;
        typed.date = begin();
        w().show_log_widget(typed, false, true);
        QPointer<log_widget::LogWidget> editor = w()._log_widget.data();
        // A fatal gtest assertion cannot be used in a function that returns a value, so the null
        // pointer is handed back and the caller asserts on it.
        if (!editor)
            return editor;
        editor->ti_station->setText("Radio Mille");
        editor->on_dialog_file_browser(take.string());
        // Has to be in place before the click, as the save started there asks this reader for the
        // room.
        editor->room_reader = room.reader();
        editor->btn_save->click();
        // On return the save is known to have reached the room check, so it stays pending until
        // the test calls release(), whatever the speed of the machine.
        room.wait_until_asked();
        return editor;
    }
};

TEST_F(LogAnswers, SnrIsTheRowsSignalLessNoiseAtThePlayersChannel)
{
    EXPECT_EQ(ask("get_snr"), "");  // no position
    w().move_player_to(1000, begin() + 20s);
    const auto index = w().analysis_interface_regular->get_slot_index(1000);
    const auto* row = w().analysis_interface_regular->get_dataset_bydate(begin() + 20s);
    // Either lookup may come back empty, and both results are dereferenced next.
    ASSERT_TRUE(index && row);
    const double snr = double(row->signal[*index]) - double(row->noise[*index]);
    // Rules out a zero difference, which a default answer of zero would match by accident.
    EXPECT_NE(snr, 0.0);
    EXPECT_DOUBLE_EQ(w().get_current_snr_db(), snr);
    // The answer is rounded to the nearest whole number, with halves going to the even one in the
    // default rounding mode: 12.7 gives "13" and 12.5 gives "12". The cast by itself would cut
    // 12.7 down to 12.
    EXPECT_EQ(ask("get_snr"), fmt::format("{}", static_cast<long long>(std::nearbyint(snr))));
    w().player->halt();
}

TEST_F(LogAnswers, CalibrationDigitsAndFrequencyAccuracy)
{
    struct Case {
        const char* method;
        bool have_calibration;
        const char* compensation;
        // Either "AUTO", which leaves the accuracy to the method and the compensation, or a number
        // in Hz written as text.
        json_value::Json tolerance;
        // Expected decimals of a frequency in kHz: three resolve 1 Hz, four resolve 0.1 Hz.
        int digits;
        double accuracy_hz;
    };
    // Neighbouring rows differ in few inputs to show what each one decides. For KNOWN_1,
    // have_calibration raises the digits from 3 to 4 and leaves the accuracy at 0.1 Hz. For
    // PASSIVE, the compensation moves the accuracy from 2 to 4 Hz, and the last row's "1.25"
    // overrides both.
    const Case cases[] = {
        {cm::SDR_HW, false, "OFF", "AUTO", 4, 0.1},
        {cm::MANUAL, false, "MANUAL", "AUTO", 4, 1.0},
        {cm::KNOWN_1, false, "FILE", "AUTO", 3, 0.1},
        {cm::KNOWN_1, true, "FILE", "AUTO", 4, 0.1},
        {cm::PASSIVE_10K, false, "FILE", "AUTO", 3, 2.0},
        {cm::OFF, false, "FILE", "AUTO", 3, 1.0},
        {cm::OFF, false, "OFF", "AUTO", 3, 2.0},
        {cm::PASSIVE, false, "BUILTIN", "AUTO", 3, 2.0},
        {cm::PASSIVE, false, "OTHER", "AUTO", 3, 4.0},
        {cm::PASSIVE, false, "BUILTIN", "1.25", 3, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.compensation);
        // Each turn sets all four inputs, so no row depends on what the one before it left behind.
        w().dc->calibration.calibration_method = c.method;
        w().dc->have_calibration = c.have_calibration;
        w().sdr_sampling_rate_offset_compensation = c.compensation;
        preferences::set_pref("database", "frequency_match_tolerance", c.tolerance);
        EXPECT_EQ(w().get_calibration_method_digits(), c.digits);
        EXPECT_DOUBLE_EQ(w().get_current_frequency_accuracy_hz(), c.accuracy_hz);
    }
}

TEST_F(LogAnswers, ExactFrequencyFollowsCalibrationAndPreference)
{
    EXPECT_EQ(ask("get_frequency_khz_exact"), nullptr);  // no position
    w().move_player_to(970, begin() + 20s);
    // The expected value is built from the player's own offset. With 3.2 Hz it would be (970000 +
    // 3.2) / 1000 = 970.0032 kHz, given as "970.003" with three digits and "970.0032" with four.
    const double offset_hz = w().player->get_carrier_offset_hz();
    const double khz = (970 * 1000 + offset_hz) / 1000;

    w().dc->calibration.calibration_method = cm::OFF;
    preferences::set_pref("log", "enable_exact_frequency", true);
    // The preference is on, yet a calibration good for three digits withholds the frequency.
    // Passing true asks for it regardless and gets it with those three digits.
    EXPECT_EQ(ask("get_frequency_khz_exact"), "");
    EXPECT_EQ(ask("get_frequency_khz_exact", true), fmt::format("{:.3f}", khz));

    w().dc->calibration.calibration_method = cm::SDR_HW;
    EXPECT_EQ(ask("get_frequency_khz_exact"), fmt::format("{:.4f}", khz));
    preferences::set_pref("log", "enable_exact_frequency", false);
    // The other condition by itself: four digits are available but the preference is off, and true
    // again overrides the refusal.
    EXPECT_EQ(ask("get_frequency_khz_exact"), "");
    EXPECT_EQ(ask("get_frequency_khz_exact", true), fmt::format("{:.4f}", khz));
    w().player->halt();
}

TEST_F(LogAnswers, ANewLogAtThePlayerTakesItsAnswersAManualOneDoesNot)
{
    w().show_log_widget();  // no position: nothing
    EXPECT_EQ(w()._log_widget, nullptr);
    w().move_player_to(1000, begin() + 20s);
    // This method gives four digits, which together with the preference makes the exact frequency
    // a real text; otherwise the comparison with the editor's field would be between empty
    // strings.
    w().dc->calibration.calibration_method = cm::SDR_HW;
    preferences::set_pref("log", "enable_exact_frequency", true);
    const std::string exact = ask("get_frequency_khz_exact").get<std::string>();
    const std::string snr = ask("get_snr").get<std::string>();
    w().show_log_widget();
    ASSERT_NE(w()._log_widget, nullptr);
    // A QPointer turns null when its widget is deleted, which is how the replacement of this
    // editor is detected further down.
    QPointer<log_widget::LogWidget> first = w()._log_widget.data();
    EXPECT_EQ(first->title, " New Log for 1000 kHz");
    EXPECT_EQ(first->log_entry.frequency_khz, 1000);
    EXPECT_EQ(first->ti_exact_frequency->text().toStdString(), exact);
    EXPECT_EQ(first->ti_snr->text().toStdString(), snr);
    EXPECT_EQ(first->ti_date->text().toStdString(), helpers::date_to_string_m(begin() + 20s));
    EXPECT_TRUE(first->allow_send_exact_frequency_upload);  // four digits
    EXPECT_EQ(first->parentWidget()->objectName(), "log_floater");

    // a log prefilled elsewhere (the Database panel's) is completed from the player too
    log_entry::LogEntry prefilled;
    prefilled.frequency_khz = 1000;
    prefilled.station = "Radio Mille";
    // The entry has neither a date nor an SNR. The last argument is left at its default, so this
    // is not manual mode and the player supplies what is missing.
    w().show_log_widget(prefilled, false);
    f.clock.advance(0.1);
    // A widget released with deleteLater() goes when its DeferredDelete event is handled. Sending
    // these events here does that without returning to an event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);  // one editor at a time
    EXPECT_EQ(w()._log_widget->ti_station->text(), "Radio Mille");
    EXPECT_EQ(w()._log_widget->ti_snr->text().toStdString(), snr);

    // manual mode keeps its frequency and date and asks nothing of the player
    log_entry::LogEntry typed;
    typed.frequency_khz = 999.5;
    typed.date = begin();
    w().dc->calibration.calibration_method = cm::OFF;
    w().show_log_widget(typed, false, true);
    // The fraction is kept in the title, while a whole frequency such as 1000 appears without
    // decimals.
    EXPECT_EQ(w()._log_widget->title, " New Log for 999.5 kHz");
    EXPECT_EQ(w()._log_widget->ti_snr->text(), "");
    EXPECT_EQ(w()._log_widget->ti_exact_frequency->text(), "");
    EXPECT_EQ(w()._log_widget->ti_date->text().toStdString(), helpers::date_to_string_m(begin()));
    // Calibration is OFF, which gives three digits, so the exact frequency may not be uploaded.
    EXPECT_FALSE(w()._log_widget->allow_send_exact_frequency_upload);
    w()._log_widget->btn_discard->click();
    EXPECT_EQ(w()._log_widget, nullptr);
    w().player->halt();
}

// A code of 10 000 characters: the refusal opens at once within the window,
// Return closes it, and the editor is there with what was typed.
TEST_F(LogAnswers, AHugeCodeIsRefusedInABoxThatReturnClosesAndTheLogStays)
{
    w().move_player_to(1000, begin() + 20s);
    w().show_log_widget();
    ASSERT_NE(w()._log_widget, nullptr);
    QPointer<log_widget::LogWidget> editor = w()._log_widget.data();
    // The key press below goes to the focus widget, and keyboard focus needs an active window.
    QApplication::setActiveWindow(&w());
    const QString code(10'000, QLatin1Char('x'));
    editor->ti_station->setText("Radio Mille");
    editor->ti_language_alpha3t->setText(code);
    editor->btn_save->click();
    ASSERT_NE(f.front(), nullptr);
    EXPECT_EQ(f.front()->title(), "Error");
    EXPECT_LE(f.front()->popup_size().height(), w().height());
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);  // to the focus widget
    EXPECT_EQ(f.front(), nullptr);
    // Gives a delayed closing of the editor time to happen, so that finding it afterwards means
    // the refusal really left it open.
    f.clock.advance(0.2);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->ti_language_alpha3t->text(), code);
    EXPECT_EQ(editor->ti_station->text(), "Radio Mille");
    w().player->halt();
}

// An editor whose save waits for its recording's copy is not replaced by
// another log meanwhile (the status line says why); it closes once saved.
TEST_F(LogAnswers, AnEditorWaitingForItsCopyStaysUntilItsSaveHasEnded)
{
    auto& book = logbook_container::get_logbook_container();
    HeldRoom room;
    const QPointer<log_widget::LogWidget> editor = save_waiting_for_its_copy(room);
    ASSERT_NE(editor, nullptr);

    log_entry::LogEntry other;
    other.frequency_khz = 1020;
    other.station = "Other";
    w().show_log_widget(other, false, true);
    // The same widget and not merely some editor: the call was refused without rebuilding it.
    EXPECT_EQ(w()._log_widget.data(), editor.data());
    EXPECT_EQ(f.status_info(), "The log editor is still saving: its recording is being copied.");

    room.release();
    // The copy does not run on the manual clock, so its end is waited for instead of being reached
    // by one advance.
    ASSERT_TRUE(f.run_until([&] { return w()._log_widget == nullptr; }));
    // Exactly one log: the refused one was not stored on the side.
    ASSERT_EQ(book.snapshot()->size(), 1u);
    // The log keeps the bare file name. The file itself is expected in the recordings folder, not
    // where it was picked.
    EXPECT_EQ(book.snapshot()->entries()[0]->recording, "take.wav");
    EXPECT_TRUE(fs::exists(osapi_directories::get_logbook_recordings_path() / "take.wav"));
    // The same request that was refused above now opens an editor, so the refusal ended with the
    // save.
    w().show_log_widget(other, false, true);
    EXPECT_NE(w()._log_widget, nullptr);
    qth_container::get_qth_container().qth_list.clear();
}

// Closing the window while a log's recording is copied asks first: Cancel
// leaves the copy running; "Stop copy and close" stops it, its temporary
// gone at once and its log not stored, and then the window closes.
TEST_F(LogAnswers, ClosingWhileALogsRecordingIsCopiedAsksAndStopsTheCopy)
{
    auto& book = logbook_container::get_logbook_container();
    HeldRoom room;
    ASSERT_NE(save_waiting_for_its_copy(room), nullptr);

    w().close();
    EXPECT_EQ(f.front_title(), "Copy Running");
    ASSERT_TRUE(f.press_front("Cancel"));
    EXPECT_TRUE(w().isVisible());
    // Cancel has to undo the closing state as well, so that the second close() asks again.
    EXPECT_FALSE(w()._closing);
    EXPECT_EQ(logbook_recordings::copies_running(), 1u);
    w().close();
    EXPECT_EQ(f.front_title(), "Copy Running");
    ASSERT_TRUE(f.press_front("Stop copy and close"));
    // The copy is held at the room check and can act on the stop once it is let go, so the release
    // comes after the button.
    room.release();
    ASSERT_TRUE(f.run_until([&] { return !w().isVisible(); }));
    EXPECT_EQ(logbook_recordings::copies_running(), 0u);
    EXPECT_TRUE(book.snapshot()->empty());
    // An empty folder covers both cases: neither the finished recording nor a partly written file
    // is left.
    EXPECT_TRUE(fs::is_empty(osapi_directories::get_logbook_recordings_path()));
    qth_container::get_qth_container().qth_list.clear();
}

// A termination asks nobody: the copy is stopped and the window closes.
TEST_F(LogAnswers, ATerminationDuringALogsRecordingCopyStopsItWithoutAQuestion)
{
    HeldRoom room;
    ASSERT_NE(save_waiting_for_its_copy(room), nullptr);
    w().on_termination_request();
    // Checked while the copy is still held, the moment at which an ordinary close would have
    // asked.
    EXPECT_NE(f.front_title(), "Copy Running");
    room.release();
    ASSERT_TRUE(f.run_until([&] { return !w().isVisible(); }));
    EXPECT_TRUE(logbook_container::get_logbook_container().snapshot()->empty());
    EXPECT_TRUE(fs::is_empty(osapi_directories::get_logbook_recordings_path()));
    // The location list belongs to the process, so "Home" would otherwise be found by the next
    // test.
    qth_container::get_qth_container().qth_list.clear();
}

TEST_F(LogAnswers, RecordingFolderAndRxQthName)
{
    EXPECT_EQ(ask("get_recording_path"), w().analysis_dir());
    // Both preferences matter: the first selects the source of the folder, the second holds it.
    // The path is handed back as it was set, although this test creates no such folder.
    preferences::set_pref("recorder", "path_selection", "User Path");
    preferences::set_pref("recorder", "user_path", "/data/audio");
    EXPECT_EQ(ask("get_recording_path"), "/data/audio");

    w().dc->qth_name = "Home";
    EXPECT_EQ(ask("log_rx_qth_name"), "Home");
    // With a value the command stores the name and answers with the new one; without a value it
    // reads, as in the line before.
    EXPECT_EQ(ask("log_rx_qth_name", "Club"), "Club");
    EXPECT_EQ(w().dc->qth_name, "Club");
    EXPECT_EQ(ask("get_phasing"), nullptr);  // one I/Q channel
    // An unknown command is answered with null and does not throw.
    EXPECT_EQ(ask("no such command"), nullptr);
}

} // namespace
