// The Setup page "Auxiliary Outputs": what it shows of the stored values,
// the three button groups, the CAT port field, the device popup and the
// server port's check; offscreen.
#include "player/dialog_setup_aux.h"

#include "base/preferences.h"
#include "radio/sound_device_enumerator.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "temp_dir.h"
#include "../radio/held_lister.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace {

using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;
using dialog_setup_aux::detail::DialogSetupAux;

// A dialog whose kind knows a single panel, the page under test, so the page gets a real parent
// dialog without the rest of the Setup pages.
struct TestDialog : PanelDialog {
    using PanelDialog::PanelDialog;
    // The kind is built on first use and then shared by the dialogs of all tests in the process,
    // so a test must not change it.
    static dialog_panel_base::DialogKind& kind()
    {
        static dialog_panel_base::DialogKind k = [] {
            dialog_panel_base::DialogKind made;
            made.panel_clients = {{"Auxiliary Outputs", dialog_setup_aux::instantiate}};
            return made;
        }();
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback callback, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(callback), std::move(dismiss))
    {
    }
};

// Gives each test a fresh store, a scripted sound lister, a host window for popups and a dialog
// that records the commands the page sends. The page itself is made by open(), so a test can store
// values first.
class AuxPage : public testing::Test {
protected:
    void SetUp() override
    {
        // The store and the device list outlive a single test. Both are dropped here so that the
        // defaults hold and no earlier listing is reused.
        preferences::detail::drop_store();
        sound_device_enumerator::forget();
        sound_device_listing::set_lister(sound.lister());
        query_dialog::set_parent(&host.window);
        dialog = PanelDialog::create<TestDialog>(
            [this](const std::string& command, const std::optional<Value>& value) -> Value {
                // A command is recorded as its name, followed by a space and the value's JSON if
                // there is one that is not null. Strings keep their quotes, so an empty port name
                // is still visible as "".
                commands.push_back(command + (value && !value->is_null() ? " " + value->dump() : ""));
                return Value(nullptr);
            },
            [] {});
    }
    void TearDown() override
    {
        // The page goes before the dialog it was made with.
        delete page;
        delete dialog;
        // Error boxes a test left open are closed through their button. The clock has to move on
        // after each click so that the closing box leaves the front, or the loop would meet the
        // same box again.
        while (auto* box = host.front()) {
            box->content()->findChild<QPushButton*>()->click();
            host.clock.advance(1);
        }
        query_dialog::set_parent(nullptr);
        preferences::detail::drop_store();
        // Objects given to deleteLater are destroyed now, while the host window still exists,
        // since no event loop runs between tests to do it.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sound.release();
        sound_device_enumerator::forget();
        // The lister comes from the fixture's own sound member, which is about to be destroyed, so
        // an empty one takes its place.
        sound_device_listing::set_lister({});
    }
    DialogSetupAux* open()
    {
        page = dynamic_cast<DialogSetupAux*>(dialog_setup_aux::instantiate(dialog));
        page->show();  // as its dialog shows it
        return page;
    }
    // Answers one "title: text" for each open popup, taking the first label in its content as the
    // text. Comparing the whole list also shows that no further box is open.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> texts;
        for (auto* box : host.host->popups())
            texts.push_back((box->title() + ": " + box->content()->findChild<QLabel*>()->text()).toStdString());
        return texts;
    }
    // Types a text and leaves the field. The focus event is sent directly, so the test does not
    // depend on an offscreen window really having the focus.
    static void leave(QLineEdit* field, const QString& text)
    {
        field->setText(text);
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(field, &out);
    }

    // The order of these members matters: home takes its path from home_dir, and since destruction
    // runs backwards, the directory outlives the variable that points to it.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
    PanelDialog* dialog = nullptr;
    DialogSetupAux* page = nullptr;
    std::vector<std::string> commands;
    // The first list is empty and the second holds one card. Together with the "Disabled" entry
    // this makes the two devices the popup test expects.
    HeldLister sound{sound_device_listing::Lists{{}, {{"Card (ALSA)", "Card", "ALSA"}}}};
};

// Written in the form boxes() gives: the popup's title "Error", a colon and the message.
const std::string PORT_ERROR =
    "Error: Invalid port value for I/Q Server. Port value must be a number between 1024 and 65535.";

} // namespace

