// EiBi's code tables: the four tables of the README, which lines are
// entries, the name rules, and the lookups with their fallbacks.
#include "station_list_writer.h"

#include "stations/eibi_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

using eibi_codes::EiBiCodes;

std::string readme(const std::string& languages, const std::string& countries, const std::string& targets,
                   const std::string& sites)
{
    return "Intro\n\nI) Language codes.\n" + languages + "II) Country codes.\n" + countries
           + "III) Target-area codes.\n" + targets + "IV) Transmitter site codes.\n" + sites;
}

TEST(EibiCodes, TheTablesOfTheReadme)
{
    const EiBiCodes codes(station_list_writer::eibi_readme());
    ASSERT_TRUE(codes.is_loaded());
    EXPECT_EQ(codes.language("E"), "English");
    EXPECT_EQ(codes.language("Abk"), "Abkhaz");
    EXPECT_EQ(codes.language("BY"), "Byelorussian");
    EXPECT_EQ(codes.language("E,F"), "English/French");
    EXPECT_EQ(codes.language("-TS"), "Time Signal Station");  // listed whole, separator and all
    EXPECT_EQ(codes.language("E, F"), "English/ F");           // " F" looked up with its blank
    EXPECT_EQ(codes.country("CHN"), "China");
    EXPECT_EQ(codes.target("Eu"), "Europe");
    EXPECT_EQ(codes.target("NAf"), "North Africa");
    EXPECT_EQ(codes.target("NAm"), "North America");  // listed
    EXPECT_EQ(codes.target("SCAN"), "South Canada");   // a direction and a country
    EXPECT_EQ(codes.target("CHN"), "China");           // a whole country
    EXPECT_EQ(codes.target("NXy"), "NXy");
    EXPECT_EQ(codes.target("N"), "N");
    EXPECT_EQ(codes.target(" "), "");
    EXPECT_FALSE(codes.targets.count("N.."));
    EXPECT_EQ(codes.site("CHN", "a"), "Baoji-Xinjie");
    EXPECT_EQ(codes.site(" CHN ", " b "), "Beijing-Doudian");
    EXPECT_EQ(codes.site("D", ""), "Nauen");
    EXPECT_EQ(codes.site("D", "wb"), "Wertachtal");
    EXPECT_EQ(codes.site("RUS", "s"), "Samara/Novokuybyshevsk");
    EXPECT_EQ(codes.site("AFS", ""), "Meyerton");  // "except:" dropped
    EXPECT_EQ(codes.site("AFS", "ma"), "Mafikeng");
    EXPECT_EQ(codes.site("G", "wo"), "");
}

TEST(EibiCodes, WithoutAReadmeEveryLookupFallsBack)
{
    const std::string full = readme("   E  English\n", "   D  Germany\n", "   Eu - Europe\n", "");
    const std::string without_sites = full.substr(0, full.find("IV)"));
    for (const std::string& text : {std::string(), std::string("no tables here"), without_sites}) {
        const EiBiCodes codes(text);
        EXPECT_FALSE(codes.is_loaded());
        EXPECT_TRUE(codes.languages.empty() && codes.countries.empty() && codes.targets.empty());
        EXPECT_EQ(codes.language(" E,F "), "E/F");
        EXPECT_EQ(codes.language(",-,"), "");
        EXPECT_EQ(codes.language(""), "");
        EXPECT_EQ(codes.country(" D "), "D");
        EXPECT_EQ(codes.target(" NAf "), "NAf");
        EXPECT_EQ(codes.site("D", ""), "");
    }
}

