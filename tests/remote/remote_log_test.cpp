// The log entry editor and Find in Logs for tablets over the real window:
// the editor's records, the player's readouts, the pickers, a save with
// every question asked before anything is written, the MWLIST post off the
// GUI thread and its questions, the deletion, and the search with its
// presets in the PC's preference.
#include "file_size_limit.h"
#include "held_room.h"
#include "parts_fixture.h"
#include "special_files.h"

#include "base/constants.h"
#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_search.h"
#include "panels/log_widget.h"
#include "remote/remote_log.h"
#include "remote/remote_session.h"
#include "stations/country_container.h"
#include "stations/qth_container.h"
#include "stored_log.h"

#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <thread>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using parts_fixture::Json;
using parts_fixture::refusal;
using remote_log::RemoteLog;
using R = std::pair<std::string, std::string>;

// The text fields a save has to carry, with only the date and the station filled in. The station
// is required, so tests that want a refusal blank it in a copy.
const Json FIELDS{{"date", "2024-03-05 21:30"}, {"frequency_khz_exact", ""}, {"station", "Radio Test"},
                  {"location", ""},           {"itu_country", ""},          {"language", ""},
                  {"lang_iso639_2", ""},      {"details", ""},              {"details2", ""},
                  {"snr", ""}};
// Five dashes stand for a rating that was not given. It is also what the editor shows for a stored
// log whose sinpo is empty.
const Json NO_SINPO = Json::array({"-", "-", "-", "-", "-"});

// The order of the members matters. The temporary folder must exist before root, doc and recorded
// are derived from it, and part, which works on the window in f, is declared after f so that it is
// destroyed first.
struct Log : testing::Test {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    fs::path doc = window_frame_fixture::copy_of_document(root / "doc");
    fs::path recorded = root / "recorded";
    window_frame_fixture::Frame f;
    logbook_container::LogbookContainer& book = logbook_container::get_logbook_container();
    std::unique_ptr<RemoteLog> part;
    std::string qth;  // the uuid of "Home", MWLIST id 4711
    // posts handed to MWLIST, answered when the test says
    std::vector<std::function<void(bool)>> posts;
    // answers given later through reply, and the failures it ended with
    std::vector<Json> replies;
    std::vector<std::exception_ptr> failures;
    // Both halves only append to their lists, so a test can see how many answers came, in which
    // order, and whether a failure came instead.
    remote_parts::Reply reply{[this](const Json& result) { replies.push_back(result); },
                              [this](const std::exception_ptr& failure) { failures.push_back(failure); }};

    Log()
    {
        book.load_log_list(osapi_directories::get_logbook_path());
        window_frame_fixture::start_with(f, doc);
        // Called without arguments, this leaves the player on no channel. Tests that need one set
        // a frequency and a date themselves.
        f.window->coordinates_player.set();
        // the process's store, in memory only
        auto& qths = qth_container::get_qth_container();
        auto home = qths.get_new_entry();
        home.name = "Home";
        home.mwlist_id = "4711";
        // The whole list is replaced, so exactly one location exists whatever an earlier test in
        // this process left behind.
        qths.qth_list = {home};
        qth = *home.uuid;
        fs::create_directories(recorded);
        // With the user's path selected, recorded is the folder in which a recording given by its
        // bare name is looked up.
        preferences::set_pref("recorder", "path_selection", std::string(constants::RecordPathSelection::USER));
        preferences::set_pref("recorder", "user_path", recorded.string());
        part = std::make_unique<RemoteLog>(*f.window);
        // The replaced post keeps the callback instead of contacting the service. A test decides
        // later whether the post succeeded by calling it with true or false.
        part->post = [this](log_uploader_mwlist::PostData, std::function<void(bool)> done) {
            posts.push_back(std::move(done));
        };
        part->confirm = false;
    }
    // Copies and writes still under way report back into this object and work in its temporary
    // folder, so they are waited for before the members are destroyed.
    ~Log() override
    {
        until_copied();
        book.wait_idle();
    }
    helpers::DateTime begin() const { return *f.window->dc->date_begin; }
    // Stores the account the upload needs. Passing an empty omid is how a test gets an account
    // with which the upload is not offered.
    void credentials(const std::string& omid = "4711")
    {
        preferences::set_pref("credentials_mwlist", "email", std::string("dx@example.org"));
        preferences::set_pref("credentials_mwlist", "omid", omid);
    }
    // Puts a log straight into the logbook, dated at the start of the document and without going
    // through part, so that a test can begin from stored logs without answering any question.
    logbook_container::EntryPtr log(double khz, const std::string& station, const std::string& recording = "")
    {
        return stored_log::added(book, khz, begin(), station, [&](log_entry::LogEntry& e) { e.recording = recording; });
    }
    logbook_container::EntryPtr changed(const logbook_container::EntryPtr& stored,
                                        const std::function<void(log_entry::LogEntry&)>& change)
    {
        return stored_log::changed(book, stored, change);
    }
    // A new log's save args.
    Json new_log(double khz, Json fields = FIELDS) const
    {
        // The mode is manual and the receiving location is "Home", so these args save without a
        // question unless a test adds something that raises one.
        return {{"mode", "manual"}, {"frequency_khz", khz}, {"fields", std::move(fields)}, {"sinpo", NO_SINPO},
                {"rx_qth", qth}};
    }
    // The save's answer: at once, or once its recording's copy and the
    // logbook's writer have ended; "deferred" while it waits for MWLIST. A
    // later failure is thrown.
    Json save(const Json& args) { return answered_later(part->save(args, reply)); }
    // The deletion's answer, as the save's.
    Json delete_log(const Json& args) { return answered_later(part->delete_(args, reply)); }
    // Find's answer once the logbook's reader has searched.
    Json searched(const Json& args) { return answered_later(part->find(args, reply)); }
    Json answered_later(const std::optional<Json>& answer)
    {
        // The replies are counted after the command has returned, so only one given later is taken
        // as its answer. A failure is looked at first and thrown. If neither came, the text
        // "deferred" is returned.
        const std::size_t before = replies.size();
        if (answer)
            return *answer;
        until_copied();
        rethrow_failure();
        if (replies.size() == before)
            return "deferred";
        Json copied = replies.back();
        // The answer is taken off the list, so replies holds only those answers that a test waits
        // for itself, such as the ones after a post.
        replies.pop_back();
        return copied;
    }
    // The last failure given through reply, thrown (taken off the list).
    void rethrow_failure()
    {
        if (failures.empty())
            return;
        // The failure is removed before it is thrown, so the next command does not fail with it
        // again. With no failure recorded the call does nothing.
        const std::exception_ptr failure = failures.back();
        failures.pop_back();
        std::rethrow_exception(failure);
    }
    // Starts the save, deferred: its recording's copy waits at its room
    // check, which answers `free` (the room there is when none) once
    // `room` is released.
    void save_held(HeldRoom& room, const Json& args, std::optional<std::uint64_t> free = std::nullopt)
    {
        part->room_reader = room.reader(free);
        // No value means that the save has begun and will answer through reply.
        EXPECT_FALSE(part->save(args, reply).has_value());
        // Waiting until the room is asked for makes sure the copying has really reached its check.
        // What the test does next then falls in the middle of the copy and not before it.
        room.wait_until_asked();
    }
    // Runs the clock until no copy runs and the logbook's writer has
    // answered, also what a copy's answer asked of it last.
    void until_copied()
    {
        // One round is not enough. A finished copy is delivered by the clock and may ask the
        // writer for a save, and the writer's answer is delivered by the clock again, hence the
        // second advance. The loop ends only when no copy runs and the writer is idle.
        do {
            std::this_thread::yield();
            f.clock.advance(0);
            book.wait_idle();
            f.clock.advance(0);
        } while (logbook_recordings::copies_running() > 0 || !book.idle());
    }
    // Sends the command again with the question's key set to the value of
    // the choice that reads text.
    static Json answered(Json args, const Json& result, const std::string& text)
    {
        // args is a copy, so the caller's command stays as it was. If no choice reads text, the
        // command comes back without an answer to the question and would be asked the same again.
        for (const Json& choice : result["ask"]["choices"])
            if (choice["text"] == text)
                args[result["ask"]["key"].get<std::string>()] = choice["value"];
        return args;
    }
    // With an empty name the path ends in a separator, so parent_path() of it is the recordings
    // folder itself. Several tests use this to list the folder.
    static fs::path logbook_copy(const std::string& name)
    {
        return osapi_directories::get_logbook_recordings_path() / name;
    }
    // A remote session whose log part is the window's, posts not confirmed
    // (`tune` sets more), and a tablet on it.
    struct Through {
        session_fakes::FakeWindow stand_in;
        session_fakes::Kit kit;
        std::shared_ptr<remote_session::RemoteSession> session;
        session_fakes::RecordingClient tablet;
        // The acks and errors the tablet was sent since the last call.
        std::vector<Json> answers()
        {
            std::vector<Json> out;
            // Whatever else the session sends is dropped here, so the tests can compare the full
            // list of answers to their commands.
            for (const Json& item : tablet.take())
                if (item.value("kind", "") == "ack" || item.value("kind", "") == "error")
                    out.push_back(item);
            return out;
        }
    };
    std::unique_ptr<Through> through_session(std::function<void(RemoteLog&)> tune = {})
    {
        auto through = std::make_unique<Through>();
        // The factory is set before the session is created from the kit. It keeps tune by value
        // because it may run after this function has returned.
        through->kit.make_log = [this, tune] {
            auto log = std::make_unique<RemoteLog>(*f.window);
            log->confirm = false;
            if (tune)
                tune(*log);
            return log;
        };
        through->session = remote_session::RemoteSession::create(through->stand_in, through->kit.factory());
        return through;
    }
};

