/*
 * Drives the move of a finished or running recording from the analysis buffer to normal storage,
 * first through the background copy job and the folder helpers, then through the whole switch. A
 * job is started, waited for, and then asked what moved and what failed; a switch is begun once
 * and polled until it is finished, its last poll giving the text for the user. The tests work on
 * real files in a temporary folder, and those that need a second volume use /dev/shm and skip
 * themselves where there is none.
 */
#include "base/helpers_dates.h"
#include "base/temporary_files.h"
#include "live/live_recording_switch.h"

#include "live/live_session.h"
#include "live_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace live_recording_switch;

void touch(const fs::path& path, const std::string& text = "x") { write_text(path, text); }

// Tells a rename from a copy: a file keeps its inode when renamed within a volume, while a copy
// gets a new one. Returns 0 when the path cannot be read.
ino_t inode(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two paths with the same device number lie on one volume, where a rename is enough. Returns 0
// when the path cannot be read.
dev_t device(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Has no time limit, so a job that never ends hangs the test instead of failing it.
void wait_for(detail::Relocation& job)
{
    while (job.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The temporaries beside `target` that a copy to it is made in.
int temporaries_of(const fs::path& target)
{
    int count = 0;
    // The copy job changes the folder while it is listed, so an error ends the count instead of
    // throwing.
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        count += temporary_files::is_temporary_name(it->path().filename().string(), target.filename().string());
    return count;
}

class RecordingSwitchTest : public LiveTempDir {};

TEST_F(RecordingSwitchTest, OneVolumeMovesByRenameAndReportsEachMoveOnce)
{
    fs::create_directories(dir / "buffer");
    fs::create_directories(dir / "kept");
    touch(dir / "buffer" / "a.raw");
    // Read before the move, as the source name is gone afterwards.
    const auto before = inode(dir / "buffer" / "a.raw");
    detail::Relocation job({(dir / "buffer" / "a.raw").string()}, (dir / "kept").string());
    job.start();
    wait_for(job);
    const Moves moved = job.take_moved();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].second, (dir / "kept" / "a.raw").string());
    EXPECT_EQ(inode(dir / "kept" / "a.raw"), before);  // renamed, never copied
    EXPECT_EQ(names_in_folder(dir / "kept"), std::vector<std::string>{"a.raw"});
    // Taking the moves empties the list, so a caller that asks repeatedly sees each move once.
    // With nothing failed there is also nothing to retry.
    EXPECT_TRUE(job.take_moved().empty());
    EXPECT_TRUE(job.failed().empty());
    EXPECT_FALSE(job.retry());
}

// Between volumes the copy grows under a temporary name, keeps the source's
// times and permission bits, and the source goes last.
TEST_F(RecordingSwitchTest, AcrossVolumesCopiesUnderATemporaryKeepingTimes)
{
    // The temporary folder's name is part of this one, which keeps test runs at the same time
    // apart.
    const fs::path other = fs::path("/dev/shm") / ("ostrela-switch-" + dir.filename().string());
    fs::create_directories(other);
    // This folder lies outside `dir`, so it needs its own removal. The destructor also runs when
    // the test skips or a fatal assertion returns early.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other};
    if (device(other) == device(dir))
        GTEST_SKIP() << "/dev/shm is on the same volume here";
    const fs::path source = dir / "big.raw";
    {
        // The inner scope closes the stream before the times are set, since a late flush would
        // change them again. The 256 blocks of 1 MiB make 268435456 bytes, which gives the loop
        // below time to catch the copy half done.
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 20, '\x5a');
        for (int i = 0; i < 256; ++i)
            out << block;
    }
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // 400 days back, so a copy that merely got the current time cannot match by chance.
    const auto old_time = fs::last_write_time(source) - std::chrono::hours(24 * 400);
    fs::last_write_time(source, old_time);

    detail::Relocation job({source.string()}, other.string());
    job.start();
    // the target name only ever holds the whole file, and the source stays until it does
    bool saw_part = false, saw_partial_target = false, saw_neither = false;
    std::error_code ec;
    while (job.running()) {
        saw_part = saw_part || temporaries_of(other / "big.raw") > 0;
        // The source is looked at before the target. In the other order, the job could finish
        // between the two looks, and the test would see no target and then no source although one
        // of them was there throughout.
        const bool source_there = fs::exists(source);
        const bool target_there = fs::exists(other / "big.raw");
        saw_partial_target = saw_partial_target || (target_there && fs::file_size(other / "big.raw", ec) != 256u << 20);
        // Source gone means the target must already be complete, because the source is removed
        // last.
        saw_neither = saw_neither || (!source_there && !fs::exists(other / "big.raw"));
    }
    // Proves that the loop did observe the copy in progress; without it, the two checks below
    // could pass on a job that ended before the first look.
    EXPECT_TRUE(saw_part);
    EXPECT_FALSE(saw_partial_target);
    EXPECT_FALSE(saw_neither);
    EXPECT_EQ(job.take_moved().size(), 1u);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(names_in_folder(other), std::vector<std::string>{"big.raw"});
    EXPECT_EQ(fs::file_size(other / "big.raw"), 256u << 20);
    EXPECT_EQ(fs::last_write_time(other / "big.raw"), old_time);
    EXPECT_EQ(fs::status(other / "big.raw").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A copy whose source will not go is taken back: the source stays the one file.
TEST_F(RecordingSwitchTest, ASourceThatCannotBeRemovedKeepsNoCopy)
{
    const fs::path other = fs::path("/dev/shm") / ("ostrela-switch-" + dir.filename().string());
    fs::create_directories(other);
    const fs::path source = dir / "held.raw";
    touch(source, "samples");
    // Holds both paths because the immutable flag must be cleared before the temporary folder can
    // be removed. It is set up before the flag is, so each way out of the test clears it.
    struct Cleanup {
        fs::path other, source;
        ~Cleanup()
        {
            std::system(("chattr -i " + source.string() + " 2> /dev/null").c_str());
            fs::remove_all(other);
        }
    } cleanup{other, source};
    // An immutable file can be read but not unlinked, so the copy succeeds and just the last step
    // fails. Setting the flag needs privileges and a file system that supports it, and it is tried
    // only when the volumes differ.
    if (device(other) == device(dir) || std::system(("chattr +i " + source.string() + " 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs a second volume and an immutable file";
    detail::Relocation job({source.string()}, other.string());
    job.start();
    wait_for(job);
    EXPECT_EQ(job.failed(), std::vector<std::string>{source.string()});
    EXPECT_TRUE(job.take_moved().empty());
    EXPECT_EQ(read_text(source), "samples");
    EXPECT_TRUE(fs::is_empty(other));
    // The first `retry` starts a second attempt and returns true. After that fails too, `retry`
    // returns false: a failed file gets two attempts in all.
    EXPECT_TRUE(job.retry());
    wait_for(job);
    EXPECT_FALSE(job.retry());
}

TEST_F(RecordingSwitchTest, AMissingSourceFailsAndIsRetriedOnce)
{
    fs::create_directories(dir / "kept");
    // A foreign file already has the target's name. Cleaning up after the failed move must not
    // remove or overwrite it.
    touch(dir / "kept" / "gone.raw", "someone else's");
    detail::Relocation job({(dir / "gone.raw").string()}, (dir / "kept").string());
    job.start();
    wait_for(job);
    EXPECT_EQ(job.failed(), std::vector<std::string>{(dir / "gone.raw").string()});
    // The reason names the source, the target and the system's error text, which the switch later
    // puts into its result.
    EXPECT_EQ(job.why_failed(), "cannot move " + (dir / "gone.raw").string() + " to " +
                                    (dir / "kept" / "gone.raw").string() + ": No such file or directory");
    EXPECT_EQ(read_text(dir / "kept" / "gone.raw"), "someone else's");  // nothing at the target touched
    EXPECT_TRUE(job.retry());
    wait_for(job);
    EXPECT_EQ(job.failed().size(), 1u);
    EXPECT_FALSE(job.retry());
}

TEST_F(RecordingSwitchTest, SessionFolderIsNewAndNamedAfterTheStart)
{
    // The plain name and the one ending in _2 are taken, so the next free number is 3: the folder
    // becomes 20240131_235959_3.
    fs::create_directories(dir / "20240131_235959");
    fs::create_directories(dir / "20240131_235959_2");
    const auto started = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::hours(23) +
                         std::chrono::minutes(59) + std::chrono::seconds(59);
    EXPECT_EQ(session_folder(dir.string(), started), (dir / "20240131_235959_3").string());
    EXPECT_TRUE(fs::is_directory(dir / "20240131_235959_3"));
    // A folder cannot be created below a regular file; the failure is reported as an empty path,
    // not as an exception.
    touch(dir / "file");
    EXPECT_EQ(session_folder((dir / "file").string(), started), "");
    // a monitored recording's start at the calendar's end (beyond 2262 it once went through nanoseconds)
    EXPECT_EQ(session_folder(dir.string(), helpers::string_to_date("9999-12-31 23:59:59.999999")),
              (dir / "99991231_235959").string());
}

TEST_F(RecordingSwitchTest, EmptyFolderKeepsFilesStillBeingWritten)
{
    // An empty or missing folder path gives an empty list, the same answer as a folder emptied
    // completely.
    EXPECT_TRUE(empty_folder("").empty());
    EXPECT_TRUE(empty_folder((dir / "missing").string()).empty());
    fs::create_directories(dir / "buffer" / "sub");
    touch(dir / "buffer" / "sub" / "x");
    touch(dir / "buffer" / "a.raw");
    touch(dir / "buffer" / "audio.wav");
    // The second argument lists the files to spare, and the return value lists what is still
    // there. Subfolders go with their content, while the buffer folder itself stays for later use.
    const auto left = empty_folder((dir / "buffer").string(), {(dir / "buffer" / "audio.wav").string()});
    EXPECT_EQ(left, std::vector<std::string>{(dir / "buffer" / "audio.wav").string()});
    EXPECT_TRUE(fs::exists(dir / "buffer" / "audio.wav"));
    EXPECT_FALSE(fs::exists(dir / "buffer" / "a.raw"));
    EXPECT_FALSE(fs::exists(dir / "buffer" / "sub"));
    EXPECT_TRUE(fs::exists(dir / "buffer"));
}

// An empty path equals nothing, as it stands for no folder. Otherwise spelling does not count:
// /rec//b/../a reduces to /rec/a, and so does /rec/a/ with its trailing slash. The test creates
// none of these folders.
TEST(RecordingSwitchFolders, SameFolder)
{
    EXPECT_FALSE(_same_folder("", "/a"));
    EXPECT_FALSE(_same_folder("/a", ""));
    EXPECT_TRUE(_same_folder("/rec/a/", "/rec//b/../a"));
    EXPECT_FALSE(_same_folder("/rec/a", "/rec/b"));
}

TEST(RecordingSwitchQuestion, CanKeepBuffer)
{
    // The first three cases each have one reason to say no: recording is already enabled, the
    // buffer folder is blank once its spaces are trimmed, or an error is given. The last two have
    // a usable buffer, one in RAM and one in a folder whose name has spaces around it.
    const struct {
        Record settings;
        std::optional<std::string> error;
        bool expected;
    } cases[] = {
        {{{"recording_enabled", true}, {"buffer_in_ram", true}}, std::nullopt, false},
        {{{"recording_enabled", false}, {"buffer_in_ram", false}, {"buffer_folder", "   "}}, std::nullopt, false},
        {{{"recording_enabled", false}, {"buffer_in_ram", true}}, std::string("no folder"), false},
        {{{"recording_enabled", false}, {"buffer_in_ram", true}}, std::nullopt, true},
        {{{"recording_enabled", false}, {"buffer_in_ram", false}, {"buffer_folder", " /buf "}}, std::nullopt, true},
    };
    // The settings are printed with a failure, since the line number is the same for each case.
    for (const auto& c : cases)
        EXPECT_EQ(can_keep_buffer(c.settings, c.error), c.expected) << c.settings.dump();
}

TEST_F(RecordingSwitchTest, DiscardEmptiesTheBufferButNotTheAudioBeingWritten)
{
    fs::create_directories(dir / "buffer");
    fs::create_directories(dir / "normal" / "20240315_120500");
    touch(dir / "buffer" / "a.raw");
    touch(dir / "buffer" / "a_f10k.orl");
    touch(dir / "buffer" / "audio.wav");
    // The empty entry in the list of files in use must not spare anything or count as a file, so
    // the message below speaks of one.
    RecordingSwitch sw(false, (dir / "buffer").string(), {(dir / "buffer" / "audio.wav").string(), ""});
    // Polling before `begin` is allowed and says nothing.
    EXPECT_EQ(sw.poll(), "");
    // Discarding is done within `begin`, so the switch is finished when it returns and needs no
    // polling.
    EXPECT_EQ(sw.begin((dir / "normal" / "20240315_120500").string(), nullptr),
              "Recording to normal storage. The analysis buffer was emptied, except for 1 file(s) still in use.");
    EXPECT_TRUE(sw.is_finished());
    EXPECT_TRUE(fs::exists(dir / "buffer" / "audio.wav"));
    EXPECT_FALSE(fs::exists(dir / "buffer" / "a.raw"));
}

TEST_F(RecordingSwitchTest, NormalStorageInsideTheBufferIsRefused)
{
    // Emptying this buffer would delete the new recording folder with it, and moving its files
    // would carry them into a part of itself. Both ways are refused, and the recording still goes
    // to normal storage.
    fs::create_directories(dir / "buffer" / "normal");
    touch(dir / "buffer" / "a.raw");
    // One buffer serves both rounds, because a refused switch changes nothing in it.
    for (bool keep : {false, true}) {
        RecordingSwitch sw(keep, (dir / "buffer").string());
        EXPECT_EQ(sw.begin((dir / "buffer" / "normal").string(), nullptr),
                  "Recording to normal storage. The analysis buffer was left as it is, since it is a folder that "
                  "holds the recording folder.");
        EXPECT_TRUE(sw.is_finished());
        EXPECT_TRUE(fs::exists(dir / "buffer" / "a.raw"));
    }
}

TEST_F(RecordingSwitchTest, KeepWithNothingToMoveFinishesAtOnce)
{
    fs::create_directories(dir / "buffer");
    fs::create_directories(dir / "normal");
    RecordingSwitch sw(true, (dir / "buffer").string());
    // With no files there is no move to wait for: the closing message comes from `begin` itself,
    // and the text lacks the part about moved files.
    EXPECT_EQ(sw.begin((dir / "normal").string(), nullptr), "Recording to normal storage.");
    EXPECT_EQ(sw.total_count, 0u);
    EXPECT_TRUE(sw.is_finished());
    EXPECT_EQ(sw.progress_text(), "");
}

TEST_F(RecordingSwitchTest, EndedSessionMovesEverythingWithProgress)
{
    fs::create_directories(dir / "buffer");
    fs::create_directories(dir / "normal");
    for (int i = 0; i < 10; ++i)
        touch(dir / "buffer" / ("f" + std::to_string(i) + ".raw"));
    RecordingSwitch sw(true, (dir / "buffer").string());
    // There is progress to show just between `begin` and the end; before and after, the text is
    // empty.
    EXPECT_EQ(sw.progress_text(), "");
    EXPECT_EQ(sw.begin((dir / "normal").string(), nullptr),
              "Moving 10 recording file(s) to " + (dir / "normal").string() + " ...");
    // The count is set by hand to test the text without depending on how fast the job runs. It is
    // put back before polling, as the result must report the 10 files really moved.
    sw.moved_count = 4;
    EXPECT_EQ(sw.progress_text(), "Keeping the recording: 4 of 10 file(s) moved...");
    sw.moved_count = 0;
    std::string result;
    // The last poll, the one that finishes the switch, returns the result, so the loop keeps the
    // latest text.
    while (!sw.is_finished())
        result = sw.poll();
    EXPECT_EQ(result, "Recording to normal storage; 10 file(s) of this session moved with it.");
    EXPECT_EQ(sw.progress_text(), "");
    EXPECT_TRUE(fs::is_empty(dir / "buffer"));
}

// A file that cannot be moved stays in the buffer, and the result tells why
// in the failing step's line: the file and the reason.
TEST_F(RecordingSwitchTest, AFileThatCannotBeMovedIsToldWithTheReason)
{
    fs::create_directories(dir / "buffer");
    // A folder that is not empty has the name the file needs, so the move fails even for a
    // privileged user, whom missing permissions would not stop.
    fs::create_directories(dir / "normal" / "f0.raw" / "someone's");
    touch(dir / "buffer" / "f0.raw");
    touch(dir / "buffer" / "f1.raw");
    RecordingSwitch sw(true, (dir / "buffer").string());
    sw.begin((dir / "normal").string(), nullptr);
    std::string result;
    while (!sw.is_finished())
        result = sw.poll();
    EXPECT_EQ(result, "Recording to normal storage; 1 file(s) of this session moved with it; 1 file(s) could not be "
                      "moved and stayed in the analysis buffer (cannot move " +
                          (dir / "buffer" / "f0.raw").string() + " to " + (dir / "normal" / "f0.raw").string() +
                          ": Is a directory).");
    // One failure does not end the job: f1.raw moves, f0.raw stays in the buffer, and the folder
    // in its way keeps its content.
    EXPECT_EQ(names_in_folder(dir / "buffer"), std::vector<std::string>{"f0.raw"});
    EXPECT_EQ(names_in_folder(dir / "normal" / "f0.raw"), std::vector<std::string>{"someone's"});
}

// A running session's recording files move while the analysis follows them;
// the document and its companion stay for the session and the window.
TEST_F(RecordingSwitchTest, RunningSessionFollowsItsFiles)
{
    const fs::path buffer = dir / "buffer";
    const fs::path normal = dir / "normal" / "20240315_120030";
    fs::create_directories(buffer);
    fs::create_directories(normal);
    std::vector<std::string> paths;
    // Each file has 20000000 frames, 10 s at 2 MHz, and starts 10 s after the one before, so the
    // three join without a gap. The fourth starts at 12:00:30, already in normal storage, as when
    // the recorder has gone on there.
    for (int i = 0; i < 3; ++i)
        paths.push_back(linrad_file(buffer / ("live_" + std::to_string(i) + ".raw"),
                                    utc("2024-03-15 12:00:00") + std::chrono::seconds(10 * i), 20000000));
    const std::string continued = linrad_file(normal / "live_3.raw", utc("2024-03-15 12:00:30"), 100);
    live_session::LiveSession session(paths, "f10k");
    session.add_recording_file(continued);
    ASSERT_TRUE(session.poll());
    // Waits for the document to be on disk, so that the switch has a real one to deal with.
    session.flush();
    touch(fs::path(session.publisher->orl_path).replace_extension(".ori"));
    touch(buffer / "audio.wav");
    // A copy of the rows, to show at the end that the move neither lost nor recomputed them
    // differently.
    const auto rows = session.analysis->results;

    RecordingSwitch sw(true, buffer.string(), {(buffer / "audio.wav").string()});
    // The count is 3: the document, its companion and the audio in use are in the buffer too but
    // are not recording files to move.
    EXPECT_EQ(sw.begin(normal.string(), &session), "Moving 3 recording file(s) to " + normal.string() + " ...");
    std::string result;
    // The session is polled between the steps of the move, as in a running program. A file that
    // has left the buffer must not be taken for a deleted one, which `files_removed` shows below.
    while (!sw.is_finished()) {
        result = sw.poll();
        session.poll();
    }
    EXPECT_EQ(result, "Recording to normal storage; 3 file(s) of this session moved with it.");
    EXPECT_EQ(session.recording_paths.front(), (normal / "live_0.raw").string());
    EXPECT_EQ(session.analysis->files_removed, 0);
    // The document's name is derived from the first recording file, so it follows that file to the
    // new folder.
    EXPECT_EQ(sw.analysis_path, live_orl::default_orl_path((normal / "live_0.raw").string(), "f10k"));
    EXPECT_TRUE(fs::exists(sw.analysis_path));
    EXPECT_TRUE(fs::exists(buffer / "audio.wav"));
    EXPECT_TRUE(fs::exists(fs::path(paths[0]).replace_extension("").string() + "_f10k.ori"));
    // Publishing after the move shows that the session writes to the new place, with the same rows
    // and the new folder as import path.
    ASSERT_TRUE(session.publish_now());
    EXPECT_EQ(session.analysis->results, rows);
    EXPECT_EQ(session.data_container->import_path, normal.string());
}

}  // namespace

// A take of the recorder in the buffer that still waits for its name, in
// several files (a change of the audio rate mid-take starts another): the
// switch, kept or discarded, leaves every one of them where the player
// knows it, however its path is spelled, and takes the rest.
TEST_F(RecordingSwitchTest, EveryFileOfATakeWaitingForItsNameStaysInTheBuffer)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "discarded");
        // Each round has its own folders, so the files the first one leaves cannot affect the
        // second.
        const fs::path buffer = dir / (keep ? "kept_buffer" : "discarded_buffer"), normal = dir / (keep ? "kept" : "gone");
        fs::create_directories(buffer);
        fs::create_directories(normal);
        touch(buffer / "a.raw");
        touch(buffer / "0531kHz__20240102_030405.wav");
        touch(buffer / "0531kHz__20240102_030405_2.wav");
        // The second path has an extra "." in it. Compared as plain text it would not match the
        // file found in the folder, and the take would lose that file.
        RecordingSwitch sw(keep, buffer.string(),
                           {(buffer / "0531kHz__20240102_030405.wav").string(),
                            (buffer / "." / "0531kHz__20240102_030405_2.wav").string()});
        sw.begin(normal.string(), nullptr);
        while (!sw.is_finished())
            sw.poll();
        EXPECT_EQ(names_in_folder(buffer),
                  (std::vector<std::string>{"0531kHz__20240102_030405.wav", "0531kHz__20240102_030405_2.wav"}));
        // Discarding puts nothing in normal storage; a.raw is deleted there and moved when kept.
        EXPECT_EQ(names_in_folder(normal), keep ? std::vector<std::string>{"a.raw"} : std::vector<std::string>{});
    }
}
