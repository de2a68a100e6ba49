/*
 * Checks the order in which carrier view requests are queued, run and dropped, without generating
 * anything. Tasks enter singly or as batches, take_next() makes the front one current, and
 * advance() retires it, after which the next has to be taken explicitly. The running task stays in
 * the pending lists and counts until it is retired, which is why many expected counts are one
 * higher than the number of waiting tasks. Each test builds its own queue, so ids and remembered
 * time ranges do not carry over.
 */
#include "carrierview/cv_generation_queue.h"

#include <gtest/gtest.h>

namespace {

using cv_generation_queue::AdvanceResult;
using cv_generation_queue::GenerationQueue;
using cv_generation_queue::Json;
using cv_generation_queue::TimeRangeRecord;

const Json PARAMETERS = {{"resolution_hz", 1}, {"resolution_seconds", 60}, {"bandwidth_hz", 800}};
const TimeRangeRecord RANGE{};

// One single-channel run per index, 9 apart: runs(3) gives {531}, {540}, {549}. A count of 0 gives
// an empty list.
std::vector<std::vector<Json>> runs(int count)
{
    std::vector<std::vector<Json>> result;
    for (int i = 0; i < count; ++i)
        result.push_back({531 + 9 * i});
    return result;
}

TEST(GenerationQueue, NewQueueIsEmpty)
{
    GenerationQueue queue;
    EXPECT_FALSE(queue.is_active());
    EXPECT_EQ(queue.current(), nullptr);
    EXPECT_FALSE(queue.current_description());
    EXPECT_EQ(queue.pending_count(), 0u);
    EXPECT_TRUE(queue.pending_descriptions().empty());
    EXPECT_FALSE(queue.prompt_when_done());
    EXPECT_FALSE(queue.completes_batch());
    EXPECT_EQ(queue.last_time_range(), TimeRangeRecord{});
    // With nothing running, advance() reports IDLE and leaves the queue as it was.
    EXPECT_EQ(queue.advance(), AdvanceResult::IDLE);
    EXPECT_STREQ(cv_generation_queue::advance_text(AdvanceResult::DESYNC), "desync");
}

TEST(GenerationQueue, SingleRequestPromptsOnlyForThePc)
{
    GenerationQueue queue;
    queue.append("analysis_9k", 1080, PARAMETERS, RANGE);
    const auto* task = queue.take_next();
    ASSERT_NE(task, nullptr);
    EXPECT_FALSE(task->batch_id);
    EXPECT_TRUE(task->prompt_when_done);
    EXPECT_EQ(queue.current_description(), "1080");
    // A second take is refused while a task runs; the count of 1 below is that running task.
    EXPECT_EQ(queue.take_next(), nullptr);
    EXPECT_EQ(queue.pending_count(), 1u);

    GenerationQueue tablet;
    // Passing a callback is what turns the prompt off here; the other arguments equal those of the
    // first queue.
    tablet.append("analysis_9k", 1080, PARAMETERS, RANGE, [](const std::string&, const std::string&) { return true; });
    EXPECT_FALSE(tablet.take_next()->prompt_when_done);
}

TEST(GenerationQueue, BatchIdsCountOnThroughAbort)
{
    GenerationQueue queue;
    queue.append_batch("analysis_9k", runs(2), PARAMETERS, RANGE);
    // An empty batch adds no task but still uses up a number, so the batch after the abort gets id
    // 3.
    queue.append_batch("analysis_9k", {}, PARAMETERS, RANGE);
    EXPECT_EQ(queue.pending_count(), 2u);
    queue.abort_all();
    queue.append_batch("analysis_9k", runs(1), PARAMETERS, RANGE);
    EXPECT_EQ(queue.take_next()->batch_id, 3);
    EXPECT_FALSE(queue.prompt_when_done());
}

TEST(GenerationQueue, LastRunCompletesTheBatch)
{
    GenerationQueue queue;
    queue.append_batch("analysis_9k", runs(3), PARAMETERS, RANGE);
    queue.append("analysis_9k", 1080, PARAMETERS, RANGE);
    // Three batch runs, then the single request: the third run closes the batch, and a task
    // without a batch completes none.
    const bool expected[] = {false, false, true, false};
    for (const bool completes : expected) {
        ASSERT_NE(queue.take_next(), nullptr);
        EXPECT_EQ(queue.completes_batch(), completes);
        queue.advance();
    }
    EXPECT_FALSE(queue.is_active());
}

TEST(GenerationQueue, AbandonTakesTheWholeBatch)
{
    GenerationQueue queue;
    queue.append_batch("analysis_9k", runs(3), PARAMETERS, RANGE);
    queue.append("analysis_9k", 1080, PARAMETERS, RANGE);
    queue.take_next();
    queue.abandon_current();
    EXPECT_FALSE(queue.is_active());
    // The running run and its two waiting siblings are gone; the single request behind them
    // survives.
    EXPECT_EQ(queue.pending_descriptions(), std::vector<std::string>{"1080"});

    queue.append("analysis_9k", 1440, PARAMETERS, RANGE);
    // This takes 1080, which has no batch, so abandoning it must not sweep away 1440, another task
    // without one.
    queue.take_next();
    queue.abandon_current();
    EXPECT_EQ(queue.pending_descriptions(), std::vector<std::string>{"1440"});
}

TEST(GenerationQueue, RemoveActsOnStandingTasksByIdOnly)
{
    GenerationQueue queue;
    const auto first = queue.append("analysis_9k", 531, PARAMETERS, RANGE);
    const auto second = queue.append("analysis_9k", 540, PARAMETERS, RANGE);
    const auto third = queue.append("analysis_9k", 549, PARAMETERS, RANGE);
    queue.take_next();
    EXPECT_TRUE(queue.is_running(first));
    // A running task is refused by remove() and keeps its place at the head of the pending ids.
    EXPECT_FALSE(queue.remove(first));
    EXPECT_TRUE(queue.remove(second));
    EXPECT_FALSE(queue.remove(second));  // gone already
    EXPECT_EQ(queue.pending_ids(), (std::vector<cv_generation_queue::TaskId>{first, third}));

    // The running task finishes while a list naming it is still open: its id
    // stands for nothing any more, and no other task takes its place.
    EXPECT_EQ(queue.advance(), AdvanceResult::NEXT);
    EXPECT_FALSE(queue.is_running(first));
    EXPECT_FALSE(queue.remove(first));
    EXPECT_EQ(queue.pending_count(), 1u);
    EXPECT_FALSE(queue.is_running(third));
    EXPECT_TRUE(queue.remove(third));
    EXPECT_EQ(queue.pending_count(), 0u);
}

TEST(GenerationQueue, AdvanceRetiresTheRunningTask)
{
    GenerationQueue queue;
    queue.append("analysis_9k", 531, PARAMETERS, RANGE);
    queue.take_next();
    EXPECT_EQ(queue.advance(), AdvanceResult::DRAINED);
    EXPECT_FALSE(queue.is_active());

    queue.append("analysis_9k", 531, PARAMETERS, RANGE);
    queue.append("analysis_9k", 540, PARAMETERS, RANGE);
    queue.take_next();
    // NEXT says that 540 is waiting, not that it has started: the queue is inactive until
    // take_next().
    EXPECT_EQ(queue.advance(), AdvanceResult::NEXT);
    EXPECT_EQ(queue.pending_count(), 1u);
    EXPECT_FALSE(queue.is_active());
}

TEST(GenerationQueue, SuppressPromptsAndCounts)
{
    GenerationQueue queue;
    for (const int f : {531, 540, 549})
        queue.append("analysis_9k", f, PARAMETERS, RANGE);
    queue.take_next();
    queue.suppress_prompts();
    EXPECT_FALSE(queue.prompt_when_done());
    queue.advance();
    // Suppression reaches tasks that were still waiting when it was called, not just the running
    // one.
    EXPECT_FALSE(queue.take_next()->prompt_when_done);
    EXPECT_EQ(queue.pending_count(), 2u);
    EXPECT_EQ(queue.pending_descriptions(), (std::vector<std::string>{"540", "549"}));
}

TEST(GenerationQueue, BatchRunLabel)
{
    GenerationQueue queue;
    std::vector<Json> channels;
    // Steps of 89 down from 1602 give 13 values ending at 534; the last is then set to 531. The
    // label therefore reads "531-1602 (13)", lowest first although the list descends.
    for (int f = 1602; f >= 531; f -= 9 * 10 - 1)
        channels.push_back(f);
    channels.back() = 531;
    queue.append_batch("analysis_9k", {channels}, PARAMETERS, RANGE);
    EXPECT_EQ(queue.pending_descriptions().front(), "531-1602 (" + std::to_string(channels.size()) + ")");
}

TEST(GenerationQueue, TimeRangeIsMergedAndCopied)
{
    using namespace std::chrono;
    const std::optional<carrier_view_settings_widget::DateTime> begin = sys_days(year(2024) / 1 / 5) + hours(18);
    const auto end = *begin + hours(2);
    GenerationQueue queue;
    queue.remember_time_range({begin, end});
    // The absent begin leaves the stored 18:00 in place, while the end moves from 20:00 to 21:00.
    queue.remember_time_range({std::nullopt, end + hours(1)});
    EXPECT_EQ(queue.last_time_range(), (TimeRangeRecord{begin, end + hours(1)}));
    auto copy = queue.last_time_range();
    copy.begin.reset();
    EXPECT_EQ(queue.last_time_range().begin, begin);
    queue.forget_time_range();
    EXPECT_EQ(queue.last_time_range(), TimeRangeRecord{});
}

}  // namespace
