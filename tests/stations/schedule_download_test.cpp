// The AOKI and EiBi downloads against a loopback server: attempts and their
// debug lines, what is stored and what is refused, the addresses the HTTP
// client refuses, and EiBi's code tables beside the schedule.
#include "station_home.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "stations/aoki_download.h"
#include "stations/eibi_download.h"

namespace {

namespace w = station_list_writer;
using download_failure::DownloadResult;
using http_test_server::HttpTestServer;
using http_test_server::Response;

const std::string AOKI_NOT_SET = "The address of the AOKI schedule is not set.\n\nEnter it in the Setup dialog, page "
                                 "\"Frequency Lists\".";
const std::string EIBI_NOT_SET = "The address of the EiBi schedule is not set.\n\nEnter it in the Setup dialog, page "
                                 "\"Frequency Lists\".";
const std::string AOKI_NOT_FOUND = "The AOKI schedule was not found under that address.\n\nA new address is "
                                   "published for every broadcasting season;\ncheck it in the Setup dialog, page "
                                   "\"Frequency Lists\".";
const std::string NO_AOKI_LISTING = "The downloaded archive holds no AOKI schedule.\n\nCheck the address in the "
                                    "Setup dialog, page \"Frequency Lists\".";
const std::string NOT_EIBI = "What that address answers with is not an EiBi schedule.\n\nCheck it in the Setup "
                             "dialog, page \"Frequency Lists\".";

class ScheduleDownloadTest : public StationHome {
protected:
    std::unique_ptr<HttpTestServer> server;

    std::string serve(std::vector<Response> answers, const std::string& path = "/x/sked-a26.csv")
    {
        server = std::make_unique<HttpTestServer>(http_test_server::answers(std::move(answers)));
        return server->address() + path;
    }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> all;
        for (const auto& r : server->requests())
            all.push_back(r.target);
        return all;
    }
    static std::filesystem::path aoki() { return osapi_directories::get_aoki_path(); }
    static std::filesystem::path eibi() { return osapi_directories::get_eibi_path(); }
    static std::filesystem::path codes() { return osapi_directories::get_eibi_codes_path(); }
    std::size_t files_in_folder() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder()))
            ++n;
        return n;
    }
    static std::string listing() { return w::aoki_file({w::aoki_line({})}); }
    static std::string schedule() { return w::eibi_file({w::eibi_line({})}); }
};

TEST_F(ScheduleDownloadTest, ABlankAddressFailsAtOnceWithoutARequest)
{
    for (const std::string& address : {std::string(), std::string(" \t ")}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(aoki_download::download_url(address), (DownloadResult{false, {AOKI_NOT_SET, false}}));
        EXPECT_EQ(eibi_download::download_url(address), (DownloadResult{false, {EIBI_NOT_SET, false}}));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // download() reads the stored address
    EXPECT_EQ(aoki_download::download().message.text, AOKI_NOT_SET);
    EXPECT_FALSE(std::filesystem::exists(aoki()));
}

TEST_F(ScheduleDownloadTest, NotFoundTwiceGivesThreeLines)
{
    const std::string url = serve({{.status = 404}});
    testing::internal::CaptureStdout();
    const auto result = aoki_download::download_url(url);
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Downloading " + url + " ...", "Downloading " + url + " failed once.",
                                        "Downloading " + url + " failed twice."}));
    EXPECT_EQ(result, (DownloadResult{false, {AOKI_NOT_FOUND, false}}));
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(eibi_download::download_url(serve({{.status = 404}})).message.text.substr(0, 50),
              "The EiBi schedule was not found under that address");
    EXPECT_EQ(eibi_download::download_url(serve({{.status = 500}, {.status = 503}})).message.text,
              "The EiBi server answered with HTTP status 503.");
    EXPECT_EQ(server->requests().size(), 2u);  // no code tables after a failure
}

