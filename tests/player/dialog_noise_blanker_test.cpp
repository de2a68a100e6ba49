// The noise blanker popup: its texts, what it shows and applies, and its
// report label; offscreen.
#include "player/dialog_noise_blanker.h"

#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

namespace {

namespace dnb = dialog_noise_blanker;
namespace nb = noise_blanker;

TEST(NoiseBlankerDialogTexts, ValuesAndReports)
{
    // The decibels in brackets fall from 30 to 10 as the sensitivity rises from 0 to 1, that is 30
    // - 20 * value: 0.37 gives 22.6, shown as 23. Halves go to the even number, so 12.5 % reads 12
    // %.
    const std::pair<std::pair<const char*, double>, const char*> values[] = {
        {{"sensitivity", 0.5}, "50 % (20 dB)"}, {{"sensitivity", 0}, "0 % (30 dB)"},
        {{"sensitivity", 1}, "100 % (10 dB)"},  {{"sensitivity", 0.37}, "37 % (23 dB)"},
        {{"guard_ms", 0.1}, "0.10 ms"},         {{"max_width_ms", 3}, "3.0 ms"},
        {{"max_blanked_pct", 14.6}, "15 %"},    {{"max_blanked_pct", 12.5}, "12 %"},
    };
    for (const auto& [kv, text] : values)
        EXPECT_EQ(dnb::format_value(kv.first, kv.second), text) << kv.first << " " << kv.second;
    // The third number adds the "limited" part whenever it is above zero. The test is made on the
    // unrounded number, so 0.4 still adds it and then reads "+0 dB".
    const std::pair<dnb::Report, const char*> reports[] = {
        {std::nullopt, "-"},
        {nb::Report{12.34, 0.56, 0}, "12.3 events/s, 0.6 % blanked"},
        {nb::Report{40, 7.3, 6.0}, "40.0 events/s, 7.3 % blanked, limited +6 dB"},
        {nb::Report{2, 0.1, 0.4}, "2.0 events/s, 0.1 % blanked, limited +0 dB"},
    };
    for (const auto& [report, text] : reports)
        EXPECT_EQ(dnb::format_report(report), text);
}

class NoiseBlankerDialog : public testing::Test {
protected:
    void TearDown() override
    {
        dnb::close();
        // Delivers the deferred deletions of the closed dialog while the host window, a fixture
        // member, is still there.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    dnb::DialogNoiseBlanker* open(const std::string& group, const nb::SettingsAll& all)
    {
        // The whole set for all groups is sent on each change, so the tests pick the group they
        // are interested in from the last message.
        dnb::show_dialog(group, all, [this](const nb::SettingsAll& s) { sent.push_back(s); });
        return static_cast<dnb::DialogNoiseBlanker*>(dnb::popup()->content());
    }
    HostWindow host;
    std::vector<nb::SettingsAll> sent;
};

TEST_F(NoiseBlankerDialog, OpensOnTheGroupWithoutApplying)
{
    dnb::show_report(nb::Report{1, 2, 0});  // a report before the dialog opened
    auto* d = open("NFM", nb::load_all(nullptr));
    EXPECT_EQ(dnb::popup()->title(), "Noise Blanker");
    EXPECT_EQ(d->label_group->text(), "Settings for narrowband FM");
    EXPECT_FALSE(d->switch_enabled->isChecked());
    // A switched-off group shows "off" in place of any report, including the one given before the
    // dialog opened.
    EXPECT_EQ(d->label_report->text(), "off");
    EXPECT_FALSE(d->parameter_rows.at("sensitivity").row->isEnabled());
    EXPECT_FALSE(d->row_fill->isEnabled());
    EXPECT_TRUE(d->fill_buttons.at("interpolate")->isChecked());
    EXPECT_EQ(d->parameter_rows.at("guard_ms").label_value->text(), "0.10 ms");
    EXPECT_TRUE(sent.empty());
    // Opening the dialog does not clear the report held outside it.
    EXPECT_TRUE(dnb::current_report);  // kept
    EXPECT_EQ(d->get_ostrela_help(), "noise_blanker.html");
}

TEST_F(NoiseBlankerDialog, EveryChangeIsAppliedAtOnce)
{
    auto* d = open("AM", nb::load_all(nullptr));
    // This group starts switched on, so the label waits for a report with "-".
    EXPECT_EQ(d->label_report->text(), "-");
    dnb::show_report(nb::Report{12.34, 0.56, 0});
    EXPECT_EQ(d->label_report->text(), "12.3 events/s, 0.6 % blanked");
    d->parameter_rows.at("sensitivity").slider->setValue(70);
    ASSERT_EQ(sent.size(), 1u);
    // The slider counts whole percent and the setting is a fraction, 70 becoming 0.7, hence the
    // comparison with a tolerance.
    EXPECT_NEAR(sent.back().at("AM")["sensitivity"].get<double>(), 0.7, 1e-12);
    EXPECT_EQ(d->parameter_rows.at("sensitivity").label_value->text(), "70 % (16 dB)");
    // the fill button that is down stays down and applies again
    d->fill_buttons.at("interpolate")->click();
    EXPECT_TRUE(d->fill_buttons.at("interpolate")->isChecked());
    // The click changes no setting but still counts as an application, so the list grows from 1 to
    // 2.
    EXPECT_EQ(sent.size(), 2u);
    d->fill_buttons.at("zero")->click();
    EXPECT_EQ(sent.back().at("AM")["fill"], "zero");
    d->switch_enabled->setChecked(false);
    EXPECT_EQ(d->label_report->text(), "off");
    EXPECT_FALSE(d->parameter_rows.at("guard_ms").row->isEnabled());
    EXPECT_FALSE(sent.back().at("AM")["enabled"].get<bool>());
    // A report can still arrive after switching off and must not overwrite "off".
    dnb::show_report(nb::Report{5, 1, 0});
    EXPECT_EQ(d->label_report->text(), "off");
    d->switch_enabled->setChecked(true);
    EXPECT_EQ(d->label_report->text(), "off");  // until the next report
    d->on_default();
    // Default also undoes the "zero" fill chosen above, as the whole group is compared.
    EXPECT_EQ(sent.back().at("AM"), nb::defaults("AM"));
}

TEST_F(NoiseBlankerDialog, FollowsThePlayerWithoutApplying)
{
    auto* d = open("AM", nb::load_all(nullptr));
    dnb::show_report(nb::Report{3, 1, 0});
    auto all = nb::load_all(nullptr);
    all["AM"]["sensitivity"] = 0.25;
    dnb::settings_changed(all, "AM");
    EXPECT_EQ(d->parameter_rows.at("sensitivity").slider->value(), 25);
    // Figures measured for this group still apply when just a setting changed.
    EXPECT_EQ(d->label_report->text(), "3.0 events/s, 1.0 % blanked");  // same group: kept
    all["WFM"]["enabled"] = true;
    dnb::settings_changed(all, "WFM");
    EXPECT_EQ(d->label_group->text(), "Settings for wideband FM (broadcast)");
    // Another group was not measured yet, so the figures of AM are removed from the label.
    EXPECT_EQ(d->label_report->text(), "-");
    EXPECT_TRUE(sent.empty());
    // a second dialog replaces the first; Escape closes it
    open("SSB", all);
    EXPECT_EQ(host.host->popups().size(), 1u);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the host window, not the popup, so this also covers the window passing
    // Escape on to its front popup.
    QApplication::sendEvent(&host.window, &escape);
    EXPECT_EQ(dnb::popup(), nullptr);
    dnb::settings_changed(all, "AM");  // nothing open: nothing happens
    EXPECT_EQ(dnb::popup(), nullptr);
}

TEST(NoiseBlankerDialogWindow, ThePopupNeverExceedsItsWindow)
{
    HostWindow small({400, 300});
    // No callback is needed, since this test changes nothing in the dialog.
    dnb::show_dialog("AM", nb::load_all(nullptr), nullptr);
    // Lets pending layout and resize events run, so the geometry read next is the final one.
    QApplication::processEvents();
    const QRect inside = dnb::popup()->geometry();
    EXPECT_LE(inside.width(), 400);
    EXPECT_LE(inside.height(), 300);
    // There is no fixture here to close the popup, so it has to go before the local host window
    // does.
    dnb::close();
}

}  // namespace
