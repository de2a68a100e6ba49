// Store files of the data folder that could not be read, and a data folder
// that cannot be written, as the window tells them once at start-up.
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "base/helpers_dates.h"
#include "devices/calibration_presets.h"
#include "devices/sdr_presets.h"
#include "logbook/logbook_container.h"
#include "player/player_controller.h"
#include "stations/qth_container.h"
#include "window/web_interface_control.h"
#include "file_size_limit.h"
#include "special_files.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using window_frame_fixture::Frame;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Started without a document, the start-up popup gone: what is in front.
void start_up(Frame& f)
{
    f.start_up();
    f.clock.advance(1.6);
}

}  // namespace

// Each damaged file gives one message naming the file and where it is kept;
// the next start says nothing.
TEST(StoreProblems, EachDamagedFileIsNamedWithTheFileKeptAside)
{
    const struct {
        const char* name;
        const char* text;
        const char* told;  // the start of the message
        const char* aside;
    } cases[] = {
        {"preferences.json", "{\"gui\": {\"size\": [1, 2]", "The settings file", "preferences_corrupted1.json"},
        {"live_presets.json", "[{\"name\": ", "The receiver presets file", "live_presets_corrupted1.json"},
        {"calibration_presets.json", "{}", "The calibration presets file", "calibration_presets_corrupted1.json"},
        {"qth.json", "[{\"uuid\": \"a\", \"name\": ", "The receiving locations file", "qth_corrupted1.json"},
        {"qth.json", "[{\"uuid\": \"a\", \"name\": NaN}, {\"uuid\": \"b\", \"name\": \"Home\"}]",
         "1 of the receiving locations", "qth_corrupted1.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        Frame f;
        const fs::path folder = osapi_directories::get_program_directory();
        const fs::path file = folder / c.name;
        std::ofstream(file) << c.text;
        preferences::detail::drop_store();
        qth_container::detail::drop_store();
        preferences::set_pref("update", "enable", "no");
        start_up(f);
        EXPECT_EQ(f.front_title(), "Damaged Settings File");
        const std::string told = f.front_text();
        EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
        EXPECT_NE(told.find(file.string()), std::string::npos) << told;
        EXPECT_NE(told.find((folder / c.aside).string()), std::string::npos) << told;
        EXPECT_EQ(contents(folder / c.aside), c.text);
        f.answer_front();
        EXPECT_EQ(f.front(), nullptr) << "one message: " << f.front_title();
        if (std::string(c.name) == "qth.json") {
            // what could be read is written in the file's place
            ASSERT_EQ(qth_container::get_qth_container().qth_list.size(), c.told[0] == '1' ? 1u : 0u);
            qth_container::detail::drop_store();
            EXPECT_EQ(qth_container::get_qth_container().qth_list.size(), c.told[0] == '1' ? 1u : 0u);
            const auto* live = qth_container::get_live_qth_entry();
            EXPECT_EQ(live ? live->name : "", c.told[0] == '1' ? "Home" : "");
        }
        // the next start (stores read again) finds nothing to tell
        preferences::detail::drop_store();
        qth_container::detail::drop_store();
        preferences::set_pref("update", "enable", "no");
        f.window->tell_store_problems();
        EXPECT_EQ(f.front(), nullptr) << f.front_title();
    }
}

// A store that is no plain file (a FIFO nobody writes, a link to a device
// that never ends) is never waited on or read: it is told and kept aside as a
// damaged one, and the store's next save writes a file of its own there.
TEST(StoreProblems, AStoreThatIsNoPlainFileIsToldAsDamagedNeverWaitedOn)
{
    const special_files::Deadline deadline(120);
    const struct {
        const char* name;
        const char* told;
        const char* aside;
    } stores[] = {
        {"preferences.json", "The settings file", "preferences_corrupted1.json"},
        {"live_presets.json", "The receiver presets file", "live_presets_corrupted1.json"},
        {"calibration_presets.json", "The calibration presets file", "calibration_presets_corrupted1.json"},
        {"qth.json", "The receiving locations file", "qth_corrupted1.json"},
    };
    for (const auto kind : {special_files::Kind::fifo, special_files::Kind::endless_device})
        for (const auto& store : stores) {
            SCOPED_TRACE(std::string(store.name) + " as " + special_files::name_of(kind));
            Frame f;
            const fs::path folder = osapi_directories::get_program_directory();
            const fs::path file = folder / store.name;
            special_files::make(kind, file);
            const auto type = fs::symlink_status(file).type();
            preferences::detail::drop_store();
            qth_container::detail::drop_store();
            if (std::string(store.name) != "preferences.json")
                preferences::set_pref("update", "enable", "no");
            start_up(f);
            if (f.front_title() == "Update Check")  // the settings were the store: their defaults ask
                f.answer_front();
            EXPECT_EQ(f.front_title(), "Damaged Settings File");
            const std::string told = f.front_text();
            EXPECT_EQ(told.rfind(store.told, 0), 0u) << told;
            EXPECT_NE(told.find((folder / store.aside).string()), std::string::npos) << told;
            EXPECT_EQ(fs::symlink_status(folder / store.aside).type(), type);
            f.answer_front();
            EXPECT_NE(fs::symlink_status(file).type(), type);
        }
}

// A store's save that fails (here: files of this process cannot grow, as on
// a full disk) throws the writer's one line, the file and the reason, for
// its caller to tell; the file stays as it was and nothing is left beside it.
TEST(StoreProblems, ASaveThatFailsIsTheWritersLineAndLeavesTheFileAsItWas)
{
    Frame f;
    qth_container::detail::drop_store();
    const fs::path folder = osapi_directories::get_program_directory();
    logbook_container::LogbookContainer logbook(osapi_directories::get_logbook_path());
    const struct {
        const char* name;
        std::function<void()> save;
    } stores[] = {
        {"preferences.json",
         [] {
             preferences::set_pref("gui", "size", {800, 600});
             preferences::save_pref();
         }},
        {"calibration_presets.json", [] { calibration_presets::save({calibration_presets::create_item()}); }},
        {"live_presets.json",
         [] { sdr_presets::save_presets({{{"name", "Night"}, {"device", "perseus"}, {"settings", {}}}}); }},
        {"qth.json",
         [] {
             qth_container::QthEntry home = qth_container::get_qth_container().get_new_entry();
             home.name = "Home";
             qth_container::get_qth_container().add_qth_entry(home);
         }},
        {"player_parameters.json", [] { player_controller::save_player_parameters({}); }},
        {"logbook.json",
         [&] {
             auto entry = std::make_shared<log_entry::LogEntry>();
             entry->frequency_khz = 999;
             entry->date = helpers::string_to_date_m("2024-03-01 07:05");
             entry->last_modified_date = entry->date;
             entry->station = "NHK";
             logbook.add_log_entry(*entry);
         }},
    };
    const auto listing = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file())
                files[e.path().filename().string()] = contents(e.path());
        return files;
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        store.save();
        const auto before = listing();
        ASSERT_TRUE(before.contains(store.name));
        std::string told;
        {
            FileSizeLimit full(1);
            try {
                store.save();
            } catch (const std::system_error& e) {
                told = e.what();
            }
        }
        EXPECT_EQ(told, "cannot write " + (folder / store.name).string() + ": File too large");
        EXPECT_EQ(listing(), before);
    }
}

