// A log's recording copied into the logbook's folder: what is copied and
// what is refused, the room looked for before the first byte (a sparse
// source counts whole), and the copy on a thread of its own while the GUI
// thread goes on.
#include "base/helpers_dates.h"
#include "base/osapi_directories.h"
#include "child_run.h"
#include "held_room.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "log_fixture.h"
#include "runtime/clock.h"
#include "special_files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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
    // the logbook the copies are judged by
    logbook_container::SnapshotPtr logbook = std::make_shared<const logbook_container::Snapshot>();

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
        lr::copy_in_background(source, name, *logbook, [&](const lr::Copied& c) { answer = c; }, std::move(room));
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

    {
        const lr::Copied first = copy(elsewhere.path() / "rec.wav", "rec.wav");
        EXPECT_EQ(first.failure, std::nullopt);
        EXPECT_TRUE(first.fresh);
    }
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
    logbook = std::make_shared<const logbook_container::Snapshot>(std::vector<logbook_container::EntryPtr>{named});
    const auto refused = copy(elsewhere.path() / "rec.wav", "rec.wav").failure;
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "Failed to copy\n" + (elsewhere.path() / "rec.wav").string() + "\nto\n" + target.string() +
                            "\nAnother log keeps a different recording of this name.");
    logbook = std::make_shared<const logbook_container::Snapshot>();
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
        elsewhere.path() / "long.wav", "long.wav", *logbook,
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

TEST_F(Copying, ASettledCopyGoesOnlyWhenItMadeTheFileAndNoLogNamesIt)
{
    std::ofstream(elsewhere.path() / "take.wav") << kWavHead + "take";
    const fs::path target = lr::logbook_recording_path("take.wav");
    const lr::Copied fresh = copy(elsewhere.path() / "take.wav", "take.wav");
    ASSERT_TRUE(fresh.fresh);

    lr::settle_copy({"take.wav", std::nullopt, false}, *logbook);  // it was there before
    EXPECT_TRUE(fs::exists(target));
    auto named = std::make_shared<LogEntry>();
    named->recording = "take.wav";
    logbook = std::make_shared<const logbook_container::Snapshot>(std::vector<logbook_container::EntryPtr>{named});
    lr::settle_copy(fresh, *logbook);
    EXPECT_TRUE(fs::exists(target));
    logbook = std::make_shared<const logbook_container::Snapshot>();
    lr::settle_copy(fresh, *logbook);
    EXPECT_FALSE(fs::exists(target));
}

// Two copies that fit only one at a time never both start: the later
// counts what the earlier will still write; copies that fit together run
// together, and once the earlier has ended the later fits again.
TEST_F(Copying, TheRoomCountsWhatTheCopiesRunningWillStillWrite)
{
    const std::string bytes = kWavHead + std::string(588, 'x');  // 600 bytes
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        std::ofstream(elsewhere.path() / name) << bytes;
    const auto room = [](std::uint64_t free) {
        return [free](const fs::path&) { return std::optional<std::uint64_t>(free); };
    };
    HeldRoom held;
    std::optional<lr::Copied> first;
    lr::copy_in_background(elsewhere.path() / "a.wav", "a.wav", *logbook, [&](const lr::Copied& c) { first = c; },
                           held.reader(1000));
    held.wait_until_asked();
    EXPECT_EQ(copy(elsewhere.path() / "b.wav", "b.wav", room(1000)).failure,
              "Failed to copy\n" + (elsewhere.path() / "b.wav").string() + "\nto\n" +
                  lr::logbook_recording_path("b.wav").string() + "\nNot enough room: 600 bytes needed, 400 bytes free on " +
                  folder().string() + " once the copies running now have ended.");
    EXPECT_FALSE(fs::exists(lr::logbook_recording_path("b.wav")));
    EXPECT_EQ(copy(elsewhere.path() / "c.wav", "c.wav", room(1200)).failure, std::nullopt);
    held.release();
    EXPECT_EQ(wait_for(clock, first).failure, std::nullopt);
    EXPECT_EQ(copy(elsewhere.path() / "b.wav", "b.wav", room(1000)).failure, std::nullopt);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        EXPECT_EQ(read(lr::logbook_recording_path(name)), bytes) << name;
}

// The close stops the copies running: each ends stopped, its temporary
// gone, its answer given, and then what the close does next.
TEST_F(Copying, StoppedCopiesAnswerAndLeaveNothingBeforeTheCloseGoesOn)
{
    std::ofstream(elsewhere.path() / "take.wav") << kWavHead + "take";
    bool went_on = false;
    lr::stop_copies([&] { went_on = true; });
    EXPECT_TRUE(went_on);  // none running: at once

    HeldRoom held;
    std::optional<lr::Copied> answer;
    lr::copy_in_background(elsewhere.path() / "take.wav", "take.wav", *logbook, [&](const lr::Copied& c) {
        EXPECT_FALSE(went_on);
        answer = c;
    }, held.reader());
    held.wait_until_asked();
    went_on = false;
    lr::stop_copies([&] { went_on = true; });
    EXPECT_FALSE(went_on);
    held.release();
    const lr::Copied stopped = wait_for(clock, answer);
    EXPECT_TRUE(went_on);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.fresh);
    EXPECT_EQ(stopped.failure, "Failed to copy\n" + (elsewhere.path() / "take.wav").string() + "\nto\n" +
                                   lr::logbook_recording_path("take.wav").string() + "\n" +
                                   std::string(lr::STOPPED_TEXT));
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(lr::copies_running(), 0u);
}

