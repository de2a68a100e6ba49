#include "carrierview/cv_generator.h"

#include "analysis/analysis_modes.h"
#include "analysis/cv_diversity_store.h"
#include "base/perf.h"
#include "base/preferences.h"
#include "carrierview/cv_rows.h"

#include "debug_output.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono;
using cv_generator::Generator;
using cv_generator::Record;
using cv_generator::TimeRange;
using data_container::FileInfo;

cv_tools::DateTime at(int h, int mi, int s)
{
    return sys_days(year(2024) / 1 / 5) + hours(h) + minutes(mi) + seconds(s);
}

// The answer to `job`: one row of `width` bins (1, 2, 3, ...) per channel
// and frequency, with the diversity `record` in rows of both channels when
// there is one and the job asks for it.
Record answer_of(const Record& job, std::size_t width, const Record* record = nullptr)
{
    std::vector<std::uint8_t> grey(width);
    for (std::size_t i = 0; i < width; ++i)
        grey[i] = static_cast<std::uint8_t>(i + 1);
    Record spectra = Record::array();
    for (std::size_t i = 0; i < job["frequencies_hz"].size(); ++i) {
        Record row = {{"channel", Record::binary(grey)}, {"max_index", 1}, {"snr_db", 10.0}};
        if (job["iq_channel_selection"] == "ab") {
            row["channel_b"] = Record::binary(std::vector<std::uint8_t>(width, 9));
            row["max_index_b"] = 2;
            row["snr_db_b"] = 15.0;
            if (record && job.value("diversity", false))
                row["diversity"] = *record;
        }
        spectra.push_back(std::move(row));
    }
    return Record::array(
        {"DATA", job["index"], {{"spectra", spectra}, {"perf", {{"time_load_seconds", 0.0}, {"time_calc_seconds", 0.0}}}}});
}

// A stand-in worker's loop: plans are passed over, each job goes to
// `answer` with the run's queue, anything else is sent back and ends it.
int serve_jobs(process_context::WorkerStart& start,
               const std::function<void(const Record& job, process_context::Queue& queue_out)>& answer)
{
    auto& queue_in = start.queues.at(0);
    auto& queue_out = start.queues.at(1);
    for (;;) {
        const Record request = queue_in.get();
        if (request[0] == "PLAN")
            continue;
        if (request[0] != "DATA") {
            queue_out.put(request);
            process_context::flush_queues();
            return 0;
        }
        answer(request[1], queue_out);
    }
}

// Stand-in workers: answer jobs whose index is below `answer_below` at once,
// but `skip`, with one row of `width` bins (1, 2, 3, ...) per channel, and sit
// on the rest. With `records`, jobs of both channels that ask for diversity
// data get one diversity record in every row.
template <std::int64_t answer_below, std::size_t width = 3, std::int64_t skip = -1, bool records = false>
int fake_worker(process_context::WorkerStart& start)
{
    const std::vector<std::complex<float>> spectrum(records ? width : 0, 1.0f);
    const Record record = Record::binary(records ? cv_diversity_store::encode_row(spectrum, spectrum, 2 * width)
                                                 : cv_diversity_store::Payload());
    return serve_jobs(start, [&](const Record& job, process_context::Queue& queue_out) {
        if (job["index"].get<std::int64_t>() >= answer_below || job["index"].get<std::int64_t>() == skip)
            return;
        queue_out.put(answer_of(job, width, records ? &record : nullptr));
    });
}
const process_context::WorkerRegistration skip5_kind("cv_generator_test.skip5", &fake_worker<50, 3, 5>);
const process_context::WorkerRegistration wide_kind("cv_generator_test.wide", &fake_worker<1000000, 2048>);
const process_context::WorkerRegistration wide_records_kind("cv_generator_test.wide_records",
                                                            &fake_worker<1000000, 2048, -1, true>);

// Stand-in worker that acknowledges an end it was never asked for, then
// sends a record of no known kind.
int odd_worker(process_context::WorkerStart& start)
{
    auto& queue_out = start.queues.at(1);
    queue_out.put(Record::array({"END"}));
    queue_out.put(Record::array({"BOGUS", 1}));
    process_context::flush_queues();
    start.queues.at(0).get();
    return 0;
}
const process_context::WorkerRegistration odd_kind("cv_generator_test.odd", &odd_worker);

// Stand-in worker that ends before it is asked to.
int ending_worker(process_context::WorkerStart&) { return 0; }
const process_context::WorkerRegistration ending_kind("cv_generator_test.ending", &ending_worker);

