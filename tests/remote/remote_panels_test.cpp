// The Database, Logbook and Notes panels for tablets over the real window:
// what they answer with and without a channel, the revisions in the state,
// and the commands that act on what a tablet was shown.
#include "parts_fixture.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_search.h"
#include "player/player_controller.h"
#include "remote/remote_log.h"
#include "remote/remote_panels.h"
#include "remote/remote_text.h"
#include "stations/country_container.h"
#include "stored_log.h"

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using parts_fixture::Json;
using parts_fixture::refusal;
using remote_panels::RemotePanels;
using R = std::pair<std::string, std::string>;
using std::chrono::seconds;

// What a command that names a khz answers when the player is not on that channel. With no channel
// at all the refusal is the same one, so the page needs a single case for both. The first member
// is the error code, the second the message.
const R OTHER_CHANNEL{"unavailable", "the player is on another channel now; see the state"};

// A main window with a document opened, the process's logbook emptied into a temporary home, and
// the panels built on that window. The members depend on each other in the order they are
// declared: the window opens the copy kept in dir, and the panels act on the window. They are
// destroyed in reverse, so the folder goes last.
struct Panels : testing::Test {
    QTemporaryDir dir;
    fs::path doc = window_frame_fixture::copy_of_document(fs::path(dir.path().toStdString()));
    window_frame_fixture::Frame f;
    logbook_container::LogbookContainer& book = logbook_container::get_logbook_container();
    std::vector<fs::path> offered;
    std::unique_ptr<RemotePanels> panels;

    // The logbook is loaded before the window starts, so the window comes up with the empty list
    // and not with entries an earlier test left in the same process.
    Panels()
    {
        // the process's one logbook, in this test's home and empty
        book.load_log_list(osapi_directories::get_logbook_path());
        window_frame_fixture::start_with(f, doc);
        // Stands in for the download server: it notes each path it is offered and answers with one
        // fixed address, so a test can tell both what was handed out and that nothing was.
        panels = std::make_unique<RemotePanels>(*f.window, [this](const fs::path& path, bool, std::shared_ptr<const void>) {
            offered.push_back(path);
            return "/download/token";
        });
        // nothing played yet
        f.window->coordinates_player.set();
    }
    ~Panels() override
    {
        // The body of a destructor runs before the members go, so work the logbook still has
        // queued ends while the temporary folder exists.
        book.wait_idle();
    }
    helpers::DateTime begin() const { return *f.window->dc->date_begin; }
    // Puts the player's position there directly, with no playback started. The panels take their
    // channel from this position, so that is all most tests here need.
    void at(double khz, helpers::DateTime date) { f.window->coordinates_player.set(khz, date); }
    logbook_container::EntryPtr log(double khz, helpers::DateTime date, const std::string& station)
    {
        return stored_log::added(book, khz, date, station);
    }
    logbook_container::EntryPtr changed(const logbook_container::EntryPtr& stored,
                                        const std::function<void(log_entry::LogEntry&)>& change)
    {
        return stored_log::changed(book, stored, change);
    }
};

TEST_F(Panels, WithoutAChannelTheyAnswerEmptyAndRefuseWhatActsOnIt)
{
    // The locations value is not even a list, yet nothing is refused: without a channel there are
    // no stations to pick, and the answer is the empty one. With a channel a malformed list is
    // refused, as the next test shows.
    const Json database = panels->database_get({{"locations", 5}});
    EXPECT_FALSE(database.contains("khz"));
    EXPECT_EQ(database["database"], "");
    EXPECT_EQ(database["can_switch"], false);
    EXPECT_EQ(database["have_language"], false);
    EXPECT_EQ(database["station_space"], 7);
    EXPECT_EQ(database["stations"], Json::array());
    EXPECT_EQ(database["locations"].back(), "All");
    // The choices are the sorted locations with "All" put behind them, which accounts for the one
    // extra.
    EXPECT_EQ(database["locations"].size(), country_container::get_sorted_locations().size() + 1);
    EXPECT_EQ(panels->logbook_get({}), (Json{{"entries", Json::array()}, {"station_location_length", 14}}));
    EXPECT_EQ(panels->notes_get({}), (Json{{"entries", Json::array()}, {"can_add", false}}));
    const Json state = panels->state();
    EXPECT_TRUE(state.contains("database") && state.contains("logbook") && state.contains("tolerance_hz"));
    EXPECT_EQ(state["notes"], 0);
    EXPECT_FALSE(state.contains("exact_khz"));
    // Some of these calls would fail for other reasons too: no log has the id 1, and notes_delete
    // lacks its original. They still get the channel refusal, so the channel is checked before the
    // rest of the arguments.
    for (const auto& command : std::vector<std::function<Json()>>{
             [&] { return panels->database_next_source({{"khz", 1000}}); },
             [&] { return panels->logbook_set_player({{"khz", 1000}, {"id", 1}}); },
             [&] { return panels->notes_save({{"khz", 1000}, {"text", "x"}, {"date", 0}}); },
             [&] { return panels->notes_delete({{"khz", 1000}}); },
             [&] { return panels->notes_play({{"khz", 1000}, {"date", 0}}); }})
        EXPECT_EQ(refusal(command), OTHER_CHANNEL);
}

