#include "player/dialog_setup_player.h"

#include "base/preferences.h"
#include "base/user_text.h"
#include "player/player_controller.h"
#include "radio/sound_device_enumerator.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_popup.h"
#include "ui/query_dialog.h"
#include "temp_dir.h"
#include "../radio/held_lister.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <thread>

namespace {

using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;
using dialog_setup_player::detail::DialogSetupPlayer;

// Gives the page a dialog to belong to, with "Player" as its one panel.
struct TestDialog : PanelDialog {
    using PanelDialog::PanelDialog;
    static dialog_panel_base::DialogKind& kind()
    {
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.panel_clients = {{"Player", dialog_setup_player::instantiate}};
            return made;
        }();
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

// Owns the page separately from the dialog, so a test can delete it and open another against a
// fresh store.
class PlayerPage : public testing::Test {
protected:
    void SetUp() override
    {
        preferences::detail::drop_store();
        // A list left by an earlier test would answer at once without asking the new lister, so it
        // is forgotten before the lister is put in.
        sound_device_enumerator::forget();
        sound_device_listing::set_lister(sound.lister());
        // Message boxes open on the host window, where boxes() and close_boxes() find them.
        query_dialog::set_parent(&host.window);
        dialog = PanelDialog::create<TestDialog>(
            [this](const std::string& command, const std::optional<Value>&) -> Value {
                // Only the name is kept; these tests read the value from the store instead.
                commands.push_back(command);
                return Value(nullptr);
            },
            [] {});
    }
    void TearDown() override
    {
        // The page was built for this dialog, so it is deleted before it. After a test that has
        // deleted its page itself the pointer is null and this does nothing.
        delete page;
        delete dialog;
        // Needs the host and its clock, so the boxes are closed before the parent is taken away.
        close_boxes();
        query_dialog::set_parent(nullptr);
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A listing still held is let go first, then the list is forgotten, and the lister is
        // taken out last. It came from a member that ends with the fixture.
        sound.release();
        sound_device_enumerator::forget();
        sound_device_listing::set_lister({});
    }
    // Runs the clock's posted calls until the device list has answered.
    void settle_listing()
    {
        // There is no limit on the rounds: with the held lister, call release or give_up
        // beforehand, or the wait does not end.
        while (sound_device_enumerator::is_waiting()) {
            // Runs what has been posted without moving time, so nothing that waits for a delay is
            // set off by settling.
            host.clock.advance(0);
            std::this_thread::yield();
        }
    }
    DialogSetupPlayer* open()
    {
        // Builds a page directly instead of going through the dialog's panel selection. The
        // previous page, if any, has to be deleted first, since the pointer is overwritten.
        page = dynamic_cast<DialogSetupPlayer*>(dialog_setup_player::instantiate(dialog));
        return page;
    }
    // The texts of the open message boxes.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> texts;
        // Each popup is expected to hold a label, so this is meant for moments when message boxes
        // are the only popups open.
        for (auto* box : host.host->popups())
            texts.push_back((box->title() + ": " + box->content()->findChild<QLabel*>()->text()).toStdString());
        return texts;
    }
    void close_boxes()
    {
        while (auto* box = host.front()) {
            // Closes a box by its first button, as a user would; the clock then lets it disappear
            // before the next one is looked for.
            box->content()->findChild<QPushButton*>()->click();
            host.clock.advance(1);
        }
    }
    static void enter(QLineEdit* field, const QString& text)
    {
        // Setting the text from code does not count as finishing the edit in Qt, so Return is
        // pressed to commit it.
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
    PanelDialog* dialog = nullptr;
    DialogSetupPlayer* page = nullptr;
    std::vector<std::string> commands;
    // One device in the main list and an empty second list. The page adds the default entry, so
    // the popup shows two.
    HeldLister sound{sound_device_listing::Lists{{{"Card (ALSA)", "Card", "ALSA"}}, {}}};
};

// Title and text joined the way boxes() joins them.
const std::string OFFSET_ERROR =
    "Error: Invalid offset. It is the tone the selected frequency is heard at, 300 to 3000 Hz.";

} // namespace

// With an empty store each control shows its built-in setting. Neither building the page nor
// leaving it untouched may send a command or open a box.
TEST_F(PlayerPage, FreshPreferencesShowTheDefaultsAndOpeningSendsNothing)
{
    auto* p = open();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->ids.button_res_10->isChecked());
    EXPECT_FALSE(p->ids.button_res_01->isChecked());
    EXPECT_TRUE(p->ids.button_nc9_9k->isChecked());
    EXPECT_TRUE(p->ids.button_nc10_9k->isChecked());
    EXPECT_FALSE(p->ids.button_nc10_10k->isChecked());
    std::vector<QString> steps;
    for (const auto& [step, b] : p->tuning_step_buttons) {
        steps.push_back(b->text());
        // Exactly the 100 Hz step is down, the others up.
        EXPECT_EQ(b->isChecked(), step == 100) << step;
    }
    EXPECT_EQ(steps, (std::vector<QString>{"10 Hz", "50 Hz", "100 Hz", "500 Hz", "1 kHz"}));
    EXPECT_EQ(p->ids.slider_tuning_step_spacing->value(), 5);
    EXPECT_EQ(p->ids.label_tuning_step_spacing->text(), "5 dp");
    EXPECT_EQ(p->ids.ti_fsk_offset->text(), "1400");
    EXPECT_EQ(p->ids.ti_cw_offset->text(), "600");
    EXPECT_TRUE(p->ids.button_fm_pe_50->isChecked());
    EXPECT_EQ(p->ids.button_fm_pe_50->text(), QString::fromUtf8("50\u00b5s"));
    EXPECT_FALSE(p->ids.switch_sound_device_keep_open->isChecked());
    EXPECT_EQ(p->ids.button_sounddevice->text().toStdString(), sound_device_enumerator::get_default_name());
    EXPECT_EQ(p->ids.slider_balance->value(), 0);
    // The leading blank takes the place of the minus sign, so " 0.00" and "-0.25" are equally
    // long.
    EXPECT_EQ(p->ids.label_balance->text(), " 0.00");
    EXPECT_EQ(p->ids.slider_prefetch_cushion->value(), 4);
    EXPECT_EQ(p->ids.label_prefetch_cushion->text(), "4 s");
    p->panel_closing();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(boxes().empty());

}

