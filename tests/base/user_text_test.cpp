// A user's text in a message: a bidi isolate only where it could move the
// message, balanced so that nothing inside escapes it, its marks capped.
#include "base/json_writer.h"
#include "base/user_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

const std::string FSI = "\u2068", PDI = "\u2069", RLO = "\u202e", LRI = "\u2066", RLI = "\u2067";
const std::string ACUTE = "\u0301";

std::string repeated(const std::string& part, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

} // namespace

TEST(UserText, IsolatesWhatCouldReorderTheMessageAndBalancesIt)
{
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd";
    const struct {
        std::string text, isolated;
    } cases[] = {
        {"", ""},
        {"Radio Alpha 6070, \"x\" (D)", "Radio Alpha 6070, \"x\" (D)"},  // left to right throughout
        {"Stra\u00dfe \u00c4", "Stra\u00dfe \u00c4"},
        {RLO + "evil", FSI + RLO + "evil" + PDI},
        {hebrew, FSI + hebrew + PDI},
        {"\u0661\u0662", FSI + "\u0661\u0662" + PDI},  // Arabic digits
        {"a" + PDI + RLO + "b", FSI + "a" + RLO + "b" + PDI},  // a PDI of its own cannot close the isolate
        {LRI + "a" + RLI + "b", FSI + LRI + "a" + RLI + "b" + PDI + PDI + PDI},  // what it opens is closed
        {RLI + "a" + PDI + PDI + "b", FSI + RLI + "a" + PDI + "b" + PDI},
        {RLO + "a\nb", FSI + RLO + "a" + PDI + "\n" + FSI + "b" + PDI},  // one isolate a paragraph
        {"a\n\n" + RLO, FSI + "a" + PDI + "\n\n" + FSI + RLO + PDI},
        {std::string("\xff") + RLO, FSI + "\xff" + RLO + PDI},  // bytes that are no UTF-8 pass
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_text::isolated(c.text), c.isolated) << c.text;
    EXPECT_EQ(user_text::quoted(RLO + "evil"), "\"" + FSI + RLO + "evil" + PDI + "\"");
    EXPECT_EQ(user_text::quoted("ABC"), "\"ABC\"");
    EXPECT_EQ(user_text::quoted(""), "\"\"");
}

// A field shows a text's controls as their signs and keeps every other
// character; what it holds after an edit gets the controls back where their
// signs were kept, and a sign typed stays a sign.
TEST(UserText, AFieldShowsControlsAsSignsAndGivesThemBack)
{
    const struct {
        std::string loaded, shown, typed, saved;
    } cases[] = {
        {"Radio\r\nX", "Radio\u240d\u240aX", "Radio\u240d\u240aX", "Radio\r\nX"},
        {"a\u0085b\u2028c\u0091\x7f", "a\u2424b\u2424c\u2426\u2421", "a\u2424b\u2424c\u2426\u2421", "a\u0085b\u2028c\u0091\x7f"},
        {"e" + repeated(ACUTE, 6), "e" + repeated(ACUTE, 6), "e" + repeated(ACUTE, 6), "e" + repeated(ACUTE, 6)},
        // a word added at the end, in the middle, the first of two C1 signs taken out
        {"one\ttwo", "one\u2409two", "one\u2409two three", "one\ttwo three"},
        {"a\u0080b\u0081c", "a\u2426b\u2426c", "a\u2426bXb\u2426c", "a\u0080bXb\u0081c"},
        {"a\u0080b\u0081c", "a\u2426b\u2426c", "ab\u2426c", "ab\u0081c"},
        // signs moved within an edit stand for the controls they stood for
        {"\x01x\x02", "\u2401x\u2402", "\u2402y\u2401", "\x02y\x01"},
        // a sign the user typed, and one stored as a sign, stay signs
        {"plain", "plain", "plain \u240a", "plain \u240a"},
        {"\u240a\n", "\u240a\u240a", "\u240a\u240a", "\u240a\n"},
        {"\u240a\n", "\u240a\u240a", "\u240a\u240a!", "\u240a\n!"},
        {"", "", "new", "new"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_text::with_signs(c.loaded), c.shown) << c.loaded;
        EXPECT_EQ(user_text::typed_over_signs(c.loaded, c.typed), c.saved) << c.loaded << " / " << c.typed;
    }
}

