// Stored carrier views opened, drawn and closed by the window on the manual
// clock, over the fixture's document.
#include "base/json_writer.h"
#include "carrierview/cv_tools.h"
#include "carrierview/carrier_info_box.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "ui/gui_widgets.h"
#include "overview/overview_widget.h"
#include "ui/gui_popup.h"
#include "window/ostrelaWindow.h"
#include "diversity_view.h"
#include "stored_carrier_view.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>

using fs_path = std::filesystem::path;

namespace {

using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Json = json_value::Json;


// Fixture for views stored by hand: a test puts a Json entry under a key into the active
// analysis's storage, has the window open that key, then runs the manual clock until shown()
// holds. Opening is spread over clock steps, so right after the call the loading popup is up and
// the picture is not there yet.
struct CarrierViews : testing::Test {
    Frame f;
    void SetUp() override { start_with(f, window_frame_fixture::document()); }
    Json& storage() { return f.window->info_data->get_carrierview_datastorage(*f.window->active_analysis_name); }
    // Looked up afresh at each call and null without a box under the floater; the tests keep no
    // pointer to it, because reopening or closing a view changes what is there.
    carrier_info_box::CarrierInfoBox* info_box() const
    {
        return f.window->overview()->carrierview_floater()->findChild<carrier_info_box::CarrierInfoBox*>();
    }
    // A view of both channels with a diversity data file of its 6 rows.
    void store_view_with_diversity_data(const std::string& key)
    {
        Json entry = stored_carrier_view::stored_entry("ab");
        // The entry holds just the file's name; the reader has to join it with the data directory,
        // as the lines below do for writing.
        entry["diversity"] = {{"file", diversity_view::FILE_NAME}, {"format", 1}};
        storage()[key] = entry;
        const auto data_dir = f.window->info_data->carrier_view_data_dir();
        // A fatal assertion in a helper ends the helper, not the test: without a data directory
        // the entry is already stored but has no file, and the test goes on to fail at its own
        // waits.
        ASSERT_TRUE(data_dir);
        cv_diversity_store::DiversityFile file((fs_path(*data_dir) / diversity_view::FILE_NAME).string());
        // Written from row 0: 6 payloads of width 400 and 6 zero values beside them. The counts
        // must agree with each other and with the 6 rows of the stored entry.
        ASSERT_TRUE(file.append(0, diversity_view::payloads(6, 400, 100, 300), std::vector<double>(6, 0.0), 400));
    }
    bool shown(const std::string& key) const
    {
        // The key alone would not do: while a view is redrawn the popup is still in front, so its
        // absence is part of the condition. The channel selection is not checked, so a test that
        // reopens the same key with another selection has to wait for that as well.
        return f.window->overview()->is_carrier_view() && f.window->overview()->current_channel_image_key() == key &&
               f.front() == nullptr;
    }
};

TEST_F(CarrierViews, OpenedFromTheListItReplacesTheOverviewAndCloseBringsItBack)
{
    storage()["both"] = stored_carrier_view::stored_entry("ab");
    f.window->widgets().button_carrier_views->click();
    ASSERT_EQ(f.front_title(), "Select existing carrier view");
    QPushButton* channel = nullptr;
    // The button is found by the start of its label, the frequency in kHz; if several matched, the
    // last would be taken.
    for (auto* button : f.front()->content()->findChildren<QPushButton*>())
        if (button->text().startsWith("1000"))
            channel = button;
    ASSERT_NE(channel, nullptr);
    channel->click();
    // No clock step lies between the click and this check: the popup comes up within the click,
    // the drawing follows later.
    EXPECT_EQ(f.front_title(), "Carrier View");
    EXPECT_EQ(f.front_text(), "Loading carrier view...");
    ASSERT_TRUE(f.run_until([&] { return shown("both"); }));
    // a view of both channels opens showing both, and offers each
    EXPECT_EQ(f.window->overview()->channel_image_iq_selection(), "ab");
    ASSERT_NE(info_box(), nullptr);
    // Three buttons for a view without diversity data; the one at index 2, clicked below, selects
    // "b".
    EXPECT_EQ(info_box()->channel_buttons().size(), 3u);
    EXPECT_TRUE(info_box()->xray_mode_button()->isEnabled());

    // another selection reopens the same view
    info_box()->channel_buttons()[2].second->click();
    // shown("both") was true before the click already, so the new selection must be part of the
    // wait or it could end on the old picture.
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->channel_image_iq_selection() == "b" && shown("both"); }));

    info_box()->close_button()->click();
    f.clock.advance(0.01);
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
    EXPECT_TRUE(f.window->overview()->have_image());
    EXPECT_EQ(info_box(), nullptr);
}