// Results of the wrong shape for `job`: each holds one value the generator
// cannot store.
std::vector<Record> wrong_results(const Record& job)
{
    const Record good = answer_of(job, 3);
    const auto changed = [&](const std::function<void(Record&)>& change) {
        Record r = good;
        change(r);
        return r;
    };
    const double nan = std::nan("");
    return {
        changed([](Record& r) { r[1] = -1; }),                                 // no job
        changed([](Record& r) { r[1] = std::int64_t{1} << 40; }),              // no job
        changed([](Record& r) { r[1] = "one"; }),
        changed([](Record& r) { r[2].erase("spectra"); }),
        changed([](Record& r) { r[2]["spectra"].push_back(r[2]["spectra"][0]); }),  // another run's rows
        changed([](Record& r) { r[2]["spectra"][0]["channel"] = "grey"; }),
        changed([](Record& r) { r[2]["spectra"][0]["max_index"] = 3; }),       // past the row
        changed([nan](Record& r) { r[2]["spectra"][0]["snr_db"] = nan; }),
        changed([](Record& r) { r[2]["spectra"][0].erase("snr_db"); }),
        changed([](Record& r) { r[2]["perf"]["time_calc_seconds"] = -1.0; }),
        changed([](Record& r) { r[2]["perf"] = 0; }),
        changed([](Record& r) { r[2] = Record::array(); }),
        changed([](Record& r) { r.push_back(0); }),
        Record::array({"DATA"}),
    };
}

// Stand-in worker that sends results of the wrong shape ahead of each good
// one, as a writer holding the run's queue would: a result for a job
// already answered too.
int wrong_first_worker(process_context::WorkerStart& start)
{
    std::optional<Record> answered;
    return serve_jobs(start, [&](const Record& job, process_context::Queue& queue_out) {
        for (const Record& wrong : wrong_results(job))
            queue_out.put(wrong);
        // after the run's first result, which gives its rows' width: rows of
        // another width, a second result of an answered job
        if (answered) {
            queue_out.put(answer_of(job, 5));
            queue_out.put(*answered);
        }
        answered = answer_of(job, 3);
        queue_out.put(*answered);
    });
}
const process_context::WorkerRegistration wrong_first_kind("cv_generator_test.wrong_first", &wrong_first_worker);
const process_context::WorkerRegistration half_kind("cv_generator_test.half", &fake_worker<50>);
const process_context::WorkerRegistration silent_kind("cv_generator_test.silent", &fake_worker<0>);

// The silent worker that first files its process id under its name in the
// folder CV_GENERATOR_TEST_PIDS names (so a test kills the worker it means:
// process ids wrap, the oldest worker need not have the lowest).
constexpr const char* kPidFolderVariable = "CV_GENERATOR_TEST_PIDS";
int named_silent_worker(process_context::WorkerStart& start)
{
    std::string name = start.args.at("idstring").get<std::string>();
    name.erase(0, name.find_first_not_of(' '));
    const std::filesystem::path folder = std::getenv(kPidFolderVariable);
    std::ofstream(folder / (name + ".tmp")) << ::getpid();
    std::filesystem::rename(folder / (name + ".tmp"), folder / name);
    return fake_worker<0>(start);
}
const process_context::WorkerRegistration named_silent_kind("cv_generator_test.named_silent", &named_silent_worker);

