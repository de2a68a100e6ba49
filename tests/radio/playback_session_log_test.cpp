// The playback session log on scripted clocks: the limit, the pairing of
// blackouts, the restart window and the report.
#include "radio/playback_session_log.h"

#include "report_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace psl = playback_session_log;
using Record = psl::Record;
using namespace std::chrono_literals;

namespace {

// Both clocks are plain members that the log reads through callbacks, so a test can move them
// together with pass() or apart by changing one alone. The log itself is reached through free
// functions and outlives each test, which is why SetUp() starts a new session.
class SessionLog : public testing::Test {
protected:
    void SetUp() override
    {
        // The lambdas hold this fixture's address. TearDown() therefore has to replace them before
        // the fixture is destroyed, or a later call into the log would read dead members.
        psl::set_clocks([this] { return wall; }, [this] { return mono; });
        // Called after the clocks are in place, so that whatever begin() reads is scripted time.
        // It also empties the log of events left by an earlier test.
        psl::begin();
    }
    void TearDown() override { psl::set_clocks({}, {}); }
    void pass(std::chrono::microseconds d)
    {
        wall += d;
        mono += d;
    }
    // Builds a blackout without duration_ms, which is what makes it count as open until a resumed
    // record or a restart marker supplies one. The three block counters share one value, so the
    // gap between two blackouts is simply the difference of their arguments. The null arrival
    // comes out as "never" in the report.
    static Record interrupted(std::int64_t played, const std::string& verdict = "1 block(s) in flight, none ready in time")
    {
        return {{"kind", "interrupted"}, {"queued_ago_ms", 12.5}, {"arrival_ago_ms", nullptr}, {"in_flight", 1},
                {"credit_depth", 3},     {"received", played},    {"queued", played},         {"played", played},
                {"verdict", verdict}};
    }
    // Not an event of its own: its fields are merged into the newest interruption if that one is
    // still open.
    static Record resumed(double ms) { return {{"kind", "resumed"}, {"duration_ms", ms}, {"silent_callbacks", 4}}; }

    // 2024-03-15 20:00:00, the base of the times expected in the report.
    psl::LocalDateTime wall{std::chrono::sys_days{2024y / 3 / 15}.time_since_epoch() + 20h};
    // Deliberately unrelated to the wall time, so a length taken from the wrong clock cannot come
    // out right by chance.
    psl::Monotonic mono{1000s};
};

}  // namespace

TEST_F(SessionLog, KeepsTheNewestTwoHundredEventsAndCountsTheRest)
{
    EXPECT_TRUE(psl::is_empty());
    // One more than the limit of 200: event 0 is pushed out, so the front holds elapsed_ms 1 and
    // the drop count is 1.
    for (int i = 0; i < 201; ++i)
        psl::record_stall({{"elapsed_ms", i}});
    EXPECT_EQ(psl::events().size(), 200u);
    EXPECT_EQ(psl::summary().dropped, 1);
    EXPECT_EQ(psl::events().front().fields["elapsed_ms"], 1);
    // Stalls and overflows share the one limit, so an event of another kind also pushes out the
    // oldest.
    psl::record_overflow({{"overflows", 1}});
    EXPECT_EQ(psl::summary().dropped, 2);
    EXPECT_FALSE(psl::is_empty());
    psl::begin();
    EXPECT_TRUE(psl::is_empty());
    EXPECT_EQ(psl::summary().dropped, 0);
}

TEST_F(SessionLog, ARestartClosesTheOpenBlackoutOnTheMonotonicClockAndALateResumedIsDropped)
{
    psl::record(interrupted(100), psl::Date{wall.time_since_epoch()});
    // By the wall clock the blackout would now last about minus one hour; the expected 1500 ms can
    // come only from the monotonic clock.
    wall -= 1h;  // the wall clock is stepped back in between
    mono += 1500ms;
    psl::mark("playback start, request 2");
    // The marker has already closed the blackout with 1500 ms. Were this record still merged, it
    // would overwrite that with 1800 and add silent_callbacks; were it stored, there would be a
    // third event.
    psl::record(resumed(1800.0));
    const auto events = psl::events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].fields["duration_ms"], 1500.0);
    EXPECT_EQ(events[0].fields["closed_at_restart"], true);
    EXPECT_FALSE(events[0].fields.contains("silent_callbacks"));
    EXPECT_EQ(events[1].kind(), "marker");
    EXPECT_FALSE(events[1].playback_date);
    // closed by the restart: never steady, whatever its time
    pass(1h);
    // An hour later the blackout is still tallied under after_restart and not under steady,
    // because the closing mark decides and not the distance to a marker.
    const auto s = psl::summary();
    EXPECT_EQ(s.steady, 0);
    EXPECT_EQ(s.after_restart, 1);
    EXPECT_EQ(s.restarts, 1);
}

