/*
 * Runs the commands of remote clients against the main window and keeps one JSON state document
 * that clients follow. create() builds the table of command handlers from the session's own
 * methods and from the optional parts of the factory; attach() then ties the session to a server
 * and starts the timers, and detach() undoes this. A command is posted through the clock, looked
 * up by name in _run() and answered with an ack, an error, or later when its handler returns
 * DEFERRED. notify_changed() reads the whole state anew and broadcasts the delta.
 * commanding_client_ names the client being served, so playback and messages can be traced back to
 * it.
 */
#include "remote/remote_session.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "base/version.h"
#include "remote/remote_text.h"

#include <boost/core/demangle.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace remote_session {

namespace rp = remote_protocol;
namespace fs = std::filesystem;

using remote_parts::arg;

namespace {


// A failure's kind and text, for the debug output.
std::string printable(const std::exception& e)
{
    // typeid on the reference gives the dynamic type, so a std::runtime_error caught as
    // std::exception is still printed under its own name.
    return boost::core::demangle(typeid(e).name()) + ": " + e.what();
}

// The error of the command `name` that ended with `failure`; a fault of the
// program is noted in the debug output too.
Json error_for(const std::string& name, const Json& cmd_id, const std::exception_ptr& failure)
{
    // An exception_ptr can't be inspected directly, so it is thrown again here and sorted by the
    // catch clauses. It must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const rp::Failure told = rp::failure_of(e);
        // Only failures marked unexpected are logged; an ordinary refusal goes to the client
        // alone.
        if (told.unexpected)
            debug::debug_print("remote command " + name + " failed: " + printable(e));
        return rp::make_error(cmd_id, told.code, told.message);
    } catch (...) {
        // What was thrown is no std::exception, so there is no text to pass on and the client gets
        // a fixed one.
        debug::debug_print("remote command " + name + " failed");
        return rp::make_error(cmd_id, "internal", "unknown failure");
    }
}

// Whether the value holds a number that is not finite or a text that is not
// UTF-8 anywhere (a walk that allocates nothing: the usual answer is no).
bool needs_repair(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        // Member names are checked as well as values, since both end up as JSON texts. The walk
        // stops at the first bad one.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!json_writer::is_utf8(it.key()) || needs_repair(*it))
                return true;
        return false;
    case Json::value_t::array:
        return std::any_of(value.begin(), value.end(), [](const Json& v) { return needs_repair(v); });
    case Json::value_t::number_float: return !std::isfinite(value.get<double>());
    case Json::value_t::string: return !json_writer::is_utf8(value.get_ref<const std::string&>());
    // Integers, booleans and null can't be broken in either way.
    default: return false;
    }
}

// Leaves out numbers that are not finite and repairs texts that are not
// UTF-8, each with a debug line naming where.
void repair(Json& value, const std::string& where)
{
    // The container tests its members for bad numbers, because a value can't remove itself from
    // its parent. A bad number passed as the outermost value would therefore stay; read_state()
    // passes an object.
    const auto bad_number = [](const Json& v) { return v.is_number_float() && !std::isfinite(v.get<double>()); };
    if (value.is_object()) {
        // The object is rebuilt rather than edited, because the name of an existing member can't
        // be changed in place.
        Json repaired = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Two names that become equal once repaired share one member, and the later value
            // wins.
            const std::string key = remote_text::utf8_replacing(it.key());
            if (key != it.key())
                debug::debug_print("Remote state: a member name under " + where + " is not UTF-8, repaired");
            if (bad_number(*it)) {
                debug::debug_print("Remote state: " + where + "/" + key + " is not finite, left out");
                continue;
            }
            // The path grows with each level: starting from an empty one, member "x" of "player"
            // is reported as "/player/x". The child is repaired before it is moved out.
            repair(*it, where + "/" + key);
            repaired[key] = std::move(*it);
        }
        value = std::move(repaired);
    } else if (value.is_array()) {
        Json repaired = Json::array();
        // Leaving out an element shifts the later ones: [1, NaN, 3] becomes [1, 3], while the
        // debug line names index 1, the place in the old array.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (bad_number(value[i])) {
                debug::debug_print("Remote state: " + where + "/" + std::to_string(i) + " is not finite, left out");
                continue;
            }
            repair(value[i], where + "/" + std::to_string(i));
            repaired.push_back(std::move(value[i]));
        }
        value = std::move(repaired);
    } else if (value.is_string() && !json_writer::is_utf8(value.get_ref<const std::string&>())) {
        debug::debug_print("Remote state: " + where + " is not UTF-8, repaired");
        value = remote_text::utf8_replacing(value.get_ref<const std::string&>());
    }
}

} // namespace