// The process id the named silent worker `name` filed, once it has (0 when
// it has not by the test's deadline).
pid_t filed_pid(const std::filesystem::path& folder, const std::string& name)
{
    while (!test_deadline::passed()) {
        pid_t pid = 0;
        if (std::ifstream(folder / name) >> pid)
            return pid;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return 0;
}

// Worker processes of this test binary still alive (children of its fork server).
int live_workers()
{
    const pid_t server = process_context::fork_server_pid();
    int count = 0;
    for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(dir.path() / "stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == server && state != "Z")
            ++count;
    }
    return count;
}

// A recording of two files from 19:00 (one hour each, 48 kS/s around
// 1 MHz); the jobs never read them, the stand-in worker answers.
struct Fixture {
    TempDir dir;
    data_container::DataContainer container;
    info_data::InfoData info;
    Record parameters = {{"resolution_hz", 1},  {"resolution_seconds", 10}, {"bandwidth_hz", 100},
                         {"iq_channel_selection", "a"}, {"marker_width", 3}, {"diversity_data", false}};

    Fixture()
    {
        container.sampling_rate_hz = 48000;
        container.center_frequency_hz = 1000000;
        for (int i = 0; i < 2; ++i) {
            const auto path = dir.path() / ("part" + std::to_string(i) + ".wav");
            std::ofstream(path) << "x";
            FileInfo file(path.filename().string(), at(19 + i, 0, 0), 48000LL * 3600, "PCM_16");
            file.path = path.string();
            container.file_list.push_back(file);
        }
        container.file_list.emplace_back(std::nullopt, at(21, 0, 0), 0);
    }
};

// The first answer of `g`'s polls that is `done`, waited for as long as the test runs.
Record answer_until(Generator& g, const std::function<bool(const Record&)>& done)
{
    while (!test_deadline::passed()) {
        const Record answer = g.poll_result();
        if (done(answer))
            return answer;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return Record();
}


TEST(CarrierViewGenerator, AllStoredStartsNoWorker)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    EXPECT_EQ(g.poll_result(), Record::array({"DONE_FROMSTORAGE", nullptr, Record::array()}));

    const TimeRange range{at(19, 10, 0), at(19, 20, 0)};
    Record& storage = f.info.get_carrierview_datastorage("f10k");
    const std::vector<Record> frequencies = {1440, 999.5};
    std::vector<std::string> keys;
    for (const auto& khz : frequencies) {
        keys.push_back(cv_tools::datakey_of(khz, f.parameters, {range.begin, range.end}));
        storage[keys.back()] = Record::object();
    }
    EXPECT_EQ(keys[0], "1440kHz_1_10_100_2024-01-05 19:10:00+00:00_2024-01-05 19:20:00+00:00");
    EXPECT_EQ(g.start("f10k", frequencies, f.parameters, range, "", "", false), (cv_generator::StartAnswer{true, ""}));
    EXPECT_TRUE(g.is_busy());
    EXPECT_EQ(g.threads_used, 0);
    EXPECT_EQ(live_workers(), 0);
    EXPECT_EQ(g.poll_result(), Record::array({"DONE_FROMSTORAGE", "f10k", keys}));
    EXPECT_FALSE(g.is_busy());
}

TEST(CarrierViewGenerator, ProgressCountsJobsNotChannels)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    std::vector<Record> frequencies;
    for (int i = 0; i < 20; ++i)
        frequencies.push_back(531 + 9 * i);
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(1000)};  // 100 rows of 10 s
    // Only jobs 0..49 are answered: the run stays at 50 of 100.
    ASSERT_TRUE(g.start("f10k", frequencies, f.parameters, range, "", "", false).first);
    ASSERT_EQ(g.jobs().size(), 100u);
    EXPECT_EQ(g.jobs()[0]["frequencies_hz"].size(), 20u);
    EXPECT_EQ(g.jobs()[0]["date"], "2024-01-05 19:10:00.000000");
    const Record answer = answer_until(g, [](const Record& a) { return a[0] != "WAIT" || a[1].get<double>() >= 0.5; });
    EXPECT_EQ(answer, Record::array({"WAIT", 0.5, cv_generator::POLL_DELAY_S}));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(g.poll_result(), answer);
    g.cancel();
    EXPECT_EQ(g.poll_result(), Record::array({"QUITTING"}));
    EXPECT_EQ(g.poll_result(), Record::array({"QUITTING"}));
    EXPECT_EQ(live_workers(), 0);
}

TEST(CarrierViewGenerator, ExtensionBuildsRowsOnTheViewsGrid)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.silent";
    Record entry = {{"norm_frequency_khz", 1440},
                    {"resolution_hz", 1},
                    {"resolution_seconds", 10},
                    {"bandwidth_hz", 100},
                    {"marker_width", 3},
                    {"time_begin", "2024-01-05 20:00:00.000000"},
                    {"time_end", "2024-01-05 20:00:20.000000"},
                    {"date_list", {"2024-01-05 20:00:05.000000", "2024-01-05 20:00:15.000000"}}};
    const std::string key = cv_tools::get_datakey_from_storage(entry);
    f.info.get_carrierview_datastorage("f10k")[key] = entry;

    EXPECT_EQ(g.start_extension("f10k", key, {at(20, 0, 2), at(20, 0, 10)}, "", "", false),
              (cv_generator::StartAnswer{false, cv_generator::NOTHING_TO_ADD}));
    EXPECT_FALSE(g.is_busy());
    EXPECT_EQ(g.start_extension("f10k", "gone", {at(19, 0, 0), at(20, 0, 10)}, "", "", false),
              (cv_generator::StartAnswer{false, "The carrier view has been changed or deleted meanwhile."}));

    ASSERT_EQ(g.start_extension("f10k", key, {at(19, 59, 0), at(20, 0, 20)}, "", "", false),
              (cv_generator::StartAnswer{true, ""}));
    EXPECT_EQ(g.extended_datakey, key);
    std::vector<std::string> dates;
    for (const auto& job : g.jobs())
        dates.push_back(job["date"].get<std::string>());
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-01-05 19:59:05.000000", "2024-01-05 19:59:15.000000",
                                               "2024-01-05 19:59:25.000000", "2024-01-05 19:59:35.000000",
                                               "2024-01-05 19:59:45.000000", "2024-01-05 19:59:55.000000"}));
    g.cancel();
}

