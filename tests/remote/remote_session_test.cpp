// The remote session over a stand-in window, server and parts, on the manual
// clock: the command table and its answers, the state poll, the display
// frames, the commanding client and where the audio plays.
#include "remote/remote_session.h"

#include "base/preferences.h"
#include "base/version.h"
#include "runtime/clock.h"
#include "session_fakes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

namespace rs = remote_session;
using namespace session_fakes;

// Each byte becomes two upper-case digits with one space between bytes, so "\x05\xFF" reads "05
// FF". The loop takes unsigned char because a plain char may be signed, and a byte such as 0xFF
// would then index digits with a negative number.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reduces what a client received to its order of kinds, so a test can check a sequence such as
// delta, ack without spelling out the messages. An item holding "binary" counts as "frame", and
// one with neither member shows as "?".
std::vector<std::string> kinds(const std::vector<Json>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.contains("binary") ? "frame" : i.value("kind", "?"));
    return out;
}

// Leaving args out produces a message with no "args" member at all, whereas passing a null Json
// produces one whose "args" is null. The argument test needs both forms.
Json cmd(const Json& id, const std::string& name, const std::optional<Json>& args = std::nullopt)
{
    Json message{{"kind", "cmd"}, {"id", id}, {"name", name}};
    if (args)
        message["args"] = *args;
    return message;
}

// Member order matters here. C++ destroys members in reverse, so the session goes first, while the
// server, kit, window and clock it was made with still exist. HOME points into a temporary
// directory that is declared before it and so outlives the setting.
class Session : public testing::Test {
protected:
    void SetUp() override { preferences::detail::drop_store(); }
    void TearDown() override
    {
        if (session && session->attached())
            session->detach(false);
        session.reset();
        // Work posted to the clock can hold the session alive after the reset, so the clock runs
        // what is due now, before the fakes that this work uses are destroyed.
        clock.advance(0);
        preferences::detail::drop_store();
    }
    // The new session is created before the assignment lets go of the old one, so for a moment
    // both exist when a test calls this twice without a reset in between.
    void make() { session = rs::RemoteSession::create(window, kit.factory()); }
    // The tablet is listed without client_joined, so it gets no snapshot and its record starts
    // empty. Tests that need a join call it themselves. Each call lists the tablet once more, so a
    // test that attaches again clears the list first.
    void attach()
    {
        server.listed.push_back(tablet.client);
        session->attach(server);
    }
    // Runs a command directly on the test's thread, past the queue that command() posts to, so the
    // immediate answers are there on return. The result also holds whatever the client had
    // recorded since it was last emptied, which is why tests call take() before a run they want to
    // judge alone.
    std::vector<Json> run(const Json& message, RecordingClient* from = nullptr)
    {
        RecordingClient& c = from ? *from : tablet;
        session->_run(c.client, message);
        return c.take();
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ManualClock clock;
    FakeWindow window;
    Kit kit;
    FakeServer server;
    RecordingClient tablet{"aaaa"};
    std::shared_ptr<rs::RemoteSession> session;
};

TEST_F(Session, TheTableHoldsEveryPartsCommandsAndAudioOnlyWithRemoteAudio)
{
    make();
    const auto names = session->command_names();
    // audio.listen is the one command that depends on remote audio, so the count falls from 102 to
    // 101 further down when the window no longer offers it.
    EXPECT_EQ(names.size(), 102u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "audio.listen"), 1);
    EXPECT_NE(window.hooks_owner, nullptr);
    EXPECT_EQ(kit.context.window, &window);  // the parts drive the session's window

    session.reset();
    EXPECT_EQ(window.hooks_owner, nullptr);  // a session ends with its hooks
    // Without remote audio the session must leave the window's playback hooks unset as well as
    // drop the command. The null owner below proves this because the reset above has already
    // cleared it.
    window.offers_audio = false;
    make();
    EXPECT_EQ(session->command_names().size(), 101u);
    EXPECT_EQ(window.hooks_owner, nullptr);
    EXPECT_EQ(run(cmd(1, "audio.listen"))[0]["code"], "unknown_command");

    // Without the panel only six commands remain, and the player's state shrinks to its playing
    // flag. offers_audio is still false here, so audio.listen is not among them either.
    window.panel = false;
    make();
    EXPECT_EQ(session->command_names(),
              (std::vector<std::string>{"about.info", "overview.get_scale", "overview.get_tiles",
                                        "overview.get_time_axis", "session.get_snapshot", "session.ping"}));
    EXPECT_EQ(session->read_state()["player"], (Json{{"playing", false}}));
    window.playing = true;
    EXPECT_EQ(session->read_state()["player"], (Json{{"playing", true}}));
    // The window's playing flag is still true at this point; without a player the state reports
    // false all the same.
    window.player = false;
    EXPECT_EQ(session->read_state()["player"], (Json{{"playing", false}}));
}

