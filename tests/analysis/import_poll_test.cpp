// The result poll of a run, fed through its result queue without workers.
#include "base/json_writer.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "debug_output.h"
#include "import_test_util.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace import_generator;
using Record = json_value::Json;

// Stands in for a started run: SetUp builds the generator and fills in by hand the state that
// poll_result() works on, and no worker is started. The tests then play the workers, putting
// messages in the form ["DATA", record] or ["ERROR", text] on the queue and checking what the poll
// makes of them.
class PollTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        Record p = import_constants::parameters_for("f10k");
        p["command"] = "f10k";
        p["import_path"] = dir.string();
        p["file_format"] = "IQ";
        p["qth_name"] = "";
        p["iq_channel_selection"] = "a";
        p["advanced_settings"] = import_constants::import_advanced_settings();
        // The geometry has to be in place before the generator is built from the same parameters,
        // so a refusal here ends the set-up.
        ASSERT_TRUE(build_geometry(p, 48000, 1000000, 1, "IQ").first);
        g = std::make_unique<Generator>(p);
        // The numbers agree with each other: 60 s at 48000 Hz are 2880000 frames, and the date is
        // 18:00:00 UTC in microseconds.
        g->_file_list = FileList{Record{{"path", (dir / "a.raw").string()}, {"name", "a.raw"},
                                        {"date", 1710525600000000LL}, {"duration_seconds", 60.0},
                                        {"sampling_rate_hz", 48000}, {"center_frequency_hz", 1000000},
                                        {"num_frames", 2880000}, {"time_gap_seconds", 0}}};
        g->_data_file_path = dir / "a_f10k.orl";
        g->_queue_processor_out = process_context::get_context().make_queue();
        // Four empty slots, one for each job still to be answered. The run is done when all four
        // are filled, and one answer moves the fraction by 0.25.
        g->_result_table.assign(4, Record());
        // Set by hand because start() is not called; the tests check that an outcome clears it.
        g->_busy = true;
    }
    void TearDown() override
    {
        // The hook outlives a test body, while the lambdas set there capture locals by reference;
        // left in place it would refer to a counter that is gone.
        set_image_export(nullptr);
        g.reset();
        ImportTest::TearDown();
    }

    Record line(int index)
    {
        // Lines are 7.5 s apart and the first lies 7.5 s after the recording's start: index 0 is
        // 18:00:07.5, index 3 is 18:00:30.
        Record r = {{"command", "analysis"}, {"index", index}, {"date", 1710525607500000LL + 7500000LL * index},
                    {"new_block", false}, {"noise_average_dbm", -90.0}};
        // Three values in each list, one per channel of the run. They don't depend on the index,
        // so any line can serve as the expected row.
        r["analysis_10k"] = {{"signal", Record::array({-50.0, -60.0, -70.0})}, {"noise", Record::array({-90.0, -90.0, -90.0})}};
        r["analysis_list"] = Record::array({"analysis_10k"});
        r["perf"] = {{"time_load_seconds", 0.001}, {"time_calc_seconds", 0.002}};
        return r;
    }
    void put(const Record& message)
    {
        g->_queue_processor_out->put(message);
        process_context::flush_queues();
    }
    // Polls until the run has an outcome or the queue is drained, so a run with jobs still open
    // comes back as WAIT with its fraction. It gives up after 500 rounds of 2 ms, about a second,
    // with a default result.
    PollResult poll_until_not_empty_or_done()
    {
        for (int i = 0; i < 500; ++i) {
            PollResult r = g->poll_result();
            // The queue is looked at after the poll, so the returned result already covers what
            // that poll took out.
            if (r.state != "WAIT" || g->_queue_processor_out->empty())
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return {};
    }
    std::unique_ptr<Generator> g;
};

