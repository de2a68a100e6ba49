// The daily MWLIST update: when a download is queued, what it carries, and
// what its result does. Tasks go to a recording queue, time is set by the
// test.
#include "station_home.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "runtime/clock.h"

#include <thread>
#include "stations/turtle_download.h"

namespace {

namespace w = station_list_writer;

// Checks the update's decisions without a network: the fixture replaces the task queue with one
// that records each task in `tasks`, and a test then plays the finished download by calling the
// recorded callback, or `turtle_download_result` directly, with a made-up result. A test that
// plays a success writes the list file first, because the reload reads it from disk. The update's
// state is reached through `turtle_update::update()` and is not part of the fixture. The last two
// network tests differ: one runs the foreground update against a loopback server, the other takes
// the recording queue out and lets a real pool do the work.
struct QueuedTask {
    std::string title;
    multiprocessing_pool::Job job;
    background_task_scheduler::TaskCallback callback;
    double delay;
};

class TurtleUpdateTest : public StationHome {
protected:
    std::vector<QueuedTask> tasks;
    // False makes the recording queue refuse a task: it returns false and records nothing.
    bool queue_accepts = true;
    // Only its lifetime matters, not the number in it: resetting it stands for a receiver that has
    // gone away.
    std::shared_ptr<int> receiver = std::make_shared<int>(0);
    int completed = 0;

    void SetUp() override
    {
        StationHome::SetUp();
        // The lambda holds a pointer to the fixture, so this queue may be used only while the
        // fixture lives.
        update_task::set_task_queue([this](const std::string& title, multiprocessing_pool::Job job,
                                           background_task_scheduler::TaskCallback callback, double delay) {
            if (!queue_accepts)
                return false;
            tasks.push_back({title, std::move(job), std::move(callback), delay});
            return true;
        });
    }
    void run() { turtle_update::run(receiver, [this] { ++completed; }); }
    std::filesystem::path turtle() const { return osapi_directories::get_turtle_path(); }
    // Time stands `seconds` after the file's modification time.
    void age_file_by(double seconds)
    {
        // Dereferenced unchecked, so the file must be written before this is called. The time is
        // captured by value: the clock then stands still, even if the file is written again.
        const auto written = *list_file::modification_time(turtle());
        list_file::set_now([=] {
            return written + std::chrono::duration_cast<list_file::TimePoint::duration>(
                                 std::chrono::duration<double>(seconds));
        });
    }
};

TEST_F(TurtleUpdateTest, ADayOldFileIsCurrentASecondMoreIsNot)
{
    set_mwlist_account("me@example.org", "1234");
    write(turtle(), w::turtle_file({}));
    // 86400 s is 24 * 60 * 60, exactly one day. The limit itself still counts as current; one
    // second more queues a download.
    const struct {
        double age;
        const char* line;
        std::size_t tasks;
    } cases[] = {
        {0, "turtle.txt is up-to-date", 0},
        {86400, "turtle.txt is up-to-date", 0},
        {86401, "turtle.txt too old -> update", 1},
    };
    for (const auto& c : cases) {
        tasks.clear();
        // The task queued in a case is never finished here, so the update is reset to keep one
        // case from holding back the next.
        turtle_update::update().reset();
        age_file_by(c.age);
        testing::internal::CaptureStdout();
        run();
        EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()), std::vector<std::string>{c.line}) << c.age;
        EXPECT_EQ(tasks.size(), c.tasks) << c.age;
    }
}

TEST_F(TurtleUpdateTest, AMissingFileQueuesOneDownloadWithTheAccountOfThisMoment)
{
    set_mwlist_account("me@example.org", "1234");
    testing::internal::CaptureStdout();
    run();
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"turtle.txt does not exist -> update"});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "turtle_update");
    EXPECT_EQ(tasks[0].delay, 1);
    EXPECT_EQ(tasks[0].job.name, turtle_download::JOB_NAME);
    // Changed after queueing on purpose: the job must still carry the first account, which shows
    // that the arguments are fixed when the task is queued.
    set_mwlist_account("other@example.org", "999");
    EXPECT_EQ(tasks[0].job.args, (json_value::Json{{"user", "me@example.org"}, {"omid", "1234"}}));
    // in flight: nothing more is queued and the callback stays that of the first call
    int other = 0;
    turtle_update::run(receiver, [&] { ++other; });
    EXPECT_EQ(tasks.size(), 1u);
    // Stands in for the worker, which would have stored the list before its success is reported.
    write(turtle(), w::turtle_file({{}}));
    tasks[0].callback(download_failure::to_record({true, {}}));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(turtle_update::update().download_running());
}

TEST_F(TurtleUpdateTest, WithoutAnAccountNothingIsQueued)
{
    // Each pair lacks one half of the account; either gap is enough to stop the download.
    for (const auto& [email, omid] : {std::pair{"", "1234"}, std::pair{"me@example.org", ""}}) {
        set_mwlist_account(email, omid);
        testing::internal::CaptureStdout();
        run();
        EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
                  (std::vector<std::string>{"turtle.txt does not exist -> update", "turtle.txt: no credentials"}));
    }
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "never");
}

TEST_F(TurtleUpdateTest, ATaskThatCouldNotBeQueuedLeavesNoDownloadInFlight)
{
    set_mwlist_account("me@example.org", "1234");
    queue_accepts = false;
    run();
    EXPECT_FALSE(turtle_update::update().download_running());
    queue_accepts = true;
    run();
    // The refused task was not recorded, so the one counted here comes from the second run. Had
    // the refusal left a download in flight, the count would be 0.
    EXPECT_EQ(tasks.size(), 1u);
}