Json client_layout()
{
    const auto side = [](const char* key) {
        // The lambda tells get_pref_checked() which values are acceptable. is_string() has to come
        // first, since get<std::string>() throws on another type.
        return preferences::get_pref_checked("remote", key, [](const preferences::Value& v) {
            return v.is_string() && std::find(rp::LAYOUT_SIDES.begin(), rp::LAYOUT_SIDES.end(), v.get<std::string>()) !=
                                        rp::LAYOUT_SIDES.end();
        });
    };
    Json layout;
    layout["player"] = side("layout_player");
    layout["buttons"] = side("layout_buttons");
    layout["mono_font_size"] = preferences::get_pref_checked("remote", "mono_font_size", rp::is_mono_font_size);
    return layout;
}

// Makes one byte of each value by mapping 0 to db_range onto 0 to 255, clamping what lies outside.
// With a range of 80 the scale is 3.1875: 40 gives 127.5 and, in the default rounding mode, 128;
// 100 gives 255 and -5 gives 0. db_range must be above zero.
std::string spectrum_bytes(const std::vector<double>& values, double db_range)
{
    std::string payload(values.size(), '\0');
    const double scale = 255.0 / db_range;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The level stays a double until it has been clamped, as converting a double that doesn't
        // fit into int is undefined.
        const double level = std::nearbyint(values[i] * scale);
        // NaN fails both tests and gives 0
        payload[i] = static_cast<char>(level >= 255 ? 255 : level > 0 ? static_cast<int>(level) : 0);
    }
    return payload;
}

// ---- construction

std::shared_ptr<RemoteSession> RemoteSession::create(remote_window::RemoteWindow& window,
                                                     const remote_parts::PartsFactory& factory)
{
    std::shared_ptr<RemoteSession> session(new RemoteSession(window, factory));
    // build() can't be part of the constructor: weak_from_this() is empty until a shared_ptr owns
    // the object, and the parts would be lent a reference that never locks.
    session->build();
    return session;
}

RemoteSession::RemoteSession(remote_window::RemoteWindow& window, const remote_parts::PartsFactory& factory)
    : window_(window), server_version_(std::to_string(version::program_build)), clock_(Clock::instance()),
      factory_(factory)
{
}

void RemoteSession::build()
{
    // the parts are lent the session through a weak reference: work they
    // keep for later does nothing once the session has gone
    const std::weak_ptr<RemoteSession> weak = weak_from_this();
    // Without a player, its panel or a factory function no parts exist, and only the session's own
    // commands are entered. Later code therefore tests each part before using it.
    if (window_.has_player() && window_.has_player_panel() && factory_.make_parts) {
        remote_parts::PartsContext context;
        context.window = &window_;
        context.offer_download = [weak](const fs::path& path, bool inline_, std::shared_ptr<const void> keep) {
            const auto session = weak.lock();
            if (!session)
                throw remote_protocol::CommandFailed("unavailable", "the server is not running");
            return session->_offer_download(path, inline_, std::move(keep));
        };
        // Once the session has gone the work is dropped without being run, unlike in
        // as_commanding_client below.
        context.commanding = [weak](const ClientPtr& client, const std::function<void()>& work) {
            if (const auto session = weak.lock())
                session->commanding(client, work);
        };
        // Without a session the function comes back unwrapped, so it still runs, just on nobody's
        // behalf.
        context.as_commanding_client = [weak](std::function<void()> function) -> std::function<void()> {
            const auto session = weak.lock();
            return session ? session->as_commanding_client(std::move(function)) : function;
        };
        context.send = [](const ClientPtr& client, const Json& message) { client->send(message); };
        parts_ = factory_.make_parts(context);
        if (parts_.live)
            parts_.live->set_as_client(context.as_commanding_client);
    }
    // Gives layout() a value before anyone can ask for it.
    refresh_layout();
    enter("session.ping", own(&RemoteSession::_cmd_ping));
    enter("session.get_snapshot", own(&RemoteSession::_cmd_get_snapshot));
    enter("overview.get_tiles", own(&RemoteSession::_cmd_overview_get_tiles));
    enter("overview.get_scale", own(&RemoteSession::_cmd_overview_get_scale));
    enter("overview.get_time_axis", own(&RemoteSession::_cmd_overview_get_time_axis));
    enter("about.info", own(&RemoteSession::_cmd_about));
    if (parts_.player)
        enter_part_commands();
    // seeded once every part is there, the audio routing included
    state_.replace(read_state());
}

