// Program entry: the windowed application.
#include "app/preferences.h"
#include "app/process_context.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // a worker process runs its task here and ends there
    process_context::dispatch_worker(argc, argv);

    bool no_start = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--nostart") == 0)
            no_start = true;

    // Qt never parses our command line: it gets the program name only.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    app.setApplicationName("Ostrela");

    QMainWindow window;
    window.setWindowTitle("Ostrela");
    const auto size = preferences::get_pref("gui", "size");
    if (size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number())
        window.resize(size[0].get<int>(), size[1].get<int>());
    window.show();
    if (no_start)
        QTimer::singleShot(0, &window, &QWidget::close);
    const int status = app.exec();

    preferences::set_pref("gui", "size", {window.width(), window.height()});
    preferences::set_pref("gui", "pos", {window.x(), window.y()});
    try {
        preferences::save_pref();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ostrela: the preferences could not be saved: %s\n", e.what());
    }
    return status;
}
