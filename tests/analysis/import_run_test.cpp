// Whole import runs with worker processes on synthetic recordings: refusals,
// the document, cancel, worker crashes, and the worker's request handling.
#include "analysis/data_loader.h"
#include "analysis/document_lock.h"
#include "analysis/import_generator_mp.h"
#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/perf.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"
#include "base/user_text.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "base/perf.h"
#include "import_test_util.h"
#include "parked_writer.h"
#include "test_deadline.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

using namespace import_generator;
using Record = json_value::Json;
using namespace std::chrono;

const UtcTime t0{seconds{1710525600}};  // 2024-03-15 18:00:00 UTC

PollResult run_to_end(Generator& g)
{
    for (int i = 0; i < 6000; ++i) {
        PollResult r = g.poll_result();
        if (r.state != "WAIT")
            return r;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return {"TIMEOUT", 0, "", ""};
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The temporaries beside `document`: a run's reservation of its name.
std::vector<std::string> reservations_of(const std::filesystem::path& document)
{
    std::vector<std::string> names;
    for (const auto& name : names_in_folder(document.parent_path()))
        if (temporary_files::is_temporary_name(name, document.filename().string()))
            names.push_back(name);
    return names;
}

class RunTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        preferences::set_pref("setup", "max_threads", 2);  // keep parallel test runs light
    }

    // A 30 s one-channel recording named `name` and the parameters of its
    // f10k run with 2.5 s lines.
    std::pair<std::filesystem::path, Record> short_run(const std::string& name)
    {
        const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, name);
        Record p = parameters("f10k", {path});
        p["iq_channel_selection"] = "a";
        p["time_interval_ms"] = 2500;
        return {path, std::move(p)};
    }
};

TEST_F(RunTest, RefusalTexts)
{
    const auto check = [&](Record p, const std::string& want) {
        Generator g(std::move(p));
        const auto [ok, message] = g.start();
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, want);
        EXPECT_TRUE(g._processing_blocks.empty());
    };
    std::ofstream(dir / "junk.raw") << "no";
    std::ofstream(dir / "empty.wav");
    // nothing to import, the first file left out and why, and how many more
    check(parameters("f10k", {dir / "junk.raw"}),
          "Error: No recording could be imported.\n" + (dir / "junk.raw").string() +
              ": not a recording of a known kind, or its header is not complete");
    check(parameters("f10k", {dir / "empty.wav", dir / "junk.raw"}),
          "Error: No recording could be imported.\n" + (dir / "empty.wav").string() +
              ": the file is empty\n(1 more left out)");
    check(parameters("f10k", {}), "Error: Unexpected error when scanning recordings.");

    const auto a = write(20.0, 48000, 1, {}, 0.0, t0, 1000000, "a");
    const auto b = write(20.0, 24000, 1, {}, 0.0, t0 + seconds(20), 1000000, "a");
    check(parameters("f10k", {a, b}), "Error: Inconsistent file set (sampling rate mismatch)\n\nFile1: " +
                                          a.filename().string() + " = 48000Hz\nFile2: " + b.filename().string() +
                                          " = 24000Hz");
    check(parameters("f10k", {a}), "Error: Dual-channel analysis not supported for single_channel files");

    Record p = parameters("f10k", {a});
    p["iq_channel_selection"] = "a";
    check(p, "Error: File " + a.filename().string() +
                 " (length=20.0s) is too short for analysis.\nMinimum is 10 * 'video resolution' (currently 10 * "
                 "7.5s = 75.0s).");
    const auto c = write(30.0, 48000, 1, {}, 0.0, t0 + seconds(20), 1000000, "a");
    p = parameters("f10k", {a, c});
    p["iq_channel_selection"] = "b";
    check(p, "Error: File group\n  " + a.filename().string() + " (length=20.0s)\n  " + c.filename().string() +
                 " (length=30.0s)\n  with total length 50.0 is too short for analysis.\nMinimum is 10 * 'video "
                 "resolution' (currently 10 * 7.5s = 75.0s).");

    const auto far = write(30.0, 48000, 1, {}, 0.0, t0, 5000000, "far");
    p = parameters("f10k", {far});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    check(p, "Error: Medium Wave not in frequency range of recording (4.976-5.024 MHz)");

    // a document path that cannot be created; nothing is left behind
    p = parameters("f10k", {c});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    p["orl_name"] = "missing/folder/x";
    check(p, "Error: No write access to " + c.parent_path().string() + "\ncannot create a temporary file for " +
                 (c.parent_path() / "missing/folder/x.orl").string() + ": No such file or directory\nImport path: " +
                 c.parent_path().string());

    // refused after the write test: the placeholder goes again
    const auto d = write(26.0, 48000, 1, {}, 0.0, t0, 1000000, "d");
    p = parameters("f10k", {d});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    p["calibration_method"] = "Known_1";
    check(p, "Reference frequency #1 is outside of the frequency range of the recording");
    for (const auto& e : std::filesystem::directory_iterator(dir / "d"))
        EXPECT_NE(e.path().extension(), ".orl");
}

