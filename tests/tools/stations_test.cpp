// ostrela-stations run as reviewers run it, on a program data folder the
// test writes: an MWLIST database, the EiBi schedule with its code tables
// and the AOKI listing.
#include "temp_dir.h"

#include "station_list_writer.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace w = station_list_writer;

struct Output {
    // Stays at -1 when the program crashed, so it differs from both 0 and the 2 of wrong
    // arguments.
    int status = -1;
    std::vector<std::string> rows;
    std::string err;
};

// Runs the program and splits its standard output into rows without their line ends. Trailing
// blanks are kept, since the tests compare the padding too; no output gives no rows.
Output stations(const QStringList& args)
{
    QProcess p;
    p.start(OSTRELA_STATIONS, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    Output run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    std::istringstream out(p.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);)
        run.rows.push_back(line);
    run.err = p.readAllStandardError().toStdString();
    return run;
}

// Every file of the folder with its content.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    // Keyed by file name, so two snapshots compare equal whatever order the folder is listed in,
    // and a file that was added, removed or changed makes them differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Each test gets its own folder, filled anew before it starts, so a test may overwrite the lists
// or add preferences without touching the others.
class StationsProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // The names field holds the station, the site and an optional area, parted by commas; the
        // third part comes out in brackets, as in "Paris (Nord)".
        write("turtle.txt", w::turtle_file({{.channel = "999", .itu = "D", .names = "Test Radio 999,Berlin"},
                                            {.channel = "1008", .itu = "F", .names = "Radio Huit,Paris,Nord"}}));
        // The frequencies around 6000 kHz probe a passband of 4.5 kHz to each side: 5995.5 and
        // 6004.5 lie on its edges, 5995 and 6010 beyond them. At 6070 kHz one station is on all
        // day and the other from 2200 to midnight.
        write("eibi_schedule.csv",
              w::eibi_file({w::eibi_line({.frequency = "5995", .station = "Below"}),
                            w::eibi_line({.frequency = "5995.5", .station = "Low edge"}),
                            w::eibi_line({.frequency = "6070", .times = "0000-2400", .station = "All day"}),
                            w::eibi_line({.frequency = "6070", .times = "2200-0000", .station = "Evening"}),
                            w::eibi_line({.frequency = "6004.5", .station = "High edge"}),
                            w::eibi_line({.frequency = "6010", .station = "Outside"})}));
        write("eibi_codes.txt", w::eibi_readme());
        write("aoki_schedule.txt", w::aoki_file({w::aoki_line({.frequency = "6070", .station = "Aoki Radio"})}));
    }
    // Replaces the whole file, so a second call for preferences.json leaves nothing of the
    // settings written by the first.
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }
    // The arguments that nearly every call needs, to which a test adds its own. No source is
    // given, so the stored choice or the default decides between the lists.
    QStringList at(const char* khz, const char* when = "2026-04-01T06:30Z") const
    {
        return {"--data", QString::fromStdString(dir.path().string()), "--khz", khz, "--at", when};
    }

    TempDir dir;
};

TEST_F(StationsProgram, TheRowsOfAChannelOrPassbandFromTheListThatAnswersThere)
{
    // Taken before the first run, so the comparison after the loop covers all of the cases
    // together.
    const auto before = contents(dir.path());
    // Whole rows are compared, with the blanks that line up their columns. The evening station is
    // listed at 0630 too, because nothing here asks for stations on the air only. Both edges of
    // the passband count as inside, and a channel without stations is an empty list with status 0.
    const struct {
        const char* what;
        QStringList extra;
        const char* khz;
        std::vector<std::string> rows;
    } cases[] = {
        {"MWLIST channel", {}, "999", {"  999       D    Test Radio 999  Berlin"}},
        {"MWLIST with an area", {}, "1008", {"  1008      F    Radio Huit  Paris (Nord)"}},
        {"EiBi by its name, on and off the air at 0630",
         {"--source", "EIBI"},
         "6070",
         {"  6070      CAN  All day    English", "  6070      CAN  Evening    English"}},
        {"AOKI by the button's name", {"--source", "aoki"}, "6070", {"  6070      SNG  Aoki Radio  Kranji English"}},
        {"a passband of 6000 kHz +- 4.5 kHz",
         {"--source", "EIBI", "--passband-hz", "4500"},
         "6000",
         {"  5995.5    CAN  Low edge     English", "  6004.5    CAN  High edge    English"}},
        {"a channel without stations", {"--source", "EIBI"}, "9999", {}},
    };
    for (const auto& c : cases) {
        const Output run = stations(at(c.khz) + c.extra);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.rows, c.rows) << c.what;
    }
    // the choice of list is not stored, nothing is downloaded or written
    EXPECT_EQ(contents(dir.path()), before);
    // FMSCAN AM, the stored default, without its file
    const std::string head(17, ' ');
    // No source is given and none is stored, so the default list answers. Its file is not there,
    // and the notice takes the place of the stations, with both rows padded to the same width.
    EXPECT_EQ(stations(at("6070")).rows,
              (std::vector<std::string>{head + "Failed to load FMSCAN AM database (file not found).  ",
                                        head + "Open Setup dialog for instructions.                  "}));
}