TEST_F(Log, ManualEditorsTakeTheTypedFrequencyAsThePCDoes)
{
    // Plain digits give an integer, while " 999 " with its spaces gives 999.0, and the title shows
    // the difference. Longer fractions are rounded to three decimals: 999.12345 becomes 999.123.
    for (const auto& [frequency, khz, title] : std::vector<std::tuple<Json, Json, std::string>>{
             {"999", 999, " New Log for 999 kHz"},
             {"999.5", 999.5, " New Log for 999.5 kHz"},
             {" 999 ", 999.0, " New Log for 999.0 kHz"},
             {"999.12345", 999.123, " New Log for 999.123 kHz"}}) {
        const Json editor = part->open({{"mode", "manual"}, {"frequency", frequency}});
        EXPECT_EQ(editor["title"], title);
        EXPECT_EQ(editor["frequency_khz"], khz);
        // Json takes 999 and 999.0 as equal, so whether the number is an integer has to be
        // compared separately.
        EXPECT_EQ(editor["frequency_khz"].is_number_integer(), khz.is_number_integer()) << frequency;
    }
    // The frequency must be text: the number 999 is refused although "999" is accepted, and null
    // is named None in the message. Zero and the non-finite values read as numbers but are refused
    // as well.
    for (const auto& [frequency, message] : std::vector<std::pair<Json, std::string>>{
             {"nan", "nan is not a valid number."},
             {"inf", "inf is not a valid number."},
             {"abc", "abc is not a valid number."},
             {"0", "0 is not a valid number."},
             {999, "999 is not a valid number."},
             {nullptr, "None is not a valid number."}}) {
        const Json& typed = frequency;
        EXPECT_EQ(refusal([&] { part->open({{"mode", "manual"}, {"frequency", typed}}); }), (R{"bad_args", message}));
    }
    for (const Json& args : {Json{{"mode", "edit"}}, Json::object()})
        EXPECT_EQ(refusal([&] { part->open(args); }), (R{"bad_args", "mode must be database, manual or view"}));

    // without a player position the date is now's; nothing else is filled in
    credentials();
    const Json editor = part->open({{"mode", "manual"}, {"frequency", "999"}});
    const auto date = helpers::string_to_date_m(editor["fields"]["date"].get<std::string>());
    // The date is shown to the minute, so the time read back can lie most of a minute behind. Two
    // minutes leave room for that and for a slow run.
    EXPECT_LT(std::chrono::abs(date - std::chrono::system_clock::now()), std::chrono::minutes(2));
    Json blank = editor["fields"];
    blank.erase("date");
    for (const auto& [key, value] : blank.items())
        EXPECT_EQ(value, "") << key;
    EXPECT_EQ(editor["sinpo"], NO_SINPO);
    EXPECT_EQ(editor["recording"], "No recording selected");
    EXPECT_EQ(editor["phasing_text"], "");
    EXPECT_FALSE(editor.contains("phasing") || editor.contains("fmlist_id") || editor.contains("id"));
    // The account is set here, so it is not a missing account that keeps the upload from being
    // offered.
    EXPECT_EQ(editor["mwlist"], (Json{{"allowed", false}, {"on", false}, {"offset_allowed", false}}));
    EXPECT_EQ(editor["viewer"], false);
}

TEST_F(Log, DatabaseEditorsTakeThePlayersChannelAndTheStation)
{
    // The constructor put the player on no channel, and a database editor takes its frequency from
    // there, so it cannot be opened yet.
    EXPECT_EQ(refusal([&] { part->open({{"mode", "database"}}); }), (R{"unavailable", "the player is on no channel"}));
    f.window->coordinates_player.set(1000, begin());
    // a notice of database.get is no station
    for (const Json& station : {Json("Radio"), Json{{"station", "The list cannot be read."}, {"notice", true}}})
        EXPECT_EQ(refusal([&] { part->open({{"mode", "database"}, {"station", station}}); }),
                  (R{"bad_args", "station must be a station of database.get"}))
            << station.dump();
    // With a second argument the callback sets the receiving location, and with the name alone it
    // reads it. "HOME" finds the location "Home", so case does not matter, and the editor is given
    // its uuid and its stored spelling.
    f.window->log_widget_callback("log_rx_qth_name", "HOME");
    struct Case {
        Json station;
        std::string location;
        std::string iso;
    };
    // The area is appended in brackets only when there is a location: "Oslo" with "N" gives "Oslo
    // (N)", while "N" alone gives nothing. An unknown language leaves the code empty, and keys
    // missing from the station count as empty.
    for (const Case& c : {Case{{{"station", "R1"}, {"location", "Oslo"}, {"area", "N"}, {"language", "English"}}, "Oslo (N)", "eng"},
                          Case{{{"station", "R2"}, {"location", ""}, {"area", "N"}, {"language", "Martian"}}, "", ""},
                          Case{{{"station", "R3"}}, "", ""}}) {
        const Json editor = part->open({{"mode", "database"}, {"station", c.station}});
        EXPECT_EQ(editor["frequency_khz"], 1000);
        EXPECT_EQ(editor["title"], " New Log for 1000 kHz");
        EXPECT_EQ(editor["fields"]["station"], c.station["station"]);
        EXPECT_EQ(editor["fields"]["location"], c.location);
        EXPECT_EQ(editor["fields"]["lang_iso639_2"], c.iso);
        EXPECT_EQ(editor["fields"]["date"], helpers::date_to_string_m(begin()));
        EXPECT_EQ(editor["rx_qth"], qth);
        EXPECT_EQ(editor["rx_qth_name"], "Home");
    }
    // the upload is offered by frequency, station and account
    credentials();
    preferences::set_pref("log", "enable_mwlist_upload", true);
    preferences::set_pref("log", "enable_mwlist_upload_sw", false);
    const Json station{{"station", "R"}, {"fmlist_id", "123"}};
    // The upload is allowed from 153 to 29999 kHz, both included. Whether it starts switched on
    // follows two preferences: the first, true here, holds up to 1710 kHz, and the one ending in
    // _sw, false here, from 1711 kHz.
    for (const auto& [khz, allowed, on] : std::vector<std::tuple<double, bool, bool>>{
             {152, false, false}, {153, true, true}, {1710, true, true}, {1711, true, false}, {29999, true, false},
             {30000, false, false}}) {
        f.window->coordinates_player.set(khz, begin());
        const Json editor = part->open({{"mode", "database"}, {"station", station}});
        EXPECT_EQ(editor["mwlist"]["allowed"], allowed) << khz;
        EXPECT_EQ(editor["mwlist"]["on"], on) << khz;
        EXPECT_EQ(editor["mwlist"]["offset_allowed"], false);  // the fixture has no four-decimal calibration
        EXPECT_EQ(editor["fmlist_id"], "123");
    }
    f.window->coordinates_player.set(1000, begin());
    // At the same frequency, and with the account still set, a station without an fmlist_id is not
    // offered the upload. The next check has the id but an empty omid, and is not offered it
    // either.
    EXPECT_EQ(part->open({{"mode", "database"}, {"station", {{"station", "R"}}}})["mwlist"]["allowed"], false);
    credentials("");
    EXPECT_EQ(part->open({{"mode", "database"}, {"station", station}})["mwlist"]["allowed"], false);
}

TEST_F(Log, ViewedLogsShowWhatIsStored)
{
    credentials();
    // The entry is filled with everything the viewer shows in a form other than the stored one:
    // the five digits, the upload list and the phasing.
    auto stored = changed(log(1000, "Radio Stored", "take.wav"), [](log_entry::LogEntry& e) {
        e.sinpo = "34433";
        e.upload = {"MWLIST"};
        e.fmlist_id = "123";
        e.qth = "Far";
        e.phasing = Json{{"phase", 45}, {"balance", 0.5}};
    });
    const Json editor = part->open({{"mode", "view"}, {"id", *stored->id}});
    EXPECT_EQ(editor["title"], " View Log for 1000.0 kHz");
    EXPECT_EQ(editor["sinpo"], Json::array({"3", "4", "4", "3", "3"}));
    EXPECT_EQ(editor["recording"], "take.wav");
    EXPECT_EQ(editor["upload_text"], "Log published to MWLIST ");
    // "Far" is the text kept in the log and no location in the store. The viewer shows the name as
    // it is and gives no rx_qth, for there is no uuid to give.
    EXPECT_EQ(editor["rx_qth_name"], "Far");
    EXPECT_EQ(editor["id"], *stored->id);
    EXPECT_EQ(editor["phasing"], *stored->phasing);
    // The balance comes first with two decimals, then the phase in degrees: 0.5 and 45 give "0.50
    // @ 45°".
    EXPECT_EQ(editor["phasing_text"], "0.50 @ 45\u00B0");
    // The log has an fmlist_id, lies at 1000 kHz and the account is set, which is enough for a new
    // log from the database. A viewed log is not offered the upload even so.
    EXPECT_EQ(editor["mwlist"]["allowed"], false);
    EXPECT_FALSE(editor.contains("rx_qth"));
    stored = changed(stored, [](log_entry::LogEntry& e) {
        e.sinpo = "";
        e.upload.clear();
    });
    const Json plain = part->open({{"mode", "view"}, {"id", *stored->id}});
    EXPECT_EQ(plain["sinpo"], NO_SINPO);
    EXPECT_EQ(plain["upload_text"], "Log was not published");
    // The id is copied out first so that it can still be named once the entry has been deleted.
    const long long id = *stored->id;
    book.delete_log_entry(*stored->id);
    EXPECT_EQ(refusal([&] { part->open({{"mode", "view"}, {"id", id}}); }),
              (R{"unavailable", "the log is not in the logbook any more"}));
}

