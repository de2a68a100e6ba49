#include "app/background_task_scheduler.h"
#include "app/clock.h"
#include "app/multiprocessing_pool.h"
#include "app/gui_popup.h"
#include "radio/ostrelaRadio.h"
#include "window/ostrelaWindow.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <stdexcept>
#include <string>

using ostrelaWindow::OstrelaApp;

TEST(OstrelaApp, StartsEmptyAndShowsNothingUntilRun)
{
    OstrelaApp app;
    EXPECT_EQ(app.main_window, nullptr);
    EXPECT_FALSE(app.load_file_path);
    EXPECT_FALSE(app.import_option);
    EXPECT_FALSE(app.option_nostart);
    EXPECT_EQ(app.radio, nullptr);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    ostrelaRadio::ostrelaRadio radio;
    app.set_load_file("/a/b.orl");
    app.set_import_option(std::vector<std::string>{"/r1.wav", "/r2.wav"});
    app.set_radio(&radio);
    EXPECT_EQ(app.load_file_path, "/a/b.orl");
    EXPECT_EQ(app.import_option->size(), 2u);
    EXPECT_EQ(app.radio, &radio);
}

TEST(OstrelaApp, NoStartClosesTheWindowAtItsFirstLayout)
{
    OstrelaApp app;
    app.set_option_nostart(true);
    bool shown = false;
    // runs before the window closes itself
    QTimer::singleShot(0, [&] { shown = app.main_window && app.main_window->isVisible(); });
    app.run(); // returns: the window has closed
    EXPECT_TRUE(shown);
    EXPECT_FALSE(app.main_window->isVisible());
    EXPECT_EQ(gui::PopupHost::default_host(), app.main_window->popup_host());
}

TEST(OstrelaApp, ErrorInAnEventHandlerEndsTheLoopAndLeavesRun)
{
    OstrelaApp app;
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
    OstrelaApp app;
    Clock::instance().schedule_once([](double) { throw std::logic_error("callback failed"); }, 0.01);
    QTimer::singleShot(2000, [&] { app.main_window->close(); });
    EXPECT_THROW(app.run(), std::logic_error);
}

namespace {
multiprocessing_pool::Record failing_job(const multiprocessing_pool::Record&)
{
    throw std::runtime_error("station list unreadable");
}
const multiprocessing_pool::JobRegistration failing_job_registration{"test.failing_job", failing_job};
} // namespace

// The late start-up makes the scheduler with the emergency shut-down as its
// crash callback: a failed background task ends run() with the crash text.
TEST(OstrelaApp, FailedBackgroundTaskIsAnEmergencyShutdown)
{
    OstrelaApp app;
    Clock::instance().schedule_once(
        [](double) {
            background_task_scheduler::add_task("list download", {"test.failing_job", {}},
                                                [](const multiprocessing_pool::Record&) {});
        },
        0.5);
    QTimer::singleShot(15000, [&] { app.main_window->close(); }); // not reached when it works
    try {
        app.run();
        FAIL() << "run() returned normally";
    } catch (const ostrelaWindow::EmergencyShutdown& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Crash in process list download", 0), 0u) << text;
        EXPECT_NE(text.find("station list unreadable"), std::string::npos) << text;
    }
}
