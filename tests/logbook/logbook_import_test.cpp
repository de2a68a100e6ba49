// Importing and synchronising another logbook file with its recordings: the
// merge by channel, date, station and QTH, the texts of every refusal and of
// the report, the backups, and a failed save that takes the merge back.
#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "file_size_limit.h"
#include "logbook/logbook_recordings.h"
#include "logbook_fixture.h"
#include "special_files.h"

#include <sys/stat.h>

#include <set>

namespace {

using namespace logbook_test;
using logbook_container::ImportStats;

// Every log made here shares its date, 999 kHz and the QTH "Home", so two of them match in the
// merge when their stations are equal, and `modified` then decides between duplicate and update.
// `extra` is raw JSON set before the closing brace, so it has to begin with a comma.
std::string log_json(const std::string& station, const std::string& modified = "2024-03-01 07:05",
                     const std::string& extra = "")
{
    return entry_json("2024-03-01 07:05", 999, station, R"(, "last_modified_date": ")" + modified + "\"" + extra);
}

// The first bytes of a WAV file, before what a test wants it to hold.
std::string wav(const std::string& bytes) { return std::string("RIFF\0\0\0\0WAVE", 12) + bytes; }

// No entries give "[]", a valid list without logs, which is what own({}) starts a store from.
std::string list_of(const std::vector<std::string>& entries)
{
    std::string text = "[";
    // The text is longer than its opening bracket from the second entry on, so a comma goes before
    // each entry but the first.
    for (const auto& e : entries)
        text += (text.size() > 1 ? ", " : "") + e;
    return text + "]";
}

// The base fixture's members are built before these, so HOME already points into the temporary
// folder when before_import is worked out. Among the members here the order counts too:
// other_folder has to come first, as the two paths after it are made from it.
class ImportTest : public LogbookTest {
protected:
    // another logbook in a folder of its own, with its recordings folder
    fs::path other_folder = home.path() / "other";
    fs::path other = other_folder / "logbook.json";
    fs::path other_recordings = other_folder / "logbook_recordings";
    fs::path own_recordings = home.path() / ".ostrela" / "logbook_recordings";
    fs::path before_import = osapi_directories::get_logbook_path("before_import");

    void SetUp() override
    {
        // This override hides the base's SetUp, which installs the notifier; without this call no
        // message would reach `messages` and the comparisons of report texts would fail.
        LogbookTest::SetUp();
        fs::create_directories(other_recordings);
    }
    // the own logbook with the given logs, read by a store
    std::unique_ptr<LogbookContainer> own(const std::vector<std::string>& entries)
    {
        // A stream creates no folders, so the logbook's folder has to be there before the write.
        // The file in turn has to be written before the store is made, because the store loads it
        // while being constructed.
        fs::create_directories(path.parent_path());
        write(path, list_of(entries));
        return std::make_unique<LogbookContainer>(path);
    }
};

