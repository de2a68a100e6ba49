#include "app/ostrelaMain.h"

#include "analysis/batch_processor.h"
#include "analysis/import_generator.h"
#include "app/batch_processor_gui.h"
#include "base/beta_features.h"
#include "app/crash_notifier.h"
#include "base/error_report.h"
#include "base/osapi_directories.h"
#include "devices/file_monitor.h"
#include "os/osapi_pointer.h"
#include "os/osapi_process.h"
#include "overview/export_image.h"
#include "panels/import_dialogs.h"
#include "base/preferences.h"
#include "base/debug.h"
#include "base/import_constants.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"
#include "base/version.h"
#include "radio/ostrelaRadio.h"
#include "runtime/process_context.h"
#include "remote/dialog_setup_web.h"
#include "remote/remote_host.h"
#include "remote/remote_more.h"
#include "remote/remote_parts_factory.h"
#include "window/dialog_setup.h"
#include "window/ostrelaWindow.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ostrelaMain {

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Why `path` is no regular file that exists, or none when it is one; a
// failing test counts as no file.
std::optional<std::string> not_a_file(const std::string& path)
{
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && !ec)
        return std::nullopt;
    if (fs::exists(path, ec) && !ec)
        return "ostrela: not a file: " + path;
    return "ostrela: no such file: " + path;
}

CommandLine failed(CommandLine cl, std::string line)
{
    cl.outcome = CommandLine::Outcome::error;
    cl.error = std::move(line);
    return cl;
}

// Without a display the toolkit cannot start: one line for whoever started
// the program, instead of the toolkit's abort.
void say_no_display(const std::string& why)
{
    debug::console_error("ostrela: no display could be opened (" + why +
                         "); run the batch import headless with --nogui (ostrela --nogui --logfile=<log> "
                         "-import=<method>,path=<recording or folder>), or set QT_QPA_PLATFORM=offscreen");
}

QtMessageHandler toolkit_handler = nullptr;

// The toolkit's fatal message that its platform could not start ("... no Qt
// platform plugin could be initialized ..."), which it gives while the
// application object is being made: said in one line, and the program ends
// with 1 instead of aborting.
void display_failure_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains("platform plugin")) {
        const char* display = std::getenv("DISPLAY");
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        std::string why = platform && *platform ? std::string("platform ") + platform + " failed to start"
                          : display && *display ? std::string("cannot connect to display ") + display
                                                : std::string("the window system failed to start");
        say_no_display(why);
        std::_Exit(1);
    }
    if (toolkit_handler)
        toolkit_handler(type, context, message);
}

// Whether a window can be tried: a platform named, or a display to connect
// to. Otherwise says so (see say_no_display). From here on a toolkit that
// fails to start is said the same way.
bool display_expected()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        say_no_display("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    static const bool installed = [] {
        toolkit_handler = qInstallMessageHandler(&display_failure_handler);
        return true;
    }();
    (void)installed;
    return true;
}

// Density-independent sizes scale by the stored factor unless it is "auto"
// (the store holds a text here: a value of another kind reads as "auto").
void apply_display_density()
{
    const auto value = preferences::get_pref_failsafe("gui", "dpi_scaling");
    if (!value.is_string() || value.get<std::string>() == "auto")
        return;
    setenv("QT_SCALE_FACTOR", value.get<std::string>().c_str(), 1);
}

// The overview pages of a new analysis, written after each import while
// setup/autosave_overview_image is on. Their text needs the toolkit's fonts;
// a headless batch import has no toolkit, so the first export starts it on
// its offscreen platform (kept to the end of the process).
void register_image_export()
{
    import_generator::set_image_export([](const fs::path& document, const std::string& title,
                                          const std::string& qth, bool individual_channels) {
        if (!QCoreApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "ostrela";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
            // The pages are PNG, which the toolkit writes itself: no plugin
            // (image formats and the rest) is looked for or loaded from here on.
            QCoreApplication::setLibraryPaths({});
        }
        export_image::Request request;
        request.title_string = title;
        request.qth_string = qth;
        request.individual_channels = individual_channels;
        return export_image::start(document.string(), request);
    });
}

