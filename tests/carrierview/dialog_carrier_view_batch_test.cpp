/*
 * Opens the batch generation dialog on a small medium-wave container and checks the feedback it
 * shows, the command it reports and what it stores in the preferences. Each test adjusts the
 * container or the stored preferences first, because the dialog is built from both when open()
 * runs. It then drives the widgets directly or through press(). The dialog's callback fills
 * commands and request, which the tests compare with the popup state and the remembered JSON
 * entry.
 */
#include "carrierview/dialog_carrier_view_batch.h"

#include "dialog_fixture.h"

#include <QLineEdit>

namespace {

using namespace std::chrono;
using dialog_carrier_view_batch::BatchConfig;
using dialog_carrier_view_batch::BatchRequest;
using dialog_carrier_view_batch::Json;
using dialog_carrier_view_batch::TimeRangeRecord;

// Days count within January 2024, so at(5, 18, 5) to at(6, 8, 0) is a range that crosses midnight.
data_container::DateTime at(int day, int h, int mi, int s = 0)
{
    return sys_days(year(2024) / 1 / day) + hours(h) + minutes(mi) + seconds(s);
}

struct BatchDialog : DialogFixture {
    void SetUp() override
    {
        DialogFixture::SetUp();
        container = mw_container(home_dir.path(), at(5, 18, 5), at(6, 8, 0));
    }
    // Shows the dialog and returns its content, owned by the popup. The result is null both when
    // no popup is open and when the front popup holds something else, so a null alone does not
    // tell a refusal from a message box.
    BatchConfig* open(const std::string& active = "analysis_9k", std::optional<TimeRangeRecord> marks = std::nullopt)
    {
        dialog_carrier_view_batch::show_dialog(*container, active, marks,
                                               [this](const std::string& c, const std::optional<BatchRequest>& d) {
                                                   commands.push_back(c);
                                                   request = d;
                                               });
        return host.front() ? dynamic_cast<BatchConfig*>(host.front()->content()) : nullptr;
    }

    std::unique_ptr<data_container::DataContainer> container;
    std::vector<std::string> commands;
    std::optional<BatchRequest> request;
};

TEST_F(BatchDialog, FirstUseOfAMethod)
{
    auto* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(host.front()->title(), "Carrier view batch generation");
    // The key joins the base grids by name and leaves out the two _cc entries of the container.
    // "analysis_10k" comes first because the names are in text order, not in the order of the
    // buttons.
    EXPECT_EQ(dialog->method_key(), "analysis_10k+analysis_9k");
    EXPECT_EQ(dialog->edit_channels()->text(), "");
    EXPECT_EQ(dialog->feedback(), "[color=a0a0a0]No channels entered.[/color]");
    ASSERT_EQ(dialog->analysis_buttons().size(), 2u);
    EXPECT_EQ(dialog->analysis_buttons()[0]->text(), "9 kHz Channels");
    EXPECT_EQ(dialog->analysis_buttons()[1]->text(), "10 kHz Channels");
    EXPECT_TRUE(dialog->analysis_buttons()[0]->isChecked());
    // 170 includes the row of analysis buttons; with a single grid the same column is 102 high, 68
    // less.
    EXPECT_EQ(carrier_view_settings_view::column_height(dialog->channel_space()), 170);
    const int settings = carrier_view_settings_view::column_height(dialog->settings()->column());
    EXPECT_EQ(host.front()->popup_size(), QSize(640, 70 + 10 + 170 + settings + 35));
    EXPECT_EQ(dialog->settings()->model().time_text(carrier_view_settings_widget::CarrierViewSettings::TimeRow::START),
              "18:05");
}

TEST_F(BatchDialog, OneGridHasNoAnalysisSection)
{
    // Two list entries, but both belong to the 9 kHz grid, so there is nothing to choose between.
    container->analysis_list = {"analysis_9k", "analysis_9k_cc"};
    auto* dialog = open("analysis_9k_cc");
    EXPECT_TRUE(dialog->analysis_buttons().empty());
    EXPECT_EQ(carrier_view_settings_view::column_height(dialog->channel_space()), 102);
    EXPECT_EQ(dialog->analysis_name(), "analysis_9k");
    EXPECT_EQ(dialog->method_key(), "analysis_9k");
}

TEST_F(BatchDialog, StrongestCarrierGridOpensItsBase)
{
    auto* dialog = open("analysis_10k_cc");
    EXPECT_EQ(dialog->analysis_name(), "analysis_10k");
    EXPECT_TRUE(dialog->analysis_buttons()[1]->isChecked());
}

TEST_F(BatchDialog, FeedbackFollowsTheFieldAndTheRaster)
{
    // The hidden channel tells a range from an explicit entry: 531-567 covers 531, 540, 549, 558
    // and 567 and drops 549, while "531, 549, 1440" keeps it because it was typed by itself. The
    // last case has brackets and an ampersand, which must be escaped or they would be read as
    // markup in the coloured feedback.
    container->analysis_9k.hidden_channels_khz = {549};
    auto* dialog = open();
    const std::pair<const char*, const char*> cases[] = {
        {"531", "1 channel: 531"},
        {"531, 549, 1440", "3 channels: 531, 549, 1440"},
        {"531-567", "4 channels (1 hidden left out): 531, 540, 558, 567"},
        {"[x]&", "[color=ff7070]\"&bl;x&br;&amp;\" is not a frequency.[/color]"},
    };
    for (const auto& [typed, feedback] : cases) {
        dialog->edit_channels()->setText(typed);
        EXPECT_EQ(dialog->feedback(), feedback);
    }
    dialog->edit_channels()->setText("531");
    // The text stays and is judged again on the new raster: 531 is a 9 kHz channel but no multiple
    // of 10.
    dialog->analysis_buttons()[1]->click();
    EXPECT_EQ(dialog->feedback(), "[color=ff7070]531 kHz is not a channel of this analysis.[/color]");
    // A second click on the chosen button must not uncheck it, or no analysis would be selected.
    dialog->analysis_buttons()[1]->click();
    EXPECT_TRUE(dialog->analysis_buttons()[1]->isChecked());
    dialog->analysis_buttons()[0]->click();
    EXPECT_EQ(dialog->feedback(), "1 channel: 531");
}

TEST_F(BatchDialog, GenerateWithABadListStays)
{
    open();
    ASSERT_TRUE(press("Generate in Background"));
    EXPECT_EQ(front_box(), "Channel Selection: No channels given.");
    // The message box replaces the report: the callback has not run and nothing is remembered for
    // the bad list.
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_batch_parameters"), Json::object());
}

TEST_F(BatchDialog, GenerateRemembersPerMethod)
{
    auto* dialog = open();
    dialog->edit_channels()->setText("531, 549-567");
    ASSERT_TRUE(press("Generate in Background"));
    ASSERT_EQ(commands, std::vector<std::string>{"GENERATE"});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->analysis_name, "analysis_9k");
    // The range 549-567 is expanded on the 9 kHz raster to 549, 558 and 567, while the preferences
    // keep the text as typed.
    EXPECT_EQ(request->frequencies_khz, (std::vector<Json>{531, 549, 558, 567}));
    EXPECT_EQ(request->time_range, (TimeRangeRecord{at(5, 18, 5), at(6, 8, 0)}));
    EXPECT_EQ(host.front(), nullptr);
    const Json remembered = preferences::get_pref("gui", "carrier_view_batch_parameters");
    const Json entry = remembered.at("analysis_10k+analysis_9k");
    // The times are stored as null here although the request carries the full range, since they
    // were left as the dialog opened them. Comparing the dumps also tells 60 from 60.0, which
    // would be equal as JSON numbers.
    EXPECT_EQ(entry.dump(), Json({{"resolution_hz", 1},
                                  {"resolution_seconds", 60},
                                  {"bandwidth_hz", 800},
                                  {"iq_channel_selection", "ab"},
                                  {"diversity_data", false},
                                  {"analysis_name", "analysis_9k"},
                                  {"channels", "531, 549-567"},
                                  {"time_begin", nullptr},
                                  {"time_end", nullptr}})
                                .dump());

