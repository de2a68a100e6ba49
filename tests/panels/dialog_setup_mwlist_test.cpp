// The "MWLIST" page: the account checks, the tolerance buttons, the switch
// and "Update Now", whose download leaves the window running.
#include "setup_pages_fixture.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "base/osapi_directories.h"
#include "panels/dialog_setup_mwlist.h"

namespace {

using dialog_setup_mwlist::detail::DialogSetupMWLIST;

// Fixture for the account, tolerance and update tests. Settings that a test needs are written
// before open(), since the page takes its first state from the preferences.
class MwlistPage : public SetupPageTest {
protected:
    // Returns the concrete page type so that tests can reach ids and freq_match_tol_buttons.
    DialogSetupMWLIST* open() { return show<DialogSetupMWLIST>(dialog_setup_mwlist::instantiate(dialog)); }
    // For settings stored as text; the exact frequency switch is stored as a bool and is therefore
    // read through get_pref.
    static std::string pref(const char* section, const char* key)
    {
        return preferences::get_pref(section, key).get<std::string>();
    }
};

TEST_F(MwlistPage, DefaultsOfANewProgramFolder)
{
    auto* p = open();
    EXPECT_EQ(p->ids.ti_mwlist_email->text(), "");
    EXPECT_EQ(p->ids.ti_mwlist_omid->text(), "");
    EXPECT_EQ(p->ids.ti_mwlist_omid->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p->ids.lbl_last_update->text(), "Last MWLIST database update: never");
    EXPECT_TRUE(p->ids.switch_offset_logging->isChecked());
    // The count is asserted first because another test picks a button by its position in this
    // list.
    ASSERT_EQ(p->freq_match_tol_buttons.size(), 8u);
    // AUTO is the one tolerance checked on a new folder.
    for (auto* b : p->freq_match_tol_buttons)
        EXPECT_EQ(b->isChecked(), b->text() == "AUTO") << b->text().toStdString();
    EXPECT_TRUE(events.empty());
}

TEST_F(MwlistPage, TheAccountIsCheckedAndStoredWhenAnInputIsLeft)
{
    auto* p = open();
    auto* email = p->ids.ti_mwlist_email;
    auto* omid = p->ids.ti_mwlist_omid;
    // a space between the digits: refused where it is typed
    email->setText("me@example.org");
    omid->setText("12 34");
    // The two inputs are stored as a pair. The refused OMID also keeps the valid e-mail address
    // out of the preferences, as the check after the message shows.
    leave(omid, email);
    EXPECT_EQ(front_title(), "Error");
    EXPECT_EQ(front_text(), "Invalid value for OMID.");
    close_front();
    EXPECT_EQ(pref("credentials_mwlist", "email"), "");
    EXPECT_TRUE(events.empty());
    // blanks around the digits are no fault: stored without them
    omid->setText(" 1234 ");
    email->setFocus();
    QApplication::processEvents();
    leave(omid, email);
    EXPECT_EQ(front_title(), "");
    EXPECT_EQ(pref("credentials_mwlist", "email"), "me@example.org");
    EXPECT_EQ(pref("credentials_mwlist", "omid"), "1234");
    // The input keeps its blanks; the stored value alone is trimmed.
    EXPECT_EQ(omid->text(), " 1234 ");
    EXPECT_EQ(events, std::vector<std::string>{"on_mwlist_credentials_changed"});
    // left again unchanged: stored again, no event
    leave(email, omid);
    EXPECT_EQ(events.size(), 1u);
    // an e-mail address without "@": leaving the OMID shows nothing and stores nothing
    email->setText("nobody");
    leave(omid, email);
    EXPECT_EQ(front_title(), "");
    // The e-mail fault is reported when the e-mail input itself is left. The address stored
    // earlier stays in the preferences.
    leave(email, omid);
    EXPECT_EQ(front_text(), "Invalid value for EMAIL.");
    close_front();
    EXPECT_EQ(pref("credentials_mwlist", "email"), "me@example.org");
    // both cleared: two empty values, and the window hears of it
    email->setText("");
    omid->setText("");
    // An empty pair is valid and removes the account, although a non-empty address without "@" is
    // refused. This is the second event: the first came with the valid account, and neither the
    // refusals nor the unchanged leave added one.
    leave(email, omid);
    EXPECT_EQ(pref("credentials_mwlist", "email"), "");
    EXPECT_EQ(pref("credentials_mwlist", "omid"), "");
    EXPECT_EQ(events.size(), 2u);
    // the OMID never reaches preferences.json
    omid->setText("5678");
    email->setText("me@example.org");
    leave(omid, email);
    preferences::save_pref();
    std::ifstream in(osapi_directories::get_preferences_path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved.find("5678"), std::string::npos);
    // Finding the e-mail address proves that the account was written to the file, so the missing
    // OMID above cannot be due to an empty or unwritten file.
    EXPECT_NE(saved.find("me@example.org"), std::string::npos);
}

TEST_F(MwlistPage, ToleranceButtonsAndSwitch)
{
    // A stored tolerance that no button offers leaves them all unchecked; the page does not pick
    // the nearest one.
    preferences::set_pref("database", "frequency_match_tolerance", "3.0");
    auto* p = open();
    for (auto* b : p->freq_match_tol_buttons)
        EXPECT_FALSE(b->isChecked());
    // The position depends on the order of the buttons, so the caption is asserted before the
    // button is used.
    QPushButton* b15 = p->freq_match_tol_buttons[5];
    ASSERT_EQ(b15->text(), "1.5");
    b15->click();
    b15->click();  // pressed again: stays selected, stored and told again
    EXPECT_EQ(pref("database", "frequency_match_tolerance"), "1.5");
    for (auto* b : p->freq_match_tol_buttons)
        EXPECT_EQ(b->isChecked(), b == b15);
    EXPECT_EQ(events, (std::vector<std::string>{"on_frequency_match_tolerance_changed",
                                                "on_frequency_match_tolerance_changed"}));
    // The switch starts switched on, so one click stores false. It sends no event: the count stays
    // at the two from the tolerance button.
    p->ids.switch_offset_logging->click();
    EXPECT_EQ(preferences::get_pref("log", "enable_exact_frequency"), false);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(MwlistPage, UpdateNowRunsBesideTheWindowAndReloadsTheList)
{
    const std::string list = station_list_writer::turtle_file({{}});
    // The delay of half a second keeps the download pending long enough to see whether the window
    // goes on running meanwhile.
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 200, .body = list, .delay_s = 0.5}}));
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", server.address());
    auto& db = turtle_container::get_database();  // made before: no file yet
    ASSERT_FALSE(db.load_successful());
    auto* p = open();
    p->ids.btn_update_turtle->click();
    // the progress popup is up and the clock goes on while the server waits
    EXPECT_NE(front_title(), "Download Error");
    // The clock ticks each 0.05 s, so a delay of 0.5 s gives room for about 10 ticks. More than 5
    // are required, which tolerates a slow machine, while a download that blocked the window would
    // leave the count near zero.
    int ticks = 0;
    ClockEvent tick = Clock::instance().schedule_interval([&](double) { ++ticks; }, 0.05);
    // The label is the sign that the update is over, because this page sends no event for it.
    ASSERT_TRUE(run_until([&] { return p->ids.lbl_last_update->text() != "Last MWLIST database update: never"; }));
    // The callback refers to the local ticks, so the schedule has to end before the test does.
    tick.cancel();
    EXPECT_GT(ticks, 5);
    EXPECT_TRUE(db.load_successful());
    EXPECT_EQ(p->ids.lbl_last_update->text().toStdString(),
              "Last MWLIST database update: " + list_file::date_text(osapi_directories::get_turtle_path()));
    // The progress popup must close by itself after a successful download.
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(MwlistPage, AFailedUpdateIsShownAndNoted)
{
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 500}}));
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", server.address());
    auto* p = open();
    p->ids.btn_update_turtle->click();
    ASSERT_TRUE(run_until([&] { return front_title() == "Download Error"; }));
    EXPECT_EQ(front_text(), "The MWLIST service answered with HTTP status 500.");
    // The failure is added to the old state and does not replace it: no list has been stored, so
    // the date is still "never".
    EXPECT_EQ(p->ids.lbl_last_update->text(), "Last MWLIST database update: never (last attempt failed)");
}