// Earlier versions saved the logbook through "logbook.json.tmp" beside it
// and copied a log's recording into the logbook's recordings through
// "<name>.import.tmp", with no lock: what a run killed meanwhile left there
// is older than this program.
const fs::file_time_type program_started = fs::file_time_type::clock::now();

std::vector<temporary_files::Unlocked> earlier_versions_temporaries()
{
    const std::string logbook = osapi_directories::get_logbook_path().filename().string() + ".tmp";
    return {{"", [logbook](std::string_view name) { return name == logbook; }, program_started},
            {osapi_directories::kLogbookRecordingsFolder, [](std::string_view name) { return name.ends_with(".import.tmp"); }, program_started}};
}

} // namespace

CommandLine read_command_line(const std::vector<std::string>& args)
{
    CommandLine cl;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            cl.outcome = CommandLine::Outcome::help;
            return cl;
        }
        if (arg == "--version" || arg == "-V") {
            cl.outcome = CommandLine::Outcome::version;
            return cl;
        }
        if (!starts_with(arg, "--"))
            break;
        if (arg == "--nogui")
            cl.option_nogui = true;
        else if (starts_with(arg, "--logfile="))
            cl.option_logfile_path = arg.substr(10);
        else if (arg == "--nostart")
            cl.option_nostart = true;
        else
            return failed(cl, "ostrela: unknown option " + arg + " (ostrela --help lists the options)");
    }
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                                            args.end());
    if (cl.option_nostart || operands.empty())
        return cl;
    const std::string& first = operands.front();
    if (starts_with(first, "-import=")) {
        // a task, also one whose path ends like a document
        cl.outcome = CommandLine::Outcome::batch;
        cl.batch_arguments = operands;
    } else if (ends_with(first, ".orl")) {
        // What stands at the name and is no document (a folder) goes to the
        // window, whose load tells the user; only a missing one is said here.
        std::error_code ec;
        if (!fs::exists(first, ec) || ec)
            return failed(cl, *not_a_file(first));
        cl.load_file_path = first;
    } else {
        for (const auto& operand : operands)
            if (auto why = not_a_file(operand))
                return failed(cl, *why);
        cl.option_import = operands;
    }
    return cl;
}

std::string help_text()
{
    std::string methods;
    for (const auto& [method, parameters] : import_constants::DefaultParameters().items())
        methods += (methods.empty() ? "" : ", ") + method;
    return "Usage: ostrela [options] [document.orl | recording... | -import=<task>...]\n"
           "\n"
           "Without operands the main window opens empty; with a document (.orl) it\n"
           "opens that analysis; with recordings it offers them for import. Import\n"
           "tasks run the batch import, in a small log window or, with --nogui,\n"
           "without any window.\n"
           "\n"
           "Options (before the first operand):\n"
           "  --nogui           run the import tasks without a window\n"
           "  --logfile=<path>  write the batch import's log to <path>; without it the\n"
           "                    log goes to standard error and the path of each\n"
           "                    document written to standard output\n"
           "  --nostart         close the window at once, loading nothing and running\n"
           "                    no import\n"
           "  -h, --help        show this help and end\n"
           "  -V, --version     show the version and end\n"
           "\n"
           "Import task: -import=<method>,path=<recording or folder>[,<key>=<value>...]\n"
           "  methods: " + methods + "\n"
           "  keys: title=, file_suffix=, time_interval_ms=, measurements_per_minute=,\n"
           "        calibration=, qth=, iq_channel_selection=\n"
           "  example: ostrela --nogui -import=f10k,path=rec/night,title=Night_1\n"
           "\n"
           "Exit status: 0 when done (a batch import: every task completed), 1 when a\n"
           "task failed or the program could not start, 2 for a wrong command line.\n";
}

