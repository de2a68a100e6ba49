#include "os/osapi_fontname.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    // a worker started by a test runs here and never returns
    process_context::dispatch_worker(argc, argv);
    const runtime_shutdown::AtEnd runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    test_deadline::count_from_each_test();
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    osapi_fontname::use_program_fonts();  // as the program draws
    return RUN_ALL_TESTS();
}
