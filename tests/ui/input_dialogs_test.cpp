/*
 * Drives the text input, colour picker and language picker dialogs the way a user would, and tests
 * the language table parser and lookup directly. A dialog opens on the fixture's default popup
 * host, its widgets are found by object name or button text in the frontmost popup, and the result
 * arrives through a callback. Delayed steps such as taking the focus run on the manual clock, so a
 * test has to advance it before looking. The table file and the preferences are shared by the
 * process, so the tests that change the table file switch back to the shipped one at the end.
 */
#include "base/preferences.h"
#include "ui/dialog_color_picker.h"
#include "ui/dialog_language_selection.h"
#include "ui/dialog_string_input.h"
#include "stations/language_container.h"
#include "ui/query_dialog.h"

#include "artefacts.h"
#include "host_window.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lc = language_container;

namespace {
// Searches the descendants at any depth and returns the first button whose text matches exactly,
// or null when there is none.
QPushButton* button_named(QWidget* parent, const QString& text)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The window active, so fields can hold the focus.
struct ActiveWindow : HostWindow {
    // The base has already shown the window. Activation is requested from the window system and
    // also set within Qt, so that focus checks do not hinge on the window manager's answer.
    ActiveWindow()
    {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
};
} // namespace

// ---- one-line text input -------------------------------------------------

TEST(StringInput, AcceptsTheTextAsTypedAndGivesUpWithNone)
{
    ActiveWindow w;
    std::vector<std::optional<QString>> answers;
    // Opens the dialog and returns its field. The pointer belongs to that one dialog, which is why
    // the result is assigned anew after each closing.
    auto ask = [&](const QString& proposed) {
        dialog_string_input::show_dialog("Set Preset Name", {"Abort", "Save Preset"},
                                         [&](const std::optional<QString>& t) { answers.push_back(t); }, proposed);
        return w.in_front<QLineEdit>("ti_string");
    };
    auto* field = ask("  Preset 3 ");
    EXPECT_EQ(w.front()->popup_size(), QSize(680, 150));
    EXPECT_EQ(w.in_front<QPushButton>("btn_abort")->text(), "Abort");
    EXPECT_EQ(w.in_front<QPushButton>("btn_commit")->text(), "Save Preset");
    w.window.grab().save(artefact_path("string_input.png"));
    // The proposed text is accepted untouched, including its blanks at both ends, as the first
    // expected answer shows.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(w.front(), nullptr);

    field = ask("   ");
    QTest::keyClick(field, Qt::Key_Return); // blank: stays open
    QTest::mouseClick(w.in_front<QPushButton>("btn_commit"), Qt::LeftButton);
    EXPECT_NE(w.front(), nullptr);
    // Abort answers with no value. The two refused attempts before it reported nothing, or the
    // list at the end would be longer than three.
    QTest::mouseClick(w.in_front<QPushButton>("btn_abort"), Qt::LeftButton);

    field = ask("x");
    field->setText("typed");
    // Escape discards the edit: the answer is empty, not "typed".
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(answers, (std::vector<std::optional<QString>>{"  Preset 3 ", std::nullopt, std::nullopt}));
}

TEST(StringInput, FocusAndSelectionAfterTheFocusStep)
{
    ActiveWindow w;
    // The last two fields are the expected results. Selecting everything wins over a given range,
    // so the first case ends with all ten digits and the cursor at 10. The range 2 to 5 selects
    // "234" and leaves the cursor at its end, 5; a cursor of (4, 0) without a range selects
    // nothing.
    struct Case {
        bool select_all;
        std::optional<std::pair<int, int>> cursor;
        std::optional<std::pair<int, int>> selection;
        QString selected;
        int cursor_at;
    };
    for (const Case& c : {Case{true, {}, std::pair(2, 5), "0123456789", 10}, Case{false, {}, std::pair(2, 5), "234", 5},
                          Case{false, std::pair(4, 0), {}, "", 4}}) {
        dialog_string_input::show_dialog("t", {"a", "b"}, [](const std::optional<QString>&) {}, "0123456789",
                                         c.select_all, c.cursor, c.selection);
        auto* field = w.in_front<QLineEdit>("ti_string");
        // Focus, cursor and selection are set in a step delayed on the clock, so nothing can be
        // checked before it has moved.
        w.clock.advance(0.05);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->selectedText(), c.selected);
        EXPECT_EQ(field->cursorPosition(), c.cursor_at);
        // Closes the dialog so that the next case finds its own field in front.
        QTest::keyClick(field, Qt::Key_Escape);
    }
}

