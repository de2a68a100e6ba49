// The RDS decoder and the carrier analyzer process's work.
//
// BM_RdsBackHalf: block sync, error correction and group decoding of a clean
// group stream, bits per second, and the ratio to the syndrome register's
// per-bit update alone over the same bits (the least a bit costs).
// BM_RdsChunk: one 50 ms chunk of wideband-FM multiplex through the whole
// decoder, against its resampling to 19000 Hz alone.
// BM_AnalyzerSecondOfWideFm: one second of signal at 240 kHz as the
// processing stage sends it (20 carrier, RDS and I/Q server blocks, put on
// the analyzer's queue by a process of their own and taken off it as the
// analyzer's loop does), one client reading the I/Q stream; the share of a
// core, and the ratio to the analyzer's two 960000-point FFTs alone.
#include "bench_main.h"
#include "dsp/fftw_planner.h"
#include "dsp/soxr_resampler.h"
#include "radio/radioCarrierAnalyzer.h"
#include "radio/radio_messages.h"
#include "radio/rds.h"
#include "rds_synth.h"
#include "runtime/process_context.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

namespace rm = radio_messages;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RdsBackHalf(benchmark::State& state)
{
    const rds_synth::Station station;
    const auto bits = rds_synth::data_bits(station, 1 << 20, 0.0, 1);
    double decoder = 0, bound = 0;
    for (auto _ : state) {
        rds::rds d;
        d.rds_reset(240000);
        auto t0 = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bits.size(); at += 60) {
            const auto chunk = std::span<const std::uint8_t>(bits).subspan(at, std::min<std::size_t>(60, bits.size() - at));
            const auto groups = d.rds_3(1, chunk);
            if (!groups.empty())
                d.rds_4(1, groups);
        }
        const double took = seconds_since(t0);
        state.SetIterationTime(took);
        decoder += took;
        if (!d.rds_synced)
            state.SkipWithError("no block sync");
        // the register and its syndrome, bit by bit
        t0 = std::chrono::steady_clock::now();
        std::uint32_t reg = 0;
        int syndrome = 0;
        for (const std::uint8_t b : bits) {
            const std::uint32_t leaving = (reg >> 25) & 1u;
            reg = ((reg << 1) | b) & 0x3FFFFFFu;
            syndrome ^= leaving ? 217 : 0;
            syndrome = ((syndrome << 1) ^ ((syndrome & 0x200) ? 0x5B9 : 0)) & 1023;
            syndrome ^= b ? 441 : 0;
        }
        benchmark::DoNotOptimize(syndrome);
        bound += seconds_since(t0);
    }
    state.counters["bits/s"] = benchmark::Counter(double(bits.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio_to_syndrome_loop"] = decoder / bound;
}
BENCHMARK(BM_RdsBackHalf)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RdsChunk(benchmark::State& state)
{
    rds_synth::Station station;
    const auto hz = rds_synth::mpx(station, 240000, 240000 * 4);
    std::vector<float> mpx(hz.size());
    for (std::size_t i = 0; i < hz.size(); ++i)
        mpx[i] = float(2 * M_PI * hz[i] / 240000);
    rds::rds d;
    const rds::OutputQueue none;
    soxr_resampler::StreamResampler alone(240000, 19000, 2, soxr_resampler::Quality::HQ,
                                          soxr_resampler::Input::Float64, soxr_resampler::Output::Float64);
    std::vector<double> interleaved(2 * 12000), out(2 * alone.max_output_frames(12000));
    std::size_t at = 0;
    double decoder = 0, bound = 0;
    for (auto _ : state) {
        const auto chunk = std::span<const float>(mpx).subspan(at, 12000);
        auto t0 = std::chrono::steady_clock::now();
        d.process_data(1, chunk, 240000, false, none);
        const double took = seconds_since(t0);
        state.SetIterationTime(took);
        decoder += took;
        for (std::size_t i = 0; i < 12000; ++i)
            interleaved[2 * i] = chunk[i], interleaved[2 * i + 1] = 0;
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(alone.process(interleaved, out));
        bound += seconds_since(t0);
        at = (at + 12000) % (mpx.size() - 12000);
    }
    state.counters["ratio_to_resampling"] = decoder / bound;
}
BENCHMARK(BM_RdsChunk)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A client of the I/Q stream that reads until the server closes.
struct Reader {
    std::atomic<long> frames{0};
    std::atomic<double> cpu_seconds{0};  // of the reading thread
    std::thread thread;
    explicit Reader(int port)
    {
        thread = std::thread([this, port] {
            namespace net = boost::asio;
            net::io_context ioc;
            boost::beast::websocket::stream<net::ip::tcp::socket> ws(ioc);
            boost::beast::error_code e;
            ws.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, e);
            if (e)
                return;
            ws.handshake("127.0.0.1", "/", e);
            while (!e) {
                boost::beast::flat_buffer b;
                ws.read(b, e);
                if (!e && ws.got_binary())
                    ++frames;
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                cpu_seconds = double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
            }
        });
    }
    ~Reader() { thread.join(); }
};