TEST_F(RunTest, TenKilohertzDocumentOnTheLineGrid)
{
    // 80 s at 24 kHz: one channel of each raster, 1000 kHz carries a tone
    const auto path = write(80.0, 24000, 1, {{0.0, 0.5, 0.0, -1}}, 0.001, t0, 1000000, "r");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    Generator g(p);
    g.frames_per_worker = 1;  // two workers for this little work, so their answers are put in order
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    EXPECT_TRUE(g.is_busy());
    EXPECT_EQ(g.threads_used, 2);
    // the name is reserved beside it; nothing stands at the name itself
    const auto orl = *g._data_file_path;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(orl)));
    EXPECT_EQ(reservations_of(orl).size(), 1u);
    EXPECT_EQ(atomic_file::writers_of(orl), 1);
    const PollResult r = run_to_end(g);
    ASSERT_EQ(r.state, "DONE") << r.text;
    EXPECT_EQ(r.text, orl.string());
    EXPECT_FALSE(g.is_busy());
    EXPECT_TRUE(g._processing_blocks.empty());
    EXPECT_TRUE(reservations_of(orl).empty());  // renamed to the document

    std::ifstream in(orl, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Record doc = json_writer::loads(text);
    EXPECT_EQ(dump_orl_json(doc), text);
    const Record& rows = doc["analysis_10k"]["data"];
    // lines from 18:00:07.5 every 7.5 s while the recording lasts
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto ms = 7500 * (i + 1);
        EXPECT_EQ(rows[i]["date"], fmt::format("2024-03-15 18:{:02d}:{:02d}.{:03d}000", ms / 60000, ms % 60000 / 1000,
                                               ms % 1000));
        // bin-centred tone: 20·log10(0.84·A·(N − 1)/N), N = 480 here
        EXPECT_NEAR(rows[i]["signal"][0].get<double>(), 20 * std::log10(0.84 * 0.5 * 479 / 480), 0.05);
    }
    EXPECT_EQ(doc["general"]["num_gaps"], 0);
    EXPECT_EQ(doc["averages"].size(), 9u);
    const auto report = perf::get_perf_string();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("Analysis f10k"), std::string::npos);
    EXPECT_NE(report->find("Number of generated analysis lines"), std::string::npos);
}

