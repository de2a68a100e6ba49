// The carrier analyzer: spectra for the carrier strip, the request loop's
// bookkeeping, the I/Q server's gain and configuration; the auxiliary
// output's signal rule, levelling, block queue and reopening schedule.
#include "radio/radioCarrierAnalyzer.h"

#include "debug_output.h"

#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "runtime/record_codec.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace {

namespace rm = radio_messages;
namespace rc = radio_constants;
namespace sod = sound_output_device;
using radioCarrierAnalyzer::CarrierAnalyzer;
using Record = json_value::Json;

std::vector<Record> drain(process_context::Queue& q, double wait = 0.2)
{
    std::vector<Record> got;
    while (auto r = q.get(wait))
        got.push_back(std::move(*r));
    return got;
}

// A sound library whose devices are scripted by the test.
struct FakeSound {
    struct Stream : sod::OutputStream {
        explicit Stream(FakeSound& o) : owner(o) {}
        void start() override {}
        void stop() override {}
        void abort() override {}
        void close() override {}
        bool active() const override { return !owner.unplugged; }
        double latency() const override { return 0.1; }
        FakeSound& owner;
    };
    bool present = true;
    bool unplugged = false;
    double now = 100.0;
    std::vector<double> tries;  // times of the opens tried
    sod::StreamCallback callback;
    int refreshes = 0;

    aux_output::Devices devices()
    {
        aux_output::Devices d;
        d.find_or_refresh = [this](const std::string&, const std::string&) -> std::optional<int> {
            tries.push_back(now);
            if (!present)
                return std::nullopt;
            return 3;
        };
        d.refresh = [this] { ++refreshes; };
        d.open = [this](int, int, double, unsigned long, sod::StreamCallback cb) -> std::unique_ptr<sod::OutputStream> {
            callback = std::move(cb);
            unplugged = false;
            return std::make_unique<Stream>(*this);
        };
        d.is_lost = [](sod::OutputStream& s) { return !s.active(); };
        d.now = [this] { return now; };
        return d;
    }
};

struct Rig {
    process_context::Queue in = process_context::get_context().make_queue();
    process_context::Queue info = process_context::get_context().make_queue();
    FakeSound sound;
    CarrierAnalyzer analyzer{in, info, sound.devices()};
    std::vector<std::string> lines;
    Rig()
    {
        analyzer.log = [this](std::string_view l) { lines.emplace_back(l); };
        analyzer.aux.log = analyzer.log;
    }
    void config(int rate, double bins_per_hz = 4)
    {
        analyzer.handle(rm::to_record(rm::ConfigUpdate{
            rm::TAG_CONFIG, {{"sampling_rate_if_hz", rate}, {"carrier_view_fft_resolution_hz", bins_per_hz}}}));
    }
    // A block of `n` samples of a tone at hz (amplitude a), from sample `first` on.
    void carrier_block(std::int64_t id, std::int64_t first, int n, double hz, double a, double rate = 48000)
    {
        rm::CarrierBlock b;
        b.request_id = id;
        for (int i = 0; i < n; ++i)
            b.data.push_back(std::complex<float>(std::polar(a, 2 * std::numbers::pi * hz * double(first + i) / rate)));
        analyzer.handle(rm::to_record(b));
    }
};

