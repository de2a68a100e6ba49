// The export files: the ODS package and its table, CSV and the text table.
#include "base/user_text.h"
#include "logbook/log_export.h"
#include "ods_cells.h"
#include "one_line_texts.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <iterator>

namespace le = log_export;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Binary mode passes the bytes on unchanged, so a comparison sees the line ends as the writer put
// them. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t files_in(const fs::path& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

// The members of a zip file in order: name, whether stored, bytes.
struct Member {
    std::string name;
    bool stored;
    std::string bytes;
};
// Reads the whole archive into memory in index order, so a test can check both a member's place
// and its bytes. An archive that cannot be opened is recorded as a failure but still returns an
// empty list; callers therefore assert on the list or on a found member before they use it.
std::vector<Member> unzip(const fs::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << path;
    std::vector<Member> members;
    if (!archive)
        return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        members.push_back({stat.name, stat.comp_method == ZIP_CM_STORE, bytes});
    }
    zip_discard(archive);
    return members;
}

TEST(LogExportFiles, OdsPackageStartsWithItsStoredMimetype)
{
    TempDir dir;
    const auto written = le::store_odf({{1593LL, std::string("A")}}, dir.path() / "logs.x", le::head_mwce());
    ASSERT_EQ(written, dir.path() / "logs.x.ods");  // the extension is appended to whatever is there
    const auto members = unzip(written);
    ASSERT_GE(members.size(), 3u);
    // Being first and not compressed puts the type's text near the start of the file in plain
    // bytes, where programs look to tell the format without unzipping. The other members are
    // searched by name below, since their order is not fixed here.
    EXPECT_EQ(members[0].name, "mimetype");
    EXPECT_TRUE(members[0].stored);
    EXPECT_EQ(members[0].bytes, "application/vnd.oasis.opendocument.spreadsheet");
    Names names;
    for (const auto& m : members)
        names.push_back(m.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "META-INF/manifest.xml"), names.end());
    const auto content = std::find_if(members.begin(), members.end(), [](const Member& m) {
        return m.name == "content.xml";
    });
    ASSERT_NE(content, members.end());
    EXPECT_EQ(content->bytes, le::ods_content({{1593LL, std::string("A")}}, le::head_mwce()));
    EXPECT_EQ(files_in(dir.path()), 1u);  // no temporary file left
}

