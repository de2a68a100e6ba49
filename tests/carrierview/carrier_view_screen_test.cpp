// The info box over a carrier view, its contrast popup and its Setup page.
#include "carrierview/carrier_info_box.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "carrierview/dialog_setup_carrier_view.h"

#include "base/constants.h"
#include "ui/color_button_widget.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_widgets.h"
#include "dialog_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using carrier_info_box::CarrierInfoBox;
using Json = json_value::Json;

// ---- info box ------------------------------------------------------------------

struct InfoBox : testing::Test {
    // Flattens each report into one string, so a single list shows both order and values: a
    // command with a state becomes "xray=false", one without stays "close". The lambda holds this,
    // so the fixture must outlive the box's last report.
    carrier_info_box::Callback callback()
    {
        return [this](const std::string& c, std::optional<bool> on) {
            calls.push_back(on ? c + "=" + (*on ? "true" : "false") : c);
        };
    }
    // Lists the buttons in the box's own order, as the user reads them, with a star after a
    // checked one. Qt takes a single ampersand in button text as a shortcut mark, hence the
    // conversion before comparing with "Ch 1&2".
    std::vector<QString> channel_texts(const CarrierInfoBox& box)
    {
        std::vector<QString> texts;
        for (const auto& [s, b] : box.channel_buttons())
            texts.push_back(gui::shown_ampersands(b->text()) + (b->isChecked() ? "*" : ""));
        return texts;
    }
    std::vector<std::string> calls;
};

TEST_F(InfoBox, ChannelButtonsAndSize)
{
    // No list, an empty list and a single channel all leave nothing to choose, so the box has no
    // channel buttons and keeps its low height. The current channel "zz" does no harm here.
    for (const auto& offered : std::vector<std::optional<std::vector<std::string>>>{
             std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"a"}}) {
        CarrierInfoBox box("zz", offered, callback(), std::nullopt);
        EXPECT_TRUE(box.channel_buttons().empty());
        EXPECT_EQ(box.size(), QSize(220, 118));
    }
    CarrierInfoBox three("a", std::vector<std::string>{"ab", "a", "b"}, callback(), false);
    EXPECT_EQ(channel_texts(three), (std::vector<QString>{"Ch 1&2", "Ch 1*", "Ch 2"}));
    // The row of channel buttons adds 25 pixels of height, 143 against 118; the width stays the
    // same.
    EXPECT_EQ(three.size(), QSize(220, 143));
    // A current channel that is not among those offered just leaves every button unchecked. An
    // unknown name in the offered list, such as "c" below, is refused with an exception instead.
    CarrierInfoBox four("x", std::vector<std::string>{"ab", "a", "b", "combined"}, callback(), false);
    EXPECT_EQ(channel_texts(four), (std::vector<QString>{"Ch 1&2", "Ch 1", "Ch 2", "Comb"}));
    EXPECT_THROW(CarrierInfoBox("a", std::vector<std::string>{"a", "c"}, callback(), false), std::invalid_argument);
}

TEST_F(InfoBox, PressesReportThroughTheCallback)
{
    CarrierInfoBox box("a", std::vector<std::string>{"ab", "a", "b"}, callback(), true, false);
    EXPECT_TRUE(box.xray_mode_button()->isChecked());
    // "a" is already the current channel: pressing it again leaves it checked and is still
    // reported, which gives the first entry in calls.
    box.channel_buttons()[1].second->click();
    EXPECT_EQ(channel_texts(box), (std::vector<QString>{"Ch 1&2", "Ch 1*", "Ch 2"}));
    // The buttons exclude each other. The one released by this press reports nothing, so calls
    // gains "b" alone.
    box.channel_buttons()[2].second->click();
    EXPECT_EQ(channel_texts(box), (std::vector<QString>{"Ch 1&2", "Ch 1", "Ch 2*"}));
    box.xray_mode_button()->click();
    ASSERT_NE(box.auto_nc_button(), nullptr);
    // The last constructor argument, false, created this button in the off state, so the first
    // click reports true and the second false.
    box.auto_nc_button()->click();
    box.auto_nc_button()->click();
    box.close_button()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "xray=false", "auto_nc=true", "auto_nc=false", "close"}));
}

