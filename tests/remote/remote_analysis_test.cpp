// Loading and choosing an analysis for tablets over the real window, the
// folder listings of the tablet's browsers, and a tablet's Retry of a
// deletion that left something behind.
#include "parts_fixture.h"

#include "analysis/analysis_deletion.h"
#include "devices/sdr_devices.h"
#include "remote/remote_analysis.h"

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using parts_fixture::Json;
using parts_fixture::refusal;
using remote_analysis::RemoteAnalysis;
using R = std::pair<std::string, std::string>;

// The stream is a temporary, so the file is flushed and closed before the function returns and the
// next step can list it, link to it or remove it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The listing's answer text as its value.
Json listing(const Json& path, const dialog_file_browser::FileDetails& details,
             const std::vector<std::string>& patterns = {remote_analysis::ORL_PATTERN},
             std::optional<remote_file_choice::Purpose> purpose = std::nullopt)
{
    // The answer is text meant for sending, so it is parsed back here; text that does not parse
    // gives a null value instead of an exception.
    const auto value = remote_protocol::parse_json(remote_analysis::listing(path, details, patterns, {}, purpose));
    return value ? *value : Json();
}

// Keeps the order of the records, so a caller can check the listing's own sorting, or sort the
// names itself when only the set matters.
std::vector<std::string> names(const Json& records)
{
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record["name"]);
    return out;
}

TEST(RemoteListing, ListsFoldersByteOrderedAndLeavesOutWhatItCannotSend)
{
    QTemporaryDir tmp;
    const fs::path dir = fs::path(tmp.path().toStdString()) / "folder";
    for (const char* sub : {"b", "A", "C", ".hidden", "views.CvD"})
        fs::create_directories(dir / sub);
    fs::copy_file(window_frame_fixture::document(), dir / "good.orl");
    write(dir / "bad.orl", "not json");
    write(dir / "plain.ORL", R"({"file_list": []})");
    write(dir / "notes.txt", "x");
    // The byte 0xff occurs nowhere in valid UTF-8, so this name cannot be put into JSON text,
    // though it otherwise ends like a document.
    write(dir / "\xff.orl", "{}");

    const Json listed = listing(dir.string(), dialog_file_browser::filedetails_orl);
    EXPECT_EQ(listed["path"], dir.string());
    EXPECT_EQ(listed["parent"], dir.parent_path().string());
    EXPECT_FALSE(listed.contains("folders"));
    // In byte order the dot (0x2e) comes before the capitals and these before the small letters,
    // which puts C ahead of b. The folder views.CvD is left out, mixed-case extension and all.
    EXPECT_EQ(names(listed["dirs"]), (std::vector<std::string>{".hidden", "A", "C", "b"}));
    EXPECT_EQ(listed["dirs"][1]["path"], (dir / "A").string());
    ASSERT_EQ(listed["files"].size(), 3u);  // the name that is not UTF-8 is left out
    for (const auto& file : listed["files"]) {
        EXPECT_FALSE(file.contains("date"));
        EXPECT_EQ(file["path"], (dir / file["name"].get<std::string>()).string());
        if (file["name"] == "good.orl") {
            EXPECT_FALSE(file.contains("error"));
            EXPECT_NE(file["description"].get<std::string>().find(" .. "), std::string::npos);
        } else {
            // Parsing as JSON is not enough to be compatible: plain.ORL is well-formed and is
            // marked just like bad.orl, which is no JSON at all. Both stay in the listing, so the
            // user sees that the file is there.
            EXPECT_EQ(file["error"], true) << file["name"];
            EXPECT_EQ(file["description"], "Incompatible File");
        }
    }
    // a file, or a folder that is gone, lists the nearest folder above
    EXPECT_EQ(listing((dir / "notes.txt").string(), {})["path"], dir.string());
    // Two levels are missing here, so the climb has to go on past "gone" until it meets a folder
    // that exists.
    EXPECT_EQ(listing((dir / "gone" / "deeper").string(), {})["path"], dir.string());
    // A relative path is not made absolute: "." has the empty path as its parent. The empty path
    // is the exception and lists the current working folder under its full name.
    EXPECT_EQ(listing(".", {})["parent"], "");
    EXPECT_EQ(listing("", {})["path"], fs::current_path().string());
    // Qt cannot name the file that is not UTF-8 to remove it: the folder goes here
    fs::remove_all(dir);
}

