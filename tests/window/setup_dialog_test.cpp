/*
 * Drives the panel dialogs by clicks, keys and direct calls, and checks which buttons are down,
 * what was stored and what the owner was told. Recording panels and the owner callback write into
 * one shared journal, so a single vector comparison proves the order of building, closing and
 * reporting. The base fixture gives a test its own window, popup host and home folder, and refills
 * the dialog kinds, whose static state outlives a test. Derived fixtures build the Setup dialog
 * without a popup and step to one of its pages. Reloading or selecting a category builds the page
 * anew, so page pointers must be fetched again afterwards.
 */
#include "base/beta_features.h"
#include "ui/dialog_panel_base.h"
#include "ui/dialog_panel_settings.h"
#include "window/dialog_setup.h"
#include "window/dialog_setup_general.h"
#include "overview/dialog_setup_image_export.h"
#include "panels/import_config_popup.h"
#include "ui/gui_popup.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "runtime/clock.h"
#include "ui/query_dialog.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <fstream>
#include <sstream>

namespace {

using dialog_panel_base::DialogKind;
using dialog_panel_base::DialogPanelChild;
using dialog_panel_base::PanelDialog;
using dialog_panel_base::Value;

// Everything the owner and the panels did, in order.
std::vector<std::string> journal;

// Journals its construction and the panel_closing() call but not its destruction, so the tests see
// when the dialog asks a panel to store, whenever the object itself is deleted.
class RecordingPanel : public DialogPanelChild {
public:
    RecordingPanel(PanelDialog* dialog, std::string name)
        : DialogPanelChild(dialog)
        , name_(std::move(name))
    {
        journal.push_back("built " + name_);
    }
    void panel_closing() override { journal.push_back("closing " + name_); }

private:
    std::string name_;
};

// The name is captured by value because the factory is kept in panel_clients and runs long after
// the argument is gone.
dialog_panel_base::PanelModule recording_module(const std::string& name)
{
    return [name](PanelDialog* dialog) { return new RecordingPanel(dialog, name); };
}

// A dialog type is tied to its DialogKind by the static kind(): the local static gives one object
// per type, shared by all dialogs of that type and by all tests in the process.
struct TestDialog : PanelDialog {
    static DialogKind& kind()
    {
        static DialogKind k;
        return k;
    }
    TestDialog(dialog_panel_base::EventCallback cb, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(cb), std::move(dismiss))
    {
    }
};

// A second type with a kind of its own, needed to show that the remembered category of one kind
// does not leak into another.
struct OtherDialog : PanelDialog {
    static DialogKind& kind()
    {
        static DialogKind k;
        return k;
    }
    OtherDialog(dialog_panel_base::EventCallback cb, std::function<void()> dismiss)
        : PanelDialog(kind(), std::move(cb), std::move(dismiss))
    {
    }
};

// The optional keeps "no argument" apart from "a null argument": the first is journaled as "cmd",
// the second as "cmd null". "question" is the one command with an answer, the others get null.
Value owner(const std::string& command, const std::optional<Value>& value)
{
    journal.push_back(value ? command + " " + json_writer::dumps(*value) : command);
    if (command == "question")
        return "answer";
    return nullptr;
}

std::vector<std::string> texts(const PanelDialog* dialog)
{
    std::vector<std::string> t;
    for (auto* b : dialog->button_list())
        t.push_back(b->text().toStdString());
    return t;
}

// Checked states in button order, so one comparison covers both that the right button is down and
// that the others are up.
std::vector<bool> downs(const PanelDialog* dialog)
{
    std::vector<bool> d;
    for (auto* b : dialog->button_list())
        d.push_back(b->isChecked());
    return d;
}

// Null when the kind has no popup. The cast is unchecked and relies on show_dialog having put the
// PanelDialog itself in as the popup's content.
PanelDialog* frame_of(const DialogKind& kind)
{
    return kind.popup ? static_cast<PanelDialog*>(kind.popup->content()) : nullptr;
}

class PanelDialogs : public testing::Test {
protected:
    // Runs after the members are constructed, so HOME already points at this test's folder when
    // the preference store is dropped.
    void SetUp() override
    {
        journal.clear();
        window.resize(1280, 800);
        window.show();
        // The host has to be the default one before a test calls show_dialog, which is given no
        // host to open in.
        host = new gui::PopupHost(&window);
        gui::PopupHost::set_default_host(host);
        host->set_help_handler([this](const std::string& page) { help_pages.push_back(page); });
        // The kinds are function statics, so a category remembered by an earlier test would decide
        // which page the next test starts on.
        for (DialogKind* k : {&TestDialog::kind(), &OtherDialog::kind(), &dialog_setup::detail::SetupDialog::kind()})
            k->last_client.reset();
        // Refilled for each test because some tests shorten the list, take a module out or clear
        // it.
        TestDialog::kind().panel_clients = {
            {"One", recording_module("one")}, {"Two", recording_module("two")}, {"Three", recording_module("three")}};
        OtherDialog::kind().panel_clients = TestDialog::kind().panel_clients;
        preferences::detail::drop_store();
    }
    void TearDown() override
    {
        // The default is unset before the host is deleted, so the global pointer does not dangle
        // between tests.
        gui::PopupHost::set_default_host(nullptr);
        delete host;
        preferences::detail::drop_store();
        // No event loop runs between tests, so objects waiting on deleteLater() are deleted here
        // by hand, while window still exists.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Must stand before home, whose initializer reads its path. Members are destroyed in reverse
    // order, so the variable is dealt with before the folder.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    // Names a socket that does not exist, so code that looks for the session bus fails to connect
    // instead of talking to the real desktop.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/ostrela-test-bus")};
    QWidget window;
    // Owned by the fixture: made in SetUp and deleted by hand in TearDown, before window is
    // destroyed.
    gui::PopupHost* host;
    std::vector<std::string> help_pages;
};

// Follows the remembered category through clicks, closing, reopening, a second kind and a
// shortened list.
TEST_F(PanelDialogs, OpensOnFirstCategoryAndRemembersTheLastPerKind)
{
    PanelDialog::show_dialog<TestDialog>(owner);
    PanelDialog* dialog = frame_of(TestDialog::kind());
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(TestDialog::kind().popup->auto_dismiss());
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(downs(dialog), (std::vector<bool>{true, false, false}));
    QTest::mouseClick(dialog->button_list()[2], Qt::LeftButton);
    EXPECT_EQ(downs(dialog), (std::vector<bool>{false, false, true}));
    QTest::mouseClick(dialog->button_list()[2], Qt::LeftButton);  // the one on show: built anew, stays down
    EXPECT_EQ(downs(dialog), (std::vector<bool>{false, false, true}));
    // The old panel is closed before the new one is built. The click on the third button gives
    // "closing one", "built three", and the click on the same button again gives "closing three",
    // "built three".
    EXPECT_EQ(journal, (std::vector<std::string>{"built one", "closing one", "built three", "closing three",
                                                 "built three"}));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(TestDialog::kind().popup->is_open());
    // Delivers the pending deletions of the closed dialog before the same kind is opened again.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The third button is down at once on reopening, while the other kind, opened with the same
    // three categories, starts on its first.
    PanelDialog::show_dialog<TestDialog>(owner);
    EXPECT_EQ(downs(frame_of(TestDialog::kind())), (std::vector<bool>{false, false, true}));
    PanelDialog::show_dialog<OtherDialog>(owner);
    EXPECT_EQ(downs(frame_of(OtherDialog::kind())), (std::vector<bool>{true, false, false}));

    // A remembered category that is gone falls back to the first.
    TestDialog::kind().panel_clients.pop_back();
    // create() makes the dialog without a popup, so the test deletes it itself. The kind still
    // remembers "Three", which pop_back() has just removed, and the first button goes down
    // instead.
    auto* again = PanelDialog::create<TestDialog>(owner, [] {});
    EXPECT_EQ(downs(again), (std::vector<bool>{true, false}));
    delete again;
}

TEST_F(PanelDialogs, CloseAndEscapeLetThePanelStoreThenTellTheOwnerThenDismiss)
{
    // Both ways out must leave the same journal, so one body runs for the Close button and for
    // Escape.
    for (bool escape : {false, true}) {
        journal.clear();
        // Wraps owner() to note whether the popup is still open when the command arrives. One
        // command therefore leaves two entries, "open dialog_closed" from here and "dialog_closed"
        // from owner().
        PanelDialog::show_dialog<TestDialog>([](const std::string& command, const std::optional<Value>& value) {
            journal.push_back(std::string(TestDialog::kind().popup->is_open() ? "open " : "gone ") + command);
            return owner(command, value);
        });
        // A QPointer turns null when its object is deleted, so the later assertion shows that the
        // dismissed popup is closed but still exists until deferred deletions are delivered.
        QPointer<gui::Popup> popup = TestDialog::kind().popup;
        if (escape) {
            QTest::keyClick(&window, Qt::Key_Escape);
        } else {
            QPushButton* close = nullptr;
            for (auto* b : frame_of(TestDialog::kind())->findChildren<QPushButton*>())
                if (b->text() == "Close")
                    close = b;
            QTest::mouseClick(close, Qt::LeftButton);
        }
        EXPECT_EQ(journal, (std::vector<std::string>{"built one", "closing one", "open dialog_closed", "dialog_closed"}));
        ASSERT_TRUE(popup);
        EXPECT_FALSE(popup->is_open());
        // Without this the popup of the first round would still be waiting for deletion while the
        // second round opens its own.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PanelDialogs, EventsReachTheOwnerWithTheirArgumentsAndAnswersComeBack)
{
    auto* dialog = PanelDialog::create<TestDialog>(owner, [] {});
    auto* panel = dialog->current_panel();
    ASSERT_TRUE(panel);
    // The answer returns through the panel to its caller, so a panel can ask the owner for a value
    // as well as report to it.
    EXPECT_EQ(panel->event_callback("question"), "answer");
    EXPECT_EQ(panel->event_callback("cmd", 3), nullptr);
    // An explicit nullptr counts as an argument: it is journaled as "cmd null", whereas "question"
    // above was sent with none.
    EXPECT_EQ(panel->event_callback("cmd", nullptr), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"built one", "question", "cmd 3", "cmd null"}));
    // The page for a dialog that names none of its own. The Setup dialog further down answers with
    // "setup.html".
    EXPECT_EQ(dialog->get_ostrela_help(), "index.html");
    delete dialog;
}

TEST_F(PanelDialogs, EntryWithoutModuleAndEmptyKind)
{
    // A category may be listed without a module. Its button still goes down and the previous panel
    // is still closed, but current_panel() is then null, so callers have to check it.
    TestDialog::kind().panel_clients[1].second = nullptr;
    auto* dialog = PanelDialog::create<TestDialog>(owner, [] {});
    dialog->select_client("Two");
    EXPECT_EQ(downs(dialog), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(dialog->current_panel(), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"built one", "closing one"}));
    // An unknown name is an error, unlike a remembered category that is gone, which falls back to
    // the first.
    EXPECT_THROW(dialog->select_client("Nine"), std::out_of_range);
    delete dialog;

