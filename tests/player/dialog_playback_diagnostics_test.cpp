// The playback diagnostics dialog and its measurement run: workers of
// scripted messages, a real run on a synthetic recording, Cancel and a killed
// worker, the session report and the report hand-over.
#include "player/dialog_playback_diagnostics.h"

#include "base/temporary_files.h"
#include "radio/playback_session_log.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "synth.h"
#include "temp_dir.h"
#include "test_deadline.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>

#include <csignal>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace dpd = dialog_playback_diagnostics;
namespace pd = playback_diagnostics;
namespace fs = std::filesystem;
using Record = dpd::Record;

namespace {

// ---- worker kinds of this test

int progress_result_progress(process_context::WorkerStart& start)
{
    // Queue 0 carries messages from the worker to the dialog. Queue 1, used by the measuring
    // workers, carries the request to cancel.
    auto& q = start.queues.at(0);
    q.put(Record::array({"PROGRESS", "first"}));
    q.put(Record::array({"RESULT", "Ostrela playback diagnosis\nthe report", "the headline"}));
    // Sent after the final message on purpose: the reader must stop at the result and leave this
    // one in the queue.
    q.put(Record::array({"PROGRESS", "after the end"}));
    // Pushes out what is still waiting in this process, so that all messages are on their way
    // before the worker returns.
    process_context::flush_queues();
    return 0;
}
int ends_with_three(process_context::WorkerStart& start)
{
    start.queues.at(0).put(Record::array({"PROGRESS", "working"}));
    process_context::flush_queues();
    // The return value becomes the exit code of the process. No result or failure message comes
    // before it, which is the case the dialog has to explain by itself.
    return 3;
}
int result_then_exit(process_context::WorkerStart& start)
{
    // Unlike the other scripted workers this one returns without flushing, so the result is sent
    // as late as possible. The headline is empty as well.
    start.queues.at(0).put(Record::array({"RESULT", "the report", ""}));
    return 0;
}
// the real measurement with a profile of a few seconds, or with a long
// playback simulation to be stopped in
int measure_with(process_context::WorkerStart& start, const pd::DiagnosisProfile& profile)
{
    // The worker is another process and gets its configuration as a record in the arguments, which
    // is turned back into the structure here.
    const auto config = pd::MeasurementConfig::from_record(start.args.at("config"));
    const process_context::Queue cancel = start.queues.at(1);
    // Any message in the cancel queue means stop. It is counted and not taken out, so once true
    // the answer stays true however often the measurement asks. The lambda holds its own copy of
    // the queue handle.
    pd::run_worker(config, start.queues.at(0), [cancel] { return cancel.qsize() > 0; }, &profile);
    return 0;
}
int short_measurement(process_context::WorkerStart& start)
{
    return measure_with(start, {"Short (a few seconds)", 1, 1, 1, 4, 1, 1, 1, 2});
}
int long_measurement(process_context::WorkerStart& start)
{
    return measure_with(start, {"Long playback", 30, 1, 1, 4, 1, 1, 1, 2});
}
// These objects register their kinds during static initialization, before main, so the names are
// known by the time a worker is started by name.
const process_context::WorkerRegistration k1("test.diagnosis.progress_result_progress", &progress_result_progress);
const process_context::WorkerRegistration k2("test.diagnosis.exit_3", &ends_with_three);
const process_context::WorkerRegistration k3("test.diagnosis.result_then_exit", &result_then_exit);
const process_context::WorkerRegistration k4("test.diagnosis.short", &short_measurement);
const process_context::WorkerRegistration k5("test.diagnosis.long", &long_measurement);

// The shared memory entries this process or `worker` made (their names
// carry the maker's id).
std::set<std::string> shm_entries(pid_t worker = -1)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        // The default of -1 for the worker is skipped by the check for a positive id. The dash
        // after the id in the prefix keeps process 12 from matching the entries of process 123.
        for (const pid_t pid : {::getpid(), worker})
            if (pid > 0 && name.rfind("ostrela-shm-" + std::to_string(pid) + "-", 0) == 0)
                names.insert(name);
    }
    return names;
}