TEST(StringInput, CallbackCanAskAgainAndRechecksStopWithThePopup)
{
    ActiveWindow w;
    int asked = 0;
    // A named std::function, since the lambda has to pass itself on. It is captured by reference
    // and so must outlive the dialogs. Dereferencing text relies on the first answer being an
    // accepted one; the second, from Escape, is empty and merely counted.
    std::function<void(const std::optional<QString>&)> again = [&](const std::optional<QString>& text) {
        if (++asked == 1)
            dialog_string_input::show_dialog("Save recording", {"Discard", "Save"}, again, *text + "2");
    };
    dialog_string_input::show_dialog("Save recording", {"Discard", "Save"}, again, "name");
    QTest::keyClick(w.in_front<QLineEdit>("ti_string"), Qt::Key_Return);
    // The second dialog was opened from inside the first one's callback. Closing the first must
    // not take the new one with it.
    auto* field = w.in_front<QLineEdit>("ti_string");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "name2");
    w.window.setFocus(); // the field loses the focus: rechecks go on while open
    w.clock.advance(0.05);
    // The focus is taken away a second time to show that the recheck repeats and does not stop
    // after one success.
    w.window.setFocus();
    w.clock.advance(0.05);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    // The closed dialog's widgets are deleted later, not at once, so the field still exists here
    // and can be watched.
    QPointer<QLineEdit> gone(field);
    w.clock.advance(1); // nothing left to run for a closed dialog
    // No event loop is running, so the pending deletions are delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(asked, 2);
}

// ---- colour pickers ------------------------------------------------------

TEST(ColorPicker, RgbPickerStartsAtTheColourAndReportsRounded)
{
    HostWindow w;
    std::vector<std::pair<QVariant, dialog_color_picker::Rgb>> got;
    auto callback = [&](const QVariant& key, const dialog_color_picker::Rgb& c) { got.emplace_back(key, c); };
    dialog_color_picker::show_dialog(dialog_color_picker::ColorMode::COLOR, {1.0, 0.5, 0.0, 0.3}, callback, "grid");
    EXPECT_EQ(w.front()->title(), "Color Picker");
    EXPECT_EQ(w.front()->popup_size(), QSize(520, 400));
    EXPECT_EQ(w.in_front<QLineEdit>("ti_r")->text(), "255");
    // 0.5 * 255 = 127.5, shown as 127: the fraction is cut off, not rounded. The slider counts in
    // millionths, hence 500000 for the same value.
    EXPECT_EQ(w.in_front<QLineEdit>("ti_g")->text(), "127");
    EXPECT_EQ(w.in_front<QLineEdit>("ti_b")->text(), "0");
    EXPECT_EQ(w.in_front<QSlider>("slider_g")->value(), 500000);
    w.window.grab().save(artefact_path("color_picker.png"));
    QTest::mouseClick(button_named(w.front(), "Select"), Qt::LeftButton);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, QVariant("grid"));
    // The fourth component passed in, 0.3, is not part of the result.
    EXPECT_EQ(got[0].second, (dialog_color_picker::Rgb{1.0, 0.5, 0.0}));

    dialog_color_picker::show_dialog(dialog_color_picker::ColorMode::COLOR, {0, 0, 0}, callback, 7);
    w.in_front<QSlider>("slider_b")->setValue(123456);
    // 0.123456 * 255 = 31.48, shown as 31. The reported value comes from the slider, not from this
    // text, and is rounded to four places: 0.1235.
    EXPECT_EQ(w.in_front<QLineEdit>("ti_b")->text(), "31");
    QTest::mouseClick(button_named(w.front(), "Select"), Qt::LeftButton);
    EXPECT_EQ(got.back().second, (dialog_color_picker::Rgb{0, 0, 0.1235}));

    dialog_color_picker::show_dialog(dialog_color_picker::ColorMode::COLOR, {0, 0, 0}, callback, 8);
    w.in_front<QSlider>("slider_r")->setValue(700000);
    QTest::mouseClick(button_named(w.front(), "Cancel"), Qt::LeftButton);
    dialog_color_picker::show_dialog(dialog_color_picker::ColorMode::COLOR, {0, 0, 0}, callback, 9);
    QTest::keyClick(w.front(), Qt::Key_Escape);
    EXPECT_EQ(w.front(), nullptr);
    // Neither Cancel nor Escape called back, so the count is still that of the two selections.
    EXPECT_EQ(got.size(), 2u);
}

