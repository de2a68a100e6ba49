/*
 * Drives the manager of saved locations offscreen: its list, the editor opened over it, the
 * question before deleting and the pick handed to a caller. Tests fill the store directly or
 * through the editor, click the rows, and then compare the rows, the store and sometimes the file.
 * The store is shared by the whole process, so it is dropped before and after each test of the
 * fixture, and also within a test to read the file again. Saving changes the store at once but
 * writes the file on a queue, whose outcome arrives through the host's clock; a test must wait for
 * the queue and then advance the clock.
 */
#include "panels/dialog_qth_manager.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "panels_fixture.h"
#include "held_queue.h"
#include "readable_texts.h"
#include "test_deadline.h"
#include "../ui/row_clicks.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <fstream>

namespace qm = dialog_qth_manager;
namespace sel = dialog_generic_selector;
using qth_container::QthEntry;

namespace {

// Holds the steps a person takes in the manager. The list popup stays at the bottom while editors,
// questions and messages open over it, and the helpers depend on that order.
class QthManagerTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        // Forgets the locations held in memory, so the next access reads the file of this test and
        // not what an earlier test left.
        qth_container::detail::drop_store();
        query_dialog::set_parent(&host.window);
    }
    void TearDown() override
    {
        PanelsTest::TearDown();
        // Dropped again so that no later test, of this fixture or another, meets these locations.
        qth_container::detail::drop_store();
    }

    // Fetched at each use and never kept, because drop_store() ends the life of the container a
    // kept reference would point to.
    qth_container::QthContainer& store() const { return qth_container::get_qth_container(); }
    void add(const std::string& name, const std::string& locator = "", const std::string& mwlist_id = "")
    {
        // Starting from a new entry gives the location its uuid, by which the store finds it
        // again.
        QthEntry e = store().get_new_entry();
        e.name = name;
        e.locator = locator;
        e.mwlist_id = mwlist_id;
        store().add_qth_entry(e);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : store().qth_list)
            out.push_back(e.name);
        return out;
    }
    sel::DialogGenericSelector* list() const
    {
        // Popup 0 is the manager itself, so the list can be reached even while an editor is in
        // front. at() throws when no popup is open, and the cast gives null for another content.
        return dynamic_cast<sel::DialogGenericSelector*>(host.host->popups().at(0)->content());
    }
    // The rows' texts and "Add new item" when it is offered.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (const QString& text : row_clicks::texts(list()->rows()))
            out.push_back(text.toStdString());
        // Asks whether the button would show within the list, which does not depend on the window
        // being on the screen.
        if (list()->findChild<QPushButton*>("add_button")->isVisibleTo(list()))
            out.push_back("Add new item");
        return out;
    }
    // nth counts the parts with the same text from 0. "Edit" and "Delete" occur once in each row,
    // so there nth is the number of the row.
    void click_row(const std::string& text, int nth = 0) const
    {
        EXPECT_TRUE(row_clicks::click(list()->rows(), QString::fromStdString(text), nth)) << text;
    }
    // Null when no popup is open or when something else is in front, such as the list or a
    // message; tests use that to see whether the editor has closed.
    qm::QthEditor* editor() const { return host.front() ? dynamic_cast<qm::QthEditor*>(host.front()->content()) : nullptr; }
    // Opens the editor of the nth row (-1: a new location) and types into it.
    qm::QthEditor* open_editor(int row, const std::vector<std::pair<const char*, QString>>& typed = {})
    {
        if (row < 0)
            QTest::mouseClick(list()->findChild<QPushButton*>("add_button"), Qt::LeftButton);
        else
            click_row("Edit", row);
        // The editor may not have opened; then null is returned for the caller to check, and
        // nothing is typed.
        qm::QthEditor* e = editor();
        if (e)
            for (const auto& [id, text] : typed)
                e->findChild<QLineEdit*>(id)->setText(text);
        return e;
    }
    // Presses Save; the message shown, or empty when the editor closed.
    std::string save()
    {
        QTest::mouseClick(editor()->btn_save, Qt::LeftButton);
        // the file is written off the window's thread; what became of it comes with the clock
        EXPECT_TRUE(store().wait_for_writes(test_deadline::left_ms() / 1000.0));
        // What became of the write is polled, so the clock moves by two periods to be sure that
        // one poll falls within them. Without this step an error message would not have appeared
        // yet.
        host.clock.advance(2 * polled_work::POLL_SECONDS);
        return answer_message_box();
    }

    std::vector<std::string> picked;
    // The callback gets a reference into the store. Looking the uuid up there gives the same
    // address only if no copy was handed over.
    qm::SelectCallback pick = [this](QthEntry& entry) {
        picked.push_back(entry.name);
        EXPECT_EQ(&entry, store().get_entry(entry.uuid));  // the stored location itself
    };
};

}  // namespace