TEST_F(Panels, TheDatabasePanelForTheChannelAndItsLocations)
{
    at(1000, begin());
    const auto& sorted = country_container::get_sorted_locations();
    ASSERT_FALSE(sorted.empty());
    // The locations stored in the preferences and what the panel should report as the PC's choice
    // for them.
    struct Case {
        Json stored;
        Json pc;
    };
    // Names that are not known locations are dropped, and a choice left empty becomes "All". So
    // "Nowhere" alone gives "All", while "Nowhere", a real location and "All" give the last two in
    // their stored order.
    for (const Case& c : {Case{Json::array({"Nowhere"}), {"All"}}, Case{Json::array(), {"All"}},
                          Case{Json::array({"Nowhere", sorted.front(), "All"}), {sorted.front(), "All"}}}) {
        preferences::set_pref("gui", "flist_active_locations", c.stored);
        EXPECT_EQ(panels->database_get({})["pc_locations"], c.pc) << c.stored.dump();
    }
    // An empty list is a valid choice of locations, unlike a list with something other than text
    // in it further down.
    const Json answer = panels->database_get({{"locations", Json::array()}});
    EXPECT_EQ(answer["khz"], 1000);
    EXPECT_EQ(answer["database"], "MWLIST");
    // This channel has a single list, which is why database_next_source is refused below even
    // though the khz fits.
    EXPECT_EQ(answer["can_switch"], false);
    // no list set up: its notices, each told as a notice
    ASSERT_FALSE(answer["stations"].empty());
    for (const Json& notice : answer["stations"])
        EXPECT_EQ(notice["notice"], true) << notice.dump();
    // One element that is not text spoils the whole list; the valid name beside it is not used on
    // its own.
    EXPECT_EQ(refusal([&] { panels->database_get({{"locations", {"Europe", 5}}}); }),
              (R{"bad_args", "locations must be a list of location names"}));
    EXPECT_EQ(refusal([&] { panels->database_next_source({{"khz", 1000}}); }),
              (R{"unavailable", "there is no other list for this channel"}));

    // a shortwave channel steps through its lists: the revision moves, and the
    // callback of a panel that has gone does nothing
    at(6070, begin());
    preferences::set_pref("aoki", "url", "http://127.0.0.1:9/aoki.txt");  // offered, never fetched here
    const Json before = panels->state()["database"];
    // The channel is compared by value: 6070.5 is another channel, while 6070.0 in the next call
    // matches the 6070 the player is on, whether the number arrives as an integer or as a
    // fraction.
    EXPECT_EQ(refusal([&] { panels->database_next_source({{"khz", 6070.5}}); }), OTHER_CHANNEL);
    const Json stepped = panels->database_next_source({{"khz", 6070.0}});
    EXPECT_NE(stepped["database"], "");
    EXPECT_NE(panels->state()["database"], before);
    // Watches the counter without owning it. If anything registered with the window held a shared
    // pointer, the counter would outlive the panels and expired() would be false after the reset.
    std::weak_ptr<std::uint64_t> revision = panels->database_revision;
    panels.reset();
    EXPECT_TRUE(revision.expired());
}

