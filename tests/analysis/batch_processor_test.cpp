/*
 * Runs batch imports of recordings and checks the log, the exit status and the files left behind.
 * It works at several levels: the words of one task through read_import_task, BatchProcessor step
 * by step, the console and window runners inside the test process, and the built program as a
 * child process. BatchProcessor is a chain of steps in which each call returns the next step and
 * an empty one ends the batch. Log text goes through entries(), which takes the time stamps off so
 * that lines compare as plain text. Window tests hold time with a ManualClock and act from a timer
 * that fires inside the blocking run().
 */
#include "base/helpers_dates.h"
#include "analysis/batch_processor.h"
#include "app/batch_processor_gui.h"
#include "analysis/data_loader.h"
#include "runtime/clock.h"
#include "base/temporary_files.h"
#include "base/version.h"
#include "os/osapi_hibernation_inhibit.h"
#include "child_run.h"
#include "synth.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using batch_processor::BatchProcessor;
using batch_processor::Value;

namespace {

// The log entries' texts, time stamps checked and taken off; lines of a
// multi-line entry stay as they are.
std::vector<std::string> entries(const std::string& log)
{
    // Static, so the pattern is compiled once and not on each call. It covers 25 characters: 19 of
    // date and time and the 6 of the zone mark with its colon and blanks.
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC: )");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        // A last line without a line end is taken up to the end of the text. A text that does end
        // in one gives no empty line after it, as start then equals the size and the loop stops.
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        std::smatch m;
        // regex_search also finds a stamp in the middle of a line, hence the test of the position:
        // only one at the very start is removed, so a stamp quoted inside a message survives.
        if (std::regex_search(line, m, stamp) && m.position(0) == 0)
            line = line.substr(static_cast<std::size_t>(m.length(0)));
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Compares whole lines, leading blanks included. A message that is merely part of a longer line
// does not count.
bool holds(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A short Perseus recording: 26 s at 125 kHz around 1 MHz with three carriers.
fs::path write_recording(const fs::path& folder, const std::string& name = "")
{
    synth::Recording r;
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 125000 * 26;
    // The first number of each pair is an offset from the centre frequency below, so the carriers
    // lie at 1000, 1020 and 970 kHz.
    r.signal.tones = {{0, 0.3}, {20000, 0.05}, {-30000, 0.01}};
    r.signal.noise_rms = 0.001;
    r.center_frequency_hz = 1000000;
    r.file_name = name;
    return synth::write_recording(folder, r);
}

// Common ground of the batch tests: a log path in the test's folder, the exit status of the last
// run and a listing of the documents in a folder. Tests that start the program or a window use the
// same log path, but read the log themselves.
class Batch : public AnalysisHome {
protected:
    // Runs the tasks with the console runner (no pause); the log's entries.
    std::vector<std::string> run(const std::vector<std::string>& tasks)
    {
        // The runner blocks until the batch has ended, so the log read two lines below is
        // complete.
        batch_processor::BatchProcessorConsole console(0.0);
        status = console.run(tasks, log_path().string());
        return entries(read_text(log_path()));
    }
    fs::path log_path() const { return dir / "batch.log"; }
    // Looks at the folder itself, not at its subfolders. The order is whatever the file system
    // gives, so the tests compare counts or go through all documents and do not rely on positions
    // among several.
    std::vector<fs::path> documents(const fs::path& folder) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".orl")
                found.push_back(e.path());
        return found;
    }
    // Starts at a value that no check expects, so a test that reads it without calling run()
    // fails.
    int status = -1;
};

// Collects log entries as they come.
struct Collector : batch_processor::Parent {
    // Holds the entries as they were sent, time stamp and line end included. One element is one
    // entry even if it has several lines, so the tests can count entries from the end and use
    // entries() for the text.
    std::vector<std::string> texts;
    void log(const std::string& text) override { texts.push_back(text); }
};

// Reads one task word without starting an import. A refused task gives a null value, and the
// reason goes to log if the caller passed one. These messages carry no time stamp, so they can be
// compared directly.
Value read_task(const std::string& word, std::vector<std::string>* log = nullptr)
{
    std::vector<std::string> sink;
    auto config = batch_processor::read_import_task(word, [&](const std::string& t) { (log ? *log : sink).push_back(t); });
    return config ? *config : Value(nullptr);
}

} // namespace

TEST_F(Batch, RefusalsEndTheBatchWithoutDocument)
{
    const fs::path rec = dir / "rec";
    // The recording is real and importable, which leaves the one faulty word as the reason for
    // each refusal.
    write_recording(rec);
    const std::string path = "path=" + rec.string();
    // The numbers sit just beyond the accepted ranges: 23 and 241 measurements per minute, 2499
    // and 15001 ms. A refused count is reported as a number, so 0300 appears as 300, while the
    // interval is reported as it was typed, 02499. A number too long for an integer type is still
    // reported digit by digit. The last two cases differ in the script of the path: a
    // right-to-left name is wrapped in the isolating characters U+2068 and U+2069, a plain one is
    // not.
    const struct {
        std::string task;
        std::string message;
    } cases[] = {
        {"-export=f10k," + path, "  Illegal import command, aborting"},
        {"-import=", "illegal analysis import method: "},
        {"-import=f11k," + path, "illegal analysis import method: f11k"},
        // lower case beyond ASCII as well
        {"-import=F10Ä," + path, "illegal analysis import method: f10ä"},
        {"-import=f10k,measurements_per_minute=ÄB," + path, "illegal measurements_per_minute: äb"},
        {"-import=f10k,calibration=PASSÏVE," + path, "calibration illegal method: passïve"},
        {"-import=f10k,calibration=KNOWN_1:1269000:É," + path, "calibration_sdr_clock_deviation not a number: é"},
        {"-import=f10k,measurements_per_minute=241," + path, "measurements_per_minute out of range: 241"},
        {"-import=f10k,measurements_per_minute=23," + path, "measurements_per_minute out of range: 23"},
        {"-import=f10k,measurements_per_minute=0300," + path, "measurements_per_minute out of range: 300"},
        {"-import=f10k,measurements_per_minute=99999999999999999999999," + path,
         "measurements_per_minute out of range: 99999999999999999999999"},
        {"-import=f10k,measurements_per_minute=+120," + path, "illegal measurements_per_minute: +120"},
        {"-import=f10k,measurements_per_minute=," + path, "illegal measurements_per_minute: "},
        {"-import=f10k,measurements_per_minute=1e2," + path, "illegal measurements_per_minute: 1e2"},
        {"-import=f10k,time_interval_ms=02499," + path, "time_interval_ms out of range: 02499"},
        {"-import=f10k,time_interval_ms=15001," + path, "time_interval_ms out of range: 15001"},
        {"-import=f10k,time_interval_ms=7.5," + path, "illegal time_interval_ms: 7.5"},
        {"-import=f10k,calibration=known_1:1269000," + path,
         "calibration illegal number of arguments: ['known_1', '1269000']"},
        {"-import=f10k,calibration=passive:5," + path, "calibration illegal number of arguments: ['passive', '5']"},
        {"-import=f10k,calibration=foo," + path, "calibration illegal method: foo"},
        {"-import=f10k,calibration=known_2:1269000:x," + path, "calibration_reference2_hz not a number: x"},
        {"-import=f10k,calibration=known_1:1269000:x," + path, "calibration_sdr_clock_deviation not a number: x"},
        {"-import=f10k,calibration=known_1:12a:1," + path, "calibration_reference1_hz not a number: 12a"},
        {"-import=f10k,calibration=known_1_abs:-5," + path, "calibration_reference1_hz not a number: -5"},
        {"-import=f10k,calibration=manual:1:x," + path, "calibration Deviation Lin must be a real value."},
        {"-import=f10k,calibration=manual:501:0," + path, "calibration Deviation Abs must be between -500 and 500."},
        {"-import=f10k,iq_channel_selection=combined," + path, "iq_channel_selection not a, b, ab"},
        {"-import=f10k, " + path, "  No path= given, aborting"},
        {"-import=f10k,path=", "  No path= given, aborting"},
        {"-import=f10k,path=" + (dir / "missing").string(), "Files not found, import_path= " + (dir / "missing").string()},
        {"-import=f10k,path=" + (dir / "\u05e9\u05dc\u05d5\u05dd").string(),
         "Files not found, import_path= \u2068" + (dir / "\u05e9\u05dc\u05d5\u05dd").string() + "\u2069"},
    };
    for (const auto& k : cases) {
        // The second task is valid, so if a refusal did not end the whole batch, the second task
        // would start and leave a document.
        const auto log = run({k.task, "-import=f10k," + path});
        // Guards the indexing from the end below, and is fatal because a shorter log would make
        // those accesses run out of bounds.
        ASSERT_GE(log.size(), 3u);
        EXPECT_TRUE(holds(log, k.message)) << k.task << "\n" << read_text(log_path());
        EXPECT_EQ(log[log.size() - 1], "Shutting down.") << k.task;
        // The reason has to be the last entry before the closing one, so nothing may be logged
        // between the refusal and the shutdown.
        EXPECT_EQ(log[log.size() - 2], k.message) << k.task;
        EXPECT_FALSE(holds(log, "Starting task #2")) << k.task;
        EXPECT_EQ(status, 1) << k.task;
        EXPECT_TRUE(documents(rec).empty()) << k.task;
    }
}

