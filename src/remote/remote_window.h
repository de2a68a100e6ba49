// The main window as the remote session reads and drives it, and the radio's
// side of the remote audio; MainWindow is that over the program's own window.
// GUI thread only, except RadioAudio, whose calls any thread may make.
#pragma once

#include "base/json_value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace ostrelaWindow {
class OstrelaWindow;
}
namespace ostrelaRadio {
class ostrelaRadio;
}

namespace remote_window {

using Json = json_value::Json;

// One block the output stage handed over: its request id, its rate and its
// samples as interleaved little-endian 16-bit pairs.
struct AudioBlock {
    std::int64_t request_id = 0;
    std::int64_t sample_rate = 0;
    std::string pcm;
};

class RadioAudio {
public:
    virtual ~RadioAudio() = default;
    // Whether the output stage hands its blocks over, and whether the PC is silent.
    virtual void set_remote_audio(bool enabled, bool pc_muted) = 0;
    // The reader of the handed-over blocks; none while the radio never ran.
    // A reader waits up to timeout_s for one block (none on time-out) and
    // throws std::system_error once the queue is broken.
    using Reader = std::function<std::optional<AudioBlock>(double timeout_s)>;
    virtual Reader audio_reader() = 0;
};

// What is on show, as the state's analysis member is made of it.
struct AnalysisOnShow {
    bool has_container = false;
    bool live_placeholder = false;
    bool live_session = false;
    std::optional<std::string> load_path;
    std::optional<std::string> csv_path;
    std::optional<std::string> active_analysis_name;
};

class RemoteWindow {
public:
    using Started = std::function<void()>;
    using Failed = std::function<bool(const std::string& title, const std::string& text)>;

    virtual ~RemoteWindow() = default;
    // Posted work for the window is dropped once this object is gone; none: never.
    virtual const QObject* receiver() const { return nullptr; }

    virtual bool has_player() const = 0;
    virtual bool has_player_panel() const = 0;
    virtual bool is_playing() = 0;
    // The user's own pause (Play goes on from there).
    virtual void pause_playback() = 0;
    // None when the player's radio cannot route audio to a tablet.
    virtual RadioAudio* radio_audio() = 0;
    // The player's playback-started and playback-error hooks, tagged with
    // their owner; clearing removes only that owner's hooks.
    virtual void set_playback_hooks(const void* owner, Started started, Failed failed) = 0;
    virtual void clear_playback_hooks(const void* owner) = 0;

    virtual AnalysisOnShow analysis() = 0;
    // {live: bool} while a live strip is wanted under the analysis, else null.
    virtual Json live_strip_state() = 0;
    // The progress popup's text, "" when none is on show.
    virtual std::string progress_text() = 0;
    // Shows the text on the status line; false without a status bar.
    virtual bool set_info_text(const std::string& text) = 0;
    // What the PC's Live button does; nothing where there is no such button.
    virtual void open_live_settings_dialog() {}
};

// The program's main window and its player's radio.
class MainWindow : public RemoteWindow, public RadioAudio {
public:
    explicit MainWindow(ostrelaWindow::OstrelaWindow& window);
    ~MainWindow() override;

    const QObject* receiver() const override;
    bool has_player() const override;
    bool has_player_panel() const override;
    bool is_playing() override;
    void pause_playback() override;
    RadioAudio* radio_audio() override;
    void set_playback_hooks(const void* owner, Started started, Failed failed) override;
    void clear_playback_hooks(const void* owner) override;
    AnalysisOnShow analysis() override;
    Json live_strip_state() override;
    std::string progress_text() override;
    bool set_info_text(const std::string& text) override;
    void open_live_settings_dialog() override;

    void set_remote_audio(bool enabled, bool pc_muted) override;
    Reader audio_reader() override;

    ostrelaWindow::OstrelaWindow& window;

private:
    // taken on the GUI thread, so that other threads never read the window
    ostrelaRadio::ostrelaRadio* radio_;
};

} // namespace remote_window