// Offline, the failure says where a copy of the list serves as well.
TEST_F(MwlistPage, AnUpdateWithoutANetworkNamesWhereACopyOfTheListServes)
{
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", std::string("http://ostrela-test.invalid"));  // never resolves
    auto* p = open();
    p->ids.btn_update_turtle->click();
    ASSERT_TRUE(run_until([&] { return front_title() == "Download Error"; }));
    const auto turtle = osapi_directories::get_turtle_path();
    // The beginning and the end of the message are compared, and the part between them is left
    // open. The end has to name the folder in which the program looks for the list, not merely the
    // file name.
    EXPECT_TRUE(front_text().starts_with("Could not resolve host")) << front_text();
    EXPECT_TRUE(front_text().ends_with("\nNo internet connection: copy turtle.txt into " +
                                       turtle.parent_path().string() + " to use the list without one."))
        << front_text();
    // A missing connection gets a note of its own, different from "(last attempt failed)" after an
    // answer with an error status.
    EXPECT_EQ(p->ids.lbl_last_update->text(), "Last MWLIST database update: never (failed: no connection)");
}

TEST_F(MwlistPage, APageClosedDuringTheUpdateIsLeftAlone)
{
    const std::string list = station_list_writer::turtle_file({{}});
    // The delay makes sure that the answer is still outstanding when the page is deleted.
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 200, .body = list, .delay_s = 0.3}}));
    ScopedEnv service("OSTRELA_MWLIST_SERVICE", server.address());
    auto* p = open();
    p->ids.btn_update_turtle->click();
    // Deletes the page in the middle of its update. The download goes on, and its completion must
    // not touch the page's widgets; p must not be used from here on.
    delete p;
    // The page's label is gone, so the end of the update is read from the stored list's date and
    // from the progress popup having closed.
    ASSERT_TRUE(run_until([&] { return turtle_update::get_turtle_date_info() != "never" && host.front() == nullptr; }));
    // This test does not call get_database(), unlike the one that waits for the reload, and the
    // finished update must not bring the container into being either.
    EXPECT_TRUE(turtle_container::detail::exists() == false);
}

} // namespace