class PlaybackDiagnosticsDialog : public testing::Test {
protected:
    void SetUp() override
    {
        // Message boxes then open inside the test's host window, where boxes() finds them.
        query_dialog::set_parent(&host.window);
        // Starts the log afresh, so interruptions recorded by an earlier test are not counted in
        // this one.
        playback_session_log::begin();
        synth::Recording r;
        r.signal.sampling_rate_hz = 250000;
        // 40 seconds at 250000 samples per second, enough material for the measurements on it.
        r.signal.frames = 250000 * 40;
        r.signal.tones = {{10000, 0.3}};
        recording = synth::write_recording(recordings.path(), r);
        config.file_path = recording.string();
        config.file_frames = r.signal.frames;
        config.file_count = 1;
        config.file_format = "RCVR";
        config.sampling_rate_hf_hz = 250000;
        config.center_frequency_hz = 1000000;
        // 62.5 kHz above the center, inside the 125 kHz that the sampling rate gives to each side.
        config.playback_frequency_hz = 1062500;
    }
    void TearDown() override
    {
        close_boxes();
        // The host window is a member and is destroyed after TearDown, so no pointer to it may
        // remain behind.
        query_dialog::set_parent(nullptr);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Ticks of the poll, with real time between them, until `done` holds;
    // false once the test's own time is up.
    template <class Done>
    bool tick_until(Done done)
    {
        while (!done()) {
            if (test_deadline::passed())
                return false;
            // The worker runs in real time while the dialog polls on the host's clock. Sleeping
            // gives the worker time to get on, and advancing the clock then triggers the poll.
            // With just one of the two the wait would not end in success.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host.clock.advance(dpd::_Run::POLL_SECONDS);
        }
        return true;
    }
    std::shared_ptr<dpd::_Run> start(const std::string& kind)
    {
        auto run = dpd::_Run::create(config, kind);
        // A run that could not start is reported here and not later as a puzzling timeout.
        EXPECT_TRUE(run->started);
        return run;
    }
    // "title: text" of every open box, front last.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> texts;
        // Popups without a label are passed over, so the result can hold fewer entries than the
        // host has popups.
        for (auto* box : host.host->popups())
            if (auto* label = box->content()->findChild<QLabel*>())
                texts.push_back((box->title() + ": " + label->text()).toStdString());
        return texts;
    }
    void close_boxes()
    {
        // Closing one box may open another, so the loop goes on until none is in front, with a
        // limit of 20 rounds in case one refuses to close.
        for (int i = 0; i < 20 && host.front(); ++i) {
            auto buttons = host.front()->content()->findChildren<QPushButton*>();
            if (buttons.empty())
                host.front()->dismiss();
            else
                buttons.back()->click();
            // Moves the clock on so that anything the click scheduled can happen before the next
            // round looks at the front popup.
            host.clock.advance(1);
        }
    }
    std::vector<fs::path> reports(const std::string& prefix) const
    {
        std::vector<fs::path> found;
        // The folder exists only once a report was written. With the error code, a missing folder
        // gives an empty list and no exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp.path() / "Ostrela", ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(e.path());
        // A directory is listed in no particular order, so callers must not take the first entry
        // for the oldest.
        return found;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir temp;
    // Declared after the directory it names, so the variable is restored before that directory is
    // removed. Reports end up under it and not in the real temporary folder.
    ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
    TempDir recordings;
    fs::path recording;
    HostWindow host;
    dpd::MeasurementConfig config;
};

}  // namespace

TEST_F(PlaybackDiagnosticsDialog, ATickReadsUpToTheFinalMessageAndLeavesTheRestUnread)
{
    auto run = start("test.diagnosis.progress_result_progress");
    // The worker must have ended before the single tick below, so that the tick meets a finished
    // process and a full queue together.
    ASSERT_TRUE(run->process.join(test_deadline::left_ms() / 1000.0));
    // all three wait before the tick
    while (run->queue.qsize() < 3 && !test_deadline::passed())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(run->queue.qsize(), 3);
    // One poll interval is one tick. It reads PROGRESS and RESULT and stops, so of three messages
    // one remains.
    host.clock.advance(dpd::_Run::POLL_SECONDS);
    EXPECT_EQ(run->queue.qsize(), 1);  // the progress after the result
    EXPECT_FALSE(run->clock.is_pending());
    ASSERT_EQ(boxes().size(), 1u);
    // rfind from position 0 compares the beginning. The path after it differs from run to run.
    EXPECT_EQ(boxes()[0].rfind("Playback Diagnosis Complete: the headline\n\nThe full report has been saved:\n", 0), 0u)
        << boxes()[0];
    ASSERT_EQ(reports("playback_diagnosis_").size(), 1u);
    EXPECT_EQ(read(reports("playback_diagnosis_")[0]), "Ostrela playback diagnosis\nthe report");
}