// A stored log whose texts the tablet's editor could not send back in one
// command is refused with the reason, told at once and on the same
// connection; one at the bound opens whole.
TEST_F(Log, AStoredLogTooLongForTheTabletsEditorIsRefusedWithTheReason)
{
    auto stored = changed(log(1000, "Radio", "take.wav"), [](log_entry::LogEntry& e) { e.qth = "Far"; });
    // The bytes that count besides the details: "Radio", "take.wav" and "Far" make 5 + 8 + 3 = 16.
    // With a bound of 131072, details of 131056 bytes just fit.
    const std::size_t others = stored->station.size() + stored->recording.size() + stored->qth.size();
    // The third case shows that resources count too: the details stay 10 bytes under the bound and
    // a resource of 11 bytes takes the total one byte over it.
    const struct {
        const char* what;
        std::size_t details, resource;
        bool opens;
    } cases[] = {
        {"at the bound", remote_log::MOST_EDITED_BYTES - others, 0, true},
        {"a byte over", remote_log::MOST_EDITED_BYTES - others + 1, 0, false},
        {"a resource over", remote_log::MOST_EDITED_BYTES - others - 10, 11, false},
        {"megabytes", 4u << 20, 0, false},
    };
    for (const auto& c : cases) {
        stored = changed(stored, [&](log_entry::LogEntry& e) {
            e.details = std::string(c.details, 'd');
            e.resources = {{std::string(c.resource, 'r')}};
        });
        const Json args{{"mode", "view"}, {"id", *stored->id}};
        // The log that opens is compared in full, since an editor showing shortened details would
        // write the shortened text back on a save.
        if (c.opens) {
            EXPECT_EQ(part->open(args)["fields"]["details"], stored->details) << c.what;
            continue;
        }
        const std::size_t bytes = others + c.details + c.resource;
        EXPECT_EQ(refusal([&] { part->open(args); }), (R{"unavailable", remote_log::too_long_text(bytes)})) << c.what;
    }
    EXPECT_EQ(remote_log::too_long_text(4194317),
              "This log's texts are too long for the tablet's log editor (4194317 bytes, at most 131072): open it in "
              "the log editor on the PC.");

    // After the loop the stored log still has the details of the last case, 4 MiB, so opening it
    // through the session must give a refusal that names that size.
    const auto through = through_session();
    through->session->_run(through->tablet.client, {{"kind", "cmd"}, {"id", 1}, {"name", "log.open"},
                                                    {"args", {{"mode", "view"}, {"id", *stored->id}}}});
    const std::vector<Json> sent = through->tablet.take();
    // Exactly one message is expected, so the refusal takes the place of an answer instead of
    // following one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"kind", "error"}, {"id", 1}, {"code", "unavailable"},
                             {"message", remote_log::too_long_text(others + (4u << 20))}}));
}

TEST_F(Log, ThePlayerReadoutIsForTheEditorsChannelOnly)
{
    const R other{"unavailable", "the player is on another frequency"};
    EXPECT_EQ(refusal([&] { part->player({{"khz", 1000}}); }), other);
    f.window->coordinates_player.set(1000, begin());
    // A missing khz, a different one and the right one sent as text are refused alike, with the
    // message that is also given when the player is on no channel.
    for (const Json& args : {Json::object(), Json{{"khz", 999}}, Json{{"khz", "1000"}}})
        EXPECT_EQ(refusal([&] { part->player(args); }), other) << args.dump();
    // 1000.0 matches the channel 1000, so the comparison goes by value and not by the kind of
    // number.
    const Json readout = part->player({{"khz", 1000.0}});
    EXPECT_EQ(readout["date"], helpers::date_to_string_m(begin()));
    EXPECT_EQ(readout["exact"], "1000.000");  // forced, three decimals without calibration
    EXPECT_TRUE(readout["snr"].is_string());
    EXPECT_FALSE(readout.contains("phasing"));
    EXPECT_EQ(readout["phasing_text"], "");
    EXPECT_EQ(part->last_recording({}), Json::object());
}

// Locations to pick from in the log editor: as many as a person picks
// from, each name shortened to what an answer carries, none that could not
// be picked back by its uuid; how many there are is told beside them.
TEST_F(Log, ThePickersLocationsAreAsManyAsAPersonPicksFrom)
{
    auto& qths = qth_container::get_qth_container();
    auto& list = qths.qth_list;
    auto unpickable = qths.get_new_entry();
    // A uuid of 4096 characters is too long to be sent back, so this location is left out of the
    // offered list. It is still part of the count.
    unpickable.uuid = std::string(4096, 'u');
    unpickable.name = "Far";
    list.push_back(unpickable);
    auto huge = qths.get_new_entry();
    huge.name = "Huge " + std::string(1 << 20, 'x');
    list.push_back(huge);
    // The list is filled up to 2500 including "Home", the unpickable one and the huge one. In the
    // offered list "Home" is therefore followed directly by the huge one and then by "QTH 0".
    for (int i = 0; list.size() < 2500; ++i) {
        auto entry = qths.get_new_entry();
        entry.name = "QTH " + std::to_string(i);
        list.push_back(entry);
    }
    const Json lists = part->lists({});
    EXPECT_EQ(lists["qths_count"], 2500);
    ASSERT_EQ(lists["qths"].size(), 1000u);
    EXPECT_EQ(lists["qths"][0]["name"], "Home");
    EXPECT_EQ(lists["qths"][1]["uuid"], *huge.uuid);
    const std::string name = lists["qths"][1]["name"];
    EXPECT_LE(name.size(), 1024u);
    // The name of more than a megabyte is cut to at most 1024 bytes and ends in an ellipsis, so
    // the tablet's user can see that it goes on.
    EXPECT_TRUE(name.starts_with("Huge xxx") && name.ends_with("x\u2026")) << name.substr(0, 40);
    EXPECT_EQ(lists["qths"][2]["name"], "QTH 0");
    // The thousand entries together have to stay below 256 KiB, which the long name alone would
    // break if it were sent whole.
    EXPECT_LT(lists["qths"].dump().size(), 256u * 1024);
}

TEST_F(Log, PickersListTheStoresAndKeepTheRecentEntries)
{
    preferences::set_pref("log", "lru_countries", Json::array({"F", "D", "G"}));
    preferences::set_pref("log", "lru_languages", Json::array({"a", "b", "c", "d", "e", "f", "g", "h"}));
    // "D" is already among the recent countries and moves to the front without appearing twice.
    // "ger" is new to a list of eight languages, so it goes in front and the last one, "h", drops
    // out.
    EXPECT_EQ(part->used({{"country", "D"}, {"language", "ger"}}), Json::object());
    const Json lists = part->lists({});
    EXPECT_EQ(lists["lru_countries"], Json::array({"D", "F", "G"}));
    EXPECT_EQ(lists["lru_languages"], Json::array({"ger", "a", "b", "c", "d", "e", "f", "g"}));
    // Empty text, a number and null are passed over without a refusal and leave the recent entries
    // as they were.
    for (const Json& args : {Json{{"country", ""}}, Json{{"country", 5}, {"language", nullptr}}})
        part->used(args);
    EXPECT_EQ(part->lists({})["lru_countries"], Json::array({"D", "F", "G"}));
    ASSERT_FALSE(lists["countries"].empty());
    const Json& country = lists["countries"][0];
    const auto& pc = country_container::get_list().front();
    EXPECT_EQ(country, (Json{{"designation", pc.designation}, {"symbol", pc.symbol}, {"location", pc.location},
                             {"search", pc.search_text}}));
    ASSERT_FALSE(lists["languages"].empty());
    EXPECT_TRUE(lists["languages"][0].contains("alpha3b"));
    EXPECT_EQ(lists["qths"], (Json::array({{{"uuid", qth}, {"name", "Home"}, {"mwlist_id", "4711"}}})));
}

TEST_F(Log, ResourcesAreAddressesOrExistingFilesAndFolders)
{
    // A known starting value, so that the checks below can tell which calls change the remembered
    // folder.
    preferences::set_pref("log", "resources_path", std::string("."));
    const fs::path folder = root / "notes";
    fs::create_directories(folder);
    std::ofstream(folder / "README") << "x";
    for (const auto& [name, expected] : std::vector<std::pair<Json, R>>{
             {5, {"bad_args", "name must be text"}},
             {"  https://...  ", {"bad_args", "Enter a valid URL or file path"}},
             {" ", {"bad_args", "Enter a valid URL or file path"}},
             {(root / "gone").string(), {"bad_args", "File or directory does not exist"}},
             // an existing file the resource listing does not offer
             {(folder / "README").string(), {"bad_args", (folder / "README").string() + " is not a file whose name has an extension."}}}) {
        const Json& given = name;
        EXPECT_EQ(refusal([&] { part->check_resource({{"name", given}}); }), expected) << given.dump();
    }
    // The scheme is recognised in capitals, and the address comes back trimmed but otherwise as
    // typed. The check that follows shows that an address leaves resources_path alone.
    EXPECT_EQ(part->check_resource({{"name", " HTTPS://example.org/x "}}), (Json{{"name", "HTTPS://example.org/x"}}));
    EXPECT_EQ(preferences::get_pref("log", "resources_path"), ".");
    EXPECT_EQ(part->check_resource({{"name", folder.string()}}), (Json{{"name", folder.string()}}));
    // Accepting a folder remembers its parent, here root for root/notes, and not the folder
    // itself.
    EXPECT_EQ(preferences::get_pref("log", "resources_path"), root.string());
}