// The clock deviation of known_1 in decimal notation, read in one pass and
// at most 64 characters long (30 000 digits once overflowed the stack).
TEST_F(Batch, ClockDeviationIsADecimalRealOfBoundedLength)
{
    fs::create_directories(dir / "rec");
    // An empty file is enough here: reading the task lists the recordings but does not judge their
    // content.
    write_text(dir / "rec" / "a.wav", "");
    // Length and value are tested apart. A one, a point and 62 zeros make 64 characters and pass,
    // while one more zero is refused although the value is the same. The digit one with 30000
    // zeros and the exponent -30000 also equals 1 and is refused for its length. 1e400 is short
    // enough but too large for a double. Hexadecimal, inf and nan, which the C library's own
    // conversion would take, are no decimal notation.
    const struct {
        std::string text;
        // Empty means that the text must be refused.
        std::optional<double> value;
    } cases[] = {
        {"5.", 5.0}, {".5", 0.5}, {"+1e3", 1000.0}, {"-2.5e-1", -0.25}, {"007", 7.0},
        {"1." + std::string(62, '0'), 1.0}, {"1." + std::string(63, '0'), std::nullopt},
        {std::string(30000, '9'), std::nullopt}, {"1" + std::string(30000, '0') + "e-30000", std::nullopt},
        {".", std::nullopt}, {"", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt},
        {"1.2.3", std::nullopt}, {"1e400", std::nullopt}, {" 1", std::nullopt}, {"++1", std::nullopt},
        {"0x1p3", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        const Value config =
            read_task("-import=f10k,path=" + (dir / "rec").string() + ",calibration=known_1:1269000:" + c.text, &log);
        // Shortens the label shown on failure, as some of the texts have 30000 characters.
        const std::string label = c.text.substr(0, 70);
        if (c.value) {
            ASSERT_FALSE(config.is_null()) << label;
            // Comparing doubles for equality is exact here, because each expected value, such as
            // 0.5 or -0.25, has an exact binary form.
            EXPECT_EQ(config["calibration_sdr_clock_deviation"], *c.value) << label;
        } else {
            EXPECT_TRUE(config.is_null()) << label;
            EXPECT_TRUE(holds(log, "calibration_sdr_clock_deviation not a number: " + c.text)) << label;
        }
    }
}

// A limit the file holds that is no whole number in range counts as absent
// (a NaN was logged as -9223372036854775808, a text threw out of the batch).
TEST_F(Batch, ThreadLimitFromTheFileIsAWholeNumberOrNone)
{
    // The stored text goes into the file as it stands, so the cases can hold things that a JSON
    // writer would not produce. A zero in any notation counts as no limit, and 3.0 counts as the
    // whole number 3.
    const struct {
        const char* stored;
        const char* logged;
    } cases[] = {{"NaN", "none"}, {"0e59", "none"}, {"1e300", "none"}, {"\"4\"", "none"}, {"-2", "none"},
                 {"3", "3"}, {"3.0", "3"}};
    for (const auto& c : cases) {
        std::filesystem::create_directories(preferences_file().parent_path());
        write_text(preferences_file(), std::string(R"({"setup": {"max_threads": )") + c.stored + "}}");
        // The preferences are kept in memory once they are loaded. Without dropping them, each
        // round would still see the limit of the round before.
        preferences::detail::drop_store();
        // The limit is logged before the first task is looked at, so an unknown method is enough
        // and no import has to run.
        EXPECT_TRUE(holds(run({"-import=f11k"}), std::string("User configured thread limit: ") + c.logged)) << c.stored;
        EXPECT_EQ(status, 1);
    }
}

TEST_F(Batch, TaskWordsIntoTheConfiguration)
{
    const fs::path rec = dir / "rec";
    fs::create_directories(rec);
    // Two DDC files, two WAV files and one of another kind, with extensions in mixed case, to show
    // which of them a folder import picks.
    for (const char* name : {"b.DDC", "a.ddc", "c.wav", "d.WAV", "e.raw"})
        write_text(rec / name, "");
    fs::create_directories(rec / "sub.ddc");  // a folder is no recording
    // Keywords and most values count in any letter case, but the path and the title keep theirs.
    // Underscores in the title and the suffix become blanks, because a word on the command line
    // has none. An unknown keyword and the empty piece after the last comma are passed over
    // without a refusal.
    Value c = read_task("-IMPORT=F10K,PATH=" + rec.string() + ",TITLE=Night_watch,file_suffix=a_b,"
                        "measurements_per_minute=0120,time_interval_ms=15000,calibration=KNOWN_1:1269000:1.0000021,"
                        "iq_channel_selection=AB,unknown=1,");
    ASSERT_FALSE(c.is_null());
    EXPECT_EQ(c["command"], "f10k");
    EXPECT_EQ(c["import_path"], rec.string());
    EXPECT_EQ(c["title"], "Night watch");
    EXPECT_EQ(c["file_suffix"], "a b");
    EXPECT_EQ(c["measurements_per_minute"], 120);
    EXPECT_EQ(c["time_interval_ms"], 15000);
    // The method name is brought to the spelling used in the configuration, whatever case was
    // typed.
    EXPECT_EQ(c["calibration_method"], "Known_1");
    EXPECT_EQ(c["calibration_reference1_hz"], 1269000);
    EXPECT_EQ(c["calibration_sdr_clock_deviation"], 1.0000021);
    EXPECT_EQ(c["iq_channel_selection"], "ab");
    EXPECT_EQ(c["qth_name"], "not set");
    EXPECT_EQ(c["advanced_settings"]["filenametime_mode"], "LOCAL");
    EXPECT_EQ(c["fft_resolution_hz"], 50);  // the method's defaults under it

    // Stored options count; keys the preferences never store come from the
    // defaults whatever a hand-edited file holds.
    std::filesystem::create_directories(preferences_file().parent_path());
    // Written by hand into the file and not through set_pref, so the file can hold keys that the
    // preferences do not store themselves, among them a resolution of 0 that must not reach an
    // import.
    write_text(preferences_file(), R"({"import": {"parameters": {"f10k": {"measurements_per_minute": 48,
        "fft_resolution_hz": 0, "dbw_width_multiplier": 1e9, "title": "x"}}}})");
    // Makes the next read load the file just written in place of the copy in memory.
    preferences::detail::drop_store();
    c = read_task("-import=f10k,path=" + rec.string());
    EXPECT_EQ(c["measurements_per_minute"], 48);
    EXPECT_EQ(c["fft_resolution_hz"], 50);
    EXPECT_EQ(c["dbw_width_multiplier"], 3);
    EXPECT_EQ(c["title"], "");
    // While the folder holds DDC files, the WAV files are left out. The file of another kind and
    // the folder named like a recording do not appear either.
    std::vector<std::string> files = c["import_file_list"];
    // The order of a folder listing is not fixed, so both sides are compared sorted.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(rec / "a.ddc").string(), (rec / "b.DDC").string()}));

    fs::remove(rec / "a.ddc");
    fs::remove(rec / "b.DDC");
    // With the DDC files gone, the WAV files are taken. The task names two paths, and the later
    // one counts, as the first does not even exist. The count 24 and the interval 2500 are the
    // lowest values used in a task that is accepted.
    c = read_task("-import=f9k,path=" + (dir / "x").string() + ",path=" + rec.string() +
                  ",measurements_per_minute=24,time_interval_ms=2500,calibration=manual:-499.5:1.5");
    ASSERT_FALSE(c.is_null());
    files = c["import_file_list"].get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(rec / "c.wav").string(), (rec / "d.WAV").string()}));
    // Without a word for the channel the configuration gets this marker in place of a, b or ab.
    EXPECT_EQ(c["iq_channel_selection"], "batch-processor-autodetect");
    EXPECT_EQ(c["calibration_manual_deviation_absolute"], -499.5);
    EXPECT_EQ(c["calibration_manual_deviation_linear"], 1.5);
    EXPECT_EQ(c["calibration_method"], "Manual");

    // A single named file of any kind.
    c = read_task("-import=f10k,path=" + (rec / "e.raw").string());
    // A file named directly is taken whatever its extension, unlike the same file in a folder
    // listing.
    EXPECT_EQ(c["import_file_list"], Value({(rec / "e.raw").string()}));

    // Stored parameters of the method lie over its defaults.
    Value stored = preferences::get_pref("import", "parameters");
    // Two stored options with different fates: the calibration method is taken over from the
    // preferences, the channel selection is not and stays on automatic detection unless the task
    // names one.
    stored["f10k"]["calibration_method"] = "Passive";
    stored["f10k"]["iq_channel_selection"] = "b";
    preferences::set_pref("import", "parameters", stored);
    c = read_task("-import=f10k,path=" + (rec / "e.raw").string());
    EXPECT_EQ(c["calibration_method"], "Passive");
    EXPECT_EQ(c["iq_channel_selection"], "batch-processor-autodetect");
    // A word of the task goes before the stored option, which is still Passive at this point.
    c = read_task("-import=f10k,calibration=off,path=" + (rec / "e.raw").string());
    EXPECT_EQ(c["calibration_method"], "OFF");

    // The receiving location is found by name in any letter case.
    fs::create_directories(dir / ".ostrela");
    // The list is read from the home folder. It has one complete entry and one that lacks its
    // identifier.
    write_text(dir / ".ostrela" / "qth.json",
               R"([{"uuid": "u-1", "name": "Hill Top", "locator": "JO62qm"}, {"name": "no uuid"}])");
    c = read_task("-import=f10k,qth=HILL top,path=" + (rec / "e.raw").string());
    // The configuration takes the spelling of the list, not the one typed in the task.
    EXPECT_EQ(c["qth_name"], "Hill Top");
    EXPECT_EQ(c["qth_locator"], "JO62qm");
    EXPECT_EQ(c["qth_uuid"], "u-1");
    c = read_task("-import=f10k,qth=elsewhere,path=" + (rec / "e.raw").string());
    // A name that is not in the list does not refuse the task, the location just stays unset.
    EXPECT_EQ(c["qth_name"], "not set");
}

