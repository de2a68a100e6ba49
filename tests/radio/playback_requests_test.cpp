/*
 * Checks which messages the radio sends when playback is started, halted, retuned or switched, and
 * how it numbers those requests. A test calls the radio, takes what was sent out of the rig's
 * queues, plays the other side's answers with report, and lets poll_player act on them. The tests
 * share the rule that a start during playback waits behind a halt until a report with the halted
 * id arrives. Starts and halts of a stream use up ids while a retune does not, so the expected
 * numbers depend on the order of calls.
 */
#include "radio/playback_session_log.h"
#include "radio/radio_constants.h"
#include "radio_rig.h"

#include <gtest/gtest.h>

using radio_rig::Record;
using radio_rig::Rig;
using ostrelaRadio::PlayerState;
namespace rc = radio_constants;

namespace {

const Record kFiles = Record::array({"/rec/a.wav"});

// The same values on each call, so a second start differs from the first only in its id and in
// what the radio carries over.
void play(Rig& rig)
{
    rig.radio.start_playback(kFiles, 0, 100, 192000.0, 6000000.0, 6010000.0, "AM", Record::object());
}

}  // namespace

TEST(PlaybackRequests, ConstructionState)
{
    ostrelaRadio::ostrelaRadio radio;
    EXPECT_EQ(radio.player_settings, (Record{{"demodulator", "AM"}}));
    EXPECT_EQ(radio.binaural_mode, "OFF");
    EXPECT_EQ(radio.request_id, 0);
    EXPECT_EQ(radio.player_state, PlayerState::IDLE);
    EXPECT_FALSE(radio.queue_remote_audio);
    EXPECT_EQ(radio.get_demodulator(), "AM");
    // no queue: the poll returns at once, the shut-down has nothing to do
    radio.poll_player();
    EXPECT_EQ(radio.radio_shutdown(), std::pair(true, std::string()));
}

TEST(PlaybackRequests, StartFromIdleSendsStartWithNextIdAndMarksTheLog)
{
    Rig rig;
    play(rig);
    const auto sent = rig.mainloop();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], "start");
    // The id is raised before it is sent, so the first start after construction has 1, not 0.
    EXPECT_EQ(sent[0][1], 1);
    const Record& s = sent[0][2];
    EXPECT_EQ(s["file_list"], kFiles);
    EXPECT_EQ(s["frame_number_start"], 100);
    EXPECT_EQ(s["sampling_rate_if_hz"], 48000);
    // The value is worked out from the centre frequency even for AM; 6 MHz lies outside the bands
    // that get 50.
    EXPECT_EQ(s["fm_preemphasis_us"], 750);
    EXPECT_TRUE(s.contains("bandpass"));  // the designs of the new rates ride along
    EXPECT_TRUE(rig.radio.is_radio_playing());
    EXPECT_FALSE(rig.radio.is_start_pending());
    const auto events = playback_session_log::events();
    ASSERT_FALSE(events.empty());
    // The log is reached through a free function and not through the rig, so it may hold entries
    // of earlier tests. Only the last one is looked at.
    EXPECT_EQ(events.back().fields["text"], "playback start, request 1");
}

TEST(PlaybackRequests, StartWhilePlayingHaltsParksAndSendsInTheSamePollThatSeesTheHalt)
{
    Rig rig;
    rig.radio.request_id = 4;
    play(rig);  // id 5
    // Without this report the state would remain a request. The id must be the current one for the
    // report to count.
    rig.report(Record::array({rc::PLAYBACK_INFO, 5, true, nullptr}));
    rig.radio.poll_player();
    ASSERT_EQ(rig.radio.player_state, PlayerState::PLAYING);
    // Empties the queue of the first start, so that what follows contains nothing but the halt.
    rig.mainloop();
    rig.calls.clear();

    play(rig);
    play(rig);  // replaces the parked start, no second halt
    auto sent = rig.mainloop();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Record::array({"halt", false, false, false}));
    EXPECT_EQ(rig.radio.request_id_halting, 5);
    // The halt takes id 6 for itself, and the parked start gets 7 when it is sent. Replacing the
    // parked start uses no id.
    EXPECT_EQ(rig.radio.request_id, 6);
    EXPECT_TRUE(rig.radio.is_start_pending());

    rig.report(Record::array({rc::PLAYBACK_INFO, 5, false, nullptr}));
    rig.radio.poll_player();
    sent = rig.mainloop();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], "start");
    EXPECT_EQ(sent[0][1], 7);
    EXPECT_FALSE(rig.radio.request_id_halting);
    EXPECT_EQ(rig.radio.player_state, PlayerState::PLAY_REQUEST);
    EXPECT_TRUE(rig.calls.empty());  // the halted stream's report is stale
}

