// Runs one test of this binary again in a child process with changed
// environment variables, for behaviour fixed when a process starts.
#pragma once

#include "test_deadline.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <sys/mount.h>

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
    // bounded by the test's own time alone: a loaded machine makes the child slower
    if (!child.waitForFinished(test_deadline::left_ms())) {
        ADD_FAILURE() << "the child did not end within the test's time";
        child.kill();
        child.waitForFinished();
    }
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
    if (!probe.waitForFinished(test_deadline::left_ms()) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    return launcher;
}

// In a child that tmpfs_launcher started: the file system over `folder`
// made read-only, or filled to its last byte (a file "fill").
inline void make_read_only_or_full(const std::string& folder, bool read_only)
{
    if (read_only) {
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        return;
    }
    std::ofstream fill(folder + "/fill", std::ios::binary);
    const std::string block(1 << 16, '\0');
    while (fill.write(block.data(), block.size()))
        ;
}

// The full name of the running test ("Suite.Name").
inline std::string current_test_name()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
