// The playback diagnostics dialog: a measurement of this machine (quick or
// thorough) in a worker process with a progress popup and Cancel, and the
// report on the playback so far from the session log, which it can also
// clear. Every report is written to a new file in the private temporary
// folder and offered to be opened or shown in the file manager.
#pragma once

#include "radio/playback_diagnostics.h"
#include "runtime/clock.h"
#include "runtime/process_context.h"
#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPushButton;

namespace progress_popup {
class ProgressPopup;
}

namespace dialog_playback_diagnostics {

using Record = json_value::Json;
using playback_diagnostics::MeasurementConfig;

// One measurement: its worker, queue, cancel event, progress popup and poll.
// Held by `_run` from its start to its end (the clock and the Cancel button
// keep it only weakly).
class _Run : public std::enable_shared_from_this<_Run> {
public:
    static constexpr double POLL_SECONDS = 0.25;

    // Opens the progress popup and starts a worker of `kind` (a kind runs
    // playback_diagnostics::run_worker); when the start fails the popup
    // closes, the error is shown and `started` stays false.
    static std::shared_ptr<_Run> create(MeasurementConfig config,
                                        const std::string& kind = playback_diagnostics::WORKER_KIND);
    ~_Run();

    void _on_cancel();
    void _poll(double dt);
    void _finish(const Record& message);
    void _present(const std::string& report_text, const std::string& headline);

    MeasurementConfig config;
    process_context::Queue queue;
    process_context::Queue cancel_event;  // set by a put; the worker only counts it
    process_context::WorkerHandle process;
    std::unique_ptr<progress_popup::ProgressPopup> popup;
    ClockEvent clock;
    bool started = false;

private:
    explicit _Run(MeasurementConfig config);
    void start(const std::string& kind);
    // A message taken from the queue: false once it was the final one.
    bool take(const Record& message);
};

// The running measurement, or null.
std::shared_ptr<_Run> current_run();
// Clears the running measurement if it is `run`.
void _forget(const _Run* run);

// The dialog's content.
class _PlaybackDiagnostics : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    _PlaybackDiagnostics(std::function<void(const std::string&, const Record&)> callback,
                         const MeasurementConfig& config);

    void on_start(const std::string& profile_name) { callback_("START", profile_name); }
    void on_action(const std::string& action) { callback_(action, nullptr); }
    void on_close() { callback_("CLOSE", nullptr); }
    void ostrela_close_request() override { on_close(); }
    std::string get_ostrela_help() override { return "more.html"; }

    // The button of that text, or null.
    QPushButton* button(const QString& text) const;

    std::string intro_text;
    std::string session_label;

private:
    std::function<void(const std::string&, const Record&)> callback_;
};

// Opens the dialog for `config`.
void show_dialog(const MeasurementConfig& config);
// Closes the dialog, then carries out the command ("START" with the profile
// name, "session_report", "session_clear", "CLOSE").
void _callback(const std::string& command, const Record& data = nullptr);
// The dialog while it is open, else null.
gui::Popup* open_popup();

// Writes the report into a new `prefix`…`.txt` of the private temporary
// folder and offers it under `title` with the headline; a write failure is
// shown instead.
void _save_and_offer(const std::string& title, const std::string& report_text, const std::string& headline,
                     const std::string& prefix);
// The headline wrapped at 70 characters as the message box shows it.
std::string _wrap_headline(const std::string& headline);

}  // namespace dialog_playback_diagnostics