TEST_F(Log, SaveChecksItsArgumentsInOrderAndWritesNothingOnARefusal)
{
    Json no_fields = new_log(1000);
    no_fields.erase("fields");
    Json bad_sinpo = new_log(1000);
    bad_sinpo["sinpo"] = Json::array({"-", "-"});
    Json no_station = new_log(1000);
    no_station["fields"]["station"] = " ";
    Json bad_resources = new_log(1000);
    bad_resources["resources"] = Json::array({"x", 1});
    // Two of the cases carry several faults to pin the order. This one has a wrong mode, a wrong
    // retry value and no fields, and is refused for the mode. The next, with the mode right, is
    // refused for the retry value before the missing fields.
    Json retry_bad_mode = no_fields;
    retry_bad_mode["mode"] = "edit";
    retry_bad_mode["retry_upload"] = true;
    Json retry_text = no_fields;
    retry_text["retry_upload"] = "yes";
    Json no_qth = new_log(1000);
    no_qth.erase("rx_qth");
    Json missing_recording = new_log(1000);
    missing_recording["recording"] = {{"text", "gone.wav"}, {"changed", true}};
    for (const auto& [args, expected] : std::vector<std::pair<Json, R>>{
             {retry_bad_mode, {"bad_args", "mode must be database, manual or view"}},
             {retry_text, {"bad_args", "the upload is the question's value"}},
             {no_fields, {"bad_args", "fields must hold the editor's text fields"}},
             {bad_sinpo, {"bad_args", "sinpo must be five values"}},
             {new_log(0), {"bad_args", "frequency_khz must be the log's frequency"}},
             {no_station, {"bad_args", "Station name is required"}},
             {missing_recording, {"bad_args", "Recording " + (recorded / "gone.wav").string() + " does not exist"}},
             {no_qth, {"bad_args", "You need to select a RX QTH before you can save a log."}},
             {bad_resources, {"bad_args", "resources must be a list of text"}}}) {
        // The lambda uses a plain reference because a structured binding cannot be captured with
        // every compiler in use.
        const Json& given = args;
        EXPECT_EQ(refusal([&] { save(given); }), expected) << given.dump();
    }
    EXPECT_TRUE(book.snapshot()->empty());
    // an upload answer runs the upload alone, even without fields
    Json retry = no_fields;
    // The retry value is an object with the log's id and its location. No log has the id 12345, so
    // the save is refused for that, and the missing fields are not mentioned.
    retry["retry_upload"] = {{"id", 12345}, {"qth", qth}};
    EXPECT_EQ(refusal([&] { save(retry); }), (R{"unavailable", "the log is not in the logbook any more"}));
}

TEST_F(Log, ANewLogWithNoReceivingLocationDefinedIsToldToDefineOneOnThePC)
{
    // With no location in the store, picking another one on the tablet cannot help. A uuid that
    // was valid before and one that never was get the same advice to define a location on the PC.
    qth_container::get_qth_container().qth_list.clear();
    Json unknown = new_log(1000);
    unknown["rx_qth"] = "not-a-location";
    for (const Json& args : {new_log(1000), unknown})
        EXPECT_EQ(refusal([&] { save(args); }),
                  (R{"unavailable", "No receiving location (RX QTH) is defined yet: define one on the PC in its QTH "
                                    "Manager (More Options, Manage QTHs), then select it here as the RX QTH."}))
            << args.dump();
    // a field's refusal still comes first
    Json no_station = new_log(1000);
    no_station["fields"]["station"] = " ";
    EXPECT_EQ(refusal([&] { save(no_station); }), (R{"bad_args", "Station name is required"}));
    EXPECT_TRUE(book.snapshot()->empty());
}

TEST_F(Log, ANewLogIsAskedAboutLongDetailsBeforeItIsWrittenAndPostedOffTheGUIThread)
{
    credentials();
    Json args = new_log(1000);
    args["fmlist_id"] = "123";
    args["send_mwlist"] = true;
    // One character more than the 136 that are accepted without a question, as the end of this
    // test shows.
    args["fields"]["details"] = std::string(137, 'x');
    const Json asked = save(args);
    EXPECT_EQ(asked["saved"], false);
    // The question comes before anything is written: saved is false and the logbook is still
    // empty. The tablet sends the whole save again with override_details set.
    EXPECT_EQ(asked["ask"]["key"], "override_details");
    EXPECT_EQ(asked["ask"]["title"], "Error");
    EXPECT_TRUE(book.snapshot()->empty());
    // publish off: the length is not looked at
    Json unpublished = args;
    unpublished["send_mwlist"] = false;
    EXPECT_EQ(save(unpublished), (Json{{"saved", true}}));
    ASSERT_EQ(book.snapshot()->size(), 1u);
    const long long unpublished_id = *book.snapshot()->entries().front()->id;
    // The choice made with a save is remembered: it turns the preference off here, and the
    // published save further down turns it on again.
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload"), false);

    // answered, the log is written and the post waits for the service
    EXPECT_EQ(save(answered(args, asked, "Upload to MWLIST with shortened Details field")), "deferred");
    ASSERT_EQ(book.snapshot()->size(), 2u);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload"), true);
    // A save also makes its receiving location the window's current one, so the next editor starts
    // with it.
    EXPECT_EQ(f.window->log_widget_callback("log_rx_qth_name"), "Home");
    // The service refuses. The log was written before it was posted, so saved stays true, and the
    // question is about the upload alone.
    posts[0](false);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["saved"], true);
    EXPECT_EQ(replies[0]["uploaded"], false);
    EXPECT_EQ(replies[0]["ask"]["key"], "retry_upload");
    EXPECT_EQ(replies[0]["ask"]["text"], "Uploading the log to MWLIST failed. Try again?");
    // The second choice is the one that tries again. Its value carries the id of the log already
    // written, which lets the repeated command post that log without saving a new one.
    const long long written_id = replies[0]["ask"]["choices"][1]["value"]["id"];
    EXPECT_NE(written_id, unpublished_id);
    // Abort sends nothing: the log stays without MWLIST; Try again posts the same log
    EXPECT_TRUE(remote_log::_entry_by_id(written_id)->upload.empty());
    EXPECT_EQ(save(answered(args, replies[0], "Try again")), "deferred");
    ASSERT_EQ(posts.size(), 2u);
    // Still two logs, so the retry has posted without writing a second copy.
    EXPECT_EQ(book.snapshot()->size(), 2u);
    posts[1](true);
    until_copied();  // the mark's update written
    EXPECT_EQ(replies.back(), (Json{{"saved", true}, {"uploaded", true}}));
    EXPECT_EQ(remote_log::_entry_by_id(written_id)->upload, std::vector<std::string>{"MWLIST"});
    EXPECT_EQ(f.status_info(), "Log published to MWLIST");

    // 136 characters go without the question
    Json limit = new_log(1000);
    limit["fmlist_id"] = "123";
    limit["send_mwlist"] = true;
    limit["fields"]["details"] = std::string(136, 'x');
    EXPECT_EQ(save(limit), "deferred");
    EXPECT_EQ(posts.size(), 3u);
}

TEST_F(Log, DebugVersionsConfirmThePostAndARetryKeepsTheConfirmation)
{
    credentials();
    part->confirm = true;
    Json args = new_log(1000);
    args["fmlist_id"] = "123";
    args["send_mwlist"] = true;
    // The question about the post comes after the log has been written, which is why saved is true
    // here. The question about long details comes before the writing and says false.
    const Json asked = save(args);
    EXPECT_EQ(asked["saved"], true);
    EXPECT_EQ(asked["uploaded"], false);
    EXPECT_EQ(asked["ask"]["key"], "confirm_upload");
    EXPECT_EQ(asked["ask"]["title"], log_uploader_mwlist::CONFIRM_TITLE);
    // The value holds everything the upload needs, with confirmed set. When the post fails, the
    // retry is offered with the same value, so the user is not asked to confirm a second time.
    const Json value = asked["ask"]["choices"][1]["value"];
    EXPECT_EQ(value["confirmed"], true);
    EXPECT_EQ(value["qth"], qth);
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(save(answered(args, asked, "Upload Log")), "deferred");
    posts[0](false);
    EXPECT_EQ(replies[0]["ask"]["choices"][1]["value"], value);
    EXPECT_EQ(save(answered(args, replies[0], "Try again")), "deferred");
    EXPECT_EQ(posts.size(), 2u);
    // The confirmation and the retry both worked on the one log that the first save wrote.
    EXPECT_EQ(book.snapshot()->size(), 1u);
    // an answer whose receiving location has gone
    qth_container::get_qth_container().qth_list.clear();
    EXPECT_EQ(refusal([&] { save(answered(args, replies[0], "Try again")); }),
              (R{"unavailable", "the RX QTH is not there any more"}));
}

TEST_F(Log, AStoredLogIsConfirmedAndItsUnusedRecordingOffered)
{
    // The length is given because the header contains zero bytes. Without it the string would end
    // after "RIFF" and the files would not be taken for recordings.
    const std::string wav("RIFF\0\0\0\0WAVE", 12);
    std::ofstream(logbook_copy("old.wav")) << wav + "old";
    std::ofstream(logbook_copy("shared.wav")) << wav + "shared";
    std::ofstream(recorded / "new.wav") << wav + "new";
    std::ofstream(recorded / "shared.wav") << wav + "shared";
    const auto stored = log(1000, "Radio Stored", "old.wav");
    // A second log names shared.wav. That makes the difference between a recording that may be
    // offered for deletion and one that is still in use.
    log(1010, "Radio Other", "shared.wav");
    const Json view{{"mode", "view"}, {"id", *stored->id}, {"fields", FIELDS}, {"sinpo", NO_SINPO}};

    // unchanged arguments are asked too; an unchanged recording stays whatever the text says
    Json keep = view;
    // changed is false, so the text is not looked at, although it names a file that does not
    // exist. The log keeps old.wav.
    keep["recording"] = {{"text", "elsewhere.wav"}, {"changed", false}};
    const Json confirm = save(keep);
    EXPECT_EQ(confirm["saved"], false);
    EXPECT_EQ(confirm["ask"]["key"], "confirm");
    EXPECT_EQ(confirm["ask"]["title"], "Change log entry?");
    EXPECT_EQ(save(answered(keep, confirm, "Yes, I want to save the changes")), (Json{{"saved", true}}));
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->recording, "old.wav");
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->station, "Radio Test");

    // cleared: the file no other log names is offered, kept on "No"
    Json cleared = view;
    // The first question is answered in advance, so the next answer can only be about the
    // recording.
    cleared["confirm"] = true;
    cleared["recording"] = {{"text", "No recording selected"}, {"changed", true}};
    const Json offered = save(cleared);
    EXPECT_EQ(offered["ask"]["key"], "delete_recording");
    EXPECT_EQ(offered["ask"]["text"], "The recording old.wav was removed from the log.\nDelete the recording from "
                                      "the logbook_recordings folder now?");
    // While the question is open the log still names its recording. Both answers save the log, and
    // they differ only in what becomes of the file.
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->recording, "old.wav");
    EXPECT_EQ(save(answered(cleared, offered, "No, keep the recording")), (Json{{"saved", true}}));
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->recording, "");
    EXPECT_TRUE(fs::exists(logbook_copy("old.wav")));

    // given one: copied in, asked confirm only
    Json given = view;
    given["confirm"] = true;
    // The log has no recording at this point, so nothing is left over to ask about. The folder
    // already holds a file of this name with the same contents, and the save goes through.
    given["recording"] = {{"text", "shared.wav"}, {"changed", true}};
    EXPECT_EQ(save(given), (Json{{"saved", true}}));
    // changed from a file another log names: no question, the new file copied, the old one stays
    Json replaced = view;
    replaced["confirm"] = true;
    replaced["recording"] = {{"text", "new.wav"}, {"changed", true}};
    EXPECT_EQ(save(replaced), (Json{{"saved", true}}));
    EXPECT_TRUE(fs::exists(logbook_copy("new.wav")));
    EXPECT_TRUE(fs::exists(logbook_copy("shared.wav")));
    // and from a file no other log names, agreed: the old one goes
    replaced["recording"] = {{"text", "old.wav"}, {"fullpath", logbook_copy("old.wav").string()}, {"changed", true}};
    const Json again = save(replaced);
    EXPECT_EQ(again["ask"]["key"], "delete_recording");
    EXPECT_EQ(save(answered(replaced, again, "Yes, delete the recording")), (Json{{"saved", true}}));
    EXPECT_FALSE(fs::exists(logbook_copy("new.wav")));
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->recording, "old.wav");
}

