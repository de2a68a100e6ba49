// The Web Interface's Setup page, "Pair a Device" (its codes read back with
// zbarimg from a grab) and "Paired Devices", offscreen on the manual clock.
#include "remote/dialog_remote_devices.h"
#include "remote/dialog_remote_pairing.h"
#include "remote/dialog_setup_web.h"
#include "remote/remote_host.h"

#include "../ui/host_window.h"
#include "../ui/row_clicks.h"
#include "base/beta_features.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "file_size_limit.h"
#include "free_port.h"
#include "remote_support.h"
#include "session_fakes.h"
#include "temp_dir.h"
#include "window/dialog_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;
using dialog_setup_web::detail::DialogSetupWeb;

// Runs the dialogs against a temporary home folder and a host window whose clock the tests move by
// hand. The members are built before SetUp(), so HOME already points to the temporary folder when
// the stores are dropped there.
class RemoteDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // The stores outlive a single test. Dropping them makes the next use read from this test's
        // HOME instead of keeping what an earlier test loaded.
        preferences::detail::drop_store();
        remote_devices::detail::drop_store();
        remote_host::detail::set_primary_address([] { return std::optional<std::string>(); });
    }
    void TearDown() override
    {
        // Loops over a copy, since dismissing a popup may change the host's own list during the
        // loop.
        for (gui::Popup* p : std::vector<gui::Popup*>(host.host->popups()))
            p->dismiss();
        delete page;
        delete dialog;
        // No event loop runs between tests, so objects given to deleteLater() are destroyed here,
        // while the host window and the temporary home still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The lookup is shared by the whole process, so the real one is put back for the tests
        // that follow.
        remote_host::detail::set_primary_address([] { return remote_tls::primary_ipv4_address(); });
        remote_devices::detail::drop_store();
        preferences::detail::drop_store();
    }
    // The page, shown as its dialog shows it; the one opened before goes.
    DialogSetupWeb* open_page()
    {
        // The page goes before the dialog it was made for: a child widget deleted first leaves its
        // parent's list, while the other order could delete it twice. On the first call both
        // pointers are null, which delete accepts.
        delete page;
        delete dialog;
        // The first callback stands in for the window: it records each command and then runs
        // on_event, if a test has set one, so a test can react while the click is still being
        // handled.
        dialog = PanelDialog::create<dialog_setup::detail::SetupDialog>(
            [this](const std::string& command, const std::optional<Value>&) -> Value {
                events.push_back(command);
                if (on_event)
                    on_event();
                return nullptr;
            },
            [] {});
        page = dynamic_cast<DialogSetupWeb*>(dialog_setup_web::instantiate(dialog));
        page->show();
        events.clear();  // what the dialog's first page asked
        return page;
    }
    // Messages the page would show, told to a recorder instead.
    message_routing::Recipient recorder()
    {
        // Captures the fixture, so a scope that uses the recorder has to end before the fixture
        // does; the tests keep it in a local variable.
        return [this](const std::string& title, const std::string& text) {
            told.push_back(title + ": " + text);
            return true;
        };
    }
    // Searches only the popup in front and returns null when no button has exactly this text. The
    // same text can therefore mean another button once a question has opened on top.
    QPushButton* button_in_front(const QString& text) const
    {
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Declared before the ScopedEnv that uses its path. Members are destroyed in reverse order, so
    // the folder is still there when the HOME entry goes.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ScopedEnv tz{"TZ", std::string("UTC")};
    HostWindow host{{1280, 800}};
    PanelDialog* dialog = nullptr;
    DialogSetupWeb* page = nullptr;
    std::vector<std::string> events;
    std::function<void()> on_event;  // what the window does for an event
    std::vector<std::string> told;
};