TEST_F(StationsProgram, TheStoredOnAirButtonAndLocations)
{
    // The stored source replaces --source here, and on_air_only drops the evening station at 0630.
    write("preferences.json", R"({"database": {"on_air_only": true, "shortwave_source": "EIBI"}})");
    EXPECT_EQ(stations(at("6070")).rows, std::vector<std::string>{"  6070      CAN  All day    English"});
    // The end of 2200-0000 is the midnight after the start, so at 23:59 the evening station is on
    // the air and both rows come back.
    EXPECT_EQ(stations(at("6070", "2026-04-01T23:59Z")).rows,
              (std::vector<std::string>{"  6070      CAN  All day    English", "  6070      CAN  Evening    English"}));
    // The new preferences replace the old ones, so only the choice of locations is in force now.
    write("preferences.json", R"({"gui": {"flist_active_locations": ["West Europe"]}})");
    EXPECT_EQ(stations(at("999")).rows, std::vector<std::string>{"  999       D    Test Radio 999  Berlin"});
    write("preferences.json", R"({"gui": {"flist_active_locations": ["North America"]}})");
    // The same station as before, hidden by the choice of locations: the result is an empty list
    // and not a notice.
    EXPECT_EQ(stations(at("999")).rows, std::vector<std::string>{});
}