TEST_F(Batch, ImportsARecordingAndLogsEveryStep)
{
    const fs::path rec = dir / "rec";
    const fs::path recording = write_recording(rec);
    // Left over from an earlier run, to show that a batch starts its log anew and does not append.
    write_text(log_path(), "an earlier run\n");
    const std::string task = "-import=f10k,path=" + rec.string() + ",time_interval_ms=2500,title=Test_run";
    // With a log file given, the runner has to keep standard output empty, even though two
    // documents are written.
    testing::internal::CaptureStdout();
    // The same recording is imported twice, once through its folder and once by its own name, and
    // has to give two documents.
    const auto log = run({task, "-import=f10k,path=" + recording.string() + ",time_interval_ms=2500,file_suffix=2"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, 0) << read_text(log_path());

    const std::string text = read_text(log_path());
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
    // Every line carries its UTC time stamp.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC: [^\n]*\n)+)"))) << text;
    const auto docs = documents(rec);
    ASSERT_EQ(docs.size(), 2u);
    // The start of the log is the same in each such run, so it is compared entry by entry. What
    // follows depends on the import's progress and is checked by single lines. The words of the
    // task are logged as typed, so the title still has its underscore here.
    std::vector<std::string> expected_start = {
        "Batch processing started.",
        "Number of available hardware threads: " + std::to_string(std::thread::hardware_concurrency()),
        "User configured thread limit: none",
        "  Command line task #1: " + task,
        "  Command line task #2: -import=f10k,path=" + recording.string() + ",time_interval_ms=2500,file_suffix=2",
        "Starting task #1",
        "  Preparing import...",
        "    path=" + rec.string(),
        "    time_interval_ms=2500",
        "    title=Test_run",
    };
    ASSERT_GE(log.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected_start.size())),
              expected_start);
    // Gives the index of the first line equal to the text, or the size of the log if there is
    // none.
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    EXPECT_LT(at("  Task completed."), at("Starting task #2"));
    EXPECT_LT(at("Starting task #2"), at("All tasks completed. Closing..."));
    EXPECT_EQ(log.back(), "Shutting down.");
    EXPECT_TRUE(text.ends_with("UTC: Shutting down.\n"));

    // The documents load.
    for (const auto& doc : docs) {
        EXPECT_TRUE(holds(log, "  Analysis file " + doc.string() + " generation successful.")) << doc;
        // Opens the document the way the application does, which shows that it is complete and not
        // merely present under the right name.
        const auto answer = data_loader::DataLoader().load_file(doc.string());
        ASSERT_TRUE(answer.success) << answer.message;
        EXPECT_EQ(answer.container->analysis_list, std::vector<std::string>{"analysis_10k"});
        EXPECT_EQ(answer.container->qth_name, "not set");
        EXPECT_TRUE(answer.container->file_list[0].accessible);
        EXPECT_FALSE(answer.container->analysis_10k.data->empty());
    }
}

