// Cutting a run into jobs: line grid, analysis and calibration jobs, chunk
// spans, templates, job distribution, the recording scan and the document path.
#include "import_test_util.h"

#include "base/helpers_text.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace {

using namespace import_generator;
using Record = json_value::Json;
using namespace std::chrono;
namespace fs = std::filesystem;

// Times fall on 15 March 2024, counted from midnight with microsecond precision, so expected line
// times can be written as plain clock values.
UtcTime at(int h, int m, int s, int us = 0)
{
    return UtcTime(sys_days(2024y / 3 / 15) + hours(h) + minutes(m) + seconds(s) + microseconds(us));
}

// A file block of entries with the given frame counts (paths only, nothing read).
FileList block_of(std::vector<std::int64_t> frames, double scale = 1.0)
{
    // Each entry's global_frame_index is the sum of the frame counts before it, so it must be
    // written before the sum grows: {100, 50, 100} gives 0, 100 and 150. The paths f0, f1 and so
    // on exist only as labels for the expected chunks.
    FileList list;
    std::int64_t global = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        list.push_back(Record{{"path", "f" + std::to_string(i)}, {"num_frames", frames[i]},
                              {"global_frame_index", global}, {"scale_factor", scale}});
        global += frames[i];
    }
    return list;
}

TEST(LineGrid, AnchoredAtTheWholeMinutes)
{
    const auto g = line_grid(at(12, 0, 3, 200000), at(12, 59, 58), 7500, 1000000);
    EXPECT_EQ(g.first_line, at(12, 0, 7, 500000));
    EXPECT_EQ(g.last_line, at(12, 59, 52, 500000));
    // A 7.5 s line centred on 12:00:07.5 begins at 12:00:03.75, which is 0.55 s after the
    // recording starts. At 1 MS/s that is 550000 frames, and the expected offset is one more.
    EXPECT_EQ(g.frame_offset_initial, 550001);
    // 7 s lines: each end keeps its own grid
    const auto h = line_grid(at(12, 0, 3, 200000), at(12, 59, 58), 7000, 1000000);
    EXPECT_EQ(h.first_line, at(12, 0, 7));
    // From 12:00:07 to 12:59:57 are 3590 s, not a multiple of 7, so stepping on from first_line
    // never lands on last_line. With 7.5 s lines both ends lie on one grid, which hides the
    // difference.
    EXPECT_EQ(h.last_line, at(12, 59, 57));
}

