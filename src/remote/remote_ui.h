// Mirrored dialogs: a dialog of the PC (the Live Listening dialog) built for
// a tablet in an off-screen window of the tablet's size. While the tablet's
// dialog is worked on (its window's context), the popups it opens become
// layers of that window, its message boxes open there too and what it leaves
// for the clock runs in that context later. The window sends the tablet its
// layers as a widget tree and replays the tablet's input as Qt's own.
// GUI thread only.
#pragma once

#include "base/keyed_hash.h"
#include "livedialog/dialog_live_settings.h"
#include "remote/remote_parts.h"
#include "runtime/clock.h"
#include "ui/query_dialog.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QColor;
class QObject;
class QWidget;

namespace gui {
class Popup;
class PopupHost;
} // namespace gui

namespace remote_ui {

using Json = remote_protocol::Json;
using ClientPtr = remote_parts::ClientPtr;

inline constexpr const char* LIVE_OPEN_ON_PC = dialog_live_settings::LIVE_OPEN_ON_PC;
inline constexpr const char* LIVE_OPEN_ON_TABLET = dialog_live_settings::LIVE_OPEN_ON_TABLET;

inline constexpr const char* DIALOGS[] = {"live"};
inline constexpr const char* EVENT_TYPES[] = {"tap", "text", "validate", "blur", "value"};
inline constexpr double DEFAULT_WIDTH = 1280;
inline constexpr double DEFAULT_HEIGHT = 800;
inline constexpr double MIN_VIEWPORT = 200;
inline constexpr double MAX_VIEWPORT = 8192;
inline constexpr double EVENT_FLUSH_SECONDS = 0.05;
inline constexpr double FLUSH_SECONDS = 0.1;
inline constexpr double GRACE_SECONDS = 60;

class UIError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// The tablet's screen in dp.
struct Viewport {
    double width = DEFAULT_WIDTH;
    double height = DEFAULT_HEIGHT;
    bool operator==(const Viewport&) const = default;
};

// Runs work with client as the one whose command runs.
using SessionContext = std::function<void(const ClientPtr& client, const std::function<void()>& work)>;
using Send = std::function<void(const ClientPtr& client, const Json& message)>;

class UIWindow;

// ---- the capture context

// The window of the innermost context entered and not yet left (also when it
// has closed meanwhile); none outside every context.
UIWindow* current();

// Makes window the capture context until the scope ends.
class within {
public:
    explicit within(UIWindow* window);
    ~within();
    within(const within&) = delete;
    within& operator=(const within&) = delete;

private:
    UIWindow* previous_;
};

// The callback bound to the capture context in effect now: run later in that
// window's context while it is open, as the PC's once it has closed. The
// callback itself outside a context or off the GUI thread.
Clock::Callback carry(Clock::Callback callback);

// Puts the capture context into the ui kit and the clock, once per run.
void install();

// Whether the popup is open on a tablet's window that has not closed.
bool is_mirrored(const gui::Popup* popup);
// Runs work in the context of the tablet the popup is open on; as it comes
// when there is none.
void context_of(const gui::Popup* popup, const std::function<void()>& work);
// The paired device the client is, or none.
std::optional<std::string> device_of(const ClientPtr& client);

// ---- the wire form's values

// px to dp (density 1: Qt's device-independent pixels are the tablet's dp),
// to the nearest tenth, ties to even.
double dp(double px);
// [left, top, width, height] of a rectangle against frame, in dp.
Json wire_rect(const QRectF& rect, const QRectF& frame);
// "rgba(R,G,B,A)" of components normally in 0..1: fewer than three are
// completed with 0, R G B clamped, A (when given) rounded to a thousandth.
std::string css(const std::vector<double>& rgba);
std::string css(const QColor& color);
// "mono" when the font family names a monospaced font, else "".
std::string font_kind(const QString& family);

// ---- Live Listening dialog ownership

struct LiveDialog {
    gui::Popup* popup = nullptr;   // none: not open
    UIWindow* window = nullptr;    // none: on the PC
};
LiveDialog live_dialog();
// Why a second dialog, or a session started or halted around it, is refused
// now; none when the dialog is not open.
std::optional<std::string> live_dialog_refusal();
bool live_dialog_on_tablet();

// ---- one tablet's window

class UIWindow : public std::enable_shared_from_this<UIWindow> {
public:
    UIWindow(long long number, ClientPtr client, Viewport viewport, SessionContext session_context, Send send);
    ~UIWindow();
    UIWindow(const UIWindow&) = delete;
    UIWindow& operator=(const UIWindow&) = delete;

