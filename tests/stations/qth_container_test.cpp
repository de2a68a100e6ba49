#include "stations/qth_container.h"

#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>


namespace fs = std::filesystem;
using qth_container::QthEntry;

namespace {

class QthStore : public ::testing::Test {
protected:
    QthStore()
    {
        preferences::detail::drop_store();
        qth_container::detail::drop_store();
    }
    ~QthStore() override
    {
        qth_container::detail::drop_store();
        preferences::detail::drop_store();
    }

    fs::path file() const { return osapi_directories::get_qth_list_path(); }
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    qth_container::QthContainer& store() const { return qth_container::get_qth_container(); }
    // The store of a fresh process: the file read again.
    qth_container::QthContainer& reread() const
    {
        qth_container::detail::drop_store();
        return store();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : store().qth_list)
            out.push_back(e.name);
        return out;
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
};

const char* const kTwo = R"([{"uuid": "u1", "name": "Home", "locator": "JO31AB", "mwlist_id": "12", )"
                         R"("antenna": "Loop", "username_export": " me "}, {"uuid": "u2", "name": "Hill"}])";

}  // namespace

TEST_F(QthStore, FirstStartWithoutFile)
{
    EXPECT_TRUE(store().get_qth_list().empty());
    EXPECT_EQ(qth_container::get_live_qth_entry(), nullptr);
    EXPECT_TRUE(qth_container::user_ids_by_name().empty());
    store().add_qth_entry_from("Home", "77");
    const auto& entry = store().qth_list.at(0);
    EXPECT_EQ(read(file()), "[{\"uuid\": \"" + *entry.uuid
                                + "\", \"name\": \"Home\", \"locator\": \"\", \"mwlist_id\": \"77\", "
                                  "\"antenna\": \"\", \"username_export\": \"\"}]");
}

TEST_F(QthStore, RoundTripKeepsOrderFieldsAndNonAscii)
{
    write(kTwo);
    store().add_qth_entry({"u3", "Zürich \xF0\x9F\x93\xBB", "", "", "", ""});
    const std::string text = read(file());
    EXPECT_NE(text.find("\\u00fc"), std::string::npos);
    EXPECT_NE(text.find("\\ud83d\\udcfb"), std::string::npos);
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80);
    auto& again = reread();
    ASSERT_EQ(again.qth_list.size(), 3u);
    const QthEntry& home = again.qth_list[0];
    EXPECT_EQ(home.uuid, "u1");
    EXPECT_EQ(home.locator, "JO31AB");
    EXPECT_EQ(home.mwlist_id, "12");
    EXPECT_EQ(home.antenna, "Loop");
    EXPECT_EQ(home.username_export, " me ");
    EXPECT_EQ(again.qth_list[1].locator, "");  // missing members are empty
    EXPECT_EQ(again.qth_list[2].name, "Zürich \xF0\x9F\x93\xBB");
    EXPECT_EQ(text.find("\n"), std::string::npos);
}

TEST_F(QthStore, DropsIncompleteElementsAndExtraMembers)
{
    write(R"([{"uuid": "a", "name": "A", "extra": 1}, {"name": "no uuid"}, 5, {"uuid": "c", "name": "C"}])");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    store().delete_qth_entry("unknown");  // rewrites all the same
    const std::string text = read(file());
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("no uuid"), std::string::npos);
}

// Elements with a value of the wrong kind are no locations: left out,
// counted, and the file as it was kept aside when the list is written.
TEST_F(QthStore, ElementsOfTheWrongKindAreLeftOutAndTheFileKept)
{
    const std::string text = R"([{"uuid": "a", "name": NaN}, {"uuid": "b", "name": 5}, {"uuid": "c", "name": ""},)"
                             R"( {"uuid": 7, "name": "U"}, {"uuid": "d", "name": "L", "locator": 3},)"
                             R"( {"uuid": null, "name": "Kept"}, {"uuid": "e", "name": "E", "antenna": null}])";
    write(text);
    EXPECT_EQ(names(), (std::vector<std::string>{"Kept"}));
    EXPECT_FALSE(store().qth_list[0].uuid);
    const auto damage = store().keep_damaged_file();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->left_out, 6u);
    EXPECT_EQ(damage->kept.file, file());
    EXPECT_EQ(read(damage->kept.aside), text);
    EXPECT_EQ(reread().qth_list.size(), 1u);
    EXPECT_FALSE(store().keep_damaged_file()) << "told once";
    EXPECT_EQ(qth_container::parse_qth_list(text).size(), 1u);
}