TEST(EibiCodes, WhichLinesAreEntries)
{
    const EiBiCodes codes(readme("   A     Arabic\n"
                                 "    B    four blanks\n"
                                 "\t C   a tab\n"
                                 "   D single blank\n"
                                 "   SIXSIX  six characters\n"
                                 "   FIVE5  five characters\n"
                                 "   A     Arabic again\n",
                                 "   D    Germany, Federal Republic\n"
                                 "   X    Somewhere *\n",
                                 "   N..  - North ..\n"
                                 "   Af   - Africa\n"
                                 "   Am - America(s)\n"
                                 "   Eu-Europe\n",
                                 "        x-Early site before any country\n"
                                 "   G: wo-Woofferton 52N19-02W43\n"
                                 "\n"
                                 "   (a note between the sites)\n"
                                 "        sk-Skelton (note (inner) after) tail\n"
                                 "        Rampisham\n"
                                 "   USA: gr-Greenville 35N28-77W12\n"));
    EXPECT_EQ(codes.languages.size(), 2u);
    EXPECT_EQ(codes.language("A"), "Arabic again");  // the later line replaces
    EXPECT_EQ(codes.language("FIVE5"), "five characters");
    EXPECT_EQ(codes.country("D"), "Germany");
    EXPECT_EQ(codes.country("X"), "Somewhere");
    EXPECT_EQ(codes.targets.size(), 2u);
    EXPECT_EQ(codes.target("Am"), "America");
    EXPECT_EQ(codes.sites.size(), 4u);
    EXPECT_EQ(codes.site("G", "wo"), "Woofferton");
    EXPECT_EQ(codes.site("G", "sk"), "Skelton after) tail");
    EXPECT_EQ(codes.site("G", ""), "Rampisham");
    EXPECT_EQ(codes.site("USA", "gr"), "Greenville");
    EXPECT_EQ(codes.site("", "x"), "");
}

TEST(EibiCodes, HeadingsStandOnLinesOfTheirOwn)
{
    const std::string sites = "   D: Nauen\n";
    EXPECT_TRUE(EiBiCodes("  I) Language codes.  \n   E  English\nIV) Transmitter site codes.\t\n" + sites).is_loaded());
    const EiBiCodes beside("I) Language codes.\n   E  English\nSee IV) Transmitter site codes.\n" + sites);
    EXPECT_FALSE(beside.is_loaded());
    EXPECT_TRUE(beside.languages.empty());
    // lines end at LF, CR, CR LF, FF and NEL alike
    const EiBiCodes breaks("I) Language codes.\r   E  English\x0c"
                           "IV) Transmitter site codes.\x85   D: Nauen\r\n        wb-Wertachtal");
    EXPECT_EQ(breaks.language("E"), "English");
    EXPECT_EQ(breaks.site("D", "wb"), "Wertachtal");
}

TEST(EibiCodes, NameRules)
{
    EXPECT_EQ(eibi_codes::_language_name("Abkhaz: Georgia-Abkhazia (0.1m)   [abk]"), "Abkhaz");
    EXPECT_EQ(eibi_codes::_language_name("Byelorussian / Belarusian: Belarus (10m) [bel]"), "Byelorussian");
    // a bracket that ends a name is its translation, whatever it holds
    EXPECT_EQ(eibi_codes::_language_name("Mixed [ABC]"), "Mixed");
    EXPECT_EQ(eibi_codes::_language_name("Arabic" + std::string(57, ' ') + "[Arabisch]"), "Arabic");
    EXPECT_EQ(eibi_codes::_language_name("Arabic (300m) [Arabisch] [ara]"), "Arabic");
    EXPECT_EQ(eibi_codes::_language_name("Chinese\t[Chinesisch, Mandarin]"), "Chinese");  // its comma cuts nothing
    EXPECT_EQ(eibi_codes::_language_name("Byelorussian / Belarusian   [Wei\xdf" "russisch]"), "Byelorussian");
    EXPECT_EQ(eibi_codes::_language_name("Mixed [ABC] tail"), "Mixed [ABC] tail");
    EXPECT_EQ(eibi_codes::_language_name("[Unbekannt]"), "[Unbekannt]");  // a name of its own
    EXPECT_EQ(eibi_codes::_language_name("Odd ]["), "Odd ][");
    EXPECT_EQ(eibi_codes::_plain_name("Germany    [Deutschland]"), "Germany");
    EXPECT_EQ(eibi_codes::_plain_name("Somewhere * [Irgendwo]"), "Somewhere");
    EXPECT_EQ(eibi_codes::_plain_name("Canada (with notes), more"), "Canada");
    EXPECT_EQ(eibi_codes::_plain_name("Somewhere  *"), "Somewhere");
    EXPECT_EQ(eibi_codes::_plain_name("Twice**"), "Twice*");
    const struct {
        const char* text;
        const char* name;
    } sites[] = {
        {"Baoji-Xinjie (Shaanxi; CRI 150 kW) \"722\" 34N30-107E10", "Baoji-Xinjie"},
        {"Samara/Novokuybyshevsk 53N05'00\"-49E57'00\"", "Samara/Novokuybyshevsk"},
        {"Mafikeng 25S48-25E39", "Mafikeng"},
        {"Site 12 N 34 E", "Site 12 N 34 E"},  // digits and then a blank never end in E or W
        {"Tall 1234N56E", "Tall 1"},           // the match may begin inside a run of digits
        {"Tabbed 12N34\t56E", "Tabbed"},
        {"Dashed 12N - 56E", "Dashed"},
        {"  Spaced   out ,  ", "Spaced out"},
        {"Two \"quoted\" (notes) left", "Two left"},
        // a name loses the punctuation after it and a bracket left open
        {"Sines.", "Sines"},
        {"Krasne. ", "Krasne"},
        {"Thumrait 17N38-53E56, ", "Thumrait"},
        {"Skelton;", "Skelton"},
        {"Avlis (38N23-23E36)", "Avlis"},
        {"Avlis (Greece, 38N23-23E36)", "Avlis"},
        {"Open (never closed", "Open"},
        {"Open (twice (never closed", "Open"},
        {"Closed (note) open (", "Closed open"},
        {"(Unknown", "(Unknown"},  // a bracket that begins the name stays
        {"Mt. Kumgang.;,", "Mt. Kumgang"},
    };
    for (const auto& c : sites)
        EXPECT_EQ(eibi_codes::_site_name(c.text), c.name) << c.text;
}