TEST(CarrierViewGenerator, JobGeometryAndReadWindows)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.silent";
    Record parameters = f.parameters;
    parameters["bandwidth_hz"] = 1000;
    parameters["resolution_hz"] = 0.5;
    // Rows across the file boundary at 20:00 read from both files.
    ASSERT_TRUE(g.start("f10k", {1440}, parameters, {at(19, 59, 50), at(20, 0, 10)}, "", "", false).first);
    const Record& job = g.jobs().at(1);  // 20:00:00, window 19:59:59 .. 20:00:01
    EXPECT_EQ(job["bandwidth_hz"], 1200);
    EXPECT_EQ(job["border_cutoff"], 200);
    EXPECT_EQ(job["sample_num_input"], 96000);  // 2400 output samples at 1200 Hz from 48 kS/s
    EXPECT_EQ(job["file_offset_list"], (Record{48000LL * 3600 - 48000, 0}));
    EXPECT_EQ(job["file_samples_list"], (Record{48000, 48000}));
    EXPECT_EQ(job["frequencies_hz"], (Record{1000000.0 - 1440000.0}));
    g.cancel();

    // A deleted second file leaves its rows out; the end of the recording ends the build.
    std::filesystem::remove(*f.container.file_list[1].path);
    ASSERT_TRUE(g.start("f10k", {1440}, parameters, {at(19, 59, 40), at(21, 30, 0)}, "", "", false).first);
    EXPECT_EQ(g.jobs().size(), 2u);  // 19:59:40 and 19:59:50
    g.cancel();
    EXPECT_EQ(g.start("f10k", {1440}, parameters, {at(20, 10, 0), at(20, 20, 0)}, "", "", false),
              (cv_generator::StartAnswer{false, "Time too short to generate a carrier view."}));
    EXPECT_FALSE(g.is_busy());
}

TEST(CarrierViewGenerator, KilledWorkerEndsTheRunAtTheNextPoll)
{
    Fixture f;
    TempDir pids;
    const ScopedEnv pid_folder(kPidFolderVariable, pids.path().string());
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.named_silent";
    ASSERT_TRUE(g.start("f10k", {1440}, f.parameters, {at(19, 10, 0), at(19, 30, 0)}, "", "", false).first);
    EXPECT_EQ(g.poll_result()[0], "WAIT");
    ASSERT_GE(live_workers(), 1);
    const pid_t first = filed_pid(pids.path(), "A");
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // the fork server reaps the worker and reports its end on its own time
    Record result = g.poll_result();
    while (result[0] == "WAIT" && !test_deadline::passed()) {
        std::this_thread::sleep_for(milliseconds(10));
        result = g.poll_result();
    }
    EXPECT_EQ(result, Record::array({"ERROR", "Crash in process  A (signal 9)"}));
    EXPECT_FALSE(g.is_busy());
    EXPECT_EQ(live_workers(), 0);
}

