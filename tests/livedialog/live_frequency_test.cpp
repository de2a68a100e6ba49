// The Frequency page: the band typed as centre and width or as its edges,
// what it writes back, and the options of the live analysis.
#include "live_dialog_fixture.h"

#include "analysis/analysis_options.h"
#include "livedialog/dialog_live_frequency.h"
#include "livedialog/dialog_live_overview.h"
#include "panels/import_dialogs.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

namespace dlf = dialog_live_frequency;

TEST(FrequencyText, FrequenciesAndWidthsAreWrittenAsRecorded)
{
    const std::pair<double, const char*> mhz[] = {
        {14, "14"}, {100, "100"}, {14.1234567, "14.123457"}, {0.45, "0.45"}, {-1.5, "-1.5"}, {-0.0000001, "0"}};
    for (const auto& [v, text] : mhz)
        EXPECT_EQ(dlf::mhz(v), text) << v;
    const std::pair<double, double> widths[] = {{2.43, 2.4}, {2.25, 2.2}, {2.35, 2.4}, {2.45, 2.5}};
    for (const auto& [typed, recorded] : widths)
        EXPECT_EQ(dlf::recorded_bandwidth(typed), recorded) << typed;
    const std::pair<const char*, json_value::Json> typed[] = {
        {" 14. ", 14.0}, {".5", 0.5}, {"1e3", 1000.0}, {"14,5", "14,5"}, {"1.2.3", "1.2.3"},
        {"1e", "1e"},    {"0x10", "0x10"}, {" inf ", "inf"}, {"NaN", "NaN"}};
    for (const auto& [text, value] : typed)
        EXPECT_EQ(dlf::number_value(text), value) << text;
}

class FrequencyPage : public LiveDialogTest {
protected:
    dlf::PanelLiveFrequency* page() const { return dialog()->findChild<dlf::PanelLiveFrequency*>(); }
    std::string edges() const
    {
        return page()->ti_start_frequency->text().toStdString() + " .. " +
               page()->ti_end_frequency->text().toStdString();
    }
};

TEST_F(FrequencyPage, AnEdgeTypedMovesCentreWidthAndTheOtherEdge)
{
    struct Case {
        const char* device;
        json_value::Json stored;
        const char* edges_shown;
        bool start;
        const char* typed;
        const char* centre;
        const char* edges_after;
    };
    const Case cases[] = {
        // buttons: the width goes up to the next rate the Perseus has
        {"PERSEUS", {{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0}}, "0 .. 2", true, "0.5", "1.3", "0.5 .. 2.1"},
        // a typed width goes up to the next tenth
        {"RSR200B", {{"center_frequency_mhz", 7.0}, {"bandwidth_mhz", 2.0}}, "6 .. 8", false, "9.25", "7.6", "5.95 .. 9.25"},
        // an end below the start is no band: the narrowest width
        {"RSR200B", {{"center_frequency_mhz", 7.0}, {"bandwidth_mhz", 2.0}}, "6 .. 8", false, "5", "4.45", "3.9 .. 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + std::string(" ") + c.typed);
        store(c.device, c.stored);
        open();
        show_page("Frequency");
        EXPECT_EQ(edges(), c.edges_shown);
        (c.start ? page()->ti_start_frequency : page()->ti_end_frequency)->setText(c.typed);
        EXPECT_EQ(page()->ti_center_frequency->text(), c.centre);
        EXPECT_EQ(edges(), c.edges_after);
        dialog_live_settings::LiveSettingsDialog::dismiss_dialog(dialog_live_settings::LiveSettingsDialog::kind());
        QApplication::processEvents();
    }
}

TEST_F(FrequencyPage, WriteBackKeepsATypoSoTheStartCheckNamesIt)
{
    store("RSR200B", {{"center_frequency_mhz", 7.0}, {"bandwidth_mhz", 2.0}});
    open();
    show_page("Frequency");
    page()->ti_center_frequency->setText("inf");
    page()->ti_bandwidth->setText("2.43");
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("center_frequency_mhz"), "inf");
    EXPECT_EQ(dialog()->get_setting("bandwidth_mhz"), 2.4);
    EXPECT_EQ(value("status"), "Center Frequency is not a number.");
}

}  // namespace

namespace {

class FrequencyPageOptions : public FrequencyPage {
protected:
    FrequencyPageOptions() { import_dialogs::register_option_dialogs(); }
};

}  // namespace

TEST_F(FrequencyPageOptions, ShowOptionsOpensTheOptionsOfTheAnalysisDownAndTheyAreStoredForTheImportToo)
{
    store("PERSEUS", {{"analysis_type", ""}});
    open();
    show_page("Frequency");
    ASSERT_TRUE(page()->options_button);
    EXPECT_EQ(page()->options_button->text(), "Show Options");
    EXPECT_TRUE(page()->options_button->isEnabled());
    EXPECT_EQ(page()->options_button->parentWidget()->findChild<QLabel*>()->text(), "Analysis Options:");

    // no analysis stored: the first one's options
    page()->options_button->click();
    tick();
    EXPECT_EQ(popup_title(), "MW 10kHz Channel Analysis Configuration");
    front_button("5s")->click();
    front_button("Save")->click();
    tick(1);
    EXPECT_EQ(popup_title(), "Live Listening / SDR Configuration");
    // the options every f10k analysis is made with, live or imported, and
    // the shared ones of its band
    EXPECT_EQ(analysis_options::get_options("f10k")["time_interval_ms"], 5000);
    EXPECT_EQ(analysis_options::get_options("f9k")["time_interval_ms"], 5000);

    // another analysis pressed: its own options
    page()->analysis_group->button("f5k")->click();
    page()->options_button->click();
    tick();
    EXPECT_EQ(popup_title(), "SW 5kHz Channel Analysis Configuration");
    front_button("Cancel")->click();
    tick(1);
    show_page("Overview");
    EXPECT_EQ(dialog()->get_setting("analysis_type"), "f5k");
    EXPECT_EQ(value("Analysis Options"), dialog_live_overview::analysis_options_text("f5k"));
}

TEST_F(FrequencyPageOptions, TheOptionsButtonIsGreyedForAnAnalysisNoOptionDialogServes)
{
    // a stored key the Perseus does not offer and no option dialog serves
    store("PERSEUS", {{"analysis_type", "f1k"}});
    open();
    show_page("Frequency");
    ASSERT_TRUE(page()->options_button);
    EXPECT_FALSE(page()->options_button->isEnabled());
    // an analysis pressed that has options brings the button back, and a
    // press opens that analysis's options
    page()->analysis_group->button("f9k")->click();
    EXPECT_TRUE(page()->options_button->isEnabled());
    page()->options_button->click();
    tick();
    EXPECT_EQ(popup_title(), "MW 9kHz Channel Analysis Configuration");
}