TEST_F(AuxPage, DefaultsAreShownAndOpeningSendsNothing)
{
    auto* p = open();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->ids.button_cat_off->isChecked());
    EXPECT_FALSE(p->ids.button_cat_r5000->isChecked() || p->ids.button_cat_radiolog->isChecked());
    EXPECT_EQ(p->ids.ti_cat_comport->text(), "/dev/tty1");
    EXPECT_EQ(p->ids.button_sounddevice_aux->text(), "Disabled");
    EXPECT_TRUE(p->ids.button_aux_wfm_mpx->isChecked());
    EXPECT_FALSE(p->ids.button_aux_wfm_af->isChecked());
    EXPECT_TRUE(p->ids.switch_mpx_rds_prefilter->isChecked());
    // The prefilter switch can be used because MPX is the chosen signal; with AF it is disabled.
    EXPECT_TRUE(p->ids.switch_mpx_rds_prefilter->isEnabled());
    EXPECT_TRUE(p->ids.button_server_off->isChecked());
    EXPECT_EQ(p->ids.ti_server_port->text(), "8765");
    // Filling the controls from the store must not count as a user's change, or merely opening the
    // page would restart the outputs.
    EXPECT_TRUE(commands.empty());
}

TEST_F(AuxPage, ButtonGroupsMirrorTheStoreAndSendTheirEvents)
{
    // Stored before open(), because the page takes its state from the store when it is made.
    preferences::set_pref("player", "sound_device_mpx_wfm_signal", "AF");
    preferences::set_pref("player", "sound_device_mpx_prefilter", false);
    auto* p = open();
    EXPECT_FALSE(p->ids.switch_mpx_rds_prefilter->isEnabled());
    EXPECT_FALSE(p->ids.switch_mpx_rds_prefilter->isChecked());
    p->ids.button_aux_wfm_mpx->click();
    EXPECT_EQ(preferences::get_pref("player", "sound_device_mpx_wfm_signal"), "MPX");
    EXPECT_TRUE(p->ids.switch_mpx_rds_prefilter->isEnabled());
    p->ids.button_aux_wfm_mpx->click();  // pressed again: stays down, sends again
    EXPECT_TRUE(p->ids.button_aux_wfm_mpx->isChecked());
    EXPECT_FALSE(p->ids.button_aux_wfm_af->isChecked());
    p->ids.switch_mpx_rds_prefilter->click();
    EXPECT_EQ(preferences::get_pref("player", "sound_device_mpx_prefilter"), true);
    // Two clicks on MPX and one on the prefilter switch give three events, none of which carries a
    // value.
    EXPECT_EQ(commands, (std::vector<std::string>(3, "on_aux_output_changed")));

    commands.clear();
    p->ids.button_cat_r5000->click();  // stored, and the CAT output follows at once with the stored port
    EXPECT_EQ(preferences::get_pref("interface", "cat_serial_port_mode"), "R-5000");
    EXPECT_TRUE(p->ids.button_cat_r5000->isChecked() && !p->ids.button_cat_off->isChecked());
    EXPECT_EQ(commands, std::vector<std::string>{R"(on_cat_comport_changed "/dev/tty1")"});
    commands.clear();
    // An empty CAT port name is accepted, stored and sent, unlike an empty server port, which is
    // refused.
    leave(p->ids.ti_cat_comport, "");
    EXPECT_EQ(preferences::get_pref("interface", "cat_serial_port_name"), "");
    EXPECT_EQ(commands, std::vector<std::string>{R"(on_cat_comport_changed "")"});

    commands.clear();
    p->ids.button_server_rdsbridge->click();
    EXPECT_EQ(preferences::get_pref("interface", "server_mode"), "RDS Bridge");
    EXPECT_TRUE(p->ids.button_server_rdsbridge->isChecked() && !p->ids.button_server_off->isChecked());
    EXPECT_EQ(commands, std::vector<std::string>{"on_iq_server_changed"});
}

// Each refused text must raise exactly one box and leave the text, the store and the command list
// as they were; the limits themselves are accepted.
TEST_F(AuxPage, ServerPortsOutside1024To65535AreRefusedAndNothingIsStored)
{
    auto* p = open();
    // Besides the two values just outside the range, the list has texts a lenient number parser
    // might let through: trailing letters, a leading space, digits that are not ASCII, a sign, and
    // a number too large for a 32-bit integer.
    for (const char* text : {"1023", "65536", "", "80a", " 8765", "\uff18\uff17\uff16\uff15", "-1", "99999999999"}) {
        leave(p->ids.ti_server_port, QString::fromUtf8(text));
        host.clock.advance(0.2);
        EXPECT_EQ(boxes(), std::vector<std::string>{PORT_ERROR}) << text;
        EXPECT_EQ(p->ids.ti_server_port->text(), QString::fromUtf8(text));  // kept, so refused again on the next leave
        EXPECT_EQ(preferences::get_pref("interface", "server_port"), 8765);
        // The box is closed before the next text, so that boxes() again holds just the one that
        // text causes.
        while (auto* box = host.front()) {
            box->content()->findChild<QPushButton*>()->click();
            host.clock.advance(1);
        }
    }
    EXPECT_TRUE(commands.empty());
    for (const auto& [text, port] : {std::pair{"1024", 1024}, {"65535", 65535}, {"65535", 65535}}) {
        leave(p->ids.ti_server_port, text);
        const auto stored = preferences::get_pref("interface", "server_port");
        // The port must be stored as a number and not as the text of the field.
        EXPECT_TRUE(stored.is_number_integer());
        EXPECT_EQ(stored, port);
    }
    EXPECT_EQ(commands, (std::vector<std::string>(3, "on_iq_server_changed")));  // an unchanged port sends too
    EXPECT_TRUE(boxes().empty());
}