TEST(ColorPicker, GreyPickerAveragesTheColour)
{
    HostWindow w;
    dialog_color_picker::Rgb got{};
    dialog_color_picker::show_dialog(dialog_color_picker::ColorMode::BW, {1.0, 0.0, 0.0}, [&](const QVariant&, const auto& c) { got = c; }, {});
    EXPECT_EQ(w.front()->title(), "Color Picker B&W");
    EXPECT_EQ(w.front()->popup_size(), QSize(400, 400));
    // The grey value is the mean of the three parts: (1 + 0 + 0) / 3 = 0.3333, and a third of 255
    // is 85.
    EXPECT_EQ(w.in_front<QLineEdit>("ti_bw")->text(), "85");
    EXPECT_EQ(w.in_front<QSlider>("slider_r"), nullptr);
    QTest::mouseClick(button_named(w.front(), "Select"), Qt::LeftButton);
    EXPECT_EQ(got, (dialog_color_picker::Rgb{0.3333, 0.3333, 0.3333}));
    EXPECT_EQ(dialog_color_picker::round4(0.00005), 0.0); // a tie goes to the even digit
}

// ---- language table ------------------------------------------------------

TEST(LanguageTable, ParsesLinesFieldsAndNames)
{
    // Mixes the three kinds of line end and includes an empty line, which is skipped. A line made
    // of separators alone is a valid entry with five empty fields, so four entries result.
    const auto t = lc::parse_table("ger|deu|de|German|allemand\r\n\r\n"
                                   "fre|fra|fr| French ; Francais |français; francais\r"
                                   "||||\n"
                                   "ger|||Deutsch|x\n");
    ASSERT_EQ(t.language_list.size(), 4u);
    // With a semicolon, the name is the part before it, trimmed. The French field keeps both
    // parts, and a name without a semicolon keeps its blanks, as checked further down.
    EXPECT_EQ(t.language_list[1].name, "French");
    EXPECT_EQ(t.language_list[1].name_f, "français; francais");
    EXPECT_EQ(t.language_list[1].search_text, "french fre");
    EXPECT_EQ(t.language_list[2].search_text, " ");
    // Both ger lines stay in the list, but the lookup points to the second, at index 3. In
    // dict_order the code appears once, at its first position.
    EXPECT_EQ(t.language_dict.at("ger"), 3u); // the later line
    EXPECT_EQ(t.dict_order, (std::vector<std::string>{"ger", "fre", ""}));
    EXPECT_EQ(lc::parse_table("a|b|c| spaced |e").language_list[0].name, " spaced ");
    EXPECT_TRUE(lc::parse_table("").language_list.empty());
    EXPECT_TRUE(lc::parse_table(" \n\t\n").language_list.empty());
    // Four fields, six fields on a second line after a good one, and a byte that cannot occur in
    // UTF-8.
    for (const char* bad : {"a|b|c|d\n", "ger|deu|de|German|allemand\na|b|c|d|e|f", "\xff|b|c|d|e"})
        EXPECT_THROW(lc::parse_table(bad), lc::LanguageTableError) << bad;
}

