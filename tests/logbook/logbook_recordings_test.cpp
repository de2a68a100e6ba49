// A log's recording copied into the logbook's folder: what is copied and
// what is refused, the room looked for before the first byte (a sparse
// source counts whole), and the copy on a thread of its own while the GUI
// thread goes on.
#include "held_room.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "log_fixture.h"
#include "runtime/clock.h"
#include "special_files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace lr = logbook_recordings;
namespace fs = std::filesystem;
using log_entry::LogEntry;

namespace {

const std::string kWavHead("RIFF\0\0\0\0WAVE", 12);

// Runs the manual clock until the copy's answer came.
lr::Copied wait_for(ManualClock& clock, const std::optional<lr::Copied>& answer)
{
    while (!answer) {
        std::this_thread::yield();
        clock.advance(0);
    }
    return *answer;
}

struct Copying : testing::Test {
    log_fixture::Home home;
    TempDir elsewhere;
    ManualClock clock;
    logbook_container::LogbookContainer logbook;

    ~Copying() override
    {
        while (lr::copies_running() > 0) {
            std::this_thread::yield();
            clock.advance(0);
        }
    }
    lr::Copied copy(const fs::path& source, const std::string& name, lr::RoomReader room = lr::free_bytes)
    {
        std::optional<lr::Copied> answer;
        lr::copy_in_background(source, name, logbook, [&](const lr::Copied& c) { answer = c; }, std::move(room));
        return wait_for(clock, answer);
    }
    fs::path folder() const { return lr::logbook_recording_path("x").parent_path(); }
    std::size_t files_in_folder() const
    {
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder()))
            ++files;
        return files;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A WAV's head and then nothing written up to `size` bytes.
    static void sparse_wav(const fs::path& path, std::uint64_t size)
    {
        std::ofstream(path) << kWavHead;
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
};

TEST_F(Copying, CopyIntoTheFolder)
{
    const auto write = [&](const fs::path& path, const std::string& bytes) { std::ofstream(path) << kWavHead + bytes; };
    write(elsewhere.path() / "rec.wav", "new bytes");
    const fs::path target = lr::logbook_recording_path("rec.wav");

    const lr::Copied first = copy(elsewhere.path() / "rec.wav", "rec.wav");
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_TRUE(first.fresh);
    EXPECT_EQ(read(target), kWavHead + "new bytes");
    // the folder's own copy, or the same bytes once more: nothing to do
    for (const fs::path& source : {target, elsewhere.path() / "rec.wav"}) {
        const lr::Copied again = copy(source, "rec.wav");
        EXPECT_EQ(again.failure, std::nullopt);
        EXPECT_FALSE(again.fresh);
    }

    // a different file of that name: replaced while no log names it, else refused
    write(elsewhere.path() / "rec.wav", "other bytes");
    auto named = std::make_shared<LogEntry>();
    named->recording = "rec.wav";
    logbook.log_list = {named};
    const auto refused = copy(elsewhere.path() / "rec.wav", "rec.wav").failure;
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "Failed to copy\n" + (elsewhere.path() / "rec.wav").string() + "\nto\n" + target.string() +
                            "\nAnother log keeps a different recording of this name.");
    logbook.log_list.clear();
    const lr::Copied replaced = copy(elsewhere.path() / "rec.wav", "rec.wav");
    EXPECT_EQ(replaced.failure, std::nullopt);
    EXPECT_FALSE(replaced.fresh);
    EXPECT_EQ(read(target), kWavHead + "other bytes");