TEST(CarrierAnalyzerSpectrum, FirstSentIsBlock31sWithTheTonePeakAtItsBin)
{
    Rig rig;
    rig.config(48000);
    EXPECT_EQ(*rig.analyzer.fft_size, 192000u);
    for (int k = 1; k <= 31; ++k) {
        rig.carrier_block(7, std::int64_t(k - 1) * 2400, 2400, 100.0, 0.5);
        if (k == 30) {
            EXPECT_EQ(rig.analyzer.suppress_output, 0);  // spectra of blocks 1, 11 and 21 withheld
            EXPECT_TRUE(drain(rig.info, 0.1).empty());
        }
        if (k < 31)
            continue;
        const auto sent = drain(rig.info);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].at(0), rc::CARRIER_ANALYSIS);
        EXPECT_EQ(sent[0].at(1), 7);
        EXPECT_EQ(sent[0].at(2), 4);
        const auto spectrum = record_codec::decode_array<double>(sent[0].at(3));
        ASSERT_EQ(spectrum.size(), 6000u);
        EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 3400);
        EXPECT_TRUE(sent[0].at(4).is_null());
    }
    // ten blocks later the next one, still of the same request
    for (int k = 32; k <= 41; ++k)
        rig.carrier_block(7, std::int64_t(k - 1) * 2400, 2400, 100.0, 0.5);
    EXPECT_EQ(drain(rig.info).size(), 1u);
}

// The missing past of a new buffer is counted, not held: the spectra are
// those of a first block that brings the zeros itself, while the zeros are
// dropped and after (blocks of a third of an update, 0.1667 s).
TEST(CarrierAnalyzerSpectrum, TheCountedPastGivesTheSpectraOfZerosHeld)
{
    Rig counted, held;
    for (Rig* r : {&counted, &held}) {
        r->config(48000, 1);  // 48000 points, a spectrum every 24000 samples
        r->analyzer.suppress_output = 0;
    }
    const auto tone = [](std::int64_t first, int n) {
        rm::CarrierBlock b;
        b.request_id = 0;
        for (int i = 0; i < n; ++i)
            b.data.push_back(std::complex<float>(std::polar(0.5, 2 * std::numbers::pi * 1234.5 * double(first + i) / 48000)));
        return b;
    };
    auto first = tone(0, 8000);
    counted.analyzer.handle(rm::to_record(first));
    first.data.insert(first.data.begin(), 40000, std::complex<float>(0.0f, 0.0f));
    held.analyzer.handle(rm::to_record(first));
    for (int k = 1; k <= 12; ++k) {
        counted.analyzer.handle(rm::to_record(tone(8000 * k, 8000)));
        held.analyzer.handle(rm::to_record(tone(8000 * k, 8000)));
    }
    const auto a = drain(counted.info), b = drain(held.info);
    ASSERT_EQ(a.size(), 5u);  // the first block's, then every third
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(record_codec::decode_array<double>(a[i].at(3)), record_codec::decode_array<double>(b[i].at(3))) << i;
    EXPECT_EQ(counted.analyzer.leading_zeros, 0u);
}

// While nothing shows the carrier display the processing stage sends no
// blocks: what was held is dropped at each change, so a display shown again
// gets the spectra of a fresh buffer, not of blocks joined over the gap, and
// without the withholding of a new request.
TEST(CarrierAnalyzerSpectrum, ADisplayShownAgainStartsItsBufferAnew)
{
    Rig again, fresh;
    for (Rig* r : {&again, &fresh}) {
        r->config(48000, 1);
        r->analyzer.suppress_output = 0;
    }
    for (int k = 0; k < 6; ++k)
        again.carrier_block(0, 8000 * k, 8000, 1234.5, 0.5);
    drain(again.info);
    const auto display = [&](bool shown) {
        again.analyzer.handle(rm::to_record(rm::ConfigUpdate{rm::TAG_CONFIG, {{"carrier_display", shown}}}));
    };
    display(false);
    EXPECT_FALSE(again.analyzer.carrier_display);
    EXPECT_EQ(again.analyzer.data_buffer.length() + again.analyzer.leading_zeros, 0u);
    display(false);  // no change
    display(true);
    EXPECT_EQ(again.analyzer.data_buffer.length() + again.analyzer.leading_zeros, 0u);
    // the stream went on meanwhile: samples 200000 on
    for (int k = 0; k < 7; ++k) {
        again.carrier_block(0, 200000 + 8000 * k, 8000, 1234.5, 0.5);
        fresh.carrier_block(0, 200000 + 8000 * k, 8000, 1234.5, 0.5);
    }
    const auto a = drain(again.info), b = drain(fresh.info);
    ASSERT_EQ(a.size(), 3u);  // the first block's, then every third
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(record_codec::decode_array<double>(a[i].at(3)), record_codec::decode_array<double>(b[i].at(3))) << i;
}