TEST_F(ScheduleDownloadTest, ASecondAttemptSucceedsAndTheCodeTablesFollowOnce)
{
    const std::string readme = w::eibi_readme();
    const std::string url = serve({{.status = 503}, {.status = 200, .body = schedule()},
                                   {.status = 200, .body = readme}},
                                  "/x/sked-a26.csv?q=1");
    testing::internal::CaptureStdout();
    const auto result = eibi_download::download_url("  " + url + " ");
    const auto out = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_EQ(result, (DownloadResult{true, {}}));
    const std::string readme_url = server->address() + "/x/README.TXT";
    EXPECT_EQ(out, (std::vector<std::string>{"Downloading " + url + " ...", "Downloading " + url + " failed once.",
                                             "Downloading " + url + " successful.",
                                             "Downloading " + readme_url + " ...",
                                             "Downloading " + readme_url + " successful."}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/x/sked-a26.csv?q=1", "/x/sked-a26.csv?q=1", "/x/README.TXT"}));
    EXPECT_EQ(server->requests()[2].headers.at("user-agent").rfind("Ostrela/", 0), 0u);
    EXPECT_EQ(read(eibi()), schedule());
    EXPECT_EQ(read(codes()), readme);
    EXPECT_EQ(slept, std::vector<double>{0.25});  // the readability wait of the schedule only
}

TEST_F(ScheduleDownloadTest, TheCodeTablesNeverFailTheDownload)
{
    write(codes(), "old tables");
    const struct {
        Response answer;
        std::string line;
    } cases[] = {
        {{.status = 404}, " answered with HTTP status 404."},
        {{.status = 200, .body = "<html>moved</html>"}, " holds no EiBi code tables."},
        {{.status = 200, .body = w::eibi_readme() + std::string(5 << 20, ' ')}, "larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        const std::string url = serve({{.status = 200, .body = schedule()}, c.answer}, "/season/");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(eibi_download::download_url(url).success);
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(targets().back(), "/season/README.TXT");
        EXPECT_EQ(read(codes()), "old tables");
    }
}

// Its language heading misspelt, an older edition's README is a README all
// the same: its tables read.
TEST_F(ScheduleDownloadTest, AnOlderEditionOfTheReadmeIsStored)
{
    const std::string older = w::eibi_readme_older_edition();
    const std::string url = serve({{.status = 200, .body = schedule()}, {.status = 200, .body = older}}, "/season/");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(eibi_download::download_url(url).success);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("README.TXT successful."), std::string::npos) << out;
    EXPECT_EQ(read(codes()), older);
}

TEST_F(ScheduleDownloadTest, TheCodeTablesAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/x/sked-a26.csv?q=1", "https://h/x/README.TXT"},
        {"https://h/x/sked-a26.csv#top", "https://h/x/README.TXT"},
        {"https://h/season/", "https://h/season/README.TXT"},
        {"https://h", "https://h/README.TXT"},
        {"https://h?q=1", "https://h/README.TXT"},
        {"http://h:8080/a/./b/../c.csv", "http://h:8080/a/README.TXT"},
    };
    for (const auto& [schedule, readme] : cases)
        EXPECT_EQ(eibi_download::codes_url(schedule), readme) << schedule;
}

TEST_F(ScheduleDownloadTest, AnswersThatAreNoScheduleLeaveTheStoredFile)
{
    write(aoki(), "old AOKI");
    write(eibi(), "old EiBi");
    const std::string txt_first_line = w::aoki_header() + "\nnot the listing\n";
    const struct {
        bool aoki;
        Response answer;
        std::string text;
    } cases[] = {
        {true, {.status = 200, .body = "<html>Index</html>"}, "File is not a zip file"},
        {true, {.status = 200, .body = w::zip_archive({{"xta26.txt", txt_first_line}, {"xta26.csv", listing()}})},
         NO_AOKI_LISTING},
        {true, {.status = 200, .body = w::zip_archive({{"one-line.txt", "FRE STATION Location"}})}, NO_AOKI_LISTING},
        {true, {.status = 200, .body = std::string(33 << 20, 'x')}, "The answer is larger than 32 MiB"},
        {true, {.status = 301, .headers = {{"Location", "file:///etc/passwd"}}}, ""},
        {false, {.status = 200, .body = ""}, NOT_EIBI},
        {false, {.status = 200, .body = "<html>kHz Time(UTC) Station</html>\n"}, NOT_EIBI},
        {false, {.status = 200, .body = "title\n" + schedule()}, NOT_EIBI},
    };
    for (const auto& c : cases) {
        const std::string url = serve({c.answer});
        const auto result = c.aoki ? aoki_download::download_url(url) : eibi_download::download_url(url);
        EXPECT_FALSE(result.success) << c.text;
        EXPECT_FALSE(result.message.no_connection) << c.text;
        EXPECT_EQ(result.message.text.substr(0, c.text.size()), c.text);
        EXPECT_EQ(read(aoki()), "old AOKI");
        EXPECT_EQ(read(eibi()), "old EiBi");
        EXPECT_EQ(files_in_folder(), 2u) << "a temporary file was left for " << c.text;
    }
}

TEST_F(ScheduleDownloadTest, TheListingMemberIsPickedByItsHeaderLine)
{
    const std::string crlf = w::aoki_file({w::aoki_line({.station = "CR LF"})}, "\r\n");
    const std::string second = w::aoki_file({w::aoki_line({.station = "second"})});
    const struct {
        std::vector<std::pair<std::string, std::string>> members;
        std::string stored;
    } cases[] = {
        {{{"xta26.csv", listing()}, {"xta26.xls", listing()}, {"sub/XTA26.TXT", crlf}, {"b.txt", second}}, crlf},
        {{{"perseus.txt", "first\nsecond\n"}, {"a.Txt", second}, {"b.txt", listing()}}, second},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(aoki());
        const auto archive = w::zip_archive(c.members);
        EXPECT_EQ(aoki_download::_extract_schedule(archive), c.stored);
        EXPECT_TRUE(aoki_download::download_url(serve({{.status = 200, .body = archive}})).success);
        EXPECT_EQ(read(aoki()), c.stored);
    }
    EXPECT_EQ(aoki_download::_extract_schedule(w::zip_archive({{"none.txt", "a\nb\nc"}})), std::nullopt);
}

TEST_F(ScheduleDownloadTest, AnArchiveMemberAbove64MiBIsRefused)
{
    write(aoki(), "old AOKI");
    // deflated to about 100 kB; the archive says what it unpacks to
    const auto bomb = w::zip_archive({{"bomb.txt", std::string(100 << 20, '\0')}, {"xta26.txt", listing()}});
    const auto result = aoki_download::download_url(serve({{.status = 200, .body = bomb}}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message.text, "The member bomb.txt of the archive is larger than 64 MiB.");
    EXPECT_EQ(read(aoki()), "old AOKI");
}

TEST_F(ScheduleDownloadTest, AddressesTheClientRefusesFailBothAttemptsAsItsError)
{
    for (const std::string address : {"file:///etc/passwd", "smb://h/x.csv", "www.h/x.csv", "ftp://h/x.csv"}) {
        testing::internal::CaptureStdout();
        const auto result = eibi_download::download_url(address);
        const auto out = lines_of(testing::internal::GetCapturedStdout());
        EXPECT_FALSE(result.success) << address;
        EXPECT_FALSE(result.message.no_connection) << address;
        EXPECT_EQ(result.message.text.find("Certificate: "), std::string::npos) << result.message.text;
        EXPECT_EQ(result.message.text.find("root:"), std::string::npos);
        ASSERT_EQ(out.size(), 3u) << address;
        EXPECT_EQ(out[2], "Downloading " + address + " failed twice.");
        EXPECT_FALSE(std::filesystem::exists(eibi()));
        EXPECT_FALSE(std::filesystem::exists(codes()));
    }
    // no scheme: refused as written, not guessed
    EXPECT_NE(aoki_download::download_url("www.h/x.zip").message.text.find("URL rejected:\n Bad scheme"),
              std::string::npos);
}

} // namespace
