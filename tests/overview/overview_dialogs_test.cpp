/*
 * Drives two dialogs through their widgets: the contrast popup of an analysis and the overview
 * page of the setup dialog. The tests type, click and press keys, then look at what was stored,
 * which events were sent and which message boxes are open. Dialogs gives both groups an empty
 * preference store, a temporary home directory and a host window for popups. Contrast counts
 * redraw callbacks, while SetupPage records the events the page sends, so a test can tell a real
 * change from a repeated value.
 */
#include "overview/dialog_contrast_settings.h"
#include "overview/dialog_setup_analysis.h"

#include "base/preferences.h"
#include "base/time_display.h"
#include "ui/color_button_widget.h"
#include "ui/dialog_panel_base.h"
#include "ui/query_dialog.h"
#include "temp_dir.h"
#include "../ui/host_window.h"

#include "overview_widget_fixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {

using dialog_contrast_settings::DialogContrastSettings;
using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;

struct Dialogs : testing::Test {
    void SetUp() override
    {
        preferences::detail::drop_store();
        // Popups open in the host window, so this has to come before a test shows a dialog.
        query_dialog::set_parent(&host.window);
    }
    void TearDown() override
    {
        // Open boxes are closed while the host window is still their parent; the last line then
        // runs the deletions Qt has put off, so no widget outlives its test.
        close_boxes();
        query_dialog::set_parent(nullptr);
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Title and text of the message boxes open, oldest first.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> texts;
        // The contrast popup is itself among the popups and is left out by its title, so that only
        // messages about the input remain.
        for (auto* box : host.host->popups())
            if (auto* label = box->content()->findChild<QLabel*>(); label && box->title() != "Contrast - Overview Analysis")
                texts.push_back((box->title() + ": " + label->text()).toStdString());
        return texts;
    }
    void close_boxes()
    {
        // Asks for the front popup anew each round, as clicking and dismissing change the list.
        // The clock is moved on so that a dismissal can finish before the next look.
        while (auto* box = host.front()) {
            if (auto* b = box->content()->findChild<QPushButton*>())
                b->click();
            box->dismiss();
            host.clock.advance(1);
        }
    }

    // The order matters: members are built from top to bottom, home reads the path of home_dir,
    // and the window comes up with HOME already redirected.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
};

// ---- contrast --------------------------------------------------------------

struct Contrast : Dialogs {
    void SetUp() override
    {
        // The base goes first, since it sets the parent in which show_dialog() opens the popup.
        Dialogs::SetUp();
        dc = overview_fixture::container(overview_fixture::minutes(3, 4));
        interface = analysis_interface::create_interface("analysis_10k", *dc);
        dialog_contrast_settings::show_dialog(*interface, [this] { ++redrawn; });
        // A failed ASSERT here ends SetUp, and the test body is then not run, so the tests may use
        // page without a check.
        ASSERT_NE(host.front(), nullptr);
        EXPECT_EQ(host.front()->title(), "Contrast - Overview Analysis");
        page = dynamic_cast<DialogContrastSettings*>(host.front()->content());
        ASSERT_NE(page, nullptr);
    }
    void type(const QString& min, const QString& hil, const QString& max)
    {
        page->edit_contrast_min->setText(min);
        page->edit_contrast_hil->setText(hil);
        page->edit_contrast_max->setText(max);
    }
    // Declared before interface, which is made from it, and therefore destroyed after it.
    std::unique_ptr<data_container::DataContainer> dc;
    std::unique_ptr<analysis_interface::InterfaceBase> interface;
    // The popup's content, not owned by this fixture. Once the popup has closed it must not be
    // used again.
    DialogContrastSettings* page = nullptr;
    int redrawn = 0;
};