// An older edition of the README: a table of contents naming the headings,
// the language heading misspelt, German names in brackets far right of the
// languages, country codes and names parted by one TAB, CR LF lines.
TEST(EibiCodes, AnOlderEditionAsItWasPublished)
{
    const EiBiCodes codes(station_list_writer::eibi_readme_older_edition());
    ASSERT_TRUE(codes.is_loaded());
    std::set<std::string> language_codes;
    for (const auto& [code, name] : codes.languages)
        language_codes.insert(code);
    // nothing of the table of contents ("I)", "II)", "IV)")
    EXPECT_EQ(language_codes, (std::set<std::string>{"-TS", "A", "BY", "E", "F", "K", "R"}));
    EXPECT_EQ(codes.language("A"), "Arabic");
    EXPECT_EQ(codes.language("BY"), "Byelorussian");
    EXPECT_EQ(codes.language("K,E"), "Korean/English");
    EXPECT_EQ(codes.language("R"), "Russian");
    EXPECT_EQ(codes.language("-TS"), "Time Signal Station");
    EXPECT_EQ(codes.countries.size(), 6u);
    EXPECT_EQ(codes.country("ABW"), "Aruba");
    EXPECT_EQ(codes.country("CHN"), "China");
    EXPECT_EQ(codes.country("KOR"), "Korea");
    EXPECT_EQ(codes.target("G"), "United Kingdom of Great Britain and Northern Ireland");
    EXPECT_EQ(codes.target("SKOR"), "South Korea");
    EXPECT_EQ(codes.target("NAf"), "North Africa");
    EXPECT_EQ(codes.targets.size(), 3u);
    const struct {
        const char* country;
        const char* code;
        const char* name;
    } sites[] = {
        {"ARS", "", "Riyadh"},  // ", except j-Jeddah" inline
        {"ARS", "j", "Jeddah"},
        {"AUS", "sh", "Shepparton"},
        {"AUS", "a", "Alice Springs"},  // nine blanks
        {"AUS", "ka", "Katherine"},
        {"BLR", "", "Minsk-Sasnovy"},
        {"BLR", "b", "Brest"},  // "b - Brest"
        {"BLR", "g", "Grodno"},
        {"BUL", "k", "Kostinbrod"},
        {"BUL", "1224", "Vidin"},
        {"CAN", "sa", "Sackville"},
        {"CHN", "a", "Baoji-Xinjie"},
        {"CHN", "", "Regional Stations: the site is the capital of the province named in the station's name"},
        {"D", "", "Nauen"},
        {"D", "wb", "Wertachtal"},
        {"G", "wo", "Woofferton"},
        {"IND", "", "Regional Stations of All India Radio stand at the city named in the station's name"},
        {"IND", "d", "Delhi"},
        {"KOR", "", "Kimjae"},
        {"KOR", "hw", "Hwaseong"},
        {"OMA", "", "A'Seela"},
        {"OMA", "s", "Seeb"},  // nine blanks
    };
    std::map<std::pair<std::string, std::string>, std::string> expected;
    for (const auto& c : sites)
        expected[{c.country, c.code}] = c.name;
    EXPECT_EQ(codes.sites, expected);
}