TEST(UserText, KeepsAtMostFourMarksOnABase)
{
    static_assert(user_text::kMostMarks == 4);
    EXPECT_EQ(user_text::isolated("e" + repeated(ACUTE, 5000) + "x"), "e" + repeated(ACUTE, 4) + "x");
    // Vietnamese written with its marks apart, and an enclosing keycap, stay whole
    EXPECT_EQ(user_text::isolated("a\u0323\u0302 1\ufe0f\u20e3"), "a\u0323\u0302 1\ufe0f\u20e3");
    // a joiner or a direction mark between marks begins no new base
    EXPECT_EQ(user_text::isolated("e" + repeated(ACUTE + "\u200d", 10)), "e" + repeated(ACUTE + "\u200d", 4) +
                                                                              repeated("\u200d", 6));
    EXPECT_EQ(user_text::isolated(repeated(ACUTE, 6) + "\n" + repeated(ACUTE, 6)),
              repeated(ACUTE, 4) + "\n" + repeated(ACUTE, 4));
}

// A text's cells count what a fixed-width font draws: a letter with its
// marks is one, a wide letter or an emoji two, a direction control none.
TEST(UserText, CountsCellsByGraphemeCluster)
{
    const struct {
        std::string text;
        std::size_t cells;
    } cases[] = {
        {"", 0},
        {"Radio X", 7},
        {"e" + repeated(ACUTE, 5000), 1},
        {"\u00c4\u00f6\u00fc", 3},
        {"\U0001F4FB Radio", 8},             // an emoji: two
        {"\u2764\ufe0f", 2},                 // a heart shown as a picture
        {"\u4e2d\u6587", 4},                 // wide letters
        {"\uff21", 2},                       // a full-width A
        {RLO + "abc", 3},                    // the override draws nothing
        {"\U0001F468\u200d\U0001F469", 2},   // a joined emoji is one picture
        {"\xff\xfe", 2},                     // no UTF-8: a cell a byte as replaced
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_text::cells(c.text), c.cells) << c.text;
}

// A column keeps whole clusters within its cells, "…" after them when the
// text is longer, blanks up to the width, and the text isolated.
TEST(UserText, FitsATextToAColumnOfCells)
{
    const struct {
        std::string text;
        std::size_t width;
        std::string cell;
    } cases[] = {
        {"abc", 5, "abc  "},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcd\u2026"},
        {"e" + repeated(ACUTE, 5000) + "x", 3, "e" + repeated(ACUTE, 4) + "x "},
        {"\u4e2d\u6587\u5b57", 4, "\u4e2d\u2026 "},  // a wide letter is never halved
        {"\U0001F4FB\U0001F4FB", 3, "\U0001F4FB\u2026"},
        {RLO + "abc", 3, FSI + RLO + "abc" + PDI},
        {RLO + "abcdef", 4, FSI + RLO + "abc" + PDI + "\u2026"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        const std::string cell = user_text::cell(c.text, c.width);
        EXPECT_EQ(cell, c.cell) << c.text.substr(0, 40);
        EXPECT_EQ(user_text::cells(cell), c.width) << c.text.substr(0, 40);
    }
}

namespace {

// The text of a case of the shared table: its parts joined, a part
// [text, n] the text n times.
std::string case_text(const json_value::Json& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += part.is_string() ? part.get<std::string>() : repeated(part[0].get<std::string>(), part[1].get<std::size_t>());
    return text;
}

} // namespace

// A view of one line shows a control character as its sign, a line or
// paragraph separator as the newline sign, and keeps few marks on a letter;
// counting and fitting go by what it shows. The table is the paired page's
// too, so both show a text alike.
TEST(UserText, ShowsATextOnOneLine)
{
    const auto table = json_writer::load_file(OSTRELA_ONE_LINE_CASES);
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        const std::string text = case_text(c["text"]), line = case_text(c["line"]);
        SCOPED_TRACE(c["what"].get<std::string>());
        EXPECT_EQ(user_text::one_line(text), line);
        EXPECT_EQ(user_text::one_line(line), line) << "shown once is shown";
        EXPECT_EQ(user_text::cells(text), c["cells"].get<std::size_t>());
    }
    // bytes that are no UTF-8 pass
    EXPECT_EQ(user_text::one_line("\xff\n"), "\xff\u240A");
    EXPECT_EQ(user_text::cells("\xff\n"), 2u);
    EXPECT_EQ(user_text::cell("BBC\nWorld Service", 10), "BBC\u240AWorld\u2026");
    EXPECT_EQ(user_text::cell("a\tb", 5), "a\u2409b  ");
    EXPECT_EQ(user_text::cell(RLO + "a\nb", 4), FSI + RLO + "a\u240Ab" + PDI + " ");
    // cut plainly: the clusters that fit, a wide one that does not left out
    EXPECT_EQ(user_text::cell("Ancient Greek (to 1453)", 15, user_text::Cut::plain), "Ancient Greek (");
    EXPECT_EQ(user_text::cell("a\nb\u4e2d", 4, user_text::Cut::plain), "a\u240Ab ");
    EXPECT_EQ(user_text::cell("ger", 15, user_text::Cut::plain), "ger" + std::string(12, ' '));
}

