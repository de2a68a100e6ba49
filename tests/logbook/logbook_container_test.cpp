// The logbook file: loading, safe saving with backups, damaged files moved
// aside, outside changes noticed, ids kept; queries and edits.
#include "base/temporary_files.h"
#include "base/version.h"
#include "file_size_limit.h"
#include "logbook_fixture.h"
#include "special_files.h"

#include <functional>

namespace {

using namespace logbook_test;

TEST_F(LogbookTest, NoFileIsAnEmptyLogbookAndTheFirstLogMakesOneWithoutBackup)
{
    LogbookContainer book(path);
    EXPECT_EQ(book.get_load_state(), std::make_pair(true, std::string()));
    EXPECT_FALSE(book.file_signature());
    book.add_log_entry(*make(999, "2024-03-01 07:05", "NHK"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(backup));
    for (const auto& left : fs::directory_iterator(path.parent_path()))
        EXPECT_FALSE(temporary_files::is_temporary_name(left.path().filename().string())) << left.path();
    EXPECT_EQ(book.file_signature(), LogbookContainer::_get_data_signature(read(path)));
}

TEST_F(LogbookTest, RoundTripKeepsEveryEntryInDateOrderOnOneLine)
{
    {
        LogbookContainer book(path);
        book.add_log_entry(*make(1500, "2024-03-02 10:00", "Late"));
        book.add_log_entry(*make(153, "2024-03-01 10:00", "Early"));
        book.add_log_entry(*make(162, "2024-03-01 10:00", "Same minute"));
    }
    const std::string text = read(path);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("Early"), text.find("Same minute"));
    EXPECT_LT(text.find("Same minute"), text.find("Late"));
    LogbookContainer again(path);
    EXPECT_EQ(stations(listed(again)), (std::vector<std::string>{"Early", "Same minute", "Late"}));
    EXPECT_EQ(listed(again)[0]->id, 1);
    again.save_log_list();
    EXPECT_EQ(read(path), text);
    EXPECT_EQ(read(backup), text);
}

TEST_F(LogbookTest, ASaveKeepsTheOldFileAsBackupAndAnImportItsOwn)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    const std::string first = read(path);
    book.add_log_entry(*make(999, "2024-03-01 07:06", "B"));
    EXPECT_EQ(read(backup), first);
    const std::string second = read(path);
    book.save_log_list("before_import");
    EXPECT_EQ(read(osapi_directories::get_logbook_path("before_import")), second);
    EXPECT_EQ(read(backup), first);
}

TEST_F(LogbookTest, AFailedWriteLeavesFileBackupAndStateAsTheyWere)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    book.add_log_entry(*make(999, "2024-03-01 07:06", "B"));
    const std::string file = read(path), old_backup = read(backup);
    const auto signature = book.file_signature();
    // a disk that takes no more
    {
        const FileSizeLimit full(1);
        EXPECT_THROW(book.add_log_entry(*make(999, "2024-03-01 07:07", "C")), std::system_error);
    }
    EXPECT_EQ(read(path), file);
    EXPECT_EQ(read(backup), old_backup);
    EXPECT_EQ(book.file_signature(), signature);
    EXPECT_EQ(stations(listed(book)), (std::vector<std::string>{"A", "B"}));
}

// The boxes of a file that is no logbook, moved aside to `aside`.
std::vector<std::string> moved_aside(const fs::path& file, const fs::path& aside)
{
    return {"Error|Can not read corrupted file\n" + file.string() + "\nCreating backup.",
            "Log Loader Error|Corrupt file stored as\n" + aside.string() + "\nZip and send it to " +
                std::string(version::maker_email) + " for recovery."};
}

// A file that is no logbook is moved aside at the load, told in the boxes of
// a corrupt file; the first save then writes a new one (no backup of it).
TEST_F(LogbookTest, ADamagedFileIsMovedAsideAtTheLoadAndToldSo)
{
    const fs::path first = path.parent_path() / "logbook_corrupted1.json";
    for (const std::string& bad : {std::string(), std::string("[{"), std::string("\xEF\xBB\xBF[]"),
                                  std::string("{\"a\": 1}"), std::string("[\"\xff\"]"), std::string("5")}) {
        fs::remove(first);
        write(path, bad);
        messages.clear();
        LogbookContainer book(path);
        EXPECT_EQ(book.get_load_state(), std::make_pair(false, "Failed to read " + path.string()));
        EXPECT_TRUE(book.snapshot()->empty());
        EXPECT_EQ(messages, moved_aside(path, first));
        EXPECT_EQ(read(first), bad);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
        EXPECT_EQ(messages.size(), 2u);
        EXPECT_EQ(read(first), bad);
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_EQ(listed(LogbookContainer(path)).size(), 1u);
        fs::remove(path);
    }
    // the first free number is taken, a folder there passed over; a copy is never overwritten
    fs::create_directory(path.parent_path() / "logbook_corrupted2.json");
    write(path, "x");
    messages.clear();
    LogbookContainer book(path);
    EXPECT_EQ(messages, moved_aside(path, path.parent_path() / "logbook_corrupted3.json"));
    EXPECT_EQ(read(first), "5");
    EXPECT_TRUE(fs::is_directory(path.parent_path() / "logbook_corrupted2.json"));
    EXPECT_EQ(read(path.parent_path() / "logbook_corrupted3.json"), "x");
}