TEST_F(RemoteDialogs, TheModeTogglesStoreAndRestartAndPairingNeedsItOn)
{
    auto* p = open_page();
    EXPECT_TRUE(p->ids.button_web_off->isChecked());
    EXPECT_FALSE(p->ids.button_pairing->isEnabled());
    EXPECT_TRUE(p->ids.button_devices->isEnabled());
    EXPECT_EQ(p->ids.ti_web_port->text(), "8443");
    EXPECT_EQ(p->ids.ti_mono_font_size->text(), "15");
    // Each side is clicked twice. The second click must leave the button checked instead of
    // toggling it off, and it still sends an event, which makes four events in all.
    for (const bool on : {true, true, false, false}) {
        (on ? p->ids.button_web_on : p->ids.button_web_off)->click();
        EXPECT_EQ(preferences::get_pref("remote", "enabled"), on);
        EXPECT_EQ(p->ids.button_web_on->isChecked(), on);
        EXPECT_EQ(p->ids.button_web_off->isChecked(), !on);
        EXPECT_EQ(p->ids.button_pairing->isEnabled(), on);
    }
    EXPECT_EQ(events, std::vector<std::string>(4, dialog_setup_web::CHANGED));
    // the layout toggles store their side and restart nothing
    events.clear();
    p->ids.button_player_left->click();
    p->ids.button_buttons_left->click();
    EXPECT_EQ(preferences::get_pref("remote", "layout_player"), "left");
    EXPECT_TRUE(p->ids.button_player_left->isChecked() && !p->ids.button_player_right->isChecked());
    EXPECT_TRUE(p->ids.button_buttons_left->isChecked());
    EXPECT_TRUE(events.empty());
}

// Switched on with a damaged theme the Web Interface does not start, and the
// page says why until a start succeeds or it is switched off.
TEST_F(RemoteDialogs, ThePageTellsWhyTheWebInterfaceDidNotStart)
{
    // A damaged atlas makes the start fail. The test then follows the error from the restart to
    // the label, to a page opened later, and to its removal once the mode is switched off.
    beta_features::load_as(false);
    const fs::path theme = home_dir.path() / "remote_theme";
    // The theme is copied so that the atlas can be damaged without touching the build tree, which
    // other tests read.
    fs::copy(fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme", theme, fs::copy_options::recursive);
    const fs::path atlas = theme / "images" / "defaulttheme.atlas";
    write_bytes(atlas, "{");
    // The function keeps a reference to the local theme path, so it has to be taken back at the
    // end of the test, before that path is gone.
    remote_host::detail::set_server_options([&](remote_server::ServerOptions& options) {
        options.host = "127.0.0.1";
        options.theme_dir = theme;
        options.resources_dir = fs::path(OSTRELA_BUILD_TREE) / "resources";
    });
    // Free ports keep the start from failing because another program holds the usual ones, which
    // would give a different error from the one tested.
    preferences::set_pref("remote", "https_port", free_port());
    preferences::set_pref("remote", "http_port", free_port());
    session_fakes::FakeWindow window;
    std::optional<std::string> shown;  // what the window's box would say
    // Does the window's part: an event restarts the Web Interface and keeps the error text, or
    // nothing when there is no error.
    on_event = [&] { shown = remote_host::restart(window); };

    auto* p = open_page();
    // isHidden() looks at the label's own state, whereas isVisible() would also depend on whether
    // its parents are on screen.
    EXPECT_TRUE(p->ids.label_start_error->isHidden());
    p->ids.button_web_on->click();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("the theme file " + atlas.string() + " is damaged: "), std::string::npos) << *shown;
    EXPECT_FALSE(p->ids.label_start_error->isHidden());
    EXPECT_EQ(p->ids.label_start_error->text().toStdString(), *shown);
    // a page opened later says it too
    EXPECT_EQ(open_page()->ids.label_start_error->text().toStdString(), *shown);
    page->ids.button_web_off->click();
    EXPECT_EQ(shown, std::nullopt);
    EXPECT_TRUE(page->ids.label_start_error->isHidden());

    // The server is stopped before its options are cleared, so nothing is left running from the
    // temporary theme.
    remote_host::stop("exit");
    remote_host::detail::set_server_options({});
}

