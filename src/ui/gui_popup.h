// Modal popups drawn inside their host window over a scrim. Opening and
// closing are plain calls with callbacks; nothing waits in a nested loop.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace gui {

// Optional interfaces of a popup's content widget.
class CloseRequestHandler {
public:
    virtual ~CloseRequestHandler() = default;
    // Escape while this content's popup is in front.
    virtual void ostrela_close_request() = 0;
};

class HelpPageProvider {
public:
    virtual ~HelpPageProvider() = default;
    // Name of the help page F1 opens while this content's popup is in front.
    virtual std::string get_ostrela_help() = 0;
};

class Popup;
class PopupHost;

// Where popups open while a dialog of the PC is worked on for a tablet: one
// router for the program, set by the remote UI. Without one (and outside a
// tablet's dialog) popups open where they are asked to.
class PopupRouter {
public:
    virtual ~PopupRouter() = default;
    // The host popup opens in instead of host; host itself when it stays.
    virtual PopupHost* route_open(Popup* popup, PopupHost* host) = 0;
    // Whether a tablet's dialog is being worked on now.
    virtual bool capturing() const = 0;
    // Whether popup is open on a tablet rather than on the PC.
    virtual bool is_mirrored(const Popup* popup) const = 0;
    // Runs work as the tablet the popup is open on (as the PC when none).
    virtual void as_owner(const Popup* popup, const std::function<void()>& work) = 0;
};
void set_popup_router(PopupRouter* router);
PopupRouter* popup_router();

// Keeps the popups of one top-level window: their stacking, their size when
// the window resizes, Escape and F1 while one is in front, and the keyboard
// kept away from the widgets behind the frontmost popup.
class PopupHost : public QObject {
    Q_OBJECT
public:
    explicit PopupHost(QWidget* window);
    ~PopupHost() override;

    QWidget* window() const { return window_; }
    // The open popups, oldest first; the last is in front.
    const std::vector<Popup*>& popups() const { return popups_; }
    Popup* frontmost() const { return popups_.empty() ? nullptr : popups_.back(); }

    // F1 in the window: page is what the frontmost popup's content names, or
    // empty (no popup in front, or content without a help page).
    void set_help_handler(std::function<void(const std::string& page)> handler);
    // Called after a popup has left this host (dismissed or removed).
    void set_on_detach(std::function<void(Popup* popup)> handler) { on_detach_ = std::move(handler); }

    // The host popups open in when none is given (the main window's).
    static PopupHost* default_host();
    // The host of widget's window, else the default host.
    static PopupHost* of(const QWidget* widget);
    static void set_default_host(PopupHost* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Popup;
    void attach(Popup* popup);
    void detach(Popup* popup);
    void key_event_for_window(QKeyEvent* key, bool& consumed);

    QWidget* window_;
    std::vector<Popup*> popups_;
    std::function<void(const std::string&)> help_handler_;
    std::function<void(Popup*)> on_detach_;
};

// A modal popup: a title, a content widget and a fixed size in dp, shown in
// the middle of its host window over a darkening scrim that takes every
// pointer event. With auto dismiss on, a press on the scrim dismisses it.
class Popup : public QWidget {
    Q_OBJECT
public:
    // content: owned by the popup from here on
    Popup(const QString& title, QWidget* content, QSize size_dp, QWidget* parent = nullptr);
    ~Popup() override;

    QWidget* content() const { return content_; }
    QString title() const;
    void set_title(const QString& title);
    QSize popup_size() const { return size_dp_; }
    void set_popup_size(QSize size_dp);
    bool auto_dismiss() const { return auto_dismiss_; }
    void set_auto_dismiss(bool on) { auto_dismiss_ = on; }
    // The panel's lower left corner as fractions of the window's width and
    // height from its lower left corner; none (the default) centres it.
    void set_position(std::optional<QPointF> lower_left) { position_ = lower_left; }
    // Without the scrim the window behind stays undarkened.
    void set_scrim(bool shown) { scrim_ = shown; }

    // Called after the popup has opened.
    void set_on_open(std::function<void()> handler) { on_open_ = std::move(handler); }
    // Called when a dismiss is asked for; answering true refuses it.
    void set_on_dismiss(std::function<bool()> handler) { on_dismiss_ = std::move(handler); }

    // Shows the popup in front of host (default: the default host). Opening
    // an open popup does nothing.
    void open(PopupHost* host = nullptr);
    // Closes the popup unless the dismiss handler refuses; answers whether it
    // closed. With Qt::WA_DeleteOnClose set the popup deletes itself later.
    bool dismiss();
    bool is_open() const { return host_ != nullptr; }
    // Closes the popup without asking its dismiss handler and without
    // deleting it: for a window that goes away with its popups.
    void remove();
    PopupHost* host() const { return host_; }
    // The panel (title and content) inside the scrim.
    QWidget* panel() const { return panel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class PopupHost;
    void fit_to_host();

    QWidget* panel_;
    QLabel* title_label_;
    QWidget* content_;
    QSize size_dp_;
    bool auto_dismiss_ = true;
    std::optional<QPointF> position_;
    bool scrim_ = true;
    QPointer<PopupHost> host_;
    QPointer<QWidget> focus_before_;
    std::function<void()> on_open_;
    std::function<bool()> on_dismiss_;
};

// A popup of the program's dialogs: deletes itself once dismissed, and a
// press outside it does not close it. Not yet open.
Popup* modal_popup(const QString& title, QWidget* content, QSize size_dp);

} // namespace gui
