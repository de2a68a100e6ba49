/*
 * Checks how poll_player turns the stages' reports into state changes and callback calls. A test
 * puts reports into the rig, polls, and looks at the player state, at the calls recorded and at
 * the requests sent on to the stages. A report is a type, a request id and a payload; the id
 * decides whether it still counts, and the callback gets the payload without the first two.
 * Deadlines are checked in the same poll, so nothing times out unless somebody polls.
 */
#include "radio/radio_constants.h"
#include "radio_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using radio_rig::Record;
using radio_rig::Rig;
using ostrelaRadio::PlayerState;
namespace rc = radio_constants;

// Carrier analysis and AGC gain are held back until the other reports are through, and a newer one
// replaces the older. So "a" is never handed on, and the status comes first though it arrived
// second.
TEST(InfoPoll, CoalescedTypesComeLastWithTheNewestPayload)
{
    Rig rig;
    rig.radio.request_id = 4;
    rig.report(Record::array({rc::CARRIER_ANALYSIS, 4, "a"}));
    rig.report(Record::array({rc::PLAYBACK_STATUS, 4, "s"}));
    rig.report(Record::array({rc::AGC_GAIN, 4, "g"}));
    rig.report(Record::array({rc::CARRIER_ANALYSIS, 4, "b"}));
    rig.radio.poll_player();
    ASSERT_EQ(rig.calls.size(), 3u);
    EXPECT_EQ(rig.calls[0].type, rc::PLAYBACK_STATUS);
    EXPECT_EQ(rig.calls[0].payload, Record::array({"s"}));
    EXPECT_EQ(rig.calls[1].type, rc::CARRIER_ANALYSIS);
    EXPECT_EQ(rig.calls[1].payload, Record::array({"b"}));
    EXPECT_EQ(rig.calls[2].type, rc::AGC_GAIN);
    EXPECT_EQ(rig.calls[2].id, 4);
}

TEST(InfoPoll, OldIdsDroppedExceptAgnosticTypes)
{
    Rig rig;
    rig.radio.request_id = 4;
    rig.report(Record::array({rc::CARRIER_ANALYSIS, 3, "old"}));
    // Stalls and auxiliary output errors get through with any id, here 3 and 0 while the current
    // one is 4; the carrier analysis with id 3 is dropped.
    rig.report(Record::array({rc::PLAYBACK_STALL, 3, Record{{"elapsed_ms", 5}}}));
    rig.report(Record::array({rc::AUX_OUTPUT_ERROR, 0, "no device"}));
    rig.radio.poll_player();
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[0].type, rc::PLAYBACK_STALL);
    EXPECT_EQ(rig.calls[1].type, rc::AUX_OUTPUT_ERROR);
}

TEST(InfoPoll, ErrorOfCurrentRequestEndsItAndPassesOn)
{
    Rig rig;
    rig.radio.request_id = 8;
    rig.radio.player_state = PlayerState::PLAYING;
    rig.report(Record::array({rc::PLAYBACK_ERROR, 8, "text"}));
    rig.radio.poll_player();
    EXPECT_EQ(rig.radio.player_state, PlayerState::IDLE);
    // Moving on to 9 makes whatever request 8 still sends out of date. The callback is
    // nevertheless given 8, the request that failed.
    EXPECT_EQ(rig.radio.request_id, 9);
    EXPECT_TRUE(rig.radio.radio_error);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].id, 8);
    EXPECT_EQ(rig.calls[0].payload, Record::array({"text"}));
}

TEST(InfoPoll, AsyncHaltOfCurrentRequestIsNotPassedOn)
{
    Rig rig;
    rig.radio.request_id = 8;
    rig.radio.player_state = PlayerState::PLAYING;
    rig.report(Record::array({rc::PLAYBACK_ASYNC_HALT, 8}));
    rig.radio.poll_player();
    EXPECT_EQ(rig.radio.player_state, PlayerState::IDLE);
    EXPECT_EQ(rig.radio.request_id, 9);
    // The halt changes the state just as an error does, but the callback hears nothing of it.
    EXPECT_TRUE(rig.calls.empty());
}