TEST(Workers, NamesAndShares)
{
    // The id has two characters and counts in sixteens with the letters A to P. The right one is
    // the remainder, the left one the number of full sixteens, with an underscore for none: 15 is
    // "_P", 16 is "AA" and 32 is "BA".
    EXPECT_EQ(Generator::worker_idstring(0), "_A");
    EXPECT_EQ(Generator::worker_idstring(15), "_P");
    EXPECT_EQ(Generator::worker_idstring(16), "AA");  // the 17th worker
    EXPECT_EQ(Generator::worker_idstring(32), "BA");
    const auto shares = [](std::size_t jobs, std::size_t workers) {
        std::vector<std::size_t> out;
        for (std::size_t n = 0; n < jobs; ++n)
            out.push_back(Generator::worker_for_job(n, jobs, workers));
        return out;
    };
    // Each worker gets a contiguous run of jobs, and the runs differ by at most one job. The
    // expected values equal n * workers / jobs rounded down: with 10 jobs and 3 workers, job 3
    // gives 9 / 10 = 0 and job 4 gives 12 / 10 = 1.
    EXPECT_EQ(shares(10, 3), (std::vector<std::size_t>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(shares(10, 4), (std::vector<std::size_t>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3}));
    // With more workers than jobs the same rule leaves gaps: job 1 goes to worker 1 * 4 / 2 = 2,
    // and workers 1 and 3 get nothing.
    EXPECT_EQ(shares(2, 4), (std::vector<std::size_t>{0, 2}));
}

TEST(Workers, AsManyAsTheWorkAndTheLimitAllow)
{
    const std::int64_t line = 15 * 40000;  // one f10k line of a 2 MS/s recording
    struct Case {
        std::size_t jobs;
        std::int64_t frames;
        long long processors, limit, want;
    };
    // The wanted count is the frames divided by one worker's share, rounded up, then held down by
    // the jobs, the processors and a limit other than 0. The 63 lines hold 37.8 million frames and
    // want 5, the 80 lines hold 48 million and want 6, so a change of FRAMES_PER_WORKER can break
    // these cases.
    for (const Case& c : {
             Case{63, 63 * line, 15, 0, 5},                  // the 8-minute import: a worker per 13 lines
             Case{9, 9 * 15 * 2500, 15, 0, 1},               // 26 s at 125 kHz
             Case{80, 80 * line, 8, 0, 6},                   // 10 minutes on 8 processors
             Case{160, 160 * line, 8, 0, 8},                 // 20 minutes on 8 processors: all of them
             Case{24, 24 * std::int64_t{20'000'000}, 15, 0, 15},  // heavy jobs: one worker per job up to the processors
             Case{5, 5 * std::int64_t{20'000'000}, 15, 0, 5},     // never more workers than jobs
             Case{4000, 4000 * line, 8, 3, 3},               // the user's limit
             Case{4000, 4000 * line, 8, 32, 8},              // a limit above the processors limits nothing
             Case{1, 0, 15, 0, 1},                           // at least one
             Case{17, FRAMES_PER_WORKER + 1, 15, 0, 2},      // a share of frames more starts one more
         }) {
        EXPECT_EQ(workers_for(c.jobs, c.frames, c.processors, c.limit), c.want)
            << c.jobs << " jobs, " << c.frames << " frames, " << c.processors << " processors, limit " << c.limit;
    }
    // every chunk of every measurement counts, a carrier window's too, jobs without measurements none
    const std::vector<Record> jobs = {
        Record{{"measurement_list", Record::array({Record::array({Record::array({"a", 0, 100})}),
                                                   Record::array({Record::array({"a", 900, 60}),
                                                                  Record::array({"b", 0, 40})})})},
               {"carrier_measurement_list", Record::array({Record::array({Record::array({"a", 0, 5000})})})}},
        Record{{"command", "calibration"}}};
    // The sum is 100 + 60 + 40 from the measurements and 5000 from the carrier window. The
    // calibration job has neither list and must add 0 without failing.
    EXPECT_EQ(frames_read(jobs), 5200);
}

TEST(Chunks, SpanningFiles)
{
    const FileList b = block_of({100, 50, 100});
    // A start before the block is refused, not moved to frame 0.
    EXPECT_FALSE(chunks_spanning(b, -1, 10));
    // A length of zero still gives one chunk, so the caller gets a place in a file and not an
    // empty list.
    EXPECT_EQ(*chunks_spanning(b, 0, 0), Record::array({Record::array({"f0", 0, 0})}));
    // Frame 100 is the first one after f0, so the span starts at f1 without an empty piece of f0
    // in front.
    EXPECT_EQ(*chunks_spanning(b, 100, 10), Record::array({Record::array({"f1", 0, 10})}));
    // The 70 frames from 90 on take the last 10 of f0, all 50 of f1 and the first 10 of f2.
    // Offsets in the chunks count from the start of each file, not of the block.
    EXPECT_EQ(*chunks_spanning(b, 90, 70), Record::array({Record::array({"f0", 90, 10}), Record::array({"f1", 0, 50}),
                                                          Record::array({"f2", 0, 10})}));
    // The block holds 250 frames, so 200 + 50 ends exactly at its end and is allowed. One frame
    // more gives no chunks at all, not a shortened list.
    EXPECT_TRUE(chunks_spanning(b, 200, 50));
    EXPECT_FALSE(chunks_spanning(b, 200, 51));
}

TEST(Templates, CarrierWindowSizes)
{
    Record p = import_constants::parameters_for("fmwc");
    p["center_frequency_hz"] = 1000000;
    EXPECT_EQ(carrier_job_parameters(p, 2000000)["carrier_fft_len"], 20000000);
    // For 20 million points this is 32 bytes a point with one channel and 56 with two: 8 bytes
    // shared and 24 for each channel. A channel count of 0 is reckoned as one.
    EXPECT_EQ(carrier_worker_bytes(2000000, p, 1), 640000000);
    EXPECT_EQ(carrier_worker_bytes(2000000, p, 2), 1120000000);
    EXPECT_EQ(carrier_worker_bytes(2000000, p, 0), 640000000);
    // A sampling rate of 0 still gives a transform of 2 frames, so the length never drops to zero.
    EXPECT_EQ(carrier_job_parameters(p, 0)["carrier_fft_frames"], 2);
    EXPECT_EQ(carrier_job_parameters(p, 0)["carrier_fft_len"], 2);
    p["carrier_fft_resolution_hz"] = 1.0;
    // At a resolution of 1 Hz, one second of samples is needed, 25 here and 15 below. The length
    // is rounded up to a convenient size: 26 = 2 x 13 is passed over for 28 = 4 x 7, and 15
    // becomes 16.
    EXPECT_EQ(carrier_job_parameters(p, 25)["carrier_fft_len"], 28);
    EXPECT_EQ(carrier_job_parameters(p, 15)["carrier_fft_len"], 16);
}

TEST(Templates, BandKeysAndIncludes)
{
    Record p = import_constants::parameters_for("f10k");
    p["command"] = "ffm";  // the method comes from analysis_name
    p["file_format"] = "IQ";
    p["advanced_settings"] = import_constants::import_advanced_settings();
    p["off_channel_includes_khz"] = Record::array({1385, 1384, 5, 1995});
    // The geometry must come before the template: the returned pair holds only a flag and a
    // message, so what is worked out for the band reaches build_job_template through p.
    ASSERT_TRUE(build_geometry(p, 2000000, 1000000, 1, "IQ").first);
    const Record t = build_job_template(p, 2000000, 0.5);
    EXPECT_EQ(t["import_method"], "f10k");
    EXPECT_EQ(t["fft_frames"], 40000);
    EXPECT_EQ(t["fft_measurements_per_khz"], 20);
    EXPECT_DOUBLE_EQ(t["scale_factor"].get<double>(), 2.0 / 40000 * 0.5);
    // The band starts at 0 kHz with 20 bins per kHz, so 1385 kHz is bin 27700. Halfway between two
    // channels it goes up to 1390 kHz, bin 27800, while 1384 kHz goes down to 1380 kHz, bin 27600.
    // The entries 5 and 1995 kHz yield nothing.
    EXPECT_EQ(t["off_channel_includes_index_10k"],
              Record::array({Record{{"src", 27700}, {"dst", 27800}}, Record{{"src", 27680}, {"dst", 27600}}}));
    EXPECT_EQ(t["off_channel_includes_index_9k"], Record::array());
    EXPECT_FALSE(t.contains("carrier_fft_frames"));

    Record fm = import_constants::parameters_for("ffm");
    fm["file_format"] = "IQ";
    fm["advanced_settings"] = import_constants::import_advanced_settings();
    ASSERT_TRUE(build_geometry(fm, 10000000, 98000000, 1, "IQ").first);
    const Record tf = build_job_template(fm, 10000000, 1.0);
    // At 10 kHz a bin there is a tenth of a bin per kHz. Stored as an integer it would become 0,
    // so the type is checked as well as the value.
    EXPECT_TRUE(tf["fft_measurements_per_khz"].is_number_float());
    EXPECT_DOUBLE_EQ(tf["fft_measurements_per_khz"].get<double>(), 0.1);
    EXPECT_EQ(tf["khz_per_channel"], 100);
}

class JobsTest : public ImportTest {
protected:
    // The generator gets no recordings. The file format and geometry are filled in by hand around
    // a fixed centre of 1 MHz, so the job functions can be called directly with made-up blocks.
    Generator generator(const std::string& method, std::int64_t rate)
    {
        Record p = parameters(method, {});
        p["file_format"] = "IQ";
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't stand
        // in a function that returns one.
        EXPECT_TRUE(build_geometry(p, rate, 1000000, 1, "IQ").first);
        return Generator(p);
    }
};

TEST_F(JobsTest, AnalysisLinesAndTheirMeasurements)
{
    Generator g = generator("f10k", 2000000);
    const FileList b = block_of({30000000, 30000000});
    const Jobs jobs = g._create_analysis_jobs(b, true, 2000000, at(12, 0, 7, 500000), at(12, 0, 22, 500000),
                                              milliseconds(7500), 1000);
    ASSERT_TRUE(jobs.ok);
    // The times 7.5, 15 and 22.5 s give two jobs, though the 30 s block has frames left after
    // them: the last time passed in is not itself a line.
    ASSERT_EQ(jobs.jobs.size(), 2u);
    const Record& j0 = jobs.jobs[0];
    EXPECT_EQ(j0["new_block"], true);
    EXPECT_EQ(jobs.jobs[1]["new_block"], false);
    EXPECT_EQ(j0["index"], 0);
    EXPECT_EQ(j0["date"], to_record_date(at(12, 0, 7, 500000)));
    // A line is 15,000,000 frames long. Its 15 measurements start 937500 frames apart, a sixteenth
    // of the line, so the last one ends well before the next line begins.
    ASSERT_EQ(j0["measurement_list"].size(), 15u);
    for (int m = 0; m < 15; ++m)
        EXPECT_EQ(j0["measurement_list"][m], Record::array({Record::array({"f0", 1000 + 937500 * m, 40000})}));
    // the second line's 15 MHz... crosses into the second file
    EXPECT_EQ(jobs.jobs[1]["measurement_list"][14][0][1], 15000000 + 1000 + 937500 * 14);
}

TEST_F(JobsTest, MeasurementAcrossAFileEndAndAtTheBlockEnd)
{
    Generator g = generator("f10k", 2000000);
    g._parameters["time_interval_ms"] = 2500;
    g._parameters["measurements_per_minute"] = 24;  // one measurement a line, half a line in
    const FileList b = block_of({20001, 4990000});
    const Jobs jobs = g._create_analysis_jobs(b, false, 2000000, at(0, 0, 0), at(1, 0, 0), milliseconds(2500), 1);
    ASSERT_TRUE(jobs.ok);
    // line 0 at frame 1 runs over the end of the first file
    EXPECT_EQ(jobs.jobs[0]["measurement_list"],
              Record::array({Record::array({Record::array({"f0", 1, 20000}), Record::array({"f1", 0, 20000})})}));
    // line 1 at frame 5000001 would run over the end of the block: the series ends
    EXPECT_EQ(jobs.jobs.size(), 1u);
    // With 100 frames not even the first line fits. That is a failure, whereas a series that
    // merely ends early is a success.
    EXPECT_FALSE(g._create_analysis_jobs(block_of({100}), false, 2000000, at(0, 0, 0), at(1, 0, 0),
                                         milliseconds(2500), 1)
                     .ok);
}

TEST_F(JobsTest, CalibrationChecks)
{
    Generator g = generator("f10k", 48000);
    const FileList b = block_of({48000 * 60});
    // All three parameters are set again on each call, so no case depends on the one before. An
    // empty string means the jobs were accepted.
    const auto refuse = [&](const char* method, double ref1, double ref2) {
        g._parameters["calibration_method"] = method;
        g._parameters["calibration_reference1_hz"] = ref1;
        g._parameters["calibration_reference2_hz"] = ref2;
        const Jobs j = g._create_calibration_jobs(b, 1000000, 48000, at(0, 0, 7, 500000), at(0, 1, 0), 1);
        return j.ok ? std::string() : j.message;
    };
    const std::string out1 = "Reference frequency #1 is outside of the frequency range of the recording";
    const std::string out2 = "Reference frequency #2 is outside of the frequency range of the recording";
    // The recording covers 976000 to 1024000 Hz, and a reference must keep 200 Hz from either
    // edge: 976200 and 1023800 pass, 976199 does not.
    EXPECT_EQ(refuse("Known_1", 976200, 0), "");
    EXPECT_EQ(refuse("Known_1", 976199, 0), out1);
    // The second reference of 5 Hz is far outside the band but is not looked at, as this method
    // uses one reference.
    EXPECT_EQ(refuse("Known_1_abs", 1023800, 5), "");
    // A reference of 0 counts as not given and skips the range check, while 5 in the same place is
    // refused.
    EXPECT_EQ(refuse("Known_2", 0, 1000000), "");
    EXPECT_EQ(refuse("Known_2", 5, 1000000), out1);
    EXPECT_EQ(refuse("Known_2", 1000000, 5), out2);
    EXPECT_EQ(refuse("Passive_10k", 0, 0),
              "Error: Passive calibration needs at least 10 medium wave channels of the 10 kHz raster in the "
              "recording; this one holds 3");
}

TEST_F(JobsTest, CalibrationIntervalsAndTheFinalJob)
{
    Generator g = generator("f10k", 2000000);
    g._parameters["calibration_method"] = "Passive";
    const FileList b = block_of({600002000, 800000000});
    const Jobs j = g._create_calibration_jobs(b, 1000000, 2000000, at(0, 0, 7, 500000), at(0, 11, 30), 1001);
    ASSERT_TRUE(j.ok) << j.message;
    ASSERT_EQ(j.jobs.size(), 4u);  // 0, 5, 10 minutes and the end
    const Record& first = j.jobs[0];
    EXPECT_EQ(first["fft_frames"], 2097152);
    EXPECT_DOUBLE_EQ(first["fft_resolution_hz"].get<double>(), 0.95367431640625);
    EXPECT_EQ(first["iq_channel_selection"], "a");
    // Each calibration job takes two transforms back to back, the second starting on the frame
    // after the first ends.
    EXPECT_EQ(first["measurement_list"], Record::array({Record::array({Record::array({"f0", 1001, 2097152})}),
                                                        Record::array({Record::array({"f0", 1001 + 2097152, 2097152})})}));
    // 5 minutes later, block frame 600000000 + 1001: across the end of the first file
    EXPECT_EQ(j.jobs[1]["measurement_list"][0],
              Record::array({Record::array({"f0", 600001001, 999}), Record::array({"f1", 0, 2097152 - 999})}));
    // the final job ends exactly at the block's end
    const Record& final_job = j.jobs.back();
    EXPECT_EQ(final_job["index"], 3);
    // Two transforms are laid backwards from the block's end, so the second covers the last
    // 2097152 frames of f1.
    EXPECT_EQ(final_job["measurement_list"].back().back(), Record::array({"f1", 800000000 - 2097152, 2097152}));
    // dated where its samples lie on the block's time line, as the periodic jobs are
    const std::int64_t frame = 600002000 + 800000000 - 2 * 2097152;
    // At 2 MS/s two frames last one microsecond, hence the division by 2.0. Frame 1001 belongs to
    // the first line's time and is taken off first. The date comes out near 0:11:45.4, later than
    // the last line time of 0:11:30 passed in.
    EXPECT_EQ(final_job["date"],
              to_record_date(at(0, 0, 7, 500000) + microseconds(std::llround((frame - 1001) / 2.0))));

    // a block shorter than one transform
    EXPECT_FALSE(g._create_calibration_jobs(block_of({1000000}), 1000000, 2000000, at(0, 0, 7), at(0, 1, 0), 1).ok);
}

TEST_F(JobsTest, ScanSortsAndSkips)
{
    const auto late = write(1.0, 48000, 1, {}, 0.0, UtcTime(seconds(1710525700)), 1000000, "x");
    const auto early = write(1.0, 48000, 1, {}, 0.0, UtcTime(seconds(1710525600)), 1000000, "x");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the scan reads it.
    std::ofstream(dir / "x" / "junk.wav") << "not a recording";
    // The later recording is passed first, so the order of the result shows sorting by date. An
    // unreadable file is dropped as long as another one can be read.
    const auto [list, error] =
        scan_recordings({late.string(), (dir / "x" / "junk.wav").string(), early.string()},
                        import_constants::import_advanced_settings());
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["path"], early.string());
    EXPECT_EQ((*list)[0]["num_frames"], 48000);
    EXPECT_EQ((*list)[0]["file_format"].get<std::string>().empty(), false);
    const auto none = scan_recordings({(dir / "x" / "junk.wav").string()}, import_constants::import_advanced_settings());
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, "Unexpected error when scanning recordings");
}