TEST(CarrierViewGenerator, CpuWatchNeedsABusyMachineAndStarvedWorkers)
{
    struct Case {
        double busy, share;
        bool waiting;
    };
    const Case cases[] = {{0.95, 0.2, true}, {0.95, 0.3, false}, {0.5, 0.05, false}, {0.9, 0.0, true}, {0.95, 0.25, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Generator::starved(c.busy, c.share), c.waiting) << c.busy << " " << c.share;

    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.silent";
    ASSERT_TRUE(g.start("f10k", {1440}, f.parameters, {at(19, 10, 0), at(19, 30, 0)}, "", "", false).first);
    EXPECT_EQ(g.poll_result()[0], "WAIT");  // the first watch only takes a sample
    EXPECT_FALSE(g.waiting_for_cpu());
    g.cancel();
    EXPECT_FALSE(g.waiting_for_cpu());
}

TEST(CarrierViewGenerator, UnreadableRecordingEndsTheRunNamingTheFile)
{
    Fixture f;  // its files are no recordings
    Generator g(f.container, f.info, nullptr);
    ASSERT_TRUE(g.start("f10k", {1440}, f.parameters, {at(19, 10, 0), at(19, 10, 30)}, "", "", false).first);
    const Record answer = answer_until(g, [](const Record& a) { return a[0] != "WAIT"; });
    ASSERT_EQ(answer[0], "READ_ERROR") << answer.dump();
    EXPECT_TRUE(answer[1].get<std::string>().starts_with(*f.container.file_list[0].path + ": ")) << answer[1];
    EXPECT_FALSE(g.is_busy());
    EXPECT_EQ(live_workers(), 0);
}

// Acknowledgements of an end never asked for are passed over; a record of
// no known kind ends the run, as does a worker that ends unasked, named.
TEST(CarrierViewGenerator, EndAcknowledgementsSkippedUnknownRecordsAndWorkersEndingUnaskedEndTheRun)
{
    Fixture f;
    data_container::DataContainer other;
    const std::pair<const char*, std::string> cases[] = {{"cv_generator_test.odd", "Unknown result"},
                                                         {"cv_generator_test.ending", " ended (status 0)"}};
    for (const auto& [kind, told] : cases) {
        Generator g(f.container, f.info, nullptr);
        g.worker_kind = kind;
        ASSERT_TRUE(g.start("f10k", {1440}, f.parameters, {at(19, 10, 0), at(19, 10, 30)}, "", "", false).first);
        EXPECT_FALSE(g.set_data_container(other));  // busy: keeps the recording of its jobs
        const Record answer = answer_until(g, [](const Record& a) { return a[0] != "WAIT"; });
        ASSERT_EQ(answer[0], "ERROR") << kind << answer.dump();
        EXPECT_TRUE(answer[1].get<std::string>().ends_with(told)) << kind << answer.dump();
        EXPECT_FALSE(g.is_busy());
        EXPECT_TRUE(g.set_data_container(other));
    }
}

TEST(CarrierViewGenerator, ReservedCoresOfABackgroundRun)
{
    const int cores[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
    const int reserved[] = {0, 0, 0, 1, 2, 2, 2, 2, 3, 4, 5, 6, 6, 6};
    for (std::size_t i = 0; i < std::size(cores); ++i)
        EXPECT_EQ(Generator::background_reserved_cores(cores[i]), reserved[i]) << cores[i];
}

}  // namespace

namespace storing {

using namespace std::chrono;
using cv_generator::Generator;
using cv_generator::Record;
using cv_generator::TimeRange;

const std::string SPECTRUM(analysis_modes::SPECTRUM);

Record done_answer(Generator& g)
{
    return answer_until(g, [](const Record& a) { return a[0] != "WAIT"; });
}

// Key of a view of 1440 kHz stored by a run over `range`.
std::string store_view(Fixture& f, const TimeRange& range)
{
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    if (!g.start(SPECTRUM, {1440}, f.parameters, range, "", "", false).first)
        return {};
    const Record answer = done_answer(g);
    return answer[0] == "DONE" ? answer[2][0].get<std::string>() : std::string();
}

// Results of the wrong shape from a writer that holds the run's queue (as a
// worker does) are each dropped with a debug line, ahead of every job's
// good result: the run goes on and stores what the good ones hold.
TEST(CarrierViewStoring, ResultsOfTheWrongShapeAreDroppedAndTheRunGoesOn)
{
    DebugOutput debug_output;
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.wrong_first";
    preferences::set_pref("setup", "max_threads", 1);  // one worker: its first result is the run's
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(100)};  // 10 rows
    testing::internal::CaptureStdout();
    ASSERT_TRUE(g.start(SPECTRUM, {1440}, f.parameters, range, "", "", false).first);
    const Record answer = answer_until(g, [](const Record& a) { return a[0] != "WAIT"; });
    const std::string out = testing::internal::GetCapturedStdout();
    preferences::set_pref("setup", "max_threads", 0);
    ASSERT_EQ(answer[0], "DONE") << answer.dump();
    const std::string key = cv_tools::datakey_of(1440, f.parameters, {range.begin, range.end});
    Record entry = f.info.get_carrierview_datastorage(SPECTRUM).at(key);
    const cv_rows::CarrierViewRows rows(entry);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.channels("a")[0].width, 3u);
    const std::string told = "Carrier view: a record of the wrong shape is dropped (";
    std::size_t dropped = 0;
    for (auto at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
        ++dropped;
    // each job's wrong results, and for each after the first its wider rows and a second result
    EXPECT_EQ(dropped, 10 * wrong_results(Record{{"index", 0}, {"frequencies_hz", {1}}, {"iq_channel_selection", "a"}}).size() + 9 * 2) << out;
}

TEST(CarrierViewStoring, FinishedRunStoresWeightedRowsUnderEveryKey)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    Record& storage = f.info.get_carrierview_datastorage(SPECTRUM);
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(100)};  // 10 rows
    const std::vector<Record> frequencies = {1440, 999.5, 531};
    const std::string stored_before = cv_tools::datakey_of(999.5, f.parameters, {range.begin, range.end});
    storage[stored_before] = Record::object();
    ASSERT_TRUE(g.start(SPECTRUM, frequencies, f.parameters, range, "", "", false).first);

    const Record answer = done_answer(g);
    std::vector<std::string> keys;
    for (const auto& khz : frequencies)
        keys.push_back(cv_tools::datakey_of(khz, f.parameters, {range.begin, range.end}));
    ASSERT_EQ(answer, Record::array({"DONE", SPECTRUM, keys}));
    EXPECT_FALSE(g.is_busy());
    EXPECT_EQ(storage[stored_before], Record::object());

    const Record& entry = storage.at(keys[0]);
    EXPECT_EQ(entry["version"], 2);
    EXPECT_EQ(entry["norm_frequency_khz"], 1440);
    EXPECT_EQ(entry["time_begin"], "2024-01-05 19:10:00.000000");
    EXPECT_EQ(entry["time_end"], "2024-01-05 19:11:40.000000");
    EXPECT_EQ(entry["row_dates_centred"], true);
    EXPECT_EQ(cv_tools::get_datakey_from_storage(entry), keys[0]);
    ASSERT_EQ(entry["date_list"].size(), 10u);
    EXPECT_EQ(entry["date_list"][1], "2024-01-05 19:10:10.000000");
    EXPECT_EQ(entry["max_index_list"][9], 1);
    // The Spectrum view has no channels: the row's own 10 dB under its
    // contrast 3..15 dB weighs (10 - 3) / 12.
    EXPECT_EQ(entry["snr_list"][0], 0.583);
    Record copy = entry;
    cv_rows::CarrierViewRows rows(copy);
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.channels("a")[0].grey(9)[2], 3);

    const auto report = perf::get_perf_string();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("CarrierView Res=1 Hz, BW=100"), std::string::npos);
    EXPECT_NE(report->find("auto"), std::string::npos);
}