TEST_F(Batch, CrashCancelAndEngineRefusal)
{
    Collector parent;
    {
        BatchProcessor p(parent, {});  // no task word: a crash entry
        // The pattern for driving a batch by hand: get_entry_func gives the first step, each call
        // runs one and returns the next, and the loop ends on the empty one.
        auto step = p.get_entry_func();
        while ((step = p.call(*step))) {
        }
        ASSERT_GE(parent.texts.size(), 5u);
        // A crash does not skip the orderly end: its entry comes second to last and the closing
        // entry still follows.
        const std::string& crash = parent.texts[parent.texts.size() - 2];
        EXPECT_NE(crash.find(" UTC: Crash in batch import\n"), std::string::npos) << crash;
        // A crash entry closes with a blank line, in addition to its own line end.
        EXPECT_TRUE(crash.ends_with("\n\n"));
        EXPECT_NE(crash.find("no task word left to start"), std::string::npos);
        EXPECT_EQ(entries(parent.texts.back())[0], "Shutting down.");
        EXPECT_TRUE(p.failed());
    }
    parent.texts.clear();
    {
        BatchProcessor p(parent, {"-import=f10k,path=/x"});
        // on_cancel may be called between any two steps and returns the step to go on with, which
        // replaces the one that was due.
        auto step = p.on_cancel();  // before the first step
        while ((step = p.call(*step))) {
        }
        // Exactly two entries: as no step ran before, the usual opening lines are missing as well,
        // and the path that does not exist is never looked at.
        ASSERT_EQ(parent.texts.size(), 2u);
        EXPECT_EQ(entries(parent.texts[0])[0], "Close on user request");
        EXPECT_EQ(entries(parent.texts[1])[0], "Shutting down.");
        // A cancelled batch counts as failed, which the runners report as status 1.
        EXPECT_TRUE(p.failed());
    }
    // The engine refuses a recording too short for the analysis.
    synth::Recording r;
    r.signal.sampling_rate_hz = 125000;
    // One second at this rate. The task itself is well formed, so the refusal comes from the
    // engine when the import starts and not from reading the words.
    r.signal.frames = 125000;
    const fs::path short_one = synth::write_recording(dir / "short", r);
    const auto log = run({"-import=f10k,path=" + short_one.string()});
    const std::string text = read_text(log_path());
    EXPECT_NE(text.find("UTC: Failed to start import: Error: File "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("UTC: Shutting down.\n"));
    EXPECT_EQ(status, 1);
}

TEST_F(Batch, CancelWhileImporting)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    Collector parent;
    BatchProcessor p(parent, {"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
    // The first step reads the task and starts the import, so the import is running when the call
    // returns.
    auto step = p.call(*p.get_entry_func());
    ASSERT_EQ(step, BatchProcessor::Step::on_poll_task);
    ASSERT_TRUE(p.import_generator->is_busy());
    // While an import runs, cancelling takes two steps: this one logs the answer and names the
    // next, and the import is stopped in that next step. A user interface can thus show the
    // message before the wait begins.
    step = p.on_cancel();
    EXPECT_EQ(step, BatchProcessor::Step::on_cancel2);
    EXPECT_EQ(entries(parent.texts.back())[0], "Aborting import, please wait");
    step = p.call(*step);
    EXPECT_EQ(step, BatchProcessor::Step::schedule_close);
    // Once on_cancel2 has returned, the import has ended, not just been asked to end.
    EXPECT_FALSE(p.import_generator->is_busy());
    // schedule_close is the last step and returns an empty one.
    EXPECT_FALSE(p.call(*step));
    EXPECT_TRUE(p.failed());
    EXPECT_TRUE(documents(rec).empty());
}

TEST(BatchLog, EntriesCarryTheUtcTime)
{
    std::optional<ScopedEnv> zone;
    // Tokyo is nine hours ahead of UTC, so an entry stamped with local time would fall far outside
    // the bounds measured below.
    zone.emplace("TZ", "Asia/Tokyo");
    // The C library keeps the zone it has read, so a change of TZ has to be made known to it, here
    // and again after the variable is restored.
    tzset();
    // Rounded down to whole seconds like the stamp in the entry. Otherwise an entry made in the
    // same second could seem older than this moment.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string entry = batch_processor::log_entry("x\ny");
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    zone.reset();
    tzset();
    // 19 characters of date and time, 6 of zone mark and separators, and 4 for the two letters
    // with their two line ends. A line end is thus added once, and the inner one stays without a
    // stamp of its own.
    ASSERT_EQ(entry.size(), 19u + 6u + 4u);
    EXPECT_TRUE(entry.ends_with(" UTC: x\ny\n"));
    const auto stamp = helpers::string_to_date(entry.substr(0, 19) + ".0");
    EXPECT_TRUE(stamp >= before && stamp <= after) << entry;
}

TEST(BatchProgress, OneLinePerPollUntilCaughtUp)
{
    Collector parent;
    BatchProcessor p(parent, {});
    // Hands out the lines logged since the last look and clears them, so each check below sees
    // just the new ones.
    const auto lines = [&] {
        std::vector<std::string> out;
        for (const auto& t : parent.texts)
            out.push_back(entries(t)[0]);
        parent.texts.clear();
        return out;
    };
    p.log_progress(0.0);
    EXPECT_EQ(lines(), std::vector<std::string>{"  0% completed"});
    // Four polls at 35 percent give three lines: each poll logs at most one step of ten, so they
    // log 10, 20 and 30, and the fourth has nothing to add.
    for (int poll = 0; poll < 4; ++poll)
        p.log_progress(0.35);
    EXPECT_EQ(lines(), (std::vector<std::string>{"  10% completed", "  20% completed", "  30% completed"}));
    p.log_progress(0.39);
    EXPECT_TRUE(lines().empty());
    // Reaching a step exactly is enough to log it, while 0.39 just before was not.
    p.log_progress(0.4);
    EXPECT_EQ(lines(), std::vector<std::string>{"  40% completed"});
    // After 40 percent, six steps remain, from 50 to 100. The other four of the ten polls must
    // stay silent, so 100 percent is not repeated.
    for (int poll = 0; poll < 10; ++poll)
        p.log_progress(1.0);
    const auto rest = lines();
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_EQ(rest.back(), "  100% completed");
}

TEST_F(Batch, ProgramWritesOnlyTheLogAndTheDocument)
{
    // A folder of a WAV and a DDC recording (extension in capitals): the DDC
    // recordings win.
    const fs::path rec = dir / "rec";
    write_recording(rec, "a.wav");
    synth::Recording ddc;
    ddc.format = synth::Format::Ddc;
    ddc.signal.sampling_rate_hz = 250000;
    ddc.signal.frames = 250000 * 26;
    ddc.signal.tones = {{0, 0.3}};
    fs::path ddc_path = synth::write_recording(rec, ddc);
    // Renamed to capitals, so the choice between the recordings has to work in any letter case.
    const fs::path upper = ddc_path.parent_path() / (ddc_path.stem().string() + ".DDC");
    fs::rename(ddc_path, upper);
    write_text(log_path(), "an earlier run");

    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    // Takes the developer marker out of the inherited environment, so the program behaves as it
    // does for a user.
    env.remove("OSTRELA_DEV");
    // Keeps the program away from the preferences of whoever runs the tests.
    env.insert("HOME", QString::fromStdString(dir.string()));
    program.setProcessEnvironment(env);
    // The log file and the recording's folder are given as relative paths, which count from here.
    program.setWorkingDirectory(QString::fromStdString(dir.string()));
    program.start(OSTRELA_BUILD_DIR "/ostrela", {"--nogui", "--logfile=batch.log",
                                                 QString::fromStdString("-import=f10k,path=rec,time_interval_ms=2500")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "");
    EXPECT_EQ(program.readAllStandardError().toStdString(), "");
    EXPECT_EQ(program.exitCode(), 0) << read_text(log_path());
    const std::string text = read_text(log_path());
    EXPECT_NE(text.find(" UTC: Batch processing started.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
    const auto docs = documents(rec);
    ASSERT_EQ(docs.size(), 1u);
    const auto answer = data_loader::DataLoader().load_file(docs[0].string());
    ASSERT_TRUE(answer.success) << answer.message;
    ASSERT_EQ(answer.container->file_list.size(), 2u);
    // The document names the recording by its real file name, capitals included.
    EXPECT_EQ(answer.container->file_list[0].name, upper.filename().string());
    EXPECT_EQ(answer.container->file_list[0].path, upper.string());
}

namespace {
// Finds the window by the end of its title, as run() creates it itself and does not hand it out.
// Returns null if there is none on the screen.
QWidget* batch_window()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().endsWith(" - Batch Processor"))
            return top;
    return nullptr;
}
} // namespace

TEST_F(Batch, WindowClosesItselfThirtySecondsAfterTheBatch)
{
    // Time in the batch window moves only when the test advances it, so the thirty seconds pass at
    // once and each step happens at a known point.
    ManualClock clock;
    write_text(log_path(), "old");
    bool checked = false;
    // run() blocks in its event loop until the window is gone, so the checks have to be queued
    // before it and run from within. A fatal assertion leaves just this function, which is why
    // checked is set on its last line and tested after run().
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), "Ostrela " + version::program_version + " - Batch Processor");
        auto* view = window->findChild<QPlainTextEdit*>();
        EXPECT_TRUE(view->isReadOnly());
        EXPECT_EQ(window->findChild<QPushButton*>()->text(), "Cancel");
        clock.advance(0.1);  // the start step: the task is refused
        clock.advance(0.1);  // the close step
        EXPECT_TRUE(view->toPlainText().endsWith("Shutting down.\n"));
        clock.advance(0.1);  // the end is handled
        const std::string text = read_text(log_path());
        // The notice of the wait is no log entry: it has neither time stamp nor line end, and it
        // stands in the file as well as in the view.
        EXPECT_TRUE(text.ends_with("UTC: Shutting down.\nShutting down in 30 seconds.")) << text;
        EXPECT_EQ(text.find("old"), std::string::npos);
        EXPECT_TRUE(view->toPlainText().endsWith("Shutting down in 30 seconds."));
        window->findChild<QPushButton*>()->click();  // during the wait: view only
        EXPECT_EQ(read_text(log_path()), text);
        // 29.9 and then 0.1 seconds enclose the moment of closing, so the window may go neither
        // early nor late.
        clock.advance(29.9);
        EXPECT_TRUE(window->isVisible());
        clock.advance(0.1);
        EXPECT_FALSE(window->isVisible());
        checked = true;
    });
    EXPECT_EQ(batch_processor_gui::run({"-import=x"}, log_path().string()), 1);
    EXPECT_TRUE(checked);
}

