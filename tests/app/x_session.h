// A private X server (Xvfb) with a window manager (openbox) for tests that
// drive the real program from outside with wmctrl and xdotool.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

class XSession {
public:
    // Tools missing here: the tests skip (scripts/install-deps installs them).
    static std::optional<std::string> missing_tool()
    {
        for (const char* tool : {"Xvfb", "openbox", "wmctrl", "xdotool"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return tool;
        return std::nullopt;
    }

    // A screen of `screen` (width x height x depth).
    explicit XSession(const QString& screen = "1600x1000x24")
    {
        // the server picks a free display itself and writes its number on
        // standard output once it accepts connections
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        QByteArray number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!number.contains('\n') && server_.state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() < deadline) {
            server_.waitForReadyRead(200);
            number += server_.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return;
        display_ = ":" + QString::fromUtf8(number.trimmed());
        running_ = true;
        manager_.setProcessEnvironment(environment());
        manager_.start("openbox", {});
        manager_.waitForStarted(5000);
        // the manager has taken over once it names itself
        for (int i = 0; i < 250 && run("wmctrl", {"-m"}).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~XSession()
    {
        stop(manager_);
        stop(server_);
    }
    bool running() const { return running_; }
    // Ends the window manager and the X server now, as a logout does.
    void end()
    {
        stop(manager_);
        stop(server_);
        running_ = false;
    }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", display_);
        return env;
    }
    // Standard output of a tool run on this display.
    std::string run(const QString& program, const QStringList& arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        p.waitForFinished(5000);
        return p.readAllStandardOutput().toStdString();
    }

private:
    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    QString display_;
    QProcess server_;
    QProcess manager_;
    bool running_ = false;
};