TEST(LanguageTable, LooksUpCodesAndNamesAndRetriesAFailedLoad)
{
    TempDir dir;
    const auto file = dir.path() / "languages.txt";
    std::ofstream(file) << "ger|deu|de|German|allemand\nfoo|||Name|n\nfoo|||Later|l\nbar|||Name|m\n";
    lc::detail::use_table_file(file);
    EXPECT_EQ(lc::get_list().size(), 4u);
    ASSERT_NE(lc::get_entry("ger"), nullptr);
    EXPECT_EQ(lc::get_entry("ger")->name, "German");
    // Lookup uses the first field alone and respects case, so neither the second field nor
    // capitals find the entry.
    EXPECT_EQ(lc::get_entry("deu"), nullptr);
    EXPECT_EQ(lc::get_entry("GER"), nullptr);
    EXPECT_EQ(lc::get_entry("foo")->name, "Later");
    EXPECT_EQ(lc::get_alpha_3b_from_fullname("German"), "ger");
    EXPECT_EQ(lc::get_alpha_3b_from_fullname("german"), "");
    EXPECT_EQ(lc::get_alpha_3b_from_fullname("Name"), "bar"); // foo's entry now says Later

    // The path is set before the file exists, which works because reading waits until the list is
    // first asked for.
    lc::detail::use_table_file(dir.path() / "broken.txt");
    std::ofstream(dir.path() / "broken.txt") << "a|b|c|d\n";
    EXPECT_THROW(lc::get_list(), lc::LanguageTableError);
    std::ofstream(dir.path() / "broken.txt") << "a|b|c|d|e\n";
    // The same path is read again after the failure, so a failed load is not remembered and a
    // repaired file works without setting it anew.
    EXPECT_EQ(lc::get_list().size(), 1u);
    // An empty path selects the shipped table again, which also keeps this test's file from
    // affecting later ones.
    lc::detail::use_table_file({});
    EXPECT_GT(lc::get_list().size(), 400u); // the shipped table
    EXPECT_EQ(lc::get_entry("ger")->name, "German");
}

// ---- language picker -----------------------------------------------------

namespace {
// Language picker tests run with a five-line table and a home folder of their own, so recent
// languages stored by one test, or by the person running it, do not show up in another.
struct PickerFixture : ActiveWindow {
    PickerFixture()
    {
        // The members are already built at this point, so HOME points to the temporary folder when
        // the preferences are next loaded.
        preferences::detail::drop_store();
        std::ofstream(dir.path() / "languages.txt")
            << "ger|deu|de|German|allemand\nfre|fra|fr|French|français\neng|||English|anglais\n"
               "spa|||Spanish; Castilian|espagnol\ntib|bod|bo|Tibetan|tibétain\n";
        lc::detail::use_table_file(dir.path() / "languages.txt");
    }
    ~PickerFixture()
    {
        // This body runs before the members are destroyed, so the shared table and store are reset
        // while the temporary folders still exist.
        lc::detail::use_table_file({});
        preferences::detail::drop_store();
    }
    // Turns the list into text in layout order: buttons by their text, labels with a leading "# ",
    // and anything else as "-". It needs a language picker in front, since the popup and the list
    // are used without a null check.
    std::vector<QString> cells() const
    {
        std::vector<QString> out;
        auto* space = front()->content()->findChild<QWidget*>("list_space");
        auto* grid = static_cast<QGridLayout*>(space->layout());
        for (int i = 0; i < grid->count(); ++i) {
            QWidget* cell = grid->itemAt(i)->widget();
            if (auto* b = qobject_cast<QPushButton*>(cell))
                out.push_back(b->text());
            else if (auto* l = qobject_cast<QLabel*>(cell))
                out.push_back("# " + l->text());
            else
                out.push_back("-");
        }
        return out;
    }
    TempDir dir;
    TempDir home;
    // Built from the path of home, which therefore has to be declared before it.
    ScopedEnv env{"HOME", home.path().string()};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    std::vector<std::pair<std::string, std::string>> picks;
};
} // namespace