TEST_F(PlaybackDiagnosticsDialog, AWorkerEndingWithoutAFinalMessageIsReportedWithItsExitCode)
{
    auto run = start("test.diagnosis.exit_3");
    // A poll that is no longer pending is how these tests recognize the end of a run, whatever its
    // outcome.
    ASSERT_TRUE(tick_until([&] { return !run->clock.is_pending(); }));
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Playback diagnosis failed: The diagnosis process ended unexpectedly (exit code 3)."}));

    // a result put just before the exit is handed over, never taken for a crash
    close_boxes();
    auto second = start("test.diagnosis.result_then_exit");
    ASSERT_TRUE(second->process.join(test_deadline::left_ms() / 1000.0));
    // In this tick the process is already gone and its result still waits, so the queue has to be
    // read before the exit is judged.
    host.clock.advance(dpd::_Run::POLL_SECONDS);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Playback Diagnosis Complete: \n\nThe full report has been saved:\n", 0), 0u)
        << boxes()[0];
}

TEST_F(PlaybackDiagnosticsDialog, ARealMeasurementIsHandedOverAndLeavesNoSharedMemory)
{
    // Taken without a worker id. Comparing it later with a listing that includes the worker means
    // that the worker may have left nothing at all.
    const auto before = shm_entries();
    auto run = start("test.diagnosis.short");
    ASSERT_TRUE(tick_until([&] { return !run->clock.is_pending(); })) << run->popup->text().toStdString();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Playback Diagnosis Complete: ", 0), 0u) << boxes()[0];
    const auto files = reports("playback_diagnosis_");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read(files[0]).rfind("Ostrela playback diagnosis\n", 0), 0u);
    // The id is still known after the process has ended, so its leftovers can be looked for.
    EXPECT_EQ(shm_entries(run->process.pid()), before);
}

TEST_F(PlaybackDiagnosticsDialog, CancelAndAKilledWorkerLeaveNoSharedMemory)
{
    const auto before = shm_entries();
    for (const bool kill : {false, true}) {
        // The long profile keeps the playback simulation going, so both ways of stopping it strike
        // while it is at work.
        auto run = start("test.diagnosis.long");
        // the probe's ring is mapped while the playback simulation runs, and its name is gone
        ASSERT_TRUE(tick_until([&] { return run->popup->text().startsWith("2/6"); }))
            << run->popup->text().toStdString();
        EXPECT_EQ(shm_entries(run->process.pid()), before);
        if (kill) {
            ::kill(run->process.pid(), SIGKILL);
        } else {
            run->popup->popup()->content()->findChild<QPushButton*>()->click();
            // The text changes with the click itself, before any tick and before the worker has
            // noticed.
            EXPECT_EQ(run->popup->text(), "Cancelling...");
        }
        ASSERT_TRUE(tick_until([&] { return !run->clock.is_pending(); }));
        // A cancelled run ends without a box. A killed one is reported with the negative signal
        // number as its exit code, SIGKILL being 9.
        EXPECT_EQ(boxes(), kill ? std::vector<std::string>{"Playback diagnosis failed: The diagnosis process ended "
                                                           "unexpectedly (exit code -9)."}
                                : std::vector<std::string>{});
        EXPECT_EQ(shm_entries(run->process.pid()), before) << (kill ? "killed" : "cancelled");
        // The next round compares the full list of boxes, so none may be left over from this one.
        close_boxes();
    }
}

