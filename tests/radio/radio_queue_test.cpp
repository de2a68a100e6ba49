/*
 * Checks that a lossy send drops a message once the queue is at its limit, and that drops are
 * counted and logged by name. The counts live outside the queue, so the tests use different names.
 */
#include "base/debug.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "radio/radio_queue.h"

#include <gtest/gtest.h>

#include <string>

TEST(RadioQueue, LossySendDropsAtTheLimit)
{
    auto q = process_context::get_context().make_queue();
    // Leaves one free place: the first lossy send below fills it and the second is dropped.
    for (int i = 0; i < radio_queue::LIMIT_INFO - 1; ++i)
        q.put(process_context::Record::array({"x", i}));
    const std::string name = "test lossy limit";
    EXPECT_TRUE(radio_queue::put_lossy(q, process_context::Record::array({"x", 249}), radio_queue::LIMIT_INFO, name));
    EXPECT_FALSE(radio_queue::put_lossy(q, process_context::Record::array({"x", 250}), radio_queue::LIMIT_INFO, name));
    EXPECT_EQ(radio_queue::drop_count(name), 1);
    EXPECT_EQ(q.qsize(), radio_queue::LIMIT_INFO);
}

TEST(RadioQueue, DropsAreLoggedOnThe1st101stAnd201st)
{
    testing::internal::CaptureStdout();
    // Drop 1 and each 100th after it write a line, so 250 drops give lines at 1, 101 and 201.
    for (int i = 0; i < 250; ++i)
        radio_queue::count_drop("test name a");
    radio_queue::count_drop("test name b");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(radio_queue::drop_count("test name a"), 250);
    if (!debug::enable_debug_output()) {
        EXPECT_EQ(out, "");  // an ordinary run writes no diagnostic line
        return;
    }
    EXPECT_EQ(out,
              "test name a: consumer behind, dropped 1 messages so far\n"
              "test name a: consumer behind, dropped 101 messages so far\n"
              "test name a: consumer behind, dropped 201 messages so far\n"
              "test name b: consumer behind, dropped 1 messages so far\n");
}
