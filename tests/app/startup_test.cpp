#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// The program starts under the offscreen platform and exits 0 once its
// window closes (the no-start option closes it at once).
TEST(Startup, NoStartWindowClosesWithStatusZero)
{
    QProcess program;
    QTemporaryDir home;  // the program writes its preferences there
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");  // no real secrets
    program.setProcessEnvironment(env);
    program.start(OSTRELA_EXECUTABLE, {"--nostart"});
    ASSERT_TRUE(program.waitForFinished(30000)) << "program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
