/*
 * Checks the list from which a user opens a stored carrier view, stops a pending generation or
 * starts a batch. Views are grouped by frequency: a frequency with one view opens it, one with
 * several leads to a second popup. Pending tasks are listed after the views and ask for
 * confirmation before they are removed. The callback turns each command and its JSON argument into
 * one string in commands, so a test can compare the whole sequence. Storage has to be filled
 * before open() is called.
 */
#include "carrierview/dialog_carrier_view_selection.h"

#include "dialog_fixture.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using dialog_carrier_view_selection::Json;
using dialog_carrier_view_selection::PendingTask;

// Two IQ channels with just "a" selected make the button label end in "(Ch 1)".
Json entry(const Json& frequency, const char* end)
{
    return {{"norm_frequency_khz", frequency}, {"resolution_hz", 10},  {"resolution_seconds", 2},
            {"bandwidth_hz", 400},             {"time_begin", "2024-01-05 18:00:00.000000"},
            {"time_end", end},                 {"num_iq_channels", 2}, {"iq_channel_selection", "a"}};
}

struct SelectionDialog : DialogFixture {
    void open(std::vector<PendingTask> tasks = {}, bool carrierview_open = false, bool is_reopen = false)
    {
        dialog_carrier_view_selection::show_dialog(&storage, std::move(tasks),
                                                   carrierview_open, is_reopen,
                                                   [this](const std::string& c, const Json& d) {
                                                       // A null argument leaves the bare command. Others
                                                       // are added as JSON, so a view key appears in quotes
                                                       // (OPEN "k531") and a task id as a plain number
                                                       // (REMOVETASK 9).
                                                       commands.push_back(c + (d.is_null() ? "" : " " + d.dump()));
                                                   });
    }
    // Lists the buttons in the order of the widget tree. It needs an open popup, as the front one
    // is used without a check.
    std::vector<QString> button_texts() const
    {
        std::vector<QString> texts;
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            texts.push_back(b->text());
        return texts;
    }
    Json storage = Json::object();
    std::vector<std::string> commands;
};

