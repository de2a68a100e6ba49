/*
 * Runs the radio with its stages as separate processes and checks start-up, shut-down, crash
 * reports, queue draining and recording from the outside: by pids, by the segments in /dev/shm and
 * by what the poll hands on. To make a stage misbehave, a test writes the name of a worker
 * registered here into stage_kinds before it calls radio_startup. Reports reach a test only while
 * it polls: collect_into ties a vector to the poll callback, and wait_for polls until a message of
 * the wanted type is in it. The drain test alone starts no radio itself and works on the queues of
 * a rig.
 */
#include "radio/ostrelaRadio.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio_rig.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using radio_rig::Record;
using ostrelaRadio::process_wrapper;
namespace rc = radio_constants;

namespace {

// Our segments still in /dev/shm.
std::set<std::string> segments()
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const auto name = e.path().filename().string();
        // The pid in the prefix keeps segments of other processes out of the set, so test runs
        // side by side do not disturb each other's counts.
        if (name.find("ostrela-shm-" + std::to_string(::getpid())) == 0)
            out.insert(name);
    }
    return out;
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. A child that has ended
// but was not yet waited for still counts as existing, so false for a stage means it was reaped
// too.
bool process_exists(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

// A stage that never reads its queue, so it never sees "end".
int stuck_stage(process_context::WorkerStart& s)
{
    return process_wrapper([] { for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); },
                           s.args.at("process_name").get<std::string>(), s.queues.at(2));
}

// An output stage that answers "end" with a burst of reports on the info
// queue, as one playing unpaced leaves them when the window stops reading:
// its process ends only once they are read.
constexpr int kLastReports = 20000;
int chatty_output_stage(process_context::WorkerStart& s)
{
    return process_wrapper(
        [&] {
            // Takes and drops what comes before "end"; the burst must start only when shut-down is
            // already under way.
            while (radio_messages::tag_of(s.queues.at(0).get()) != radio_messages::TAG_END) {
            }
            for (int i = 0; i < kLastReports; ++i)
                s.queues.at(2).put(radio_messages::info_message(rc::PLAYBACK_INFO, 1, true, nullptr));
        },
        s.args.at("process_name").get<std::string>(), s.queues.at(2));
}

// A processing stage whose entry point fails on its first step.
int crashing_processing_stage(process_context::WorkerStart& s)
{
    // The throw happens inside process_wrapper, so the wrapper can turn it into a report on the
    // queue it is given; the killed analyzers below bypass it.
    return process_wrapper([] { throw std::runtime_error("first step failed"); },
                           s.args.at("process_name").get<std::string>(), s.queues.at(2));
}

// A carrier analyzer that dies by a signal, writing no report of its own.
int killed_carrier_analyzer(process_context::WorkerStart&)
{
    ::kill(::getpid(), SIGKILL);
    // Not reached, since SIGKILL cannot be caught or ignored; it only satisfies the worker
    // signature.
    return 0;
}

// A carrier analyzer that dies by a signal a moment after it started.
int late_killed_carrier_analyzer(process_context::WorkerStart&)
{
    // The delay makes it likely that the test already sits in its long poll when the process dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGKILL);
    return 0;
}

// These objects register the workers during static initialization, before a test runs. The strings
// must match what the tests write into stage_kinds.
const process_context::WorkerRegistration reg_stuck("test.stuckStage", &stuck_stage);
const process_context::WorkerRegistration reg_chatty("test.chattyOutputStage", &chatty_output_stage);
const process_context::WorkerRegistration reg_late_killed("test.lateKilledCarrierAnalyzer",
                                                          &late_killed_carrier_analyzer);
const process_context::WorkerRegistration reg_crash("test.crashingProcessingStage", &crashing_processing_stage);
const process_context::WorkerRegistration reg_killed("test.killedCarrierAnalyzer", &killed_carrier_analyzer);

std::vector<pid_t> stage_pids(ostrelaRadio::ostrelaRadio& radio)
{
    // Same order as the indexes of stage_kinds: 0 main loop, 1 processing, 2 sound output, 3
    // carrier analyzer.
    return {radio.proc_mainloop.pid(), radio.proc_process_data.pid(), radio.proc_sound_out.pid(),
            radio.proc_carrier_analyzer.pid()};
}