TEST(PlaybackRequests, RequestIdWrapsAfterTheHighest)
{
    Rig rig;
    rig.radio.request_id = 999999;
    play(rig);
    // 999999 is the highest id, and 0 follows it.
    EXPECT_EQ(rig.radio.request_id, 0);
    EXPECT_EQ(rig.mainloop().at(0)[1], 0);
}

TEST(PlaybackRequests, HaltInIdleSendsOnlyWithFileFlags)
{
    Rig rig;
    rig.radio.halt_player();
    // The first flag alone does not make a halt worth sending in idle; the second one, below,
    // does. Neither case uses up an id.
    rig.radio.halt_player(true);
    EXPECT_TRUE(rig.mainloop().empty());
    rig.radio.halt_player(false, true);  // wait defaults to true yet returns at once in IDLE
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"halt", false, true, false})});
    EXPECT_EQ(rig.radio.request_id, 0);
}

TEST(PlaybackRequests, WaitingHaltEndsAtTheDeadlineWithStatusAndReset)
{
    Rig rig;
    play(rig);
    rig.mainloop();
    // Runs on real time, as the wait ends by its own deadline. The radio then gives up on the
    // stream: it goes to idle and sends a reset to both the main loop and the sound output.
    rig.radio.halt_player(true, false, true);  // nobody answers: about 1 s
    EXPECT_EQ(rig.radio.player_state, PlayerState::IDLE);
    EXPECT_EQ(rig.mainloop(), (std::vector<Record>{Record::array({"halt", true, false, false}),
                                                   Record::array({"reset"})}));
    EXPECT_EQ(rig.sound_out(), std::vector<Record>{Record::array({"reset"})});
    // The failure is not told from inside the wait but on the next poll.
    rig.radio.poll_player();
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].type, rc::PLAYBACK_STATUS);
    EXPECT_EQ(rig.calls[0].payload, Record::array({"Failed to halt player."}));
}

TEST(PlaybackRequests, RetuneRules)
{
    Rig rig;
    play(rig);
    rig.report(Record::array({rc::PLAYBACK_INFO, 1, true, nullptr}));
    rig.radio.poll_player();
    rig.mainloop();
    EXPECT_FALSE(rig.radio.set_playback_frequency(6010000.0));  // unchanged
    EXPECT_TRUE(rig.radio.set_playback_frequency(6011000.0, true));
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"tune", 6011000.0, true})});
    // A retune belongs to the running stream, so the id stays and later reports still match.
    EXPECT_EQ(rig.radio.request_id, 1);

    play(rig);  // parks behind a halt
    rig.mainloop();
    // False here means that no message went out, not that the value was lost. It goes into the
    // settings and into the parked start, which will then begin on the new frequency.
    EXPECT_FALSE(rig.radio.set_playback_frequency(6012000.0));
    EXPECT_EQ(rig.radio.player_settings["playback_frequency_hz"], 6012000.0);
    EXPECT_EQ((*rig.radio.pending_start)["playback_frequency_hz"], 6012000.0);
    EXPECT_TRUE(rig.mainloop().empty());
}

TEST(PlaybackRequests, FmDeemphasisBandEdges)
{
    // Both bands include their edges, 65.75 to 74 MHz and 76 to 108 MHz. 75 MHz lies in the gap
    // between them, and one hertz outside gives 750.
    const std::pair<double, int> cases[] = {
        {65750000.0, 50}, {74000000.0, 50}, {76000000.0, 50}, {108000000.0, 50},
        {75000000.0, 750}, {108000001.0, 750}, {65749999.0, 750},
    };
    for (auto [centre, want] : cases) {
        // A new rig for each case, because a second start on the same one would be parked behind a
        // halt.
        Rig rig;
        rig.radio.start_playback(kFiles, 0, 0, 192000.0, centre, centre, "FM", Record::object());
        EXPECT_EQ(rig.radio.player_settings["fm_preemphasis_us"], want) << centre;
    }
}