    // A kind without categories must still give a dialog that can be reloaded and closed.
    TestDialog::kind().panel_clients.clear();
    journal.clear();
    bool dismissed = false;
    dialog = PanelDialog::create<TestDialog>(owner, [&] { dismissed = true; });
    EXPECT_TRUE(dialog->button_list().empty());
    // Nothing is remembered after opening without categories, although "Two" was selected on this
    // same kind just before.
    EXPECT_FALSE(TestDialog::kind().last_client);
    // With no panel there is nothing to close or build, which the journal confirms below: it holds
    // nothing but the final "dialog_closed".
    dialog->reload_client();
    // Exactly two labels means that an empty dialog shows its heading and the help line and no
    // leftover panel text.
    const auto labels = dialog->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Categories:");
    EXPECT_EQ(labels[1]->text(), "Press F1 for Help");
    dialog->on_close();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(journal, (std::vector<std::string>{"dialog_closed"}));
    delete dialog;
}

TEST_F(PanelDialogs, SetupHasItsCategoriesInOrderAndItsHelpPage)
{
    dialog_setup::show_dialog(owner);
    const DialogKind& kind = dialog_setup::detail::SetupDialog::kind();
    PanelDialog* dialog = frame_of(kind);
    ASSERT_TRUE(dialog);
    std::vector<std::string> expected = {"General", "Overview Analysis", "Carrier View", "Image Export", "Player", "Diversity",
                "AF Recorder", "Auxiliary Outputs", "MWLIST", "Frequency Lists"};
    // The web category depends on a feature switch, so the expected list follows the same switch
    // and the test holds with it on or off.
    if (beta_features::enabled(beta_features::WEB_CLIENT))
        expected.push_back("Web Interface");
    EXPECT_EQ(texts(dialog), expected);
    EXPECT_EQ(kind.popup->title(), "Ostrela Setup");
    EXPECT_EQ(kind.popup->popup_size(), QSize(1100, 750));
    EXPECT_TRUE(dialog->button_list()[0]->isChecked());
    EXPECT_TRUE(dynamic_cast<dialog_setup_general::detail::DialogSetupGeneral*>(dialog->current_panel()));

    // F1 goes to the window, not to the dialog, and arrives at the help handler that the fixture
    // installed on the host.
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(help_pages, (std::vector<std::string>{"setup.html"}));

    // Index 4 is "Player" in the list above, a page other than the first, so the reopening below
    // cannot pass by accident.
    QTest::mouseClick(dialog->button_list()[4], Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_Escape);
    // After Escape the kind's popup may be null or merely closed, and both count as gone.
    EXPECT_FALSE(kind.popup && kind.popup->is_open());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog_setup::show_dialog(owner);
    EXPECT_TRUE(frame_of(kind)->button_list()[4]->isChecked());
    // The state is asked for when the General page is built. That happens on the first opening
    // only, as the second one starts on Player, so a single "presentation_mode" stands here.
    EXPECT_EQ(journal, (std::vector<std::string>{"presentation_mode", "dialog_closed"}));
}

TEST_F(PanelDialogs, OpeningAndClosingSetupChangesNoPreference)
{
    // Reading and saving one preference first brings the file to its settled form, so what a first
    // save writes is not mistaken for a change made by the dialog.
    preferences::get_pref("gui", "size");
    preferences::save_pref();
    const auto file = home_dir.path() / ".ostrela" / "preferences.json";
    // Takes the file as raw text, so even a changed order of keys or a newly written default would
    // show up as a difference.
    const auto read = [&] {
        std::stringstream ss;
        ss << std::ifstream(file).rdbuf();
        return ss.str();
    };
    const std::string before = read();
    dialog_setup::show_dialog(owner);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Saved again by hand so that a change held only in memory would reach the file and fail the
    // comparison.
    preferences::save_pref();
    EXPECT_EQ(read(), before);
}

class GeneralPage : public PanelDialogs {
protected:
    // Builds the dialog with create(), without a popup. The base SetUp has cleared the remembered
    // category, so it starts on General and the cast below finds that page.
    void SetUp() override
    {
        PanelDialogs::SetUp();
        dialog = PanelDialog::create<dialog_setup::detail::SetupDialog>(
            [this](const std::string& command, const std::optional<Value>& value) -> Value {
                journal.push_back(value ? command + " " + json_writer::dumps(*value) : command);
                // One command serves for setting and asking: with a value it changes the state,
                // without one it leaves it, and both return the current state. The page can so
                // read back later what it set.
                if (command == "presentation_mode") {
                    if (value)
                        presentation = value->get<bool>();
                    return presentation;
                }
                return nullptr;
            },
            [] {});
        page = dynamic_cast<dialog_setup_general::detail::DialogSetupGeneral*>(dialog->current_panel());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use page
        // without checking it.
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        // The dialog goes first, while the host, the preferences and the fixture its callback
        // points to are all still there.
        delete dialog;
        PanelDialogs::TearDown();
    }
    PanelDialog* dialog;
    // Points into the dialog's current panel and is stale after reload_client() or
    // select_client(), so tests that call these fetch it again.
    dialog_setup_general::detail::DialogSetupGeneral* page;
    bool presentation = false;
};

// The right end of the slider means "no limit" and is stored as 0, not as its number. With
// max_threads 8, position 7 stores 7 and shows "7", while position 8 stores 0 and shows "AUTO".
TEST_F(GeneralPage, ThreadSliderRightEndIsAuto)
{
    auto* slider = page->ids.slider_thread_number;
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), page->max_threads);
    EXPECT_EQ(slider->value(), page->max_threads);
    EXPECT_EQ(page->ids.label_thread_number->text(), "AUTO");
    // With a single thread the minimum equals the maximum and there is no position left of AUTO to
    // try.
    if (page->max_threads > 1) {
        slider->setValue(page->max_threads - 1);
        EXPECT_EQ(preferences::get_pref("setup", "max_threads"), page->max_threads - 1);
        EXPECT_EQ(page->ids.label_thread_number->text(), QString::number(page->max_threads - 1));
    }
    slider->setValue(page->max_threads);
    EXPECT_EQ(preferences::get_pref("setup", "max_threads"), 0);
    EXPECT_EQ(page->ids.label_thread_number->text(), "AUTO");

    // A limit from a bigger machine shows as its number and stays stored.
    preferences::set_pref("setup", "max_threads", page->max_threads + 7);
    // The page reads the stored value when it is built, so it is rebuilt here and the old pointer
    // replaced.
    dialog->reload_client();
    page = dynamic_cast<dialog_setup_general::detail::DialogSetupGeneral*>(dialog->current_panel());
    // With max_threads 8 the stored 15 is shown as "15" though the slider ends at 8. Building the
    // page must not write the slider's own limit back over it.
    EXPECT_EQ(page->ids.label_thread_number->text(), QString::number(page->max_threads + 7));
    EXPECT_EQ(preferences::get_pref("setup", "max_threads"), page->max_threads + 7);
}

