/*
 * Checks the country picker through what the user sees and what the opener hears: a small table
 * file replaces the country list, the dialog is opened on the test host, and its grid is read back
 * as plain strings. Data runs from the table and the stored recent symbols into the grid; the
 * search field narrows it, and a pick goes to the callback and into the stored list. The host's
 * clock is moved by hand, so focus set with a delay shows up once a test advances it.
 */
#include "panels/dialog_country_selection.h"

#include "panels_fixture.h"
#include "ui/query_dialog.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QTest>

#include <fstream>

namespace dcs = dialog_country_selection;

namespace {

// Shares one nine-country table and the recorded picks among the tests. Its helpers read whichever
// popup is in front, so open() has to come first.
class CountryPickerTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        // The last field decides the group, with "|" between two areas. The stream is a temporary,
        // so the file is flushed and closed before its path is handed over.
        std::ofstream(folder.path() / "itu.csv") << "D,Germany,1,West Europe\nF,France,1,West Europe\n"
                                                    "G,United Kingdom,1,West Europe\nJ,Japan,3,East Asia\n"
                                                    "CYP,Cyprus,1,Middle East\nFJI,Fiji,3,Pacific\n"
                                                    "ARM,Armenia,1,Europe|Asia\nUSA,United States,2,North America\n"
                                                    "HWA,Hawaii,2,Pacific Ocean\n";
        country_container::detail::use_table_file(folder.path() / "itu.csv");
        query_dialog::set_parent(&host.window);
    }
    void TearDown() override
    {
        PanelsTest::TearDown();
        // The table path is set through a free function, not held by the fixture, so it would
        // outlast this test if it were not cleared.
        country_container::detail::use_table_file({});
    }

    void open()
    {
        // A call is kept as "command name symbol", for example "select Japan J", so one comparison
        // checks the count, order and contents of the picks.
        dcs::show_dialog([this](const std::string& command, const std::pair<std::string, std::string>& data) {
            picks.push_back(command + " " + data.first + " " + data.second);
        });
    }
    // Flattens the grid in layout order: a button gives its text, a label "# " and its text, and
    // other items "-". The casts are unchecked, so the picker must be in front.
    std::vector<std::string> cells() const
    {
        std::vector<std::string> out;
        auto* grid = static_cast<QGridLayout*>(host.front()->content()->findChild<QWidget*>("list_space")->layout());
        for (int i = 0; i < grid->count(); ++i) {
            QWidget* cell = grid->itemAt(i)->widget();
            if (auto* b = qobject_cast<QPushButton*>(cell))
                out.push_back(b->text().toStdString());
            else if (auto* l = qobject_cast<QLabel*>(cell))
                out.push_back("# " + l->text().toStdString());
            else
                out.push_back("-");
        }
        return out;
    }
    QLineEdit* search() const { return host.in_front<QLineEdit>("ti_searchfield"); }
    // Searches the whole popup, not just the grid, so it finds "Close" too. A country shown in two
    // groups yields the first button found; no match yields null.
    QPushButton* cell_button(const std::string& text) const
    {
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text().toStdString() == text)
                return b;
        return nullptr;
    }
    preferences::Value lru() const { return preferences::get_pref("log", "lru_countries"); }

    std::vector<std::string> picks;
};

}  // namespace

TEST_F(CountryPickerTest, ContinentGroupsInOrderWithFillers)
{
    open();
    EXPECT_EQ(host.front()->title(), "Select Country");
    EXPECT_EQ(host.front()->popup_size(), QSize(880, 580));
    EXPECT_FALSE(host.front()->auto_dismiss());
    // Rows are two cells wide: a heading is followed by a filler, and an odd count ends with one,
    // as after the three countries of Europe. Armenia, in "Europe|Asia", appears once. "Pacific"
    // alone is not "Pacific Ocean", so Fiji lands in Other.
    EXPECT_EQ(cells(), (std::vector<std::string>{"# America", "-", "United States (USA)", "-",  //
                                                 "# Asia", "-", "Armenia (ARM)", "Japan (J)",  // Asia before Europe
                                                 "# Europe", "-", "France (F)", "Germany (D)", "United Kingdom (G)", "-",
                                                 "# Pacific Ocean", "-", "Hawaii (HWA)", "-",  //
                                                 "# Other", "-", "Cyprus (CYP)", "Fiji (FJI)"}));
    host.clock.advance(0.1);
    EXPECT_TRUE(search()->hasFocus());
}

