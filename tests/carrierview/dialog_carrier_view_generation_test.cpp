/*
 * Checks how the generation dialog turns a frequency, a time range and the stored views into one
 * reported command. The fixture holds a recording of about 23 minutes and a JSON storage of views,
 * which store() fills before open() builds the dialog. Pressing a generate button reports
 * GENERATE, GENERATE_LIVE, EXISTING or EXTEND, depending on the live end, on whether the resulting
 * key is already stored and on whether a view is being changed. Illegal input opens a message box
 * and reports nothing. The callback appends to reported, which the tests compare with the popups
 * and preferences.
 */
#include "carrierview/dialog_carrier_view_generation.h"

#include "carrierview/cv_tools.h"
#include "dialog_fixture.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QSlider>

namespace {

using namespace std::chrono;
using dialog_carrier_view_generation::GeneratorConfig;
using dialog_carrier_view_generation::Json;
using dialog_carrier_view_generation::Request;
using dialog_carrier_view_generation::TimeRangeRecord;

data_container::DateTime at(int h, int mi, int s = 0)
{
    return sys_days(year(2024) / 1 / 5) + hours(h) + minutes(mi) + seconds(s);
}

// One callback call. The tests read key for EXISTING and EXTEND, and data for the commands that
// start a generation.
struct Reported {
    std::string command;
    std::string analysis;
    std::optional<std::string> key;
    std::optional<Request> data;
};

struct GenerationDialog : DialogFixture {
    void SetUp() override
    {
        DialogFixture::SetUp();
        // The recording starts and ends off the full minute and reaches beyond the range 10:00 to
        // 10:20 that open() passes, so a test can tell the passed range from that of the
        // recording.
        container = mw_container(home_dir.path(), at(9, 58, 20), at(10, 21, 40));
    }
    // The options are given by position in the tests: the first selects the form with a frequency
    // field, the second offers a live end, and the third names the stored view whose time range is
    // to change.
    GeneratorConfig* open(const Json& frequency, bool background_only = false,
                          dialog_carrier_view_generation::Options options = {})
    {
        dialog_carrier_view_generation::show_dialog(
            "analysis_9k", frequency, *container, storage, TimeRangeRecord{at(10, 0), at(10, 20)}, background_only,
            [this](const std::string& c, const std::string& a, const std::optional<std::string>& k,
                   const std::optional<Request>& d) { reported.push_back({c, a, k, d}); },
            options);
        return host.front() ? dynamic_cast<GeneratorConfig*>(host.front()->content()) : nullptr;
    }
    // The values equal the dialog's default settings, so a view stored for 10:00 to 10:20 has the
    // key that an untouched dialog arrives at. Changing one of them here would break the tests
    // that expect EXISTING.
    Json entry(const Json& frequency, const char* begin, const char* end)
    {
        return {{"norm_frequency_khz", frequency},
                {"resolution_hz", 1},
                {"resolution_seconds", 60},
                {"bandwidth_hz", 800},
                {"marker_width", 4},
                {"iq_channel_selection", "ab"},
                {"num_iq_channels", 2},
                {"time_begin", begin},
                {"time_end", end},
                {"version", 2}};
    }
    std::string store(const Json& frequency, const char* begin = "2024-01-05 10:00:00.000000",
                      const char* end = "2024-01-05 10:20:00.000000")
    {
        const Json e = entry(frequency, begin, end);
        // The key is computed from the entry itself, because the dialog finds an identical view by
        // its key and a made-up name would not match.
        const std::string key = cv_tools::get_datakey_from_storage(e);
        storage[key] = e;
        return key;
    }