TEST_F(GeneralPage, SwitchesStoreAtOnceAndAskNeverComesBack)
{
    // The preference has three values but the switch two: "ask" shows as off, and clicking moves
    // between "yes" and "no", so "ask" is not reached again.
    EXPECT_EQ(preferences::get_pref("update", "enable"), "ask");
    EXPECT_FALSE(page->ids.switch_check_for_updates->isChecked());
    page->ids.switch_check_for_updates->click();
    EXPECT_EQ(preferences::get_pref("update", "enable"), "yes");
    page->ids.switch_check_for_updates->click();
    EXPECT_EQ(preferences::get_pref("update", "enable"), "no");

    page->ids.switch_notebook_showhide->click();
    EXPECT_EQ(preferences::get_pref("gui", "show_notebook_auto"), true);

    // Building the page has already journaled a query, which would otherwise stand before the
    // command checked here.
    journal.clear();
    page->ids.switch_presentation_mode->click();
    EXPECT_EQ(journal, (std::vector<std::string>{"presentation_mode true"}));
    // The rebuilt page asks the owner for the presentation mode and reads the other two switches
    // from the preferences.
    dialog->reload_client();
    page = dynamic_cast<dialog_setup_general::detail::DialogSetupGeneral*>(dialog->current_panel());
    EXPECT_TRUE(page->ids.switch_presentation_mode->isChecked());
    EXPECT_EQ(preferences::get_pref("update", "enable"), "no");
    EXPECT_TRUE(page->ids.switch_notebook_showhide->isChecked());
}