TEST_F(JobsTest, DdcContinuationsStartWhereTheirPredecessorEnds)
{
    const auto ddc = [&](const std::string& name) {
        synth::Recording r;
        r.format = synth::Format::Ddc;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = 48000;
        r.signal.frames = 48000;  // 1 s
        r.file_name = name;
        return synth::write_recording(dir / "ddc", r).string();
    };
    const std::string stem = "G33DDC-1.000MHz_24-03-15_18'00'00";
    const auto base = ddc(stem + ".ddc");
    const auto one = ddc(stem + "-^001.DDC");  // names match without regard to case
    const auto two = ddc(stem + "-^002.ddc");
    const Record settings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};
    // The order of the list matters here: a continuation takes its predecessor's date as it stands
    // when its own turn comes. With -^002 first, -^001 has not been moved yet.
    const auto [list, error] = scan_recordings({two, base, one}, settings);
    ASSERT_TRUE(list) << error;
    // Two of the recordings end up with the same date, so they are looked up by name and not by
    // their place in the list.
    std::map<std::string, std::int64_t> dates;
    for (const auto& e : *list)
        dates[e["name"]] = e["date"];
    const std::int64_t t = dates[stem + ".ddc"];
    EXPECT_EQ(dates[stem + "-^001.DDC"], t + 1000000);
    // -^002 stands before its predecessor: it builds on -^001's header date
    EXPECT_EQ(dates[stem + "-^002.ddc"], t + 1000000);

    // One missing predecessor fails the whole scan, even though the base recording could be
    // imported alone.
    const auto missing = scan_recordings({base, two}, settings);
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(missing.second, "Could not find '" + stem + "-^001.ddc',\nwhich is needed to import '" + stem +
                                  "-^002.ddc'");
}