// A cut to a length in bytes keeps whole grapheme clusters only: a letter
// with its marks, a flag, a character of several bytes stay whole or go.
TEST(UserText, WholeClustersWithinALengthInBytes)
{
    const std::string marked = "e" + ACUTE;  // three bytes
    const struct {
        std::string text;
        std::size_t bytes;
        std::string kept;
    } cases[] = {
        {marked + marked, 5, marked},
        {marked + marked, 6, marked + marked},
        {marked + marked, 2, ""},
        {"ab\u4e2d", 4, "ab"},
        {"a\U0001F1EB\U0001F1F7", 8, "a"},  // a flag of two regional indicators
        {"a\U0001F1EB\U0001F1F7", 9, "a\U0001F1EB\U0001F1F7"},
        {"abc", 10, "abc"},
        {"a\xff" "b", 2, "a\xff"},  // a byte that is no UTF-8 stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_text::whole_clusters(c.text, c.bytes), c.kept) << c.text << " in " << c.bytes;
}

// A user's text among the program's words on one line, its first
// characters as they are drawn, and columns aligned to either side.
TEST(UserText, InLineFirstCharactersAndAlignedColumns)
{
    EXPECT_EQ(user_text::in_line(RLO + "a\nb"), FSI + RLO + "a\u240Ab" + PDI);
    EXPECT_EQ(user_text::in_line("Home"), "Home");
    EXPECT_EQ(user_text::first_characters("e" + repeated(ACUTE, 3) + "xyz", 2), "e" + repeated(ACUTE, 3) + "x");
    EXPECT_EQ(user_text::first_characters("\u4e2d\u6587\u4e2d", 2), "\u4e2d\u6587");
    EXPECT_EQ(user_text::first_characters("a\tb", 5), "a\u2409b");
    EXPECT_EQ(user_text::right_aligned("15", 6), "    15");
    EXPECT_EQ(user_text::right_aligned("\u4e2d", 6), "    \u4e2d");
    EXPECT_EQ(user_text::right_aligned("1234567", 6), "1234567");  // never cut
    EXPECT_EQ(user_text::left_aligned("\u4e2d", 4), "\u4e2d  ");
    EXPECT_EQ(user_text::left_aligned(RLO + "ab", 1), FSI + RLO + "ab" + PDI);  // never cut
}

// A cell of a file keeps every character of the text: its controls as signs,
// every mark, its own isolate closers, and its direction closed within it.
TEST(UserText, AFileCellKeepsEveryCharacterAndItsDirectionWithinIt)
{
    const struct {
        std::string text, cell;
    } cases[] = {
        {"Radio X", "Radio X"},
        {"e" + repeated(ACUTE, 7), "e" + repeated(ACUTE, 7)},
        {"e" + repeated(ACUTE, 5000) + "x", "e" + repeated(ACUTE, 5000) + "x"},
        {RLO + "lro.", FSI + RLO + "lro." + PDI},
        {"a" + PDI + RLO + "b", FSI + "a" + FSI + PDI + RLO + "b" + PDI},  // its PDI closes one of its own
        {LRI + "a" + RLI + "b", FSI + LRI + "a" + RLI + "b" + PDI + PDI + PDI},
        {RLO + "a\nb\t", FSI + RLO + "a\u240Ab\u2409" + PDI},  // one line: one isolate
        {std::string("\xff") + RLO, FSI + "\xff" + RLO + PDI},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_text::file_cell(c.text), c.cell) << c.text.substr(0, 40);
}

// A user's texts joined by the program's words are each isolated on their
// own: an override in one reaches neither the next nor the words; empty
// ones are left out; for a file every character stays.
TEST(UserText, JoinedTextsAreEachIsolatedOnTheirOwn)
{
    EXPECT_EQ(user_text::joined({"ABC " + RLO + "def ghi", "ABC " + RLO + "def ghi"}, ", "),
              FSI + "ABC " + RLO + "def ghi" + PDI + ", " + FSI + "ABC " + RLO + "def ghi" + PDI);
    EXPECT_EQ(user_text::joined({"Radio X", "", "Berlin"}, ", "), "Radio X, Berlin");
    EXPECT_EQ(user_text::joined({"", "only"}, " - "), "only");
    // a station comes first even when it is empty; an empty location or
    // language after it is left out, for a view and a file alike
    const struct {
        std::string station, location, language, joined;
    } stations[] = {
        {"Radio X", "Here", "English", "Radio X, Here, English"},
        {"", "Here", "English", ", Here, English"},
        {"", "Here", "", ", Here"},
        {"Radio X", "", "English", "Radio X, English"},
        {"", "", "English", ", English"},
        {"", "", "", ""},
        {"Radio X", "", "", "Radio X"},
        {"", RLO + "Here", "", ", " + FSI + RLO + "Here" + PDI},
    };
    for (const auto& c : stations) {
        EXPECT_EQ(user_text::joined_to_first(c.station, {c.location, c.language}, ", "), c.joined) << c.joined;
        EXPECT_EQ(user_text::joined_to_first(c.station, {c.location, c.language}, ", ", user_text::file_cell), c.joined)
            << c.joined;
    }
    EXPECT_EQ(user_text::joined({"a\nb", "e" + repeated(ACUTE, 6)}, ", "), "a\u240Ab, e" + repeated(ACUTE, 4));
    EXPECT_EQ(user_text::joined({"a\nb", "e" + repeated(ACUTE, 6)}, ", ", user_text::file_cell),
              "a\u240Ab, e" + repeated(ACUTE, 6));
}

// A text cut to its first characters keeps the "…" outside its isolate and
// drops any white space before it (Unicode's, not only the ASCII blank).
TEST(UserText, ShortenedTextsKeepTheEllipsisOutsideTheirIsolate)
{
    const struct {
        std::string text;
        std::size_t clusters;
        std::string shown;
    } cases[] = {
        {"Radio", 5, "Radio"},
        {"Radio X", 5, "Radi\u2026"},
        {"Rad  io", 5, "Rad\u2026"},
        {"Rad\u00a0\u00a0io", 5, "Rad\u2026"},            // no-break spaces
        {"\u4e2d\u6587\u3000\u3000\u4e2d", 4, "\u4e2d\u6587\u2026"},  // ideographic spaces
        {"Rad \u2003\u202f\u205fio", 7, "Rad\u2026"},      // em, narrow and maths spaces, mixed
        {"Rad\u200bio", 5, "Rad\u200b\u2026"},             // a zero-width space is no white space
        {"Rad\tio", 5, "Rad\u2409\u2026"},                 // a tab shows as its sign
        {"a\u0301 \u0301bcdef", 3, "a\u0301 \u0301\u2026"},  // a blank under a mark is a letter
        {"   abcdef", 3, "\u2026"},
        {RLO + "abcdef", 4, FSI + RLO + "ab" + PDI + "\u2026"},
        {"\u05e9\u05dc\u05d5\u05dd\u3000\u05e2\u05d5\u05dc\u05dd", 6,
         FSI + "\u05e9\u05dc\u05d5\u05dd" + PDI + "\u2026"},
        {"\u4e2d\u6587\u4e2d\u6587", 3, "\u4e2d\u6587\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_text::shortened(c.text, c.clusters), c.shown) << c.text;
}

// A long text cut for a line of a few cells is looked at only as far as
// that line reaches: what is kept is what the whole text gives, and never
// the first part of a cluster the cut would reach into.
TEST(UserText, ALongTextIsCutFromItsStartAlone)
{
    constexpr std::size_t n = 1 << 20;
    const std::string marked = "e" + ACUTE;
    const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators
    const std::string letters = repeated("a", n), marks = repeated(marked, n), flags = repeated(flag, n / 8);
    const std::string zalgo = repeated("e" + repeated(ACUTE, 50), n / 50);
    const std::string one_cluster = "a" + repeated("\u200d", n);  // a joiner joins what comes before
    const struct {
        const char* what;
        std::function<std::string()> cut;
        std::string expected;
    } cases[] = {
        {"cell", [&] { return user_text::cell(letters, 5); }, "aaaa\u2026"},
        {"cell of marks", [&] { return user_text::cell(marks, 5); }, repeated(marked, 4) + "\u2026"},
        {"cell of flags", [&] { return user_text::cell(flags, 5); }, flag + flag + "\u2026"},
        {"cell of many marks", [&] { return user_text::cell(zalgo, 3); },
         repeated("e" + repeated(ACUTE, 4), 2) + "\u2026"},
        {"cell plain", [&] { return user_text::cell(marks, 5, user_text::Cut::plain); }, repeated(marked, 5)},
        {"cell of one long cluster", [&] { return user_text::cell(one_cluster, 5); }, "\u2026    "},
        {"cells", [&] { return std::to_string(user_text::cells(flags, 40)); }, "40"},
        {"cells short", [&] { return std::to_string(user_text::cells(flag + flag, 40)); }, "4"},
        {"shortened", [&] { return user_text::shortened(marks, 3); }, marked + marked + "\u2026"},
        {"first characters", [&] { return user_text::first_characters(flags, 3); }, flag + flag + flag},
        {"whole clusters", [&] { return std::string(user_text::whole_clusters(marks, 10)); }, repeated(marked, 3)},
        {"whole clusters of one", [&] { return std::string(user_text::whole_clusters(one_cluster, 10)); }, ""},
        {"left aligned", [&] { return std::to_string(user_text::left_aligned(letters, 4).size()); }, std::to_string(n)},
        {"cell start", [&] { return user_text::cell(user_text::cell_start(marks, 5) + ", Here", 5); },
         repeated(marked, 4) + "\u2026"},
    };
    for (const auto& c : cases) {
        const std::size_t before = user_text::detail::bytes_segmented();
        const std::string cut = c.cut();
        EXPECT_TRUE(cut == c.expected) << c.what << ": " << cut.substr(0, 80) << " (" << cut.size() << " bytes)";
        EXPECT_LT(user_text::detail::bytes_segmented() - before, 64u * 1024) << c.what;
    }
}

// A long text shown with its middle left out keeps whole clusters at both
// ends, each as the whole text segments them, and is looked at only there:
// an end that is one run of joined or paired characters is left out.
TEST(UserText, ALongTextsEndsAreLookedAtAlone)
{
    constexpr std::size_t n = 1 << 20;
    const std::string marked = "e" + ACUTE;
    const std::string flag = "\U0001F1E9\U0001F1EA";
    const std::string family = "\U0001F469\u200d\U0001F469\u200d\U0001F467";  // one cluster of 18 bytes
    const std::string unit = family + " ";
    const struct {
        const char* what;
        std::string text;
        std::size_t bytes;
        std::string expected;
    } cases[] = {
        {"short", "abc", 16, "abc"},
        {"just short", repeated("a", 35), 16, repeated("a", 35)},
        {"letters", repeated("a", n), 16, repeated("a", 16) + "\u2026" + repeated("a", 16)},
        {"marks", repeated(marked, n / 3), 16, repeated(marked, 5) + "\u2026" + repeated(marked, 5)},
        {"joined emoji", repeated(unit, n / 19), 40, unit + unit + "\u2026 " + unit + unit},
        {"flags, a word after", repeated(flag, n / 8) + " end", 16, flag + flag + "\u2026 end"},
        {"flags alone", repeated(flag, n / 8), 16, flag + flag + "\u2026"},
        {"clusters longer than an end", repeated("e" + repeated(ACUTE, 50), n / 101), 16, "\u2026"},
        {"one long cluster", "a" + repeated("\u200d", n / 3), 16, "\u2026"},
        {"marks after a long cluster", "a" + repeated(ACUTE, n / 2) + "b" + marked, 16, "\u2026b" + marked},
    };
    for (const auto& c : cases) {
        const std::size_t segmented = user_text::detail::bytes_segmented(), read = user_text::detail::bytes_read();
        const std::string shown = user_text::ends(c.text, c.bytes);
        EXPECT_TRUE(shown == c.expected) << c.what << ": " << shown.substr(0, 120) << " (" << shown.size() << " bytes)";
        EXPECT_LT(user_text::detail::bytes_segmented() - segmented + user_text::detail::bytes_read() - read, 1024u)
            << c.what;
    }
}

// A list in a message names its first few, each shortened, and how many
// more there are.
TEST(UserText, AListInAMessageNamesTheFirstFewAndHowManyMore)
{
    std::vector<std::string> names;
    EXPECT_EQ(user_text::listed(names), "");
    names = {"Home", RLO + "Club"};
    EXPECT_EQ(user_text::listed(names), "\nHome\n" + FSI + RLO + "Club" + PDI);
    names.assign(25, "Hill");
    names[0] = repeated("x", 1 << 20);
    const std::string told = user_text::listed(names);
    EXPECT_TRUE(told.starts_with("\n" + repeated("x", user_text::kListedClusters - 1) + "\u2026\nHill\n"))
        << told.substr(0, 100);
    EXPECT_TRUE(told.ends_with("\nHill\n\u2026 and 15 more")) << told.substr(0, 200);
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 11);
}