TEST_F(CarrierViews, AViewWithDiversityDataShowsTheChannelsCombinedWithTheGeneratorsWeights)
{
    store_view_with_diversity_data("div");
    f.window->carrier_view_open(*f.window->active_analysis_name, "div");
    ASSERT_TRUE(f.run_until([&] { return shown("div"); }));
    ASSERT_NE(info_box(), nullptr);
    // One button more than for a view without diversity data: index 3, "Comb", which selects
    // "combined".
    ASSERT_EQ(info_box()->channel_buttons().size(), 4u);
    EXPECT_EQ(info_box()->channel_buttons()[3].second->text(), "Comb");
    // Opened without a selection, the view shows both channels and so carries no weights; they are
    // set once it is drawn combined.
    EXPECT_FALSE(f.window->overview()->carrier_view()->combiner_weights);

    // The second weight has magnitude 0.5 at 1 radian, about 0.27 + 0.42i. An unusual value, so
    // that the comparison below cannot pass on a default.
    const cv_diversity::Weights weights{1.0, std::polar(0.5, 1.0)};
    // Set before the click, since the drawing that the click starts is to take these weights.
    f.window->carrier_view_generator()->set_combiner_weights(weights);
    info_box()->channel_buttons()[3].second->click();
    ASSERT_TRUE(f.run_until([&] {
        return f.window->overview()->channel_image_iq_selection() == "combined" && shown("div");
    }));
    EXPECT_EQ(f.window->overview()->carrier_view()->combiner_weights, weights);
    EXPECT_EQ(f.window->overview()->carrier_view()->row_count(), 6);
}

TEST_F(CarrierViews, ACombinedViewFollowsThePlayersSettingOnceItHasStayed)
{
    store_view_with_diversity_data("div");
    auto* window = f.window;
    const auto view = [&] { return window->overview()->carrier_view(); };
    // True once the view on screen was drawn with the weights the generator holds now; false while
    // a newer setting still waits for its redraw.
    const auto drawn_with_generators_weights = [&] {
        return shown("div") && view()->combiner_weights == window->carrier_view_generator()->combiner_weights();
    };

    // a setting while the view is being opened starts no wait; the view follows once shown
    window->carrier_view_open(*window->active_analysis_name, "div", std::string("combined"));
    // Enough for the drawing to have begun but not ended, so the setting below arrives in the
    // middle of it.
    f.clock.advance(0.1);
    ASSERT_TRUE(window->_carrier_view_drawing_with_popup());
    window->on_diversity_applied(30.0, Json(1.0), false);
    EXPECT_FALSE(window->_combined_carrier_view_event.is_pending());
    ASSERT_TRUE(f.run_until([&] { return shown("div"); }));
    // The first picture still has the weights from before the setting. The redraw that catches up
    // comes after it, which is why two waits are needed.
    EXPECT_NE(view()->combiner_weights, window->carrier_view_generator()->combiner_weights());
    ASSERT_TRUE(f.run_until(drawn_with_generators_weights));

    // a slider dragged for ten seconds: one redraw, 3 s after it last moved
    const auto* before = view();
    // The last argument true marks a setting from a drag, which waits 3 s, and false a step, which
    // waits 0.5 s. Each drag setting starts the wait again: the 100 steps take 10 s, yet a wait
    // counted from the first would have ended after 3 s.
    for (int step = 1; step <= 100; ++step) {
        window->on_diversity_applied(30.0 + step, Json(1.0), true);
        f.clock.advance(0.1);
    }
    EXPECT_EQ(view(), before);
    // The loop's last advance already used 0.1 s of the wait, so this makes 2.9 s of the 3 s:
    // still no redraw.
    f.clock.advance(2.8);
    EXPECT_EQ(view(), before);
    ASSERT_TRUE(f.run_until([&] { return view() != before; }));
    EXPECT_TRUE(drawn_with_generators_weights());

    // a step (a Max result) follows after 0.5 s
    before = view();
    window->on_diversity_applied(-60.0, Json(2.0), false);
    f.clock.advance(0.4);
    EXPECT_EQ(view(), before);
    ASSERT_TRUE(f.run_until([&] { return view() != before; }));
    EXPECT_TRUE(drawn_with_generators_weights());

    // a setting that returns to the view's own before the wait ends redraws nothing
    before = view();
    // Starts a wait of 3 s; the setting that returns after 1 s equals what the view was drawn with
    // and takes the pending redraw back.
    window->on_diversity_applied(10.0, Json(1.0), true);
    f.clock.advance(1.0);
    window->on_diversity_applied(-60.0, Json(2.0), true);
    EXPECT_FALSE(window->_combined_carrier_view_event.is_pending());
    // Well past the 3 s of either setting, so a redraw that was merely late would show.
    f.clock.advance(5.0);
    EXPECT_EQ(view(), before);

    // the view showing both channels side by side is never redrawn for a setting
    window->carrier_view_open(*window->active_analysis_name, "div", std::string("ab"));
    // The combined view has the same key and satisfies shown("div") too, hence the selection in
    // the condition.
    ASSERT_TRUE(f.run_until([&] { return shown("div") && window->overview()->channel_image_iq_selection() == "ab"; }));
    before = view();
    window->on_diversity_applied(90.0, Json(1.0), false);
    EXPECT_FALSE(window->_combined_carrier_view_event.is_pending());
    // Four times the 0.5 s a step would wait.
    f.clock.advance(2.0);
    EXPECT_EQ(view(), before);
}

