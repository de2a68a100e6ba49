// The station list Setup pages in a window of their own: a private HOME,
// the station list modules afresh, the events the page sends, and the
// message boxes it opens.
#pragma once

#include "station_modules.h"
#include "temp_dir.h"
#include "../ui/host_window.h"

#include "base/debug.h"
#include "base/preferences.h"
#include "stations/download_failure.h"
#include "stations/fmlist_container.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_update.h"
#include "stations/list_file.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"
#include "ui/dialog_panel_base.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <thread>

class SetupPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        reset_station_modules();
        preferences::detail::drop_store();
        // a secret of an earlier test lives on in this process's run-only store
        preferences::set_pref("credentials_mwlist", "omid", "");
        preferences::set_pref("credentials_ilgradio", "password", "");
        list_file::set_sleep([](double) {});
        kind.panel_clients = {{"Page", {}}};
        dialog = dialog_panel_base::PanelDialog::create<dialog_panel_base::PanelDialog>(
            kind,
            [this](const std::string& command, const std::optional<dialog_panel_base::Value>&) {
                events.push_back(command);
                return dialog_panel_base::Value(nullptr);
            },
            [] {});
    }
    void TearDown() override
    {
        while (host.front())
            host.front()->dismiss();
        // the pages go before the dialog they send their events to
        qDeleteAll(host.window.findChildren<dialog_panel_base::DialogPanelChild*>(QString(), Qt::FindDirectChildrenOnly));
        delete dialog;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reset_station_modules();
        preferences::detail::drop_store();
        list_file::set_sleep({});
    }
    // Shows the page in the window and makes the window active, so that
    // focus moves between its inputs.
    template <class Page>
    Page* show(dialog_panel_base::DialogPanelChild* child)
    {
        auto* page = dynamic_cast<Page*>(child);
        page->setParent(&host.window);
        page->resize(1000, 700);
        page->show();
        QApplication::setActiveWindow(&host.window);
        QApplication::processEvents();
        return page;
    }
    // Gives the input the focus, types nothing, and takes the focus away.
    static void leave(QLineEdit* input, QWidget* next)
    {
        input->setFocus();
        QApplication::processEvents();
        next->setFocus();
        QApplication::processEvents();
    }
    std::string front_title() const { return host.front() ? host.front()->title().toStdString() : ""; }
    std::string front_text() const
    {
        if (!host.front())
            return "";
        const auto* label = host.front()->content()->findChild<QLabel*>();
        return label ? label->text().toStdString() : "";
    }
    void close_front()
    {
        if (host.front())
            host.front()->content()->findChild<QPushButton*>()->click();
        host.clock.advance(0.5);
    }
    // Runs the clock until `done` holds (a download on another thread), at
    // most `seconds` of wall time.
    template <class Done>
    bool run_until(Done done, double seconds = 30)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            host.clock.advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    static void write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/ostrela-test-bus")};
    HostWindow host;
    dialog_panel_base::DialogKind kind;
    dialog_panel_base::PanelDialog* dialog = nullptr;
    std::vector<std::string> events;
};