TEST(CarrierViewStoring, BothChannelsStoreTwoWeightedSets)
{
    Fixture f;
    f.container.num_iq_channels = 2;
    f.parameters["iq_channel_selection"] = "ab";
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(30)};
    ASSERT_TRUE(g.start(SPECTRUM, {1440}, f.parameters, range, "", "", false).first);
    const Record answer = done_answer(g);
    ASSERT_EQ(answer[0], "DONE");
    Record entry = f.info.get_carrierview_datastorage(SPECTRUM).at(answer[2][0].get<std::string>());
    EXPECT_EQ(entry["num_iq_channels"], 2);
    // Without channels of its own the view weighs each set by its rows' SNR:
    // 10 dB and (the contrast's highlight) 15 dB.
    EXPECT_EQ(entry["snr_list"], Record::array({0.583, 0.583, 0.583}));
    EXPECT_EQ(entry["snr_list_b"], Record::array({1.0, 1.0, 1.0}));
    EXPECT_EQ(entry["max_index_list_b"][0], 2);
    cv_rows::CarrierViewRows rows(entry);
    EXPECT_EQ(rows.channels("b")[0].grey(2)[0], 9);
    EXPECT_EQ(rows.channels("a")[0].grey(2)[0], 1);
    const auto report = perf::get_perf_string();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("CarrierView Res=1 Hz, BW=100 - DUAL"), std::string::npos);
}

TEST(CarrierViewStoring, LargePicturesAreEncodedAsideAndFiledWhole)
{
    Fixture f;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.wide";
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(5200)};  // 520 rows of 2048 bins
    ASSERT_TRUE(g.start(SPECTRUM, {1440, 531}, f.parameters, range, "", "", false).first);
    const Record answer = done_answer(g);
    ASSERT_EQ(answer[0], "DONE");
    for (const auto& key : answer[2]) {
        Record entry = f.info.get_carrierview_datastorage(SPECTRUM).at(key.get<std::string>());
        cv_rows::CarrierViewRows rows(entry);
        ASSERT_EQ(rows.size(), 520u);
        EXPECT_EQ(rows.width(), 2048u);
        EXPECT_EQ(rows.channels("a")[0].grey(519)[2046], static_cast<std::uint8_t>(2047));
    }
}

// Its rows went into its file polls before the entry is filed; saves in
// between keep the file.
TEST(CarrierViewStoring, SavesWhileALargeViewIsEncodedKeepItsDiversityFile)
{
    Fixture f;
    f.info.relocate((f.dir.path() / "X.orl").string());
    f.container.num_iq_channels = 2;
    f.parameters["iq_channel_selection"] = "ab";
    f.parameters["diversity_data"] = true;
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.wide_records";
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(5200)};  // 520 rows of 2048 bins
    ASSERT_TRUE(g.start(SPECTRUM, {1440}, f.parameters, range, "", "", false).first);
    const Record answer = answer_until(g, [&f](const Record& a) { return f.info.save().has_value() || a[0] != "WAIT"; });
    ASSERT_EQ(answer[0], "DONE");
    const Record& entry = f.info.get_carrierview_datastorage(SPECTRUM).at(answer[2][0].get<std::string>());
    ASSERT_EQ(entry["date_list"].size(), 520u);
    const auto path = cv_diversity_store::path_of(entry, f.info.carrier_view_data_dir());
    EXPECT_EQ(cv_diversity_store::DiversityFile(*path).size(), 520u);
}