// What a tablet may name of the PC's files for a log's recording, its
// resources and a logbook to merge: the files its listing of that purpose
// offers, judged when the command runs.
TEST(RemotePurposes, ACommandTakesWhatTheListingOffersAndNothingElse)
{
    using remote_file_choice::Purpose;
    QTemporaryDir tmp;
    const fs::path dir = fs::path(tmp.path().toStdString()) / "picks";
    const fs::path outside = fs::path(tmp.path().toStdString()) / "outside";
    fs::create_directories(dir / "notes");
    fs::create_directories(dir / "folder.wav");
    fs::create_directories(dir / "views.cvd");
    fs::create_directories(outside);
    for (const char* name : {"take.wav", "TAKE2.FLAC", "song.mp3", "notes.txt", ".hidden.wav", ".hidden",
                             "README", "club.json", ".club.json"})
        write(dir / name, "x");
    write(outside / "secret", "private");
    // These three links have names that fit a purpose but lead to a file without any extension, so
    // a check of the link's own name alone would let them through.
    fs::create_symlink(outside / "secret", dir / "secret.wav");
    fs::create_symlink(outside / "secret", dir / "secret.json");
    fs::create_symlink(outside / "secret", dir / "secret.txt");
    fs::create_symlink(dir / "take.wav", dir / "alias.wav");
    // Both ends of this link lie in the listed folder, yet it is refused as a recording: what
    // counts is the name of the target, not where it lies.
    fs::create_symlink(dir / "notes.txt", dir / "notes.wav");
    fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
    fs::create_symlink(dir / "notes", dir / "notes.link");
    // A refusal names the resolved target of a link, so the expected text needs the canonical path
    // too; the two would differ if the temporary folder were itself reached through a link.
    const std::string secret = fs::canonical(outside / "secret").string();
    const std::string notes_txt = fs::canonical(dir / "notes.txt").string();

    const auto p = [&](const char* name) { return (dir / name).string(); };
    const std::string recording = "a WAV, MP3 or FLAC recording.";
    const std::string resource = "a file whose name has an extension.";
    const std::string logbook = "a logbook file (.json).";
    // An empty third field means the name is accepted; otherwise code and message must match
    // exactly. A name of the wrong kind gives bad_args with "is not", a link to the wrong kind
    // gives bad_args with "leads to", and a fitting name with no usable file behind it gives
    // unavailable. For example, secret.json fits a logbook by its own name but leads to "secret",
    // so it gets the second answer, while dangling.wav gets the third.
    const struct {
        Purpose purpose;
        const char* name;
        std::optional<R> refused;
    } cases[] = {
        {Purpose::recording, "take.wav", {}},
        {Purpose::recording, "TAKE2.FLAC", {}},
        {Purpose::recording, "song.mp3", {}},
        {Purpose::recording, ".hidden.wav", {}},  // hidden names as the PC's browsers show them
        {Purpose::recording, "alias.wav", {}},
        {Purpose::recording, "notes.txt", R("bad_args", p("notes.txt") + " is not " + recording)},
        {Purpose::recording, ".hidden", R("bad_args", p(".hidden") + " is not " + recording)},
        {Purpose::recording, "secret.wav", R("bad_args", p("secret.wav") + " leads to " + secret + ", which is not " + recording)},
        {Purpose::recording, "notes.wav", R("bad_args", p("notes.wav") + " leads to " + notes_txt + ", which is not " + recording)},
        {Purpose::recording, "dangling.wav", R("unavailable", "File " + p("dangling.wav") + " was not found.")},
        {Purpose::recording, "gone.wav", R("unavailable", "File " + p("gone.wav") + " was not found.")},
        {Purpose::recording, "folder.wav", R("unavailable", "File " + p("folder.wav") + " was not found.")},
        {Purpose::resource, "notes.txt", {}},
        {Purpose::resource, "club.json", {}},
        {Purpose::resource, "notes", {}},  // a folder, as its listing shows folders
        {Purpose::resource, "notes.link", {}},
        {Purpose::resource, "README", R("bad_args", p("README") + " is not " + resource)},
        {Purpose::resource, ".hidden", {}},  // "*.*" matches it, as in the PC's resource browser
        {Purpose::resource, "secret.txt", R("bad_args", p("secret.txt") + " leads to " + secret + ", which is not " + resource)},
        {Purpose::resource, "views.cvd", R("unavailable", "File " + p("views.cvd") + " was not found.")},
        {Purpose::logbook, "club.json", {}},
        {Purpose::logbook, ".club.json", {}},
        {Purpose::logbook, "take.wav", R("bad_args", p("take.wav") + " is not " + logbook)},
        {Purpose::logbook, "secret.json", R("bad_args", p("secret.json") + " leads to " + secret + ", which is not " + logbook)},
    };
    for (const auto& c : cases) {
        const auto refused = remote_file_choice::unoffered(c.purpose, p(c.name));
        // Turning the refusal into an optional pair lets one comparison cover both outcomes,
        // accepted and refused.
        EXPECT_EQ(refused ? std::optional(R(refused->code, refused->message)) : std::nullopt, c.refused) << c.name;
    }
    // the listing of each purpose offers exactly the files its check takes
    for (const Purpose purpose : {Purpose::recording, Purpose::resource, Purpose::logbook}) {
        const Json listed = listing(dir.string(), {}, remote_file_choice::purpose_patterns(purpose), purpose);
        std::vector<std::string> offered;
        // Folders are skipped because the resource check accepts them, while the listing puts them
        // under dirs and not files. The test for a folder follows links, so notes.link is skipped
        // as well.
        for (const auto& entry : fs::directory_iterator(dir))
            if (!entry.is_directory() && !remote_file_choice::unoffered(purpose, entry.path().string()))
                offered.push_back(entry.path().filename().string());
        std::vector<std::string> shown = names(listed["files"]);
        // A directory iterator gives its entries in no set order, so both lists are sorted and
        // only their contents are compared.
        std::sort(offered.begin(), offered.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, offered) << static_cast<int>(purpose);
        const std::vector<std::string> dirs = names(listed["dirs"]);
        EXPECT_NE(std::find(dirs.begin(), dirs.end(), "notes.link"), dirs.end());
    }
    // judged again when asked: a file listed a moment ago and removed since
    fs::remove(dir / "take.wav");
    EXPECT_EQ(remote_file_choice::unoffered(Purpose::recording, p("take.wav"))->message,
              "File " + p("take.wav") + " was not found.");
    // The link alias.wav still exists and its name still fits, but its target has just been
    // removed, so it has turned from accepted into unavailable.
    EXPECT_EQ(remote_file_choice::unoffered(Purpose::recording, p("alias.wav"))->code, "unavailable");
}