TEST(QthDisplayText, PartsThatAreSet)
{
    // The entry's values are uuid, name, MWLIST_ID, locator, and then two that the text leaves
    // out, as the case with "Loop" and "me" shows. The text puts the locator before the MWLIST_ID.
    // In the last case the line break and the tab become visible symbols, and the name with its
    // direction override is enclosed in an isolate.
    struct Case {
        QthEntry entry;
        const char* text;
    } cases[] = {
        {{"u", "Home", "1234", "JO31AB", "", ""}, "Home, QTH Locator: JO31AB, MWLIST_ID: 1234"},
        {{"u", "Home", "1234", "", "", ""}, "Home, MWLIST_ID: 1234"},
        {{"u", "Home", "", "JO31AB", "", ""}, "Home, QTH Locator: JO31AB"},
        {{"u", "Home", "", "", "Loop", "me"}, "Home"},
        // each of the user's texts on one line in an isolate of its own: the program's words keep their order
        {{"u", "\u202eOverride QTH\nx", "321", "JO\t31", "", ""},
         "\u2068\u202eOverride QTH\u240Ax\u2069, QTH Locator: JO\u240931, MWLIST_ID: 321"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::display_text(c.entry), c.text);
}

TEST_F(QthManagerTest, EmptyStoreOffersOnlyAddWithAHintThatGoesWithTheFirstLocation)
{
    qm::show_dialog();
    EXPECT_EQ(host.front()->title(), "QTH Manager");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Add new item"}));
    EXPECT_EQ(list()->get_ostrela_help(), "qth_manager.html");
    // Gives null both for a missing label and for a hidden one, so the checks hold whichever way
    // the list takes the hint away.
    const auto hint = [this] {
        auto* label = list()->findChild<QLabel*>("lbl_empty_hint");
        return label && label->isVisibleTo(list()) ? label : nullptr;
    };
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text().toStdString(), qm::EMPTY_HINT);
    // The hint quotes the label of the button, so renaming one means changing the other.
    EXPECT_NE(hint()->text().indexOf("\"Add new item\""), -1);

    open_editor(-1, {{"ti_name", "Home"}});
    EXPECT_EQ(save(), "");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Home", "Edit", "Delete", "Add new item"}));
    EXPECT_EQ(hint(), nullptr);
}

