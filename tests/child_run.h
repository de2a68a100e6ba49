// Runs one test of this binary again in a child process with changed
// environment variables, for behaviour fixed when a process starts.
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <string>

struct ChildResult {
    int exit_code = -1;
    std::string out;
};

// `set`: "NAME=value" entries; `unset`: names to remove; `launcher`: a
// program and its first arguments that start the test binary, which follows
// them with its arguments (unshare, sh -c ...).
inline ChildResult run_test_in_child(const std::string& test_name, const QStringList& set,
                                     const QStringList& unset = {}, const QStringList& launcher = {})
{
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto& name : unset)
        env.remove(name);
    for (const auto& assignment : set)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    child.setProcessEnvironment(env);
    const QString filter = QString::fromStdString("--gtest_filter=" + test_name);
    if (launcher.isEmpty())
        child.start("/proc/self/exe", {filter});
    else
        child.start(launcher.front(), launcher.mid(1) + QStringList{QFile::symLinkTarget("/proc/self/exe"), filter});
    EXPECT_TRUE(child.waitForFinished(30000));
    ChildResult result{child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                       child.readAllStandardOutput().toStdString()};
    // The filter must have found the test, or the child checked nothing.
    EXPECT_NE(result.out.find("[ RUN      ] " + test_name), std::string::npos) << result.out;
    return result;
}

// A launcher for run_test_in_child that mounts a file system of the child's
// own over `folder` (tmpfs with `options`, "ro" or "size=64k"), in a mount
// namespace of its own, after which the shell command `then` may fill it
// ("$0" is the folder); none where nothing can be mounted (not root).
inline std::optional<QStringList> tmpfs_launcher(const std::string& folder, const QString& options,
                                                 const QString& then = {})
{
    const QStringList launcher{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                               QString("mount -t tmpfs -o %1 tmpfs \"$0\" && %2 exec \"$@\"").arg(options, then),
                               QString::fromStdString(folder)};
    QProcess probe;
    probe.start(launcher.front(), launcher.mid(1) + QStringList{"true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    return launcher;
}

// The full name of the running test ("Suite.Name").
inline std::string current_test_name()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
