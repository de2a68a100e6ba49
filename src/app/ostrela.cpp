// Program entry: the windowed application.
#include "app/process_context.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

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
    window.resize(1280, 800);
    window.show();
    if (no_start)
        QTimer::singleShot(0, &window, &QWidget::close);
    return app.exec();
}