TEST(CarrierAnalyzerSpectrum, SilenceReadsTheSmallestNormalFloatAndConfigurationsAreChecked)
{
    Rig rig;
    rig.carrier_block(1, 0, 2400, 0, 0);  // before an FFT length: ignored
    EXPECT_EQ(rig.analyzer.data_buffer.length(), 0u);
    rig.config(0);                        // an FFT length of 0: ignored
    EXPECT_FALSE(rig.analyzer.fft_size);
    rig.config(48000, 1);
    rig.analyzer.suppress_output = 0;
    rig.carrier_block(0, 0, 2400, 0, 0);  // the request id the process starts with
    const auto sent = drain(rig.info);
    ASSERT_EQ(sent.size(), 1u);
    for (double level : record_codec::decode_array<double>(sent[0].at(3)))
        ASSERT_NEAR(level, -758.5956, 1e-4);
    // a new rate rebuilds the window and starts the buffer again, withholding nothing
    rig.config(240000, 1);
    EXPECT_EQ(*rig.analyzer.fft_size, 240000u);
    EXPECT_EQ(rig.analyzer.data_buffer.length() + rig.analyzer.leading_zeros, 0u);
    EXPECT_EQ(rig.analyzer.suppress_output, 0);
}

TEST(CarrierAnalyzerLoop, UnknownRequestsAreNotedAndEndQuits)
{
    Rig rig;
    rig.in.put(Record::array({"xyz"}));
    rig.in.put(Record::array({rm::TAG_END}));
    rig.in.put(Record::array({"after the end"}));
    rig.analyzer.run();
    EXPECT_EQ(rig.lines, (std::vector<std::string>{"CarrierAnalyzer ignoring unknown request (xyz)",
                                                   "CarrierAnalyzer quitting"}));
}

// Requests of the wrong shape from a writer that holds the analyzer's queue
// (as the stages do), a spectrum longer than its bound among them, are each
// dropped with a debug line and change nothing: the loop goes on and answers
// the block after them.
TEST(CarrierAnalyzerLoop, RequestsOfTheWrongShapeAreDroppedAndTheLoopGoesOn)
{
    DebugOutput debug_output;
    Rig rig;
    rig.config(48000, 1);
    rig.analyzer.suppress_output = 0;
    const double nan = std::nan("");
    const auto config = [](Record settings) { return rm::to_record(rm::ConfigUpdate{rm::TAG_CONFIG, std::move(settings)}); };
    const auto carrier = [](Record samples, Record suppressed) {
        rm::CarrierBlock b;
        Record r = rm::to_record(b);
        r[4] = std::move(samples);
        r[5] = std::move(suppressed);
        return r;
    };
    const Record floats = record_codec::encode_array<float>(std::vector<float>{0.5f, 0.5f});
    const Record samples = record_codec::encode_array<std::complex<float>>(std::vector<std::complex<float>>(4));
    const Record wrong[] = {
        config({{"sampling_rate_if_hz", 1e7}, {"carrier_view_fft_resolution_hz", 1000}}),  // 1e10 points
        config({{"sampling_rate_if_hz", 5e6}}),  // 5e6 points at one a hertz
        config({{"carrier_view_fft_resolution_hz", nan}}),
        config({{"carrier_display", 1}}),
        carrier("samples", nullptr),
        carrier(samples, nan),
        Record::array({rm::TAG_FFT, 0}),
        Record::array({"aux-output", 1, "", true, "AF"}),
        Record::array({"aux-output", "name"}),
        Record::array({"server-config", "RDS Bridge", std::int64_t{1} << 40}),
        Record::array({"server-config", 5, 8080}),
        Record::array({rm::TAG_RDS, 0, floats, "yes"}),
        Record::array({rm::TAG_AUX_AUDIO, 0, true, 1, floats}),
    };
    testing::internal::CaptureStdout();
    for (const Record& r : wrong)
        rig.in.put(r);
    rm::CarrierBlock good;
    good.data.assign(48000, std::complex<float>(0.5f, 0.0f));
    rig.in.put(rm::to_record(good));
    rig.in.put(Record::array({rm::TAG_END}));
    rig.analyzer.run();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string told = "CarrierAnalyzer: a record of the wrong shape is dropped (";
    std::size_t dropped = 0;
    for (auto at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
        ++dropped;
    EXPECT_EQ(dropped, std::size(wrong)) << out;
    EXPECT_EQ(rig.analyzer.sample_rate, 48000);
    EXPECT_EQ(rig.analyzer.fft_resolution, 1);
    EXPECT_EQ(*rig.analyzer.fft_size, 48000u);
    EXPECT_TRUE(rig.analyzer.carrier_display);
    const auto sent = drain(rig.info);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(0), rc::CARRIER_ANALYSIS);
}

