// Stand-ins around the remote session: a window and its radio, a server
// whose clients record what they are sent, and remote parts with the
// program's command tables that record every call. Shared by the session's
// tests, its fuzz harness and its benchmark.
#pragma once

#include "base/message_routing.h"
#include "remote/remote_parts.h"
#include "remote/remote_server.h"
#include "remote/remote_window.h"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace session_fakes {

using Json = remote_protocol::Json;
using ClientPtr = std::shared_ptr<remote_server::Client>;
namespace rp = remote_parts;

// A link that only counts: the test drains the client's queue itself.
struct QuietLink : remote_server::detail::ClientLink {
    // Doing nothing here leaves each queued item in the client until a test calls take().
    void write_queued() override {}
    void close_now(int, std::string) override {}
};

// A client whose writer never runs; take() hands out what it was sent.
struct RecordingClient {
    std::shared_ptr<QuietLink> link = std::make_shared<QuietLink>();
    std::shared_ptr<remote_server::detail::Gate> gate = std::make_shared<remote_server::detail::Gate>();
    // Declared after link and gate because the constructor hands both to the client, and members
    // are initialised in declaration order.
    ClientPtr client;
    explicit RecordingClient(const std::string& session_id = "00000000000000aa")
        : client(std::make_shared<remote_server::Client>("127.0.0.1:4000", link, gate))
    {
        // Set before start_writer(), so the writer does not start on a client that lacks its
        // welcome and session id.
        client->welcome = {{"kind", "welcome"}, {"session", session_id}};
        client->start_writer();
    }
    // Texts as parsed JSON, binary frames as {"binary": bytes as text}.
    std::vector<Json> take()
    {
        std::vector<Json> out;
        // Drains the queue until take_next() yields nothing, so a second take() returns just what
        // was sent since the first.
        while (auto item = client->take_next()) {
            if (item->close) {
                // A close keeps its place among the messages, and the loop reads on after it, so a
                // test can see whether anything was queued behind the close.
                out.push_back({{"close", item->code}, {"reason", item->reason}});
                continue;
            }
            // Text has to be valid JSON, since parse() throws on anything else and ends the test
            // there.
            out.push_back(item->binary ? Json{{"binary", *item->data}} : Json::parse(*item->data));
        }
        return out;
    }
};

// Clients are not added on their own: a test fills `listed`, and broadcasts reach exactly the
// clients in it.
class FakeServer : public remote_server::SessionServer {
public:
    std::vector<ClientPtr> listed;
    int binary_broadcasts = 0;
    std::vector<ClientPtr> clients() const override { return listed; }
    void broadcast(const Json& message) override
    {
        for (const auto& c : listed)
            c->send(message);
    }
    void broadcast_binary(const std::vector<std::shared_ptr<const std::string>>& frames) override
    {
        // Counts calls, not frames sent: two listed clients and three frames add 1 here but make
        // six send_binary() calls. With nobody listed the call still counts.
        ++binary_broadcasts;
        for (const auto& c : listed)
            for (const auto& f : frames)
                c->send_binary(f);
    }
    std::string offer_download(const std::filesystem::path& path, const std::string&, bool inline_,
                               std::shared_ptr<const void>) override
    {
        // Builds a predictable link without touching the file: /data/a.wav gives
        // "/download/a.wav", or "/download/a.wav?inline" when inline is asked for. The offered
        // name is ignored, and the last argument is dropped on return, so this fake keeps nothing
        // alive for the download.
        return "/download/" + path.filename().string() + (inline_ ? "?inline" : "");
    }
};

