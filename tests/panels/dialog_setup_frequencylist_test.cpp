// The "Frequency Lists" page: schedule addresses, FMSCAN files, the
// ILGRadio login, list and update, and the shortwave source.
#include "setup_pages_fixture.h"
#include "station_list_writer.h"
#include "http_test_server.h"

#include "base/osapi_directories.h"
#include "panels/dialog_setup_frequencylist.h"
#include "stations/eibi_container.h"
#include "ui/dialog_file_browser.h"

namespace {

namespace w = station_list_writer;
using dialog_setup_frequencylist::detail::DialogSetupFrequencyList;

// Fixture for the page's tests. The page reads its stored settings while it is being built, so a
// test that needs other settings writes them with set_pref before open(). The page's calls to its
// window arrive in events as names, which lets a test check both what was told and how often.
class FrequencyListPage : public SetupPageTest {
protected:
    // Casts the instantiated page to its concrete type, because the tests work directly on the
    // widgets in ids and on shortwave_source_buttons.
    DialogSetupFrequencyList* open()
    {
        return show<DialogSetupFrequencyList>(dialog_setup_frequencylist::instantiate(dialog));
    }
    // Reads the value as a string, so it suits text settings; a setting held as a number or a bool
    // has to be compared through get_pref itself.
    static std::string pref(const char* section, const char* key)
    {
        return preferences::get_pref(section, key).get<std::string>();
    }
    // Looks through the popup in front, so one must be open when this is called. The caption has
    // to match exactly, and nullptr comes back when no button has it, so check the result before
    // clicking.
    QPushButton* front_button(const QString& text) const
    {
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

// A list name too long for its button is shortened from the page's very
// first show on, when the buttons get their first widths.
TEST_F(FrequencyListPage, ALongListNameIsShortenedFromTheFirstShow)
{
    // Built without open(), with no event processing between show() and the checks. A page that
    // shortened its captions in a later layout pass would fail here.
    auto* p = dynamic_cast<DialogSetupFrequencyList*>(dialog_setup_frequencylist::instantiate(dialog));
    // The parent is set before show(), since setParent() hides a widget again.
    p->setParent(&host.window);
    p->resize(600, 700);
    p->show();
    // Both captions must fit in pixels, measured with the button's own font. At this width list
    // B's name has to lose its end, while list A's name merely has to fit.
    for (auto* b : {p->ids.btn_ilgradio_list_a, p->ids.btn_ilgradio_list_b})
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
    EXPECT_TRUE(p->ids.btn_ilgradio_list_b->text().endsWith(QChar(0x2026)));
}

TEST_F(FrequencyListPage, DefaultsOfANewProgramFolder)
{
    auto* p = open();
    for (auto* input : {p->ids.ti_aoki_url, p->ids.ti_eibi_url, p->ids.ti_ilgradio_user, p->ids.ti_ilgradio_password})
        EXPECT_EQ(input->text(), "");
    EXPECT_EQ(p->ids.ti_ilgradio_password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p->ids.lbl_aoki_last_update->text(), "Last schedule update: never");
    EXPECT_EQ(p->ids.lbl_eibi_last_update->text(), "Last schedule update: never");
    EXPECT_EQ(p->ids.lbl_ilgradio_last_update->text(), "Last list A update: never");
    EXPECT_EQ(p->ids.btn_load_am->text(), "Load AM");
    EXPECT_EQ(p->ids.btn_load_fm->text(), "Load FM");
    EXPECT_TRUE(p->ids.btn_ilgradio_list_a->isChecked());
    EXPECT_FALSE(p->ids.btn_ilgradio_list_b->isChecked());
    // Exactly the FMSCAN button is checked on a new folder; the loop also catches a second button
    // left checked beside it.
    for (const auto& [value, b] : p->shortwave_source_buttons)
        EXPECT_EQ(b->isChecked(), value == "FMSCAN") << value;
    EXPECT_EQ(p->ids.heading_shortwave->text(), "Database for Shortwave (above 1710 kHz)");
    EXPECT_TRUE(events.empty());
    // a list name too long for its button ends in an ellipsis
    auto* b = p->ids.btn_ilgradio_list_b;
    // The width is forced to 600 pixels and the pending events are run, so the layout and the
    // shortening have happened before the caption is read.
    p->resize(600, p->height());
    QApplication::processEvents();
    EXPECT_TRUE(b->text().endsWith(QChar(0x2026))) << b->text().toStdString();
    // Without its last character, the ellipsis, the caption must be the beginning of the full
    // name. This proves that the text is cut at its end and not in the middle.
    EXPECT_TRUE(QString("B - Broadcasting, Weather, Volmet and Time Signals").startsWith(b->text().chopped(1)));
}

TEST_F(FrequencyListPage, ScheduleAddresses)
{
    auto* p = open();
    auto* aoki = p->ids.ti_aoki_url;
    leave(aoki, p->ids.ti_eibi_url);  // unchanged: nothing
    aoki->setText("  https://example.org/aoki.csv ");
    // Leaving the input is what stores the address. The blanks around it are dropped for the
    // preference, while the input keeps the text as it was typed, which the next two checks tell
    // apart.
    leave(aoki, p->ids.ti_eibi_url);
    EXPECT_EQ(pref("aoki", "url"), "https://example.org/aoki.csv");
    EXPECT_EQ(aoki->text(), "  https://example.org/aoki.csv ");
    // The input still holds the blanks, so the comparison with the stored address has to use the
    // trimmed text. Comparing the raw text would announce a change on each leave.
    leave(aoki, p->ids.ti_eibi_url);  // the same address again: nothing
    EXPECT_EQ(events, std::vector<std::string>{"on_aoki_settings_changed"});
    // blanks alone are stored as empty, and an update asks for an address
    p->ids.ti_eibi_url->setText("   ");
    // Three blanks trim to an empty string, which equals what is stored, so this leave adds no
    // event. That is why the count is still 1 after the update was refused.
    leave(p->ids.ti_eibi_url, aoki);
    EXPECT_EQ(pref("eibi", "url"), "");
    p->ids.btn_update_eibi->click();
    EXPECT_EQ(front_title(), "EiBi");
    EXPECT_EQ(front_text(), "Enter the address of the EiBi schedule first.");
    close_front();
    EXPECT_EQ(events.size(), 1u);
    // with an address the update runs: a season address that is gone
    http_test_server::HttpTestServer server(http_test_server::answers({{.status = 404}}));
    // The new address differs from the stored one, so leaving the input gives the second event.
    // The failed update below gives the third.
    aoki->setText(QString::fromStdString(server.address() + "/xta25.zip"));
    leave(aoki, p->ids.ti_eibi_url);
    p->ids.btn_update_aoki->click();
    ASSERT_TRUE(run_until([&] { return front_title() == "Download Error"; }));
    // Compares the first sentence, which is 51 characters long; the rest of the message is left
    // open.
    EXPECT_EQ(front_text().substr(0, 51), "The AOKI schedule was not found under that address.");
    close_front();
    EXPECT_EQ(p->ids.lbl_aoki_last_update->text(), "Last schedule update: never (last attempt failed)");
    // A failed update is announced as well, not just a successful one, and the label notes the
    // attempt beside "never".
    EXPECT_EQ(events.back(), "on_aoki_settings_changed");
    EXPECT_EQ(events.size(), 3u);
    // One click on the update button led to two requests, so a 404 for the first address does not
    // end the attempt at once.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FrequencyListPage, AChosenFmscanFileIsCopiedIn)
{
    auto* p = open();
    const auto exports = home_dir.path() / "downloads";
    std::filesystem::create_directories(exports);
    const auto chosen = exports / "userlist1.CSV";
    write(chosen, w::fmlist_file({w::am_line({})}));
    // The reference is taken before the import, so the later check shows that the page loads the
    // list into this shared object, with no need to fetch it again.
    auto& am = fmlist_container::get_database("AM");
    ASSERT_FALSE(am.load_successful());
    // Calls the handler that takes the chosen path directly, which keeps the file browser out of
    // this test. The upper-case extension of the chosen file must be accepted too.
    p->on_fmscan_list_selectfile("AM", chosen.string());
    const auto copy = osapi_directories::get_fmlist_path("AM");
    // Opened in binary mode so that line ends are not translated and the copy is compared byte for
    // byte.
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), w::fmlist_file({w::am_line({})}));
    // The date in the caption is that of the program's own copy, not of the file in the download
    // folder. The FM button below stays as it was, since the two lists are separate.
    EXPECT_EQ(p->ids.btn_load_am->text().toStdString(),
              "Update Now (last update: " + list_file::date_text(copy) + ")");
    EXPECT_EQ(p->ids.btn_load_fm->text(), "Load FM");
    // The folder of the chosen file is remembered, without the file name.
    EXPECT_EQ(pref("setup", "fmlist_sourcepath"), exports.string());
    EXPECT_TRUE(am.load_successful());
    EXPECT_TRUE(events.empty());
    // the list file itself: nothing to do; a file that cannot be read: the reason
    p->on_fmscan_list_selectfile("AM", copy.string());
    EXPECT_EQ(front_title(), "");
    p->on_fmscan_list_selectfile("AM", (exports / "missing.csv").string());
    EXPECT_EQ(front_title(), "Error");
    EXPECT_NE(front_text().find("missing.csv"), std::string::npos) << front_text();
    close_front();
    // A choice that failed leaves both the remembered folder and the list loaded earlier in place.
    EXPECT_EQ(pref("setup", "fmlist_sourcepath"), exports.string());
    EXPECT_TRUE(am.load_successful());
}

TEST_F(FrequencyListPage, TheFmscanInstructionsLeadToTheFileBrowser)
{
    const auto exports = home_dir.path() / "exports";
    std::filesystem::create_directories(exports);
    // Stored before the page opens, and the folder is created first, so the remembered path points
    // to a folder that exists.
    preferences::set_pref("setup", "fmlist_sourcepath", exports.string());
    auto* p = open();
    p->ids.btn_load_fm->click();
    EXPECT_EQ(front_title(), "Load/Update FMSCAN FM List Update Instructions");
    EXPECT_EQ(front_text(),
              "1. Log in to https://www.fmscan.org\n2. Click on \"Tools (userlist etc.)\"\n"
              "3. Click on \"Userlists for Perseus / ELAD / Winradio / Stationlist / SDR Console\"\n"
              "4. Click on an \"FM+\" or \"Sporadic E\" List\n"
              "5. Click on \"DOWNLOAD userlist1.csv\" and wait until the download completes.\"\n"
              "6. Click on \"Select File\" in this dialog, then select the downloaded file in the following dialog.\n");
    EXPECT_NE(front_button("Open FMSCAN.ORG in Browser"), nullptr);
    QPushButton* select = front_button("Select File");
    // An assertion and not an expectation, because the next line would click through a null
    // pointer.
    ASSERT_NE(select, nullptr);
    select->click();
    // Moves the fixture's clock on by half a second, so that a change of popups which is scheduled
    // and not immediate is done before the title is read.
    host.clock.advance(0.5);
    EXPECT_EQ(front_title(), "Select FM Data File");
}

TEST_F(FrequencyListPage, IlgradioLoginAndList)
{
    auto* p = open();
    auto* user = p->ids.ti_ilgradio_user;
    auto* password = p->ids.ti_ilgradio_password;
    password->setText(" s3cret ");
    // The password is stored without its blanks although no user has been entered. The two are not
    // checked as a pair here; that check comes with the update at the end.
    leave(password, user);
    EXPECT_EQ(pref("credentials_ilgradio", "user"), "");
    EXPECT_EQ(pref("credentials_ilgradio", "password"), "s3cret");
    leave(user, password);  // nothing changed: nothing stored or told
    EXPECT_EQ(events, std::vector<std::string>{"on_ilgradio_settings_changed"});
    // a user typed but not stored goes back to the stored one
    user->setText("typed");
    // click() does not move the keyboard focus, so the user input is not left and "typed" is not
    // stored. Choosing a list then fills the input from the preferences again, where the user is
    // still empty.
    p->ids.btn_ilgradio_list_b->click();
    EXPECT_EQ(user->text(), "");
    EXPECT_EQ(pref("credentials_ilgradio", "list"), "B");
    EXPECT_EQ(p->ids.lbl_ilgradio_last_update->text(), "Last list B update: never");
    // A checkable button would normally be switched off by a second click, so the page has to keep
    // the chosen list checked. The events so far are one for the login and one for each of the two
    // clicks, 3 in all.
    p->ids.btn_ilgradio_list_b->click();  // pressed again: stays, told again
    EXPECT_TRUE(p->ids.btn_ilgradio_list_b->isChecked());
    EXPECT_FALSE(p->ids.btn_ilgradio_list_a->isChecked());
    EXPECT_EQ(events.size(), 3u);
    // no user: no download
    p->ids.btn_update_ilgradio->click();
    EXPECT_EQ(front_title(), "ILGRadio");
    EXPECT_EQ(front_text(), "Enter the ILGRadio user and password first.");
    close_front();
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(FrequencyListPage, IlgradioUpdateNow)
{
    const std::string list = w::ilgradio_file({w::ilgradio_line({})});
    // The service delivers its list inside a zip archive, so this test also covers the unpacking.
    http_test_server::HttpTestServer server(
        http_test_server::answers({{.status = 200, .body = w::zip_archive({{"LIST.CSV", list}})}}));
    // Directs the update to the local server. The variable has to be set before the click and stay
    // set while the download runs, which the lifetime of this object ensures.
    ScopedEnv service("OSTRELA_ILGRADIO_SERVICE", server.address());
    // Without both values the click would end in the message that asks for the login.
    preferences::set_pref("credentials_ilgradio", "user", "u");
    preferences::set_pref("credentials_ilgradio", "password", "p");
    auto& a = ilgradio_container::get_database();
    auto* p = open();
    p->ids.btn_update_ilgradio->click();
    // The click returns before the download is done, so the test waits for the event. When it
    // arrives, the list must be loaded and the label renewed, because the checks follow without
    // further waiting.
    ASSERT_TRUE(run_until([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"on_ilgradio_settings_changed"});
    EXPECT_TRUE(a.load_successful());
    EXPECT_EQ(p->ids.lbl_ilgradio_last_update->text().toStdString(),
              "Last list A update: " + list_file::date_text(osapi_directories::get_ilgradio_path("A")));
}

TEST_F(FrequencyListPage, ScheduleUpdateNow)
{
    const std::string schedule = w::eibi_file({w::eibi_line({})});
    // The server gives its answers in order: first the schedule, then the readme with the code
    // tables. An update that fetched them the other way round would read the wrong body for each.
    http_test_server::HttpTestServer server(http_test_server::answers(
        {{.status = 200, .body = schedule}, {.status = 200, .body = w::eibi_readme()}}));
    // Set before open(), so the update finds an address without anything being typed.
    preferences::set_pref("eibi", "url", server.address() + "/sked-a26.csv");
    auto& eibi = eibi_container::get_database();
    ASSERT_FALSE(eibi.load_successful());
    auto* p = open();
    p->ids.btn_update_eibi->click();
    ASSERT_TRUE(run_until([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"on_eibi_settings_changed"});
    EXPECT_TRUE(eibi.load_successful());
    // The default line of the writer is found under 6070. Its language appears as a full name,
    // which needs the tables of the second download.
    EXPECT_EQ(eibi.get_entries(6070)->front()->language, "English");  // the code tables came along
    EXPECT_EQ(p->ids.lbl_eibi_last_update->text().toStdString(),
              "Last schedule update: " + list_file::date_text(osapi_directories::get_eibi_path()));
    // The readme is requested from the folder of the schedule: "/sked-a26.csv" becomes
    // "/README.TXT".
    EXPECT_EQ(server.requests().back().target, "/README.TXT");
}

TEST_F(FrequencyListPage, ShortwaveSource)
{
    // This value belongs to none of the buttons, so the page must open with nothing checked
    // instead of falling back to the default source.
    preferences::set_pref("database", "shortwave_source", "NONE");
    auto* p = open();
    for (const auto& [value, b] : p->shortwave_source_buttons)
        EXPECT_FALSE(b->isChecked()) << value;
    // The second click must neither switch the chosen source off nor be swallowed, so the same
    // event is expected twice.
    p->ids.btn_shortwave_ilgradio->click();
    p->ids.btn_shortwave_ilgradio->click();
    EXPECT_EQ(pref("database", "shortwave_source"), "ILG");
    for (const auto& [value, b] : p->shortwave_source_buttons)
        EXPECT_EQ(b->isChecked(), value == "ILG") << value;
    EXPECT_EQ(events, (std::vector<std::string>{"on_shortwave_source_changed", "on_shortwave_source_changed"}));
}

} // namespace