TEST_F(RunTest, WorkersForTheWorkThereIs)
{
    // without a limit a run of little work starts the workers its frames are worth, not one per processor
    preferences::set_pref("setup", "max_threads", 0);
    const auto [path, p] = short_run("few");
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    const auto jobs = static_cast<long long>(g._result_table.size());
    ASSERT_GE(jobs, 8);
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(g.system_cores, cores);
    // a dozen lines of 15 transforms of 960 frames: one worker's share
    EXPECT_EQ(g.threads_used, 1);
    EXPECT_EQ(static_cast<long long>(g._processing_blocks.size()), g.threads_used);
    const PollResult r = run_to_end(g);
    ASSERT_EQ(r.state, "DONE") << r.text;
    const auto report = perf::get_perf_string();
    ASSERT_TRUE(report);
    // the report's line says how many were started
    const std::string item = "Number of cores/threads used:";
    const auto at = report->find(item);
    ASSERT_NE(at, std::string::npos) << *report;
    const auto end = report->find('\n', at);
    std::string value = report->substr(at + item.size(), end - at - item.size());
    value.erase(0, value.find_first_not_of(' '));
    EXPECT_EQ(value, std::to_string(g.threads_used));
}

TEST_F(RunTest, TwoChannelsNineKilohertzAndTwoBlocks)
{
    // two recordings 10 s apart: two file blocks, the second line of block 1 marked
    const auto a = write(30.0, 48000, 2, {{-1000.0, 0.3, 0.0, 1}}, 0.001, t0, 1000000, "ab");
    const auto b = write(30.0, 48000, 2, {{-1000.0, 0.3, 0.0, 1}}, 0.001, t0 + seconds(40), 1000000, "ab");
    Record p = parameters("f9k", {b, a});
    p["time_interval_ms"] = 2500;
    p["calibration_method"] = "Manual";
    p["calibration_manual_deviation_absolute"] = 2;
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    const PollResult r = run_to_end(g);
    ASSERT_EQ(r.state, "DONE") << r.text;
    const Record doc = json_writer::load_file(r.text);
    EXPECT_EQ(doc["general"]["num_gaps"], 1);
    EXPECT_EQ(doc["calibration"][0]["deviation_absolute"], 2.0);
    EXPECT_EQ(doc["file_list"][1]["time_gap_seconds"], 10.0);
    const Record& rows = doc["analysis_9k"]["data"];
    int marked = 0;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.contains("signal_b"));
        marked += row["new_block"].get<bool>();
        EXPECT_NEAR(row["signal_b"][1].get<double>(), 20 * std::log10(0.84 * 0.3 * 95 / 96), 0.05);
    }
    EXPECT_EQ(marked, 1);
    const auto report = perf::get_perf_string();
    EXPECT_NE(report->find("Analysis f9k - DUAL"), std::string::npos);

    // the store reads the document back: the recordings beside it, the same rows and dates
    const auto loaded = data_loader::DataLoader().load_file(r.text);
    ASSERT_TRUE(loaded.success) << loaded.message;
    const auto& c = *loaded.container;
    EXPECT_EQ(c.analysis_list, std::vector<std::string>{"analysis_9k"});
    EXPECT_EQ(c.num_gaps, 1);
    ASSERT_EQ(c.file_list.size(), 3u);
    EXPECT_EQ(c.file_list[0].date, t0);
    EXPECT_EQ(c.file_list[0].path, a.string());
    EXPECT_TRUE(c.file_list[0].accessible);
    EXPECT_EQ(c.file_list[1].path, b.string());
    EXPECT_EQ(c.date_end, t0 + seconds(70));
    ASSERT_EQ(c.calibration.data.size(), 1u);
    EXPECT_EQ(c.calibration.data[0].date, t0);
    EXPECT_EQ(c.calibration.data[0].deviation_absolute, 2.0);
    const auto& grid = c.analysis_9k;
    ASSERT_EQ(grid.data->size(), rows.size());
    EXPECT_EQ(grid.khz_first, doc["analysis_9k"]["khz_first"].get<double>());
    EXPECT_EQ(grid.khz_per_channel, 9);
    EXPECT_EQ(grid.num_channels, static_cast<int>(rows[0]["signal"].size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = (*grid.data)[i];
        EXPECT_EQ(helpers::date_to_string(row.date), rows[i]["date"]);
        EXPECT_EQ(row.new_block, rows[i]["new_block"]);
        EXPECT_EQ(row.signal, rows[i]["signal"].get<std::vector<float>>());
        EXPECT_EQ(*row.noise_b, rows[i]["noise_b"].get<std::vector<float>>());
    }
}