TEST_F(RemoteDialogs, APortIsTakenOnlyBetween1024And65535AndNotTheCertificatePort)
{
    auto* p = open_page();
    message_routing::addressed_to scope(recorder());
    const std::string refused = "Error: Invalid port value for the Web Interface. Port value must be a number between "
                                "1024 and 65535, other than 8080.";
    // The rows run in order on one page. After 65535 is stored, each refused entry leaves it
    // stored, puts it back in the field and sends no event. "065535" is the same number, so it
    // brings neither an event nor an error and stays as typed. The last row is too large for a
    // 64-bit integer and is refused like the others.
    const struct {
        const char* typed;
        long long stored;
        bool event;
        const char* shown;
        bool error;
    } cases[] = {
        {"1024", 1024, true, "1024", false},   {"65535", 65535, true, "65535", false},
        {"1023", 65535, false, "65535", true}, {"65536", 65535, false, "65535", true},
        {"8 443", 65535, false, "65535", true}, {" 8443", 65535, false, "65535", true},
        {"-2000", 65535, false, "65535", true}, {"", 65535, false, "65535", true},
        {"8080", 65535, false, "65535", true}, {"065535", 65535, false, "065535", false},
        {"99999999999999999999999", 65535, false, "65535", true},
    };
    for (const auto& c : cases) {
        events.clear();
        told.clear();
        p->ids.ti_web_port->setText(c.typed);
        // Called directly with false, as when the entry loses the focus; the real focus event is
        // tried once at the end of the test.
        p->on_port_focus(false);
        EXPECT_EQ(preferences::get_pref("remote", "https_port"), c.stored) << c.typed;
        EXPECT_EQ(events.size(), c.event ? 1u : 0u) << c.typed;
        EXPECT_EQ(p->ids.ti_web_port->text().toStdString(), c.shown) << c.typed;
        EXPECT_EQ(told, c.error ? std::vector<std::string>{refused} : std::vector<std::string>{}) << c.typed;
    }
    // the message names the certificate port in force
    preferences::set_pref("remote", "http_port", 9000);
    p->ids.ti_web_port->setText("9000");
    p->on_port_focus(false);
    EXPECT_NE(told.back().find("other than 9000."), std::string::npos);
    // leaving the entry is what takes it
    p->ids.ti_web_port->setText("2000");
    // sendEvent() delivers before it returns, so the preference can be checked at once. This shows
    // that the entry is connected to the handler.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(p->ids.ti_web_port, &out);
    EXPECT_EQ(preferences::get_pref("remote", "https_port"), 2000);
}

TEST_F(RemoteDialogs, TheFontSizeIsAWholeNumberFrom8To32)
{
    // A stored size outside 8 to 32 is not shown: 40 gives the default of 15, and that is also
    // what comes back after each refused entry.
    preferences::set_pref("remote", "mono_font_size", 40);
    auto* p = open_page();
    EXPECT_EQ(p->ids.ti_mono_font_size->text(), "15");
    message_routing::addressed_to scope(recorder());
    for (const char* typed : {"7", "33", "12.5", ""}) {
        told.clear();
        p->ids.ti_mono_font_size->setText(typed);
        p->on_mono_font_size_focus(false);
        EXPECT_EQ(told, (std::vector<std::string>{"Error: Invalid fixed-pitch font size for the Web Interface. It must "
                                                  "be a number between 8 and 32."}))
            << typed;
        EXPECT_EQ(p->ids.ti_mono_font_size->text(), "15");
    }
    // Blanks around the number are accepted here and dropped from the field, unlike in the port
    // entry, where " 8443" is refused.
    p->ids.ti_mono_font_size->setText(" 12 ");
    p->on_mono_font_size_focus(false);
    EXPECT_EQ(preferences::get_pref("remote", "mono_font_size"), 12);
    EXPECT_EQ(p->ids.ti_mono_font_size->text(), "12");
    p->ids.ti_mono_font_size->setText("20");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(p->ids.ti_mono_font_size, &out);
    EXPECT_EQ(preferences::get_pref("remote", "mono_font_size"), 20);
    EXPECT_TRUE(events.empty());
}

// What zbarimg reads in a picture, one text per code.
std::set<std::string> codes_in(const QImage& image, const fs::path& folder)
{
    const fs::path file = folder / "grab.png";
    image.save(QString::fromStdString(file.string()));
    // With --raw zbarimg prints the content of each code without its type, one per line, so a line
    // can be compared with an address as it is.
    const RunResult r = run_program("zbarimg", {"--quiet", "--raw", file.string()});
    // A set, because the order in which the codes are found in the picture does not matter. A
    // picture with no readable code gives an empty set, and the comparison fails.
    std::set<std::string> codes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            codes.insert(line);
    return codes;
}