// Both offsets are checked in one commit. A bad field goes back to its stored value, a good one is
// stored even when its neighbour is bad, and the command is sent once if anything changed.
TEST_F(PlayerPage, OffsetsOutsideTheRangeGiveOneBoxAndStoreNothing)
{
    const struct {
        const char* fsk;
        const char* cw;
        const char* shown_fsk;
        const char* shown_cw;
        bool box;
        bool announced;
    } cases[] = {
        {"250", "600", "1400", "600", true, false},
        {"3001", "", "1400", "600", true, false},  // two bad fields: one box
        {"300", "3000", "300", "3000", false, true},  // both bounds allowed
        {"0450", "600", "450", "600", false, true},
        {"1400", "99999", "1400", "600", true, false},
        {"2000", "10", "2000", "600", true, true},  // the good field still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fsk) + "/" + c.cw);
        // Each case starts from 1400 and 600 again, the values a bad field falls back to.
        preferences::detail::drop_store();
        commands.clear();
        auto* p = open();
        // The first field is only filled in; Return in the second one commits both.
        p->ids.ti_fsk_offset->setText(c.fsk);
        enter(p->ids.ti_cw_offset, c.cw);
        // The box comes with a short delay through the clock, which is how two bad fields can end
        // in a single box.
        host.clock.advance(0.2);
        EXPECT_EQ(p->ids.ti_fsk_offset->text(), c.shown_fsk);
        EXPECT_EQ(p->ids.ti_cw_offset->text(), c.shown_cw);
        // The expected number is taken from the shown text, so field and store are held to the
        // same value: "0450" is shown as 450 and stored as 450.
        EXPECT_EQ(preferences::get_pref("player", "fsk_offset_hz"), std::stoi(c.shown_fsk));
        EXPECT_EQ(preferences::get_pref("player", "cw_offset_hz"), std::stoi(c.shown_cw));
        EXPECT_EQ(boxes(), c.box ? std::vector<std::string>{OFFSET_ERROR} : std::vector<std::string>{});
        // In the last case one box and one command come together: 2000 is stored and announced, 10
        // is refused.
        EXPECT_EQ(commands, c.announced ? std::vector<std::string>{"on_tone_offsets_changed"}
                                        : std::vector<std::string>{});
        // Leaving the page afterwards: fields are valid, so no second box.
        p->panel_closing();
        EXPECT_EQ(boxes().size(), c.box ? 1U : 0U);
        close_boxes();
        delete page;
        // Cleared so that TearDown does not delete the page a second time.
        page = nullptr;
    }
}