TEST_F(SessionLog, ResumedCompletesOnlyTheNewestOpenInterruption)
{
    // With no interruption to complete, the record is discarded and does not become an event.
    psl::record(resumed(10));  // nothing stored yet
    EXPECT_TRUE(psl::is_empty());

    psl::record(interrupted(1));
    // Fields are merged one by one: the callback count is stored, but with no duration_ms the
    // interruption remains open. The next record then sets 40 ms and overwrites the count 2 with
    // 4, and the one after it, 70 ms, finds the interruption closed and changes nothing.
    psl::record({{"kind", "resumed"}, {"silent_callbacks", 2}});  // without a length: still open
    EXPECT_TRUE(psl::interruptions()[0].fields["duration_ms"].is_null());
    EXPECT_EQ(psl::interruptions()[0].fields["silent_callbacks"], 2);
    psl::record(resumed(40));
    psl::record(resumed(70));
    EXPECT_EQ(psl::interruptions()[0].fields["duration_ms"], 40.0);
    EXPECT_EQ(psl::interruptions()[0].fields["silent_callbacks"], 4);

    // an open older one behind a closed newer one stays open
    psl::begin();
    psl::record(interrupted(1));
    psl::record(interrupted(2));
    psl::record(resumed(30));
    // The newest interruption is already closed with 30 ms, so these 50 ms are lost and do not
    // fall through to the older open one.
    psl::record(resumed(50));
    pass(1s);
    psl::mark("restart");
    const auto in = psl::interruptions();
    // The restart marker follows the same rule as a resumed record: it looks at the newest
    // interruption alone, finds it closed and leaves the older one without a length.
    EXPECT_TRUE(in[0].fields["duration_ms"].is_null());
    EXPECT_FALSE(in[0].fields.contains("closed_at_restart"));
    EXPECT_EQ(in[1].fields["duration_ms"], 30.0);
}

TEST_F(SessionLog, TheRestartWindowIsTwoSecondsOnTheMonotonicClockAlsoForMarkersNoLongerKept)
{
    struct Case {
        std::chrono::milliseconds after_marker;
        bool marker_dropped;
        bool at_restart;
    };
    // The window includes its end: 2000 ms after the marker is still at the restart, 2001 ms is
    // steady. Both edges are repeated with the marker pushed out of the log.
    for (const Case c : {Case{2000ms, false, true}, Case{2001ms, false, false}, Case{0ms, false, true},
                         Case{2000ms, true, true}, Case{2001ms, true, false}}) {
        psl::begin();
        psl::mark("playback start, request 1");
        // One marker and 200 overflows make 201 events, so the marker is the one dropped. The
        // restart count falls to 0, yet the window still has to work, so the marker's time cannot
        // be looked up among the stored events.
        if (c.marker_dropped)
            for (int i = 0; i < 200; ++i)
                psl::record_overflow({{"overflows", i}});
        pass(c.after_marker);
        psl::record(interrupted(5));
        psl::record(resumed(20));
        const auto s = psl::summary();
        EXPECT_EQ(s.steady, c.at_restart ? 0 : 1) << c.after_marker.count() << " ms, dropped " << c.marker_dropped;
        EXPECT_EQ(psl::interruptions().back().fields["at_restart"], c.at_restart);
        EXPECT_EQ(s.restarts, c.marker_dropped ? 0 : 1);
    }
    // before a marker is steady; a stall that reopened the file is at a restart an hour later
    psl::begin();
    // Recorded 100 ms ahead of the marker: the window reaches forward from a marker, not back.
    psl::record(interrupted(5));
    psl::record(resumed(20));
    pass(100ms);
    psl::mark("m");
    pass(1h);
    // The reopened flag outweighs the clock: an hour after the marker this stall still goes to
    // stalls_at_restart, and stalls counts just the other one.
    psl::record_stall({{"elapsed_ms", 80.0}, {"reopened", true}});
    psl::record_stall({{"elapsed_ms", 60.0}, {"reopened", false}});
    const auto s = psl::summary();
    EXPECT_EQ(s.steady, 1);
    EXPECT_EQ(s.stalls, 1);
    EXPECT_EQ(s.stalls_at_restart, 1);
    EXPECT_EQ(s.stall_reopened, 1);
}