TEST_F(RemoteDialogs, PairADeviceShowsTwoCodesThatReadBackAndNoTokenInWords)
{
    preferences::set_pref("remote", "enabled", true);
    dialog_remote_pairing::show_dialog();
    gui::Popup* popup = host.front();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "Pair a Device");
    // Lets pending layout and paint events run, so the grab below shows the finished popup.
    QApplication::processEvents();
    const std::string token = remote_host::token();
    EXPECT_EQ(token.size(), 32u);
    // The plain HTTP address carries no token. The HTTPS one has it after the "#", a part that
    // browsers do not send in the request.
    EXPECT_EQ(codes_in(popup->grab().toImage(), home_dir.path()),
              (std::set<std::string>{"http://127.0.0.1:8080/", "https://127.0.0.1:8443/#token=" + token}));
    // The token may be in the picture of the code but not in readable text, so every label of the
    // popup is searched for it.
    for (const auto* label : popup->findChildren<QLabel*>())
        EXPECT_EQ(label->text().toStdString().find(token), std::string::npos) << label->text().toStdString();
    // the instructions for another PC go to the clipboard, token included
    message_routing::addressed_to scope(recorder());
    button_in_front("Copy Information to Clipboard")->click();
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, dialog_remote_pairing::pc_instructions(remote_host::pairing_info()));
    // The text ends with a line break, so 18 of them mean 18 lines. The count changes with any
    // line added to the instructions.
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 18);
    EXPECT_EQ(copied.back(), '\n');
    EXPECT_NE(copied.find("   https://127.0.0.1:8443/#token=" + token + "\n"), std::string::npos);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].substr(0, 14), "Pair a Device:");
}

TEST_F(RemoteDialogs, CertificatesThatCannotBeMadeAreToldAndNothingOpens)
{
    preferences::set_pref("remote", "enabled", true);
    const fs::path folder = home_dir.path() / ".ostrela" / "remote_tls";
    // The cases share one home folder and run in order. The second removes the file the first
    // left, has real certificates made, and then spoils the authority. Without server.crt a new
    // server certificate is needed, and that needs the authority.
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a file where the folder goes",
         [&] {
             fs::create_directories(folder.parent_path());
             write_bytes(folder, "x");
         }},
        {"an authority that does not parse",
         [&] {
             fs::remove(folder);
             remote_host::tls_files();
             write_bytes(folder / "ostrela-ca.crt", "garbage");
             fs::remove(folder / "server.crt");
         }},
    };
    message_routing::addressed_to scope(recorder());
    for (const auto& c : cases) {
        told.clear();
        c.damage();
        dialog_remote_pairing::show_dialog();
        EXPECT_TRUE(host.host->popups().empty()) << c.what;
        ASSERT_EQ(told.size(), 1u) << c.what;
        // rfind() with position 0 finds the text only at the very start, so this checks the prefix
        // and leaves the reason after it open.
        EXPECT_EQ(told[0].rfind("Web Interface: The certificates could not be made: ", 0), 0u) << told[0];
    }
}

// Goes through the question twice, first cancelled and then agreed to. Cancelling must leave both
// the popup and the token alone; agreeing must end with one popup, not a second on top of the
// first.
TEST_F(RemoteDialogs, NewTokenAskedForReplacesThePopupAndTheCodes)
{
    preferences::set_pref("remote", "enabled", true);
    const std::string before = remote_host::token();
    dialog_remote_pairing::show_dialog();
    gui::Popup* first = host.front();
    button_in_front("New Token")->click();
    ASSERT_NE(host.front(), first);  // the question
    button_in_front("Cancel")->click();
    // The clock stands still unless it is moved, so this step lets the question finish closing
    // before the popup in front is checked.
    host.clock.advance(0.2);
    EXPECT_EQ(host.front(), first);
    EXPECT_EQ(remote_host::token(), before);
    button_in_front("New Token")->click();
    button_in_front("New Token")->click();  // the question's agree button
    host.clock.advance(0.2);
    // Destroys the replaced popup now, so that what is counted and grabbed below is the new one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(host.host->popups().size(), 1u);
    EXPECT_NE(remote_host::token(), before);
    QApplication::processEvents();
    // Counts only the link with the token, since the plain address is the same before and after.
    EXPECT_EQ(codes_in(host.front()->grab().toImage(), home_dir.path()).count("https://127.0.0.1:8443/#token=" +
                                                                              remote_host::token()),
              1u);
}