TEST_F(GeneralPage, StartMenuRowOnLinux)
{
    ASSERT_TRUE(page->ids.button_start_menu);
    EXPECT_EQ(page->ids.button_start_menu->text(), "Linux: Create or Delete Start Menu Entry");
    EXPECT_EQ(page->ids.start_menu_box->height(), dialog_panel_settings::settings_style().row_height);
}

// The entry on a fresh home (no applications folder yet), and a creation
// that fails says why.
TEST_F(GeneralPage, StartMenuEntryOnAFreshHomeAndWhyItFails)
{
    // Popup buttons act after a delay. On a clock moved by hand, press() can step just past it
    // without waiting.
    ManualClock clock;
    const auto text = [this] { return host->frontmost()->content()->findChild<QLabel*>()->text().toStdString(); };
    const auto press = [&](const QString& label) {
        // Returns right after the click: the action may replace the popup in front, and the list
        // being walked belongs to the old one.
        for (QPushButton* b : host->frontmost()->content()->findChildren<QPushButton*>())
            if (b->text() == label) {
                b->click();
                clock.advance(query_dialog::kActionDelay + 0.01);
                return;
            }
        ADD_FAILURE() << "no button " << label.toStdString();
    };
    namespace fs = std::filesystem;
    const fs::path local = home_dir.path() / ".local";
    page->ids.button_start_menu->click();
    ASSERT_NE(host->frontmost(), nullptr);
    EXPECT_EQ(text(), "Create start menu entry?");
    press("Create start menu entry");
    EXPECT_EQ(text(), "Start menu entry created successfully.");
    EXPECT_TRUE(fs::is_regular_file(local / "share/applications/ostrela.desktop"));
    press("OK");

    // A plain file now stands where the .local folder would have to be, so creating the folders
    // below it fails whatever rights the user has.
    fs::remove_all(local);
    std::ofstream(local) << "in the way";
    page->ids.button_start_menu->click();
    press("Create start menu entry");
    // Compares the beginning only, since the reason that follows comes from the system and its
    // wording may differ.
    EXPECT_TRUE(text().starts_with("Start menu entry creation failed.\ncannot create the folder " +
                                   (local / "share/applications").string()))
        << text();
    press("OK");
    EXPECT_EQ(host->frontmost(), nullptr);
}