TEST_F(Contrast, OpensWithTheContrastInForceAndAnUnchangedApplyStoresNothing)
{
    EXPECT_EQ(page->edit_contrast_min->text(), "3");
    EXPECT_EQ(page->edit_contrast_hil->text(), "15");
    EXPECT_EQ(page->edit_contrast_max->text(), "30");
    QTest::mouseClick(page->button_apply, Qt::LeftButton);
    // Applying 3, 15, 30 over the same values is no change, so the popup closes without a redraw.
    EXPECT_EQ(redrawn, 0);
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(Contrast, AppliedValuesAreStoredForTheAnalysisAndRedrawn)
{
    // Blanks around a number are accepted: " 5 " is stored as 5.
    type(" 5 ", "12", "40");
    QTest::mouseClick(page->button_apply, Qt::LeftButton);
    EXPECT_EQ(redrawn, 1);
    EXPECT_EQ(interface->get_contrast(), (info_data::Contrast{5, 12, 40}));
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(Contrast, IllegalInputKeepsThePopupOpenWithTheFirstFailingRule)
{
    // The fields are checked in the order Min, Highlight, Max, and the order rule comes last: "x"
    // with "y" names only Min. A minus sign, a fraction, an empty field and a number too large for
    // an integer all get the integer message. Equal neighbours, as in 10, 10, 30, break the strict
    // order.
    struct Case {
        QString min, hil, max;
        std::string message;
    };
    const std::string order = "Illegal input: Contrast must be Min < Highlight < Max.";
    for (const Case& c : {
             Case{"-5", "12", "40", "Illegal input: \"Contrast Min\" must be an integer value."},
             Case{"5", "", "40", "Illegal input: \"Contrast Highlight\" must be an integer value."},
             Case{"5", "12", "2.5", "Illegal input: \"Contrast Max\" must be an integer value."},
             Case{"x", "y", "40", "Illegal input: \"Contrast Min\" must be an integer value."},
             Case{"99999999999999999999", "12", "40", "Illegal input: \"Contrast Min\" must be an integer value."},
             Case{"10", "10", "30", order},
             Case{"10", "30", "20", order},
             Case{"0", "0", "0", order},
         }) {
        type(c.min, c.hil, c.max);
        QTest::mouseClick(page->button_apply, Qt::LeftButton);
        EXPECT_EQ(boxes(), std::vector<std::string>{c.message}) << c.min.toStdString();
        // The rejected text stays in the field, so the user can correct it.
        EXPECT_EQ(page->edit_contrast_min->text(), c.min);
        // Stops at one popup, because the contrast popup at the bottom has to stay open for the
        // next case.
        while (host.host->popups().size() > 1) {
            host.front()->dismiss();
            host.clock.advance(1);
        }
    }
    EXPECT_EQ(redrawn, 0);
    EXPECT_EQ(interface->get_contrast(), (info_data::Contrast{3, 15, 30}));
    type("007", "1", "2");
    EXPECT_FALSE(page->_parse_edit_inputs());
    // Zero is a legal minimum; 0, 0, 0 above failed only because of the order.
    type("0", "1", "2");
    EXPECT_TRUE(page->_parse_edit_inputs());
}

TEST_F(Contrast, ResetShowsTheImportDefaultAndCancelOrEscapeStoreNothing)
{
    // Contrast is changed behind the page, so that the import default (Highlight 15) differs from
    // the contrast in force (Highlight 2).
    interface->set_contrast(1, 2, 3);
    page->on_contrast_default();
    EXPECT_EQ(page->edit_contrast_hil->text(), "15");
    QTest::keyClick(host.front(), Qt::Key_Escape);
    EXPECT_EQ(host.front(), nullptr);
    // Reset only fills the fields. Escape then drops them, and the contrast in force is still 1,
    // 2, 3.
    EXPECT_EQ(interface->get_contrast(), (info_data::Contrast{1, 2, 3}));
    dialog_contrast_settings::show_dialog(*interface, [this] { ++redrawn; });
    // Escape closed the first popup, so page is stale and the new content has to be fetched.
    auto* again = dynamic_cast<DialogContrastSettings*>(host.front()->content());
    again->on_contrast_default();
    QTest::mouseClick(again->button_apply, Qt::LeftButton);
    EXPECT_EQ(interface->get_contrast(), (info_data::Contrast{3, 15, 30}));
    // Only the last Apply counts; neither set_contrast() nor the reset asked for a redraw.
    EXPECT_EQ(redrawn, 1);
}

// ---- Setup page -------------------------------------------------------------

struct TestDialog : PanelDialog {
    using PanelDialog::PanelDialog;
    static dialog_panel_base::DialogKind& kind()
    {
        // Built on first use and then shared by every TestDialog. It registers a single page,
        // under the name "Overview Analysis".
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.panel_clients = {{"Overview Analysis", dialog_setup_analysis::instantiate}};
            return made;
        }();
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

using dialog_setup_analysis::detail::DialogSetupAnalysis;

struct SetupPage : Dialogs {
    void SetUp() override
    {
        Dialogs::SetUp();
        // The callback stands in for the application. An event with a value is recorded as
        // command=value, with the value written as JSON, and one without a value as the bare
        // command.
        dialog = PanelDialog::create<TestDialog>(
            [this](const std::string& command, const std::optional<Value>& value) -> Value {
                events.push_back(value ? command + "=" + value->dump() : command);
                return Value(nullptr);
            },
            [] {});
        page = dynamic_cast<DialogSetupAnalysis*>(dialog_setup_analysis::instantiate(dialog));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        // The page was made for this dialog, so it goes first. Both go before the base class drops
        // the preference store and the popup parent.
        delete page;
        delete dialog;
        Dialogs::TearDown();
    }
    // 0..255, as the button shows it
    static std::vector<int> rgb(const color_button_widget::ColorButtonWidget* b)
    {
        return {b->color().red(), b->color().green(), b->color().blue()};
    }
    static void enter(QLineEdit* field, const QString& text)
    {
        // Setting the text does not commit it; the Return key does, as when a user types.
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    PanelDialog* dialog = nullptr;
    DialogSetupAnalysis* page = nullptr;
    std::vector<std::string> events;
};

TEST_F(SetupPage, DefaultPreferencesShowTheDefaultsAndOpeningSendsNothing)
{
    EXPECT_FALSE(page->ids.switch_new_scheme->isChecked());
    EXPECT_TRUE(page->ids.switch_color_coding->isChecked());
    EXPECT_EQ(rgb(page->ids.btn_highlight0), (std::vector<int>{0, 255, 0}));
    EXPECT_FALSE(page->ids.switch_log_tags->isChecked());
    EXPECT_EQ(page->ids.label_log_tags_dim->text(), "20 %");
    EXPECT_EQ(page->ids.label_log_tags_font_size->text(), "12 dp");
    EXPECT_EQ(page->ids.label_hover_font_size->text(), "13 dp");
    EXPECT_TRUE(page->ids.btn_time_left_utc->isChecked());
    EXPECT_TRUE(page->ids.btn_time_offset_system->isChecked());
    // While the left scale shows UTC, the manual button and the offset field are both locked.
    EXPECT_FALSE(page->ids.btn_time_offset_manual->isEnabled());
    EXPECT_FALSE(page->ids.ti_time_utc_offset->isEnabled());
    // The expected text is computed, because the system offset depends on the machine running the
    // test.
    EXPECT_EQ(page->ids.ti_time_utc_offset->text().toStdString(),
              time_display::format_offset(time_display::system_offset_h()));
    // Filling the widgets from the preferences must not look like user input.
    EXPECT_TRUE(events.empty());
}

TEST_F(SetupPage, TheNewSchemeSwitchShowsAndStoresTheSecondScheme)
{
    page->ids.switch_new_scheme->click();
    EXPECT_EQ(preferences::get_pref("gui", "analysis_color_scheme")["scheme_id"], 1);
    // Preferences hold colours as fractions from 0 to 1, buttons show 0 to 255: 153 is 0.6 of 255.
    EXPECT_EQ(rgb(page->ids.btn_signal0), (std::vector<int>{0, 153, 0}));
    EXPECT_EQ(rgb(page->ids.btn_highlight0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(events, std::vector<std::string>{"analysis_colors_changed"});
    // Default resets only the scheme shown
    auto scheme = preferences::get_pref("gui", "analysis_color_scheme");
    page->on_color_select(QString("sc1_background"), {0.5, 0.5, 0.5});
    page->on_color_select(QString("sc1_background"), {0.5, 0.5, 0.5});
    // One event came from the scheme switch and one from the first of the two equal selections.
    EXPECT_EQ(events.size(), 2u) << "the colour it already has sends nothing";
    page->ids.btn_default_background->click();
    scheme = preferences::get_pref("gui", "analysis_color_scheme");
    EXPECT_EQ(scheme["sc1_background"], (json_value::Json{0.0, 0.0, 0.0}));
    EXPECT_EQ(scheme["sc0_background"], (json_value::Json{0.0, 0.0, 0.0}));
    page->ids.btn_default0->click();
    // The third event is the background default, the fourth this one. Unlike a colour selection, a
    // default is sent without comparing it to the current value.
    EXPECT_EQ(events.size(), 4u) << "a default already in force still stores";
}

TEST_F(SetupPage, SlidersSendEveryValueTheyTake)
{
    // One slider position is 5 %, so 5 to 7 give 25 to 35. The default of 20 % is position 4;
    // starting at 5 makes each call a change, and a slider signals only changes.
    for (int v = 5; v <= 7; ++v)
        page->ids.slider_log_tags_dim->setValue(v);
    EXPECT_EQ(events, (std::vector<std::string>{"log_tags_dim=25", "log_tags_dim=30", "log_tags_dim=35"}));
    EXPECT_EQ(page->ids.label_log_tags_dim->text(), "35 %");
    page->ids.slider_hover_font_size->setValue(20);
    page->ids.switch_log_tags->click();
    EXPECT_EQ(events.back(), "show_log_tags=true");
    EXPECT_EQ(events.at(events.size() - 2), "hover_font_size=20");
}

TEST_F(SetupPage, LocalTimeWithAManualOffset)
{
    page->ids.btn_time_left_local->click();
    EXPECT_TRUE(page->ids.btn_time_left_local->isChecked());
    EXPECT_FALSE(page->ids.btn_time_left_utc->isChecked());
    EXPECT_TRUE(page->ids.btn_time_offset_manual->isEnabled());
    // A local left scale unlocks the choice of offset, but the field stays locked until the manual
    // offset is chosen.
    EXPECT_FALSE(page->ids.ti_time_utc_offset->isEnabled());
    page->ids.btn_time_left_local->click();
    EXPECT_TRUE(page->ids.btn_time_left_local->isChecked()) << "pressed again: still down";
    page->ids.btn_time_offset_manual->click();
    EXPECT_EQ(page->ids.ti_time_utc_offset->text(), "0");
    // One event for the local button and one for the manual button; pressing the local button
    // again sent none.
    EXPECT_EQ(events, (std::vector<std::string>{"time_display_changed", "time_display_changed"}));
    events.clear();

    // Blanks are dropped and a comma is taken as the decimal point, so 5.5 is stored and shown.
    enter(page->ids.ti_time_utc_offset, " 5,5 ");
    EXPECT_EQ(preferences::get_pref("gui", "time_display_utc_offset_h"), 5.5);
    EXPECT_EQ(page->ids.ti_time_utc_offset->text(), "5.5");
    // Return and the loss of focus both commit. The second finds the value unchanged and sends
    // nothing.
    page->on_time_utc_offset_commit();  // the loss of focus that follows
    EXPECT_EQ(events, std::vector<std::string>{"time_display_changed"});

    const std::string error =
        "Error: Invalid UTC offset. It is the number of hours added to the local time to get UTC, between -14 and "
        "12 in steps of a quarter hour, e.g. -2 for CEST.";
    // 13, -14.25 and 12.25 lie outside the range, the last two by a single quarter hour. 5.3 is
    // inside but not a multiple of 0.25. The others give no usable number; 1e999 is too large for
    // a double.
    for (const char* bad : {"13", "-14.25", "12.25", "5.3", "", "abc", "nan", "inf", "1e999"}) {
        enter(page->ids.ti_time_utc_offset, bad);
        EXPECT_EQ(boxes(), std::vector<std::string>{error}) << bad;
        EXPECT_EQ(page->ids.ti_time_utc_offset->text(), "5.5") << bad;
        // Otherwise the next round would find two messages.
        close_boxes();
    }
    // Both ends of the range are allowed.
    for (const char* good : {"-14", "12"}) {
        enter(page->ids.ti_time_utc_offset, good);
        EXPECT_TRUE(boxes().empty()) << good;
    }
    EXPECT_EQ(preferences::get_pref("gui", "time_display_utc_offset_h"), 12);
}

// The window's part, as it will be: a time display event redraws the scales.
TEST_F(SetupPage, ALocalLeftScaleNamesBothCornersOfTheOverview)
{
    auto dc = overview_fixture::container(overview_fixture::minutes(40, 150));
    const auto done = overview_widget_fixture::render(*dc);
    ASSERT_TRUE(done);
    // The widget is given a bare pointer to this, so it is declared before the widget and outlives
    // it.
    auto interface = analysis_interface::create_interface("analysis_10k", *dc);
    overview_widget::OverviewWidget widget;
    widget.resize(1000, 700);
    widget.set_analysis_picture(std::make_shared<overview_picture::GridPicture>(*done), interface.get());
    widget.show_analysis(774);
    // With UTC on the left the scales need no names, so the label is empty.
    EXPECT_EQ(widget.label_time_left(), "");
    page->ids.btn_time_left_local->click();
    page->ids.btn_time_offset_manual->click();
    enter(page->ids.ti_time_utc_offset, "5,5");
    ASSERT_EQ(events.back(), "time_display_changed");
    // The page only reports the change. Nothing here connects it to the widget, so the test calls
    // the redraw itself, after the new offset has been stored.
    widget.redraw_scales_in_place();
    EXPECT_EQ(widget.label_time_left(), "LOCAL");
    EXPECT_EQ(widget.label_time_right(), "UTC");
    EXPECT_EQ(preferences::get_pref("gui", "time_display_utc_offset_h"), 5.5);
}

} // namespace