// A move aside that fails is told with the advice; the file stays, and no
// save writes over it.
TEST_F(LogbookTest, ADamagedFileThatCannotBeMovedIsToldAndNeverSavedOver)
{
    // a name the aside name is too long for
    const fs::path file = path.parent_path() / (std::string(250, 'l') + ".json");
    const fs::path aside = path.parent_path() / (std::string(250, 'l') + "_corrupted1.json");
    fs::create_directories(path.parent_path());
    write(file, "[{");
    LogbookContainer book(file);
    EXPECT_EQ(book.get_load_state(), std::make_pair(false, "Failed to read " + file.string()));
    EXPECT_EQ(messages, (std::vector<std::string>{"Error|Can not read corrupted file\n" + file.string() +
                                                      "\nCreating backup.",
                                                  "Error|Creating backup\n" + aside.string() +
                                                      " failed.\nCheck free disk space and access rights."}));
    EXPECT_EQ(read(file), "[{");
    EXPECT_THROW(book.add_log_entry(*make(999, "2024-03-01 07:05", "A")), std::system_error);
    EXPECT_EQ(read(file), "[{");
    EXPECT_TRUE(book.snapshot()->empty());
}

// A name that is no regular file (a folder, a FIFO, a link to a device or a
// folder) is never waited on nor read from: it is no logbook, told and moved
// aside at the load as it is (a link stays a link), and the first save
// makes a new logbook in its place.
TEST_F(LogbookTest, ANameThatIsNoRegularFileIsToldAndMovedAside)
{
    const special_files::Deadline deadline;
    const fs::path first = path.parent_path() / "logbook_corrupted1.json";
    std::vector<std::pair<const char*, std::function<void()>>> kinds = {{"a folder", [&] { fs::create_directory(path); }}};
    for (const auto kind : special_files::every_kind())
        kinds.emplace_back(special_files::name_of(kind), [this, kind] { special_files::make(kind, path); });
    for (const auto& [name, make_it] : kinds) {
        SCOPED_TRACE(name);
        fs::create_directories(path.parent_path());
        make_it();
        const auto type = fs::symlink_status(path).type();
        messages.clear();
        LogbookContainer book(path);
        EXPECT_EQ(book.get_load_state(), std::make_pair(false, "Failed to read " + path.string()));
        EXPECT_TRUE(book.snapshot()->empty());
        EXPECT_EQ(messages, moved_aside(path, first));
        EXPECT_EQ(fs::symlink_status(first).type(), type);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
        EXPECT_EQ(listed(LogbookContainer(path)).size(), 1u);
        EXPECT_EQ(fs::symlink_status(first).type(), type);
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
            EXPECT_FALSE(temporary_files::is_temporary_name(entry.path().filename().string())) << entry.path();
        fs::remove_all(path);
        fs::remove_all(first);
    }
}