// Leaving commits like Return, with one difference: a bad field is set back without a box, as the
// user is already on the way out.
TEST_F(PlayerPage, LeavingThePageSetsInvalidOffsetsBackSilentlyAndStoresValidOnes)
{
    auto* p = open();
    p->ids.ti_fsk_offset->setText("1500");
    p->ids.ti_cw_offset->setText("abc");
    p->panel_closing();
    EXPECT_EQ(preferences::get_pref("player", "fsk_offset_hz"), 1500);
    EXPECT_EQ(preferences::get_pref("player", "cw_offset_hz"), 600);
    EXPECT_EQ(p->ids.ti_cw_offset->text(), "600");
    EXPECT_EQ(commands, std::vector<std::string>{"on_tone_offsets_changed"});
    EXPECT_TRUE(boxes().empty());
}

// The final list shows which choices announce themselves. Neighbour channels, tuning step and step
// spacing are stored without a command.
TEST_F(PlayerPage, ChoicesAndSlidersStoreAndAnnounce)
{
    auto* p = open();
    QTest::mouseClick(p->ids.button_res_10, Qt::LeftButton);  // already down: stays, sent again
    QTest::mouseClick(p->ids.button_res_0001, Qt::LeftButton);
    EXPECT_TRUE(p->ids.button_res_0001->isChecked());
    EXPECT_FALSE(p->ids.button_res_10->isChecked());
    EXPECT_EQ(preferences::get_pref("player", "frequency_resolution"), "0.001");
    QTest::mouseClick(p->ids.button_nc10_10k, Qt::LeftButton);
    EXPECT_EQ(preferences::get_pref("player", "neighbour_channel_10k"), "10 kHz");
    // The two neighbour channel rows are separate groups, so choosing 10 kHz in one leaves the
    // other at 9 kHz.
    EXPECT_EQ(preferences::get_pref("player", "neighbour_channel_9k"), "9 kHz");
    EXPECT_TRUE(p->ids.button_nc10_10k->isChecked());
    EXPECT_FALSE(p->ids.button_nc10_9k->isChecked());
    // The last step button is "1 kHz", stored as the number 1000.
    QTest::mouseClick(p->tuning_step_buttons.back().second, Qt::LeftButton);
    EXPECT_EQ(preferences::get_pref("player", "finest_tuning_step_hz"), 1000);
    p->ids.slider_tuning_step_spacing->setValue(12);
    EXPECT_EQ(preferences::get_pref("player", "tuning_step_spacing_dp"), 12);
    EXPECT_EQ(p->ids.label_tuning_step_spacing->text(), "12 dp");
    QTest::mouseClick(p->ids.button_fm_pe_75, Qt::LeftButton);
    EXPECT_EQ(preferences::get_pref("player", "fm_pre-emphasis"), "75\u00b5s");
    p->ids.switch_sound_device_keep_open->setChecked(true);
    EXPECT_EQ(preferences::get_pref("player", "sound_device_keep_open"), true);
    // The slider counts in hundredths, so -25 is stored as -0.25.
    p->ids.slider_balance->setValue(-25);
    EXPECT_EQ(preferences::get_pref("player", "balance"), -0.25);
    EXPECT_EQ(p->ids.label_balance->text(), "-0.25");
    p->ids.slider_balance->setValue(33);  // between steps: the nearest step
    EXPECT_EQ(preferences::get_pref("player", "balance"), 0.35);
    // The slider itself moves on to 35, yet the whole move gives one command: the log has two
    // balance entries, one for -25 and one for this.
    EXPECT_EQ(p->ids.slider_balance->value(), 35);
    p->ids.slider_prefetch_cushion->setValue(9);
    EXPECT_EQ(preferences::get_pref("player", "prefetch_cushion_seconds"), 9);
    EXPECT_EQ(p->ids.label_prefetch_cushion->text(), "9 s");
    EXPECT_EQ(commands, (std::vector<std::string>{"on_frequency_resolution_changed", "on_frequency_resolution_changed",
                                                  "on_fm_pre_emphasis_changed", "on_sound_device_changed",
                                                  "on_balance_changed", "on_balance_changed",
                                                  "on_prefetch_cushion_changed"}));
}