// Every report the radio's poll hands on, appended to `calls` in order.
void collect_into(ostrelaRadio::ostrelaRadio& radio, std::vector<radio_rig::Call>& calls)
{
    // The callback holds a reference, so the vector must outlive the last poll that can call it.
    radio.set_poll_callback([&calls](const std::string& t, std::int64_t id, const Record& p) { calls.push_back({t, id, p}); });
}

// Polls until the callback has seen a message of `type` (at most 20 s).
std::optional<radio_rig::Call> wait_for(ostrelaRadio::ostrelaRadio& radio, std::vector<radio_rig::Call>& calls,
                                        const std::string& type)
{
    // 2000 passes with a 10 ms sleep give 20 s; time spent inside the polls comes on top.
    for (int i = 0; i < 2000; ++i) {
        radio.poll_player();
        // Searches from the oldest call, so a message seen earlier matches at once. Clear the
        // vector before waiting for a second message of the same type.
        for (const auto& c : calls)
            if (c.type == type)
                return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

TEST(RadioLifecycle, StartupRunsFourStagesAndShutdownEndsThemAndFreesMemory)
{
    // Compared against this baseline rather than against an empty set, because segments with this
    // pid may already exist.
    const auto before = segments();
    ostrelaRadio::ostrelaRadio radio;
    radio.radio_startup();
    EXPECT_TRUE(radio.is_radio_running());
    // ASSERT, not EXPECT: the next lines dereference the ring.
    ASSERT_TRUE(radio.data_ring);
    EXPECT_EQ(radio.data_ring->descriptor()[1], 16);
    EXPECT_EQ(radio.data_ring->descriptor()[2], 36000);
    EXPECT_TRUE(radio.player_settings_next.contains("bandpass"));
    EXPECT_EQ(segments().size(), before.size() + 2);  // ring and credit

    // a start the stand-in input stage cannot serve comes back as an error
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);
    radio.start_live_playback(nullptr, nullptr, 48000.0, 1e6, 1e6, "AM");
    const auto error = wait_for(radio, calls, rc::PLAYBACK_ERROR);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->payload, Record::array({"Nothing to play: no recording and no SDR."}));
    EXPECT_EQ(radio.request_id, 2);

    // Taken while the stages still run, so the later check does not depend on what the process
    // handles hold after shut-down.
    const auto pids = stage_pids(radio);
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
    EXPECT_FALSE(radio.is_radio_running());
    EXPECT_FALSE(radio.data_ring);
    EXPECT_EQ(segments(), before);
    for (pid_t pid : pids)
        EXPECT_FALSE(process_exists(pid)) << pid;
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));  // again: nothing to do
}

TEST(RadioLifecycle, StageIgnoringEndIsNamedAfterTheDeadlineAndEnded)
{
    const auto before = segments();
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[2] = "test.stuckStage";
    radio.radio_startup();
    const auto pids = stage_pids(radio);
    const double t0 = ostrelaRadio::ostrelaRadio::steady_seconds();
    const auto [ok, message] = radio.radio_shutdown(0.5);
    // The stuck stage can't end by itself, so shut-down has to use up its whole 0.5 s before it
    // gives up.
    EXPECT_GE(ostrelaRadio::ostrelaRadio::steady_seconds() - t0, 0.5);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Some processes failed to exit:\n- proc_sound_out\n");
    // A failed shut-down frees the memory and ends the stuck process, yet the radio still counts
    // as running until a later call returns true.
    EXPECT_TRUE(radio.is_radio_running());  // partly shut down
    EXPECT_FALSE(radio.data_ring);
    EXPECT_EQ(segments(), before);
    for (pid_t pid : pids)
        EXPECT_FALSE(process_exists(pid)) << pid;
    // ended by us, not crashed: the poll reports nothing
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);
    radio.poll_player();
    EXPECT_TRUE(calls.empty());
    // the next shut-down finds every stage ended
    EXPECT_EQ(radio.radio_shutdown(0.5), std::pair(true, std::string()));
}