TEST_F(CarrierViews, ContrastOverAViewIsTheCarrierViewsAndApplyRedrawsIt)
{
    storage()["one"] = stored_carrier_view::stored_entry("a");
    f.window->carrier_view_open(*f.window->active_analysis_name, "one");
    ASSERT_TRUE(f.run_until([&] { return shown("one"); }));
    f.window->show_contrast_settings();
    ASSERT_EQ(f.front_title(), "Contrast - High-Resolution Carrier View");
    // The cast gives null if the dialog in front has other content, such as the overview's own
    // contrast settings.
    auto* popup = dynamic_cast<dialog_contrast_settings_cv::DialogContrastSettingsCV*>(f.front()->content());
    ASSERT_NE(popup, nullptr);
    // Picks a value that differs from the present one, so that Apply has a change to draw: 10
    // becomes 20, anything else becomes 10.
    popup->slider_contrast->set_value(popup->slider_contrast->value() == 10 ? 20 : 10);
    popup->button_apply->click();
    // The popup is awaited first because shown("one") is true until the redraw starts; waiting for
    // that alone could succeed without any redraw.
    ASSERT_TRUE(f.run_until([&] { return f.front_text() == "Loading carrier view..."; }));
    ASSERT_TRUE(f.run_until([&] { return shown("one"); }));
}

TEST_F(CarrierViews, ASecondOpenSupersedesTheFirst)
{
    storage()["one"] = stored_carrier_view::stored_entry("a");
    storage()["two"] = stored_carrier_view::stored_entry("a", 9);
    f.window->carrier_view_open(*f.window->active_analysis_name, "one");
    // Without this step the second open would come before the first had started drawing, and
    // nothing would be superseded midway.
    f.clock.advance(0.1);  // the first is being drawn
    f.window->carrier_view_open(*f.window->active_analysis_name, "two");
    ASSERT_TRUE(f.run_until([&] { return shown("two"); }));
    // Gives a late result of the first drawing time to arrive; it must neither replace "two" nor
    // leave a popup behind.
    f.clock.advance(1);
    EXPECT_EQ(f.window->overview()->current_channel_image_key(), "two");
    EXPECT_EQ(f.front(), nullptr);
}

TEST_F(CarrierViews, AViewThatCannotBeDrawnSaysSoAndLeavesTheOverview)
{
    Json broken = stored_carrier_view::stored_entry("a");
    // The rest of the entry stays valid; a row spacing of zero seconds is what keeps the picture
    // from being made.
    broken["resolution_seconds"] = 0;
    storage()["broken"] = broken;
    f.window->carrier_view_open(*f.window->active_analysis_name, "broken");
    // The loading popup and the message share the title "Carrier View", so the wait has to rule
    // out the loading text.
    ASSERT_TRUE(f.run_until([&] { return f.front_title() == "Carrier View" && f.front_text() != "Loading carrier view..."; }));
    EXPECT_EQ(f.front_text(),
              "This carrier view cannot be displayed: its picture could not be made. The debug log has the details.");
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr);
}