// A run killed after a copy ended leaves the copy and its note: the next
// start takes the copy away when no log names it, also where a remount gave
// it another inode or the drive moved its time to the next 2 s step, keeps
// it when its log was stored, and never takes a file the user put at the
// name meanwhile, even one of the same size and time; a note a running copy
// holds is not judged.
TEST_F(Copying, AKillBetweenACopyAndItsLogLeavesTheLogWithItsRecordingOrNeither)
{
    if (const char* into = std::getenv("OSTRELA_TEST_KILLED_COPY_HOME")) {
        const ScopedEnv parents("HOME", into);
        const fs::path source = std::getenv("OSTRELA_TEST_KILLED_COPY_SOURCE");
        const lr::Copied copied = copy(source, source.filename().string());
        ASSERT_TRUE(copied.fresh);
        if (std::getenv("OSTRELA_TEST_KILLED_COPY_STORED")) {
            logbook_container::LogbookContainer own(osapi_directories::get_logbook_path());
            auto entry = std::make_shared<LogEntry>();
            entry->frequency_khz = 999;
            entry->date = helpers::string_to_date_m("2024-03-01 07:05");
            entry->station = "Radio Test";
            entry->recording = copied.name;
            own.add_log_entry(*entry);
        }
        // what this child made for itself goes first: no destructor runs after the kill
        fs::remove_all(home.dir.path());
        fs::remove_all(elsewhere.path());
        ::raise(SIGKILL);  // the copy's note stays
    }
    const auto killed_after = [&](const std::string& name, bool stored) {
        std::ofstream(elsewhere.path() / name) << kWavHead + name;
        QStringList set{QString::fromStdString("OSTRELA_TEST_KILLED_COPY_HOME=" + home.dir.path().string()),
                        QString::fromStdString("OSTRELA_TEST_KILLED_COPY_SOURCE=" + (elsewhere.path() / name).string())};
        if (stored)
            set << "OSTRELA_TEST_KILLED_COPY_STORED=1";
        EXPECT_EQ(run_test_in_child(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                        std::string(".") + testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    set)
                      .exit_code,
                  -1);
        EXPECT_EQ(read(lr::logbook_recording_path(name)), kWavHead + name);
    };
    const auto notes = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder()))
            n += e.path().filename().string().ends_with(".ostrela-copy");
        return n;
    };
    killed_after("lost.wav", false);
    killed_after("kept.wav", true);
    killed_after("users.wav", false);
    killed_after("remount.wav", false);
    killed_after("fat.wav", false);
    EXPECT_EQ(notes(), 5u);
    // the user's own file at that name since, of the copy's size and time
    const fs::path users = lr::logbook_recording_path("users.wav");
    const auto copied_at = fs::last_write_time(users);
    fs::remove(users);
    std::ofstream(users) << kWavHead + "the users";
    ASSERT_EQ(fs::file_size(users), (kWavHead + "users.wav").size());
    fs::last_write_time(users, copied_at);
    // the same bytes and time under another inode, as a remount of exFAT gives
    const fs::path remount = lr::logbook_recording_path("remount.wav");
    fs::copy_file(remount, folder() / "remount.copy");
    fs::last_write_time(folder() / "remount.copy", fs::last_write_time(remount));
    fs::rename(folder() / "remount.copy", remount);
    // the time at the next 2 s step, as FAT keeps it at the close
    const fs::path fat = lr::logbook_recording_path("fat.wav");
    fs::last_write_time(fat, fs::last_write_time(fat) + std::chrono::milliseconds(1500));
    // a copy of this run, its log not stored yet
    std::ofstream(elsewhere.path() / "running.wav") << kWavHead + "running";
    const lr::Copied running = copy(elsewhere.path() / "running.wav", "running.wav");
    ASSERT_TRUE(running.fresh);

    logbook_container::LogbookContainer started(osapi_directories::get_logbook_path());
    ASSERT_EQ(started.snapshot()->size(), 1u);
    EXPECT_EQ(lr::remove_unstored_copies(started), 3);
    EXPECT_FALSE(fs::exists(lr::logbook_recording_path("lost.wav")));
    EXPECT_FALSE(fs::exists(remount));
    EXPECT_FALSE(fs::exists(fat));
    EXPECT_EQ(read(lr::logbook_recording_path("kept.wav")), kWavHead + "kept.wav");
    EXPECT_EQ(read(users), kWavHead + "the users");
    EXPECT_TRUE(fs::exists(lr::logbook_recording_path("running.wav")));
    EXPECT_EQ(notes(), 1u);
    lr::settle_copy(running, *started.snapshot());
    EXPECT_EQ(notes(), 0u);
    EXPECT_FALSE(fs::exists(lr::logbook_recording_path("running.wav")));
}

} // namespace