TEST_F(GeneralPage, ImportSettingsButtonOpensTheDefaultImportConfiguration)
{
    ASSERT_TRUE(page->ids.button_import_configuration->isEnabled());
    page->ids.button_import_configuration->click();
    gui::Popup* popup = import_config_popup::open_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(host->frontmost(), popup);
    EXPECT_EQ(popup->title(), "Default Import Configuration");
    // Dismissed by the test, so the popup is closed before the fixture takes the dialog and the
    // host apart.
    popup->dismiss();
}

namespace {

// A page that counts what of the application's events reach its filter,
// built as every page is: children placed, then what it shows set.
class CountingPage : public dialog_panel_settings::DialogSettingsPanel {
public:
    // Adding children and setting text both cause events, so a filter installed too early would be
    // called during these lines.
    CountingPage() : DialogSettingsPanel(nullptr)
    {
        auto* edit = new QLineEdit;
        box()->addWidget(edit);
        box()->addWidget(new QLabel("label"));
        edit->setText("typed");
        // Copied as the last step of construction, which keeps the events of the later show() out
        // of this number.
        met_while_built = met;
    }
    int met = 0;
    // Starts at -1 so that a constructor that did not get to the copy is not taken for a count of
    // 0.
    int met_while_built = -1;

protected:
    // Counts first and then hands the event on, so the page behaves as it would without the
    // counter.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        ++met;
        return DialogSettingsPanel::eventFilter(watched, event);
    }
};

} // namespace

