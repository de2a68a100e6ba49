// The application object and its main window.
#pragma once

#include <QApplication>
#include <QMainWindow>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gui {
class PopupHost;
}
namespace ostrelaRadio {
class ostrelaRadio;
}

namespace ostrelaWindow {

class OstrelaApp;

// Leaves run() after the emergency shut-down; its text is the whole crash
// report (a failed background task's crash text).
class EmergencyShutdown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OstrelaWindow : public QMainWindow {
    Q_OBJECT
public:
    using Value = nlohmann::ordered_json;

    explicit OstrelaWindow(OstrelaApp& app);
    gui::PopupHost* popup_host() const { return popup_host_; }

    // The "Setup" button: opens the Setup dialog with setup_dialog_callback.
    void on_button_setup();
    // Commands of the Setup pages. Answers the two questions
    // ("presentation_mode": the flag, set first when a value is given;
    // "csv_path": the folder of the loaded analysis, "" without one) and
    // null for everything else, "dialog_closed" included.
    Value setup_dialog_callback(const std::string& action, const std::optional<Value>& value = std::nullopt);
    // Minimum size: 1130 x 774, or 16:9 of the height in presentation mode;
    // a smaller window grows to it. Qt's logical pixels already carry the
    // display density.
    void set_window_minimum_size();

    // Never stored: false at every start.
    bool presentation_mode = false;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs 0.1 s after the first layout: the shared pool, the background
    // task scheduler (its crash callback is the emergency shut-down) and the
    // daily update check.
    void late_startup();

    OstrelaApp& app_;
    gui::PopupHost* popup_host_;
    bool first_layout_ = true;
};

// Seconds the window's closing may take after SIGTERM or Ctrl+C before the
// program ends anyway (with status 128 + the signal number).
inline constexpr double kTerminationDeadline = 10.0;

// The toolkit application of the main program. Qt gets the program name
// only; the command line belongs to the main function.
class OstrelaApp : public QApplication {
    Q_OBJECT
public:
    OstrelaApp();
    ~OstrelaApp() override;

    // Absolute path of the analysis document to open, or none.
    void set_load_file(std::optional<std::string> filepath);
    // Absolute recording paths to offer for import, or none.
    void set_import_option(std::optional<std::vector<std::string>> import_option);
    // True: the main window closes at its first layout and nothing else starts.
    void set_option_nostart(bool option_nostart);
    // The radio controller the program owns; shut down when the window closes.
    void set_radio(ostrelaRadio::ostrelaRadio* radio);
    // F1: opens help page `page` of the help folder, "index.html" when the
    // frontmost popup names none; "Error" / "Could not open help." when the
    // platform opener fails.
    void open_settings(const std::string& page);
    // Builds the main window and runs the event loop until it has closed. An
    // error that escaped an event handler or a clock callback ended the loop
    // and leaves run() as that same error. SIGTERM and SIGINT close open
    // dialogs and the window as the user would (kTerminationDeadline).
    void run();

    bool notify(QObject* receiver, QEvent* event) override;

    // Ends the event loop; run() leaves with EmergencyShutdown(crash_text),
    // after which the main function stops the Web Interface and the radio
    // and shows the crash report window.
    void emergency_shutdown(const std::string& crash_text);

    std::unique_ptr<OstrelaWindow> main_window;
    std::optional<std::string> load_file_path;
    std::optional<std::vector<std::string>> import_option;
    bool option_nostart = false;
    ostrelaRadio::ostrelaRadio* radio = nullptr;

private:
    std::exception_ptr error_;
};

} // namespace ostrelaWindow