TEST_F(Log, ATabletNamesOnlyTheRecordingsAndResourcesItsListingsOffer)
{
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    const fs::path secret = outside / "secret";
    // A file without an extension, reached below by its path, through a link and as a resource.
    // None of these ways may bring it into the logbook.
    std::ofstream(secret) << "private";
    std::ofstream(recorded / "notes.txt") << "notes";
    std::ofstream(recorded / ".hidden.wav") << std::string("RIFF\0\0\0\0WAVE", 12) + "hidden take";
    fs::create_symlink(secret, recorded / "take.wav");
    // The refusal of a link names the file it leads to, fully resolved. The temporary folder's own
    // path may contain links, so the expected text is resolved in the same way.
    const std::string real = fs::canonical(secret).string();
    const auto with_recording = [&](Json recording) {
        Json args = new_log(1000);
        args["recording"] = std::move(recording);
        return args;
    };
    const auto with_resources = [&](Json resources) {
        Json args = new_log(1000);
        args["resources"] = std::move(resources);
        return args;
    };
    const std::string recording = "a WAV, MP3 or FLAC recording.";
    for (const auto& [args, expected] : std::vector<std::pair<Json, R>>{
             // any readable file of the PC, named by path
             {with_recording({{"text", "not-a-recording.txt"}, {"fullpath", secret.string()}, {"changed", true}}),
              {"bad_args", secret.string() + " is not " + recording}},
             // by name in the recording folder
             {with_recording({{"text", "notes.txt"}, {"changed", true}}),
              {"bad_args", (recorded / "notes.txt").string() + " is not " + recording}},
             // a link of a recording's name to a file of another kind
             {with_recording({{"text", "take.wav"}, {"fullpath", (recorded / "take.wav").string()}, {"changed", true}}),
              {"bad_args", (recorded / "take.wav").string() + " leads to " + real + ", which is not " + recording}},
             // a file removed since it was listed
             {with_recording({{"text", "gone.wav"}, {"fullpath", (recorded / "gone.wav").string()}, {"changed", true}}),
              {"bad_args", "Recording " + (recorded / "gone.wav").string() + " does not exist"}},
             {with_resources({"https://example.org/x", secret.string()}),
              {"bad_args", secret.string() + " is not a file whose name has an extension."}},
             {with_resources({(outside / "gone.txt").string()}),
              {"unavailable", "File " + (outside / "gone.txt").string() + " was not found."}}}) {
        const Json& given = args;
        EXPECT_EQ(refusal([&] { save(given); }), expected) << given.dump();
    }
    // After the refusals there must be no log and no copied file, neither under the link's name
    // nor under the target's.
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_FALSE(fs::exists(logbook_copy("secret")));
    EXPECT_FALSE(fs::exists(logbook_copy("take.wav")));
    EXPECT_FALSE(fs::exists(logbook_copy("notes.txt")));

    // a hidden recording is listed as the PC lists it, and so taken; a
    // resource folder and an address are too
    Json hidden = with_recording({{"text", ".hidden.wav"}, {"fullpath", (recorded / ".hidden.wav").string()},
                                  {"changed", true}});
    hidden["resources"] = {"https://example.org/x", outside.string()};
    EXPECT_EQ(save(hidden), (Json{{"saved", true}}));
    ASSERT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(book.snapshot()->entries()[0]->recording, ".hidden.wav");
    EXPECT_TRUE(fs::exists(logbook_copy(".hidden.wav")));

    // a stored log keeps the resources the PC gave it, only what a tablet adds is looked at
    const auto stored =
        changed(log(1010, "Radio Stored"), [](log_entry::LogEntry& e) { e.resources = {{"/no/longer/there"}}; });
    Json view{{"mode", "view"}, {"id", *stored->id}, {"fields", FIELDS}, {"sinpo", NO_SINPO}, {"confirm", true},
              {"resources", {"/no/longer/there"}}};
    EXPECT_EQ(save(view), (Json{{"saved", true}}));
    // The resource the log had already is accepted although it does not exist. Adding a second one
    // gets that one refused, and the log keeps its old list.
    view["resources"].push_back(secret.string());
    EXPECT_EQ(refusal([&] { save(view); }), R("bad_args", secret.string() + " is not a file whose name has an extension."));
    EXPECT_EQ(remote_log::_entry_by_id(*stored->id)->resources, (std::vector<log_entry::Resource>{{"/no/longer/there"}}));
}

// A recording the tablet names is opened once: what is copied is what was
// judged, however its path is switched meanwhile between a folder of WAVs,
// one of links to a secret and one of FIFOs, and no save waits.
TEST_F(Log, ARecordingSwitchedWhileItIsSavedIsCopiedAsJudgedAndNoSaveWaits)
{
    const special_files::Deadline deadline(120);
    const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + "take";
    const fs::path real = root / "real", evil = root / "evil", pipes = root / "pipes", secret = root / "secret.txt";
    for (const fs::path& folder : {real, evil, pipes})
        fs::create_directories(folder);
    std::ofstream(real / "take.wav") << wav;
    std::ofstream(secret) << "password";
    fs::create_symlink(secret, evil / "take.wav");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does so here. A save that simply opened the path would hang.
    special_files::make(special_files::Kind::fifo, pipes / "take.wav");
    const fs::path current = recorded / "current";
    fs::create_directory_symlink(real, current);
    std::atomic<bool> done = false;
    // The link goes round the three folders until done is set. Each new link is made beside the
    // old one and renamed over it, so current exists at every moment and names exactly one of
    // them.
    std::thread switcher([&] {
        for (std::size_t i = 0; !done; ++i) {
            const fs::path next = recorded / "next";
            fs::create_directory_symlink(std::array{real, evil, pipes}[i % 3], next);
            fs::rename(next, current);  // in one step
        }
    });
    int saved = 0;
    for (int i = 0; i < 80; ++i) {
        Json args = new_log(1000 + i);
        args["recording"] = {{"text", "take.wav"}, {"fullpath", (current / "take.wav").string()}, {"changed", true}};
        try {
            // The comparison adds 1 for a save that went through. A refused one throws before the
            // addition, so saved counts the successes.
            saved += save(args) == Json{{"saved", true}};
        } catch (const remote_protocol::CommandFailed& e) {
            // Which refusal comes depends on the folder the link named at that moment, so both
            // codes are accepted. Another kind of exception would fail the test.
            EXPECT_TRUE(e.code == "bad_args" || e.code == "unavailable") << e.code << ": " << e.message;
        }
    }
    // The thread uses variables of this function and has to be joined before they go. The count is
    // compared once the switching has stopped.
    done = true;
    switcher.join();
    EXPECT_EQ(static_cast<std::size_t>(saved), book.snapshot()->size());
    // (each of the three is met: 80 tries miss one with a chance of 80 * (2/3)^80)
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, 80);
    // Whatever reached the logbook folder must be the whole WAV. A copy holding the secret's text,
    // or only part of the recording, would show here.
    for (const auto& entry : fs::directory_iterator(logbook_copy("").parent_path())) {
        std::ifstream in(entry.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), wav) << entry.path();
    }
}

// The recording is copied off the GUI thread: the save's answer comes once
// the copy has ended, the window goes on meanwhile, and a second save of
// that recording fails then, on the tablet alone.
TEST_F(Log, ASaveIsAnsweredOnceItsCopyHasEndedAndTheWindowGoesOnMeanwhile)
{
    const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + "take";
    std::ofstream(recorded / "take.wav") << wav;
    Json args = new_log(1000);
    args["recording"] = {{"text", "take.wav"}, {"changed", true}};
    HeldRoom room;
    save_held(room, args);
    bool ticked = false;
    // The copy is held at its room check while a callback comes due on the window's clock. It
    // runs, and there is still neither an answer nor a log, so the log is written only after its
    // recording has been copied.
    f.clock.schedule_once([&](double) { ticked = true; }, 0.3);
    f.clock.advance(0.3);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(book.snapshot()->empty());

    // The real reader is put back so that the second save is not held as well. It has to fail
    // because the first copy is still under way, not because it waits.
    part->room_reader = logbook_recordings::free_bytes;
    Json second = new_log(1010);
    second["recording"] = args["recording"];
    EXPECT_FALSE(part->save(second, reply).has_value());
    f.clock.advance(0);  // the failure is posted at once
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(refusal([&] { rethrow_failure(); }),
              (R{"unavailable", "Failed to copy\n" + (recorded / "take.wav").string() + "\nto\n" +
                                    logbook_copy("take.wav").string() +
                                    "\nThe recording is being copied into the folder already."}));
    // No dialog has opened on the window, and the first save is still unanswered: the failure went
    // only to the one who asked for the second save.
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(replies.empty());

    room.release();
    until_copied();
    // The failed second save has not disturbed the first, which ends with one answer, one log and
    // a complete file.
    EXPECT_EQ(replies, (std::vector<Json>{Json{{"saved", true}}}));
    ASSERT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(book.snapshot()->entries()[0]->recording, "take.wav");
    std::ifstream copied(logbook_copy("take.wav"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), wav);
}