TEST_F(SelectionDialog, ViewsListedByFrequency)
{
    storage["k1440a"] = entry(1440, "2024-01-06 06:30:00.000000");
    storage["k531"] = entry(531, "2024-01-05 20:00:00.000000");
    storage["k1440b"] = entry(1440, "2024-01-05 22:00:00.000000");
    storage["k6070"] = entry(6070, "2024-01-05 20:00:00.000000");
    open();
    ASSERT_NE(host.front(), nullptr);
    EXPECT_EQ(host.front()->title(), "Select existing carrier view");
    EXPECT_EQ(host.front()->popup_size(), QSize(960, 220));
    // Four views give three buttons, since 1440 occurs twice. The order is numeric; sorted as
    // text, 1440 would come before 531.
    EXPECT_EQ(button_texts(), (std::vector<QString>{"531", "1440", "6070", "Batch Generation...", "Close"}));
    ASSERT_TRUE(press("1440"));
    EXPECT_EQ(host.front()->title(), "Select existing carrier view for 1440 kHz");
    EXPECT_EQ(host.front()->popup_size(), QSize(600, 220));
    EXPECT_EQ(button_texts(), (std::vector<QString>{"Res: 10Hz/2s - BW: 400Hz - Time: 18:00...06:30 (Ch 1)",
                                                    "Res: 10Hz/2s - BW: 400Hz - Time: 18:00...22:00 (Ch 1)",
                                                    "Cancel"}));
    ASSERT_TRUE(press("Res: 10Hz/2s - BW: 400Hz - Time: 18:00...22:00 (Ch 1)"));
    EXPECT_EQ(commands, std::vector<std::string>{"OPEN \"k1440b\""});
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(SelectionDialog, OneViewOpensAtOnceAndCancelReturnsNowhere)
{
    storage["k531"] = entry(531, "2024-01-05 20:00:00.000000");
    storage["k1440a"] = entry(1440, "2024-01-06 06:30:00.000000");
    storage["k1440b"] = entry(1440, "2024-01-05 22:00:00.000000");
    open();
    ASSERT_TRUE(press("531"));
    EXPECT_EQ(commands, std::vector<std::string>{"OPEN \"k531\""});
    open();
    ASSERT_TRUE(press("1440"));
    ASSERT_TRUE(press("Cancel"));
    // Cancel in the second popup ends the whole selection and does not lead back to the list of
    // frequencies.
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(SelectionDialog, NothingToList)
{
    open();
    EXPECT_EQ(front_box(), "No carrier views found: Right-click on a frequency to generate a carrier view, or generate "
                           "the carrier views of several channels in one go.");
    ASSERT_TRUE(press("Batch Generation..."));
    // The answer to a message box is checked after the manual clock has moved on, which gives work
    // scheduled on that clock its turn.
    host.clock.advance(1);
    EXPECT_EQ(commands, std::vector<std::string>{"BATCH"});
    open();
    ASSERT_TRUE(press("Close"));
    host.clock.advance(1);
    EXPECT_EQ(commands.size(), 1u);
    // When the selection is merely reopened, an empty list shows nothing at all instead of the
    // message box.
    open({}, false, true);
    EXPECT_EQ(host.front(), nullptr);
    // An absent storage counts as one without views.
    dialog_carrier_view_selection::show_dialog(nullptr, {{1, "1080"}}, false, false, [](auto&&...) {});
    // The pending task is enough to get the normal list in place of the message about missing
    // views.
    EXPECT_EQ(host.front()->title(), "Select existing carrier view");
}

TEST_F(SelectionDialog, TasksAndTheOpenView)
{
    storage["k531"] = entry(531, "2024-01-05 20:00:00.000000");
    storage["k1440"] = entry(1440, "2024-01-05 20:00:00.000000");
    // The first task counts as the one in progress and the rest as queued. Their ids differ from
    // their positions, so the REMOVETASK check below shows that the id is reported.
    open({{7, "1080"}, {9, "531-1602 (12)"}}, true);
    EXPECT_EQ(host.front()->popup_size(), QSize(960, 80 + 35 * 6 + 35));
    EXPECT_EQ(button_texts(),
              (std::vector<QString>{"531", "1440", "1080 (in progress)", "531-1602 (12) (in queue)",
                                    "Close carrier view and go back to analysis", "Batch Generation...", "Close"}));
    ASSERT_TRUE(press("531-1602 (12) (in queue)"));
    EXPECT_EQ(front_box(), "Remove pending generation?: Stop carrier view generation for 531-1602 (12) kHz?");
    ASSERT_TRUE(press("Continue Generation"));
    host.clock.advance(1);
    // Declining sends no command and leaves the list open, so the same task can be pressed again.
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(host.front()->title(), "Select existing carrier view");
    ASSERT_TRUE(press("531-1602 (12) (in queue)"));
    ASSERT_TRUE(press("Stop Generation"));
    host.clock.advance(1);
    EXPECT_EQ(commands, std::vector<std::string>{"REMOVETASK 9"});
    EXPECT_EQ(host.front(), nullptr);

    open({{7, "1080"}}, true);
    ASSERT_TRUE(press("Close carrier view and go back to analysis"));
    // The earlier REMOVETASK is still in the vector, hence the look at the last element.
    EXPECT_EQ(commands.back(), "SHOWANALYSIS");
}

TEST_F(SelectionDialog, ManyTasksTakeTheShortForm)
{
    std::vector<PendingTask> tasks;
    // With this many tasks the long suffixes are dropped: the running one is marked with a star
    // and queued ones show their bare label.
    for (int i = 0; i < 300; ++i)
        tasks.push_back({static_cast<dialog_carrier_view_selection::TaskId>(i), std::to_string(531 + i)});
    open(tasks);
    const auto texts = button_texts();
    EXPECT_EQ(texts[0], "531 *");
    EXPECT_EQ(texts[1], "532");
}

TEST_F(SelectionDialog, ButtonsPerRow)
{
    // Integer division: 920 / 70 gives 13 buttons of the smallest width in a row.
    EXPECT_EQ(dialog_carrier_view_selection::_buttons_per_row({"1"}), 920 / 70);
    // A label wider than the row must still give 1, as a count of 0 would leave no place for the
    // button.
    EXPECT_EQ(dialog_carrier_view_selection::_buttons_per_row({QString(400, 'W')}), 1);
    QWidget widget;
    auto* box = new QVBoxLayout(&widget);
    std::vector<std::pair<QString, std::function<void()>>> buttons;
    for (int i = 0; i < 15; ++i)
        buttons.emplace_back(QString::number(i), [] {});
    // 15 buttons at 13 to a row make two rows. The second holds 2 buttons and 11 fillers, which
    // keep its buttons as wide as those above.
    EXPECT_EQ(dialog_carrier_view_selection::_add_button_grid(box, buttons), 2);
    // The last row is filled up to the same count.
    EXPECT_EQ(box->itemAt(1)->layout()->count(), 13);
}

TEST_F(SelectionDialog, EscapeClosesWithoutACommand)
{
    storage["k531"] = entry(531, "2024-01-05 20:00:00.000000");
    open();
    // The content is reached through its close interface. Unlike the batch and generation dialogs,
    // this one reports no CANCEL.
    dynamic_cast<gui::CloseRequestHandler*>(host.front()->content())->ostrela_close_request();
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(commands.empty());
}

}  // namespace
