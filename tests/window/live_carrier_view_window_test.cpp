// The carrier view that follows a live session, driven by the window on the
// manual clock with the real generator over a copy of the fixture's
// document, which stands in for the session's publication on screen.
#include "base/json_writer.h"
#include "carrierview/carrier_info_box.h"
#include "carrierview/cv_live.h"
#include "overview/overview_widget.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"
#include "stored_carrier_view.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Json = json_value::Json;
using Request = dialog_carrier_view_generation::Request;

// Stand-in worker whose first answer is of no known kind: the run fails.
int failing_worker(process_context::WorkerStart& start)
{
    start.queues.at(1).put(Json::array({"BOGUS", 1}));
    process_context::flush_queues();
    start.queues.at(0).get();
    return 0;
}
const process_context::WorkerRegistration failing_kind("live_carrier_view_test.failing", &failing_worker);

// The same, once the view has been on screen for a while.
int late_failing_worker(process_context::WorkerStart& start)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return failing_worker(start);
}
const process_context::WorkerRegistration late_failing_kind("live_carrier_view_test.late_failing",
                                                            &late_failing_worker);

struct LiveCarrierView : testing::Test {
    QTemporaryDir folder;
    Frame f;
    fs::path document;

    void SetUp() override
    {
        document = window_frame_fixture::copy_of_document(fs::path(folder.path().toStdString()) / "copy");
        start_with(f, document);
    }
    // A session over a recording that never comes; its publication is the
    // document on screen.
    void start_session()
    {
        f.window->start_live_session((fs::path(folder.path().toStdString()) / "live.raw").string(), "f10k");
        ASSERT_NE(f.window->live_session, nullptr);
        f.window->_live_view_active = true;
    }
    const std::string& analysis() const { return *f.window->active_analysis_name; }
    static Json parameters()
    {
        return {{"resolution_hz", 1},           {"resolution_seconds", 10}, {"bandwidth_hz", 100},
                {"iq_channel_selection", "a"}, {"marker_width", 3},        {"diversity_data", false}};
    }
    Request live_request(int frequency_khz) const
    {
        return {frequency_khz, parameters(), {f.window->dc->date_begin, std::nullopt}, false};
    }
    std::string live_key(int frequency_khz) const
    {
        return cv_live::live_datakey(frequency_khz, parameters(), *f.window->dc->date_begin);
    }
    void request_live(int frequency_khz)
    {
        f.window->carrier_view_dialog_callback("GENERATE_LIVE", analysis(), std::nullopt, live_request(frequency_khz));
    }
    Json& storage() { return f.window->info_data->get_carrierview_datastorage(analysis()); }
    Json stored_on_disk() const { return json_writer::load_file(fs::path(document).replace_extension(".ori")); }
    overview_picture::CarrierViewPicture* picture() const { return f.window->overview()->carrier_view(); }
    bool shown(const std::string& key) const
    {
        return picture() && picture()->datakey == key && f.front() == nullptr;
    }
    std::string title() const
    {
        const auto* box = f.window->overview()->carrierview_floater()->findChild<carrier_info_box::CarrierInfoBox*>();
        return box ? QTextDocumentFragment::fromHtml(box->carrier_view_title()->text()).toPlainText().toStdString()
                   : "";
    }
    bool running() const { return f.window->_live_carrier_view && f.window->_live_carrier_view->is_running(); }
    // Started, shown and grown to its first rows.
    void grow_live_view(int frequency_khz)
    {
        request_live(frequency_khz);
        ASSERT_TRUE(f.run_until([&] { return shown(live_key(frequency_khz)); })) << f.front_title();
        ASSERT_TRUE(f.run_until([&] { return picture()->row_count() > 0; }));
    }
};