TEST_F(CarrierViews, ClosingWhileDrawingDropsTheDrawingAndItsPopup)
{
    storage()["one"] = stored_carrier_view::stored_entry("a");
    f.window->carrier_view_open(*f.window->active_analysis_name, "one");
    f.clock.advance(0.1);
    f.window->close_carrier_view();
    // Checked before the clock moves: closing takes the popup away within the call. The second
    // that follows would bring up a picture that had not been dropped.
    EXPECT_EQ(f.front(), nullptr);
    f.clock.advance(1);
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
}

TEST(CarrierViewsNothingLoaded, OpeningShowsNothing)
{
    // A frame of its own, started without a document, so there is no active analysis and the name
    // passed to the open call matches nothing loaded.
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->carrier_view_open("analysis_10k", "any");
    f.clock.advance(1);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
}

} // namespace

namespace {

// Generations over a copy of the fixture's document, whose recording has a
// carrier at 1000 kHz and one at 1020 kHz.
struct CarrierViewGeneration : testing::Test {
    // Declared before the frame because members are destroyed in reverse order: the window goes
    // first, then the folder that holds its document.
    QTemporaryDir folder;
    Frame f;
    fs_path document;
    void SetUp() override
    {
        // Generated views are written next to the document, so each test works on its own copy and
        // the shared one stays as it is.
        document = window_frame_fixture::copy_of_document(fs_path(folder.path().toStdString()) / "copy");
        start_with(f, document);
    }
    const std::string& analysis() const { return *f.window->active_analysis_name; }
    Json parameters() const
    {
        // Used for the request and for key_of() alike. The key is derived from these values, so a
        // test that changed them in one place would look for a view that was never stored.
        return {{"resolution_hz", 1},           {"resolution_seconds", 10}, {"bandwidth_hz", 100},
                {"iq_channel_selection", "a"}, {"marker_width", 3},        {"diversity_data", false}};
    }
    cv_generation_queue::TimeRangeRecord whole() const { return {f.window->dc->date_begin, f.window->dc->date_end}; }
    std::string key_of(const Json& frequency_khz) const
    {
        // Both ends of the range are dereferenced, so a document must be loaded before a key is
        // asked for.
        return cv_tools::datakey_of(frequency_khz, parameters(), {*whole().begin, *whole().end});
    }
    Json stored_on_disk() const
    {
        // Reads the companion from disk, not the window's memory. The extension is replaced on a
        // temporary copy of the path; the member keeps naming the document.
        return json_writer::load_file(fs_path(document).replace_extension(".ori"));
    }
};

TEST_F(CarrierViewGeneration, AForegroundRunIsStoredInTheCompanionFileAndOpens)
{
    // The last field of the request chooses the kind of run: false, as here, shows progress in a
    // popup and opens the view when done; true puts the run in the background queue.
    f.window->carrier_view_dialog_callback("GENERATE", analysis(), std::nullopt,
                                           dialog_carrier_view_generation::Request{1000, parameters(), whole(), false});
    EXPECT_EQ(f.front_title(), "Carrier View Generation for 1000 kHz");
    EXPECT_EQ(f.front_text(), "Processing...");
    const std::string key = key_of(1000);
    ASSERT_TRUE(f.run_until([&] {
        return f.window->overview()->is_carrier_view() && f.window->overview()->current_channel_image_key() == key &&
               f.front() == nullptr;
    })) << f.front_title() << ": " << f.front_text();
    EXPECT_TRUE(stored_on_disk().dump().find(key) != std::string::npos);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
}

TEST_F(CarrierViewGeneration, ABatchRunsInTheBackgroundAndABatchOfStoredViewsIsRefused)
{
    const dialog_carrier_view_batch::BatchRequest batch{analysis(), {1000, 1020}, parameters(), whole()};
    f.window->carrier_view_batch_dialog_callback("GENERATE", batch);
    EXPECT_TRUE(f.window->carrier_view_generation_running());
    EXPECT_EQ(f.front(), nullptr);
    // During a batch nothing is in front, so the first popup to appear is the one that reports its
    // end.
    ASSERT_TRUE(f.run_until([&] { return f.front() != nullptr; }));
    EXPECT_EQ(f.front_title(), "Carrier view batch generation complete");
    EXPECT_EQ(f.front_text(), "The carrier views of the batch are ready. They are listed under the \"Carrier Views\" button.");
    f.answer_front();
    EXPECT_FALSE(f.window->carrier_view_generation_running());
    const std::string on_disk = stored_on_disk().dump();
    EXPECT_NE(on_disk.find(key_of(1000)), std::string::npos);
    EXPECT_NE(on_disk.find(key_of(1020)), std::string::npos);

    // The same frequencies, parameters and range give the same two keys, which are stored by now;
    // the refusal comes at once and no run starts.
    f.window->carrier_view_batch_dialog_callback("GENERATE", batch);
    EXPECT_EQ(f.front_title(), "Carrier View Batch Generation");
    EXPECT_EQ(f.front_text(), "All selected channels already have a carrier view with these settings.");
    EXPECT_FALSE(f.window->carrier_view_generation_running());
}

TEST_F(CarrierViewGeneration, TheCloseRequestAsksBeforeAbortingAndContinueKeepsTheRun)
{
    f.window->carrier_view_batch_dialog_callback(
        "GENERATE", dialog_carrier_view_batch::BatchRequest{analysis(), {1000}, parameters(), whole()});
    ASSERT_TRUE(f.window->carrier_view_generation_running());
    f.window->on_request_close();
    EXPECT_EQ(f.front_title(), "Abort carrier view generation?");
    EXPECT_EQ(f.front_text(), "Closing Ostrela aborts the carrier view generation\nthat is running.");
    // a second request while the question is open asks nothing more
    f.window->on_request_close();
    // One answer empties the front, which shows that the second close request added no question of
    // its own.
    f.answer_front();  // "Continue generation"
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(f.window->carrier_view_generation_running());

    f.window->end_session([] {});
    ASSERT_EQ(f.front_title(), "Abort carrier view generation?");
    auto buttons = f.front()->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2u);
    buttons.front()->click();  // "Abort generation"
    // The button's action runs after kActionDelay, not within the click; the extra 0.01 s carries
    // the clock past it.
    f.clock.advance(query_dialog::kActionDelay + 0.01);
    EXPECT_EQ(f.front_text(), "Aborting carrier view generation...");
    f.clock.advance(0.1);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
}