TEST_F(Session, ArgsThatCountAsNoneRunTheHandlerOthersAreRefused)
{
    make();
    // The first entry sends no "args" member, the second sends a null one. Together with false,
    // both zeros and the empty string, array and object they all reach the handler as {}.
    const std::vector<std::optional<Json>> empty{std::nullopt, nullptr, false, 0, 0.0, "", Json::array(),
                                                 Json::object()};
    for (const auto& args : empty) {
        kit.calls.list.clear();
        const auto answer = run(cmd(3, "player.skip", args));
        EXPECT_EQ(kit.calls.list, (std::vector<std::string>{"player.skip {}"})) << (args ? args->dump() : "missing");
        EXPECT_EQ(answer.back(), remote_protocol::make_ack(3));
    }
    // Emptied so that the check after the loop proves the refused commands never reached a
    // handler: the argument check comes before the call.
    kit.calls.list.clear();
    for (const Json& args : {Json(5), Json("x"), Json(true), Json::array({1})})
        EXPECT_EQ(run(cmd(4, "player.skip", args)),
                  (std::vector<Json>{remote_protocol::make_error(4, "bad_args", "args must be an object")}))
            << args.dump();
    EXPECT_TRUE(kit.calls.list.empty());
    // The id goes back exactly as it came, whatever its JSON type, so a client can match an error
    // to its command even when the id is a string, a fraction or null.
    for (const Json& id : {Json(7), Json("a"), Json(nullptr), Json(2.5)})
        EXPECT_EQ(run(cmd(id, "player.nope")),
                  (std::vector<Json>{remote_protocol::make_error(id, "unknown_command", "unknown command player.nope")}));
}

