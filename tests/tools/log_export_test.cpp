// ostrela-log-export run as reviewers run it on a logbook file the test
// writes, and its spreadsheets read back by LibreOffice.
#include "base/file_access.h"
#include "csv_cells.h"
#include "machine_lock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Reads the bytes as they are, so carriage returns and control characters reach the checks
// unchanged. A file that cannot be opened reads as empty text.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a finished program left behind; exit_code is -1 when it crashed, which none of the expected
// codes 0 to 3 can match.
struct Ran {
    int exit_code = -1;
    std::string out, err;
};

// Starts the program without a shell, so arguments with blanks, brackets or slashes arrive as
// given. stdout and stderr are kept apart because the tests compare each of them exactly.
Ran run(const QString& program, const QStringList& args, int timeout_ms = 30000)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(timeout_ms)) << program.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

Ran log_export(const QStringList& args) { return run(OSTRELA_LOG_EXPORT, args); }

// Three logs of March 2024 (two in Europe), one of April, one of December 2023.
constexpr const char* kFiveLogs = R"([
{"date": "2024-03-05 09:30", "frequency_khz": 1593, "station": "WABC New York", "location": "Lyndhurst",
 "country": "USA", "language": "English", "details": "A & <B>, \u0001mixed", "sinpo": "35433", "qth": "Home"},
{"date": "2024-03-20 22:15", "frequency_khz": 1549.31, "station": "Wabc Test", "country": "D", "language": "",
 "details2": "private", "sinpo": "4-333", "qth": "Home"},
{"date": "2024-03-10 18:00", "frequency_khz": 1593, "station": "Europe One", "country": "F", "language": "fre",
 "qth": "Home"},
{"date": "2024-04-01 00:00", "frequency_khz": 999, "station": "Later", "country": "", "language": "", "qth": "Home"},
{"date": "2023-12-31 23:59", "frequency_khz": 1000, "station": "Earlier", "country": "", "language": "", "qth": "Club"}
])";

// A folder with a logbook file and an empty output folder, new for each test. `dir` has to stay
// the first member: `file` and `out` are built from its path, and members are initialised in the
// order they are declared.
struct Logbook {
    TempDir dir;
    fs::path file = dir.path() / "logbook.json";
    fs::path out = dir.path() / "out";
    explicit Logbook(const char* logs = kFiveLogs)
    {
        // The tool refuses an output folder that does not exist and does not create it.
        fs::create_directories(out);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tool reads it.
        std::ofstream(file) << logs;
    }
};

