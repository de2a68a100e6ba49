/*
 * Adapts the program's main window, its player and its radio to the interface the remote session
 * works through. Most calls read the window afresh and answer with false, null or an empty value
 * when the part they need is absent. The audio calls go through the radio pointer stored at
 * construction instead. Playback hooks carry their owner's address, so that clearing them can tell
 * one session's hooks from another's.
 */
#include "remote/remote_window.h"

#include "live/live_session.h"
#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "ui/progress_popup.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

namespace remote_window {

namespace {

// The player's hooks, tagged with the session that put them there.
struct OwnedStarted {
    // A named type rather than a lambda, because std::function::target can hand the callable back
    // only when its exact type can be spelled; clear_playback_hooks() reads the owner that way.
    const void* owner;
    RemoteWindow::Started call;
    void operator()() const { call(); }
};
struct OwnedFailed {
    const void* owner;
    RemoteWindow::Failed call;
    bool operator()(const std::string& title, const std::string& text) const { return call(title, text); }
};

// One handed-over block, or none for a record of another form.
std::optional<AudioBlock> block_of(const Json& record)
{
    // The form is checked before the typed reads below, which would throw on a value of another
    // kind.
    if (!record.is_array() || record.size() != 3 || !record[0].is_number_integer() ||
        !record[1].is_number_integer() || !record[2].is_binary())
        return std::nullopt;
    const auto& bytes = record[2].get_binary();
    return AudioBlock{record[0].get<std::int64_t>(), record[1].get<std::int64_t>(),
                      std::string(bytes.begin(), bytes.end())};
}

} // namespace

// The radio is looked up once, here, so the player has to exist already for radio_audio() to be
// other than null; has_player() by contrast follows the window as it is now.
MainWindow::MainWindow(ostrelaWindow::OstrelaWindow& window_)
    : window(window_), radio_(window_.player ? &window_.player->radio : nullptr)
{
}

MainWindow::~MainWindow() = default;

const QObject* MainWindow::receiver() const { return &window; }

bool MainWindow::has_player() const { return window.player != nullptr; }

// The player controller of the main window always has its panel.
bool MainWindow::has_player_panel() const { return window.player != nullptr; }

bool MainWindow::is_playing() { return window.player && window.player->is_playing(); }

void MainWindow::pause_playback()
{
    if (window.player)
        window.player->pause_playback();
}

RadioAudio* MainWindow::radio_audio() { return radio_ ? this : nullptr; }

// Replaces whatever hooks are set, also those of another owner.
void MainWindow::set_playback_hooks(const void* owner, Started started, Failed failed)
{
    if (!window.player)
        return;
    window.player->playback_started_hook = OwnedStarted{owner, std::move(started)};
    window.player->playback_error_hook = OwnedFailed{owner, std::move(failed)};
}

void MainWindow::clear_playback_hooks(const void* owner)
{
    if (!window.player)
        return;
    auto& started = window.player->playback_started_hook;
    // target() gives null for an empty hook or a callable of another type, so both stay untouched.
    // If session A set the hooks and B then replaced them, a late clear by A finds B's address and
    // leaves them in place.
    if (const auto* hook = started.target<OwnedStarted>(); hook && hook->owner == owner)
        started = nullptr;
    auto& failed = window.player->playback_error_hook;
    if (const auto* hook = failed.target<OwnedFailed>(); hook && hook->owner == owner)
        failed = nullptr;
}

AnalysisOnShow MainWindow::analysis()
{
    AnalysisOnShow on_show;
    on_show.has_container = window.dc != nullptr;
    on_show.live_placeholder = window.dc && window.dc->is_live_placeholder;
    on_show.live_session = window.live_session != nullptr;
    if (window.dc)
        on_show.load_path = window.dc->load_path;
    on_show.csv_path = window.csv_path;
    on_show.active_analysis_name = window.active_analysis_name;
    return on_show;
}

// A default-built Json is null, the answer for no strip.
Json MainWindow::live_strip_state() { return window.overview() ? window.overview()->live_strip_state() : Json(); }

std::string MainWindow::progress_text() { return progress_popup::current_text().toStdString(); }

bool MainWindow::set_info_text(const std::string& text)
{
    if (!window.status_bar)
        return false;
    window.status_bar->set_info_text(QString::fromStdString(text));
    return true;
}

void MainWindow::open_live_settings_dialog() { window.open_live_settings_dialog(); }

// Called from any thread: the radio posts the request on its own queue.
void MainWindow::set_remote_audio(bool enabled, bool pc_muted)
{
    if (radio_)
        radio_->set_remote_audio(enabled, pc_muted);
}

RadioAudio::Reader MainWindow::audio_reader()
{
    if (!radio_ || !radio_->queue_remote_audio)
        return {};
    // The reader keeps its own copy of the queue object and reads neither this object nor the
    // window when it is called later, from whichever thread that is.
    return [queue = radio_->queue_remote_audio](double timeout_s) mutable -> std::optional<AudioBlock> {
        const auto record = queue.get(timeout_s);
        // A record of the wrong form gives none, just as a time-out does, so a caller cannot take
        // none as proof that the full wait has passed.
        return record ? block_of(*record) : std::nullopt;
    };
}

} // namespace remote_window
