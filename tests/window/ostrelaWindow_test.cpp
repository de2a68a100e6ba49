/*
 * Runs the application through its own event loop and checks how it starts, ends and answers its
 * buttons and keys. Each app is handed a radio before run(), which blocks until the window closes
 * or an error leaves it as an exception. Actions meant for a running window are therefore put on
 * timers beforehand, while other tests let the nostart option close the window and then drive it,
 * since it outlives run(). Popups are read from the window's popup host, where the frontmost one
 * is the one in use. Pages opened outside the program are caught by a script named xdg-open,
 * placed first on the PATH.
 */
#include "base/perf.h"
#include "runtime/background_task_scheduler.h"
#include "window/dialog_more_options.h"
#include "runtime/clock.h"
#include "runtime/multiprocessing_pool.h"
#include "base/osapi_directories.h"
#include "ui/gui_popup.h"
#include "ui/query_dialog.h"
#include "base/preferences.h"
#include "base/version.h"
#include "ui/gui_widgets.h"
#include "radio/ostrelaRadio.h"
#include "window/ostrelaWindow.h"

#include "../temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>

#include <stdexcept>
#include <string>

using ostrelaWindow::OstrelaApp;

namespace {
// The application run with --nostart: its window has closed at its first
// layout and is there to be driven.
struct ClosedApp {
    // Declared before the app, which keeps a pointer to it, so the radio is destroyed last.
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    ClosedApp()
    {
        app.set_radio(&radio);
        app.set_option_nostart(true);
        app.run();
    }
    // Valid because the constructor has been through run(), which makes the window; before that
    // the pointer is null.
    ostrelaWindow::OstrelaWindow& window() { return *app.main_window; }
};
} // namespace

TEST(OstrelaApp, StartsEmptyAndShowsNothingUntilRun)
{
    OstrelaApp app;
    EXPECT_EQ(app.main_window, nullptr);
    EXPECT_FALSE(app.load_file_path);
    EXPECT_FALSE(app.import_option);
    EXPECT_FALSE(app.option_nostart);
    EXPECT_EQ(app.radio, nullptr);
    // The window is made by run() and not by the constructor, so no widget exists yet.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    ostrelaRadio::ostrelaRadio radio;
    // Without a run() these calls show just that the setters keep what they are given.
    app.set_load_file("/a/b.orl");
    app.set_import_option(std::vector<std::string>{"/r1.wav", "/r2.wav"});
    app.set_radio(&radio);
    EXPECT_EQ(app.load_file_path, "/a/b.orl");
    EXPECT_EQ(app.import_option->size(), 2u);
    EXPECT_EQ(app.radio, &radio);
}

TEST(OstrelaApp, NoStartClosesTheWindowAtItsFirstLayout)
{
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    app.set_option_nostart(true);
    bool shown = false;
    // runs before the window closes itself
    QTimer::singleShot(0, [&] { shown = app.main_window && app.main_window->isVisible(); });
    app.run(); // returns: the window has closed
    EXPECT_TRUE(shown);
    EXPECT_FALSE(app.main_window->isVisible());
    // The closed window still provides the default popup host. Message boxes opened without naming
    // a window, as in the size test below, appear there.
    EXPECT_EQ(gui::PopupHost::default_host(), app.main_window->popup_host());
}