// A copy that fails (no room, a source cut short while it is read) fails
// the save with its message, on the tablet alone: the log and its old
// recording stay as they were, and nothing is left in the folder.
TEST_F(Log, AFailedCopyFailsTheSaveOnTheTabletAloneAndLeavesTheLogAsItWas)
{
    const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12);
    // a sparse 200 GB WAV against 1 GiB of room
    const fs::path huge = recorded / "huge.wav";
    std::ofstream(huge) << wav;
    // Resizing sets the length without writing the data, so the file claims 200 GB while taking up
    // almost no disk space.
    fs::resize_file(huge, 200'000'000'000);
    const fs::path cut = recorded / "cut.wav";
    std::ofstream(cut) << wav + std::string(100'000, 'x');
    std::ofstream(logbook_copy("old.wav")) << wav + "old take";
    const auto stored = log(1000, "Radio Stored", "old.wav");
    struct Case {
        const char* recording;
        bool stored;
        std::string reason;
    };
    const std::string folder = logbook_copy("").parent_path().string();
    // Both ways of failing are tried for a new log and for a stored one. The room given below is 1
    // << 30 = 1073741824 bytes, which the message rounds to 1.07 GB.
    for (const Case& c : {Case{"huge.wav", false, "Not enough room: 200 GB needed, 1.07 GB free on " + folder + "."},
                          Case{"huge.wav", true, "Not enough room: 200 GB needed, 1.07 GB free on " + folder + "."},
                          Case{"cut.wav", false, cut.string() + " was cut short while it was read."},
                          Case{"cut.wav", true, cut.string() + " was cut short while it was read."}}) {
        SCOPED_TRACE(std::string(c.recording) + (c.stored ? " for a stored log" : " for a new log"));
        // For the stored log both questions are answered in advance, including the agreement to
        // delete the old recording. That must not be carried out when the new recording could not
        // be copied, so old.wav is looked for afterwards.
        Json args = c.stored ? Json{{"mode", "view"}, {"id", *stored->id}, {"fields", FIELDS}, {"sinpo", NO_SINPO},
                                    {"confirm", true}, {"delete_recording", true}}
                             : new_log(1010);
        args["recording"] = {{"text", c.recording}, {"changed", true}};
        HeldRoom room;
        save_held(room, args, 1ull << 30);
        if (c.recording == std::string("cut.wav"))
            fs::resize_file(cut, 10);  // after its open, before its first byte is read
        room.release();
        until_copied();
        EXPECT_EQ(refusal([&] { rethrow_failure(); }),
                  (R{"unavailable", "Failed to copy\n" + (recorded / c.recording).string() + "\nto\n" +
                                        logbook_copy(c.recording).string() + "\n" + c.reason}));
        EXPECT_TRUE(replies.empty());
        EXPECT_EQ(f.front(), nullptr);
        ASSERT_EQ(book.snapshot()->size(), 1u);
        EXPECT_EQ(book.snapshot()->entries()[0]->recording, "old.wav");
        EXPECT_EQ(book.snapshot()->entries()[0]->station, "Radio Stored");
        EXPECT_TRUE(fs::exists(logbook_copy("old.wav")));
        // old.wav has to be the only file in the folder, so a partly written copy is removed under
        // whatever name it was being written.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        // The source was cut to 10 bytes for this case and is written anew, so that the next case
        // starts from a whole file.
        if (c.recording == std::string("cut.wav"))
            std::ofstream(cut) << wav + std::string(100'000, 'x');
    }
}

// What happens while a copy runs is looked at when it ends: a stored log
// deleted meanwhile is not stored again, and a part gone meanwhile stores
// nothing; either way the copy goes again.
TEST_F(Log, ASaveWhoseLogOrPartWentDuringTheCopyLeavesNoCopy)
{
    std::ofstream(recorded / "take.wav") << std::string("RIFF\0\0\0\0WAVE", 12) + "take";
    const auto stored = log(1000, "Radio Stored");
    Json view{{"mode", "view"}, {"id", *stored->id}, {"fields", FIELDS}, {"sinpo", NO_SINPO}, {"confirm", true},
              {"recording", {{"text", "take.wav"}, {"changed", true}}}};
    {
        HeldRoom room;
        save_held(room, view);
        // The log goes while its recording is still held at the room check. The save was accepted
        // when the log existed, so it has to look for it once more when the copy ends.
        book.delete_log_entry(*stored->id);
        room.release();
        until_copied();
        EXPECT_EQ(refusal([&] { rethrow_failure(); }), (R{"unavailable", "the log is not in the logbook any more"}));
        EXPECT_TRUE(replies.empty());
        EXPECT_TRUE(book.snapshot()->empty());
        EXPECT_FALSE(fs::exists(logbook_copy("take.wav")));
    }
    replies.clear();
    {
        HeldRoom room;
        Json args = new_log(1000);
        args["recording"] = {{"text", "take.wav"}, {"changed", true}};
        save_held(room, args);
        // The part is destroyed while its copy is held. What the copy reports afterwards must not
        // reach the part any more, and the file it produced has to be removed all the same.
        part.reset();
        room.release();
        until_copied();
        EXPECT_TRUE(replies.empty());
        EXPECT_FALSE(fs::exists(logbook_copy("take.wav")));
    }
}

// A copy the PC's close stops fails its save on the tablet with the reason;
// the log is not stored, nothing is left in the folder, and the close goes
// on once the answer was given.
TEST_F(Log, ASaveWhoseCopyTheCloseStopsFailsOnTheTabletAndLeavesNothing)
{
    std::ofstream(recorded / "take.wav") << std::string("RIFF\0\0\0\0WAVE", 12) + "take";
    HeldRoom room;
    Json args = new_log(1000);
    args["recording"] = {{"text", "take.wav"}, {"changed", true}};
    save_held(room, args);
    bool closed = false;
    // The callback runs when the copies have ended. The failure must be in the list by then,
    // because the tablet could not be answered once the window has closed.
    logbook_recordings::stop_copies([&] {
        EXPECT_EQ(failures.size(), 1u);
        closed = true;
    });
    // The held copy can go on from its room check only now, and ends as stopped instead of
    // copying.
    room.release();
    until_copied();
    EXPECT_TRUE(closed);
    EXPECT_EQ(refusal([&] { rethrow_failure(); }),
              (R{"unavailable", "Failed to copy\n" + (recorded / "take.wav").string() + "\nto\n" +
                                    logbook_copy("take.wav").string() + "\n" +
                                    std::string(logbook_recordings::STOPPED_TEXT)}));
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_TRUE(fs::is_empty(logbook_copy("").parent_path()));
}

TEST_F(Log, DeletionIsConfirmedAndOffersTheRecordingNoOtherLogNames)
{
    std::ofstream(logbook_copy("only.wav")) << "x";
    std::ofstream(logbook_copy("both.wav")) << "x";
    const auto plain = log(1000, "Plain");
    const auto only = log(1000, "Only", "only.wav");
    const auto both = log(1000, "Both", "both.wav");
    log(1010, "Other", "both.wav");
    // One log has no recording, and the other shares its recording with "Other". Both are deleted
    // after the plain confirmation, without a question about a file.
    for (const auto& entry : {plain, both}) {
        const Json args{{"id", *entry->id}};
        const Json asked = delete_log(args);
        EXPECT_EQ(asked["deleted"], false);
        EXPECT_EQ(asked["ask"]["title"], "Delete log entry?");
        EXPECT_EQ(delete_log(answered(args, asked, "Yes, delete the log entry")), (Json{{"deleted", true}}));
    }
    EXPECT_TRUE(fs::exists(logbook_copy("both.wav")));
    // With confirm given in advance, the one question left is about only.wav, which no other log
    // names.
    const Json args{{"id", *only->id}, {"confirm", true}};
    const Json offered = delete_log(args);
    EXPECT_EQ(offered["ask"]["key"], "delete_recording");
    EXPECT_EQ(offered["ask"]["text"], "The recording of the deleted log only.wav is no longer in use.\nDelete the "
                                      "recording from the logbook_recordings folder now?");
    EXPECT_EQ(delete_log(answered(args, offered, "No, keep the recording")), (Json{{"deleted", true}}));
    EXPECT_TRUE(fs::exists(logbook_copy("only.wav")));
    // Keeping the recording still deletes the log, so of the four only "Other" is left.
    EXPECT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(refusal([&] { delete_log(args); }), (R{"unavailable", "the log is not in the logbook any more"}));
}

TEST_F(Log, FindSearchesWithThePCsRulesAndKeepsTheFieldsInItsPreference)
{
    // Without search fields the answer has no entries key at all, unlike a search that found
    // nothing, which gives an empty list.
    const Json empty = searched({});
    EXPECT_EQ(empty, (Json{{"fields", {{"stations", ""}, {"countries", ""}, {"details", ""}, {"frequencies", ""}}}}));
    // The frequencies lie on and just beside the limits of the search below: 599 and 701 frame the
    // range from 600 to 700, and 1000.5 stands next to the single value 1000.
    for (double khz : {599.0, 600.0, 650.0, 700.0, 701.0, 1000.0, 1000.5})
        log(khz, "Radio " + std::to_string(static_cast<int>(khz)));
    const auto newest = changed(log(650, "Late Radio"), [this](log_entry::LogEntry& e) {
        e.date = begin() + std::chrono::hours(1);
        e.frequency_khz_exact = "650.5012";
        e.itu_country = "D";
    });

    // Spaces and the trailing comma are dropped, which gives "600-700,1000". The range includes
    // both ends, 1000 does not take in 1000.5, and the stations are compared without regard to
    // case. The newest log comes first although it was added last.
    const Json found = searched({{"frequencies", " 600-700 , 1000,"}, {"stations", " radio "}});
    EXPECT_EQ(found["fields"]["frequencies"], "600-700,1000");
    std::vector<std::string> stations;
    for (const Json& e : found["entries"])
        stations.push_back(e["station"]);
    EXPECT_EQ(stations, (std::vector<std::string>{"Late Radio", "Radio 600", "Radio 650", "Radio 700", "Radio 1000"}));
    const Json& first = found["entries"][0];
    // An exact frequency is shown in place of the nominal 650 when the log has one.
    EXPECT_EQ(first["frequency"], 650.5012);
    EXPECT_EQ(first["date"], remote_log::_epoch_ms(begin() + std::chrono::hours(1)));
    EXPECT_EQ(first["itu"], "D");
    EXPECT_EQ(found["entries"][1]["frequency"], 600);
    EXPECT_EQ(found["station_location_length"], 20);
    // the line's pieces: its start as the PC's, each user's text on its own,
    // and the texts a cut line does not show, whole
    EXPECT_EQ(first["lead"], logbook_search::entry_text(*newest, 20).substr(0, 30));
    EXPECT_TRUE(first["lead"].get<std::string>().ends_with(" 650.5012 "));
    EXPECT_EQ(first["whole"], (Json{"Late Radio"}));
    const auto cairo_log = changed(newest, [](log_entry::LogEntry& e) {
        e.station.clear();
        e.location = "\u0627\u0644\u0642\u0627\u0647\u0631\u0629";
        e.details = "fading";
        e.details2 = "mine";
    });
    // The search is for "d" while the log has "D". Codes are turned to capitals before they are
    // compared, and the fields come back that way.
    const Json cairo = searched({{"countries", "d"}})["entries"][0];
    EXPECT_EQ(cairo["station"], "");
    EXPECT_EQ(cairo["location"], cairo_log->location);
    EXPECT_EQ(cairo["details"], "fading - mine");
    // The Arabic location is put between U+2068 and U+2069, so its direction does not affect the
    // comma before it or the text after it.
    EXPECT_EQ(cairo["whole"], (Json{", \u2068\u0627\u0644\u0642\u0627\u0647\u0631\u0629\u2069", "fading - mine"}));

    EXPECT_EQ(searched({{"countries", "d"}})["fields"]["countries"], "D");
    EXPECT_EQ(searched({{"countries", "d"}})["entries"].size(), 1u);
    const Json none = searched({{"stations", "nowhere"}});
    EXPECT_EQ(none["entries"], Json::array());
    EXPECT_EQ(none["station_location_length"], 20);
    // The fields are remembered even though nothing was found. The two refused searches that
    // follow must leave them as they are, which the last check confirms.
    EXPECT_EQ(preferences::get_pref("log", "logbook_search_parameters")["stations"], "nowhere");
    for (const auto& [args, expected] : std::vector<std::pair<Json, R>>{
             {{{"frequencies", "600-"}}, {"bad_args", "Invalid frequency range \"600-\""}},
             {{{"details", 5}}, {"bad_args", "details must be text"}}}) {
        const Json& given = args;
        EXPECT_EQ(refusal([&] { searched(given); }), expected);
    }
    EXPECT_EQ(preferences::get_pref("log", "logbook_search_parameters")["stations"], "nowhere");
}

TEST_F(Log, PresetsAreSavedUnderTheirNumberInThePCsPreference)
{
    // An empty object takes away what an earlier search may have stored. The four presets are then
    // made up of blanks.
    preferences::set_pref("log", "logbook_search_parameters", Json::object());
    const Json blank = part->search_parameters({});
    EXPECT_EQ(blank["stations"], "");
    ASSERT_EQ(blank["presets"].size(), 4u);
    for (const Json& preset : blank["presets"])
        EXPECT_EQ(preset, (Json{{"title", ""},
                                {"fields", {{"stations", ""}, {"countries", ""}, {"details", ""}, {"frequencies", ""}}}}));
    // The index runs from 1 to 4 and must be a number, and a title of blanks counts as missing.
    // The same refusal covers each of these, and the preference stays empty.
    for (const Json& args : {Json{{"index", 0}, {"title", "x"}}, Json{{"index", 5}, {"title", "x"}},
                             Json{{"index", 3}, {"title", "  "}}, Json{{"index", "3"}, {"title", "x"}}})
        EXPECT_EQ(refusal([&] { part->save_preset(args); }), (R{"bad_args", "index 1-4 and a title"}));
    EXPECT_EQ(preferences::get_pref("log", "logbook_search_parameters"), Json::object());
    const Json saved = part->save_preset({{"index", 3}, {"title", " Evening "}, {"countries", "g, d"}});
    EXPECT_EQ(saved["countries"], "G,D");
    EXPECT_EQ(saved["presets"][2]["title"], "Evening");
    EXPECT_EQ(saved["presets"][2]["fields"]["countries"], "G,D");
    EXPECT_EQ(saved["presets"][0]["title"], "");
    const Json stored = preferences::get_pref("log", "logbook_search_parameters");
    // The fields of preset 3 are stored under their names with the number added, and its title is
    // the third element of the presets list. The answer counts from zero, so the same preset is at
    // index 2 there.
    EXPECT_EQ(stored["countries3"], "G,D");
    EXPECT_EQ(stored["stations3"], "");
    EXPECT_EQ(stored["presets"], Json::array({"", "", "Evening", ""}));
}

// A save the file system refuses (here a file that may not grow) fails with
// the writer's reason as a sentence, the logbook as it was; so does one
// whose recording's copy the file system refuses.
TEST_F(Log, ThroughTheSessionAWriteThatFailsIsTheSavesFailureWithItsReason)
{
    const auto through = through_session();
    const auto& session = through->session;
    auto& tablet = through->tablet;
    const auto errors = [&] { return through->answers(); };
    const fs::path logbook = book.logbook_path();
    std::ofstream(recorded / "take.wav") << std::string("RIFF\0\0\0\0WAVE", 12) + "take";
    Json with_recording = new_log(1010);
    with_recording["recording"] = {{"text", "take.wav"}, {"changed", true}};
    {
        // The limit holds until the end of the block, so both commands, including the work
        // until_copied() waits for, run while files cannot grow beyond it.
        const FileSizeLimit full(1);
        session->_run(tablet.client, {{"kind", "cmd"}, {"id", 1}, {"name", "log.save"}, {"args", new_log(1000)}});
        until_copied();
        EXPECT_EQ(errors(), (std::vector<Json>{{{"kind", "error"}, {"id", 1}, {"code", "unavailable"},
                                                 {"message", "Cannot write " + logbook.string() + ": File too large."}}}));
        session->_run(tablet.client, {{"kind", "cmd"}, {"id", 2}, {"name", "log.save"}, {"args", with_recording}});
        until_copied();
    }
    // The second command's answer is taken after the limit has ended, so checking it does not
    // depend on writing under the limit.
    const auto later = errors();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]["kind"], "error");
    EXPECT_EQ(later[0]["code"], "unavailable");
    // Here the reason comes from the copying, which fails before the logbook is written, and the
    // message names the source and the target as well.
    EXPECT_EQ(later[0]["message"], "Failed to copy\n" + (recorded / "take.wav").string() + "\nto\n" +
                                       logbook_copy("take.wav").string() + "\ncannot write " +
                                       logbook_copy("take.wav").string() + ": File too large");
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(book.snapshot()->empty());
    // Neither failure has left a file behind: there is no logbook file, and the recordings folder
    // is empty.
    EXPECT_FALSE(fs::exists(logbook));
    EXPECT_TRUE(fs::is_empty(logbook_copy("").parent_path()));
}