TEST_F(QthStore, AddUpdateDelete)
{
    auto& s = store();
    QthEntry fresh = s.get_new_entry();
    EXPECT_TRUE(std::regex_match(*fresh.uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_NE(s.get_new_entry().uuid, fresh.uuid);
    EXPECT_TRUE(s.qth_list.empty());  // not added by making it
    fresh.name = "Home";
    s.add_qth_entry(fresh);
    s.add_qth_entry_from("Hill");

    QthEntry changed = s.qth_list[0];
    changed.name = "Home 2";
    changed.locator = "JO31AB";
    s.update_entry(changed);
    EXPECT_EQ(names(), (std::vector<std::string>{"Home 2", "Hill"}));  // in its place

    QthEntry stranger{"not-stored", "Far", "", "", "", ""};
    s.update_entry(stranger);
    EXPECT_EQ(names(), (std::vector<std::string>{"Home 2", "Hill", "Far"}));

    s.delete_qth_entry(fresh.uuid);
    EXPECT_EQ(names(), (std::vector<std::string>{"Hill", "Far"}));
    EXPECT_EQ(reread().qth_list.size(), 2u);
    store().delete_qth_entry(store().qth_list[0].uuid);
    store().delete_qth_entry(store().qth_list[0].uuid);
    EXPECT_EQ(read(file()), "[]");
}

TEST_F(QthStore, DuplicateUuidsReachOnlyTheFirst)
{
    write(R"([{"uuid": "d", "name": "First"}, {"uuid": "d", "name": "Second"}])");
    EXPECT_EQ(store().get_entry("d")->name, "First");
    store().update_entry({"d", "Changed", "", "", "", ""});
    EXPECT_EQ(names(), (std::vector<std::string>{"Changed", "Second"}));
    store().delete_qth_entry("d");
    EXPECT_EQ(names(), (std::vector<std::string>{"Second"}));
}

TEST_F(QthStore, Lookups)
{
    write(R"([{"uuid": "u1", "name": "Home", "username_export": "id1"}, {"uuid": "u2", "name": "Hill"},)"
          R"( {"uuid": "u3", "name": "HOME"}, {"uuid": "u4", "name": "Home", "username_export": "id4"}])");
    auto& s = store();
    struct Case {
        std::optional<std::string> uuid, name;
        const char* expected;  // null: none
    };
    const Case cases[] = {
        {"u2", "Home", "Hill"},  // uuid wins over an earlier name
        {std::nullopt, "home", "Home"},  // case ignored, earliest wins
        {"gone", "hill", "Hill"},
        {"", std::nullopt, nullptr},
        {std::nullopt, std::nullopt, nullptr},
        {std::nullopt, " Home", nullptr},  // no trimming
    };
    for (const auto& c : cases) {
        const QthEntry* found = s.get_entry(c.uuid, c.name);
        EXPECT_EQ(found ? found->name : "<none>", c.expected ? c.expected : "<none>")
            << c.uuid.value_or("-") << " / " << c.name.value_or("-");
    }
    const auto ids = qth_container::user_ids_by_name();
    EXPECT_EQ(ids.at("Home"), "id1");
    EXPECT_EQ(ids.at("HOME"), "");
    EXPECT_FALSE(ids.contains("home"));  // exact here
}

TEST_F(QthStore, LiveEntryFollowsThePreference)
{
    write(kTwo);
    EXPECT_EQ(qth_container::get_live_qth_entry()->name, "Home");  // empty preference
    preferences::set_pref("sdr", "qth_uuid", "u2");
    EXPECT_EQ(qth_container::get_live_qth_entry()->name, "Hill");
    store().delete_qth_entry("u2");
    EXPECT_EQ(qth_container::get_live_qth_entry()->name, "Home");  // deleted: the first
}

TEST_F(QthStore, DamagedFilesGiveAnEmptyListAndAreKeptAside)
{
    const std::string damaged[] = {"", "{\"uuid\": \"a\", \"name\": \"A\"}", "[{\"uuid\": \"a\", \"name\": ",
                                   "\xEF\xBB\xBF[]", "[\"\xFF\"]"};
    for (const auto& text : damaged) {
        write(text);
        auto& s = reread();
        EXPECT_TRUE(s.qth_list.empty());
        EXPECT_EQ(read(file()), text);  // loading leaves it alone
        s.add_qth_entry_from("New");
        const auto aside = s.take_moved_aside();
        ASSERT_TRUE(aside);
        EXPECT_EQ(read(*aside), text);
        EXPECT_FALSE(s.take_moved_aside());
        EXPECT_EQ(reread().qth_list.size(), 1u);
        fs::remove(*aside);
    }
}

TEST_F(QthStore, FailedSaveKeepsTheChangeAndTheOldFile)
{
    write(kTwo);
    auto& s = store();
    // the data folder replaced by a plain file: nothing can be written in it
    const fs::path folder = file().parent_path();
    const fs::path away = folder.string() + "_away";
    fs::rename(folder, away);
    std::ofstream(folder) << "x";
    EXPECT_ANY_THROW(s.add_qth_entry_from("New"));
    fs::remove(folder);
    fs::rename(away, folder);
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "Hill", "New"}));
    EXPECT_EQ(read(file()), kTwo);
}