TEST_F(RunTest, CancelLeavesNoWorkerAndNoPlaceholder)
{
    const auto [path, p] = short_run("c");
    Generator g(p);
    g.frames_per_worker = 1;  // both workers of the limit, each of them ended
    ASSERT_TRUE(g.start().first);
    std::vector<pid_t> pids;
    for (const auto& block : g._processing_blocks)
        pids.push_back(block.pid());
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(reservations_of(*g._data_file_path).size(), 1u);
    g.cancel();
    EXPECT_FALSE(g.is_busy());
    EXPECT_EQ(g.poll_result().state, "QUITTING");
    for (pid_t pid : pids)
        EXPECT_TRUE(process_gone(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(*g._data_file_path));
    EXPECT_TRUE(reservations_of(*g._data_file_path).empty());
    g.cancel();  // a second cancel does nothing
}

TEST_F(RunTest, RunsAtOnceTakeDifferentNames)
{
    const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "two");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    Generator first(p), second(p), third(p);
    ASSERT_TRUE(first.start().first);
    ASSERT_TRUE(second.start().first);
    ASSERT_TRUE(third.start().first);
    const std::string stem = path.stem().string();
    EXPECT_EQ(first._data_file_path->filename(), stem + "_f10k.orl");
    EXPECT_EQ(second._data_file_path->filename(), stem + "_f10k_1.orl");
    EXPECT_EQ(third._data_file_path->filename(), stem + "_f10k_2.orl");
    // the second ends first; its document stands, the others' names stay reserved
    ASSERT_EQ(run_to_end(second).state, "DONE");
    third.cancel();
    ASSERT_EQ(run_to_end(first).state, "DONE");
    EXPECT_EQ(names_in_folder(dir / "two"),
              (std::vector<std::string>{path.filename().string(), stem + "_f10k.orl", stem + "_f10k_1.orl"}));
    EXPECT_EQ(json_writer::load_file(*first._data_file_path)["general"]["analysis_version"],
              json_writer::load_file(*second._data_file_path)["general"]["analysis_version"]);
}

TEST_F(RunTest, ReservationsOfKilledRunsGoAndLiveOnesArePassedOver)
{
    const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "stale");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    const std::filesystem::path folder = path.parent_path();
    const std::string stem = path.stem().string();
    const auto reserving = [](const std::filesystem::path& document) {
        return ParkedWriter([document] { new atomic_file::AtomicFile(document); });  // held until killed
    };
    // a killed run's reservation of the first name (nobody holds it), a
    // live run's of the next
    ParkedWriter killed(reserving(folder / (stem + "_f10k.orl"))), running(reserving(folder / (stem + "_f10k_1.orl")));
    ASSERT_TRUE(killed.ready() && running.ready());
    killed.kill();
    {
        Generator g(p);
        ASSERT_TRUE(g.start().first);
        EXPECT_EQ(g._data_file_path->filename(), stem + "_f10k.orl");
        EXPECT_EQ(reservations_of(*g._data_file_path).size(), 1u);  // its own alone
        // the folder is on the list each start sweeps
        EXPECT_EQ(swept_folders::listed(), std::vector<std::filesystem::path>{std::filesystem::canonical(folder)});
        Generator h(p);
        ASSERT_TRUE(h.start().first);
        EXPECT_EQ(h._data_file_path->filename(), stem + "_f10k_2.orl");  // _1 is held
        EXPECT_EQ(names_in_folder(folder).size(), 4u);
    }  // runs dropped while busy take their reservations away
    EXPECT_EQ(reservations_of(folder / (stem + "_f10k.orl")), std::vector<std::string>{});
    EXPECT_EQ(reservations_of(folder / (stem + "_f10k_2.orl")), std::vector<std::string>{});
    EXPECT_EQ(reservations_of(folder / (stem + "_f10k_1.orl")).size(), 1u);
    // what a start's sweep finds: the live run's reservation, kept; once it
    // is killed, nothing
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto swept = temporary_files::remove_stale_at(folder_fd);
    EXPECT_EQ(swept.removed, 0);
    EXPECT_EQ(swept.held, 1);
    running.kill();
    EXPECT_EQ(temporary_files::remove_stale_at(folder_fd).removed, 1);
    ::close(folder_fd);
    EXPECT_EQ(names_in_folder(folder), std::vector<std::string>{path.filename().string()});
}