// The processing stage's records of one second of wideband FM: 20 carrier,
// RDS and I/Q server blocks.
std::vector<rm::Record> second_of_wide_fm()
{
    rds_synth::Options o;
    o.rate = 240000;
    o.seconds = 1.0;
    const auto iq = rds_synth::iq(o);
    const auto hz = rds_synth::mpx(o.stations[0], 240000, 240000);
    std::vector<rm::Record> records;
    for (int k = 0; k < 20; ++k) {
        std::vector<std::complex<float>> core(12000);
        std::vector<float> mpx(12000);
        for (std::size_t i = 0; i < 12000; ++i) {
            core[i] = std::complex<float>(iq[std::size_t(k) * 12000 + i]);
            mpx[i] = float(2 * M_PI * hz[std::size_t(k) * 12000 + i] / 240000);
        }
        rm::CarrierBlock c;
        c.request_id = 0;
        c.data = core;
        rm::RdsBlock r;
        r.data = mpx;
        rm::ServerBlock s;
        s.sample_rate_hz = 240000;
        s.playback_frequency_hz = 98e6;
        s.data = core;
        records.push_back(rm::to_record(c));
        records.push_back(rm::to_record(r));
        records.push_back(rm::to_record(s));
    }
    return records;
}

// Plays the processing stage in a process of its own: one second of blocks
// on the analyzer's queue for each "go", until "stop".
const process_context::WorkerRegistration stage_sender(
    "bench.carrier_analyzer_stage", +[](process_context::WorkerStart& s) {
        const auto records = second_of_wide_fm();
        auto& in = s.queues[0];
        auto& go = s.queues[1];
        while (go.get() == "go")
            for (const auto& r : records)
                in.put(r);
        process_context::flush_queues();
        return 0;
    });

void BM_AnalyzerSecondOfWideFm(benchmark::State& state)
{
    auto& context = process_context::get_context();
    auto in = context.make_queue(), info = context.make_queue(), go = context.make_queue();
    auto sender = context.start_worker("bench.carrier_analyzer_stage", rm::Record::object(), {in, go});
    aux_output::Devices no_sound = aux_output::portaudio_devices();
    radioCarrierAnalyzer::CarrierAnalyzer analyzer(in, info, no_sound);
    analyzer.log = [](std::string_view) {};
    analyzer.handle(rm::to_record(rm::ConfigUpdate{
        rm::TAG_CONFIG, {{"sampling_rate_if_hz", 240000}, {"carrier_view_fft_resolution_hz", 4}}}));
    int port = 0;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    analyzer.handle(json_value::Json::array({"server-config", "RDS Bridge", port}));
    Reader reader(port);
    while (data_server::connection_count() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto fft_buffer = fftw_planner::alloc_complex_f(960000);
    auto fft = fftw_planner::plan_inplace_f(960000, fft_buffer.get(), FFTW_FORWARD);
    std::fill(reinterpret_cast<std::complex<float>*>(fft_buffer.get()),
              reinterpret_cast<std::complex<float>*>(fft_buffer.get()) + 960000, std::complex<float>(0.1f, 0.2f));
    double work = 0, bound = 0;
    for (auto _ : state) {
        go.put("go");
        // the first record waits for the sender: its wait is no work
        auto request = in.get();
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        const double client0 = reader.cpu_seconds;
        for (int k = 0;; ++k) {
            analyzer.handle(request);
            if (k == 59)
                break;
            request = in.get();
        }
        while (analyzer.queue_server_data.size() > 0 || reader.frames % 20 != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // the analyzer with its queue's reading and its server threads: the
        // process less the client
        const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC - (reader.cpu_seconds - client0);
        state.SetIterationTime(seconds_since(t0));
        work += cpu;
        while (info.get_nowait()) {
        }
        const auto t1 = std::chrono::steady_clock::now();
        fftwf_execute(fft.get());
        fftwf_execute(fft.get());
        bound += seconds_since(t1);
    }
    go.put("stop");
    sender.join(10);
    state.counters["core_share_%"] = 100 * work / double(state.iterations());
    state.counters["ratio_to_ffts"] = work / bound;
    data_server::halt_server();
    state.counters["frames_read"] = double(reader.frames.load());
}
BENCHMARK(BM_AnalyzerSecondOfWideFm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    return run_benchmarks(argc, argv);
}