TEST(RadioLifecycle, AStageEndingWithABacklogOfReportsEndsWithinTheDeadline)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[2] = "test.chattyOutputStage";
    radio.radio_startup();
    const auto pids = stage_pids(radio);
    // Success here needs the info queue to be read during the wait: the stage can't exit while its
    // 20000 reports are unread, and nothing else in this test polls.
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
    EXPECT_FALSE(radio.is_radio_running());
    for (pid_t pid : pids)
        EXPECT_FALSE(process_exists(pid)) << pid;
}

TEST(RadioLifecycle, CrashingStageReportsItselfAndOthersGoOn)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[1] = "test.crashingProcessingStage";
    radio.radio_startup();
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);
    const auto crash = wait_for(radio, calls, rc::PROCESS_CRASH);
    ASSERT_TRUE(crash);
    // The crash report carries -1 where a recording's completion carries the id of its block.
    EXPECT_EQ(crash->id, -1);
    const std::string text = crash->payload.at(0).get<std::string>();
    // rfind with position 0 tests only the start of the text, so this is a "begins with" check;
    // the exception's own text may follow anywhere.
    EXPECT_EQ(text.rfind("Crash in process radioProcessingStage\n", 0), 0u) << text;
    EXPECT_NE(text.find("first step failed"), std::string::npos) << text;
    EXPECT_TRUE(radio.radio_error);
    // The report can arrive before the process is gone, so join first; the exit code is final only
    // after that.
    EXPECT_TRUE(radio.proc_process_data.join(10.0));
    EXPECT_EQ(radio.proc_process_data.exit_code(), 1);
    EXPECT_TRUE(radio.proc_mainloop.is_alive());
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
}

TEST(RadioLifecycle, StageKilledBySignalIsReportedAsCrash)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[3] = "test.killedCarrierAnalyzer";
    radio.radio_startup();
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);
    const auto crash = wait_for(radio, calls, rc::PROCESS_CRASH);
    ASSERT_TRUE(crash);
    // The worker died without writing anything, so this text is made on the radio's side from the
    // way the process ended; 9 is SIGKILL.
    EXPECT_EQ(crash->payload.at(0), "Crash in process radioCarrierAnalyzer\nended by signal 9\n");
    calls.clear();
    radio.poll_player();  // reported once
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
}

TEST(RadioLifecycle, AStageThatEndsEndsTheWaitForReports)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[3] = "test.lateKilledCarrierAnalyzer";
    radio.radio_startup();
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);
    const auto from = std::chrono::steady_clock::now();
    // A poll may return without a report, hence the loop. The 120 s limit is checked only between
    // polls. The stage dies after about 0.2 s, so the 30 s bound below leaves ample room, while a
    // poll that slept its full 60 s would fail it.
    while (calls.empty() && std::chrono::steady_clock::now() - from < std::chrono::seconds(120))
        radio.poll_player(60.0);
    // woken by the stage's end, not by the end of a 60 s wait
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(30));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].payload.at(0), "Crash in process radioCarrierAnalyzer\nended by signal 9\n");
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
}

TEST(RadioLifecycle, FailedStartupEndsItsStagesAndLeavesNoMemory)
{
    const auto before = segments();
    ostrelaRadio::ostrelaRadio radio;
    // No worker is registered under this name, so start-up has to throw and clean up what it had
    // begun.
    radio.stage_kinds[2] = "test.noSuchStage";
    EXPECT_ANY_THROW(radio.radio_startup());
    EXPECT_FALSE(radio.is_radio_running());
    EXPECT_EQ(segments(), before);
    for (pid_t pid : stage_pids(radio)) {
        // A stage that was never started may have no positive pid. The guard matters because kill
        // treats 0 and negative values as process groups, so the check would probe other
        // processes.
        if (pid > 0) {
            EXPECT_FALSE(process_exists(pid)) << pid;
        }
    }
}