TEST_F(PlaybackDiagnosticsDialog, AHeaderWithoutARateFailsNamingTheFile)
{
    synth::WavParts parts;
    // Only the file's header lacks the rate. The configuration still holds 250000, so the failure
    // has to come from reading the file itself.
    parts.sample_rate = 0;
    parts.data = synth::Bytes(400000, 0);
    const fs::path wav = recordings.path() / "rate0.wav";
    synth::write_file(wav, synth::wav_bytes(parts));
    config.file_path = wav.string();
    // Uses the program's own worker kind and not one of the scripted kinds above.
    auto run = start(pd::WORKER_KIND);
    ASSERT_TRUE(tick_until([&] { return !run->clock.is_pending(); }));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Playback diagnosis failed: ", 0), 0u) << boxes()[0];
    EXPECT_NE(boxes()[0].find(wav.string()), std::string::npos) << boxes()[0];
}

TEST_F(PlaybackDiagnosticsDialog, TheDialogOffersBothHalvesAndEveryButtonClosesItFirst)
{
    const std::string verdict = "nothing in flight: the input stage sent no block";
    const auto open = [&] {
        // The popup is looked up anew on each call, because every button closes the dialog and its
        // pointer must not be used afterwards.
        dpd::show_dialog(config);
        auto* content = dynamic_cast<dpd::_PlaybackDiagnostics*>(dpd::open_popup()->content());
        EXPECT_TRUE(content);
        return content;
    };
    auto* dialog = open();
    EXPECT_EQ(dpd::open_popup()->title(), "Playback Diagnosis");
    EXPECT_TRUE(dialog->button("Quick (about 1 minute)"));
    EXPECT_TRUE(dialog->button("Thorough (about 3 minutes)"));
    EXPECT_NE(dialog->intro_text.find("Measured file:\n" + config.file_path + "\n\n"), std::string::npos);
    // The count is part of the button's text, so finding the button by its label also checks the
    // count.
    ASSERT_TRUE(dialog->button("Report on it (nothing to report yet)"));
    dialog->ostrela_close_request();
    EXPECT_FALSE(dpd::open_popup());

    // Two entries with the same verdict, so that the headline can give one cause for both.
    for (int i = 0; i < 2; ++i)
        playback_session_log::record({{"kind", "interrupted"}, {"verdict", verdict}, {"played", 10 * i}});
    // Opened again after recording, since the label is expected to show the new count of 2.
    dialog = open();
    dialog->button("Report on it (2 interruption(s) so far)")->click();
    EXPECT_FALSE(dpd::open_popup());
    ASSERT_TRUE(tick_until([&] { return !boxes().empty(); }));
    // The headline is wrapped at 70 characters: the first line up to "input" has exactly 70, so
    // "stage" moves to the next.
    EXPECT_EQ(boxes()[0].rfind("Playback Session Report: 2 interruption(s) during steady playback: nothing in flight: "
                               "the input\nstage sent no block\n\nThe full report has been saved:\n",
                               0),
              0u)
        << boxes()[0];
    ASSERT_EQ(reports("playback_session_").size(), 1u);
    EXPECT_EQ(read(reports("playback_session_")[0]).rfind("Ostrela playback session report\n", 0), 0u);
    close_boxes();

    open()->button("Clear and start over")->click();
    // Clearing is complete when the box appears, without a tick of the clock.
    EXPECT_TRUE(playback_session_log::is_empty());
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Playback diagnosis: The session log has been cleared.\n\nPlay the "
                                                 "recording until it breaks up, then open this dialog again and "
                                                 "report on it."}));
    close_boxes();

    // a second start while one runs starts nothing
    open()->button("Thorough (about 3 minutes)")->click();
    // The run belongs to the module and not to the dialog, so it goes on after the button has
    // closed the dialog.
    ASSERT_TRUE(dpd::current_run());
    EXPECT_EQ(dpd::current_run()->config.profile, "thorough");
    const auto first = dpd::current_run();
    open()->on_start("quick");
    // The same run must still be the current one. A replaced run would leave the first worker
    // without anybody reading its messages.
    EXPECT_EQ(dpd::current_run(), first);
    EXPECT_NE(std::find(boxes().begin(), boxes().end(), "Playback diagnosis: A diagnosis is already running."),
              boxes().end());
    // The worker is stopped and the run waited for, so that it does not reach into the next test.
    first->_on_cancel();
    ASSERT_TRUE(tick_until([&] { return !dpd::current_run(); }));
}