// The radio: what it was told, and blocks for the audio thread. The blocks
// live apart, since the audio thread may outlive the radio by one wait.
class FakeRadio : public remote_window::RadioAudio {
public:
    void set_remote_audio(bool enabled, bool pc_muted) override
    {
        // lock_ guards told_ alone; the audio blocks have their own lock inside the shared queue.
        std::lock_guard guard(lock_);
        told_.emplace_back(enabled, pc_muted);
    }
    Reader audio_reader() override
    {
        // An empty Reader plays a radio that has no audio to hand out. The flag is read just here,
        // so a reader handed out earlier goes on working after a test clears it.
        if (!has_queue)
            return {};
        // The reader holds a share of the queue and not `this`, which keeps the mutex and the
        // blocks valid for a thread still waiting when the radio is destroyed.
        return [q = queue_](double timeout_s) -> std::optional<remote_window::AudioBlock> {
            std::unique_lock guard(q->lock);
            // Stamped under the lock before the wait, so handled() can turn true while the reader
            // is still waiting for its next block.
            q->last_ask = ++q->events;
            // Returns at once if a block is already there. The predicate absorbs spurious
            // wake-ups, so past this line the queue is broken, has a block, or the timeout has run
            // out.
            q->ready.wait_for(guard, std::chrono::duration<double>(timeout_s),
                              [&] { return !q->blocks.empty() || q->broken; });
            // Tested before the blocks, so a break wins over blocks still queued: those are not
            // delivered, and later reads throw too because nothing resets the flag.
            if (q->broken)
                throw std::system_error(std::make_error_code(std::errc::broken_pipe));
            // Nothing came within timeout_s. This means "no audio yet", and the caller may ask
            // again.
            if (q->blocks.empty())
                return std::nullopt;
            auto block = std::move(q->blocks.front());
            q->blocks.pop_front();
            // Asks and takes draw on one counter, so they can be ordered. A first ask is 1 and its
            // take is 2, which leaves the block in the reader's hands; the next ask is 3, and 3 >
            // 2 shows that it has finished with it.
            q->last_pop = ++q->events;
            return block;
        };
    }
    void put(std::int64_t request_id, std::string pcm = std::string(8, '\x01'), std::int64_t rate = 12000)
    {
        {
            std::lock_guard guard(queue_->lock);
            // The block takes the rate before the samples, the reverse of this function's
            // parameters.
            queue_->blocks.push_back({request_id, rate, std::move(pcm)});
        }
        // Notified after the inner scope has released the lock, so the woken reader does not run
        // straight into a mutex still held here.
        queue_->ready.notify_all();
    }
    // Makes a waiting reader wake and throw broken_pipe, as well as each read after it. There is
    // no way back; a test that needs a working queue again needs a new FakeRadio.
    void break_queue()
    {
        {
            std::lock_guard guard(queue_->lock);
            queue_->broken = true;
        }
        queue_->ready.notify_all();
    }
    // The latest (enabled, pc_muted) pair. Needs at least one earlier set_remote_audio(), because
    // back() on an empty vector is undefined; check told_count() first when that is in doubt.
    std::pair<bool, bool> last() const
    {
        std::lock_guard guard(lock_);
        return told_.back();
    }
    std::size_t told_count() const
    {
        std::lock_guard guard(lock_);
        return told_.size();
    }
    // True as soon as the last block is taken, even while the reader is still busy with it. Use
    // handled() to wait for the work on it as well.
    bool empty() const
    {
        std::lock_guard guard(queue_->lock);
        return queue_->blocks.empty();
    }
    // Every block put has been taken, and the reader has asked for the next
    // since it took the last one: it is done with them.
    bool handled() const
    {
        std::lock_guard guard(queue_->lock);
        // Both stamps start at 0, so this is false until the reader has asked once, even if no
        // block was ever put.
        return queue_->blocks.empty() && queue_->last_ask > queue_->last_pop;
    }

    bool has_queue = true;

private:
    // Everything in here is read and written under `lock`, by the test's thread through the radio
    // and by the reader through its own share.
    struct Queue {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<remote_window::AudioBlock> blocks;
        bool broken = false;
        // the order of the reader's asks and takes
        std::uint64_t events = 0, last_ask = 0, last_pop = 0;
    };
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    mutable std::mutex lock_;
    std::vector<std::pair<bool, bool>> told_;
};

// A window driven by its public fields: a test sets what the session will find, then reads
// `journal` and the hooks to see what the session did. Nothing here is locked apart from what
// FakeRadio guards itself, so use it from one thread at a time.
class FakeWindow : public remote_window::RemoteWindow {
public:
    bool player = true;
    bool panel = true;
    bool playing = false;
    bool offers_audio = true;
    bool status_bar = true;
    bool pause_fails = false;
    FakeRadio radio;
    remote_window::AnalysisOnShow on_show;
    Json strip;
    std::string progress;
    std::vector<std::string> journal;  // "pause", "info TEXT"
    Started started_hook;
    Failed failed_hook;
    const void* hooks_owner = nullptr;