// A log whose every text holds megabytes: the tablet's Logbook panel and
// Find in Logs answer its lines from the ends of its texts alone, each text
// its start as far as an answer carries one.
TEST_F(Panels, AHugeLogIsAnsweredFromTheEndsOfItsTextsAlone)
{
    at(1000, begin());
    // One letter, a space, 4 << 20 (4194304) more of the letter, then " end". The early space
    // gives each text a start that is easy to recognise, such as "s ssss".
    const auto huge = [](char letter) { return std::string(1, letter) + " " + std::string(4 << 20, letter) + " end"; };
    // The station and the five texts set here make six huge texts, about 24 MiB in one entry.
    changed(log(1000, begin(), huge('s')), [&](log_entry::LogEntry& e) {
        e.location = huge('l');
        e.details = huge('d');
        e.details2 = huge('p');
        e.language = huge('g');
        e.itu_country = huge('c');
    });
    remote_log::RemoteLog find_part(*f.window);
    // Find's answer once the logbook's reader has searched
    const auto found = [&](const Json& args) {
        std::optional<Json> replied;
        const remote_parts::Reply reply{[&](const Json& result) { replied = result; },
                                        [](const std::exception_ptr& failure) { std::rethrow_exception(failure); }};
        if (auto now = find_part.find(args, reply))
            return *now;
        // The two waits alternate because the search takes two sides: wait_idle lets the logbook's
        // reader finish, and an advance of zero gives the window's side its turn without moving
        // the time.
        while (!replied) {
            book.wait_idle();
            f.clock.advance(0);
        }
        return *replied;
    };
    const struct {
        const char* what;
        std::function<Json()> answer;
    } cases[] = {
        {"logbook.get", [&] { return panels->logbook_get({}); }},
        {"logbook.find", [&] { return found({{"frequencies", "1000"}}); }},
    };
    for (const auto& c : cases) {
        // The two counters run on for the whole process, so the test takes their difference around
        // the one call.
        const auto looked_at = [] { return user_text::detail::bytes_read() + user_text::detail::bytes_segmented(); };
        const std::size_t before = looked_at();
        const Json answer = c.answer();
        // The bound is 1 MiB, a quarter of a single text. Reading even one of the six from end to
        // end would go past it.
        EXPECT_LT(looked_at() - before, 1u << 20) << c.what;
        EXPECT_LT(answer.dump().size(), 16u * 1024) << c.what;
        ASSERT_EQ(answer["entries"].size(), 1u) << c.what;
        const Json& entry = answer["entries"][0];
        EXPECT_TRUE(entry["details"].get<std::string>().starts_with("d dddd")) << c.what;
        EXPECT_TRUE(entry["station"].get<std::string>().starts_with("s ssss")) << c.what;
        // The entry's whole texts are cut too: each stays within MOST_TEXT_BYTES, though it stands
        // for a text of megabytes.
        for (const Json& line : entry["whole"])
            EXPECT_LE(line.get<std::string>().size(), remote_text::MOST_TEXT_BYTES) << c.what;
        EXPECT_TRUE(entry["whole"][0].get<std::string>().starts_with("s ssss")) << c.what;
    }
}