TEST(LanguagePicker, SearchNarrowsAndEnterPicksTheOnlyMatch)
{
    PickerFixture f;
    dialog_language_selection::show_dialog([&](const std::string& c, const auto& d) {
        EXPECT_EQ(c, "select");
        f.picks.push_back(d);
    });
    EXPECT_EQ(f.front()->title(), "Select Language");
    EXPECT_EQ(f.front()->popup_size(), QSize(880, 580));
    // Sorted by name, although the file starts with German. Spanish appears without its second
    // name, Castilian.
    EXPECT_EQ(f.cells(), (std::vector<QString>{"# All Languages", "-", "English (eng)", "French (fre)", "German (ger)",
                                               "Spanish (spa)", "Tibetan (tib)", "-"}));
    auto* search = f.in_front<QLineEdit>("ti_searchfield");
    QTest::keyClick(search, Qt::Key_Return); // several left: nothing picked
    // After the refused Return the search field has the focus once the clock has moved, so typing
    // can go on.
    f.clock.advance(0.2);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_TRUE(f.picks.empty());
    // Typed in capitals: the search ignores case.
    QTest::keyClicks(search, "GERM");
    EXPECT_EQ(f.cells(), (std::vector<QString>{"# All Languages", "-", "German (ger)", "-"}));
    QApplication::processEvents();
    f.window.grab().save(artefact_path("language_picker.png"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(f.picks, (std::vector<std::pair<std::string, std::string>>{{"German", "ger"}}));
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(preferences::get_pref("log", "lru_languages"), preferences::Value({"ger"}));

    // the recent one comes first, in a section of its own; "h f" spans name and code
    dialog_language_selection::show_dialog([&](const std::string&, const auto& d) { f.picks.push_back(d); });
    EXPECT_EQ(f.cells().front(), "# Least Recent");
    // Index 2 follows the section's heading and divider.
    EXPECT_EQ(f.cells()[2], "German (ger)");
    search = f.in_front<QLineEdit>("ti_searchfield");
    // The search text of an entry is its name, a blank and its code, as in "french fre", which
    // contains "h f". English gives "h e" and Spanish "h s", so neither matches.
    QTest::keyClicks(search, "h f");
    EXPECT_EQ(f.cells(), (std::vector<QString>{"# All Languages", "-", "French (fre)", "-"}));
    QTest::keyClicks(search, "x");
    EXPECT_EQ(f.cells(), (std::vector<QString>{"# All Languages", "-"}));
    search->clear();
    QTest::keyClicks(search, "bod"); // a terminology code is not searched
    EXPECT_EQ(f.cells(), (std::vector<QString>{"# All Languages", "-"}));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(f.picks.size(), 1u);
}

TEST(LanguagePicker, RecentListKeepsEightCodesNewestFirst)
{
    PickerFixture f;
    // Nine codes, one more than the picker keeps, with eng in eighth place.
    preferences::set_pref("log", "lru_languages",
                          preferences::Value({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "eng", "a9"}));
    auto pick = [&](const QString& text) {
        dialog_language_selection::show_dialog([](const std::string&, const auto&) {});
        QTest::mouseClick(button_named(f.front()->content(), text), Qt::LeftButton);
    };
    // Moving a known code to the front does not shorten the list, so all nine remain.
    pick("English (eng)"); // known: to the front, nothing dropped
    EXPECT_EQ(preferences::get_pref("log", "lru_languages"),
              preferences::Value({"eng", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a9"}));
    // A new code goes to the front and the list is cut to eight, which drops a7 and a9 from the
    // end.
    pick("Tibetan (tib)"); // new: the oldest go
    EXPECT_EQ(preferences::get_pref("log", "lru_languages"),
              preferences::Value({"tib", "eng", "a1", "a2", "a3", "a4", "a5", "a6"}));
    EXPECT_EQ(f.front(), nullptr);
}

TEST(LanguagePicker, BrokenTableGivesAnErrorBox)
{
    PickerFixture f;
    query_dialog::set_parent(&f.window);
    // Replaces the fixture's table with a line of four fields, which the parser refuses.
    std::ofstream(f.dir.path() / "languages.txt") << "ger|deu|German|allemand\n";
    lc::detail::use_table_file(f.dir.path() / "languages.txt");
    dialog_language_selection::show_dialog([](const std::string&, const auto&) {});
    ASSERT_NE(f.front(), nullptr);
    EXPECT_EQ(f.front()->title(), "Error");
    // The picker catches the parser's error and passes its message on to the user, with the
    // expected and the found number of fields.
    EXPECT_TRUE(f.front()->content()->findChild<QLabel*>()->text().contains("expected 5 fields, found 4"));
    QTest::keyClick(f.front(), Qt::Key_Escape);
    // The box is expected to be gone only after the clock has moved on.
    f.clock.advance(0.15);
    EXPECT_EQ(f.front(), nullptr);
}