    bool has_player() const override { return player; }
    // A panel needs a player, so clearing `player` alone hides both, and `panel` may stay true.
    bool has_player_panel() const override { return player && panel; }
    bool is_playing() override { return playing; }
    void pause_playback() override
    {
        // Thrown before anything changes: after a failed pause `playing` keeps its value and the
        // journal has no "pause" entry.
        if (pause_fails)
            throw std::runtime_error("the radio does not halt");
        playing = false;
        journal.push_back("pause");
    }
    // Null when there is no player or the player offers no audio. Otherwise it points at a member,
    // so it is good for as long as the window lives.
    remote_window::RadioAudio* radio_audio() override { return player && offers_audio ? &radio : nullptr; }
    void set_playback_hooks(const void* owner, Started started, Failed failed) override
    {
        // One owner at a time: a second caller replaces the first one's hooks without any check.
        hooks_owner = owner;
        started_hook = std::move(started);
        failed_hook = std::move(failed);
    }
    void clear_playback_hooks(const void* owner) override
    {
        // Guards against a late clear from a former owner. If A sets hooks, then B does, A's clear
        // changes nothing and B's hooks stay.
        if (owner != hooks_owner)
            return;
        hooks_owner = nullptr;
        started_hook = nullptr;
        failed_hook = nullptr;
    }
    remote_window::AnalysisOnShow analysis() override { return on_show; }
    Json live_strip_state() override { return strip; }
    std::string progress_text() override { return progress; }
    bool set_info_text(const std::string& text) override
    {
        // Without a status bar the text is refused and not journalled, so a test can tell a shown
        // text from a lost one.
        if (!status_bar)
            return false;
        journal.push_back("info " + text);
        return true;
    }
    // A user starts playback (the player calls the hook).
    void user_started_playback()
    {
        // Set before the hook runs, so a hook that asks is_playing() gets true, and one that calls
        // pause_playback() leaves playback stopped when this returns.
        playing = true;
        if (started_hook)
            started_hook();
    }
};

// Every call a part receives, in order: "name args".
struct Calls {
    // One list is shared by all the fakes of a Kit, which lets a test check the order of calls
    // between parts and not just within one.
    std::vector<std::string> list;
    // With the name "player.skip" and arguments {"n":5} the entry reads player.skip {"n":5}, the
    // arguments in the compact form of dump().
    void add(const std::string& name, const Json& args) { list.push_back(name + " " + args.dump()); }
};

// Builds a handler for each name that records the call and then lets the arguments choose the
// outcome. The handlers hold `calls` by reference, so it must outlive the table; the name is
// copied into each.
inline rp::Table<rp::Method> recorded(Calls& calls, const std::vector<std::string>& names)
{
    rp::Table<rp::Method> table;
    for (const auto& name : names)
        table.emplace_back(name, [&calls, name](const Json& args) {
            // Recorded before the outcome is chosen, so commands that go on to fail are in the
            // list too.
            calls.add(name, args);
            // The keys are tried from here down and the first one present wins. Arguments
            // {"fail":"busy"} sent to live.start raise CommandFailed with code "busy" and message
            // "refused by live.start"; a "result" beside it would be ignored.
            if (args.contains("fail"))
                throw remote_protocol::CommandFailed(args["fail"].get<std::string>(), "refused by " + name);
            if (args.contains("throw"))
                throw std::runtime_error("broken " + name);
            // The number is taken as an errno value in the generic category, which plays a failed
            // disk write.
            if (args.contains("write"))
                throw std::system_error(args["write"].get<int>(), std::generic_category(),
                                        "cannot write /data/" + name);
            if (args.contains("result"))
                return args["result"];
            if (args.contains("tell"))
                return Json(message_routing::tell("Note", args["tell"].get<std::string>()));
            // Spelled as Json because the returns must all deduce one type for the lambda; a bare
            // nullptr would not compile beside the others.
            return Json(nullptr);
        });
    return table;
}

// These lists are what the fakes register, so a command left out has no handler in them. `inline`
// gives the tests, the fuzz harness and the benchmark one definition each time the header is
// included in several sources.
inline const std::vector<std::string> PLAYER_COMMANDS{
    "player.step", "player.go_to_start", "player.return_to_live", "overview.log_tags", "player.play_pause",
    "player.set_demodulator", "player.press_demodulator", "player.set_bandwidth", "player.set_zoom", "player.skip",
    "player.loop", "player.shift_time", "player.set_volume", "player.toggle_mute", "player.set_highpass",
    "player.set_blanker", "player.set_balance", "player.set_phase", "player.diversity_ab", "player.diversity_invert",
    "player.diversity_measure", "player.set_diversity", "player.set_nce", "player.set_binaural", "player.set_recorder",
    "player.set_bandpass", "player.set_bandstops", "player.set_carrier_offset", "player.nudge_carrier",
    "player.scroll_carrier", "player.set_agc", "player.agc_default", "player.set_noise_blanker",
    "player.noise_blanker_default", "overview.play_at", "overview.listen_live", "overview.menu", "overview.menu_action"};