TEST_F(Log, ThroughTheSessionASaveIsAnsweredToItsTabletOnceThePostIsAnswered)
{
    credentials();
    const auto through = through_session([this](RemoteLog& log) {
        // The session builds its own log part, so the post has to be replaced there too. It puts
        // its callbacks into the fixture's list, where the test answers them.
        log.post = [this](log_uploader_mwlist::PostData, std::function<void(bool)> done) {
            posts.push_back(std::move(done));
        };
    });
    const auto& session = through->session;
    auto& tablet = through->tablet;
    const auto answers = [&] { return through->answers(); };
    session->_run(tablet.client, {{"kind", "cmd"}, {"id", 1}, {"name", "log.open"},
                                  {"args", {{"mode", "manual"}, {"frequency", "nan"}}}});
    EXPECT_EQ(answers(), (std::vector<Json>{{{"kind", "error"}, {"id", 1}, {"code", "bad_args"},
                                             {"message", "nan is not a valid number."}}}));
    Json args = new_log(1000);
    args["fmlist_id"] = "123";
    args["send_mwlist"] = true;
    session->_run(tablet.client, {{"kind", "cmd"}, {"id", 2}, {"name", "log.save"}, {"args", args}});
    until_copied();
    // The log is already written, but the tablet hears nothing while the post is open. One command
    // gets one answer, and that has to tell how the upload went.
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(book.snapshot()->size(), 1u);
    ASSERT_EQ(posts.size(), 1u);
    posts[0](false);
    const auto later = answers();
    ASSERT_EQ(later.size(), 1u);
    // The late answer carries the id of the save, which lets the tablet match it to its command.
    EXPECT_EQ(later[0]["id"], 2);
    EXPECT_EQ(later[0]["result"]["ask"]["key"], "retry_upload");
    EXPECT_TRUE(book.snapshot()->entries().front()->upload.empty());
}

// ---- two editors of one log: the window's and a page's, or two pages'

// One editor of a stored log: the window's, or a page's with what log.open gave it.
struct Editor {
    bool pc = false;
    Json opened;
};