TEST_F(Batch, WindowCancelBeforeTheFirstStep)
{
    ManualClock clock;
    bool checked = false;
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        // Nothing has advanced the clock yet, so the click arrives before the first step of the
        // batch.
        window->findChild<QPushButton*>()->click();
        clock.advance(0.1);
        clock.advance(0.1);
        const auto log = entries(window->findChild<QPlainTextEdit*>()->toPlainText().toStdString());
        // The list is complete: the batch was cancelled before its opening lines, and the task's
        // path is not mentioned.
        EXPECT_EQ(log, (std::vector<std::string>{"Close on user request", "Shutting down.",
                                                 "Shutting down in 30 seconds."}));
        clock.advance(30);
        checked = true;
    });
    EXPECT_EQ(batch_processor_gui::run({"-import=f10k,path=/x"}, std::nullopt), 1);
    EXPECT_TRUE(checked);
}

TEST_F(Batch, ClosingTheWindowCancelsTheRunningTask)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    ManualClock clock;
    bool checked = false;
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        clock.advance(0.1);  // the start step starts the import
        // Closing the window acts as Cancel and not as a way past it: the running import is
        // stopped and the closing entry logged before close() returns, without a further advance
        // of the clock.
        window->close();
        const auto log = entries(read_text(log_path()));
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "Aborting import, please wait");
        EXPECT_EQ(log.back(), "Shutting down.");
        checked = true;
    });
    EXPECT_EQ(batch_processor_gui::run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"},
                                       log_path().string()),
              1);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(documents(rec).empty());
}

namespace {
// Runs the processor's steps from `step` until the batch ends (at most `limit` steps).
void run_steps(BatchProcessor& p, std::optional<BatchProcessor::Step> step, int limit = 3000)
{
    // The default of 3000 rounds with 20 ms of sleep each allows for about a minute, so an import
    // that hangs fails the test and does not block it for good.
    for (int i = 0; step && i < limit; ++i) {
        step = p.call(*step);
        // Leaves the import's worker processes time to get on between two polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Being in a helper, this fatal assertion leaves the helper and not the test that called it.
    ASSERT_FALSE(step) << "the batch did not end";
}
} // namespace

TEST_F(Batch, EngineErrorOfSeveralLinesIsOneEntry)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    Collector parent;
    BatchProcessor p(parent, {"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500",
                              "-import=f10k,path=" + rec.string()});
    // The worker of the first job dies before it is given any: the import
    // takes its hold on sleep (the hold's hook) between starting its workers
    // and handing out their jobs.
    pid_t killed = 0;
    osapi_hibernation_inhibit::detail::set_execution_state_hook([&](bool take) {
        if (take && killed == 0 && p.import_generator && !p.import_generator->_processing_blocks.empty()) {
            killed = p.import_generator->_processing_blocks[0].pid();
            ::kill(killed, SIGKILL);
        }
    });
    auto step = p.call(*p.get_entry_func());
    // The hook refers to local variables of this test, so it is taken out as soon as the step that
    // needed it is over.
    osapi_hibernation_inhibit::detail::set_execution_state_hook({});
    ASSERT_EQ(step, BatchProcessor::Step::on_poll_task);
    // Without this check the test could pass on to wait for an error that nobody caused, if the
    // hook had not found a worker.
    ASSERT_GT(killed, 0);
    run_steps(p, step);

    ASSERT_GE(parent.texts.size(), 3u);
    // The batch closes with three entries in a fixed order: that it was aborted, the error itself,
    // and the shutdown.
    const std::string& error = parent.texts[parent.texts.size() - 2];
    EXPECT_EQ(entries(parent.texts[parent.texts.size() - 3])[0], "Aborted with error");
    // One entry: the first line alone carries the time stamp.
    const auto lines = entries(error);
    ASSERT_GE(lines.size(), 2u) << error;
    EXPECT_EQ(lines[0], "Crash in process _worker_func");
    EXPECT_TRUE(std::regex_search(error, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC: Crash in process)")));
    // The first zone mark starts at character 19 and is 6 long, so the search from 25 on finds any
    // second stamp within the entry.
    EXPECT_EQ(error.find(" UTC: ", 25), std::string::npos) << error;
    EXPECT_EQ(entries(parent.texts.back())[0], "Shutting down.");
    for (const auto& t : parent.texts)
        EXPECT_EQ(t.find("Starting task #2"), std::string::npos);
    EXPECT_TRUE(p.failed());
    EXPECT_TRUE(documents(rec).empty());
}

TEST_F(Batch, ErrorWhilePollingIsACrashEntry)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    Collector parent;
    BatchProcessor p(parent, {"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
    auto step = p.call(*p.get_entry_func());
    ASSERT_EQ(step, BatchProcessor::Step::on_poll_task);
    // the overview picture's export, which the poll that finishes the run
    // calls, throws
    import_generator::set_image_export([](const fs::path&, const std::string&, const std::string&,
                                          bool) -> std::pair<bool, std::string> {
        // The exception leaves the export, passes through the import's poll and must be caught by
        // the batch, which turns it into a crash entry and does not let it out of call().
        throw std::logic_error("the export failed");
    });
    run_steps(p, step);
    // The export function is set for the whole process, so the throwing one must not stay in place
    // for later tests.
    import_generator::set_image_export(nullptr);

    ASSERT_GE(parent.texts.size(), 2u);
    const std::string& crash = parent.texts[parent.texts.size() - 2];
    EXPECT_NE(crash.find(" UTC: Crash in batch import\n"), std::string::npos) << crash;
    EXPECT_NE(crash.find("the export failed"), std::string::npos) << crash;
    EXPECT_TRUE(crash.ends_with("\n\n"));
    EXPECT_EQ(entries(parent.texts.back())[0], "Shutting down.");
    EXPECT_TRUE(p.failed());
    // The crash must not leave an import running behind the closed batch.
    EXPECT_FALSE(p.import_generator->is_busy());
}

// The document's write failing (its reservation, the temporary it is
// written into, went) ends the task with the writer's one line, the
// document named with the reason: no crash entry, nothing left.
TEST_F(Batch, AFailedWriteOfTheDocumentIsOneLineAndNoCrash)
{
    const fs::path rec = dir / "rec";
    const fs::path recording = write_recording(rec);
    Collector parent;
    BatchProcessor p(parent, {"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
    auto step = p.call(*p.get_entry_func());
    ASSERT_EQ(step, BatchProcessor::Step::on_poll_task);
    // Takes away the temporary file that holds the place of the document while the import is
    // running. The import notices this when it comes to write.
    for (const auto& entry : fs::directory_iterator(rec))
        if (temporary_files::is_temporary_name(entry.path().filename().string()))
            fs::remove(entry.path());
    run_steps(p, step);

    ASSERT_GE(parent.texts.size(), 3u);
    EXPECT_EQ(entries(parent.texts[parent.texts.size() - 3]), std::vector<std::string>{"Aborted with error"});
    // The error stands between the notice that the batch was aborted and the closing entry. As one
    // line it gives exactly one element here.
    const auto told = entries(parent.texts[parent.texts.size() - 2]);
    ASSERT_EQ(told.size(), 1u) << parent.texts[parent.texts.size() - 2];
    // The expression leaves open which action failed, but asks for the document's own path and the
    // system's reason, and not for the name of the temporary file.
    EXPECT_TRUE(std::regex_match(told[0], std::regex("Error: cannot \\w+ " + rec.string() +
                                                     "/[^/]+_f10k\\.orl: No such file or directory")))
        << told[0];
    for (const auto& t : parent.texts)
        EXPECT_EQ(t.find("Crash"), std::string::npos) << t;
    EXPECT_TRUE(p.failed());
    EXPECT_FALSE(p.import_generator->is_busy());
    // Counts the entries of the folder, hidden ones included, so a forgotten temporary file would
    // show as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(rec), fs::directory_iterator()), 1) << "only the recording";
}

// A full disk and a read-only one where the document goes (a file system of
// the test's own over the recording's folder, in a child of its own mount
// namespace): the batch tells why in one line, never a crash entry, and
// leaves nothing beside the recording.
TEST_F(Batch, AFullOrReadOnlyDiskIsToldInOneLineAndLeavesNothing)
{
    // The test runs twice in different roles. If this variable is set, it is the child with a
    // small file system of its own and does the real checks. Otherwise it is the parent, which
    // starts that child once for each kind of disk.
    if (const char* into = std::getenv("OSTRELA_TEST_BATCH_INTO")) {
        const fs::path rec(into);
        // The recording has to be in place before the next step takes away the room or the right
        // to write.
        write_recording(rec);
        const bool read_only = std::string_view(std::getenv("OSTRELA_TEST_BATCH_DISK")) == "ro";
        make_read_only_or_full(rec.string(), read_only);
        // A fatal assertion inside the helper returns from the helper alone, so the test has to
        // ask for it and stop here itself.
        if (HasFatalFailure())
            return;
        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(rec))
            before.insert(e.path().filename().string());
        const auto log = run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
        EXPECT_EQ(status, 1);
        const std::string text = read_text(log_path());
        EXPECT_EQ(text.find("Crash"), std::string::npos) << text;
        // The two disks fail at different times. A read-only one is noticed before the import
        // begins, so the start is refused. A full one still lets the import start and stops it
        // when the document is written.
        if (read_only) {
            EXPECT_TRUE(holds(log, "Failed to start import: Error: No write access to " + rec.string())) << text;
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                return std::regex_match(line, std::regex("cannot create a temporary file for " + rec.string() +
                                                         "/[^/]+_f10k\\.orl: Read-only file system"));
            })) << text;
        } else {
            EXPECT_TRUE(holds(log, "Aborted with error")) << text;
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                return std::regex_match(line, std::regex("Error: cannot write " + rec.string() +
                                                         "/[^/]+_f10k\\.orl: No space left on device"));
            })) << text;
        }
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(rec))
            after.insert(e.path().filename().string());
        // Equal listings show two things at once: nothing was added, and the recording was not
        // touched by the clean-up.
        EXPECT_EQ(after, before);
        return;
    }
    for (const char* disk : {"full", "ro"}) {
        const fs::path rec = dir / disk;
        fs::create_directories(rec);
        // The size has to be enough for the recording, as the child writes it onto this file
        // system before filling the rest.
        const auto launcher = tmpfs_launcher(rec.string(), "size=32m");
        // Mounting needs rights that an ordinary user lacks. The test is then skipped and not
        // failed.
        if (!launcher)
            GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
        // Runs this very test again in a child process, with the two variables that select its
        // role and the launcher that mounts the file system first.
        const ChildResult child = run_test_in_child(
            current_test_name(),
            {QString::fromStdString("OSTRELA_TEST_BATCH_INTO=" + rec.string()), QString("OSTRELA_TEST_BATCH_DISK=") + disk},
            {}, *launcher);
        EXPECT_EQ(child.exit_code, 0) << disk << "\n" << child.out;
    }
}