TEST_F(LiveCarrierView, ALiveRequestWithoutASessionSaysSoAndOpensNothing)
{
    EXPECT_EQ(f.window->live_carrier_view(), nullptr);
    request_live(1000);
    EXPECT_EQ(f.front_title(), "Live Carrier View");
    EXPECT_EQ(f.front_text(), "There is no live session to follow any more.");
    f.answer_front();
    f.clock.advance(1);
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
    EXPECT_TRUE(storage().empty());
}

// Opened at once, headed by whether it has rows, grown where it stands; the
// end of the session stores it under the key of the range it covers, and
// it stays on screen as an ordinary view.
TEST_F(LiveCarrierView, ItOpensAtOnceGrowsWithTheRecordingAndStaysAsAnOrdinaryViewAfterTheSession)
{
    start_session();
    request_live(1000);
    const std::string key = live_key(1000);
    ASSERT_TRUE(storage().contains(key));  // stored from the start, before it has rows
    EXPECT_TRUE(running());
    ASSERT_TRUE(f.run_until([&] { return shown(key); })) << f.front_title();
    EXPECT_EQ(title(), picture()->row_count() > 0 ? "Live Carrier View" : "Live: waiting for data");
    EXPECT_TRUE(picture()->has_live_strip());
    ASSERT_TRUE(f.run_until([&] { return picture()->row_count() > 0; }));
    EXPECT_EQ(title(), "Live Carrier View");
    const auto* shown_picture = picture();
    // the recording ends: every row is there, and the view keeps waiting for more
    ASSERT_TRUE(f.run_until([&] { return f.window->_live_carrier_view->generator().rows_pending() == 0; }));
    f.clock.advance(1.1);
    EXPECT_EQ(picture(), shown_picture);  // grown in place, not opened again
    EXPECT_TRUE(running());
    EXPECT_TRUE(f.window->status_bar->task_text().indexOf("Live carrier view") < 0);
    const int rows = picture()->row_count();

    f.window->stop_live_session();
    EXPECT_EQ(f.window->_live_carrier_view, nullptr);
    ASSERT_NE(picture(), nullptr);
    const std::string final_key = picture()->datakey;
    EXPECT_NE(final_key, key);
    EXPECT_FALSE(cv_live::is_live_datakey(final_key));
    EXPECT_EQ(title(), "Carrier View");
    EXPECT_FALSE(picture()->has_live_strip());
    EXPECT_FALSE(storage().contains(key));
    ASSERT_TRUE(storage().contains(final_key));
    EXPECT_EQ(storage()[final_key]["date_list"].size(), static_cast<std::size_t>(rows));
    const Json on_disk = stored_on_disk()["analysis_10k"]["carrierview_datastorage"];
    EXPECT_TRUE(on_disk.contains(final_key));
    EXPECT_FALSE(on_disk.contains(key));
    f.clock.advance(2);
    EXPECT_EQ(f.front(), nullptr);
}

TEST_F(LiveCarrierView, TheStatusBarTellsHowFarBehindOnlyBeyondAMinute)
{
    start_session();
    request_live(1000);
    f.clock.advance(0);  // the first poll comes at once
    // eight rows of 10 s are due at the start; the text goes once they are in
    const auto pending = f.window->_live_carrier_view->generator().rows_pending();
    const QString text = f.window->status_bar->task_text();
    if (pending * 10 > 60) {
        EXPECT_TRUE(text.contains("Live carrier view 1000 kHz: 1 min behind")) << text.toStdString();
    }
    ASSERT_TRUE(f.run_until([&] { return f.window->_live_carrier_view->generator().rows_pending() == 0; }));
    f.clock.advance(1.1);
    EXPECT_FALSE(f.window->status_bar->task_text().contains("Live carrier view"));
}

