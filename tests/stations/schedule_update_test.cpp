// The three-day updates of the AOKI and EiBi schedules: when a download is
// queued, what it carries and what its result does, each case for both
// schedules. Tasks go to a recording queue, time is set by the test.
#include "station_home.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "stations/aoki_download.h"
#include "stations/aoki_update.h"
#include "stations/eibi_download.h"
#include "stations/eibi_update.h"

namespace {

namespace w = station_list_writer;
using download_failure::DownloadResult;

// One call of the task queue, recorded instead of carried out. No job runs in these tests: a test
// reads what was queued and then plays the end of the download by calling callback with a result
// record of its own.
struct QueuedTask {
    std::string title;
    multiprocessing_pool::Job job;
    background_task_scheduler::TaskCallback callback;
    double delay;
};

// What differs between the two schedules.
struct Schedule {
    const char* name;  // "AOKI"
    const char* section;
    const char* task_title;
    const char* job_name;
    std::filesystem::path (*path)();
    update_task::ListUpdate& (*update)();
    void (*run)(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback);
    void (*download_result)(const DownloadResult& result);
    DownloadResult (*run_foreground)();
    std::string (*date_info)();
    std::string (*file)();
    bool (*loaded)();
    std::size_t (*stations_on_6000)();
};
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Schedule. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Schedule& schedule, std::ostream* out) { *out << schedule.name; }

// The values are matched to the fields of Schedule by position, so a new field needs its value at
// the same place in both entries. The lambdas capture nothing, which lets them convert to plain
// function pointers.
const Schedule schedules[] = {
    {"AOKI", "aoki", "aoki_update", aoki_download::JOB_NAME, &osapi_directories::get_aoki_path, &aoki_update::update,
     &aoki_update::run, &aoki_update::aoki_download_result, &aoki_update::run_foreground,
     &aoki_update::get_aoki_date_info,
     [] { return w::aoki_file({w::aoki_line({})}); },
     [] { return aoki_container::get_database().load_successful(); },
     [] { return aoki_container::get_database().get_entries(6000)->size(); }},
    {"EiBi", "eibi", "eibi_update", eibi_download::JOB_NAME, &osapi_directories::get_eibi_path, &eibi_update::update,
     &eibi_update::run, &eibi_update::eibi_download_result, &eibi_update::run_foreground,
     &eibi_update::get_eibi_date_info,
     [] { return w::eibi_file({w::eibi_line({.frequency = "6000"})}); },
     [] { return eibi_container::get_database().load_successful(); },
     [] { return eibi_container::get_database().get_entries(6000)->size(); }},
};

class ScheduleUpdateTest : public StationHome, public testing::WithParamInterface<Schedule> {
protected:
    std::vector<QueuedTask> tasks;
    // run() hands this on as a weak_ptr, so resetting it plays a receiver that has been destroyed.
    std::shared_ptr<int> receiver = std::make_shared<int>(0);
    int completed = 0;

    void SetUp() override
    {
        StationHome::SetUp();
        // The lambda captures this, so it must not outlive the fixture; the TearDown of
        // StationHome replaces it with an empty function.
        update_task::set_task_queue([this](const std::string& title, multiprocessing_pool::Job job,
                                           background_task_scheduler::TaskCallback callback, double delay) {
            tasks.push_back({title, std::move(job), std::move(callback), delay});
            return true;
        });
    }
    const Schedule& s() const { return GetParam(); }
    std::string subject() const { return std::string(s().name) + " schedule"; }
    void run() { s().run(receiver, [this] { ++completed; }); }
    void set_address(const std::string& url) const { preferences::set_pref(s().section, "url", url); }
    // Moves the clock and leaves the file alone: now becomes the file's modification time plus
    // age, and a negative age puts the file in the future. The file must exist, as its time is
    // dereferenced unchecked. The lambda copies its values because it is called after this method
    // has returned.
    void age_file_by(std::chrono::seconds age)
    {
        const auto written = *list_file::modification_time(s().path());
        list_file::set_now([=] { return written + age; });
    }
    // GoogleTest allows one capture of stdout at a time, so this must not be called while a test
    // has its own capture open.
    std::vector<std::string> run_lines()
    {
        testing::internal::CaptureStdout();
        run();
        return lines_of(testing::internal::GetCapturedStdout());
    }
};

TEST_P(ScheduleUpdateTest, AMissingScheduleQueuesOneDownloadOfTheAddressOfThisMoment)
{
    set_address("https://example.org/season-a26");
    EXPECT_EQ(run_lines(), std::vector<std::string>{subject() + " does not exist -> update"});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, s().task_title);
    EXPECT_EQ(tasks[0].delay, 1);
    EXPECT_EQ(tasks[0].job.name, s().job_name);
    // The job took its address when it was queued, so a change of the preference does not reach it
    // any more.
    set_address("https://example.org/other");
    EXPECT_EQ(tasks[0].job.args, (json_value::Json{{"url", "https://example.org/season-a26"}}));
    EXPECT_TRUE(s().update().download_running());
    // in flight: nothing is looked at, and the callback stays that of the first call
    int other = 0;
    testing::internal::CaptureStdout();
    s().run(receiver, [&] { ++other; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tasks.size(), 1u);
    // The file has to be in place before the callback runs, because a reported success makes the
    // container load it.
    write(s().path(), s().file());
    tasks[0].callback(download_failure::to_record({true, {}}));
    EXPECT_TRUE(s().loaded());
    EXPECT_EQ(s().stations_on_6000(), 1u);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(s().update().download_running());
}

