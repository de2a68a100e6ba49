// Diversity measurements from the panel's buttons to the radio's combiner and
// the per-channel store: the interval, the arguments each demodulator gives,
// the carrier view's answer at once, the samples through the background task
// scheduler, failures, the right click and the shortcuts.
#include "base/helpers_dates.h"
#include "player_fakes.h"

#include "radio/radio_rig.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/record_codec.h"
#include "synth.h"
#include "temp_dir.h"
#include "ui/host_window.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

namespace {

namespace pc = player_controller;
using player_fakes::Log;
using pc::Date;
using pc::Record;
using namespace std::chrono_literals;

using player_fakes::at;
using player_fakes::contains;

// A carrier view on screen that answers every measurement with `answer` and
// logs what it was asked.
struct CarrierView : pc::CarrierViewDiversity {
    // Entries are plain text with a leading word for the method, so a test can compare the whole
    // question, arguments and order included, with one string.
    Log calls;
    std::optional<Record> answer;
    // Shared end of the three overrides. It hands out a copy of `answer`, so one preset result
    // serves repeated questions. An empty `answer` stands for a view that cannot help, which sends
    // the controller on to the samples.
    std::optional<Record> reply(std::string call)
    {
        calls.push_back(std::move(call));
        return answer;
    }
    std::optional<Record> strongest_carrier_settings(double khz, Date date, int seconds, double sdr_hz,
                                                     double carrier_hz, std::optional<double> bandwidth_hz) override
    {
        // An absent bandwidth is written as "none", which keeps "no bandwidth given" apart from a
        // bandwidth of 0.
        return reply(fmt::format("max {} {} {} {} {} {}", khz, player_fakes::text_of(date), seconds, sdr_hz,
                                 carrier_hz, bandwidth_hz ? fmt::format("{}", *bandwidth_hz) : "none"));
    }
    std::optional<Record> minimum_qrm_settings(double khz, Date date, int seconds, double sdr_hz,
                                               double carrier_hz) override
    {
        return reply(
            fmt::format("qrm {} {} {} {} {}", khz, player_fakes::text_of(date), seconds, sdr_hz, carrier_hz));
    }
    std::optional<Record> minimum_noise_passband_settings(double khz, Date date, int seconds, double sdr_hz,
                                                          double carrier_hz, double center_hz,
                                                          double width_hz) override
    {
        return reply(fmt::format("passband {} {} {} {} {} {} {}", khz, player_fakes::text_of(date), seconds, sdr_hz,
                                 carrier_hz, center_hz, width_hz));
    }
};

// `balance` is a Record rather than a number because a balance can be a ratio such as 2 or a
// letter such as "A", which selects one antenna.
Record carrier_view_result(double khz, double phase, Record balance)
{
    return {{"norm_frequency_khz", khz}, {"success", true}, {"status", ""},
            {"phase", phase},            {"balance", balance}, {"source", "carrier view"}};
}

multiprocessing_pool::Pool& pool()
{
    // Built on first use and then shared by the tests of this process, so the two workers are not
    // started again for each fixture.
    static multiprocessing_pool::Pool p(2);
    return p;
}

class Diversity : public testing::Test {
protected:
    Diversity()
    {
        // The handler writes into this fixture's `crashes`, and gtest builds a new fixture per
        // test, so the scheduler is initialised again each time with the vector that belongs to
        // the running test.
        background_task_scheduler::init(pool(), [this](const std::string& text) { crashes.push_back(text); });
        player = std::make_unique<pc::PlayerController>(window, rig.radio);
        // The panel gets the same radio as the controller. Settings made through the panel can
        // therefore be read back from the rig in phasings().
        window.panel.combiner = &rig.radio;
    }