TEST_F(InfoBox, AbsentStates)
{
    // The two absent states differ: without an X-ray state the button exists but is disabled and
    // unchecked, while without an auto_nc state there is no button, and the getter returns null.
    CarrierInfoBox box("a", std::nullopt, callback(), std::nullopt);
    EXPECT_FALSE(box.xray_mode_button()->isEnabled());
    EXPECT_FALSE(box.xray_mode_button()->isChecked());
    EXPECT_EQ(box.auto_nc_button(), nullptr);
    // Qt ignores click() on a disabled button, so the callback must stay silent.
    box.xray_mode_button()->click();
    EXPECT_TRUE(calls.empty());
}

TEST_F(InfoBox, InfoTextAndTitle)
{
    EXPECT_EQ(CarrierInfoBox::info_markup("1440 kHz", 1.0), "[size=22][b]1440 kHz[/b]");
    // The size is 22 times the scale with the fraction dropped: 22 * 1.25 = 27.5 gives 27, and 22
    // * 1.5 gives 33.
    EXPECT_EQ(CarrierInfoBox::info_markup("x", 1.25), "[size=27][b]x[/b]");
    EXPECT_EQ(CarrierInfoBox::info_markup("x", 1.5), "[size=33][b]x[/b]");
    EXPECT_EQ(CarrierInfoBox::info_markup("", 1.0), "[size=22][b][/b]");
    CarrierInfoBox box("a", std::nullopt, callback(), false);
    EXPECT_EQ(static_cast<gui::MarkupLabel*>(box.carrier_view_title())->markup(), "Carrier View");
    box.set_title("Live [b]x[/b]");
    EXPECT_EQ(static_cast<gui::MarkupLabel*>(box.carrier_view_title())->markup(), "Live [b]x[/b]");
    box.set_info_text("1440 kHz");
    // The box scales by its own device pixel ratio, so the expected text is built from that ratio
    // and the test holds on any screen.
    EXPECT_EQ(box.info_markup(), CarrierInfoBox::info_markup("1440 kHz", box.devicePixelRatioF()));
}

// ---- contrast popup --------------------------------------------------------------

using dialog_contrast_settings_cv::DialogContrastSettingsCV;

// Opens the popup through show_dialog and collects in stored each scheme handed to the callback,
// so its length tells how often something was stored. A test that closes the popup calls open()
// again for a fresh pointer.
struct ContrastPopup : DialogFixture {
    DialogContrastSettingsCV* open()
    {
        dialog_contrast_settings_cv::show_dialog([this](const Json& scheme) { stored.push_back(scheme); });
        EXPECT_EQ(host.front()->title(), "Contrast - High-Resolution Carrier View");
        EXPECT_EQ(host.front()->popup_size(), QSize(800, 220));
        return dynamic_cast<DialogContrastSettingsCV*>(host.front()->content());
    }
    static Json scheme() { return preferences::get_pref("gui", "carrier_view_color_scheme"); }
    std::vector<Json> stored;
};

TEST_F(ContrastPopup, OpensWithTheStoredValues)
{
    // The scheme is stored as one value, so a test reads it whole, changes a key and writes it all
    // back; writing the key alone would lose the others.
    auto s = scheme();
    s["contrast"] = 12;
    preferences::set_pref("gui", "carrier_view_color_scheme", s);
    auto* popup = open();
    EXPECT_EQ(popup->ti_contrast->text(), "12");
    EXPECT_EQ(popup->ti_threshold->text(), "30");
    EXPECT_DOUBLE_EQ(popup->slider_contrast->value(), 12);
}