TEST(InfoPoll, CrashDropsParkedStart)
{
    Rig rig;
    rig.radio.player_state = PlayerState::HALT_REQUEST;
    // The deadline is put well ahead, so the halt cannot time out in this poll and only the crash
    // can account for the idle state.
    rig.radio.halt_deadline = ostrelaRadio::ostrelaRadio::steady_seconds() + 60;
    rig.radio.pending_start = Record::object();
    rig.report(Record::array({rc::PROCESS_CRASH, -1, "Crash in process x\n"}));
    rig.radio.poll_player();
    EXPECT_FALSE(rig.radio.is_start_pending());
    EXPECT_EQ(rig.radio.player_state, PlayerState::IDLE);
    EXPECT_TRUE(rig.radio.radio_error);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].id, -1);
    // No start request went out: the parked one was dropped, not sent to a stage that has crashed.
    EXPECT_TRUE(rig.mainloop().empty());
}

TEST(InfoPoll, StartDeadlineResetsBothStagesAndReportsNextPoll)
{
    Rig rig;
    rig.radio.start_playback(Record::array({"/a.wav"}), 0, 0, 48000.0, 1e6, 1e6, "AM", Record::object());
    // Empties the queue of the start request, so that the reset is the only thing found in it
    // later.
    rig.mainloop();
    // a poll at the deadline itself does not fail the start
    rig.radio.start_deadline = 1e300;
    rig.radio.poll_player();
    EXPECT_EQ(rig.radio.player_state, PlayerState::PLAY_REQUEST);
    rig.radio.start_deadline = 0;
    rig.radio.poll_player();
    EXPECT_EQ(rig.radio.player_state, PlayerState::IDLE);
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"reset"})});
    EXPECT_EQ(rig.sound_out(), std::vector<Record>{Record::array({"reset"})});
    // The failure is only queued by the poll that sends the resets, and the callback gets it with
    // the poll after that.
    EXPECT_TRUE(rig.calls.empty());
    rig.radio.poll_player();
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].payload, Record::array({"Failed to start player."}));
}

TEST(InfoPoll, HaltDeadlineSendsResetThenParkedStartInOnePoll)
{
    Rig rig;
    rig.radio.start_playback(Record::array({"/a.wav"}), 0, 0, 48000.0, 1e6, 1e6, "AM", Record::object());
    // Confirms the first start, so the player is playing and the second start has to ask for a
    // halt and wait for it.
    rig.report(Record::array({rc::PLAYBACK_INFO, 1, true, "2026-01-01"}));
    rig.radio.poll_player();
    rig.radio.start_playback(Record::array({"/b.wav"}), 0, 0, 48000.0, 1e6, 1e6, "AM", Record::object());
    // A deadline of 0 has long passed, so the next poll gives up on the halt. The reset must go
    // out before the parked start, or it would wipe out the new request.
    rig.radio.halt_deadline = 0;
    rig.radio.poll_player();
    const auto sent = radio_rig::tags(rig.mainloop());
    EXPECT_EQ(sent, (std::vector<std::string>{"start", "halt", "reset", "start"}));
    EXPECT_EQ(rig.radio.request_id, 3);
}

TEST(InfoPoll, WithoutCallbackStateStillMoves)
{
    Rig rig;
    // With no callback the reports must still be taken and acted on, or the player would stay in
    // its requested state.
    rig.radio.set_poll_callback(nullptr);
    rig.radio.start_playback(Record::array({"/a.wav"}), 0, 0, 48000.0, 1e6, 1e6, "AM", Record::object());
    rig.report(Record::array({rc::PLAYBACK_INFO, 1, true, nullptr}));
    rig.radio.poll_player();
    EXPECT_EQ(rig.radio.player_state, PlayerState::PLAYING);
    EXPECT_TRUE(rig.calls.empty());
}

TEST(InfoPoll, AWaitEndsWithTheFirstReportAndHandsOnWhatCameWithIt)
{
    Rig rig;
    rig.radio.request_id = 4;
    std::thread stage([&] {
        // The delay lets the poll below begin its wait first, so that the report arrives during
        // the wait and not before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.report(Record::array({rc::PLAYBACK_STATUS, 4, "first"}));
    });
    const auto from = std::chrono::steady_clock::now();
    rig.radio.poll_player(60.0);
    const auto waited = std::chrono::steady_clock::now() - from;
    // Joined before the first ASSERT, which returns from the test when it fails; leaving with a
    // joinable thread would end the whole test program.
    stage.join();
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].payload, Record::array({"first"}));
    EXPECT_LT(waited, std::chrono::seconds(30));  // the report, not the 60 s, ended it

    // nothing comes: the wait lasts its time and hands on nothing
    rig.calls.clear();
    rig.radio.poll_player(0.05);
    EXPECT_TRUE(rig.calls.empty());
}
