/*
 * Exercises the AGC popup from its value texts to what it stores and sends. The fixture opens the
 * dialog for a mode group with a callback that turns each message into settings for all groups and
 * collects them in a list. The tests then move controls and compare three places: the widgets, the
 * collected messages and the stored preferences. Each test starts from a dropped preference store
 * in its own home directory, so the defaults apply until a test stores something.
 */
#include "player/dialog_agc.h"

#include "base/preferences.h"
#include "temp_dir.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>

namespace {

class AgcDialog : public testing::Test {
protected:
    void SetUp() override
    {
        // The members are built before SetUp runs, so HOME already names the temporary directory
        // when the store is next used.
        preferences::detail::drop_store();
        dialog_agc::current_gain_db = 12.0;  // a report before the dialog opened
    }
    void TearDown() override
    {
        dialog_agc::close();
        preferences::detail::drop_store();
        // Qt destroys objects passed to deleteLater when their event is delivered. No event loop
        // runs here, so the events are sent by hand while the host window still exists.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    dialog_agc::DialogAgc* open(const std::string& group)
    {
        dialog_agc::show_dialog(group,
                                [this](const json_value::Json& s) { sent.push_back(audio_agc::load_all(s)); });
        // The cast is unchecked and relies on show_dialog having just made this dialog the popup's
        // content.
        return static_cast<dialog_agc::DialogAgc*>(dialog_agc::popup()->content());
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
    std::vector<audio_agc::SettingsAll> sent;
};

}  // namespace

TEST(AgcDialogTexts, ValuesGainAndGreyedRows)
{
    using dialog_agc::format_value;
    EXPECT_EQ(format_value("decay_s", 0.05), "0.05 s");
    EXPECT_EQ(format_value("decay_s", 5), "5.00 s");
    EXPECT_EQ(format_value("slope_db", 0), "0.0 dB/10dB");
    EXPECT_EQ(format_value("hang_ms", 2000), "2000 ms");
    EXPECT_EQ(format_value("manual_gain_db", -20), "-20 dB");
    // A value halfway between two whole numbers goes to the even one, so 2.5 gives 2.
    EXPECT_EQ(format_value("attack_ms", 2.5), "2 ms");
    EXPECT_EQ(format_value("max_gain_db", std::nullopt), "unlimited");
    // 120 reads the same as no limit at all, while 60 is shown as a number.
    EXPECT_EQ(format_value("max_gain_db", 120), "unlimited");
    EXPECT_EQ(format_value("max_gain_db", 60), "60 dB");
    EXPECT_EQ(dialog_agc::gain_text(std::nullopt), "Current gain: -");
    EXPECT_EQ(dialog_agc::gain_text(12.34), "Current gain: 12.3 dB");
    EXPECT_EQ(dialog_agc::gain_text(-7.0), "Current gain: -7.0 dB");
    EXPECT_TRUE(dialog_agc::parameter_disabled("manual_gain_db", true));
    EXPECT_FALSE(dialog_agc::parameter_disabled("attack_ms", true));
    EXPECT_TRUE(dialog_agc::parameter_disabled("slope_db", false));
    EXPECT_FALSE(dialog_agc::parameter_disabled("manual_gain_db", false));
}

TEST_F(AgcDialog, OpensOnTheStoredSettingsWithoutSendingAndWithoutAGain)
{
    auto* d = open("AM");
    EXPECT_EQ(d->label_group->text(), "Settings for AM, SAM, FSAM");
    // The 12.0 set in SetUp must not appear: the label waits for a report that arrives while the
    // dialog is open.
    EXPECT_EQ(d->label_gain->text(), "Current gain: -");
    EXPECT_TRUE(d->switch_enabled->isChecked());
    const auto& max_gain = d->parameter_rows.at("max_gain_db");
    EXPECT_EQ(max_gain.slider->value(), max_gain.slider->maximum());
    EXPECT_EQ(max_gain.label_value->text(), "unlimited");
    EXPECT_FALSE(d->parameter_rows.at("manual_gain_db").row->isEnabled());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dialog_agc::popup()->title(), "AGC");
    dialog_agc::show_gain(3.25);
    // 3.25 is exactly halfway in binary and rounds to the even digit, 3.2.
    EXPECT_EQ(d->label_gain->text(), "Current gain: 3.2 dB");
}

TEST_F(AgcDialog, SwitchingOffGreysTheAgcRowsStoresAndSendsAtOnce)
{
    auto* d = open("AM");
    d->switch_enabled->setChecked(false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].at("AM").enabled);
    // Just the value that differs from the defaults is stored, not the whole group.
    EXPECT_EQ(preferences::get_pref("player", "agc"), (json_value::Json{{"AM", {{"enabled", false}}}}));
    for (const char* key : {"attack_ms", "hang_ms", "decay_s", "max_gain_db", "slope_db"})
        EXPECT_FALSE(d->parameter_rows.at(key).row->isEnabled()) << key;
    EXPECT_TRUE(d->parameter_rows.at("manual_gain_db").row->isEnabled());
}

TEST_F(AgcDialog, EverySliderStepIsSentAndDefaultResetsOnlyTheShownGroup)
{
    // Stored for another group beforehand, to show that resetting AM leaves it alone.
    preferences::set_pref("player", "agc", json_value::Json{{"SSB", {{"attack_ms", 7}}}});
    auto* d = open("AM");
    auto* decay = d->parameter_rows.at("decay_s").slider;
    decay->setValue(decay->value() + 3);
    EXPECT_EQ(sent.size(), 1u);  // one value change, one send
    EXPECT_NEAR(sent.back().at("AM").decay_s, 2.15, 1e-9);
    EXPECT_EQ(d->parameter_rows.at("decay_s").label_value->text(), "2.15 s");
    d->on_default();
    EXPECT_EQ(sent.size(), 2u);  // showing the defaults sends nothing by itself
    EXPECT_EQ(sent.back().at("AM"), audio_agc::defaults("AM"));
    EXPECT_EQ(sent.back().at("SSB").attack_ms, 7);
    // Back at its defaults, AM has no entry left in the store.
    EXPECT_EQ(preferences::get_pref("player", "agc"), (json_value::Json{{"SSB", {{"attack_ms", 7}}}}));
}

TEST_F(AgcDialog, SettingsChangedReloadsWithoutSending)
{
    auto* d = open("AM");
    // Written past the dialog, which learns of it when settings_changed makes it read the store
    // again.
    preferences::set_pref("player", "agc", json_value::Json{{"AM", {{"enabled", false}}}});
    dialog_agc::settings_changed();
    EXPECT_FALSE(d->switch_enabled->isChecked());
    EXPECT_TRUE(sent.empty());
    dialog_agc::close();
    EXPECT_FALSE(dialog_agc::popup());
    dialog_agc::settings_changed();  // no dialog: nothing
}