    std::unique_ptr<data_container::DataContainer> container;
    Json storage = Json::object();
    std::vector<Reported> reported;
};

TEST_F(GenerationDialog, ChannelFormWithoutStoredViews)
{
    auto* dialog = open(1440);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(host.front()->title(), "Carrier view configuration for 1440 kHz");
    EXPECT_FALSE(dialog->existing_button_placed());
    const int settings = carrier_view_settings_view::column_height(dialog->settings()->column());
    // The height has no row for opening an existing view; where that button is placed, the popup
    // is 35 higher.
    EXPECT_EQ(host.front()->popup_size(), QSize(640, 10 + settings + 35 + 70));
    EXPECT_EQ(dialog->get_ostrela_help(), "carrier_view.html");
    // the button it has no stored view for goes with the dialog
    const QPointer<QPushButton> unplaced = dialog->button_existing();
    close_all();
    // Objects passed to deleteLater() go when their deferred delete event is handled, and no event
    // loop runs here to do it. The QPointer then turns null if the button was really destroyed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(unplaced.isNull());
}

TEST_F(GenerationDialog, GenerateReportsTheRequestAndKeepsTheSettings)
{
    open(1440);
    ASSERT_TRUE(press("Generate (background)"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "GENERATE");
    EXPECT_EQ(reported[0].analysis, "analysis_9k");
    ASSERT_TRUE(reported[0].data);
    EXPECT_EQ(reported[0].data->frequency_khz, 1440);
    EXPECT_TRUE(reported[0].data->background);
    // The range is the one passed to show_dialog, not the whole recording from 9:58:20 to
    // 10:21:40.
    EXPECT_EQ(reported[0].data->time_range, (TimeRangeRecord{at(10, 0), at(10, 20)}));
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_parameters")["resolution_hz"], 1);
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(GenerationDialog, OneStoredViewAtTheChannel)
{
    const std::string key = store(1440);
    store(1440.001);  // 1 Hz away: not offered
    auto* dialog = open(1440);
    ASSERT_TRUE(dialog->existing_button_placed());
    // With a single match the button describes the view and opens it directly, without a choice in
    // between.
    EXPECT_EQ(dialog->button_existing()->full_text(), "Open Existing View (Res: 1Hz/60s - BW: 800Hz - Time: 10:00...10:20)");
    dialog->on_open_existing();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "EXISTING");
    EXPECT_EQ(reported[0].key, key);
}

TEST_F(GenerationDialog, SeveralStoredViewsOpenAChoice)
{
    const std::string first = store(1440);
    // Same frequency and settings but a shorter range, which gives a second key and so a real
    // choice.
    store(1440, "2024-01-05 10:00:00.000000", "2024-01-05 10:10:00.000000");
    auto* dialog = open(1440);
    EXPECT_EQ(dialog->button_existing()->full_text(), "Open Existing View");
    dialog->on_open_existing();
    ASSERT_NE(dialog->select_popup(), nullptr);
    EXPECT_EQ(host.front()->title(), "Select view");
    EXPECT_EQ(host.front()->popup_size(), QSize(600, 205));
    // While the choice is open, a close request takes away just that popup. The dialog below comes
    // back to the front and no CANCEL is reported.
    dialog->ostrela_close_request();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(host.front()->content(), dialog);
    dialog->on_open_existing();
    // press() returns false and changes nothing when no button has the text, so the second label
    // is tried if the first is absent.
    ASSERT_TRUE(press("Res: 1Hz/60s - BW: 800Hz - Time: 10:00...10:20 (Diversity)") ||
                press("Res: 1Hz/60s - BW: 800Hz - Time: 10:00...10:20"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].key, first);
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(GenerationDialog, GenerateOfAStoredKeyOpensIt)
{
    const std::string key = store(1440);
    open(1440);
    ASSERT_TRUE(press("Generate"));
    ASSERT_EQ(reported.size(), 1u);
    // The untouched settings lead to the key of the stored view, so it is opened instead of being
    // computed again. The settings are remembered all the same.
    EXPECT_EQ(reported[0].command, "EXISTING");
    EXPECT_EQ(reported[0].key, key);
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_parameters")["bandwidth_hz"], 800);
}

TEST_F(GenerationDialog, ButtonRules)
{
    struct Case {
        bool background_only, live, background_enabled, foreground_enabled;
    };
    // A live end always needs the foreground button and rules out the background one, even when
    // background_only is set. Without it, background is available in both cases and foreground
    // just when background_only is off.
    const Case cases[] = {
        {false, false, true, true}, {false, true, false, true}, {true, false, true, false}, {true, true, false, true}};
    for (const auto& c : cases) {
        auto* dialog = open(1440, c.background_only, {false, true, std::nullopt});
        dialog->settings()->model().set_live(c.live);
        EXPECT_EQ(dialog->button_generate_background()->isEnabled(), c.background_enabled);
        EXPECT_EQ(dialog->button_generate_foreground()->isEnabled(), c.foreground_enabled);
        close_all();
    }
}

TEST_F(GenerationDialog, LiveEndReportsALiveRequest)
{
    // This view has the same settings and start, yet it must not be opened in place of a live one:
    // a live request has no end time to match.
    store(1440);
    auto* dialog = open(1440, true, {false, true, std::nullopt});
    dialog->settings()->model().set_live(true);
    ASSERT_TRUE(press("Generate"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "GENERATE_LIVE");
    EXPECT_FALSE(reported[0].data->background);
    EXPECT_FALSE(reported[0].data->time_range.end);
}

TEST_F(GenerationDialog, FreeFrequencyForm)
{
    store(1440, "2024-01-05 10:00:00.000000", "2024-01-05 10:10:00.000000");
    store(1440.3);
    auto* dialog = open(1440.27, false, {true, false, std::nullopt});
    EXPECT_EQ(host.front()->title(), "Carrier view configuration");
    auto* edit = dialog->frequency_input()->edit_frequency();
    // The field works in steps of 0.5 kHz: 1440.27 / 0.5 is 2880.54, which rounds to 2881 steps,
    // or 1440.5.
    EXPECT_EQ(edit->text(), "1440.5");
    // A comma is accepted as the decimal point. The button for the view at 1440 appears while the
    // text is still being edited; rounding the text itself waits until the field loses focus.
    edit->setText("1440,04");
    ASSERT_TRUE(dialog->existing_button_placed());
    QFocusEvent focus_out(QEvent::FocusOut);
    // The event is sent by hand, so the test does not depend on which widget really has the focus.
    QApplication::sendEvent(edit, &focus_out);
    EXPECT_EQ(edit->text(), "1440");
    edit->setText("1440.46");
    QApplication::sendEvent(edit, &focus_out);
    EXPECT_EQ(edit->text(), "1440.5");
    edit->setText("1440,04");
    const QSize with_button = host.front()->popup_size();
    // Without a valid frequency there is no view to offer, and the popup shrinks by the height of
    // the button row.
    edit->setText("");
    EXPECT_FALSE(dialog->existing_button_placed());
    EXPECT_EQ(host.front()->popup_size().height(), with_button.height() - 35);
    ASSERT_TRUE(press("Generate"));
    EXPECT_EQ(front_box(), "Illegal Input: Illegal value \"\" in Frequency.");
    close_all();

    // A start frequency below the band is raised to 10, whereas a typed value outside it is
    // refused. 1990.1 is refused although it would round to 1990, so the limit applies to the
    // value as typed.
    dialog = open(5, false, {true, false, std::nullopt});
    EXPECT_EQ(dialog->frequency_input()->edit_frequency()->text(), "10");
    dialog->frequency_input()->edit_frequency()->setText("1990.1");
    ASSERT_TRUE(press("Generate"));
    EXPECT_EQ(front_box(), "Illegal Input: Frequency out of range (10 - 1990 kHz).");
    EXPECT_TRUE(reported.empty());
    close_all();

    dialog = open(5, false, {true, false, std::nullopt});
    // Number parsers may accept these texts or overflow on them. A NaN would also slip through a
    // range check written as two comparisons, since both are false for it.
    for (const char* text : {"inf", "1e999", "nan"}) {
        dialog->frequency_input()->edit_frequency()->setText(text);
        EXPECT_FALSE(dialog->frequency_input()->get_frequency_khz()) << text;
    }
    dialog->frequency_input()->edit_frequency()->setText("1990");
    ASSERT_TRUE(press("Generate"));
    // One report in total: the dialogs closed by close_all() above were dismissed directly, which
    // sends no CANCEL.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].data->frequency_khz, 1990);
}

TEST_F(GenerationDialog, ChangeTimeRangeForm)
{
    const std::string key = store(1440, "2024-01-05 10:05:00.000000", "2024-01-05 10:10:00.000000");
    const std::string longer = store(1440, "2024-01-05 10:00:00.000000", "2024-01-05 10:10:00.000000");
    // The view's key overrides everything else passed: 1440 comes from the stored entry instead of
    // 999, and the frequency field and the live end stay away although both are switched on.
    auto* dialog = open(999, false, {true, true, key});
    EXPECT_EQ(host.front()->title(), "Change time range of the carrier view for 1440 kHz");
    EXPECT_EQ(dialog->frequency_input(), nullptr);
    EXPECT_FALSE(dialog->existing_button_placed());
    EXPECT_FALSE(dialog->settings()->model().live_offered());
    ASSERT_TRUE(press("Generate"));
    EXPECT_EQ(front_box(), "Change Time Range: The time range is the one the carrier view has.");
    close_all();

    dialog = open(999, false, {false, false, key});
    // Moving the start from 10:05 to 10:00 gives exactly the range of the longer view, so that one
    // is opened.
    dialog->settings()->ids().edit_start_time->setText("10:00");
    ASSERT_TRUE(press("Generate"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "EXISTING");
    EXPECT_EQ(reported[0].key, longer);

    reported.clear();
    // Cleared so that the last check shows whether EXTEND itself writes the settings; it must not.
    preferences::set_pref("gui", "carrier_view_parameters", Json::object());
    dialog = open(999, false, {false, false, key});
    // No view is stored for 10:05 to 10:20, so the existing one is extended. The report carries
    // its old key together with the new range.
    dialog->settings()->ids().edit_end_time->setText("10:20");
    ASSERT_TRUE(press("Generate (background)"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "EXTEND");
    EXPECT_EQ(reported[0].key, key);
    EXPECT_EQ(reported[0].data->time_range, (TimeRangeRecord{at(10, 5), at(10, 20)}));
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_parameters"), Json::object());
}

TEST_F(GenerationDialog, TabIsNotTyped)
{
    auto* dialog = open(5, false, {true, false, std::nullopt});
    auto* edit = dialog->frequency_input()->edit_frequency();
    // Tab must move on without leaving a tab character in the text, which would spoil the number
    // here and the clock time below.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(edit->text(), "10");
    auto* start = dialog->settings()->ids().edit_start_time;
    QTest::keyClick(start, Qt::Key_Tab);
    EXPECT_EQ(start->text(), "10:00");
}

TEST_F(GenerationDialog, CloseRequestCancels)
{
    auto* dialog = open(1440);
    dialog->ostrela_close_request();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].command, "CANCEL");
    EXPECT_EQ(host.front(), nullptr);
}

}  // namespace