TEST_F(Session, ChangingCommandsSendTheDeltaBeforeTheAckOthersLeaveItToThePoll)
{
    make();
    attach();
    RecordingClient other("bbbb");
    server.listed.push_back(other.client);
    // sender lists what the commanding tablet gets during the run, others what the second tablet
    // gets. An empty list means nothing at all came back, not even an ack. The two
    // more.delete_analysis cases differ only in "now": with it the ack comes at once, without it
    // the ack has to wait for the reply.
    const struct {
        const char* name;
        Json args;
        std::vector<std::string> sender;
        std::vector<std::string> others;
    } cases[] = {
        {"player.step", Json::object(), {"delta", "ack"}, {"delta"}},
        {"ui.open", Json::object(), {"delta", "ack"}, {"delta"}},
        {"more.delete_analysis", {{"now", "done"}}, {"delta", "ack"}, {"delta"}},
        {"load.browse", Json::object(), {}, {}},
        {"carrier_view.get_tiles", Json::object(), {}, {}},
        {"more.delete_analysis", Json::object(), {"delta"}, {"delta"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh status makes a delta due in every round, so a missing delta means the command
        // held it back, not that nothing had changed. n is also the command's id, which is why the
        // sixth case is acknowledged below with id 6.
        kit.player_state["status"] = "step " + std::to_string(++n);
        EXPECT_EQ(kinds(run(cmd(n, c.name, c.args))), c.sender) << c.name;
        EXPECT_EQ(kinds(other.take()), c.others) << c.name;
    }
    // the deferred deletion answers later, each reply an ack and then a delta
    ASSERT_EQ(kit.more->replies.size(), 1u);
    // Only the sixth case left a reply behind; the third was answered within its run. The status
    // changes again here so that the late reply has a delta to send after its ack.
    kit.player_state["status"] = "deleted";
    kit.more->replies[0](Json{{"deleted", true}});
    const auto later = tablet.take();
    EXPECT_EQ(kinds(later), (std::vector<std::string>{"ack", "delta"}));
    EXPECT_EQ(later[0], remote_protocol::make_ack(6, Json{{"deleted", true}}));
}

TEST_F(Session, FailuresAnswerWithTheirCodeAndTheSessionGoesOn)
{
    make();
    attach();
    // A code the protocol knows, such as "cancelled", passes through, and an unknown one turns
    // into "internal" with its message kept. An ordinary exception is "internal" too. A system
    // error becomes "unavailable", its text given a capital and a full stop. The last case shows
    // that a handler's result travels in the ack.
    const struct {
        Json args;
        Json answer;
    } cases[] = {
        {{{"fail", "cancelled"}}, remote_protocol::make_error(1, "cancelled", "refused by player.skip")},
        {{{"fail", "no such code"}}, remote_protocol::make_error(1, "internal", "refused by player.skip")},
        {{{"throw", true}}, remote_protocol::make_error(1, "internal", "broken player.skip")},
        // a write the file system refuses is the command's failure with its reason
        {{{"write", EROFS}},
         remote_protocol::make_error(1, "unavailable", "Cannot write /data/player.skip: Read-only file system.")},
        {{{"write", ENOSPC}},
         remote_protocol::make_error(1, "unavailable", "Cannot write /data/player.skip: No space left on device.")},
        {{{"result", {{"x", 1}}}}, remote_protocol::make_ack(1, {{"x", 1}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(cmd(1, "player.skip", c.args)), (std::vector<Json>{c.answer})) << c.args.dump();
        // The commanding client must be undone on every way out, thrown failures included.
        // Otherwise later messages and playback starts would be put down to a tablet whose command
        // is over.
        EXPECT_EQ(session->commanding_client(), nullptr);
    }
}

// A command answered later ends with its failure as a thrown one would.
TEST_F(Session, AFailureGivenLaterIsAnsweredAsAThrownOne)
{
    make();
    attach();
    // The failures travel as exception pointers because no handler is on the stack to throw from.
    // The int 42 stands for something that is not a std::exception: it has no text to read, so the
    // answer is "unknown failure".
    const struct {
        std::exception_ptr failure;
        Json answer;
    } cases[] = {
        {std::make_exception_ptr(remote_protocol::CommandFailed("unavailable", "Failed to copy")),
         remote_protocol::make_error(2, "unavailable", "Failed to copy")},
        {std::make_exception_ptr(std::system_error(EROFS, std::generic_category(), "cannot write /data/logbook.json")),
         remote_protocol::make_error(2, "unavailable", "Cannot write /data/logbook.json: Read-only file system.")},
        {std::make_exception_ptr(std::runtime_error("broken")), remote_protocol::make_error(2, "internal", "broken")},
        {std::make_exception_ptr(42), remote_protocol::make_error(2, "internal", "unknown failure")},
    };
    for (const auto& c : cases) {
        // Emptied each round so that replies[0] is the one this round's command left, not an
        // earlier one already used.
        kit.more->replies.clear();
        run(cmd(2, "more.delete_analysis"));
        ASSERT_EQ(kit.more->replies.size(), 1u);
        kit.more->replies[0].fail(c.failure);
        const auto later = tablet.take();
        ASSERT_FALSE(later.empty());
        // Only the first item is compared, since the failure comes first and a delta may follow
        // it.
        EXPECT_EQ(later[0], c.answer);
    }
}

TEST_F(Session, TheLayoutFallsBackToItsDefaultsKeyByKey)
{
    make();
    const Json defaults{{"player", "right"}, {"buttons", "left"}, {"mono_font_size", 15}};
    EXPECT_EQ(session->layout(), defaults);
    // Each value is wrong for all three keys: 7 lies just under the smallest size accepted below,
    // 33 is too large, 15.5 is not whole, and true must not pass as a number. client_layout()
    // reads the preferences afresh, so no poll is needed to see the effect.
    for (const Json& bad : {Json("top"), Json(7), Json(33), Json(15.5), Json(true)}) {
        preferences::set_pref("remote", "layout_player", bad);
        preferences::set_pref("remote", "layout_buttons", bad);
        preferences::set_pref("remote", "mono_font_size", bad);
        EXPECT_EQ(rs::client_layout(), defaults) << bad.dump();
    }
    preferences::set_pref("remote", "layout_player", "left");
    preferences::set_pref("remote", "layout_buttons", "right");
    preferences::set_pref("remote", "mono_font_size", 8);
    // the copy the server's threads read follows at the next poll
    session->notify_changed();
    EXPECT_EQ(session->layout(), (Json{{"player", "left"}, {"buttons", "right"}, {"mono_font_size", 8}}));
}

TEST_F(Session, DownloadsAreOfferedOnlyWhileAServerIsAttached)
{
    make();
    try {
        // The context was handed out when the session was made, before any server was there, so
        // the call must look for the server when it is made and fail with a code a command can
        // answer with.
        kit.context.offer_download("/tmp/a.png", false, nullptr);
        FAIL() << "offered without a server";
    } catch (const remote_protocol::CommandFailed& e) {
        EXPECT_EQ(e.code, "unavailable");
        EXPECT_EQ(e.message, "the server is not running");
    }
    attach();
    EXPECT_EQ(kit.context.offer_download("/tmp/a.png", true, nullptr), "/download/a.png?inline");
}

TEST_F(Session, ThePollSendsOneDeltaPerChangeAndNothingWhileNothingChanges)
{
    make();
    session->attach(server);  // nobody connected: the revision still counts
    // The revision is compared with this starting value rather than a fixed number, so the test
    // does not depend on how many steps attaching takes.
    const auto rev = session->revision();
    clock.advance(1.0);
    EXPECT_EQ(session->revision(), rev);
    kit.player_state["status"] = "playing";
    // A quarter of a second is enough for a poll to see the change. The revision rises although no
    // client is there, so a tablet joining later gets a snapshot that already carries rev + 1.
    clock.advance(0.25);
    EXPECT_EQ(session->revision(), rev + 1);
    server.listed.push_back(tablet.client);
    session->client_joined(tablet.client);
    auto got = tablet.take();
    ASSERT_EQ(kinds(got), (std::vector<std::string>{"snapshot"}));
    EXPECT_EQ(got[0]["rev"], rev + 1);
    clock.advance(2.0);
    EXPECT_TRUE(tablet.take().empty());
    kit.player_state["status"] = "paused";
    kit.player_state["gone"] = nullptr;  // a null member is absent, never null
    clock.advance(0.25);
    got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    // The delta holds only what changed since the last revision. The null "gone" neither appears
    // in it nor causes a delta of its own.
    EXPECT_EQ(got[0], (Json{{"kind", "delta"}, {"rev", rev + 2}, {"changes", {{"player", {{"status", "paused"}}}}}}));
}

TEST_F(Session, TheStateDocumentFollowsTheWindow)
{
    make();
    using A = remote_window::AnalysisOnShow;
    // A false first flag means no analysis at all, and so does an empty method. With the second or
    // third flag set the name is "Live", whatever the paths say. Otherwise the first path wins
    // over the second, only its last part is shown, and with neither path the name is empty.
    const struct {
        A on_show;
        Json analysis;
    } cases[] = {
        {A{true, false, false, "/d/rec.orl", "/d/other.orl", "analysis_10k"}, {{"name", "rec.orl"}, {"method", "analysis_10k"}}},
        {A{true, false, false, std::nullopt, "/d/x/doc.orl", "analysis_9k"}, {{"name", "doc.orl"}, {"method", "analysis_9k"}}},
        {A{true, false, false, std::nullopt, std::nullopt, "spectrum"}, {{"name", ""}, {"method", "spectrum"}}},
        {A{true, false, true, "/d/rec.orl", std::nullopt, "analysis_10k"}, {{"name", "Live"}, {"method", "analysis_10k"}}},
        {A{true, true, false, "/d/rec.orl", std::nullopt, "analysis_10k"}, {{"name", "Live"}, {"method", "analysis_10k"}}},
        {A{true, false, false, "/d/rec.orl", std::nullopt, ""}, nullptr},
        {A{false, false, false, "/d/rec.orl", std::nullopt, "analysis_10k"}, nullptr},
    };
    for (const auto& c : cases) {
        window.on_show = c.on_show;
        const Json state = session->read_state();
        // A missing analysis is compared as null, so the last two cases can simply expect nullptr.
        EXPECT_EQ(state.contains("analysis") ? state["analysis"] : Json(nullptr), c.analysis);
    }
    // the progress popup shows as busy; what is not finite or not UTF-8 never goes out
    window.progress = "Loading...";
    // A member that is not finite is dropped, while in a list only the bad entry goes: {1.0,
    // INFINITY, 2.0} leaves two values. The lone byte C3 starts a UTF-8 sequence that never ends,
    // so the replacement character EF BF BD takes its place.
    kit.player_state["volume"] = std::nan("");
    kit.player_state["levels"] = {1.0, INFINITY, 2.0};
    kit.player_state["status"] = "caf\xC3";
    kit.with_model = true;
    window.strip = {{"live", true}};
    Json state = session->read_state();
    EXPECT_EQ(state["busy"], "Loading...");
    EXPECT_FALSE(state["player"].contains("volume"));
    EXPECT_EQ(state["player"]["levels"], Json::array({1.0, 2.0}));
    EXPECT_EQ(state["player"]["status"], "caf\xEF\xBF\xBD");
    EXPECT_EQ(state["overview"]["live_strip"], (Json{{"live", true}}));
    EXPECT_EQ(state["audio"], (Json{{"owner", "pc"}, {"listeners", 0}}));
    EXPECT_EQ(state["server"], (Json{{"version", std::to_string(version::program_build)}}));
    // With no server attached this only records the state, busy included. After the text is
    // cleared, the next call therefore finds a difference to send: a part that has gone is sent as
    // null, so a client knows to remove it.
    session->notify_changed();
    window.progress.clear();
    attach();
    session->notify_changed();
    const auto got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]["changes"]["busy"].is_null());
}

TEST_F(Session, TheSpectrumFrameHoldsWhatTheDisplayShows)
{
    make();
    attach();
    // Each bin is scaled to a byte as value * 255 / 96 and kept within 0 to 255. 48 gives 127.5
    // and 16 gives 42.5; the expected 80 and 2A are 128 and 42, so halves round to the even
    // number. 100 is cut to FF and -3 to 00.
    kit.displays.spectrum = rp::RemotePlayer::Spectrum{-95.126, {0, 48, 16, 96, 100, -3}, 2};
    session->send_spectrum();
    auto got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    const std::string bytes = got[0]["binary"];
    const auto frame = remote_protocol::decode_frame(bytes);
    EXPECT_EQ(hex(frame.payload), "00 80 2A FF FF 00");
    EXPECT_EQ(frame.meta.dump(), R"({"floor":-95.13,"db_range":96,"bins":6,"zoom":2})");
    // The numbers are little-endian. 01 03 is the frame type 769, the 01 at offset 8 is the
    // sequence number, and 30 at offset 12 is 48, the length of the metadata text just checked.
    EXPECT_EQ(hex(bytes.substr(0, 16)), "01 03 00 00 00 00 00 00 01 00 00 00 30 00 00 00");
    // a new floor alone sends nothing; the same bytes at another zoom do
    kit.displays.spectrum->floor_db = -80;
    session->send_spectrum();
    EXPECT_TRUE(tablet.take().empty());
    kit.displays.spectrum->zoom = 4;
    session->send_spectrum();
    got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(remote_protocol::decode_frame(got[0]["binary"].get<std::string>()).sequence, 2u);
    // what cannot be shown: a NaN bin is 0, a floor that is not finite sends no frame
    EXPECT_EQ(hex(rs::spectrum_bytes({std::nan(""), 1e9, -1e9}, 96)), "00 FF 00");
    // Both sends happen before the client is read. The single frame numbered 3 shows that the NaN
    // floor sent nothing and took no number.
    kit.displays.spectrum = rp::RemotePlayer::Spectrum{NAN, {1, 2}, 1};
    session->send_spectrum();
    kit.displays.spectrum = rp::RemotePlayer::Spectrum{-90, {1, 2}, 1};
    session->send_spectrum();
    got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(remote_protocol::decode_frame(got[0]["binary"].get<std::string>()).sequence, 3u);
}

TEST_F(Session, TheCarrierFrameIsTheDeflatedAlphaAndComesOnlyWhenItChanged)
{
    make();
    attach();
    // One byte for each of 300 by 80 pixels, 24000 in all, with a ramp in row 40 only. The cast
    // keeps the low eight bits, so the ramp runs 0 to 255 and then 0 to 43 again.
    std::string alpha(300 * 80, '\0');
    for (int i = 0; i < 300; ++i)
        alpha[40 * 300 + i] = static_cast<char>(i);
    kit.displays.picture = rp::RemotePlayer::Picture{300, 80, alpha};
    session->send_carrier_picture();
    auto got = tablet.take();
    ASSERT_EQ(got.size(), 1u);
    const auto frame = remote_protocol::decode_frame(got[0]["binary"].get<std::string>());
    EXPECT_EQ(frame.frame_type, 770);
    EXPECT_EQ(frame.meta.dump(), R"({"width":300,"height":80,"encoding":"deflate"})");
    // The buffer is larger than the picture on purpose. uncompress takes its capacity in size and
    // writes back the number of bytes produced, so the 24000 checked below comes from the data and
    // not from the buffer.
    std::string inflated(30000, '\0');
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                         reinterpret_cast<const Bytef*>(frame.payload.data()), frame.payload.size()),
              Z_OK);
    EXPECT_EQ(size, 24000u);
    EXPECT_EQ(inflated.substr(0, size), alpha);
    // 200 by 120 is also 24000 bytes. Only the alpha bytes are compared with the last picture
    // sent, so a change of shape alone sends nothing unless the argument forces it.
    kit.displays.picture = rp::RemotePlayer::Picture{200, 120, alpha};  // same bytes: unchanged
    session->send_carrier_picture();
    EXPECT_TRUE(tablet.take().empty());
    session->send_carrier_picture(true);
    EXPECT_EQ(tablet.take().size(), 1u);
}