    const long long number;
    ClientPtr client;
    Viewport viewport;
    bool closed = false;
    bool orphaned = false;
    // The last tree sent; none until the first and after adopt. Trees are
    // compared as values, which says what comparing their texts says
    // without writing them.
    std::optional<Json> sent;
    // Asks the questions of the dialog while it is worked on for the tablet.
    query_dialog::QueryDialog query;

    // The window's size in px.
    QSizeF size() const;
    // Runs work with the tablet as the client whose command runs and this
    // window as the capture context.
    void context(const std::function<void()>& work);
    // The open popups, the dialog's own first.
    const std::vector<gui::Popup*>& layers() const;
    gui::PopupHost* host() const { return host_; }
    QWidget* surface() const { return surface_; }

    // The same tablet, connected again, takes the window: the next flush
    // sends the whole tree.
    void adopt(ClientPtr client);
    // The tablet has gone for good: every popup closes without a word.
    void drop();
    // What Escape is on the PC, for the top layer.
    void back();
    void set_viewport(Viewport viewport);

    long long number_of(QWidget* widget);
    // None for a number never given and for a widget that has gone.
    QWidget* widget(long long number) const;

    // The layers as the tablet draws them.
    Json tree();
    // Sends the tree when it changed, then takes the PC's focus from the
    // window's text fields.
    void flush();
    // Replays one of the tablet's events: {} or {"stale": true}.
    Json event(const Json& args);

private:
    friend class Router;
    Json node(QWidget* widget, const QRectF& frame);
    Json popup_node(gui::Popup* popup, const QRectF& frame);
    void children(QWidget* widget, const QRectF& frame, Json& record);
    void drawn_rows(QWidget* viewport, const QRectF& frame, Json& record);
    // The number of a drawn row part: its list's viewport and its place
    // among the parts in sight.
    long long number_of_part(QWidget* viewport, std::size_t place);
    gui::Popup* layer_of(QWidget* widget) const;
    void tap(QWidget* widget, const Json& args);
    void layer_gone();

    SessionContext session_context_;
    Send send_;
    QWidget* surface_;
    gui::PopupHost* host_;
    const long long serial_;
    // a widget's entry goes when it is destroyed; receiver_ ends that hook
    keyed_hash::map<const QObject*, long long> numbers_;
    keyed_hash::map<std::pair<const QObject*, std::size_t>, long long> part_numbers_;
    std::unique_ptr<QObject> receiver_;
    std::map<long long, QPointer<QWidget>> widgets_;
    long long next_number_ = 1;
    std::vector<QPointer<QWidget>> focused_;
    bool dropping_ = false;
};

// The session's part for mirrored dialogs: the ui.* commands and the tablets'
// windows, flushed on the clock, kept for a paired tablet that comes back.
class RemoteUI : public remote_parts::RemoteUI {
public:
    RemoteUI(remote_window::RemoteWindow& window, SessionContext session_context, Send send);
    ~RemoteUI() override;

    remote_parts::Table<remote_parts::ClientMethod> commands() override;
    void client_joined(const ClientPtr& client) override;
    void client_left(const ClientPtr& client) override;
    void stop() override;

    Json open(const ClientPtr& client, const Json& args);
    Json event(const ClientPtr& client, const Json& args);
    Json viewport(const ClientPtr& client, const Json& args);
    Json close(const ClientPtr& client, const Json& args);

    const std::map<long long, std::shared_ptr<UIWindow>>& windows() const { return windows_; }
    bool flushing() const { return flush_event_.is_pending(); }

    // The viewport of a command's args.
    static Viewport viewport_of(const Json& args);

private:
    std::shared_ptr<UIWindow> get(const ClientPtr& client, const Json& args) const;
    void sent(const ClientPtr& client, const Json& message);
    void schedule_flush(const std::shared_ptr<UIWindow>& ui_window);
    void run_flushes();
    void flush_all();
    void expire(const std::weak_ptr<UIWindow>& ui_window, const ClientPtr& client);

    remote_window::RemoteWindow& window_;
    SessionContext session_context_;
    Send send_;
    std::map<long long, std::shared_ptr<UIWindow>> windows_;
    long long next_number_ = 1;
    ClockEvent flush_event_;
    std::unique_ptr<QObject> alive_;
};

} // namespace remote_ui