// The site table of an older edition: several sites on a line (parted by
// blanks, ". ", ", " or ";"), codes joined by commas, sites after a
// broadcaster's name, broadcaster lines after the country's default site,
// names ending in punctuation or in coordinates within brackets.
constexpr std::string_view kOlderSiteTable =
    "IV) Transmitter site codes.\r\n"
    "\r\n"
    "   CHN: a-Baoji-Xinjie (Shaanxi) 34N30-107E10\r\n"
    "        603-Guangdong 684-Dongfang 1296-Kunming\r\n"
    "        Regional Stations: the site is the capital of the province named\r\n"
    "        in the station's name\r\n"
    "   G:   Woofferton 52N19-02W43\r\n"
    "        648,1296-Orfordness 52N06-01E35\r\n"
    "        s-Skelton 54N44-02W54; r-Rampisham 50N48-02W38\r\n"
    "   GRC: a-Avlis (38N23-23E36)\r\n"
    "   IND: Regional Stations of All India Radio stand at the city named in\r\n"
    "         the station's name\r\n"
    "        594,1134-Kolkata (Chinsurah) 22N27-88E18, d-Delhi (Kingsway) 28N43-77E12\r\n"
    "   MRA: Marpi, Saipan (KSDA) 15N16-145E48\r\n"
    "        IBB: t-Tinian 15N03-145E36, s-Saipan/Agingan Point 15N07-145E42\r\n"
    "   MRC: Nador (RTM) 34N58-02W55\r\n"
    "        VoA: b-Briech 35N33-06W00\r\n"
    "   OMA: Radio Oman: t-Thumrait 17N38-53E56, s-Seeb 23N40-58E10\r\n"
    "   PHL: Tinang 15N21-120E37\r\n"
    "        FEBC: b-Bocaue 14N48-120E55, i-Iba 15N22-119E58\r\n"
    "        Radio Veritas: v-Palauig 15N28-119E50\r\n"
    "   POR: s-Sines.\r\n"
    "   THA: Bangkok / Prathum Thani 14N03-100E43\r\n"
    "        u-Udon Thani 17N25-102E48\r\n"
    "        VoA: Udon Thani, the second transmitter\r\n"
    "   UAE: Dhabbaya 24N11-54E14\r\n"
    "        AWR: a-Abu Dhabi 24N28-54E22\r\n"
    "   UKR: Kiev-Brovary 50N30-30E46\r\n"
    "        549-Mykolaiv. 657-Chernivtsi. 936-Krasne.\r\n";

