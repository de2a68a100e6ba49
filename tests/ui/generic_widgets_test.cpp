/*
 * Checks the small shared widgets offscreen: the progress popup, the status bar, the switch and
 * the context menu. Most tests build a host window, act through clicks, direct calls or steps of
 * the manual clock, and then read back the text a user would see. The progress popups share one
 * current text that follows the open ones, so the order of opening and closing matters there. The
 * status bar is given just the window and writes into the child label named label_status_info,
 * which the tests create before the bar.
 */
#include "base/constants.h"
#include "ui/context_menu.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"
#include "ui/status_bar.h"

#include "artefacts.h"
#include "host_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

// ---- progress popup ------------------------------------------------------

TEST(ProgressPopup, CurrentTextFollowsTheLatestOpenPopup)
{
    // current_text() belongs to no single popup: it gives the text of the latest opened popup that
    // is still open, or an empty string when there is none.
    HostWindow w;
    EXPECT_EQ(progress_popup::current_text(), "");
    progress_popup::ProgressPopup a("loading a", {600, 200});
    progress_popup::ProgressPopup b("loading b", {600, 200});
    EXPECT_EQ(progress_popup::current_text(), "loading b");
    a.dismiss(); // out of order
    EXPECT_EQ(progress_popup::current_text(), "loading b");
    b.dismiss();
    b.dismiss(); // twice: nothing more
    EXPECT_EQ(progress_popup::current_text(), "");
    EXPECT_EQ(w.front(), nullptr);

    progress_popup::ProgressPopup c("c", {600, 200});
    {
        progress_popup::ProgressPopup d("d", {600, 200});
        // When d goes out of scope it closes itself, and the current text falls back to the older
        // c.
        EXPECT_EQ(progress_popup::current_text(), "d");
    } // gone with its owner
    c.set_text("c 50%");
    EXPECT_EQ(progress_popup::current_text(), "c 50%");
    // The live view's progress has the same set_text() but stays apart: it neither changes the
    // current text nor adds a popup to the host, where c remains the single one.
    progress_popup::LiveViewProgress live;
    live.set_text("live");
    EXPECT_EQ(progress_popup::current_text(), "c 50%");
    EXPECT_EQ(w.host->popups().size(), 1u);
}

TEST(ProgressPopup, CancelCallsTheCallbackAndLeavesThePopupOpen)
{
    HostWindow w;
    int cancels = 0;
    progress_popup::ProgressPopup plain("plain", {600, 200});
    // Without a callback there is nothing to cancel, so no button is made.
    EXPECT_EQ(plain.popup()->content()->findChild<QPushButton*>(), nullptr);
    progress_popup::ProgressPopup p("Import 10%", {600, 200}, [&] { ++cancels; }, "Import");
    EXPECT_EQ(w.front()->title(), "Import");
    EXPECT_FALSE(w.front()->auto_dismiss());
    auto* cancel = w.in_front<QPushButton>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The second click must count as well, since the popup neither closes nor disarms its button
    // after the first. Closing is left to the owner.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 2);
    // Escape must not close it either: p is still in front, with the plain popup opened before it.
    QTest::keyClick(cancel, Qt::Key_Escape);
    EXPECT_EQ(w.front(), p.popup());
    w.window.grab().save(artefact_path("progress_popup.png"));
}

// ---- status bar ----------------------------------------------------------

namespace {
// A host window with the plain label the status bar writes to. The label is a child of the window,
// which deletes it.
struct StatusWindow : HostWindow {
    StatusWindow()
    {
        label = new QLabel(&window);
        label->setObjectName("label_status_info");
    }
    QString line() const { return label->text(); }
    QLabel* label;
};
} // namespace

