// A log's resources: what may be stored and opened, and the list dialog with
// its editor changing the caller's list in place.
#include "panels/dialog_log_resources.h"

#include "fake_opener.h"
#include "panels_fixture.h"
#include "../ui/row_clicks.h"
#include "ui/dialog_file_browser.h"
#include "ui/query_dialog.h"

#include <QLineEdit>
#include <QTest>

#include <fstream>

namespace {

namespace dlr = dialog_log_resources;
namespace fs = std::filesystem;

TEST(LogResources, OnlyAddressesAndExistingFilesOrFoldersAreResources)
{
    TempDir dir;
    std::ofstream(dir.path() / "notes.txt") << "x";
    // An error is a box's title and text. The untouched placeholder gets its own text; other bad
    // input is reported as a missing file.
    const std::pair<std::string, std::string> placeholder{"Invalid input", "Enter a valid URL or file path"},
        missing{"Invalid input", "File or directory does not exist"};
    const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::string>>>> cases = {
        {"https://...", placeholder},
        {"  https://...  ", placeholder},
        {"HTTPS://Example.org/a", std::nullopt},
        {"http://", std::nullopt},
        {" " + (dir.path() / "notes.txt").string() + "\t", std::nullopt},
        {dir.path().string(), std::nullopt},
        {(dir.path() / "gone.txt").string(), missing},
        {"ftp://example.org", missing},
        {"", missing},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(dlr::resource_error(text), error) << text;
}

TEST(LogResources, OnlyAnAddressOrAnExistingFileOrFolderIsOpened)
{
    TempDir dir;
    const std::string file = (dir.path() / "notes.txt").string();
    std::ofstream(file) << "x";
    for (const std::string refused : {"javascript:alert(1)", "file:///etc/passwd", "../gone.txt", "", "-x"}) {
        // A new opener for the pass, so its log does not exist until something is started. A
        // missing log therefore proves that nothing ran.
        OpenerOnPath opener;
        EXPECT_FALSE(dlr::open_resource(refused)) << refused;
        EXPECT_FALSE(fs::exists(opener.log)) << refused;
    }
    for (const std::string& opened : {std::string("Https://example.org/?a=1&b=2"), file, dir.path().string()}) {
        OpenerOnPath opener;
        EXPECT_TRUE(dlr::open_resource(opened));
        // The address must arrive whole as a single argument. Its "&" would split a command line
        // put through a shell.
        EXPECT_EQ(opener.arguments(), opened + "\n");
    }
}

// Runs the list dialog on a list the fixture owns and records what comes back: resources handed on
// in `selected`, and change notices counted in `updates`.
class ResourcesDialogTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        query_dialog::set_parent(&host.window);
        std::ofstream(folder.path() / "a.txt") << "a";
    }
    void open(bool add_mode)
    {
        dlr::show_dialog(
            resources, [this](const std::string& r) { selected.push_back(r); }, [this] { ++updates; }, add_mode);
        // Lets the popup's delayed work run before a test looks at it.
        host.clock.advance(0.11);
    }
    dlr::LogResourceEditor* editor() const
    {
        // Null when the list or a box is in front, which is how the tests see that the editor has
        // closed.
        return host.front() ? dynamic_cast<dlr::LogResourceEditor*>(host.front()->content()) : nullptr;
    }
    // Clicks the nth part of the list's rows, else the nth button of the
    // popup in front, reading `text`.
    void press(const QString& text, int nth = 0) const
    {
        if (auto* list = dynamic_cast<dialog_generic_selector::DialogGenericSelector*>(host.front()->content()))
            if (row_clicks::click(list->rows(), text, nth))
                return;
        // `nth` is lowered only when the text matches, so it counts buttons with that label and
        // not the buttons passed on the way.
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text && nth-- == 0) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        // A label that is not found fails the test here by name, instead of surfacing later as a
        // puzzling state.
        ADD_FAILURE() << "nothing reads " << text.toStdString();
    }

    // Shared with the dialog, so edits show up in this very vector without being handed back.
    dlr::Resources resources = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> selected;
    int updates = 0;
};

