#include "ui/gui_helpers.h"
#include "base/message_routing.h"
#include "base/version.h"
#include "os/osapi_fontname.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QString>

#include <fstream>

namespace fs = std::filesystem;

namespace {

const fs::path build_resources = fs::path(OSTRELA_EXECUTABLE).parent_path() / "resources";

} // namespace

TEST(TextWidth, CharacterWidthFromFontFile)
{
    const fs::path mono = build_resources / "fonts" / "LiberationMono-Regular.ttf";
    ASSERT_TRUE(fs::exists(mono));
    const QString name = QString::fromStdString(mono.string());
    const int w20 = helpers::get_character_width(name, 20);
    const int w40 = helpers::get_character_width(name, 40);
    EXPECT_GT(w20, 5);
    EXPECT_NEAR(w40, 2 * w20, 2);
    // registered under a family of its own, never the machine's font of that name
    EXPECT_EQ(osapi_fontname::font_family(name), "Ostrela Liberation Mono");
}

namespace {

// Collects the messages that would open on the PC, as a tablet's recipient.
struct Messages {
    std::vector<std::pair<std::string, std::string>> got;
    message_routing::Recipient recipient()
    {
        return [this](const std::string& title, const std::string& text) {
            got.emplace_back(title, text);
            return true;
        };
    }
};

} // namespace

TEST(CorruptFile, MovedAsideAndUserTold)
{
    TempDir dir;
    const fs::path file = dir.path() / "logbook.json";
    std::ofstream(file) << "{broken";
    std::ofstream(dir.path() / "logbook_corrupted1.json") << "older";
    Messages messages;
    {
        message_routing::addressed_to scope(messages.recipient());
        helpers::handle_corrupt_file(file);
    }
    EXPECT_FALSE(fs::exists(file));
    const fs::path backup = dir.path() / "logbook_corrupted2.json";
    ASSERT_TRUE(fs::exists(backup));
    ASSERT_EQ(messages.got.size(), 2u);
    EXPECT_EQ(messages.got[0].first, "Error");
    EXPECT_EQ(messages.got[0].second, "Can not read corrupted file\n" + file.string() + "\nCreating backup.");
    EXPECT_EQ(messages.got[1].first, "Log Loader Error");
    EXPECT_EQ(messages.got[1].second, "Corrupt file stored as\n" + backup.string() + "\nZip and send it to " +
                                          version::maker_email + " for recovery.");
}

// A name taken by anything (here a folder) is passed over; a move that
// fails is told with its error and the file stays.
TEST(CorruptFile, FailedRenameIsReportedWithTheAdviceAndTheFileStays)
{
    TempDir dir;
    fs::create_directory(dir.path() / "x_corrupted1.json");
    const fs::path file = dir.path() / "x.json";
    std::ofstream(file) << "{broken";
    // the name kept aside would be longer than a file name may be
    const fs::path long_file = dir.path() / (std::string(240, 'l') + ".json");
    std::ofstream(long_file) << "{broken";
    Messages messages;
    {
        message_routing::addressed_to scope(messages.recipient());
        helpers::handle_corrupt_file(file);
        helpers::handle_corrupt_file(long_file);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "x_corrupted2.json"));
    EXPECT_TRUE(fs::exists(long_file));
    ASSERT_EQ(messages.got.size(), 4u);
    EXPECT_EQ(messages.got[1].first, "Log Loader Error");
    EXPECT_EQ(messages.got[3].first, "Error");
    EXPECT_EQ(messages.got[3].second, "Creating backup\n" + (dir.path() / (std::string(240, 'l') + "_corrupted1.json")).string() +
                                          " failed.\nCheck free disk space and access rights.");
}