TEST(PlaybackRequests, LiveCaptureStartAdjustAndSwitch)
{
    Rig rig;
    const Record live{{"device", "rx"}, {"rate", 192000}, {"gains", {{"lna", 10}}}, {"start_timeout_seconds", 30}};
    // With no live capture there is nothing to switch, and the configured recording below is
    // handed back as it is.
    EXPECT_FALSE(rig.radio.switch_live_recording(Record{{"path", "/x"}}, false));
    EXPECT_EQ(rig.radio.live_recording_in_force(Record("configured")), "configured");
    const double before = ostrelaRadio::ostrelaRadio::steady_seconds();
    rig.radio.start_live_playback(live, nullptr, 192000.0, 6000000.0, 6000000.0, "AM");
    // The deadline comes from the 30 s in the live settings. The time is taken before the call, so
    // the check holds however long the call takes.
    EXPECT_GE(rig.radio.start_deadline, before + 30);
    EXPECT_EQ(playback_session_log::events().back().fields["text"], "playback start, request 1 - live");
    // Once a live stream runs, its own recording counts, and it was started with none.
    EXPECT_TRUE(rig.radio.live_recording_in_force(Record("configured")).is_null());
    rig.mainloop();

    // A changed gain can be applied to the running capture, and the full settings are sent. A
    // different rate or a key that was not there before is refused, with nothing sent and the
    // stored settings left alone.
    Record gains = live;
    gains["gains"]["lna"] = 20;
    EXPECT_TRUE(rig.radio.adjust_live_capture(gains));
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"adjust", gains})});
    EXPECT_EQ(rig.radio.player_settings["live_settings"], gains);

    Record other_rate = gains;
    other_rate["rate"] = 96000;
    EXPECT_FALSE(rig.radio.adjust_live_capture(other_rate));
    Record with_agc = gains;
    with_agc["agc"] = true;
    EXPECT_FALSE(rig.radio.adjust_live_capture(with_agc));
    EXPECT_TRUE(rig.mainloop().empty());

    EXPECT_TRUE(rig.radio.switch_live_recording(Record{{"path", "/y"}}, true));
    EXPECT_EQ(rig.mainloop(), std::vector<Record>{Record::array({"recording", {{"path", "/y"}}, true})});
}

TEST(PlaybackRequests, LiveUpdateGoesOutOnlyWhilePlayingAndRidesTheNextStart)
{
    Rig rig;
    rig.radio.set_denoiser_mode("strong");
    // In idle the change goes to no one; it is kept and travels with the next start.
    EXPECT_TRUE(rig.process_data().empty());
    play(rig);
    EXPECT_EQ(rig.mainloop().at(0)[2]["denoiser_mode"], "strong");

    rig.radio.test(true);
    EXPECT_EQ(rig.process_data(), std::vector<Record>{Record::array({"config", Record::object()})});
}

TEST(PlaybackRequests, SameRateCentreAndDemodulatorDoNotRedesign)
{
    Rig rig;
    play(rig);
    const auto first = rig.mainloop().at(0)[2];
    // The stream ends by itself. This also uses up an id, so the next start is number 3.
    rig.report(Record::array({rc::PLAYBACK_ASYNC_HALT, 1}));
    rig.radio.poll_player();
    // Emptied so that a new design would show up here; it is still empty after the second start,
    // which takes its filters from the earlier one.
    rig.radio.player_settings_live = Record::object();
    play(rig);
    const auto second = rig.mainloop().at(0)[2];
    EXPECT_EQ(second["bandpass"], first["bandpass"]);  // carried from the last designs
    EXPECT_TRUE(rig.radio.player_settings_live.empty());
    EXPECT_EQ(playback_session_log::events().back().fields["text"], "playback start, request 3");
}