// The application's events reach a page's filter from its first show on,
// never while it is still being built (its own members not set yet).
TEST_F(PanelDialogs, APageMeetsTheApplicationsEventsOnlyOnceWhole)
{
    CountingPage page;
    EXPECT_EQ(page.met_while_built, 0);
    page.show();
    EXPECT_GT(page.met, 0);
}

TEST_F(PanelDialogs, PressInThePageEndsTypingInItsInputs)
{
    auto* panel = new dialog_panel_settings::DialogSettingsPanel(nullptr);
    auto* edit = new QLineEdit;
    auto* other_edit = new QLineEdit;
    auto* toggle = new QPushButton("t");
    toggle->setCheckable(true);
    toggle->setFocusPolicy(Qt::NoFocus);  // the rule, not the button, must take the focus
    auto* empty = new QWidget;
    empty->setFixedHeight(40);
    // A braced list in a range-for needs elements of one type, hence the casts to QWidget*.
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(other_edit), static_cast<QWidget*>(toggle), empty})
        panel->box()->addWidget(w);
    auto* outside = new QLineEdit;
    // The layout makes the page and the outer input children of this widget, which deletes them at
    // the end of the test.
    QWidget top;
    auto* box = new QVBoxLayout(&top);
    box->addWidget(panel);
    box->addWidget(outside);
    top.resize(300, 300);
    top.show();
    // Qt reports a focus widget only in an active window, so without this the hasFocus() checks
    // would fail for the wrong reason.
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));

    edit->setFocus();
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    // The button takes no focus itself, so the input can lose it only through the page. The press
    // must still reach the button, which is why its checked state is tested too.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_TRUE(toggle->isChecked());

    edit->setFocus();
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_FALSE(edit->hasFocus());

    edit->setFocus();
    // A press in another input moves the focus there. The page must not clear it again.
    QTest::mouseClick(other_edit, Qt::LeftButton);
    EXPECT_TRUE(other_edit->hasFocus());

    // Presses outside the page leave the page's inputs alone.
    outside->setFocusPolicy(Qt::NoFocus);
    // The outer input refuses focus now, so if the page's input lost it, the page's own rule would
    // have reached too far.
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_TRUE(other_edit->hasFocus());

    // A caller's own orientation and spacing win.
    dialog_panel_settings::DialogSettingsPanel row(nullptr, Qt::Horizontal, 9);
    EXPECT_EQ(row.box()->direction(), QBoxLayout::LeftToRight);
    EXPECT_EQ(row.box()->spacing(), 9);
    EXPECT_EQ(panel->box()->spacing(), dialog_panel_settings::settings_style().row_spacing);
    EXPECT_FALSE(dialog_panel_settings::load_builder());
}

} // namespace