inline const std::vector<std::string> LIVE_COMMANDS{"live.options",         "live.check",
                                                    "live.start",           "live.stop",
                                                    "live.monitor_options", "live.analysis_options",
                                                    "live.analysis_options_save"};
inline const std::vector<std::string> PANELS_COMMANDS{
    "database.get", "database.next_source", "logbook.get", "logbook.set_player", "logbook.download_recording",
    "notes.get", "notes.save", "notes.delete", "notes.play"};
// "log.save" is absent because FakeLog registers it among its deferred commands.
inline const std::vector<std::string> LOG_COMMANDS{
    "log.open", "log.player", "log.last_recording", "log.lists", "log.used", "log.check_resource",
    "log.delete", "logbook.search_parameters", "logbook.find", "logbook.save_preset"};
// "more.delete_analysis" is absent because FakeMore registers it as a deferred command, with a
// reply that may come later.
inline const std::vector<std::string> MORE_COMMANDS{
    "more.options", "more.contrast", "more.set_contrast", "more.set_cv_contrast", "more.save_image",
    "more.noise_map", "more.offset_analysis", "more.sampling_rate_offset", "more.set_sampling_rate_offset",
    "more.manual_tuning", "more.manual_tuning_execute", "logbook.export_form", "logbook.export", "logbook.import",
    "logbook.sync"};

// Read by FakePlayer through a reference, so a change made here after the parts are built shows at
// the session's next look.
struct Displays {
    std::optional<rp::RemotePlayer::Spectrum> spectrum;
    double db_max = 96;
    std::optional<rp::RemotePlayer::Picture> picture;
    // Empty until the session first says something, which keeps "not told" apart from "told
    // false".
    std::optional<bool> tablet_carrier_view;  // what the session last told the player
};

class FakePlayer : public rp::RemotePlayer {
public:
    // Keeps references and no copies: changing the caller's state alters what the next state()
    // returns, and all three objects must outlive the player.
    FakePlayer(Calls& calls, Json& state, Displays& displays) : calls_(calls), state_(state), displays_(displays) {}
    rp::Table<rp::Method> commands() override { return recorded(calls_, PLAYER_COMMANDS); }
    rp::Table<rp::ReplyingMethod> deferred_commands() override { return {}; }
    Json state() override { return state_; }
    std::optional<Spectrum> spectrum() override { return displays_.spectrum; }
    double displayed_db_max() override { return displays_.db_max; }
    std::optional<Picture> carrier_picture() override { return displays_.picture; }
    void set_tablet_carrier_view(bool shown) override { displays_.tablet_carrier_view = shown; }

private:
    Calls& calls_;
    Json& state_;
    Displays& displays_;
};

// Serves as two parts: Kit builds it once with LIVE_COMMANDS and once with PANELS_COMMANDS. Unlike
// FakePlayer it owns its state, which stays as constructed.
class FakeStatePart : public rp::RemoteLive {
public:
    FakeStatePart(Calls& calls, std::vector<std::string> names, Json state)
        : calls_(calls), names_(std::move(names)), state_(std::move(state))
    {
    }
    rp::Table<rp::Method> commands() override { return recorded(calls_, names_); }
    rp::Table<rp::ReplyingMethod> deferred_commands() override { return {}; }
    Json state() override { return state_; }
    void set_as_client(AsClient as_client) override { as_client_ = std::move(as_client); }
    // Public so that a test can call what the session handed over; empty until set_as_client().
    AsClient as_client_;

private:
    Calls& calls_;
    std::vector<std::string> names_;
    Json state_;
};