TEST(CarrierViewStoring, ExtensionAfterTheLastRowKeepsTheEntryUnderTheNewKey)
{
    Fixture f;
    Record& storage = f.info.get_carrierview_datastorage(SPECTRUM);
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(30)};
    const std::string old_key = store_view(f, range);
    ASSERT_TRUE(storage.contains(old_key));
    ASSERT_EQ(storage.at(old_key)["date_list"].size(), 3u);

    // A later end: rows after the last only.
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    ASSERT_TRUE(g.start_extension(SPECTRUM, old_key, {range.begin, range.end + seconds(20)}, "", "", false).first);
    const Record answer = done_answer(g);
    ASSERT_EQ(answer[0], "DONE");
    const std::string new_key = answer[2][0];
    EXPECT_FALSE(storage.contains(old_key));
    const Record& entry = storage.at(new_key);
    EXPECT_EQ(entry["date_list"].size(), 5u);
    EXPECT_EQ(entry["date_list"][4], "2024-01-05 19:10:40.000000");
    EXPECT_EQ(entry["time_end"], "2024-01-05 19:10:50.000000");
    EXPECT_EQ(cv_tools::get_datakey_from_storage(entry), new_key);

    // An earlier begin: new head rows, the old ones, in date order.
    Generator h(f.container, f.info, nullptr);
    h.worker_kind = "cv_generator_test.half";
    ASSERT_TRUE(h.start_extension(SPECTRUM, new_key, {range.begin - seconds(20), range.end}, "", "", false).first);
    const Record longer = done_answer(h);
    ASSERT_EQ(longer[0], "DONE");
    EXPECT_FALSE(storage.contains(new_key));
    const Record& widened = storage.at(longer[2][0].get<std::string>());
    ASSERT_EQ(widened["date_list"].size(), 7u);
    EXPECT_EQ(widened["date_list"][0], "2024-01-05 19:09:40.000000");
    EXPECT_EQ(widened["date_list"][6], "2024-01-05 19:10:40.000000");
    EXPECT_EQ(widened["time_begin"], "2024-01-05 19:09:40.000000");
    Record copy = widened;
    EXPECT_EQ(cv_rows::CarrierViewRows(copy).size(), 7u);
}

TEST(CarrierViewStoring, ExtensionLeavesAKeyFilledMeanwhile)
{
    Fixture f;
    Record& storage = f.info.get_carrierview_datastorage(SPECTRUM);
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(30)};
    const std::string old_key = store_view(f, range);
    ASSERT_TRUE(storage.contains(old_key));
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    ASSERT_TRUE(g.start_extension(SPECTRUM, old_key, {range.begin, range.end + seconds(20)}, "", "", false).first);
    Record replacement = storage.at(old_key);
    replacement["marker_width"] = 5;
    storage[old_key] = replacement;
    ASSERT_EQ(done_answer(g)[0], "DONE");
    EXPECT_EQ(storage.at(old_key), replacement);
}