Handler RemoteSession::own(Command method)
{
    // A plain this is enough here, because the handlers are kept in the session's own table and
    // called from its own _run().
    return [this, method](const ClientPtr& client, const Json& args, const Json& cmd_id) {
        return (this->*method)(client, args, cmd_id);
    };
}

// Enters the commands of the parts, each kind in the wrapper that fits how it answers.
// parts_.player must exist; the other parts are tested one by one.
void RemoteSession::enter_part_commands()
{
    const auto enter_table = [this](const remote_parts::Table<remote_parts::Method>& table) {
        for (const auto& [name, method] : table)
            enter(name, _command(method));
    };
    enter_table(parts_.player->commands());
    // The casts give both pointers one type, so that a single list can hold them; a missing part
    // stays null and is skipped.
    for (remote_parts::RemoteStatePart* part : {static_cast<remote_parts::RemoteStatePart*>(parts_.live.get()),
                                                parts_.panels.get()})
        if (part)
            enter_table(part->commands());
    if (parts_.analysis)
        enter_table(parts_.analysis->commands());
    if (parts_.log)
        enter_table(parts_.log->commands());
    if (parts_.more)
        enter_table(parts_.more->commands());
    if (parts_.carrier)
        enter_table(parts_.carrier->commands());
    // Deferred commands get their name as well, because a failure reported later has to say which
    // command it belongs to.
    for (const auto& [name, method] : parts_.player->deferred_commands())
        enter(name, _replying_command(name, method));
    if (parts_.live)
        for (const auto& [name, method] : parts_.live->deferred_commands())
            enter(name, _replying_command(name, method));
    if (parts_.log)
        for (const auto& [name, method] : parts_.log->deferred_commands())
            enter(name, _replying_command(name, method));
    if (parts_.more)
        for (const auto& [name, method] : parts_.more->deferred_commands())
            enter(name, _replying_command(name, method));
    if (parts_.ui)
        for (const auto& [name, method] : parts_.ui->commands())
            enter(name, _client_command(method));
    if (parts_.carrier)
        for (const auto& [name, method] : parts_.carrier->worker_commands())
            enter(name, _worker_command(method));
    if (parts_.analysis)
        for (const auto& [name, method] : parts_.analysis->worker_commands())
            enter(name, _worker_command(method));

    // audio_ is made only here, so it stays null without a player part or a radio. The other
    // methods take a null audio_ to mean that playback has no owner.
    if (remote_window::RadioAudio* radio = window_.radio_audio()) {
        audio_ = std::make_unique<remote_audio::RemoteAudio>(*radio);
        enter("audio.listen", own(&RemoteSession::_cmd_audio_listen));
        // These hooks hold a plain this and live in the window, so they have to be cleared before
        // the session goes; detach() and the destructor both do it.
        window_.set_playback_hooks(
            this, [this] { playback_started(); },
            [this](const std::string& title, const std::string& text) { return playback_error(title, text); });
    }
}

RemoteSession::~RemoteSession()
{
    poll_event_.cancel();
    spectrum_event_.cancel();
    if (tiles_)
        tiles_->stop();
    if (audio_)
        window_.clear_playback_hooks(this);
}

std::vector<std::string> RemoteSession::command_names() const
{
    std::vector<std::string> names;
    for (const auto& [name, handler] : commands_)
        names.push_back(name);
    return names;
}

// ---- the wrappers