TEST(LogExportFiles, OdsTableWidthsNumbersAndTexts)
{
    const std::string hundred(100, 'a');
    const le::Head head = {"Frequency (kHz)", "X", "Long", "Text"};
    // The rows hold a number beside a text of the same digits, characters that XML must escape,
    // blanks that XML readers may fold together, bytes not allowed in XML or UTF-8, and a row
    // shorter than the head. The literal is split after \x01 because a hex escape takes as many
    // hex digits as follow, and the c of char is one.
    const std::vector<le::Row> rows = {
        {1593LL, std::string("Y"), hundred, std::string("1593")},
        {1593.5, std::string(""), std::string("x"), std::string("A & <B> \"q\"")},
        {0LL, std::string("Z"), std::string("  two  blanks\tand\nlines "), std::string("bad\x01" "char\xff")},
        {std::string("short row")},
    };
    const ods_cells::Table table = ods_cells::read(le::ods_content(rows, head));
    ASSERT_EQ(table.error, "");
    EXPECT_EQ(table.column_widths, (Names{"3.69cm", "0.60cm", "20.00cm", "2.99cm"}));
    ASSERT_EQ(table.rows.size(), 5u);
    EXPECT_EQ(table.rows[0], head);
    EXPECT_EQ(table.rows[1], (Names{"1593", "Y", hundred, "1593"}));
    // Whether a cell is a number follows from the type it was given, not from its look: 1593LL is
    // one, the string "1593" in the last column is not.
    EXPECT_EQ(table.numbers[1], (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(table.rows[2], (Names{"1593.5", "", "x", "A & <B> \"q\""}));
    // The two leading blanks, the double blank, the tab, the line break and the trailing blank all
    // come back, while the bytes 0x01 and 0xff are dropped and leave "badchar".
    EXPECT_EQ(table.rows[3], (Names{"0", "Z", "  two  blanks\tand\nlines ", "badchar"}));
    EXPECT_TRUE(table.numbers[3][0]);
    EXPECT_EQ(table.rows[4], Names{"short row"});  // rows are not padded

    // no rows: the title row alone, a column per title
    const ods_cells::Table empty = ods_cells::read(le::ods_content({}, head));
    EXPECT_EQ(empty.rows, std::vector<Names>{head});
    EXPECT_EQ(empty.column_widths.size(), head.size());

    EXPECT_EQ(le::ods_column_width(3.588), "3.69cm");
    EXPECT_EQ(le::ods_column_width(0.0), "0.60cm");
    EXPECT_EQ(le::ods_column_width(40.0), "20.00cm");
}

// Each line of a cell is a paragraph of its own, as LibreOffice writes it:
// a text:line-break is read by some as no break at all.
TEST(LogExportFiles, OdsCellLinesAreParagraphs)
{
    // A line feed, a CR LF pair and a lone CR each end one line. So the text splits into first,
    // second, an empty line, third with its two leading blanks, and an empty line after the last
    // CR: five paragraphs.
    const std::string content = le::ods_content({{std::string("first\nsecond\r\n\n  third\r")}}, le::Head{"Details"});
    EXPECT_NE(content.find("<text:p>first</text:p><text:p>second</text:p><text:p></text:p>"
                           "<text:p><text:s text:c=\"2\"/>third</text:p><text:p></text:p></table:table-cell>"),
              std::string::npos)
        << content;
    EXPECT_EQ(content.find("line-break"), std::string::npos);
    const ods_cells::Table table = ods_cells::read(content);
    ASSERT_EQ(table.error, "");
    EXPECT_EQ(table.rows.at(1), Names{"first\nsecond\n\n  third\n"});
}

TEST(LogExportFiles, CsvQuotesOnlyCellsThatNeedIt)
{
    TempDir dir;
    const std::vector<le::Row> rows = {
        {std::string("Mar 05 09:30"), std::string("1593")},
        {std::string("a,b"), std::string("say \"hi\""), std::string("two\nlines"), std::string("cr\r")},
        {std::string(""), std::string("x")},
    };
    const auto written = le::store_csv(rows, dir.path() / "logs", le::Head{"Date", "QRG"});
    ASSERT_EQ(written, dir.path() / "logs.csv");
    // Blanks and colons need no quotes; a comma, a quote, a line feed or a lone carriage return
    // does. A quote inside is doubled, so say "hi" becomes "say ""hi""". An empty cell writes
    // nothing, so its line starts with the comma. Rows keep their own lengths and end with a
    // single line feed.
    EXPECT_EQ(read(written), "Date,QRG\nMar 05 09:30,1593\n\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n,x\n");
    EXPECT_EQ(read(le::store_csv(rows, dir.path() / "bare", std::nullopt)).rfind("Mar 05 09:30,1593\n", 0), 0u);
}

// Every length up to past two words, with each special byte at each place,
// and a file of many pieces holding a cell longer than a piece.
TEST(LogExportFiles, CsvQuotesWhereverTheSpecialByteLiesAndAtAnySize)
{
    TempDir dir;
    // A plain model of the quoting rule, one byte at a time, to hold the writer's output against:
    // x, becomes "x," and a lone quote becomes four quotes.
    const auto quoted = [](const std::string& text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos)
            return text;
        std::string out = "\"";
        for (char c : text)
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    std::vector<le::Row> rows;
    std::string expected;
    // A text of length size has size + 1 values of at, the last one leaving it plain, and four
    // special bytes for each: 1296 rows in all, from 8 for length 1 to 100 for length 24.
    for (std::size_t size = 1; size <= 24; ++size)
        for (std::size_t at = 0; at <= size; ++at)
            for (char special : {',', '"', '\r', '\n'}) {
                std::string text(size, 'x');
                if (at < size)
                    text[at] = special;  // at == size: none
                rows.push_back({text, std::string("end")});
                expected += quoted(text) + ",end\n";
            }
    const std::string huge(300000, 'h');
    rows.push_back({std::string("a"), huge + "\"" + huge});
    expected += "a," + quoted(huge + "\"" + huge) + "\n";
    for (int i = 0; i < 20000; ++i) {
        rows.push_back({std::string("Station ") + std::to_string(i), 1593LL, 1.5});
        expected += "Station " + std::to_string(i) + ",1593,1.5\n";
    }
    EXPECT_EQ(read(le::store_csv(rows, dir.path() / "many", std::nullopt)), expected);
}

TEST(LogExportFiles, TextTableAlignsColumnsAndTrimsTheLastCell)
{
    TempDir dir;
    const std::vector<le::Row> rows = {
        {std::string("Mar 05 09:30"), std::string("1593"), std::string("Radio X, Here, English"),
         std::string("nice (AB)")},
        {std::string("Mar 06 10:00"), std::string("\u00C4\u00C4"), std::string("R"), std::string(" (AB)")},
        {std::string("Mar 07 11:00"), std::string("9"), std::string("")},
    };
    const auto written = le::store_txt(rows, dir.path() / "logs", le::head_txt());
    ASSERT_EQ(written, dir.path() / "logs.txt");
    // A column is as wide as its widest cell, the head included, plus two blanks: 12 + 2 for the
    // dates, 4 + 2 for 1593 and 25 + 2 for the third title. ÄÄ is four bytes but counts as two, so
    // four blanks follow it. The blank before (AB) is trimmed, which puts it right under Details.
    // The last row's empty third cell is its last, so it gets no padding.
    const std::string expected = "Date          QRG   Station/Location/Language  Details\n"
                                 "Mar 05 09:30  1593  Radio X, Here, English     nice (AB)\n"
                                 "Mar 06 10:00  \u00C4\u00C4    R                          (AB)\n"
                                 "Mar 07 11:00  9     \n";
    EXPECT_EQ(read(written), expected);
}

// A line break, a tab, stacked marks or an override in a log: one line a
// log, each control shown as its sign, every other character kept, each
// cell's direction closed within it, the columns counted in the cells they
// draw, so the plain log's line is as it is without them.
TEST(LogExportFiles, TextTableKeepsEachLogOnOneLineInItsColumns)
{
    TempDir dir;
    // a station wider than any of the texts: the columns are the plain log's
    const le::Row plain = {std::string("Mar 05 09:30"), std::string("1593"), std::string("Radio X, Here, English"),
                           std::string("nice (AB)")};
    const std::string alone = read(le::store_txt({plain}, dir.path() / "plain", le::head_txt()));
    for (const auto& [what, text] : one_line_texts::cases()) {
        SCOPED_TRACE(what);
        const le::Row tricky = {std::string("Mar 06 10:00"), std::string("1593"), text, text + "\n"};
        const std::string written = read(le::store_txt({plain, tricky}, dir.path() / "logs", le::head_txt()));
        std::vector<std::string> lines;
        // Only a line feed splits here. The assertion ends the test when the last line has none;
        // otherwise from would wrap to 0 and the loop would start over.
        for (std::size_t from = 0; from < written.size();) {
            const std::size_t end = written.find('\n', from);
            ASSERT_NE(end, std::string::npos) << "every line ends";
            lines.push_back(written.substr(from, end - from));
            from = end + 1;
        }
        ASSERT_EQ(lines.size(), 3u) << "the head and one line a log";
        EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n", alone) << "the plain log's columns as without the other";
        EXPECT_FALSE(one_line_texts::breaks_line(lines[2]));
        EXPECT_EQ(one_line_texts::longest_mark_run(lines[2]), one_line_texts::longest_mark_run(text));
        // the station's cell whole and closed, then the blanks of its column
        const std::string station = user_text::file_cell(text);
        EXPECT_NE(lines[2].find("1593  " + station + "  "), std::string::npos);
        EXPECT_TRUE(lines[2].ends_with(user_text::file_cell(text))) << "the details likewise";
        // Everything up to the last double blank is the part before the details. It is measured in
        // drawn cells, not bytes; for the plain log that is 14 + 6 + 27 = 47.
        EXPECT_EQ(user_text::cells(lines[2].substr(0, lines[2].rfind("  ") + 2)),
                  user_text::cells(lines[1].substr(0, lines[1].rfind("  ") + 2)))
            << "the details begin where the plain log's do";
    }
    // The final line feed of the second cell goes by trimming, while the inner one turns into its
    // sign. With this row alone and no head, the first cell sets its own column, and two blanks
    // follow it.
    const std::string shown =
        read(le::store_txt({{std::string("a\tb"), std::string("x\ny\n")}}, dir.path() / "signs", std::nullopt));
    EXPECT_EQ(shown, "a\u2409b  x\u240Ay\n") << "the last cell trimmed before its controls are shown";
}

TEST(LogExportFiles, AMissingFolderIsRefusedWithTheFileAndTheReasonAndLeavesNoFile)
{
    TempDir dir;
    const fs::path dest = dir.path() / "missing" / "logs";
    const std::vector<le::Row> rows = {{std::string("a")}};
    const std::pair<le::Writer, const char*> writers[] = {{le::store_odf, ".ods"}, {le::store_csv, ".csv"},
                                                          {le::store_txt, ".txt"}};
    for (const auto& [writer, extension] : writers) {
        try {
            // The missing folder is the parent of the target, so the file cannot be created. A
            // writer that returns without throwing reaches the ADD_FAILURE; an exception of
            // another type fails the test as well.
            writer(rows, dest, std::nullopt);
            ADD_FAILURE() << extension << " written into a missing folder";
        } catch (const le::ExportError& e) {
            EXPECT_EQ(e.title, "Export Error");
            EXPECT_EQ(e.message, "Failed to save exported logs\nCould not write " + dest.string() + extension
                                     + ":\nNo such file or directory");
        }
    }
    EXPECT_EQ(files_in(dir.path()), 0u);

    // a format's writer with its head
    const auto written = le::store("MWCE", {{1549.31, std::string("S")}}, dir.path() / "club");
    ASSERT_EQ(written, dir.path() / "club.ods");
    const auto members = unzip(written);
    const auto content = std::find_if(members.begin(), members.end(), [](const Member& m) {
        return m.name == "content.xml";
    });
    ASSERT_NE(content, members.end());
    const auto table = ods_cells::read(content->bytes);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0], le::head_mwce());
    EXPECT_EQ(table.rows[1][0], "1549.31");
}

} // namespace