TEST_F(Session, TheTickSendsBothDisplaysOnceAndAgainToEveryoneAfterAJoin)
{
    make();
    session->attach(server);
    kit.displays.spectrum = rp::RemotePlayer::Spectrum{-90, {10, 20}, 1};
    kit.displays.picture = rp::RemotePlayer::Picture{2, 1, "\x05\x06"};
    clock.advance(0.2);  // nobody connected: nothing read, no number used
    EXPECT_EQ(server.binary_broadcasts, 0);
    server.listed.push_back(tablet.client);
    session->client_joined(tablet.client);
    // Throws away the snapshot the join sent, so that the next take holds display frames only.
    tablet.take();
    clock.advance(rs::SPECTRUM_SECONDS);
    // Two frames arrive but the server counts one broadcast, so a tick hands both displays over
    // together.
    EXPECT_EQ(server.binary_broadcasts, 1);
    auto got = tablet.take();
    ASSERT_EQ(got.size(), 2u);
    const auto spectrum = remote_protocol::decode_frame(got[0]["binary"].get<std::string>());
    EXPECT_EQ(spectrum.frame_type, 769);  // the spectrum leaves first
    EXPECT_EQ(spectrum.sequence, 1u);
    // A second tick with the same displays is silent, so the frames after the next join come from
    // the join and not from the tick alone.
    clock.advance(rs::SPECTRUM_SECONDS);
    EXPECT_TRUE(tablet.take().empty());
    RecordingClient other("bbbb");
    server.listed.push_back(other.client);
    session->client_joined(other.client);
    other.take();
    clock.advance(rs::SPECTRUM_SECONDS);
    // A join makes the next tick send both displays again although neither changed. The frames are
    // broadcast and share one numbering, so the tablet that already had them gets number 2 as
    // well.
    for (auto* c : {&tablet, &other}) {
        got = c->take();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(remote_protocol::decode_frame(got[1]["binary"].get<std::string>()).sequence, 2u);
    }
}