// Numbers outside a slider's range are shown at its nearest end, 50 as 20 and 0 as 1, and a text
// matching no button leaves the whole group up. The store keeps the odd value until the user
// chooses anew.
TEST_F(PlayerPage, StoredValuesOutsideTheChoicesShowClampedOrNothingDown)
{
    preferences::set_pref("player", "tuning_step_spacing_dp", 50);
    preferences::set_pref("player", "prefetch_cushion_seconds", 0);
    preferences::set_pref("player", "frequency_resolution", "2.0");
    auto* p = open();
    EXPECT_EQ(p->ids.slider_tuning_step_spacing->value(), 20);
    EXPECT_EQ(p->ids.label_tuning_step_spacing->text(), "20 dp");
    EXPECT_EQ(p->ids.label_prefetch_cushion->text(), "1 s");
    EXPECT_EQ(preferences::get_pref("player", "tuning_step_spacing_dp"), 50);
    for (const auto& [_, b] : p->fres_buttons)
        EXPECT_FALSE(b->isChecked());
    EXPECT_TRUE(commands.empty());
}

// The focus event is sent straight to the field, so the test does not depend on the window system
// giving real focus.
TEST_F(PlayerPage, LosingTheFocusCommitsWithItsOwnBox)
{
    auto* p = open();
    p->ids.ti_fsk_offset->setText("1800");
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(p->ids.ti_fsk_offset, &leave);
    EXPECT_EQ(preferences::get_pref("player", "fsk_offset_hz"), 1800);
    EXPECT_EQ(commands, std::vector<std::string>{"on_tone_offsets_changed"});
    QApplication::sendEvent(p->ids.ti_fsk_offset, &leave);  // nothing new: nothing sent
    EXPECT_EQ(commands.size(), 1U);
    // An empty field is as invalid as a number out of range. It goes back to 600 and tells so in a
    // box, unlike when the page is left.
    p->ids.ti_cw_offset->setText("");
    QApplication::sendEvent(p->ids.ti_cw_offset, &leave);
    host.clock.advance(0.2);
    EXPECT_EQ(boxes(), std::vector<std::string>{OFFSET_ERROR});
    EXPECT_EQ(p->ids.ti_cw_offset->text(), "600");
}

// Follows one choice from start to end. The player is halted only when the list still has to be
// built; once it exists, the popup opens straight away.
TEST_F(PlayerPage, SoundDevicePopupHaltsThePlayerOnceAndStoresTheChoice)
{
    preferences::set_pref("player", "sound_device", "Gone Card");
    preferences::set_pref("player", "sound_device_api", "ALSA");
    auto* p = open();
    EXPECT_EQ(p->ids.button_sounddevice->text(), "Gone Card");  // the list is not built to show it
    // Let go before the click, so the listing can answer without being held.
    sound.release();
    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    EXPECT_EQ(commands, std::vector<std::string>{"halt_player"});
    settle_listing();
    const auto& devices = sound_device_enumerator::get_compatible_device_list();
    // The default entry and the one listed card.
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_TRUE(p->popup && p->popup->is_open());
    EXPECT_EQ(p->popup->title(), "Select sound device");
    // Thirty for each device plus 100, here 30 * 2 + 100 = 160 high.
    EXPECT_EQ(p->popup->popup_size(), QSize(800, 30 * static_cast<int>(devices.size()) + 100));
    EXPECT_FALSE(p->popup->auto_dismiss());
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    ASSERT_EQ(static_cast<std::size_t>(buttons.size()), devices.size());
    EXPECT_TRUE(buttons[0]->isChecked());  // the stored device is not listed: the default is marked
    EXPECT_EQ(buttons[0]->text().toStdString(), devices[0].display_name);

    // The first entry is the default device, so choosing it removes the stored card and the button
    // shows the default name again.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    host.clock.advance(1);
    EXPECT_EQ(preferences::get_pref("player", "sound_device"), "");
    EXPECT_TRUE(preferences::get_pref("player", "sound_device_api").is_null());
    EXPECT_EQ(p->ids.button_sounddevice->text().toStdString(), sound_device_enumerator::get_default_name());
    EXPECT_EQ(commands, (std::vector<std::string>{"halt_player", "on_sound_device_changed"}));
    EXPECT_FALSE(p->popup && p->popup->is_open());

    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);  // the list exists now: no halt
    EXPECT_EQ(commands.size(), 2U);
    ASSERT_TRUE(p->popup && p->popup->is_open());
    EXPECT_TRUE(p->popup->content()->findChildren<QPushButton*>()[0]->isChecked());
    p->popup->dismiss();
    host.clock.advance(1);
    // With the list at hand the page can tell that the card is missing and says so. Before any
    // listing it showed the bare name.
    EXPECT_EQ(p->sounddevice_display_name("Gone Card", std::string("ALSA")), "Gone Card (not available)");
}

