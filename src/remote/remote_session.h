// What the remote protocol means to the running program: one session per
// start of the Web Interface. Commands arrive on the server's connection
// threads and are carried out on the GUI thread through one command table;
// the window's state is polled into revisioned deltas; the player's spectrum
// and carrier picture go out as binary frames; and the audio of playback is
// heard where a user last started it (the PC, or the tablet whose command did).
//
// Threads: everything runs on the GUI thread except command, client_joined,
// client_left and layout, which the server calls on its own threads; they
// only post work to the GUI thread, or touch the state's snapshot, a client's
// queue, the audio routing and two flags.
#pragma once

#include "remote/remote_audio.h"
#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"
#include "remote/remote_server.h"
#include "remote/remote_window.h"
#include "runtime/clock.h"

#include "base/message_routing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace remote_session {

using Json = remote_protocol::Json;
using ClientPtr = std::shared_ptr<remote_server::Client>;

inline constexpr double POLL_SECONDS = 0.25;
inline constexpr double SPECTRUM_SECONDS = 1.0 / 15;
inline constexpr double LISTEN_GRACE_SECONDS = 3.0;
inline constexpr const char* CANNOT_PLAY_TEXT = "Paused: the tablet that started playback cannot play the audio";
inline constexpr const char* OWNER_GONE_TEXT = "Paused: the tablet that started playback has disconnected";
inline constexpr unsigned FRAME_SPECTRUM = remote_protocol::FRAME_TYPES_PLAYER | 1;  // 769
inline constexpr unsigned FRAME_CARRIER = remote_protocol::FRAME_TYPES_PLAYER | 2;   // 770
inline constexpr std::size_t MAX_TILES_PER_REQUEST = 256;
inline constexpr long long MAX_DENSITY = 3;
inline constexpr int CARRIER_COMPRESSION_LEVEL = 6;

// A command of the session's own that cannot be carried out.
class CommandError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// A handler's answer: the ack's result, or DEFERRED (someone answers later).
using Answer = std::optional<Json>;
inline const Answer DEFERRED = std::nullopt;
using Handler = std::function<Answer(const ClientPtr& client, const Json& args, const Json& cmd_id)>;

// The welcome's layout as Setup has it now: {player, buttons, mono_font_size},
// a stored value out of range giving its default. Reads the preferences.
Json client_layout();

// The spectrum frame's payload: each value times 255 / db_range, rounded
// half to even and clipped to 0..255; a NaN gives 0.
std::string spectrum_bytes(const std::vector<double>& values, double db_range);

class RemoteSession : public remote_server::Session, public std::enable_shared_from_this<RemoteSession> {
public:
    // The session over the window, its parts from factory (none: the six
    // built-in commands only). Starts no timer and no thread; with remote
    // audio it hooks itself into the player.
    static std::shared_ptr<RemoteSession> create(remote_window::RemoteWindow& window,
                                                 const remote_parts::PartsFactory& factory = {});
    ~RemoteSession() override;
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // ---- what the server asks (any thread)
    std::string server_version() const override { return server_version_; }
    std::vector<std::string> capabilities() const override { return remote_protocol::CAPABILITIES; }
    Json layout() const override;
    void client_joined(const ClientPtr& client) override;
    void command(const ClientPtr& client, const Json& message) override;
    void client_left(const ClientPtr& client) override;

    // ---- life with a server (GUI thread)
    // Starts the tile worker, the audio thread, the state poll and the display tick.
    void attach(remote_server::SessionServer& server);
    // Stops them again; with pause, playback a tablet started is paused first.
    void detach(bool pause = true);
    bool attached() const { return server_ != nullptr; }

    // ---- commands (GUI thread)
    void _run(const ClientPtr& client, const Json& message);
    std::vector<std::string> command_names() const;

    // ---- the state (GUI thread)
    Json read_state();
    // Sends the clients what changed since the last call (nothing when nothing did).
    void notify_changed();
    std::uint64_t revision() const { return state_.revision(); }