    // Files at 20:00, 20:05 and 20:10 (or the first alone), each 5 minutes.
    void load_files(int files)
    {
        window.container = std::make_unique<data_container::DataContainer>();
        auto& dc = *window.container;
        dc.sampling_rate_hz = 48000;
        dc.center_frequency_hz = 1000000;
        dc.num_iq_channels = 2;
        dc.iq_channel_selection = "ab";
        // 48000 * 300 frames at 48000 Hz are 300 s, so the files join without a gap. The names
        // r0.raw and so on have no file behind them: these entries are good for working out
        // intervals, not for reading samples.
        for (int i = 0; i < files; ++i)
            dc.append_file("r" + std::to_string(i) + ".raw", at(20, 5 * i, 0), 48000 * 300, "raw_iq");
        // no closing entry: a live analysis, whose newest file bounds the interval
    }

    Log command(const std::string& name, double khz, Date date)
    {
        // Drops what earlier steps logged, so the returned log holds just what this call caused
        // before it returned. Results from the background arrive later, through tick_until().
        window.take();
        player->player_widget_callback(name, Record::array({khz, record_codec::encode_time(date)}));
        return window.take();
    }

    // The combiner settings the radio was sent: [phase / 180, gain A, gain B].
    std::vector<Record> phasings()
    {
        // Reading the rig's main loop also empties it: a second call returns what was sent since
        // the first. Tests that check several values of one message must keep the returned vector.
        std::vector<Record> sent;
        for (const auto& m : rig.mainloop())
            if (m.at(0) == "phasing")
                sent.push_back({m.at(1), m.at(2), m.at(3)});
        return sent;
    }

    // Scheduler ticks until `done` or a crash.
    void tick_until(const std::function<bool()>& done)
    {
        // Two clocks run here. The sleep gives the pool's workers real time to compute, at most
        // 300 * 50 ms = 15 s, while the manual clock moves on one second per tick so that the
        // scheduler looks for results.
        for (int tick = 0; tick < 300 && !done() && crashes.empty(); ++tick) {
            std::this_thread::sleep_for(50ms);
            host.clock.advance(1.0);
        }
        // The crash check comes first so that a failed task shows its own text instead of a bare
        // unfulfilled condition. A failing ASSERT leaves this helper but not the test that called
        // it.
        ASSERT_TRUE(crashes.empty()) << crashes.front();
        ASSERT_TRUE(done());
    }

