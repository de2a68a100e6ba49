/*
 * Helps to find out why playback breaks up, by measuring the machine in a worker process or by
 * reporting on the session log. The dialog's buttons send a command to _callback, which closes the
 * dialog before it acts. A measurement is a _Run held in run_: its poll takes messages from the
 * worker's queue until a final one arrives or the process has ended, and _finish then lets go of
 * it and shows the outcome. Both kinds of report end in _save_and_offer. The session report is
 * made on its own thread and posted back through the Clock.
 */
#include "player/dialog_playback_diagnostics.h"

#include "base/atomic_file.h"
#include "base/osapi_directories.h"
#include "os/osapi_shell.h"
#include "radio/playback_session_log.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>
#include <thread>

namespace dialog_playback_diagnostics {

namespace {

// The strong reference that keeps a measurement alive between polls; while it is set, _callback
// refuses another START.
std::shared_ptr<_Run> run_;
// Turns null by itself when the popup is deleted, as WA_DeleteOnClose has it done on closing.
QPointer<gui::Popup> popup_;
// What show_dialog was last given. START brings only a profile name, so the rest of the
// configuration comes from here.
std::optional<MeasurementConfig> config_;

const char* const kTitle = "Playback diagnosis";
const char* const kFailed = "Playback diagnosis failed";

// The measurement's worker: the configuration from its start record, the
// messages on its first queue; a put on the second is the cancel event.
int diagnosis_worker_main(process_context::WorkerStart& start)
{
    // The argument name and the queue positions must match _Run::start, which passes the record as
    // "config" and the queues as {queue, cancel_event}.
    const auto config = MeasurementConfig::from_record(start.args.at("config"));
    const process_context::Queue cancel = start.queues.at(1);
    // The cancel item is counted but not taken out, so once it has arrived every later check sees
    // it too.
    playback_diagnostics::run_worker(config, start.queues.at(0), [cancel] { return cancel.qsize() > 0; });
    return 0;
}

const process_context::WorkerRegistration diagnosis_worker(playback_diagnostics::WORKER_KIND, &diagnosis_worker_main);

// Reads one text field of a worker message such as ["PROGRESS", text]. A message that is no array,
// is too short or holds another type there gives an empty string instead of an exception.
std::string message_text(const Record& message, std::size_t index)
{
    return message.is_array() && message.size() > index && message[index].is_string()
               ? message[index].get<std::string>()
               : std::string();
}

// The report as the platform writes text: line feeds, or CR LF on Windows.
std::string platform_text(const std::string& report_text)
{
#ifdef _WIN32
    std::string out;
    for (char c : report_text) {
        // The text must come with bare line feeds: a CR LF in it would end up as CR CR LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
#else
    return report_text;
#endif
}

// A new file of the private temporary folder holding the text, written whole
// before it has its name: its path. std::system_error naming the file and the
// reason on a failure (nothing is left of it).
std::string write_report_file(const std::string& prefix, const std::string& report_text)
{
    return atomic_file::write_new(osapi_directories::get_private_temp_directory(), prefix, ".txt",
                                  platform_text(report_text))
        .string();
}

std::string session_button_label()
{
    const auto steady = playback_session_log::summary().steady;
    return steady == 0 ? "Report on it (nothing to report yet)"
                       : "Report on it (" + std::to_string(steady) + " interruption(s) so far)";
}

// The session report is made off the GUI thread (the machine's description
// samples the processor load) from a copy of the log, then offered.
void offer_session_report()
{
    // Copied before the thread starts, so the headline and the report describe the same moment
    // even if playback adds to the log meanwhile.
    const auto snap = playback_session_log::snapshot();
    const auto& stats = snap.stats;
    // front() on an empty list is undefined, hence the second test. With 3 interruptions the
    // headline is "3 interruption(s) during steady playback: " and the first verdict's text.
    const std::string headline = stats.steady != 0 && !stats.verdicts.empty()
                                     ? std::to_string(stats.steady) + " interruption(s) during steady playback: " +
                                           stats.verdicts.front().first
                                     : "No interruption of the sound output during steady playback.";
    const auto path = stats.context.find("file_path");
    const std::string file = path != stats.context.end() && path->is_string() ? path->get<std::string>() : "";
    Clock& clock = Clock::instance();
    // The data is captured by value, since this function returns while the detached thread is
    // still working.
    std::thread([snap, headline, file, &clock] {
        std::string report;
        std::string error;
        // An exception that leaves a thread's function ends the whole program, so a failure
        // travels to the GUI thread as text.
        try {
            report = playback_session_log::format_report(snap, playback_diagnostics::system_info(file));
        } catch (const std::exception& e) {
            error = e.what();
        }
        clock.post([report, headline, error] {
            if (!error.empty())
                query_dialog::dialog_ok(kFailed, error);
            else
                _save_and_offer("Playback Session Report", report, headline, "playback_session_");
        });
    }).detach();
}

}  // namespace

// ------------------------------------------------------------------ the run

_Run::_Run(MeasurementConfig config_) : config(std::move(config_)) {}

// Kills a worker that is still going when its run is dropped, so that none is left working with
// nobody to read its messages.
_Run::~_Run()
{
    // the poll holds the run weakly: it ends with it
    if (process.pid() > 0 && process.is_alive())
        process.kill();
}

std::shared_ptr<_Run> _Run::create(MeasurementConfig config, const std::string& kind)
{
    // start() uses weak_from_this(), which works only once a shared_ptr owns the object, so it
    // cannot be part of the constructor. The constructor is private, which rules out make_shared.
    std::shared_ptr<_Run> run(new _Run(std::move(config)));
    run->start(kind);
    return run;
}

void _Run::start(const std::string& kind)
{
    auto& context = process_context::get_context();
    queue = context.make_queue();
    cancel_event = context.make_queue();
    // The popup and the clock event belong to the run; a strong reference in their callbacks would
    // form a cycle that keeps it alive.
    const std::weak_ptr<_Run> weak = weak_from_this();
    popup = std::make_unique<progress_popup::ProgressPopup>(
        "Starting...", QSize(600, 200),
        [weak] {
            if (auto self = weak.lock())
                self->_on_cancel();
        },
        QString::fromUtf8(kTitle));
    try {
        process = context.start_worker(kind, {{"config", config.to_record()}}, {queue, cancel_event});
    } catch (const std::exception& e) {
        // No poll is scheduled yet, so the popup is all there is to undo; _callback drops the run
        // when it sees that `started` is false.
        popup->dismiss();
        query_dialog::dialog_ok(kFailed, std::string("The diagnosis process could not be started:\n") + e.what());
        return;
    }
    started = true;
    clock = Clock::instance().schedule_interval(
        [weak](double dt) {
            if (auto self = weak.lock())
                self->_poll(dt);
        },
        POLL_SECONDS);
}

void _Run::_on_cancel()
{
    // This only asks the worker to stop. The run goes on polling and ends with the worker's final
    // message or with its process.
    cancel_event.put(Record::array({"CANCEL"}));
    popup->set_text("Cancelling...");
}

bool _Run::take(const Record& message)
{
    // PROGRESS is the one word that leaves the run going; a message with any other first word is
    // final.
    if (message_text(message, 0) == "PROGRESS") {
        popup->set_text(QString::fromStdString(message_text(message, 1)));
        return true;
    }
    _finish(message);
    return false;
}

void _Run::_poll(double)
{
    const auto self = shared_from_this();  // _finish lets go of the run
    // Takes everything that is waiting, so several progress texts do not lag behind by one poll
    // each.
    while (const auto message = queue.get_nowait())
        if (!take(*message))
            return;
    // A live worker may still send, so the next poll looks again. For one that has ended, the loop
    // below makes at most ten tries and stops early once the queue counts no items.
    if (process.is_alive())
        return;
    // the worker sends its last message before it ends: what is still on the
    // way arrives now
    for (int attempt = 0; attempt < 10 && queue.qsize() > 0; ++attempt)
        if (const auto message = queue.get(0.1))
            if (!take(*message))
                return;
    // Reached only when the process ended without a final message; an unknown exit code is shown
    // as -1.
    _finish(Record::array({"ERROR", "The diagnosis process ended unexpectedly (exit code " +
                                        std::to_string(process.exit_code().value_or(-1)) + ")."}));
}

void _Run::_finish(const Record& message)
{
    // _forget may drop the last other reference, so this copy keeps the members valid to the end
    // of the function.
    const auto self = shared_from_this();
    // The poll is cancelled and the run forgotten before a message box opens: no later poll can
    // finish the run a second time, and a new measurement is not refused while the result is on
    // screen.
    clock.cancel();
    _forget(this);
    popup->dismiss();
    // The worker sends its final message shortly before it ends, so it gets a moment to leave by
    // itself before it is terminated.
    if (!process.join(2.0))
        process.terminate();
    // CANCELLED closes without a message, ERROR has its text in field 1, and a result has the
    // report in field 1 and the headline in field 2.
    const std::string word = message_text(message, 0);
    if (word == "CANCELLED")
        return;
    if (word == "ERROR")
        query_dialog::dialog_ok(kFailed, message_text(message, 1));
    else
        _present(message_text(message, 1), message_text(message, 2));
}

void _Run::_present(const std::string& report_text, const std::string& headline)
{
    _save_and_offer("Playback Diagnosis Complete", report_text, headline, "playback_diagnosis_");
}

std::shared_ptr<_Run> current_run() { return run_; }

void _forget(const _Run* run)
{
    // Compared first, so that a run which ends late cannot clear a newer one.
    if (run_.get() == run)
        run_.reset();
}

// ------------------------------------------------------------------ the dialog

_PlaybackDiagnostics::_PlaybackDiagnostics(std::function<void(const std::string&, const Record&)> callback,
                                           const MeasurementConfig& config)
    : callback_(std::move(callback))
{
    intro_text =
        "Two ways of finding out why playback from a recording breaks up. Both write a text file you can send to the "
        "developer.\n\n"
        "MEASURE THIS MACHINE reads the recording the way playback does and times the halves separately: how long the "
        "samples take to arrive from the drive, and how long the mixer and the resampler take once they have. "
        "Playback is stopped while it runs, and the result only means anything if nothing else is using the drive at "
        "the same time.\n\n"
        "Measured file:\n" +
        config.file_path +
        "\n\n"
        "PLAYBACK SO FAR reports what actually happened while you were listening: every time the sound output ran "
        "dry, and which stage of the pipeline had stopped feeding it. Nothing needs to be started for this - it is "
        "collected as you play. To use it, clear it, play the recording until it breaks up, then come back and report "
        "on it.";
    // Read once: the button keeps this count for as long as the dialog is open.
    session_label = session_button_label();
    // The two names return through on_start as the profile to measure, so a button's label and its
    // measurement must use the same name.
    const auto* quick = playback_diagnostics::find_profile("quick");
    const auto* thorough = playback_diagnostics::find_profile("thorough");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    layout->setSpacing(gui::dp(8));
    auto* intro = new QLabel(QString::fromStdString(intro_text), this);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(intro, 1);

    const auto row = [&] {
        auto* r = new QHBoxLayout;
        r->setSpacing(gui::dp(10));
        layout->addLayout(r);
        return r;
    };
    const auto label = [&](QHBoxLayout* r, const char* text) {
        auto* l = new QLabel(text, this);
        l->setFixedWidth(gui::dp(200));
        r->addWidget(l);
    };
    // Width 0 lets a button share the row's free space with stretch 1; another width is fixed, as
    // for the clear button, which leaves the rest of its row to the report button.
    const auto add_button = [&](QHBoxLayout* r, const std::string& text, std::function<void()> press, int width = 0) {
        auto* b = new QPushButton(QString::fromStdString(text), this);
        b->setFixedHeight(gui::dp(35));
        if (width)
            b->setFixedWidth(gui::dp(width));
        connect(b, &QPushButton::pressed, this, std::move(press));
        r->addWidget(b, width ? 0 : 1);
    };
    auto* measure = row();
    label(measure, "Measure this machine:");
    add_button(measure, quick->label, [this] { on_start("quick"); });
    add_button(measure, thorough->label, [this] { on_start("thorough"); });
    auto* session = row();
    label(session, "Playback so far:");
    add_button(session, session_label, [this] { on_action("session_report"); });
    add_button(session, "Clear and start over", [this] { on_action("session_clear"); }, 200);
    auto* close = row();
    add_button(close, "Close", [this] { on_close(); });
}

QPushButton* _PlaybackDiagnostics::button(const QString& text) const
{
    // Compares the whole text, so the session button is found only by its full label with the
    // count, as kept in session_label.
    for (auto* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void show_dialog(const MeasurementConfig& config)
{
    config_ = config;
    auto* content = new _PlaybackDiagnostics([](const std::string& c, const Record& d) { _callback(c, d); }, config);
    auto* popup = new gui::Popup("Playback Diagnosis", content, QSize(800, 600));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_auto_dismiss(true);
    popup_ = popup;
    popup->open();
}

gui::Popup* open_popup() { return popup_ && popup_->is_open() ? popup_.data() : nullptr; }

void _callback(const std::string& command, const Record& data)
{
    // Done for every command, so "CLOSE" needs no branch below.
    if (popup_) {
        popup_->dismiss();
        popup_ = nullptr;
    }
    if (command == "session_clear") {
        playback_session_log::begin(Record::object());
        query_dialog::dialog_ok(kTitle, "The session log has been cleared.\n\nPlay the recording until it breaks up, "
                                        "then open this dialog again and report on it.");
    } else if (command == "session_report") {
        offer_session_report();
    } else if (command == "START") {
        if (run_) {
            query_dialog::dialog_ok(kTitle, "A diagnosis is already running.");
            return;
        }
        if (!config_ || !data.is_string())
            return;
        // A copy, so the chosen profile does not stay behind in config_.
        MeasurementConfig config = *config_;
        config.profile = data.get<std::string>();
        run_ = _Run::create(std::move(config));
        if (!run_->started)
            run_.reset();
    }
}

// ------------------------------------------------------------------ report hand-over

std::string _wrap_headline(const std::string& headline)
{
    constexpr std::size_t width = 70;
    // words, and within a word the pieces after each hyphen that follows a
    // letter or digit; a piece longer than a line is cut
    std::vector<std::pair<std::string, bool>> chunks;  // (text, a blank before it)
    // Reading by words also turns line breaks and repeated blanks of the headline into single
    // blanks.
    std::istringstream words(headline);
    for (std::string word; words >> word;) {
        bool blank = true;
        std::size_t from = 0;
        // "re-check" becomes "re-" and "check", the second with no blank before it. A letter must
        // follow the hyphen, so "10-20" stays whole, and the bounds of i leave a hyphen at either
        // end of a word alone.
        for (std::size_t i = 1; i + 1 < word.size(); ++i)
            if (word[i] == '-' && std::isalnum(static_cast<unsigned char>(word[i - 1])) &&
                std::isalpha(static_cast<unsigned char>(word[i + 1]))) {
                chunks.emplace_back(word.substr(from, i + 1 - from), blank);
                blank = false;
                from = i + 1;
            }
        chunks.emplace_back(word.substr(from), blank);
    }
    std::vector<std::string> lines;
    std::string line;
    for (auto [chunk, blank] : chunks) {
        for (;;) {
            // The blank counts only in mid-line: after 65 characters a new word of 4 still fits
            // (65 + 5 = 70), while one of 5 moves to the next line.
            const std::size_t need = chunk.size() + (line.empty() || !blank ? 0 : 1);
            if (line.size() + need <= width) {
                line += (line.empty() || !blank ? "" : " ") + chunk;
                break;
            }
            // Only a piece longer than 70 gets here with an empty line: 150 characters give two
            // full lines, and the last 10 stay open for the words that follow.
            if (line.empty()) {
                lines.push_back(chunk.substr(0, width));
                chunk = chunk.substr(width);
                continue;
            }
            lines.push_back(line);
            line.clear();
            blank = false;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

void _save_and_offer(const std::string& title, const std::string& report_text, const std::string& headline,
                     const std::string& prefix)
{
    std::string path;
    try {
        path = write_report_file(prefix, report_text);
    } catch (const std::exception& e) {
        // Returning here keeps the buttons below from offering a file that was not written.
        query_dialog::dialog_ok(kTitle, std::string("The report could not be written:\n") + e.what());
        return;
    }
    const std::string message = _wrap_headline(headline) + "\n\nThe full report has been saved:\n" + path;
    query_dialog::dialog_choice3(title, message, {"Dismiss", {}},
                                 {"Open Report", [path] { osapi_shell::open_generic(path); }},
                                 {"Show in Explorer", [path] { osapi_shell::open_file_browser(path); }});
}

}  // namespace dialog_playback_diagnostics