// The player is told at every display tick whether a tablet is connected
// (which shows the PC's carrier strip), and that none is once the session
// is detached: the radio computes the carrier spectra only for a display.
TEST_F(Session, ThePlayerKnowsWhetherATabletShowsTheCarrierDisplay)
{
    make();
    session->attach(server);
    clock.advance(rs::SPECTRUM_SECONDS);
    EXPECT_EQ(kit.displays.tablet_carrier_view, false);
    server.listed.push_back(tablet.client);
    session->client_joined(tablet.client);
    clock.advance(rs::SPECTRUM_SECONDS);
    EXPECT_EQ(kit.displays.tablet_carrier_view, true);
    // The list is emptied without client_left, and further down it is filled without
    // client_joined. The tick must therefore look at the server's list each time and not rely on
    // being told of joins and leaves.
    server.listed.clear();
    clock.advance(rs::SPECTRUM_SECONDS);
    EXPECT_EQ(kit.displays.tablet_carrier_view, false);
    server.listed.push_back(tablet.client);
    clock.advance(rs::SPECTRUM_SECONDS);
    EXPECT_EQ(kit.displays.tablet_carrier_view, true);
    // No tick runs after this, so detach has to tell the player itself.
    session->detach(false);
    EXPECT_EQ(kit.displays.tablet_carrier_view, false);
}