class FakeAnalysis : public rp::RemoteAnalysis {
public:
    explicit FakeAnalysis(Calls& calls) : calls_(calls) {}
    rp::Table<rp::Method> commands() override { return recorded(calls_, {"load.open", "analysis.select"}); }
    rp::Table<rp::WorkerMethod> worker_commands() override
    {
        rp::Table<rp::WorkerMethod> table;
        // These handlers record and do nothing else: no work is submitted and no answer is sent,
        // and the outcome keys of recorded() have no effect here.
        for (const char* name : {"load.browse", "files.browse"})
            table.emplace_back(name, [this, name = std::string(name)](const ClientPtr&, const Json&, const Json& args) {
                calls_.add(name, args);
            });
        return table;
    }
    Json state(Json analysis) override { return analysis; }
    void set_tiles(rp::TileWorker* tiles) override { tiles_ = tiles; }
    // Borrowed from whoever called set_tiles(), and null before that. The worker has to outlive
    // any use of it.
    rp::TileWorker* tiles_ = nullptr;

private:
    Calls& calls_;
};

class FakeLog : public rp::RemoteLog {
public:
    explicit FakeLog(Calls& calls) : calls_(calls) {}
    rp::Table<rp::Method> commands() override { return recorded(calls_, LOG_COMMANDS); }
    rp::Table<rp::ReplyingMethod> deferred_commands() override
    {
        // Registered as deferred but answered at once: returning a value is the answer, so the
        // Reply is left unused.
        return {{"log.save", [this](const Json& args, const rp::Reply&) -> std::optional<Json> {
                     calls_.add("log.save", args);
                     return Json(nullptr);
                 }}};
    }

private:
    Calls& calls_;
};

class FakeMore : public rp::RemoteMore {
public:
    explicit FakeMore(Calls& calls) : calls_(calls) {}
    rp::Table<rp::Method> commands() override { return recorded(calls_, MORE_COMMANDS); }
    rp::Table<rp::ReplyingMethod> deferred_commands() override
    {
        return {{"more.delete_analysis", [this](const Json& args, const rp::Reply& reply) -> std::optional<Json> {
                     calls_.add("more.delete_analysis", args);
                     // The test picks the timing. With "now" in the arguments its value is the
                     // immediate answer, even if that value is null; without it the reply is
                     // stored and nullopt says that the answer comes later.
                     if (args.contains("now"))
                         return args["now"];
                     replies.push_back(reply);
                     return std::nullopt;
                 }}};
    }
    // Replies still owed, in the order of the calls. A test calls one to finish its command.
    std::vector<rp::Reply> replies;

private:
    Calls& calls_;
};

class FakeUI : public rp::RemoteUI {
public:
    explicit FakeUI(Calls& calls) : calls_(calls) {}
    rp::Table<rp::ClientMethod> commands() override
    {
        rp::Table<rp::ClientMethod> table;
        for (const char* name : {"ui.open", "ui.event", "ui.viewport", "ui.close"})
            table.emplace_back(name, [this, name = std::string(name)](const ClientPtr&, const Json& args) {
                // Which client sent the command is not recorded, just its name and arguments.
                calls_.add(name, args);
                return Json(nullptr);
            });
        return table;
    }
    void client_joined(const ClientPtr&) override { calls_.list.push_back("ui joined"); }
    void client_left(const ClientPtr&) override { calls_.list.push_back("ui left"); }
    void stop() override
    {
        // Recorded before the throw, so a test can see that the stop was tried even when it fails.
        calls_.list.push_back("ui stop");
        if (stop_throws)
            throw std::runtime_error("the mirrored dialogs would not close");
    }
    bool stop_throws = false;

private:
    Calls& calls_;
};

class FakeCarrier : public rp::RemoteCarrier {
public:
    explicit FakeCarrier(Calls& calls) : calls_(calls) {}
    rp::Table<rp::Method> commands() override
    {
        return recorded(calls_, {"carrier_view.play_at", "carrier_view.options", "carrier_view.generate"});
    }
    rp::Table<rp::WorkerMethod> worker_commands() override
    {
        rp::Table<rp::WorkerMethod> table;
        for (const char* name : {"carrier_view.open", "carrier_view.get_tiles", "carrier_view.get_time_axis"})
            table.emplace_back(name, [this, name = std::string(name)](const ClientPtr&, const Json&, const Json& args) {
                calls_.add(name, args);
            });
        return table;
    }
    // Null state: this part has nothing to show in these tests.
    Json state() override { return nullptr; }
    void set_tiles(rp::TileWorker* tiles) override { tiles_ = tiles; }
    rp::TileWorker* tiles_ = nullptr;

private:
    Calls& calls_;
};

