#include "carrierview/cv_generator_mp.h"

#include "analysis/cv_diversity_store.h"
#include "recordings/planned_reader.h"
#include "recordings/sdr_wav_header.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include "synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

namespace {

using cv_generator_mp::ProcessingBlock;
using cv_generator_mp::Record;

const Record SETTINGS = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// 24 kS/s around 1 MHz; the view: 100 Hz wide at 0.05 Hz, so B = 120 Hz,
// rates 24000 -> 120, M = 2400 x 200 = 480000 frames (20 s), N = 2400,
// border cutoff 200, the channel at row bin 1000 and 20 row bins per Hz.
constexpr std::int64_t RATE = 24000;
constexpr std::int64_t M = 480000;
constexpr double TONE_HZ = 1000.0;

struct Recording {
    TempDir dir;
    std::filesystem::path path;
    std::string format;

    explicit Recording(int channels = 1)
    {
        synth::Recording r;
        r.format = synth::Format::AuxiXml;
        r.kind = synth::SampleKind::FLOAT;
        r.signal.sampling_rate_hz = RATE;
        r.signal.num_iq_channels = channels;
        r.signal.frames = 2 * M;
        r.signal.tones = {{TONE_HZ, 0.3, 0.0, 0}, {-2000.0, 0.2, 0.0, 1}};
        r.signal.noise_rms = 0.001;
        path = synth::write_recording(dir.path(), r);
        format = *sdr_wav_header::SdrWavHeader(path, SETTINGS).format;
    }

    // Job `index` over frames [offset, offset + M) for channels at the given
    // offsets from the centre, Hz.
    Record job(int index, std::int64_t offset, std::vector<double> channels_hz, std::string selection = "a") const
    {
        Record frequencies = Record::array();
        for (double f : channels_hz)
            frequencies.push_back(-f);  // centre minus the channel
        return {{"index", index},
                {"file_list", {path.string()}},
                {"file_offset_list", {offset}},
                {"file_samples_list", {M}},
                {"file_format", format},
                {"advanced_settings", SETTINGS},
                {"iq_channel_selection", selection},
                {"sample_num_input", M},
                {"sample_rate_input", RATE},
                {"sample_rate_hz_in", RATE},
                {"sample_rate_hz_out", 120},
                {"border_cutoff", 200},
                {"frequencies_hz", frequencies}};
    }
};

// The next message, waited for as long as the test runs.
Record next(process_context::Queue& queue)
{
    auto message = queue.get(test_deadline::left_ms() / 1000.0);
    if (!message)
        throw std::runtime_error("no message from the worker");
    return *message;
}

// A run's output queue and its workers, for jobs of M samples and `rows` rows.
struct Pool {
    process_context::Queue queue_out = process_context::get_context().make_queue();
    std::vector<ProcessingBlock> blocks;