// Closing stops it and writes the companion file; opened from the list it
// asks, "View only" shows it without generating, "Continue" generates again.
TEST_F(LiveCarrierView, ClosingStopsItAndOpeningItAgainOffersToContinue)
{
    start_session();
    grow_live_view(1000);
    const std::string key = live_key(1000);
    f.window->close_carrier_view();
    EXPECT_FALSE(running());
    EXPECT_FALSE(stored_on_disk()["analysis_10k"]["carrierview_datastorage"][key]["date_list"].empty());
    f.clock.advance(1.1);  // the pending poll finds it stopped and polls no more
    EXPECT_FALSE(f.window->_live_carrier_view_event.is_pending());

    f.window->button_carrier_views_callback("OPEN", key);
    EXPECT_EQ(f.front_title(), "Live Carrier View");
    EXPECT_EQ(f.front_text(), "This is the carrier view following the live session. Continue it?\nWhat was "
                              "recorded since it was closed is generated first.");
    ASSERT_TRUE(f.press_front("View only"));
    ASSERT_TRUE(f.run_until([&] { return shown(key); }));
    EXPECT_FALSE(running());
    EXPECT_FALSE(picture()->has_live_strip());

    // the generation dialog's choice of the stored view asks as well
    f.window->carrier_view_dialog_callback("EXISTING", analysis(), key, std::nullopt);
    ASSERT_EQ(f.front_title(), "Live Carrier View");
    ASSERT_TRUE(f.press_front("Continue"));
    EXPECT_TRUE(running());
    ASSERT_TRUE(f.run_until([&] { return shown(key) && picture()->has_live_strip(); }));
    EXPECT_EQ(title(), "Live Carrier View");

    // another view opened over it stops it as well
    storage()["other"] = stored_carrier_view::stored_entry("a");
    f.window->carrier_view_open(analysis(), "other");
    ASSERT_TRUE(f.run_until([&] { return shown("other"); }));
    EXPECT_FALSE(running());
}

// A session whose analysis fails takes its view along: stored as an
// ordinary view, still on screen, and the failure told once.
TEST_F(LiveCarrierView, AFailedSessionStoresItsView)
{
    start_session();
    grow_live_view(1000);
    f.window->live_session->error = "Cannot write the analysis";
    f.window->poll_live_session();
    EXPECT_EQ(f.window->_live_carrier_view, nullptr);
    EXPECT_EQ(f.front_title(), "Live Analysis");
    ASSERT_NE(picture(), nullptr);
    EXPECT_FALSE(cv_live::is_live_datakey(picture()->datakey));
    EXPECT_TRUE(storage().contains(picture()->datakey));
    EXPECT_FALSE(storage().contains(live_key(1000)));
}

// Another frequency stores the old view as an ordinary one and shows the
// new; asking for the view the session has continues it.
TEST_F(LiveCarrierView, OneLiveViewAtATime)
{
    start_session();
    grow_live_view(1000);
    const std::string first = live_key(1000);
    const int rows = picture()->row_count();
    request_live(1000);
    EXPECT_TRUE(running());
    EXPECT_EQ(f.window->_live_carrier_view->datakey, first);
    ASSERT_TRUE(f.run_until([&] { return shown(first) && picture()->row_count() >= rows; }));

    request_live(1020);
    EXPECT_FALSE(storage().contains(first));
    std::size_t ordinary = 0;
    for (const auto& [key, entry] : storage().items())
        ordinary += !cv_live::is_live_datakey(key) && entry["norm_frequency_khz"] == 1000;
    EXPECT_EQ(ordinary, 1u);
    EXPECT_EQ(title(), "Carrier View");  // still on screen until the new one is drawn
    ASSERT_TRUE(f.run_until([&] { return shown(live_key(1020)); }));
    EXPECT_TRUE(running());
}