Handler RemoteSession::_command(remote_parts::Method method)
{
    // The state is published before the result is returned, so the delta is broadcast ahead of the
    // ack that _run() sends. A method that throws skips the publishing and ends as an error.
    return [this, method = std::move(method)](const ClientPtr&, const Json& args, const Json&) -> Answer {
        Json result = method(args);
        notify_changed();
        return result;
    };
}

Handler RemoteSession::_client_command(remote_parts::ClientMethod method)
{
    // Works like _command(), but the method also learns which client asked.
    return [this, method = std::move(method)](const ClientPtr& client, const Json& args, const Json&) -> Answer {
        Json result = method(client, args);
        notify_changed();
        return result;
    };
}

Handler RemoteSession::_worker_command(remote_parts::WorkerMethod method)
{
    // The method gets the client and the command's id because it has to answer by itself: DEFERRED
    // keeps _run() from sending an ack. Nothing is published here either.
    return [method = std::move(method)](const ClientPtr& client, const Json& args, const Json& cmd_id) -> Answer {
        method(client, cmd_id, args);
        return DEFERRED;
    };
}

// For methods that answer at once by returning a result, or later through the reply they are
// given. A method must use one way only, or the client gets two answers to one id.
Handler RemoteSession::_replying_command(const std::string& name, remote_parts::ReplyingMethod method)
{
    return [this, name, method = std::move(method)](const ClientPtr& client, const Json& args,
                                                    const Json& cmd_id) -> Answer {
        const std::weak_ptr<RemoteSession> weak = weak_from_this();
        // The client is held firmly and the session weakly: a late answer is still sent after the
        // session has gone, and only the state update falls away.
        const auto answered = [weak, client](const Json& message) {
            client->send(message);
            if (const auto session = weak.lock())
                session->notify_changed();
        };
        const remote_parts::Reply reply{
            [answered, cmd_id](const Json& result) { answered(rp::make_ack(cmd_id, result)); },
            [answered, cmd_id, name](const std::exception_ptr& failure) {
                answered(error_for(name, cmd_id, failure));
            }};
        std::optional<Json> result = method(args, reply);
        // Published even when the answer is still to come, so what the method has already changed
        // shows at once; the later answer publishes again.
        notify_changed();
        return result ? Answer(std::move(*result)) : DEFERRED;
    };
}

// ---- commands

void RemoteSession::command(const ClientPtr& client, const Json& message)
{
    // Client and message are captured by value, since the caller's references may be gone by the
    // time _run() is called.
    clock_.post([session = self(), client, message] { session->_run(client, message); }, window_.receiver());
}

void RemoteSession::_run(const ClientPtr& client, const Json& message)
{
    // A message that is no object gets a null id and a null name, and so ends below as an unknown
    // command instead of throwing.
    const Json cmd_id = message.is_object() ? arg(message, "id") : Json(nullptr);
    const Json name_value = message.is_object() ? arg(message, "name") : Json(nullptr);
    const std::string name = rp::text_form(name_value);
    // Only a real string can match. The text form of another type is used just for the error
    // message, so a number can't reach a command that happens to have the same text as its name.
    const auto handler = name_value.is_string() ? commands_.find(name) : commands_.end();
    if (handler == commands_.end()) {
        client->send(rp::make_error(cmd_id, "unknown_command", "unknown command " + user_text::isolated(name)));
        return;
    }
    Json args = message.is_object() ? arg(message, "args") : Json(nullptr);
    // Args that don't count as true are taken as an empty object, so handlers can rely on getting
    // an object. Anything else that is no object is refused.
    if (!rp::truthy(args))
        args = Json::object();
    if (!args.is_object()) {
        client->send(rp::make_error(cmd_id, "bad_args", "args must be an object"));
        return;
    }
    // Set for the length of the handler, so that playback_started() and as_commanding_client() can
    // tell whose command is running.
    commanding_client_ = client;
    Answer result;
    bool failed = true;
    try {
        // Messages raised by the handler are routed to this client. The scope ends with the try
        // block, before the ack is sent.
        message_routing::addressed_to scope(recipient(client));
        result = handler->second(client, args, cmd_id);
        failed = false;
    } catch (...) {
        client->send(error_for(name, cmd_id, std::current_exception()));
    }
    // Reached after success and failure alike, because the catch above lets nothing through.
    // Otherwise later playback would be put down to this client.
    commanding_client_ = nullptr;
    // A failure has already been answered, and a deferred command is answered elsewhere.
    if (failed || result == DEFERRED)
        return;
    client->send(rp::make_ack(cmd_id, std::move(*result)));
}

