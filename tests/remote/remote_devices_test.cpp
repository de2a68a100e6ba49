// The paired devices file: its form, what is read and kept of it, an
// unreadable file moved aside, names made unique, and writes that fail.
#include "remote/remote_devices.h"

#include "base/json_writer.h"
#include "remote_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using remote_devices::DeviceStore;
using Json = json_value::Json;

// GoogleTest builds a new fixture for each test, so every test starts with its own TempDir and no
// devices file in it.
class DevicesFile : public testing::Test {
protected:
    fs::path path() const { return dir.path() / remote_devices::FILE_NAME; }
    // Reads the file again on each call, so it shows what is on disk now and not what a store
    // holds in memory. Tests that check several fields of one state copy the result first.
    Json stored() const { return json_writer::loads(read_bytes(path())); }
    TempDir dir;
};

TEST_F(DevicesFile, ANewStoreWritesItsFirstPairingInTheFilesForm)
{
    EXPECT_EQ(remote_devices::file_text({}), "{\n \"devices\": []\n}");
    DeviceStore store(path());
    EXPECT_TRUE(store.devices().empty());
    EXPECT_FALSE(fs::exists(path()));
    const auto [device, credential] = store.pair("Tab\u00e9");
    const std::string text = read_bytes(path());
    EXPECT_EQ(text.substr(0, 30), "{\n \"devices\": [\n  {\n   \"id\": \"");
    EXPECT_NE(text.find("\"name\": \"Tab\\u00e9\",\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // the file holds the SHA-256 of the secret only, never the credential
    EXPECT_EQ(credential.size(), 60u);
    // A credential is the id, a dot and the secret. With a 16-character id the secret starts at
    // 17, which leaves 60 - 17 = 43 characters. The id does stand in the file, so searching for
    // the whole credential would prove less.
    EXPECT_EQ(text.find(credential.substr(17)), std::string::npos);
    const Json file = stored();
    std::vector<std::string> keys;
    // The keys are collected as they are iterated and compared as a vector, so their order in the
    // file is fixed here as well as their names.
    for (const auto& [key, value] : file["devices"][0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "credential_sha256", "paired", "last_seen"}));
    // read again by a new store
    DeviceStore again(path());
    // The second store knows only what it read from disk, so equal lists show that nothing of the
    // pairing stayed in memory alone. Passing false leaves last_seen untouched, which lets the
    // whole device be compared.
    EXPECT_EQ(again.devices(), store.devices());
    EXPECT_EQ(again.authenticate(credential, false), device);
}

// The devices file is private whatever its mode was made by hand.
TEST_F(DevicesFile, TheFileStaysPrivate)
{
    DeviceStore store(path());
    store.pair("Tab");
    EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Widens the mode by hand to 0644; the next pairing has to bring it back to 0600 without
    // losing the first device.
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    store.pair("Phone");
    EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(stored()["devices"].size(), 2u);
}

TEST_F(DevicesFile, NamesAreCleanedCutAndMadeUnique)
{
    DeviceStore store(path());
    const std::string fifty(50, 'n');
    // The name is cut to 40 characters before it is made unique, so the second one becomes 40 + 2
    // = 42 characters long. The limit holds for the cleaned name, not for the stored one.
    EXPECT_EQ(store.pair(fifty).first.name, std::string(40, 'n'));
    EXPECT_EQ(store.pair(fifty).first.name, std::string(40, 'n') + " 2");
    // A name of blanks cleans to nothing and pair() falls back to "Device", numbered from 2 on.
    // clean_name() itself returns the empty string, as the last case below shows.
    for (const char* expected : {"Device", "Device 2", "Device 3"})
        EXPECT_EQ(store.pair(" \t ").first.name, expected);
    // Runs of whitespace, the no-break space and \x1c included, become one space, and the ends are
    // trimmed. The cut comes after the trimming: 39 letters, a space and "tail" are cut to 40
    // characters, so that space stays at the end.
    const struct {
        std::string given;
        std::string cleaned;
    } cases[] = {
        {" a \t b\n c\u00a0d\x1c" "e ", "a b c d e"},
        {std::string(39, 'w') + " tail", std::string(39, 'w') + " "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_devices::clean_name(c.given), c.cleaned) << c.given;
}

TEST_F(DevicesFile, AnUnreadableFileIsMovedAsideUnchangedBeforeTheFirstWrite)
{
    // Covers bytes that are not UTF-8, a byte order mark before good JSON, a missing "devices"
    // key, a top level that is no object, an empty file and "devices" of the wrong type.
    const std::string cases[] = {"garbage \xff", "\xef\xbb\xbf{\"devices\": []}", "{\"other\": []}", "[1]", "",
                                 "{\"devices\": {\"id\": 5}}", "{\"devices\": null}"};
    for (const auto& bytes : cases) {
        // Empties the folder for each case; otherwise the file moved aside by the case before
        // would still hold the number 1 and the name checked below would differ.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write_bytes(path(), bytes);
        DeviceStore store(path());
        EXPECT_TRUE(store.devices().empty());
        EXPECT_EQ(read_bytes(path()), bytes);  // nothing written yet
        store.pair("iPad");
        EXPECT_EQ(read_bytes(dir.path() / "remote_devices_corrupted1.json"), bytes);
        EXPECT_EQ(stored()["devices"].size(), 1u);
        store.pair("iPad");  // moved once only
        EXPECT_FALSE(fs::exists(dir.path() / "remote_devices_corrupted2.json"));
    }
}

TEST_F(DevicesFile, RecordsTheCheckedReaderCannotTakeAreLeftOutAndTheFileKeptAside)
{
    // Seven records, of which the first and the last are kept and five are left out. NaN is not
    // standard JSON, yet it costs only the records that hold it. A missing "paired" or "last_seen"
    // does not drop a record: both read as empty strings.
    const std::string text = R"({"devices": [
        {"id": "0123456789abcdef", "name": "Kept", "credential_sha256": "ab", "note": {"x": [1, 2]}},
        {"id": "1123456789abcdef", "name": "No digest"},
        "not a record",
        {"id": 5, "name": 6, "credential_sha256": 7},
        {"id": NaN, "name": NaN, "credential_sha256": NaN, "paired": NaN},
        {"id": "3123456789abcdef", "name": "Bad date", "credential_sha256": "ef", "paired": NaN},
        {"id": "2123456789abcdef", "name": "Full", "credential_sha256": "cd", "paired": "2024-01-01T00:00:00Z",
         "last_seen": "2024-01-02T00:00:00Z"}]})";
    write_bytes(path(), text);
    DeviceStore store(path());
    const auto devices = store.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (remote_devices::Device{"0123456789abcdef", "Kept", "", ""}));
    EXPECT_EQ(devices[1].last_seen, "2024-01-02T00:00:00Z");
    // nothing left out ever counts as paired
    EXPECT_FALSE(store.authenticate("3123456789abcdef.x", false));
    EXPECT_EQ(read_bytes(path()), text);  // nothing written before the user is told
    // This call, not the constructor, sets the original bytes aside and rewrites the file with the
    // records that were kept. The result tells what was left out and where the original went.
    const auto damage = store.keep_damaged_file();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->left_out, 5u);
    EXPECT_EQ(damage->kept.file, path());
    EXPECT_EQ(damage->kept.aside, dir.path() / "remote_devices_corrupted1.json");
    EXPECT_TRUE(damage->kept.error.empty());
    EXPECT_EQ(read_bytes(damage->kept.aside), text);
    EXPECT_FALSE(store.keep_damaged_file());  // once
    const Json file = stored();
    ASSERT_EQ(file["devices"].size(), 2u);
    EXPECT_EQ(file["devices"][0]["note"], (Json{{"x", {1, 2}}}));  // another key survives
    EXPECT_EQ(DeviceStore(path()).devices(), devices);
    EXPECT_FALSE(DeviceStore(path()).keep_damaged_file());

    // a file of the wrong shape: nothing read, kept aside the same way
    write_bytes(path(), R"({"devices": {"id": 5}})");
    DeviceStore shaped(path());
    EXPECT_TRUE(shaped.devices().empty());
    const auto whole = shaped.keep_damaged_file();
    ASSERT_TRUE(whole);
    // No list of records could be read, so there is none to count as left out, yet the damage is
    // still reported. The number 1 is taken by the first file, so this one goes to 2.
    EXPECT_EQ(whole->left_out, 0u);
    EXPECT_EQ(whole->kept.aside, dir.path() / "remote_devices_corrupted2.json");
    EXPECT_EQ(read_bytes(whole->kept.aside), R"({"devices": {"id": 5}})");
    EXPECT_EQ(stored(), (Json{{"devices", Json::array()}}));
}