TEST(OstrelaApp, ErrorInAnEventHandlerEndsTheLoopAndLeavesRun)
{
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    // Queued before run() and fired once the loop turns, so the error is thrown from inside an
    // event handler.
    QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
    QTimer::singleShot(2000, [&] { app.main_window->close(); }); // not reached when it works
    try {
        app.run();
        FAIL() << "run() returned normally";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_TRUE(app.main_window->isVisible()); // the window stays for the crash window
}

TEST(OstrelaApp, ErrorInAClockCallbackLeavesRun)
{
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    // The same way out, but through a callback of the clock. The type differs from the test above,
    // which shows that the exception arrives as it was thrown.
    Clock::instance().schedule_once([](double) { throw std::logic_error("callback failed"); }, 0.01);
    QTimer::singleShot(2000, [&] { app.main_window->close(); });
    EXPECT_THROW(app.run(), std::logic_error);
}

namespace {
multiprocessing_pool::Record failing_job(const multiprocessing_pool::Record&)
{
    throw std::runtime_error("station list unreadable");
}
// Built during static initialisation, so the job is registered before a test runs. The task below
// refers to it by this name and not by a function pointer.
const multiprocessing_pool::JobRegistration failing_job_registration{"test.failing_job", failing_job};
} // namespace

// The late start-up makes the scheduler with the emergency shut-down as its
// crash callback: a failed background task ends run() with the crash text
// and the radio shut down.
TEST(OstrelaApp, FailedBackgroundTaskIsAnEmergencyShutdown)
{
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    // the task is added once the late start-up has made this window's
    // scheduler, however long a loaded machine takes to get there
    bool added = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // The pool pointer serves as the sign that the late start-up is done. The flag takes the
        // result of add_task, so a task not accepted is tried again 20 ms later, and an accepted
        // one is not added twice.
        if (!added && app.main_window && app.main_window->multiprocessing_pool)
            added = background_task_scheduler::add_task("list download", {"test.failing_job", {}},
                                                        [](const multiprocessing_pool::Record&) {});
    });
    look.start(20);
    // Tied to the look timer as its context: when an exception ends the test early, this closing
    // call is dropped together with the local objects it refers to. The limit is five minutes.
    QTimer::singleShot(300000, &look, [&] { app.main_window->close(); }); // not reached when it works
    try {
        app.run();
        FAIL() << "run() returned normally";
    } catch (const ostrelaWindow::EmergencyShutdown& e) {
        const std::string text = e.what();
        // A search from the end limited to position 0 succeeds only if the text starts with these
        // words. The task's name stands in this opening, and the job's own error text follows
        // somewhere after it.
        EXPECT_EQ(text.rfind("Crash in process list download", 0), 0u) << text;
        EXPECT_NE(text.find("station list unreadable"), std::string::npos) << text;
        // the radio started at start-up has been shut down on the way out
        EXPECT_FALSE(radio.is_radio_running());
    }
}

namespace {
// A stand-in for the platform opener: records its argument in `log`.
struct FakeOpener {
    QTemporaryDir dir;
    // Built from the directory above it, as is the PATH below, so the order of the members
    // matters.
    std::string log = dir.filePath("opened").toStdString();
    // The directory goes in front of the old PATH because the first match wins, which hides a real
    // opener. An unset PATH gives a null pointer, which must not be added to a string, hence the
    // empty text.
    ScopedEnv path{"PATH", dir.path().toStdString() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};

    FakeOpener()
    {
        const std::string script = dir.filePath("xdg-open").toStdString();
        // The script appends its first argument as one line to the log. The temporary stream
        // closes at the end of the statement, so the file is complete before it can be run.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
        // Includes the right to execute, without which the script could not be started by its
        // name.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::string opened() const
    {
        // the opener runs detached
        while (!test_deadline::passed()) {
            // Opened anew on each pass, since the log does not exist until the script has run.
            // Only the first line is returned, so one opener serves for one opened page.
            std::ifstream in(log);
            std::string line;
            if (std::getline(in, line))
                return line;
            QTest::qWait(50);
        }
        // At the deadline the empty text makes the caller's comparison fail instead of hanging the
        // test.
        return {};
    }
};
} // namespace

TEST(OstrelaWindow, SetupButtonOpensSetupWhoseHelpAndEscapeWork)
{
    FakeOpener opener;
    preferences::set_pref("update", "enable", "no");
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    app.set_option_nostart(false);
    bool opened = false, closed_by_escape = false;
    // once the late start-up has run and its popup has gone, however long a
    // loaded machine takes to get there
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* window = app.main_window.get();
        // The order matters: the window is tested for null before its members are read. Clicking
        // earlier could meet the start-up popup in front of the setup button.
        if (!window || !window->multiprocessing_pool || window->startup_popup ||
            window->popup_host()->frontmost() != nullptr)
            return;
        // Stopped first, so the steps below run once.
        look.stop();
        // Without the button both flags stay false, and the window is still closed below, so the
        // test fails after run() instead of waiting forever.
        if (auto* button = window->findChild<QPushButton*>("button_setup")) {
            button->click();
            opened = window->popup_host()->frontmost() != nullptr;
            // F1 follows the popup in front: with the setup open it leads to setup.html, and
            // without a popup to index.html, as the next test shows.
            QTest::keyClick(window, Qt::Key_F1);
            QTest::keyClick(window, Qt::Key_Escape);
            closed_by_escape = window->popup_host()->frontmost() == nullptr;
        }
        window->close();
    });
    look.start(20);
    app.run();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed_by_escape);
    EXPECT_EQ(opener.opened(), (osapi_directories::get_help_path() / "setup.html").string());
}

