// main() of a benchmark program that starts worker processes from itself and
// needs a Qt application (offscreen), and a wait that keeps its events going.
#pragma once

#include "bench_main.h"
#include "runtime/process_context.h"

#include "os/osapi_fontname.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <thread>

// Runs the application's events until done() holds, at most `seconds`;
// whether it held.
template <class Done>
bool run_until(Done done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs events until the main window shows its analysis with the player
// ready, at most a minute; whether it did.
template <class Window>
bool analysis_on_screen(Window& window)
{
    return run_until([&] { return window.overview()->have_image() && !window.startup_popup && window.player; }, 60);
}

inline int run_gui_benchmarks(int argc, char** argv)
{
    // a worker started by a benchmark runs here and never returns
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    osapi_fontname::use_program_fonts();
    return run_benchmarks(argc, argv);
}