// Each task has one text under its name, and a call without a name uses the default task. A new
// text for a running task keeps its place, so "c" takes over the place of "a". An empty text ends
// the task, and when it begins again it goes to the end, as "d" does after "b".
TEST(StatusBar, TaskTextsJoinInTheOrderTheirTasksBegan)
{
    StatusWindow w;
    status_bar::StatusBar bar(&w.window);
    w.clock.advance(0.25);
    EXPECT_EQ(w.line(), "");
    bar.set_task_text("a");
    bar.set_task_text("b", "live_carrier_view");
    EXPECT_EQ(w.line(), "a   |   b");
    bar.set_task_text("c");
    EXPECT_EQ(w.line(), "c   |   b");
    bar.set_task_text();
    // Ending a task that never began changes nothing.
    bar.set_task_text("", "never_set");
    EXPECT_EQ(w.line(), "b");
    bar.set_task_text("d");
    EXPECT_EQ(w.line(), "b   |   d");
    EXPECT_EQ(bar.task_text(), "b   |   d");
}

// An info text covers the task texts for 2 s, or for 10 s when shown long. Task texts set
// meanwhile are kept and appear afterwards.
TEST(StatusBar, InfoTextShowsForItsPeriodThenTheTaskTextReturns)
{
    struct Case {
        bool show_long;
        double end;
    };
    for (const Case& c : {Case{false, 2.0}, Case{true, 10.0}}) {
        StatusWindow w;
        status_bar::StatusBar bar(&w.window);
        bar.set_task_text("task");
        w.clock.advance(0.1); // off the refresh grid
        bar.set_info_text("note", c.show_long);
        EXPECT_EQ(w.line(), "note");
        bar.set_task_text("task 2"); // hidden until the note ends
        w.clock.advance(c.end - 0.01);
        EXPECT_EQ(w.line(), "note");
        // Together with the step before, this reaches 0.25 s past the end of the period, because
        // the line changes at a refresh and not at the exact end.
        w.clock.advance(0.26);
        EXPECT_EQ(w.line(), "task 2") << c.end;
    }
}

TEST(StatusBar, ClearingAndReplacingInfoTexts)
{
    StatusWindow w;
    status_bar::StatusBar bar(&w.window);
    bar.set_task_text("task");
    bar.set_info_text("long", true);
    bar.set_info_text("short");
    // The short text replaced the long one together with its period, so the task text is back
    // after 2.25 s and not after 10 s.
    w.clock.advance(2.25);
    EXPECT_EQ(w.line(), "task");
    // An empty info text is still an info text and hides the task. To show the task again at once,
    // clear_info_text() is needed.
    bar.set_info_text(""); // blanks the line for its period
    EXPECT_EQ(w.line(), "");
    bar.clear_info_text();
    EXPECT_EQ(w.line(), "task");
    // The balance may be a name or a number. The phase gets one decimal and a numeric balance two,
    // so 12.34 shows as 12.3° and 0.5 as 0.50.
    bar.set_info_text_diversity(12.34, "A");
    EXPECT_EQ(w.line(), "Phase: 12.3°   Balance: A");
    bar.set_info_text_diversity(-5, 0.5);
    EXPECT_EQ(w.line(), "Phase: -5.0°   Balance: 0.50");
    bar.set_info_text_diversity(0, 1);
    EXPECT_EQ(w.line(), "Phase: 0.0°   Balance: 1.00");
}

// With a markup label the bar passes the text on as markup, so tags in a task text become
// formatting and are not shown literally.
TEST(StatusBar, MarkupLabelGetsTheTextAsMarkup)
{
    HostWindow w;
    auto* label = new gui::MarkupLabel({}, &w.window);
    label->setObjectName("label_status_info");
    status_bar::StatusBar bar(&w.window);
    bar.set_task_text("[b]bold[/b]");
    EXPECT_EQ(label->markup(), "[b]bold[/b]");
    EXPECT_TRUE(label->text().contains("<b>bold</b>"));
}

// ---- switch --------------------------------------------------------------

