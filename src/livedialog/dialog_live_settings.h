// The live listening dialog: the configuration of the one device being
// edited, its pages, and the way into and out of a live session. The main
// window opens it with show_dialog and reports a session's end with
// session_ended; everything it asks of the window goes through the hooks.
#pragma once

#include "ui/dialog_panel_base.h"

#include "base/json_value.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace sdr_device_module {
class Features;
}

namespace dialog_live_settings {

using Settings = json_value::Json;

inline constexpr const char* OVERVIEW_PANEL = "Overview";
inline constexpr const char* PRESETS_PANEL = "Presets";
inline constexpr const char* DEVICE_PANEL = "SDR Device";
inline constexpr const char* FREQUENCY_PANEL = "Frequency";
inline constexpr const char* INPUT_PANEL = "Input";
inline constexpr const char* CALIBRATION_PANEL = "SDR Calibration";
inline constexpr const char* RECORDING_PANEL = "Recording";
inline constexpr const char* QTH_PANEL = "RX QTH";

inline constexpr const char* SWITCH_TITLE = "Switch to Normal Recording";
inline constexpr const char* SWITCH_MESSAGE =
    "This session is recording to the analysis buffer, which holds only the\n"
    "recent past and is emptied when the next session starts.\n"
    "\n"
    "You can convert the analysis buffer to a normal recording or start over.";
inline constexpr const char* SWITCH_CANCEL_BUTTON = "Continue recording to analysis buffer (don't switch)";
inline constexpr const char* SWITCH_DISCARD_BUTTON = "Start over with new recording (discard data)";
inline constexpr const char* SWITCH_KEEP_BUTTON = "Convert analysis buffer to normal recording (keep data)";

// Why a second dialog, or a session started or halted around the open one,
// is refused.
inline constexpr const char* LIVE_OPEN_ON_PC = "The Live Listening dialog is open on the PC.";
inline constexpr const char* LIVE_OPEN_ON_TABLET = "The Live Listening dialog is open on a tablet.";

// What the main window does for the dialog. start: the settings of the
// device were stored and checked, start live listening with it; stop: halt
// the session; switch_recording: move the running session to normal storage
// (keep: what the buffer holds goes along); adjust (may be empty): the Input
// settings the running receiver can take were stored, apply them to it.
struct LiveHooks {
    std::function<void(const std::string& device_key)> start;
    std::function<void()> stop;
    std::function<void(bool keep)> switch_recording;
    std::function<void()> adjust;
};

// Opens the dialog on its Overview page. recording_switched counts only
// while a session runs.
void show_dialog(LiveHooks hooks, bool live_active = false, bool recording_switched = false);
// The running session ended, whoever ended it: an open dialog opened during
// it stops offering to halt it or adjust its input.
void session_ended();

class LiveSettingsDialog : public dialog_panel_base::PanelDialog {
    Q_OBJECT
public:
    static dialog_panel_base::DialogKind& kind();
    // State of the opening; an object reads it until it sets its own.
    static inline bool class_live_active = false;
    static inline bool class_recording_switched = false;

    LiveSettingsDialog(dialog_panel_base::EventCallback callback_func, std::function<void()> dismiss_func);

    std::string device_key;
    Settings settings;
    std::map<std::string, Settings> settings_cache;
    std::string preset_name;
    bool live_active;
    bool recording_switched;

    Settings get_setting(const std::string& name, const Settings& fallback = nullptr) const;
    Settings get_settings() const { return settings; }
    void set_setting(const std::string& name, Settings value);
    std::shared_ptr<const sdr_device_module::Features> device_module() const;

    void set_device(const std::string& key);
    void switch_device(const std::string& key);
    void set_model(const std::string& key);
    void switch_model(const std::string& key);
    void apply_preset(const Settings& preset);

    void load_bottom_buttons() override;
    void on_select_client(QPushButton* button) override;
    void on_close() override;
    void leaving_panel(std::function<void()> proceed);
    void update_page_buttons();
    std::set<std::string> unavailable_pages() const;
    void show_selected_button();
    void store();
    bool usable();
    bool check_qth();
    void close_dialog();

    void on_start();
    void start_session();
    void on_stop();
    void session_ended();
    void on_switch_recording();
    void switch_recording(bool keep);
    void adjust_live(const Settings& edits);
};

}  // namespace dialog_live_settings