TEST(CarrierAnalyzerServer, GainAndSixteenBitValues)
{
    struct Case {
        double scaled;
        int value;
    };
    for (const Case c : {Case{1.9, 1}, {-1.9, -1}, {32767.9, 32767}, {32768.1, 32767}, {-32768.1, -32768},
                         {-40000, -32768}, {std::nan(""), 0}})
        EXPECT_EQ(radioCarrierAnalyzer::to_int16(c.scaled), c.value) << c.scaled;

    Rig rig;
    rig.analyzer.server_mode = "RDS Bridge";
    auto block = [&](double peak) {
        rm::ServerBlock b;
        b.request_id = 3;
        b.sample_rate_hz = 240000;
        b.playback_frequency_hz = 98e6;
        b.data = {{0.0f, 0.0f}, {float(peak), float(-peak / 2)}};
        rig.analyzer.handle(rm::to_record(b));
        return *rig.analyzer.queue_server_data.get(0);
    };
    const auto zeros = block(0);
    EXPECT_NEAR(rig.analyzer.server_scaling, 0.9 + 0.1 * 32768.0 / 1e-9, 1e3);
    EXPECT_EQ(zeros->samples, (std::vector<std::int16_t>{0, 0, 0, 0}));
    const auto loud = block(0.5);
    EXPECT_EQ(rig.analyzer.server_scaling, 65536.0);
    EXPECT_EQ(loud->samples, (std::vector<std::int16_t>{0, 0, 32767, -16384}));
    block(0.5);  // already in range: the gain stays
    EXPECT_EQ(rig.analyzer.server_scaling, 65536.0);
    // the queue is held at 60 entries
    for (int k = 0; k < 70; ++k) {
        rm::ServerBlock b;
        b.data = {{0.1f, 0.1f}};
        rig.analyzer.handle(rm::to_record(b));
    }
    EXPECT_EQ(rig.analyzer.queue_server_data.size(), 60u);
}

TEST(CarrierAnalyzerServer, PortsThatCannotBeOpenedAreReported)
{
    Rig rig;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int busy = taken.local_endpoint().port();
    for (const int port : {80, 65536, busy}) {
        rig.analyzer.handle(Record::array({"server-config", "RDS Bridge", port}));
        const auto sent = drain(rig.info, 0.1);
        ASSERT_EQ(sent.size(), 1u) << port;
        EXPECT_EQ(sent[0].at(0), rc::IQ_SERVER_ERROR);
        EXPECT_EQ(sent[0].at(1), 0);
        const std::string text = sent[0].at(2).get<std::string>();
        EXPECT_EQ(text.rfind("Could not start the I/Q server on port " + std::to_string(port) +
                                 ", continuing without it.\n",
                             0),
                  0u)
            << text;
        EXPECT_EQ(rig.analyzer.server_mode, "OFF");
        EXPECT_FALSE(data_server::is_running());
    }
    // the same request again after a failure is tried again; a repeat of a running one is left alone
    taken.close();
    rig.analyzer.handle(Record::array({"server-config", "RDS Bridge", busy}));
    EXPECT_TRUE(data_server::is_running());
    rig.analyzer.queue_server_data.put(std::make_shared<data_server::IqBlock>());
    rig.analyzer.handle(Record::array({"server-config", "RDS Bridge", busy}));
    EXPECT_EQ(rig.analyzer.queue_server_data.size(), 1u);
    rig.analyzer.handle(Record::array({"server-config", "OFF", busy}));
    EXPECT_FALSE(data_server::is_running());
    EXPECT_EQ(rig.analyzer.queue_server_data.size(), 0u);
    EXPECT_TRUE(drain(rig.info, 0.0).empty());
}