    HostWindow host;  // its manual clock ticks the scheduler and the controller
    player_fakes::Window window;
    radio_rig::Rig rig;
    std::vector<std::string> crashes;
    // Declared last and so destroyed first, while the window and the radio it was built on still
    // exist.
    std::unique_ptr<pc::PlayerController> player;
};

TEST_F(Diversity, TheIntervalAndTheArgumentsFollowTheButtonAndTheDemodulator)
{
    load_files(3);
    CarrierView view;
    view.answer = carrier_view_result(1005, 30, 2);
    window.carrier_view = &view;
    // The player stands inside the newest file, whose length is not yet settled. The usable data
    // ends 1 s before that file begins: 20:10:00 - 1 s - 20 s gives the start 20:09:39, and with
    // 40 s it is 20:09:19.
    window.coordinates.set(1005.0, at(20, 12, 30));
    // The offsets and the passband all differ, so a swapped argument shows up in the logged
    // question: 7.5 is the SDR offset, 12 the player's carrier offset, 1750 and 3500 the
    // passband's center and width.
    window.offset_hz = 7.5;
    window.panel.bandpass.center_hz = 1750;
    window.panel.bandpass.width_hz = 3500;
    player->coordinates_player_frequency_offset_hz = 12;
    // AM asks with carrier offset 0 and passes the passband width, while SAM passes the player's
    // 12 Hz and no width. Null asks the same question as Max and turns the answer by half a
    // circle: 30 - 180 = -150, with the balance unchanged.
    const struct {
        const char* command;
        const char* demodulator;
        const char* asked;
        const char* collecting;
        const char* button;
        double applied_phase;
        Date start;
    } cases[] = {
        // 20 s before the last file's begin and the margin: 20:09:39, not the player's 20:12:30
        {"command-diversity-auto", "AM", "max 1005 20:09:39 20 7.5 0 3500",
         "Collecting data for diversity auto maximization...", "AUTO", 30, at(20, 9, 39)},
        {"command-diversity-auto", "SAM", "max 1005 20:09:39 20 7.5 12 none",
         "Collecting data for diversity auto maximization...", "AUTO", 30, at(20, 9, 39)},
        {"command-diversity-null", "SAM", "max 1005 20:09:39 20 7.5 12 none", "Collecting data for carrier nulling...",
         "AUTO", -150, at(20, 9, 39)},
        // Opt around the carrier reads 40 s
        {"command-diversity-qrm", "SAM", "qrm 1005 20:09:19 40 7.5 12", "Collecting data for the optimum signal...",
         "NC", 30, at(20, 9, 19)},
        {"command-diversity-qrm", "AM", "passband 1005 20:09:39 20 7.5 0 1750 3500",
         "Collecting data for the optimum signal...", "NC", 30, at(20, 9, 39)},
    };
    for (const auto& c : cases) {
        player->demodulator = c.demodulator;
        view.calls.clear();
        // Without this, a record left by the previous case could satisfy the lookup below, since
        // Max and Null share the key "AUTO".
        window.diversity_measurements.clear();
        const auto log = command(c.command, 1005, at(20, 12, 30));
        EXPECT_EQ(view.calls, Log{c.asked}) << c.command << " " << c.demodulator;
        // the view answered within the call: applied and stored at once
        EXPECT_EQ(log.at(0), fmt::format("window.set_info_text {} false", c.collecting));
        EXPECT_EQ(log.at(1), std::string("panel.diversity_release_button ") + c.button);
        // The panel's value is logged with a decimal, as 30.0, whereas the info text below prints
        // the same number as 30. Hence the two formats.
        EXPECT_EQ(log.at(2), fmt::format("panel.set_property phasing {:.1f} 2", c.applied_phase));
        EXPECT_EQ(log.back(), fmt::format("window.set_info_text_diversity {} 2", c.applied_phase));
        // The radio takes the phase as a fraction of half a turn: 30 becomes 0.1666..., -150
        // becomes -0.8333....
        EXPECT_EQ(phasings().at(0).at(0).get<double>(), c.applied_phase / 180);
        EXPECT_EQ(window.phasings.at(1005).first, c.applied_phase);
        const auto& [values, date] = window.diversity_measurements.at({1005, c.button});
        EXPECT_EQ(values.dump(), R"({"phase":30.0,"balance":2.0})");  // Null stores the Max phase
        EXPECT_EQ(date, c.start);
    }

    // A view that does not cover it: the samples are read in the pool, and
    // these recordings are not there.
    view.answer.reset();
    // Cleared so that the count below proves the view was still asked, once, before the controller
    // turned to the samples.
    view.calls.clear();
    player->demodulator = "SAM";
    const auto log = command("command-diversity-auto", 1005, at(20, 12, 30));
    EXPECT_EQ(log, Log{"window.set_info_text Collecting data for diversity auto maximization... false"});
    EXPECT_EQ(view.calls.size(), 1u);
    // command() has already taken the "Collecting" message, so the next entry in the log must come
    // from the finished background task.
    tick_until([&] { return !window.log.empty(); });
    EXPECT_EQ(window.take(), (Log{"panel.diversity_release_button AUTO",
                                  "window.set_info_text That part of the recording is no longer there false"}));
}

// Two antennas on a carrier 50 mHz above 1005 kHz: B at half A's level and
// turned by -30 degrees, so Max is phase 30, balance 2.
struct TwoAntennas {
    TempDir dir;
    synth::Recording r;
    std::filesystem::path path;
    TwoAntennas()
    {
        r.format = synth::Format::Iq;
        r.kind = synth::SampleKind::FLOAT;
        r.center_frequency_hz = 1000000;
        r.signal.sampling_rate_hz = 24000;
        r.signal.num_iq_channels = 2;
        r.signal.frames = 24000 * 12;
        // 1000000 Hz plus 5000.05 Hz is 1005.00005 kHz. The amplitudes 0.25 and 0.125 give the
        // ratio 2 that the tests expect as balance, and the last number of each tone picks the
        // antenna, 0 for A and 1 for B.
        r.signal.tones = {{5000.05, 0.25, 0, 0}, {5000.05, 0.125, -30 * std::numbers::pi / 180, 1}};
        r.signal.noise_rms = 0.002;
        path = synth::write_recording(dir.path(), r);
    }
    // This recording, then a second file 12 s after it begins.
    std::unique_ptr<data_container::DataContainer> analysis() const
    {
        auto dc = std::make_unique<data_container::DataContainer>();
        dc->sampling_rate_hz = 24000;
        dc->center_frequency_hz = 1000000;
        dc->num_iq_channels = 2;
        dc->iq_channel_selection = "ab";
        for (int i = 0; i < 2; ++i) {
            dc->append_file(path.filename().string(), r.start + std::chrono::seconds(12 * i), r.signal.frames,
                            "raw_iq");
            // append_file() was given the bare file name, so the full path is set here for the
            // reader to find the samples. Both entries point to the same file on disk, which
            // therefore plays twice in a row.
            dc->file_list.back().path = path.string();
        }
        // The closing entry, without name or frames, marks the end at 24 s. Without it the second
        // file would count as still growing and would pull the start of a measurement back from
        // the player's moment.
        dc->append_file(std::nullopt, r.start + std::chrono::seconds(24), 0, "raw_iq");
        return dc;
    }
};

TEST_F(Diversity, MeasurementsOnTheSamplesReachTheRadioTheStoreAndTheMap)
{
    TwoAntennas antennas;
    window.container = antennas.analysis();
    // Shorter than the 20 s and 40 s seen in the first test, so that the interval fits the
    // recording. Ten seconds from the 3 s mark end at 13 s, which takes the measurement across the
    // change of file at 12 s.
    for (const char* length : {"diversity_seconds_max_map", "diversity_seconds_nc_carrier"})
        preferences::set_pref("player", length, 10);
    const Date start = antennas.r.start;
    window.coordinates.set(1005.0, start + 3s);
    player->demodulator = "SAM";
    // No carrier view is set in this test, so the command itself may log one message and the
    // result has to come through the pool. The button's release is the sign that the callback has
    // run.
    const auto measure = [&](const char* name, const char* button) {
        EXPECT_EQ(command(name, 1005, start + 3s).size(), 1u) << name;  // "Collecting data ..." only
        tick_until([&] { return contains(window.log, std::string("panel.diversity_release_button ") + button); });
        return window.take();
    };
    // Returns a copy, so a record fetched earlier keeps its values when a later measurement
    // overwrites the store.
    const auto stored = [&](const char* kind) { return window.diversity_measurements.at({1005, kind}); };

    measure("command-diversity-auto", "AUTO");
    auto [max, max_date] = stored("AUTO");
    EXPECT_EQ(max_date, start + 3s);  // the player's moment: the recording goes on 11 s beyond it
    EXPECT_NEAR(max.at("phase").get<double>(), 30, 0.1);
    EXPECT_NEAR(max.at("balance").get<double>(), 2, 0.02);
    // Kept in a variable because a second phasings() call would find the rig's queue empty.
    auto sent = phasings();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0][0].get<double>() * 180, 30, 0.1);
    EXPECT_NEAR(sent[0][1].get<double>(), 0.5, 0.01);  // A turned down to B's level
    EXPECT_EQ(sent[0][2], 1.0);
    EXPECT_NEAR(window.phasings.at(1005).first, 30, 0.1);

    // Null is half a turn from Max, 30 - 180 = -150. The radio and the channel's setting take that
    // value, while the store keeps 30, which is what the right click below relies on.
    measure("command-diversity-null", "AUTO");
    EXPECT_NEAR(phasings().at(0)[0].get<double>() * 180, -150, 0.1);
    EXPECT_NEAR(window.phasings.at(1005).first, -150, 0.1);
    EXPECT_NEAR(stored("AUTO").first.at("phase").get<double>(), 30, 0.1);
    player->player_widget_callback("command-diversity-restore", Record::array({"AUTO", 1005.0}));
    EXPECT_NEAR(phasings().at(0)[0].get<double>() * 180, 30, 0.1);  // a right click brings Max back

    measure("command-diversity-qrm", "NC");
    const auto [opt, opt_date] = stored("NC");
    EXPECT_EQ(opt_date, start + 3s);
    // Opt's phase is not predicted here. The check is that the radio got the stored value, with a
    // tolerance for dividing by 180 and multiplying again.
    EXPECT_NEAR(phasings().at(0)[0].get<double>() * 180, opt.at("phase").get<double>(), 1e-9);

    // The ticket travels with the request and comes back as the last word of the
    // show_diversity_map_widget entry.
    player->diversity_map_ticket = "tablet-7";
    command("command-diversity-map", 1005, start + 3s);
    player->diversity_map_ticket.reset();  // the map keeps the ticket it started with
    tick_until([&] { return contains(window.log, "panel.diversity_release_button MAP"); });
    const auto log = window.take();
    ASSERT_EQ(log.size(), 3u) << log.back();
    EXPECT_EQ(log[1], "window.clear_info_text");
    // The comparison of the beginning relies on a Record printing its members in the order they
    // were added. The neighbour 999 has an empty list because the recording holds no carrier
    // there.
    EXPECT_TRUE(log[2].starts_with("window.show_diversity_map_widget 1005 {\"999\":[],\"1005.0\":[{")) << log[2];
    EXPECT_TRUE(log[2].ends_with(" 4 nc tablet-7")) << log[2];  // Opt optimises the map by default
    // stored() returns a temporary, and binding a reference to its member keeps the whole pair
    // alive to the end of the test. The references taken from `map` below depend on that.
    const auto& map = stored("MAP").first;
    EXPECT_EQ(map.at("max_carriers"), 4);
    EXPECT_EQ(map.at("optimization"), "nc");
    const auto& measurements = map.at("measurements");
    EXPECT_EQ(measurements.size(), 3u) << map;  // the neighbours 999 and 1008 too
    EXPECT_TRUE(measurements.contains("999") && measurements.contains("1008")) << map;
    const auto& carrier = measurements.at("1005.0").at(0);
    // The tolerance of 0.001 kHz is 1 Hz, wide enough for the carrier's true offset of 0.00005
    // kHz.
    EXPECT_NEAR(carrier.at("carrier_frequency_khz").get<double>(), 1005, 0.001);
    EXPECT_NEAR(carrier.at("phase").get<double>(), 30, 0.5);
    EXPECT_TRUE(carrier.at("balance").is_number_float()) << carrier;
    EXPECT_TRUE(carrier.at("optimized_balance").is_number_float()) << carrier;

    // A result that arrives after the controller is gone is dropped.
    command("command-diversity-auto", 1005, start + 3s);
    // Destroyed while the measurement is still under way. The 40 ticks give it 2 s of real time to
    // finish, and its callback must then neither reach the window nor be reported as a crash.
    player.reset();
    for (int tick = 0; tick < 40; ++tick) {
        std::this_thread::sleep_for(50ms);
        host.clock.advance(1.0);
    }
    EXPECT_TRUE(crashes.empty());
    EXPECT_FALSE(contains(window.log, "panel.diversity_release_button AUTO"));
}

