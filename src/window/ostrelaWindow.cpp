#include "window/ostrelaWindow.h"

#include "runtime/background_task_scheduler.h"
#include "window/check_for_updates.h"
#include "runtime/clock.h"
#include "base/constants.h"
#include "window/dialog_setup.h"
#include "base/osapi_directories.h"
#include "os/osapi_shell.h"
#include "runtime/multiprocessing_pool.h"
#include "ui/gui_popup.h"
#include "base/preferences.h"
#include "ui/query_dialog.h"
#include "os/osapi_process.h"
#include "radio/ostrelaRadio.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <cstdio>

namespace ostrelaWindow {

namespace {
int g_argc = 1;
char g_program[] = "ostrela";
char* g_argv[] = {g_program, nullptr};
} // namespace

OstrelaWindow::OstrelaWindow(OstrelaApp& app) : app_(app)
{
    setWindowTitle("Ostrela");
    // what message boxes take as the window's minimum width
    setProperty("minimum_width", constants::minimum_window_width);
    constexpr std::int64_t max_side = 100000;
    const auto side = [](const preferences::Value& v) { return preferences::whole_number(v, 1, max_side); };
    const auto size = preferences::get_pref_checked("gui", "size", [&](const preferences::Value& v) {
        return v.is_array() && v.size() == 2 && side(v[0]) && side(v[1]);
    });
    resize(static_cast<int>(*side(size[0])), static_cast<int>(*side(size[1])));
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    auto* top_row = new QHBoxLayout;
    top_row->addStretch(1);
    auto* setup_button = new QPushButton("Setup", central);
    setup_button->setObjectName("button_setup");
    connect(setup_button, &QPushButton::clicked, this, [this] { on_button_setup(); });
    top_row->addWidget(setup_button);
    column->addLayout(top_row);
    column->addStretch(1);
    setCentralWidget(central);
    popup_host_ = new gui::PopupHost(this);
    popup_host_->set_help_handler([&app](const std::string& page) { app.open_settings(page); });
    gui::PopupHost::set_default_host(popup_host_);
    query_dialog::set_parent(this);
}

void OstrelaWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!first_layout_)
        return;
    first_layout_ = false;
    if (app_.option_nostart)
        Clock::instance().schedule_once([this](double) { close(); }, 0.0, this);
    else
        Clock::instance().schedule_once([this](double) { late_startup(); }, 0.1, this);
}

void OstrelaWindow::late_startup()
{
    set_window_minimum_size();
    background_task_scheduler::init(multiprocessing_pool::get_pool(),
                                    [this](const std::string& crash_text) { app_.emergency_shutdown(crash_text); });
    check_for_updates::run();
}

void OstrelaWindow::on_button_setup()
{
    dialog_setup::show_dialog(
        [this](const std::string& action, const std::optional<Value>& value) { return setup_dialog_callback(action, value); });
}

OstrelaWindow::Value OstrelaWindow::setup_dialog_callback(const std::string& action, const std::optional<Value>& value)
{
    if (action == "presentation_mode") {
        if (value && !value->is_null()) {
            presentation_mode = value->get<bool>();
            set_window_minimum_size();
        }
        return presentation_mode;
    }
    if (action == "csv_path")
        return "";  // no analysis can be loaded yet
    return nullptr;
}

void OstrelaWindow::set_window_minimum_size()
{
    const int height = constants::minimum_window_height;
    const int width = presentation_mode ? height * 16 / 9 : constants::minimum_window_width;
    setMinimumSize(width, height);
    if (this->width() < width || this->height() < height)
        resize(std::max(this->width(), width), std::max(this->height(), height));
}

void OstrelaWindow::closeEvent(QCloseEvent* event)
{
    if (app_.radio)
        app_.radio->radio_shutdown();
    preferences::set_pref("gui", "size", {width(), height()});
    preferences::set_pref("gui", "pos", {x(), y()});
    try {
        preferences::save_pref();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ostrela: the preferences could not be saved: %s\n", e.what());
    }
    event->accept();
}

OstrelaApp::OstrelaApp() : QApplication(g_argc, g_argv) { setApplicationName("Ostrela"); }

OstrelaApp::~OstrelaApp()
{
    if (main_window && gui::PopupHost::default_host() == main_window->popup_host())
        gui::PopupHost::set_default_host(nullptr);
    main_window.reset();
}

void OstrelaApp::set_load_file(std::optional<std::string> filepath) { load_file_path = std::move(filepath); }

void OstrelaApp::set_import_option(std::optional<std::vector<std::string>> option)
{
    import_option = std::move(option);
}

void OstrelaApp::set_option_nostart(bool nostart) { option_nostart = nostart; }

void OstrelaApp::set_radio(ostrelaRadio::ostrelaRadio* r) { radio = r; }

void OstrelaApp::open_settings(const std::string& page)
{
    const std::string name = page.empty() ? "index.html" : page;
    if (!osapi_shell::open_generic((osapi_directories::get_help_path() / name).string()))
        query_dialog::dialog_ok("Error", "Could not open help.");
}

void OstrelaApp::run()
{
    main_window = std::make_unique<OstrelaWindow>(*this);
    // SIGTERM (a logout, a shut-down, kill) and Ctrl+C close the window as
    // its close button does, with the closing sequence and its saves; a
    // closing that hangs is cut off after kTerminationDeadline seconds.
    osapi_process::catch_termination_requests();
    QSocketNotifier termination(osapi_process::termination_request_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, main_window.get(), [this, &termination] {
        termination.setEnabled(false);
        osapi_process::exit_after(kTerminationDeadline, 128 + osapi_process::termination_request());
        // open dialogs first (each runs a loop of its own), then the window
        for (int i = 0; i < 20 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
        if (main_window->close())
            quit();
    });
    main_window->show();
    exec();
    osapi_process::release_termination_requests();
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    if (auto error = Clock::instance().take_error())
        std::rethrow_exception(error);
}

bool OstrelaApp::notify(QObject* receiver, QEvent* event)
{
    // Exceptions never cross Qt's event loop: the first ends the loop and
    // leaves run() as itself.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!error_)
            error_ = std::current_exception();
        exit(1);
        return false;
    }
}

void OstrelaApp::emergency_shutdown(const std::string& crash_text)
{
    if (!error_)
        error_ = std::make_exception_ptr(EmergencyShutdown(crash_text));
    exit(1);
}

} // namespace ostrelaWindow