// A new token that cannot be written (files of this process cannot grow, as
// on a full disk) is told with the writer's line and works for this run: the
// codes shown are the new ones.
TEST_F(RemoteDialogs, ANewTokenThatCannotBeSavedIsToldAndShown)
{
    preferences::set_pref("remote", "enabled", true);
    const std::string before = remote_host::token();
    remote_host::pairing_info();  // the certificates are made before the disk is full
    dialog_remote_pairing::show_dialog();
    button_in_front("New Token")->click();
    // Set up after the question has opened, so the list holds only what the failed save reports.
    message_routing::addressed_to scope(recorder());
    {
        // The limit covers only the click and the closing of the question. It has to be lifted
        // before codes_in(), which writes its picture to a file and would fail under it too.
        FileSizeLimit full(1);
        button_in_front("New Token")->click();  // the question's agree button
        host.clock.advance(0.2);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const fs::path prefs = home_dir.path() / ".ostrela" / "preferences.json";
    // "File too large" is the system's text for a write past the size limit. The whole message is
    // compared, path included.
    EXPECT_EQ(told, std::vector<std::string>{"New Token: The new token could not be saved:\ncannot write " +
                                             prefs.string() + ": File too large\nIt works until Ostrela is closed."});
    EXPECT_NE(remote_host::token(), before);
    ASSERT_EQ(host.host->popups().size(), 1u);
    QApplication::processEvents();
    EXPECT_EQ(codes_in(host.front()->grab().toImage(), home_dir.path()).count("https://127.0.0.1:8443/#token=" +
                                                                              remote_host::token()),
              1u);
}

TEST_F(RemoteDialogs, PairedDevicesListRenameAndDelete)
{
    auto& store = remote_devices::store();
    const auto [a, a_credential] = store.pair("iPad");
    const auto [b, b_credential] = store.pair("Phone");
    dialog_remote_devices::show_dialog();
    ASSERT_NE(host.front(), nullptr);
    EXPECT_EQ(host.front()->title(), "Paired Devices");
    // Taken from the stored time and not from the clock, so the expected text goes through the
    // same conversion as the row. A new pairing counts as use, so both dates are the same day.
    const std::string today = dialog_remote_devices::date_text(a.paired);
    std::vector<std::string> rows;
    for (const QString& text : row_clicks::texts(host.front()->content()->findChild<row_list::RowList*>()))
        rows.push_back(text.toStdString());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "label iPad   (paired " + today + ", last used " + today + ")"),
              rows.end());
    // The list still has its add button but hides it. isVisibleTo() asks whether it would show
    // together with the popup, whatever the popup's own state is.
    EXPECT_FALSE(button_in_front("Add new item")->isVisibleTo(host.front()));

    message_routing::addressed_to scope(recorder());
    // Names are trimmed before the check, so "  Phone " collides with the other device. A device
    // may keep its own name, and "phone" differs from "Phone" by case.
    const struct {
        const char* typed;
        std::optional<std::string> error;
    } names[] = {{" \t ", "Name must not be empty"},
                 {"  Phone ", "Name is already in use"},
                 {"iPad", std::nullopt},
                 {"phone", std::nullopt}};
    for (const auto& n : names)
        EXPECT_EQ(dialog_remote_devices::rename_error(a.id, n.typed), n.error) << n.typed;
    // The callback writes to the same list as the recorder, so one vector shows both the messages
    // and the closing, in order. A refused save must add a message and no "closed".
    dialog_remote_devices::_DeviceRenamer renamer(a, [this] { told.push_back("closed"); });
    renamer.ti_name->setText("  Phone ");
    renamer.on_button("save");
    EXPECT_EQ(told, (std::vector<std::string>{"Paired Devices: Invalid Input: Name is already in use"}));
    // 50 characters are accepted and cut to 40 by the store, not refused as an error.
    renamer.ti_name->setText(QString(50, 'x'));
    renamer.on_button("save");
    EXPECT_EQ(told.back(), "closed");
    EXPECT_EQ(store.devices()[0].name, std::string(40, 'x'));
    renamer.ti_name->setText("changed");
    // A close request drops the typed text: the store still has the name from the last save.
    renamer.ostrela_close_request();
    EXPECT_EQ(store.devices()[0].name, std::string(40, 'x'));

    const auto provider = dialog_remote_devices::data_provider();
    // The items follow the store's order, so index 1 is the phone, which still has the name it was
    // paired with.
    const auto items = provider->get_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(provider->delete_question(items[1]),
              std::make_pair(QString("Delete Device?"),
                             QString("Really delete device \"Phone\"?\nIt is disconnected and has to be paired again.")));
    provider->delete_item(items[1]);
    EXPECT_EQ(store.devices().size(), 1u);
    // Deleting through the list also ends the recognition of the credential, not just the row.
    EXPECT_FALSE(store.authenticate(b_credential));
}

