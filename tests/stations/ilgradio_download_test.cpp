// The ILGRadio download and weekly update against a loopback server.
#include "station_home.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "stations/ilgradio_download.h"
#include "stations/zip_memory.h"

namespace {

namespace w = station_list_writer;
using http_test_server::HttpTestServer;
using http_test_server::Response;

class IlgradioDownloadTest : public StationHome {
protected:
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<ScopedEnv> service;
    const std::string list = w::ilgradio_file({w::ilgradio_line({})});

    void serve(std::vector<Response> answers)
    {
        // the old variable goes back first, then the new one is set
        service.reset();
        server.reset();
        server = std::make_unique<HttpTestServer>(http_test_server::answers(std::move(answers)));
        service = std::make_unique<ScopedEnv>("OSTRELA_ILGRADIO_SERVICE", server->address());
    }
    std::filesystem::path list_path(const std::string& type = "A") const
    {
        return osapi_directories::get_ilgradio_path(type);
    }
};

TEST_F(IlgradioDownloadTest, ALoginItRefusesAndOtherStatuses)
{
    const struct {
        int status;
        std::string text;
    } cases[] = {
        {401, "ILGRadio did not accept the user and password.\n\nCheck them in the Setup dialog, page "
              "\"Frequency Lists\"."},
        {404, "ILGRadio answered with HTTP status 404."},
    };
    for (const auto& c : cases) {
        serve({{.status = c.status}});
        const auto result = ilgradio_download::download_list("A", "listener", "pa:ss");
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message.text, c.text);
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);  // a refused login is tried twice too
        EXPECT_EQ(requests[0].target, "/ilgradio/data/ilgaacsv.zip");
        EXPECT_EQ(requests[0].headers.at("authorization"), "Basic bGlzdGVuZXI6cGE6c3M=");
    }
    serve({{.status = 401}});
    ilgradio_download::download_list("B", "u", "p");
    EXPECT_EQ(server->requests()[0].target, "/ilgradio/data/ilgbbcsv.zip");
}

TEST_F(IlgradioDownloadTest, TheArchivesCsvMemberBecomesTheList)
{
    const struct {
        std::vector<std::pair<std::string, std::string>> members;
        std::string written;
    } cases[] = {
        {{{"LIST.CSV", list}}, list},
        {{{"readme.txt", "x"}, {"first.csv", list}, {"second.csv", list + "more"}}, list},
        {{{"folder/Ilgaacsv.Csv", list + "\r\n"}}, list + "\r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(list_path());
        serve({{.status = 200, .body = w::zip_archive(c.members)}});
        testing::internal::CaptureStdout();
        const auto result = ilgradio_download::download_list("A", "u", "p");
        const auto out = lines_of(testing::internal::GetCapturedStdout());
        EXPECT_TRUE(result.success) << result.message.text;
        EXPECT_EQ(read(list_path()), c.written);
        const std::string url = server->address() + "/ilgradio/data/ilgaacsv.zip";
        EXPECT_EQ(out, (std::vector<std::string>{"Downloading " + url + " ...", "Downloading " + url + " successful."}));
    }
}

TEST_F(IlgradioDownloadTest, WhatIsNoListLeavesTheOldFile)
{
    const std::string old = w::ilgradio_file({w::ilgradio_line({.station = "old"})});
    const std::string big(1 << 20, 'z');
    const struct {
        Response answer;
        std::string text;
    } cases[] = {
        {{.status = 200, .body = w::zip_archive({{"readme.txt", "x"}})},
         "The downloaded ILGRadio archive holds no csv file."},
        {{.status = 200, .body = w::zip_archive({{"list.csv", "<html>login</html>"}})},
         "The downloaded ILGRadio archive holds no ILGRadio list."},
        {{.status = 200, .body = "<html>not an archive</html>"}, "File is not a zip file: "},
        {{.status = 200, .body = w::zip_archive({{"list.csv", list}}).substr(0, 100)}, ""},
    };
    for (const auto& c : cases) {
        write(list_path(), old);
        serve({c.answer});
        const auto result = ilgradio_download::download_list("A", "u", "p");
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message.text.substr(0, c.text.size()), c.text);
        EXPECT_EQ(read(list_path()), old);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder()))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

TEST_F(IlgradioDownloadTest, AnUnknownListTypeAsksNothing)
{
    serve({{.status = 200}});
    const auto result = ilgradio_download::download_list("C", "u", "p");
    EXPECT_EQ(result.message.text, "Unknown ILGRadio list \"C\".");
    EXPECT_TRUE(server->requests().empty());
}

TEST(ZipMemory, DamagedAndOversizedMembers)
{
    const std::string archive = station_list_writer::zip_archive({{"a.csv", std::string(100000, 'q')}});
    const zip_memory::Archive zip(archive);
    std::size_t got = 0;
    EXPECT_THROW(zip.read_member(0, [&](std::string_view piece) { got += piece.size(); }, 99999),
                 zip_memory::ZipError);
    EXPECT_LE(got, 99999u);
    got = 0;
    zip.read_member(0, [&](std::string_view piece) { got += piece.size(); }, 100000);
    EXPECT_EQ(got, 100000u);
    // a flipped byte in the compressed data: the checksum finds it
    std::string damaged = archive;
    damaged[40] ^= 0x55;  // inside the 16 bytes of deflated data
    const zip_memory::Archive bad(damaged);
    EXPECT_THROW(bad.read_member(0, [](std::string_view) {}, 1 << 20), zip_memory::ZipError);
    EXPECT_EQ(ilgradio_download::pick_member({"a.txt", "b.CSV", "c.csv"}), 1u);
    EXPECT_EQ(ilgradio_download::pick_member({"csv", ".csv.txt"}), std::nullopt);
    EXPECT_EQ(ilgradio_download::pick_member({".csv"}), 0u);
}