// A data folder nothing can be written to is told once, with the reason.
TEST(StoreProblems, AFolderThatCannotBeWrittenIsTold)
{
    Frame f;
    const fs::path home = f.home.path();
    // the superuser writes anywhere but where the system itself refuses
    const bool superuser = ::geteuid() == 0;
    const fs::path target = superuser ? fs::path("/sys/kernel") : home / "read-only";
    if (!superuser) {
        fs::create_directory(target);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    }
    fs::remove_all(home / ".ostrela");
    std::error_code ec;
    fs::create_directory_symlink(target, home / ".ostrela", ec);
    if (ec || !osapi_directories::program_directory_unwritable())
        GTEST_SKIP() << "no folder here that refuses new files";
    preferences::detail::drop_store();
    qth_container::detail::drop_store();
    preferences::set_pref("update", "enable", "no");
    start_up(f);
    EXPECT_EQ(f.front_title(), "Settings Cannot Be Saved");
    EXPECT_NE(f.front_text().find(fs::path(home / ".ostrela").string()), std::string::npos) << f.front_text();
    EXPECT_NE(f.front_text().find("Permission denied"), std::string::npos) << f.front_text();
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr) << f.front_title();
    fs::remove(home / ".ostrela");
    if (!superuser)
        fs::permissions(target, fs::perms::owner_all);
}

// The paired devices file, which the Web Interface keeps, is told at the
// same start-up and in the same words: what was left out, or that nothing
// could be read, and where the file as it was is kept.
TEST(StoreProblems, ThePairedDevicesFileIsToldOnceLikeTheOthers)
{
    struct Control : web_interface_control::WebInterfaceControl {
        std::optional<web_interface_control::StoreDamage> damage;
        std::optional<std::string> start(ostrelaWindow::OstrelaWindow&) override { return std::nullopt; }
        std::optional<std::string> restart(ostrelaWindow::OstrelaWindow&) override { return std::nullopt; }
        void stop(const std::string&) override {}
        void stop_after_crash() noexcept override {}
        std::optional<web_interface_control::StoreDamage> keep_damaged_devices() override
        {
            return std::exchange(damage, std::nullopt);
        }
    };
    const fs::path file = "/home/u/.ostrela/remote_devices.json";
    const fs::path aside = "/home/u/.ostrela/remote_devices_corrupted1.json";
    const struct {
        std::size_t left_out;
        std::string told;
    } cases[] = {
        {0, "The paired devices file\n" + file.string() +
                "\ncould not be read. Ostrela starts without paired devices.\nThe damaged file is kept as\n" +
                aside.string()},
        {1, "1 of the paired devices in\n" + file.string() +
                "\nhas no name or values of the wrong kind and is left out.\nThe file as it was is kept as\n" +
                aside.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left_out);
        Frame f;
        Control control;
        control.damage = web_interface_control::StoreDamage{{file, aside, {}}, c.left_out};
        f.app.set_web_interface(&control);
        preferences::set_pref("update", "enable", "no");
        start_up(f);
        EXPECT_EQ(f.front_title(), "Damaged Settings File");
        EXPECT_EQ(f.front_text(), c.told);
        f.answer_front();
        EXPECT_EQ(f.front(), nullptr) << "one message: " << f.front_title();
        f.app.set_web_interface(nullptr);
    }
}