TEST_F(ContrastPopup, CancelAndEscapeStoreNothing)
{
    auto* popup = open();
    popup->slider_contrast->set_value(40);
    popup->button_cancel->click();
    EXPECT_EQ(host.front(), nullptr);
    popup = open();
    // The second round moves the other slider and leaves by the close request, so both ways out
    // are shown to drop a change.
    popup->slider_threshold->set_value(40);
    popup->ostrela_close_request();
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(scheme()["threshold"], 30);
}

TEST_F(ContrastPopup, ApplyStoresOnlyWhatChanged)
{
    auto* popup = open();
    popup->slider_contrast->set_value(50);
    // Back at the value it opened with, contrast no longer counts as changed, so Apply closes the
    // popup without storing or calling back.
    popup->slider_contrast->set_value(0);
    popup->button_apply->click();
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(host.front(), nullptr);

    popup = open();
    // The handler is called directly to pass it a fraction: 57.9 is cut to 57, not rounded to 58.
    popup->on_slider_changed(popup->slider_threshold, 57.9);
    EXPECT_EQ(popup->ti_threshold->text(), "57");
    // A colour changed on the Setup page meanwhile survives.
    auto s = scheme();
    s["cv_signal0"] = {0.5, 0.5, 0.5};
    // Contrast was not touched in this popup, which still shows the older value. Apply must
    // therefore merge its one changed key, threshold, into the scheme as it is stored now; writing
    // back the copy read on opening would undo this 9.
    s["contrast"] = 9;
    preferences::set_pref("gui", "carrier_view_color_scheme", s);
    popup->button_apply->click();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(scheme()["threshold"], 57);
    EXPECT_EQ(scheme()["contrast"], 9);
    EXPECT_EQ(scheme()["cv_signal0"], (Json{0.5, 0.5, 0.5}));
    // The callback gets the complete merged scheme, not just the changed key.
    EXPECT_EQ(stored[0], scheme());
}

TEST_F(ContrastPopup, DefaultsAndValuesOutOfRange)
{
    auto s = scheme();
    // A number beyond the range is brought to its limit, 250 to 100, while a value that is not a
    // number falls back to the default, 30.
    s["contrast"] = 250;
    s["threshold"] = "high";
    preferences::set_pref("gui", "carrier_view_color_scheme", s);
    auto* popup = open();
    EXPECT_EQ(popup->ti_contrast->text(), "100");
    EXPECT_EQ(popup->ti_threshold->text(), "30");
    popup->on_default("contrast");
    EXPECT_EQ(popup->ti_contrast->text(), "0");
    EXPECT_DOUBLE_EQ(popup->slider_contrast->value(), 0);
    EXPECT_EQ(scheme()["contrast"], 250);  // nothing stored before Apply
}

// ---- Setup page --------------------------------------------------------------------