int main_func(const std::vector<std::string>& args)
{
    // Toolkit configuration, before the toolkit starts: the mouse is a plain
    // pointer (no touch points made from it); the double-tap time is the
    // system's double-click time, given to Qt once its application exists.
    // Qt never ends the program on Escape and runs in desktop mode by itself.
    QCoreApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
    const int double_tap_ms = osapi_pointer::double_click_ms();
    apply_display_density();
    beta_features::load();

    register_image_export();
    import_dialogs::register_option_dialogs();
    // File Monitor judges a recording's band by the import's own geometry
    file_monitor::set_geometry_check(&import_generator::build_geometry);
    CommandLine cl = read_command_line(args);
    switch (cl.outcome) {
    case CommandLine::Outcome::help:
        debug::console_output(help_text());
        return 0;
    case CommandLine::Outcome::version:
        debug::console_output(version::program_name + " " + version::project_version + "\n");
        return 0;
    case CommandLine::Outcome::error:
        debug::console_error(cl.error);
        return 2;
    default:
        break;
    }
    // Shared memory an earlier run could not remove (its display went away
    // and the toolkit ended the process, or it was killed) goes now.
    process_context::remove_stale_segments();
    // So do the half-written files of stores and the tablet exports of runs
    // that were killed; what a running instance holds stays.
    temporary_files::remove_stale_below(osapi_directories::get_program_directory(), earlier_versions_temporaries());
    temporary_files::remove_stale_folders(remote_more::EXPORT_FOLDER_PREFIX);
    // and the import reservations and export files of those runs in the
    // folders outside it that they wrote into
    swept_folders::sweep([](int folder) { return temporary_files::remove_stale_at(folder).held > 0; });
    if (cl.outcome == CommandLine::Outcome::batch) {
        if (cl.option_nogui)
            return batch_processor::run(cl.batch_arguments, cl.option_logfile_path);
        if (!display_expected())
            return 1;
        return batch_processor_gui::run(cl.batch_arguments, cl.option_logfile_path);
    }
    if (!QCoreApplication::instance() && !display_expected())
        return 1;

    if (cl.load_file_path)
        cl.load_file_path = fs::absolute(*cl.load_file_path).string();
    if (cl.option_import) {
        std::vector<std::string> absolute;
        for (const auto& path : *cl.option_import)
            absolute.push_back(fs::absolute(path).string());
        cl.option_import = std::move(absolute);
    }
    fs::current_path(osapi_directories::get_resources_path().parent_path());

    ostrelaRadio::ostrelaRadio radio;
    // Outlives the application: work a tablet's session posted may outlast the window.
    remote_host::WindowControl web_interface;
    remote_host::set_parts_factory(remote_parts_factory::factory());
    // The application object outlives the guarded block, so the crash window
    // can take the main window's place.
    std::optional<ostrelaWindow::OstrelaApp> app;
    try {
        app.emplace();
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(double_tap_ms);
        app->set_load_file(cl.load_file_path);
        app->set_import_option(cl.option_import);
        app->set_option_nostart(cl.option_nostart);
        app->set_radio(&radio);
        app->set_web_interface(&web_interface);
        dialog_setup::set_web_interface_page(dialog_setup_web::instantiate);
        app->run();
        radio.radio_shutdown();
        if (app->shutdown_report) {
            // after a termination request (a logout, a shut-down) nobody is
            // there to answer the report's window
            if (osapi_process::termination_request() != 0)
                std::fprintf(stderr, "Ostrela: %s", app->shutdown_report->c_str());
            else
                crash_notifier::run(*app->shutdown_report);
        }
    } catch (...) {
        std::string text;
        try {
            throw;
        } catch (const ostrelaWindow::EmergencyShutdown& e) {
            text = e.what();  // already the whole crash report
        } catch (...) {
            text = error_report::format(std::current_exception());
        }
        remote_host::stop_after_crash();
        radio.radio_shutdown();
        crash_notifier::run(text);
    }
    return 0;
}

} // namespace ostrelaMain