struct QueuedTask {
    std::string title;
    multiprocessing_pool::Job job;
    background_task_scheduler::TaskCallback callback;
    double delay;
};

class IlgradioUpdateTest : public IlgradioDownloadTest {
protected:
    std::vector<QueuedTask> tasks;
    std::shared_ptr<int> receiver = std::make_shared<int>(0);
    int completed = 0;

    void SetUp() override
    {
        IlgradioDownloadTest::SetUp();
        update_task::set_task_queue([this](const std::string& title, multiprocessing_pool::Job job,
                                           background_task_scheduler::TaskCallback callback, double delay) {
            tasks.push_back({title, std::move(job), std::move(callback), delay});
            return true;
        });
    }
    void run() { ilgradio_update::run(receiver, [this] { ++completed; }); }
};

TEST_F(IlgradioUpdateTest, AWeekOldListIsCurrentASecondMoreIsNot)
{
    set_ilgradio_login("u", "p");
    write(list_path(), list);
    const auto written = *list_file::modification_time(list_path());
    const struct {
        std::chrono::seconds age;
        const char* line;
        std::size_t tasks;
    } cases[] = {
        {std::chrono::seconds(7 * 86400), "ILGRadio list A is up-to-date", 0},
        {std::chrono::seconds(7 * 86400 + 1), "ILGRadio list A too old -> update", 1},
    };
    for (const auto& c : cases) {
        tasks.clear();
        ilgradio_update::update().reset();
        list_file::set_now([&] { return written + c.age; });
        testing::internal::CaptureStdout();
        run();
        EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()), std::vector<std::string>{c.line});
        EXPECT_EQ(tasks.size(), c.tasks);
    }
    EXPECT_EQ(tasks[0].title, "ilgradio_update");
    EXPECT_EQ(tasks[0].delay, 1);
    EXPECT_EQ(tasks[0].job.args,
              (json_value::Json{{"list_type", "A"}, {"user", "u"}, {"password", "p"}}));
}

TEST_F(IlgradioUpdateTest, WithoutALoginNothingIsQueued)
{
    set_ilgradio_login("u", "");
    testing::internal::CaptureStdout();
    run();
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"ILGRadio list A does not exist -> update", "ILGRadio list: no credentials"}));
    EXPECT_TRUE(tasks.empty());
}

TEST_F(IlgradioUpdateTest, TheResultBelongsToTheListInFlight)
{
    std::vector<std::string> boxes;
    download_failure::set_message_output([&](const std::string&, const std::string& text) { boxes.push_back(text); });
    set_ilgradio_login("u", "p");
    preferences::set_pref("credentials_ilgradio", "list", "B");
    auto& b = ilgradio_container::get_database();
    run();
    ASSERT_EQ(tasks.size(), 1u);
    preferences::set_pref("credentials_ilgradio", "list", "A");
    run();  // in flight: nothing more
    EXPECT_EQ(tasks.size(), 1u);
    tasks[0].callback(download_failure::to_record({false, {"ILGRadio answered with HTTP status 404.", false}}));
    EXPECT_EQ(ilgradio_update::get_ilgradio_date_info("B"), "never (last attempt failed)");
    EXPECT_EQ(ilgradio_update::get_ilgradio_date_info(), "never");
    EXPECT_EQ(boxes, std::vector<std::string>{"ILGRadio answered with HTTP status 404."});
    EXPECT_EQ(completed, 0);
    // a failure is asked again at the next change of channel
    preferences::set_pref("credentials_ilgradio", "list", "B");
    run();
    ASSERT_EQ(tasks.size(), 2u);
    preferences::set_pref("credentials_ilgradio", "list", "A");
    write(list_path("B"), list);
    ilgradio_update::ilgradio_download_result({true, {}});
    EXPECT_TRUE(b.load_successful());
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(ilgradio_update::get_ilgradio_date_info("B").find("never"), std::string::npos);
}

TEST_F(IlgradioUpdateTest, AnUnknownSelectedListIsDownloadedAndRefused)
{
    std::vector<std::string> boxes;
    download_failure::set_message_output([&](const std::string&, const std::string& text) { boxes.push_back(text); });
    set_ilgradio_login("u", "p");
    preferences::set_pref("credentials_ilgradio", "list", "X");
    run();
    ASSERT_EQ(tasks.size(), 1u);
    const auto result = multiprocessing_pool::run_job(tasks[0].job.name, tasks[0].job.args);
    tasks[0].callback(result);
    EXPECT_EQ(boxes, std::vector<std::string>{"Unknown ILGRadio list \"X\"."});
    EXPECT_EQ(ilgradio_update::get_ilgradio_date_info(), "never (last attempt failed)");
}

TEST_F(IlgradioUpdateTest, TheForegroundUpdateRemembersUnderTheSelectedList)
{
    serve({{.status = 200, .body = w::zip_archive({{"x.csv", list}})}});
    set_ilgradio_login("u", "p");
    EXPECT_TRUE(ilgradio_update::run_foreground().success);
    EXPECT_EQ(read(list_path()), list);
    serve({{.status = 500}});
    EXPECT_FALSE(ilgradio_update::run_foreground().success);
    EXPECT_NE(ilgradio_update::get_ilgradio_date_info().find(" (last attempt failed)"), std::string::npos);
    EXPECT_TRUE(tasks.empty());
}

} // namespace
