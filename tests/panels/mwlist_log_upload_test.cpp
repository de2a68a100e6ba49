// The PC's MWLIST post of a log: nothing to post, the offset refused in a
// box, the confirmation of development builds, and the post answered later.
#include "base/helpers_dates.h"
#include "panels/mwlist_log_upload.h"

#include "http_test_server.h"
#include "panels_fixture.h"
#include "ui/query_dialog.h"

#include <QTest>

#include <thread>

namespace {

using http_test_server::HttpTestServer;

// Each test sends one shared log to a local server that answers 200 and watches two callbacks:
// answers keeps every bool in the order it arrived, published counts the calls of the other.
// Keeping them apart shows when an answer of true comes without a post having been taken.
class MwlistUploadTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        query_dialog::set_parent(&host.window);
        log.frequency_khz = 999;
        log.date = helpers::string_to_date_m("2024-03-01 22:05");
        // The server is a member, so it exists before SetUp runs and its address can be read here.
        endpoint.url = server.address() + "/logpost5.php";
    }
    void upload(const std::string& email, bool post_offset, bool confirm)
    {
        mwlist_log_upload::do_upload(
            log, email, "1234", post_offset, [this](bool ok) { answers.push_back(ok); }, [this] { ++published; },
            endpoint, confirm);
    }
    // Runs the clock until the post has been answered.
    void wait_for_answer(std::size_t count)
    {
        // Gives up after 500 rounds of 10 ms, about 5 s of real time, while the test's clock moves
        // by the same amount. Running out is not reported here; the caller's check on answers
        // fails instead.
        for (int i = 0; i < 500 && answers.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            host.clock.advance(0.01);
        }
    }
    QPushButton* box_button(const QString& text) const
    {
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        // Callers hand the result straight to mouseClick, so the box must be in front and the
        // caption must match exactly.
        return nullptr;
    }

    HttpTestServer server{http_test_server::answers({{.status = 200}})};
    log_uploader_mwlist::Endpoint endpoint;
    logbook_container::LogEntry log;
    std::vector<bool> answers;
    int published = 0;  // posts the service took
};

TEST_F(MwlistUploadTest, NothingToPostOrAnOffsetRefusedAnswersFalse)
{
    upload("", false, false);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(host.front(), nullptr);
    upload("dx@example.org", true, false);
    EXPECT_EQ(answer_message_box(), "Upload Offset Error: Exact frequency not set.");
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(published, 0);
}

TEST_F(MwlistUploadTest, APostIsAnsweredOnceTheServiceTookIt)
{
    upload("dx@example.org", false, false);
    EXPECT_TRUE(answers.empty()) << "the answer comes later";
    wait_for_answer(1);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(published, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    // rfind from position 0 gives 0 only when the body begins with this text. The value of
    // datetime stays unchecked.
    EXPECT_EQ(server.requests()[0].body.rfind("omid=1234&email=dx%40example.org&freq=999.0&uid=&datetime=", 0), 0u);
}

TEST_F(MwlistUploadTest, APostTheServiceRefusesIsAnsweredFalseAndPublishesNothing)
{
    HttpTestServer refusing{http_test_server::answers({{.status = 500}})};
    // Points this test's post at the refusing server; the fixture's own server gets nothing.
    endpoint.url = refusing.address() + "/logpost5.php";
    upload("dx@example.org", false, false);
    wait_for_answer(1);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(published, 0);
    EXPECT_EQ(refusing.requests().size(), 1u);
}

TEST_F(MwlistUploadTest, ADevelopmentBuildAsksFirstAndAnswersTrueAtOnce)
{
    upload("dx@example.org", false, true);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(published, 0);  // true before anything was posted
    ASSERT_NE(host.front(), nullptr);
    EXPECT_EQ(host.front()->title(), "Debug version Log confirmation");
    QTest::mouseClick(box_button("Cancel"), Qt::LeftButton);
    host.clock.advance(0.2);
    // A second try after Cancel. The single request counted below also shows that the cancelled
    // one posted nothing.
    upload("dx@example.org", false, true);
    QTest::mouseClick(box_button("Upload Log"), Qt::LeftButton);
    host.clock.advance(0.2);
    for (int i = 0; i < 500 && server.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.requests().size(), 1u);
    // the post's answer reaches this test's clock: the post "Upload Log" started is published
    for (int i = 0; i < 500 && published == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host.clock.advance(0.01);
    }
    EXPECT_EQ(published, 1);
    // One answer for each upload call: the outcome of the post itself adds no third.
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
}

} // namespace