TEST_F(Diversity, WithoutEnoughRecordedDataTheButtonIsReleased)
{
    // By the same reckoning as in the first test, Max would have to start at 20:00:00 - 1 s - 20 s
    // = 19:59:39, before there is any data.
    load_files(1);  // the bound lies before the only file begins
    window.coordinates.set(1005.0, at(20, 3, 0));
    player->demodulator = "SAM";
    const struct {
        const char* command;
        const char* button;
    } cases[] = {{"command-diversity-auto", "AUTO"},
                 {"command-diversity-null", "AUTO"},
                 {"command-diversity-qrm", "NC"},
                 {"command-diversity-map", "MAP"}};
    // The log is compared as a whole, so no "Collecting data" message may appear: the request is
    // refused within the call, and the button must come up again because no result will follow to
    // release it.
    for (const auto& c : cases)
        EXPECT_EQ(command(c.command, 1005, at(20, 3, 0)),
                  (Log{std::string("panel.diversity_release_button ") + c.button,
                       "window.set_info_text Not enough recorded data available. false"}))
            << c.command;
    // With no analysis loaded at all, the command must still release the button rather than fail
    // on the missing container.
    window.container.reset();
    EXPECT_EQ(command("command-diversity-auto", 1005, at(20, 3, 0)).at(0), "panel.diversity_release_button AUTO");
    EXPECT_TRUE(phasings().empty());
}

