// A shown window with its popup host and manual clock, a private HOME for
// the preferences, and the message boxes the code under test opened.
#pragma once

#include "base/preferences.h"
#include "temp_dir.h"
#include "ui/query_dialog.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

struct DialogFixture : testing::Test {
    void SetUp() override
    {
        preferences::detail::drop_store();
        query_dialog::set_parent(&host.window);
    }
    void TearDown() override
    {
        close_all();
        query_dialog::set_parent(nullptr);
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // "title: first label" of the frontmost popup (a message box's text).
    std::string front_box() const
    {
        auto* popup = host.front();
        if (!popup)
            return {};
        auto* label = popup->content()->findChild<QLabel*>();
        return label ? (popup->title() + ": " + label->text()).toStdString() : std::string();
    }
    void close_all()
    {
        while (auto* popup = host.front()) {
            popup->dismiss();
            host.clock.advance(1);
        }
    }
    // Presses the button of the frontmost popup that reads `text`.
    bool press(const QString& text)
    {
        if (!host.front())
            return false;
        for (auto* button : host.front()->content()->findChildren<QPushButton*>())
            if (button->text() == text && button->isEnabled()) {
                button->click();
                host.clock.advance(0.2);
                return true;
            }
        return false;
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
};