// A device's name is a user's text in the list's line: its direction and
// its controls stay within it, the program's words around it as they are.
TEST_F(RemoteDialogs, ADevicesNameInItsLineKeepsItsDirectionToItself)
{
    // U+202E turns the text after it right to left, and U+0001 is a control character. Both remain
    // in the stored name, so the line has to deal with them.
    const auto [device, credential] = remote_devices::store().pair("\u202eTablet\u0001");
    const auto items = dialog_remote_devices::data_provider()->get_items();
    ASSERT_EQ(items.size(), 1u);
    const std::string today = dialog_remote_devices::date_text(device.paired);
    // U+2068 and U+2069 enclose the name, so the override ends with it and the dates keep their
    // direction. The control character appears as its visible symbol, U+2401.
    EXPECT_EQ(items[0].text, "\u2068\u202eTablet\u2401\u2069   (paired " + today + ", last used " + today + ")");
}

TEST_F(RemoteDialogs, DatesAreLocalDays)
{
    // Berlin is one hour ahead in January, so 23:30 becomes 00:30 of the next day; New York is
    // five behind, so 03:00 becomes 22:00 of the day before. A day that does not exist, a blank in
    // place of the "T", a one-digit month and an empty stamp all give "?".
    const struct {
        const char* tz;
        const char* stamp;
        const char* date;
    } cases[] = {
        {"Europe/Berlin", "2024-01-01T23:30:00Z", "2024-01-02"},
        {"America/New_York", "2024-01-02T03:00:00Z", "2024-01-01"},
        {"UTC", "2024-02-29T12:00:00Z", "2024-02-29"},
        {"UTC", "2023-02-29T12:00:00Z", "?"},
        {"UTC", "2024-01-01 23:30:00Z", "?"},
        {"UTC", "2024-1-01T23:30:00Z", "?"},
        {"UTC", "", "?"},
    };
    for (const auto& c : cases) {
        ScopedEnv zone("TZ", std::string(c.tz));
        // The C library may keep the zone it read earlier, so it is told to read the changed TZ
        // before the conversion.
        tzset();
        EXPECT_EQ(dialog_remote_devices::date_text(c.stamp), c.date) << c.tz << " " << c.stamp;
    }
    // The ScopedEnv of the last case has ended by now, so this makes the library read the
    // fixture's TZ again.
    tzset();
}

TEST_F(RemoteDialogs, AListThatCannotBeSavedSaysSo)
{
    auto& store = remote_devices::store();
    const auto [device, credential] = store.pair("iPad");
    // the folder gone (root may write anywhere, so it is not made read-only)
    fs::remove_all(remote_devices::default_path().parent_path());
    message_routing::addressed_to scope(recorder());
    dialog_remote_devices::_DeviceRenamer renamer(device, [] {});
    renamer.ti_name->setText("Tablet");
    renamer.on_button("save");
    // The one message comes from the failed save; the new name is still used in memory, as the
    // last check shows.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("Paired Devices: Paired devices could not be saved: ", 0), 0u) << told[0];
    EXPECT_EQ(store.devices()[0].name, "Tablet");  // kept for this run
}

} // namespace