TEST(LogExportTool, WritesTheDialogsFileOrRefusesWithItsMessage)
{
    Logbook book;
    const QString file = QString::fromStdString(book.file.string()), out = QString::fromStdString(book.out.string());
    const Ran mwcd = log_export({file, out, "--format", "MWCD", "--from", "2024-01-01", "--to", "2024-03-31",
                                 "--user", "AB"});
    // the details' U+0001 is left out: told, exit status 3
    ASSERT_EQ(mwcd.exit_code, 3) << mwcd.err;
    // stdout holds the path of the written file and a line feed, nothing else. The name is made of
    // the two dates, the format's tag and the user.
    EXPECT_EQ(mwcd.out, (book.out / "logs_2024-01-01_2024-03-31_MWC_DxLoggings_AB.ods").string() + "\n");
    // The same option takes a format's title as well as its short key. The slash in the user turns
    // into an underscore, so it cannot split the file name into a folder and a file.
    const Ran by_title = log_export({file, out, "--format", "Generic (CSV)", "--from", "2024-01-01", "--to",
                                     "2024-03-31", "--user", "A/B"});
    ASSERT_EQ(by_title.exit_code, 0) << by_title.err;
    EXPECT_EQ(by_title.out, (book.out / "logs_2024-01-01_2024-03-31_A_B.csv").string() + "\n");
    const std::string csv = read(book.out / "logs_2024-01-01_2024-03-31_A_B.csv");
    // rfind from position 0 can match only at the start, so this checks that the header row comes
    // first.
    EXPECT_EQ(csv.rfind("Date,Frequency,Country,Station,", 0), 0u) << csv;
    EXPECT_NE(csv.find("WABC New York"), std::string::npos);
    EXPECT_EQ(csv.find("Later"), std::string::npos);
    EXPECT_EQ(csv.find("Earlier"), std::string::npos);

    // Without dates the log of December 2023 is found too. Exit status 0 although another log of
    // the file holds U+0001: only the exported logs count for the status.
    const Ran text = log_export({file, out, "--format", "TEXT", "--qth", "Club"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // Cuts off the line feed after the path; the other tests do the same with `out`.
    EXPECT_NE(read(text.out.substr(0, text.out.size() - 1)).find("Earlier"), std::string::npos);

    struct Refusal {
        QStringList args;
        const char* message;
    };
    // One case each for a missing user, a day that is not in the calendar and a range that starts
    // after the last log. Each must give exit status 1 and its message as the whole of stderr.
    const Refusal refusals[] = {
        {{"--format", "MWCD"}, "Illegal Input: Set a User ID (Who/OM)"},
        {{"--format", "ODS", "--from", "2024-02-30"}, "Illegal Input: Enter a valid start date (YYYY-MM-DD)."},
        {{"--format", "ODS", "--from", "2030-01-01"},
         "No logs found: Did not find any logs that match the search criteria."},
    };
    for (const auto& r : refusals) {
        const Ran refused = log_export(QStringList{file, out} + r.args);
        EXPECT_EQ(refused.exit_code, 1) << r.message;
        EXPECT_EQ(refused.err, std::string(r.message) + "\n");
    }
    const fs::path missing = book.dir.path() / "missing";
    const Ran no_folder = log_export({file, QString::fromStdString(missing.string()), "--format", "CSV"});
    EXPECT_EQ(no_folder.exit_code, 1);
    EXPECT_EQ(no_folder.err, "Illegal Input: Folder does not exist. Enter a existing output folder path.\n");
    EXPECT_FALSE(fs::exists(missing));
    // An unknown format is a wrong command line, exit status 2, unlike the refusals above with 1.
    EXPECT_EQ(log_export({file, out, "--format", "XLS"}).exit_code, 2);
}

// A lone surrogate escape (as Python writes one) costs no log; a format
// that cannot hold every character of its logs says how many of how many
// on stderr and exits with 3, the file written all the same.
TEST(LogExportTool, TellsWhatAFormatCouldNotHoldAndReadsALoneSurrogate)
{
    // The first log holds only the surrogate, the second a U+0001 and a lone carriage return, the
    // third a U+0002. The backslashes stand in a raw string, so it is the JSON reader that
    // resolves the escapes.
    Logbook book(R"([
{"date": "2024-03-05 09:30", "frequency_khz": 1593, "station": "Lone", "country": "", "language": "",
 "details": "x\ud800y", "qth": "Home"},
{"date": "2024-03-06 09:30", "frequency_khz": 1593, "station": "B\u0001C\rD", "country": "", "language": "", "qth": "Home"},
{"date": "2024-03-07 09:30", "frequency_khz": 5000, "station": "E\u0002", "country": "", "language": "", "qth": "Home"}
])");
    const QString file = QString::fromStdString(book.file.string()), out = QString::fromStdString(book.out.string());
    struct Case {
        const char* format;
        const char* unheld;  // the counts told, none for a file that holds all
    };
    // The counts also show which logs a format takes. All three logs give 2 + 1 = 3 characters of
    // 2 logs; the MWC formats take the two at 1593 kHz, hence 2 of 1 log, and SWB only the one at
    // 5000 kHz, hence 1 of 1 log.
    const Case cases[] = {
        {"CSV", nullptr},
        {"ODS", "3 characters of 2 logs"},
        {"MWCD", "2 characters of 1 log"},
        {"MWCE", "2 characters of 1 log"},
        {"TEXT", "3 characters of 2 logs"},
        {"RKWH", "3 characters of 2 logs"},
        {"SWB", "1 character of 1 log"},
    };
    for (const Case& c : cases) {
        const Ran ran = log_export({file, out, "--format", c.format, "--user", "AB"});
        // The surrogate's warning alone leaves the status at 0, as CSV shows: it tells of a loss
        // in reading, whereas 3 stands for characters the written file could not hold.
        EXPECT_EQ(ran.exit_code, c.unheld ? 3 : 0) << c.format << ": " << ran.err;
        ASSERT_FALSE(ran.out.empty()) << c.format;
        EXPECT_TRUE(fs::exists(ran.out.substr(0, ran.out.size() - 1))) << c.format;
        // told once, naming the log; the file's U+FFFD is written as it was read
        EXPECT_EQ(ran.err.find("Warning: " + book.file.string()
                               + "\nholds text that is no Unicode (a lone surrogate escape), read as \u201C\uFFFD\u201D "
                                 "in 1 log:\n1593 kHz  2024-03-05 09:30  Lone\n"),
                  0u)
            << c.format << ": " << ran.err;
        const std::size_t told = ran.err.find(" could not hold ");
        EXPECT_EQ(told != std::string::npos, c.unheld != nullptr) << c.format << ": " << ran.err;
        // EXPECT does not end the test, so the position is checked again here; npos + 16 would
        // wrap round to 15 and compare unrelated text.
        if (c.unheld && told != std::string::npos) {
            // 16 is the length of " could not hold ", so the comparison starts at the first digit.
            EXPECT_EQ(ran.err.substr(told + 16, std::string_view(c.unheld).size()), c.unheld) << c.format;
        }
    }
    const Ran ods = log_export({file, out, "--format", "ODS"});
    // Compares everything from this warning to the end of stderr, so nothing may follow it.
    EXPECT_EQ(ods.err.substr(ods.err.find("Warning: Generic")),
              "Warning: Generic (ODF) could not hold 3 characters of 2 logs as they are: it leaves out control "
              "characters but tab and line breaks and writes a lone carriage return as a line break. Generic (CSV) "
              "keeps every character.\n");
    const Ran text = log_export({file, out, "--format", "TEXT"});
    EXPECT_NE(text.err.find("Plain Text could not hold 3 characters of 2 logs as they are: it writes them as their "
                            "signs. Generic (CSV) keeps every character.\n"),
              std::string::npos)
        << text.err;
    const Ran csv_run = log_export({file, out, "--format", "CSV"});
    const std::string written = read(csv_run.out.substr(0, csv_run.out.size() - 1));
    EXPECT_NE(written.find("x\uFFFDy"), std::string::npos) << written;
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the C
    // would become part of the escape.
    EXPECT_NE(written.find("B\x01" "C\rD"), std::string::npos) << written;
}

// Each LibreOffice start writes into its installation's shared folders (it
// probes and fills the shared extension cache), so two tests' conversions
// never start at the same time, whatever their profiles: the lock, held.
machine_lock::Lock soffice_turn()
{
    machine_lock::Lock lock = machine_lock::take("ostrela-tests-soffice");
    EXPECT_TRUE(lock) << std::strerror(errno);
    return lock;
}

// LibreOffice's CSV of an ODS file, as UTF-8 with LF line ends.
std::string soffice_csv(const fs::path& ods, const fs::path& profile)
{
    // A folder of its own, as the result takes the stem of the ODS file and could otherwise
    // overwrite a CSV the tool wrote beside it.
    const fs::path folder = ods.parent_path() / "soffice";
    // Held until the function returns, so it covers the whole run of LibreOffice; the wait for it
    // is not part of the timeout below.
    const machine_lock::Lock turn = soffice_turn();
    const Ran converted = run(
        "soffice",
        {"-env:UserInstallation=file://" + QString::fromStdString(profile.string()), "--headless", "--convert-to",
         "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", QString::fromStdString(folder.string()),
         QString::fromStdString(ods.string())},
        180000);
    const fs::path converted_file = folder / (ods.stem().string() + ".csv");
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_TRUE(fs::exists(converted_file)) << "soffice wrote no CSV:\n" << converted.out << converted.err;
    std::string csv = read(converted_file);
    // Drops every carriage return, not only those before a line feed.
    std::string lf;
    for (char c : csv)
        if (c != '\r')
            lf += c;
    return lf;
}

// The cells of CSV text, each row without the empty cells LibreOffice adds
// up to the widest row, and without the control characters a spreadsheet
// cannot hold.
csv_cells::Rows cells(const std::string& csv)
{
    csv_cells::Rows rows = csv_cells::read(csv);
    for (auto& row : rows) {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed, count
        // as less than 0x20 and be erased. Tab and line feed stay, as a cell may hold them.
        for (auto& cell : row)
            std::erase_if(cell, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n'; });
        // Only empty cells at the end go: "a,,b,," becomes a, empty, b. A row of nothing but empty
        // cells stays as an empty row, which is why callers test for that before they take row[0].
        while (!row.empty() && row.back().empty())
            row.pop_back();
    }
    return rows;
}

TEST(LogExportTool, LibreOfficeReadsTheSpreadsheetsAsOurCsv)
{
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
    Logbook book;
    // One profile serves both conversions of this test, which run one after the other.
    TempDir profile;
    const QString file = QString::fromStdString(book.file.string()), out = QString::fromStdString(book.out.string());
    const QStringList march = {"--from", "2024-03-01", "--to", "2024-03-31"};
    const Ran ods = log_export(QStringList{file, out, "--format", "ODS"} + march);
    const Ran csv = log_export(QStringList{file, out, "--format", "CSV"} + march);
    ASSERT_EQ(ods.exit_code, 3) << ods.err;  // the U+0001 left out
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const std::string ours = read(csv.out.substr(0, csv.out.size() - 1));
    const std::string theirs = soffice_csv(ods.out.substr(0, ods.out.size() - 1), profile.path());
    // Both sides go through cells(), which takes the U+0001 out of our CSV as well; the two checks
    // after this one look at the raw text for that difference.
    EXPECT_EQ(cells(theirs), cells(ours));
    EXPECT_NE(theirs.find("A & <B>; mixed"), std::string::npos) << theirs;  // U+0001 dropped
    EXPECT_NE(ours.find("A & <B>; \x01mixed"), std::string::npos) << ours;

    const Ran mwce = log_export(QStringList{file, out, "--format", "MWCE", "--user", "AB"} + march);
    // Status 0, as the one March log with a control character is from the USA and not in this
    // bulletin.
    ASSERT_EQ(mwce.exit_code, 0) << mwce.err;
    const std::string eurolog = soffice_csv(mwce.out.substr(0, mwce.out.size() - 1), profile.path());
    std::vector<std::string> first_column;
    for (const auto& row : cells(eurolog))
        first_column.push_back(row.empty() ? "" : row[0]);
    // The one 1593 is Europe One, without WABC New York on the same frequency. 1549.31 was heard
    // on 20 March and 1593 on the 10th, so the rows are not in order of date.
    EXPECT_EQ(first_column, (std::vector<std::string>{"Frequency (kHz)", "1549.31", "1593"})) << eurolog;
}

// A log from the UK whose details hold two lines and one from Korea: the
// lines stay apart in LibreOffice's cell, and each club bulletin takes the
// log of its part of the world.
TEST(LogExportTool, LibreOfficeKeepsTheLinesOfACellAndTheClubsTheirLogs)
{
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
    Logbook book(R"([
{"date": "2024-03-05 21:30", "frequency_khz": 648, "station": "BBC World Service", "location": "Orfordness",
 "country": "G", "language": "English", "details": "first line\nsecond line", "sinpo": "35433", "qth": "Home"},
{"date": "2024-03-06 16:00", "frequency_khz": 972, "station": "HLCA Dangjin", "country": "KOR",
 "language": "Korean", "details": "", "sinpo": "25332", "qth": "Home"}
])");
    TempDir profile;
    const QString file = QString::fromStdString(book.file.string()), out = QString::fromStdString(book.out.string());
    const QStringList march = {"--from", "2024-03-01", "--to", "2024-03-31", "--user", "AB"};
    // Exports in one format, converts the file and returns its first column, header included. An
    // empty row gives an empty string, so a stray row would show up in the comparison.
    const auto first_column = [&](const char* format) {
        const Ran ran = log_export(QStringList{file, out, "--format", format} + march);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        std::vector<std::string> column;
        for (const auto& row : cells(soffice_csv(ran.out.substr(0, ran.out.size() - 1), profile.path())))
            column.push_back(row.empty() ? "" : row[0]);
        return column;
    };
    // The logs are told apart by frequency: 648 is the one from country G, 972 the one from KOR.
    EXPECT_EQ(first_column("MWCE"), (std::vector<std::string>{"Frequency (kHz)", "648"}));
    EXPECT_EQ(first_column("MWCD"), (std::vector<std::string>{"Frequency (kHz)", "972"}));

    const Ran ods = log_export(QStringList{file, out, "--format", "ODS"} + march);
    ASSERT_EQ(ods.exit_code, 0) << ods.err;
    const csv_cells::Rows rows = cells(soffice_csv(ods.out.substr(0, ods.out.size() - 1), profile.path()));
    // The header and two logs. It has to be an ASSERT, as rows[1] is read next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(std::find(rows[1].begin(), rows[1].end(), "first line\nsecond line"), rows[1].end())
        << testing::PrintToString(rows[1]);
}

} // namespace