TEST(CarrierViewStoring, AutomaticExportWritesPagesOrReportsOnce)
{
    Fixture f;
    preferences::set_pref("setup", "autosave_carrier_view_image", true);
    preferences::set_pref("setup", "autosave_carrier_view_image_xray", true);
    const TimeRange range{at(19, 10, 0), at(19, 10, 0) + seconds(30)};
    Generator g(f.container, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    ASSERT_TRUE(g.start(SPECTRUM, {1440, 1449}, f.parameters, range, f.dir.path().string(), "Home", false).first);
    ASSERT_EQ(done_answer(g)[0], "DONE");
    EXPECT_FALSE(g.export_message);
    for (const char* name : {"highres_1440kHz_2024-01-05_bw100Hz_fr1Hz.png", "highres_1440kHz_2024-01-05_bw100Hz_fr1Hz_xray.png",
                             "highres_1449kHz_2024-01-05_bw100Hz_fr1Hz_xray.png"})
        EXPECT_TRUE(std::filesystem::exists(f.dir.path() / name)) << name;

    // A folder that cannot be written: one report, every channel stored.
    const std::string missing = (f.dir.path() / "gone").string();
    ASSERT_TRUE(g.start(SPECTRUM, {531, 540}, f.parameters, range, missing, "Home", false).first);
    const Record answer = done_answer(g);
    preferences::set_pref("setup", "autosave_carrier_view_image", false);
    preferences::set_pref("setup", "autosave_carrier_view_image_xray", false);
    ASSERT_EQ(answer[0], "DONE");
    EXPECT_EQ(f.info.get_carrierview_datastorage(SPECTRUM).size(), 4u);
    ASSERT_TRUE(g.export_message);
    EXPECT_TRUE(g.export_message->starts_with("Carrier view image not written: " + missing +
                                              "/highres_531kHz_2024-01-05_bw100Hz_fr1Hz.png: "))
        << *g.export_message;
}

// The fixture's recording cut at `end` (one file from 19:00).
std::unique_ptr<data_container::DataContainer> recording_until(const Fixture& f, cv_tools::DateTime end)
{
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->sampling_rate_hz = f.container.sampling_rate_hz;
    dc->center_frequency_hz = f.container.center_frequency_hz;
    FileInfo file = f.container.file_list.front();
    file.frames = 48000LL * duration_cast<seconds>(end - file.date).count();
    dc->file_list = {file, FileInfo(std::nullopt, end, 0)};
    return dc;
}

// Polls until `rows` rows have grown, as long as the test runs; the first
// row of the first GREW, none when nothing grew.
std::optional<std::int64_t> grow_rows(Generator& g, std::size_t rows)
{
    std::optional<std::int64_t> first_row;
    std::size_t grown = 0;
    while (grown < rows && !test_deadline::passed()) {
        const Record answer = g.poll_result();
        if (answer[0] == "GREW") {
            if (!first_row)
                first_row = answer[3].get<std::int64_t>();
            grown += answer[4].get<std::size_t>();
        } else {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    return first_row;
}

TEST(CarrierViewGrowing, GrowsFromTheTopAndContinuesAfterItsLastRow)
{
    Fixture f;
    Record& storage = f.info.get_carrierview_datastorage(SPECTRUM);
    const auto first = recording_until(f, at(19, 11, 0));
    const auto second = recording_until(f, at(19, 12, 0));
    const std::string key = "1440kHz_1_10_100_2024-01-05 19:10:00+00:00_live";
    {
        Generator g(*first, f.info, nullptr);
        g.worker_kind = "cv_generator_test.half";
        g.start_growing(SPECTRUM, 1440, f.parameters, at(19, 10, 0), key);
        ASSERT_TRUE(storage.contains(key));
        EXPECT_EQ(storage[key]["date_list"], Record::array());
        EXPECT_EQ(storage[key]["time_end"], "2024-01-05 19:10:00.000000");
        EXPECT_EQ(g.rows_pending(), 6u);
        EXPECT_EQ(grow_rows(g, 6), 0);
        EXPECT_EQ(g.rows_pending(), 0u);
        EXPECT_EQ(g.stored_rows(SPECTRUM, key)->size(), 6u);
        EXPECT_EQ(g.poll_result()[0], "WAIT");

        ASSERT_TRUE(g.extend(*second));
        EXPECT_EQ(g.rows_pending(), 6u);
        EXPECT_EQ(grow_rows(g, 6), 6);
        g.finish();
        EXPECT_FALSE(g.extend(*second));
        EXPECT_EQ(answer_until(g, [](const Record& a) { return a[0] != "WAIT"; }),
                  Record::array({"DONE", SPECTRUM, Record::array({key})}));
        EXPECT_FALSE(g.is_growing());
    }
    const Record& entry = storage[key];
    ASSERT_EQ(entry["date_list"].size(), 12u);
    EXPECT_EQ(entry["time_end"], "2024-01-05 19:12:00.000000");
    Record copy = entry;
    EXPECT_EQ(cv_rows::CarrierViewRows(copy).size(), 12u);  // its picture holds every row

    // Started again, the view goes on one row spacing after its last row.
    Generator g(*second, f.info, nullptr);
    g.worker_kind = "cv_generator_test.half";
    g.start_growing(SPECTRUM, 1440, f.parameters, at(19, 10, 0), key);
    EXPECT_EQ(g.rows_pending(), 0u);
    const auto third = recording_until(f, at(19, 12, 30));
    ASSERT_TRUE(g.extend(*third));
    EXPECT_EQ(g.jobs()[0]["date"], "2024-01-05 19:12:00.000000");
    EXPECT_EQ(grow_rows(g, 3), 12);
    g.cancel();
    EXPECT_EQ(storage[key]["date_list"].size(), 15u);

    // A generator that goes while its view grows leaves the rows with the view.
    std::size_t grown = 0;
    {
        Generator h(*third, f.info, nullptr);
        h.worker_kind = "cv_generator_test.half";
        h.start_growing(SPECTRUM, 1440, f.parameters, at(19, 10, 0), "other");
        grow_rows(h, 3);
        grown = h.stored_rows(SPECTRUM, "other")->size();
        EXPECT_EQ(storage["other"]["date_list"].size(), 0u);
    }
    EXPECT_GE(grown, 3u);
    EXPECT_EQ(storage["other"]["date_list"].size(), grown);
}

TEST(CarrierViewGrowing, ARowStillMissingHoldsBackTheRowsBelowIt)
{
    Fixture f;
    const auto recording = recording_until(f, at(19, 11, 10));  // rows 0..6
    Generator g(*recording, f.info, nullptr);
    g.worker_kind = "cv_generator_test.skip5";
    g.start_growing(SPECTRUM, 1440, f.parameters, at(19, 10, 0), "k");
    EXPECT_EQ(grow_rows(g, 5), 0);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(g.poll_result()[0], "WAIT");  // row 6 is in, row 5 is not
    EXPECT_EQ(g.stored_rows(SPECTRUM, "k")->size(), 5u);
    EXPECT_EQ(g.rows_pending(), 2u);
    g.cancel();
    EXPECT_EQ(f.info.get_carrierview_datastorage(SPECTRUM)["k"]["date_list"].size(), 5u);
}

TEST(CarrierViewGrowing, WorkersNeededForTheIncrements)
{
    cv_generator::_Growth growth;
    EXPECT_FALSE(growth.workers_needed(10));
    growth.increment_arrived(100.0);
    growth.job_done({{"time_load_seconds", 0.5}, {"time_calc_seconds", 2.0}});
    EXPECT_FALSE(growth.workers_needed(10));  // one increment: no interval yet
    growth.increment_arrived(100.4);
    EXPECT_EQ(growth._increment_interval_s, 1.0);
    growth.increment_arrived(110.4);
    EXPECT_EQ(growth.workers_needed(10), 5);  // 25 s of work in 6 s
    EXPECT_EQ(growth.workers_needed(0), 1);
}

}  // namespace storing