TEST_F(Panels, TheLogbookPanelListsTheChannelsLogsAndHandsOutRecordings)
{
    at(1000, begin());
    const Json before = panels->state()["logbook"];
    // The exact frequency is stored as text. With a decimal point it reads as 1000.01 and replaces
    // the channel's 1000 in the listing; the "1000,01" below is not taken as a number, so that row
    // falls back to 1000.
    auto exact = changed(log(1000, begin(), "Radio Exact"), [](auto& e) { e.frequency_khz_exact = "1000.01"; });
    // A day before the recording starts: it is still listed for the channel, but with in_analysis
    // false, and it cannot be used to set the player.
    const auto outside = log(1000, begin() - std::chrono::hours(24), "Radio Before");
    changed(log(1000, begin() + seconds(1), "Radio Comma"), [](auto& e) { e.frequency_khz_exact = "1000,01"; });
    log(1010, begin(), "Radio Elsewhere");
    EXPECT_NE(panels->state()["logbook"], before);

    const Json listed = panels->logbook_get({});
    EXPECT_EQ(listed["khz"], 1000);
    std::vector<std::tuple<std::string, double, bool>> rows;
    for (const Json& e : listed["entries"])
        rows.emplace_back(e["station"], e["frequency"].get<double>(), e["in_analysis"].get<bool>());
    // The newest comes first: one second after the start, the start, then the day before. The log
    // on 1010 kHz is absent.
    EXPECT_EQ(rows, (std::vector<std::tuple<std::string, double, bool>>{
                        {"Radio Comma", 1000, true}, {"Radio Exact", 1000.01, true}, {"Radio Before", 1000, false}}));
    EXPECT_EQ(listed["entries"][1]["date"], remote_panels::_epoch_ms(begin()));
    // the line's columns, each user's text a cell of its own
    const Json& shown = listed["entries"][1];
    EXPECT_EQ(shown["lead"], helpers::get_formatted_frequency_string(1000, "1000.01"));
    EXPECT_EQ(shown["tail"], logbook_search::list_date(begin()) + "  " + std::string(5, ' '));
    EXPECT_EQ(shown["whole"], Json::array({"Radio Exact"}));
    EXPECT_FALSE(shown.contains("text"));
    EXPECT_EQ(listed["station_location_length"], 14);

    // The entry's id stays the same through the changes made below, so this one value keeps
    // addressing it while its recording is rewritten.
    const Json exact_id = *exact->id;
    // Three refusals for three stages: the player is on another channel, no log has the id, and
    // the log lies outside the time of the analysis. The second row uses the right channel so that
    // it gets past the first check.
    for (const auto& [given, expected] : std::vector<std::pair<Json, R>>{
             {{{"khz", 1010}, {"id", exact_id}}, OTHER_CHANNEL},
             {{{"khz", 1000}, {"id", 999999}}, {"unavailable", "the log is not there any more"}},
             {{{"khz", 1000}, {"id", *outside->id}}, {"unavailable", "the log is not in the analysis on show"}}}) {
        // A plain reference for the lambda to capture, since not every compiler lets a lambda
        // capture a structured binding.
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { panels->logbook_set_player(args); }), expected);
    }
    EXPECT_EQ(panels->logbook_set_player({{"khz", 1000.0}, {"id", exact_id}}), Json::object());
    EXPECT_EQ(f.window->coordinates_player.date(), begin());

    // recordings: only a file that lies in the recordings folder goes out
    const fs::path folder = osapi_directories::get_logbook_recordings_path();
    // The four bytes are no playable recording. They are enough because the decision here rests on
    // where the file lies.
    std::ofstream(folder / "kept.wav") << "RIFF";
    std::ofstream(fs::path(dir.path().toStdString()) / "secret.wav") << "RIFF";
    // The link itself lies in the folder while its target lies outside. It is refused like
    // "../secret.wav", so what counts is where the path finally leads.
    fs::create_symlink(fs::path(dir.path().toStdString()) / "secret.wav", folder / "link.wav");
    const auto not_in_folder = [](const std::string& name) {
        return R{"unavailable", "The recording " + name + " is not in the logbook_recordings folder"};
    };
    for (const auto& [recording, expected] : std::vector<std::pair<std::string, R>>{
             {"", {"unavailable", "the log has no recording"}},
             {"gone.wav", not_in_folder("gone.wav")},
             {"../secret.wav", not_in_folder("../secret.wav")},
             {"link.wav", not_in_folder("link.wav")}}) {
        exact = changed(exact, [&](auto& e) { e.recording = recording; });
        EXPECT_EQ(refusal([&] { panels->logbook_download_recording({{"id", exact_id}}); }), expected) << recording;
    }
    // An id given as text matches no log and is answered as one that has gone, not as a bad
    // argument.
    EXPECT_EQ(refusal([&] { panels->logbook_download_recording({{"id", "1"}}); }),
              (R{"unavailable", "the log is not there any more"}));
    exact = changed(exact, [](auto& e) { e.recording = "kept.wav"; });
    EXPECT_EQ(panels->logbook_download_recording({{"id", exact_id}}),
              (Json{{"url", "/download/token"}, {"name", "kept.wav"}}));
    // Exactly one path reached the callback. The refusals above therefore came before any file was
    // offered.
    EXPECT_EQ(offered, std::vector<fs::path>{folder / "kept.wav"});
    // Without a callback there is nobody to serve the file, so even the good recording is refused.
    RemotePanels without_server(*f.window);
    EXPECT_EQ(refusal([&] { without_server.logbook_download_recording({{"id", exact_id}}); }),
              (R{"unavailable", "downloads need the server"}));
}