TEST_P(ScheduleUpdateTest, ThreeDaysOldIsStillCurrent)
{
    set_address("https://example.org/season-a26");
    write(s().path(), s().file());
    using namespace std::chrono;
    const struct {
        seconds age;
        std::string line;
        std::size_t tasks;
    } cases[] = {
        {-hours(5), " is up-to-date", 0},
        {days(2) + hours(23), " is up-to-date", 0},
        {days(3), " is up-to-date", 0},
        {days(3) + minutes(1), " too old -> update", 1},
    };
    for (const auto& c : cases) {
        tasks.clear();
        // A case that queues a download leaves it marked as running, and a running download makes
        // the next run() print nothing. The reset keeps the cases independent of their order.
        aoki_update::update().reset();
        eibi_update::update().reset();
        // The file is written once and just the clock moves. Exactly three days, 259200 s, still
        // count as current; one minute more, 259260 s, does not.
        age_file_by(c.age);
        EXPECT_EQ(run_lines(), std::vector<std::string>{subject() + c.line}) << c.age.count();
        EXPECT_EQ(tasks.size(), c.tasks) << c.age.count();
    }
}

TEST_P(ScheduleUpdateTest, WithoutAnAddressNothingIsQueued)
{
    EXPECT_EQ(run_lines(),
              (std::vector<std::string>{subject() + " does not exist -> update", subject() + ": no address"}));
    EXPECT_TRUE(tasks.empty());
    // Had the flag been set without a queued task, no callback would ever clear it and the run()
    // below would queue nothing.
    EXPECT_FALSE(s().update().download_running());
    // blanks are an address here; the download then says that none is set
    set_address("   ");
    run();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].job.args["url"], "   ");
}

TEST_P(ScheduleUpdateTest, AFailureIsRememberedAndReportedAndTriedAgain)
{
    std::vector<std::string> boxes;
    download_failure::set_message_output([&](const std::string&, const std::string& text) { boxes.push_back(text); });
    set_address("https://example.org/season-a26");
    run();
    testing::internal::CaptureStdout();
    // A missing connection is remembered for the date text but opens no message box. It also ends
    // the running state, so the next run() can queue a second task.
    tasks[0].callback(download_failure::to_record({false, download_failure::NoConnection("offline")}));
    EXPECT_EQ(s().date_info(), "never (failed: no connection)");
    EXPECT_TRUE(boxes.empty());
    run();
    ASSERT_EQ(tasks.size(), 2u);
    // The second failure skips the queue's record and is handed over directly. Its no_connection
    // is false, so this time the text goes to the message output.
    s().download_result({false, {"rejected", false}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes, std::vector<std::string>{"rejected"});
    EXPECT_EQ(s().date_info(), "never (last attempt failed)");
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(s().loaded());
}

TEST_P(ScheduleUpdateTest, ACallbackWhoseReceiverIsGoneIsNotCalled)
{
    set_address("https://example.org/season-a26");
    run();
    receiver.reset();
    write(s().path(), s().file());
    // The result itself is still processed: the running state ends although nobody is left to be
    // told.
    s().download_result({true, {}});
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(s().update().download_running());
}

TEST_P(ScheduleUpdateTest, TheForegroundUpdateIsIndependentOfTheBackgroundOne)
{
    set_address("https://example.org/season-a26");
    run();
    ASSERT_TRUE(s().update().download_running());
    // a failed background attempt first, then Update Now fetches the schedule
    testing::internal::CaptureStdout();
    tasks[0].callback(download_failure::to_record({false, download_failure::NoConnection("offline")}));
    // This second background task is never answered, so its running state must outlast the whole
    // foreground update.
    run();
    // The AOKI schedule is served as a zip archive with the list inside, the EiBi schedule as the
    // bare text.
    const std::string body = std::string(s().name) == "AOKI" ? w::zip_archive({{"xta26.txt", s().file()}}) : s().file();
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 200, .body = body}}));
    set_address(server.address() + "/season-a26");
    const auto result = s().run_foreground();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.success) << result.message.text;
    EXPECT_TRUE(s().update().download_running());  // the background one still runs
    EXPECT_EQ(s().date_info(), list_file::date_text(s().path()));
    // The comparison above would also hold if both texts were "never".
    EXPECT_NE(s().date_info(), "never");
}

// The name becomes the end of the test's name, as in ThreeDaysOldIsStillCurrent/AOKI. GoogleTest
// accepts letters, digits and underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Schedules, ScheduleUpdateTest, testing::ValuesIn(schedules),
                         [](const testing::TestParamInfo<Schedule>& info) { return std::string(info.param.name); });

} // namespace