// Two imports in a row: the first meets one held and one new log, the second a later version of a
// held log. Both reports are compared whole, so a line for a count of zero, such as duplicates or
// updates, would show up as a difference.
TEST_F(ImportTest, NewLogsAreAddedHeldOnesAreDuplicatesAndLaterVersionsReplaceThem)
{
    auto book = own({log_json("A"), log_json("C")});
    write(other, list_of({log_json("A"), log_json("B")}));
    // Taken before the import, as the backup must hold these very bytes and not the merged list.
    const std::string own_before = read(path);
    EXPECT_EQ(book->import_logbook(other, "import"),
              (ImportStats{.added_count = 1, .duplicate_count = 1}));
    EXPECT_EQ(messages, std::vector<std::string>{"Log Import Complete|Added 1 logs.\n1 duplicates were not imported."});
    // All three logs are on 999 kHz with the same date, so the order shows that an added log goes
    // behind the held ones of its channel: A and C stay in front, B follows.
    EXPECT_EQ(stations(listed(*book)), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(read(before_import), own_before);
    EXPECT_EQ(json_writer::load_file(path).size(), 3u);

    // A changed a minute later there, B and C as held here
    const long long id_a = *listed(*book)[0]->id;
    // The notifier only appends, so the first report has to go before the second is compared with
    // the whole vector.
    messages.clear();
    // A's 07:06 is later than the held 07:05 and counts as an update; B and C carry the same
    // minute as here and count as two duplicates.
    write(other, list_of({log_json("A", "2024-03-01 07:06", R"(, "details": "new")"), log_json("B"), log_json("C")}));
    EXPECT_EQ(book->import_logbook(other, "import"),
              (ImportStats{.duplicate_count = 2, .update_count = 1}));
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Log Import Complete|Added 0 logs.\n2 duplicates were not imported.\n1 logs were updated."});
    ASSERT_EQ(book->snapshot()->size(), 3u);
    EXPECT_EQ(listed(*book)[0]->details, "new");
    // An update takes over the other log's content but keeps the id of the held one, so whatever
    // refers to the log by its id still finds it.
    EXPECT_EQ(listed(*book)[0]->id, id_a);
    // The time of change comes from the imported log, not from the moment of the import; otherwise
    // the same file and this logbook would not agree on the next comparison.
    EXPECT_EQ(helpers::date_to_string_m(*listed(*book)[0]->last_modified_date), "2024-03-01 07:06");
}

// One held log meets five others that each differ from it in a chosen way, to show which
// differences make a new log and which are passed over.
TEST_F(ImportTest, OnlyTheFourKeyFieldsMatchAndOnlyALaterMinuteReplaces)
{
    auto book = own({log_json("A", "2024-03-01 08:00")});
    write(other, list_of({
                     // other details and exact frequency, the same minute: the held log stays
                     log_json("A", "2024-03-01 08:00", R"(, "details": "x", "frequency_khz_exact": "999.0100")"),
                     // another channel, another QTH, twice a new key: all added
                     R"({"date": "2024-03-01 07:05", "frequency_khz": 1000, "station": "A", "country": "D", "language": "", "qth": "Home"})",
                     R"({"date": "2024-03-01 07:05", "frequency_khz": 999, "station": "A", "country": "D", "language": "", "qth": "Away"})",
                     log_json("N"), log_json("N"),
                 }));
    // The four added are the one on 1000 kHz, the one with QTH "Away" and both N: logs of the same
    // file are not matched against each other. The third argument is the test mode, which leaves
    // out the report and the backup but still saves, hence five logs in the file below.
    EXPECT_EQ(book->import_logbook(other, "import", true), (ImportStats{.added_count = 4, .duplicate_count = 1}));
    EXPECT_TRUE(messages.empty()) << "no report in test mode";
    EXPECT_FALSE(fs::exists(before_import));
    EXPECT_EQ(listed(*book)[0]->details, "");
    EXPECT_EQ(json_writer::load_file(path).size(), 5u);
}

TEST_F(ImportTest, RefusalsChangeNothingAndSayWhy)
{
    auto book = own({log_json("A")});
    const std::string own_before = read(path);
    const fs::path missing = other_folder / "missing.json", folder = other_folder / "folder.json";
    fs::create_directory(folder);
    // Each pair is a file's content and the text its refusal gives. The byte positions count from
    // zero: "[" ends at byte 1, where a value was expected, and in the station's case the quote
    // opens at 63, "Caf" takes 64 to 66 and the first bad byte is at 67. In the last case three
    // good logs come before the one without a station, so a merge done log by log would leave B, C
    // and D behind.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"[", "Failed to read " + other.string() + "\nInvalid value. (at byte 1)"},
        {"\xff[]", "Failed to read " + other.string() + "\nInvalid value. (at byte 0)"},
        // a station name of Latin-1 bytes
        {"[{\"date\": \"2024-03-01 07:05\", \"frequency_khz\": 999, \"station\": \"Caf\xe9\xff\"}]",
         "Failed to read " + other.string() + "\nText that is not UTF-8 in a string (at byte 67)"},
        {"{\"date\": 1}", "Failed to read log entries: undefined error\n" + other.string() + " holds no list of logs"},
        {"null", "Failed to read log entries: undefined error\n" + other.string() + " holds no list of logs"},
        {list_of({log_json("B"), log_json("C"), log_json("D"), R"({"date": "2024-03-01 07:05", "frequency_khz": 999})"}),
         "Failed to read log entry index 3: station\nin " + other.string()},
    };
    // The mode is "sync" because that is the one that would also write the other file and its
    // backup; a refusal has to come before either backup is made. The store, the own file and the
    // message are checked after each call, so one refusal's effect can't hide behind the next.
    const auto refused = [&](const fs::path& file, const std::string& text) {
        messages.clear();
        EXPECT_EQ(book->import_logbook(file, "sync"), ImportStats{}) << text;
        EXPECT_EQ(messages, std::vector<std::string>{"Import failed|" + text});
        EXPECT_EQ(stations(listed(*book)), std::vector<std::string>{"A"});
        EXPECT_EQ(read(path), own_before);
        EXPECT_FALSE(fs::exists(before_import));
        EXPECT_FALSE(fs::exists(other_folder / "logbook_pre_merge.json"));
    };
    for (const auto& [content, text] : files) {
        write(other, content);
        refused(other, text);
        // Even a file that can't be read as a logbook keeps its bytes, though the mode asked for a
        // write to it.
        EXPECT_EQ(read(other), content);
    }
    refused(path, "Can not import own logbook.");
    refused(missing, "No read access for file\n" + missing.string());
    refused(folder, "Failed to open " + folder.string() + "\n" + folder.string() + " is a folder, not a regular file");
    // what is no plain file is refused at once, with its kind; a link is judged by what it leads to
    const special_files::Deadline deadline;
    const fs::path fifo = other_folder / "fifo.json", zero = other_folder / "zero.json",
                   text = other_folder / "notes.txt", named = other_folder / "named.json";
    special_files::make(special_files::Kind::fifo, fifo);
    special_files::make(special_files::Kind::endless_device, zero);
    // The content is a valid list of logs, so the only ground for refusing the link is the .txt
    // name it leads to; the link's own name ends in .json.
    write(text, list_of({log_json("T")}));
    fs::create_symlink(text, named);
    refused(fifo, "Failed to open " + fifo.string() + "\n" + fifo.string() + " is a FIFO, not a regular file");
    refused(zero, "Failed to open " + zero.string() + "\n" + zero.string() + " is a device, not a regular file");
    refused(named, named.string() + " leads to " + text.string() + ", which is not a logbook file (.json).");
}

