// The carrier views of the analysis on screen and the generations waiting
// or running: open a stored view, remove a waiting generation or stop the
// running one, leave the view on screen, or start a batch. It changes
// nothing itself and reports each decision to its opener. PC only.
#pragma once

#include "carrierview/cv_generation_queue.h"
#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;

namespace dialog_carrier_view_selection {

using Json = json_value::Json;
using cv_generation_queue::TaskId;

inline constexpr int _POPUP_WIDTH_DP = 960;
inline constexpr int _CONTENT_WIDTH_DP = _POPUP_WIDTH_DP - 40;
inline constexpr int _BUTTON_TEXT_MARGIN_DP = 24;
inline constexpr int _MIN_BUTTON_WIDTH_DP = 70;
inline constexpr int _BUTTON_HEIGHT = 35;
inline constexpr int _MAX_PENDING_ROWS = 8;

// A queued generation as listed: its id and its label.
struct PendingTask {
    TaskId id;
    std::string description;
};

// ("OPEN", datakey), ("REMOVETASK", task id), ("SHOWANALYSIS", null) or
// ("BATCH", null).
using Callback = std::function<void(const std::string& command, const Json& data)>;

// `carrierview_datastorage` may be null (no views); it is read again when a
// frequency is pressed and must outlive the popups.
void show_dialog(const Json* carrierview_datastorage, std::vector<PendingTask> tasks, bool carrierview_open,
                 bool is_reopen, Callback callback);

// Buttons of equal width that fit a row of the content width: at least 1.
int _buttons_per_row(const std::vector<QString>& texts);
// Adds the buttons row by row, the last row filled up; answers the rows added.
int _add_button_grid(QBoxLayout* box, const std::vector<std::pair<QString, std::function<void()>>>& buttons);

class CarrierViewSelection : public std::enable_shared_from_this<CarrierViewSelection> {
public:
    CarrierViewSelection(const Json* carrierview_datastorage, std::vector<PendingTask> tasks, bool carrierview_open,
                         bool is_reopen, Callback callback);

    void show();
    void ostrela_close_request();
    gui::Popup* popup() const { return _carrierview_select_popup; }

private:
    std::vector<std::pair<QString, std::function<void()>>> _pending_buttons();
    void _on_carrier_views_open(const std::optional<Json>& frequency);
    void _on_carrier_views_open2(const std::optional<std::string>& key);
    void _carrier_view_open(const std::string& datakey);
    void _on_carrier_views_removetask(std::size_t list_index);
    void _on_carrier_views_removetask_doit(std::size_t list_index);
    void _on_carrier_views_close();
    void _on_batch_generation();
    // Closes the open popup; false when none is open.
    bool _close();
    gui::Popup* _open_popup(const QString& title, QWidget* content, int width, int height);

    QPointer<gui::Popup> _carrierview_select_popup;
    const Json* _carrierview_datastorage;
    std::vector<PendingTask> _tasks;
    bool _carrierview_open;
    bool _is_reopen;
    Callback _callback;
};

}  // namespace dialog_carrier_view_selection