namespace {

// Starts where GeneralPage ends and moves to Image Export. The inherited page pointer is stale
// from then on, and tests here use export_page or current().
class ImageExportPage : public GeneralPage {
protected:
    void SetUp() override
    {
        GeneralPage::SetUp();
        dialog->select_client("Image Export");
        export_page = current();
        ASSERT_TRUE(export_page);
    }
    // Looks the page up anew at each call, which is needed after a change of category. Null when
    // another page is on show.
    dialog_setup_image_export::detail::DialogSetupImageExport* current() const
    {
        return dynamic_cast<dialog_setup_image_export::detail::DialogSetupImageExport*>(dialog->current_panel());
    }
    dialog_setup_image_export::detail::DialogSetupImageExport* export_page;
};

} // namespace

TEST_F(ImageExportPage, FirstStartShowsTheDefaultsAndStoresNothing)
{
    const auto& ids = export_page->ids;
    EXPECT_TRUE(ids.switch_autosave_overview_image->isChecked());
    for (QCheckBox* off : {ids.switch_autosave_overview_image_channels, ids.switch_autosave_carrier_view_image,
                           ids.switch_autosave_carrier_view_image_x, ids.switch_autosave_carrier_view_image_channels})
        EXPECT_FALSE(off->isChecked());
    EXPECT_TRUE(ids.switch_autosave_overview_image_channels->isEnabled());
    // This row belongs to two switches, the carrier view and its x variant, and both are off at
    // first, so it cannot be used yet.
    EXPECT_FALSE(ids.switch_autosave_carrier_view_image_channels->isEnabled());
    EXPECT_TRUE(ids.button_color_default->isChecked());
    EXPECT_FALSE(ids.button_color_user->isChecked());
    EXPECT_EQ(preferences::get_pref("gui", "export_color_scheme_selection"), "default");
}