// A name set among a message's words is isolated there: one of right-to-left
// letters, or one holding a direction control, reorders none of the words.
TEST_F(ImportTest, NamesInMessagesLeaveTheWordsAroundInOrder)
{
    auto book = own({log_json("A")});
    // Gives the refusal's text, or "opened" when nothing was thrown, so that a missing refusal
    // shows up as a plain difference of texts. An exception of another type passes through and
    // fails the test.
    const auto refusal = [](const auto& open) {
        try {
            open();
        } catch (const file_access::Refused& e) {
            return std::string(e.what());
        }
        return std::string("opened");
    };
    // each name, and what closes it in a message: the isolate its path is
    // set in (FSI U+2068 ... PDI U+2069), after a PDI for an isolate the
    // name opened (RLI U+2067) and left open
    const struct {
        // The second name also holds an override (U+202E), which needs no closing of its own: a
        // PDI that ends an isolate ends the overrides opened inside it too. So the name's one open
        // isolate takes one PDI and the surrounding one takes the second.
        std::string name, closing;
    } names[] = {
        {"\u0627\u0644\u0642\u0627\u0647\u0631\u0629", "\u2069"},
        {"a\u202eb\u2067c", "\u2069\u2069"},
    };
    for (const auto& [name, closing] : names) {
        // One name yields three refusals: a folder named like a logbook, a .wav whose content is
        // no recording, and a .json link that leads to that .wav. The last puts two paths into one
        // message.
        const fs::path folder = other_folder / (name + ".json"), text = other_folder / (name + ".wav"),
                       named = other_folder / (name + "-link.json");
        fs::create_directory(folder);
        write(text, "no sound");
        fs::create_symlink(text, named);
        const std::string& closes = closing;  // clang 14 captures no structured binding
        // The closing goes after the whole path, not after the name inside it, so an extension
        // such as ".json" stays within the isolate. The parameter hides the fixture's own `path`.
        const auto isolate = [&closes](const fs::path& path) { return "\u2068" + path.string() + closes; };
        const std::string in = isolate(folder);
        // the program's words, each message with what the name becomes in it
        const std::vector<std::pair<std::string, std::string>> cases = {
            {refusal([&] { file_access::open_regular(folder); }), in + " is a folder, not a regular file"},
            {refusal([&] { logbook_recordings::open_recording(text); }),
             isolate(text) + " does not hold a WAV, MP3 or FLAC recording."},
            {[&] {
                 // The fourth argument receives the reason for the refusal, which spares this test
                 // from taking the title off a notifier message.
                 std::string why;
                 book->import_logbook(named, "sync", false, &why);
                 return why;
             }(),
             isolate(named) + " leads to " + isolate(text) + ", which is not a logbook file (.json)."},
            {[&] {
                 // The path stands twice in this message, in the heading line and in the reason,
                 // and each occurrence has to be isolated by itself.
                 std::string why;
                 book->import_logbook(folder, "sync", false, &why);
                 return why;
             }(),
             "Failed to open " + in + "\n" + in + " is a folder, not a regular file"},
        };
        for (const auto& [message, expected] : cases)
            EXPECT_EQ(message, expected);
    }
}

