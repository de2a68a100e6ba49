// The main window on the manual clock, shown offscreen without the event
// loop, and the fixture's analysis document on screen.
#pragma once

#include "radio/ostrelaRadio.h"
#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"
#include "window_fixture.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace window_frame_fixture {

namespace fs = std::filesystem;
using ostrelaWindow::OstrelaApp;
using ostrelaWindow::OstrelaWindow;

// One document for every test of this binary.
inline const fs::path& document()
{
    static QTemporaryDir dir;
    static const fs::path path = [] {
        window_fixture::Home home;
        return window_fixture::make_document(fs::path(dir.path().toStdString()) / "rec");
    }();
    return path;
}

// The window built and shown on the manual clock, without the event loop.
struct Frame {
    // made before the frame's home, whose preferences its own would drop
    const fs::path& fixture_document = document();
    window_fixture::Home home;
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    ManualClock clock;
    OstrelaWindow* window = nullptr;

    Frame() { app.set_radio(&radio); }
    void show()
    {
        window = &app.build();
        window->show();
        QApplication::processEvents();
    }
    // Moves the manual clock in 0.1 s steps while real work (pool workers)
    // finishes, until `done` or the test's time is up.
    template <class Done>
    bool run_until(Done done)
    {
        while (!done()) {
            if (test_deadline::passed())
                return false;
            clock.advance(0.1);
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void start_up()
    {
        show();
        clock.advance(0.1);  // init_late
    }
    gui::Popup* front() const { return window->popup_host()->frontmost(); }
    std::string front_title() const { return front() ? front()->title().toStdString() : ""; }
    std::string front_text() const
    {
        if (!front())
            return "";
        std::string text;
        auto labels = front()->content()->findChildren<QLabel*>();
        if (auto* own = qobject_cast<QLabel*>(front()->content()))
            labels.prepend(own);
        for (auto* label : labels) {
            const auto* markup = qobject_cast<gui::MarkupLabel*>(label);
            text += (markup ? markup->markup() : label->text()).toStdString();
        }
        return text;
    }
    // Presses the bottom button of the message box in front.
    void answer_front()
    {
        auto buttons = front()->content()->findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.empty());
        buttons.back()->click();
        clock.advance(query_dialog::kActionDelay + 0.01);
    }
    // Presses the button of the message box in front that reads `text`;
    // false when there is none.
    bool press_front(const QString& text)
    {
        if (!front())
            return false;
        for (auto* button : front()->content()->findChildren<QPushButton*>())
            if (button->text() == text) {
                button->click();
                clock.advance(query_dialog::kActionDelay + 0.01);
                return true;
            }
        return false;
    }
    // One drop of these paths on the window.
    void drop(const std::vector<std::string>& paths)
    {
        window->on_drop_begin();
        for (const auto& path : paths)
            window->on_drop_file(path);
        window->on_drop_end();
    }
    std::string status_info()
    {
        clock.advance(status_bar::StatusBar::kRefreshSeconds);
        return window->findChild<QLabel*>("label_status_info")->text().toStdString();
    }
};

// A copy of the fixture's document and recording in a folder of its own.
inline fs::path copy_of_document(const fs::path& folder)
{
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(document().parent_path()))
        if (e.path().extension() == ".orl" || e.path().extension() == ".wav")
            fs::copy_file(e.path(), folder / e.path().filename(), fs::copy_options::overwrite_existing);
    return folder / document().filename();
}

// Started up with the document on screen.
inline void start_with(Frame& f, const fs::path& path)
{
    f.app.set_load_file(path.string());
    f.start_up();
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    f.clock.advance(1.5);  // the start-up popup has gone
    ASSERT_EQ(f.front(), nullptr);
}

} // namespace window_frame_fixture