// A run that fails stops the view with what it has and says so; the
// session goes on.
TEST_F(LiveCarrierView, AFailedRunIsToldAndTheSessionGoesOn)
{
    start_session();
    f.window->live_carrier_view()->generator().worker_kind = "live_carrier_view_test.failing";
    request_live(1000);
    ASSERT_TRUE(f.run_until([&] { return f.front_title() == "Live Carrier View"; })) << f.front_title();
    EXPECT_EQ(f.front_text(), "The live carrier view of 1000 kHz has stopped: Unknown result\nWhat it generated is kept.");
    EXPECT_FALSE(running());
    EXPECT_NE(f.window->live_session, nullptr);
    EXPECT_TRUE(storage().contains(live_key(1000)));
    EXPECT_FALSE(f.window->_live_carrier_view_event.is_pending());
}

// A view on screen whose run fails is shown as the stored view it has
// become: no live title or strip until it is continued.
TEST_F(LiveCarrierView, AFailedRunOnScreenIsShownAsAStoredView)
{
    start_session();
    f.window->live_carrier_view()->generator().worker_kind = "live_carrier_view_test.late_failing";
    request_live(1000);
    ASSERT_TRUE(f.run_until([&] { return shown(live_key(1000)); })) << f.front_title();
    EXPECT_EQ(title(), "Live: waiting for data");
    EXPECT_TRUE(picture()->has_live_strip());
    ASSERT_TRUE(f.run_until([&] { return f.front_title() == "Live Carrier View"; })) << f.front_title();
    f.answer_front();
    EXPECT_FALSE(running());
    EXPECT_EQ(picture()->datakey, live_key(1000));
    EXPECT_EQ(title(), "Carrier View");
    EXPECT_FALSE(picture()->has_live_strip());
}

TEST_F(LiveCarrierView, ItsTimeRangeCannotBeChangedByHand)
{
    start_session();
    grow_live_view(1000);
    f.window->on_change_carrier_view_time_range();
    EXPECT_EQ(f.front_title(), "Change Time Range");
    EXPECT_EQ(f.front_text(),
              "This is the carrier view following the live session: its time range grows with the recording.");
}

// A recording switch stops it during the move and resumes and reopens it
// when it is still on screen; closed in between, it stays stopped.
TEST_F(LiveCarrierView, ARecordingSwitchPausesAndResumesItWhileOnScreen)
{
    start_session();
    grow_live_view(1000);
    const std::string key = live_key(1000);
    f.window->_pause_live_carrier_view_for_recording_switch();
    EXPECT_FALSE(running());
    f.window->_resume_live_carrier_view_after_recording_switch();
    EXPECT_TRUE(running());
    EXPECT_EQ(f.front_text(), "Loading carrier view...");
    ASSERT_TRUE(f.run_until([&] { return shown(key) && picture()->has_live_strip(); }));

    f.window->_pause_live_carrier_view_for_recording_switch();
    f.window->close_carrier_view();
    f.window->_resume_live_carrier_view_after_recording_switch();
    EXPECT_FALSE(running());
    EXPECT_EQ(f.front(), nullptr);
    // a second resume has nothing left to resume
    f.window->_pause_live_carrier_view_for_recording_switch();
    f.window->_resume_live_carrier_view_after_recording_switch();
    EXPECT_FALSE(running());
}

// A session that ends before its view has a row takes the view with it,
// and the analysis is shown again.
TEST_F(LiveCarrierView, AViewWithoutRowsIsDroppedWithTheSession)
{
    start_session();
    auto request = live_request(1000);
    request.time_range.begin = *f.window->dc->date_end + std::chrono::hours(1);  // nothing recorded there yet
    f.window->carrier_view_dialog_callback("GENERATE_LIVE", analysis(), std::nullopt, request);
    const std::string key = cv_live::live_datakey(1000, parameters(), *request.time_range.begin);
    ASSERT_TRUE(f.run_until([&] { return shown(key); }));
    f.clock.advance(2.1);
    EXPECT_EQ(picture()->row_count(), 0);
    EXPECT_EQ(title(), "Live: waiting for data");
    f.window->stop_live_session();
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
    EXPECT_TRUE(f.window->overview()->have_image());
    EXPECT_TRUE(storage().empty());
}

} // namespace