TEST_F(Diversity, FailedResultsAndResultsForAnotherChannelChangeNothing)
{
    load_files(3);
    window.coordinates.set(1008.0, at(20, 12, 30));
    // Carries a balance and phase of 0 like a real pair of settings, so the test would notice if a
    // failed result were applied in spite of its `success` flag.
    const auto failed = [](double khz, const char* status) {
        return Record{
            {"norm_frequency_khz", khz}, {"success", false}, {"status", status}, {"balance", 0}, {"phase", 0}};
    };
    // The callbacks are called directly, without scheduler or pool. The player is on 1008, so
    // results for 999 are stale and just release the button, while failures on 1008 also show
    // their status. The last record has no measurements, since the channel check must drop it
    // before they are read.
    const struct {
        std::function<void(const Record&)> callback;
        Record result;
        Log expected;
    } cases[] = {
        {[&](const Record& r) { player->diversity_auto_callback(r, at(20, 9, 39)); },
         carrier_view_result(999, 30, 2),  // the player has moved on: no message
         {"panel.diversity_release_button AUTO"}},
        {[&](const Record& r) { player->diversity_qrm_callback(r, at(20, 9, 39)); },
         failed(1008, "No signal on either channel"),
         {"panel.diversity_release_button NC", "window.set_info_text No signal on either channel false"}},
        {[&](const Record& r) { player->command_diversity_map_callback(r, at(20, 9, 39), std::nullopt); },
         {{"success", false},
          {"status", "Not enough data"},
          {"measurements", Record::object()},
          {"norm_frequency_khz", 1008.0},
          {"optimization", "max"}},
         {"panel.diversity_release_button MAP", "window.set_info_text Not enough data false"}},
        {[&](const Record& r) { player->command_diversity_map_callback(r, at(20, 9, 39), std::nullopt); },
         {{"success", true}, {"norm_frequency_khz", 999.0}},
         {"panel.diversity_release_button MAP"}},
    };
    for (const auto& c : cases) {
        window.take();
        c.callback(c.result);
        EXPECT_EQ(window.take(), c.expected) << c.result;
    }
    EXPECT_TRUE(window.diversity_measurements.empty());
    EXPECT_TRUE(window.phasings.empty());
    EXPECT_TRUE(phasings().empty());
}