    EXPECT_TRUE(copy(elsewhere.path() / "missing.wav", "missing.wav").failure);
    EXPECT_TRUE(copy(elsewhere.path() / "rec.wav", "../logbook.json").failure);
    EXPECT_FALSE(fs::exists(target.parent_path().parent_path() / "logbook.json"));
    // no temporary file is left beside the copies
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(Copying, OnlyWhatWasOpenedCountsAndNothingIsWaitedOn)
{
    const special_files::Deadline deadline;
    const fs::path d = elsewhere.path();
    const auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(d / name) << bytes; };
    put("secret.txt", "password");
    put("real.wav", kWavHead + "data");
    put("tagged.MP3", "ID3\x04rest");
    put("frame.mp3", "\xff\xfb\x90\x64");
    put("lossless.flac", "fLaCdata");
    put("text.wav", "not a recording at all");
    put("short.wav", "RIFF");
    put("empty.flac", "");
    put("mp3.flac", "ID3\x04rest");
    fs::create_symlink(d / "secret.txt", d / "evil.wav");
    fs::create_symlink(d / "real.wav", d / "link.wav");
    fs::create_symlink(d / "real.wav", d / "renamed.txt");
    for (const auto kind : special_files::every_kind())
        special_files::make(kind, d / (std::string(special_files::file_name_of(kind)) + ".wav"));