// A document that another writer put at the run's generated name meanwhile
// stays: the run's document takes the next free name.
TEST_F(RunTest, ADocumentThatCameToTheNameMeanwhileStays)
{
    const auto [path, p] = short_run("came");
    Generator g(p);
    ASSERT_TRUE(g.start().first);
    const auto taken = *g._data_file_path;
    std::ofstream(taken) << "someone else's";
    const PollResult r = run_to_end(g);
    ASSERT_EQ(r.state, "DONE") << r.text;
    EXPECT_EQ(std::filesystem::path(r.text).filename(), path.stem().string() + "_f10k_1.orl");
    EXPECT_EQ(*g._data_file_path, std::filesystem::path(r.text));
    std::ifstream in(taken);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    EXPECT_TRUE(json_writer::load_file(r.text).contains("general"));
    std::vector<std::string> names{path.filename().string(), taken.filename().string(), r.text};
    names.back() = std::filesystem::path(r.text).filename().string();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in_folder(path.parent_path()), names);

    // a name the user chose is taken as it is: the document replaces the file there
    Record chosen = p;
    chosen["orl_name"] = "evening";
    const auto evening = path.parent_path() / "evening.orl";
    std::ofstream(evening) << "an older one";
    Generator u(chosen);
    ASSERT_TRUE(u.start().first);
    ASSERT_EQ(run_to_end(u).state, "DONE");
    EXPECT_TRUE(json_writer::load_file(evening).contains("general"));
    EXPECT_TRUE(reservations_of(evening).empty());
}

// A folder put at the run's generated name meanwhile is passed over as a
// file there is: the document takes the next free name, the folder stays.
TEST_F(RunTest, AFolderThatCameToTheNameMeanwhileIsPassedOverAsAFileIs)
{
    const auto [path, p] = short_run("folder");
    Generator g(p);
    ASSERT_TRUE(g.start().first);
    const auto taken = *g._data_file_path;
    std::filesystem::create_directory(taken);
    std::ofstream(taken / "inside") << "the user's";
    const PollResult r = run_to_end(g);
    ASSERT_EQ(r.state, "DONE") << r.text;
    EXPECT_EQ(std::filesystem::path(r.text).filename(), path.stem().string() + "_f10k_1.orl");
    EXPECT_TRUE(json_writer::load_file(r.text).contains("general"));
    std::ifstream in(taken / "inside");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
}

// A live session holds its document's name before the document is
// written: an import beside the same recording takes the next one.
TEST_F(RunTest, ANameALiveSessionHoldsIsPassedOver)
{
    const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "live");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    const std::string stem = path.stem().string();
    const auto session = document_lock::acquire(path.parent_path() / (stem + "_f10k.orl"));
    ASSERT_NE(session, nullptr);
    Generator g(p);
    ASSERT_TRUE(g.start().first);
    EXPECT_EQ(g._data_file_path->filename(), stem + "_f10k_1.orl");
    g.cancel();
}

// A folder or a link at a generated name is passed over as a document
// there is: the run takes the next free name and leaves it as it is.
TEST_F(RunTest, SomethingOtherThanADocumentAtTheNameIsPassedOverAsADocumentIs)
{
    const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "dir");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    const std::filesystem::path folder = path.parent_path();
    const std::string stem = path.stem().string();
    std::filesystem::create_directory(folder / (stem + "_f10k.orl"));
    // a link that leads nowhere is no document either
    std::filesystem::create_symlink("nowhere", folder / (stem + "_f10k_1.orl"));
    Generator g(p);
    const auto [ok, message] = g.start();
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(g._data_file_path->filename(), stem + "_f10k_2.orl");
    g.cancel();
    EXPECT_EQ(names_in_folder(folder),
              (std::vector<std::string>{path.filename().string(), stem + "_f10k.orl", stem + "_f10k_1.orl"}));
}

