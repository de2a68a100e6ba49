/*
 * Checks when a lost sound output is tried again, how a stream is closed in spite of errors, and
 * when it counts as lost. A ReopenSchedule is used in turns: begin_try() before an attempt,
 * failed(now) after one that went wrong, then due() until the delay is over. The time is passed in
 * as a plain number, so the tests need no waiting.
 */
#include "radio/sound_output_device.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using sound_output_device::ReopenSchedule;

namespace {

struct FakeStream : sound_output_device::OutputStream {
    bool fail_stop = false, fail_close = false, fail_active = false, running = true;
    std::vector<std::string> calls;
    void start() override { running = true; }
    void stop() override
    {
        // Noted before the throw, so that a call that fails still shows in the list.
        calls.push_back("stop");
        if (fail_stop)
            throw std::runtime_error("device gone");
        running = false;
    }
    void abort() override { calls.push_back("abort"); }
    void close() override
    {
        calls.push_back("close");
        if (fail_close)
            throw std::runtime_error("bad handle");
    }
    bool active() const override
    {
        if (fail_active)
            throw std::runtime_error("no stream");
        return running;
    }
    double latency() const override { return 0.0; }
};

}  // namespace

TEST(ReopenSchedule, FiveTriesThenGivesUp)
{
    ReopenSchedule s;
    EXPECT_FALSE(s.pending());
    EXPECT_FALSE(s.due(1e9));
    // The delays double, and there are four for five tries, since nothing follows the last. From
    // 100 the tries fall due at 100.5, 101.5, 103.5 and 107.5.
    const double delays[] = {0.5, 1.0, 2.0, 4.0};
    double now = 100.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(s.begin_try()) << i;
        EXPECT_EQ(*s.failed(now), delays[i]);
        EXPECT_TRUE(s.pending());
        EXPECT_FALSE(s.due(now + delays[i] - 0.1));
        EXPECT_TRUE(s.due(now + delays[i]));
        now += delays[i];
    }
    EXPECT_TRUE(s.begin_try());  // the last
    // The fifth failure returns no delay and clears the count, which is why the next begin_try()
    // is not the last one again.
    EXPECT_FALSE(s.failed(now));
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(s.failures, 0);
    EXPECT_FALSE(s.begin_try());  // a later loss starts afresh
    s.failed(now);
    s.cancel();
    EXPECT_FALSE(s.pending());
    EXPECT_EQ(s.failures, 0);
}

TEST(SoundOutputDevice, CloseAbsorbsErrorsAndLostReadsActive)
{
    FakeStream s;
    s.fail_stop = true;
    s.fail_close = true;
    // The error from stop() must neither escape nor keep close() from being called.
    sound_output_device::close(s, "stop");
    EXPECT_EQ(s.calls, (std::vector<std::string>{"stop", "close"}));
    FakeStream a;
    sound_output_device::close(a, "abort");
    EXPECT_EQ(a.calls, (std::vector<std::string>{"abort", "close"}));

    FakeStream live;
    EXPECT_FALSE(sound_output_device::is_lost(live));
    live.running = false;
    EXPECT_TRUE(sound_output_device::is_lost(live));
    // active() now throws instead of returning false, and a stream that cannot tell its state
    // counts as lost too.
    live.fail_active = true;
    EXPECT_TRUE(sound_output_device::is_lost(live));
}

TEST(SoundOutputDevice, DefaultRuleOutsideWindowsIsPortAudiosDefault)
{
#ifndef _WIN32
    EXPECT_FALSE(sound_output_device::default_device());
#endif
    // A name that matches no device gives an empty result, not an exception.
    EXPECT_FALSE(sound_output_device::find("no such device at all", std::nullopt));
}