    explicit Pool(int workers = 1, const std::string& shared_window = {}, std::size_t rows = 1)
    {
        for (int i = 0; i < workers; ++i)
            blocks.emplace_back("w" + std::to_string(i), queue_out, cv_generator_mp::Geometry{M, rows},
                                cv_generator_mp::WORKER_KIND, shared_window);
    }
    ~Pool() { cv_generator_mp::shut_down(blocks, queue_out); }
};

TEST(CarrierViewWorker, BlackmanWindow)
{
    const auto w = cv_generator_mp::blackman_window(5);
    const std::vector<float> expected = {0.0f, 0.34f, 1.0f, 0.34f, 0.0f};
    for (std::size_t i = 0; i < w.size(); ++i)
        EXPECT_NEAR(w[i], expected[i], 1e-7);  // float32 of the double values
    EXPECT_EQ(cv_generator_mp::blackman_window(1), std::vector<float>{1.0f});
}

TEST(CarrierViewWorker, BlackmanWindowIsBitForBitTheTwoCosineFormula)
{
    for (const std::size_t m : {2u, 3u, 4u, 5u, 6u, 7u, 1000u, 1001u, 480000u, 480001u}) {
        const auto w = cv_generator_mp::blackman_window(m);
        const double d = static_cast<double>(m - 1);
        std::size_t differing = 0;
        for (std::size_t n = 0; n < m; ++n) {
            const double x = static_cast<double>(n);
            const auto expected = static_cast<float>(0.42 - 0.5 * std::cos(2 * std::numbers::pi * x / d) +
                                                     0.08 * std::cos(4 * std::numbers::pi * x / d));
            differing += std::memcmp(&w[n], &expected, sizeof(float)) != 0;
        }
        EXPECT_EQ(differing, 0u) << m;
    }
}

TEST(CarrierViewWorker, WorkersShareOneWindowAndGiveTheRowsOfTheirOwn)
{
    const Recording rec;
    std::vector<Record> own;
    {
        Pool pool;
        for (int j = 0; j < 3; ++j)
            pool.blocks[0].set_job(Record::array({"DATA", rec.job(j, j * M / 2, {TONE_HZ})}));
        for (int j = 0; j < 3; ++j)
            own.push_back(next(pool.queue_out));
    }
    auto segment = cv_generator_mp::make_shared_window(M);
    auto smaller = cv_generator_mp::make_shared_window(M - 1);
    for (const auto* window : {&segment, &smaller}) {
        Pool pool(3, window->name());
        for (int j = 0; j < 3; ++j)
            pool.blocks[j].set_job(Record::array({"DATA", rec.job(j, j * M / 2, {TONE_HZ})}));
        std::map<std::int64_t, Record> shared;
        for (int j = 0; j < 3; ++j) {
            const Record result = next(pool.queue_out);
            ASSERT_EQ(result[0], "DATA") << result.dump();
            shared[result[1].get<std::int64_t>()] = result[2]["spectra"];
        }
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(shared[j], own[j][2]["spectra"]) << j;
    }
    // Made once, by one worker; one of another length stays unmade.
    EXPECT_EQ(segment.atomic_at<std::int64_t>(0).load(), 2);
    EXPECT_EQ(smaller.atomic_at<std::int64_t>(0).load(), 0);
    const auto expected = cv_generator_mp::blackman_window(M);
    EXPECT_EQ(std::memcmp(segment.data() + cv_generator_mp::SHARED_WINDOW_HEADER, expected.data(), M * sizeof(float)),
              0);
}

TEST(CarrierViewWorker, ToneOnTheChannelAndOneHertzAbove)
{
    const Recording rec;
    Pool pool(1, {}, 2);
    auto& [queue_out, blocks] = pool;
    // The tone on the channel, then on a channel 1 Hz lower (the tone 1 Hz above it).
    blocks[0].set_job(Record::array({"DATA", rec.job(7, 0, {TONE_HZ, TONE_HZ - 1.0})}));
    const Record both = next(queue_out);
    Pool single;
    single.blocks[0].set_job(Record::array({"DATA", rec.job(8, 0, {TONE_HZ - 1.0})}));
    const Record alone = next(single.queue_out);
    ASSERT_EQ(both[0], "DATA") << both.dump();
    EXPECT_EQ(both[1], 7);
    const auto& spectra = both[2]["spectra"];
    ASSERT_EQ(spectra.size(), 2u);
    EXPECT_EQ(spectra[0]["max_index"], 1000);
    EXPECT_EQ(spectra[1]["max_index"], 1020);
    EXPECT_EQ(spectra[0]["channel"].get_binary().size(), 2000u);
    EXPECT_GT(spectra[0]["snr_db"].get<double>(), 60.0);
    EXPECT_FALSE(spectra[0].contains("channel_b"));
    // The copy mixed for the first frequency gives what a job of its own gives.
    EXPECT_EQ(alone[2]["spectra"][0], spectra[1]);
    EXPECT_GE(both[2]["perf"]["time_load_seconds"].get<double>(), 0.0);
    EXPECT_GT(both[2]["perf"]["time_calc_seconds"].get<double>(), 0.0);

    blocks[0].request_quit();
    EXPECT_EQ(next(queue_out), Record::array({"END"}));
    cv_generator_mp::shut_down(blocks, queue_out);
    EXPECT_TRUE(blocks[0].has_exited());
}

TEST(CarrierViewWorker, BothChannelsAndPlannedReads)
{
    const Recording rec(2);
    Pool pool;
    auto& [queue_out, blocks] = pool;
    const auto [plans, refs] = planned_reader::plan_from_chunk_lists({{{rec.path.string(), M, M}}});
    Record plan_windows = Record::object();
    for (const auto& [path, windows] : plans)
        for (const auto& w : windows)
            plan_windows[path].push_back({w.frame_pos, w.frame_count});
    Record plan_refs = {{"3", Record::array()}};
    for (const auto& ref : refs[0])
        plan_refs["3"].push_back({ref.path, ref.index});
    blocks[0].set_job(Record::array(
        {"PLAN", {{"file_format", rec.format}, {"advanced_settings", SETTINGS}, {"plans", plan_windows}, {"refs", plan_refs}}}));
    blocks[0].set_job(Record::array({"DATA", rec.job(3, M, {TONE_HZ}, "ab")}));  // planned
    blocks[0].set_job(Record::array({"DATA", rec.job(4, M, {TONE_HZ}, "ab")}));  // not in the plan: direct
    blocks[0].set_job(Record::array({"DATA", rec.job(5, M, {-2000.0}, "ab")}));
    const Record planned = next(queue_out);
    const Record direct = next(queue_out);
    const Record other = next(queue_out);
    ASSERT_EQ(planned[0], "DATA") << planned.dump();
    EXPECT_EQ(planned[2]["spectra"], direct[2]["spectra"]);
    const auto& row = planned[2]["spectra"][0];
    EXPECT_EQ(row["max_index"], 1000);  // the tone is on channel A only
    EXPECT_TRUE(row.contains("channel_b") && row.contains("max_index_b") && row.contains("snr_db_b"));
    EXPECT_LT(row["snr_db_b"].get<double>(), row["snr_db"].get<double>() - 40.0);
    EXPECT_EQ(other[2]["spectra"][0]["max_index_b"], 1000);  // channel B's tone
}

// Diversity records hold the very spectra of the grey rows: each channel's
// peak where its grey row has it, the phase of A against B between them.
TEST(CarrierViewWorker, DiversityRecordsOfBothChannels)
{
    constexpr std::size_t m = 48000;  // 2400 S/s -> 120: N = 2400, 0.05 Hz bins
    constexpr double rate = 2400;
    std::vector<std::complex<float>> a(m), b(m);
    for (std::size_t n = 0; n < m; ++n) {
        const double t = static_cast<double>(n) / rate;
        a[n] = std::polar(0.5, 2 * std::numbers::pi * 10.0 * t);
        b[n] = std::polar(0.2, 2 * std::numbers::pi * 10.5 * t + 1.0) + std::polar(0.1, 2 * std::numbers::pi * 10.0 * t + 1.0);
    }
    const Record job = {{"iq_channel_selection", "ab"}, {"sample_num_input", m}, {"sample_rate_input", rate},
                        {"sample_rate_hz_in", rate},     {"sample_rate_hz_out", 120},
                        {"border_cutoff", 200},          {"frequencies_hz", {-10.0}}};
    const auto window = cv_generator_mp::blackman_window(m);
    const auto spectra_of = [&](const Record& jd, std::size_t channels) {
        auto ca = a, cb = b;
        std::vector<std::span<std::complex<float>>> sources{ca, cb};
        sources.resize(channels);
        return cv_generator_mp::compute_spectra(sources, window, jd)[0];
    };
    Record with = job;
    with["diversity"] = true;
    const Record row = spectra_of(with, 2);
    const Record plain = spectra_of(job, 2);
    EXPECT_FALSE(plain.contains("diversity"));
    EXPECT_FALSE(spectra_of(with, 1).contains("diversity"));
    ASSERT_TRUE(row.contains("diversity"));
    Record grey_only = row;
    grey_only.erase("diversity");
    EXPECT_EQ(grey_only, plain);  // the grey rows as without

    const std::vector<cv_diversity_store::Payload> payloads{row["diversity"].get_binary()};
    const auto decoded = cv_diversity_store::decode_rows(payloads, 2000);
    const auto peak = [](const std::vector<float>& v) {
        return static_cast<std::int64_t>(std::max_element(v.begin(), v.end()) - v.begin());
    };
    EXPECT_EQ(row["max_index"], 1000);
    EXPECT_EQ(row["max_index_b"], 1010);
    EXPECT_EQ(peak(decoded.magnitude_a), row["max_index"].get<std::int64_t>());
    EXPECT_EQ(peak(decoded.magnitude_b), row["max_index_b"].get<std::int64_t>());
    // At A's tone B lags by 1 rad: arg(A conj B) = -1.
    EXPECT_NEAR(decoded.phase_ab[1000], -1.0, 5e-3);
}

TEST(CarrierViewWorker, AWindowReadInPartsGivesTheRowOfOneRead)
{
    const Recording rec(2);
    Pool pool;
    auto& [queue_out, blocks] = pool;
    // The second part reads through the reader buffer the first one used.
    for (const std::string selection : {"a", "b", "ab"}) {
        Record parts = rec.job(2, M / 2, {TONE_HZ}, selection);
        parts["file_list"] = {rec.path.string(), rec.path.string()};
        parts["file_offset_list"] = {M / 2, M / 2 + M / 3};
        parts["file_samples_list"] = {M / 3, M - M / 3};
        blocks[0].set_job(Record::array({"DATA", rec.job(1, M / 2, {TONE_HZ}, selection)}));
        blocks[0].set_job(Record::array({"DATA", parts}));
        const Record whole = next(queue_out);
        const Record joined = next(queue_out);
        ASSERT_EQ(joined[0], "DATA") << joined.dump();
        EXPECT_EQ(joined[2]["spectra"], whole[2]["spectra"]) << selection;
    }
}

// Requests of the wrong shape from a writer that holds the worker's queue
// (values the worker cannot compute with, a job of another length or of
// other rows than its run's, a plan without the job's windows) are each
// answered as such and dropped: the worker goes on and answers the next job.
TEST(CarrierViewWorker, RequestsOfTheWrongShapeAreAnsweredAndTheWorkerGoesOn)
{
    const Recording rec;
    Pool pool;
    auto& [queue_out, blocks] = pool;
    const auto job = [&](const char* key, Record value) {
        Record j = rec.job(1, 0, {TONE_HZ});
        if (value.is_discarded())
            j.erase(key);
        else
            j[key] = std::move(value);
        return Record::array({"DATA", j});
    };
    const Record missing(Record::value_t::discarded);
    const double nan = std::nan("");
    // a plan of one window of `frames` frames, and job 1's reference to window `index`
    const auto plan = [&](std::int64_t frames, std::int64_t index) {
        Record windows = Record::object();
        windows[rec.path.string()] = Record::array({Record::array({0, frames})});
        Record refs = Record::object();
        refs["1"] = Record::array({Record::array({rec.path.string(), index})});
        return Record::array({"PLAN", Record{{"file_format", rec.format},
                                             {"advanced_settings", SETTINGS},
                                             {"plans", windows},
                                             {"refs", refs}}});
    };
    const Record wrong[] = {
        job("file_samples_list", {M - 10}),             // parts that do not make the window
        job("file_samples_list", {M, M}),               // more parts than files
        job("sample_num_input", 2 * M),                 // another run's length
        job("sample_num_input", std::int64_t{1} << 40), // a length past every memory
        job("frequencies_hz", {TONE_HZ, TONE_HZ}),      // another run's rows
        job("frequencies_hz", {nan}),
        job("sample_rate_hz_out", 1e12),                // a row past every FFT
        job("sample_rate_hz_in", 0),
        job("border_cutoff", 5000),                     // nothing left between the borders
        job("iq_channel_selection", "c"),
        job("file_list", Record::array()),
        job("file_offset_list", {-1}),
        job("index", "one"),
        job("diversity", 1),
        job("sample_rate_input", missing),
        Record::array({"DATA"}),
        Record::array({"DATA", 5}),
        Record::array({"PLAN", Record{{"file_format", rec.format}}}),
        plan(std::int64_t{1} << 40, 0),  // a window past the job's length
    };
    for (const Record& request : wrong) {
        blocks[0].set_job(request);
        const Record answer = next(queue_out);
        EXPECT_EQ(answer, Record::array({"ERROR", "A carrier view request of the wrong shape"})) << request.dump();
    }
    // a plan whose window the job does not fill, or that has none for it, goes with the job that finds out
    for (const Record& other : {plan(M - 10, 0), plan(M, 7)}) {
        blocks[0].set_job(other);
        blocks[0].set_job(Record::array({"DATA", rec.job(1, 0, {TONE_HZ})}));
        EXPECT_EQ(next(queue_out), Record::array({"ERROR", "A carrier view request of the wrong shape"}))
            << other.dump();
    }
    blocks[0].set_job(Record::array({"DATA", rec.job(2, 0, {TONE_HZ})}));
    const Record good = next(queue_out);
    ASSERT_EQ(good[0], "DATA") << good.dump();
    EXPECT_EQ(good[1], 2);
    EXPECT_FALSE(blocks[0].has_exited());
}

TEST(CarrierViewWorker, UnreadableFilesAreNamedAndTheWorkerGoesOn)
{
    const Recording rec;
    Pool pool;
    auto& [queue_out, blocks] = pool;
    Record beyond = rec.job(1, 2 * M - 10, {TONE_HZ});  // the file ends 10 frames into the window
    Record gone = rec.job(2, 0, {TONE_HZ});
    gone["file_list"] = {(rec.dir.path() / "deleted.wav").string()};
    blocks[0].set_job(Record::array({"DATA", beyond}));
    blocks[0].set_job(Record::array({"DATA", gone}));
    blocks[0].set_job(Record::array({"DATA", rec.job(3, 0, {TONE_HZ})}));
    const Record short_read = next(queue_out);
    const Record missing = next(queue_out);
    ASSERT_EQ(short_read[0], "READ_ERROR") << short_read.dump();
    EXPECT_EQ(short_read[1], 1);
    EXPECT_TRUE(short_read[2].get<std::string>().starts_with(rec.path.string() + ": ")) << short_read[2];
    ASSERT_EQ(missing[0], "READ_ERROR") << missing.dump();
    EXPECT_TRUE(missing[2].get<std::string>().starts_with((rec.dir.path() / "deleted.wav").string() + ": "));
    EXPECT_EQ(next(queue_out)[0], "DATA");
}

TEST(CarrierViewWorker, CancelDropsWaitingJobsAndShutDownEndsThePool)
{
    const Recording rec;
    Pool pool(3);
    auto& [queue_out, blocks] = pool;
    for (int j = 0; j < 20; ++j)
        blocks[0].set_job(Record::array({"DATA", rec.job(j, 0, {TONE_HZ})}));
    blocks[0].cancel();
    blocks[0].request_quit();
    int results = 0;
    for (;;) {
        const Record message = next(queue_out);
        if (message == Record::array({"END"}))
            break;
        ++results;
    }
    EXPECT_LE(results, 1);  // at most the job in hand

    const auto start = std::chrono::steady_clock::now();
    cv_generator_mp::shut_down(blocks, queue_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(cv_generator_mp::SHUTDOWN_GRACE_S));
    for (auto& block : blocks)
        EXPECT_TRUE(block.has_exited());

    std::vector<ProcessingBlock> none;
    cv_generator_mp::shut_down(none, queue_out);
}

TEST(CarrierViewWorker, ShutDownTerminatesABusyWorkerAtTheDeadline)
{
    const Recording rec;
    Pool pool;
    auto& [queue_out, blocks] = pool;
    // SIGSTOP stands for a worker that gets no CPU time.
    ASSERT_EQ(::kill(blocks[0].process().pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    cv_generator_mp::shut_down(blocks, queue_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(cv_generator_mp::SHUTDOWN_GRACE_S));
    blocks[0].join(5.0);
    EXPECT_TRUE(blocks[0].has_exited());
}

}  // namespace