TEST_F(Batch, CancelBetweenTwoTasks)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    Collector parent;
    const std::string task = "-import=f10k,path=" + rec.string() + ",time_interval_ms=2500";
    BatchProcessor p(parent, {task, task + ",file_suffix=2"});
    auto step = p.call(*p.get_entry_func());
    // Stops as soon as a step other than polling is due, which leaves the batch exactly between
    // its two tasks. The limit of 3000 rounds keeps a hanging import from blocking the test.
    for (int i = 0; step == BatchProcessor::Step::on_poll_task && i < 3000; ++i) {
        step = p.call(*step);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(step, BatchProcessor::Step::on_next_task);
    EXPECT_EQ(entries(parent.texts.back())[0], "  Task completed.");
    parent.texts.clear();
    // No import is running now, so the cancel answers as it does before the first step, without
    // the notice of an abort.
    run_steps(p, p.on_cancel());
    ASSERT_EQ(parent.texts.size(), 2u);
    EXPECT_EQ(entries(parent.texts[0])[0], "Close on user request");
    EXPECT_EQ(entries(parent.texts[1])[0], "Shutting down.");
    EXPECT_EQ(documents(rec).size(), 1u);  // the first task's document stays
    // One task was completed, but the batch as a whole did not get to its end and so counts as
    // failed.
    EXPECT_TRUE(p.failed());
}

TEST_F(Batch, WindowCancelWhileImportingAndWithoutLogFile)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    // Lists the test's folder with its subfolders and sorted, so that two listings can be
    // compared. The preferences' home is left out, as its content may change without any import.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (!e.path().string().starts_with((dir / ".ostrela").string()))  // the preferences' home
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    ManualClock clock;
    bool checked = false;
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        auto* view = window->findChild<QPlainTextEdit*>();
        auto* button = window->findChild<QPushButton*>();
        clock.advance(0.1);  // the start step starts the import
        button->click();
        button->click();     // asked again: the answer is logged again
        clock.advance(0.1);  // the import is cancelled
        clock.advance(0.1);  // the close step
        clock.advance(0.1);  // the end is handled
        const auto log = entries(view->toPlainText().toStdString());
        ASSERT_GE(log.size(), 5u);
        // The log is checked from its end, since how many lines come before depends on how far the
        // start got.
        EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
                  (std::vector<std::string>{"Aborting import, please wait", "Aborting import, please wait",
                                            "Shutting down.", "Shutting down in 30 seconds."}));
        clock.advance(29.9);
        EXPECT_TRUE(window->isVisible());
        clock.advance(0.1);
        EXPECT_FALSE(window->isVisible());
        checked = true;
    });
    EXPECT_EQ(batch_processor_gui::run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"}, std::nullopt),
              1);
    EXPECT_TRUE(checked);
    EXPECT_EQ(listing(), before);  // no log file, no document
}

// Without a log file the log goes to standard error and the document's path
// to standard output; nothing else is written.
TEST_F(Batch, ConsoleWithoutLogFileLogsToStandardErrorAndNamesTheDocument)
{
    const fs::path rec = dir / "rec";
    const fs::path recording = write_recording(rec);
    batch_processor::BatchProcessorConsole console(0.0);
    // Both streams are captured at the same time, so a line that went to the wrong one is noticed
    // in either.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(console.run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"}, std::nullopt), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<fs::path> written;
    // Gathers any file that was not there before, at any depth, so a stray log file would be found
    // along with the document.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path() != recording && !e.path().string().starts_with((dir / ".ostrela").string()))
            written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extension(), ".orl");
    // Standard output holds the path and one line end, nothing else, so a script can use it as it
    // is while the log goes to the other stream.
    EXPECT_EQ(out, written[0].string() + "\n");
    const auto lines = entries(err);
    ASSERT_FALSE(lines.empty()) << err;
    EXPECT_EQ(lines.front(), "Batch processing started.");
    EXPECT_TRUE(holds(lines, "  Analysis file " + written[0].string() + " generation successful."));
    EXPECT_EQ(lines.back(), "Shutting down.");
}

// The log window without a log file: the log also on standard error, the
// path of a written document on standard output; with a log file neither.
TEST_F(Batch, WindowWithoutLogFileSpeaksOnTheConsole)
{
    ManualClock clock;
    bool checked = false;
    std::string out;
    QTimer::singleShot(20, [&] {
        // Needs the real type and not just the widget, because document_written is called directly
        // below: the refused task never gets to write a document.
        auto* window = dynamic_cast<batch_processor_gui::BatchProcessorWidget*>(batch_window());
        ASSERT_NE(window, nullptr);
        clock.advance(0.1); // the task is refused
        clock.advance(0.1); // the close step
        clock.advance(0.1); // the end is handled
        // Captures standard output around this single call and ends before the clock goes on, so
        // the text belongs to the one call.
        testing::internal::CaptureStdout();
        window->document_written("/a/b.orl");
        out = testing::internal::GetCapturedStdout();
        clock.advance(30);
        checked = true;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(batch_processor_gui::run({"-import=x"}, std::nullopt), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(holds(entries(err), "illegal analysis import method: x")) << err;
    EXPECT_EQ(out, "/a/b.orl\n");

    // with a log file: only the file
    batch_processor_gui::BatchProcessorWidget with_file({"-import=x"}, log_path().string());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    with_file.log(batch_processor::log_entry("an entry"));
    with_file.document_written("/a/b.orl");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(read_text(log_path()).ends_with(" UTC: an entry\n"));

    // with a log file whose writes fail: one line on the console, and the
    // window alone shows the log from then on
    batch_processor_gui::BatchProcessorWidget full({"-import=x"}, "/dev/full");
    testing::internal::CaptureStderr();
    full.log(batch_processor::log_entry("first"));
    full.log(batch_processor::log_entry("second"));
    // Two entries were logged, but the message appears once, and neither entry itself goes to
    // standard error. The comparison is with the whole text for this reason.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrela: cannot write the log file /dev/full: No space left on device; the log is shown in the window "
              "only\n");
    const auto shown = entries(full.text_window->toPlainText().toStdString());
    EXPECT_TRUE(holds(shown, "first") && holds(shown, "second"));
}

namespace {

// The child processes of pid. The kernel lists a child under the thread that started it, so the
// lists of all threads are gathered. If the process is gone, the error code takes the failure and
// the result is empty.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> kids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t kid; in >> kid;)
            kids.push_back(kid);
    }
    return kids;
}

// Signal 0 is not delivered, it just asks whether the process exists. One that has ended but was
// not yet collected by its parent still counts as present.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The one-letter state of /proc/<pid>/stat ('T' when stopped).
char process_state(pid_t pid)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The name of the program stands in parentheses before the state and may itself contain blanks
    // or parentheses, so the search goes for the last closing one. The state letter follows after
    // one blank.
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// True while `sig` waits for a thread of `pid` to take it.
bool signal_pending(pid_t pid, int sig)
{
    // Reads the line of the given key as a hexadecimal mask in which signal n is bit n - 1:
    // SIGINT, number 2, shows as 2 and SIGTERM, number 15, as 4000. A file that cannot be read
    // counts as nothing pending.
    const auto holds = [sig](const fs::path& status, const std::string& key) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key))
                return ((std::stoull(line.substr(key.size()), nullptr, 16) >> (sig - 1)) & 1) != 0;
        return false;
    };
    const fs::path proc = "/proc/" + std::to_string(pid);
    // A signal sent to the process as a whole waits in this shared mask, one sent to a single
    // thread in the mask of that thread, so both have to be looked at.
    if (holds(proc / "status", "ShdPnd:"))
        return true;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec))
        if (holds(task.path() / "status", "SigPnd:"))
            return true;
    return false;
}

