// The store's writer and reader threads: a change runs off the caller's
// thread and is answered through the clock only once it is on disk (or
// with its failure); changes waiting together are written once; reads walk
// a snapshot elsewhere.
#include "file_size_limit.h"
#include "logbook_fixture.h"
#include "runtime/clock.h"

#include <optional>
#include <system_error>
#include <thread>

namespace {

using namespace logbook_test;
using logbook_container::Saved;

// Collects what the store reports: answer() makes callbacks that append to answers, and settle()
// brings them in. Nothing lands in answers until the test itself moves the clock, so the vector is
// touched by the test's thread alone.
class LogbookWriterTest : public LogbookTest {
protected:
    ManualClock clock;
    std::vector<Saved> answers;
    LogbookContainer::Answer answer()
    {
        // The callback holds the fixture by pointer, so the fixture has to outlive every change
        // handed this callback.
        return [this](const Saved& saved) { answers.push_back(saved); };
    }
    // The writer's work done and its answers taken.
    void settle(LogbookContainer& book)
    {
        // The order matters: the writer must be idle before the clock moves, or an answer posted
        // after the advance would stay undelivered and the test would count too few.
        book.wait_idle();
        clock.advance(0);
    }
    static std::string error_of(const Saved& saved)
    {
        // Needs an answer that carries an error, because rethrowing a null exception pointer is
        // undefined.
        try {
            std::rethrow_exception(saved.error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(LogbookWriterTest, AChangeIsAnsweredThroughTheClockOnlyOnceItIsOnDisk)
{
    LogbookContainer book(path);
    // The hold sits in an optional so that it can be let go halfway through the test, without a
    // block around the checks made while it lasts.
    std::optional<LogbookContainer::Hold> held(std::in_place, book);
    book.add(*make(999, "2024-03-01 07:05", "A"), answer());
    // the caller goes on: its clock runs, nothing is written or answered
    int ticks = 0;
    clock.schedule_interval([&](double) { ++ticks; }, 1);
    clock.advance(3);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_FALSE(fs::exists(path));

    held.reset();
    book.wait_idle();
    EXPECT_TRUE(answers.empty()) << "answered on the clock's thread only";
    EXPECT_EQ(json_writer::load_file(path).size(), 1u);
    clock.advance(0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].error);
    ASSERT_TRUE(answers[0].entry);
    EXPECT_EQ(answers[0].entry, book.snapshot()->entries()[0]);
}

TEST_F(LogbookWriterTest, ChangesWaitingTogetherAreWrittenOnceEachAnsweredOnItsOwn)
{
    LogbookContainer book(path);
    const auto a = book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    const std::string before = read(path);
    {
        // Keeps the five changes waiting so that they form one batch. The hold ends with this
        // block, before settle() waits for the writer.
        const auto held = book.hold();
        book.add(*make(999, "2024-03-01 07:06", "B"), answer());
        // A NaN frequency is refused for this change alone; its neighbours in the batch still go
        // through.
        book.add(*make(std::nan(""), "2024-03-01 07:07", "Refused"), answer());
        LogEntry edited = *a;
        edited.details = "edited";
        book.update(edited, std::nullopt, answer());
        auto stranger = make(999, "2024-03-01 07:08", "X");
        stranger->id = 1000;
        book.update(*stranger, std::nullopt, answer());
        book.remove(*a->id + 100, answer());
    }
    settle(book);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].entry->station, "B");
    EXPECT_NE(error_of(answers[1]).find("finite number"), std::string::npos);
    EXPECT_EQ(answers[2].entry->details, "edited");
    EXPECT_EQ(error_of(answers[3]), "No matching log entry was found for replacement");
    EXPECT_EQ(error_of(answers[4]), "No matching log entry was found for deletion");
    // one save for the batch: the backup is the file from before it
    EXPECT_EQ(read(backup), before);
    // A second store opened on the same path reads the file afresh, so this checks what is on disk
    // and not what the first store remembers.
    EXPECT_EQ(stations(listed(LogbookContainer(path))), (std::vector<std::string>{"A", "B"}));
}

TEST_F(LogbookWriterTest, ABatchThatCannotBeWrittenAnswersEveryChangeWithTheFailureAndShowsNone)
{
    LogbookContainer book(path);
    const auto a = book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    const std::string file = read(path);
    const auto snapshot = book.snapshot();
    {
        // The limit has to cover settle() too, since the writing happens once the hold is gone. It
        // ends before the file is compared below.
        const FileSizeLimit full(1);
        {
            const auto held = book.hold();
            book.add(*make(999, "2024-03-01 07:06", "B"), answer());
            book.remove(*a->id, answer());
        }
        settle(book);
    }
    ASSERT_EQ(answers.size(), 2u);
    for (const Saved& saved : answers) {
        EXPECT_FALSE(saved.entry);
        EXPECT_FALSE(saved.removed);
        EXPECT_EQ(error_of(saved), "cannot write " + path.string() + ": File too large");
    }
    // The snapshot taken before the batch is still the current one, so readers never saw B appear
    // or A vanish.
    EXPECT_EQ(book.snapshot(), snapshot);
    EXPECT_EQ(read(path), file);
}

// What the writer tells (a reload's boxes) is told where the call's
// messages go, before its answer.
TEST_F(LogbookWriterTest, WhatAChangeToldComesBeforeItsAnswer)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    // Changes the file behind the store's back: entry 0 is good, entry 1 is not. The next change
    // makes the writer reload it, which yields two messages, one for the entry and one for the
    // copy kept.
    write(path, "[" + entry_json("2024-03-01 07:05", 999, "A") + ", {\"date\": 1}]");
    messages.clear();
    std::size_t told_at_answer = 0;
    // The number of messages is noted inside the answer; counting after settle() could not tell
    // which came first.
    book.add(*make(999, "2024-03-01 07:06", "B"), [&](const Saved& saved) {
        told_at_answer = messages.size();
        EXPECT_FALSE(saved.error);
    });
    settle(book);
    EXPECT_EQ(told_at_answer, 2u);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Log Loader Error|Failed to read log entry index 1: date");
    EXPECT_TRUE(messages[1].starts_with("Log Loader Error|The logbook that could not be read is kept as\n"))
        << messages[1];
}

TEST_F(LogbookWriterTest, ReadsWalkTheSnapshotOfTheirCallOnAnotherThread)
{
    LogbookContainer book(path);
    book.add_log_entry(*make(999, "2024-03-01 07:05", "A"));
    const auto caller = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    std::vector<std::string> seen;
    // The outer function does the walking and returns a closure that hands over the result. The
    // closure owns its list of stations, so it needs nothing from the snapshot later.
    book.read([&](const logbook_container::SnapshotPtr& logbook) {
        ran_on = std::this_thread::get_id();
        return [&, found = stations(logbook->entries())] { seen = found; };
    });
    // B is added after the read was asked for, yet the read must still see only A.
    book.add_log_entry(*make(999, "2024-03-01 07:06", "B"));
    settle(book);
    ASSERT_TRUE(ran_on);
    EXPECT_NE(*ran_on, caller);
    EXPECT_EQ(seen, std::vector<std::string>{"A"});
}

// The store's end waits for what it was asked to write.
TEST_F(LogbookWriterTest, WhatWasAskedBeforeTheStoreEndsIsWritten)
{
    auto book = std::make_unique<LogbookContainer>(path);
    for (const char* station : {"A", "B", "C"})
        book->add(*make(999, "2024-03-01 07:05", station), [](const Saved&) {});
    // No wait_idle() comes first: destroying the store must itself block until the three changes
    // are on disk.
    book.reset();
    EXPECT_EQ(stations(listed(LogbookContainer(path))), (std::vector<std::string>{"A", "B", "C"}));
}

} // namespace