TEST(EibiCodes, TheSiteTableOfAnOlderEdition)
{
    const EiBiCodes codes(kOlderSiteTable);
    const std::map<std::pair<std::string, std::string>, std::string> expected{
        {{"CHN", "a"}, "Baoji-Xinjie"},
        {{"CHN", "603"}, "Guangdong"},
        {{"CHN", "684"}, "Dongfang"},
        {{"CHN", "1296"}, "Kunming"},
        {{"CHN", ""}, "Regional Stations: the site is the capital of the province named in the station's name"},
        {{"G", ""}, "Woofferton"},
        {{"G", "648"}, "Orfordness"},
        {{"G", "1296"}, "Orfordness"},
        {{"G", "s"}, "Skelton"},
        {{"G", "r"}, "Rampisham"},
        {{"GRC", "a"}, "Avlis"},
        {{"IND", ""}, "Regional Stations of All India Radio stand at the city named in the station's name"},
        {{"IND", "594"}, "Kolkata"},
        {{"IND", "1134"}, "Kolkata"},
        {{"IND", "d"}, "Delhi"},
        {{"MRA", ""}, "Marpi, Saipan"},
        {{"MRA", "t"}, "Tinian"},
        {{"MRA", "s"}, "Saipan/Agingan Point"},
        {{"MRC", ""}, "Nador"},
        {{"MRC", "b"}, "Briech"},
        {{"OMA", "t"}, "Thumrait"},
        {{"OMA", "s"}, "Seeb"},
        {{"PHL", ""}, "Tinang"},
        {{"PHL", "b"}, "Bocaue"},
        {{"PHL", "i"}, "Iba"},
        {{"PHL", "v"}, "Palauig"},
        {{"POR", "s"}, "Sines"},
        {{"THA", ""}, "Bangkok / Prathum Thani"},
        {{"THA", "u"}, "Udon Thani"},
        {{"UAE", ""}, "Dhabbaya"},
        {{"UAE", "a"}, "Abu Dhabi"},
        {{"UKR", ""}, "Kiev-Brovary"},
        {{"UKR", "549"}, "Mykolaiv"},
        {{"UKR", "657"}, "Chernivtsi"},
        {{"UKR", "936"}, "Krasne"},
    };
    EXPECT_EQ(codes.sites, expected);
    EXPECT_EQ(codes.site("G", "1296"), "Orfordness");
    EXPECT_EQ(codes.site("OMA", ""), "");  // its sites follow a broadcaster's name
}