TEST(AuxOutput, SignalRuleAndLevelling)
{
    EXPECT_EQ(aux_output::signal("", "WFM", "MPX"), "OFF");
    EXPECT_EQ(aux_output::signal("Aux", "WFM", "MPX"), "MPX");
    EXPECT_EQ(aux_output::signal("Aux", "WFM", "AF"), "AF");
    EXPECT_EQ(aux_output::signal("Aux", "NFM", "MPX"), "AF");
    EXPECT_EQ(aux_output::signal("Aux", "AM", "MPX"), "AF");

    // prefilter on (target 0.7), a steady peak of 0.05
    double scaling = 1.0;
    std::vector<double> levels;
    for (int k = 0; k < 10; ++k)
        levels.push_back(scaling = aux_output::next_scaling(scaling, 0.05, 0.7));
    EXPECT_EQ(levels, (std::vector<double>{2.3, 3.5, 4.5, 5.4, 6.3, 7.1, 7.8, 8.4, 9.0, 9.0}));
    // without it (target 0.4)
    EXPECT_EQ(aux_output::next_scaling(1.0, 0.5, 0.4), 1.0);
    EXPECT_EQ(aux_output::next_scaling(1.0, 2.0, 0.4), 0.2);
    EXPECT_EQ(aux_output::next_scaling(0.2, 0.1, 0.4), 0.6);
    EXPECT_EQ(aux_output::next_scaling(0.6, std::numeric_limits<double>::infinity(), 0.4), 0.6);
}

TEST(AuxOutput, BlocksCushionAndEviction)
{
    Rig rig;
    auto& aux = rig.analyzer.aux;
    aux.configure("Aux", "ALSA", false, "AF");
    ASSERT_TRUE(aux.enabled);
    EXPECT_EQ(aux.blocksize, 6000);
    // 10000 frames queue one block and keep 4000; 2000 more complete the second
    aux.feed_af(std::vector<float>(2 * 10000, 0.25f), false, 48000);
    EXPECT_EQ(aux.queued_blocks(), 1u);
    EXPECT_EQ(aux.buffer.size(), 2u * 4000);
    std::vector<float> out(2 * 6000, -1.0f);
    rig.sound.callback(out.data(), 6000, nullptr, nullptr);  // one block: the cushion is gathered
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(aux.queued_blocks(), 1u);
    aux.feed_af(std::vector<float>(2 * 2000, 0.5f), false, 48000);
    EXPECT_EQ(aux.queued_blocks(), 2u);
    std::vector<float> longer(2 * 7000, -1.0f);  // more frames than a block: zeros after it
    rig.sound.callback(longer.data(), 7000, nullptr, nullptr);
    EXPECT_TRUE(aux.primed);
    EXPECT_EQ(longer[0], 0.25f);
    EXPECT_EQ(longer[2 * 6000 - 1], 0.25f);
    EXPECT_EQ(longer[2 * 6000], 0.0f);
    rig.sound.callback(out.data(), 6000, nullptr, nullptr);
    EXPECT_EQ(out[2 * 4000], 0.5f);
    rig.sound.callback(out.data(), 6000, nullptr, nullptr);  // empty: silence and a new cushion
    EXPECT_FALSE(aux.primed);
    // at most eight blocks wait; a restart empties the queue
    aux.feed_af(std::vector<float>(2 * 6000 * 10, 0.1f), false, 48000);
    EXPECT_EQ(aux.queued_blocks(), 8u);
    aux.feed_af(std::vector<float>(2 * 100, 0.1f), true, 48000);
    EXPECT_EQ(aux.queued_blocks(), 0u);
    // the same configuration again leaves the playing stream alone
    const auto* before = aux.stream.get();
    aux.configure("Aux", "ALSA", false, "AF");
    EXPECT_EQ(aux.stream.get(), before);
    // only the prefilter: the stream plays on, the signal starts afresh and
    // the next block empties the queue
    aux.feed_af(std::vector<float>(2 * 6000 * 2 + 2 * 10, 0.1f), false, 48000);
    aux.scaling = 3.0;
    aux.configure("Aux", "ALSA", true, "AF");
    EXPECT_EQ(aux.stream.get(), before);
    EXPECT_EQ(aux.scaling, 1.0);
    EXPECT_TRUE(aux.buffer.empty());
    EXPECT_EQ(aux.queued_blocks(), 2u);
    aux.feed_af(std::vector<float>(2 * 100, 0.1f), false, 48000);
    EXPECT_EQ(aux.queued_blocks(), 0u);
    EXPECT_EQ(aux.buffer.size(), 2u * 100);
    aux.configure("", "", false, "AF");
    EXPECT_FALSE(aux.stream);
    EXPECT_EQ(aux.signal_, "OFF");
}