TEST_F(QthManagerTest, AddingStoresANewLastLocationWithCleanedValues)
{
    add("Home");
    qm::show_dialog(pick);
    // Each field is typed with blanks around its value to show which ones are trimmed.
    qm::QthEditor* e = open_editor(-1, {{"ti_name", "  Hill  "},
                                        {"ti_locator", " jo31ab "},
                                        {"ti_antenna", " Loop "},
                                        {"ti_mwlist_id", " 1234 "},
                                        {"ti_username_export", " me "}});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(host.front()->title(), "Add QTH");
    EXPECT_EQ(host.front()->popup_size(), QSize(600, 340));
    EXPECT_EQ(e->btn_save->text(), "Save QTH");
    EXPECT_EQ(e->btn_close->text(), "Abort");
    // Typing changes the editor only; the store has one location until Save is pressed.
    EXPECT_TRUE(store().qth_list.size() == 1);  // nothing yet
    EXPECT_EQ(save(), "");
    ASSERT_EQ(names(), (std::vector<std::string>{"Home", "Hill"}));
    const QthEntry& hill = store().qth_list[1];
    // The locator is trimmed and put in capitals: " jo31ab " is stored as "JO31AB".
    EXPECT_EQ(hill.locator, "JO31AB");
    EXPECT_EQ(hill.antenna, "Loop");
    EXPECT_EQ(hill.mwlist_id, "1234");
    // The user name for exports is kept exactly as typed, blanks included, unlike the other four
    // values.
    EXPECT_EQ(hill.username_export, " me ");
    // 36 characters are the usual text form of a uuid: 32 digits and 4 hyphens.
    EXPECT_EQ(hill.uuid->size(), 36u);
    // Each row gives three texts, its name, "Edit" and "Delete", so the second location starts at
    // index 3.
    EXPECT_EQ(rows().at(3), "Hill, QTH Locator: JO31AB, MWLIST_ID: 1234");  // the last row
    // With the store dropped, the names below can only come from the file, which proves the write.
    qth_container::detail::drop_store();
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "Hill"}));  // written
    // Adding a location does not pick it: the callback given to the manager is not called.
    EXPECT_TRUE(picked.empty());
}

TEST_F(QthManagerTest, InvalidInputKeepsTheEditorOpenAndStoresNothing)
{
    add("Home");
    add("work");
    struct Case {
        int row;  // -1: a new location
        std::vector<std::pair<const char*, QString>> typed;
        const char* message;  // null: saved
    };
    const char* const bad_locator = "QTH Locator must be empty or in the form \"LLNNLL\" (L=Letter, N=Number)";
    // The first case has two faults and reports the name, so that is checked before the locator.
    // The names compare without regard to case, "home" with "Home". A locator must have exactly
    // six characters: five and eight are refused, and so is "J031AB", which has a zero in place of
    // its second letter.
    const Case cases[] = {
        {-1, {{"ti_name", "  "}, {"ti_locator", "bad"}}, "Name must not be empty"},
        {-1, {{"ti_name", "home"}}, "Name is already in use"},
        {0, {{"ti_name", "HOME"}}, "Name is already in use"},  // finds itself
        {0, {{"ti_name", "Work"}}, "Name is already in use"},
        {-1, {{"ti_name", "A"}, {"ti_locator", "JO31A"}}, bad_locator},
        {-1, {{"ti_name", "A"}, {"ti_locator", "JO31ABCD"}}, bad_locator},
        {-1, {{"ti_name", "A"}, {"ti_locator", "J031AB"}}, bad_locator},
        {-1, {{"ti_name", "A"}, {"ti_mwlist_id", "12a4"}}, "MWLIST ID must be empty or a number"},
        {-1, {{"ti_name", "A"}, {"ti_mwlist_id", "-1"}}, "MWLIST ID must be empty or a number"},
        {-1, {{"ti_name", "A"}, {"ti_mwlist_id", "1.5"}}, "MWLIST ID must be empty or a number"},
    };
    qm::show_dialog();
    for (const auto& c : cases) {
        qm::QthEditor* e = open_editor(c.row, c.typed);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(save(), std::string("Qth Manager: Invalid Input: ") + c.message) << c.message;
        // Once the message is answered, the same editor is in front again, not a new one.
        ASSERT_EQ(editor(), e);  // still open, the input as typed
        // The name is the first value typed in every case. It is compared untrimmed, since a
        // refused save must not tidy what the user wrote.
        EXPECT_EQ(e->ti_name->text(), c.typed[0].second);
        // Closes the editor so that the next case starts from the list; the events then let it go.
        QTest::mouseClick(e->btn_close, Qt::LeftButton);
        QApplication::processEvents();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "work"}));
}