std::string RemoteSession::_offer_download(const fs::path& path, bool inline_, std::shared_ptr<const void> keep)
{
    // There is a server only between attach() and detach(); outside that time the command fails
    // with "unavailable".
    if (!server_)
        throw rp::CommandFailed("unavailable", "the server is not running");
    return server_->offer_download(path, "", inline_, std::move(keep));
}

Json RemoteSession::layout() const
{
    // Returns a copy made under the lock, so the caller holds no reference into a layout that
    // refresh_layout() may replace.
    std::lock_guard guard(layout_lock_);
    return layout_;
}

void RemoteSession::refresh_layout()
{
    // The preferences are read before the lock is taken, which keeps it held only for the
    // comparison and the move.
    Json layout = client_layout();
    std::lock_guard guard(layout_lock_);
    if (layout != layout_)
        layout_ = std::move(layout);
}

// ---- the commanding client and playback ownership

void RemoteSession::commanding(const ClientPtr& client, const std::function<void()>& work)
{
    // The former client is put back rather than cleared, so calls may nest: if work for B runs
    // inside a command of A, A is the commanding client again afterwards, also when the work
    // throws.
    ClientPtr before = commanding_client_;
    commanding_client_ = client;
    try {
        message_routing::addressed_to scope(recipient(client));
        work();
    } catch (...) {
        commanding_client_ = std::move(before);
        throw;
    }
    commanding_client_ = std::move(before);
}

std::function<void()> RemoteSession::as_commanding_client(std::function<void()> function)
{
    const std::weak_ptr<RemoteSession> weak = weak_from_this();
    // The client is captured now, while its command is running; by the time the function is
    // called, commanding_client_ may be null or another client. carried() is applied now for the
    // same reason.
    return [weak, client = commanding_client_, wrapped = message_routing::carried(std::move(function))]() mutable {
        const auto session = weak.lock();
        if (!session) {
            // The function still runs without a session; there is just no commanding client left
            // to set.
            wrapped();
            return;
        }
        ClientPtr before = session->commanding_client_;
        session->commanding_client_ = client;
        try {
            wrapped();
        } catch (...) {
            session->commanding_client_ = std::move(before);
            throw;
        }
        session->commanding_client_ = std::move(before);
    };
}

message_routing::Recipient RemoteSession::recipient(const ClientPtr& client)
{
    const std::weak_ptr<RemoteSession> weak = weak_from_this();
    return [weak, client](const std::string& title, const std::string& text) {
        // Everything is checked at delivery, not when the recipient is made, as the client may
        // have left or the session been detached since. False reports that the message was not
        // delivered.
        const auto session = weak.lock();
        if (!session || !session->server_ || !client)
            return false;
        const auto clients = session->server_->clients();
        if (std::find(clients.begin(), clients.end(), client) == clients.end())
            return false;
        client->send(rp::make_message(title, text));
        return true;
    };
}

void RemoteSession::playback_started()
{
    if (!audio_)
        return;
    // Null when playback was started without a client's command, for instance at the window
    // itself. That is recorded as well, but no check follows.
    const ClientPtr client = commanding_client_;
    const std::uint64_t start = audio_->started_by(client);
    // A client that doesn't listen yet gets LISTEN_GRACE_SECONDS to begin; after that
    // _check_owner_listens() pauses playback nobody would hear.
    if (client && !audio_->is_listening(client)) {
        const std::weak_ptr<RemoteSession> weak = weak_from_this();
        clock_.schedule_once(
            [weak, client, start](double) {
                if (const auto session = weak.lock())
                    session->_check_owner_listens(client, start);
            },
            LISTEN_GRACE_SECONDS, window_.receiver());
    }
    notify_changed();
}

// The number tells starts apart. If start 4 is by A and start 5 by B follows before A's check is
// due, the check for 4 does nothing and only the one for 5 may pause.
void RemoteSession::_check_owner_listens(const ClientPtr& client, std::uint64_t start)
{
    if (!server_ || !audio_)
        return;
    // a later start says where the audio goes now: only its own check may pause
    if (audio_->is_latest_start(start) && audio_->owner_is(client) && !audio_->is_listening(client)) {
        owner_cannot_play();
        notify_changed();
    }
}