struct TestDialog : dialog_panel_base::PanelDialog {
    // One kind serves every TestDialog and is built on first use. Its only panel is the page under
    // test.
    static dialog_panel_base::DialogKind& kind()
    {
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.panel_clients = {{"Carrier View", dialog_setup_carrier_view::instantiate}};
            return made;
        }();
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

using dialog_setup_carrier_view::detail::DialogSetupCarrierView;

// Makes the page on a small dialog of its own and records each command it sends. A value would be
// appended as JSON after "=", so an expected entry without "=" also checks that the command
// carried none.
struct SetupPage : DialogFixture {
    void open()
    {
        dialog = dialog_panel_base::PanelDialog::create<TestDialog>(
            [this](const std::string& command, const std::optional<dialog_panel_base::Value>& value) {
                events.push_back(value ? command + "=" + value->dump() : command);
                return dialog_panel_base::Value(nullptr);
            },
            [] {});
        page = dynamic_cast<DialogSetupCarrierView*>(dialog_setup_carrier_view::instantiate(dialog));
        ASSERT_NE(page, nullptr);
    }
    // The page goes first: a Qt object leaves its parent when deleted, so this order works whether
    // or not the dialog is its parent, while the reverse could delete it twice. Both pointers are
    // null if open() never ran, and deleting null does nothing.
    void TearDown() override
    {
        delete page;
        delete dialog;
        DialogFixture::TearDown();
    }
    static std::vector<int> rgb(const color_button_widget::ColorButtonWidget* b)
    {
        return {b->color().red(), b->color().green(), b->color().blue()};
    }
    static Json scheme() { return preferences::get_pref("gui", "carrier_view_color_scheme"); }
    dialog_panel_base::PanelDialog* dialog = nullptr;
    DialogSetupCarrierView* page = nullptr;
    std::vector<std::string> events;
};

TEST_F(SetupPage, ShowsTheStoredSchemeAndStoresNothing)
{
    open();
    EXPECT_EQ(rgb(page->ids.btn_signal0), (std::vector<int>{255, 140, 64}));
    EXPECT_EQ(rgb(page->ids.btn_highlight1), (std::vector<int>{0, 255, 255}));
    EXPECT_TRUE(page->ids.switch_color_coding->isChecked());
    EXPECT_TRUE(events.empty());
}

TEST_F(SetupPage, SwitchStoresAtOnce)
{
    open();
    // The switch starts on, so one click stores false. There is no Apply step: the preference and
    // the event follow at once, and the single-channel colour buttons stay usable.
    page->ids.switch_color_coding->click();
    EXPECT_EQ(scheme()["cv_use_dual_channel_colors"], false);
    EXPECT_EQ(events, std::vector<std::string>{"carrier_view_colors_changed"});
    EXPECT_TRUE(page->ids.btn_signal1->isEnabled());
}

TEST_F(SetupPage, PickedColours)
{
    open();
    page->on_color_select(QString("cv_signal2"), {1.0, 0.0, 0.0});
    EXPECT_TRUE(events.empty());
    // Colours are stored as fractions but shown in 8 bits: 0.5 * 255 = 127.5 appears as 128, while
    // the scheme keeps 0.5. Unlike the red pick before it, this one raises an event.
    page->on_color_select(QString("cv_signal2"), {0.0, 0.5, 0.0});
    EXPECT_EQ(rgb(page->ids.btn_signal2), (std::vector<int>{0, 128, 0}));
    EXPECT_EQ(scheme()["cv_signal2"], (Json{0.0, 0.5, 0.0}));
    EXPECT_EQ(events.size(), 1u);
    page->on_color("cv_signal2");
    EXPECT_EQ(host.front()->title(), "Color Picker");
    // Cancelling the picker must neither store nor report, so the count stays at one.
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(SetupPage, DefaultOfARowAndAThresholdChangedElsewhere)
{
    open();
    auto s = scheme();
    // Changed after the page was opened, so the page must not write back a scheme it read earlier.
    s["threshold"] = 44;
    preferences::set_pref("gui", "carrier_view_color_scheme", s);
    // One press resets both colours of the row, signal and highlight, yet sends a single event.
    page->ids.btn_default1->click();
    EXPECT_EQ(scheme()["cv_signal1"], constants::carrier_view_color_scheme["cv_signal1"]);
    EXPECT_EQ(scheme()["cv_highlight1"], constants::carrier_view_color_scheme["cv_highlight1"]);
    EXPECT_EQ(scheme()["threshold"], 44);
    EXPECT_EQ(events, std::vector<std::string>{"carrier_view_colors_changed"});
    // The page writes these keys alone. Contrast and threshold are left out because the popup
    // edits them, and adding them here would let the two overwrite each other.
    EXPECT_EQ(DialogSetupCarrierView::_edited_keys(),
              (std::vector<std::string>{"cv_use_dual_channel_colors", "cv_signal0", "cv_highlight0", "cv_signal1",
                                        "cv_highlight1", "cv_signal2", "cv_highlight2"}));
}

}  // namespace