// The README as an older edition wrote it (a table of contents, a misspelt
// heading, TABs, bracketed German names): languages, sites and the countries
// of target areas read as plain names.
TEST_F(StationsProgram, AnOlderEditionOfTheReadmeGivesPlainNames)
{
    // Takes the place of the tables that SetUp wrote; the schedule below uses codes that have to
    // be looked up in them.
    write("eibi_codes.txt", w::eibi_readme_older_edition());
    // Each line tries another kind of code. "G" is a country as a target, "NAf" a region, and
    // "SKOR" a part before a country's code. "E,F" holds two languages, which come out joined by a
    // slash.
    write("eibi_schedule.csv",
          w::eibi_file({w::eibi_line({.frequency = "6015", .country = "KOR", .station = "KBS World Radio",
                                      .language = "K", .target = "G", .site = "hw"}),
                        w::eibi_line({.frequency = "6015", .country = "G", .station = "BBC", .language = "A",
                                      .target = "NAf", .site = "wo"}),
                        w::eibi_line({.frequency = "6015", .country = "CAN", .station = "RCI", .language = "E,F",
                                      .target = "SKOR", .site = "sa"})}));
    // --describe puts two lines under each station, its times and then its languages with the
    // target, so three stations make nine rows.
    const Output run = stations(at("6015") + QStringList{"--source", "EIBI", "--describe"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.rows, (std::vector<std::string>{
                            "  6015      KOR  KBS World Radio  Hwaseong          Korean",
                            "      0000-2400",
                            "      Korean, target United Kingdom of Great Britain and Northern Ireland",
                            "  6015      G    BBC              Woofferton        Arabic",
                            "      0000-2400",
                            "      Arabic, target North Africa",
                            "  6015      CAN  RCI              Sackville English/French",
                            "      0000-2400",
                            "      English/French, target South Korea",
                        }));
}

// For each of these the status is 2, the standard output stays empty and the reason goes to the
// standard error, so a script reading the rows never takes a complaint for a station.
TEST_F(StationsProgram, WrongArgumentsAreToldAndListNothing)
{
    // Apart from the first case and the missing folder, the arguments start from a set that works
    // and have one thing wrong. 24:00 is refused although its form fits, and AOKI is a known list
    // that cannot be chosen at 999 kHz.
    const struct {
        QStringList args;
        const char* told;
    } cases[] = {
        {{}, "usage: ostrela-stations --data DIR --khz KHZ --at YYYY-MM-DDTHH:MMZ"},
        {at("999", "2026-04-01 06:30"), "the time is not of the form YYYY-MM-DDTHH:MMZ: 2026-04-01 06:30"},
        {at("999", "2026-04-01T24:00Z"), "the time is not of the form"},
        {at("nine"), "KHZ is no number: nine"},
        {at("999") + QStringList{"--source", "AOKI"}, "there is no choice of list at 999 kHz"},
        {at("6070") + QStringList{"--source", "Radio"}, "no list is called Radio"},
        {at("6070") + QStringList{"--passband-hz", "-5"}, "HZ is no number of 0 or more: -5"},
        {at("6070") + QStringList{"--colour"}, "unknown option --colour"},
        {{"--data", "/nonexistent/ostrela", "--khz", "999", "--at", "2026-04-01T06:30Z"},
         "no folder /nonexistent/ostrela"},
    };
    for (const auto& c : cases) {
        const Output run = stations(c.args);
        EXPECT_EQ(run.status, 2) << c.told;
        EXPECT_TRUE(run.rows.empty()) << c.told;
        // The reason may stand anywhere in the output, so text printed around it does not matter.
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    }
}

// The notices of a list that is not loaded, as their rows show them, and
// the rows of stations beside them with their columns one space apart.
std::vector<std::string> notices(const Output& run)
{
    std::vector<std::string> texts;
    for (const auto& row : run.rows) {
        // Taking the row apart at its blanks and joining the words with single ones removes the
        // indent and the padding, whose widths depend on the longest text in the list.
        std::string text;
        std::istringstream words(row);
        for (std::string word; words >> word;)
            text += (text.empty() ? "" : " ") + word;
        texts.push_back(text);
    }
    return texts;
}

// Every list and schedule, and EiBi's code tables, damaged as a reviewer
// damages them, in a program data folder named as the program's: each is
// told with its file's name and why (the code tables above the stations of
// their sound schedule); one whose bytes are no list is kept aside, a folder
// in its place or a file too large for a list stays. A list that is not set
// up still says so.
TEST(StationsProgramDamage, EveryListAndScheduleNamesItsFileAndWhy)
{
    // A fixed seed, and a generator whose sequence the C++ standard lays down, so the noise is the
    // same on every run and a failure can be repeated.
    std::mt19937 random(70);
    std::string noise(4096, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    const std::string header_reason = "none of its first 20 lines is the line of \"=\" above the columns";
    // One entry for each file, with the frequency and source that make the program consult it and
    // the reason it gives for content it cannot use.
    const struct {
        const char* file;
        const char* what;
        const char* khz;
        QStringList source;
        std::string bad_content;  // the reason for both damaged contents
        std::string beside_file = {};  // a sound list it belongs to, and that list's rows
        std::string beside_text = {};
        // With the code tables unusable, the language stays the bare letter E, where the readable
        // tables give "English".
        std::vector<std::string> rows = {};
    } lists[] = {
        {"turtle.txt", "MWLIST database", "999", {}, "its first line is not the MWLIST header"},
        {"fmlist_am.csv", "FMSCAN AM database", "6070", {"--source", "FMSCAN"}, header_reason},
        {"fmlist_fm.csv", "FMSCAN FM database", "98000", {}, header_reason},
        {"ilgradio_a.csv", "ILGRadio database", "6070", {"--source", "ILG"}, "it does not begin with \"FREQkhz;\""},
        {"aoki_schedule.txt", "AOKI schedule", "6070", {"--source", "AOKI"}, "its second line is not the column header"},
        {"eibi_schedule.csv", "EiBi schedule", "6070", {"--source", "EIBI"}, "its first line is not the column header"},
        {"eibi_codes.txt", "EiBi code tables", "6070", {"--source", "EIBI"}, "it holds no EiBi code tables",
         "eibi_schedule.csv", w::eibi_file({w::eibi_line({})}), {"6070 CAN CFRX Toronto E"}},
    };
    // a file that stays where it is: a folder of the list's name, or a file
    // too large to be a list (sparse, so it costs no disk)
    enum class Stays { no, folder, huge };
    // Two damages change the content and two put something in the file's place that is not to be
    // moved. The reason is set for the latter pair alone; the others take it from the list's
    // bad_content.
    const struct {
        const char* what;
        std::string bytes;
        Stays stays = Stays::no;
        std::string reason = {};  // of one that stays
    } damages[] = {
        {"random bytes", noise},
        {"a bad header", "Tag kHz. ITU Station\n1602 Radio\n"},
        {"a folder", "", Stays::folder, "Is a directory"},
        {"a file of more than 4 GiB", "", Stays::huge, "it is larger than 4 GiB"},
    };
    for (const auto& list : lists) {
        for (const auto& damage : damages) {
            // A new folder for each pair of list and damage, 7 * 4 = 28 runs, so no file put aside
            // by one run is seen by the next.
            TempDir dir;
            const fs::path data = dir.path() / ".ostrela";
            const fs::path file = data / list.file;
            fs::create_directories(data);
            if (damage.stays == Stays::folder)
                fs::create_directory(file);
            else
                std::ofstream(file, std::ios::binary) << damage.bytes;
            // One byte over the limit: 4 * 2^30 + 1 = 4294967297. The cast comes first because the
            // shift would overflow an int.
            if (damage.stays == Stays::huge)
                fs::resize_file(file, (std::uintmax_t(4) << 30) + 1);
            // The code tables are read along with a schedule, so a sound one is put beside them;
            // for the other lists this is empty.
            if (!list.beside_file.empty())
                std::ofstream(data / list.beside_file, std::ios::binary) << list.beside_text;
            const std::string what = std::string(list.file) + " as " + damage.what;
            const Output run = stations(QStringList{"--data", QString::fromStdString(data.string()), "--khz", list.khz,
                                                    "--at", "2026-04-01T06:30Z"}
                                        + list.source);
            // A damaged list is no failure of the program: it is told in the rows, and the status
            // stays 0.
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
            const bool stays = damage.stays != Stays::no;
            const std::string reason = stays ? damage.reason : list.bad_content;
            std::vector<std::string> told{"The " + std::string(list.what) + " " + file.string() + " cannot be read: "
                                          + reason + "."};
            // The name put aside keeps the extension, so turtle.txt becomes turtle_corrupted1.txt.
            const fs::path aside = data / (fs::path(list.file).stem().string() + "_corrupted1"
                                           + fs::path(list.file).extension().string());
            if (!stays)
                told.push_back("The damaged file is kept as " + aside.string() + ".");
            // Stations that can still be listed come after the notices, so the order in told
            // matters.
            told.insert(told.end(), list.rows.begin(), list.rows.end());
            EXPECT_EQ(notices(run), told) << what;
            if (stays) {
                // What stays must also be unchanged: still a folder, or still of its full size.
                EXPECT_TRUE(damage.stays == Stays::folder ? fs::is_directory(file)
                                                          : fs::file_size(file) == (std::uintmax_t(4) << 30) + 1)
                    << what;
                EXPECT_FALSE(fs::exists(aside)) << what;
            } else {
                EXPECT_FALSE(fs::exists(file)) << what;
                std::ifstream in(aside, std::ios::binary);
                // Moving the file aside must not lose a byte, so that its owner can still look at
                // it or mend it.
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damage.bytes) << what;
            }
        }
    }
    // not set up: no file, no account, no address
    const struct {
        const char* khz;
        QStringList source;
        std::vector<std::string> told;
    } unset[] = {
        {"999", {}, {"Access to MWLIST database is not defined.", "Open Setup dialog for configuration."}},
        {"6070", {"--source", "ILG"}, {"Access to ILGRadio database is not defined.", "Open Setup dialog for configuration."}},
        {"6070", {"--source", "AOKI"}, {"Address of the AOKI schedule is not defined.", "Open Setup dialog for configuration."}},
        {"6070", {"--source", "EIBI"}, {"Address of the EiBi schedule is not defined.", "Open Setup dialog for configuration."}},
    };
    for (const auto& c : unset) {
        TempDir dir;
        fs::create_directories(dir.path() / ".ostrela");
        const Output run = stations(QStringList{"--data", QString::fromStdString((dir.path() / ".ostrela").string()),
                                                "--khz", c.khz, "--at", "2026-04-01T06:30Z"}
                                    + c.source);
        // A copy, because the entry itself is const and the MWLIST case gets a third line that
        // holds the path of this run's folder.
        auto told = c.told;
        if (c.source.isEmpty())  // the MWLIST: where a copy of it serves
            told.push_back("Or copy turtle.txt into " + (dir.path() / ".ostrela").string() +
                           " to use the list without access.");
        EXPECT_EQ(notices(run), told) << c.khz << " " << c.source.join(" ").toStdString();
    }
}

} // namespace