TEST_F(RunTest, SkippedRecordingsAreNamedWithTheirReasons)
{
    const auto good = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "mixed");
    const auto folder = good.parent_path();
    std::ofstream(folder / "empty.wav").flush();
    std::ofstream(folder / "garbage.wav") << std::string(2000, 'x');
    std::vector<std::string> skipped;
    const auto [list, message] =
        scan_recordings({(folder / "empty.wav").string(), good.string(), (folder / "garbage.wav").string()},
                        import_constants::import_advanced_settings(), &skipped);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].rfind((folder / "empty.wav").string() + ": ", 0), 0u) << skipped[0];
    EXPECT_EQ(skipped[1].rfind((folder / "garbage.wav").string() + ": ", 0), 0u) << skipped[1];
    // the reader's own text does not name the file twice
    EXPECT_EQ(skipped[1].find(folder.string(), 1), std::string::npos) << skipped[1];
}

// A name with a line break is refused as a recording's name, told on one
// line, by the one scan the window's and the batch import share.
TEST_F(RunTest, ARecordingWithAControlCharacterInItsNameIsSkippedWithTheReason)
{
    const auto good = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "named");
    const auto folder = good.parent_path();
    const auto broken = folder / ("night\n" + good.filename().string());
    std::filesystem::copy_file(good, broken);
    std::vector<std::string> skipped;
    const auto [list, message] =
        scan_recordings({broken.string(), good.string()}, import_constants::import_advanced_settings(), &skipped);
    ASSERT_TRUE(list) << message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["path"], good.string());
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], (folder / "night\u240A").string() + good.filename().string() +
                              ": its name contains a line break (U+000A); rename it to import it");

    Record p = parameters("f10k", {broken.string()});
    Generator g(p);
    const auto [started, text] = g.start();
    EXPECT_FALSE(started);
    EXPECT_EQ(text, "Error: No recording could be imported.\n" + skipped[0]);
    EXPECT_EQ(names_in_folder(folder), (std::vector<std::string>{good.filename().string(), broken.filename().string()}));
}

TEST(RecordingNames, ControlCharactersAreToldAndShown)
{
    const struct {
        std::string name;
        std::optional<std::string> told;
        std::string shown;
    } cases[] = {
        {"plain name.wav", std::nullopt, "plain name.wav"},
        {"caf\u00e9 \u2192 x", std::nullopt, "caf\u00e9 \u2192 x"},
        {"a\nb", "a line break (U+000A)", "a\u240Ab"},
        {"a\rb\n", "a line break (U+000D)", "a\u240Db\u240A"},
        {"\ta", "a tab (U+0009)", "\u2409a"},
        {std::string("a\0b", 3), "a control character (U+0000)", "a\u2400b"},
        {"x\x1f\x7f", "a control character (U+001F)", "x\u241F\u2421"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control_character_in(c.name), c.told) << c.shown;
        EXPECT_EQ(user_text::one_line(c.name), c.shown);
    }
}

TEST_F(RunTest, AWorkerKilledWithoutAnsweringEndsTheRun)
{
    preferences::set_pref("setup", "max_threads", 1);
    const auto path = write(30.0, 48000, 1, {}, 0.01, t0, 1000000, "k");
    Record p = parameters("f10k", {path});
    p["iq_channel_selection"] = "a";
    p["time_interval_ms"] = 2500;
    Generator g(p);
    ASSERT_TRUE(g.start().first);
    ::kill(g._processing_blocks.at(0).pid(), SIGKILL);
    const PollResult r = run_to_end(g);
    EXPECT_EQ(r.state, "ERROR");
    EXPECT_EQ(r.text.rfind("Crash in process _worker_func\nWorker _A ended by signal 9", 0), 0u) << r.text;
    EXPECT_FALSE(g.is_busy());
    EXPECT_FALSE(std::filesystem::exists(*g._data_file_path));
}