TEST(OstrelaWindow, F1WithoutAPopupOpensTheIndexPage)
{
    FakeOpener opener;
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    QTimer::singleShot(200, [&] {
        QTest::keyClick(app.main_window.get(), Qt::Key_F1);
        app.main_window->close();
    });
    app.run();
    EXPECT_EQ(opener.opened(), (osapi_directories::get_help_path() / "index.html").string());
}

TEST(OstrelaWindow, SetupQuestionsAndPresentationModeMinimumSize)
{
    ClosedApp closed;
    auto& window = closed.window();
    // Without a value the call is a question and returns the current setting. A command it does
    // not know gives null, even with a value.
    EXPECT_EQ(window.setup_dialog_callback("presentation_mode"), false);
    EXPECT_EQ(window.setup_dialog_callback("csv_path"), "");
    EXPECT_TRUE(window.setup_dialog_callback("dialog_closed").is_null());
    EXPECT_TRUE(window.setup_dialog_callback("no_such_command", 3).is_null());

    window.set_window_minimum_size();
    EXPECT_EQ(window.minimumSize(), QSize(1130, 690));
    EXPECT_EQ(window.setup_dialog_callback("presentation_mode", true), true);
    // Multiplied first, in whole numbers: 690 * 16 is 11040, and divided by 9 that gives 1226.
    // Dividing 16 by 9 first would give 1 and a width of 690.
    EXPECT_EQ(window.minimumSize(), QSize(690 * 16 / 9, 690));
    // Raising the minimum also widens a window that is narrower than it.
    EXPECT_GE(window.width(), 690 * 16 / 9);
    EXPECT_EQ(window.setup_dialog_callback("presentation_mode", nullptr), true);  // a question only
    EXPECT_EQ(window.setup_dialog_callback("presentation_mode", false), false);
    EXPECT_EQ(window.minimumSize(), QSize(1130, 690));
}

TEST(OstrelaWindow, AboutShowsTheProgramAndOnlyCloseOrAPressOutsideClosesIt)
{
    FakeOpener opener;
    ClosedApp closed;
    auto& window = closed.window();
    window.widgets().button_about->click();
    gui::Popup* about = window.popup_host()->frontmost();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->title(), "About Ostrela");
    // The width is 0.9 of the window's minimum width: 1130 * 0.9 = 1017.
    EXPECT_EQ(about->popup_size(), QSize(1017, 360));
    EXPECT_EQ(about->content()->findChild<gui::MarkupLabel*>("about_text")->markup().toStdString(),
              "[size=24dp]" + version::program_name + " " + version::program_version + "[/size]\nby " +
                  version::program_author + ".\n\n" + version::program_note);
    const auto buttons = about->content()->findChildren<QPushButton*>();
    std::vector<std::string> texts;
    for (auto* button : buttons)
        texts.push_back(button->text().toStdString());
    // Asserted, because the buttons are then taken by position, 1 for the licenses and 3 for
    // closing, and a shorter list would be read past its end.
    ASSERT_EQ(texts, (std::vector<std::string>{"Help", "Licenses", "Ostrela Homepage", "Close"}));
    QPushButton* close = buttons[3];
    buttons[1]->click();
    EXPECT_EQ(opener.opened(), (osapi_directories::get_resources_path() / "license.txt").string());
    EXPECT_EQ(window.popup_host()->frontmost(), about);
    close->click();
    EXPECT_EQ(window.popup_host()->frontmost(), nullptr);

    window.on_button_about();
    // Fetched again, since the pointer from the first opening belongs to a popup that has been
    // closed.
    about = window.popup_host()->frontmost();
    ASSERT_NE(about, nullptr);
    // The point is in the corner of the popup widget, which counts as outside the box with the
    // text.
    QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(window.popup_host()->frontmost(), nullptr);
}

