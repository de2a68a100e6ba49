/*
 * Drives the folder browser through a host window and also calls the functions beneath it
 * directly: the folder listing, the name matching and the reading of document details. A folder is
 * read on a queue off the window's thread and its result reaches the browser as the clock
 * advances, so a test has to settle the reading before it looks at rows or files. Tests that
 * examine the time in between hold the queue or block the details function instead. Clicks go
 * through the row helpers, and what the user picks arrives in a list of chosen paths filled by the
 * dialog's callback.
 */
#include "base/helpers_dates.h"
#include "ui/dialog_file_browser.h"
#include "ui/progress_popup.h"

#include "artefacts.h"
#include "folder_readings.h"
#include "held_queue.h"
#include "host_window.h"
#include "row_clicks.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace fb = dialog_file_browser;

namespace {

// The stream is a temporary, closed at the end of the statement, so the file is complete when the
// next line runs. Binary mode keeps the bytes as given.
void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a document from its general and file_list parts, given as raw JSON so that tests can pass
// malformed ones. The analysis part that follows holds a bare NaN, which standard JSON does not
// allow; everything the browser needs stands before it.
std::string orl(const std::string& general, const std::string& files)
{
    return R"({"ostrela_version": 1100, "general": )" + general + R"(, "file_list": )" + files
           + R"(, "analysis_10k": {"data": [[NaN, 1.5]]}})";
}

// The two dates differ in their number of fraction digits, and the second entry has no name, so
// both forms are read whenever this list is used.
const std::string kTwoFiles =
    R"([{"date": "2024-03-05 07:09:02.5", "name": "a.wav"}, {"date": "2024-03-05 09:10:59.000000"}])";

// Lets the browser's reading of its folder end.
void settle(const fb::FileBrowser* browser)
{
    // The predicate asks the browser itself, so the browser must stay open until the reading has
    // ended.
    settle_reading(fb::detail::readings(), [browser] { return browser->reading(); });
}

// Rows of the open browser, top to bottom: "[dir] x" or "file description".
std::vector<std::string> rows(const fb::FileBrowser* browser)
{
    std::vector<std::string> out;
    // A row of one cell is a folder or "..", whose text already carries "[dir]". A file's row has
    // several cells, the last being its description, so a file is identified here by its details
    // and not by its name.
    for (std::size_t i = 0; i < browser->rows()->size(); ++i) {
        const auto row = browser->rows()->row(i);
        out.push_back(row.size() == 1 ? row[0].text.toStdString() : "file " + row.back().text.toStdString());
    }
    return out;
}

// Being a HostWindow itself, the fixture lets tests use window, clock and front() directly. The
// base is built before the folder and destroyed after it.
struct Fixture : HostWindow {
    Fixture()
    {
        // The folders check filtering as well as order: x.CVD is left out of the listing, while
        // y.cvd2 is shown.
        fs::create_directories(dir.path() / "sub");
        fs::create_directories(dir.path() / "x.CVD");
        fs::create_directories(dir.path() / "y.cvd2");
        fs::create_directories(dir.path() / "B");
        write(dir.path() / "good.orl", orl(R"({"qth_name": "Home"})", kTwoFiles));
        // The text breaks off inside the first file entry, so its details cannot be read; the file
        // is still listed, marked as an error. notes.txt fails the name pattern and does not
        // appear.
        write(dir.path() / "broken.orl", "{\"ostrela_version\": 1, \"general\": {}, \"file_list\": [ {\"date\"");
        write(dir.path() / "notes.txt", "x");
    }
    // Opens the browser and returns once its folder is read. It cannot be used while the queue is
    // held, because it waits for the reading to end. A value for `folder` gives the dialog a
    // button that picks the folder itself.
    fb::FileBrowser* open(const std::string& start, std::vector<fb::Shortcut> shortcuts = {},
                          std::optional<QString> folder = std::nullopt)
    {
        fb::show_dialog(start, {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
                        [this](const std::string& p) { chosen.push_back(p); }, fb::filedetails_orl, shortcuts, folder);
        QApplication::processEvents();
        settle(browser());
        return browser();
    }
    fb::FileBrowser* browser() const { return front() ? dynamic_cast<fb::FileBrowser*>(front()->content()) : nullptr; }
    const fb::FileEntry& entry(const std::string& name) const
    {
        // The reference points into the browser's own list, so look the entry up again after
        // anything that may reload the folder. A missing name throws, which ends the test instead
        // of handing back an invalid reference.
        for (const auto& e : browser()->file_list())
            if (e.name == name)
                return e;
        throw std::runtime_error("no entry " + name);
    }

    TempDir dir;
    std::vector<std::string> chosen;
};

} // namespace

TEST(FileBrowser, ListsParentSubfoldersAndDocumentsWithDetails)
{
    Fixture f;
    auto* browser = f.open((f.dir.path() / "good.orl").string()); // a file starts in its folder
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->path(), f.dir.path().string());
    EXPECT_EQ(f.front()->title(), "Load Ostrela Analysis");
    EXPECT_EQ(f.front()->popup_size(), QSize(1080, 720));
    EXPECT_FALSE(f.front()->auto_dismiss());
    EXPECT_EQ(rows(browser), (std::vector<std::string>{"[dir] ..", "[dir] B", "[dir] sub", "[dir] y.cvd2",
                                                       "file 2024-03-05 07:09 .. 2024-03-05 09:10 QTH: Home",
                                                       "file Incompatible File"}));
    f.window.grab().save(artefact_path("file_browser.png"));