// Starts each test with a window on its own copy of the document. The order of the members
// matters: root is made from dir and doc from root, and analysis comes after the window and the
// tiles it is given, so it is destroyed before them.
struct LoadAndChoice : testing::Test {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    fs::path doc = window_frame_fixture::copy_of_document(root / "first");
    window_frame_fixture::Frame f;
    parts_fixture::SyncTiles tiles;
    session_fakes::RecordingClient client;
    std::unique_ptr<RemoteAnalysis> analysis;

    LoadAndChoice()
    {
        window_frame_fixture::start_with(f, doc);
        analysis = std::make_unique<RemoteAnalysis>(*f.window);
        analysis->set_tiles(&tiles);
    }
    // The ack's result of the worker's answer to the last request.
    Json answered()
    {
        // Browse requests are answered by jobs that wait in the tile worker, so nothing has
        // reached the client until they are run. The last message taken is the one that counts; if
        // it has no "result" member, the whole message is returned.
        tiles.run();
        const auto sent = client.take();
        return sent.empty() ? Json() : sent.back().value("result", sent.back());
    }
};

TEST_F(LoadAndChoice, OpenRefusesWhatIsNoDocumentBeforeAskingAnything)
{
    fs::create_directories(root / "folder.orl");
    write(root / "a.orl.bak", "{}");
    // The name is judged before the disk is looked at: a.orl.bak exists and still gets bad_args,
    // while folder.orl passes as a name and is then unavailable because it is a folder. A missing
    // path and one that is not text get the same answer.
    const std::pair<Json, R> cases[] = {
        {Json::object(), {"bad_args", "path must be a .orl file"}},
        {{{"path", 5}}, {"bad_args", "path must be a .orl file"}},
        {{{"path", (root / "a.orl.bak").string()}}, {"bad_args", "path must be a .orl file"}},
        {{{"path", (root / "folder.orl").string()}},
         {"unavailable", "File " + (root / "folder.orl").string() + " was not found."}},
        {{{"path", (root / "gone.orl").string()}},
         {"unavailable", "File " + (root / "gone.orl").string() + " was not found."}},
    };
    for (const auto& [given, expected] : cases) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { analysis->open(args); }), expected) << args.dump();
    }
}