// The lister is held from the start here. Until it answers, the device button is disabled against
// a second asking, while the rest of the page works as usual.
TEST_F(PlayerPage, ASoundSystemThatDoesNotAnswerIsToldAfterTheWaitWhileThePageAnswers)
{
    preferences::set_pref("player", "sound_device", "Card");
    preferences::set_pref("player", "sound_device_api", "ALSA");
    auto* p = open();
    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    EXPECT_EQ(commands, std::vector<std::string>{"halt_player"});
    EXPECT_FALSE(p->ids.button_sounddevice->isEnabled());  // waits for the answer
    // A second passes on the clock without a box: only the end of the asking brings one.
    host.clock.advance(1);
    QTest::mouseClick(p->ids.button_res_01, Qt::LeftButton);  // the page answers meanwhile
    EXPECT_EQ(preferences::get_pref("player", "frequency_resolution"), "0.1");
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(p->popup);
    sound.give_up();  // the sound process's bound ends the asking
    settle_listing();
    EXPECT_EQ(boxes(), std::vector<std::string>{"Sound Device: " + sound_process::no_answer_text()});
    EXPECT_TRUE(p->ids.button_sounddevice->isEnabled());
    EXPECT_FALSE(p->popup);
    // A failed asking does not count as an empty list, so the next click asks again and the stored
    // name is shown without "(not available)".
    EXPECT_FALSE(sound_device_enumerator::is_initialized());  // the list keeps what it had
    p->sounddevice_update();
    EXPECT_EQ(p->ids.button_sounddevice->text(), "Card");
    // Makes sure the first asking is over before the lister is used for the second.
    ASSERT_TRUE(sound.wait_ended(1));
    close_boxes();
    EXPECT_TRUE(boxes().empty());

    sound.release();  // the sound system answers again: the next try lists
    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    settle_listing();
    // One call for the failed attempt and one for this.
    EXPECT_EQ(sound.calls(), 2);
    ASSERT_TRUE(p->popup && p->popup->is_open());
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons[1]->isChecked());  // the stored device, listed now
    p->popup->dismiss();
    host.clock.advance(1);
}

// A device has a name to show and a name of its own. The popup works with the first, while
// choosing, storing and marking must lead back to the exact bytes of the second.
TEST_F(PlayerPage, ASoundDeviceOfAnyNameShowsOnOneLineAndIsChosenByItsOwnName)
{
    const std::string broken = "Card\xff";         // no UTF-8
    const std::string turned = "\u202E" "Two\nlines";  // a direction of its own, a line break
    // This lister answers at once, so nothing has to be released before settling.
    sound_device_listing::set_lister([&](std::stop_token) -> std::optional<sound_device_listing::Lists> {
        return sound_device_listing::Lists{{{sound_device_listing::display_name(broken, "ALSA"), broken, "ALSA"},
                                            {sound_device_listing::display_name(turned, "ALSA"), turned, "ALSA"}},
                                           {}};
    });
    preferences::set_pref("player", "sound_device", turned);
    preferences::set_pref("player", "sound_device_api", "ALSA");
    auto* p = open();
    // The shown text comes from user_text::in_line, not from the raw name, whose line break would
    // split the button's text.
    EXPECT_EQ(p->ids.button_sounddevice->text().toStdString(), user_text::in_line(turned));  // before any listing

    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    settle_listing();
    ASSERT_TRUE(p->popup && p->popup->is_open());
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    // The default entry comes first, so the broken name is at 1 and the turned one at 2.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_TRUE(buttons[2]->isChecked());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    host.clock.advance(1);
    EXPECT_EQ(commands.back(), "on_sound_device_changed");
    // The byte that is no UTF-8 comes back unchanged, although the store can be saved. The store
    // therefore holds the name in another form, and readers should go through this function.
    EXPECT_EQ(player_controller::stored_radio_settings().sound_device, broken);  // what the radio is given
    EXPECT_NO_THROW(preferences::save_pref());  // the store holds UTF-8 only

    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    ASSERT_TRUE(p->popup && p->popup->is_open());
    // No settling is needed the second time, as the list exists. The mark proves that the stored
    // form is matched to the listed device.
    EXPECT_TRUE(p->popup->content()->findChildren<QPushButton*>()[1]->isChecked());  // the stored one
    p->popup->dismiss();
    host.clock.advance(1);
}