TEST_F(PlaybackDiagnosticsDialog, TheHandOverWrapsTheHeadlineWritesNewFilesAndTellsAWriteFailure)
{
    EXPECT_EQ(dpd::_wrap_headline(""), "");
    const std::string hundred = std::string(60, 'a') + " " + std::string(39, 'b');
    // The whole text has 100 characters, so it breaks at its one space, after 60. The space itself
    // is dropped.
    EXPECT_EQ(dpd::_wrap_headline(hundred), std::string(60, 'a') + "\n" + std::string(39, 'b'));
    // A word longer than a line is cut: 75 characters become 70 and 5.
    EXPECT_EQ(dpd::_wrap_headline(std::string(75, 'c')), std::string(70, 'c') + "\nccccc");
    // A hyphen is a place to break too and stays at the end of the line. Up to "block-" there are
    // 67 characters, and with "period" there would be 73.
    EXPECT_EQ(dpd::_wrap_headline("CPU bound - the mixer and resampler alone need more than one block-period per "
                                  "block."),
              "CPU bound - the mixer and resampler alone need more than one block-\nperiod per block.");

    dpd::_save_and_offer("Playback Session Report", "one", "", "playback_session_");
    // Called straight after the first, so a name made from the time alone could be the same. Both
    // reports must survive.
    dpd::_save_and_offer("Playback Session Report", "two", "", "playback_session_");
    const auto files = reports("playback_session_");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(read(files[0]), read(files[1]));
    close_boxes();

    // the private folder is a file: nothing can be written there
    TempDir other;
    // Replaces the fixture's TMPDIR until the end of this test and is restored before the folder
    // it names is removed.
    ScopedEnv elsewhere{"TMPDIR", other.path().string()};
    // The stream is a temporary and closes at the end of the statement, so the file is in place
    // before the report is saved.
    std::ofstream(other.path() / "Ostrela") << "not a folder";
    dpd::_save_and_offer("Playback Session Report", "three", "", "playback_session_");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Playback diagnosis: The report could not be written:\n", 0), 0u) << boxes()[0];
}

TEST_F(PlaybackDiagnosticsDialog, AReportIsFlushedWholeBeforeItHasItsName)
{
    // at each flush of a file of the report's size: how many reports stood under their names
    static std::vector<std::size_t> named_at_flush;
    // These are static because the replacement below has to convert to a plain function pointer,
    // which a lambda with captures cannot do.
    static fs::path folder;
    static decltype(temporary_files::file_system_calls.sync) sync = nullptr;
    static const std::string text(100000, 'r');
    // Statics outlive the test, so they are set again in case it is repeated in the same process.
    named_at_flush.clear();
    folder = temp.path() / "Ostrela";
    struct Restore {
        decltype(temporary_files::file_system_calls) saved = temporary_files::file_system_calls;
        // Puts the real calls back on every way out, including an early return from a failed
        // assertion.
        ~Restore() { temporary_files::file_system_calls = saved; }
    } restore;
    sync = restore.saved.sync;
    temporary_files::file_system_calls.sync = [](int fd) {
        struct stat st {};
        // Picks out the flush of the report by type and exact size, 100000 bytes. Flushes of a
        // folder or of other files are passed through uncounted. The size also shows that the text
        // was written completely by then.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(text.size())) {
            std::size_t named = 0;
            for (const auto& e : fs::directory_iterator(folder))
                named += e.path().filename().string().rfind("playback_session_", 0) == 0;
            named_at_flush.push_back(named);
        }
        // The real flush still takes place, so saving goes on as usual after the look at the
        // folder.
        return sync(fd);
    };
    dpd::_save_and_offer("Playback Session Report", text, "", "playback_session_");
    // The list has one element, 0: the report was flushed once, and at that moment no file carried
    // a report's name. A reader who finds the name therefore finds the whole text.
    EXPECT_EQ(named_at_flush, std::vector<std::size_t>{0});
    const auto files = reports("playback_session_");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read(files[0]), text);
}