TEST_F(LoadAndChoice, OpenEndsTheSessionAndLoadsADocumentOfAnyLetterCase)
{
    const fs::path other = window_frame_fixture::copy_of_document(root / "second");
    const fs::path capitals = other.parent_path() / "X.ORL";
    fs::rename(other, capitals);
    EXPECT_EQ(analysis->open({{"path", capitals.string()}}), Json({{"loading", true}}));
    // The answer above comes before the load is finished, so the frames must run on. Waiting for
    // dc alone would not do, since the first document may already have set it; the path shows that
    // the new one has taken over.
    ASSERT_TRUE(f.run_until([&] { return f.window->csv_path == capitals.string() && f.window->dc; }));
}

TEST_F(LoadAndChoice, WhileLiveIsOnTheEndLiveQuestionIsAskedUntilAnsweredYes)
{
    f.window->live_enabled = true;
    const Json args = {{"path", doc.string()}};
    // Null stands for a request without end_live, as a tablet first sends it; an explicit false
    // must lead to the same question and not to a load.
    for (const Json& answer : {Json(), Json(false)}) {
        Json asked = args;
        if (!answer.is_null())
            asked["end_live"] = answer;
        const Json result = analysis->open(asked);
        EXPECT_EQ(result["loading"], false);
        EXPECT_EQ(result["ask"]["key"], "end_live");
        EXPECT_EQ(result["ask"]["title"], "End Live Session?");
        EXPECT_EQ(result["ask"]["choices"][1], Json({{"text", "End live session"}, {"value", true}}));
        // The first choice carries no value, so true is the one answer of the two that can be sent
        // back as end_live.
        EXPECT_FALSE(result["ask"]["choices"][0].contains("value"));
    }
    Json answered = args;
    answered["end_live"] = true;
    EXPECT_EQ(analysis->open(answered), Json({{"loading", true}}));
    EXPECT_FALSE(f.window->live_enabled);
}

TEST_F(LoadAndChoice, StateCarriesTheChoicesAndSelectTakesOnlyOneOfThem)
{
    const Json state = analysis->state(Json::object());
    EXPECT_EQ(state["channels"], *f.window->iq_channel_selection);
    ASSERT_FALSE(state["choices"].empty());
    const Json& first = state["choices"][0];
    EXPECT_EQ(analysis->select({{"name", first["name"]}, {"channels", first["channels"]}}), Json::object());
    // The name is a valid one, so this shows that name and channels must match the same choice
    // together.
    EXPECT_EQ(refusal([&] { analysis->select({{"name", first["name"]}, {"channels", "zz"}}); }),
              R("bad_args", "name and channels must be one of state.analysis.choices"));
    f.window->iq_channel_selection.reset();
    f.window->dc.reset();
    const Json empty = analysis->state(Json::object());
    EXPECT_FALSE(empty.contains("choices"));
    EXPECT_FALSE(empty.contains("channels"));
    // The very choice that was accepted above is now refused with unavailable instead of bad_args,
    // so the missing analysis is noticed before the arguments are compared with the choices.
    EXPECT_EQ(refusal([&] { analysis->select(first); }), R("unavailable", "There is no analysis to choose from."));
}

