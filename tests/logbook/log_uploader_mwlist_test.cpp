// Posting a log to MWLIST: what can be posted, the form's exact fields, the
// confirmation text, and the post to a local HTTPS server with its own
// certificate authority, blocking and on a thread of its own while the
// window repaints.
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/debug.h"
#include "logbook/log_uploader_mwlist.h"
#include "logbook_fixture.h"
#include "runtime/clock.h"

#include "http_test_server.h"
#include "remote/remote_tls.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace {

using namespace logbook_test;
using namespace log_uploader_mwlist;
using http_test_server::HttpTestServer;
using http_test_server::Response;

// The record the tests here start from. The date is written year first, and the details hold a
// comma, quotes, spaces and a two-byte letter, so that both the date conversion and the form
// encoding have something to change. No exact frequency is set, so a test that posts the offset
// has to set one.
LogEntry reviewer_log()
{
    LogEntry log;
    log.frequency_khz = 1500;
    log.date = helpers::string_to_date_m("2020-01-01 23:50");
    log.fmlist_id = "77";
    log.details = "fair, ID \"R X\" ä";
    return log;
}

TEST(LogUploaderMwlist, TheFormHoldsTheLogInTheServicesFormats)
{
    const LogEntry log = reviewer_log();
    // The comparison covers the order of the fields as well as their values, and later checks rely
    // on it: they read the frequency at index 2, the station number at index 3 and the details at
    // the end. Here 1500 becomes "1500.0", and the date turns day first and gains seconds.
    EXPECT_EQ(post_data_for(&log, "dx@example.org", "1234"),
              (std::pair{std::optional<PostData>(PostData{{"omid", "1234"},
                                                          {"email", "dx@example.org"},
                                                          {"freq", "1500.0"},
                                                          {"uid", "77"},
                                                          {"datetime", "01-01-2020 23:50:00"},
                                                          {"details", "fair, ID \"R X\" ä"}}),
                         std::optional<Refusal>()}));
    // nothing to post at all
    for (const auto& [entry, email, omid] : std::vector<std::tuple<const LogEntry*, std::string, std::string>>{
             {nullptr, "a@b", "1"}, {&log, "", "1"}, {&log, "a@b", ""}})
        EXPECT_EQ(post_data_for(entry, email, omid, true), (std::pair<std::optional<PostData>, std::optional<Refusal>>{}));

    // a short-wave channel like any other; no station number, no details
    LogEntry sw = log;
    sw.frequency_khz = 6070;
    sw.fmlist_id.reset();
    sw.details.clear();
    const PostData form = *post_data_for(&sw, "a@b", "1").first;
    // Of the six fields above, one is gone: empty details drop their field, while a missing
    // station number still sends "uid" with an empty value.
    EXPECT_EQ(form.size(), 5u);
    EXPECT_EQ(form[2].second, "6070.0");
    EXPECT_EQ(form[3], (std::pair<std::string, std::string>{"uid", ""}));

    // 135 characters are sent whole, 136 without the last
    for (const std::size_t length : {135u, 136u}) {
        // The limit counts characters, not bytes. With 135 characters the text has 68 "x" and 67
        // "ä", which is 202 bytes; with 136 it ends in one more "ä", and both of its bytes must
        // go.
        LogEntry longer = log;
        longer.details.clear();
        for (std::size_t i = 0; i < length; ++i)
            longer.details += i % 2 ? "ä" : "x";
        const std::string sent = post_data_for(&longer, "a@b", "1").first->back().second;
        EXPECT_EQ(helpers::utf8_length(sent), 135u);
        // A find from the back that may start only at 0 is a prefix test: what is sent must be the
        // beginning of the text, not just any 135 characters.
        EXPECT_EQ(longer.details.rfind(sent, 0), 0u);
    }
}

TEST(LogUploaderMwlist, TheOffsetIsSentOnlyAsFourDecimals)
{
    LogEntry log = reviewer_log();
    log.frequency_khz_exact = "15.x.";  // never looked at without post_offset
    EXPECT_TRUE(post_data_for(&log, "a@b", "1").first);
    // One case for each way to fail: no text, no decimal point, two points, then three and five
    // decimals on either side of the four required.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "Exact frequency not set."},
        {"1500", "Wrong format: \"1500\""},
        {"1500.12.34", "Wrong format: \"1500.12.34\""},
        {"1500.123", "Offset value too inaccurate (must be 4 decimal places): \"1500.123\""},
        {"1500.12345", "Offset value too inaccurate (must be 4 decimal places): \"1500.12345\""},
    };
    for (const auto& [exact, message] : refused) {
        log.frequency_khz_exact = exact;
        // A refusal comes without a form but with a title and message to show. That differs from
        // having nothing to post, where both halves of the pair are empty.
        EXPECT_EQ(post_data_for(&log, "a@b", "1", true),
                  (std::pair{std::optional<PostData>(), std::optional(Refusal{"Upload Offset Error", message})}));
    }
    log.frequency_khz_exact = "1500.1234";
    // An accepted offset goes out as the text that was typed, in a field added after the details.
    EXPECT_EQ(post_data_for(&log, "a@b", "1", true).first->back(),
              (std::pair<std::string, std::string>{"offset", "1500.1234"}));
    EXPECT_EQ(confirm_text({{"omid", "1"}, {"freq", "1500.0"}}), "Upload log in debug version?\n{'omid': '1', 'freq': '1500.0'}");
}