// What stands at the logbook's name by the time of a save and is no file
// of the program's is never replaced: the save fails and says what is there.
TEST_F(LogbookTest, ASaveNeverReplacesANameThatIsNoRegularFile)
{
    const special_files::Deadline deadline;
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    fs::remove(path);
    special_files::make(special_files::Kind::fifo, path);
    try {
        book.save_log_list();
        ADD_FAILURE() << "the FIFO was replaced";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + " is a FIFO, not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
}

TEST_F(LogbookTest, AnUnreadableEntryKeepsTheEntriesBeforeItAndTheWholeFile)
{
    const std::string text = "[" + entry_json("2024-03-01 07:05", 999, "A") + ", "
                             + R"({"date": "2024-03-01 07:06", "frequency_khz": 999, "station": "B", "country": "D", "language": "x"})"
                             + "]";
    write(path, text);
    LogbookContainer book(path);
    EXPECT_EQ(book.get_load_state(), std::make_pair(false, std::string("Failed to read log entry index 1: qth")));
    EXPECT_EQ(messages, std::vector<std::string>{"Log Loader Error|Failed to read log entry index 1: qth"});
    ASSERT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(listed(book)[0]->id, 1);
    // the next save keeps the file it could not read whole under a name of its own
    book.add_log_entry(*make(153, "2024-03-01 08:00", "C"));
    EXPECT_EQ(read(path.parent_path() / "logbook_corrupted1.json"), text);
    LogbookContainer again(path);
    EXPECT_EQ(stations(listed(again)), (std::vector<std::string>{"C", "A"}));
    EXPECT_TRUE(again.get_load_state().first);
}

// Python's reader takes 1e400 as infinity: a member of that kind is no damage.
TEST_F(LogbookTest, ANumberPastTheDoubleRangeLeavesTheFileReadable)
{
    write(path, "[" + entry_json("2024-03-01 07:05", 999, "A", R"(, "x": 1e400, "y": 0E+400)") + "]");
    LogbookContainer book(path);
    EXPECT_EQ(book.get_load_state(), std::make_pair(true, std::string()));
    EXPECT_EQ(stations(listed(book)), std::vector<std::string>{"A"});
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(path.parent_path() / "logbook_corrupted1.json"));
}