class FakeModel : public rp::OverviewModel {
public:
    // Public so that a test can change it and have the same object pass for another picture; id()
    // and state() both follow.
    std::string id_ = "0123456789ab";
    std::string id() const override { return id_; }
    std::vector<long long> levels() const override { return {1, 2, 4, 8}; }
    Json state() const override { return {{"id", id_}, {"zoom_x", {3.0 / 7, 1, 2}}, {"channels", 3}}; }
};

// Records what is submitted; run() carries the waiting work out as the
// worker's thread would and answers each client.
class FakeTiles : public rp::TileWorker {
public:
    explicit FakeTiles(Calls& calls) : calls_(calls) {}
    void submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, rp::Work work) override
    {
        // The command's id is logged in place of arguments, so submitting "carrier_view.open" with
        // id 7 reads "submit carrier_view.open 7".
        calls_.add("submit " + name, cmd_id);
        waiting.push_back({client, cmd_id, std::move(work)});
    }
    void stop() override { calls_.list.push_back("tiles stop"); }
    rp::Work tiles(rp::ModelPtr, ClientPtr, long long zoom, std::string kind,
                   std::vector<std::pair<long long, long long>> tiles) override
    {
        // Draws nothing and sends no frames: the answer repeats the request, so two tiles at zoom
        // 4 give "sent" 2 and "zoom" 4. The model and client are ignored.
        return [zoom, kind, n = tiles.size()](rp::TileWorker&) { return Json{{"sent", n}, {"zoom", zoom}, {"kind", kind}}; };
    }
    rp::Work scale(rp::ModelPtr, ClientPtr, std::string side, double zoom, long long density,
                   std::vector<long long> indices) override
    {
        return [=](rp::TileWorker&) {
            return Json{{"sent", indices.size()}, {"side", side}, {"zoom", zoom}, {"density", density}};
        };
    }
    rp::Work time_axis(rp::ModelPtr, long long from_line) override
    {
        return [from_line](rp::TileWorker&) { return Json{{"from_line", from_line}}; };
    }
    void run()
    {
        // Answers in the order of submission. The work must neither throw nor submit more: nothing
        // is caught here, and growing `waiting` would invalidate the loop.
        for (auto& w : waiting)
            remote_parts::send_ack(*w.client, w.cmd_id, w.work(*this));
        waiting.clear();
    }
    struct Waiting {
        ClientPtr client;
        Json cmd_id;
        rp::Work work;
    };
    std::vector<Waiting> waiting;

private:
    Calls& calls_;
};

// Jobs wait until run(), which answers each with its ack, its error, or
// "internal", through the client's queue after what the work sent, as the
// real worker does. With `drawing` (a real worker whose thread is given
// nothing) the work is its tiles, scales and axes, drawn on the caller's
// thread; without, those make no work.
class SyncTiles : public rp::TileWorker {
public:
    SyncTiles() = default;
    explicit SyncTiles(std::shared_ptr<rp::TileWorker> drawing) : drawing_(std::move(drawing)) {}
    void submit(const ClientPtr& client, const Json& cmd_id, const std::string& name, rp::Work work) override
    {
        // Kept across run(), unlike `waiting`, so it lists the names of all jobs submitted so far.
        names.push_back(name);
        waiting.push_back({client, cmd_id, std::move(work)});
    }
    void stop() override {}
    rp::Work tiles(rp::ModelPtr model, ClientPtr client, long long zoom, std::string kind,
                   std::vector<std::pair<long long, long long>> tiles) override
    {
        // The real worker just makes the work; it is still queued and run here, so the drawing
        // happens when run() is called.
        return drawing_ ? drawing_->tiles(std::move(model), std::move(client), zoom, std::move(kind), std::move(tiles))
                        : rp::Work();
    }
    rp::Work scale(rp::ModelPtr model, ClientPtr client, std::string side, double zoom, long long density,
                   std::vector<long long> indices) override
    {
        return drawing_ ? drawing_->scale(std::move(model), std::move(client), std::move(side), zoom, density,
                                          std::move(indices))
                        : rp::Work();
    }
    rp::Work time_axis(rp::ModelPtr model, long long from_line) override
    {
        return drawing_ ? drawing_->time_axis(std::move(model), from_line) : rp::Work();
    }
    void run()
    {
        // Taken out first so that work may submit more while the loop runs; such jobs wait for the
        // next run().
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& job : jobs) {
            try {
                // The work runs while the arguments are evaluated, before send_ack() itself, so
                // whatever it sends is queued ahead of its ack. It is given the real worker when
                // there is one, since that is what made it.
                remote_parts::send_ack(*job.client, job.cmd_id, job.work(drawing_ ? *drawing_ : *this));
            } catch (const remote_protocol::CommandFailed& e) {
                // A refusal keeps its own code and message. Both handlers sit inside the loop, so
                // a failed job does not stop those behind it.
                job.client->send(remote_protocol::make_error(job.cmd_id, e.code, e.message));
            } catch (const std::exception& e) {
                job.client->send(remote_protocol::make_error(job.cmd_id, "internal", e.what()));
            }
        }
    }
    struct Job {
        ClientPtr client;
        Json cmd_id;
        rp::Work work;
    };
    std::vector<Job> waiting;
    std::vector<std::string> names;

