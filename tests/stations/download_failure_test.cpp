// How failed downloads are remembered and told.
#include "station_home.h"

namespace {

using download_failure::Message;
using download_failure::NoConnection;

// Adds nothing to StationHome; the empty type only gives these tests a suite name of their own.
class DownloadFailureTest : public StationHome {};

// Each remember() replaces what the one before it left under the same list name, so the
// expectations hold only in this order.
TEST_F(DownloadFailureTest, LatestAttemptShowsBesideTheDate)
{
    using download_failure::remember;
    using download_failure::with_latest_failure;
    // With nothing remembered the text comes back unchanged.
    EXPECT_EQ(with_latest_failure("turtle", "never"), "never");
    remember("turtle", false, NoConnection("no network"));
    // The kind of failure picks the suffix: "no network", the message's own text, does not appear
    // in it.
    EXPECT_EQ(with_latest_failure("turtle", "never"), "never (failed: no connection)");
    remember("turtle", false, Message{"HTTP 500", false});
    EXPECT_EQ(with_latest_failure("turtle", "never"), "never (last attempt failed)");
    // A success drops the remembered failure, so the date below stands alone.
    remember("turtle", true, {});
    EXPECT_EQ(with_latest_failure("turtle", "2025-03-07 06:05"), "2025-03-07 06:05");
    remember("turtle", true, {});  // no entry: nothing changes
    // lists are kept apart
    remember("ilgradio B", false, Message{"rejected", false});
    EXPECT_EQ(with_latest_failure("ilgradio A", "never"), "never");
    EXPECT_EQ(with_latest_failure("ilgradio B", "never"), "never (last attempt failed)");
}

// Without a network a list never arrives: the Database panel says where a
// copy of the file serves instead, for as long as no connection is found.
TEST_F(DownloadFailureTest, OfflineNoticeNamesTheListFileWhileNoConnectionIsFound)
{
    using download_failure::offline_notice;
    using download_failure::remember;
    const std::filesystem::path file = "/home/me/.ostrela/turtle.txt";
    // No notice is nullopt, not an empty text.
    EXPECT_EQ(offline_notice("turtle", file), std::nullopt);
    remember("turtle", false, NoConnection("no network"));
    // The path is told in two parts: its file name, turtle.txt, and its folder, /home/me/.ostrela.
    EXPECT_EQ(offline_notice("turtle", file),
              "No internet connection: copy turtle.txt into /home/me/.ostrela to use the list without one.");
    // The path is the same as above, so the list name alone decides here.
    EXPECT_EQ(offline_notice("aoki", file), std::nullopt);  // lists are kept apart
    remember("turtle", false, Message{"HTTP 500", false});
    EXPECT_EQ(offline_notice("turtle", file), std::nullopt);  // the server answered
    // Puts the notice back first; after HTTP 500 there was none, and the success below would have
    // nothing to clear.
    remember("turtle", false, NoConnection("no network"));
    remember("turtle", true, {});
    EXPECT_EQ(offline_notice("turtle", file), std::nullopt);
}

TEST_F(DownloadFailureTest, NoConnectionIsToldOnceOtherFailuresEachTime)
{
    std::vector<std::pair<std::string, bool>> status;
    std::vector<std::pair<std::string, std::string>> boxes;
    // Capturing starts ahead of the first report, or its line would be missing from the output
    // compared at the end.
    testing::internal::CaptureStdout();
    // before the window hands its status bar over: debug output only
    download_failure::report_automatic(NoConnection("early"));
    download_failure::set_status_output([&](const std::string& text, bool show_long) {
        status.emplace_back(text, show_long);
    });
    download_failure::set_message_output([&](const std::string& title, const std::string& text) {
        boxes.emplace_back(title, text);
    });
    // Two different texts still make one status entry: the notice is not counted per message.
    download_failure::report_automatic(NoConnection("turtle offline"));
    download_failure::report_automatic(NoConnection("ilgradio offline"));
    // The same refusal twice must open two boxes; equal texts are not merged.
    download_failure::report_automatic(Message{"refused", false});
    download_failure::report_automatic(Message{"refused", false});
    const auto out = lines_of(testing::internal::GetCapturedStdout());
    // The status text is fixed and leaves out the reason, which goes to stdout for every
    // connection failure.
    EXPECT_EQ(status, (std::vector<std::pair<std::string, bool>>{{"database download failed", true}}));
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{{"Download Error", "refused"},
                                                                       {"Download Error", "refused"}}));
    EXPECT_EQ(out, (std::vector<std::string>{"Automatic download skipped, no connection: early",
                                             "Automatic download skipped, no connection: turtle offline",
                                             "Automatic download skipped, no connection: ilgradio offline"}));
}

// Results pass through MessagePack bytes and not just through the record, so success, text and the
// no-connection mark must all survive encoding.
TEST_F(DownloadFailureTest, TheMarkSurvivesTheTripFromAWorker)
{
    const download_failure::DownloadResult results[] = {
        {true, {}}, {false, NoConnection("a: b")}, {false, Message{"plain", false}}};
    for (const auto& r : results) {
        const auto wire = json_value::Json::to_msgpack(download_failure::to_record(r));
        EXPECT_EQ(download_failure::from_record(json_value::Json::from_msgpack(wire)), r);
    }
    // anything else reads as a failure
    EXPECT_FALSE(download_failure::from_record(json_value::Json("x")).success);
    EXPECT_EQ(download_failure::message_for(true, "t"), NoConnection("t"));
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma within the braces.
    EXPECT_EQ(download_failure::message_for(false, "t"), (Message{"t", false}));
}

} // namespace