    const fb::FileEntry& broken = f.entry("broken.orl");
    EXPECT_TRUE(broken.error);
    EXPECT_EQ(fb::FileBrowser::text_color(broken), QColor::fromRgbF(0.7f, 0.4f, 0.0f));
    // The click does land on the row, as its result shows, but an entry with an error is not
    // selected by it.
    EXPECT_TRUE(row_clicks::click(browser->rows(), "broken.orl"));
    EXPECT_FALSE(f.entry("broken.orl").sel);

    // the document sorts by its first recording's date (UTC), before the fresh broken file
    EXPECT_EQ(browser->file_list().front().name, "good.orl");
    // The stored date keeps the fraction, .5 becoming .500000, although the row's description
    // stops at the minute.
    EXPECT_EQ(helpers::date_to_string(f.entry("good.orl").date), "2024-03-05 07:09:02.500000");
}

// A file name longer than its row is shortened there, whole as the row's
// tooltip; a name that fits has none.
TEST(FileBrowser, ALongFileNameIsShortenedWithinItsRow)
{
    Fixture f;
    // 240 letters and the ending make 244 bytes, within the 255 that common file systems allow for
    // a name yet too wide for the row.
    const std::string long_name = std::string(240, 'n') + ".orl";
    write(f.dir.path() / long_name, orl(R"({"qth_name": "Home"})", kTwoFiles));
    auto* browser = f.open(f.dir.path().string() + "/");
    EXPECT_EQ(row_clicks::tooltip(browser->rows(), QString::fromStdString(long_name)).toStdString(), long_name);
    EXPECT_EQ(row_clicks::tooltip(browser->rows(), "good.orl"), "");
}

// A recording or a folder whose name holds a line break is listed on one
// line, drawn as a name with the break's sign in its place; the whole name
// is kept for the choice.
TEST(FileBrowser, ANameWithALineBreakIsListedWithItsSign)
{
    Fixture f;
    // The second name really contains the sign that stands in for a line break in the first. Both
    // are drawn alike, so only the text a row holds can tell them apart.
    const std::string name = "night\nfile.orl", signed_name = "night\u240Afile.orl";
    for (const std::string& n : {name, signed_name}) {
        write(f.dir.path() / n, orl(R"({"qth_name": "Home"})", kTwoFiles));
        // The prefix keeps the folder from colliding with the file of the same name just written.
        fs::create_directories(f.dir.path() / ("two" + n));
    }
    auto* browser = f.open(f.dir.path().string() + "/");
    // what a row draws, by the text it holds
    std::map<std::string, QString> drawn;
    browser->rows()->view()->resize(browser->rows()->view()->width(), 2000);  // every row in sight
    // Maps the text each cell holds to the text it draws. Keying by the drawn text would merge the
    // two names under test.
    for (const auto& row : browser->rows()->view()->drawn())
        for (std::size_t i = 0; i < row.row.size(); ++i)
            if (!row.row[i].text.isEmpty())
                drawn[row.row[i].text.toStdString()] = row.texts[i];
    ASSERT_TRUE(drawn.count(name) && drawn.count(signed_name));
    EXPECT_EQ(drawn[name], drawn[signed_name]);
    EXPECT_EQ(drawn[name], QString::fromStdString(signed_name));
    ASSERT_TRUE(drawn.count("[dir] two" + name) && drawn.count("[dir] two" + signed_name));
    EXPECT_EQ(drawn["[dir] two" + name], drawn["[dir] two" + signed_name]);
    // The row is found by its true name, and the path handed back contains the line break, so the
    // twin with the sign was not picked in its place.
    EXPECT_TRUE(row_clicks::double_click(browser->rows(), QString::fromStdString(name)));
    EXPECT_EQ(f.chosen, std::vector<std::string>{(f.dir.path() / name).string()});
}