// Follows the device button through a listing that gets no answer, a second one that does, the
// choice of "Disabled", and then names that are missing from the list.
TEST_F(AuxPage, DevicePopupListsTheAuxiliaryDevicesAndDisabledSwitchesOff)
{
    preferences::set_pref("player", "sound_device_mpx", "Gone Card");
    preferences::set_pref("player", "sound_device_mpx_api", "ALSA");
    auto* p = open();
    EXPECT_EQ(p->ids.button_sounddevice_aux->text(), "Gone Card");  // showing the page lists nothing
    QTest::mouseClick(p->ids.button_sounddevice_aux, Qt::LeftButton);
    // The player is halted before the devices are listed.
    EXPECT_EQ(commands, std::vector<std::string>{"halt_player"});
    EXPECT_FALSE(p->ids.button_sounddevice_aux->isEnabled());  // waits for the answer
    sound.give_up();  // the sound process's bound ends the asking
    // The answer comes from outside this thread, so the loop yields to let it arrive. Advancing by
    // 0 gives the clock's callbacks a turn without letting time pass.
    while (sound_device_enumerator::is_waiting()) {
        host.clock.advance(0);
        std::this_thread::yield();
    }
    EXPECT_EQ(boxes(), std::vector<std::string>{"Sound Device: " + sound_process::no_answer_text()});
    EXPECT_TRUE(p->ids.button_sounddevice_aux->isEnabled());
    host.front()->content()->findChild<QPushButton*>()->click();
    host.clock.advance(1);
    sound.release();  // answers from now on
    QTest::mouseClick(p->ids.button_sounddevice_aux, Qt::LeftButton);
    while (sound_device_enumerator::is_waiting()) {
        host.clock.advance(0);
        std::this_thread::yield();
    }
    const auto& devices = sound_device_enumerator::get_compatible_device_list_aux();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].display_name, "Disabled");
    ASSERT_TRUE(p->popup && p->popup->is_open());
    EXPECT_EQ(p->popup->title(), "Select sound device");
    // The height is 30 for each device plus 100, so two devices give 160; the width is fixed.
    EXPECT_EQ(p->popup->popup_size(), QSize(800, 30 * static_cast<int>(devices.size()) + 100));
    EXPECT_FALSE(p->popup->auto_dismiss());
    const auto buttons = p->popup->content()->findChildren<QPushButton*>();
    // There is one button for each device, in the order of the list, so the first button is
    // "Disabled".
    ASSERT_EQ(std::size_t(buttons.size()), devices.size());
    EXPECT_TRUE(buttons[0]->isChecked());  // the stored device is not listed: "Disabled" is marked
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    host.clock.advance(1);
    // Choosing "Disabled" empties both the name and the API, so no stale API stays behind without
    // a device.
    EXPECT_EQ(preferences::get_pref("player", "sound_device_mpx"), "");
    EXPECT_EQ(preferences::get_pref("player", "sound_device_mpx_api"), "");
    EXPECT_EQ(p->ids.button_sounddevice_aux->text(), "Disabled");
    EXPECT_EQ(commands.back(), "on_aux_output_changed");
    EXPECT_FALSE(p->popup && p->popup->is_open());

    preferences::set_pref("player", "sound_device_mpx", "Gone Card");
    p->sounddevice_update();
    // The same name was shown plain when the page opened. It is marked now because a listing has
    // been made and does not contain it.
    EXPECT_EQ(p->ids.button_sounddevice_aux->text(), "Gone Card (not available)");
    // a device's "&" shows as itself, no shortcut's mark
    preferences::set_pref("player", "sound_device_mpx", "R&D Card");
    p->sounddevice_update();
    // Qt reads a single "&" in a button's text as a shortcut mark, so it must be doubled to be
    // shown once.
    EXPECT_EQ(p->ids.button_sounddevice_aux->text(), "R&&D Card (not available)");
}
