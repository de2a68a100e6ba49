/*
 * Checks how a store file is read, judged damaged and moved out of the way before anything is
 * written in its place. A load or read leaves the file alone and only remembers damage; the next
 * save renames the damaged file to a free numbered name and then writes. What was kept is told
 * once, through take_kept or the result of save_damaged. The cases use real files, folders, links
 * and FIFOs in a temporary folder, because the rules depend on what the file system holds at a
 * path.
 */
#include "base/store_file.h"

#include "special_files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using store_file::StoreFile;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step reads it. Existing content is replaced.
void write_all(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Looks at the name itself without following a link, so a dangling link is reported as a link and
// not as missing.
fs::file_type type_at(const fs::path& path) { return fs::symlink_status(path).type(); }

// What a case puts at a path.
using Make = std::function<void(const fs::path&)>;

}  // namespace

TEST(CorruptedFileName, TakesTheFirstNameAtWhichNothingIsAtAll)
{
    TempDir dir;
    const fs::path d = dir.path();
    const struct {
        const char* what;
        Make make;
    } taken[] = {
        {"a file", [](const fs::path& p) { write_all(p, "x"); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nothing here", p); }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(d / "target", p); }},
    };
    // The target has to exist before the loop, or the last case would be a second dangling link.
    write_all(d / "target", "t");
    for (const auto& t : taken) {
        SCOPED_TRACE(t.what);
        const fs::path first = d / "logbook_corrupted1.json";
        t.make(first);
        EXPECT_EQ(store_file::corrupted_file_name(d / "logbook.json"), d / "logbook_corrupted2.json");
        // Frees number 1 for the next kind. For a link this removes the link and leaves its
        // target.
        fs::remove(first);
    }
    // The number goes before the last extension only, so a.b.ori becomes a.b_corrupted1.ori. A
    // leading dot does not start an extension, so .hidden gets its number at the end.
    const struct {
        const char* file;
        const char* aside;
    } names[] = {
        {"logbook.json", "logbook_corrupted1.json"},
        {"name", "name_corrupted1"},
        {".hidden", ".hidden_corrupted1"},
        {"a.b.ori", "a.b_corrupted1.ori"},
    };
    for (const auto& n : names)
        EXPECT_EQ(store_file::corrupted_file_name(d / n.file), d / n.aside) << n.file;
    // the lowest free number, also below one taken
    write_all(d / "name_corrupted1", "x");
    // With 1 and 3 taken the answer is 2: the search takes the first gap, not the highest number
    // plus one.
    write_all(d / "name_corrupted3", "x");
    EXPECT_EQ(store_file::corrupted_file_name(d / "name"), d / "name_corrupted2");
}

TEST(CorruptedFileName, TellsTheNamesItGives)
{
    // The name must have _corrupted, at least one digit, and then the extension or the end. An
    // empty stem is accepted, but a letter after the digits or a missing underscore is not.
    const struct {
        const char* name;
        bool kept;
    } cases[] = {
        {"unused_corrupted1.orcd", true}, {"unused_corrupted27.orcd", true}, {"name_corrupted3", true},
        {"a.b_corrupted1.ori", true},     {"_corrupted1.orcd", true},        {"unused_corrupted.orcd", false},
        {"unused_corrupted1x.orcd", false}, {"unused.orcd", false},          {"corrupted1.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store_file::is_corrupted_name(fs::path("/d") / c.name), c.kept) << c.name;
}

TEST(KeepAside, MovesTheNameNeverOpeningItAndTellsAFailureWithItsError)
{
    const special_files::Deadline deadline;
    TempDir dir;
    for (const auto kind : special_files::every_kind()) {
        SCOPED_TRACE(special_files::name_of(kind));
        const fs::path file = dir.path() / "store.json";
        special_files::make(kind, file);
        // Noted before the move, since afterwards the type can only be compared under the new
        // name. An equal type shows that the object itself was renamed, not copied as a plain
        // file.
        const auto type = type_at(file);
        const store_file::KeptAside kept = store_file::keep_aside(file);
        EXPECT_EQ(kept.file, file);
        EXPECT_EQ(kept.aside, dir.path() / "store_corrupted1.json");
        EXPECT_TRUE(kept.error.empty()) << kept.error;
        EXPECT_EQ(type_at(kept.aside), type);
        // Checks the name without following it; a plain exists would also be false for a dangling
        // link left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        fs::remove(kept.aside);
    }
    // With no file there, keep_aside does not throw: the new name stays empty and the error
    // carries the system's text for ENOENT.
    const store_file::KeptAside gone = store_file::keep_aside(dir.path() / "none.json");
    EXPECT_TRUE(gone.aside.empty());
    EXPECT_EQ(gone.error, std::strerror(ENOENT));
}

// What a store finds: nothing, its bytes, or damage with the reason; a
// special file is never waited on.
TEST(StoreFile, ReadsWhatIsFound)
{
    const special_files::Deadline deadline;
    TempDir dir;
    const fs::path path = dir.path() / "store.json";
    using State = StoreFile::State;
    {
        // A limit of 16 bytes, small enough for a case to exceed it by a single byte with 17
        // blanks.
        StoreFile file(path, 16);
        EXPECT_EQ(file.load().state, State::missing);
        EXPECT_FALSE(file.damage_pending());
    }
    // NaN is accepted as a value although strict JSON has none, so the first case reads as an
    // array of two. The size limit has its own reason, apart from that for text that does not
    // parse.
    const struct {
        const char* what;
        Make make;
        State state;
        const char* reason;  // a part of it
    } cases[] = {
        {"JSON", [](const fs::path& p) { write_all(p, "[1, NaN]"); }, State::read, ""},
        {"no JSON", [](const fs::path& p) { write_all(p, "[1, "); }, State::damaged, "holds no JSON text"},
        {"too large", [](const fs::path& p) { write_all(p, std::string(17, ' ')); }, State::damaged, "larger than 16 bytes"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, State::damaged, "folder"},
        {"a FIFO", [](const fs::path& p) { special_files::make(special_files::Kind::fifo, p); }, State::damaged,
         "FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(path);
        StoreFile file(path, 16);
        const StoreFile::Document stored = file.load();
        EXPECT_EQ(stored.state, c.state);
        // For the case that reads well the expected part is empty, which find matches in whatever
        // text is there, so this says nothing about its reason.
        EXPECT_NE(stored.reason.find(c.reason), std::string::npos) << stored.reason;
        EXPECT_EQ(file.damage_pending(), c.state == State::damaged);
        if (c.state == State::read) {
            EXPECT_EQ(stored.document.size(), 2u);
        }
        // Clears the path for the next case, whether it holds a file, a folder or a FIFO.
        fs::remove_all(path);
    }
    write_all(path, "bytes");
    // Unlike load, read returns the raw bytes without parsing, so text that is not JSON still
    // counts as read.
    const StoreFile::Text text = StoreFile(path, 16).read();
    EXPECT_EQ(text.state, State::read);
    EXPECT_EQ(text.bytes, "bytes");
}

// The first save after a damaged read keeps the file aside, under a name at
// which nothing was, and writes in its place; later saves keep nothing.
TEST(StoreFile, TheFirstSaveAfterADamagedReadKeepsTheFileAsideOnce)
{
    TempDir dir;
    const fs::path path = dir.path() / "store.json";
    // A folder, a FIFO and a dangling link take the first three numbers, so the damaged file must
    // end up at number 4.
    fs::create_directory(dir.path() / "store_corrupted1.json");
    ASSERT_EQ(::mkfifo((dir.path() / "store_corrupted2.json").c_str(), 0600), 0);
    fs::create_symlink("nothing here", dir.path() / "store_corrupted3.json");
    write_all(path, "{broken");
    StoreFile file(path, 1 << 10);
    EXPECT_EQ(file.load().state, StoreFile::State::damaged);
    EXPECT_EQ(read_all(path), "{broken") << "the read leaves it alone";
    // The save first renames the broken file and then writes a new one at the old path, so both
    // contents can be checked below.
    file.save("[]");
    const auto kept = file.take_kept();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->aside, dir.path() / "store_corrupted4.json");
    EXPECT_EQ(read_all(kept->aside), "{broken");
    EXPECT_EQ(read_all(path), "[]");
    EXPECT_FALSE(file.take_kept()) << "told once";
    file.save("[1]");
    EXPECT_FALSE(file.take_kept());
    EXPECT_FALSE(fs::exists(dir.path() / "store_corrupted5.json"));

    // damage the store itself finds in what it read
    EXPECT_EQ(file.load().state, StoreFile::State::read);
    // The text parsed well, but a caller may still reject its content. Marking it damaged by hand
    // makes the next save keep it aside, just as after a failed load.
    file.damaged();
    // Runs the callback and returns what the save inside it kept aside.
    const auto schema = file.save_damaged([&] { file.save("[2]"); });
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->aside, dir.path() / "store_corrupted5.json");
    EXPECT_EQ(read_all(schema->aside), "[1]");
    // Without pending damage the callback is not run at all: the file still holds [2], not [3].
    EXPECT_FALSE(file.save_damaged([&] { file.save("[3]"); })) << "no damage left";
    EXPECT_EQ(read_all(path), "[2]");

    // a damaged file gone before the save: nothing to keep
    write_all(path, "{");
    StoreFile gone(path, 1 << 10);
    gone.load();
    fs::remove(path);
    // There is no file left to move, so nothing is reported as kept, yet the save goes ahead and
    // writes.
    EXPECT_FALSE(gone.save_damaged([&] { gone.save("[]"); }));
    EXPECT_EQ(read_all(path), "[]");

    // a store whose data folder changed: nothing was read there
    write_all(path, "{");
    StoreFile moved(path, 1 << 10);
    moved.load();
    // Damage belongs to the path it was read from. Changing the path forgets it, so the save
    // writes to the new place and leaves the broken file at the old one.
    moved.use_path(dir.path() / "other.json");
    EXPECT_FALSE(moved.damage_pending());
    moved.save("[]");
    EXPECT_EQ(read_all(path), "{");
    EXPECT_EQ(read_all(dir.path() / "other.json"), "[]");
}

// A move that fails gives its own error, and nothing is written over the
// damaged file.
TEST(StoreFile, AFailedMoveStopsTheSaveWithItsError)
{
    TempDir dir;
    // the name kept aside would be longer than a file name may be
    const fs::path path = dir.path() / (std::string(245, 's') + ".json");
    write_all(path, "{broken");
    StoreFile file(path, 1 << 10);
    file.load();
    try {
        file.save("[]");
        ADD_FAILURE() << "saved over the damaged file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENAMETOOLONG) << e.what();
        EXPECT_NE(std::string(e.what()).find("cannot keep " + path.string() + " aside"), std::string::npos);
    }
    EXPECT_EQ(read_all(path), "{broken");
    // The damage stays pending after the failure. Were it cleared, the next save would overwrite
    // the only copy of the broken data.
    EXPECT_TRUE(file.damage_pending()) << "the next save tries again";
    // Where save throws, save_damaged catches the failure and returns it: an empty new name with
    // the error text, and the file still untouched.
    const auto told = file.save_damaged([&] { file.save("[]"); });
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->aside.empty());
    EXPECT_NE(told->error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << told->error;
    EXPECT_EQ(read_all(path), "{broken");
}