TEST_F(PollTest, ResultsFiledByIndexThenTheDocument)
{
    EXPECT_EQ(g->poll_result().fraction, 0.0);
    // The third line comes first: one of four slots is filled, hence WAIT and 0.25 below.
    put(Record::array({"DATA", line(2)}));
    PollResult r = poll_until_not_empty_or_done();
    EXPECT_EQ(r.state, "WAIT");
    EXPECT_EQ(r.fraction, 0.25);
    int exports = 0;
    // The export is called once the document is on disk. Its failure must come back as a warning
    // beside DONE, not as an error.
    set_image_export([&](const std::filesystem::path& path, const std::string&, const std::string&, bool) {
        ++exports;
        EXPECT_TRUE(std::filesystem::exists(path));
        return std::make_pair(false, std::string("Could not load ") + path.string());
    });
    // The other three arrive out of order too; the rows must still follow the index, not the
    // arrival.
    for (int i : {3, 0, 1})
        put(Record::array({"DATA", line(i)}));
    r = poll_until_not_empty_or_done();
    ASSERT_EQ(r.state, "DONE") << r.text;
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(r.warning, "Could not load " + g->_data_file_path->string());  // the document stands
    const Record doc = json_writer::load_file(*g->_data_file_path);
    const Record& rows = doc["analysis_10k"]["data"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["date"], "2024-03-15 18:00:07.500000");
    EXPECT_EQ(rows[3]["date"], "2024-03-15 18:00:30.000000");
    EXPECT_FALSE(g->is_busy());
}

TEST_F(PollTest, AutosaveOffExportsNothing)
{
    // Has to be set before the poll that completes the run, as that is where the export would
    // happen.
    preferences::set_pref("setup", "autosave_overview_image", false);
    int exports = 0;
    set_image_export([&](const std::filesystem::path&, const std::string&, const std::string&, bool) {
        ++exports;
        return std::make_pair(true, std::string());
    });
    for (int i : {0, 1, 2, 3})
        put(Record::array({"DATA", line(i)}));
    EXPECT_EQ(poll_until_not_empty_or_done().state, "DONE");
    EXPECT_EQ(exports, 0);
}

TEST_F(PollTest, AnErrorBehindGoodResults)
{
    // Both messages wait before the first poll. The good line is still counted, then the error
    // ends the run with three jobs open and its text is passed on unchanged.
    put(Record::array({"DATA", line(0)}));
    put(Record::array({"ERROR", "Error: broken"}));
    const PollResult r = poll_until_not_empty_or_done();
    EXPECT_EQ(r.state, "ERROR");
    EXPECT_EQ(r.text, "Error: broken");
    EXPECT_EQ(g->_jobs_done, 1u);
    EXPECT_FALSE(g->is_busy());
}