TEST_F(Panels, NotesAreReadWrittenAndPlayedForThePlayersChannel)
{
    // Simply thirty seconds into the recording, which leaves room to play from shortly before a
    // note.
    const helpers::DateTime noon = begin() + seconds(30);
    at(1000, noon);
    const long long ms = remote_panels::_epoch_ms(noon);
    const auto revision = panels->state()["notes"];
    // stored out of order, one with a fraction of a millisecond
    EXPECT_EQ(panels->notes_save({{"khz", 1000}, {"text", "later"}, {"date", ms + 5000}}), Json::object());
    EXPECT_EQ(panels->notes_save({{"khz", 1000.0}, {"text", "first"}, {"date", ms + 0.4}}), Json::object());
    EXPECT_NE(panels->state()["notes"], revision);
    const Json listed = panels->notes_get({});
    // The listing is sorted by time and gives whole milliseconds: the note saved at ms + 0.4 shows
    // as ms and comes first, though it was stored second.
    EXPECT_EQ(listed, (Json{{"khz", 1000},
                            {"entries", {{{"date", ms}, {"text", "first"}}, {{"date", ms + 5000}, {"text", "later"}}}},
                            {"can_add", true}}));
    EXPECT_EQ((*panels->_notebook())[0].text, "later");  // the stored order stays

    // An original given as null is refused, while leaving it out means a new note. A given
    // original must match in both date and text: one millisecond more or "firsT" for "first"
    // counts as a note changed meanwhile.
    for (const auto& [given, expected] : std::vector<std::pair<Json, R>>{
             {{{"khz", 1000}, {"text", 5}, {"date", ms}}, {"bad_args", "text must be text"}},
             {{{"khz", 1000}, {"text", "x"}, {"date", true}}, {"bad_args", "a date is milliseconds since the epoch"}},
             {{{"khz", 1000}, {"text", "x"}, {"date", ms}, {"original", nullptr}},
              {"bad_args", "original must be the note as notes.get gave it"}},
             {{{"khz", 1000}, {"text", "x"}, {"date", ms}, {"original", {{"date", ms + 1}, {"text", "first"}}}},
              {"unavailable", "the note has been changed meanwhile; see notes.get"}},
             {{{"khz", 1000}, {"text", "x"}, {"date", ms}, {"original", {{"date", ms}, {"text", "firsT"}}}},
              {"unavailable", "the note has been changed meanwhile; see notes.get"}},
             {{{"khz", 999}, {"text", "x"}, {"date", ms}}, OTHER_CHANNEL}}) {
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { panels->notes_save(args); }), expected);
    }
    // the note found by its whole millisecond moves in time
    panels->notes_save({{"khz", 1000}, {"text", "moved"}, {"date", ms + 9000}, {"original", {{"date", ms}, {"text", "first"}}}});
    EXPECT_EQ(panels->notes_get({})["entries"].back(), (Json{{"date", ms + 9000}, {"text", "moved"}}));
    // Deleting needs the original, as there is no other way to tell which note is meant. The
    // channel fits here, so the missing original is what gets refused.
    EXPECT_EQ(refusal([&] { panels->notes_delete({{"khz", 1000}}); }),
              (R{"bad_args", "original must be the note as notes.get gave it"}));
    panels->notes_delete({{"khz", 1000}, {"original", {{"date", ms + 5000}, {"text", "later"}}}});
    EXPECT_EQ(panels->notes_get({})["entries"], (Json{{{"date", ms + 9000}, {"text", "moved"}}}));

    EXPECT_EQ(panels->notes_play({{"khz", 1000}, {"date", ms + 9000}}), Json::object());
    // Playback starts three seconds before the note: the note lies at noon + 9 s and the player at
    // noon + 6 s.
    EXPECT_EQ(f.window->coordinates_player.date(), noon + seconds(6));

    // Without the analysis data the panel answers as if there were no channel. The player is still
    // on 1000 kHz, so saving passes the channel check and is refused for the missing analysis.
    f.window->info_data.reset();
    EXPECT_EQ(panels->notes_get({}), (Json{{"entries", Json::array()}, {"can_add", false}}));
    EXPECT_EQ(refusal([&] { panels->notes_save({{"khz", 1000}, {"text", "x"}, {"date", ms}}); }),
              (R{"unavailable", "there is no analysis to take notes in"}));
}

TEST_F(Panels, TheExactCarrierShowsOnlyForACarrierHoldingDemodulatorOnItsChannel)
{
    at(1000, begin());
    auto& player = *f.window->player;
    // The pair holds the channel the carrier was measured on and the exact frequency found there.
    player.frequency_exact = std::pair{1000.0, 1000.012345};
    struct Case {
        const char* demodulator;
        double measured_on;
        Json exact;
    };
    // 1000.012345 is shown with four decimals, as 1000.0123. AM hides the value although the
    // measurement is there, and so does a measurement from 1010 kHz while the player is on 1000.
    for (const Case& c : {Case{"SAM", 1000, 1000.0123}, Case{"FSAM", 1000, 1000.0123}, Case{"AM", 1000, nullptr},
                          Case{"SAM", 1010, nullptr}}) {
        player.demodulator = c.demodulator;
        player.frequency_exact->first = c.measured_on;
        const Json state = panels->state();
        // A missing key is read as null, so one comparison covers both the shown and the hidden
        // value.
        EXPECT_EQ(state.contains("exact_khz") ? state["exact_khz"] : Json(nullptr), c.exact) << c.demodulator;
    }
}

} // namespace