// After a sync both files hold the same bytes, the own logs first and the added ones behind them.
// The other file's earlier content is kept under the name worked out by pre_merge_backup_path.
TEST_F(ImportTest, SyncWritesTheMergeBackAndKeepsTheOtherFileBesideIt)
{
    auto book = own({log_json("B")});
    const std::string other_before = list_of({log_json("A")});
    write(other, other_before);
    EXPECT_EQ(book->import_logbook(other, "sync"), (ImportStats{.added_count = 1}));
    EXPECT_EQ(read(other_folder / "logbook_pre_merge.json"), other_before);
    EXPECT_EQ(read(other), read(path));
    EXPECT_EQ(stations(listed(LogbookContainer(other))), (std::vector<std::string>{"B", "A"}));
    // the next sync of the unchanged pair finds only duplicates
    EXPECT_EQ(book->import_logbook(other, "sync"), (ImportStats{.duplicate_count = 2}));
    // any other mode never writes the other file
    write(other, other_before);
    // The mode is compared with regard to case, so "Sync" merges like an import. The other file
    // was set back to its single log first, as a write of the merged list would otherwise change
    // nothing and go unseen.
    book->import_logbook(other, "Sync");
    EXPECT_EQ(read(other), other_before);

    // The suffix goes before the last dot, so "a.b.json" becomes "a.b_pre_merge.json". Dots at the
    // start of a name begin no extension, so ".json" and "..json" get it at the end, while "x."
    // keeps its bare dot as the extension.
    for (const auto& [name, backup] : std::vector<std::pair<std::string, std::string>>{
             {"logbook.json", "logbook_pre_merge.json"}, {"a.b.json", "a.b_pre_merge.json"},
             {"noext", "noext_pre_merge"}, {".json", ".json_pre_merge"}, {"..json", "..json_pre_merge"},
             {"x.", "x_pre_merge."}})
        EXPECT_EQ(logbook_container::pre_merge_backup_path(fs::path("/d") / name), fs::path("/d") / backup) << name;
}

// The file is read in its folder, opened once; the sync writes there even
// when the link on its path leads elsewhere the moment the read ends, and
// the other folder's file of that name (a text never judged) stays as it is.
TEST_F(ImportTest, ASyncWritesInTheFolderItReadWhateverItsLinkLeadsToAfterTheRead)
{
    auto book = own({log_json("B")});
    const std::string other_before = list_of({log_json("A")});
    write(other, other_before);
    const fs::path elsewhere = home.path() / "elsewhere", link = home.path() / "linked";
    fs::create_directories(elsewhere);
    write(elsewhere / "logbook.json", "the user's notes");
    fs::create_directory_symlink(other_folder, link);
    // The hook runs between the read and the write of the sync and turns the link to the other
    // folder at that point. A write that followed the path again would replace the notes there.
    book->after_import_read = [&] {
        fs::remove(link);
        fs::create_directory_symlink(elsewhere, link);
    };
    EXPECT_EQ(book->import_logbook(link / "logbook.json", "sync"), (ImportStats{.added_count = 1}));
    EXPECT_EQ(read(other), read(path));
    EXPECT_EQ(read(other_folder / "logbook_pre_merge.json"), other_before);
    EXPECT_EQ(read(elsewhere / "logbook.json"), "the user's notes");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        left.insert(entry.path().filename().string());
    // Neither a pre-merge backup nor a temporary file may have turned up in the folder the link
    // leads to now.
    EXPECT_EQ(left, std::set<std::string>{"logbook.json"});
}