// A local HTTPS server whose certificate a test authority issued; debug
// output on.
class MwlistPostTest : public LogbookTest {
protected:
    void SetUp() override
    {
        LogbookTest::SetUp();
        // The variable is set by a member, so it is already in place when SetUp runs, and this
        // call can pick it up.
        debug::take_start_environment();
    }
    void TearDown() override
    {
        server.reset();
        // As a member, debug_on would otherwise last until the fixture is destroyed, after the
        // environment is taken again below, and the debug setting would carry over into later
        // tests.
        debug_on.reset();
        debug::take_start_environment();
        LogbookTest::TearDown();
    }
    // Call this before posting, because the endpoint has no server address until then. The answers
    // are given in order, one for each request.
    void serve(std::vector<Response> answers)
    {
        fs::create_directories(home.path() / "tls");
        const auto files = remote_tls::ensure_certificates(home.path() / "tls", std::vector<std::string>{"localhost"},
                                                           std::vector<std::string>{"127.0.0.1"});
        ca_file = files.ca_cert_path;
        // Port 0 lets the system pick a free port, so the URL can only be built from the address
        // the running server reports.
        server = std::make_unique<HttpTestServer>(
            http_test_server::answers(std::move(answers)), 0,
            std::make_shared<boost::asio::ssl::context>(remote_tls::server_ssl_context(files)));
        endpoint.url = server->address() + "/logpost5.php";
        endpoint.ca_file = ca_file;
    }
    std::optional<ScopedEnv> debug_on{std::in_place, "OSTRELADEBUG", std::string("1")};
    std::unique_ptr<HttpTestServer> server;
    std::string ca_file;
    Endpoint endpoint;
    const LogEntry log = reviewer_log();
    // Built from log, which must stay declared above it, since members are initialised in the
    // order of their declaration.
    const PostData form = *post_data_for(&log, "dx@example.org", "1234").first;
};

TEST_F(MwlistPostTest, ThePostCarriesTheFormAsTheServiceReadsIt)
{
    serve({{.status = 200, .body = "ok"}, {.status = 500}});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(post(form, endpoint));
    EXPECT_FALSE(post(form, endpoint));
    const std::string out = testing::internal::GetCapturedStdout();
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/logpost5.php");
    // Spaces become "+", "@" becomes %40, the colons of the time %3A, and "ä" its two UTF-8 bytes,
    // %C3%A4.
    EXPECT_EQ(requests[0].body, "omid=1234&email=dx%40example.org&freq=1500.0&uid=77&datetime=01-01-2020+23%3A50%3A00"
                                "&details=fair%2C+ID+%22R+X%22+%C3%A4");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Ostrela");
    EXPECT_EQ(out, "log upload successful\nlog upload failed: the service answered with HTTP status 500\n");

    // without the test authority the server is not trusted: nothing is sent
    Endpoint untrusted = endpoint;
    untrusted.ca_file.reset();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(post(form, untrusted));
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.rfind("log upload failed: ", 0), 0u) << refused;
    // Still the two requests from before: the post without the authority never reached the server
    // as a request.
    EXPECT_EQ(server->requests().size(), 2u);
    // Neither output may show the e-mail address or the omid. The address is also looked for in
    // its encoded form, which is how it would appear if the request body were printed.
    for (const std::string& text : {out, refused})
        for (const char* secret : {"dx@example.org", "dx%40example.org", "1234"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(MwlistPostTest, ASilentServerFailsInTheBackgroundWhileTheWindowRepaints)
{
    serve({{.status = 200, .delay_s = 3}});
    // Shorter than the server's delay of 3 seconds, so the post ends by its timeout and not by the
    // late 200.
    endpoint.read_timeout_s = 1;
    // a window that asks to be drawn every 20 ms and counts what it drew
    struct Counting : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent*) override { ++paints; }
    } window;
    window.resize(200, 100);
    window.show();
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, &window, [&] { window.update(); });
    redraw.start(20);
    QEventLoop loop;
    // Stays empty until the callback runs, so a callback that never came is told apart from a
    // failed post: empty does not equal false below.
    std::optional<bool> accepted;
    testing::internal::CaptureStdout();
    post_in_background(form, [&](bool ok) {
        accepted = ok;
        loop.quit();
    }, endpoint);
    // Ends the loop after 20 seconds if the callback never comes, so that the test fails instead
    // of hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, false);
    EXPECT_EQ(out.rfind("log upload failed: ", 0), 0u) << out;
    // A redraw every 20 ms gives about 50 paints during the one-second wait; 20 leaves room for a
    // slow machine, while a blocked window would stay far below.
    EXPECT_GT(window.paints, 20) << "the window went on drawing while the post waited";
}

TEST_F(MwlistPostTest, APublishedLogNamesMwlistOnceAfterTheAcceptedPost)
{
    LogbookContainer book(path);
    const auto log = book.add_log_entry(reviewer_log());
    EXPECT_TRUE(log->upload.empty());
    ManualClock clock;
    std::vector<std::optional<std::string>> failures;
    // Both calls pass the record handed out before the first of them. Each must report success,
    // yet the name may be added only once.
    for (int i = 0; i < 2; ++i)
        record_published(book, *log, [&](const std::optional<std::string>& failure) { failures.push_back(failure); });
    book.wait_idle();
    clock.advance(0);
    EXPECT_EQ(failures, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    // The single name is checked in the logbook in memory and then in the file, so the change must
    // also have been saved.
    EXPECT_EQ(book.snapshot()->entries()[0]->upload, std::vector<std::string>{"MWLIST"});
    EXPECT_EQ(json_writer::load_file(path)[0]["upload"], json_value::Json::array({"MWLIST"}));
}

} // namespace