TEST_F(SessionLog, SummaryTalliesVerdictsGapsStallsAndOverflows)
{
    // With nothing recorded, values that need at least one event are empty optionals, while counts
    // and sums are plain zeros.
    const auto empty = psl::summary();
    EXPECT_EQ(empty.steady, 0);
    EXPECT_FALSE(empty.stall_worst_ms);
    EXPECT_EQ(empty.stall_totals_ms, psl::SpentTotals{});
    EXPECT_TRUE(empty.verdicts.empty());
    EXPECT_FALSE(empty.longest_ms);
    EXPECT_EQ(empty.total_silence_ms, 0);
    EXPECT_FALSE(empty.blocks_between);
    EXPECT_TRUE(empty.context.empty());

    const std::string ready = "2 block(s) in flight, none ready in time";
    const std::string nothing = "nothing in flight: the input stage sent no block";
    // Lengths are played / 10, so the five closed blackouts last 10, 10, 16, 17 and 17.5 ms.
    for (auto [played, verdict] : {std::pair{100, ready}, {100, nothing}, {160, ready}, {170, nothing}, {175, nothing}}) {
        psl::record(interrupted(played, verdict));
        psl::record(resumed(played / 10.0));
    }
    // Raises steady to 6 and its verdict's count to 4, and adds a last gap of 5 blocks, but
    // neither the longest length nor the total silence changes.
    psl::record(interrupted(180, nothing));  // open: counted, no length
    psl::record_stall({{"elapsed_ms", 90.0}, {"read_ms", 70.0}, {"dsp_ms", 5.0}, {"other_ms", 15.0}});
    // A null dsp_ms and a missing other_ms both add zero, so the totals are 70 + 100, 5 and 15.
    psl::record_stall({{"elapsed_ms", 120.0}, {"read_ms", 100.0}, {"dsp_ms", nullptr}});
    // The reports carry running totals, so the summary takes the largest, 7 with 700 lost frames.
    // The sum would be 15 and the last report 5.
    for (int n : {3, 7, 5})
        psl::record_overflow({{"overflows", n}, {"lost_frames", n * 100}});

    const auto s = psl::summary();
    EXPECT_EQ(s.steady, 6);
    ASSERT_EQ(s.verdicts.size(), 2u);
    EXPECT_EQ(s.verdicts[0], std::pair(nothing, std::int64_t(4)));
    EXPECT_EQ(s.verdicts[1], std::pair(ready, std::int64_t(2)));
    EXPECT_EQ(s.longest_ms, 17.5);
    EXPECT_DOUBLE_EQ(s.total_silence_ms, 10 + 10 + 16 + 17 + 17.5);
    // 100 -> 100 gives no gap; 60, 10, 5, 5
    EXPECT_EQ(s.blocks_between, 20.0);
    EXPECT_EQ(s.blocks_between_min, 5);
    EXPECT_EQ(s.blocks_between_max, 60);
    EXPECT_EQ(s.stalls, 2);
    EXPECT_EQ(s.stall_worst_ms, 120.0);
    EXPECT_EQ(s.stall_totals_ms, (psl::SpentTotals{170.0, 5.0, 15.0}));
    EXPECT_EQ(s.overflow_reports, 3);
    EXPECT_EQ(s.overflows, 7);
    EXPECT_EQ(s.overflow_lost_frames, 700);
    // Taking a summary changes nothing in the log, so a second one is equal.
    EXPECT_EQ(psl::summary(), s);

    // equal counts: the verdict seen first leads
    psl::begin();
    // Two of each. An ordering by count alone could put either verdict in front.
    for (const auto& v : {ready, nothing, nothing, ready})
        psl::record(interrupted(1, v));
    EXPECT_EQ(psl::summary().verdicts.front().first, ready);
}

TEST_F(SessionLog, ContextStartsAndReplacesWithoutClearing)
{
    // The log owns these two names: the caller's kind is replaced by "stall" and its "at" is
    // removed from the fields.
    psl::record_stall({{"elapsed_ms", 1.0}, {"kind", "x"}, {"at", "y"}});
    EXPECT_EQ(psl::stalls().size(), 1u);
    EXPECT_EQ(psl::stalls()[0].fields["kind"], "stall");
    EXPECT_FALSE(psl::stalls()[0].fields.contains("at"));
    // Unlike begin(), setting the context keeps the events recorded so far.
    psl::set_context({{"source", "recording"}});
    EXPECT_EQ(psl::events().size(), 1u);
    EXPECT_EQ(psl::summary().context, (Record{{"source", "recording"}}));
    EXPECT_EQ(psl::summary().session_start, std::chrono::floor<std::chrono::seconds>(wall));
}