// Waits up to 5 s for the client's next item.
std::vector<Json> next_items(RecordingClient& c)
{
    // The audio frame arrives without the manual clock being advanced, so the wait has to run on
    // real time. After the limit the empty list is returned, and the caller's size check fails
    // instead of the test hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        auto items = c.take();
        if (!items.empty() || std::chrono::steady_clock::now() > end)
            return items;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(Session, TheAudioPlaysWhereTheLastStartWasAndPausesForATabletThatCannotHear)
{
    make();
    attach();
    tablet.take();
    // a tablet's command starts playback: the tablet owns the audio
    session->commanding(tablet.client, [&] { window.user_started_playback(); });
    EXPECT_EQ(window.radio.last(), std::make_pair(false, true));
    EXPECT_EQ(session->read_state()["audio"]["owner"], "aaaa");
    run(cmd(1, "audio.listen", Json{{"on", true}}));
    EXPECT_EQ(window.radio.last(), std::make_pair(true, true));
    window.radio.put(9);
    const auto items = next_items(tablet);
    ASSERT_EQ(items.size(), 1u);
    const auto frame = remote_protocol::decode_frame(items[0]["binary"].get<std::string>());
    EXPECT_EQ(frame.frame_type, 257);
    EXPECT_EQ(frame.flags, 1);
    EXPECT_EQ(frame.sequence, 1u);
    // Goes well past the grace time after the start, so the check has run and found a tablet that
    // listens.
    clock.advance(5);
    EXPECT_TRUE(window.playing);  // it listened: nothing paused
    // the tablet leaves: nobody's audio, playback paused, the tablets told
    server.listed.clear();
    session->client_left(tablet.client);
    clock.advance(0);
    EXPECT_FALSE(window.playing);
    EXPECT_EQ(window.journal.back(), std::string("info ") + rs::OWNER_GONE_TEXT);
    EXPECT_EQ(session->read_state()["audio"]["owner"], "nobody");
}

TEST_F(Session, OnlyTheLatestStartsCheckPausesAfterTheGraceTime)
{
    make();
    attach();
    const auto start = [&] { session->commanding(tablet.client, [&] { window.user_started_playback(); }); };
    start();
    // The second start comes at 2.9 s. By 3.5 s the first start's check has come due and must
    // leave playback alone. The tablet listens from 3.5 s, so the second check, due by 5.9 s,
    // finds nothing wrong, and the clock ends at 7.5 s.
    clock.advance(2.9);
    start();  // started again: the first check does nothing
    clock.advance(0.6);
    run(cmd(1, "audio.listen", Json{{"on", true}}));
    clock.advance(4);
    EXPECT_TRUE(window.playing);
    EXPECT_TRUE(window.journal.empty());

    // A missing "on" counts as off. The tablet still owns the audio, so playback pauses at once
    // without a new grace time.
    run(cmd(2, "audio.listen", Json::object()));  // without "on": stops listening
    EXPECT_FALSE(window.playing);
    start();
    clock.advance(3.0);
    EXPECT_FALSE(window.playing);
    // The first pause and message come from the tablet that stopped listening, the second pair
    // from the start it never listened to.
    EXPECT_EQ(window.journal, (std::vector<std::string>{"pause", std::string("info ") + rs::CANNOT_PLAY_TEXT, "pause",
                                                        std::string("info ") + rs::CANNOT_PLAY_TEXT}));
    // the PC starts within the grace time: the check finds another owner
    window.journal.clear();
    start();
    window.user_started_playback();
    clock.advance(3.0);
    EXPECT_TRUE(window.playing);
    EXPECT_EQ(session->read_state()["audio"]["owner"], "pc");
    EXPECT_TRUE(window.journal.empty());
}

TEST_F(Session, MessagesGoToTheCommandingTabletWhileItIsConnected)
{
    make();
    attach();
    RecordingClient b("bbbb");
    server.listed.push_back(b.client);
    // The handler's message is sent while the command still runs, so it precedes the ack. The
    // ack's true is what tell returned: the text went to a tablet and the PC need not show it.
    EXPECT_EQ(run(cmd(1, "player.skip", Json{{"tell", "hello"}})),
              (std::vector<Json>{remote_protocol::make_message("Note", "hello"), remote_protocol::make_ack(1, true)}));
    EXPECT_FALSE(message_routing::tell("Note", "on the PC"));
    // nested: the inner client, then the outer again, then the PC
    std::vector<bool> told;
    session->commanding(tablet.client, [&] {
        session->commanding(b.client, [&] { told.push_back(message_routing::tell("t", "to b")); });
        told.push_back(message_routing::tell("t", "to a"));
    });
    EXPECT_EQ(told, (std::vector<bool>{true, true}));
    EXPECT_EQ(kinds(b.take()), (std::vector<std::string>{"message"}));
    EXPECT_EQ(tablet.take().back()["text"], "to a");
    EXPECT_EQ(session->commanding_client(), nullptr);
    // a deferred start after the command ended still belongs to the tablet
    std::function<void()> later;
    run(cmd(2, "live.start"));
    session->commanding(tablet.client, [&] {
        later = kit.live->as_client_([&] {
            window.user_started_playback();
            message_routing::tell("Live", "started");
        });
    });
    later();
    EXPECT_EQ(session->read_state()["audio"]["owner"], "aaaa");
    EXPECT_EQ(tablet.take().back()["text"], "started");
    // gone: the PC shows it
    server.listed.clear();
    // The answer still reaches the client that sent the command although the server no longer
    // lists it. Only tell checks the list, returns false and leaves the text to the PC.
    EXPECT_EQ(run(cmd(3, "player.skip", Json{{"tell", "x"}})), (std::vector<Json>{remote_protocol::make_ack(3, false)}));
}

TEST_F(Session, PlaybackErrorsGoToTheOwningTabletOnly)
{
    make();
    EXPECT_FALSE(window.failed_hook("Error", "no device"));  // not attached
    attach();
    // A false return means the session did not take the error, so it stays with the window to
    // show.
    EXPECT_FALSE(window.failed_hook("Error", "no device"));  // the PC owns
    session->commanding(tablet.client, [&] { window.user_started_playback(); });
    tablet.take();
    // told to the owner even while another tablet's command runs
    RecordingClient b("bbbb");
    // The error belongs to whoever owns the playback, not to whoever commands at that moment. Sent
    // through the commanding client, it would land at the second tablet.
    session->commanding(b.client, [&] { EXPECT_TRUE(window.failed_hook("Error", "no device")); });
    EXPECT_EQ(tablet.take(), (std::vector<Json>{remote_protocol::make_message("Error", "no device")}));
    EXPECT_TRUE(b.take().empty());
}

TEST_F(Session, DetachingPausesATabletsPlaybackOnlyWhenSwitchedOff)
{
    // The flag handed to detach decides alone whether the tablet's playback stops. The hooks and
    // the radio are let go in both rounds.
    for (const bool pause : {true, false}) {
        make();
        attach();
        session->commanding(tablet.client, [&] { window.user_started_playback(); });
        session->detach(pause);
        EXPECT_EQ(window.playing, !pause);
        EXPECT_EQ(window.hooks_owner, nullptr);
        EXPECT_EQ(window.radio.last(), std::make_pair(false, false));
        EXPECT_FALSE(session->attached());
        // what comes after the stop does nothing
        session->owner_left();
        // The check of the start above is still waiting on the clock. Five seconds take it past
        // its time, and as the session is detached it must not pause what now plays on the PC.
        window.playing = true;
        clock.advance(5);
        EXPECT_TRUE(window.playing);
        window.playing = false;
        // Drops what this round recorded and empties the list, so the next attach() does not list
        // the tablet twice.
        tablet.take();
        server.listed.clear();
    }
    // a pause that fails is written down; the rest of the stop still happens
    make();
    attach();
    session->commanding(tablet.client, [&] { window.user_started_playback(); });
    window.pause_fails = true;
    session->detach(true);
    EXPECT_FALSE(session->attached());
    EXPECT_EQ(window.hooks_owner, nullptr);
    EXPECT_EQ(window.radio.last(), std::make_pair(false, false));
    // The parts are stopped after the pause, so finding these two calls at the end of the list
    // proves the failed pause did not cut detach short.
    EXPECT_EQ(std::vector<std::string>(kit.calls.list.end() - 2, kit.calls.list.end()),
              (std::vector<std::string>{"ui stop", "tiles stop"}));
    tablet.take();
    kit.player_state["status"] = "after the stop";
    clock.advance(1);
    EXPECT_TRUE(tablet.take().empty());  // no poll any more
    window.pause_fails = false;
    // a session ending clears only hooks that are still its own
    make();
    // The window now owns the hooks in place of the session, so detach must compare the owner
    // before it clears anything.
    window.set_playback_hooks(&window, [] {}, {});
    session->detach(false);
    EXPECT_EQ(window.hooks_owner, &window);
}

TEST_F(Session, TheOverviewRequestsCheckTheirArgumentsBeforeTheWorkerDraws)
{
    make();
    attach();
    // These requests are answered by the worker later, so an empty result means the arguments were
    // accepted. A refusal comes back at once, and its message is returned for the comparison.
    const auto answer = [&](const char* name, Json args) {
        const auto got = run(cmd(1, name, args));
        return got.empty() ? std::string("submitted") : got[0].value("message", got[0].dump());
    };
    EXPECT_EQ(answer("overview.get_tiles", Json::object()), "no overview is on show");
    kit.with_model = true;
    // The new model changes the state. Sending that delta now and throwing it away keeps it out of
    // the answers below, where any item at all would read as a refusal.
    session->notify_changed();
    tablet.take();
    const std::string id = kit.model->id_;
    // 256 pairs are the most one request may ask for. The list is accepted at this length, and one
    // more pair after the loop makes it 257 and has it refused.
    std::vector<Json> pairs(256, Json::array({0, 1}));
    const std::string tiles_message = "tiles must be up to 256 [row, col] pairs";
    const std::string scale_message = "side left/right with a y level, top/bottom with an x zoom, density 1-3";
    // Zooms are compared as numbers, so 2.0 passes as 2, but exactly: 3.0 / 7 is accepted and 0.43
    // is not. Each side has its own set, as 8 is good for left and refused for top. Kinds are
    // case-sensitive, density runs from 1 to 3, and an index must be whole.
    const struct {
        const char* name;
        Json args;
        std::string answer;
    } cases[] = {
        {"overview.get_tiles", {{"zoom", 2}, {"kind", "wide"}, {"tiles", {}}}, "the overview has been drawn anew; see the state"},
        {"overview.get_tiles", {{"id", "old"}, {"zoom", 2}, {"kind", "wide"}, {"tiles", {}}}, "the overview has been drawn anew; see the state"},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "wide"}, {"tiles", Json::array()}}, "submitted"},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2.0}, {"kind", "narrow"}, {"tiles", pairs}}, "submitted"},
        {"overview.get_tiles", {{"id", id}, {"zoom", 3}, {"kind", "wide"}, {"tiles", {}}}, "zoom must be one of the levels, kind wide or narrow"},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "Wide"}, {"tiles", {}}}, "zoom must be one of the levels, kind wide or narrow"},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "wide"}, {"tiles", {{1, 2, 3}}}}, tiles_message},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "wide"}, {"tiles", {{{"r", 1}}}}}, tiles_message},
        {"overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "wide"}, {"tiles", {{"1", 2}}}}, tiles_message},
        {"overview.get_scale", {{"id", id}, {"side", "left"}, {"zoom", 8}, {"density", 1}, {"tiles", {0}}}, "submitted"},
        {"overview.get_scale", {{"id", id}, {"side", "top"}, {"zoom", 2}, {"density", 3}, {"tiles", {0, 1}}}, "submitted"},
        {"overview.get_scale", {{"id", id}, {"side", "top"}, {"zoom", 8}, {"density", 1}, {"tiles", {}}}, scale_message},
        {"overview.get_scale", {{"id", id}, {"side", "bottom"}, {"zoom", 3.0 / 7}, {"density", 2}, {"tiles", Json::array()}}, "submitted"},
        {"overview.get_scale", {{"id", id}, {"side", "bottom"}, {"zoom", 0.43}, {"density", 2}, {"tiles", {}}}, scale_message},
        {"overview.get_scale", {{"id", id}, {"side", "left"}, {"zoom", 1}, {"density", 0}, {"tiles", {}}}, scale_message},
        {"overview.get_scale", {{"id", id}, {"side", "left"}, {"zoom", 1}, {"density", 4}, {"tiles", {}}}, scale_message},
        {"overview.get_scale", {{"id", id}, {"side", "middle"}, {"zoom", 1}, {"density", 1}, {"tiles", {}}}, scale_message},
        {"overview.get_scale", {{"id", id}, {"side", "left"}, {"zoom", 1}, {"density", 1}, {"tiles", {1.5}}}, "tiles must be up to 256 indices"},
        {"overview.get_time_axis", {{"id", id}}, "submitted"},
        {"overview.get_time_axis", {{"id", id}, {"from_line", -1}}, "from_line must be a line number"},
        {"overview.get_time_axis", {{"id", id}, {"from_line", 2.5}}, "from_line must be a line number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    pairs.push_back(Json::array({0, 0}));
    EXPECT_EQ(answer("overview.get_tiles", {{"id", id}, {"zoom", 2}, {"kind", "wide"}, {"tiles", pairs}}), tiles_message);
    // the worker answers what was submitted, with one name per scale side
    kit.tiles->run();
    const auto acks = tablet.take();
    ASSERT_EQ(acks.size(), 6u);
    EXPECT_EQ(acks[4]["result"]["zoom"], 3.0 / 7);
    EXPECT_EQ(acks[5]["result"], (Json{{"from_line", 0}}));
    // The side is part of the name the work is submitted under, so requests for different sides
    // stay distinct.
    EXPECT_EQ(std::count(kit.calls.list.begin(), kit.calls.list.end(), "submit overview.get_scale.top 1"), 1);
}

TEST_F(Session, SnapshotPingAndAboutAnswerAtOnce)
{
    make();
    attach();
    const auto got = run(cmd(1, "session.get_snapshot"));
    ASSERT_EQ(kinds(got), (std::vector<std::string>{"snapshot", "ack"}));
    // The ack names the revision of the snapshot sent just before it, so a client can tell which
    // deltas still apply.
    EXPECT_EQ(got[1]["result"]["rev"], got[0]["rev"]);
    // The ping reports the real time in seconds since 1970 and not the manual clock's, so it can
    // only be compared within a tolerance.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(run(cmd(2, "session.ping"))[0]["result"]["pc_time"].get<double>(), now, 5);
    const Json about = run(cmd(3, "about.info"))[0]["result"];
    EXPECT_EQ(about["name"], "Ostrela");
    EXPECT_EQ(about["help"], "/help/");
    EXPECT_EQ(about["licenses"], "/license.txt");
    std::vector<std::string> keys;
    for (const auto& [key, value] : about.items())
        keys.push_back(key);
    // The members come back in the order they were put in, as the expected texts of the frame
    // metadata also rely on. A sorted object would start with "author".
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "author", "help", "licenses", "homepage"}));
}

TEST_F(Session, CommandsFromTheServersThreadsRunOnTheClockInOrder)
{
    make();
    attach();
    // command() may be called from any thread because it only posts to the clock. After the join
    // both commands are queued, yet no handler has run until the test's thread advances the clock.
    std::thread connection([&] {
        session->command(tablet.client, cmd(1, "player.skip"));
        session->command(tablet.client, cmd(2, "player.step"));
    });
    connection.join();
    EXPECT_TRUE(kit.calls.list.empty());
    clock.advance(0);
    EXPECT_EQ(kit.calls.list, (std::vector<std::string>{"player.skip {}", "player.step {}"}));
    // work posted keeps the session alive after the host dropped it
    session->command(tablet.client, cmd(3, "player.loop"));
    session->detach(false);
    session.reset();
    clock.advance(0);
    EXPECT_EQ(kit.calls.list.back(), "player.loop {}");
}

} // namespace