TEST_F(TurtleUpdateTest, ASuccessReloadsThenCallsBackOnce)
{
    set_mwlist_account("me@example.org", "1234");
    auto& db = turtle_container::get_database();
    EXPECT_FALSE(db.load_successful());
    bool loaded_at_callback = false;
    // Samples the load state inside the callback, so the order is tested: a reload after the
    // callback would leave this false even though the list is loaded in the end.
    turtle_update::run(receiver, [&] { loaded_at_callback = db.load_successful(); ++completed; });
    ASSERT_EQ(tasks.size(), 1u);
    write(turtle(), w::turtle_file({{}}));
    tasks[0].callback(download_failure::to_record({true, {}}));
    EXPECT_TRUE(loaded_at_callback);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(db.get_entries(1602)->size(), 1u);
}

TEST_F(TurtleUpdateTest, AFailureIsRememberedAndReportedNotReloaded)
{
    std::vector<std::string> boxes;
    std::vector<std::string> status;
    download_failure::set_message_output([&](const std::string&, const std::string& text) { boxes.push_back(text); });
    download_failure::set_status_output([&](const std::string& text, bool) { status.push_back(text); });
    set_mwlist_account("me@example.org", "1234");
    run();
    testing::internal::CaptureStdout();
    // A lost connection is reported in the status line only; the message box stays unused.
    tasks[0].callback(download_failure::to_record({false, download_failure::NoConnection("offline")}));
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "never (failed: no connection)");
    EXPECT_EQ(status, std::vector<std::string>{"database download failed"});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(completed, 0);
    // the next change of channel tries again
    run();
    ASSERT_EQ(tasks.size(), 2u);
    // Handed in directly instead of through `tasks[1].callback`. Unlike the lost connection, this
    // failure puts its text in a message box.
    turtle_update::turtle_download_result({false, {"rejected", false}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "never (last attempt failed)");
    EXPECT_EQ(boxes, std::vector<std::string>{"rejected"});
    EXPECT_FALSE(turtle_container::detail::exists());
    EXPECT_EQ(completed, 0);
}

TEST_F(TurtleUpdateTest, ACallbackWhoseReceiverIsGoneIsNotCalled)
{
    set_mwlist_account("me@example.org", "1234");
    run();
    // The update must not keep the receiver alive itself, or the callback would still be made.
    receiver.reset();
    write(turtle(), w::turtle_file({{}}));
    turtle_update::turtle_download_result({true, {}});
    EXPECT_EQ(completed, 0);
    // The download counts as finished even though nobody was told.
    EXPECT_FALSE(turtle_update::update().download_running());
}

TEST_F(TurtleUpdateTest, TheForegroundUpdateRemembersItsOutcome)
{
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 500}}));
    // Declared after the server, so the variable is restored before the server is destroyed.
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", server.address());
    // no account: the request goes all the same, with empty values
    const auto result = turtle_update::run_foreground();
    EXPECT_FALSE(result.success);
    // One call makes two requests when the answer is status 500. ASSERT, because the next line
    // indexes the list.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].target, "/get_turtle.php?omid=&email=");
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "never (last attempt failed)");
    EXPECT_TRUE(tasks.empty());
}

TEST_F(TurtleUpdateTest, TheDateOfTheFileInLocalTime)
{
    ScopedEnv tz("TZ", std::string("UTC"));
    // The C library takes over a changed TZ when `tzset` is called, so this has to follow the line
    // above.
    tzset();
    write(turtle(), w::turtle_file({}));
    const auto when = std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + std::chrono::hours(6)
                      + std::chrono::minutes(5) + std::chrono::seconds(59);
    // The file clock may count from another epoch than the system clock, hence `from_sys`. The
    // time set is 06:05:59 and the text says 06:05: seconds are cut, not rounded.
    std::filesystem::last_write_time(turtle(), std::filesystem::file_time_type::clock::from_sys(when));
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "2025-03-07 06:05");
    download_failure::remember("turtle", false, {"x", false});
    EXPECT_EQ(turtle_update::get_turtle_date_info(), "2025-03-07 06:05 (last attempt failed)");
}

// The whole way: the scheduler's tick, a pool worker, the loopback server,
// the result on the GUI thread.
TEST_F(TurtleUpdateTest, ABackgroundDownloadInAPoolWorker)
{
    // An empty function takes out the recording queue of `SetUp`, so the task goes to the
    // scheduler initialised below.
    update_task::set_task_queue({});
    const std::string list = w::turtle_file({{.id = "fetched"}});
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 200, .body = list}}));
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", server.address());
    // Static, so the pool outlives this test and whatever the scheduler still holds of it when the
    // test's locals go.
    static multiprocessing_pool::Pool pool(1);
    ManualClock clock;
    std::vector<std::string> crashes;
    background_task_scheduler::init(pool, [&](const std::string& text) { crashes.push_back(text); });
    set_mwlist_account("me@example.org", "1234");
    auto& db = turtle_container::get_database();
    run();
    ASSERT_TRUE(turtle_update::update().download_running());
    // Each round moves the manual clock by 1 s, which lets the task's delay pass, and gives the
    // worker 50 ms of real time. 200 rounds bound the wait to about 10 s; it ends as soon as the
    // callback has come.
    for (int i = 0; i < 200 && completed == 0; ++i) {
        clock.advance(1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(crashes.empty());
    EXPECT_EQ(completed, 1);
    ASSERT_TRUE(db.load_successful());
    EXPECT_EQ(db.get_entries(1602)->front()->fmlist_id, "fetched");
}

} // namespace