TEST_F(Diversity, RightClickBringsBackTheStoredResult)
{
    load_files(3);
    const Date measured = std::chrono::sys_days{std::chrono::year{2023} / 11 / 5} + 21h + 30min;
    window.diversity_measurements[{1005, "AUTO"}] = {{{"phase", 30.0}, {"balance", "A"}}, measured};
    window.diversity_measurements[{1005, "MAP"}] = {
        {{"measurements", {{"1005.0", Record::array()}}}, {"max_carriers", 4}}, measured};  // made before optimization
    // a damaged companion file: the record counts as missing
    window.diversity_measurements[{1005, "NC"}] = {{{"phase", 30.0}, {"balance", "C"}}, measured};
    const std::string used = "window.set_info_text Using measurement from 2023-11-05 21:30:00 UTC false";
    // A map without "optimization" is shown as "max", although a new map is made with "nc".
    // Restoring "AUTO" sends the stored setting on to the panel, the window and the radio before
    // the message names the time of the measurement.
    const struct {
        const char* kind;
        double khz;
        Log expected;
    } cases[] = {
        {"AUTO", 1005,
         {"panel.set_property phasing 30.0 \"A\"", "window.on_update_dm_widget_diversity_setting 30 \"A\"",
          "window.set_info_text_diversity 30 \"A\"", "window.set_info_text_diversity 30 \"A\"", used}},
        {"MAP", 1005, {"window.show_diversity_map_widget 1005 {\"1005.0\":[]} 4 max tablet", used}},
        {"NC", 1005, {"window.set_info_text No measurement available. false"}},
        {"AUTO", 1008, {"window.set_info_text No measurement available. false"}},
    };
    player->diversity_map_ticket = "tablet";
    for (const auto& c : cases) {
        window.take();
        player->player_widget_callback("command-diversity-restore", Record::array({c.kind, c.khz}));
        EXPECT_EQ(window.take(), c.expected) << c.kind << " " << c.khz;
    }
    const auto sent = phasings();
    // One message for four clicks: the map changes no setting, and the damaged record and the
    // channel without a record stop before the radio. Balance "A" becomes gain 1 for A and 0 for
    // B, and 30 / 180 gives the first number.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), "[0.16666666666666666,1.0,0.0]");  // antenna A alone

    // dated at the calendar's end (beyond 2262 once through nanoseconds)
    window.diversity_measurements[{1005, "MAP"}].second = helpers::string_to_date("9999-12-31 23:59:58.500000");
    window.take();
    player->player_widget_callback("command-diversity-restore", Record::array({"MAP", 1005}));
    EXPECT_EQ(window.take().back(), "window.set_info_text Using measurement from 9999-12-31 23:59:58 UTC false");
}