// The seven logs name a recording each, the duplicate A included. Found are four, counted by log:
// a.wav, held.wav and b.wav twice. Copied are two, a.wav and b.wav once, since held.wav exists
// already and the second b.wav is there by then.
TEST_F(ImportTest, RecordingsArePlainFileNamesCopiedOnceAndNeverOverwritten)
{
    const auto with_recording = [](const std::string& station, const std::string& name) {
        return log_json(station, "2024-03-01 07:05", R"(, "recording": )" + json_writer::dumps(name));
    };
    auto book = own({with_recording("A", "a.wav")});
    fs::create_directories(own_recordings);
    write(own_recordings / "held.wav", "mine");
    for (const char* name : {"a.wav", "held.wav", "b.wav"})
        write(other_recordings / name, wav(std::string("theirs ") + name));
    ::chmod((other_recordings / "b.wav").c_str(), 0640);
    // outside the recordings folder: never looked for
    write(other_folder / "x.wav", "outside");
    // The absolute path in log Y leads to this existing file, and "../x.wav" in log X to the one
    // written just before, so both are left uncounted for their names and not because nothing is
    // there.
    write(home.path() / "x.wav", "outside");
    write(other, list_of({with_recording("A", "a.wav"), with_recording("H", "held.wav"), with_recording("B", "b.wav"),
                          with_recording("B2", "b.wav"), with_recording("X", "../x.wav"),
                          with_recording("Y", home.path().string() + "/x.wav"), with_recording("M", "missing.wav")}));
    EXPECT_EQ(book->import_logbook(other, "import"),
              (ImportStats{.added_count = 6, .duplicate_count = 1, .recording_count_inlog = 7,
                           .recording_count_found = 4, .recording_count_copied = 2}));
    EXPECT_EQ(messages.back(), "Log Import Complete|Added 6 logs.\n1 duplicates were not imported.\n"
                               "Copied 2 of 4 associated recordings.");
    // a duplicate's missing recording is copied, a held name stays as it was
    EXPECT_EQ(read(own_recordings / "a.wav"), wav("theirs a.wav"));
    EXPECT_EQ(read(own_recordings / "held.wav"), "mine");
    EXPECT_EQ(read(own_recordings / "b.wav"), wav("theirs b.wav"));
    EXPECT_EQ(fs::status(own_recordings / "b.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // This is where "../x.wav" would have landed if it had been joined to the own recordings
    // folder.
    EXPECT_FALSE(fs::exists(own_recordings.parent_path() / "x.wav"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(own_recordings))
        ++files;
    EXPECT_EQ(files, 3u);
}

TEST_F(ImportTest, OnlyRecordingsThatAreFilesOfTheirFolderAreTakenTheRestIsToldWithTheReason)
{
    const special_files::Deadline deadline;
    auto book = own({});
    write(home.path() / "secret.txt", "password");
    // The link out.wav leads to content that would pass as a recording, so its refusal can only
    // come from its being a link.
    write(home.path() / "outside.wav", wav("outside"));
    write(other_recordings / "fake.wav", "plain text");
    write(other_recordings / "good.wav", wav("good"));
    fs::create_symlink(home.path() / "secret.txt", other_recordings / "evil.wav");
    fs::create_symlink(home.path() / "outside.wav", other_recordings / "out.wav");
    // Opening a FIFO for reading normally waits until a writer comes, so the import has to tell
    // its kind without such a wait.
    special_files::make(special_files::Kind::fifo, other_recordings / "pipe.wav");
    special_files::make(special_files::Kind::endless_device, other_recordings / "zero.wav");
    std::vector<std::string> logs;
    for (const char* name : {"fake.wav", "good.wav", "evil.wav", "out.wav", "pipe.wav", "zero.wav"})
        logs.push_back(log_json(name, "2024-03-01 07:05", R"(, "recording": ")" + std::string(name) + "\""));
    write(other, list_of(logs));
    const auto stats = book->import_logbook(other, "import");
    // What is left out with a reason doesn't count as found, nor as a failed copy; only good.wav
    // enters these numbers.
    EXPECT_EQ(stats.recording_count_found, 1);
    EXPECT_EQ(stats.recording_count_copied, 1);
    EXPECT_EQ(stats.recording_count_copyfail, 0);
    const auto in = [&](const char* name) { return (other_recordings / name).string(); };
    // The reasons come in the order of the logs. Here zero.wav is refused as a link, whereas the
    // logbook file itself is judged by what its link leads to.
    const std::vector<std::string> reasons{
        in("fake.wav") + " does not hold " + std::string(logbook_recordings::RECORDING_KIND) + ".",
        in("evil.wav") + " is a link, not a file of that folder.",
        in("out.wav") + " is a link, not a file of that folder.",
        in("pipe.wav") + " is a FIFO, not a regular file",
        in("zero.wav") + " is a link, not a file of that folder.",
    };
    EXPECT_EQ(stats.recordings_left_out, reasons);
    std::string report = "Log Import Complete|Added 6 logs.\nCopied 1 of 1 associated recordings.\n"
                         "Left out 5 associated recordings:";
    for (const auto& reason : reasons)
        report += "\n" + reason;
    EXPECT_EQ(messages.back(), report);
    EXPECT_EQ(read(own_recordings / "good.wav"), wav("good"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(own_recordings))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ImportTest, WithoutTheirFolderNothingIsCopiedAndAFailedCopyIsCounted)
{
    auto book = own({});
    const auto named = [](const std::string& station, const std::string& name) {
        return log_json(station, "2024-03-01 07:05", R"(, "recording": ")" + name + "\"");
    };
    // SetUp made this folder. With it gone the log still counts as naming a recording, but none is
    // found and the report has no line about recordings.
    fs::remove_all(other_recordings);
    write(other, list_of({named("A", "a.wav")}));
    EXPECT_EQ(book->import_logbook(other, "import"), (ImportStats{.added_count = 1, .recording_count_inlog = 1}));
    EXPECT_EQ(messages.back(), "Log Import Complete|Added 1 logs.");

    fs::create_directories(other_recordings);
    // 65536 bytes and the 12 of the head are well over the limit of 16384 set below, while the
    // logbook with its two logs stays under it.
    write(other_recordings / "b.wav", wav(std::string(1 << 16, 'b')));
    write(other, list_of({named("B", "b.wav")}));
    {
        // the logbook fits, the recording does not
        const FileSizeLimit full(1 << 14);
        EXPECT_EQ(book->import_logbook(other, "import"),
                  (ImportStats{.added_count = 1, .recording_count_inlog = 1, .recording_count_found = 1,
                               .recording_count_copyfail = 1}));
    }
    // The log stays added though its recording could not be copied: a failed copy is counted and
    // told, and does not take the merge back.
    EXPECT_EQ(messages.back(), "Log Import Complete|Added 1 logs.\nCopied 0 of 1 associated recordings.\n"
                               "Failed to copy 1 associated recordings.");
    EXPECT_FALSE(fs::exists(own_recordings / "b.wav"));
    // nor a half copy under another name
    EXPECT_TRUE(fs::is_empty(own_recordings));
}

TEST_F(ImportTest, AFailedSaveTakesTheMergeBackAndLeavesTheFiles)
{
    auto book = own({log_json("A")});
    fs::create_directories(other_recordings);
    write(other_recordings / "b.wav", wav("b"));
    write(other, list_of({log_json("A", "2024-03-01 07:09"), log_json("B", "2024-03-01 07:05", R"(, "recording": "b.wav")")}));
    const std::string own_before = read(path), other_before = read(other);
    // These are the store's own pointers, so the comparison after the failure asks for the very
    // same log objects and not merely equal ones.
    const auto list = listed(*book);
    const auto index = book->snapshot()->frequency_index();
    // A copy by value, since the pointers alone would not reveal a held log that the merge had
    // changed in place; A's 07:09 in the other file is what would show.
    const LogEntry a = *list[0];
    // the save after the merge (test mode: no backup save before it), then the one before it
    for (const bool test_mode : {true, false}) {
        messages.clear();
        {
            // No file may grow past one byte while this lives, so a save fails with the system's
            // "File too large". The block ends before the checks, and the limit with it.
            const FileSizeLimit full(1);
            EXPECT_EQ(book->import_logbook(other, "sync", test_mode), ImportStats{});
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Import failed|Failed to save " + path.string() + "\ncannot write " + path.string() +
                                   ": File too large");
        EXPECT_EQ(listed(*book), list);
        EXPECT_EQ(book->snapshot()->frequency_index(), index);
        EXPECT_EQ(listed(*book)[0]->last_modified_date, a.last_modified_date);
        EXPECT_EQ(read(path), own_before);
        EXPECT_EQ(read(other), other_before);
        // Recordings are copied only once the merged logbook is saved, so a failed save leaves
        // none behind that no log names.
        EXPECT_FALSE(fs::exists(own_recordings / "b.wav"));
    }
    // once it can be saved, the same import works
    EXPECT_EQ(book->import_logbook(other, "import"), (ImportStats{.added_count = 1, .update_count = 1,
                                                                  .recording_count_inlog = 1, .recording_count_found = 1,
                                                                  .recording_count_copied = 1}));
}

} // namespace
