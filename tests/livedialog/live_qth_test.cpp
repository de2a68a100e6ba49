// The RX QTH page: what it shows of the live receiving location, the pick in
// the QTH Manager, and what it stores when it goes away.
#include "live_dialog_fixture.h"
#include "../ui/row_clicks.h"

#include "livedialog/dialog_live_qth.h"
#include "ui/dialog_generic_selector.h"

#include <QLineEdit>
#include <QTest>

namespace {

namespace dls = dialog_live_settings;
using dialog_live_qth::PanelLiveQth;

// The constructor stores the Perseus settings before the test body opens the dialog. page() casts
// the panel in front, so it is null once another page is shown: read shown() before leave(), and
// stored() on either side of it.
class LiveQthTest : public LiveDialogTest {
protected:
    LiveQthTest() { store("PERSEUS", {{"center_frequency_mhz", 1.0}}); }

    PanelLiveQth* page() const { return qobject_cast<PanelLiveQth*>(dialog()->current_panel()); }
    PanelLiveQth* open_page()
    {
        open();
        show_page(dls::QTH_PANEL);
        return page();
    }
    // Joins button, note and hint as "button |note| hint", so that one comparison covers all
    // three. An empty note leaves the two bars side by side, as in "Hill || ".
    std::string shown() const
    {
        return page()->qth_button->text().toStdString() + " |" + page()->qth_note->text().toStdString() + "| " +
               page()->hint_note->text().toStdString();
    }
    std::string stored() const { return preferences::get_pref("sdr", "qth_uuid").get<std::string>(); }
    // Leaves the page for the Overview.
    void leave() { show_page(dls::OVERVIEW_PANEL); }
    void click_manager_row(const QString& text) const
    {
        EXPECT_TRUE(row_clicks::click_in(w.front()->content(), text)) << text.toStdString();
    }
    // Appends at the end, so a location added here comes after those already in the list. The
    // order matters because the page falls back to the first one.
    void add(const std::string& uuid, const std::string& name, const std::string& locator)
    {
        qth_container::get_qth_container().qth_list.push_back({uuid, name, "", locator, "", ""});
    }

    // The uuid of the location that the list holds before a test adds its own, shown as "Home
    // QTH".
    static constexpr const char* kHome = "0f8fad5b-d9cb-469f-a165-70867728950e";
    static constexpr const char* kHill = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
};

}  // namespace

TEST_F(LiveQthTest, WithoutLocationsShowsUndefinedAndStoresEmpty)
{
    qth_container::get_qth_container().qth_list.clear();
    preferences::set_pref("sdr", "qth_uuid", "stale");
    open_page();
    EXPECT_EQ(shown(), std::string("Undefined || ") + dialog_live_qth::HINT_MISSING);
    leave();
    EXPECT_EQ(stored(), "");
}

TEST_F(LiveQthTest, StoredUuidOfNoLocationShowsTheFirst)
{
    add(kHill, "Hill", "");
    // This uuid matches neither location. The page falls back to the first, Home, and leaving
    // replaces "deleted" with the uuid of what was shown.
    preferences::set_pref("sdr", "qth_uuid", "deleted");
    open_page();
    EXPECT_EQ(shown(), std::string("Home QTH |  QTH Locator: KP20| ") + dialog_live_qth::HINT_SET);
    leave();
    EXPECT_EQ(stored(), kHome);
}

TEST_F(LiveQthTest, PickInTheManagerIsShownAtOnceAndStoredOnLeaving)
{
    add(kHill, "Hill", "");
    preferences::set_pref("sdr", "qth_uuid", kHome);
    open_page();
    page()->qth_button->click();
    ASSERT_NE(w.front(), nullptr);
    EXPECT_EQ(popup_title(), "QTH Manager");
    click_manager_row("Hill");
    EXPECT_EQ(shown(), std::string("Hill || ") + dialog_live_qth::HINT_SET);  // no locator
    // The pick lives in the page alone until the page goes away; the preference still names Home
    // here.
    EXPECT_EQ(stored(), kHome);  // not yet
    leave();
    EXPECT_EQ(stored(), kHill);
    EXPECT_EQ(value("RX QTH"), "Hill");  // the Overview page reads the stored choice
}

TEST_F(LiveQthTest, ManagerClosedWithoutPickChangesNothing)
{
    open_page();
    const std::string before = shown();
    page()->qth_button->click();
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(popup_title(), dls::LiveSettingsDialog::kind().dialog_title);
    EXPECT_EQ(shown(), before);
}

TEST_F(LiveQthTest, LocationAddedWithoutPickLeavesThePageUndefined)
{
    qth_container::get_qth_container().qth_list.clear();
    open_page();
    page()->qth_button->click();
    auto* list = dynamic_cast<dialog_generic_selector::DialogGenericSelector*>(w.front()->content());
    ASSERT_NE(list, nullptr);
    // Without an item to edit, the manager opens its editor for a new location, which then is the
    // front popup holding the name field.
    list->on_edit_item(std::nullopt);
    auto* name = w.front()->content()->findChild<QLineEdit*>("ti_name");
    name->setText("Garden");
    w.front()->content()->findChild<QPushButton*>("btn_save")->click();
    list->on_close();
    tick();
    EXPECT_EQ(qth_container::get_qth_container().qth_list.size(), 1u);
    // The list now has one location, but none was picked, so the page stays undefined and stores
    // an empty uuid. The fallback to the first location happens later, in get_live_qth_entry().
    EXPECT_EQ(page()->qth_button->text(), dialog_live_qth::UNDEFINED);
    leave();
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(qth_container::get_live_qth_entry()->name, "Garden");  // the session takes the first
}

TEST_F(LiveQthTest, SwitchingDeviceLeavesTheStoredQthAlone)
{
    add(kHill, "Hill", "");
    // Hill is the second location, so a fallback to the first during the switch or the close would
    // show up as a changed uuid.
    preferences::set_pref("sdr", "qth_uuid", kHill);
    open();
    show_page(dls::DEVICE_PANEL);
    dialog()->set_device("FILE_MONITOR");
    tick();
    dialog()->on_close();
    tick();
    EXPECT_EQ(stored(), kHill);
}

// A stored locator holding a line break or an override is shown on the
// note's one line and in its own direction after the program's words.
TEST_F(LiveQthTest, AStoredLocatorIsShownOnOneLineInItsOwnDirection)
{
    qth_container::get_qth_container().qth_list.clear();
    add(kHome, "Home", "\u202eKP\n20");
    preferences::set_pref("sdr", "qth_uuid", kHome);
    open_page();
    // The line break becomes the visible symbol U+240A, and the isolate pair U+2068 and U+2069
    // encloses the locator, so the override U+202E inside it cannot turn the words around it.
    EXPECT_EQ(page()->qth_note->text().toStdString(), "  QTH Locator: \u2068\u202eKP\u240a20\u2069");
    leave();
}