TEST_F(CarrierViewGeneration, CancelOfAForegroundRunStopsItAndOpensNothing)
{
    f.window->carrier_view_dialog_callback("GENERATE", analysis(), std::nullopt,
                                           dialog_carrier_view_generation::Request{1000, parameters(), whole(), false});
    f.clock.advance(0.1);
    ASSERT_TRUE(f.window->carrier_view_generation_running());
    QPushButton* cancel = nullptr;
    for (auto* button : f.front()->content()->findChildren<QPushButton*>())
        if (button->text() == "Cancel")
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(f.front_text(), "Aborting carrier view generation...");
    f.clock.advance(0.1);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
    // The generation has stopped by now, but the popup's owner looks at it at intervals; without
    // this step its reaction to the stop would go unseen.
    f.clock.advance(1.1);  // the run's own poll sees it stopped
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_FALSE(f.window->overview()->is_carrier_view());
}

TEST_F(CarrierViewGeneration, RemovingTheRunningTaskFromTheListStartsTheNextAndReopensTheList)
{
    for (const int khz : {1000, 1020})
        f.window->carrier_view_dialog_callback("GENERATE", analysis(), std::nullopt,
                                               dialog_carrier_view_generation::Request{khz, parameters(), whole(), true});
    f.clock.advance(0.1);
    // Both tasks are pending, yet one runs at a time: ids[0] is running and ids[1] waits for it.
    const auto ids = f.window->_carrier_view_queue.pending_ids();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(f.window->_carrier_view_queue.is_running(ids[0]));
    f.window->button_carrier_views_callback("REMOVETASK", ids[0]);
    f.clock.advance(0.1);  // the abort popup's step
    EXPECT_TRUE(f.window->_carrier_view_queue.is_running(ids[1]));
    f.clock.advance(0.2);
    EXPECT_EQ(f.front_title(), "Select existing carrier view");
    // a task that no longer stands leaves the list closed
    f.window->button_carrier_views_callback("REMOVETASK", ids[0]);
    EXPECT_EQ(f.window->_carrier_view_queue.pending_ids(), std::vector<cv_generation_queue::TaskId>{ids[1]});
}

TEST_F(CarrierViewGeneration, AStartTheGeneratorRefusesSaysWhy)
{
    const auto begin = *whole().begin;
    f.window->carrier_view_dialog_callback(
        "GENERATE", analysis(), std::nullopt,
        dialog_carrier_view_generation::Request{1000, parameters(), {begin, begin + std::chrono::seconds(1)}, false});
    f.clock.advance(0.1);
    EXPECT_EQ(f.front_title(), "Carrier View Generation");
    EXPECT_EQ(f.front_text(), "Time too short to generate a carrier view.");
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
}

} // namespace