    // Another method keeps its own entry; the next dialog of the first
    // method starts from what it remembered.
    container->analysis_list = {"analysis_5k"};
    dialog = open("analysis_5k");
    EXPECT_EQ(dialog->edit_channels()->text(), "");
    close_all();
    container->analysis_list = {"analysis_9k", "analysis_10k"};
    // The list is now shorter and lacks the _cc entries, yet gives the same method key. The
    // remembered 9 kHz grid wins over the 10 kHz grid passed as active.
    dialog = open("analysis_10k");
    EXPECT_EQ(dialog->analysis_name(), "analysis_9k");
    EXPECT_EQ(dialog->edit_channels()->text(), "531, 549-567");
}

TEST_F(BatchDialog, RememberedClockTimesAndMarks)
{
    // The entry is deliberately incomplete, so settings missing from it must not stop the dialog
    // from opening. The times are bare clock times: in this recording 22:00 falls on the 5th and
    // 02:00 on the 6th.
    Json remembered = {{"analysis_10k+analysis_9k",
                        {{"analysis_name", "analysis_fm"}, {"channels", "1440"}, {"time_begin", "22:00"},
                         {"time_end", "02:00"}, {"resolution_seconds", 10}}}};
    preferences::set_pref("gui", "carrier_view_batch_parameters", remembered);
    auto* dialog = open("analysis_10k");
    EXPECT_EQ(dialog->analysis_name(), "analysis_10k");  // the remembered grid is not in this analysis
    using Row = carrier_view_settings_widget::CarrierViewSettings::TimeRow;
    EXPECT_EQ(dialog->settings()->model().time_text(Row::START), "22:00");
    EXPECT_EQ(dialog->settings()->model().time_text(Row::END), "02:00");
    EXPECT_EQ(dialog->settings()->get_parameters()["resolution_seconds"], 10);
    close_all();

    // Marks passed by the caller take precedence over the remembered 22:00 and 02:00.
    dialog = open("analysis_9k", TimeRangeRecord{at(5, 19, 0), at(5, 21, 0)});
    EXPECT_EQ(dialog->settings()->model().time_text(Row::START), "19:00");
    EXPECT_EQ(dialog->settings()->model().time_text(Row::END), "21:00");
}

TEST_F(BatchDialog, EscapeCancels)
{
    auto* dialog = open();
    dialog->edit_channels()->setText("531");
    dialog->ostrela_close_request();
    EXPECT_EQ(commands, std::vector<std::string>{"CANCEL"});
    EXPECT_EQ(host.front(), nullptr);
    // Text typed before cancelling is dropped, not remembered.
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_batch_parameters"), Json::object());
}

TEST_F(BatchDialog, NoGridIsRefused)
{
    // With no analysis to offer, the caller still gets a CANCEL, so it is not left waiting for an
    // answer.
    container->analysis_list = {};
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(commands, std::vector<std::string>{"CANCEL"});
}

}  // namespace