TEST(OstrelaWindow, LicenceTextThatCannotBeOpenedIsReportedAndAboutStays)
{
    QTemporaryDir empty;  // a PATH without an opener
    std::optional<ScopedEnv> path;
    // Held in an optional so that the changed PATH can be given up before the end of the test,
    // right after the call that looks for the opener.
    path.emplace("PATH", empty.path().toStdString());
    ClosedApp closed;
    auto& window = closed.window();
    window.on_button_about();
    gui::Popup* about = window.popup_host()->frontmost();
    window.about_show_licenses();
    path.reset();
    gui::Popup* box = window.popup_host()->frontmost();
    // The error box has to lie in front of About, so the frontmost popup must have changed.
    ASSERT_NE(box, about);
    EXPECT_EQ(box->title(), "Error");
    EXPECT_EQ(box->content()->findChild<QLabel*>()->text(), "Could not open license file.");
    box->content()->findChild<QPushButton*>()->click();
    // The box need not be gone when the click returns, so the event loop runs until About is in
    // front again. Comparing the pointers shows that it is the same popup and not a new one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.popup_host()->frontmost() == about; }, 30000));
}

TEST(OstrelaWindow, MessageBoxesAreSizedByTheWindowsFixedMinimumWidth)
{
    ClosedApp closed;
    auto& window = closed.window();
    // Presentation mode raises the window's minimum to 1226 x 690; the boxes
    // still take 0.9 of the window's own minimum width, 1130.
    window.setup_dialog_callback("presentation_mode", true);
    // At this width the two rules give different results: 0.9 of 1226 would be 1103, while the
    // expected 1017 comes from 1130.
    window.resize(window.minimumWidth(), 690);
    query_dialog::dialog_ok("Title", "Text");
    gui::Popup* box = window.popup_host()->frontmost();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->popup_size().width(), 1017);
    box->content()->findChild<QPushButton*>()->click();
}

// The size the file holds, unless it is no pair of whole sizes: then the
// default 1200 x 800 (a NaN once became an undefined int).
TEST(OstrelaWindow, StoredSizeOrTheDefault)
{
    const std::filesystem::path file = osapi_directories::get_preferences_path();
    // An output stream does not create missing directories, so without this the file below might
    // not be written.
    std::filesystem::create_directories(file.parent_path());
    const struct {
        const char* stored;
        // Whole values count however they are written, so 1300.0 and 9e2 are accepted. A fraction,
        // a text, a negative number, one too large for an int or a missing second value gives the
        // default for both sides, not just for the bad one.
        QSize size;
    } cases[] = {{"[1300, 900]", {1300, 900}}, {"[1300.0, 9e2]", {1300, 900}}, {"[NaN, 900]", {1200, 800}},
                 {"[1e300, 900]", {1200, 800}}, {"[1300, -900]", {1200, 800}}, {"[1300.5, 900]", {1200, 800}},
                 {"[\"1300\", 900]", {1200, 800}}, {"[1300]", {1200, 800}}, {"null", {1200, 800}}};
    for (const auto& c : cases) {
        std::ofstream(file) << R"({"gui": {"size": )" << c.stored << "}}";
        // The values already read from the row before would otherwise hide the new file.
        preferences::detail::drop_store();
        ostrelaRadio::ostrelaRadio radio;
        OstrelaApp app;
        app.set_radio(&radio);
        app.set_option_nostart(true);
        app.run();
        EXPECT_EQ(app.main_window->size(), c.size) << c.stored;
    }
    // The last row must not stay behind for the tests that follow, neither in memory nor on disk.
    preferences::detail::drop_store();
    std::filesystem::remove(file);
}

// No import or carrier view has run in this program: the report has nothing
// to say and no file is written.
TEST(OstrelaWindow, PerformanceStatisticsBeforeAnyImportSayError)
{
    // The statistics belong to the whole program and not to a window, so an import in an earlier
    // test would take away the premise; the test then stops here.
    ASSERT_FALSE(perf::get_perf_string());
    ClosedApp closed;
    auto& window = closed.window();
    window.on_button_more();
    // The cast is unchecked and relies on the line above having just opened the options popup,
    // whose content has this type.
    auto* more = static_cast<dialog_more_options::MoreOptions*>(dialog_more_options::open_popup()->content());
    more->button("Performance statistics")->click();
    gui::Popup* box = window.popup_host()->frontmost();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "Error");
    EXPECT_EQ(box->content()->findChild<QLabel*>()->text(), "Performance statistics data is not available yet.");
    box->content()->findChild<QPushButton*>()->click();
}
