/*
 * Checks how a country table's text becomes a list, a symbol dictionary, a by-location dictionary
 * and a sorted set of locations. The first four tests give literal input straight to the container
 * or its static sort, so they share no state. The last two go through the module's accessors,
 * which share one container built at the first call. Each of these sets that shared state up
 * itself, by dropping the container or naming a table file, before it reads anything.
 */
#include "stations/country_container.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using country_container::CountryContainer;

namespace {

std::vector<std::string> symbols_of(const CountryContainer& c)
{
    std::vector<std::string> out;
    for (const auto& country : c.country_list)
        out.push_back(country.symbol);
    return out;
}

}  // namespace

TEST(CountryList, LinesFieldsAndLookups)
{
    // The empty line and the one of blanks and a tab leave no entry. The line of three commas has
    // its four fields, so it stays as an entry with an empty symbol, and AFS lands at index 2.
    const CountryContainer c("D,Germany,1,West Europe\r\n"
                             "\n   \t\n"
                             ",,,\n"
                             "AFS, South Africa ,1,South Africa|Indian Ocean\n"
                             "D,Deutschland,1,West Europe\n"
                             "XX,Nowhere,0,\n");
    EXPECT_EQ(symbols_of(c), (std::vector<std::string>{"D", "", "AFS", "D", "XX"}));
    const auto& afs = c.country_list[2];
    EXPECT_EQ(afs.designation, " South Africa ");  // spaces stay
    EXPECT_EQ(afs.location_list, (std::vector<std::string>{"South Africa", "Indian Ocean"}));
    // Lower-case designation, a blank, lower-case symbol: the designation's own trailing blank
    // makes it two before "afs".
    EXPECT_EQ(afs.search_text, " south africa  afs");
    EXPECT_EQ(c.country_list[0].location, "West Europe");  // CR removed
    // The dictionary holds positions in country_list, so both D lines stay in the list and only
    // the look-up moves to index 3.
    EXPECT_EQ(c.country_list.at(c.country_dict.at("D")).designation, "Deutschland");  // the later line

    const auto& by_location = c.country_dict_by_location;
    // location_list keeps "South Africa" as written, but the dictionary files it under the name
    // that replaces it.
    EXPECT_EQ(by_location.at("Africa"), (std::vector<std::string>{"AFS"}));
    EXPECT_EQ(by_location.count("South Africa"), 0u);
    EXPECT_EQ(by_location.at("West Europe"), (std::vector<std::string>{"D", "D"}));
    EXPECT_EQ(by_location.at(""), (std::vector<std::string>{"", "XX"}));
    EXPECT_EQ(std::count(c.sorted_locations.begin(), c.sorted_locations.end(), ""), 0);
}

TEST(CountryList, RefusesOtherFieldCountsAndBadText)
{
    // Three fields, five fields, and a byte that UTF-8 text cannot contain: one such line refuses
    // the whole table.
    for (const char* text : {"A,B,C\n", "A,B,C,D,E\n", "A,B,1,\xFF\n"})
        EXPECT_THROW(CountryContainer{text}, std::runtime_error) << text;
}

TEST(CountryList, ReplacedSubRegions)
{
    const CountryContainer c("A,a,1,Southeast Asia\nB,b,1,South Asia\nC,c,1,Central Africa|North Africa\n"
                             "E,e,1,East Africa\nW,w,1,West Africa\n");
    EXPECT_EQ(c.sorted_locations, (std::vector<std::string>{"Africa", "East Asia", "Central Asia"}));
    // C names two parts of Africa. Both become "Africa" without merging, so its symbol is listed
    // twice.
    EXPECT_EQ(c.country_dict_by_location.at("Africa"), (std::vector<std::string>{"C", "C", "E", "W"}));
}

TEST(CountryList, LocationOrderOfTheWorkedExample)
{
    const std::vector<std::vector<std::string>> order{{"Europe", "Africa", "America", "Pacific", "Oceania", "Asia"},
                                                      {"East", "North", "Central", "South", "West"}};
    const std::vector<std::string> names{"Middle East",   "West Europe",     "Africa",      "South America",
                                         "East Asia",     "Europe",          "North America", "Central Asia",
                                         "Oceania",       "Pacific Ocean",   "Antarctica",  "Central America",
                                         "East Europe",   "Caribbean",       "",            "Asia Europe"};
    // The first word list ranks before the second: "Asia Europe" goes with Europe, which stands
    // ahead of Asia there. Names with no word from the first list follow alphabetically, so
    // "Middle East" ends last in spite of its "East". The empty name is dropped.
    EXPECT_EQ(CountryContainer::get_sorted_locations(names, order),
              (std::vector<std::string>{"East Europe", "West Europe", "Asia Europe", "Europe", "Africa",
                                        "North America", "Central America", "South America", "Pacific Ocean",
                                        "Oceania", "East Asia", "Central Asia", "Antarctica", "Caribbean",
                                        "Middle East"}));
}

TEST(CountryList, ShippedFileThroughTheAccessors)
{
    country_container::detail::drop_container();
    const auto& list = country_container::get_list();
    ASSERT_GT(list.size(), 200u);
    const auto* germany = country_container::get_entry("D");
    ASSERT_NE(germany, nullptr);
    EXPECT_EQ(germany->designation, "Germany");
    EXPECT_EQ(country_container::get_entry("d"), nullptr);
    EXPECT_EQ(country_container::get_entry(" D"), nullptr);
    EXPECT_EQ(country_container::get_entry("NOPE"), nullptr);
    const auto& locations = country_container::get_sorted_locations();
    EXPECT_EQ(locations.front(), "East Europe");
    const auto& by_location = country_container::get_dict_by_location();
    for (const auto& name : locations)
        EXPECT_TRUE(by_location.count(name)) << name;
    // Comparing addresses shows that the accessors in between did not rebuild the list, which
    // would leave callers with dangling references.
    EXPECT_EQ(&country_container::get_list(), &list);  // built once
}

TEST(CountryList, FailedBuildIsTriedAgainAtTheNextCall)
{
    TempDir dir;
    const auto file = dir.path() / "itu.csv";
    std::ofstream(file) << "D,Germany,1\n";
    country_container::detail::use_table_file(file);
    EXPECT_THROW(country_container::get_list(), std::runtime_error);
    // The second call throws as well, so a failed build does not leave an empty table behind that
    // would answer null.
    EXPECT_THROW(country_container::get_entry("D"), std::runtime_error);
    std::ofstream(file) << "D,Germany,1,West Europe\n";
    EXPECT_EQ(country_container::get_entry("D")->designation, "Germany");
    std::ofstream(file) << "D,Changed,1,West Europe\n";
    EXPECT_EQ(country_container::get_entry("D")->designation, "Germany");  // read once
    // Without this, later accessor calls would still be pointed at the file in this test's
    // directory.
    country_container::detail::use_table_file({});
}