// Only the text on the button is cut, at the width the popup has. The tooltip keeps the whole name
// and the choice goes by the list entry, so the radio gets all 305 characters.
TEST_F(PlayerPage, ADeviceOfALongNameIsShortenedToThePopupsWidth)
{
    const std::string long_name = "Card " + std::string(300, 'w');
    const std::string shown_name = sound_device_listing::display_name(long_name, "ALSA");
    sound_device_listing::set_lister([&](std::stop_token) -> std::optional<sound_device_listing::Lists> {
        return sound_device_listing::Lists{{{"Card (ALSA)", "Card", "ALSA"}, {shown_name, long_name, "ALSA"}}, {}};
    });
    auto* p = open();
    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    settle_listing();
    ASSERT_TRUE(p->popup && p->popup->is_open());
    auto* scroll = qobject_cast<QScrollArea*>(p->popup->content());
    ASSERT_NE(scroll, nullptr);
    // Widths are settled only after the pending layout events have run.
    QApplication::processEvents();
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // No button may be wider than the visible area, or the popup would need to scroll sideways.
    for (auto* b : buttons)
        EXPECT_LE(b->width(), scroll->viewport()->width()) << b->text().toStdString();
    EXPECT_EQ(buttons[1]->text(), "Card (ALSA)");  // a short name shows whole
    // The character is the ellipsis that marks a shortened text.
    EXPECT_TRUE(buttons[2]->text().contains(QChar(0x2026)));
    EXPECT_EQ(buttons[2]->toolTip().toStdString(), shown_name);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    QTest::mouseClick(buttons[2], Qt::LeftButton);  // chosen by its entry
    host.clock.advance(1);
    EXPECT_EQ(player_controller::stored_radio_settings().sound_device, long_name);
}

// The popup limits its buttons, since one for each of thousands of devices would be slow to build
// and useless to read. The stored device is added after the limit, so the current choice stays
// visible.
TEST_F(PlayerPage, ThousandsOfSoundDevicesAreListedAsFarAsAPersonReads)
{
    sound_device_listing::Lists lists;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "Card " + std::to_string(i);
        lists.main.push_back({name + " (ALSA)", name, "ALSA"});
    }
    sound_device_listing::set_lister([&](std::stop_token) -> std::optional<sound_device_listing::Lists> { return lists; });
    // Chosen from the very end of the list, well beyond the limit.
    preferences::set_pref("player", "sound_device", "Card 2999");
    preferences::set_pref("player", "sound_device_api", "ALSA");
    auto* p = open();
    QTest::mouseClick(p->ids.button_sounddevice, Qt::LeftButton);
    settle_listing();
    ASSERT_TRUE(p->popup && p->popup->is_open());
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 101);  // the first hundred and the stored one
    // The default and cards 0 to 98 fill places 0 to 99, so the stored card is at 100.
    EXPECT_EQ(buttons[100]->text(), "Card 2999 (ALSA)");
    EXPECT_TRUE(buttons[100]->isChecked());
    ASSERT_NE(p->popup->content()->findChild<QLabel*>(), nullptr);
    // The default and 3000 cards make 3001 entries; with 101 of them shown, 2900 remain.
    EXPECT_EQ(p->popup->content()->findChild<QLabel*>()->text(), "2900 more devices are not listed.");
    // The height stops growing at twelve rows, 30 * 12 + 100 = 460, and the rest is reached by
    // scrolling.
    EXPECT_EQ(p->popup->popup_size(), QSize(800, 30 * 12 + 100));
    // The added entry must lead to its own device, not to the one at place 100 of the full list.
    QTest::mouseClick(buttons[100], Qt::LeftButton);
    host.clock.advance(1);
    EXPECT_EQ(preferences::get_pref("player", "sound_device"), "Card 2999");
}