// The owner's wait ends with the run's outcome, not at its time-out: every
// job answered, or a worker that ended without answering. (Either wait would
// otherwise last ten minutes.)
TEST_F(RunTest, TheOwnersWaitEndsWhenTheRunHasItsOutcome)
{
    const auto [path, p] = short_run("w");
    {
        Generator g(p);
        ASSERT_TRUE(g.start().first);
        g.wait(600.0);
        EXPECT_EQ(g._jobs_done, g._result_table.size());
        const PollResult r = g.poll_result();
        EXPECT_EQ(r.state, "DONE") << r.text;
        std::filesystem::remove(r.text);
    }
    preferences::set_pref("setup", "max_threads", 1);
    Generator g(p);
    ASSERT_TRUE(g.start().first);
    ::kill(g._processing_blocks.at(0).pid(), SIGKILL);
    PollResult r;
    for (r = g.poll_result(); r.state == "WAIT"; r = g.poll_result())
        g.wait(600.0);
    EXPECT_EQ(r.state, "ERROR");
    EXPECT_EQ(r.text.rfind("Crash in process _worker_func\nWorker _A ended by signal 9", 0), 0u) << r.text;
}

class WorkerTest : public ImportTest {};

// The next answer on `results`, or why none came: the worker ended first, or
// nothing came before the test's deadline.
testing::AssertionResult next_answer(process_context::Queue& results, import_generator_mp::ProcessingBlock& worker,
                                     Record& answer)
{
    const int ended[] = {worker.wait_fd()};
    if (auto record = results.get(test_deadline::left_ms() / 1000.0, ended)) {
        answer = std::move(*record);
        return testing::AssertionSuccess();
    }
    if (const auto code = worker.exit_code())
        return testing::AssertionFailure() << "worker " << worker.idstring() << " ended with " << *code
                                           << " before it answered";
    return testing::AssertionFailure() << "no answer from worker " << worker.idstring() << " by the test's deadline";
}

TEST_F(WorkerTest, AnswersErrorsEchoesEndAndReportsCrashes)
{
    using import_generator_mp::ProcessingBlock;
    auto results = process_context::get_context().make_queue();
    ProcessingBlock block("AA", results);
    block.set_job(Record::array({"DATA", Record{{"command", "analysis"}, {"import_method", "nope"}, {"index", 0}}}));
    block.set_job(Record::array({"DATA", Record{{"command", "sweep"}, {"index", 1}}}));
    // a job the method cannot read: the worker crashes with a report
    block.set_job(Record::array({"DATA", Record{{"command", "analysis"}, {"import_method", "f10k"}, {"index", 2}}}));
    Record first, second, crash;
    ASSERT_TRUE(next_answer(results, block, first));
    EXPECT_EQ(first[0], "ERROR");
    EXPECT_NE(first[1].get<std::string>().find("\"nope\""), std::string::npos);
    ASSERT_TRUE(next_answer(results, block, second));
    EXPECT_EQ(second[0], "ERROR");
    ASSERT_TRUE(next_answer(results, block, crash));
    ASSERT_EQ(crash[0], "ERROR");
    const std::string text = crash[1];
    EXPECT_EQ(text.rfind("Crash in process _worker_func\n", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    block.quit(5.0);
    EXPECT_EQ(block.exit_code(), 0);

    ProcessingBlock echo("_B", results);
    echo.set_job(Record::array({"END"}));
    Record end;
    ASSERT_TRUE(next_answer(results, echo, end));
    EXPECT_EQ(end, Record::array({"END"}));
    echo.quit(5.0);
    EXPECT_TRUE(echo.exit_code().has_value());
}

}  // namespace
