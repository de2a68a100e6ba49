/*
 * Checks the option popups that edit one analysis method's entry in a JSON parameter tree. The
 * fixture registers the dialogs, takes a copy of the stored parameters and passes its address to
 * the popup, so a test can read from that copy what opening, a refused save, a good save or a
 * cancel has written. Opening alone can change the tree, as a value that is not offered is
 * replaced at once.
 */
#include "panels/import_option_popup.h"

#include "analysis/analysis_options.h"
#include "panels/import_dialogs.h"
#include "panels_fixture.h"

#include <QKeyEvent>
#include <QLineEdit>

using Value = json_value::Json;

namespace {

class OptionPopup : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        import_dialogs::register_option_dialogs();
        mapping = preferences::get_pref("import", "parameters");
    }
    import_option_popup::ImportOptionPopup* open(const std::string& method)
    {
        // The callback notes whether a popup was still in front when it ran, which tells closing
        // before the callback from closing after it.
        EXPECT_TRUE(analysis_options::show_dialog(method, &mapping, [this] {
            closed_open = host.front() != nullptr;
            ++closed;
        }));
        return host.front() ? dynamic_cast<import_option_popup::ImportOptionPopup*>(host.front()->content()) : nullptr;
    }
    void type(const char* entry, const char* text)
    {
        host.front()->content()->findChild<QLineEdit*>(entry)->setText(text);
    }

    Value mapping;
    int closed = 0;
    // Starts true so that the check for false fails if the callback never runs.
    bool closed_open = true;
};

} // namespace

TEST_F(OptionPopup, Mw10kFallsBackRefusesAndSaves)
{
    mapping["f10k"]["time_interval_ms"] = 7000;
    mapping["f10k"]["hidden_channels_10k_khz"] = {531, 540};
    mapping["f10k"]["off_channel_includes_khz"] = {1000.0, 1566.5};
    auto* p = open("f10k");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host.front()->title(), "MW 10kHz Channel Analysis Configuration");
    EXPECT_EQ(mapping["f10k"]["time_interval_ms"], 7500); // the fallback is written at once
    EXPECT_TRUE(p->buttons("time_interval_ms")[2]->isChecked());
    EXPECT_EQ(p->entry("hidden_channels_10k_khz")->text(), "531,540");
    EXPECT_EQ(p->entry("off_channel_includes_khz")->text(), "1000.0,1566.5");

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&host.window, &escape);
    ASSERT_NE(host.front(), nullptr) << "Escape leaves an option popup open";

    p->buttons("time_interval_ms")[3]->click();
    // Min 10 and Highlight 10 break the strict order, so this save writes nothing: the interval
    // keeps 7500 though another button is down.
    type("edit_contrast_min", "10");
    type("edit_contrast_hil", "10");
    type("edit_contrast_max", "30");
    type("edit_hide_channels", " 549, 531 ,, 531,");
    button("btn_save")->click();
    EXPECT_EQ(answer_message_box(),
              "Channel Analysis Configuration: Illegal input: Contrast must be Min < Highlight < Max.");
    EXPECT_EQ(mapping["f10k"]["time_interval_ms"], 7500);
    EXPECT_EQ(closed, 0);

    type("edit_contrast_hil", " 20 ");
    button("btn_save")->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(closed_open);
    EXPECT_EQ(mapping["f10k"]["time_interval_ms"], 5000);
    EXPECT_EQ(mapping["f10k"]["contrast_highlight_10k"], 20);
    // Blanks and empty items of the typed list are dropped and the numbers sorted, but the second
    // 531 stays.
    EXPECT_EQ(mapping["f10k"]["hidden_channels_10k_khz"], (Value{531, 531, 549}));
    EXPECT_EQ(mapping["f9k"]["time_interval_ms"], 5000); // shared within the band
}

TEST_F(OptionPopup, CancelKeepsTheRecordAndMembersDiffer)
{
    open("f5k");
    EXPECT_EQ(host.front()->title(), "SW 5kHz Channel Analysis Configuration");
    EXPECT_EQ(host.front()->content()->findChild<QLineEdit*>("edit_hide_channels"), nullptr);
    // Copied after opening, since opening may already write a fallback into the entry.
    const Value before = mapping["f5k"];
    host.front()->content()->findChildren<QPushButton*>().front()->click();
    button("btn_cancel")->click();
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_EQ(mapping["f5k"], before);
    EXPECT_EQ(closed, 0);

    mapping["fmwc"]["measurements_per_minute"] = 600;
    open("fmwc");
    EXPECT_EQ(host.front()->title(), "MW Carriers Channel Analysis Configuration");
    EXPECT_EQ(mapping["fmwc"]["measurements_per_minute"], 120);
    // A semicolon does not separate channels, so the whole text is taken as one number and
    // refused. The x below is wrong too, but the message names only this entry.
    type("edit_hide_channels_9k", "540;630");
    type("edit_contrast_max_10k", "x");
    button("btn_save")->click();
    EXPECT_EQ(answer_message_box(), "Channel Analysis Configuration: Illegal input: Input \"540;630\" in Hidden "
                                    "channels in 9kHz Analysis is not an integer value");
    // The refused save left the popup open; it must go before the next one is opened and looked up
    // as the front.
    button("btn_cancel")->click();

    open("foirt");
    EXPECT_EQ(host.front()->title(), "FM OIRT Channel Analysis Configuration");
    EXPECT_NE(host.front()->content()->findChild<QLineEdit*>("edit_contrast_min"), nullptr);
}