TEST_F(QthManagerTest, EditingUpdatesInPlace)
{
    add("Home", "JO31AB");
    add("Hill");
    qm::show_dialog();
    qm::QthEditor* e = open_editor(0);
    EXPECT_EQ(host.front()->title(), "Edit QTH");
    EXPECT_EQ(e->btn_save->text(), "Save Changes");
    EXPECT_EQ(e->btn_close->text(), "Close");
    EXPECT_EQ(e->ti_locator->text(), "JO31AB");
    // The focus is checked after the pending events, which might otherwise still set it: opening
    // an existing location puts the cursor in no field.
    QApplication::processEvents();
    for (auto* input : e->findChildren<QLineEdit*>())
        EXPECT_FALSE(input->hasFocus()) << input->objectName().toStdString();
    // Lower case is accepted and stored in capitals, as when adding.
    e->ti_locator->setText("zz99zz");
    EXPECT_EQ(save(), "");  // its own name is no clash
    // The changed location keeps its place at index 0; it is not moved to the end like a new one.
    EXPECT_EQ(store().qth_list[0].locator, "ZZ99ZZ");
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "Hill"}));

    // The locator and the MWLIST_ID may be empty, so clearing them is no error.
    open_editor(1, {{"ti_name", "Far"}, {"ti_locator", ""}, {"ti_mwlist_id", ""}});
    EXPECT_EQ(save(), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"Home", "Far"}));
}