TEST_F(SessionLog, ReportWritesTheSummaryTheTimelineAndEndsWithoutALineFeed)
{
    // The "ostrela" entry supplies the version line at the head of the report, and 15.86 is shown
    // with one decimal as 15.9.
    const Record system = {{"platform", "Linux-6"}, {"ostrela", "rev. 5"}, {"memory_total_gb", 15.86}, {"cores_logical", 8}};
    {
        const auto text = psl::format_report(psl::snapshot(), system);
        const auto ls = lines(text);
        EXPECT_EQ(ls.front(), "Ostrela playback session report");
        EXPECT_TRUE(has_line(ls, "  No interruption of the sound output during steady playback."));
        EXPECT_TRUE(has_line(ls, "  the input stage was late on no block during steady playback: every"));
        EXPECT_TRUE(has_line(ls, "    no dropped samples reported"));
        EXPECT_TRUE(has_line(ls, "  playback was not restarted during this session"));
        EXPECT_TRUE(has_line(ls, "  ended                  still playing"));
        EXPECT_TRUE(has_line(ls, "  memory_total_gb        15.9"));
        EXPECT_TRUE(has_line(ls, "version    rev. 5"));
        EXPECT_TRUE(has_line(ls, "  none"));
        EXPECT_EQ(ls.back(), "playback sounded like while it was recorded.");
        EXPECT_NE(text.back(), '\n');
    }
    // Keys are padded to 22 characters. The longer one is not cut: its value follows after a
    // single space.
    psl::set_context({{"source", "recording"}, {"a_key_longer_than_twenty_two", 1}, {"frequency_khz", 999.0}});
    psl::mark("playback start, request 1");
    // Five seconds lie outside the two second restart window, so the next blackout is steady.
    pass(5s);
    psl::record(interrupted(100, "nothing in flight: the input stage sent no block"), psl::Date{wall.time_since_epoch()});
    psl::record(resumed(120.4));
    pass(1s);
    // No playback date is given here, so the timeline prints "at -".
    psl::record_stall({{"elapsed_ms", 80.0}, {"read_ms", 60.0}, {"dsp_ms", 5.0}, {"other_ms", 15.0}, {"file_index", 0},
                       {"file_offset", 4800}, {"prepared_blocks", 1}, {"in_flight", 2}, {"suppressed", 3}});
    // 130 - 100 = 30 blocks since the blackout before, shown as "+30 blocks"; at 20 blocks a
    // second that is 1.50 s of audio.
    psl::record(interrupted(130, "nothing in flight: the input stage sent no block"));
    psl::record(resumed(50));
    // Zero seconds and zero channels must not end in a division by zero: the report gives 0 Hz and
    // counts one channel.
    psl::record_overflow({{"overflows", 4}, {"since_last", 4}, {"seconds", 0}, {"lost_frames", 96}, {"channels", 0}});
    pass(1s);
    psl::mark("playback start, request 2");
    // Recorded at the very moment of marker 2, hence inside its window. Marker 3 closes it after
    // 500 ms, and the closed label then takes precedence over the one for a restart.
    psl::record(interrupted(150));  // at the restart, then closed by the next one
    pass(500ms);
    psl::mark("playback start, request 3");
    // Nothing follows to close this one, so the timeline has to print it as still open.
    psl::record(interrupted(200));

    const auto report = psl::format_report(psl::snapshot(), system);
    const auto ls = lines(report);
    SCOPED_TRACE(report);
    EXPECT_TRUE(has_line(ls, "  2 interruption(s) of the sound output during steady playback"));
    // 120.4 + 50 = 170.4 ms of silence, rounded to 0.2 s; the two blackouts near the restarts are
    // left out.
    EXPECT_TRUE(has_line(ls, "  longest 120 ms, 0.2 s of silence in total"));
    EXPECT_TRUE(has_line(ls, "  every 30.00 blocks on average (min 30, max 30) = 1.50 s of audio at 20 blocks/s"));
    EXPECT_TRUE(has_line(ls, "         2  x  nothing in flight: the input stage sent no block"));
    EXPECT_TRUE(has_line(ls, "  a_key_longer_than_twenty_two 1"));
    EXPECT_TRUE(has_line(ls, "  frequency_khz          999.0"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:05  at 2024-03-15 20:00:05  silent 120 ms"));
    EXPECT_TRUE(has_line(ls, "      last block queued 12 ms ago, last arrived never"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:06  at -  input stage late: 80 ms for one block"));
    EXPECT_TRUE(has_line(ls, "      (3 further late block(s) not reported)"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:06  at -  silent 50 ms  (+30 blocks)"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:06  at -  receiver dropped samples: 4, 4 in the session"));
    EXPECT_TRUE(has_line(ls, "      96 frame(s) lost, 0 Hz, 1 channel(s)"));
    // measured to the restart, never "[reposition]"; the marker takes the gain away
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:07  at -  silent 500 ms  [playback was not running]"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:07  at -  silent still open  [reposition]"));
    EXPECT_TRUE(has_line(ls, "  2024-03-15 20:00:07  at -  >>> playback start, request 3"));
}
