// The modal progress line shown while a long job runs, with an optional
// Cancel button, and the stand-in that shows nothing.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <string>

class QLabel;

namespace gui {
class Popup;
class PopupHost;
} // namespace gui

namespace progress_popup {

// What a job reports its progress into.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void set_text(const QString& text) = 0;
    virtual void dismiss() = 0;
};

// Opens at once and stays until dismiss (or destruction). Cancel, when a
// callback is given, only calls it; the owner decides when to close.
class ProgressPopup : public Progress {
public:
    // size_dp: the popup's fixed size; host: default host when null.
    ProgressPopup(const QString& text, QSize size_dp, std::function<void()> cancel_callback = {},
                  const QString& title = {}, gui::PopupHost* host = nullptr);
    ~ProgressPopup() override;
    ProgressPopup(const ProgressPopup&) = delete;
    ProgressPopup& operator=(const ProgressPopup&) = delete;

    void set_text(const QString& text) override;
    void dismiss() override;

    QString text() const;
    gui::Popup* popup() const { return popup_; }

private:
    QPointer<QLabel> label_;
    QPointer<gui::Popup> popup_;
};

// Accepts the calls of a progress popup and shows nothing (a live view's
// redraw every few seconds must not cover the window).
class LiveViewProgress : public Progress {
public:
    void set_text(const QString&) override {}
    void dismiss() override {}
};

// The line of the most recently opened progress popup still open, or empty.
QString current_text();

} // namespace progress_popup