bool RemoteSession::playback_error(const std::string& title, const std::string& text)
{
    // True means the error went to the owning client; false tells the caller that it was not taken
    // over here.
    if (!audio_ || !server_)
        return false;
    const ClientPtr owner = audio_->owning_client();
    if (!owner)
        return false;
    owner->send(rp::make_message(title, text));
    return true;
}

void RemoteSession::owner_cannot_play(const std::string& text)
{
    // When nothing is playing there is nothing to pause, and the info text is left as it is.
    if (!window_.has_player() || !window_.is_playing())
        return;
    window_.pause_playback();
    window_.set_info_text(text.empty() ? CANNOT_PLAY_TEXT : text);
}

Answer RemoteSession::_cmd_audio_listen(const ClientPtr& client, const Json& args, const Json&)
{
    const bool on = rp::truthy(arg(args, "on"));
    audio_->listen(client, on);
    // An owner that stops listening would leave playback running unheard, so it is paused. For any
    // other listener playback goes on.
    if (!on && audio_->owner_is(client))
        owner_cannot_play();
    notify_changed();
    return Json{{"listening", on}};
}

// ---- attachment and the state

void RemoteSession::attach(remote_server::SessionServer& server)
{
    // The server is borrowed, not owned: it has to outlive the time until detach() clears the
    // pointer.
    server_ = &server;
    if (factory_.make_tile_worker)
        tiles_ = factory_.make_tile_worker();
    // The parts get a plain pointer to a worker the session owns, null if none was made; detach()
    // takes it back.
    if (parts_.carrier)
        parts_.carrier->set_tiles(tiles_.get());
    if (parts_.analysis)
        parts_.analysis->set_tiles(tiles_.get());
    if (audio_)
        audio_->start();
    const std::weak_ptr<RemoteSession> weak = weak_from_this();
    // Polling picks up changes that no command caused, such as those made at the window. The weak
    // reference keeps the timer from holding the session alive.
    poll_event_ = clock_.schedule_interval(
        [weak](double) {
            if (const auto session = weak.lock())
                session->notify_changed();
        },
        POLL_SECONDS, window_.receiver());
    if (parts_.player)
        spectrum_event_ = clock_.schedule_interval(
            [weak](double) {
                if (const auto session = weak.lock())
                    session->send_displays();
            },
            SPECTRUM_SECONDS, window_.receiver());
}

void RemoteSession::detach(bool pause)
{
    // This has to come before audio_->stop() and the clearing of server_, while the ownership is
    // still known.
    if (pause && audio_ && audio_->owned_by_tablet()) {
        try {
            _pause_tablet_playback();
        } catch (const std::exception& e) {
            // The failure is only noted, so the timers, the workers and the audio are still shut
            // down below.
            debug::debug_print("Remote: playback of a tablet not paused: " + printable(e));
        }
    }
    poll_event_.cancel();
    spectrum_event_.cancel();
    if (parts_.player)
        parts_.player->set_tablet_carrier_view(false);
    if (parts_.ui)
        parts_.ui->stop();
    if (tiles_) {
        tiles_->stop();
        tiles_.reset();
        if (parts_.carrier)
            parts_.carrier->set_tiles(nullptr);
        if (parts_.analysis)
            parts_.analysis->set_tiles(nullptr);
    }
    if (audio_) {
        audio_->stop();
        window_.clear_playback_hooks(this);
    }
    // From here on broadcasts are skipped, downloads are refused and recipients report messages as
    // undelivered.
    server_ = nullptr;
}

void RemoteSession::_pause_tablet_playback()
{
    if (window_.has_player() && window_.is_playing())
        window_.pause_playback();
}

Json RemoteSession::_player_state()
{
    // Falls back in steps: no player gives a fixed answer, the player part gives its full state,
    // and a player without that part tells only whether it is playing.
    if (!window_.has_player())
        return {{"playing", false}};
    if (parts_.player)
        return parts_.player->state();
    return {{"playing", window_.is_playing()}};
}