// Adds to the log fixture what is needed to open one stored log twice, change it in both editors
// and save them in a chosen order.
struct TwoEditors : Log {
    Editor open_editor(bool pc, const logbook_container::EntryPtr& stored)
    {
        if (pc) {
            // The window has a single log editor, found in _log_widget. That is why the tests pair
            // it with a page, or two pages with each other, but do not open two of the window's.
            f.window->show_log_widget(*stored, true);
            EXPECT_NE(f.window->_log_widget, nullptr);
            return {true, {}};
        }
        return {false, part->open({{"mode", "view"}, {"id", *stored->id}})};
    }
    // The logbook's writer done and the answers taken.
    void settled()
    {
        // Delivering one answer may give the writer more to do, so this repeats until the writer
        // is idle. Unlike until_copied() it does not wait for copies.
        do {
            book.wait_idle();
            f.clock.advance(0);
        } while (!book.idle());
    }
    // The page's save of what it opened with `fields` changed, confirmed.
    static Json page_args(const Editor& page, const Json& fields)
    {
        // base goes back as log.open gave it. It tells the save what the page started from, so
        // that the page's own changes can be told from those made elsewhere. confirm is set, which
        // leaves a conflict as the question that can still come.
        Json args{{"mode", "view"}, {"id", page.opened["id"]}, {"fields", page.opened["fields"]},
                  {"sinpo", page.opened["sinpo"]}, {"confirm", true}, {"base", page.opened["base"]}};
        for (const auto& [key, text] : fields.items())
            args["fields"][key] = text;
        return args;
    }
    // The editor's save of `fields` changed: the page's answer, or the
    // window's editor saved once confirmed (null).
    Json edit_and_save(const Editor& editor, const Json& fields)
    {
        if (!editor.pc)
            return save(page_args(editor, fields));
        auto* pc = f.window->_log_widget.data();
        // Only the two details fields are supported here: "details" goes to the public box, and
        // another key would go to the private one.
        for (const auto& [key, text] : fields.items())
            (key == "details" ? pc->ti_details_public : pc->ti_details_private)
                ->setText(QString::fromStdString(text.get<std::string>()));
        pc->btn_save->click();
        // The editor asks before it changes a stored log, so the click alone saves nothing. After
        // the press the writer still has to finish.
        EXPECT_TRUE(f.press_front("Yes, I want to save the changes"));
        settled();
        return nullptr;
    }
    Json stored_json(long long id) const
    {
        // A log that is gone gives null, so a comparison with it fails instead of reading through
        // a null pointer.
        const auto log = book.snapshot()->by_id(id);
        return log ? log->create_json_entry() : Json();
    }
};

TEST_F(TwoEditors, EachEditorsSaveKeepsWhatTheOtherChangedInEveryOrder)
{
    for (const auto& [first, second] : std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {false, false}}) {
        SCOPED_TRACE(std::string(first ? "the window's" : "a page's") + " then " + (second ? "the window's" : "a page's"));
        const auto stored = log(1000, "Radio Two");
        // Both editors are opened before either saves, so the second works from a state that is
        // out of date by the time it saves.
        const Editor a = open_editor(first, stored), b = open_editor(second, stored);
        // the first saves, then the second
        for (const Json& answer : {edit_and_save(a, {{"details", "the first's"}}), edit_and_save(b, {{"details2", "the second's"}})}) {
            if (!answer.is_null()) {
                EXPECT_EQ(answer, (Json{{"saved", true}}));
            }
        }
        EXPECT_EQ(f.front(), nullptr) << f.front_title();
        const Json kept = stored_json(*stored->id);
        EXPECT_EQ(kept["details"], "the first's");
        EXPECT_EQ(kept["details2"], "the second's");
        // The file is read as well, to show that the merged log was written to disk and not just
        // kept in memory.
        EXPECT_EQ(json_writer::load_file(book.logbook_path()).back()["details2"], "the second's");
    }
}

// The same field changed by both: the later save writes nothing, is asked
// with the other value shown, and both answers save what it changed.
TEST_F(TwoEditors, AFieldTheOtherChangedMeanwhileIsAskedAboutNeverWrittenOver)
{
    for (const auto& [answer, details] : std::vector<std::pair<std::string, std::string>>{
             {"Save my changes over them", "the page's"}, {"Keep the other changes", "the window's"}}) {
        SCOPED_TRACE(answer);
        // a page first, the window's editor later
        const auto stored = log(1000, "Radio Two");
        const Editor pc = open_editor(true, stored), page = open_editor(false, stored);
        EXPECT_EQ(edit_and_save(page, {{"details", "the page's"}}), (Json{{"saved", true}}));
        // The window's editor changes the field that the page has just saved and one that the page
        // left alone. Only the first is a conflict, and the question shows both of its values.
        edit_and_save(pc, {{"details", "the window's"}, {"details2", "private"}});
        EXPECT_EQ(f.front_title(), "Log changed meanwhile");
        EXPECT_NE(f.front_text().find("Details (public): now \"the page's\", here \"the window's\""), std::string::npos)
            << f.front_text();
        // While the question is open nothing is written, not even details2, about which there is
        // no disagreement.
        EXPECT_EQ(stored_json(*stored->id)["details"], "the page's");
        EXPECT_FALSE(stored_json(*stored->id).contains("details2"));
        ASSERT_TRUE(f.press_front(QString::fromStdString(answer)));
        settled();
        EXPECT_EQ(f.front(), nullptr) << f.front_title();
        EXPECT_EQ(f.window->_log_widget, nullptr);
        // The answer decides the contested field alone. The private details are saved either way,
        // as the next check shows.
        EXPECT_EQ(stored_json(*stored->id)["details"], answer == "Keep the other changes" ? "the page's" : "the window's");
        EXPECT_EQ(stored_json(*stored->id)["details2"], "private");

        // two pages: the later one asked through the protocol's question
        const Editor one = open_editor(false, stored), two = open_editor(false, stored);
        EXPECT_EQ(edit_and_save(one, {{"details", "one's"}}), (Json{{"saved", true}}));
        const Json args = page_args(two, {{"details", "two's"}, {"details2", "two's private"}});
        const Json asked = save(args);
        EXPECT_EQ(asked["saved"], false);
        // The question's key is base itself: the chosen answer replaces the base the page sent,
        // and the save is repeated with it. Both choices therefore go through as ordinary saves.
        EXPECT_EQ(asked["ask"]["key"], "base");
        EXPECT_EQ(asked["ask"]["title"], "Log changed meanwhile");
        EXPECT_NE(asked["ask"]["text"].get<std::string>().find("now \"one's\", here \"two's\""), std::string::npos);
        EXPECT_EQ(stored_json(*stored->id)["details"], "one's");
        EXPECT_EQ(save(answered(args, asked, answer)), (Json{{"saved", true}}));
        EXPECT_EQ(stored_json(*stored->id)["details"], answer == "Keep the other changes" ? "one's" : "two's");
        EXPECT_EQ(stored_json(*stored->id)["details2"], "two's private");
    }
}

// What the page's editor does not choose (a recording it left as it was,
// the upload list) is the log's as the save finds it on the writer, even
// changed after the page's save was taken.
TEST_F(TwoEditors, WhatThePageLeftAloneIsTheLogsAsTheSaveFindsIt)
{
    const auto stored = log(1000, "Radio Two", "first.wav");
    const Editor page = open_editor(false, stored);
    // This change comes after the page was opened, so the page's base still names first.wav. The
    // page does not send a recording, and that must not bring the old one back.
    stored_log::changed(book, stored, [](log_entry::LogEntry& e) { e.recording = "second.wav"; });
    {
        // While the writer is held, the update is queued first and the page's save behind it. The
        // save is thus accepted before third.wav is stored and carried out after it.
        const auto held = book.hold();
        log_entry::LogEntry third = *book.snapshot()->by_id(*stored->id);
        third.recording = "third.wav";
        third.upload = {"MWLIST"};
        book.update(third, std::nullopt, [](const logbook_container::Saved&) {});
        EXPECT_FALSE(part->save(page_args(page, {{"details", "the page's"}}), reply).has_value());
    }
    until_copied();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), (Json{{"saved", true}}));
    const Json kept = stored_json(*stored->id);
    // The page's change and the queued one are both kept. A save that had put its entry together
    // when it was accepted would have written second.wav and an empty upload list.
    EXPECT_EQ(kept["details"], "the page's");
    EXPECT_EQ(kept["recording"], "third.wav");
    EXPECT_EQ(kept["upload"], Json::array({"MWLIST"}));
}

TEST_F(TwoEditors, ALogDeletedMeanwhileIsTold)
{
    const auto stored = log(1000, "Radio Two");
    const Editor pc = open_editor(true, stored), page = open_editor(false, stored);
    // The log is deleted through part while both editors have it open. The page is told by a
    // refusal and the window's editor by a dialog, and neither may store the log again.
    EXPECT_EQ(delete_log({{"id", *stored->id}, {"confirm", true}}), (Json{{"deleted", true}}));
    EXPECT_EQ(refusal([&] { save(page_args(page, {{"details", "x"}})); }),
              (R{"unavailable", "the log is not in the logbook any more"}));
    edit_and_save(pc, {{"details", "x"}});
    EXPECT_EQ(f.front_title(), "Error");
    EXPECT_EQ(f.front_text(), "No matching log entry was found for replacement");
    // The error dialog is answered so that it does not stay in front for the rest of the test.
    f.answer_front();
    EXPECT_TRUE(book.snapshot()->empty());

    // deleted after the page's save was taken, before its turn on the writer
    const auto again = log(1000, "Radio Three");
    const Editor late = open_editor(false, again);
    {
        // The removal is queued ahead of the page's save. The log still exists when the save is
        // accepted, so its absence is noticed only on the writer, and the refusal comes through
        // reply.
        const auto held = book.hold();
        book.remove(*again->id, [](const logbook_container::Saved&) {});
        EXPECT_FALSE(part->save(page_args(late, {{"details", "x"}}), reply).has_value());
    }
    until_copied();
    EXPECT_EQ(refusal([&] { rethrow_failure(); }), (R{"unavailable", "the log is not in the logbook any more"}));
    EXPECT_TRUE(book.snapshot()->empty());
}

} // namespace