// Python writes a lone surrogate as such an escape: the field holds U+FFFD,
// the log that held it is named once, and every log stays.
TEST_F(LogbookTest, ALoneSurrogateIsReadAsAReplacementCharacterAndTheLogNamed)
{
    write(path, "[" + entry_json("2024-03-01 07:05", 999, "A") + ", "
                    + entry_json("2024-03-02 21:30", 1593, "B", R"(, "details": "x\ud800y", "details2": "\udc00")")
                    + "]");
    LogbookContainer book(path);
    EXPECT_EQ(book.get_load_state(), std::make_pair(true, std::string()));
    ASSERT_EQ(stations(listed(book)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(listed(book)[1]->details, "x\uFFFDy");
    EXPECT_EQ(listed(book)[1]->details2, "\uFFFD");
    EXPECT_EQ(messages, std::vector<std::string>{"Log Loader Warning|" + path.string()
                                                 + "\nholds text that is no Unicode (a lone surrogate escape), read as "
                                                   "\u201C\uFFFD\u201D in 1 log:\n1593 kHz  2024-03-02 21:30  B"});
    EXPECT_FALSE(fs::exists(path.parent_path() / "logbook_corrupted1.json"));
    // what was read is written, and read again without a word
    book.add_log_entry(*make(153, "2024-03-01 08:00", "C"));
    EXPECT_NE(read(path).find(R"("details": "x\ufffdy")"), std::string::npos);
    messages.clear();
    EXPECT_EQ(listed(LogbookContainer(path)).size(), 3u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LogbookTest, AnOutsideChangeIsReadBeforeTheNextEditAndKeepsTheIdsOfUnchangedEntries)
{
    write(path, "[" + entry_json("2024-03-01 07:05", 999, "A") + ", " + entry_json("2024-03-01 07:06", 999, "B") + ", "
                    + entry_json("2024-03-01 07:07", 999, "Twin") + ", " + entry_json("2024-03-01 07:07", 999, "Twin") + "]");
    LogbookContainer book(path);
    EXPECT_FALSE(book.reload_if_changed());
    ASSERT_EQ(book.snapshot()->size(), 4u);
    // another program: A gets details, B another station, one more entry
    write(path, "[" + entry_json("2024-03-01 07:05", 999, "A", R"(, "details": "new")") + ", "
                    + entry_json("2024-03-01 07:06", 999, "B2") + ", " + entry_json("2024-03-01 07:07", 999, "Twin")
                    + ", " + entry_json("2024-03-01 07:07", 999, "Twin") + ", "
                    + entry_json("2024-03-01 07:08", 999, "New") + "]");
    LogEntry edited = *listed(book)[0];
    edited.details = "mine";
    EXPECT_TRUE(book.update_log_entry(edited));
    std::map<std::string, std::vector<long long>> ids;
    for (const auto& e : listed(book))
        ids[e->station].push_back(*e->id);
    EXPECT_EQ(ids["A"], std::vector<long long>{1});
    EXPECT_EQ(ids["Twin"], (std::vector<long long>{3, 4}));
    EXPECT_GT(ids["B2"][0], 4);
    EXPECT_GT(ids["New"][0], 4);
    EXPECT_EQ(book.snapshot()->size(), 5u);
    EXPECT_NE(read(path).find("mine"), std::string::npos);
    // an editor still holding B's old number no longer finds it
    auto stale = make(999, "2024-03-01 07:06", "B");
    stale->id = 2;
    EXPECT_THROW(book.update_log_entry(*stale), std::runtime_error);
}

TEST_F(LogbookTest, AFileDeletedOutsideIsAnEmptyLogbookAtTheNextCheck)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    fs::remove(path);
    EXPECT_TRUE(book.reload_if_changed());
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_FALSE(book.reload_if_changed());
}

TEST_F(LogbookTest, AFailedReloadKeepsTheLogbookAndTheChangedFile)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    const std::string outside = "[" + entry_json("2024-03-01 07:05", 999, "A") + ", {\"date\": 1}]";
    write(path, outside);
    messages.clear();
    EXPECT_FALSE(book.reload_if_changed());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(stations(listed(book)), std::vector<std::string>{"A"});
    EXPECT_FALSE(book.reload_if_changed());  // the same file is not read again
    EXPECT_EQ(messages.size(), 1u);
    book.add_log_entry(*make(999, "2024-03-01 07:06", "B"));
    EXPECT_EQ(read(path.parent_path() / "logbook_corrupted1.json"), outside);
}

TEST_F(LogbookTest, TheIndexHoldsOneRunPerChannel)
{
    EXPECT_TRUE(Snapshot().frequency_index().empty());
    std::vector<EntryPtr> list;
    for (const double khz : {171.0, 153.0, 162.0, 153.0})
        list.push_back(make(khz, "2024-03-01 07:05", std::to_string(khz)));
    const Snapshot logbook(list);
    using Run = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(logbook.frequency_index(), (std::map<double, Run>{{153, {0, 2}}, {162, {2, 3}}, {171, {3, 4}}}));
    // stable: the channel's logs in the order given
    EXPECT_EQ(logbook.entries()[0], list[1]);
    EXPECT_EQ(logbook.entries()[1], list[3]);
}

TEST_F(LogbookTest, QueriesByChannelAndByRangeAnswerNewestFirst)
{
    LogbookContainer book(path);
    EXPECT_TRUE(book.snapshot()->for_frequency(1500).empty());
    EXPECT_TRUE(book.snapshot()->between(0, 1e9).empty());
    auto exact = make(1500, "2024-03-01 07:05", "Exact");
    exact->frequency_khz_exact = "1500.4";
    book.add_log_entry(*exact);
    book.add_log_entry(*make(1500, "2024-03-02 07:05", "Newer"));
    book.add_log_entry(*make(1500, "2024-03-01 07:05", "Same date"));
    book.add_log_entry(*make(162, "2024-03-01 07:05", "Other"));
    EXPECT_EQ(stations(book.snapshot()->for_frequency(1500)),
              (std::vector<std::string>{"Newer", "Exact", "Same date"}));
    EXPECT_EQ(stations(book.snapshot()->for_frequency(162)), std::vector<std::string>{"Other"});
    EXPECT_TRUE(book.snapshot()->for_frequency(1501).empty());
    EXPECT_EQ(stations(book.snapshot()->between(1500.4, 1500.4)), std::vector<std::string>{"Exact"});
    EXPECT_EQ(stations(book.snapshot()->between(1500, 1500.3)), (std::vector<std::string>{"Newer", "Same date"}));
    EXPECT_TRUE(book.snapshot()->between(2000, 100).empty());
    // an exact text that is no number (a file written elsewhere) counts as the channel
    auto odd = make(162, "2024-03-01 07:05", "Odd");
    odd->frequency_khz_exact = "about 162";
    EXPECT_EQ(logbook_container::entry_khz(*odd), 162);
    // the records handed out are the logbook's own
    EXPECT_EQ(book.snapshot()->for_frequency(162)[0].get(), listed(book)[0].get());
}

TEST_F(LogbookTest, EditsFindTheirEntryByIdAlone)
{
    LogbookContainer book(path);
    const auto a = book.add_log_entry(*make(153, "2024-03-01 07:05", "A"));
    const long long first_id = *a->id;
    EXPECT_NE(*book.add_log_entry(*a)->id, first_id);  // the same record again: a new id
    const auto copy = book.add_log_entry(*make(153, "2024-03-01 07:05", "A"));
    EXPECT_EQ(book.snapshot()->size(), 3u);

    LogEntry moved = *copy;
    moved.frequency_khz = 171;
    EXPECT_TRUE(book.update_log_entry(moved));
    EXPECT_EQ(book.snapshot()->frequency_index().at(153), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(book.snapshot()->frequency_index().at(171), (std::pair<std::size_t, std::size_t>{2, 3}));

    const std::string file = read(path);
    auto stranger = make(999, "2024-03-01 07:05", "X");
    stranger->id = 1000;
    EXPECT_THROW(
        {
            try {
                book.update_log_entry(*stranger);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "No matching log entry was found for replacement");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(stranger->last_modified_date, stranger->date);  // the record handed in stays as it was
    EXPECT_EQ(read(path), file);

    EXPECT_TRUE(book.delete_log_entry(*moved.id));
    EXPECT_EQ(book.snapshot()->size(), 2u);
    EXPECT_THROW(book.delete_log_entry(*moved.id), std::runtime_error);

    // deleted outside: an update adds it again, a delete answers false
    const auto kept = listed(book)[0];
    write(path, "[]");
    EXPECT_TRUE(book.update_log_entry(*kept));
    EXPECT_EQ(book.snapshot()->size(), 1u);
    write(path, "[]");
    const std::string emptied = read(path);
    EXPECT_FALSE(book.delete_log_entry(*kept->id));
    EXPECT_EQ(read(path), emptied);
}

TEST_F(LogbookTest, EditsRefuseAChannelTheFileCouldNotHold)
{
    LogbookContainer book(path);
    EXPECT_THROW(book.add_log_entry(*make(std::nan(""), "2024-03-01 07:05", "A")), std::invalid_argument);
    EXPECT_THROW(book.add_log_entry(*make(1e308, "2024-03-01 07:05", "A")), std::invalid_argument);
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LogbookTest, RecordingsInUseAreCounted)
{
    LogbookContainer book(path);
    EXPECT_EQ(book.snapshot()->recording_in_usage_count("a.wav"), 0);
    auto e = make(153, "2024-03-01 07:05", "A");
    e->recording = "a.wav";
    book.add_log_entry(*e);
    book.add_log_entry(*e);
    EXPECT_EQ(book.snapshot()->recording_in_usage_count("a.wav"), 2);
    EXPECT_EQ(book.snapshot()->recording_in_usage_count("A.wav"), 0);
}

} // namespace

namespace {

TEST_F(LogbookTest, AnAddThatCannotBeSavedUnderAFileIsTakenBackAndStoredOnceLater)
{
    // the logbook's folder is a file: every write fails with ENOTDIR
    const fs::path folder = home.path() / "book";
    write(folder, "not a folder");
    LogbookContainer book(folder / "logbook.json");
    auto entry = make(999, "2024-03-01 07:05", "NHK");
    const LogEntry as_given = *entry;
    try {
        book.add_log_entry(*entry);
        FAIL() << "the save cannot work";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::not_a_directory);
    }
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_TRUE(book.snapshot()->frequency_index().empty());
    EXPECT_FALSE(entry->id);
    EXPECT_EQ(entry->last_modified_date, as_given.last_modified_date);
    EXPECT_EQ(read(folder), "not a folder");

    fs::remove(folder);
    fs::create_directory(folder);
    book.add_log_entry(*entry);
    EXPECT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(json_writer::load_file(folder / "logbook.json").size(), 1u);
}

TEST_F(LogbookTest, AChangeOrDeletionThatCannotBeSavedLeavesListIndexAndFile)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    book.add_log_entry(*make(1500, "2024-03-01 07:06", "B"));
    const auto list = listed(book);
    const auto index = book.snapshot()->frequency_index();
    const std::string file = read(path);
    // a disk that takes no more
    const FileSizeLimit full(1);

    LogEntry moved = *list[1];
    moved.frequency_khz = 153;
    EXPECT_THROW(book.update_log_entry(moved), std::system_error);
    EXPECT_EQ(listed(book), list);
    EXPECT_EQ(book.snapshot()->frequency_index(), index);
    // the logbook's own record is never changed: its stamp and text stay
    LogEntry own = *list[0];
    own.details = "edited";
    EXPECT_THROW(book.update_log_entry(own), std::system_error);
    EXPECT_EQ(listed(book)[0]->last_modified_date, list[0]->last_modified_date);
    EXPECT_EQ(listed(book)[0]->details, "");
    EXPECT_THROW(book.delete_log_entry(*list[0]->id), std::system_error);
    EXPECT_EQ(listed(book), list);
    EXPECT_EQ(book.snapshot()->frequency_index(), index);
    EXPECT_EQ(read(path), file);
}

} // namespace