// Results of the wrong shape in the place of `good`, each with its index.
std::vector<Record> wrong_results(const Record& good)
{
    // Each record is a copy of the good one with a single change, so a drop can be put down to
    // that change alone. The index stays valid.
    const auto changed = [&](const std::function<void(Record&)>& change) {
        Record r = good;
        change(r);
        return r;
    };
    const double nan = std::nan("");
    const auto calibration = [&](const std::function<void(Record&)>& change) {
        Record r = {{"command", "calibration"}, {"index", good["index"]}, {"date", good["date"]},
                    {"deviation_absolute", 0.5}, {"deviation_linear", 0.0}};
        change(r);
        return r;
    };
    // The third date, 2^62 microseconds, is some 146000 years: it fits the integer but not a
    // four-digit year.
    return {
        changed([](Record& r) { r.erase("date"); }),
        changed([](Record& r) { r["date"] = "2024-03-15 18:00:07.500000"; }),
        changed([](Record& r) { r["date"] = std::int64_t{1} << 62; }),  // past the year 9999
        changed([](Record& r) { r["command"] = "draw"; }),
        changed([](Record& r) { r.erase("command"); }),
        changed([](Record& r) { r["new_block"] = 1; }),
        changed([](Record& r) { r["analysis_list"] = Record::array({"analysis_9k"}); }),  // no grid of the run
        changed([](Record& r) { r["analysis_list"] = Record::array({"analysis_10k", "general"}); }),
        changed([](Record& r) { r["analysis_list"] = "analysis_10k"; }),
        changed([](Record& r) { r.erase("analysis_10k"); }),
        changed([](Record& r) { r["analysis_10k"] = Record::array(); }),
        changed([](Record& r) { r["analysis_10k"]["signal"].erase(0); }),
        changed([](Record& r) { r["analysis_10k"]["noise"].push_back(-90.0); }),  // past the run's channels
        changed([](Record& r) { r["analysis_10k"]["signal"] = Record::array({0, 0, Record::array()}); }),
        changed([nan](Record& r) { r["analysis_10k"]["noise"][1] = nan; }),
        changed([](Record& r) { r["analysis_10k"].erase("noise"); }),
        changed([](Record& r) { r["analysis_10k"]["signal_b"] = r["analysis_10k"]["signal"]; }),  // one channel
        changed([](Record& r) { r["analysis_10k"]["carriers"] = Record::array({nullptr, nullptr, nullptr}); }),
        changed([](Record& r) { r["noise_average_dbm"] = "loud"; }),
        changed([](Record& r) { r["padding"] = Record::array({1, 2, 3}); }),
        changed([](Record& r) { r["perf"]["time_calc_seconds"] = -1.0; }),
        changed([](Record& r) { r["perf"] = 0; }),
        changed([](Record& r) { r["perf"]["time_spent"] = 1.0; }),
        calibration([](Record& r) { r.erase("deviation_linear"); }),
        calibration([](Record& r) { r["deviation_absolute"] = std::numeric_limits<double>::infinity(); }),
        calibration([](Record& r) { r["measured_ref_1_hz"] = "near"; }),
        calibration([](Record& r) { r["new_block"] = false; }),
    };
}

// Results of the wrong shape from a writer that holds the run's queue (as a
// worker does), each for a job still to be answered, are dropped with a
// debug line: the run goes on and its document holds the good results.
TEST_F(PollTest, ResultsOfTheWrongShapeAreDroppedAndTheRunGoesOn)
{
    DebugOutput debug_output;
    testing::internal::CaptureStdout();
    for (int i : {0, 1, 2, 3}) {
        // The wrong records go ahead of the good one for the same index, while that job is still
        // open; an accepted one would take its slot.
        for (const Record& wrong : wrong_results(line(i)))
            put(Record::array({"DATA", wrong}));
        put(Record::array({"DATA", line(i)}));
    }
    const PollResult r = poll_until_not_empty_or_done();
    // The capture ends before the first assertion, so that a failure's message is not swallowed.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.state, "DONE") << r.text;
    const Record doc = json_writer::load_file(*g->_data_file_path);
    EXPECT_EQ(doc["analysis_list"], Record::array({"analysis_10k"}));
    // The damaged calibration records must leave no trace either.
    EXPECT_EQ(doc["calibration"], Record::array());
    const Record& rows = doc["analysis_10k"]["data"];
    ASSERT_EQ(rows.size(), 4u);
    for (const Record& row : rows) {
        EXPECT_EQ(row["signal"], line(0)["analysis_10k"]["signal"]);
        EXPECT_EQ(row["noise"], line(0)["analysis_10k"]["noise"]);
    }
    const std::string told = "Import: a record of the wrong shape is dropped (";
    std::size_t dropped = 0;
    for (auto at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
        ++dropped;
    // There are 27 wrong records for each of the four jobs, so 108 debug lines are expected, one
    // per drop.
    EXPECT_EQ(dropped, 4 * wrong_results(line(0)).size()) << out;
}

TEST_F(PollTest, UnknownAnswers)
{
    // A kind the poll does not handle, and an index outside the four slots. Unlike a wrong shape
    // with a valid index, these end the run.
    for (const Record& answer : {Record::array({"END"}), Record::array({"DATA", Record{{"index", 9}}})}) {
        // The first answer ends the run, so the second needs it busy again.
        g->_busy = true;
        put(answer);
        const PollResult r = poll_until_not_empty_or_done();
        EXPECT_EQ(r.state, "ERROR");
        EXPECT_EQ(r.text, "Unknown result");
    }
}

}  // namespace
