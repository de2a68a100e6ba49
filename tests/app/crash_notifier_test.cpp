/*
 * Checks the crash report's text, the window that shows and copies it, and the blocking call that
 * puts that window in place of the program's. The text is set first, the window built from it
 * next, and the field is filled only at a frame after the start. The first window test steps
 * through this with a clock set by hand, while the test of the blocking call runs in real time and
 * closes the window from a timer.
 */
#include "runtime/clock.h"
#include "app/crash_notifier.h"
#include "base/version.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {
// The expected start of each report, built from the same version and platform values as the
// program's, so the tests hold on any machine and for any version.
std::string header()
{
    return "Ostrela crashed - sorry for the inconvenience\n"
           "Please send below information to " +
           std::string(version::maker_email) + ":\n" + std::string(52, '-') + "\nOstrela " + version::program_version +
           "\nPlatform: " + crash_notifier::platform_description() + "\n\n";
}
} // namespace

TEST(CrashNotifier, ReportIsHeaderVersionPlatformEmptyLineAndTheText)
{
    crash_notifier::CrashNotifierApp app;
    app.set_text("");
    EXPECT_EQ(app.text, header());
    app.set_text("Traceback\n  at x\nError: y\n");
    EXPECT_EQ(app.text, header() + "Traceback\n  at x\nError: y\n");
    if (!version::is_release) {
        EXPECT_NE(app.text.find("\nOstrela development version\n"), std::string::npos);
    }
    const std::string platform = crash_notifier::platform_description();
    EXPECT_NE(platform.find("Linux "), std::string::npos);
    EXPECT_NE(platform.find(" - "), std::string::npos);
}

TEST(CrashNotifier, FieldFilledAtNextFrameFromTheStartAndCopyTakesTheWholeReport)
{
    // Time moves only when the test advances it, so the field can be seen empty after the start
    // and filled once the clock has run what is due.
    ManualClock clock;
    crash_notifier::CrashNotifierApp app;
    std::string long_text;
    // 500 lines are far more than a window 300 pixels high can show, so the checks of cursor and
    // scroll bar below prove that the report opens at its top.
    for (int i = 0; i < 500; ++i)
        long_text += "line " + std::to_string(i) + "\n";
    app.set_text(long_text);
    std::unique_ptr<QWidget> window(app.build());
    window->resize(600, 300);
    window->show();
    EXPECT_EQ(app.widget, window.get());
    EXPECT_TRUE(app.text_widget->toPlainText().isEmpty());
    app.on_start();
    EXPECT_TRUE(app.text_widget->toPlainText().isEmpty());
    clock.advance(0);
    EXPECT_EQ(app.text_widget->toPlainText().toStdString(), app.text);
    EXPECT_EQ(app.text_widget->textCursor().position(), 0);
    EXPECT_EQ(app.text_widget->verticalScrollBar()->value(), 0);

    auto* button = window->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Copy to clipboard");
    EXPECT_EQ(button->height(), 35);
    // A known text goes in first, so the comparison after the click cannot pass on what the
    // clipboard already held.
    QGuiApplication::clipboard()->setText("before");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), app.text);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), app.text);

    // typing changes nothing
    QTest::keyClicks(app.text_widget, "xyz");
    EXPECT_EQ(app.text_widget->toPlainText().toStdString(), app.text);
    window->grab().save("crash_window.png");
}

TEST(CrashNotifier, RunTakesThePlaceOfTheOpenWindowAndReturnsWhenClosed)
{
    QWidget main_window;
    main_window.setGeometry(50, 60, 700, 500);
    main_window.show();
    std::string shown;
    QRect geometry;
    bool main_hidden = false;
    // looks until the window shows its report (filled at its first frame,
    // which a loaded machine draws late), then closes it; once the test's
    // time is up it closes it as it is
    QTimer look;
    // The call under test returns only when its window is closed, so the looking and closing must
    // happen in a timer run by that call's own event loop.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowTitle() == "CrashNotifier" && top->isVisible()) {
                shown = top->findChild<QPlainTextEdit*>()->toPlainText().toStdString();
                // Returning with the timer still running means another look 20 ms later.
                if (shown.empty() && !test_deadline::passed())
                    return;
                // Geometry and the main window's state are taken before the close, while the crash
                // window still stands.
                geometry = top->geometry();
                main_hidden = !main_window.isVisible();
                look.stop();
                top->close();
            }
    });
    look.start(20);
    crash_notifier::run("the error\n");
    EXPECT_EQ(shown, header() + "the error\n");
    EXPECT_EQ(geometry, main_window.geometry());
    EXPECT_TRUE(main_hidden);
}

TEST(CrashNotifier, RunInsideARunningEventLoopIsRefused)
{
    bool refused = false;
    // The call is made from inside the loop started below, which is the condition to be refused.
    // The exception is caught within the callback, since Qt does not support exceptions passing
    // through its event loop.
    QTimer::singleShot(0, [&] {
        try {
            crash_notifier::run("x");
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    QEventLoop loop; // a running event loop
    // Ends the loop 50 ms on, after the call at 0 ms has had its turn.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(refused);
}
