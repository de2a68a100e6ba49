// The remote session on the GUI thread and its audio thread, over stand-in
// parts: an unchanged poll of a 30 KB state against building that state
// alone (goal 0.5 ms), a display tick whose carrier picture (300 x 80) and
// spectrum change every time against compressing the picture alone (goal
// 2 ms), and one 20 ms block of 48 kHz stereo audio from the radio's queue
// to the owning tablet's send queue against waking a waiting thread alone
// (goal 5 ms).
#include "remote/remote_audio.h"
#include "remote/remote_session.h"
#include "runtime/clock.h"
#include "session_fakes.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace session_fakes;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

// CPU time of the calling thread: what the GUI thread spends, without the
// time it waits for a core on a busy machine.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The preferences the session reads live in a folder of this run.
const bool private_home = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "ostrela-bench-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        return false;
    setenv("HOME", templ.c_str(), 1);
    return true;
}();

// A player state of about 30 KB in the shape the remote player gives.
Json player_30kb()
{
    Json player{{"playing", true}, {"frequency_text", "  999.00"}, {"status", "Playing"}};
    for (int i = 0; i < 60; ++i)
        player["settings"]["setting_" + std::to_string(i)] = i % 3 ? Json(i * 0.25) : Json("mode " + std::to_string(i));
    for (int i = 0; i < 380; ++i)
        player["bandwidths"].push_back({{"label", std::to_string(i * 100) + " Hz"}, {"hz", i * 100},
                                        {"selected", i == 30}, {"enabled", true}, {"group", "AM"}});
    return player;
}

struct SessionBench {
    ManualClock clock;
    FakeWindow window;
    Kit kit;
    FakeServer server;
    RecordingClient a{"aaaa"};
    RecordingClient b{"bbbb"};
    std::shared_ptr<remote_session::RemoteSession> session;
    SessionBench()
    {
        kit.player_state = player_30kb();
        session = remote_session::RemoteSession::create(window, kit.factory());
        server.listed = {a.client, b.client};
        session->attach(server);
    }
    ~SessionBench() { session->detach(false); }
};

void BM_UnchangedPoll30KbState(benchmark::State& state)
{
    SessionBench s;
    double own = 0;
    double own_cpu = 0;
    double bound = 0;
    const auto before = s.session->revision();
    for (auto _ : state) {
        auto t0 = Steady::now();
        const double c0 = thread_seconds();
        s.session->notify_changed();
        own_cpu += thread_seconds() - c0;
        own += seconds_since(t0);
        t0 = Steady::now();
        {
            Json built = s.kit.player_state;
            benchmark::DoNotOptimize(built);
        }
        bound += seconds_since(t0);
    }
    if (s.session->revision() != before || !s.a.take().empty())
        state.SkipWithError("an unchanged state made a delta");
    state.counters["bytes"] = static_cast<double>(remote_protocol::encode(s.session->read_state()).size());
    state.counters["ms_per_poll"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["cpu_ms_per_poll"] = own_cpu / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_build"] = own / bound;
}
BENCHMARK(BM_UnchangedPoll30KbState)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DisplayTickCarrierChanging(benchmark::State& state)
{
    SessionBench s;
    // a waterfall: mostly empty, a band of carriers moving down a row each tick
    std::string alpha(300 * 80, '\0');
    std::vector<double> bins(512, 10.0);
    double own = 0;
    double own_cpu = 0;
    double bound = 0;
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        for (int x = 100; x < 200; ++x)
            alpha[static_cast<std::size_t>((tick % 80) * 300 + x)] = static_cast<char>(x + tick);
        bins[static_cast<std::size_t>(tick % 512)] += 1;
        s.kit.displays.picture = remote_parts::RemotePlayer::Picture{300, 80, alpha};
        s.kit.displays.spectrum = remote_parts::RemotePlayer::Spectrum{-100, bins, 1};
        auto t0 = Steady::now();
        const double c0 = thread_seconds();
        s.session->send_displays();
        own_cpu += thread_seconds() - c0;
        own += seconds_since(t0);
        t0 = Steady::now();
        uLongf size = compressBound(static_cast<uLong>(alpha.size()));
        std::string deflated(size, '\0');
        compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(alpha.data()),
                  static_cast<uLong>(alpha.size()), remote_session::CARRIER_COMPRESSION_LEVEL);
        benchmark::DoNotOptimize(deflated);
        bound += seconds_since(t0);
        if (s.a.take().size() != 2 || s.b.take().size() != 2)
            state.SkipWithError("a tick did not send both frames");
    }
    state.counters["ms_per_tick"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["cpu_ms_per_tick"] = own_cpu / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_deflate"] = own / bound;
}
BENCHMARK(BM_DisplayTickCarrierChanging)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AudioBlockToSend(benchmark::State& state)
{
    FakeRadio radio;
    remote_audio::RemoteAudio audio(radio);
    RecordingClient tablet;
    audio.start();
    audio.started_by(tablet.client);
    audio.listen(tablet.client, true);
    const std::string pcm(2400 * 4, '\x11');  // 20 ms at 48 kHz, stereo, 16 bits

    // the peer: a thread that waits on a condition variable, woken and seen
    std::mutex lock;
    std::condition_variable wake;
    bool posted = false;
    std::atomic<bool> seen{false};
    std::atomic<bool> quit{false};
    std::thread peer([&] {
        std::unique_lock guard(lock);
        while (!quit) {
            wake.wait(guard, [&] { return posted || quit.load(); });
            if (posted) {
                posted = false;
                seen = true;
            }
        }
    });

    double own = 0;
    double bound = 0;
    for (auto _ : state) {
        auto t0 = Steady::now();
        radio.put(1, pcm, 48000);
        while (tablet.take().empty())
            ;
        own += seconds_since(t0);
        t0 = Steady::now();
        {
            std::lock_guard guard(lock);
            posted = true;
        }
        wake.notify_one();
        while (!seen)
            ;
        seen = false;
        bound += seconds_since(t0);
    }
    {
        std::lock_guard guard(lock);
        quit = true;
    }
    wake.notify_one();
    peer.join();
    audio.stop();
    state.counters["ms_per_block"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["vs_wake"] = own / bound;
}
BENCHMARK(BM_AudioBlockToSend)->UseRealTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace
