// The Input page's rows and locks, and what a device or model switch keeps.
#include "live_dialog_fixture.h"

#include "livedialog/dialog_live_input.h"

namespace {

namespace dli = dialog_live_input;

// page() searches the open dialog at each call, so the tests keep no panel pointer across a page
// or device switch. row() works through page(), so the Input page has to be shown before a row is
// asked for.
class InputPage : public LiveDialogTest {
protected:
    dli::PanelLiveInput* page() const { return dialog()->findChild<dli::PanelLiveInput*>(); }
    const dli::PanelLiveInput::Row& row(const std::string& key) const
    {
        for (const auto& r : page()->rows())
            if (r.key == key)
                return r;
        // A key without a row ends the test here; there is no row whose reference could be
        // returned.
        throw std::out_of_range(key);
    }
};

TEST_F(InputPage, DuringASessionRowsTheReceiverCannotTakeAreLockedAndKeptAsStored)
{
    store("RSR200B", {{"input_channels", "CH9"}, {"data_width", "16-bit"}, {"auto_attenuation", "Disabled"}});
    open(true);
    show_page("Input");
    const std::pair<const char*, bool> locked[] = {
        {"input_channels", true}, {"data_width", true}, {"attenuation_ch1", false}, {"antenna_power_vhf", false},
        {"vhf_preamp", false},
        // automatic attenuation needs 24 bit, and the width cannot change under a session
        {"auto_attenuation", true}, {"auto_attenuation_correction_db", true}};
    for (const auto& [key, is_locked] : locked)
        EXPECT_EQ(row(key).locked, is_locked) << key;
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("input_channels"), "CH9");  // not one of the options: unchanged
    EXPECT_EQ(dialog()->get_setting("data_width"), "16-bit");
}

TEST_F(InputPage, AutomaticAttenuationAndDataWidthKeepInStep)
{
    store("RSR200B", {{"data_width", "16-bit"}, {"auto_attenuation", "Disabled"}});
    open();
    show_page("Input");
    // Starting from 16-bit and Disabled, each press moves the other row: choosing -12dB lifts the
    // width to 24-bit, and going back to 16-bit switches the attenuation to Disabled again.
    row("auto_attenuation").group->button("-12dB")->click();
    EXPECT_EQ(row("data_width").group->selected(), "24-bit");
    row("data_width").group->button("16-bit")->click();
    EXPECT_EQ(row("auto_attenuation").group->selected(), "Disabled");
    for (const auto& r : page()->rows())
        EXPECT_FALSE(r.locked) << r.key;
}

TEST_F(InputPage, ADeviceSwitchKeepsEachDevicesEditsAndCarriesTheRecordingSettings)
{
    store("PERSEUS", {{"attenuation", 0}});
    open();
    show_page("Input");
    // The last row is the attenuation slider; its 30 has to survive the switch to the other device
    // and back.
    page()->rows().back().slider->set_real_value(30);
    show_page("SDR Device");
    dialog()->set_device("FILE_MONITOR");
    tick();
    EXPECT_EQ(dialog()->device_key, "FILE_MONITOR");
    EXPECT_FALSE(page_button("Input")->isEnabled());
    EXPECT_FALSE(page_button("Recording")->isEnabled());
    // Set while FILE_MONITOR is selected and read back under PERSEUS: this setting belongs to the
    // recording, not to a device, and is stored under "recording".
    dialog()->set_setting("buffer_limit_gb", 7.0);
    dialog()->set_device("PERSEUS");
    tick();
    EXPECT_TRUE(page_button("Input")->isEnabled());
    EXPECT_EQ(dialog()->get_setting("attenuation"), 30);
    EXPECT_EQ(dialog()->get_setting("buffer_limit_gb"), 7.0);
    // Close stores the selected device alone
    dialog()->on_close();
    tick();
    EXPECT_EQ(preferences::get_pref("sdr", "device"), "PERSEUS");
    EXPECT_EQ(preferences::get_pref("sdr", "device_settings")["PERSEUS"]["attenuation"], 30);
    EXPECT_FALSE(preferences::get_pref("sdr", "device_settings").contains("FILE_MONITOR"));
    EXPECT_EQ(preferences::get_pref("sdr", "recording")["buffer_limit_gb"], 7.0);
}

}  // namespace
