// A shown top-level window with its popup host (the default host while the
// fixture lives) and a manual clock.
#pragma once

#include "runtime/clock.h"
#include "ui/gui_popup.h"

#include <QApplication>
#include <QWidget>

struct HostWindow {
    explicit HostWindow(QSize size = {1200, 800})
    {
        window.resize(size);
        host = new gui::PopupHost(&window);
        gui::PopupHost::set_default_host(host);
        window.show();
        QApplication::processEvents();
    }
    ~HostWindow() { gui::PopupHost::set_default_host(nullptr); }
    gui::Popup* front() const { return host->frontmost(); }
    template <typename W>
    W* in_front(const char* name = nullptr) const
    {
        return front() ? front()->content()->findChild<W*>(name ? QString::fromLatin1(name) : QString()) : nullptr;
    }

    ManualClock clock;
    QWidget window;
    gui::PopupHost* host;
};