TEST_F(Diversity, ShortcutsRunThePanelsHandlersWhileDiversityWorks)
{
    const struct {
        const char* action;
        const char* handler;
    } cases[] = {{"max", "panel.on_diversity_auto false"},
                 {"null", "panel.on_diversity_null"},
                 {"nc", "panel.on_diversity_minimum_qrm false"},
                 {"map", "panel.on_diversity_map false"},
                 {"invert", "panel.on_diversity_invert"},
                 {"ab", "panel.on_diversity_ab"},
                 {"reset", "panel.on_diversity_reset"}};
    // The log is not emptied beforehand, so the first comparison also requires that building the
    // controller logged nothing.
    for (const auto& c : cases) {
        player->diversity_shortcut(c.action);
        EXPECT_EQ(window.take(), Log{c.handler}) << c.action;
    }
    // An unknown action is an error while diversity is available. With one channel, the known
    // action below is ignored without a log entry or an exception.
    EXPECT_THROW(player->diversity_shortcut("swap"), std::invalid_argument);
    window.panel.diversity = false;  // one channel only
    EXPECT_FALSE(player->diversity_enabled());
    player->diversity_shortcut("nc");
    EXPECT_TRUE(window.take().empty());

    // Both AM and SAM are switched to FSAM, and a player already on FSAM is left alone, so no
    // needless property change is sent. The panel's diversity flag is still off here and does not
    // hold the switch back.
    const struct {
        const char* demodulator;
        Log expected;
    } demodulators[] = {{"AM", {"panel.set_property demodulator \"FSAM\" null"}},
                        {"SAM", {"panel.set_property demodulator \"FSAM\" null"}},
                        {"FSAM", {}}};
    for (const auto& d : demodulators) {
        player->demodulator = d.demodulator;
        player->auto_nc_demodulator();
        EXPECT_EQ(window.take(), d.expected) << d.demodulator;
    }
}

}  // namespace