TEST_F(JobsTest, DocumentPath)
{
    const FileList one = {Record{{"path", (dir / "rec_20240105.wav").string()}, {"name", "rec_20240105.wav"},
                                 {"date", to_record_date(at(10, 0, 0))}, {"duration_seconds", 60.0}}};
    Record p = {{"analysis_name", "f10k"}, {"file_suffix", ""}};
    EXPECT_EQ(analysis_file_path(one, p), dir / "rec_20240105_f10k.orl");
    std::ofstream(dir / "rec_20240105_f10k.orl") << "x";
    std::filesystem::create_directory(dir / "rec_20240105_f10k_1.orl");  // a folder does not count
    EXPECT_EQ(analysis_file_path(one, p), dir / "rec_20240105_f10k_1.orl");
    p["file_suffix"] = "b";
    EXPECT_EQ(analysis_file_path(one, p), dir / "rec_20240105_f10k_b.orl");
    p["orl_name"] = "evening";
    // A given orl_name replaces the whole stem: neither the recording's name nor the method nor
    // the suffix "b" appears in it.
    EXPECT_EQ(analysis_file_path(one, p), dir / "evening.orl");
    FileList three = {one[0], one[0], one[0]};
    // With several recordings the name is the day on which the last one ends: 23:59 on 5 January
    // plus 60 s is midnight, so 6 January. The March date of the first entry has no influence.
    three[2]["date"] = to_record_date(UtcTime(sys_days(2024y / 1 / 5) + hours(23) + minutes(59)));
    Record q = {{"analysis_name", "f10k"}, {"file_suffix", "north"}};
    EXPECT_EQ(analysis_file_path(three, q), dir / "2024-01-06_f10k_north.orl");
}