// The forms of site lines a README writes, each with a form near it that
// must read as before.
TEST(EibiCodes, SiteLineForms)
{
    const struct {
        const char* lines;  // the site table
        std::vector<std::tuple<std::string, std::string, std::string>> sites;  // country, code, name
    } cases[] = {
        // indents: eight blanks or more; three are a note, not a site
        {"   AUS: sh-Shepparton\n         a-Alice Springs\n          t-Tennant Creek\n   b-Brandon\n",
         {{"AUS", "sh", "Shepparton"}, {"AUS", "a", "Alice Springs"}, {"AUS", "t", "Tennant Creek"}}},
        // codes: one to three letters or digits, or four digits
        {"   BUL: 1224-Vidin 43N49-22E40\n        12345-Five digits\n",
         {{"BUL", "1224", "Vidin"}, {"BUL", "", "12345-Five digits"}}},
        {"   UKR: Kiev-Brovary 50N30-30E46\n   X: abc1-Four characters\n",
         {{"UKR", "", "Kiev-Brovary"}, {"X", "", "abc1-Four characters"}}},
        // blanks around the dash
        {"   BLR: Minsk\n        b - Brest\n        g -Grodno\n        m- Mogilev\n",
         {{"BLR", "", "Minsk"}, {"BLR", "b", "Brest"}, {"BLR", "g", "Grodno"}, {"BLR", "m", "Mogilev"}}},
        // a site inline after the default, also after "except:" or a coded site
        {"   ARS: Riyadh 24N30-46E23, except j-Jeddah 21N32-39E10\n",
         {{"ARS", "", "Riyadh"}, {"ARS", "j", "Jeddah"}}},
        {"   ARS: Riyadh except: j - Jeddah\n   D: w-Wertachtal, except n-Nauen\n",
         {{"ARS", "", "Riyadh"}, {"ARS", "j", "Jeddah"}, {"D", "w", "Wertachtal"}, {"D", "n", "Nauen"}}},
        // "except" that no site code follows, or inside a word, is text
        {"   X: All (except DRM) exceptional, except site 1\n", {{"X", "", "All exceptional, except site 1"}}},
        {"   X: Town, Xexcept j - Jeddah\n", {{"X", "", "Town, Xexcept j - Jeddah"}}},
        {"   X: except j-Jeddah\n", {{"X", "j", "Jeddah"}}},
        // a default that is a sentence runs on over the site lines without
        // a code right below it
        {"   IND: Regional Stations stand at the city\n         named in the station's name\n        d-Delhi\n",
         {{"IND", "", "Regional Stations stand at the city named in the station's name"}, {"IND", "d", "Delhi"}}},
        {"   CHN: a-Baoji\n        Regional Stations: the capital\n        of the province (note\n"
         "        over lines) and more\n",
         {{"CHN", "a", "Baoji"}, {"CHN", "", "Regional Stations: the capital of the province and more"}}},
        // a blank line, a coded site or "except:" ends it; the first default stays
        {"   G: Rampisham\n\n        Skelton\n   D: Nauen\n        w-Wertachtal\n        Juelich\n",
         {{"G", "", "Rampisham"}, {"D", "", "Nauen"}, {"D", "w", "Wertachtal"}}},
        {"   AFS: Meyerton except:\n        Mafikeng\n", {{"AFS", "", "Meyerton"}}},
        {"   ARS: Riyadh, except j-Jeddah\n        Duba\n", {{"ARS", "", "Riyadh"}, {"ARS", "j", "Jeddah"}}},
        // a default whose name is empty is none
        {"   X: (note) ,\n\n        Town\n", {{"X", "", "Town"}}},
        // further sites on a line follow a white character or ";"; their
        // codes are lower-case letters or digits, a capital follows the dash
        {"   G: s-Skelton;r-Rampisham, 648,1296-Orfordness\n",
         {{"G", "s", "Skelton"}, {"G", "r", "Rampisham"}, {"G", "648", "Orfordness"}, {"G", "1296", "Orfordness"}}},
        {"   AFG: k-Kabul / Pol-e-Charkhi 34N32-69E20, x-Khost 33N14-69E49\n",
         {{"AFG", "k", "Kabul / Pol-e-Charkhi"}, {"AFG", "x", "Khost"}}},
        {"   X: Town co-located, 2-3 kW, B-Block,c-Court 6000-7000 kHz\n",
         {{"X", "", "Town co-located, 2-3 kW, B-Block,c-Court 6000-7000 kHz"}}},
        // none in a note
        {"   X: a-Town (b-Other; c-Third) \"d-Quoted\" e-Fifth\n", {{"X", "a", "Town"}, {"X", "e", "Fifth"}}},
        {"   X: a-Town (never closed b-Other\n", {{"X", "a", "Town"}, {"X", "b", "Other"}}},
        // codes joined by commas: each one to three letters or digits or four digits
        {"   X: 1,22,333,4444-Town\n        5,55555-Other\n",
         {{"X", "1", "Town"}, {"X", "22", "Town"}, {"X", "333", "Town"}, {"X", "4444", "Town"},
          {"X", "", "5,55555-Other"}}},
        // a broadcaster's name before its sites is no default
        {"   OMA: Radio Oman: t-Thumrait\n        BBC: s-Seeb\n        A'Seela\n",
         {{"OMA", "t", "Thumrait"}, {"OMA", "s", "Seeb"}, {"OMA", "", "A'Seela"}}},
        {"   X: Town\n        IBB: t-Tinian\n        Other\n", {{"X", "", "Town"}, {"X", "t", "Tinian"}}},
    };
    for (const auto& c : cases) {
        const EiBiCodes codes(readme("", "", "", c.lines));
        std::map<std::pair<std::string, std::string>, std::string> expected;
        for (const auto& [country, code, name] : c.sites)
            expected[{country, code}] = name;
        EXPECT_EQ(codes.sites, expected) << c.lines;
    }
}

