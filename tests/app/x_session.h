// A private X server (Xvfb) with a window manager (openbox) for tests that
// drive the real program from outside with wmctrl and xdotool. openbox
// draws its decorations in a font named here, not the machine's default
// (which a font package installed later changes), so the windows' frames,
// and with them the places the tests click, are the same on every machine.
#pragma once

#include "test_deadline.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    // A screen of `screen` (width x height x depth). A loaded machine may
    // take long to start either; now and then a new pair never comes up at
    // all (openbox runs, the screen stays unmanaged), so a pair that has not
    // within 20 s gives way to a new one, three times at most.
    explicit XSession(const QString& screen = "1600x1000x24")
    {
        for (int attempt = 1; attempt <= 3 && !running_; ++attempt) {
            if (attempt > 1)
                problem_ += "; ";
            problem_ += "attempt " + std::to_string(attempt) + ": ";
            running_ = start(screen);
            if (!running_)
                end();
        }
        if (running_)
            problem_.clear();
    }
    ~XSession()
    {
        stop(manager_);
        stop(server_);
    }
    bool running() const { return running_; }
    // Why the session did not come up.
    const std::string& problem() const { return problem_; }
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
        p.waitForFinished(test_deadline::left_ms());
        return p.readAllStandardOutput().toStdString();
    }

    // Whether the program owning the X window `id` has handled what it was
    // sent so far, input included: a _NET_WM_PING to the window twice, each
    // answered on the root window by the program's GUI thread (Qt answers
    // while it takes in X events, before it hands their input to the widgets,
    // so the second answer comes once the handlers of the first round have
    // run and their requests have reached X). False when an answer does not
    // come in the test's time.
    bool settle(std::uint32_t id) const
    {
        xcb_connection_t* c = xcb_connect(display_.toUtf8().constData(), nullptr);
        const auto deadline = test_deadline::deadline();
        bool answered = !xcb_connection_has_error(c);
        if (answered) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
            const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
            for (int round = 0; round < 2 && answered; ++round) {
                // a mark of this round the answer carries back: the window
                // manager pings too
                static std::atomic<std::uint32_t> marks{0x05e771e0};
                const std::uint32_t mark = ++marks;
                xcb_client_message_event_t message{};
                message.response_type = XCB_CLIENT_MESSAGE;
                message.format = 32;
                message.window = id;
                message.type = protocols;
                message.data.data32[0] = ping;
                message.data.data32[1] = XCB_CURRENT_TIME;
                message.data.data32[2] = id;
                message.data.data32[3] = mark;
                xcb_send_event(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
                xcb_flush(c);
                answered = false;
                while (!answered && !xcb_connection_has_error(c)) {
                    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                            answered = answered || (m->type == protocols && m->data.data32[0] == ping &&
                                                    m->data.data32[3] == mark);
                        }
                        std::free(event);
                    }
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (answered || left.count() <= 0)
                        break;
                    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
                    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
                }
            }
        }
        xcb_disconnect(c);
        return answered;
    }

private:
    // Xvfb and openbox on it; false (and why in problem_) when the screen is
    // not managed in time.
    bool start(const QString& screen)
    {
        // the server picks a free display itself and writes its number on
        // standard output once it accepts connections
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        QByteArray number;
        while (!number.contains('\n') && server_.state() != QProcess::NotRunning && !test_deadline::passed()) {
            server_.waitForReadyRead(200);
            number += server_.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            problem_ += "Xvfb gave no display: " + server_.readAllStandardError().toStdString();
            return false;
        }
        display_ = ":" + QString::fromUtf8(number.trimmed());
        manager_.setProcessEnvironment(environment());
        // openbox again should it end before it manages the screen; it has
        // taken over once it names itself
        std::string said;
        for (int starts = 0;;) {
            if (manager_.state() == QProcess::NotRunning) {
                if (starts > 0)
                    said += manager_.readAllStandardError().toStdString();
                if (starts == 3) {
                    problem_ += "openbox on " + display_.toStdString() + " ended three times: " + said;
                    return false;
                }
                manager_.start("openbox", openbox_arguments());
                manager_.waitForStarted(test_deadline::left_ms());
                ++starts;
            }
            if (!run("wmctrl", {"-m"}).empty())
                return true;
            if (test_deadline::passed()) {
                problem_ += "openbox did not manage " + display_.toStdString() + " in the test's time: " + said;
                return false;
            }
            // a while, in which QProcess also learns whether openbox has ended
            manager_.waitForFinished(50);
        }
    }
    // The family openbox's decorations are drawn in (fonts-urw-base35, which
    // scripts/install-deps installs): the one the tests' places were measured with.
    static constexpr const char* kDecorationFont = "Nimbus Sans";
    // openbox's own configuration with its fonts named: "--config-file" and
    // the copy in this session's folder; none without the system's file.
    QStringList openbox_arguments()
    {
        QFile system("/etc/xdg/openbox/rc.xml");
        if (!config_dir_.isValid() || !system.open(QIODevice::ReadOnly))
            return {};
        QByteArray rc = system.readAll();
        rc.replace("<name>sans</name>", QByteArray("<name>") + kDecorationFont + "</name>");
        QFile own(config_dir_.filePath("rc.xml"));
        if (!own.open(QIODevice::WriteOnly) || own.write(rc) != rc.size())
            return {};
        return {"--config-file", own.fileName()};
    }
    static xcb_atom_t atom(xcb_connection_t* c, const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }
    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(10000);
        }
    }

    QString display_;
    QTemporaryDir config_dir_;
    QProcess server_;
    QProcess manager_;
    bool running_ = false;
    std::string problem_;
};