TEST_F(DevicesFile, RecognisingRenamingAndRemoving)
{
    DeviceStore store(path());
    const auto [a, a_credential] = store.pair("iPad");
    const auto [b, b_credential] = store.pair("Phone");
    // A save that puts a new file in the old one's place changes this value even when the text is
    // the same, so it tells a write from no write where comparing contents could not.
    const auto inode = [&] { return folder_state(dir.path()).at(remote_devices::FILE_NAME).first; };
    auto before = inode();
    EXPECT_TRUE(store.authenticate(a_credential, false));
    EXPECT_FALSE(store.authenticate(a.id + ".wrong"));
    EXPECT_FALSE(store.authenticate(a_credential + ".x"));
    EXPECT_EQ(inode(), before);  // recognised without seen, or refused: nothing written
    EXPECT_TRUE(store.authenticate(a_credential));
    EXPECT_NE(inode(), before);
    before = inode();
    EXPECT_TRUE(store.authenticate(a_credential));  // within the same second: written again
    EXPECT_NE(inode(), before);

    // The rows build on each other. Names are compared with case, so "phone" is free while b is
    // "Phone", and b may take its own name again. A blank name and an unknown id are refused.
    const struct {
        std::string id;
        std::string name;
        bool done;
    } renames[] = {{a.id, "Phone", false}, {a.id, "phone", true}, {a.id, " \t", false},
                   {b.id, "Phone", true},  {"unknown", "x", false}};
    for (const auto& r : renames)
        EXPECT_EQ(store.rename(r.id, r.name).done, r.done) << r.id << " " << r.name;
    EXPECT_TRUE(store.name_in_use("phone"));
    EXPECT_FALSE(store.name_in_use("phone", a.id));
    before = inode();
    EXPECT_FALSE(store.remove("unknown").done);
    EXPECT_EQ(inode(), before);
    EXPECT_TRUE(store.remove(a.id).done);
    EXPECT_FALSE(store.authenticate(a_credential));
    EXPECT_EQ(DeviceStore(path()).devices().size(), 1u);
}

TEST_F(DevicesFile, AFailedWriteKeepsTheChangeForTheRunAndSaysWhy)
{
    // The folder "gone" is never created, so each save of this store fails while its list in
    // memory goes on working.
    DeviceStore store(dir.path() / "gone" / remote_devices::FILE_NAME);
    const auto [device, credential] = store.pair("iPad");
    EXPECT_TRUE(store.authenticate(credential));
    const remote_devices::Change change = store.rename(device.id, "Tablet");
    // A change can be done and unsaved at once: done tells that the list in memory changed,
    // unsaved carries the reason the file did not.
    EXPECT_TRUE(change.done);
    ASSERT_TRUE(change.unsaved);
    EXPECT_NE(change.unsaved->find("gone"), std::string::npos) << *change.unsaved;
    EXPECT_EQ(store.devices()[0].name, "Tablet");
    EXPECT_TRUE(store.remove(device.id).unsaved);
}

} // namespace
