/*
 * Composes a crash report and shows it in a window of its own, with its own run of the event loop.
 * run() first has the text composed, then the widgets built, then the window shown; the report
 * field is filled by a clock call once the loop turns. The string in text is the one source for
 * both the field and the clipboard.
 */
#include "app/crash_notifier.h"

#include "runtime/clock.h"
#include "ui/gui_widgets.h"
#include "base/version.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QThread>

#include <sys/utsname.h>

#include <memory>
#include <stdexcept>

namespace crash_notifier {

namespace {
constexpr int kRuleLength = 52;
constexpr int kButtonHeightPx = 35; // device pixels
} // namespace

// Leaves out the host name, which uname supplies as well. If uname fails, the answer keeps the
// form with the dash.
std::string platform_description()
{
    utsname name{};
    if (uname(&name) != 0)
        return "unknown - unknown";
    return std::string(name.sysname) + " " + name.release + " " + name.version + " - " + name.machine;
}

void CrashNotifierApp::set_text(const std::string& error_text)
{
    text = "Ostrela crashed - sorry for the inconvenience\n";
    text += "Please send below information to " + std::string(version::maker_email) + ":\n";
    text += std::string(kRuleLength, '-') + "\n";
    text += "Ostrela " + version::program_version + "\n";
    text += "Platform: " + platform_description() + "\n";
    text += "\n";
    text += error_text;
}

// The widget has no parent and belongs to the caller; the pointers kept in this object are valid
// only as long as the caller keeps it.
QWidget* CrashNotifierApp::build()
{
    widget = new QWidget;
    auto* box = gui::vbox(widget);
    text_widget = new QPlainTextEdit(widget);
    text_widget->setReadOnly(true);
    text_widget->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->addWidget(text_widget, 1);
    auto* button = gui::add_fixed_height(box, new QPushButton("Copy to clipboard", widget),
                                         gui::px(widget, kButtonHeightPx));
    QObject::connect(button, &QPushButton::clicked, this, [this] { on_copy_to_clipboard(); });
    return widget;
}

// set_text and build must have been called by the time the scheduled call runs, since
// update_window uses the field without checking it.
void CrashNotifierApp::on_start()
{
    Clock::instance().schedule_once([this](double) { update_window(); }, 0.0, this);
}

void CrashNotifierApp::update_window()
{
    text_widget->setPlainText(QString::fromStdString(text));
    text_widget->moveCursor(QTextCursor::Start);
}

void CrashNotifierApp::on_copy_to_clipboard() { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

void run(const std::string& text)
{
    // Qt would return from a second exec() at once, showing nothing.
    if (QThread::currentThread()->loopLevel() > 0)
        throw std::logic_error("crash window opened inside a running event loop");
    const std::unique_ptr<QApplication> own_app = gui::application_if_none();

    CrashNotifierApp app;
    app.set_text(text);
    std::unique_ptr<QWidget> window(app.build());
    window->setWindowTitle("CrashNotifier");
    // in place of the program's window, at its size and position
    bool placed = false;
    // The first visible window in Qt's list gives the geometry, and every visible one is hidden:
    // with a main window of 1000 x 700 listed before a dialog, the report takes 1000 x 700 and
    // both disappear. They are not shown again when run() returns.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window.get() || !top->isVisible())
            continue;
        if (!placed)
            window->setGeometry(top->geometry());
        placed = true;
        top->hide();
    }
    if (!placed)
        window->resize(1280, 800);
    // Closing the report must end exec() even if the program has switched this setting off.
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->show();
    app.on_start();
    QApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
}

} // namespace crash_notifier