// A recording whose name is near the longest file name gives a document
// name cut to DOCUMENT_NAME_MAX: the recording's part shortened on a
// character's boundary, the method, suffix and number kept.
TEST_F(JobsTest, DocumentPathOfALongRecordingNameFits)
{
    std::string accents;  // two bytes a character
    for (int i = 0; i < 125; ++i)
        accents += "\u00e9";
    struct Case {
        std::string stem;
        std::string suffix;
    } cases[] = {
        {std::string(221, 'n'), ""},  // the document name just fits
        {std::string(226, 'n'), ""},  // a name of 230 bytes
        {std::string(236, 'n'), ""},  // 240
        {std::string(251, 'n'), ""},  // 255
        {std::string(236, 'n'), "north"},
        {accents, ""},
        {"x" + accents, "north"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stem.size()) + " bytes, suffix " + c.suffix);
        // Each case has its own folder, so files created for one case can't cause numbering in the
        // next.
        const fs::path folder = dir / std::to_string(index++);
        fs::create_directory(folder);
        const std::string name = c.stem + ".wav";
        const FileList one = {Record{{"path", (folder / name).string()}, {"name", name},
                                     {"date", to_record_date(at(10, 0, 0))}, {"duration_seconds", 60.0}}};
        const Record p = {{"analysis_name", "f10k"}, {"file_suffix", c.suffix}};
        const std::string tail = "_f10k" + (c.suffix.empty() ? "" : "_" + c.suffix);
        std::string previous;
        // The first round expects the plain name and the second "_1", because the file written at
        // the end of the first round takes the plain one. The number's two bytes may have to come
        // out of the recording's part.
        for (const char* number : {"", "_1"}) {
            const fs::path path = analysis_file_path(one, p);
            const std::string document = path.filename().string();
            EXPECT_EQ(path.parent_path(), folder);
            EXPECT_LE(document.size(), DOCUMENT_NAME_MAX) << document;
            const std::string ending = tail + number + ".orl";
            // This must be fatal: with a document shorter than the ending, the subtraction below
            // would wrap around.
            ASSERT_TRUE(document.ends_with(ending)) << document;
            const std::string kept = document.substr(0, document.size() - ending.size());
            EXPECT_TRUE(c.stem.starts_with(kept)) << document;
            // cut no more than a character needs
            EXPECT_GT(kept.size() + ending.size() + 2, std::min(DOCUMENT_NAME_MAX, c.stem.size() + ending.size()));
            // next_utf8 moves the position on, so the loop has no step of its own. ASSERT leaves
            // the test at a broken character, where EXPECT could loop forever.
            for (std::size_t at = 0; at < document.size();)
                ASSERT_TRUE(helpers::next_utf8(document, at)) << document;
            EXPECT_NE(document, previous);
            previous = document;
            std::ofstream(path) << "x";  // taken: the next one is numbered
        }
    }
}

}  // namespace