    // ---- display frames (GUI thread)
    void send_displays();
    void send_spectrum();
    void send_carrier_picture(bool force = false);

    // ---- the commanding client and playback ownership (GUI thread)
    // Runs work with client as the commanding client, its popups going to it.
    void commanding(const ClientPtr& client, const std::function<void()>& work);
    // function, to run later as the client whose command runs now.
    std::function<void()> as_commanding_client(std::function<void()> function);
    message_routing::Recipient recipient(const ClientPtr& client);
    const ClientPtr& commanding_client() const { return commanding_client_; }
    void playback_started();
    bool playback_error(const std::string& title, const std::string& text);
    // Pauses what plays and says why on the status line (default CANNOT_PLAY_TEXT).
    void owner_cannot_play(const std::string& text = "");
    void owner_left();

    remote_audio::RemoteAudio* audio() const { return audio_.get(); }
    remote_parts::Parts& parts() { return parts_; }

private:
    RemoteSession(remote_window::RemoteWindow& window, const remote_parts::PartsFactory& factory);
    void build();
    void enter_part_commands();
    using Command = Answer (RemoteSession::*)(const ClientPtr&, const Json&, const Json&);
    // A handler of the session's own, with no wrapper.
    Handler own(Command method);

    std::shared_ptr<RemoteSession> self() { return shared_from_this(); }
    void enter(const std::string& name, Handler handler) { commands_[name] = std::move(handler); }
    Handler _command(remote_parts::Method method);
    Handler _client_command(remote_parts::ClientMethod method);
    Handler _worker_command(remote_parts::WorkerMethod method);
    Handler _replying_command(const std::string& name, remote_parts::ReplyingMethod method);
    std::string _offer_download(const std::filesystem::path& path, bool inline_ = false,
                                std::shared_ptr<const void> keep = {});
    void refresh_layout();

    Json _player_state();
    Json _analysis_state();
    void _pause_tablet_playback();
    void _check_owner_listens(const ClientPtr& client, std::uint64_t start);
    std::optional<std::string> spectrum_frame();
    std::optional<std::string> carrier_frame(bool force);
    void broadcast_frames(std::vector<std::optional<std::string>> frames);

    // built-in commands
    Answer _cmd_ping(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_get_snapshot(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_about(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_overview_get_tiles(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_overview_get_scale(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_overview_get_time_axis(const ClientPtr& client, const Json& args, const Json& cmd_id);
    Answer _cmd_audio_listen(const ClientPtr& client, const Json& args, const Json& cmd_id);
    remote_parts::ModelPtr _current_overview(const Json& args) const;
    remote_parts::TileWorker& tile_worker() const;

    remote_window::RemoteWindow& window_;
    const std::string server_version_;
    remote_server::SessionServer* server_ = nullptr;
    Clock& clock_;
    const remote_parts::PartsFactory factory_;
    ClockEvent poll_event_;
    ClockEvent spectrum_event_;
    // the displays last sent; the flags, set by a joining client's thread,
    // make the next tick send both again
    std::optional<std::pair<double, std::string>> spectrum_sent_;
    std::uint32_t spectrum_sequence_ = 0;
    std::optional<std::string> carrier_sent_;
    std::uint32_t carrier_sequence_ = 0;
    std::atomic<bool> spectrum_resend_{false};
    std::atomic<bool> carrier_resend_{false};
    remote_parts::ModelPtr overview_;
    std::unique_ptr<remote_parts::TileWorker> tiles_;
    remote_parts::Parts parts_;
    std::unique_ptr<remote_audio::RemoteAudio> audio_;
    ClientPtr commanding_client_;
    remote_protocol::State state_{Json::object()};
    std::map<std::string, Handler> commands_;
    mutable std::mutex layout_lock_;
    Json layout_;
};

} // namespace remote_session