TEST_F(CountryPickerTest, RecentGroupFollowsTheSearch)
{
    preferences::set_pref("log", "lru_countries", preferences::Value({"J", "NOPE", "D"}));
    open();
    const auto all = cells();
    // Japan is stored first but Germany is shown first: the group is sorted by name, not by
    // recency, and the unknown "NOPE" gets no cell.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
              (std::vector<std::string>{"# Least Recent", "-", "Germany (D)", "Japan (J)"}));
    QTest::keyClicks(search(), "GER");
    EXPECT_EQ(cells(), (std::vector<std::string>{"# Least Recent", "-", "Germany (D)", "-", "# Europe", "-",
                                                 "Germany (D)", "-"}));
    search()->setText(" k");  // a later word of the name, or the symbol
    EXPECT_EQ(cells(), (std::vector<std::string>{"# Europe", "-", "United Kingdom (G)", "-"}));
    search()->setText("zz");
    EXPECT_EQ(cells(), std::vector<std::string>{});
    EXPECT_EQ(lru(), preferences::Value({"J", "NOPE", "D"}));  // unknown symbols stay stored
}

TEST_F(CountryPickerTest, EnterPicksOnlyASingleMatch)
{
    open();
    QTest::keyClicks(search(), "an");  // France, Germany, Japan, Armenia
    // Focus is taken away first, so the later check proves that Return brought it back.
    search()->clearFocus();
    QTest::keyClick(search(), Qt::Key_Return);
    host.clock.advance(0.25);
    EXPECT_TRUE(search()->hasFocus());
    EXPECT_TRUE(picks.empty());
    search()->setText("jap");
    QTest::keyClick(search(), Qt::Key_Return);
    EXPECT_EQ(picks, (std::vector<std::string>{"select Japan J"}));
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_EQ(lru(), preferences::Value({"J"}));
}

TEST_F(CountryPickerTest, RecentListKeepsEightSymbolsNewestFirst)
{
    // The list is already full with eight symbols, and "D" stands in the middle. Picking it moves
    // it to the front without losing one; picking the new "FJI" makes nine, so the oldest, "a8",
    // drops out.
    preferences::set_pref("log", "lru_countries", preferences::Value({"a1", "a2", "a3", "a4", "D", "a6", "a7", "a8"}));
    open();
    QTest::mouseClick(cell_button("Germany (D)"), Qt::LeftButton);
    EXPECT_EQ(lru(), preferences::Value({"D", "a1", "a2", "a3", "a4", "a6", "a7", "a8"}));
    open();
    QTest::mouseClick(cell_button("Fiji (FJI)"), Qt::LeftButton);
    EXPECT_EQ(lru(), preferences::Value({"FJI", "D", "a1", "a2", "a3", "a4", "a6", "a7"}));
    EXPECT_EQ(picks, (std::vector<std::string>{"select Germany D", "select Fiji FJI"}));
}

TEST_F(CountryPickerTest, CloseAndEscapeChooseNothing)
{
    open();
    QTest::mouseClick(cell_button("Close"), Qt::LeftButton);
    EXPECT_EQ(host.front(), nullptr);
    open();
    QTest::keyClick(host.front(), Qt::Key_Escape);
    EXPECT_EQ(host.front(), nullptr);
    EXPECT_TRUE(picks.empty());
}

TEST_F(CountryPickerTest, BrokenListGivesAnErrorBox)
{
    // Opening the stream again truncates the good table from SetUp and leaves one line that lacks
    // its fourth field.
    std::ofstream(folder.path() / "itu.csv") << "D,Germany,1\n";
    country_container::detail::use_table_file(folder.path() / "itu.csv");
    open();
    const std::string told = answer_message_box();
    EXPECT_NE(told.find("Error: The country list cannot be read:\nline 1 of the country list has 3 fields, not 4"),
              std::string::npos)
        << told;
    EXPECT_TRUE(picks.empty());
}
