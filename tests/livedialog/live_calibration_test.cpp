// The SDR Calibration page: the fields a method reads, what is written back,
// and a calibration preset locking the page.
#include "live_dialog_fixture.h"

#include "livedialog/dialog_live_calibration.h"
#include "devices/calibration_presets.h"

#include <QLineEdit>

namespace {

namespace dlc = dialog_live_calibration;

// Numbers are compared as the exact text a user would see, so a lost digit or an added ".0" fails
// the test.
TEST(CalibrationText, ValuesAreShownInFull)
{
    // The double 460000.0 reads like an integer, negative zero drops its sign and text loses its
    // outer blanks. 1.0000123 needs eight significant digits; the usual six would show 1.00001 and
    // hide the deviation.
    const std::pair<json_value::Json, const char*> cases[] = {
        {460000.0, "460000"}, {1046880, "1046880"}, {1.0000123, "1.0000123"}, {-0.25, "-0.25"},
        {1.5e-05, "1.5e-05"}, {-0.0, "0"},          {" 12x ", "12x"},         {nullptr, ""}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(dlc::format_value(value), text) << value.dump();
}

// Checks the page through its five fields in a fixed order: 0 and 1 are the reference frequencies,
// 2 the SDR clock deviation, 3 the absolute manual deviation.
class CalibrationPage : public LiveDialogTest {
protected:
    dlc::PanelLiveCalibration* page() const { return dialog()->findChild<dlc::PanelLiveCalibration*>(); }
    // "text" of each field, "-" for a field out of use
    std::vector<std::string> shown() const
    {
        // The "-" prefix marks a disabled field, so "-531000" is a locked 531000. A negative value
        // in an enabled field would look the same, which is why the tests use none.
        std::vector<std::string> out;
        for (auto* f : page()->fields)
            out.push_back(f->isEnabled() ? f->text().toStdString() : "-" + f->text().toStdString());
        return out;
    }
    void press(const char* method) { page()->method_group->button(method)->click(); }
};

// Follows one edit through a change of method and then through leaving the page, which is when the
// settings are read back.
TEST_F(CalibrationPage, AMethodReadsItsFieldsAndKeepsTheOthersStored)
{
    store("PERSEUS", {{"calibration_method", "Known_2"},
                      {"calibration_reference1_hz", 531000},
                      {"calibration_reference2_hz", 1602000},
                      {"calibration_manual_deviation_absolute", 3.5}});
    open();
    show_page("SDR Calibration");
    EXPECT_EQ(shown(), (std::vector<std::string>{"531000", "1602000", "-", "-", "-"}));
    // Typed but not yet stored; pressing another method next must not lose it, although the field
    // then goes out of use.
    page()->fields[0]->setText("549000");
    press("Manual");
    EXPECT_EQ(shown(), (std::vector<std::string>{"-", "-", "-", "3.5", "0"}));
    page()->fields[3]->setText(" 12,5 ");
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("calibration_method"), "Manual");
    EXPECT_EQ(dialog()->get_setting("calibration_reference1_hz"), 549000.0);  // typed before the switch
    EXPECT_EQ(dialog()->get_setting("calibration_reference2_hz"), 1602000);   // out of use: kept
    // The blanks go but the comma stays: the entry is kept as text, while 549000 above came back
    // as a number.
    EXPECT_EQ(dialog()->get_setting("calibration_manual_deviation_absolute"), "12,5");
    EXPECT_EQ(value("Method"), "Manual");
    EXPECT_EQ(value("Deviation Abs"), "12,5 Hz");
}

TEST_F(CalibrationPage, APresetLocksThePageUntilCleared)
{
    // The stored name has outer blanks on purpose; the page shows it trimmed.
    store("PERSEUS", {{"calibration_method", "Known_1_abs"},
                      {"calibration_reference1_hz", 531000},
                      {"calibration_preset_name", " Europe MW "}});
    open();
    show_page("SDR Calibration");
    EXPECT_EQ(page()->ti_preset->text(), "Europe MW");
    // The value stays readable while locked, and the method buttons are disabled with it.
    EXPECT_EQ(shown(), (std::vector<std::string>{"-531000", "-", "-", "-", "-"}));
    EXPECT_FALSE(page()->method_group->button("OFF")->isEnabled());
    // Clearing drops the preset but keeps its method and values, so the first field returns
    // enabled with 531000.
    page()->on_preset_clear();
    EXPECT_EQ(page()->ti_preset->text(), dlc::PRESET_UNSET);
    EXPECT_EQ(shown(), (std::vector<std::string>{"531000", "-", "-", "-", "-"}));
    EXPECT_TRUE(page()->method_group->button("OFF")->isEnabled());
}

TEST_F(CalibrationPage, APresetPickedInTheManagerFillsThePage)
{
    // The page is handed just a name later on, so the preset has to be saved before it can be
    // loaded.
    calibration_presets::Preset europe = calibration_presets::create_item();
    europe["name"] = "Europe MW";
    europe["calibration_method"] = "Known_1";
    europe["calibration_reference1_hz"] = 549000;
    europe["calibration_sdr_clock_deviation"] = 1.000002;
    calibration_presets::save({europe});
    open();
    show_page("SDR Calibration");
    page()->fields[0]->setText("1");  // typed before: the preset's value wins
    page()->on_preset_loaded("Europe MW");
    EXPECT_EQ(page()->ti_preset->text(), "Europe MW");
    EXPECT_TRUE(page()->method_group->button("Known_1")->isChecked());
    // All five fields are locked, and the preset's clock deviation has arrived in the third.
    EXPECT_EQ(shown(), (std::vector<std::string>{"-549000", "-", "-1.000002", "-", "-"}));
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("calibration_method"), "Known_1");
    EXPECT_EQ(dialog()->get_setting("calibration_reference1_hz"), 549000);
    EXPECT_EQ(dialog()->get_setting("calibration_preset_name"), "Europe MW");
}

}  // namespace