// A log file that is a FIFO the test reads, full from the start: its first
// writer waits until the test reads.
class HeldLog {
public:
    explicit HeldLog(const fs::path& path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The reading end has to be opened first: opening a FIFO for writing without waiting fails
        // while nobody reads it.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(writer, 0);
        const char byte = '#';
        // Writes byte by byte until the pipe takes no more, so not even the shortest entry finds
        // room. The bytes are counted, so take() can drop exactly these.
        while (::write(writer, &byte, 1) == 1)
            ++filled_;
        ::close(writer);
    }
    ~HeldLog() { ::close(fd_); }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

    // Reads what is there; the entries so far.
    const std::string& take()
    {
        char buffer[65536];
        // Ends when the pipe is empty or has no writer left, without waiting in either case, as
        // the reading end was opened that way.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            // The filling comes out first and is dropped, even if it is spread over several reads.
            // With 10 bytes of it left and 25 read, 10 are skipped and 15 appended, and later
            // reads are kept in full.
            const auto skip = static_cast<std::size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(filled_)));
            filled_ -= skip;
            text_.append(buffer + skip, static_cast<std::size_t>(n) - skip);
        }
        return text_;
    }

private:
    int fd_ = -1;
    // Filling bytes that are still to be read and dropped, zero once the real log has been
    // reached.
    std::size_t filled_ = 0;
    std::string text_;
};

// Counts the shared memory segments that carry the process number in their name. The dash after
// the number matters: without it, process 12 would also count the segments of process 123.
int segments_of(pid_t pid)
{
    int count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        count += e.path().filename().string().starts_with("ostrela-shm-" + std::to_string(pid) + "-");
    return count;
}

// The program as a user starts it (no developer marker), HOME in the test folder.
void start_program(QProcess& program, const fs::path& home, const QStringList& args)
{
    auto env = QProcessEnvironment::systemEnvironment();
    // Variables that would change the program's behaviour are taken out of the inherited
    // environment, and the home folder is set so that it reads the test's own preferences.
    env.remove("OSTRELA_DEV");
    env.remove("OSTRELADEBUG");
    env.insert("HOME", QString::fromStdString(home.string()));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(home.string()));
    program.start(OSTRELA_BUILD_DIR "/ostrela", args);
    // Waits until the process exists, so that its number can be used by the caller. The assertion
    // leaves this helper only, not the test.
    ASSERT_TRUE(program.waitForStarted(30000));
}

} // namespace

TEST_F(Batch, ProgramCancelsOnInterruptAndTerminationSignals)
{
    // an import of some seconds: MW carriers of 2 minutes at 250 kHz, one worker
    synth::Recording r;
    r.signal.sampling_rate_hz = 250000;
    r.signal.frames = 250000 * 120;
    r.signal.tones = {{0, 0.3}, {20000, 0.05}};
    r.signal.noise_rms = 0.001;
    const fs::path rec = dir / "long";
    const fs::path recording = synth::write_recording(rec, r);
    fs::create_directories(dir / ".ostrela");
    write_text(dir / ".ostrela" / "preferences.json", R"({"setup": {"max_threads": 1}})");
    // Asks up to 6000 times at intervals of 10 ms, so for about a minute, and once more at the
    // end. The result is false on a timeout, which the assertions around it turn into a failure.
    const auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };

    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The FIFO of the round before is still there, and creating one under an existing name
        // fails.
        fs::remove(log_path());
        // The signal comes as the import starts its worker, and nothing of
        // the import runs before the program has taken it: the program's
        // first entry waits on the full log until the server that forks the
        // workers is stopped, and the server goes on once the signal is taken.
        HeldLog log(log_path());
        QProcess program;
        start_program(program, dir, {"--nogui", "--logfile=batch.log", "-import=fmwc,path=long,time_interval_ms=2500"});
        const pid_t pid = static_cast<pid_t>(program.processId());
        // The one child at this point is the server that forks the workers. The program itself is
        // held at its first log entry by the full FIFO.
        ASSERT_TRUE(until([&] { return children_of(pid).size() == 1; }));
        const pid_t server = children_of(pid).at(0);
        ::kill(server, SIGSTOP);
        // The stop signal takes effect a moment after it is sent, so the test waits for the state
        // and does not assume it.
        ASSERT_TRUE(until([&] { return process_state(server) == 'T'; }));
        // The first take() empties the FIFO and so lets the program go on. The wait is for two
        // signs that the import is starting: its log entry and its shared memory.
        ASSERT_TRUE(until([&] { return log.take().find("  Preparing import...") != std::string::npos && segments_of(pid) > 0; }))
            << log.take();
        ::kill(pid, sig);
        // Going on earlier could let the import run before the signal has reached the program.
        ASSERT_TRUE(until([&] { return !signal_pending(pid, sig); }));
        ::kill(server, SIGCONT);
        // The log has to be read on while the program ends, as it could otherwise block on a full
        // FIFO. The wait of zero only lets QProcess take note of the end.
        ASSERT_TRUE(until([&] {
            log.take();
            program.waitForFinished(0);
            return program.state() == QProcess::NotRunning;
        }));
        // The program caught the signal and ended by itself. One killed by the signal would be
        // reported as a crash here.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const auto lines = entries(log.take());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Aborting import, please wait") << log.take();
        EXPECT_EQ(lines.back(), "Shutting down.");
        // Nothing of the program may outlive it: neither the server process nor the shared memory
        // checked on the next line.
        EXPECT_TRUE(process_gone(server)) << server;
        EXPECT_EQ(segments_of(pid), 0);
        // no document, no reservation: only the recording
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(rec))
            left.push_back(e.path());
        EXPECT_EQ(left, std::vector<fs::path>{recording});
    }
}