private:
    std::shared_ptr<rp::TileWorker> drawing_;
};

// What a test's session is made of; each piece may be left out.
struct Kit {
    // The parts and the worker hold references to this and to the fields below, so the Kit must
    // outlive the session and stay where it is.
    Calls calls;
    Json player_state{{"playing", false}, {"status", ""}};
    Displays displays;
    bool with_parts = true;
    bool with_model = false;
    bool worker_fails = false;  // attaching a session then fails
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    // These four are borrowed views of parts and worker owned by the session. They are null until
    // the factory's functions run and must not be used once their owner has gone.
    FakeUI* ui = nullptr;
    FakeMore* more = nullptr;
    FakeStatePart* live = nullptr;
    FakeTiles* tiles = nullptr;
    rp::PartsContext context;
    // The mirrored dialogs' part; none: a FakeUI that records its calls.
    std::function<std::unique_ptr<rp::RemoteUI>(const rp::PartsContext&)> make_ui;
    // The log editor's part; none: a FakeLog that records its calls.
    std::function<std::unique_ptr<rp::RemoteLog>()> make_log;

    // The functions capture `this`. `with_parts` is read now, so set it before calling;
    // `with_model`, `worker_fails`, `make_ui` and `make_log` are read when the functions run and
    // can be changed until then.
    rp::PartsFactory factory()
    {
        rp::PartsFactory f;
        if (with_parts)
            f.make_parts = [this](const rp::PartsContext& given) {
                // A copy of what the session gave its parts, for a test to use later.
                context = given;
                rp::Parts parts;
                parts.player = std::make_unique<FakePlayer>(calls, player_state, displays);
                auto live_part = std::make_unique<FakeStatePart>(calls, LIVE_COMMANDS, Json{{"active", false}});
                // Taken before the move, after which live_part is empty and the part is reachable
                // just through its interface.
                live = live_part.get();
                parts.live = std::move(live_part);
                parts.analysis = std::make_unique<FakeAnalysis>(calls);
                parts.panels = std::make_unique<FakeStatePart>(calls, PANELS_COMMANDS,
                                                               Json{{"tolerance_hz", 5}, {"database", 0}});
                if (make_log)
                    parts.log = make_log();
                else
                    parts.log = std::make_unique<FakeLog>(calls);
                auto more_part = std::make_unique<FakeMore>(calls);
                more = more_part.get();
                parts.more = std::move(more_part);
                // With a maker of its own the test gets its part from there, and `ui` is not set.
                if (make_ui) {
                    parts.ui = make_ui(given);
                } else {
                    auto ui_part = std::make_unique<FakeUI>(calls);
                    ui = ui_part.get();
                    parts.ui = std::move(ui_part);
                }
                parts.carrier = std::make_unique<FakeCarrier>(calls);
                return parts;
            };
        // Hands out the same shared model on each call, so a test that changes its id changes the
        // one the session already holds.
        f.model_for_window = [this](remote_window::RemoteWindow&, const rp::ModelPtr&) -> rp::ModelPtr {
            return with_model ? rp::ModelPtr(model) : nullptr;
        };
        f.make_tile_worker = [this]() -> std::unique_ptr<rp::TileWorker> {
            // Thrown before the worker is made, so `tiles` keeps its earlier value, null on a
            // first try.
            if (worker_fails)
                throw std::runtime_error("no thread for the tiles");
            auto worker = std::make_unique<FakeTiles>(calls);
            tiles = worker.get();
            return worker;
        };
        return f;
    }
};

} // namespace session_fakes