TEST_F(ResourcesDialogTest, AddModeOpensTheEditorWhichTakesOnlyWhatPassesTheCheck)
{
    open(true);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(host.front()->title(), "Add Log Entry Resource");
    EXPECT_EQ(host.front()->popup_size(), QSize(700, 186));
    EXPECT_EQ(editor()->btn_commit->text(), "Add Resource");
    host.clock.advance(0.11);
    EXPECT_TRUE(editor()->ti_string->hasFocus());
    // The placeholder is selected, so the first key typed replaces it.
    EXPECT_EQ(editor()->ti_string->selectedText(), "https://...");

    // the placeholder, by button or Enter
    QTest::mouseClick(editor()->btn_commit, Qt::LeftButton);
    EXPECT_EQ(answer_message_box(), "Invalid input: Enter a valid URL or file path");
    QTest::keyClick(editor()->ti_string, Qt::Key_Return);
    EXPECT_EQ(answer_message_box(), "Invalid input: Enter a valid URL or file path");
    // an empty field: the button complains, Enter does nothing
    editor()->ti_string->clear();
    QTest::keyClick(editor()->ti_string, Qt::Key_Return);
    // An empty answer means that no box was there.
    EXPECT_EQ(answer_message_box(), "");
    QTest::mouseClick(editor()->btn_commit, Qt::LeftButton);
    EXPECT_EQ(answer_message_box(), "Invalid input: File or directory does not exist");
    EXPECT_TRUE(resources->empty());
    EXPECT_EQ(updates, 0);

    QTest::keyClicks(editor()->ti_string, "  HTTPS://Example.org/X  ");
    QTest::keyClick(editor()->ti_string, Qt::Key_Return);
    // Blanks at the ends are gone, but the letter case stays as typed, though the prefix is
    // matched without regard to it.
    EXPECT_EQ(*resources, std::vector<std::string>{"HTTPS://Example.org/X"});
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(editor(), nullptr);
    // Add mode skips the list only at the start; after the commit the list is shown.
    EXPECT_EQ(host.front()->title(), "Log Entry Resources");
}

TEST_F(ResourcesDialogTest, EditsDeletesAndCancelsRewriteTheCallersListInPlace)
{
    // Remembers the vector's address, to prove at the end that the list was changed in place and
    // not replaced.
    const auto* list = resources.get();
    *resources = {"https://a", (folder.path() / "a.txt").string(), "https://a"};
    open(false);
    // an edit committed unchanged moves to the end
    press("Edit", 0);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(host.front()->title(), "Edit Log Entry Resource");
    EXPECT_EQ(editor()->btn_commit->text(), "Save Changes");
    QTest::mouseClick(editor()->btn_commit, Qt::LeftButton);
    // The edited entry is taken out and appended: from a, file, a the first goes to the end,
    // giving file, a, a.
    EXPECT_EQ(*resources, (std::vector<std::string>{(folder.path() / "a.txt").string(), "https://a", "https://a"}));
    // typed, then cancelled (or Escape): the list as it was, the caller told anyway
    press("Edit", 0);
    editor()->ti_string->setText("https://changed");
    QTest::mouseClick(editor()->btn_abort, Qt::LeftButton);
    press("Add new item");
    QTest::keyClick(host.front(), Qt::Key_Escape);
    EXPECT_EQ(resources->size(), 3u);
    // One notice for the commit and one for each of the two cancelled editors make three, though
    // only the first changed the list.
    EXPECT_EQ(updates, 3);
    // one of two equal entries deleted after the question
    press("Delete", 2);
    EXPECT_EQ(host.front()->title(), "Delete Item?");
    // The question is not a list dialog, so press() goes on to look among its buttons.
    press("Delete item");
    host.clock.advance(0.2);
    EXPECT_EQ(*resources, (std::vector<std::string>{(folder.path() / "a.txt").string(), "https://a"}));
    EXPECT_EQ(updates, 4);
    EXPECT_EQ(resources.get(), list);
    // pressing a resource hands it on and closes the list
    press("https://a");
    EXPECT_EQ(selected, std::vector<std::string>{"https://a"});
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(ResourcesDialogTest, AFileChosenInTheBrowserIsStoredAndItsFolderRemembered)
{
    open(true);
    QTest::mouseClick(editor()->findChild<QPushButton*>("btn_browse"), Qt::LeftButton);
    ASSERT_NE(dialog_file_browser::current_popup(), nullptr);
    EXPECT_EQ(host.front()->title(), "Select Resources for Log Entry");
    auto* browser = static_cast<dialog_file_browser::FileBrowser*>(host.front()->content());
    // With no folder remembered yet, the browser starts in the current one.
    EXPECT_EQ(browser->path(), ".");
    host.front()->dismiss();  // cancelled: the editor as it was
    ASSERT_NE(editor(), nullptr);
    const std::string file = (folder.path() / "a.txt").string();
    // Calls what the browser's choice leads to. The file is stored at once, without a press on the
    // commit button.
    editor()->on_select(file);
    EXPECT_EQ(*resources, std::vector<std::string>{file});
    // The folder is remembered, not the file, for use as the browser's next starting point.
    EXPECT_EQ(preferences::get_pref("log", "resources_path"), folder.path().string());
    EXPECT_EQ(editor(), nullptr);
    // an empty choice ends the editor as Cancel does
    press("Add new item");
    editor()->on_select("");
    EXPECT_EQ(editor(), nullptr);
    // The empty choice closed the editor without adding an entry, so the one file from before is
    // still alone.
    EXPECT_EQ(resources->size(), 1u);
}

} // namespace