TEST_F(LoadAndChoice, BrowsersStartWhereThePcsDoAndCheckPathBeforePurpose)
{
    analysis->browse(client.client, 1, Json::object());
    EXPECT_EQ(answered()["path"], doc.parent_path().string());
    EXPECT_EQ(tiles.names.back(), "load.browse");

    // With no path given, the listing starts in the first of the shortcut folders, and not beside
    // the open document as the browser for analyses does.
    analysis->browse_files(client.client, 2, {{"purpose", "recording"}});
    const Json recordings = answered();
    ASSERT_EQ(recordings["folders"].size(), 2u);
    EXPECT_EQ(recordings["folders"][0]["title"], "Recordings");
    EXPECT_EQ(recordings["folders"][1]["title"], "Log Recordings");
    EXPECT_EQ(recordings["path"], recordings["folders"][0]["path"]);
    EXPECT_EQ(tiles.names.back(), "files.browse");

    // The first case has both arguments wrong and must complain of the path alone. In the third
    // the path is fine, so the missing purpose is reported, in the same words as an unknown one.
    const std::pair<Json, R> refused[] = {
        {{{"path", 3}, {"purpose", "nothing"}}, {"bad_args", "path must be a folder"}},
        {{{"purpose", "nothing"}}, {"bad_args", "purpose must be recording, resource, logbook or monitor"}},
        {{{"path", "/"}}, {"bad_args", "purpose must be recording, resource, logbook or monitor"}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { analysis->browse_files(client.client, 3, args); }), expected) << args.dump();
    }
    EXPECT_EQ(refusal([&] { analysis->browse(client.client, 4, {{"path", 1}}); }),
              R("bad_args", "path must be a folder"));
}

TEST_F(LoadAndChoice, TheMonitorBrowserMarksFileMonitorsStoredRecording)
{
    fs::path recording;
    // The copied document has its recording beside it, and any .wav found there serves; the
    // assertion below stops the test if there is none.
    for (const auto& e : fs::directory_iterator(doc.parent_path()))
        if (e.path().extension() == ".wav")
            recording = e.path();
    ASSERT_FALSE(recording.empty());
    auto settings = sdr_devices::get_settings("FILE_MONITOR");
    settings["monitor_path"] = "  " + recording.string() + " ";  // cleaned as the page cleans it
    // The settings must be saved before the request, since the browser takes the chosen recording
    // from what is stored.
    sdr_devices::save_settings("FILE_MONITOR", settings);

    analysis->browse_files(client.client, 1, {{"purpose", "monitor"}});
    const Json listed = answered();
    EXPECT_EQ(listed["path"], doc.parent_path().string());
    EXPECT_EQ(listed["chosen"], recording.string());
    // with a path of its own, nothing is chosen
    analysis->browse_files(client.client, 2, {{"purpose", "monitor"}, {"path", doc.parent_path().string()}});
    EXPECT_FALSE(answered().contains("chosen"));
}

TEST_F(LoadAndChoice, ARetryTriesOnlyAPlanStillKept)
{
    // a folder in the place of a file never goes
    const fs::path stuck = root / "stuck";
    // The inner folder keeps "stuck" from being empty; an empty folder can be removed by the same
    // call that removes a file, and the deletion would then succeed.
    fs::create_directories(stuck / "inside");
    analysis_deletion::DeletionPlan plan((root / "gone.orl").string());
    plan.analysis_files = {stuck.string()};
    std::vector<bool> incomplete;
    // Called once for each deletion that is carried out, so the length of the list also shows that
    // a refused retry ran nothing: the first deletion and the accepted retry make two entries, and
    // the deletion further down makes the third.
    const auto on_done = [&](const analysis_deletion::DeletionResult& result) { incomplete.push_back(result.incomplete()); };

    EXPECT_FALSE(f.window->retry_delete_analysis(plan, on_done));  // nothing kept yet
    f.window->_delete_analysis_files(plan, 1, on_done);
    EXPECT_EQ(f.front(), nullptr);  // the tablet is told, the PC asks nothing
    EXPECT_TRUE(f.window->retry_delete_analysis(plan, on_done));
    EXPECT_EQ(incomplete, (std::vector<bool>{true, true}));
    // One second past the limit on the manual clock is enough for the kept plan to lapse, though
    // the files it names are still there.
    f.clock.advance(f.window->KEPT_DELETION_SECONDS + 1);
    EXPECT_FALSE(f.window->retry_delete_analysis(plan, on_done));

    // Deleting again keeps the plan anew, so the refusal at the end is owed to the load in between
    // and not to the earlier lapse.
    f.window->_delete_analysis_files(plan, 1, on_done);
    EXPECT_EQ(analysis->open({{"path", doc.string()}}), Json({{"loading", true}}));
    f.clock.advance(0.2);  // the load has begun
    ASSERT_TRUE(f.run_until([&] { return f.window->dc != nullptr && f.front() == nullptr; }));
    EXPECT_FALSE(f.window->retry_delete_analysis(plan, on_done));
    EXPECT_EQ(incomplete.size(), 3u);
}

} // namespace