// The switch reads its state after every change: a click, a click its
// handler takes back, and a program's change with its signals blocked (as
// an owner sets it that must not hear of it again).
TEST(Switch, ItsTextFollowsItsStateHoweverItChanges)
{
    HostWindow w;
    auto* sw = new gui::Switch(&w.window);
    std::vector<bool> heard;
    bool refuse = false;
    QObject::connect(sw, &QPushButton::toggled, [&](bool on) {
        heard.push_back(on);
        // Taking the click back inside the handler fires toggled again before the first call has
        // returned, so one refused click is heard as true and then false.
        if (on && refuse)
            sw->setChecked(false);
    });
    EXPECT_EQ(sw->text(), "OFF");
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_EQ(sw->text(), "ON");
    {
        // No toggled signal gets out here, so a text updated from that signal would stay on "ON".
        const QSignalBlocker quiet(sw);
        sw->setChecked(false);
    }
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(sw->text(), "OFF");
    refuse = true;
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(sw->text(), "OFF");
    {
        const QSignalBlocker quiet(sw);
        sw->setChecked(true);
    }
    EXPECT_EQ(sw->text(), "ON");
    // The first click gives true, the refused one true and false. Both changes made under the
    // blocker are missing, and so the last one was not refused although refuse was still set.
    EXPECT_EQ(heard, (std::vector<bool>{true, true, false}));
}

// ---- context menu --------------------------------------------------------

TEST(ContextMenu, EntryTextsFollowTheTwoFlags)
{
    // The flags change the wording of two entries, showing or hiding the channel and marking the
    // time. The loop below makes sure that the other eight texts stay the same.
    const auto plain = context_menu::entry_texts();
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain.at(constants::ContextAction::SHOW_HIDE), "Hide channel");
    EXPECT_EQ(plain.at(constants::ContextAction::MARK_TIME), "Mark start time");
    const auto flagged = context_menu::entry_texts(true, true);
    EXPECT_EQ(flagged.at(constants::ContextAction::SHOW_HIDE), "Show channel");
    EXPECT_EQ(flagged.at(constants::ContextAction::MARK_TIME), "Mark end time");
    for (const auto& [action, text] : plain)
        if (action != constants::ContextAction::SHOW_HIDE && action != constants::ContextAction::MARK_TIME) {
            EXPECT_EQ(flagged.at(action), text);
        }
}

TEST(ContextMenu, EntriesInOrderWithHeightAndPresses)
{
    HostWindow w;
    std::vector<std::string> pressed;
    // The offered actions keep their order and a repeated one gets a second button. Play / Pause
    // is put before them and Dismiss after them without being offered.
    const std::vector<std::string_view> offered{constants::ContextAction::CARRIER_VIEW, constants::ContextAction::MARK_TIME,
                                                constants::ContextAction::TOGGLE_BOOKMARK, constants::ContextAction::SHOW_HIDE,
                                                constants::ContextAction::MARK_TIME};
    auto* menu = new context_menu::ContextMenu([&](std::string_view a) { pressed.emplace_back(a); }, offered,
                                               context_menu::entry_texts());
    // Seven entries at 30 each on top of a fixed part of 70. The menu without offered actions
    // further down has two entries and so comes to 130.
    EXPECT_EQ(menu->height(), 280);
    auto* popup = new gui::Popup("1234 kHz", menu, {250, menu->height()});
    popup->open();
    QApplication::processEvents();
    auto buttons = menu->findChildren<QPushButton*>();
    std::vector<std::string> texts;
    for (auto* b : buttons) {
        texts.push_back(b->text().toStdString());
        EXPECT_EQ(b->height(), 30);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Play / Pause", "High Resolution Carrier View", "Mark start time",
                                               "Toggle Bookmark", "Hide channel", "Mark start time", "Dismiss"}));
    w.window.grab().save(artefact_path("context_menu.png"));
    QTest::mouseClick(buttons.back(), Qt::LeftButton);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // The callback gets the names of the actions, not the texts on the buttons.
    EXPECT_EQ(pressed, (std::vector<std::string>{"dismiss", "mark_time"}));
    EXPECT_TRUE(popup->is_open()); // the owner closes it
    delete popup;

    context_menu::ContextMenu bare([](std::string_view) {}, {}, context_menu::entry_texts());
    EXPECT_EQ(bare.height(), 130);
    EXPECT_EQ(bare.findChildren<QPushButton*>().size(), 2u);
    // An offered action without a text is refused with an exception. The two fixed entries have
    // theirs here, so the missing note text is what throws.
    EXPECT_THROW(context_menu::ContextMenu([](std::string_view) {}, {constants::ContextAction::ADD_NOTE},
                                           {{constants::ContextAction::PLAY_PAUSE, "p"}, {constants::ContextAction::DISMISS, "d"}}),
                 std::out_of_range);
}