TEST(AuxOutput, UnpluggedDeviceIsTriedFiveTimesAndOnlyTheLastFailureReported)
{
    Rig rig;
    auto& aux = rig.analyzer.aux;
    aux.configure("Aux", "ALSA", true, "MPX");
    ASSERT_TRUE(aux.enabled);
    EXPECT_EQ(aux.blocksize, 24000);
    rig.sound.tries.clear();
    rig.sound.unplugged = true;
    rig.sound.present = false;
    for (int tick = 0; tick < 40; ++tick, rig.sound.now += 0.25)
        aux.check_stream();
    std::vector<double> after;
    for (double t : rig.sound.tries)
        after.push_back(t - 100.0);
    EXPECT_EQ(after, (std::vector<double>{0.0, 0.5, 1.5, 3.5, 7.5}));
    const auto errors = drain(rig.info, 0.1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at(0), rc::AUX_OUTPUT_ERROR);
    EXPECT_EQ(errors[0].at(2), "Could not open the auxiliary sound device Aux (ALSA) for MPX at 192000 Hz\n"
                               "the device is not available");
    EXPECT_FALSE(aux.enabled);
    EXPECT_FALSE(aux.reopen.pending());
    // the same configuration tries again, and a device that came back plays
    rig.sound.present = true;
    aux.configure("Aux", "ALSA", true, "MPX");
    EXPECT_TRUE(aux.enabled);
}

TEST(AuxOutput, MissingDeviceAtSelectionIsReportedOnce)
{
    Rig rig;
    rig.sound.present = false;
    auto& aux = rig.analyzer.aux;
    aux.configure("Gone", "ALSA", false, "AF");
    EXPECT_FALSE(aux.enabled);
    for (int tick = 0; tick < 10; ++tick, rig.sound.now += 0.5)
        aux.check_stream();
    EXPECT_EQ(rig.sound.tries.size(), 1u);  // the watchdog makes no tries
    const auto errors = drain(rig.info, 0.1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at(2), "Could not open the auxiliary sound device Gone (ALSA) for AF at 48000 Hz\n"
                               "the device is not available");
    // MPX blocks are ignored while AF is chosen
    aux.feed_mpx(std::vector<float>(12000, 0.1f), false, 240000);
    EXPECT_EQ(aux.queued_blocks(), 0u);
}

}  // namespace
