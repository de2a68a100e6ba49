#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    // pool workers started by the window run here and never return
    process_context::dispatch_worker(argc, argv);
    const runtime_shutdown::AtEnd runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    test_deadline::count_from_each_test();
    // the window reads and saves preferences: never the real ones
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus", 1);
    return RUN_ALL_TESTS();
}
