// main() of a benchmark program that starts worker processes from itself and
// needs a Qt application (offscreen).
#pragma once

#include "bench_main.h"
#include "runtime/process_context.h"

#include <QApplication>

#include <cstdlib>

inline int run_gui_benchmarks(int argc, char** argv)
{
    // a worker started by a benchmark runs here and never returns
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    return run_benchmarks(argc, argv);
}