TEST(RadioLifecycle, TwoStuckStagesAreNamedInStageOrder)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[0] = "test.stuckStage";
    radio.stage_kinds[2] = "test.stuckStage";
    radio.radio_startup();
    const auto [ok, message] = radio.radio_shutdown(0.3);
    EXPECT_FALSE(ok);
    // Stages 0 and 2 are named in index order, one line each; the two that ended in time are left
    // out.
    EXPECT_EQ(message, "Some processes failed to exit:\n- proc_mainloop\n- proc_sound_out\n");
    radio.release_shared_memory();  // a second release does nothing
    EXPECT_EQ(radio.radio_shutdown(0.3), std::pair(true, std::string()));
}

TEST(RadioLifecycle, DrainTakesWhatHasComeUntilAPassFindsEveryQueueEmpty)
{
    radio_rig::Rig rig;
    for (int i = 0; i < 3; ++i)
        rig.radio.queue_mainloop_in.put(Record::array({"x", i}));
    // Lets the three puts arrive first, so that the count below does not depend on timing.
    process_context::flush_queues();
    rig.radio.drain_queues({&rig.radio.queue_mainloop_in, &rig.radio.queue_sound_out_in}, 0);
    EXPECT_EQ(rig.radio.queue_mainloop_in.qsize(), 3);  // no time, no read
    // The 5 s are a limit, not a fixed wait: draining stops once a pass finds both queues empty.
    rig.radio.drain_queues({&rig.radio.queue_mainloop_in, &rig.radio.queue_sound_out_in}, 5.0);
    EXPECT_EQ(rig.radio.queue_mainloop_in.qsize(), 0);
    EXPECT_TRUE(rig.mainloop().empty());
}

TEST(RadioLifecycle, RecordingStopWithoutForceCompletesAfterTheNextBlock)
{
    ostrelaRadio::ostrelaRadio radio;
    radio.radio_startup();
    std::vector<radio_rig::Call> calls;
    collect_into(radio, calls);

    // the audio's rate and an output bandpass first: the recorder writes at that rate,
    // and the stage plays only filtered blocks of a started playback (on the timer here)
    radio.set_remote_audio(false, true);
    // Read as second-order sections, each row has numerator 1, 0, 0 and denominator 1, 0, 0, which
    // passes samples unchanged; the zero pairs are the matching filter state.
    Record pass = Record::array({Record::array(), Record::array()});
    for (int i = 0; i < 4; ++i) {
        pass[0].push_back({1, 0, 0, 1, 0, 0});
        pass[1].push_back({0, 0});
    }
    // Goes into the same queue as the block further down and must be put first, so the stage knows
    // rate and filter when the block comes. 1200 samples at 24000 Hz make a block of 50 ms.
    radio.queue_sound_out_in.put(radio_messages::to_record(radio_messages::ConfigUpdate{
        radio_messages::TAG_CONFIG,
        {{"sampling_rate_af_hz", 24000}, {"samples_per_block_af", 1200}, {"output_bandpass", pass}}}));
    const TempDir dir;
    const std::string recording = (dir.path() / "recording.wav").string();
    radio.start_recording(recording);
    // Start and stop are both sent before any audio, so the unforced stop stays pending until the
    // block below arrives.
    radio.stop_recording(false);
    radio_messages::AudioBlock block;
    block.request_id = 7;
    block.restart_flag = true;
    // Length equals samples_per_block_af from the config above.
    block.data_l.assign(1200, 0.0f);
    radio.queue_sound_out_in.put(radio_messages::to_record(block));
    const auto complete = wait_for(radio, calls, rc::RECORDING_COMPLETE);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->id, 7);  // closed with that block, not before it

    // Without this, wait_for would find the first completion again and return before the forced
    // stop had done anything.
    calls.clear();
    radio.start_recording(recording);
    radio.stop_recording(true);
    const auto forced = wait_for(radio, calls, rc::RECORDING_COMPLETE);  // at once
    ASSERT_TRUE(forced);
    // No block came in between, so the id is still that of the last one, 7.
    EXPECT_EQ(forced->id, 7);
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
}