// A line of places with coordinates and no codes, after a heading on the
// line or on the line above, and on the lines below: the places are read,
// none of them and no heading is the country's default.
TEST(EibiCodes, PlacesWithCoordinatesAndNoCodes)
{
    using Places = std::map<std::string, std::vector<eibi_codes::Place>>;
    const struct {
        const char* lines;  // the site table
        std::map<std::pair<std::string, std::string>, std::string> sites;
        Places places;
    } cases[] = {
        {"   CHN: a-Anyang 36N06-114E21\n"
         "        Regional Stations: Hefei:31N51-117E17 Jinan:36N40-117E00\n"
         "        Kunming(50kW):25N04-102E41 Xian-Xianyang:34N12-108E54\n",
         {{{"CHN", "a"}, "Anyang"}},
         {{"CHN", {{"Hefei", "31N51-117E17"}, {"Jinan", "36N40-117E00"}, {"Kunming", "25N04-102E41"},
                   {"Xian-Xianyang", "34N12-108E54"}}}}},
        {"   IND: Regional Stations:\n"
         "        Bhopal(100kW):23N10-77E30 Chennai:13N08-80E07\n"
         "        Gangtok:27N22-88E37\n"
         "        d-Delhi 28N43-77E12\n",
         {{{"IND", "d"}, "Delhi"}},
         {{"IND", {{"Bhopal", "23N10-77E30"}, {"Chennai", "13N08-80E07"}, {"Gangtok", "27N22-88E37"}}}}},
        // a default another line gives stays, before the places or after them
        {"   X: Capital Town\n        Regional Stations:\n        North:10N00-20E00\n",
         {{{"X", ""}, "Capital Town"}},
         {{"X", {{"North", "10N00-20E00"}}}}},
        {"   X: Regional Stations: North:10N00-20E00\n        Capital Town\n",
         {{{"X", ""}, "Capital Town"}},
         {{"X", {{"North", "10N00-20E00"}}}}},
        // a colon no coordinates follow is text, also one whose word only ends in coordinates
        {"   X: Times: 0600-2200, Town: 12 kW\n", {{{"X", ""}, "Times: 0600-2200, Town: 12 kW"}}, {}},
        {"   X: Town:abcdefghijklmnopqrstuvwxyz10N00-20E00\n", {{{"X", ""}, "Town:abcdefghijklmnopqrstuvwxyz"}}, {}},
    };
    for (const auto& c : cases) {
        const EiBiCodes codes(readme("", "", "", c.lines));
        EXPECT_EQ(codes.sites, c.sites) << c.lines;
        EXPECT_EQ(codes.places, c.places) << c.lines;
        // the country's default as the schedule's empty site code asks for it
        const std::string country = c.sites.begin()->first.first;
        const auto default_site = c.sites.find({country, ""});
        EXPECT_EQ(codes.site(country, ""), default_site == c.sites.end() ? "" : default_site->second) << c.lines;
    }
}

// A heading is its number and its table's key word, in any letter case and
// with one letter of a long key word missing, more or wrong; a line of the
// table before a heading that is not found is read (the table runs from line 0).
TEST(EibiCodes, HeadingsByTheirNumberAndKeyWord)
{
    struct Heading {
        const char* heading;
        bool found;
    };
    const Heading languages[] = {
        {"I) Language codes.", true},
        {"I) Lanuage codes.", true},
        {"I) Langguage codes.", true},
        {"I) Lenguage codes.", true},
        {"I) LANGUAGES", true},
        {"  I)Language-codes:", true},
        {"I) Lnguge codes.", false},  // two letters missing
        {"I) Langauge codes.", false},  // two letters changed places
        {"II) Language codes.", false},  // the number of another table
        {"I) Language codes, as the schedule writes them", false},
        {"See I) Language codes.", false},
        {"I Language codes.", false},
    };
    for (const auto& c : languages) {
        const EiBiCodes codes("   X  Before the heading\n" + std::string(c.heading)
                              + "\n   E  English\nIV) Transmitter site codes.\n   D: Nauen\n");
        EXPECT_EQ(codes.languages.size(), c.found ? 1u : 2u) << c.heading;
        EXPECT_EQ(codes.language("E"), "English") << c.heading;
    }
    const Heading sites[] = {
        {"IV) Transmitter site codes.", true},
        {"IV) Transmitter-site codes.", true},
        {"IV) Transmiter site codes.", true},
        {"IV) Site codes.", true},
        {"iv) Transmitter site codes.", false},
        {"IV) Sender codes.", false},
        {"IV) Sit codes.", false},  // a short key word is whole
    };
    for (const auto& c : sites) {
        const EiBiCodes codes("I) Language codes.\n   E  English\n" + std::string(c.heading) + "\n   D: Nauen\n");
        EXPECT_EQ(codes.is_loaded(), c.found) << c.heading;
        EXPECT_EQ(codes.language("E"), c.found ? "English" : "E") << c.heading;
    }
    // the country and target headings likewise
    const EiBiCodes misspelt("I) Language codes.\n   E  English\nII) Contry codes\n   D  Germany\n"
                             "III) Targets\n   Eu - Europe\nIV) Transmitter site codes.\n   D: Nauen\n");
    EXPECT_EQ(misspelt.languages.size(), 1u);
    EXPECT_EQ(misspelt.country("D"), "Germany");
    EXPECT_EQ(misspelt.target("Eu"), "Europe");
}