Json RemoteSession::_analysis_state()
{
    const remote_window::AnalysisOnShow on_show = window_.analysis();
    // Null makes read_state() leave the "analysis" member out altogether.
    if (!on_show.has_container || !on_show.active_analysis_name || on_show.active_analysis_name->empty())
        return nullptr;
    std::string name = "Live";
    // A live session and its placeholder are both called "Live". Otherwise the name is the file
    // name without its folder, from load_path if set, else from csv_path: "/data/a.csv" gives
    // "a.csv". With neither it is empty.
    if (!on_show.live_session && !on_show.live_placeholder) {
        std::string path;
        if (on_show.load_path && !on_show.load_path->empty())
            path = *on_show.load_path;
        else if (on_show.csv_path && !on_show.csv_path->empty())
            path = *on_show.csv_path;
        name = fs::path(path).filename().string();
    }
    return {{"name", name}, {"method", *on_show.active_analysis_name}};
}

Json RemoteSession::read_state()
{
    // room for every member: growing the object would copy what it holds
    // (its members' keys are const, so they are not moved)
    Json document = Json::object();
    // The code below sets at most nine members, so 12 is enough; whoever adds more should keep the
    // number at or above the count.
    document.get_ref<Json::object_t&>().reserve(12);
    document["server"] = {{"version", server_version_}};
    document["player"] = _player_state();
    Json analysis = _analysis_state();
    if (!analysis.is_null()) {
        if (parts_.analysis)
            analysis = parts_.analysis->state(std::move(analysis));
        document["analysis"] = std::move(analysis);
    }
    // The factory is handed the former model along with the window, and what it returns takes that
    // model's place; without a factory function there is no overview.
    overview_ = factory_.model_for_window ? factory_.model_for_window(window_, overview_) : nullptr;
    if (overview_) {
        Json overview = overview_->state();
        Json strip = window_.live_strip_state();
        if (!strip.is_null() && overview.is_object())
            overview["live_strip"] = std::move(strip);
        document["overview"] = std::move(overview);
    }
    if (parts_.carrier) {
        Json views = parts_.carrier->state();
        if (!views.is_null())
            document["carrier_views"] = std::move(views);
    }
    if (parts_.panels)
        document["panels"] = parts_.panels->state();
    if (parts_.live) {
        document["live"] = parts_.live->state();
        const std::string busy = window_.progress_text();
        if (!busy.empty())
            document["busy"] = busy;
    }
    if (audio_)
        document["audio"] = {{"owner", audio_->owner()}, {"listeners", audio_->listeners()}};
    // what cannot go out as JSON never reaches the wire
    if (needs_repair(document))
        repair(document, "");
    return document;
}

void RemoteSession::notify_changed()
{
    // Preferences may have changed as well, so the layout is refreshed with each publishing.
    refresh_layout();
    // The state is replaced even when no server is attached, so a later snapshot is up to date;
    // only the broadcast is left out.
    state_.replace(read_state(), [this](const Json& delta) {
        if (server_)
            server_->broadcast(delta);
    });
}

void RemoteSession::client_joined(const ClientPtr& client)
{
    state_.snapshot([&](const Json& snapshot) { client->send(snapshot); });
    if (parts_.ui)
        clock_.post(
            [session = self(), client] {
                // Tested again because this runs later than the test outside.
                if (session->parts_.ui)
                    session->parts_.ui->client_joined(client);
            },
            window_.receiver());
    spectrum_resend_ = true;
    carrier_resend_ = true;
}

void RemoteSession::client_left(const ClientPtr& client)
{
    if (parts_.ui)
        clock_.post(
            [session = self(), client] {
                if (session->parts_.ui)
                    session->parts_.ui->client_left(client);
            },
            window_.receiver());
    // The audio learns of the departure at once, while the pausing, which touches the window, is
    // posted to its receiver.
    if (audio_ && audio_->client_left(client))
        clock_.post([session = self()] { session->owner_left(); }, window_.receiver());
}

void RemoteSession::owner_left()
{
    // The session may have been detached between the posting and this call.
    if (!server_)
        return;
    // Pausing comes first, so that the state published next already shows playback as stopped.
    owner_cannot_play(OWNER_GONE_TEXT);
    notify_changed();
}

} // namespace remote_session