    const struct {
        std::string name;
        std::optional<std::string> why;  // the refusal's end, or none for a recording
    } cases[] = {
        {"real.wav", std::nullopt},
        {"tagged.MP3", std::nullopt},
        {"frame.mp3", std::nullopt},
        {"lossless.flac", std::nullopt},
        {"link.wav", std::nullopt},
        {"secret.txt", " is not a WAV, MP3 or FLAC recording."},
        {"renamed.txt", " is not a WAV, MP3 or FLAC recording."},
        {"evil.wav", " leads to " + (d / "secret.txt").string() + ", which is not a WAV, MP3 or FLAC recording."},
        {"text.wav", " does not hold a WAV, MP3 or FLAC recording."},
        {"short.wav", " does not hold a WAV, MP3 or FLAC recording."},
        {"empty.flac", " does not hold a WAV, MP3 or FLAC recording."},
        {"mp3.flac", " does not hold a WAV, MP3 or FLAC recording."},
        {"fifo.wav", " is a FIFO, not a WAV, MP3 or FLAC recording."},
        {"zero.wav", " is a device, not a WAV, MP3 or FLAC recording."},
        {"folder.wav", " is a folder, not a WAV, MP3 or FLAC recording."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = d / c.name;
        const auto copied = copy(source, "copy.wav").failure;
        const fs::path target = lr::logbook_recording_path("copy.wav");
        if (!c.why) {
            EXPECT_EQ(copied, std::nullopt);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            fs::remove(target);
            continue;
        }
        ASSERT_TRUE(copied.has_value());
        EXPECT_TRUE(copied->ends_with("\n" + source.string() + *c.why)) << *copied;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

// The room is looked for before the first byte, a sparse source counted by
// its size; the refusal gives both in units a reader takes in, and leaves
// the folder as it was.
TEST_F(Copying, ACopyWithoutRoomIsRefusedBeforeTheFirstByte)
{
    constexpr std::uint64_t GiB = 1ull << 30;
    const struct {
        std::uint64_t size;
        std::optional<std::uint64_t> free;
        std::optional<std::string> room;  // the refusal's "needed, free" part, none: copied
    } cases[] = {
        {200'000'000'000, GiB, "200 GB needed, 1.07 GB free"},
        {5 * GiB, 3'250'000, "5.37 GB needed, 3.25 MB free"},
        {12'400, 999, "12.4 kB needed, 999 bytes free"},
        {1'000, 0, "1.00 kB needed, 0 bytes free"},
        {999'999, 999'000, "1.00 MB needed, 999 kB free"},
        // the same in three figures: then in bytes
        {5'001, 5'000, "5001 bytes needed, 5000 bytes free"},
        {4'000, 4'000, std::nullopt},  // exactly the room there
        {4'000, std::nullopt, std::nullopt},  // the room cannot be told: the copy finds out
    };
    const fs::path source = elsewhere.path() / "take.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sparse_wav(source, c.size);
        std::vector<fs::path> asked;
        const lr::Copied copied = copy(source, "take.wav", [&](const fs::path& folder) {
            asked.push_back(folder);
            return c.free;
        });
        EXPECT_EQ(asked, std::vector<fs::path>{folder()});
        if (!c.room) {
            EXPECT_EQ(copied.failure, std::nullopt);
            EXPECT_EQ(fs::file_size(lr::logbook_recording_path("take.wav")), c.size);
            fs::remove(lr::logbook_recording_path("take.wav"));
            continue;
        }
        ASSERT_TRUE(copied.failure.has_value());
        EXPECT_EQ(*copied.failure, "Failed to copy\n" + source.string() + "\nto\n" +
                                       lr::logbook_recording_path("take.wav").string() + "\nNot enough room: " +
                                       *c.room + " on " + folder().string() + ".");
        EXPECT_FALSE(copied.fresh);
        EXPECT_TRUE(fs::is_empty(folder()));
    }
    // what is not copied is never looked at for room
    std::ofstream(lr::logbook_recording_path("same.wav")) << kWavHead;
    std::ofstream(elsewhere.path() / "same.wav") << kWavHead;
    bool room_asked = false;
    EXPECT_EQ(copy(elsewhere.path() / "same.wav", "same.wav",
                   [&](const fs::path&) {
                       room_asked = true;
                       return std::optional<std::uint64_t>(0);
                   })
                  .failure,
              std::nullopt);
    EXPECT_FALSE(room_asked);
}

TEST_F(Copying, TheRoomIsReadFromTheFileSystem)
{
    EXPECT_GT(lr::free_bytes(folder()).value_or(0), 0u);
    EXPECT_EQ(lr::free_bytes(elsewhere.path() / "gone"), std::nullopt);
}

// The copy runs on a thread of its own: the GUI thread's clock goes on
// while it is held, its answer comes on the GUI thread once it ends, and a
// second copy into the same name meanwhile is refused at once.
TEST_F(Copying, TheGuiThreadGoesOnWhileACopyRunsAndTheNameIsTakenUntilItsAnswer)
{
    std::ofstream(elsewhere.path() / "long.wav") << kWavHead + "long take";
    std::ofstream(elsewhere.path() / "other.wav") << kWavHead + "another take";
    HeldRoom room;
    const std::thread::id gui = std::this_thread::get_id();
    std::optional<lr::Copied> answer;
    std::thread::id answered_on;
    lr::copy_in_background(
        elsewhere.path() / "long.wav", "long.wav", logbook,
        [&](const lr::Copied& c) {
            answer = c;
            answered_on = std::this_thread::get_id();
        },
        room.reader());
    EXPECT_NE(room.wait_until_asked(), gui);
    EXPECT_EQ(lr::copies_running(), 1u);

    bool ticked = false;
    clock.schedule_once([&](double) { ticked = true; }, 0.3);
    clock.advance(0.3);
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(answer);

    const lr::Copied busy = copy(elsewhere.path() / "other.wav", "long.wav");
    EXPECT_EQ(busy.failure, "Failed to copy\n" + (elsewhere.path() / "other.wav").string() + "\nto\n" +
                                lr::logbook_recording_path("long.wav").string() +
                                "\nThe recording is being copied into the folder already.");
    EXPECT_FALSE(answer);

    room.release();
    const lr::Copied copied = wait_for(clock, answer);
    EXPECT_EQ(answered_on, gui);
    EXPECT_EQ(copied.failure, std::nullopt);
    EXPECT_TRUE(copied.fresh);
    EXPECT_EQ(lr::copies_running(), 0u);
    EXPECT_EQ(read(lr::logbook_recording_path("long.wav")), kWavHead + "long take");
}

TEST_F(Copying, AnUndoneCopyGoesOnlyWhenItMadeTheFileAndNoLogNamesIt)
{
    std::ofstream(elsewhere.path() / "take.wav") << kWavHead + "take";
    const fs::path target = lr::logbook_recording_path("take.wav");
    const lr::Copied fresh = copy(elsewhere.path() / "take.wav", "take.wav");
    ASSERT_TRUE(fresh.fresh);

    lr::undo_copy({"take.wav", std::nullopt, false}, logbook);  // it was there before
    EXPECT_TRUE(fs::exists(target));
    auto named = std::make_shared<LogEntry>();
    named->recording = "take.wav";
    logbook.log_list = {named};
    lr::undo_copy(fresh, logbook);
    EXPECT_TRUE(fs::exists(target));
    logbook.log_list.clear();
    lr::undo_copy(fresh, logbook);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