// A log file that cannot be opened, or whose writes fail (a full disk):
// told once on the console's standard error, and the log goes on there
// from the entry that failed; the exit status is the batch's own.
TEST_F(Batch, ProgramSaysWhyTheLogCannotBeWrittenAndGoesOn)
{
    const fs::path rec = dir / "rec";
    write_recording(rec);
    // The log path as given on the command line, the task, the system's or the program's reason
    // and the exit status expected. The first two cases import with success and give 0 even though
    // the log cannot be written as asked.
    struct Case {
        std::string log;
        std::string task;
        std::string reason;
        int status;
    } cases[] = {
        {"missing/batch.log", "-import=f10k,path=rec,time_interval_ms=2500", "No such file or directory", 0},
        {"/dev/full", "-import=f10k,path=rec,time_interval_ms=2500", "No space left on device", 0},
        {"/dev/full", "-import=task", "No space left on device", 1},
        // never waited on
        {"unread.fifo", "-import=task", "it is a FIFO that nobody reads", 1},
    };
    // Nobody opens this FIFO for reading, so a program that simply opened it for writing would
    // wait without end.
    ASSERT_EQ(::mkfifo((dir / "unread.fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + " " + c.task);
        // Removes the document of the case before, so the count at the end of the loop belongs to
        // this case.
        for (const auto& doc : documents(rec))
            fs::remove(doc);
        QProcess program;
        start_program(program, dir,
                      {"--nogui", QString::fromStdString("--logfile=" + c.log), QString::fromStdString(c.task)});
        ASSERT_TRUE(program.waitForFinished(60000));
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), c.status) << err;
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), "");
        const std::string told = "ostrela: cannot write the log file " + c.log + ": " + c.reason +
                                 "; the log goes to standard error instead\n";
        EXPECT_TRUE(err.starts_with(told)) << err;
        // The search starts behind the first message, as the message may appear only once, however
        // many entries follow.
        EXPECT_EQ(err.find("ostrela: cannot write", told.size()), std::string::npos) << err;
        // the log itself follows there, entry by entry, the first included
        const auto lines = entries(err.substr(told.size()));
        // The entry whose write failed is the first one with the full device. It must not be lost
        // when the log changes over to standard error.
        EXPECT_EQ(lines.front(), "Batch processing started.");
        EXPECT_EQ(holds(lines, "  Task completed."), c.status == 0);
        EXPECT_EQ(lines.back(), "Shutting down.");
        EXPECT_EQ(documents(rec).size(), c.status == 0 ? 1u : 0u);
    }
}

// A FIFO with a reader takes the log as a file does, entry by entry.
TEST_F(Batch, ALogFifoWithAReaderTakesTheLog)
{
    const fs::path fifo = dir / "log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the program starts, so that it finds a reader, and without waiting, as there
    // is no writer yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    QProcess program;
    start_program(program, dir, {"--nogui", "--logfile=log.fifo", "-import=task"});
    // The log of a refused task is short enough for the pipe to hold, so it can be read after the
    // program has ended.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAllStandardError().toStdString(), "");
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    const auto lines = entries(log);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_EQ(lines.front(), "Batch processing started.");
    EXPECT_EQ(lines.back(), "Shutting down.");
}

// A recording whose name is near the longest file name (255 bytes) imports
// under a document name cut to fit with its overview page; nothing hidden is
// left beside it.
TEST_F(Batch, ARecordingWithALongNameImportsUnderAShortenedName)
{
    std::string euros;  // three bytes a character
    // 83 characters of 3 bytes make 249 bytes, 253 with the extension. This name is long in bytes
    // but not in characters, and the limit of the file system counts bytes.
    for (int i = 0; i < 83; ++i)
        euros += "\u20ac";
    // With the extension, the names have 230, 240, 255 and 253 bytes. The document's ending and
    // that of its overview page are longer than the four bytes of the recording's, so names near
    // 255 have to be cut.
    for (const std::string& stem : {std::string(226, 'n'), std::string(236, 'n'), std::string(251, 'n'), euros}) {
        SCOPED_TRACE(std::to_string(stem.size() + 4) + " bytes");
        const fs::path rec = dir / "rec";
        // Each round starts with an empty folder, as the complete listing is compared at its end.
        fs::remove_all(rec);
        const fs::path recording = write_recording(rec, stem + ".wav");
        QProcess program;
        start_program(program, dir, {"--nogui", "--logfile=batch.log", "-import=f10k,path=rec,time_interval_ms=2500"});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 0) << read_text(log_path());
        const auto docs = documents(rec);
        ASSERT_EQ(docs.size(), 1u) << read_text(log_path());
        const std::string document = docs[0].filename().string();
        EXPECT_LE(document.size(), import_generator::DOCUMENT_NAME_MAX);
        EXPECT_TRUE(document.ends_with("_f10k.orl")) << document;
        // The ending _f10k.orl has 9 characters. What stands before it must be the beginning of
        // the recording's name, so the name is cut at its end and not replaced.
        EXPECT_TRUE(stem.starts_with(document.substr(0, document.size() - 9))) << document;
        // The page takes its name from the shortened document and not from the recording, so the
        // two stay together.
        const std::string page = docs[0].stem().string() + "_analysis_10k.png";
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(rec))
            left.insert(e.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{recording.filename().string(), document, page}));
    }
}

TEST_F(Batch, FolderImportLogsEveryFileItLeavesOut)
{
    const fs::path rec = dir / "rec";
    const fs::path recording = write_recording(rec);
    // Two kinds of unusable files with different reasons in the log: one without content, and one
    // that has content but no recording in it.
    write_text(rec / "empty.wav", "");
    write_text(rec / "garbage.wav", std::string(3000, 'x'));
    run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
    const auto lines = entries(read_text(log_path()));
    // Files left out do not make the batch fail as long as one recording could be imported.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(holds(lines, "  Skipped " + (rec / "empty.wav").string() + ": the file is empty"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("  Skipped " + (rec / "garbage.wav").string() + ": not a readable recording (");
    }));
    EXPECT_EQ(documents(rec).size(), 1u);

    // nothing readable left: the refusal names a file and why
    fs::remove(recording);
    // The documents go too, so the folder holds just the two unusable files for the second run.
    for (const auto& doc : documents(rec))
        fs::remove(doc);
    run({"-import=f10k,path=" + rec.string() + ",time_interval_ms=2500"});
    EXPECT_EQ(status, 1);
    const std::string log = read_text(log_path());
    // The refusal is an entry of several lines. The check stops after the folder's name, because
    // either of the two files may be the one that is named.
    EXPECT_NE(log.find(" UTC: Failed to start import: Error: No recording could be imported.\n" + rec.string() + "/"),
              std::string::npos)
        << log;
    // Two files were unusable, one of them is named with its reason, and the other one is counted
    // here.
    EXPECT_NE(log.find("\n(1 more left out)\n"), std::string::npos) << log;
}

// A recording no import takes for its rate: its skip line, then the
// refusal that nothing could be imported and why; on the command line on
// standard error with status 1, in the log window in its view.
TEST_F(Batch, ARecordingRefusedForItsRateIsNamedWithTheReason)
{
    synth::Recording r;
    r.format = synth::Format::AuxiXml;
    // 300 MHz lies above the upper limit of 256 MHz named in the message. The file is otherwise a
    // proper recording, so the rate is what it is refused for.
    r.signal.sampling_rate_hz = 300000000;
    r.signal.frames = 1000;
    const fs::path recording = synth::write_recording(dir / "rate", r);
    const std::string task = "-import=f10k,path=" + (dir / "rate").string();
    // The same text is expected twice: behind the word Skipped and again on a line of its own
    // within the refusal.
    const std::string why = recording.string() +
                            ": not a readable recording (sampling rate 300000000 Hz lies outside 1 Hz to "
                            "256000000 Hz)";
    // Used for the program and for the window, so both must end their log alike. Everything after
    // the skip line has to match, so an additional entry would fail the check as well.
    const auto check = [&](const std::vector<std::string>& lines) {
        const auto skipped = std::find(lines.begin(), lines.end(), "  Skipped " + why);
        ASSERT_NE(skipped, lines.end());
        const std::vector<std::string> closing(skipped + 1, lines.end());
        EXPECT_EQ(closing, (std::vector<std::string>{"Failed to start import: Error: No recording could be imported.",
                                                     why, "Shutting down."}));
    };

    QProcess program;
    start_program(program, dir, {"--nogui", QString::fromStdString(task)});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "");
    check(entries(program.readAllStandardError().toStdString()));

    ManualClock clock;
    bool checked = false;
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        clock.advance(0.1);  // the start step: the import is refused
        clock.advance(0.1);  // the close step
        // Read before the clock moves on, as the view would otherwise also show the notice of the
        // thirty seconds and the comparison would fail.
        check(entries(window->findChild<QPlainTextEdit*>()->toPlainText().toStdString()));
        // Covers in one go the step that handles the end and the thirty seconds of waiting after
        // it.
        clock.advance(30.1);
        checked = true;
    });
    // Without a log file the window also logs to standard error. It is captured to keep it out of
    // the test's own output, and the text is dropped, as the view has been checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(batch_processor_gui::run({task}, std::nullopt), 1);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(checked);
}