TEST_F(ImageExportPage, SwitchesStoreAtOnceAndEnableTheirChannelsRow)
{
    // A pointer rather than a reference, so that it can be set to the rebuilt page's ids further
    // down.
    auto* ids = &export_page->ids;
    // The channels switch is clicked while it is still enabled. Turning its parent off then
    // disables it but must keep both its tick and its stored value.
    ids->switch_autosave_overview_image_channels->click();
    ids->switch_autosave_overview_image->click();
    EXPECT_EQ(preferences::get_pref("setup", "autosave_overview_image"), false);
    EXPECT_FALSE(ids->switch_autosave_overview_image_channels->isEnabled());
    EXPECT_TRUE(ids->switch_autosave_overview_image_channels->isChecked());
    EXPECT_EQ(preferences::get_pref("setup", "autosave_overview_image_channels"), true);

    struct Case {
        bool view, xray, enabled;
    };
    // All four combinations: the channels row is enabled if at least one of the two switches is
    // on.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, true}, Case{false, false, false}}) {
        // A click toggles, so it is made only where the state differs. Going from the first case
        // to the second clicks both switches.
        if (ids->switch_autosave_carrier_view_image->isChecked() != c.view)
            ids->switch_autosave_carrier_view_image->click();
        if (ids->switch_autosave_carrier_view_image_x->isChecked() != c.xray)
            ids->switch_autosave_carrier_view_image_x->click();
        EXPECT_EQ(ids->switch_autosave_carrier_view_image_channels->isEnabled(), c.enabled) << c.view << c.xray;
        EXPECT_EQ(preferences::get_pref("setup", "autosave_carrier_view_image"), c.view);
        EXPECT_EQ(preferences::get_pref("setup", "autosave_carrier_view_image_xray"), c.xray);
    }
    // Leaving the page and coming back builds it from the preferences, so this checks what was
    // stored and not what the old widgets held.
    dialog->select_client("General");
    dialog->select_client("Image Export");
    ids = &current()->ids;
    EXPECT_FALSE(ids->switch_autosave_overview_image->isChecked());
    EXPECT_TRUE(ids->switch_autosave_overview_image_channels->isChecked());
    EXPECT_FALSE(ids->switch_autosave_overview_image_channels->isEnabled());
}

TEST_F(ImageExportPage, ColourButtonsKeepOneSelected)
{
    auto& ids = export_page->ids;
    ids.button_color_user->click();
    EXPECT_EQ(preferences::get_pref("gui", "export_color_scheme_selection"), "user");
    EXPECT_TRUE(ids.button_color_user->isChecked());
    EXPECT_FALSE(ids.button_color_default->isChecked());
    ids.button_color_user->click();  // pressing the selected one again
    EXPECT_TRUE(ids.button_color_user->isChecked());
    EXPECT_EQ(preferences::get_pref("gui", "export_color_scheme_selection"), "user");

    // A stored value that fits neither button leaves both up, and a click on one of them brings
    // the choice back to a known value.
    preferences::set_pref("gui", "export_color_scheme_selection", "other");
    dialog->select_client("General");
    dialog->select_client("Image Export");
    EXPECT_FALSE(current()->ids.button_color_default->isChecked());
    EXPECT_FALSE(current()->ids.button_color_user->isChecked());
    current()->ids.button_color_default->click();
    EXPECT_EQ(preferences::get_pref("gui", "export_color_scheme_selection"), "default");
}