// However many files a folder holds, the browser opens at once, its folder
// read off the window's thread, and has no widget of a row; the last file
// is reached and chosen like the first.
TEST(FileBrowser, AFolderOfAHundredThousandFilesOpensAtOnceWithNoRowWidgets)
{
    // The shared fixture is not used, since its subfolders and documents would add to a folder
    // that should hold nothing but takes.
    HostWindow w;
    TempDir dir;
    std::vector<std::string> chosen;
    const auto open = [&] {
        fb::show_dialog(dir.path().string(), {"*.wav"}, "Open", "Load",
                        [&](const std::string& p) { chosen.push_back(p); });
        QApplication::processEvents();
        return dynamic_cast<fb::FileBrowser*>(w.front()->content());
    };
    for (int i = 0; i < 3; ++i)
        write(dir.path() / ("take_" + std::to_string(i) + ".wav"), "");
    fb::FileBrowser* browser = open();
    settle(browser);
    // The widget count with three files is the yardstick; with 100,000 files it must be the same,
    // so rows cannot be widgets.
    const auto widgets_of_three = browser->findChildren<QWidget*>().size();
    w.front()->dismiss();
    // Starts at 3 because takes 0 to 2 exist already, which makes exactly 100,000 files.
    for (int i = 3; i < 100'000; ++i)
        write(dir.path() / ("take_" + std::to_string(i) + ".wav"), "");
    browser = open();
    // Checked before settling. Had the folder been read within show_dialog, reading() would
    // already be false here.
    EXPECT_TRUE(browser->reading());
    EXPECT_TRUE(browser->file_list().empty());  // nothing of it read on the window's thread
    settle(browser);
    EXPECT_EQ(browser->findChildren<QWidget*>().size(), widgets_of_three);
    ASSERT_EQ(browser->file_list().size(), 100'000u);
    // Neighbours may share a date, as files written in quick succession can get the same time
    // stamp, so the order is checked as not falling rather than rising.
    for (std::size_t i = 1; i < browser->file_list().size(); ++i)
        ASSERT_LE(browser->file_list()[i - 1].date, browser->file_list()[i].date) << i;
    // The last entry lies far below the visible rows, so choosing it shows that the list can be
    // reached to its end.
    const std::string last = browser->file_list().back().name;
    EXPECT_TRUE(row_clicks::double_click(browser->rows(), QString::fromStdString(last)));
    EXPECT_EQ(chosen, std::vector<std::string>{(dir.path() / last).string()});
}

// While a folder is read the window's clock and the browser's widgets
// answer; a folder left before its reading ends shows nothing of it, and a
// browser closed meanwhile takes nothing.
TEST(FileBrowser, WhileAFolderIsReadTheWindowAnswersAndALeftFolderShowsNothingOfIt)
{
    Fixture f;
    // Taken before the dialog opens, so that the reading is still waiting during the checks up to
    // release(). The fixture's open() would wait for that reading, so show_dialog is called
    // directly.
    HeldQueue held(fb::detail::readings());
    fb::show_dialog(f.dir.path().string(), {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
                    [&](const std::string& p) { f.chosen.push_back(p); }, fb::filedetails_orl);
    QApplication::processEvents();
    fb::FileBrowser* browser = f.browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->reading());
    // The parent row does not depend on the reading; subfolders and documents do, and are absent.
    EXPECT_EQ(rows(browser), (std::vector<std::string>{"[dir] .."}));
    EXPECT_TRUE(browser->findChild<QLabel*>("reading_note")->isVisibleTo(browser));
    EXPECT_EQ(browser->findChild<QLabel*>("reading_note")->text(), "Reading the folder...");
    bool ticked = false;
    // The callback is due after 0.5 and the clock is advanced by just that, so it must run
    // although the reading is still held.
    Clock::instance().schedule_once([&](double) { ticked = true; }, 0.5);
    f.clock.advance(0.5);
    EXPECT_TRUE(ticked);

    auto* field = browser->findChild<QLineEdit*>("ti_pathname");
    field->setText(QString::fromStdString((f.dir.path() / "sub").string()));
    // The path changes at once on Return, with the first folder's reading still unfinished.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(browser->path(), (f.dir.path() / "sub").string());
    held.release();
    settle(browser);
    // sub is empty, so only the parent row is right. Had the first reading been taken as well, B,
    // sub and the two documents would show up here.
    EXPECT_EQ(rows(browser), (std::vector<std::string>{"[dir] .."}));
    EXPECT_TRUE(browser->file_list().empty());
    EXPECT_FALSE(browser->findChild<QLabel*>("reading_note")->isVisibleTo(browser));

    // The second hold covers closing: Return starts a new reading, and Escape closes the browser
    // before that reading can run.
    HeldQueue again(fb::detail::readings());
    field->setText(QString::fromStdString(f.dir.path().string()));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(f.front(), nullptr);
    again.release();
    // The browser is gone, so settle() has nothing to ask; the queue itself is waited on until
    // idle.
    EXPECT_TRUE(fb::detail::readings().wait_idle(test_deadline::left_ms() / 1000.0));
    // Two polling periods give a leftover poll the chance to run and touch the closed browser,
    // should there be one.
    f.clock.advance(2 * polled_work::POLL_SECONDS);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(f.chosen.empty());
}

// A reading that runs long shows its progress over the browser; its Cancel
// ends the reading with the rows read so far, and nothing read after
// reaches the list.
TEST(FileBrowser, ALongReadingShowsItsProgressAndCancelKeepsWhatWasRead)
{
    Fixture f;
    // A door the reading thread waits at inside the details function. It stays shut until the test
    // sets `open`, which keeps the number of documents read at zero for as long as needed.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared ownership, because the details function holds its own copy of the pointer and may
    // still be running on the reading thread when the test scope ends.
    const auto gate = std::make_shared<Gate>();
    fb::show_dialog(f.dir.path().string(), {"*.[oO][rR][lL]"}, "Load Ostrela Analysis", "Load",
                    [&](const std::string& p) { f.chosen.push_back(p); }, [gate](fb::FileEntry& entry) {
                        std::unique_lock guard(gate->lock);
                        // The predicate is tested before waiting, so a document reached after the
                        // gate has opened passes straight through.
                        gate->opened.wait(guard, [&] { return gate->open; });
                        return fb::filedetails_orl(entry);
                    });
    QApplication::processEvents();
    fb::FileBrowser* browser = f.browser();
    // the listing comes before the documents are read
    while (rows(browser).size() < 4 && !test_deadline::passed())
        f.clock.advance(polled_work::POLL_SECONDS);
    // Four rows are the parent and the three visible folders. good.orl and broken.orl are known by
    // now but are not shown until their details are read.
    EXPECT_EQ(rows(browser), (std::vector<std::string>{"[dir] ..", "[dir] B", "[dir] sub", "[dir] y.cvd2"}));
    EXPECT_EQ(f.front(), fb::current_popup());
    // Once the reading has lasted this long, the progress popup comes up in front of the browser's
    // own.
    f.clock.advance(folder_reading::LONG_SECONDS);
    ASSERT_NE(f.front(), fb::current_popup());
    // Two files match the pattern, good.orl and broken.orl, and neither has passed the gate yet.
    EXPECT_EQ(progress_popup::current_text(), "Reading the folder... 0 of 2 files");
    QPushButton* cancel = f.front()->content()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancel takes effect at once: the clock is not advanced between the click and these checks,
    // and the worker is still standing at the gate.
    EXPECT_EQ(f.front(), fb::current_popup());
    EXPECT_FALSE(browser->reading());
    EXPECT_FALSE(browser->findChild<QLabel*>("reading_note")->isVisibleTo(browser));
    {
        // The flag is set under the lock, so a worker cannot test it, find it false and then miss
        // the notification that follows.
        const std::lock_guard guard(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_TRUE(fb::detail::readings().wait_idle(test_deadline::left_ms() / 1000.0));
    // The details finished after Cancel get two polling periods to arrive; the row count staying
    // at 4 shows that they were dropped.
    f.clock.advance(2 * polled_work::POLL_SECONDS);
    EXPECT_EQ(rows(browser).size(), 4u);
    EXPECT_TRUE(browser->file_list().empty());
    EXPECT_FALSE(browser->findChild<QPushButton*>("btn_load")->isEnabled());
}

TEST(FileBrowser, SelectionDoubleClickAndEscape)
{
    Fixture f;
    // One entry serves as both first and last recording, so its description repeats the same
    // minute. With no qth_name the description ends there, without a "QTH:" part.
    write(f.dir.path() / "second.orl", orl("{}", R"([{"date": "2020-01-01 00:00:00.0"}])"));
    auto* browser = f.open(f.dir.path().string());
    auto* load = browser->findChild<QPushButton*>("btn_load");
    // The button follows whether the folder has files, not whether one is selected.
    EXPECT_TRUE(load->isEnabled());
    EXPECT_EQ(f.entry("second.orl").description, "2020-01-01 00:00 .. 2020-01-01 00:00");
    QTest::mouseClick(load, Qt::LeftButton); // nothing selected: stays open
    EXPECT_NE(f.front(), nullptr);
    EXPECT_TRUE(row_clicks::click(browser->rows(), "second.orl"));
    EXPECT_TRUE(f.entry("second.orl").sel);
    EXPECT_TRUE(row_clicks::click(browser->rows(), "good.orl"));
    // Selecting one file clears the other: the browser has a single selection.
    EXPECT_FALSE(f.entry("second.orl").sel);
    EXPECT_EQ(fb::FileBrowser::bg_color(f.entry("good.orl")), QColor(100, 100, 100));
    // Row 5 is good.orl: the parent and three folders take 0 to 3, and second.orl comes at 4
    // because its 2020 date is the older one. The second cell of the drawn row must carry the
    // selection colour.
    EXPECT_EQ(browser->rows()->row(*browser->rows()->shown_row(5)).at(1).fill, QColor(100, 100, 100));
    EXPECT_TRUE(row_clicks::double_click(browser->rows(), "good.orl"));
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(f.chosen, (std::vector<std::string>{(f.dir.path() / "good.orl").string()}));

    f.open(f.dir.path().string());
    QTest::keyClick(f.browser()->findChild<QLineEdit*>("ti_pathname"), Qt::Key_Escape);
    EXPECT_EQ(f.front(), nullptr);
    // Still the one path from the double click: Escape closes the browser without calling back.
    EXPECT_EQ(f.chosen.size(), 1u);
}

TEST(FileBrowser, MovingBetweenFoldersAndTypedPaths)
{
    Fixture f;
    // The text passed as `folder` makes the dialog show btn_folder, used at the end of this test.
    auto* browser = f.open(f.dir.path().string(), {}, QString("Monitor This Folder"));
    ASSERT_EQ(browser->rows()->row(2).at(0).text, "[dir] sub");
    EXPECT_TRUE(row_clicks::click(browser->rows(), "[dir] sub")); // a single click does nothing
    EXPECT_EQ(browser->path(), f.dir.path().string());
    EXPECT_TRUE(row_clicks::double_click(browser->rows(), "[dir] sub"));
    settle(browser);
    EXPECT_EQ(browser->path(), (f.dir.path() / "sub").string());
    // sub holds no matching file, so there is nothing to load.
    EXPECT_FALSE(browser->findChild<QPushButton*>("btn_load")->isEnabled());

    auto* field = browser->findChild<QLineEdit*>("ti_pathname");
    // A typed path need not exist. It becomes the current path and lists nothing but the parent
    // row.
    field->setText(QString::fromStdString((f.dir.path() / "missing").string()));
    QTest::keyClick(field, Qt::Key_Return);
    settle(browser);
    EXPECT_EQ(rows(browser), (std::vector<std::string>{"[dir] .."}));
    // The folder button hands back the current path as it is, even for a folder that is missing.
    QTest::mouseClick(browser->findChild<QPushButton*>("btn_folder"), Qt::LeftButton);
    EXPECT_EQ(f.chosen, (std::vector<std::string>{(f.dir.path() / "missing").string()}));
}

TEST(FileBrowser, ShortcutsAndDrivesShowWhereThePathIs)
{
    Fixture f;
    TempDir home;
    // HOME is redirected before the browser opens, because the home folder is one of the places in
    // its left column.
    ScopedEnv env("HOME", home.path().string());
    fs::create_directories(home.path() / "rec");
    const std::string rec = (home.path() / "rec").string();
    auto* browser = f.open(rec, {{"Recordings", rec}});
    EXPECT_EQ(browser->findChild<QLabel*>("label_left_column")->text(), "Folders:");
    auto buttons = browser->findChild<QWidget*>("drive_list_space")->findChildren<QPushButton*>();
    ASSERT_GE(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "Recordings");
    // "/" and the home folder begin this path as well, yet only the shortcut to the folder itself
    // is marked.
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_EQ(buttons[1]->text(), "/");
    EXPECT_FALSE(buttons[1]->isChecked());
    EXPECT_FALSE(buttons[2]->isChecked());

    QTest::mouseClick(buttons[2], Qt::LeftButton); // the home folder
    EXPECT_EQ(browser->path(), home.path().string());
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[1]->isChecked()); // "/" begins the path too: the later drive wins
    EXPECT_TRUE(buttons[2]->isChecked());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    // Settled because the rows are checked next; path() alone would already be right after the
    // click, as with the home folder above.
    settle(browser);
    EXPECT_EQ(browser->path(), "/");
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_FALSE(buttons[2]->isChecked());
    // rfind with start 0 can only match at the beginning, so npos says that the first row does not
    // start with the parent's text.
    EXPECT_EQ(rows(browser).front().rfind("[dir] ..", 0), std::string::npos); // no ".." at the root

    // Opened without shortcuts, the left column holds drives alone, and its heading changes to
    // match.
    f.open(rec);
    EXPECT_EQ(f.browser()->findChild<QLabel*>("label_left_column")->text(), "Drives:");
}

TEST(FileBrowser, DocumentDetailsReadAsAStream)
{
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const std::string files = R"([{"date": "2024-01-01 00:00:00.0"}])";
    // A document is accepted when its version and an object `general` come before file_list and
    // when the first and last entries have a date that is text. Entries in between may be
    // anything. The cut at 60 characters ends in `[{"dat`, inside the first key of the list. The
    // 100,000 open brackets must end in a refusal, not in an exhausted stack.
    const std::vector<Case> cases{
        {"plain", orl("{}", files), true},
        {"NaN after file_list is never read", orl("{}", files) + "garbage", true},
        {"no version", R"({"general": {}, "file_list": )" + files + "}", false},
        {"general after file_list", R"({"ostrela_version": 1, "file_list": )" + files + R"(, "general": {}})", false},
        {"general missing", R"({"ostrela_version": 1, "file_list": )" + files + "}", false},
        {"general not an object", orl("[]", files), false},
        {"qth not text", orl(R"({"qth_name": 5})", files), false},
        {"empty file_list", orl("{}", "[]"), false},
        {"file_list not a list", orl("{}", "{}"), false},
        {"entry not an object", orl("{}", "[1]"), false},
        {"last entry without date", orl("{}", R"([{"date": "2024-01-01 00:00:00.0"}, {}])"), false},
        {"middle entry of any form", orl("{}", R"([{"date": "2024-01-01 00:00:00.0"}, 7, {"date": "x"}])"), true},
        {"date not text", orl("{}", R"([{"date": 1}])"), false},
        {"top level a list", "[" + orl("{}", files) + "]", false},
        {"cut inside file_list", orl("{}", files).substr(0, 60), false},
        {"not UTF-8", orl(R"({"qth_name": "\xff"})", files), false},
        {"deep nesting", orl("{}", std::string(100000, '[')), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fb::read_orl_details(c.text).has_value(), c.accepted) << c.what;

    // The NaN in `lat` does not disturb the reading. Dates come back as the text they were written
    // as, ".5" and ".000000" alike; turning them into times is left to filedetails_orl.
    const auto details = fb::read_orl_details(orl(R"({"qth_name": "Kiel", "lat": NaN})", kTwoFiles));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->first_date, "2024-03-05 07:09:02.5");
    EXPECT_EQ(details->last_date, "2024-03-05 09:10:59.000000");
    EXPECT_EQ(details->qth_name, "Kiel");

    TempDir dir;
    fb::FileEntry entry;
    entry.path = (dir.path() / "bad_date.orl").string();
    // The last date has no time of day. That is enough for read_orl_details, which only wants
    // text, but filedetails_orl has to parse it and fails after the first date is already set.
    write(entry.path, orl("{}", R"([{"date": "2024-01-01 00:00:00.0"}, {"date": "2024-01-01"}])"));
    EXPECT_FALSE(fb::filedetails_orl(entry));
    EXPECT_EQ(helpers::date_to_string(entry.date), "2024-01-01 00:00:00.000000"); // what was set stays
    entry.path = (dir.path() / "missing.orl").string();
    EXPECT_FALSE(fb::filedetails_orl(entry));
    entry.path = (dir.path() / "fifo.orl").string();  // swapped in after the listing: never waited on
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // that the call returns at all is part of the check.
    ASSERT_EQ(::mkfifo(entry.path.c_str(), 0600), 0);
    EXPECT_FALSE(fb::filedetails_orl(entry));
    write((dir.path() / "good.orl").string(), orl(R"({"qth_name": "Kiel"})", kTwoFiles));
    entry.path = (dir.path() / "link.orl").string();
    // A link is followed to its target, so a link to an ordinary document reads like the document.
    std::filesystem::create_symlink(dir.path() / "good.orl", entry.path);
    ASSERT_TRUE(fb::filedetails_orl(entry));
    EXPECT_EQ(entry.description, "2024-03-05 07:09 .. 2024-03-05 09:10 QTH: Kiel");
}

TEST(FileBrowser, NameMatching)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // A star also matches a leading dot, unlike in a shell, and a "[" that is never closed stands
    // for itself. The last case has many stars and no "c" to find, where plain backtracking would
    // try a vast number of splits before giving up.
    for (const Case& c : {Case{"a.orl", "*.[oO][rR][lL]", true}, Case{"A.ORL", "*.[oO][rR][lL]", true},
                          Case{".hidden.orl", "*.[oO][rR][lL]", true}, Case{"a.orlx", "*.[oO][rR][lL]", false},
                          Case{"x.mp3", "*.[mM][pP]3", true}, Case{"ab", "a?", true}, Case{"a", "a?", false},
                          Case{"b1", "[!a]1", true}, Case{"a1", "[!a]1", false}, Case{"m", "[a-z]", true},
                          Case{"[x", "[x", true}, Case{"anything", "*", true}, Case{"", "*", true},
                          Case{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false}})
        EXPECT_EQ(fb::name_matches(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// A folder long enough that its dates are read on several threads: every
// matching file once, links to files too, each with its own date, oldest
// first; folders apart and dangling links left out.
TEST(FileBrowser, ALongFolderListsEachFileOnceWithItsOwnDate)
{
    TempDir dir;
    constexpr int count = 5000;
    char name[32];
    for (int i = 0; i < count; ++i) {
        // Four padded digits make alphabetical order the same as numeric order, so take_4999.wav
        // is the last name once sorted.
        std::snprintf(name, sizeof name, "take_%04d.wav", i);
        write(dir.path() / name, "x");
    }
    write(dir.path() / "notes.txt", "x");
    // This folder's name matches the pattern too; it must land among the folders and not among the
    // files.
    fs::create_directories(dir.path() / "sub.wav");
    // alias.WAV matches only the second pattern, while the takes match both and must still be
    // listed once.
    fs::create_symlink(dir.path() / "take_0000.wav", dir.path() / "alias.WAV");
    fs::create_symlink(dir.path() / "gone.wav", dir.path() / "dangling.wav");

    const auto listed = fb::list_folder(dir.path().string(), {"*.wav", "*.[wW][aA][vV]"}, {}, false);
    EXPECT_EQ(listed.folders, std::vector<std::string>{"sub.wav"});
    // The 5000 takes and the one live link. notes.txt matches no pattern, and the dangling link
    // has no file behind it.
    ASSERT_EQ(listed.files.size(), count + 1u);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listed.files.size(); ++i) {
        const fb::FileEntry& file = listed.files[i];
        EXPECT_EQ(file.path, (dir.path() / file.name).string());
        // Each date is read again singly and compared, which would reveal dates handed to the
        // wrong file when several threads share the work.
        EXPECT_EQ(file.date, fb::get_creation_date(file.path)) << file.name;
        if (i > 0) {
            EXPECT_LE(listed.files[i - 1].date, file.date) << file.name;
        }
        names.push_back(file.name);
    }
    // The names were collected in date order, and adjacent_find only sees equal neighbours, so
    // they are sorted before looking for duplicates.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.front(), "alias.WAV");
    EXPECT_EQ(names.back(), "take_4999.wav");
}