TEST_F(QthManagerTest, AbortCloseAndEscapeStoreNothing)
{
    add("Home");
    qm::show_dialog();
    // The whole list as text, so a change to any field that is written would show, not only one to
    // the names.
    const auto before = qth_container::format_qth_list(store().qth_list);
    // The three ways out: 0 aborts a new location, 1 closes the editor of Home with its button,
    // and 2 leaves it with Escape. Each has changed values waiting that must be lost.
    for (int way = 0; way < 3; ++way) {
        qm::QthEditor* e = open_editor(way == 0 ? -1 : 0, {{"ti_name", "Changed"}, {"ti_antenna", "Wire"}});
        if (way == 2)
            QTest::keyClick(host.front(), Qt::Key_Escape);
        else
            QTest::mouseClick(e->btn_close, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(host.front()->title(), "QTH Manager");
    }
    EXPECT_EQ(qth_container::format_qth_list(store().qth_list), before);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Home", "Edit", "Delete", "Add new item"}));
}

TEST_F(QthManagerTest, DeleteAsksWithTheDisplayText)
{
    add("Home", "JO31AB", "12");
    add("Hill");
    qm::show_dialog();
    // Without a number this presses the first "Delete", the one in the row of Home.
    click_row("Delete");
    EXPECT_EQ(host.front()->title(), "Delete Item?");
    // The question quotes the full text of the row with locator and MWLIST_ID, which tells apart
    // locations whose names look alike.
    EXPECT_EQ(host.front()->content()->findChild<QLabel*>()->text(),
              "Really delete item \"Home, QTH Locator: JO31AB, MWLIST_ID: 12\"?");
    for (auto* b : host.front()->content()->findChildren<QPushButton*>())
        if (b->text() == "Delete item")
            b->click();
    // The answer is acted on with the clock, so the list is looked at 0.2 s later.
    host.clock.advance(0.2);
    EXPECT_EQ(names(), (std::vector<std::string>{"Hill"}));
    // Reads the file again to show that Home is gone from there too, not just from memory.
    qth_container::detail::drop_store();
    EXPECT_EQ(names(), (std::vector<std::string>{"Hill"}));
}

// A name of 106 characters, and one of 10 000 pasted into the editor, are
// shortened within their rows, whole in the rows' tooltips; every button
// keeps its whole label inside the list.
TEST_F(QthManagerTest, ALongNameIsShortenedInItsRowAndEveryButtonStaysWholeInTheDialog)
{
    const std::string cottage = "Summer cottage near the lake, long wire 200 m towards North America, second "
                                "receiver with the loop antenna";
    ASSERT_EQ(cottage.size(), 106u);
    add("Home");
    add(cottage, "JO31AB");
    qm::show_dialog();
    // Checks each row as it was really drawn against its whole text. The first row must be the
    // short one, as only the rows after it are expected to be shortened.
    const auto check = [this](const std::vector<std::string>& names) {
        QApplication::processEvents();
        gui::Popup* popup = host.front();
        EXPECT_EQ(readable_texts::problems(popup), std::vector<std::string>{});
        row_list::RowView* view = list()->rows()->view();
        const auto drawn = view->drawn();
        // The loop below reads drawn[i] for every name, so it must stop here if a row was not
        // drawn.
        ASSERT_EQ(drawn.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& row = drawn[i];
            // The parts are the name, "Edit" and "Delete"; row.row holds their whole texts and
            // row.texts what was drawn of them.
            ASSERT_EQ(row.row.size(), 3u);
            EXPECT_EQ(row.row[0].text.toStdString(), names[i]);
            for (std::size_t part = 1; part < 3; ++part) {
                EXPECT_EQ(row.texts[part], part == 1 ? "Edit" : "Delete");  // never cut
                // Both buttons lie entirely within the visible area, so a long name takes no room
                // from them.
                EXPECT_TRUE(view->viewport()->rect().contains(row.rects[part]));
            }
            const QString whole = QString::fromStdString(names[i]);
            const bool shortened = row.texts[0] != whole;
            EXPECT_EQ(shortened, i > 0);  // Home fits
            // the pointer resting on the name tells it whole where it is shortened
            EXPECT_EQ(view->tooltip_at(row.rects[0].center()), shortened ? gui::hover_text(whole) : QString());
        }
    };
    check({"Home", cottage + ", QTH Locator: JO31AB"});

    const std::string pasted(10'000, 'n');
    open_editor(-1);
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    editor()->ti_name->setFocus();
    // A real paste goes through the field's own handling of input, which setText() would pass by.
    QTest::keySequence(editor()->ti_name, QKeySequence::Paste);
    EXPECT_EQ(save(), "");
    EXPECT_EQ(names().back(), pasted);
    check({"Home", cottage + ", QTH Locator: JO31AB", pasted});
}

// 100 000 locations: the manager opens without a widget of each, and a
// person finds a location by a part of its name or of its locator.
TEST_F(QthManagerTest, AHundredThousandLocationsOpenWithoutRowWidgetsAndTheFilterFindsByNameOrLocator)
{
    add("Home", "JO31AB");
    qm::show_dialog();
    // The number of widgets with a single location is the yardstick: with 100 001 it must be the
    // same, which rules out a widget for each row.
    const auto widgets_of_one = host.front()->findChildren<QWidget*>().size();
    host.front()->dismiss();
    auto& list_of = store().qth_list;
    // The locations go straight into the list and are not saved one by one, since each save would
    // write a file that grows with the list. All are in before the manager opens again.
    for (int i = 0; i < 100'000; ++i) {
        QthEntry e = store().get_new_entry();
        e.name = "Site " + std::to_string(i);
        // A single location has a locator, so the filter "kp20" can match only this one, and only
        // by its locator.
        e.locator = i == 77'777 ? "KP20LE" : "";
        list_of.push_back(e);
    }
    qm::show_dialog(pick);
    QApplication::processEvents();
    // Equal to the count taken with one location.
    EXPECT_EQ(host.front()->findChildren<QWidget*>().size(), widgets_of_one);
    EXPECT_EQ(list()->rows()->size(), 100'001u);
    QLineEdit* filter = list()->rows()->filter();
    ASSERT_TRUE(filter->isVisible());
    EXPECT_EQ(filter->placeholderText(), qm::FILTER_HINT);
    // The filter ignores case: "kp20" finds KP20LE.
    filter->setText("kp20");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Site 77777, QTH Locator: KP20LE", "Edit", "Delete", "Add new item"}));
    filter->setText("site 9999");
    EXPECT_EQ(list()->rows()->size(), 11u);  // 9999 and 99990 to 99999
    filter->setText("home");
    // the row found is the stored location itself: Return picks it
    QTest::keyClick(filter, Qt::Key_Down);
    // Down moves from the filter to the row found, and Return there does the same as a click on
    // it.
    QTest::keyClick(list()->rows()->view(), Qt::Key_Return);
    EXPECT_EQ(picked, std::vector<std::string>{"Home"});
    EXPECT_EQ(host.front(), nullptr);
}

// A change saved among 10 000 locations shows at once; the file, which
// grows with the list, is written off the window's thread after it.
TEST_F(QthManagerTest, ASavedChangeShowsAtOnceAndIsWrittenOffTheWindowsThread)
{
    for (int i = 0; i < 10'000; ++i) {
        QthEntry e = store().get_new_entry();
        e.name = "Site " + std::to_string(i);
        store().qth_list.push_back(e);
    }
    // Puts the unchanged names into the file first, so that "Site 0" can be seen there while the
    // later write is held.
    store().save_qth_list();
    // Reads the file itself and not the store, which already has the new name while the file still
    // has the old one.
    const auto file_names = [] {
        std::vector<std::string> out;
        for (const auto& e : qth_container::parse_qth_list(json_writer::load_file(
                 osapi_directories::get_qth_list_path()).dump()))
            out.push_back(e.name);
        return out;
    };
    qm::show_dialog();
    // Stops the queue that writes the file, so the time between the change and the write can be
    // looked at without a race.
    HeldQueue held(qth_container::detail::writes());
    open_editor(0, {{"ti_name", "First site"}});
    // Presses the button directly: save() would wait for the writes, and those cannot finish while
    // the queue is held.
    QTest::mouseClick(editor()->btn_save, Qt::LeftButton);
    // The editor closes without waiting for the file.
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(rows().at(0), "First site");
    EXPECT_EQ(file_names().at(0), "Site 0");  // not written yet
    held.release();
    // First the write has to finish and then the clock has to deliver its outcome; only after that
    // does the check for a message mean something.
    EXPECT_TRUE(store().wait_for_writes(test_deadline::left_ms() / 1000.0));
    host.clock.advance(2 * polled_work::POLL_SECONDS);
    EXPECT_EQ(host.front()->title(), "QTH Manager");  // nothing to tell
    const auto written = file_names();
    ASSERT_EQ(written.size(), 10'000u);
    EXPECT_EQ(written.at(0), "First site");
}

TEST_F(QthManagerTest, PickingHandsOverTheStoredLocationAndCloses)
{
    add("Home");
    add("Hill");
    qm::show_dialog(pick);
    click_row("Hill");
    // The callback has run once with the name clicked, and the manager closed by itself.
    EXPECT_EQ(picked, (std::vector<std::string>{"Hill"}));
    EXPECT_EQ(host.front(), nullptr);

    qm::show_dialog();  // no callback: closes only
    click_row("Home");
    EXPECT_EQ(host.front(), nullptr);

    qm::show_dialog(pick);
    QTest::keyClick(host.front(), Qt::Key_Escape);
    EXPECT_EQ(host.front(), nullptr);
    // Still one pick, the first: Escape closed the manager without calling the callback.
    EXPECT_EQ(picked.size(), 1u);
}

TEST_F(QthManagerTest, UnreadableFileIsKeptAsideAndTheUserTold)
{
    const auto path = osapi_directories::get_qth_list_path();
    // The text breaks off within its first entry, so it cannot be parsed as JSON.
    std::ofstream(path) << "[{\"uuid\": ";
    qm::show_dialog();
    // A file that cannot be read gives an empty list, and the manager can still be used.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Add new item"}));
    open_editor(-1, {{"ti_name", "Home"}});
    // The message is collected after the save, whose own outcome is good; it tells of the file
    // found at the start.
    const std::string told = save();
    // The old file goes to a numbered name in the same folder, which leaves the usual name free
    // for the new list.
    const auto aside = path.parent_path() / "qth_corrupted1.json";
    EXPECT_EQ(told, "Error: Can not read corrupted file\n" + path.string() + "\nIt was kept as\n" + aside.string());
    std::ifstream in(aside);
    // The content set aside is the same byte for byte, so whatever the user had in it can still be
    // rescued.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[{\"uuid\": ");
    EXPECT_EQ(names(), (std::vector<std::string>{"Home"}));
}
