// The crash report window: the report under a fixed header (what happened,
// where to send it, which build on which platform) and a button that copies
// it to the clipboard. It sends nothing and writes no file.
#pragma once

#include <QObject>

#include <string>

class QPlainTextEdit;
class QWidget;

namespace crash_notifier {

// "<system> <release> <version> - <machine>" as the operating system reports it.
std::string platform_description();

class CrashNotifierApp : public QObject {
    Q_OBJECT
public:
    // Composes the whole report (header, version, platform, empty line, text).
    void set_text(const std::string& error_text);
    // Makes the window's content: the read-only report field above the
    // "Copy to clipboard" button; the field stays empty until update_window.
    QWidget* build();
    // Schedules update_window for the next turn of the event loop.
    void on_start();
    // Shows the report with the cursor at its start.
    void update_window();
    void on_copy_to_clipboard();

    std::string text;                      // the report, as shown and copied
    QWidget* widget = nullptr;             // root made by build()
    QPlainTextEdit* text_widget = nullptr; // the report field
};

// Shows the window titled "CrashNotifier" in place of the program's windows
// (at the main window's size and position) and returns when the user has
// closed it. Runs the event loop itself, so it must not be called from
// inside a running event loop (std::logic_error); makes the application
// object when there is none.
void run(const std::string& text);

} // namespace crash_notifier