// The table of contents names the headings as they stand below; its lines
// are no heading and no entry.
TEST(EibiCodes, TheTableOfContentsIsNoTable)
{
    const std::string contents = "I) Language codes.\nII) Country codes.\nIII) Target-area codes.\n"
                                 "IV) Transmitter site codes.\n   V)   Remarks.\n\n";
    const EiBiCodes codes(contents + readme("   E  English\n", "   D  Germany\n", "   Eu - Europe\n", "   D: Nauen\n"));
    EXPECT_EQ(codes.languages.size(), 1u);
    EXPECT_EQ(codes.language("E"), "English");
    EXPECT_EQ(codes.country("D"), "Germany");
    EXPECT_EQ(codes.target("Eu"), "Europe");
    EXPECT_EQ(codes.site("D", ""), "Nauen");
    // a language heading past telling: the contents' line heads the table,
    // and the contents' other lines and the heading are no entries
    const EiBiCodes untitled("   I)   Language codes.\n   II)  Country codes.\n   IV)  Transmitter-site codes.\n"
                             "I)  Lngg codes.\n   E  English\nII) Country codes.\n   D  Germany\n"
                             "IV) Transmitter site codes.\n   D: Nauen\n");
    EXPECT_EQ(untitled.languages.size(), 1u);
    EXPECT_EQ(untitled.language("E"), "English");
    EXPECT_EQ(untitled.countries.size(), 1u);
}

TEST(EibiCodes, ATabPartsACodeFromItsName)
{
    const EiBiCodes codes(readme("", "   ABW\tAruba\n   CAN \tCanada\n   D Germany\n\tF\tFrance\n   GGGGGG\tToo long\n"
                                 "   HOL\t\tNetherlands\n   I\t\n",
                                 "   Eu\t-\tEurope\n", "   D:\tNauen\n"));
    EXPECT_EQ(codes.countries.size(), 3u);
    EXPECT_EQ(codes.country("ABW"), "Aruba");
    EXPECT_EQ(codes.country("CAN"), "Canada");
    EXPECT_EQ(codes.country("HOL"), "Netherlands");
    EXPECT_EQ(codes.target("Eu"), "Europe");
    EXPECT_EQ(codes.site("D", ""), "Nauen");
}

TEST(EibiCodes, IsCodesText)
{
    EXPECT_TRUE(eibi_codes::is_codes_text(station_list_writer::eibi_readme_older_edition()));
    // its tables read: a README, whatever its headings say
    EXPECT_TRUE(eibi_codes::is_codes_text("I) Lanuage codes.\n   E  English\nIV) Transmitter-site codes.\n   D: Nauen\n"));
    EXPECT_FALSE(eibi_codes::is_codes_text("I) Lanuage codes.\n   E  English\nIV) Transmitter-site codes.\n"));
    EXPECT_FALSE(eibi_codes::is_codes_text("I) Lanuage codes.\nIV) Transmitter-site codes.\n   D: Nauen\n"));
    EXPECT_TRUE(eibi_codes::is_codes_text("xx I) Language codes. yy IV) Transmitter site codes. zz"));
    EXPECT_FALSE(eibi_codes::is_codes_text("I) Language codes.\nII) Country codes.\n"));
    EXPECT_FALSE(eibi_codes::is_codes_text("IV) Transmitter site codes.\n"));
    EXPECT_TRUE(eibi_codes::is_codes_text(station_list_writer::eibi_readme()));
}

} // namespace
